#pragma once

#include "DrumProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace tavo::test
{
/** Makes a new folder under the system temp folder whose name no other process can take. */
juce::File makeUniqueTempFolder (const juce::String& prefix);

/** A fresh folder under the system temp folder, deleted with its contents. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

/** Writes `data` as an audio file whose format follows the extension
    (.wav, .aif/.aiff, .flac, .ogg). WAV is 32-bit float unless `bits` says otherwise,
    so test values come back exactly. Returns the file, or fails the test. */
juce::File writeAudio (const juce::File& file, const juce::AudioBuffer<float>& data, double rate, int bits = 32);

/** Sample value frame i = i * step on every channel (channel c adds c * offset). */
juce::AudioBuffer<float> ramp (int frames, int channels = 1, float step = 1.0f / 1024.0f, float offset = 0.0f);

/** Constant value on every channel. */
juce::AudioBuffer<float> constant (int frames, int channels, float value);

/** A processor prepared for playback, with helpers to render. */
struct Engine
{
    explicit Engine (double rate = 48000.0, int block = 512);

    void set (const juce::String& paramId, float plainValue);
    void set (int slot, const char* key, float plainValue) { set (DrumProcessor::id (slot, key), plainValue); }
    void loadInto (int slot, const juce::File& file);

    /** Writes `data` as a 32-bit float WAV (at the host rate unless told) and loads it. */
    void loadSignal (int slot, const juce::AudioBuffer<float>& data, double fileRate = 0.0);

    /** Renders `frames` frames in blocks of `block`, with MIDI events at absolute frames. */
    juce::AudioBuffer<float> render (int frames, const juce::MidiBuffer& midi = {}, int block = 512);

    int activeVoices() const;

    TempFolder files;
    std::unique_ptr<DrumProcessor> processor;
    double rate;
};

/** Holds a lock on a thread of its own from construction (returns once it is held)
    until `release` or destruction: what another thread finds while a load or a save runs. */
class LockHolder
{
public:
    explicit LockHolder (const juce::CriticalSection&);
    ~LockHolder();
    void release();

private:
    std::atomic<bool> held { false }, letGo { false };
    std::thread holder;
};

/** A note-on for a slot at a frame. */
void addNote (juce::MidiBuffer& midi, int slot, int frame, juce::uint8 velocity = 127);

/** A one-channel signal of `frames` frames whose frame i is f (i). */
template <typename Function>
juce::AudioBuffer<float> signal (int frames, Function&& f)
{
    juce::AudioBuffer<float> b (1, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, (float) f (i));
    return b;
}

/** Fade-in gain of a voice `t` frames of position after its start frame. */
inline double fadeIn (double t, double rate) { return std::min (1.0, t / (rate * 0.001) + 0.001); }

/** The cutoff the renderer applies for the parameter's default (20000 Hz) at a host rate. */
inline float defaultCutoff (double rate) { return std::min (20000.0f, (float) rate * 0.45f); }

/** A slot's output for a given sum of its voices (one or two channels): a reference
    low-pass filter with this cutoff and resonance on each side, then the side gains
    (volume times pan law). */
juce::AudioBuffer<float> slotOutput (const juce::AudioBuffer<float>& voices, double rate, float leftGain, float rightGain,
                                     float cutoff = 20000.0f, float resonance = 0.707f);

/** The gain of each side for the default volume 0.7 at the centre. */
inline const float centreGain = 0.7f * std::sqrt (0.5f);

/** The processor's state block, as a host saves it, and a block given back to it. */
juce::MemoryBlock saveState (DrumProcessor&);
void restoreState (DrumProcessor&, const juce::MemoryBlock&);

/** A state block's document (null when it holds none), and a document as a block. */
std::unique_ptr<juce::XmlElement> stateDocument (const juce::MemoryBlock&);
juce::MemoryBlock stateBlock (const juce::XmlElement&);

/** Sample-by-sample comparison of two buffers of the same shape; names the first difference. */
::testing::AssertionResult buffersNear (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                                        float tolerance);
} // namespace tavo::test
