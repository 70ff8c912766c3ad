// The block loop: the block's settings, then span after span between MIDI events, the
// voices first, then the filters and the mix.
#include "engine/render/Renderer.h"

#include <limits>

namespace tavo::render
{
namespace
{
std::atomic<bool> wideVectorsAllowed { true };

bool isNoteOn (const juce::uint8* data, int size) noexcept
{
    return size >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;
}

bool isNoteOff (const juce::uint8* data, int size) noexcept
{
    return size >= 3 && ((data[0] & 0xf0) == 0x80 || ((data[0] & 0xf0) == 0x90 && data[2] == 0));
}

// The humanizer's seed, the same in every instance: two of them render a project alike.
constexpr juce::int64 humanizerSeed = 0x68756d61;

bool stopsAllSound (const juce::uint8* data, int size) noexcept
{
    return size >= 2 && (data[0] & 0xf0) == 0xb0 && (data[1] == 123 || data[1] == 120);
}
} // namespace

void allowWideVectors (bool allowed) noexcept
{
    wideVectorsAllowed = allowed;
}
} // namespace tavo::render

using namespace tavo::render;

DrumProcessor::Renderer::Renderer() : rowGrid (sinc::grid()), wide (useWideVectors())
{
    const auto unset = std::numeric_limits<float>::quiet_NaN();

    for (int s = 0; s < numSlots; ++s)
    {
        cutoffSet[s] = resonanceSet[s] = pitchSet[s] = panSet[s] = unset;
        rateSet[s] = 0.0;
        cutoffScale[s] = 1.0f;
        pitchRatio[s] = 1.0;
        copyRead[s] = 0;
        phaseRows[s] = &rowGrid.at (1.0f, 0);
        ownChannel[s] = -1;
    }
}

void DrumProcessor::Renderer::copyFor (double ratio, int& copy, const sinc::Phases*& rows) const noexcept
{
    int c = 0;
    while (c + 1 < Converted::numCopies && ratio >= 2.0)
    {
        ratio *= 0.5;
        ++c;
    }

    copy = c;
    rows = &rowGrid.at (juce::jlimit (1.0f, 2.0f, (float) ratio), c);
}

void DrumProcessor::Renderer::setCopy (int slot, double ratio) noexcept
{
    copyFor (ratio, copyRead[slot], phaseRows[slot]);
}

bool DrumProcessor::Renderer::useWideVectors() noexcept
{
   #if TAVO_AVX2
    // Outside the AVX2 code, which must not run before this says it may.
    __builtin_cpu_init();
    return wideVectorsAllowed.load() && __builtin_cpu_supports ("avx2");
   #else
    return false;
   #endif
}

DrumProcessor::Renderer* DrumProcessor::createRenderer() { return new Renderer(); }

void DrumProcessor::RendererDeleter::operator() (Renderer* r) const noexcept { delete r; }

void DrumProcessor::clearFilterMemory() noexcept
{
    renderer->clearMemory();
}

void DrumProcessor::restartHumanizer() noexcept
{
    renderer->queue.clear();
    renderer->humanRandom.setSeed (humanizerSeed);
}

//==============================================================================
double DrumProcessor::Renderer::normal() noexcept
{
    // Box and Muller's transform, one of its pair of draws kept: 1 - u lies in (0, 1].
    const double u = 1.0 - humanRandom.nextDouble();
    const double v = humanRandom.nextDouble();
    return std::sqrt (-2.0 * std::log (u)) * std::cos (juce::MathConstants<double>::twoPi * v);
}

void DrumProcessor::Renderer::holdNoteOn (DrumProcessor& p, int slot, int channel, int note, float velocity, int at) noexcept
{
    const auto& kit = p.humanizer;
    const float share = p.tracks[(size_t) slot].shape.human;

    // Both spreads are the kit's times the slot's share. The velocity: a normal factor
    // around 1, the result kept within velocities 1 to 127 (it picks the layer too).
    if (kit.velocity > 0.0f && share > 0.0f)
        velocity = juce::jlimit (1.0f / 127.0f, 1.0f, velocity * (1.0f + kit.velocity * share * (float) normal()));

    // Later only by the absolute value of a normal draw of deviation half the spread, at
    // most the spread; or either way within it, on top of the latency the host was told.
    const int latency = humanizerLatencyFor (kit, p.rate);
    int delay = latency;

    if (kit.timingMs > 0.0f && share > 0.0f)
    {
        const double spread = (double) kit.timingMs * (double) share * 0.001 * p.rate;
        const double d = normal() * 0.5 * spread;
        delay = juce::jmax (0, latency + juce::roundToInt (kit.both ? juce::jlimit (-spread, spread, d) : juce::jmin (spread, std::abs (d))));
    }

    auto& last = queue.delayOf (channel, note);

    if (delay > 0 && queue.push ({ at + delay, 0, slot, note, velocity, channel }))
    {
        last = delay;
        return;
    }

    last = 0;
    p.trigger (slot, velocity, note);
}

