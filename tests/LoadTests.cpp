/*
 * Checks which audio files a slot accepts, what it holds afterwards, and that a refused file
 * leaves the slot and its playing voice alone. Ordinary files come from the shared writer, while
 * odd headers are put together byte by byte. For refusals, PlayingSlot first sets up a sounding
 * slot, the test tries the load, and expectUnchanged then compares sample, path, message and voice
 * and renders a little further. The last tests cover which voices a successful load stops, when
 * samples are released, and which slots a folder setting reaches.
 */
#include "TestFixtures.h"

#include <functional>
#include <limits>
#include <string>
#include <tuple>

using namespace tavo::test;

namespace
{
const juce::String& unreadable() { return DrumProcessor::unreadableText; }

// Slot 0 holds a sample and plays it; the tests check that a refused file leaves all this alone.
struct PlayingSlot
{
    // The message is set by hand so that a refused load that cleared or replaced it would be
    // noticed. Rendering 100 frames puts the voice in the middle of its sample before the load is
    // tried.
    PlayingSlot()
    {
        engine.loadSignal (0, constant (48000, 1, 0.5f));
        original = engine.processor->tracks[0].sample;
        originalFile = engine.processor->tracks[0].file;
        engine.processor->tracks[0].message = "earlier message";
        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        engine.render (100, midi);
    }

    // Meant to be called once for each PlayingSlot, because it renders 10 more frames and expects
    // position 110 exactly: 100 from the constructor and these 10. A voice that had been restarted
    // or stopped would not be there.
    void expectUnchanged()
    {
        const auto& track = engine.processor->tracks[0];
        EXPECT_EQ (track.sample, original);
        EXPECT_EQ (track.file, originalFile);
        EXPECT_EQ (track.message, "earlier message");
        EXPECT_TRUE (engine.processor->voices[0].active);
        EXPECT_EQ (engine.processor->voices[0].sample, original);
        engine.render (10);
        EXPECT_EQ (engine.processor->voices[0].position, 110.0);
    }

    Engine engine;
    // Holding the sample here keeps it alive, so an equal pointer really means the same sample and
    // not a new one at a reused address.
    DrumProcessor::SamplePtr original;
    juce::String originalFile;
};

//==============================================================================
// Hand-made file headers, for the cases the writers never produce.
void bigEndian (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    // Writes the lowest bytes of the value, highest first: 18 in four bytes becomes 0, 0, 0, 18.
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

/** An AIFF of two 16-bit mono frames with the given 80-bit rate field (exponent, mantissa). */
juce::MemoryBlock aiff (int exponent, juce::uint64 mantissa)
{
    // The rate is mantissa / 2^63 × 2^(exponent - 16383), and the top bit of the exponent field is
    // the sign. Exponent 0x400b with mantissa 0xfa00000000000000 gives 1.953125 × 2^12 = 8000 Hz,
    // and 0xc00b gives -8000.
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    // The size counts what follows it: the form type, the COMM header and its 18 bytes, the SSND
    // header, the offset and block size, and 4 bytes of frames, 50 in all.
    bigEndian (out, 4 + 8 + 18 + 8 + 8 + 4, 4);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    bigEndian (out, 18, 4);
    bigEndian (out, 1, 2);         // channels
    bigEndian (out, 2, 4);         // frames
    bigEndian (out, 16, 2);        // bits
    bigEndian (out, (juce::uint64) exponent, 2);
    bigEndian (out, mantissa, 8);
    out.write ("SSND", 4);
    // The chunk size includes the offset and block size fields as well as the two frames.
    bigEndian (out, 8 + 4, 4);
    bigEndian (out, 0, 4);         // offset
    bigEndian (out, 0, 4);         // block size
    // As a 16-bit sample, 0x4000 is 16384 / 32768 = 0.5.
    bigEndian (out, 0x4000, 2);    // frame 0: 0.5
    bigEndian (out, 0x4000, 2);    // frame 1
    return out.getMemoryBlock();
}

/** A 16-bit PCM WAV at 8000 Hz whose header claims `channels` channels (a 16-bit field) and
    `dataBytes` bytes of frames; it holds two frames of 0.25 (at least two bytes). */
juce::MemoryBlock wav (int channels, juce::uint32 dataBytes = 0)
{
    juce::MemoryOutputStream out;
    // The size of one frame, with at least one channel counted, so that a header with zero
    // channels is still followed by some data.
    const int frameBytes = juce::jmax (1, channels & 0xffff) * 2;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + 16 + 8 + 2 * frameBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    // The cast keeps the low 16 bits, so 0xffff is stored as it is, even though it is negative as
    // a short.
    out.writeShort ((short) channels);
    out.writeInt (8000);
    out.writeInt (8000 * (channels & 0xffff) * 2);
    out.writeShort ((short) ((channels & 0xffff) * 2));
    out.writeShort (16);
    out.write ("data", 4);
    // A given dataBytes is only claimed in the header; the bytes that follow stay the same in
    // number.
    out.writeInt ((int) (dataBytes != 0 ? dataBytes : (juce::uint32) (2 * frameBytes)));
    // Writes frameBytes samples of two bytes each, which makes two frames: for one channel, 2
    // samples in 4 bytes. The value 0x2000 is 8192 / 32768 = 0.25.
    for (int i = 0; i < frameBytes; ++i)
        out.writeShort (0x2000);
    return out.getMemoryBlock();
}

juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A failed write is reported here, so that it is not mistaken for a file the processor
    // refused.
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

} // namespace

//==============================================================================
TEST (Load, LengthLimits)
{
    // The limits are tested on both sides: 2 frames and exactly 120 seconds are accepted, one
    // frame less or more is not.
    struct Row
    {
        const char* ext;
        int frames;
        bool accepted;
    };

    // At 8000 Hz, 120 seconds are 960000 frames.
    const Row rows[] = {
        { ".wav", 1, false },      { ".wav", 2, true },       { ".wav", 960000, true },
        { ".wav", 960001, false }, { ".flac", 960000, true }, { ".aiff", 960001, false },
    };

    TempFolder folder;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.ext) + " " + std::to_string (row.frames));
        // Each row starts from a fresh playing slot, so an accepted file does not affect the row
        // after it.
        PlayingSlot slot;
        const auto file = writeAudio (folder.file ("f" + juce::String (row.frames) + row.ext), constant (row.frames, 1, 0.5f), 8000.0, 16);
        // The load returns an empty string on success and the message text on refusal.
        const auto result = slot.engine.processor->load (0, file);

        if (! row.accepted)
        {
            EXPECT_EQ (result, unreadable());
            slot.expectUnchanged();
            continue;
        }

        EXPECT_EQ (result, juce::String());
        const auto& track = slot.engine.processor->tracks[0];
        ASSERT_NE (track.sample, nullptr);
        // The sample keeps the file's own length and rate, so 8000 Hz material is not resampled
        // while loading.
        EXPECT_EQ (track.sample->buffer.getNumSamples(), row.frames);
        EXPECT_EQ (track.sample->sampleRate, 8000.0);
        EXPECT_EQ (track.file, file.getFullPathName());
        EXPECT_EQ (track.message, juce::String());

        // Even two frames play: the first one sounds, faded in.
        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        const auto out = slot.engine.render (1, midi);
        EXPECT_GT (out.getSample (0, 0), 0.0f);
    }
}

