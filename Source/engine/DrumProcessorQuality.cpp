#include "CopyCache.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

// The high-quality mode's copies. libsoxr converts each decoded sample once, when it is
// installed or when the host's rate changes: its very-high-quality recipe is flat within
// 0.01 dB up to 91.3 % of the lower rate's Nyquist frequency (20.1 kHz for a 44.1 kHz
// file) and keeps aliasing and images some 170 dB down, far below anything the
// interpolator adds. Everything here runs on the loading or preparing thread.

namespace
{
/** `source` at `toRate`, or an empty buffer when soxr fails or memory runs out. */
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& source, double fromRate, double toRate)
{
    const int channels = source.getNumChannels();
    const auto inFrames = (size_t) source.getNumSamples();
    const auto outFrames = (size_t) std::max (2LL, std::llround ((double) inFrames * toRate / fromRate));

    juce::AudioBuffer<float> result;

    try
    {
        result.setSize (channels, (int) outFrames, false, true);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }

    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    const auto converter = soxr_create (fromRate, toRate, (unsigned) channels, &error, &io, &quality, nullptr);

    if (error != nullptr || converter == nullptr)
        return {};

    // In pieces, straight into the result: soxr's own buffers stay small and in cache
    // (given the whole file at once it takes several times its size, and far longer).
    constexpr size_t piece = 1 << 14;
    size_t read = 0, written = 0;

    while (error == nullptr && written < outFrames)
    {
        const float* in[2] {};
        float* out[2] {};

        for (int c = 0; c < channels; ++c)
        {
            in[c] = source.getReadPointer (c) + read;
            out[c] = result.getWritePointer (c) + written;
        }

        const size_t count = std::min (piece, inFrames - read);
        size_t used = 0, made = 0;
        // No input left: a null input makes soxr give out what it still holds.
        error = soxr_process (converter, count > 0 ? in : nullptr, count, &used, out, outFrames - written, &made);
        read += used;
        written += made;

        if (count == 0 && made == 0)
            break;
    }

    soxr_delete (converter);

    if (error != nullptr)
        return {};

    return result; // frames soxr did not fill (at most its rounding of the length) stay silent
}

/** The copies of one decoded sample at one host rate (CopyCache makes them once in the process). */
DrumProcessor::ConvertedPtr makeCopies (const DrumProcessor::SamplePtr& source, double toRate)
{
    using Converted = DrumProcessor::Converted;
    auto made = std::make_shared<Converted>();
    made->source = source;
    made->rate = toRate;
    made->scale = toRate / source->sampleRate;

    for (int c = 0; c < Converted::numCopies; ++c)
    {
        const double copyRate = toRate / (double) (1 << c);

        if (c == 0 && copyRate == source->sampleRate)
            continue; // copy 0 is the decoded sample itself

        made->copies[c] = resample (source->buffer, source->sampleRate, copyRate);

        if (made->copies[c].getNumSamples() == 0)
            return nullptr;
    }

    return made;
}
} // namespace

DrumProcessor::ConvertedPtr DrumProcessor::convert (const SamplePtr& source, double toRate)
{
    if (source == nullptr || ! (toRate > 0.0))
        return nullptr;

    return CopyCache::take (source, toRate, makeCopies);
}

void DrumProcessor::convertSlot (int slot)
{
    std::vector<SamplePtr> sources;
    std::vector<ConvertedPtr> current;
    sources.reserve ((size_t) maxLayers);
    current.reserve ((size_t) maxLayers);
    double target = 0.0;

    {
        const juce::ScopedLock sl (lock);
        const auto& track = tracks[(size_t) slot];

        for (int l = 0; l < track.numLayers(); ++l)
        {
            sources.push_back (track.layer (l).sample);
            current.push_back (track.layer (l).converted);
        }

        target = rate;
    }

    const bool high = highQuality.load();
    std::vector<ConvertedPtr> made (sources.size());
    bool changed = false;

    for (size_t l = 0; l < sources.size(); ++l)
    {
        if (high && sources[l] != nullptr)
        {
            const bool ready = current[l] != nullptr && current[l]->source == sources[l] && current[l]->rate == target;
            made[l] = ready ? current[l] : convert (sources[l], target);
        }

        changed = changed || made[l] != current[l];
    }

    if (! changed)
        return;

    std::vector<ConvertedPtr> previous (made.size());

    {
        const juce::ScopedLock sl (lock);
        auto& track = tracks[(size_t) slot];

        // Whoever changed the layers, the rate or the mode meanwhile brings the copies in
        // line again.
        if (track.numLayers() != (int) sources.size() || rate != target || highQuality.load() != high)
            return;

        for (size_t l = 0; l < sources.size(); ++l)
            if (track.layer ((int) l).sample != sources[l])
                return;

        for (size_t l = 0; l < sources.size(); ++l)
        {
            auto& layer = track.layer ((int) l);
            previous[l] = std::move (layer.converted);
            layer.converted = made[l];
        }

        // Voices that read replaced copies go on in "Standard" from the next block, at the
        // same place in the file.
        for (auto& v : voices)
        {
            if (v.slot != slot || v.converted == nullptr)
                continue;

            bool kept = false;

            for (const auto& copies : made)
                kept = kept || copies == v.converted;

            if (! kept)
            {
                v.position /= v.converted->scale;
                loopOf (v).start /= v.converted->scale;
                loopOf (v).length /= v.converted->scale;
                v.chokeEnd /= v.converted->scale;
                v.chokeFade /= (float) v.converted->scale;
                v.converted.reset();
            }
        }
    }

    // The old copies are freed here, after the lock.
}

void DrumProcessor::setHighQuality (bool high)
{
    if (highQuality.exchange (high) == high)
        return;

    for (int s = 0; s < numSlots; ++s)
        convertSlot (s);
}
