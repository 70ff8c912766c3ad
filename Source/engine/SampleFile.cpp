#include "SampleFile.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

// libsndfile reads the file through the callbacks below rather than by its path, for two
// reasons: a file's first bytes must name one of our four formats before it sees them
// (it knows more, MP3 and raw formats guessed from the name among them), and a few
// headers that other software writes and plays need a word changed on the way in (a BW64
// header is an RF64 one under another name; a WAV written to a pipe says its audio is 0
// bytes long). Nothing else is changed, and the file itself never is.

namespace
{
enum class Container { none, wav, aiff, flac, ogg };

/** The open file with the bytes changed on the way in. */
struct Source
{
    struct Patch
    {
        juce::int64 offset;
        juce::uint8 bytes[4];
    };

    ~Source()
    {
        if (file != nullptr)
            std::fclose (file);
    }

    bool open (const juce::File& f)
    {
        file = std::fopen (f.getFullPathName().toRawUTF8(), "rb");

        if (file == nullptr || std::fseek (file, 0, SEEK_END) != 0)
            return false;

        length = (juce::int64) ftello (file);
        return length >= 0 && std::fseek (file, 0, SEEK_SET) == 0;
    }

    /** Reads exactly `size` bytes at `offset`, unpatched; false past the end. */
    bool readAt (juce::int64 offset, void* dest, size_t size)
    {
        return offset >= 0 && offset + (juce::int64) size <= length && fseeko (file, (off_t) offset, SEEK_SET) == 0
            && std::fread (dest, 1, size, file) == size;
    }

