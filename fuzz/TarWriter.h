#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstring>

// Tar archives written by hand, as Hydrogen's .h2drumkit holds them, with the members
// that no tar tool would write (links, names that climb out, sizes beyond the data):
// the archive fuzzer's seeds and the archive tests.
namespace tavo::fuzz
{
struct TarWriter
{
    /** One member; `claimedSize` (when not negative) is the size its header says. */
    void add (const juce::String& name, const juce::MemoryBlock& data, char type = '0', juce::int64 claimedSize = -1)
    {
        add (juce::MemoryBlock (name.toRawUTF8(), juce::jmin ((size_t) 99, name.getNumBytesAsUTF8())), data, type, claimedSize);
    }

    /** A member named by raw bytes (at most 100), as other programs' archives may hold. */
    void add (const juce::MemoryBlock& name, const juce::MemoryBlock& data, char type = '0', juce::int64 claimedSize = -1)
    {
        char header[512] {};
        std::memcpy (header, name.getData(), juce::jmin ((size_t) 100, name.getSize()));
        std::snprintf (header + 100, 8, "%07o", 0644);
        std::snprintf (header + 124, 12, "%011llo", (unsigned long long) (claimedSize >= 0 ? claimedSize : (juce::int64) data.getSize()));
        header[156] = type;
        std::memcpy (header + 257, "ustar", 6);
        std::memset (header + 148, ' ', 8);
        unsigned sum = 0;

        for (auto c : header)
            sum += (unsigned char) c;

        std::snprintf (header + 148, 8, "%06o", sum);
        out.write (header, 512);
        out.write (data.getData(), data.getSize());
        out.writeRepeatedByte (0, (512 - data.getSize() % 512) % 512);
    }

    /** A member whose name is longer than a header holds, as GNU tar writes it. */
    void addLongName (const juce::String& name, const juce::MemoryBlock& data)
    {
        add ("././@LongLink", juce::MemoryBlock (name.toRawUTF8(), name.getNumBytesAsUTF8() + 1), 'L');
        add (name.substring (0, 99), data);
    }

    /** The archive, with the two zero blocks that end it when `end` is set. */
    juce::MemoryBlock bytes (bool end = true)
    {
        juce::MemoryBlock result (out.getData(), out.getDataSize());

        if (end)
            result.append (juce::MemoryBlock (1024, true).getData(), 1024);

        return result;
    }

    /** The archive gzipped into a file, as a .h2drumkit is. */
    juce::File writeGzipped (const juce::File& file, bool end = true)
    {
        const auto tar = bytes (end);
        file.deleteFile();
        juce::FileOutputStream f (file);
        juce::GZIPCompressorOutputStream gz (f, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gz.write (tar.getData(), tar.getSize());
        return file;
    }

    juce::MemoryOutputStream out;
};
} // namespace tavo::fuzz
