#include "TestFixtures.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace tavo::test;

//==============================================================================
// The high-quality mode ("Haute") measured as a listener would: sine tones written at a
// file rate, played through the engine at a host rate, and the output's spectrum read.
namespace
{
constexpr double hostRate = 48000.0;
constexpr int analysisFrames = 1 << 15;
constexpr int analysisStart = 4096; // well past the fade-in
constexpr double toneLevel = 0.5;

/** What the slot's low-pass (the TPT state-variable filter at its default cutoff and
    resonance) does to the level of a tone: the bilinear transform of the analog
    prototype, with the cutoff pre-warped as the filter does. */
double filterGain (double frequency, double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    const double q = 0.707;
    const double w = std::tan (pi * frequency / rate) / std::tan (pi * (double) defaultCutoff (rate) / rate);
    return 1.0 / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + (w / q) * (w / q));
}

/** In-place radix-2 FFT, in double precision so that its own rounding stays far below
    anything measured here. */
void fft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi / (double) length;
        const std::complex<double> unit (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < length / 2; ++k, w *= unit)
            {
                const auto a = x[i + k], b = x[i + k + length / 2] * w;
                x[i + k] = a + b;
                x[i + k + length / 2] = a - b;
            }
        }
    }
}

/** A Kaiser window whose side lobes lie some 190 dB down, for the 100 dB figures. */
std::vector<double> window()
{
    auto bessel0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 80; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };

    constexpr double beta = 24.0;
    std::vector<double> w (analysisFrames);
    for (int i = 0; i < analysisFrames; ++i)
    {
        const double t = 2.0 * i / (analysisFrames - 1) - 1.0;
        w[(size_t) i] = bessel0 (beta * std::sqrt (1.0 - t * t)) / bessel0 (beta);
    }
    return w;
}

/** The tone's amplitude at its exact frequency, and the strongest other component
    (outside the window's main lobe around the tone), both as amplitudes. */
struct Spectrum
{
    double tone = 0.0, strongestOther = 0.0, otherFrequency = 0.0;

    double levelDb (double expected) const { return 20.0 * std::log10 (tone / expected); }
    double othersBelowDb() const { return 20.0 * std::log10 (tone / strongestOther); }
};

Spectrum measure (const juce::AudioBuffer<float>& out, double frequency, double rate = hostRate)
{
    static const auto w = window();
    double sumW = 0.0;
    for (auto v : w)
        sumW += v;

    std::vector<std::complex<double>> x (analysisFrames);
    std::complex<double> atTone;
    const double omega = 2.0 * juce::MathConstants<double>::pi * frequency / rate;

    for (int i = 0; i < analysisFrames; ++i)
    {
        const double v = out.getSample (0, analysisStart + i) * w[(size_t) i];
        x[(size_t) i] = v;
        atTone += v * std::polar (1.0, -omega * i);
    }

    fft (x);

    Spectrum s;
    s.tone = 2.0 * std::abs (atTone) / sumW;
    const double toneBin = frequency / rate * analysisFrames;
    constexpr double mainLobe = 12.0; // bins on each side, for this window

    for (int k = 0; k <= analysisFrames / 2; ++k)
    {
        if (std::abs (k - toneBin) <= mainLobe)
            continue;

        const double a = 2.0 * std::abs (x[(size_t) k]) / sumW;
        if (a > s.strongestOther)
        {
            s.strongestOther = a;
            s.otherFrequency = k * rate / analysisFrames;
        }
    }
    return s;
}

juce::AudioBuffer<float> tone (double frequency, double fileRate, double seconds)
{
    const double step = 2.0 * juce::MathConstants<double>::pi * frequency / fileRate;
    return signal ((int) (seconds * fileRate), [&] (int i) { return toneLevel * std::sin (step * i); });
}

/** One tone file in a slot, in the given mode at a host rate, played at one pitch after
    another: each from note-on to the end of the analysis window. Long enough for +24. */
struct TonePlayer
{
    TonePlayer (double tonesFrequency, double fileRate, bool high, double rate = hostRate)
        : engine (rate), frequency (tonesFrequency)
    {
        engine.processor->setHighQuality (high);
        engine.loadSignal (0, tone (frequency, fileRate, 4.0), fileRate);
    }

    Spectrum at (float pitch)
    {
        engine.processor->prepareToPlay (engine.rate, 512); // the last note stops
        engine.set (0, "pitch", pitch);

        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        const auto out = engine.render (analysisStart + analysisFrames, midi);
        return measure (out, frequency * std::exp2 (pitch / 12.0), engine.rate);
    }

    Engine engine;
    double frequency;
};