    std::FILE* file = nullptr;
    juce::int64 length = 0;
    std::vector<Patch> patches;
};

sf_count_t sourceLength (void* user) { return static_cast<Source*> (user)->length; }

sf_count_t sourceSeek (sf_count_t offset, int whence, void* user)
{
    auto* s = static_cast<Source*> (user);
    return fseeko (s->file, (off_t) offset, whence) == 0 ? (sf_count_t) ftello (s->file) : -1;
}

sf_count_t sourceTell (void* user) { return (sf_count_t) ftello (static_cast<Source*> (user)->file); }

sf_count_t sourceRead (void* dest, sf_count_t count, void* user)
{
    auto* s = static_cast<Source*> (user);
    const auto start = (juce::int64) ftello (s->file);
    const auto got = (juce::int64) std::fread (dest, 1, (size_t) count, s->file);

    for (const auto& patch : s->patches)
        for (juce::int64 i = 0; i < 4; ++i)
            if (patch.offset + i >= start && patch.offset + i < start + got)
                static_cast<juce::uint8*> (dest)[patch.offset + i - start] = patch.bytes[i];

    return got;
}

sf_count_t sourceWrite (const void*, sf_count_t, void*) { return 0; }

bool is (const juce::uint8* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

bool looksLikeChunkId (const juce::uint8* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return false;

    return true;
}

/** The container the file's first bytes name. FLAC may follow ID3v2 tags (as some taggers
    write it); libsndfile skips them itself. */
Container containerOf (Source& source)
{
    juce::uint8 head[12];

    if (! source.readAt (0, head, sizeof (head)))
        return Container::none;

    if ((is (head, "RIFF") || is (head, "RIFX") || is (head, "RF64") || is (head, "BW64")) && is (head + 8, "WAVE"))
        return Container::wav;

    if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return Container::aiff;

    if (is (head, "OggS"))
        return Container::ogg;

    juce::int64 at = 0;

    // Tags follow one another at most a few times; a chain of them is no sample.
    for (int tags = 0; tags < 4 && std::memcmp (head, "ID3", 3) == 0; ++tags)
    {
        // A 28-bit size in four bytes of seven bits, not counting the 10-byte header, nor
        // the 10-byte footer that flag 0x10 announces.
        if (((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
            return Container::none;

        at += 10 + ((juce::int64) head[6] << 21 | (juce::int64) head[7] << 14 | (juce::int64) head[8] << 7 | head[9])
            + ((head[5] & 0x10) != 0 ? 10 : 0);

        if (! source.readAt (at, head, 10))
            return Container::none;
    }

    return is (head, "fLaC") ? Container::flac : Container::none;
}

/** A LIST chunk (labels, notes, text) holding an entry whose length runs past the list
    (or the file) is handed to libsndfile as a JUNK chunk, which it steps over whole: on such
    an entry it counts the bytes it has read of the list in 32 bits, and loops for ever. */
void quietBrokenList (Source& source, juce::int64 position, juce::int64 length, bool bigEndian)
{
    const auto end = juce::jmin (position + 8 + length, source.length);

    for (auto at = position + 12; at + 8 <= end;) // after the list's type
    {
        juce::uint8 entry[8];

        if (! source.readAt (at, entry, 8))
            return;

        const auto size = (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (entry + 4)
                                                   : juce::ByteOrder::littleEndianInt (entry + 4));

        if (size > end - (at + 8))
        {
            source.patches.push_back ({ position, { 'J', 'U', 'N', 'K' } });
            return;
        }

        at += 8 + size + (size & 1);
    }
}

/** Where a WAV file's audio really is, found by walking its chunks up to the first data
    chunk. A data chunk whose length says 0 (a header written before the audio, never
    updated) or more than is left holds the rest of the file; its length is given to
    libsndfile so. Chunks with an odd length are followed by a pad byte, except where the
    writer left it out: the next chunk is then where its name is. The walk goes on past the
    audio, where libsndfile reads on too, for the LIST chunks it could not read. */
struct WavAudio
{
    juce::int64 bytes = -1; // unknown
};

WavAudio findWavAudio (Source& source)
{
    juce::uint8 head[12];

    if (! source.readAt (0, head, sizeof (head)))
        return {};

    // RF64 and BW64 give the audio's length in their ds64 chunk, and any chunk's length there
    // that does not fit in 32 bits: their walk looks at the lists alone, up to such a length.
    const bool sixtyFour = is (head, "RF64") || is (head, "BW64");

    if (! (is (head, "RIFF") || is (head, "RIFX") || sixtyFour))
        return {};

    const bool bigEndian = is (head, "RIFX");
    juce::int64 position = 12;
    WavAudio audio;

    while (position + 8 <= source.length)
    {
        juce::uint8 chunk[8];

        if (! source.readAt (position, chunk, 8))
            return audio;

        auto length = (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (chunk + 4)
                                               : juce::ByteOrder::littleEndianInt (chunk + 4));
        const auto start = position + 8;

        if (sixtyFour && length == 0xffffffff)
            return audio;

        if (is (chunk, "LIST"))
            quietBrokenList (source, position, length, bigEndian);

        if (is (chunk, "data") && audio.bytes < 0 && ! sixtyFour)
        {
            const auto left = source.length - start;

            if (length == 0 && left > 0)
            {
                Source::Patch patch { position + 4, {} };
                const auto value = (juce::uint32) juce::jmin (left, (juce::int64) 0xfffffff0);

                for (int i = 0; i < 4; ++i)
                    patch.bytes[bigEndian ? 3 - i : i] = (juce::uint8) (value >> (8 * i));

                source.patches.push_back (patch);
            }

            length = length == 0 || length > left ? left : length;
            audio.bytes = length;
        }

        position = start + length;

        if ((length & 1) != 0)
        {
            juce::uint8 next[4], afterPad[4];
            const bool padded = source.readAt (position + 1, afterPad, 4) && looksLikeChunkId (afterPad);
            const bool unpadded = source.readAt (position, next, 4) && looksLikeChunkId (next);

            if (padded || ! unpadded)
                ++position;
        }
    }

    return audio;
}

/** False for an AIFF header that libsndfile would take, wrongly:
    - a marker or comment chunk that counts more entries than it can hold (each takes at
      least 8 bytes): libsndfile reads every entry counted, on past the chunk, a call to
      the file each, and 65,535 of them in a file of 200 bytes take seconds;
    - a rate, an 80-bit extended float, that is not a positive number: libsndfile makes 1 Hz
      of a rate of 0 and 67,108,864 Hz of an infinite one. Positive means the sign clear,
      the exponent not the one of infinities and NaN, and a mantissa that is not zero. */
bool aiffHeaderFits (Source& source)
{
    for (juce::int64 position = 12; position + 8 <= source.length;)
    {
        juce::uint8 chunk[10];

        if (! source.readAt (position, chunk, 8))
            return true;

        const auto length = (juce::int64) juce::ByteOrder::bigEndianInt (chunk + 4);

        if (is (chunk, "MARK") || is (chunk, "COMT"))
        {
            if (length < 2 || ! source.readAt (position + 8, chunk + 8, 2)
                || 8 * (juce::int64) juce::ByteOrder::bigEndianShort (chunk + 8) > length - 2)
                return false;
        }

        // Channels (2 bytes), frames (4) and bits (2) come before the rate.
        if (juce::uint8 rate[10]; is (chunk, "COMM") && source.readAt (position + 16, rate, sizeof (rate)))
        {
            const auto signAndExponent = juce::ByteOrder::bigEndianShort (rate);
            const auto mantissa = juce::ByteOrder::bigEndianInt64 (rate + 2);

            if ((signAndExponent & 0x8000) != 0 || signAndExponent == 0x7fff || mantissa == 0)
                return false;
        }

        position += 8 + length + (length & 1);
    }

    return true;
}

/** Bytes per sample of the uncompressed encodings, 0 for the others. */
int bytesPerSample (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

bool belongsTo (Container container, int format)
{
    const auto major = format & SF_FORMAT_TYPEMASK;

    switch (container)
    {
        case Container::wav: return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
        case Container::aiff: return major == SF_FORMAT_AIFF;
        case Container::flac: return major == SF_FORMAT_FLAC;
        case Container::ogg: return major == SF_FORMAT_OGG && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        case Container::none: break;
    }

    return false;
}

/** The frames of plain integer and float encodings in a WAV or AIFF, taken raw from
    libsndfile (which has parsed the header: it knows where they start, how many there are
    and their byte order) and converted here, straight into the sample's channels.
    libsndfile's own conversion to float costs more than reading the file. The floats are
    the same to the bit: integers scaled by the same power of two, floats as they are. */
class PlainFrames
{
public:
    PlainFrames (SNDFILE* s, Container container, const SF_INFO& info)
        : sound (s), subtype (info.format & SF_FORMAT_SUBMASK), channels (info.channels)
    {
        if (container != Container::wav && container != Container::aiff)
            return;

        // Companded, double and compressed encodings are left to libsndfile.
        if (subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_DOUBLE)
            return;

        width = bytesPerSample (subtype);

        // libsndfile swaps the bytes where the file's order is not this machine's.
        const bool swapped = sf_command (sound, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
        littleEndian = swapped == juce::ByteOrder::isBigEndian();
    }

    bool applies() const noexcept { return width > 0; }

    /** Up to `count` frames into out[0 .. kept - 1] from frame 0; the frames read, 0 at the
        end or on an error. A frame cut short by the end of the file is no frame. */
    sf_count_t read (float* const* out, int kept, juce::int64 count)
    {
        const auto frameBytes = (sf_count_t) width * channels;

        if (raw.empty())
            raw.resize ((size_t) (juce::jmax ((sf_count_t) 1, 65536 / frameBytes) * frameBytes));

        const auto piece = juce::jmin ((sf_count_t) count, (sf_count_t) raw.size() / frameBytes);
        const auto got = sf_read_raw (sound, raw.data(), piece * frameBytes) / frameBytes;

        if (got > 0)
            convert (out, kept, got);

        return got;
    }

private:
    template <typename Convert>
    void spread (float* const* out, int kept, sf_count_t frames, Convert&& value) const noexcept
    {
        const auto stride = (size_t) (width * channels);

        for (int c = 0; c < kept; ++c)
        {
            const auto* in = raw.data() + c * width;
            auto* dest = out[c];

            for (sf_count_t i = 0; i < frames; ++i, in += stride)
                dest[i] = value (in);
        }
    }

    void convert (float* const* out, int kept, sf_count_t frames) const noexcept
    {
        using B = juce::ByteOrder;
        constexpr auto scale8 = 1.0f / 128.0f, scale16 = 1.0f / 32768.0f;
        constexpr auto scale24 = 1.0f / 8388608.0f, scale32 = 1.0f / 2147483648.0f;
        const bool le = littleEndian;

        switch (subtype)
        {
            case SF_FORMAT_PCM_U8:
                return spread (out, kept, frames, [] (const juce::uint8* p) { return (float) ((int) p[0] - 128) * scale8; });
            case SF_FORMAT_PCM_S8:
                return spread (out, kept, frames, [] (const juce::uint8* p) { return (float) (juce::int8) p[0] * scale8; });
            case SF_FORMAT_PCM_16:
                return le ? spread (out, kept, frames, [] (const juce::uint8* p) { return (float) (juce::int16) B::littleEndianShort (p) * scale16; })
                          : spread (out, kept, frames, [] (const juce::uint8* p) { return (float) (juce::int16) B::bigEndianShort (p) * scale16; });
            case SF_FORMAT_PCM_24:
                return le ? spread (out, kept, frames, [] (const juce::uint8* p) { return (float) B::littleEndian24Bit (p) * scale24; })
                          : spread (out, kept, frames, [] (const juce::uint8* p) { return (float) B::bigEndian24Bit (p) * scale24; });
            case SF_FORMAT_PCM_32:
                return le ? spread (out, kept, frames, [] (const juce::uint8* p) { return (float) (juce::int32) B::littleEndianInt (p) * scale32; })
                          : spread (out, kept, frames, [] (const juce::uint8* p) { return (float) (juce::int32) B::bigEndianInt (p) * scale32; });
            case SF_FORMAT_FLOAT:
                return spread (out, kept, frames, [le] (const juce::uint8* p)
                               {
                                   const auto bits = le ? B::littleEndianInt (p) : B::bigEndianInt (p);
                                   float f;
                                   std::memcpy (&f, &bits, sizeof (f));
                                   return f;
                               });
            default: jassertfalse; return;
        }
    }

    SNDFILE* sound;
    int subtype, channels, width = 0;
    bool littleEndian = true;
    std::vector<juce::uint8> raw;
};

/** A sample's buffer is written whole right after it is allocated, and every page of it
    costs a fault on its first write: on a virtual machine that took longer than decoding
    the audio it receives (180 ms for a 120 s stereo sample). Large pages, where the system
    gives them on request, make those faults some five hundred times fewer. */
void preferLargePages ([[maybe_unused]] juce::AudioBuffer<float>& buffer) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t large = 2 << 20;
    const auto start = reinterpret_cast<std::uintptr_t> (buffer.getReadPointer (0));
    const auto end = reinterpret_cast<std::uintptr_t> (buffer.getReadPointer (buffer.getNumChannels() - 1) + buffer.getNumSamples());
    const auto from = (start + large - 1) & ~(large - 1), to = end & ~(large - 1);

    if (to > from)
        madvise (reinterpret_cast<void*> (from), to - from, MADV_HUGEPAGE); // only a wish: refused, nothing changes
#endif
}

struct CloseSndfile
{
    void operator() (SNDFILE* f) const noexcept { sf_close (f); }
};

/** NaN and infinities become silence, the rest stays far beyond any real recording
    (+120 dB over full scale) but where no sum of voices can overflow: one of them would
    reach the output and leave the slot's filter giving NaN until the next preparation. */
void makeFinite (float* data, int count) noexcept
{
    constexpr auto limit = DrumProcessor::maxSampleMagnitude;

    for (int i = 0; i < count; ++i)
        data[i] = std::isfinite (data[i]) ? juce::jlimit (-limit, limit, data[i]) : 0.0f;
}
} // namespace

SampleFile::Decoded SampleFile::decode (const juce::File& file)
{
    const Decoded unreadable { nullptr, DrumProcessor::unreadableText };
    const Decoded readFailed { nullptr, DrumProcessor::readFailedText };

    Source source;

    if (! file.existsAsFile() || ! source.open (file))
        return unreadable;

    const auto container = containerOf (source);

    if (container == Container::none || (container == Container::aiff && ! aiffHeaderFits (source)))
        return unreadable;

    if (juce::uint8 head[4]; source.readAt (0, head, 4) && is (head, "BW64"))
        source.patches.push_back ({ 0, { 'R', 'F', '6', '4' } });

    const auto wavAudio = container == Container::wav ? findWavAudio (source) : WavAudio {};
    std::fseek (source.file, 0, SEEK_SET);

    SF_VIRTUAL_IO io { sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell };
    SF_INFO info {};
    std::unique_ptr<SNDFILE, CloseSndfile> sound (sf_open_virtual (&io, SFM_READ, &info, &source));

    if (sound == nullptr || ! belongsTo (container, info.format) || info.channels <= 0 || info.samplerate <= 0)
        return unreadable;

    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    const int channels = info.channels >= 2 ? 2 : 1;

    // The limits: 120 seconds at the file's rate, what one buffer can index, and the memory.
    const auto maxFrames = juce::jmin ((juce::int64) std::floor (DrumProcessor::maxSampleSeconds * info.samplerate),
                                       (juce::int64) std::numeric_limits<int>::max(),
                                       DrumProcessor::maxSampleBytes / (channels * (juce::int64) sizeof (float)));

    // What the header claims; for plain encodings in a WAV, no more than its data chunk
    // really holds (libsndfile counts an odd chunk's pad byte as audio).
    auto claimed = (juce::int64) info.frames;

    if (const auto width = bytesPerSample (subtype); width > 0 && wavAudio.bytes >= 0)
        claimed = juce::jmin (claimed, wavAudio.bytes / (width * (juce::int64) info.channels));

    const bool lengthKnown = claimed >= 0 && claimed < (juce::int64) SF_COUNT_MAX;

    if (lengthKnown && (claimed < DrumProcessor::minSampleFrames || claimed > maxFrames))
        return unreadable;

    // One frame beyond the limits is read from a file of unknown length, to know it is too long.
    const auto wanted = lengthKnown ? claimed : maxFrames + 1;

    // A header may claim far more than the file holds. Plain encodings cannot hold more
    // frames than bytes; compressed ones can, so their buffer starts at a size the file could
    // plausibly fill and doubles as the frames really come.
    const auto plausible = source.length * 8 + 65536;
    auto sample = std::make_shared<DrumProcessor::Sample>();
    sample->sampleRate = (double) info.samplerate;
    auto& buffer = sample->buffer;
    std::vector<float> interleaved;
    const bool needsBounds = subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_24 && subtype != SF_FORMAT_PCM_S8
                          && subtype != SF_FORMAT_PCM_U8 && subtype != SF_FORMAT_PCM_32;
    juce::int64 frames = 0;
    PlainFrames plain (sound.get(), container, info);

    try
    {
        buffer.setSize (channels, (int) juce::jmin (wanted, plausible), false, false, true);
        preferLargePages (buffer);

        if (info.channels > 1 && ! plain.applies())
            interleaved.resize ((size_t) juce::jmax (1, 16384 / info.channels) * (size_t) info.channels);

        while (frames < wanted)
        {
            if (frames == buffer.getNumSamples())
            {
                buffer.setSize (channels, (int) juce::jmin (wanted, 2 * frames), true, false, false);
                preferLargePages (buffer);
            }

            const auto room = (juce::int64) buffer.getNumSamples() - frames;
            sf_count_t got = 0;

            // Plain frames are converted straight into the sample. libsndfile decodes the rest:
            // mono straight into it, wider files a piece at a time beside it, of which the
            // first two channels are kept.
            if (plain.applies())
            {
                float* const out[] = { buffer.getWritePointer (0) + frames, buffer.getWritePointer (channels - 1) + frames };
                got = plain.read (out, channels, room);
            }
            else if (info.channels == 1)
            {
                got = sf_readf_float (sound.get(), buffer.getWritePointer (0) + frames, (sf_count_t) juce::jmin (room, (juce::int64) 65536));
            }
            else
            {
                const auto piece = (sf_count_t) juce::jmin (room, (juce::int64) (interleaved.size() / (size_t) info.channels));
                got = sf_readf_float (sound.get(), interleaved.data(), piece);
                auto* left = buffer.getWritePointer (0) + frames;
                auto* right = buffer.getWritePointer (1) + frames;
                const auto* in = interleaved.data();

                for (sf_count_t i = 0; i < got; ++i, in += info.channels)
                {
                    left[i] = in[0];
                    right[i] = in[1];
                }
            }

            if (got > 0 && needsBounds)
                for (int c = 0; c < channels; ++c)
                    makeFinite (buffer.getWritePointer (c) + frames, (int) got);

            frames += got;

            if (got <= 0)
            {
                if (sf_error (sound.get()) != SF_ERR_NO_ERROR)
                    return readFailed;

                break; // the file holds less than its header says: what is there is kept
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return readFailed;
    }

    if (frames < DrumProcessor::minSampleFrames || frames > maxFrames)
        return unreadable;

    buffer.setSize (channels, (int) frames, true, false, true);
    return { std::move (sample), {} };
}
