#pragma once

#include "engine/DrumProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>

//==============================================================================
/** Plays a DrumProcessor on an audio device for the standalone app, in place of the
    framework's AudioProcessorPlayer, which knows the main output only.

    The main mix goes to the first two of the device's active outputs, as the framework's
    player sends it (outputs 1-2 unless the user picked another pair). A slot plays on
    its own device outputs, DrumProcessor::standaloneChannel (Kick 3-4 … Perc 21-22 in
    the settings' 1-based numbers), once both of them are on and not already the main
    pair: the player then enables the slot's output bus, and the slot leaves the main mix.
    Which outputs are on is taken from the device itself, so a gap (outputs 1-2 and 5-6
    on) still sends the Snare to 5-6 and leaves the Kick in the mix.

    The layout changes only where a host changes it: when the device starts (the settings
    dialog restarts it), before the processor is prepared; releaseResources when it stops.
    A device manager serialises these with the audio callback (addAudioCallback starts a
    callback before adding it, removeAudioCallback stops it after removing it).
*/
class StandalonePlayer : public juce::AudioIODeviceCallback,
                         public juce::MidiInputCallback
{
public:
    StandalonePlayer();
    ~StandalonePlayer() override;

    /** The processor to play, or nullptr. Message thread, only while the player is no
        running device's callback: it is prepared when a device starts the player. */
    void setProcessor (DrumProcessor*) noexcept;

    /** The layout the processor is given for a device whose active outputs are these. */
    static juce::AudioProcessor::BusesLayout layoutFor (const DrumProcessor&, const juce::BigInteger& activeOutputs);

    // Called by the device (manager): the callback on the audio thread, the others where
    // the device starts and stops (the message thread, through the device manager).
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceStopped() override;

    /** MIDI input threads. */
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;

private:
    static constexpr int maxChannels = 2 + 2 * DrumProcessor::numSlots;

    void prepare (const juce::BigInteger& activeOutputs);

    DrumProcessor* processor = nullptr;
    bool prepared = false;
    double sampleRate = 0.0;
    int blockSize = 0;

    // Per channel of the process buffer, its index among the device's active outputs
    // (the callback's `outputs`): the layout as prepared.
    int numChannels = 0;
    std::array<int, maxChannels> deviceIndex {};
    std::array<float*, maxChannels> channels {};

    juce::MidiMessageCollector collector;
    juce::MidiBuffer incoming, part;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandalonePlayer)
};
