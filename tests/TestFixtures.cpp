/*
 * Gives the tests audio to play, a processor to play it through and values to compare the result
 * with. Signals are made in memory, written to files in a temporary folder and loaded into an
 * `Engine`, whose `render` feeds the processor block by block as a host would. The expected output
 * is computed separately by `slotOutput` and compared with `buffersNear`. Other helpers hold a
 * lock from a second thread and turn saved state into XML and back, so that a test can edit it.
 */
#include "TestFixtures.h"
#include "../tools/AudioWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

namespace tavo::test
{
// Several test processes may run at once and each deletes its folders when done: a
// name that is merely free now could be taken by another process a moment later, so
// the folder is made with mkdir, which fails when the name is taken.
juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (;;)
    {
        const auto folder = temp.getChildFile (prefix + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

        // Only a taken name is worth another try. Any other error would most likely repeat
        // forever, so it ends the loop and the path is returned without a folder behind it.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno != EEXIST)
            return folder;
    }
}

TempFolder::TempFolder() : folder (makeUniqueTempFolder ("tavo-test")) {}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

juce::File writeAudio (const juce::File& file, const juce::AudioBuffer<float>& data, double rate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();

    // The comma keeps both assignments inside one unbraced branch. The default of 32 bits becomes
    // 24 for AIFF and FLAC, and Ogg gets 16 whatever was asked for.
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>(), bits = juce::jmin (bits, 24);
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>(), bits = juce::jmin (bits, 24);
    else if (ext == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>(), bits = 16;

    // EXPECT with a plain return, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_NE (format, nullptr) << "no format for " << file.getFullPathName();
    if (format == nullptr)
        return file;

    // A JUCE file stream opens an existing file at its end, so an old file left here would be
    // appended to rather than replaced.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    const int quality = ext == ".ogg" ? 8 : 0;
    const auto writer = tavo::writerFor (*format, out, rate, data.getNumChannels(), bits, quality);
    EXPECT_NE (writer, nullptr) << "cannot write " << file.getFullPathName();
    if (writer == nullptr)
        return file;

    EXPECT_TRUE (writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples()));
    return file;
}

juce::AudioBuffer<float> ramp (int frames, int channels, float step, float offset)
{
    juce::AudioBuffer<float> b (channels, frames);
    // With the default step, frame 512 is 0.5; an offset of 0.25 makes it 0.75 on channel 1.
    // Multiples of 1/1024 are exact in float, but frames past 1024 exceed full scale.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, (float) i * step + (float) c * offset);
    return b;
}

juce::AudioBuffer<float> constant (int frames, int channels, float value)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, frames);
    return b;
}

// Members are destroyed in reverse order, so the processor goes before `files` deletes the samples
// it was given.
Engine::Engine (double r, int block) : processor (std::make_unique<DrumProcessor>()), rate (r)
{
    processor->setPlayConfigDetails (0, 2, r, block);
    processor->prepareToPlay (r, block);
}

void Engine::set (const juce::String& paramId, float plainValue)
{
    auto* param = processor->parameters.getParameter (paramId);
    // A failed ASSERT leaves only this function; the calling test runs on with the parameter
    // unchanged.
    ASSERT_NE (param, nullptr) << paramId;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void Engine::loadInto (int slot, const juce::File& file)
{
    EXPECT_EQ (processor->load (slot, file), juce::String()) << file.getFullPathName();
}

void Engine::loadSignal (int slot, const juce::AudioBuffer<float>& data, double fileRate)
{
    // Loading a slot again gets a new file name, so the file written for an earlier load stays as
    // it was.
    const auto file = files.folder.getNonexistentChildFile ("slot" + juce::String (slot), ".wav", false);
    loadInto (slot, writeAudio (file, data, fileRate > 0.0 ? fileRate : rate));
}

juce::AudioBuffer<float> Engine::render (int frames, const juce::MidiBuffer& midi, int block)
{
    juce::AudioBuffer<float> out (2, frames);
    juce::AudioBuffer<float> chunk (2, block);

    // For 1000 frames in blocks of 512, the calls cover 512 and then 488 frames, and an event at
    // frame 600 reaches the second at offset 88. Events at or past `frames` are dropped. `block`
    // must be above zero, or `pos` would not advance.
    for (int pos = 0; pos < frames; pos += block)
    {
        const int n = juce::jmin (block, frames - pos);
        // The view shares the memory of `chunk`, which is not cleared between calls, so the
        // processor must write every output sample itself.
        juce::AudioBuffer<float> view (chunk.getArrayOfWritePointers(), 2, n);
        juce::MidiBuffer events;

        for (const auto meta : midi)
            if (meta.samplePosition >= pos && meta.samplePosition < pos + n)
                events.addEvent (meta.getMessage(), meta.samplePosition - pos);

        processor->processBlock (view, events);

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, view, c, 0, n);
    }

    return out;
}

