#include "ReferenceRenderer.h"

#include <cmath>
#include <limits>

namespace tavo::test
{
namespace
{
    using Key = DrumProcessor::Key;
    using Filter = juce::dsp::StateVariableTPTFilter<float>;
    using FilterMemory = std::vector<float> Filter::*;

    // The framework's filter keeps its two memory values per channel private, and its own
    // snapToZero snaps every channel at once (and nothing at all on some processors). The
    // resting rule needs one channel's values: they are reached through an explicit
    // instantiation, the one place where the language lets a private member be named.
    std::pair<FilterMemory, FilterMemory> filterMemory();

    template <FilterMemory first, FilterMemory second>
    struct FilterMemoryAccess
    {
        // A friend defined inside the class belongs to the enclosing namespace, so instantiating
        // the template supplies the body of the function declared above.
        friend std::pair<FilterMemory, FilterMemory> filterMemory() { return { first, second }; }
    };

    template struct FilterMemoryAccess<&Filter::s1, &Filter::s2>;

    /** After a step with exactly zero input, when neither memory value of the channel is
        above 1e-8 in magnitude, both become exactly zero: how a filter comes back to rest. */
    void settle (Filter& filter, int channel, float input) noexcept
    {
        // Negative zero compares equal to zero and counts as silence too.
        if (input != 0.0f)
            return;

        const auto [first, second] = filterMemory();

        auto& a = (filter.*first)[(size_t) channel];
        auto& b = (filter.*second)[(size_t) channel];
        // Both values must be small: one alone can pass near zero while the other still holds
        // energy.
        if (std::abs (a) <= 1.0e-8f && std::abs (b) <= 1.0e-8f)
            a = b = 0.0f;
    }

    /** The free voice with the lowest index, else voice 0, cut. */
    void trigger (DrumProcessor& p, int slot, float velocity) noexcept
    {
        const auto& sample = p.tracks[(size_t) slot].sample;

        if (sample == nullptr)
            return;

        if (p.chokeAllHandle->load() > 0.5f)
        {
            for (auto& v : p.voices)
                v.active = false;

            for (auto& f : p.filters)
                f.reset();
        }

        auto* voice = &p.voices[0];

        for (auto& v : p.voices)
        {
            if (! v.active)
            {
                voice = &v;
                break;
            }
        }

        voice->sample = sample;
        voice->active = true;
        voice->slot = slot;
        voice->gain = velocity;
        voice->reverse = p.value (slot, "reverse") > 0.5f;
        voice->position = (double) (p.value (slot, "start") * (float) (sample->buffer.getNumSamples() - 1));
        voice->chokeEnd = std::numeric_limits<double>::infinity();
        voice->chokeFade = 0.0f;
    }

    bool isNoteOn (const juce::uint8* data, int size) noexcept
    {
        // The mask drops the channel, so notes on any channel count; velocity 0 means note off.
        return size >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;
    }

    bool stopsAllSound (const juce::uint8* data, int size) noexcept
    {
        // Controllers 120 and 123 are all sound off and all notes off.
        return size >= 2 && (data[0] & 0xf0) == 0xb0 && (data[1] == 123 || data[1] == 120);
    }

