#include "DrumProcessor.h"

#include <cstring>

// Checks on a sample file's container made before the framework's readers see it. Their
// WAV and AIFF parsers allocate whatever a chunk header claims before reading it, so a
// file of a few bytes could make them take gigabytes and copy them into texts.

namespace
{
juce::uint32 readLittle (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint32 readBig (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 readBig16 (const juce::uint8* p) { return juce::ByteOrder::bigEndianShort (p); }

/** Walks the chunks after a 12-byte RIFF or FORM header: every chunk but the audio one
    must end within the file, and an AIFF marker or comment chunk must hold as many entries
    as it counts. The audio chunk may claim more than is there (a recording cut short);
    what it claims is bounded by the sample limits afterwards. */
bool chunksEndInFile (juce::InputStream& in, juce::int64 size, bool bigEndian, const char* audioChunk)
{
    juce::int64 position = 12;
    bool audioFound = false;

    while (position + 8 <= size)
    {
        juce::uint8 header[8];
        in.setPosition (position);

        if (in.read (header, 8) != 8)
            return false;

        const auto length = (juce::int64) (bigEndian ? readBig (header + 4) : readLittle (header + 4));
        const auto end = position + 8 + length + (length & 1);

        if (std::memcmp (header, audioChunk, 4) == 0)
        {
            audioFound = true;

            if (end >= size)
                return true; // the rest of the file is audio, whatever the header says
        }
        else if (position + 8 + length > size)
        {
            return false;
        }
        else if (bigEndian && (std::memcmp (header, "MARK", 4) == 0 || std::memcmp (header, "COMT", 4) == 0))
        {
            // The AIFF reader makes texts for every marker or comment that the chunk's count
            // claims, reading on past the chunk: 65,535 of them in a file of 200 bytes take
            // a second. Each one takes at least 8 bytes.
            juce::uint8 count[2];

            if (length < 2 || in.read (count, 2) != 2 || 8 * (juce::int64) readBig16 (count) > length - 2)
                return false;
        }

        position = end;
    }

    // An AIFF without its sound chunk holds no sound, but the reader would still read the
    // length its header claims (up to two minutes of frames, from nowhere): seconds of work
    // for a file of 40 bytes.
    return audioFound || ! bigEndian;
}
} // namespace

bool DrumProcessor::containerFits (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return true; // the reader will say it cannot read it

    const auto size = in.getTotalLength();
    juce::uint8 header[12] = {};

    if (in.read (header, 12) != 12)
        return true;

    auto is = [&header] (int offset, const char* id) { return std::memcmp (header + offset, id, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return chunksEndInFile (in, size, false, "data");

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return chunksEndInFile (in, size, true, "SSND");

    return true;
}
