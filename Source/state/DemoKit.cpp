#include "state/DemoKit.h"
#include "state/AudioWriter.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A fixed-seed generator, so the noise in the sounds is the same on every run.
struct Noise
{
    explicit Noise (juce::uint32 seed) : state (seed) {}

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) ((double) state / 2147483648.0 - 1.0);
    }

    juce::uint32 state;
};

double decay (double t, double seconds) { return std::exp (-t / seconds); }
double square (double phase) { return std::sin (phase) >= 0.0 ? 1.0 : -1.0; }

void filter (juce::AudioBuffer<float>& b, const juce::IIRCoefficients& c)
{
    juce::IIRFilter f;
    f.setCoefficients (c);
    f.processSamples (b.getWritePointer (0), b.getNumSamples());
}

juce::AudioBuffer<float> shape (double seconds, const std::function<double (double)>& fn)
{
    juce::AudioBuffer<float> b (1, juce::roundToInt (seconds * DemoKit::sampleRate));

    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (float) fn (i / DemoKit::sampleRate));

    return b;
}

// A drum whose pitch falls from `high` to `low`: kick and toms.
juce::AudioBuffer<float> pitchedDrum (double seconds, double low, double high, double sweep, double body, float clickLevel, juce::uint32 seed)
{
    Noise noise (seed);
    double phase = 0.0;

    auto b = shape (seconds, [&] (double t)
    {
        phase += twoPi * (low + (high - low) * decay (t, sweep)) / DemoKit::sampleRate;
        return std::sin (phase) * decay (t, body) + clickLevel * noise.next() * decay (t, 0.004);
    });

    filter (b, juce::IIRCoefficients::makeLowPass (DemoKit::sampleRate, 6000.0));
    return b;
}

// Six detuned square waves, the usual recipe for a metallic hat.
juce::AudioBuffer<float> hat (double seconds, double body, juce::uint32 seed)
{
    static const double partials[] = { 349.0, 517.5, 628.3, 888.6, 918.0, 1360.0 };
    Noise noise (seed);

    auto b = shape (seconds, [&] (double t)
    {
        double metal = 0.0;
        for (auto f : partials)
            metal += square (twoPi * f * t);
        return (metal / 6.0 + 0.35 * noise.next()) * decay (t, body);
    });

    filter (b, juce::IIRCoefficients::makeHighPass (DemoKit::sampleRate, 7000.0));
    filter (b, juce::IIRCoefficients::makeHighPass (DemoKit::sampleRate, 7000.0));
    return b;
}

juce::AudioBuffer<float> synthesizeRaw (int slot)
{
    switch (slot)
    {
        case 0: // Kick: a falling sine with a short click, a little saturated
        {
            auto b = pitchedDrum (0.45, 45.0, 160.0, 0.035, 0.16, 0.3f, 1);
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (0, i, (float) (std::tanh (1.5 * b.getSample (0, i)) / std::tanh (1.5)));
            return b;
        }

        case 1: // Snare: two tones and a high-passed noise burst
        {
            Noise noise (2);
            auto rattle = shape (0.3, [&] (double t) { return noise.next() * decay (t, 0.09); });
            filter (rattle, juce::IIRCoefficients::makeHighPass (DemoKit::sampleRate, 1500.0));

            auto b = shape (0.3, [] (double t)
            {
                return 0.55 * std::sin (twoPi * 185.0 * t) * decay (t, 0.05) + 0.3 * std::sin (twoPi * 330.0 * t) * decay (t, 0.04);
            });
            b.addFrom (0, 0, rattle, 0, 0, b.getNumSamples(), 0.8f);
            return b;
        }

        case 2: // Rim: a hard, very short knock
        {
            Noise noise (3);
            auto b = shape (0.08, [&] (double t)
            {
                return 0.6 * std::sin (twoPi * 1750.0 * t) * decay (t, 0.008) + 0.5 * std::sin (twoPi * 520.0 * t) * decay (t, 0.012)
                     + 0.4 * noise.next() * decay (t, 0.003);
            });
            return b;
        }

        case 3: // Clap: three quick bursts of band-passed noise, then a tail
        {
            Noise noise (4);
            auto b = shape (0.35, [&] (double t)
            {
                double env = 0.0;
                for (auto onset : { 0.0, 0.011, 0.022 })
                    if (t >= onset)
                        env = std::max (env, decay (t - onset, 0.004));
                if (t >= 0.031)
                    env = std::max (env, decay (t - 0.031, 0.09));
                return noise.next() * env;
            });
            filter (b, juce::IIRCoefficients::makeBandPass (DemoKit::sampleRate, 1100.0, 0.8));
            return b;
        }

        case 4: return hat (0.12, 0.025, 5);  // HH Closed
        case 5: return hat (0.7, 0.22, 6);    // HH Open
        case 6: return pitchedDrum (0.5, 196.0, 265.0, 0.05, 0.18, 0.15f, 7); // Tom 1
        case 7: return pitchedDrum (0.55, 147.0, 198.0, 0.05, 0.22, 0.15f, 8); // Tom 2
        case 8: return pitchedDrum (0.6, 110.0, 148.0, 0.05, 0.28, 0.15f, 9);  // Tom 3

        default: // Perc: a cowbell, two square waves through a band-pass
        {
            auto b = shape (0.35, [] (double t)
            {
                return 0.5 * (square (twoPi * 587.0 * t) + square (twoPi * 845.0 * t)) * (0.7 * decay (t, 0.02) + 0.3 * decay (t, 0.12));
            });
            filter (b, juce::IIRCoefficients::makeBandPass (DemoKit::sampleRate, 800.0, 1.5));
            return b;
        }
    }
}

