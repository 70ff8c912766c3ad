#include "state/KitArchive.h"
#include "state/SafeText.h"

#include <algorithm>
#include <cstring>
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

/** What tells one archive's content from another's: its length and a 64-bit FNV-1a hash of
    its bytes. "" when it cannot be read. */
juce::String contentKey (const juce::File& archive)
{
    juce::FileInputStream in (archive);

    if (! in.openedOk())
        return {};

    juce::uint64 hash = 14695981039346656037ull;
    juce::HeapBlock<juce::uint8> buffer (1 << 16);
    juce::int64 length = 0;

    for (int n; (n = in.read (buffer.get(), 1 << 16)) > 0; length += n)
        for (int i = 0; i < n; ++i)
            hash = (hash ^ buffer[i]) * 1099511628211ull;

    return "fnv1a64 " + juce::String::toHexString ((juce::int64) hash) + " " + juce::String (length);
}

/** Whether an unpacked folder still holds a Hydrogen kit. */
bool holdsKit (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase ("drumkit.xml"))
            return true;

    return false;
}
} // namespace

//==============================================================================
juce::File KitArchive::importsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("TAVO Drum Box").getChildFile ("Imports");
}

juce::File KitArchive::unpack (const juce::File& archive, juce::StringArray& refused, juce::String& problem)
{
    const auto key = contentKey (archive);

    if (key.isEmpty())
    {
        problem = "Archive illisible";
        return {};
    }

    const auto base = importsFolder();

    // The same content unpacked before, still whole: its files are the ones a kit saved
    // from that import names, so it is taken again rather than copied once more.
    for (const auto& folder : base.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile (contentFileName).loadFileAsString());

        if (lines.size() > 0 && lines[0] == key && holdsKit (folder))
        {
            for (int i = 1; i < lines.size(); ++i)
                refused.add (lines[i]);

            return folder;
        }
    }

    auto name = juce::File::createLegalFileName (archive.getFileNameWithoutExtension()).trim();

    if (name.isEmpty() || name.startsWithChar ('.'))
        name = "Kit" + name;

    const auto staging = base.getNonexistentChildFile ("." + name + " unpacking", {}, false);
    juce::StringArray refusedHere;
    problem = extract (archive, staging, refusedHere);
    refused.addArray (refusedHere);

    // Known by its content only when it unpacked whole: a damaged archive is unpacked
    // again next time, and says so again.
    if (problem.isEmpty())
        staging.getChildFile (contentFileName).replaceWithText (key + "\n" + refusedHere.joinIntoString ("\n"));

    auto folder = base.getChildFile (name);

    for (int n = 2; folder.exists(); ++n)
        folder = folder.getSiblingFile (name + " " + juce::String (n));

    if (! staging.moveFileTo (folder))
        folder = staging;

    return folder;
}

juce::String KitArchive::extract (const juce::File& archive, const juce::File& folder, juce::StringArray& refused)
{
    auto file = archive.createInputStream();

    if (file == nullptr)
        return "Archive illisible";

    // Known by its first bytes, whatever its name: Hydrogen writes gzipped tars, and its own
    // test kits are plain tars, which the tar reader takes as they are.
    unsigned char magic[6] = {};
    const auto got = file->read (magic, (int) sizeof (magic));

    if (got < 2 || ! file->setPosition (0))
        return "Archive illisible";

    if (got >= 3 && std::memcmp (magic, "BZh", 3) == 0)
        return juce::String::fromUTF8 ("Archive bzip2 non prise en charge (gzip ou tar seulement)");

    if (got == 6 && std::memcmp (magic, "\xfd" "7zXZ\0", 6) == 0)
        return juce::String::fromUTF8 ("Archive xz non prise en charge (gzip ou tar seulement)");

    if (magic[0] != 0x1f || magic[1] != 0x8b)
        return extract (*file, folder, refused);

    juce::GZIPDecompressorInputStream tar (file.get(), false, juce::GZIPDecompressorInputStream::gzipFormat);
    return extract (tar, folder, refused);
}

juce::String KitArchive::extract (juce::InputStream& tar, const juce::File& folder, juce::StringArray& refused)
{
    if (! folder.createDirectory())
        return juce::String::fromUTF8 ("Dossier d'import impossible \xc3\xa0 cr\xc3\xa9" "er");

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