void DrumProcessor::Renderer::holdNoteOff (DrumProcessor& p, int slot, int channel, int note, int at) noexcept
{
    if (const int delay = queue.delayOf (channel, note); delay > 0 && queue.push ({ at + delay, 0, slot, note, 0.0f, channel }))
        return;

    p.release (slot, note);
}

void DrumProcessor::Renderer::play (DrumProcessor& p, const NoteQueue::Event& e) noexcept
{
    p.eventChannel = e.channel; // a held note-on reads its own channel's controllers

    if (e.velocity > 0.0f)
        p.trigger (e.slot, e.velocity, e.note);
    else
        p.release (e.slot, e.note);
}

void DrumProcessor::noteShape (int slot, float octaves, bool shaped) noexcept
{
    auto& r = *renderer;
    r.shapedSounding = r.shapedSounding || shaped;
    const float scale = octaves == 0.0f ? 1.0f : std::exp2 (octaves);

    if (scale != r.cutoffScale[slot])
        r.setCutoffScale (slot, scale);
}

//==============================================================================
void DrumProcessor::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    auto& r = *renderer;

    // Block set-up: the values the plain loop reads once per block, through the handles
    // (value() would compare key texts); pitch ratios and filter coefficients are only
    // computed again when their settings change.
    bool anySolo = false;
    r.metering = watchers.load (std::memory_order_relaxed) > 0;

    for (int s = 0; s < numSlots; ++s)
        anySolo = anySolo || handles[(size_t) s][soloKey]->load() > 0.5f;

    const float cutoffLimit = (float) rate * 0.45f;
    const bool high = highQuality.load();

    // Whether a slot may be out of its filter or on its way in or out in this block ("Haute"
    // at the cutoff's maximum): without one, nothing passes the filters by.
    bool anyDry = false;
    r.dryFrames = juce::jmax (1, (int) (rate * dryCrossfadeSeconds));

    // A slot's filter as its knobs and its latest stroke's velocity set it: made again when
    // the knobs (or a stroke, which forgets cutoffSet) changed; a factor of 1 leaves the
    // knob's cutoff as it is, to the bit.
    auto setFilter = [&] (int s, float cutoff, float resonance)
    {
        const float applied = cutoff < cutoffLimit ? cutoff : cutoffLimit;

        if (! (applied == r.cutoffSet[s] && resonance == r.resonanceSet[s] && rate == r.rateSet[s]))
        {
            const float moved = cutoff * r.cutoffScale[s];
            const float made = moved < cutoffLimit ? moved : cutoffLimit;
            filters[(size_t) s].setCutoffFrequency (made);
            filters[(size_t) s].setResonance (resonance);
            r.setCoefficients (s, made, resonance, rate);
            r.cutoffSet[s] = applied;
        }
    };

    // A velocity that moves a cutoff at its maximum down keeps the filter in the path.
    auto keepFilters = [&]
    {
        for (int s = 0; s < numSlots; ++s)
            if (r.cutoffScale[s] < 1.0f && ! (handles[(size_t) s][cutoffKey]->load() * r.cutoffScale[s] >= maxCutoff))
                r.dryTarget[s] = 0;
    };

    for (int s = 0; s < numSlots; ++s)
    {
        const auto& hs = handles[(size_t) s];
        const float pitch = hs[pitchKey]->load();

        if (! (pitch == r.pitchSet[s]))
        {
            r.pitchRatio[s] = std::abs (pitch) < 0.005f ? 1.0 : std::exp2 ((double) pitch / 12.0);
            r.pitchSet[s] = pitch;
            r.setCopy (s, r.pitchRatio[s]);
        }

        const float cutoff = hs[cutoffKey]->load();
        r.dryTarget[s] = high && cutoff >= maxCutoff ? r.dryFrames : 0;
        r.dryCount[s] = juce::jmin (r.dryCount[s], r.dryFrames);
        anyDry = anyDry || (r.dryTarget[s] | r.dryCount[s]) != 0;
        setFilter (s, cutoff, hs[resonanceKey]->load());

        // A relaxed look first spares the locked exchange in almost every block.
        auto& audition = tracks[(size_t) s].audition;

        if (audition.load (std::memory_order_relaxed) && audition.exchange (false))
            trigger (s, 1.0f);

        if (auto& one = tracks[(size_t) s].auditionLayer; one.load (std::memory_order_relaxed) >= 0)
            if (const int l = one.exchange (-1); l >= 0 && l < tracks[(size_t) s].numLayers())
            {
                const auto& zone = tracks[(size_t) s].layer (l).zone;
                play (s, l, (float) ((zone.low + zone.high) / 2) * (1.0f / 127.0f));
            }
    }

    if (r.cutoffScaled)
        keepFilters();

    const int numFrames = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float* const outLeft = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    float* const outRight = numChannels > 1 ? buffer.getWritePointer (1) : outLeft;

    Routes routes; // filled by findRoutes, read only when it found a route
    const bool routed = r.anyOwn && r.findRoutes (buffer, routes);

    auto event = midi.cbegin();
    const auto lastEvent = midi.cend();

    // The humanizer holds the notes back in its queue until their frame; off, and once its
    // queue is empty, the notes play at their frames as they come. At a frame, the notes
    // held for it play first, then those that come at it.
    auto& queue = r.queue;

    for (int i = 0; i < numFrames;)
    {
        while (queue.next() <= i)
            Renderer::play (*this, queue.pop());

        for (; event != lastEvent && (*event).samplePosition <= i; ++event)
        {
            const auto meta = *event;

            if (takeControl (meta.data, meta.numBytes)) // controllers, keyswitches, release strokes
                continue;

            if (isNoteOn (meta.data, meta.numBytes))
            {
                const float velocity = (float) meta.data[2] * (1.0f / 127.0f);

                if (const int slot = slotForNoteOn (meta.data[1]); slot >= 0)
                {
                    if (humanizer.velocity > 0.0f || humanizer.timingMs > 0.0f || ! queue.empty())
                        r.holdNoteOn (*this, slot, meta.data[0] & 0x0f, meta.data[1], velocity, i);
                    else
                        trigger (slot, velocity, meta.data[1]);
                }
            }
            else if (isNoteOff (meta.data, meta.numBytes))
            {
                if (const int slot = slotOfNote (meta.data[1]); slot >= 0)
                {
                    if (humanizer.velocity > 0.0f || humanizer.timingMs > 0.0f || ! queue.empty())
                        r.holdNoteOff (*this, slot, meta.data[0] & 0x0f, meta.data[1], i);
                    else
                        release (slot, meta.data[1]);
                }
            }
            else if (stopsAllSound (meta.data, meta.numBytes))
            {
                for (auto& v : voices)
                    v.active = false;

                restartAlternates();
                restartHumanizer(); // the notes still held go with the sound
            }
        }

        // A stroke's velocity moved a cutoff: the filter follows from this frame.
        if (r.cutoffMoved)
        {
            r.cutoffMoved = false;

            for (int s = 0; s < numSlots; ++s)
            {
                const float cutoff = handles[(size_t) s][cutoffKey]->load();
                r.dryTarget[s] = high && cutoff >= maxCutoff ? r.dryFrames : 0;
                anyDry = anyDry || r.dryTarget[s] != 0;
                setFilter (s, cutoff, handles[(size_t) s][resonanceKey]->load());
            }

            keepFilters();
        }

        // The span runs to the next event or held note; with nothing to play and no filter
        // to run it needs no working memory and may be as long as that.
        r.findActiveVoices (*this);

        int end = juce::jmin (numFrames, queue.next());
        if (event != lastEvent)
            end = juce::jmin (end, (*event).samplePosition);
        if (r.numActive > 0 || r.anyMoving())
            end = juce::jmin (end, i + maxSpan);

        const int m = end - i;

        r.renderVoices (*this, m);

        float* const left = outLeft != nullptr ? outLeft + i : nullptr;
        float* const right = outRight != nullptr ? outRight + i : nullptr;

        if (routed)
        {
            Routes span = routes;
            for (auto& own : span.own)
                for (auto*& row : own)
                    row = row != nullptr ? row + i : nullptr;

            if (anyDry)
                r.passFiltersBy (*this, &span, left, right, m, anySolo);
            r.filterAndRoute (*this, span, left, right, m, anySolo);
        }
        else
        {
            if (anyDry)
                r.passFiltersBy (*this, nullptr, left, right, m, anySolo);
            r.filterAndMix (*this, left, right, m, anySolo);
        }

        i = end;
    }

    if (! queue.empty())
        queue.advance (numFrames);

    if (r.metering)
        r.publishPeaks (activity);
}
