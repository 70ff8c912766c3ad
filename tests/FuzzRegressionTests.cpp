// Inputs on which the fuzzers once found a fault, kept in fuzz/regressions/<fuzzer>/,
// and the faults themselves on small files made here.
#include "TestFixtures.h"

#include <chrono>

using namespace tavo::test;

namespace
{
juce::File regressions (const char* fuzzer)
{
    return juce::File (TAVO_REGRESSIONS_DIR).getChildFile (fuzzer);
}

bool finite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

/** A 32-bit float WAV, mono, with exactly these values. */
juce::File floatWav (const juce::File& file, std::initializer_list<float> values)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) (values.size() * 4);
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);      // IEEE float
    out.writeShort (1);      // channels
    out.writeInt (48000);    // rate
    out.writeInt (48000 * 4);
    out.writeShort (4);      // block align
    out.writeShort (32);     // bits
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (auto v : values)
        out.writeFloat (v);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** An AIFF header for 16 frames at 48 kHz with the given channel count and bit depth,
    then `chunks` as they are, then, when asked, a sound chunk of one whole byte a channel
    a frame. */
juce::File aiff (const juce::File& file, int channels, int bits, bool withSound, const juce::MemoryBlock& chunks = {})
{
    constexpr int frames = 16;
    const int dataBytes = withSound ? frames * channels * ((bits + 7) / 8) : 0;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 26 + (int) chunks.getSize() + (withSound ? 16 + dataBytes : 0));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, sizeof (rate48k));
    out << chunks;
    if (withSound)
    {
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + dataBytes);
        out.writeIntBigEndian (0);    // offset
        out.writeIntBigEndian (0);    // block size
        for (int i = 0; i < dataBytes; ++i)
            out.writeByte ((char) (i * 7));
    }
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}
} // namespace

// Every kept sample input: refused without touching the slot, or loaded as a playable
// sample, quickly, and the output stays finite.
TEST (FuzzRegressions, KeptSampleInputs)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (0, ramp (100));

    for (auto* fuzzer : { "wav", "aiff", "flac", "ogg" })
    {
        for (const auto& input : regressions (fuzzer).findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (input.getFileName());
            // Under the extension of the fuzzer that found it (the loader goes by the content).
            const auto file = engine.files.file ("input." + juce::String (fuzzer));
            ASSERT_TRUE (input.copyFileTo (file));

            const auto before = p.tracks[0].sample;
            const auto started = std::chrono::steady_clock::now();
            const auto error = p.load (0, file);
            EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (500));

            if (error.isEmpty())
            {
                ASSERT_NE (p.tracks[0].sample, nullptr);
                EXPECT_LE (p.tracks[0].sample->buffer.getNumChannels(), 2);
            }
            else
            {
                EXPECT_EQ (p.tracks[0].sample, before);
                EXPECT_EQ (p.tracks[0].message, juce::String());
            }

            juce::MidiBuffer midi;
            addNote (midi, 0, 0);
            EXPECT_TRUE (finite (engine.render (2048, midi)));
        }
    }
}

TEST (FuzzRegressions, KeptImportInputs)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (0, ramp (100));

    // Each under the name its fuzzer gives it; an archive's input is its tar, gzipped here.
    const std::pair<const char*, const char*> fuzzers[] = { { "hydrogen", "drumkit.xml" }, { "sfz", "kit.sfz" }, { "archive", "kit.h2drumkit" },
                                                                  { "soundfont", "kit.sf2" } };

    for (const auto& [fuzzer, name] : fuzzers)
    {
        for (const auto& input : regressions (fuzzer).findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (input.getFullPathName());
            const auto file = engine.files.file (juce::String ("kit/") + name);
            file.getParentDirectory().createDirectory();
            juce::MemoryBlock bytes;
            input.loadFileAsData (bytes);

            if (juce::String (fuzzer) == "archive")
            {
                juce::FileOutputStream out (file);
                ASSERT_TRUE (out.truncate().wasOk());
                juce::GZIPCompressorOutputStream gz (out, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
                gz.write (bytes.getData(), bytes.getSize());
            }
            else
                ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

            const auto before = saveState (p);
            juce::String status;

            if (! p.importKit (file, status))
                EXPECT_EQ (saveState (p), before);

            EXPECT_TRUE (status.isNotEmpty());
            juce::MidiBuffer midi;
            addNote (midi, 0, 0);
            EXPECT_TRUE (finite (engine.render (2048, midi)));
        }
    }
}