// Peak level of each sound in its file, and its place in the mix: volume, pan.
struct Voicing
{
    float peak, volume, pan;
};

const Voicing voicings[DrumProcessor::numSlots] = {
    { 0.95f, 0.85f, 0.0f },   // Kick
    { 0.9f, 0.75f, 0.0f },    // Snare
    { 0.7f, 0.6f, -0.15f },   // Rim
    { 0.85f, 0.6f, 0.1f },    // Clap
    { 0.6f, 0.55f, 0.25f },   // HH Closed
    { 0.55f, 0.5f, 0.25f },   // HH Open
    { 0.85f, 0.7f, -0.35f },  // Tom 1
    { 0.85f, 0.7f, 0.0f },    // Tom 2
    { 0.85f, 0.7f, 0.35f },   // Tom 3
    { 0.6f, 0.45f, 0.4f },    // Perc
};

bool writeIfDifferent (const juce::File& file, const juce::MemoryBlock& bytes, bool& written)
{
    written = false;
    juce::MemoryBlock existing;

    if (file.existsAsFile() && file.loadFileAsData (existing) && existing == bytes)
        return true;

    written = true;
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

//==============================================================================
const juce::String DemoKit::kitName = "TAVO Demo";

juce::File DemoKit::defaultKitFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("TAVO Drum Box").getChildFile ("Kits");
}

juce::File DemoKit::sampleFolder (const juce::File& kitFolder)
{
    return kitFolder.getSiblingFile ("Samples").getChildFile ("Demo");
}

juce::File DemoKit::kitFile (const juce::File& kitFolder)
{
    return kitFolder.getChildFile (kitName + ".tavokit");
}

juce::String DemoKit::sampleFileName (int slot)
{
    return DrumProcessor::slotNames[slot] + ".wav";
}

juce::AudioBuffer<float> DemoKit::synthesize (int slot)
{
    auto b = synthesizeRaw (slot);
    const auto frames = b.getNumSamples();

    const auto peak = b.getMagnitude (0, frames);
    if (peak > 0.0f)
        b.applyGain (voicings[slot].peak / peak);

    // Ends on exact silence, whatever the synthesis left ringing: a 5 ms fade whose
    // last frame has gain 0.
    const int fade = juce::jmin (frames, (int) (0.005 * sampleRate));
    for (int i = 0; i < fade; ++i)
        b.setSample (0, frames - fade + i, b.getSample (0, frames - fade + i) * (float) (fade - 1 - i) / (float) (fade - 1));
    return b;
}

juce::MemoryBlock DemoKit::sampleBytes (int slot)
{
    const auto sound = synthesize (slot);
    juce::MemoryBlock bytes;

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (std::make_unique<juce::MemoryOutputStream> (bytes, false));
        const auto writer = tavo::writerFor (wav, out, sampleRate, 1, sampleBits);
        jassert (writer != nullptr);
        writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
    }

    return bytes;
}

juce::MemoryBlock DemoKit::kitBytes (const juce::File& kitFolder, juce::String& error)
{
    DrumProcessor processor;
    const auto samples = sampleFolder (kitFolder);

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto file = samples.getChildFile (sampleFileName (slot));
        const auto message = processor.load (slot, file);

        if (message.isNotEmpty())
        {
            error = message + ": " + file.getFullPathName();
            return {};
        }

        auto set = [&processor, slot] (const char* key, float value)
        {
            auto* p = processor.parameters.getParameter (DrumProcessor::id (slot, key));
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        };

        set ("volume", voicings[slot].volume);
        set ("pan", voicings[slot].pan);
    }

    processor.setSampleFolder (samples, -1);

    auto& state = processor.parameters.state;
    state.setProperty ("kitName", kitName, nullptr);
    state.setProperty ("kitFolder", kitFolder.getFullPathName(), nullptr);

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

