#include "DrumProcessor.h"
#include "../tools/AudioWriter.h"
#include "state/KitImport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <tuple>
#include <unistd.h>

// Loading a 120 s stereo file into a slot (decode and install), and opening a kit of ten
// 30 s stereo files (alone, and by eight instances in turn, as "Standard" and "Haute"), against the format's own command-line decoder on the same files one
// after another. Rates are file bytes per second of wall time, since the command-line
// decoder runs in a child process. Every iteration decodes: a fresh processor, with no
// other holding the samples, shares nothing.
namespace
{
/** Music-like content: a few partials and some noise, so FLAC compresses it as it would a
    real recording. */
juce::AudioBuffer<float> musicLike (int frames, double rate, int seed)
{
    juce::AudioBuffer<float> data (2, frames);
    juce::Random random (seed);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double x = 0.3 * std::sin (t * 2.0 * 110.0 * juce::MathConstants<double>::pi + c + seed)
                           + 0.2 * std::sin (t * 2.0 * 331.0 * juce::MathConstants<double>::pi)
                           + 0.1 * std::sin (t * 2.0 * 1789.0 * juce::MathConstants<double>::pi) * std::sin (t * 3.0)
                           + 0.05 * (random.nextDouble() * 2.0 - 1.0);
            data.setSample (c, i, (float) x);
        }

    return data;
}

void writeFile (const juce::File& file, std::unique_ptr<juce::AudioFormat> format, const juce::AudioBuffer<float>& data, double rate)
{
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (const auto writer = tavo::writerFor (*format, out, rate, 2, 24))
        writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
}

/** Ten 30 s stereo 24-bit files at one rate, and the kit of them as files: one in
    "Standard" and one in "Haute". */
struct Kit
{
    juce::Array<juce::File> samples;
    juce::File standard, high;
};

struct LongFiles
{
    LongFiles()
    {
        folder.createDirectory();
        const auto data = musicLike ((int) (120.0 * rate), rate, 0);
        writeFile (flac, std::make_unique<juce::FlacAudioFormat>(), data, rate);
        writeFile (wav, std::make_unique<juce::WavAudioFormat>(), data, rate);

        for (auto [kit, kitRate, useFlac] : { std::tuple { &wavKit, rate, false }, std::tuple { &flacKit, rate, true },
                                              std::tuple { &wav44Kit, 44100.0, false } })
        {
            const auto name = juce::String (useFlac ? "flac" : "wav") + juce::String (juce::roundToInt (kitRate));

            for (int s = 0; s < DrumProcessor::numSlots; ++s)
            {
                const auto file = folder.getChildFile (name + "_" + juce::String (s) + (useFlac ? ".flac" : ".wav"));
                writeFile (file, useFlac ? std::unique_ptr<juce::AudioFormat> (std::make_unique<juce::FlacAudioFormat>())
                                         : std::unique_ptr<juce::AudioFormat> (std::make_unique<juce::WavAudioFormat>()),
                           musicLike ((int) (30.0 * kitRate), kitRate, s + 1), kitRate);
                kit->samples.add (file);
            }

            kit->standard = folder.getChildFile (name + ".tavokit");
            kit->high = folder.getChildFile (name + "_high.tavokit");
        }

        // The kits as files. Their samples are left alone for longer than a tick of the file
        // system's clock first, as the cache wants before it shares a decode.
        juce::Thread::sleep (50);

        for (auto* kit : { &wavKit, &flacKit, &wav44Kit })
        {
            DrumProcessor p;

            for (int s = 0; s < DrumProcessor::numSlots; ++s)
                p.load (s, kit->samples[s]);

            juce::MemoryBlock state;
            p.getStateInformation (state);
            kit->standard.replaceWithData (state.getData(), state.getSize());

            auto document = DrumProcessor::readState (state.getData(), (int) state.getSize());
            document->setAttribute ("quality", "high");
            juce::MemoryBlock high;
            juce::AudioProcessor::copyXmlToBinary (*document, high);
            kit->high.replaceWithData (high.getData(), high.getSize());
        }
    }

    ~LongFiles() { folder.deleteRecursively(); }

    static constexpr double rate = 48000.0; // the host's, and the files' but those of wav44Kit
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-load", "", false);
    juce::File flac = folder.getChildFile ("long.flac"), wav = folder.getChildFile ("long.wav");
    Kit wavKit, flacKit, wav44Kit;
};

const LongFiles& files()
{
    static const LongFiles f;
    return f;
}

void load (benchmark::State& state, bool useFlac)
{
    const auto& file = useFlac ? files().flac : files().wav;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<DrumProcessor>();
        state.ResumeTiming();

        if (processor->load (0, file).isNotEmpty())
            state.SkipWithError ("load failed");

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}

juce::int64 bytesOf (const juce::Array<juce::File>& kit)
{
    juce::int64 total = 0;
    for (const auto& f : kit)
        total += f.getSize();
    return total;
}

const Kit& kitOf (bool useFlac) { return useFlac ? files().flacKit : files().wavKit; }

/** A kit of ten 30 s stereo 24-bit files opened by a processor of its own (made and
    destroyed outside the timing). */
void openKit (benchmark::State& state, bool useFlac)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<DrumProcessor>();
        state.ResumeTiming();

        if (processor->openKit (kitOf (useFlac).standard).isNotEmpty() || processor->tracks[9].sample == nullptr)
            state.SkipWithError ("kit failed");

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * bytesOf (kitOf (useFlac).samples));
}

