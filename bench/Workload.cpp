#include "Workload.h"
#include "../tools/AudioWriter.h"

#include <cmath>

namespace tavo::bench
{
const char* name (Work w)
{
    switch (w)
    {
        case Work::dense: return "dense";
        case Work::sparse: return "sparse";
        case Work::rare: return "rare";
        case Work::idle: return "idle";
        case Work::idleAtRest: return "idle-at-rest";
    }
    return "";
}

namespace
{
    struct Sound
    {
        double seconds, rate;
        int channels;
        // The pitch starts at tone * sweep and falls to tone; noise is the share of noise in the
        // mix, from 0 to 1.
        float tone, sweep, noise, decay; // tone in Hz, sweep as a factor, decay time in s
    };

    // Kick, Snare, Rim, Clap, HH Closed, HH Open, Tom 1, Tom 2, Tom 3, Perc.
    const Sound sounds[DrumProcessor::numSlots] = {
        { 0.8, 44100.0, 1, 55.0f, 3.0f, 0.02f, 0.25f }, { 0.5, 48000.0, 2, 190.0f, 1.5f, 0.6f, 0.12f },
        { 0.3, 48000.0, 1, 800.0f, 1.2f, 0.3f, 0.03f }, { 0.6, 44100.0, 2, 1200.0f, 1.0f, 0.9f, 0.15f },
        { 0.3, 48000.0, 2, 8000.0f, 1.0f, 0.95f, 0.04f }, { 1.5, 44100.0, 2, 9000.0f, 1.0f, 0.95f, 0.5f },
        { 1.0, 48000.0, 1, 140.0f, 1.6f, 0.1f, 0.35f }, { 1.2, 44100.0, 1, 110.0f, 1.6f, 0.1f, 0.4f },
        { 1.4, 48000.0, 2, 85.0f, 1.6f, 0.1f, 0.45f }, { 2.0, 44100.0, 2, 520.0f, 1.0f, 0.7f, 0.7f },
    };

    juce::AudioBuffer<float> synthesise (const Sound& s, juce::Random& random)
    {
        const int frames = (int) (s.seconds * s.rate);
        juce::AudioBuffer<float> b (s.channels, frames);

        for (int c = 0; c < s.channels; ++c)
        {
            double phase = 0.0;
            for (int i = 0; i < frames; ++i)
            {
                const double t = i / s.rate;
                const double envelope = std::exp (-t / s.decay);
                // For the first sound, 55 Hz with a sweep of 3 starts at 165 Hz and is down to
                // about 60 Hz after 0.1 s.
                const double hz = s.tone * (1.0 + (s.sweep - 1.0) * std::exp (-t * 30.0));
                // The phase is summed frame by frame because the frequency keeps changing; sin (2
                // pi hz t) would bend the pitch wrongly.
                phase += juce::MathConstants<double>::twoPi * hz / s.rate;
                // Adding c shifts the second channel by one radian, and its noise is drawn anew,
                // so stereo files hold two different channels.
                const double x = (1.0 - s.noise) * std::sin (phase + c) + s.noise * (random.nextDouble() * 2.0 - 1.0);
                b.setSample (c, i, (float) (0.8 * envelope * x));
            }
        }
        return b;
    }
} // namespace

juce::Array<juce::File> writeKit (const juce::File& folder)
{
    juce::Array<juce::File> files;
    // A fixed seed gives the same kit on every run. All slots draw from this one generator, so
    // reordering or resizing a sound changes the noise of those after it.
    juce::Random random (7);
    juce::WavAudioFormat wav;

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto& s = sounds[slot];
        const auto file = folder.getChildFile (DrumProcessor::slotNames[slot] + ".wav");
        const auto data = synthesise (s, random);

        // JUCE's file output stream appends to an existing file, so an old one has to go first.
        file.deleteFile();
        if (auto out = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
            if (const auto writer = tavo::writerFor (wav, out, s.rate, s.channels, 24))
                writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());

        files.add (file);
    }
    return files;
}

