#include "DrumProcessor.h"
#include "../tools/AudioWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

// Loading a 120 s stereo file into a slot (decode and install), against the format's own
// command-line decoder on the same file. Rates are file bytes per second of wall time,
// since the command-line decoder runs in a child process.
namespace
{
struct LongFiles
{
    LongFiles()
    {
        folder.createDirectory();
        const int frames = (int) (120.0 * rate);
        juce::AudioBuffer<float> data (2, frames);
        juce::Random random (3);

        // Music-like content: a few partials and some noise, so FLAC compresses it as it
        // would a real recording.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const double t = i / rate;
                const double x = 0.3 * std::sin (t * 2.0 * 110.0 * juce::MathConstants<double>::pi + c)
                               + 0.2 * std::sin (t * 2.0 * 331.0 * juce::MathConstants<double>::pi)
                               + 0.1 * std::sin (t * 2.0 * 1789.0 * juce::MathConstants<double>::pi) * std::sin (t * 3.0)
                               + 0.05 * (random.nextDouble() * 2.0 - 1.0);
                data.setSample (c, i, (float) x);
            }

        write (flac, std::make_unique<juce::FlacAudioFormat>(), data);
        write (wav, std::make_unique<juce::WavAudioFormat>(), data);
    }

    ~LongFiles() { folder.deleteRecursively(); }

    void write (const juce::File& file, std::unique_ptr<juce::AudioFormat> format, const juce::AudioBuffer<float>& data)
    {
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
        if (const auto writer = tavo::writerFor (*format, out, rate, 2, 24))
            writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
    }

    static constexpr double rate = 48000.0;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-load", "", false);
    juce::File flac = folder.getChildFile ("long.flac"), wav = folder.getChildFile ("long.wav");
};

const LongFiles& files()
{
    static const LongFiles f;
    return f;
}

void load (benchmark::State& state, bool useFlac)
{
    const auto& file = useFlac ? files().flac : files().wav;
    DrumProcessor processor;

    for (auto _ : state)
        if (processor.load (0, file).isNotEmpty())
            state.SkipWithError ("load failed");

    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}

void commandLine (benchmark::State& state, bool useFlac)
{
    const auto& file = useFlac ? files().flac : files().wav;
    const auto path = file.getFullPathName().quoted().toStdString();

    // flac decodes to 24-bit WAV; sox stands in for WAV, converting to 32-bit float as load does.
    const auto command = useFlac ? "flac -d -s -f -c " + path + " > /dev/null 2>&1"
                                 : "sox " + path + " -t raw -e floating-point -b 32 /dev/null 2>&1";
    const auto tool = useFlac ? "flac" : "sox";

    if (std::system ((std::string ("command -v ") + tool + " > /dev/null").c_str()) != 0)
    {
        state.SkipWithError ((std::string (tool) + " is not installed").c_str());
        return;
    }

    for (auto _ : state)
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("decoder failed");

    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}
} // namespace

BENCHMARK_CAPTURE (load, flac_120s_stereo, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, flac_120s_stereo, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (load, wav_120s_stereo, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, wav_120s_stereo, false)->Unit (benchmark::kMillisecond)->UseRealTime();
