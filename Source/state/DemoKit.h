#pragma once

#include "engine/DrumProcessor.h"

//==============================================================================
/** The demo kit: ten short one-shots synthesized here, written as WAV files, a kit
    file that points at them, and a groove that plays every slot.

    Everything is computed from fixed numbers (the noise too), so one build writes the
    same bytes every time. Files are only written when their bytes differ, and a kit
    file that is not the one this code would write belongs to the user: it is kept.

    Runs on the caller's thread (the window's message thread, a command-line main or a
    test); never the audio thread.
*/
class DemoKit
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int sampleBits = 24;

    /** True until a window of this process first lists the default kit folder: then, if
        it holds no kit, the window makes the demo kit there (a new installation, however it
        was installed), and sets this false. Message thread. */
    static inline bool firstUsePending = true;

    /** "TAVO Demo": the kit's name and its file's name without the extension. */
    static const juce::String kitName;

    /** "TAVO Drum Box/Kits" in the user's documents, the editor's default kit folder. */
    static juce::File defaultKitFolder();

    /** Where the samples of a kit folder go: "Samples/Demo" beside that folder. */
    static juce::File sampleFolder (const juce::File& kitFolder);

    /** The kit file inside a kit folder: "TAVO Demo.tavokit". */
    static juce::File kitFile (const juce::File& kitFolder);

    /** A slot's sample file name, "Kick.wav" ... "Perc.wav". */
    static juce::String sampleFileName (int slot);

    /** A slot's one-shot: mono, at sampleRate, ending on silence. */
    static juce::AudioBuffer<float> synthesize (int slot);

    /** The bytes of a slot's WAV file. */
    static juce::MemoryBlock sampleBytes (int slot);

    /** The kit document for a kit in `kitFolder`, its samples read from
        sampleFolder (kitFolder), which must hold them already. Returns an empty block
        and sets `error` when a sample does not load. */
    static juce::MemoryBlock kitBytes (const juce::File& kitFolder, juce::String& error);

    enum class Outcome
    {
        written,   // the kit file was created or replaced
        unchanged, // it already held exactly these bytes
        kept,      // it holds another kit (the user's): left alone
        failed
    };

    struct Result
    {
        juce::File kit;
        Outcome outcome = Outcome::failed;
        int samplesWritten = 0;
        juce::String error;
    };

    /** Writes the ten samples (each only when its bytes differ) and the kit file.
        An existing kit file with other bytes is replaced only when `replace` is set. */
    static Result make (const juce::File& kitFolder, bool replace);

    /** The built-in groove: four bars at 100 BPM that play all ten slots, as note-ons
        with time stamps in seconds. */
    static juce::MidiMessageSequence groove();

    /** The groove's length in seconds (its last bar's end). */
    static double grooveSeconds();

    /** The standalone app's settings file, where it keeps the plug-in state between runs. */
    static juce::File standaloneSettingsFile();

    /** Puts `state` into the standalone app's settings as the state it restores at start,
        only when the settings hold no state yet. Returns true when it did. */
    static bool seedStandalone (const juce::File& settingsFile, const juce::MemoryBlock& state);
};
