#include "state/KitArchive.h"
#include "state/SafeText.h"

#include <algorithm>
#include <limits>

// A tar is a series of 512-byte headers, each followed by its member's data padded to 512
// bytes; two zero blocks end it. Read here: the POSIX (ustar) form with its name prefix,
// GNU long names ('L') and the path of POSIX extended headers ('x'), which is how tar
// writes names longer than 100 bytes.

namespace
{
constexpr int blockSize = 512;
constexpr int maxPathLength = 1024, maxPathDepth = 32;

juce::String damaged()
{
    return juce::String::fromUTF8 ("Archive endommag\xc3\xa9" "e");
}

/** An octal number field, or -1 when it is not one (a base-256 size is over 8 GB: refused). */
juce::int64 octal (const char* field, int length)
{
    juce::int64 value = 0;
    int i = 0;

    while (i < length && (field[i] == ' ' || field[i] == 0))
        ++i;

    if (i == length)
        return 0;

    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i)
    {
        if (value > (std::numeric_limits<juce::int64>::max() >> 4))
            return -1;

        value = value * 8 + (field[i] - '0');
    }

    return i == length || field[i] == ' ' || field[i] == 0 ? value : -1;
}

juce::String text (const char* field, int length)
{
    int n = 0;

    while (n < length && field[n] != 0)
        ++n;

    // Names are bytes: tools on Windows write them in Latin-1, and the framework's strings
    // trust UTF-8 they are given (a lead byte without its followers runs them off the end).
    return SafeText::decode (juce::MemoryBlock (field, (size_t) n));
}

bool checksumHolds (const char* header)
{
    juce::int64 sum = 0;

    for (int i = 0; i < blockSize; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : (unsigned char) header[i];

    return octal (header + 148, 8) == sum;
}

/** The member's path inside the archive's folder, or "" when it would land outside it or
    is deeper or longer than any kit's (folders within folders cost the file system calls
    that follow it a stack frame each). */
juce::String safePath (juce::String name)
{
    name = name.replaceCharacter ('\\', '/');

    if (name.startsWithChar ('/') || (name.length() > 1 && name[1] == ':') || name.length() > maxPathLength
        || name.retainCharacters ("/").length() > maxPathDepth)
        return {};

    juce::StringArray parts;

    for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
    {
        if (part == "..")
            return {};

        if (part.isNotEmpty() && part != ".")
            parts.add (part);
    }

    return parts.joinIntoString ("/");
}

/** The value of "path=" in a POSIX extended header's "<length> <key>=<value>\n" records. */
juce::String paxPath (const juce::MemoryBlock& records)
{
    for (const auto& line : juce::StringArray::fromLines (SafeText::decode (records)))
        if (const auto record = line.fromFirstOccurrenceOf (" ", false, false); record.startsWith ("path="))
            return record.substring (5);

    return {};
}

juce::int64 padded (juce::int64 size) noexcept
{
    return (size + blockSize - 1) / blockSize * blockSize;
}
} // namespace

//==============================================================================
juce::File KitArchive::temporaryFolder (const juce::String& archiveName)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("TAVO imports");
    auto folder = base.getNonexistentChildFile (juce::File::createLegalFileName (archiveName), {}, false);
    folder.createDirectory();
    return folder;
}

juce::String KitArchive::extract (const juce::File& archive, const juce::File& folder, juce::StringArray& refused)
{
    auto file = archive.createInputStream();

    if (file == nullptr)
        return "Archive illisible";

    juce::GZIPDecompressorInputStream tar (file.get(), false, juce::GZIPDecompressorInputStream::gzipFormat);
    return extract (tar, folder, refused);
}

juce::String KitArchive::extract (juce::InputStream& tar, const juce::File& folder, juce::StringArray& refused)
{
    if (! folder.createDirectory())
        return juce::String::fromUTF8 ("Dossier temporaire impossible \xc3\xa0 cr\xc3\xa9" "er");

    char header[blockSize];
    juce::String longName;
    juce::int64 total = 0;

    for (int members = 0;; ++members)
    {
        if (members > maxMembers)
            return "Archive trop grande";

        if (tar.read (header, blockSize) != blockSize)
            return members == 0 ? "Archive illisible" : juce::String(); // a missing end is forgiven

        if (std::all_of (header, header + blockSize, [] (char c) { return c == 0; }))
            return {};

        if (! checksumHolds (header))
            return members == 0 ? "Archive illisible" : damaged();

        const auto size = octal (header + 124, 12);
        const char type = header[156];

        if (size < 0 || size > maxMemberBytes)
        {
            refused.add (text (header, 100));
            return "Archive trop grande";
        }

        total += size;

        if (total > maxTotalBytes)
            return "Archive trop grande";

        if (type == 'L' || type == 'x')
        {
            // The name of the next member, held in this one's data (at most a few kilobytes).
            if (size > 65536)
                return damaged();

            juce::MemoryBlock data ((size_t) padded (size));

            if (tar.read (data.getData(), (int) data.getSize()) != (int) data.getSize())
                return damaged();

            data.setSize ((size_t) size);
            longName = type == 'L' ? text (static_cast<const char*> (data.getData()), (int) size) : paxPath (data);
            continue;
        }

        auto name = longName;
        longName.clear();

        if (name.isEmpty())
        {
            name = text (header, 100);

            if (juce::String (header + 257, 5) == "ustar" && header[345] != 0)
                name = text (header + 345, 155) + "/" + name;
        }

        // Folders are made for the files in them; global extended headers say nothing we use.
        if (type == '5' || type == 'g')
        {
            tar.skipNextBytes (padded (size));
            continue;
        }

        const bool regular = type == '0' || type == 0 || type == '7';
        const auto path = safePath (name);
        const auto target = folder.getChildFile (path);
        std::unique_ptr<juce::FileOutputStream> out;

        if (regular && path.isNotEmpty() && target.getFullPathName().startsWith (folder.getFullPathName() + "/")
            && target.getParentDirectory().createDirectory())
            out = std::make_unique<juce::FileOutputStream> (target);

        if (out == nullptr || out->failedToOpen() || ! out->setPosition (0) || ! out->truncate().wasOk())
        {
            refused.add (name);
            tar.skipNextBytes (padded (size));
            continue;
        }

        if (out->writeFromInputStream (tar, size) != size)
            return damaged();

        tar.skipNextBytes (padded (size) - size);
    }
}