// A forged header: a channel count above 32767 (which the framework read as negative)
// made its reader write outside the sample buffer. No reader takes that many channels.
TEST (FuzzRegressions, ChannelCountReadAsNegativeIsRefused)
{
    Engine engine;
    const auto file = engine.files.file ("channels.wav");
    ASSERT_TRUE (regressions ("wav").getChildFile ("channel-count-read-as-negative.wav").copyFileTo (file));
    EXPECT_EQ (engine.processor->load (0, file), DrumProcessor::unreadableText);
}

// A frame narrower than one byte (one channel of 4 bits) in a file without a sound
// chunk: the framework's AIFF reader divided by its frame width in whole bytes, zero,
// and the process died. Such files are refused and the slot keeps its sample.
TEST (FuzzRegressions, FrameNarrowerThanAByteIsRefused)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (0, ramp (100));
    const auto kept = p.tracks[0].sample;

    const struct { int channels, bits; bool loads; } cases[] = {
        { 1, 4, false }, { 1, 7, false }, { 2, 3, false }, { 7, 1, false },
        { 1, 8, true }, { 2, 16, true },
    };

    for (const auto& c : cases)
    {
        for (const bool withSound : { false, true })
        {
            if (c.loads && ! withSound)
                continue;

            SCOPED_TRACE (juce::String (c.channels) + " x " + juce::String (c.bits) + " bits, sound chunk "
                          + (withSound ? "present" : "absent"));
            const auto error = p.load (0, aiff (engine.files.file ("narrow.aiff"), c.channels, c.bits, withSound));
            EXPECT_EQ (error.isEmpty(), c.loads);
            if (! c.loads)
            {
                EXPECT_EQ (p.tracks[0].sample, kept);
            }
        }
    }

    // The kept input that found it (it has no sound chunk either).
    const auto file = engine.files.file ("found.aiff");
    ASSERT_TRUE (regressions ("aiff").getChildFile ("frame-narrower-than-a-byte.aiff").copyFileTo (file));
    EXPECT_FALSE (p.load (1, file).isEmpty());
    EXPECT_EQ (p.tracks[1].sample, nullptr);
}

// A marker or comment chunk counting more entries than it holds: the framework's AIFF
// reader made texts for each one, reading past the end (65,535 took a second to open), and
// libsndfile reads each one from the file (seconds). The sample needs neither: they are left
// out, and the sound loads at once, the same whatever they hold.
TEST (FuzzRegressions, MarkersBeyondTheirChunkAreLeftOut)
{
    // A chunk of `bytes` bytes whose first two give the count; its entries are the
    // smallest there are (8 bytes, an empty text).
    const auto chunk = [] (const char* id, int count, int bytes)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeIntBigEndian (bytes);
        out.writeShortBigEndian ((short) count);
        for (int i = 2; i < bytes; ++i)
            out.writeByte (0);
        return out.getMemoryBlock();
    };

    const struct { const char* what; juce::MemoryBlock chunk; } cases[] = {
        { "two markers", chunk ("MARK", 2, 18) },
        { "one comment", chunk ("COMT", 1, 10) },
        { "65,535 markers in 18 bytes", chunk ("MARK", 0xffff, 18) },
        { "three markers in 18 bytes", chunk ("MARK", 3, 18) },
        { "65,535 comments in 10 bytes", chunk ("COMT", 0xffff, 10) },
    };

    Engine engine;
    auto& p = *engine.processor;
    ASSERT_EQ (p.load (1, aiff (engine.files.file ("plain.aiff"), 1, 16, true)), juce::String());
    const auto& plain = p.tracks[1].sample->buffer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = aiff (engine.files.file ("marked.aiff"), 1, 16, true, c.chunk);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ (p.load (0, file), juce::String());
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (500));
        const auto& b = p.tracks[0].sample->buffer;
        ASSERT_EQ (b.getNumSamples(), plain.getNumSamples());
        EXPECT_EQ (std::memcmp (b.getReadPointer (0), plain.getReadPointer (0), sizeof (float) * (size_t) b.getNumSamples()), 0);
    }
}

