#pragma once

#include "DrumProcessor.h"

#include <gtest/gtest.h>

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

    /** Renders `frames` frames in blocks of `block`, with MIDI events at absolute frames. */
    juce::AudioBuffer<float> render (int frames, const juce::MidiBuffer& midi = {}, int block = 512);

    int activeVoices() const;

    std::unique_ptr<DrumProcessor> processor;
    double rate;
};

/** A note-on for a slot at a frame. */
void addNote (juce::MidiBuffer& midi, int slot, int frame, juce::uint8 velocity = 127);
} // namespace tavo::test