Spectrum play (double frequency, double fileRate, float pitch, bool high)
{
    return TonePlayer (frequency, fileRate, high).at (pitch);
}

/** A tone's level in the output at the default settings; in "Haute" the default cutoff
    takes the slot's filter out of the path. */
const double passedLevel = toneLevel * centreGain;
} // namespace

//==============================================================================
// Files at other rates than the host's, at pitch 0 with the default settings: converted
// once, then played frame for frame past the slot's filter: flat within 0.1 dB up to
// 20 kHz, nothing else within 100 dB of the tone, at the common host rates. Standard's
// linear interpolation misses both by far at the top of the band, beyond what its filter
// takes, which shows that the measurement sees what it is meant to.
TEST (HighQuality, ConvertedTonesAreFlatAndClean)
{
    for (auto [rate, fileRate] : { std::pair { 48000.0, 44100.0 }, std::pair { 48000.0, 96000.0 }, std::pair { 44100.0, 48000.0 },
                                   std::pair { 96000.0, 44100.0 } })
    {
        for (double frequency : { 1000.0, 5000.0, 10000.0, 16000.0, 19000.0, 20000.0 })
        {
            SCOPED_TRACE (juce::String (frequency) + " Hz from " + juce::String (fileRate) + " Hz at " + juce::String (rate) + " Hz");
            const auto s = TonePlayer (frequency, fileRate, true, rate).at (0.0f);
            EXPECT_NEAR (s.levelDb (passedLevel), 0.0, 0.1);
            EXPECT_GE (s.othersBelowDb(), 100.0) << "at " << s.otherFrequency << " Hz";
        }
    }

    const auto standard = play (16000.0, 44100.0, 0.0f, false);
    EXPECT_LT (standard.levelDb (passedLevel * filterGain (16000.0, hostRate)), -1.0);
    EXPECT_LT (standard.othersBelowDb(), 40.0);
}

// The filter goes out of the path at the top of the cutoff's range and comes back below
// it without a step: a render that moves the cutoff between 20 kHz and just below follows the
// render that stays where it was until the move, then leaves it gradually (in its first
// frames it is still within a tenth of the way to the other one), and ends as the render
// that stays where it went. In "Standard" the filter stays in the path.
TEST (HighQuality, FilterLeavesAndJoinsThePathWithoutAStep)
{
    constexpr int moved = 8192, total = 16384, settled = moved + 2048;
    constexpr float top = DrumProcessor::maxCutoff, below = top - 10.0f;

    auto render = [] (bool high, float first, float then)
    {
        TonePlayer player (19000.0, hostRate, high);
        player.engine.set (0, "cutoff", first);
        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        auto out = player.engine.render (moved, midi);
        player.engine.set (0, "cutoff", then);
        const auto rest = player.engine.render (total - moved);
        out.setSize (2, total, true);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, moved, rest, c, 0, total - moved);
        return out;
    };

    auto largestDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
    {
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = std::max (largest, std::abs (a.getSample (0, i) - b.getSample (0, i)));
        return largest;
    };

    const auto out = render (true, top, top), in = render (true, below, below);
    const float apart = largestDifference (out, in, moved, total);
    ASSERT_GT (apart, 0.05f * (float) passedLevel);

    for (auto [from, to, leaving, going] : { std::tuple { top, below, &out, &in }, std::tuple { below, top, &in, &out } })
    {
        SCOPED_TRACE (juce::String (from) + " Hz to " + juce::String (to) + " Hz");
        const auto moving = render (true, from, to);
        EXPECT_EQ (largestDifference (moving, *leaving, 0, moved), 0.0f);
        EXPECT_LT (largestDifference (moving, *leaving, moved, moved + 8), 0.1f * apart);
        EXPECT_LT (largestDifference (moving, *going, settled, total), 1.0e-4f * apart);
    }

    EXPECT_GT (largestDifference (render (false, top, top), out, moved, total), 0.5f * apart);
}

// A slot on an output of its own passes its filter by there as it does in the main pair.
TEST (HighQuality, SlotOnItsOwnOutputPassesItsFilterBy)
{
    TonePlayer plain (19000.0, hostRate, true), routed (19000.0, hostRate, true);
    auto& p = *routed.engine.processor;
    auto layout = p.getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (hostRate, 512);
    ASSERT_EQ (p.ownOutputs[0].load(), 2);

    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    const auto expected = plain.engine.render (4096, midi);

    for (int done = 0; done < 4096; done += 512)
    {
        juce::AudioBuffer<float> out (4, 512);
        juce::MidiBuffer events;
        if (done == 0)
            events = midi;
        p.processBlock (out, events);

        for (int i = 0; i < 512; ++i)
        {
            ASSERT_EQ (out.getSample (0, i), 0.0f) << done + i;
            ASSERT_EQ (out.getSample (2, i), expected.getSample (0, done + i)) << done + i;
            ASSERT_EQ (out.getSample (3, i), expected.getSample (1, done + i)) << done + i;
        }
    }
}

