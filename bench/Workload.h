#pragma once

#include "DrumProcessor.h"

#include <functional>

namespace tavo::bench
{
/** The loads the renderer is judged on, in a 48 kHz host with 512-frame blocks:
    - dense: a note every 2 ms cycling the ten slots, enough to keep all 64 voices sounding;
    - sparse: a note every 250 ms cycling the slots (about four voices);
    - rare: a note every 5 s cycling the slots (one voice at most, silence most of the time);
    - idle: nothing playing, every slot played once and died away five seconds ago;
    - idleAtRest: nothing playing, and nothing played since the host prepared the processor.
    Idle and at rest should cost the same: a filter that has played comes back to exact
    zero a little after its sound, where flush-to-zero rounding alone would leave its
    memory circling through values near 1e-37 and the filter running for ever. */
enum class Work { dense, sparse, rare, idle, idleAtRest };

const char* name (Work);

constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

/** Ten drum-like one-shots synthesised from fixed numbers: 0.3 to 2 s long, mono and
    stereo, at 44.1 and 48 kHz, written as 24-bit WAV files into `folder`. */
juce::Array<juce::File> writeKit (const juce::File& folder);

/** Makes every slot of a loaded kit a layered one: five velocity zones of three alternates
    each (its own file fifteen times, at gains of their own), cycling on even slots and at
    random on odd ones, the two hi-hats in one choke group. A voice then plays what it did
    in the one-file kit, so the two cost the same per voice; only the choice and the
    chokes are added. */
void makeLayered (DrumProcessor&, const juce::Array<juce::File>& kit);

/** Shapes every slot's voices: an amplitude envelope (a 2 ms attack, a 10 ms hold, a
    curved 300 ms decay to a sustain of 0.3, so that voices last as long as without) and an
    808-like pitch envelope (+12 semitones falling back over 60 ms). */
void makeShaped (DrumProcessor&);

/** A block renderer: the processor's own processBlock, or the plain reference. */
using Renderer = std::function<void (DrumProcessor&, juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

/** A prepared processor with the kit loaded, a work's MIDI pattern and a render loop that
    reuses its buffers, so that the loop itself allocates nothing. */
class Session
{
public:
    /** With `ownOutputs`, every slot plays on an output of its own (22 channels). */
    Session (Work, const juce::Array<juce::File>& kit, Renderer, bool ownOutputs = false);

    /** Renders `seconds` of the work, block after block, continuing the pattern. */
    void render (double seconds);

    /** Mean number of voices sounding at the ends of the blocks rendered so far. */
    double meanVoices() const { return blocks == 0 ? 0.0 : (double) voiceSum / (double) blocks; }

    DrumProcessor processor;

private:
    Work work;
    Renderer renderer;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 frame = 0, nextNote = 0, blocks = 0, voiceSum = 0;
    int nextSlot = 0;
};
} // namespace tavo::bench