DemoKit::Result DemoKit::make (const juce::File& kitFolder, bool replace)
{
    Result result;
    result.kit = kitFile (kitFolder);
    const auto samples = sampleFolder (kitFolder);

    if (! kitFolder.createDirectory() || ! samples.createDirectory())
    {
        result.error = "cannot create " + (kitFolder.isDirectory() ? samples : kitFolder).getFullPathName();
        return result;
    }

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto file = samples.getChildFile (sampleFileName (slot));
        bool written = false;

        if (! writeIfDifferent (file, sampleBytes (slot), written))
        {
            result.error = "cannot write " + file.getFullPathName();
            return result;
        }

        result.samplesWritten += written ? 1 : 0;
    }

    const auto bytes = kitBytes (kitFolder, result.error);
    if (bytes.isEmpty())
        return result;

    juce::MemoryBlock existing;
    const bool exists = result.kit.existsAsFile();

    if (exists && result.kit.loadFileAsData (existing) && existing == bytes)
    {
        result.outcome = Outcome::unchanged;
        return result;
    }

    if (exists && ! replace)
    {
        result.outcome = Outcome::kept;
        return result;
    }

    if (! result.kit.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        result.error = "cannot write " + result.kit.getFullPathName();
        return result;
    }

    result.outcome = Outcome::written;
    return result;
}

//==============================================================================
namespace
{
constexpr double grooveBpm = 100.0;
constexpr int grooveBars = 4;
constexpr double stepSeconds = 60.0 / grooveBpm / 4.0; // a sixteenth note

// One line per slot and bar, sixteen steps: a digit is a velocity (1 soft .. 9 full), '.' a rest.
struct Line
{
    int slot;
    const char* bars[grooveBars];
};

const Line grooveLines[] = {
    { 0, { "9.....7.9.8.....", "9.....7.9.8...6.", "9.....7.9.8.....", "9.....7.9......." } }, // Kick
    { 1, { "....9.......9...", "....9..3....9...", "....9.......9...", "....9.......9..." } }, // Snare
    { 2, { "................", "...........6....", "......5....6....", "................" } }, // Rim
    { 3, { "................", "................", "....8.......8...", "....8..........." } }, // Clap
    { 4, { "7.4.7.4.7.4.7...", "7.4.7.4.7.4.7...", "7.4.7.4.7.4.7...", "7.4.7.4.7.4....." } }, // HH Closed
    { 5, { "..............6.", "..............6.", "..............6.", "................" } }, // HH Open
    { 6, { "................", "................", "................", "............87.." } }, // Tom 1
    { 7, { "................", "................", "................", "..............8." } }, // Tom 2
    { 8, { "................", "................", "................", "...............9" } }, // Tom 3
    { 9, { "................", "................", "..5.......5.....", "................" } }, // Perc
};
} // namespace

juce::MidiMessageSequence DemoKit::groove()
{
    juce::MidiMessageSequence seq;

    for (const auto& line : grooveLines)
    {
        for (int bar = 0; bar < grooveBars; ++bar)
        {
            for (int step = 0; step < 16; ++step)
            {
                const char c = line.bars[bar][step];
                if (c < '1' || c > '9')
                    continue;

                const auto velocity = (juce::uint8) juce::jmin (127, (c - '0') * 14 + 1);
                auto note = juce::MidiMessage::noteOn (10, DrumProcessor::notes[line.slot], velocity);
                note.setTimeStamp ((bar * 16 + step) * stepSeconds);
                seq.addEvent (note);
            }
        }
    }

    seq.sort();
    return seq;
}

double DemoKit::grooveSeconds()
{
    return grooveBars * 16 * stepSeconds;
}

//==============================================================================
juce::File DemoKit::standaloneSettingsFile()
{
    // The same options as the framework's standalone app, so this names its file.
    juce::PropertiesFile::Options options;
    options.applicationName = "TAVO DRUM BOX";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    return options.getDefaultFile();
}

bool DemoKit::seedStandalone (const juce::File& settingsFile, const juce::MemoryBlock& state)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (settingsFile, options);

    // The app restores "filterState" when it decodes to something; then it is the
    // user's own last session, which wins over the demo.
    juce::MemoryBlock existing;
    if (existing.fromBase64Encoding (settings.getValue ("filterState")) && existing.getSize() > 0)
        return false;

    settings.setValue ("filterState", state.toBase64Encoding());
    return settings.save();
}