// Pitched: every other component 60 dB down and the level within 0.5 dB for tones that
// land up to 0.4 of the output rate, whatever the file's rate; tones that a pitch-up
// moves above the output's Nyquist frequency are gone, not folded back.
TEST (HighQuality, PitchedTonesKeepTheirLevelWithoutImages)
{
    const double top = 0.4 * hostRate;

    for (double fileRate : { 48000.0, 44100.0 })
    {
        for (float pitch : { 7.0f, -7.0f, 12.0f, -12.0f, 0.5f })
        {
            const double ratio = std::exp2 (pitch / 12.0);

            for (double landing : { 500.0, 4000.0, 9000.0, 15000.0, top })
            {
                const double frequency = landing / ratio;
                if (frequency > 0.45 * fileRate)
                    continue;

                SCOPED_TRACE (juce::String (frequency) + " Hz at " + juce::String (fileRate) + " Hz, pitch " + juce::String (pitch));
                const auto s = play (frequency, fileRate, pitch, true);
                EXPECT_NEAR (s.levelDb (passedLevel), 0.0, 0.5);
                EXPECT_GE (s.othersBelowDb(), 60.0) << "at " << s.otherFrequency << " Hz";
            }
        }
    }

    // At the top of the pass band, 0.45 of the lower rate, the images may not yet hold
    // the level but stay as far down.
    for (float pitch : { -12.0f, -7.0f, -0.5f, 0.5f, 7.0f })
    {
        const double frequency = 0.45 * std::min (hostRate, hostRate / std::exp2 (pitch / 12.0));
        SCOPED_TRACE (juce::String (frequency) + " Hz, pitch " + juce::String (pitch));
        EXPECT_GE (play (frequency, hostRate, pitch, true).othersBelowDb(), 60.0);
    }

    // Up an octave, 15 kHz would be 30 kHz; up a fifth, 19 kHz would be 28.5 kHz.
    for (auto [frequency, pitch] : { std::pair { 15000.0, 12.0f }, std::pair { 19000.0, 7.0f } })
    {
        SCOPED_TRACE (juce::String (frequency) + " Hz, pitch " + juce::String (pitch));
        const auto s = play (frequency, hostRate, pitch, true);
        EXPECT_LT (20.0 * std::log10 (s.strongestOther / passedLevel), -60.0) << "at " << s.otherFrequency << " Hz";
    }
}

// Over the whole range of pitch, at the common host rates: whatever the interpolator
// makes of a tone up to 20 kHz besides the tone itself (images of a pitch-down, aliases of
// a pitch-up that moves the tone near or beyond the output's Nyquist frequency) lies at
// least 60 dB below the tone's level.
TEST (HighQuality, PitchedTonesLeaveNoImageOrAliasAtAnyRate)
{
    for (auto [rate, fileRate] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 48000.0 }, std::pair { 96000.0, 44100.0 } })
    {
        for (double frequency : { 1000.0, 6000.0, 12000.0, 15000.0, 17000.0, 18000.0, 19000.0, 20000.0 })
        {
            TonePlayer player (frequency, fileRate, true, rate);

            for (float pitch : { -12.0f, -7.0f, -3.0f, -1.0f, -0.3f, 0.3f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 9.0f, 11.0f, 11.99f, 12.0f })
            {
                SCOPED_TRACE (juce::String (frequency) + " Hz, pitch " + juce::String (pitch) + " at " + juce::String (rate) + " Hz");
                const auto s = player.at (pitch);
                EXPECT_LT (20.0 * std::log10 (s.strongestOther / passedLevel), -60.0) << "at " << s.otherFrequency << " Hz";
            }
        }
    }
}