TEST (Load, FormatsAndChannels)
{
    struct Row
    {
        const char* ext;
        int bits, channels;
        float tolerance; // negative: lossy, only the shape is checked
    };

    // The 32-bit WAV files have to come back exactly; the other lossless rows are allowed a small
    // rounding error that depends on their bit depth.
    const Row rows[] = {
        { ".wav", 32, 1, 0.0f },   { ".wav", 32, 2, 0.0f },  { ".wav", 32, 6, 0.0f },     { ".wav", 16, 2, 2.0f / 32768.0f },
        { ".aiff", 24, 2, 1e-6f }, { ".aif", 16, 1, 1e-4f }, { ".flac", 24, 2, 1e-6f }, { ".ogg", 16, 2, -1.0f },
    };

    TempFolder folder;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.ext) + " " + std::to_string (row.bits) + " bits, " + std::to_string (row.channels) + " channels");
        Engine engine;
        // Channel c of the file is the ramp i / 2048 minus c / 8, so every channel is distinct.
        const auto data = ramp (1000, row.channels, 1.0f / 2048.0f, -0.125f);
        // The values run from -0.625, at the start of the sixth channel, to about 0.488, so no
        // format has to clip them.
        const auto file = writeAudio (folder.file ("r" + juce::String (row.channels) + "_" + juce::String (row.bits) + row.ext), data, 44100.0, row.bits);
        ASSERT_EQ (engine.processor->load (3, file), juce::String());

        const auto& sample = *engine.processor->tracks[3].sample;
        EXPECT_EQ (sample.sampleRate, 44100.0);
        // A file with six channels keeps its first two, and a mono file stays mono.
        EXPECT_EQ (sample.buffer.getNumChannels(), juce::jmin (row.channels, 2));
        EXPECT_EQ (sample.buffer.getNumSamples(), 1000);

        // The lossy format has already passed the checks of rate, channels and length, which hold
        // whatever the coding does to the values.
        if (row.tolerance < 0.0f)
            continue;

        for (int c = 0; c < sample.buffer.getNumChannels(); ++c)
            for (int i = 0; i < 1000; ++i)
                ASSERT_NEAR (sample.buffer.getSample (c, i), data.getSample (c, i), row.tolerance) << "channel " << c << " frame " << i;
    }
}

