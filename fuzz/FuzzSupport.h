#pragma once

#include "DrumProcessor.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>
#include <cstdlib>

// Shared by the fuzz targets: a started framework, a scratch folder of this process,
// and the checks that every input must leave true. A failed check aborts, which
// libFuzzer reports as a crash with the input that caused it.
namespace tavo::fuzz
{
inline void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

/** Starts the framework once (the parameter state and the editor need a message manager). */
inline void startJuce()
{
    static const bool started = []
    {
        juce::initialiseJuce_GUI();
        return true;
    }();
    juce::ignoreUnused (started);
}

/** A processor prepared as a host would (stereo out, 48 kHz, blocks of 256), made once
    per process and kept: the fuzzers feed it one input after another. */
inline DrumProcessor& preparedProcessor()
{
    static DrumProcessor* p = []
    {
        startJuce();
        auto* created = new DrumProcessor();
        created->setPlayConfigDetails (0, 2, 48000.0, 256);
        created->prepareToPlay (48000.0, 256);
        return created;
    }();
    return *p;
}

/** A folder of this process, in memory when the system has /dev/shm; removed at exit,
    and emptied at start: a killed process leaves its folder behind, and a later one may
    get its number. (Never destroyed itself, so that the exit handler can still use it.) */
inline const juce::File& scratch()
{
    static const juce::File* folder = []
    {
        const juce::File shm ("/dev/shm");
        const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto* f = new juce::File (base.getChildFile ("tavo-fuzz-" + juce::String ((int) getpid())));
        f->deleteRecursively();
        f->createDirectory();
        std::atexit ([] { scratch().deleteRecursively(); });
        return f;
    }();
    return *folder;
}

/** Writes the bytes as the whole content of a scratch file. */
inline juce::File writeScratch (const juce::String& name, const juce::uint8* data, size_t size)
{
    const auto file = scratch().getChildFile (name);
    auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    require (out != nullptr, "scratch file can be written");
    require (size == 0 || std::fwrite (data, 1, size, out) == size, "scratch file written whole");
    std::fclose (out);
    return file;
}

inline juce::MemoryBlock stateOf (DrumProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** What a slot holds outside its parameters, for "nothing changed" checks. */
struct SlotSnapshot
{
    DrumProcessor::SamplePtr sample;
    juce::String file, folder, message;

    explicit SlotSnapshot (const DrumProcessor::Track& t) : sample (t.sample), file (t.file), folder (t.folder), message (t.message) {}

    bool operator== (const SlotSnapshot& o) const
    {
        return sample == o.sample && file == o.file && folder == o.folder && message == o.message;
    }
};

/** The engine's invariants: every layer's sample is one the renderer can play, its zone
    and gain are within their limits, and every voice holds nothing or a sample of one of
    its own slot's layers. */
inline void checkInvariants (DrumProcessor& p)
{
    const juce::ScopedLock sl (p.lock);
    require (VoiceShape::valid (p.humanizer) == p.humanizer, "the kit's humanizer lies within its limits");

    for (const auto& t : p.tracks)
    {
        require (t.numLayers() <= DrumProcessor::maxLayers, "a slot holds at most maxLayers layers");
        require (t.chokeGroup >= 0 && t.chokeGroup <= DrumProcessor::numChokeGroups, "a choke group is 0 to 8");
        require (t.velocityResponse >= 0.0f && t.velocityResponse <= 1.0f, "a velocity response is 0 to 1");
        require (VoiceShape::valid (t.shape) == t.shape, "a slot's voice shape lies within its limits");

        for (int v = 0; v < 128; ++v)
            require (t.curveLevels[(size_t) v] == t.curve.at (v) && t.curveLevels[(size_t) v] >= 0.0f && t.curveLevels[(size_t) v] <= 1.0f,
                     "a slot's curve levels are its curve's, 0 to 1");

        // The index that chooses the layers was made from these very zones.
        require (t.index.group.size() == (size_t) t.numLayers() && t.index.members.size() == (size_t) t.numLayers(),
                 "the layer index has one entry per layer");

        for (auto first : t.index.first)
            require (first < t.numLayers(), "the layer index names the slot's own layers");

        for (const auto* list : { &t.index.candidates, &t.index.releaseLayers, &t.index.controllerLayers })
            for (auto l : *list)
                require (l >= 0 && l < t.numLayers(), "the layer index names the slot's own layers");

        for (int l = 0; l < t.numLayers(); ++l)
        {
            const auto& layer = t.layer (l);
            require (DrumProcessor::minVelocity <= layer.zone.low && layer.zone.low <= layer.zone.high
                         && layer.zone.high <= DrumProcessor::maxVelocity,
                     "a layer's range lies within 1-127, low first");
            require (std::abs (layer.gainDb) <= DrumProcessor::maxLayerGainDb, "a layer's gain lies within 60 dB");
            require (DrumProcessor::validTone (layer.tone) == layer.tone, "a layer's tone lies within its limits");
            require (VoiceShape::valid (layer.envelope) == layer.envelope, "a layer's envelope lies within its limits");

            require (DrumProcessor::validZone (layer.zone) == layer.zone, "a layer's controller ranges lie within their limits");
            require (DrumProcessor::validOffMs (layer.offMs) == layer.offMs, "a layer's choke fade lies within its limits");
            require (DrumProcessor::validLoop (layer.loop) == layer.loop, "a layer's loop lies within its limits");

            // An audition passes every note filter and controller range: each velocity of the
            // range of a note-on's layer finds this layer or one before it.
            const auto* audition = t.index.first.data() + (size_t) t.index.noteClass[DrumProcessor::numNotes] * 128;

            for (int v = layer.zone.low; v <= layer.zone.high && layer.zone.trigger == DrumProcessor::Trigger::attack; ++v)
                require (audition[v] >= 0 && audition[v] <= l, "an audition finds the first layer that answers it");

            if (layer.sample == nullptr)
                continue;

            const auto& b = layer.sample->buffer;
            require (b.getNumChannels() == 1 || b.getNumChannels() == 2, "a sample has one or two channels");
            require (b.getNumSamples() >= 2, "a sample has at least two frames");
            require (std::isfinite (layer.sample->sampleRate) && layer.sample->sampleRate > 0.0, "a sample has a usable rate");
            require ((double) b.getNumSamples() <= DrumProcessor::maxSampleSeconds * layer.sample->sampleRate,
                     "a sample is at most 120 seconds long");
        }
    }

    for (const auto& v : p.voices)
    {
        bool own = v.sample == nullptr;
        const auto& t = p.tracks[(size_t) v.slot];

        for (int l = 0; l < t.numLayers() && ! own; ++l)
            own = v.sample == t.layer (l).sample;

        require (own, "a voice holds nothing or the sample of one of its slot's layers");
    }
}

/** Plays every slot for a few blocks; the output must stay finite. */
inline void renderEverySlot (DrumProcessor& p, int blocks = 2)
{
    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();

        if (b == 0)
            for (int s = 0; s < DrumProcessor::numSlots; ++s)
                midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[s], (juce::uint8) 127), s * 8);

        p.processBlock (out, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                require (std::isfinite (out.getSample (c, i)), "the output is finite");
    }
}
} // namespace tavo::fuzz

// libFuzzer's entry point, defined by each fuzzer.
extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);