    void renderFrames (DrumProcessor& p, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
    {
        constexpr int numSlots = DrumProcessor::numSlots;
        auto& filters = p.filters;
        auto& handles = p.handles;
        const double rate = p.rate;

        std::array<double, numSlots> pitchRatio {};
        bool anySolo = false;

        for (int s = 0; s < numSlots; ++s)
            anySolo = anySolo || p.value (s, "solo") > 0.5f;

        const float cutoffLimit = (float) rate * 0.45f;

        for (int s = 0; s < numSlots; ++s)
        {
            const float pitch = p.value (s, "pitch");
            pitchRatio[(size_t) s] = std::abs (pitch) < 0.005f ? 1.0 : std::exp2 ((double) pitch / 12.0);

            const float cutoff = p.value (s, "cutoff");
            filters[(size_t) s].setCutoffFrequency (cutoff < cutoffLimit ? cutoff : cutoffLimit);
            filters[(size_t) s].setResonance (p.value (s, "resonance"));
        }

        // Auditions once every slot's settings are read: a fade they start may be another slot's.
        for (int s = 0; s < numSlots; ++s)
            if (p.tracks[(size_t) s].audition.exchange (false))
                trigger (p, s, 1.0f);

        const int numFrames = buffer.getNumSamples();
        auto* outLeft = buffer.getWritePointer (0);
        auto* outRight = buffer.getWritePointer (buffer.getNumChannels() > 1 ? 1 : 0);
        const float fadeInFrames = (float) (rate * 0.001);

        auto event = midi.cbegin();
        const auto lastEvent = midi.cend();

        for (int i = 0; i < numFrames; ++i)
        {
            for (; event != lastEvent && (*event).samplePosition <= i; ++event)
            {
                const auto meta = *event;

                if (isNoteOn (meta.data, meta.numBytes))
                {
                    const float velocity = (float) meta.data[2] * (1.0f / 127.0f);

                    for (int s = 0; s < numSlots; ++s)
                        if (DrumProcessor::notes[s] == meta.data[1])
                            trigger (p, s, velocity);
                }
                else if (stopsAllSound (meta.data, meta.numBytes))
                {
                    for (auto& v : p.voices)
                        v.active = false;
                }
            }

            std::array<float, numSlots> accLeft {}, accRight {};

            for (auto& v : p.voices)
            {
                if (! v.active)
                    continue;

                const int s = v.slot;
                const auto& data = v.sample->buffer;
                const int n = data.getNumSamples();
                const auto& h = handles[(size_t) s];

                double e = (double) (h[Key::endKey]->load() * (float) (n - 1));
                const double b = (double) (h[Key::startKey]->load() * (float) (n - 1));
                const double mirror = e + b;
                float fadeLength = h[Key::fadeKey]->load() * (float) juce::jmax (e - b, 0.0);

                if (v.chokeEnd < e)
                {
                    e = v.chokeEnd;
                    fadeLength = v.chokeFade;
                }

                if (v.position >= e)
                {
                    v.active = false;
                    continue;
                }

                double r = v.reverse ? mirror - v.position : v.position;
                r = r < 0.0 ? 0.0 : juce::jmin (r, (double) (n - 1));

                const int k = (int) r;
                const float f = (float) (r - k);
                const int k2 = juce::jmin (k + 1, n - 1);

                const float gainOut = fadeLength <= 0.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, (float) (e - v.position) / fadeLength);
                const float gainIn = juce::jlimit (0.0f, 1.0f, (float) (v.position - b) / fadeInFrames + 0.001f);
                const float envelope = gainOut * gainIn;

                const float* left = data.getReadPointer (0);
                const float* right = data.getReadPointer (data.getNumChannels() > 1 ? 1 : 0);
                const float xLeft = left[k] + f * (left[k2] - left[k]);
                const float xRight = right[k] + f * (right[k2] - right[k]);

                accLeft[(size_t) s] += envelope * xLeft * v.gain;
                accRight[(size_t) s] += envelope * xRight * v.gain;

                v.position += (v.sample->sampleRate / rate) * pitchRatio[(size_t) s];
            }

            for (int s = 0; s < numSlots; ++s)
            {
                const auto& h = handles[(size_t) s];
                const float gain = h[Key::muteKey]->load() > 0.5f ? 0.0f
                                 : (anySolo && h[Key::soloKey]->load() <= 0.5f) ? 0.0f
                                                                                : h[Key::volumeKey]->load();
                const float pan = h[Key::panKey]->load();

                const float yLeft = filters[(size_t) s].processSample (0, accLeft[(size_t) s]);
                settle (filters[(size_t) s], 0, accLeft[(size_t) s]);
                outLeft[i] += std::sqrt ((1.0f - pan) * 0.5f) * (gain * yLeft);

                const float yRight = filters[(size_t) s].processSample (1, accRight[(size_t) s]);
                settle (filters[(size_t) s], 1, accRight[(size_t) s]);
                outRight[i] += std::sqrt ((1.0f + pan) * 0.5f) * (gain * yRight);
            }
        }
    }
} // namespace

void referenceProcessBlock (DrumProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // Output is added to the buffer, and a failed lock must leave silence.
    buffer.clear();

    // Never waits: if the lock is held, the block's events are dropped and voices stay where they
    // are.
    if (! p.lock.tryEnter())
    {
        midi.clear();
        return;
    }

    renderFrames (p, buffer, midi);

    midi.clear();
    p.lock.exit();
}
} // namespace tavo::test
