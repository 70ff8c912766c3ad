#include "SampleFile.h"
#include "SampleSource.h"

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

// libsndfile reads a view of the file (SampleSource) rather than the file by its path: the
// file's first bytes must name one of our four formats before it sees them (it knows more,
// MP3 and raw formats guessed from the name among them), and of a WAV or AIFF it sees only
// the chunks the audio needs, their lengths checked. The file itself is never changed.

namespace
{
using Container = SampleSource::Container;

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

std::shared_ptr<DrumProcessor::Sample> SampleFile::allocate (int channels, int frames, double sampleRate)
{
    auto sample = std::make_shared<DrumProcessor::Sample>();
    sample->sampleRate = sampleRate;
    sample->buffer.setSize (channels, frames, false, false, true);
    preferLargePages (sample->buffer);
    return sample;
}

SampleFile::Decoded SampleFile::decode (const juce::File& file)
{
    const Decoded unreadable { nullptr, DrumProcessor::unreadableText };
    const Decoded readFailed { nullptr, DrumProcessor::readFailedText };

    if (! file.existsAsFile())
        return unreadable;

    SampleSource source;
    const auto container = source.open (file);

    if (container == Container::none)
        return unreadable;

    auto io = SampleSource::io();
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

    if (const auto width = bytesPerSample (subtype); width > 0 && source.audioBytes() >= 0)
        claimed = juce::jmin (claimed, source.audioBytes() / (width * (juce::int64) info.channels));

    const bool lengthKnown = claimed >= 0 && claimed < (juce::int64) SF_COUNT_MAX;

    if (lengthKnown && (claimed < DrumProcessor::minSampleFrames || claimed > maxFrames))
        return unreadable;

    // One frame beyond the limits is read from a file of unknown length, to know it is too long.
    const auto wanted = lengthKnown ? claimed : maxFrames + 1;

    // A header may claim far more than the file holds. Plain encodings cannot hold more
    // frames than bytes; compressed ones can, so their buffer starts at a size the file could
    // plausibly fill and doubles as the frames really come.
    const auto plausible = source.length() * 8 + 65536;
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