/** The process's resident memory in MB. */
double residentMegabytes()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }

    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Eight processors prepared at 48 kHz opening one kit in turn, in "Standard" or "Haute":
    `first` is the first one's time, `others` the mean of the seven others (which take the
    samples the first decoded, and the copies it made), both in ms; `held_mb` what the
    process's resident memory grew by while the eight hold the kit. */
void eightInstances (benchmark::State& state, const Kit& (*kit)(), bool high)
{
    double first = 0.0, others = 0.0, held = 0.0;

    // Every buffer a mapping of its own, given back to the system when freed (the C library
    // would otherwise keep the freed ones of an iteration for the next), so that the resident
    // memory shows what the instances hold.
    mallopt (M_MMAP_THRESHOLD, 1 << 20);

    for (auto _ : state)
    {
        const auto before = residentMegabytes();
        std::vector<std::unique_ptr<DrumProcessor>> instances;

        for (int i = 0; i < 8; ++i)
        {
            instances.push_back (std::make_unique<DrumProcessor>());
            instances.back()->prepareToPlay (LongFiles::rate, 512);
            const auto started = std::chrono::steady_clock::now();
            instances.back()->openKit (high ? kit().high : kit().standard);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            (i == 0 ? first : others) += i == 0 ? took.count() : took.count() / 7.0;

            if (instances.back()->tracks[9].sample == nullptr || (high && instances.back()->tracks[9].converted == nullptr))
                state.SkipWithError ("kit failed");
        }

        held += residentMegabytes() - before;
    }

    state.counters["first_ms"] = first / (double) state.iterations();
    state.counters["others_ms"] = others / (double) state.iterations();
    state.counters["others_pct"] = 100.0 * others / first;
    state.counters["held_mb"] = held / (double) state.iterations();
}

const Kit& wavKit() { return files().wavKit; }
const Kit& flacKit() { return files().flacKit; }
const Kit& wav44Kit() { return files().wav44Kit; }

/** The command-line decoders on `decoded`, one file after another, as the tools are used:
    flac decodes to 24-bit WAV; sox stands in for WAV, converting to 32-bit float as load does. */
void decodeOneAfterAnother (benchmark::State& state, const juce::Array<juce::File>& decoded, bool useFlac)
{
    std::string command;

    for (const auto& file : decoded)
    {
        const auto path = file.getFullPathName().quoted().toStdString();
        command += (command.empty() ? "" : " && ")
                 + (useFlac ? "flac -d -s -f -c " + path + " > /dev/null 2>&1"
                            : "sox " + path + " -t raw -e floating-point -b 32 /dev/null 2>&1");
    }

    const auto tool = useFlac ? "flac" : "sox";

    if (std::system ((std::string ("command -v ") + tool + " > /dev/null").c_str()) != 0)
    {
        state.SkipWithError ((std::string (tool) + " is not installed").c_str());
        return;
    }

    for (auto _ : state)
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("decoder failed");

    state.SetBytesProcessed ((int64_t) state.iterations() * bytesOf (decoded));
}

void commandLine (benchmark::State& state, bool useFlac, bool kit)
{
    juce::Array<juce::File> decoded;

    if (kit)
        decoded = kitOf (useFlac).samples;
    else
        decoded.add (useFlac ? files().flac : files().wav);

    decodeOneAfterAnother (state, decoded, useFlac);
}

//==============================================================================
/** A kit of another program, named by TAVO_BENCH_IMPORT_KIT (a Hydrogen kit folder,
    drumkit.xml, .h2drumkit or .sfz; Debian's "The Black Pearl 1.0", for one), imported by
    a processor of its own, against sox decoding each of its samples in turn. */
juce::File importedKit()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("TAVO_BENCH_IMPORT_KIT", {}));
}

juce::Array<juce::File> importedSamples()
{
    juce::Array<juce::File> samples;

    for (const auto& instrument : KitImport::read (importedKit()).instruments)
        for (const auto& layer : instrument.layers)
            samples.addIfNotAlreadyThere (layer.file);

    return samples;
}

void importKit (benchmark::State& state)
{
    if (! KitImport::canRead (importedKit()))
    {
        state.SkipWithError ("TAVO_BENCH_IMPORT_KIT names no kit to import");
        return;
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<DrumProcessor>();
        state.ResumeTiming();

        juce::String status;

        if (! processor->importKit (importedKit(), status))
            state.SkipWithError (status.toRawUTF8());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }

    state.counters["samples"] = (double) importedSamples().size();
    state.SetBytesProcessed ((int64_t) state.iterations() * bytesOf (importedSamples()));
}

void soxImportedKit (benchmark::State& state)
{
    if (! KitImport::canRead (importedKit()))
    {
        state.SkipWithError ("TAVO_BENCH_IMPORT_KIT names no kit to import");
        return;
    }

    decodeOneAfterAnother (state, importedSamples(), false);
}
} // namespace

BENCHMARK_CAPTURE (load, flac_120s_stereo, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, flac_120s_stereo, true, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (load, wav_120s_stereo, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, wav_120s_stereo, false, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (openKit, flac_10x30s_stereo, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, flac_10x30s_stereo, true, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (openKit, wav_10x30s_stereo, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (commandLine, wav_10x30s_stereo, false, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (eightInstances, wav_10x30s_stereo, wavKit, false)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK_CAPTURE (eightInstances, flac_10x30s_stereo, flacKit, false)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK_CAPTURE (eightInstances, wav44k_10x30s_stereo, wav44Kit, false)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK_CAPTURE (eightInstances, wav_10x30s_stereo_high, wavKit, true)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK_CAPTURE (eightInstances, wav44k_10x30s_stereo_high, wav44Kit, true)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (importKit)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (soxImportedKit)->Unit (benchmark::kMillisecond)->UseRealTime();