int Engine::activeVoices() const
{
    int n = 0;
    for (const auto& v : processor->voices)
        n += v.active ? 1 : 0;
    return n;
}

void addNote (juce::MidiBuffer& midi, int slot, int frame, juce::uint8 velocity)
{
    // The integer velocity runs from 0 to 127; MIDI reads a note-on with velocity 0 as a note-off.
    midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[slot], velocity), frame);
}
juce::AudioBuffer<float> slotOutput (const juce::AudioBuffer<float>& voices, double rate, float leftGain, float rightGain,
                                     float cutoff, float resonance)
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare ({ rate, 4096, 2 });
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    // The cutoff must lie below half the rate given to `prepare`. At 32000 Hz the default of 20000
    // is too high, whereas `defaultCutoff` gives 14400.
    filter.setCutoffFrequency (cutoff);
    filter.setResonance (resonance);

    const int frames = voices.getNumSamples();
    // A mono input feeds both sides, yet each side runs through its own filter channel, so their
    // filter memories stay separate.
    const int right = voices.getNumChannels() > 1 ? 1 : 0;
    juce::AudioBuffer<float> out (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        out.setSample (0, i, leftGain * filter.processSample (0, voices.getSample (0, i)));
        out.setSample (1, i, rightGain * filter.processSample (1, voices.getSample (right, i)));
    }

    return out;
}

::testing::AssertionResult buffersNear (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                                        float tolerance)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << actual.getNumChannels() << "x" << actual.getNumSamples()
                                             << " instead of " << expected.getNumChannels() << "x" << expected.getNumSamples();

    // The negated `<=` also fails on NaN, for which a plain `>` test would be false and let it
    // pass.
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (! (std::abs (actual.getSample (c, i) - expected.getSample (c, i)) <= tolerance))
                return ::testing::AssertionFailure() << "channel " << c << " frame " << i << ": " << actual.getSample (c, i)
                                                     << " instead of " << expected.getSample (c, i);

    return ::testing::AssertionSuccess();
}
// The flags are declared before `holder`, so they are initialised before the thread reads them.
// The caller must not hold the lock already: the thread could then never take it, and the
// constructor would wait forever.
LockHolder::LockHolder (const juce::CriticalSection& lock)
    : holder ([this, &lock]
              {
                  const juce::ScopedLock sl (lock);
                  held = true;
                  while (! letGo)
                      std::this_thread::sleep_for (std::chrono::milliseconds (1));
              })
{
    while (! held)
        std::this_thread::yield();
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release()
{
    // Once `join` returns, the thread's scoped lock has been released. The `joinable` check lets
    // the destructor call this again after an explicit release.
    letGo = true;
    if (holder.joinable())
        holder.join();
}

juce::MemoryBlock saveState (DrumProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restoreState (DrumProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> stateDocument (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock stateBlock (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // JUCE puts a header of its own before the XML text, which `getXmlFromBinary` checks, so plain
    // XML text would not be read back.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

} // namespace tavo::test