// An AIFF whose header claims two minutes of sound and that has no sound chunk was read
// to its claimed length: up to 8 seconds for 40 bytes. A file cut short inside its sound
// chunk still loads.
TEST (FuzzRegressions, AiffWithoutSoundIsRefused)
{
    Engine engine;
    auto& p = *engine.processor;

    EXPECT_EQ (p.load (0, aiff (engine.files.file ("silent.aiff"), 2, 16, false)), DrumProcessor::unreadableText);
    EXPECT_EQ (p.tracks[0].sample, nullptr);

    const auto whole = aiff (engine.files.file ("whole.aiff"), 2, 16, true);
    EXPECT_EQ (p.load (0, whole), juce::String());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    ASSERT_TRUE (whole.replaceWithData (bytes.getData(), bytes.getSize() - 10));
    EXPECT_EQ (p.load (1, whole), juce::String());

    for (const auto* name : { "claims-two-minutes.aiff", "claims-two-minutes-then-a-cut-chunk.aiff" })
    {
        SCOPED_TRACE (name);
        const auto file = engine.files.file (name);
        ASSERT_TRUE (regressions ("aiff").getChildFile (name).copyFileTo (file));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ (p.load (2, file), DrumProcessor::unreadableText);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (500));
    }
}

// A metadata chunk claiming more bytes than the file holds made the framework allocate
// and copy gigabytes (seconds per load, or the process killed for memory).
TEST (FuzzRegressions, ChunkLongerThanTheFileIsRefused)
{
    Engine engine;
    const auto file = engine.files.file ("bext.wav");
    ASSERT_TRUE (regressions ("wav").getChildFile ("bext-chunk-longer-than-file.wav").copyFileTo (file));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ (engine.processor->load (0, file), DrumProcessor::unreadableText);
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (1));

    // The audio chunk alone may run past the end: a recording cut short loads what it holds.
    const auto cut = engine.files.file ("cut.wav");
    writeAudio (cut, ramp (1000), 48000.0, 16);
    juce::MemoryBlock bytes;
    cut.loadFileAsData (bytes);
    cut.replaceWithData (bytes.getData(), bytes.getSize() - 600);
    EXPECT_EQ (engine.processor->load (0, cut), juce::String());
    EXPECT_EQ (engine.processor->tracks[0].sample->buffer.getNumSamples(), 700);
}

// A LIST chunk with an entry longer than the list: libsndfile went round its entries for
// ever. The list is metadata the sample does without: the audio loads.
TEST (FuzzRegressions, ListEntryPastItsListIsSteppedOver)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 28 + 16);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);     // PCM
    out.writeShort (1);     // mono
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("LIST", 4);
    out.writeInt (20);
    out.write ("adtlxtra", 8); // an entry of a kind libsndfile does not know
    out.writeInt ((int) 0xfffffff7); // the label's length, past the list and the file
    out.writeInt (1);
    out.writeInt (0);
    out.write ("data", 4);
    out.writeInt (8);
    for (const short frame : { 0, 16384, -16384, 8192 })
        out.writeShort (frame);

    Engine engine;
    const auto file = engine.files.file ("labels.wav");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ (engine.processor->load (0, file), juce::String());
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (1));
    const auto& b = engine.processor->tracks[0].sample->buffer;
    ASSERT_EQ (b.getNumSamples(), 4);
    EXPECT_EQ (b.getSample (0, 1), 0.5f);
}

// Float files with NaN, infinities or absurd values: they made the output NaN, and the
// slot's filter stayed NaN until the next prepareToPlay.
TEST (FuzzRegressions, NonFiniteSampleValuesBecomeSilence)
{
    Engine engine;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    engine.loadInto (0, floatWav (engine.files.file ("bad.wav"), { 0.5f, nan, inf, -inf, 1.0e30f, -1.0e30f, 0.25f, 2.0f }));

    const auto& b = engine.processor->tracks[0].sample->buffer;
    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, DrumProcessor::maxSampleMagnitude, -DrumProcessor::maxSampleMagnitude, 0.25f, 2.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (b.getSample (0, i), expected[i]) << i;

    juce::MidiBuffer midi;
    for (int n = 0; n < 64; ++n)
        addNote (midi, 0, n);
    EXPECT_TRUE (finite (engine.render (512, midi)));

    // The kept input that found it.
    const auto file = engine.files.file ("found.wav");
    ASSERT_TRUE (regressions ("wav").getChildFile ("float-nan.wav").copyFileTo (file));
    engine.loadInto (1, file);
    juce::MidiBuffer again;
    addNote (again, 1, 0);
    EXPECT_TRUE (finite (engine.render (4096, again)));
}