//==============================================================================
// Instances of one kit in "Haute" share their copies as they share the decoded samples.
namespace
{
/** A kit of three 24 s stereo 44.1 kHz files in "Haute", its files settled (written a
    minute ago as far as their times say) and their decodes held by a processor in
    "Standard", so that every instance takes the same samples and only the copies are made. */
struct HighQualityKit
{
    HighQualityKit()
    {
        for (int s = 0; s < 3; ++s)
        {
            auto data = tone (1000.0 * (s + 1), 44100.0, 24.0);
            data.setSize (2, data.getNumSamples(), true);
            data.copyFrom (1, 0, data, 0, 0, data.getNumSamples());
            files[s] = writeAudio (folder.file ("s" + juce::String (s) + ".wav"), data, 44100.0, 24);
            EXPECT_TRUE (files[s].setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
        }

        juce::Thread::sleep (50); // their change times too: setting a time is a change

        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (maker.load (s, files[s]), juce::String());

        maker.setHighQuality (true);
        maker.getStateInformation (state);
        maker.setHighQuality (false);
    }

    /** A new processor prepared at `rate` that restores the kit; how long the restore took, in s. */
    double restore (std::unique_ptr<DrumProcessor>& p, double rate) const
    {
        p = std::make_unique<DrumProcessor>();
        p->prepareToPlay (rate, 512);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        p->setStateInformation (state.getData(), (int) state.getSize());
        return (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    }

    TempFolder folder;
    DrumProcessor maker;
    juce::File files[3];
    juce::MemoryBlock state;
};

DrumProcessor::ConvertedPtr copiesOf (const std::unique_ptr<DrumProcessor>& p, int slot)
{
    return p->tracks[(size_t) slot].converted;
}
} // namespace

// Eight instances at one rate hold one set of copies, and only the first one converts:
// the others restore in a small part of its time. Copies are never stale: another rate,
// or another sample in a slot, gives new ones; and the cache keeps none alive.
TEST (HighQuality, InstancesShareTheirCopies)
{
    const HighQualityKit kit;
    std::vector<std::unique_ptr<DrumProcessor>> instances (8);
    const double first = kit.restore (instances[0], 48000.0);
    std::vector<double> others;

    for (size_t i = 1; i < instances.size(); ++i)
        others.push_back (kit.restore (instances[i], 48000.0));

    // Their median: an instance that converted its own copies takes as long as the first, and
    // then most of them do; one the machine stopped for a moment (a loaded test run) is not that.
    auto sorted = others;
    std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) sorted.size() / 2, sorted.end());
    EXPECT_LT (sorted[sorted.size() / 2], 0.05 * first) << "the first took " << first << " s, the others " << ::testing::PrintToString (others);

    for (int s = 0; s < 3; ++s)
    {
        SCOPED_TRACE (s);
        const auto copies = copiesOf (instances[0], s);
        ASSERT_NE (copies, nullptr);
        EXPECT_EQ (copies->source, instances[0]->tracks[(size_t) s].sample);
        EXPECT_EQ (copies->rate, 48000.0);

        for (const auto& p : instances)
            EXPECT_EQ (copiesOf (p, s), copies);
    }

    // Another rate: copies of their own, which an instance moving to that rate then shares.
    std::unique_ptr<DrumProcessor> other;
    kit.restore (other, 96000.0);
    EXPECT_NE (copiesOf (other, 0), copiesOf (instances[0], 0));
    EXPECT_EQ (copiesOf (other, 0)->rate, 96000.0);
    instances[1]->prepareToPlay (96000.0, 512);
    EXPECT_EQ (copiesOf (instances[1], 0), copiesOf (other, 0));
    EXPECT_EQ (copiesOf (instances[2], 0)->rate, 48000.0);

    // Another sample in a slot: copies of that sample.
    ASSERT_EQ (instances[0]->load (0, kit.files[1]), juce::String());
    EXPECT_EQ (copiesOf (instances[0], 0), copiesOf (instances[0], 1));
    ASSERT_EQ (instances[0]->load (1, writeAudio (kit.folder.file ("new.wav"), tone (500.0, 44100.0, 1.0), 44100.0)), juce::String());
    EXPECT_EQ (copiesOf (instances[0], 1)->source, instances[0]->tracks[1].sample);
    EXPECT_NE (copiesOf (instances[0], 1), copiesOf (instances[3], 1));

    const std::weak_ptr<const DrumProcessor::Converted> watched = copiesOf (instances[3], 2);
    instances.clear();
    other.reset();
    EXPECT_TRUE (watched.expired());
}

// Instances that restore the kit at the same time, as a host loading a project does, wait
// for each other's conversions instead of making their own.
TEST (HighQuality, InstancesRestoringAtOnceShareTheirCopies)
{
    const HighQualityKit kit;
    std::vector<std::unique_ptr<DrumProcessor>> instances (8);
    std::vector<std::thread> threads;

    for (auto& p : instances)
        threads.emplace_back ([&] { kit.restore (p, 44100.0); });

    for (auto& t : threads)
        t.join();

    for (int s = 0; s < 3; ++s)
    {
        SCOPED_TRACE (s);
        ASSERT_NE (copiesOf (instances[0], s), nullptr);

        for (const auto& p : instances)
            EXPECT_EQ (copiesOf (p, s), copiesOf (instances[0], s));
    }
}