//==============================================================================
Session::Session (Work w, const juce::Array<juce::File>& kit, Renderer r, bool ownOutputs) : work (w), renderer (std::move (r))
{
    processor.setPlayConfigDetails (0, 2, hostRate, blockSize);

    // Enabled before prepareToPlay and before the buffer is sized, since the extra buses raise the
    // channel count both depend on.
    if (ownOutputs && ! processor.enableAllBuses())
        throw std::runtime_error ("cannot enable the slots' outputs");

    processor.prepareToPlay (hostRate, blockSize);
    buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);

    for (int slot = 0; slot < kit.size(); ++slot)
        if (processor.load (slot, kit[slot]).isNotEmpty())
            throw std::runtime_error ("cannot load " + kit[slot].getFullPathName().toStdString());

    midi.ensureSize (4096);

    // Work::idleAtRest skips this, so its processor has never sounded a note.
    if (work == Work::idle)
    {
        // Something played and died away: the filters have run and settled.
        for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
            processor.tracks[(size_t) slot].audition = true;

        // With Work::idle, render sends no notes, so only the auditioned sounds play out. The
        // tally is then cleared to keep them out of the mean.
        render (5.0);
        blocks = voiceSum = 0;
    }
}

void makeLayered (DrumProcessor& processor, const juce::Array<juce::File>& kit)
{
    constexpr int zones = 5, alternates = 3;

    for (int slot = 0; slot < kit.size(); ++slot)
    {
        std::vector<DrumProcessor::LayerFile> layers;

        for (int z = 0; z < zones; ++z)
        {
            DrumProcessor::Zone zone;
            // Integer division still leaves no gap or overlap: the zones are 1-25, 26-50, 51-76,
            // 77-101 and 102-127.
            zone.low = 1 + z * 127 / zones;
            zone.high = (z + 1) * 127 / zones;

            // Each zone gets the same file three times, with 0, -1 and -2 as the last value,
            // making 15 layers a slot.
            for (int a = 0; a < alternates; ++a)
                layers.push_back ({ kit[slot], zone, -1.0f * (float) a });
        }

        if (processor.loadLayers (slot, layers).isNotEmpty())
            throw std::runtime_error ("cannot load " + kit[slot].getFullPathName().toStdString());

        processor.setAlternates (slot, slot % 2 == 0 ? DrumProcessor::Alternates::cycle : DrumProcessor::Alternates::random);
    }

    processor.setChokeGroup (4, 1);
    processor.setChokeGroup (5, 1);
}

void makeShaped (DrumProcessor& processor)
{
    VoiceShape shape;
    shape.envelope.on = true;
    shape.envelope.attack = 0.002f;
    shape.envelope.hold = 0.01f;
    shape.envelope.decay = 0.3f;
    shape.envelope.decayCurve = 0.6f;
    shape.envelope.sustain = 0.3f;
    shape.pitch.depth = 12.0f;
    shape.pitch.decay = 0.06f;

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
        processor.setShape (slot, shape);
}

void Session::render (double seconds)
{
    const juce::int64 noteEvery = (juce::int64) (hostRate * (work == Work::dense ? 0.002 : work == Work::sparse ? 0.25 : 5.0));
    // Rounded up to whole blocks, so a render may run slightly longer than asked.
    const auto numBlocks = (juce::int64) std::ceil (seconds * hostRate / blockSize);

    for (juce::int64 n = 0; n < numBlocks; ++n, frame += blockSize)
    {
        midi.clear();

        if (work == Work::dense || work == Work::sparse || work == Work::rare)
        {
            // nextNote is kept between blocks and calls and never lags behind frame, so the offset
            // stays within the block. Dense notes are 2 ms apart: 96 frames at 48 kHz, so one
            // block can hold several.
            for (; nextNote < frame + blockSize; nextNote += noteEvery)
            {
                // Note-on, MIDI channel 10, velocity 100.
                const juce::uint8 bytes[] = { 0x99, (juce::uint8) DrumProcessor::notes[nextSlot], 100 };
                midi.addEvent (bytes, 3, (int) (nextNote - frame));
                nextSlot = (nextSlot + 1) % DrumProcessor::numSlots;
            }
        }

        renderer (processor, buffer, midi);

        // Sampled once at the end of each block; a voice that starts and finishes within a block
        // is not counted.
        for (const auto& v : processor.voices)
            voiceSum += v.active ? 1 : 0;
        ++blocks;
    }
}
} // namespace tavo::bench
