#include "DrumProcessor.h"

// The MIDI controllers on the audio thread: their last values per channel, which the layers'
// controller ranges read at each note-on; the strokes a controller or a note-off starts; the
// keyswitches. Everything here is preallocated with the processor: nothing allocates, waits
// or builds a string.

void DrumProcessor::resetControllers() noexcept
{
    for (auto& values : controllerValues)
        values = controllers.initial;

    for (auto& velocities : noteVelocities)
        velocities.fill (0);
}

void DrumProcessor::playUnbound (int slot, int layer, float velocity) noexcept
{
    // Whether play started a voice shows in the slot's count of strokes.
    const auto before = activity[(size_t) slot].hits.load (std::memory_order_relaxed);
    play (slot, layer, velocity);

    if (activity[(size_t) slot].hits.load (std::memory_order_relaxed) != before)
        voices[(size_t) latestVoice[(size_t) slot]].note = -1;
}

bool DrumProcessor::takeControl (const juce::uint8* data, int size) noexcept
{
    if (size < 3 || data[0] >= 0xf0) // system messages belong to no channel
        return false;

    const int status = data[0] & 0xf0;
    const int channel = data[0] & 0x0f;
    const int number = data[1] & 0x7f, value = data[2] & 0x7f;
    eventChannel = channel;
    auto& values = controllerValues[(size_t) channel];

    if (status == 0xb0)
    {
        // All sound off, reset all controllers, all notes off: every controller back to its
        // initial value; the block loop's own branch then stops the voices of the first two.
        if (number == 120 || number == 121 || number == 123)
        {
            resetControllers();
            return number == 121;
        }

        const int previous = values[(size_t) number];
        values[(size_t) number] = (juce::uint8) value;

        // A layer that the controller starts plays when its value enters the layer's range
        // (a pedal moving within the range does not play it again), if its other ranges hold.
        for (int s = 0; s < numSlots; ++s)
        {
            const auto& track = tracks[(size_t) s];

            for (const auto l : track.index.controllerLayers)
            {
                if (l >= track.numLayers())
                    continue;

                const auto& zone = track.layer (l).zone;

                if (zone.start.number == number && zone.start.holdsValue (value) && ! zone.start.holdsValue (previous)
                    && zone.holdsControls (values))
                {
                    playUnbound (s, l, (float) juce::jmax (1, value) * (1.0f / 127.0f));
                }
            }
        }

        return true;
    }

    const bool noteOn = status == 0x90 && value > 0;
    const bool noteOff = status == 0x80 || (status == 0x90 && value == 0);

    if (! noteOn && ! noteOff)
        return false;

    // A keyswitch chooses the articulation of the notes after it, and plays nothing.
    if (controllers.keyswitches.test ((size_t) number))
    {
        if (noteOn)
            values[(size_t) keyswitchController] = (juce::uint8) number;

        return true;
    }

    auto& velocity = noteVelocities[(size_t) channel][(size_t) number];

    if (noteOn)
    {
        velocity = (juce::uint8) value;
        return false;
    }

    // A note-off plays its slot's release strokes at its note-on's velocity: the first whose
    // zone holds the note, the velocity and the channel's controllers.
    const int slot = slotOfNote (number);

    if (slot >= 0 && velocity > 0)
    {
        const auto& track = tracks[(size_t) slot];

        for (const auto l : track.index.releaseLayers)
        {
            if (l >= track.numLayers())
                continue;

            const auto& zone = track.layer (l).zone;

            if (zone.holds (number, velocity) && zone.holdsControls (values))
            {
                playUnbound (slot, l, (float) velocity * (1.0f / 127.0f));
                break;
            }
        }
    }

    velocity = 0;
    return false;
}