TEST (Load, RefusedFilesChangeNothing)
{
    TempFolder folder;

    struct Row
    {
        const char* what;
        // A function and not a ready file, so each file is made only when its row runs.
        std::function<juce::File()> make;
    };

    // The rows go from no file at all, through files that are not audio, to headers that are well
    // formed but claim an impossible channel count or rate.
    const Row rows[] = {
        { "missing file", [&] { return folder.file ("nothing here.wav"); } },
        { "text named .wav", [&] { auto f = folder.file ("text.wav"); f.replaceWithText ("not audio"); return f; } },
        { "text file", [&] { auto f = folder.file ("notes.txt"); f.replaceWithText ("not audio"); return f; } },
        { "empty .wav", [&] { auto f = folder.file ("empty.wav"); f.create(); return f; } },
        { "a folder", [&] { return folder.folder; } },
        { "WAV with zero channels", [&] { return writeBytes (folder.file ("zero.wav"), wav (0)); } },
        { "AIFF with rate -8000", [&] { return writeBytes (folder.file ("negative.aiff"), aiff (0xc00b, 0xfa00000000000000ull)); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        PlayingSlot slot;
        EXPECT_EQ (slot.engine.processor->load (0, row.make()), unreadable());
        slot.expectUnchanged();
    }

    // A rate field that is no usable number: libsndfile reads it as a whole number of hertz
    // (0 as 1 Hz, infinity and NaN as 67 MHz), which plays like any other.
    for (const auto& [what, exponent, mantissa] : { std::tuple { "rate 0", 0, (juce::uint64) 0 },
                                                    std::tuple { "rate +inf", 0x7fff, 0x8000000000000000ull },
                                                    std::tuple { "rate NaN", 0x7fff, 0xc000000000000000ull } })
    {
        SCOPED_TRACE (what);
        Engine engine;
        auto& p = *engine.processor;

        // Either outcome passes, refusal or acceptance, but an accepted file must have a finite
        // positive rate and play without producing infinities or NaN.
        if (p.load (0, writeBytes (folder.file ("odd rate.aiff"), aiff (exponent, mantissa))).isEmpty())
        {
            EXPECT_TRUE (std::isfinite (p.tracks[0].sample->sampleRate));
            EXPECT_GT (p.tracks[0].sample->sampleRate, 0.0);
            juce::MidiBuffer midi;
            addNote (midi, 0, 0);
            // The sample has only two frames, and at 67 MHz against an output of 48 kHz each
            // output frame would step over about 1400 of them, so the render runs far past the
            // end.
            const auto out = engine.render (512, midi);

            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
        }
    }

    // The hand-made headers are sound apart from the field under test.
    Engine engine;
    // If these files were refused too, the refusals above would say nothing about the channel
    // count or the sign of the rate.
    EXPECT_EQ (engine.processor->load (1, writeBytes (folder.file ("one.wav"), wav (1))), juce::String());
    EXPECT_EQ (engine.processor->load (2, writeBytes (folder.file ("rate8000.aiff"), aiff (0x400b, 0xfa00000000000000ull))), juce::String());
    EXPECT_EQ (engine.processor->tracks[2].sample->sampleRate, 8000.0);
    // The second frame is read back to show that the data begins where the header says.
    EXPECT_EQ (engine.processor->tracks[2].sample->buffer.getSample (0, 1), 0.5f);
}

// Any channel count libsndfile takes (up to 1024) loads as the first two channels; a larger
// one, or one read from a forged 16-bit field, is refused.
TEST (Load, ChannelCounts)
{
    struct Row
    {
        const char* what;
        int channels;
        juce::uint32 dataBytes; // 0: the two frames really there
        bool accepted;
    };

    // The claimed size keeps the forged rows inside the length limits: 0xfffffff0 bytes at 131070
    // bytes a frame are 32768 frames, about 4 seconds at 8000 Hz. So the length alone is no reason
    // for refusing them.
    const Row rows[] = {
        { "1024 channels", 1024, 0, true },
        { "1025 channels", 1025, 0, false },
        { "channel count 0xffff", 0xffff, 0xfffffff0u, false },
        { "channel count 0x8000", 0x8000, 0xfffffff0u, false },
    };

    TempFolder folder;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        PlayingSlot slot;
        // The rows write to the same name, each replacing the file before it.
        const auto file = writeBytes (folder.file ("wide.wav"), wav (row.channels, row.dataBytes));

        if (! row.accepted)
        {
            EXPECT_EQ (slot.engine.processor->load (0, file), unreadable());
            slot.expectUnchanged();
            continue;
        }

        ASSERT_EQ (slot.engine.processor->load (0, file), juce::String());
        const auto& sample = *slot.engine.processor->tracks[0].sample;
        EXPECT_EQ (sample.buffer.getNumChannels(), 2);
        EXPECT_EQ (sample.buffer.getNumSamples(), 2);
        // The second frame of the second channel shows that the wide frames were taken apart
        // correctly.
        EXPECT_EQ (sample.buffer.getSample (1, 1), 0.25f);
    }
}

TEST (Load, LoadingStopsOnlyThatSlotsVoices)
{
    TempFolder folder;
    Engine engine;
    engine.loadSignal (0, constant (48000, 1, 0.5f));
    engine.loadSignal (1, constant (48000, 1, 0.5f));
    auto& p = *engine.processor;
    // A folder is set beforehand so that the test can see that the load does not change it.
    p.setSampleFolder (folder.folder, 0);
    p.tracks[0].message = "earlier message";

    juce::MidiBuffer midi;
    // Voices are taken in the order of the strokes, so slot 0 gets voices 0 and 2 and slot 1 gets
    // voice 1 between them.
    addNote (midi, 0, 0);
    addNote (midi, 1, 0);
    addNote (midi, 0, 10);
    engine.render (100, midi);
    ASSERT_EQ (engine.activeVoices(), 3);

    const auto file = writeAudio (folder.file ("new kick.wav"), constant (500, 2, 0.25f), 48000.0);
    // A weak pointer, so that the test does not keep the old sample alive itself. It expires only
    // once the track and both voices of the slot have let go of it.
    const std::weak_ptr<const DrumProcessor::Sample> old = p.tracks[0].sample;
    ASSERT_EQ (p.load (0, file), juce::String());
    EXPECT_TRUE (old.expired()); // no voice kept the replaced sample alive

    EXPECT_FALSE (p.voices[0].active);
    EXPECT_EQ (p.voices[0].sample, nullptr);
    EXPECT_FALSE (p.voices[2].active);
    EXPECT_EQ (p.voices[2].sample, nullptr);
    // The voice of the other slot stays active and still shares its track's sample.
    EXPECT_TRUE (p.voices[1].active);
    EXPECT_EQ (p.voices[1].sample, p.tracks[1].sample);

    EXPECT_EQ (p.tracks[0].file, file.getFullPathName());
    EXPECT_EQ (p.tracks[0].message, juce::String());
    EXPECT_EQ (p.tracks[0].folder, folder.folder.getFullPathName()); // loading leaves the folder alone
    EXPECT_EQ (p.tracks[0].sample->buffer.getNumChannels(), 2);

    // Voice 1 had played 100 frames before the load, so position 110 shows that it went on without
    // a restart.
    engine.render (10);
    EXPECT_EQ (p.voices[1].position, 110.0);
    EXPECT_EQ (engine.activeVoices(), 1);

    // The processor's end releases every sample, playing or not.
    const std::weak_ptr<const DrumProcessor::Sample> playing = p.tracks[1].sample, idle = p.tracks[0].sample;
    // The reference p is no longer valid after this, so only the weak pointers are used from here
    // on.
    engine.processor.reset();
    EXPECT_TRUE (playing.expired());
    EXPECT_TRUE (idle.expired());
}

TEST (Load, SampleFolderRules)
{
    TempFolder folder;
    // The file exists but is not a folder, so the last row tests something other than a missing
    // path.
    const auto file = folder.file ("a.txt");
    file.replaceWithText ("x");

    struct Row
    {
        const char* what;
        juce::File target;
        int slot;
        std::vector<int> changed;
    };

    // A negative slot stands for every slot, and not only -1 does. Slot 9 is the last one, so 10
    // changes nothing, and neither does a target that is not an existing folder.
    const Row rows[] = {
        { "all slots", folder.folder, -1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "any negative slot", folder.folder, -7, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "one slot", folder.folder, 4, { 4 } },
        { "slot 9", folder.folder, 9, { 9 } },
        { "slot 10", folder.folder, 10, {} },
        { "missing folder", folder.file ("missing"), -1, {} },
        { "a file", file, 3, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A new processor for each row, so folders set by one row cannot be taken for the effect
        // of the next.
        DrumProcessor p;
        // The marker text tells a slot that was left alone from one whose folder was cleared.
        for (auto& t : p.tracks)
            t.folder = "before";

        p.setSampleFolder (row.target, row.slot);

        for (int s = 0; s < 10; ++s)
        {
            // Slots outside the row's list must still hold the marker, so a setting that reached
            // too far fails as well as one that missed.
            const bool changed = std::find (row.changed.begin(), row.changed.end(), s) != row.changed.end();
            EXPECT_EQ (p.tracks[(size_t) s].folder, changed ? folder.folder.getFullPathName() : juce::String ("before")) << "slot " << s;
            // Choosing a folder does not load anything into the slots.
            EXPECT_EQ (p.tracks[(size_t) s].sample, nullptr);
        }
    }
}
