#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <cstdio>
#include <vector>

//==============================================================================
/** What libsndfile reads of a sample file, through its virtual I/O.

    For WAV (RIFF, RIFX, RF64, BW64) and AIFF/AIFC it is a file made here: a header and only
    the chunks the audio needs (the format, `fact`, the audio; AIFC's version), each taken
    from the file after its length was checked against the file and, in RF64 and BW64,
    against the sizes of its ds64 chunk. Everything else (lists, labels, markers, comments,
    broadcast texts) is left out: libsndfile has looped for ever on several damaged layouts
    of those, and the sample needs none of them. For FLAC and Ogg it is the file as it is.

    Reading is bounded whatever the decoder does: past a few times the file's length in
    bytes delivered, or a number of calls no decoding of a real file makes, every read
    says the file has ended. FLAC and Vorbis decoders stop at the end of their input, so
    no input keeps them going longer than its bytes allow.

    One thread at a time; any thread but the audio thread.
*/
class SampleSource
{
public:
    enum class Container { none, wav, aiff, flac, ogg };

    SampleSource() = default;
    ~SampleSource();

    /** Opens the file and makes the view of it. Container::none when it cannot be opened, is
        none of the four formats by its first bytes, or its format or audio chunk cannot be
        found or does not fit. */
    Container open (const juce::File& file);

    /** For a WAV file, the bytes of audio its data chunk really holds; -1 for the others. */
    juce::int64 audioBytes() const noexcept { return dataBytes; }

    /** The callbacks for sf_open_virtual, with this object as their user data. */
    static SF_VIRTUAL_IO io() noexcept;

    /** The view's length, and a read at its position (for tests and the callbacks). */
    juce::int64 length() const noexcept { return viewLength; }
    juce::int64 read (void* dest, juce::int64 count) noexcept;
    bool seek (juce::int64 position) noexcept;
    juce::int64 tell() const noexcept { return position; }

private:
    /** A run of the view: bytes of the file from `from`, or of `made` from `from`. */
    struct Piece
    {
        juce::int64 size;
        bool made;
        juce::int64 from;
    };

    struct Chunk
    {
        juce::int64 start = -1, size = 0; // the body, in the file
        bool found() const noexcept { return start >= 0; }
    };

    enum class Step { on, stop, refuse };

    bool readFile (juce::int64 offset, void* dest, size_t size) noexcept;
    template <typename Visit>
    bool walk (bool bigEndian, Visit&& visit);
    Container containerOf();
    bool viewWav();
    bool viewAiff();
    juce::int64 nextChunk (juce::int64 end) noexcept;

    void addMade (const void* bytes, size_t size);
    void addFile (juce::int64 from, juce::int64 size);
    void addChunk (const char* id, juce::uint32 size, bool bigEndian);
    void addPad (juce::int64 size);
    void finish();

    std::FILE* file = nullptr;
    juce::int64 fileLength = 0, filePosition = -1;

    std::vector<Piece> pieces;
    std::vector<juce::uint8> made;
    juce::int64 viewLength = 0, position = 0, dataBytes = -1;
    juce::int64 delivered = 0, calls = 0, budget = 0;

    JUCE_DECLARE_NON_COPYABLE (SampleSource)
};
