#pragma once

#include "DrumProcessor.h"

#include <functional>
#include <vector>

class SafeFile;

//==============================================================================
/** Plays MIDI through a kit offline, with the plug-in's own engine: a DrumProcessor
    prepared like a host would, fed host-sized blocks whose MIDI events sit at their
    exact frames.

    Everything runs on the caller's thread, which is both the "message" thread (kit
    loading) and the "audio" thread (processBlock); the two never overlap here.
*/
class KitRenderer
{
public:
    /** A MIDI message at an absolute frame of the render. */
    struct Event
    {
        juce::int64 frame;
        juce::MidiMessage message;
    };

    /** What a finished render measured. */
    struct Figures
    {
        juce::int64 frames = 0;  // frames written to the file
        float peak = 0.0f;       // largest absolute sample value, linear
        double rms = 0.0;        // over both channels, linear
        double wallSeconds = 0.0; // time spent rendering and writing

        double seconds (double frameRate) const { return (double) frames / frameRate; }
        double realtimeFactor (double frameRate) const { return wallSeconds > 0.0 ? seconds (frameRate) / wallSeconds : 0.0; }
    };

    /** Render length after the last event: a fixed count of frames, or until the sound has died away. */
    static constexpr juce::int64 untilSilent = -1;

    /** With untilSilent, the render stops at the latest this long after the end of the MIDI
        (a 120-second sample pitched an octave down plays for 240 seconds). */
    static constexpr double longestTailSeconds = 2.0 * DrumProcessor::maxSampleSeconds + 10.0;

    KitRenderer (double sampleRate, int blockSize);

    /** Reads a kit file as the editor opens one: returns "" on success, "Kit illisible"
        when the file cannot be read, "Format de kit invalide" when it is not a state
        document of this program (nothing is changed then). Samples that moved are looked
        for beside the kit, as the editor does (see foundSamples); samples that fail to
        load do not fail the kit (see missingSamples). A Hydrogen kit (its folder,
        drumkit.xml or .h2drumkit), an SFZ file or a SoundFont's `preset` is imported
        instead (importStatus); one from which nothing could be imported returns why. */
    juce::String loadKit (const juce::File& kit, const juce::String& preset = {});

    /** After an import, what came in and what did not; empty after a kit file. */
    juce::String importStatus;

    /** Samples that the last loadKit found beside the kit rather than at their saved paths. */
    int foundSamples = 0;

    /** One text per slot whose sample did not load: "Snare : <path> (<error text>)". */
    juce::StringArray missingSamples() const;

    /** Whether any slot holds a sample. */
    bool hasSound() const;

    /** The MIDI events of a standard MIDI file, all tracks merged, at frames of `rate`
        (tempo changes applied); `endFrame` is the file's end (its last event, end of
        track included). Meta events are left out. False when the file cannot be read. */
    static bool readMidi (const juce::File& file, double rate, std::vector<Event>& events, juce::int64& endFrame);

    /** A sequence whose time stamps are seconds, at frames of `rate`, in time order. */
    static std::vector<Event> atFrames (const juce::MidiMessageSequence& seconds, double rate);

    /** Renders `events` up to `endFrame` and then `tailFrames` more (or, for untilSilent,
        until no voice plays and the output has fallen below 24-bit resolution, the frames
        of that tail below it written as silence), writing a stereo WAV, 24-bit or 32-bit
        float; the file does not depend on the block size. A regular file appears only once
        complete: it is written beside its target and moved over it at the end. A device or
        a pipe (/dev/null, a FIFO) is written straight through, as a stream whose header
        gives no lengths; a link is followed and stays. `progress` (may be empty) hears
        (frames done, frames expected) after each block. Returns "" or an error text. */
    juce::String renderToWav (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames,
                              const juce::File& out, bool asFloat,
                              const std::function<void (juce::int64, juce::int64)>& progress, Figures& figures);

    /** The same onto the process's standard output, as a stream. */
    juce::String renderToStandardOutput (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames,
                                         bool asFloat, const std::function<void (juce::int64, juce::int64)>& progress,
                                         Figures& figures);

    /** The error text of a target that cannot be written. */
    static juce::String cannotWrite (const juce::File& out);

    const double rate;
    const int blockSize;
    DrumProcessor processor;

private:
    bool sounding() const;
    juce::String render (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames, SafeFile& target,
                         bool asFloat, const std::function<void (juce::int64, juce::int64)>& progress, Figures& figures);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KitRenderer)
};
