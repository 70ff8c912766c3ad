// tavo-render run as a user runs it: a small generated kit, a small generated MIDI file,
// and the WAV it writes read back frame by frame.

#include "TestFixtures.h"
#include "tools/ToolRun.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#if defined(__linux__)
 #include <sys/sysmacros.h> // makedev
#endif
#include <thread>

using namespace tavo::test;

namespace
{
const std::string renderTool = TAVO_RENDER_TOOL;

// The MIDI file below: 960 ticks a quarter note, 120 BPM until tick 1920 (one second),
// 240 BPM after. Kick on ticks 96 and 2000, Snare on ticks 1000 and 2002.
constexpr double kickSeconds[] = { 96.0 / 1920.0, 1.0 + 80.0 / 3840.0 };
// One second holds 1920 ticks at 120 BPM and 3840 at 240, so tick 2002 lies 82 ticks past the
// tempo change, at about 1.02135 s. That is frame 49025 at 48 kHz, just 25 after the kick on tick
// 2000.
constexpr double snareSeconds[] = { 1000.0 / 1920.0, 1.0 + 82.0 / 3840.0 };
constexpr int noteFrames = 2400; // both samples: 50 ms at 48 kHz

// Rounds to the nearest frame instead of cutting off: tick 2000 falls on 45018.75 at 44.1 kHz and
// is expected at 45019. At 48 kHz the four notes fall on whole frames, so 44.1 kHz is what tests
// the rounding.
juce::int64 frameAt (double seconds, double rate) { return (juce::int64) std::llround (seconds * rate); }

juce::File writeMidi (const juce::File& file, int endTick, int noteCount = 4)
{
    juce::MidiMessageSequence tempo, notes;
    auto at = [] (juce::MidiMessage m, double tick) { m.setTimeStamp (tick); return m; };

    // Tempo is given in microseconds per quarter note: 500000 is 120 BPM and 250000 is 240.
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (250000), 1920));

    const std::pair<int, int> allNotes[] = { { 36, 96 }, { 38, 1000 }, { 36, 2000 }, { 38, 2002 } };
    for (int i = 0; i < noteCount; ++i)
    {
        const auto [note, tick] = allNotes[i];
        // The cast to uint8 picks the overload with a velocity from 0 to 127; a plain int would be
        // ambiguous with the one that takes a float.
        notes.addEvent (at (juce::MidiMessage::noteOn (10, note, (juce::uint8) 127), tick));
        notes.addEvent (at (juce::MidiMessage::noteOff (10, note), tick + 48)); // ignored: one-shots
    }
    // A controller among the notes, here channel volume. It can be added after later notes because
    // addEvent inserts by timestamp.
    notes.addEvent (at (juce::MidiMessage::controllerEvent (10, 7, 100), 500));
    notes.addEvent (at (juce::MidiMessage::endOfTrack(), endTick));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (tempo);
    midi.addTrack (notes);

    // FileOutputStream appends to an existing file, so without this a second call on the same path
    // would leave the new MIDI data behind the old.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && midi.writeTo (out));
    return file;
}

// Takes the value in the parameter's own units, such as -1 for hard left, and normalises it, since
// the host call expects 0 to 1. The id must name an existing parameter.
void setParameter (DrumProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Frames where a channel turns from silence to sound: where each note starts. A note's
    first frame enters at a thousandth of its level (the fade-in), far above what is left
    of an ended note, whose filter tail dies away in the smallest normal floats. */
std::vector<int> onsets (const juce::AudioBuffer<float>& b, int channel)
{
    std::vector<int> result;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        bool quietBefore = true;
        // Looks back over up to eight frames. At frame 0 there are none, so sound in the very
        // first frame counts as an onset. Inside a steady note the frames before are loud, so the
        // note is reported once.
        for (int k = juce::jmax (0, i - 8); k < i; ++k)
            quietBefore = quietBefore && std::abs (b.getSample (channel, k)) < 1.0e-20f;

        // A 0.5 sample that enters at a thousandth of its level starts near 0.0005, well above
        // this limit, so the very first frame of the fade-in is the one found.
        if (quietBefore && std::abs (b.getSample (channel, i)) > 1.0e-6f)
            result.push_back (i);
    }
    return result;
}

// The array reference fixes the length at two, so a list of another size does not compile.
std::vector<int> expectedFrames (const double (&seconds)[2], double rate)
{
    return { (int) frameAt (seconds[0], rate), (int) frameAt (seconds[1], rate) };
}

// Folders count too, and sorting makes two listings comparable whatever order the file system
// returns.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// A kit with a 50 ms constant 0.5 on Kick (panned hard left) and Snare (hard right), at
// full volume: each channel is silent exactly until its slot's note and sounds from it.
class RenderTool : public ::testing::Test
{
protected:
    // Builds the kit from a processor's own state: load the samples, set the parameters, then
    // write what getStateInformation gives to a file. load returns an empty string on success.
    void SetUp() override
    {
        kick = writeAudio (temp.file ("kick.wav"), constant (noteFrames, 1, 0.5f), 48000.0);
        snare = writeAudio (temp.file ("snare.wav"), constant (noteFrames, 1, 0.5f), 48000.0);

        DrumProcessor p;
        ASSERT_EQ (p.load (0, kick), juce::String());
        ASSERT_EQ (p.load (1, snare), juce::String());
        // Hard left and hard right give each slot a channel to itself, so notes that overlap in
        // time, such as those at frames 49000 and 49025, can still be told apart.
        setParameter (p, "0_pan", -1.0f);
        setParameter (p, "1_pan", 1.0f);
        setParameter (p, "0_volume", 1.0f);
        setParameter (p, "1_volume", 1.0f);

        juce::MemoryBlock state;
        p.getStateInformation (state);
        kit = temp.file ("Test.tavokit");
        ASSERT_TRUE (kit.replaceWithData (state.getData(), state.getSize()));

        midi = writeMidi (temp.file ("groove.mid"), 3840); // ends at 1.5 s
        outFolder = temp.file ("out");
        ASSERT_TRUE (outFolder.createDirectory());
    }

    ToolRun render (const juce::File& out, std::vector<std::string> extra = {}, bool onTerminal = false)
    {
        return render (out.getFullPathName().toStdString(), extra, onTerminal);
    }

    ToolRun render (const std::string& out, std::vector<std::string> extra = {}, bool onTerminal = false)
    {
        std::vector<std::string> args { "--kit", kit.getFullPathName().toStdString(), "--midi", midi.getFullPathName().toStdString(),
                                        "--out", out };
        args.insert (args.end(), extra.begin(), extra.end());
        return runTool (renderTool, args, {}, onTerminal);
    }

    TempFolder temp;
    juce::File kick, snare, kit, midi, outFolder;
};

TEST_F (RenderTool, NotesStartAtTheirExactFramesForAnyRateAndBlockSize)
{
    juce::MemoryBlock first;

    // At 48 kHz the first kick is at frame 2400, which is not a multiple of 512, 64, 1000 or 37,
    // so it has to start inside a block: with 512, at offset 352 of the fifth one.
    for (auto [rate, block] : { std::pair { 48000, 512 }, { 48000, 64 }, { 48000, 1000 }, { 48000, 37 }, { 44100, 512 }, { 96000, 4096 } })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
        const auto out = outFolder.getChildFile ("notes-" + juce::String (rate) + "-" + juce::String (block) + ".wav");
        // A fixed tail makes the length known in advance; with the default one it would depend on
        // when the sound dies away.
        const auto run = render (out, { "--float", "--tail", "0.25", "--rate", std::to_string (rate), "--block", std::to_string (block) });
        ASSERT_EQ (run.code, 0) << run.err;

        double fileRate = 0.0;
        const auto audio = readAudio (out, &fileRate);
        ASSERT_EQ (audio.getNumChannels(), 2);
        EXPECT_EQ (fileRate, (double) rate);
        // 1.75 s is 84000 frames at 48 kHz, 77175 at 44.1 kHz and 168000 at 96 kHz.
        EXPECT_EQ (audio.getNumSamples(), frameAt (1.5 + 0.25, rate)) << "MIDI end plus the tail";

        // At 48 kHz this means frames 2400 and 49000 on the left, 25000 and 49025 on the right.
        // Comparing whole lists also rejects extra onsets, such as one set off by a note-off.
        EXPECT_EQ (onsets (audio, 0), expectedFrames (kickSeconds, rate)) << "Kick, left";
        EXPECT_EQ (onsets (audio, 1), expectedFrames (snareSeconds, rate)) << "Snare, right";

        // The block size is the host's business: at one rate the samples are identical.
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        // The first 48 kHz run, with blocks of 512, becomes the reference. Files at other rates
        // hold different samples and are left out of the comparison.
        if (rate == 48000 && first.isEmpty())
        {
            first = bytes;
        }
        else if (rate == 48000)
        {
            EXPECT_TRUE (bytes == first);
        }
    }
}

TEST_F (RenderTool, PlaysTheKitWithItsNotes)
{
    // The same kit with the kick and the snare notes swapped.
    DrumProcessor p;
    ASSERT_EQ (p.openKit (kit), juce::String());
    // The pans stay with the slots, so the swap shows as each channel sounding at the other's
    // times.
    p.setNoteSlot (36, 1);
    p.setNoteSlot (38, 0);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // render picks up the swapped kit through this member.
    kit = temp.file ("Swapped.tavokit");
    ASSERT_TRUE (kit.replaceWithData (state.getData(), state.getSize()));

    const auto out = outFolder.getChildFile ("swapped.wav");
    const auto run = render (out, { "--float", "--tail", "0.25" });
    ASSERT_EQ (run.code, 0) << run.err;

    const auto audio = readAudio (out);
    ASSERT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (onsets (audio, 0), expectedFrames (snareSeconds, 48000.0)) << "Kick, left, on the snare's notes";
    EXPECT_EQ (onsets (audio, 1), expectedFrames (kickSeconds, 48000.0)) << "Snare, right, on the kick's notes";
}

// Other programs' kits play as imported: each instrument on its General MIDI note, with
// the pan its author set, and the import's summary on stderr.
TEST_F (RenderTool, PlaysHydrogenAndSfzKitsAsImported)
{
    // The sample names are relative to the SFZ file, which sits beside kick.wav and snare.wav. Pan
    // runs from -100 to 100 here, against -1 to 1 in the kit's own parameters.
    const auto sfz = temp.file ("Kit.sfz");
    ASSERT_TRUE (sfz.replaceWithText ("<region> sample=kick.wav key=36 pan=-100\n<region> sample=snare.wav key=38 pan=100\n"));

    const auto hydrogen = temp.file ("Hydrogen");
    ASSERT_TRUE (hydrogen.createDirectory());
    // drumkit.xml names its samples without a path, so they are copied into its own folder.
    kick.copyFileTo (hydrogen.getChildFile ("kick.wav"));
    snare.copyFileTo (hydrogen.getChildFile ("snare.wav"));
    // No note number is written in this XML. The instruments must still end up on notes 36 and 38
    // for the onsets below to match.
    ASSERT_TRUE (hydrogen.getChildFile ("drumkit.xml")
                     .replaceWithText ("<drumkit_info><name>H</name><instrumentList>"
                                       "<instrument><name>Kick</name><pan_L>1</pan_L><pan_R>0</pan_R><filename>kick.wav</filename></instrument>"
                                       "<instrument><name>Snare</name><pan_L>0</pan_L><pan_R>1</pan_R><filename>snare.wav</filename></instrument>"
                                       "</instrumentList></drumkit_info>"));

    // The Hydrogen kit goes in twice, once as its folder and once as the XML inside it, and both
    // must give the same notes. The three source names differ, so no render overwrites another.
    for (const auto& source : { sfz, hydrogen, hydrogen.getChildFile ("drumkit.xml") })
    {
        kit = source;
        const auto out = outFolder.getChildFile (source.getFileName() + ".wav");
        const auto run = render (out, { "--float", "--tail", "0.25" });
        ASSERT_EQ (run.code, 0) << run.err;
        EXPECT_TRUE (run.err.find ("2 instruments, 2 samples") != std::string::npos) << run.err;

        const auto audio = readAudio (out);
        ASSERT_EQ (audio.getNumChannels(), 2);
        EXPECT_EQ (onsets (audio, 0), expectedFrames (kickSeconds, 48000.0)) << source.getFileName() << ": Kick, left";
        EXPECT_EQ (onsets (audio, 1), expectedFrames (snareSeconds, 48000.0)) << source.getFileName() << ": Snare, right";
    }
}

TEST_F (RenderTool, Writes24BitByDefaultAndEndsWhenTheLastSoundHasDied)
{
    // A file that ends on its last note: without --tail the render goes on until that
    // note has played out, and no further than its filter's last audible frame.
    midi = writeMidi (midi, 2002);
    const auto out = outFolder.getChildFile ("tail.wav");
    const auto run = render (out);
    ASSERT_EQ (run.code, 0) << run.err;

    unsigned int bits = 0;
    const auto audio = readAudio (out, nullptr, &bits);
    EXPECT_EQ (bits, 24u);
    EXPECT_EQ (onsets (audio, 1), expectedFrames (snareSeconds, 48000.0));

    // Index of the last note's final frame: 49025 + 2400 - 1 = 51424. The length may exceed it by
    // 100 frames at most, about 2 ms for the filter to settle.
    const auto lastNoteEnd = frameAt (snareSeconds[1], 48000.0) + noteFrames - 1;
    EXPECT_GE (audio.getNumSamples(), lastNoteEnd);
    EXPECT_LE (audio.getNumSamples(), lastNoteEnd + 100);
    EXPECT_GT (audio.getMagnitude (1, audio.getNumSamples() - 200, 200), 0.0f) << "the end is the sound's end, not silence";
}

// With the default tail the render ends where the sound has died away, whatever the host's
// blocks. Samples that decay through zero into values below 24-bit resolution put quiet
// frames on both sides of block boundaries, where a block's end waits to see whether sound
// follows: each frame must be written alike wherever the blocks fall.
TEST_F (RenderTool, DefaultTailGivesTheSameBytesForAnyBlockSize)
{
    // 150 Hz at 48 kHz makes a cycle of 320 frames, so the wave passes through zero every 160.
    const double step = 2.0 * juce::MathConstants<double>::pi * 150.0 / 48000.0;
    // Over its one second the envelope falls by a factor of e^-17.5, to about 1.3e-8. It drops
    // below one 24-bit step, about 1.2e-7, near 0.87 s, which leaves a long quiet stretch for
    // block boundaries to cut through.
    const auto decay = signal (48000, [&] (int i) { return 0.5 * std::exp (-17.5 * i / 48000.0) * std::sin (step * i); });
    // Overwrites the files the kit already points at, so the kit itself needs no change.
    writeAudio (kick, decay, 48000.0);
    writeAudio (snare, decay, 48000.0);
    midi = writeMidi (midi, 2002); // ends on its last note: the tail is all decay

    for (const bool asFloat : { false, true })
    {
        // Starts afresh for each format, since a 24-bit file and a float file can't have the same
        // bytes.
        juce::MemoryBlock first;
        // With blocks of 1 every frame sits on a boundary, and that run gives the reference; with
        // 4096 few do.
        for (const int block : { 1, 16, 64, 1024, 4096 })
        {
            SCOPED_TRACE (juce::String (asFloat ? "float" : "24-bit") + ", blocks of " + juce::String (block));
            const auto out = outFolder.getChildFile ("decay-" + juce::String (block) + (asFloat ? "-float" : "") + ".wav");
            std::vector<std::string> extra { "--block", std::to_string (block) };
            if (asFloat)
                extra.push_back ("--float");
            const auto run = render (out, extra);
            ASSERT_EQ (run.code, 0) << run.err;

            juce::MemoryBlock bytes;
            ASSERT_TRUE (out.loadFileAsData (bytes));
            if (first.isEmpty())
                first = bytes;
            else
                EXPECT_TRUE (bytes == first) << bytes.getSize() << " bytes, against " << first.getSize();
        }
    }
}

TEST_F (RenderTool, SummaryLineMatchesTheFileItWrote)
{
    const auto out = outFolder.getChildFile ("summary.wav");
    const auto run = render (out, { "--float", "--tail", "0.25" });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");

    const auto audio = readAudio (out);
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);
    const auto peakDb = 20.0 * std::log10 ((double) juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()),
                                                                audio.getMagnitude (1, 0, audio.getNumSamples())));
    const auto rmsDb = 20.0 * std::log10 (std::sqrt (sum / (2.0 * audio.getNumSamples())));

    const std::regex summary (R"(^(.+) : ([0-9.]+) s à 48000 Hz, 32 bits flottants, crête (-?[0-9.]+) dBFS, RMS (-?[0-9.]+) dBFS, ([0-9.]+)x le temps réel\n$)");
    std::smatch m;
    ASSERT_TRUE (std::regex_match (run.out, m, summary)) << run.out;
    EXPECT_EQ (m[1].str(), out.getFullPathName().toStdString());
    EXPECT_EQ (m[2].str(), "1.750");
    EXPECT_NEAR (std::stod (m[3].str()), peakDb, 0.051);
    EXPECT_NEAR (std::stod (m[4].str()), rmsDb, 0.051);
    EXPECT_NEAR (peakDb, -6.0, 0.5) << "a 0.5 constant at full volume, hard-panned";
    EXPECT_GT (std::stod (m[5].str()), 0.0);
}

TEST_F (RenderTool, MissingSampleIsNamedAndTheRestRenders)
{
    ASSERT_TRUE (snare.deleteFile());
    const auto out = outFolder.getChildFile ("missing.wav");
    const auto run = render (out, { "--float", "--tail", "0" });
    ASSERT_EQ (run.code, 0) << run.err;

    const auto lines = run.errorLines();
    ASSERT_EQ (lines.size(), 1) << run.err;
    EXPECT_EQ (lines[0], "tavo-render: Snare : " + snare.getFullPathName() + " (Sample introuvable : snare.wav)");

    const auto audio = readAudio (out);
    EXPECT_EQ (onsets (audio, 0), expectedFrames (kickSeconds, 48000.0));
    EXPECT_EQ (audio.getMagnitude (1, 0, audio.getNumSamples()), 0.0f);

    // A sample that is there but no sound keeps the load's own text.
    ASSERT_TRUE (snare.replaceWithText ("not a sound"));
    const auto unreadable = render (out, { "--float", "--tail", "0" });
    EXPECT_EQ (unreadable.code, 0) << unreadable.err;
    EXPECT_EQ (unreadable.errorLines(),
               juce::StringArray ("tavo-render: Snare : " + snare.getFullPathName() + " (" + DrumProcessor::unreadableText + ")"));
}

TEST_F (RenderTool, AKitWithEverySampleMissingIsRefusedWithItsSamplesNamed)
{
    ASSERT_TRUE (snare.deleteFile() && kick.deleteFile());
    const auto out = outFolder.getChildFile ("nothing.wav");
    const auto run = render (out);

    EXPECT_EQ (run.code, 6) << run.err;
    const auto lines = run.errorLines();
    ASSERT_EQ (lines.size(), 3) << run.err;
    EXPECT_EQ (lines[0], "tavo-render: Kick : " + kick.getFullPathName() + " (Sample introuvable : kick.wav)");
    EXPECT_EQ (lines[1], "tavo-render: Snare : " + snare.getFullPathName() + " (Sample introuvable : snare.wav)");
    EXPECT_TRUE (lines[2].startsWith ("tavo-render: aucun son")) << lines[2];
    EXPECT_FALSE (out.exists());
    EXPECT_TRUE (juce::String (runTool (renderTool, { "--help" }).out).contains ("6 no sound at all"));
}

TEST_F (RenderTool, FindsSamplesThatMovedWithTheKit)
{
    // The kit goes elsewhere under another name, Kick into "<kit name> Samples" beside it,
    // Snare beside the kit itself; neither is left where the kit says.
    const auto moved = temp.file ("Moved");
    ASSERT_TRUE (moved.getChildFile ("Travel Samples").createDirectory());
    ASSERT_TRUE (kit.moveFileTo (moved.getChildFile ("Travel.tavokit")));
    ASSERT_TRUE (kick.moveFileTo (moved.getChildFile ("Travel Samples/kick.wav")));
    ASSERT_TRUE (snare.moveFileTo (moved.getChildFile ("snare.wav")));
    kit = moved.getChildFile ("Travel.tavokit");

    const auto out = outFolder.getChildFile ("moved.wav");
    const auto run = render (out, { "--float", "--tail", "0" });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.errorLines(), juce::StringArray (juce::String::fromUTF8 ("tavo-render: 2 samples retrouv\xc3\xa9s pr\xc3\xa8s du kit")));

    const auto audio = readAudio (out);
    EXPECT_EQ (onsets (audio, 0), expectedFrames (kickSeconds, 48000.0));
    EXPECT_EQ (onsets (audio, 1), expectedFrames (snareSeconds, 48000.0));
}

// Nothing but a regular file is ever replaced: a link is followed to its file and stays a
// link, a device or a pipe is written straight through and stays what it was, and "-" is
// the standard output. Every target gets the same bytes as a plain file, except that a
// stream, which cannot go back, says "up to the end" for the RIFF and data lengths.
TEST_F (RenderTool, LinksDevicesPipesAndStandardOutputAreWrittenThroughNotReplaced)
{
    const auto plain = outFolder.getChildFile ("plain.wav");
    ASSERT_EQ (render (plain, { "--tail", "0.1" }).code, 0);
    auto bytesOf = [] (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    };
    const auto expected = bytesOf (plain);
    ASSERT_GT (expected.getSize(), 1000u);

    auto streamed = expected;
    const auto* bytes = static_cast<const char*> (expected.getData());
    const auto data = (size_t) (std::search (bytes, bytes + expected.getSize(), "data", "data" + 4) - bytes);
    ASSERT_LT (data, 200u);
    std::memset (static_cast<char*> (streamed.getData()) + 4, 0xff, 4);
    std::memset (static_cast<char*> (streamed.getData()) + data + 4, 0xff, 4);

    bool madeDevice = false;
    auto mode = [] (const juce::File& f)
    {
        struct stat info {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0u;
    };

    {
        SCOPED_TRACE ("a link to an older render");
        const auto real = outFolder.getChildFile ("real.wav"), link = outFolder.getChildFile ("link.wav");
        ASSERT_TRUE (real.replaceWithText ("old"));
        ASSERT_TRUE (real.createSymbolicLink (link, true));
        const auto run = render (link, { "--tail", "0.1" });
        EXPECT_EQ (run.code, 0) << run.err;
        EXPECT_EQ (mode (link), (unsigned) S_IFLNK);
        EXPECT_TRUE (bytesOf (real) == expected);
    }

    {
        SCOPED_TRACE ("a pipe");
        const auto pipe = outFolder.getChildFile ("pipe");
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        juce::MemoryBlock read;
        std::thread reader ([&]
                            {
                                juce::FileInputStream in (pipe); // blocks until the tool opens its end
                                in.readIntoMemoryBlock (read);
                            });
        const auto run = render (pipe, { "--tail", "0.1" });
        reader.join();
        EXPECT_EQ (run.code, 0) << run.err;
        EXPECT_EQ (mode (pipe), (unsigned) S_IFIFO);
        EXPECT_TRUE (read == streamed) << read.getSize() << " bytes";
    }

    {
        SCOPED_TRACE ("standard output");
        const auto run = render (std::string ("-"), { "--tail", "0.1" });
        EXPECT_EQ (run.code, 0) << run.err;
        EXPECT_TRUE (juce::MemoryBlock (run.out.data(), run.out.size()) == streamed) << run.out.size() << " bytes";
        EXPECT_TRUE (juce::String (run.err).startsWith ("- : 1.600 s")) << run.err;
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("-").exists());
    }

    {
        // A null device of the test's own (making one needs the right to); never the system's.
        const auto device = outFolder.getChildFile ("null");
        madeDevice = mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev (1, 3)) == 0;
        if (madeDevice)
        {
            SCOPED_TRACE ("a character device");
            const auto run = render (device, { "--tail", "0.1" });
            EXPECT_EQ (run.code, 0) << run.err;
            EXPECT_EQ (mode (device), (unsigned) S_IFCHR);

            const auto viaLink = outFolder.getChildFile ("null link");
            ASSERT_TRUE (device.createSymbolicLink (viaLink, true));
            EXPECT_EQ (render (viaLink, { "--tail", "0.1" }).code, 0);
            EXPECT_EQ (mode (device), (unsigned) S_IFCHR);
            EXPECT_EQ (mode (viaLink), (unsigned) S_IFLNK);
        }
    }

    // No temporary file left anywhere.
    EXPECT_EQ (filesIn (outFolder).joinIntoString (" "),
               juce::String (madeDevice ? "link.wav null null link pipe plain.wav real.wav" : "link.wav pipe plain.wav real.wav"));
}

TEST_F (RenderTool, BadInputGetsOneLineAnExitCodeAndNoFile)
{
    const auto folderAsKit = temp.file ("a folder.tavokit");
    const auto emptyKit = temp.file ("empty.tavokit");
    const auto textKit = temp.file ("text.tavokit");
    const auto otherKit = temp.file ("other.tavokit");
    const auto badMidi = temp.file ("bad.mid");
    ASSERT_TRUE (folderAsKit.createDirectory());
    ASSERT_TRUE (emptyKit.create());
    ASSERT_TRUE (textKit.replaceWithText ("<TAVO_DRUM_BOX/>"));
    ASSERT_TRUE (badMidi.replaceWithText ("MThd, or so it says"));
    {
        juce::MemoryBlock other;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOME_OTHER_PLUGIN"), other);
        ASSERT_TRUE (otherKit.replaceWithData (other.getData(), other.getSize()));
    }

    const auto kitPath = kit.getFullPathName().toStdString();
    const auto midiPath = midi.getFullPathName().toStdString();
    const auto out = outFolder.getChildFile ("out.wav").getFullPathName().toStdString();
    const auto p = [] (const juce::File& f) { return f.getFullPathName().toStdString(); };

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int code;
        juce::String text;
    };

    const Case cases[] = {
        { "missing kit", { "--kit", p (temp.file ("nope.tavokit")), "--out", out }, 3, "Kit illisible" },
        { "folder as kit", { "--kit", p (folderAsKit), "--out", out }, 3, "Kit illisible" },
        { "empty kit", { "--kit", p (emptyKit), "--out", out }, 3, "Format de kit invalide" },
        { "text kit", { "--kit", p (textKit), "--out", out }, 3, "Format de kit invalide" },
        { "another plug-in's state", { "--kit", p (otherKit), "--out", out }, 3, "Format de kit invalide" },
        { "missing MIDI", { "--kit", kitPath, "--midi", p (temp.file ("nope.mid")), "--out", out }, 4, "Fichier MIDI illisible" },
        { "not MIDI", { "--kit", kitPath, "--midi", p (badMidi), "--out", out }, 4, "Fichier MIDI illisible" },
        { "output folder missing", { "--kit", kitPath, "--midi", midiPath, "--out", p (outFolder.getChildFile ("no/out.wav")) }, 5, juce::String::fromUTF8 ("\xc3\xa9" "criture impossible") },
        { "output is a folder", { "--kit", kitPath, "--midi", midiPath, "--out", p (outFolder.getChildFile ("sub")) }, 5, juce::String::fromUTF8 ("\xc3\xa9" "criture impossible") },
        { "no output", { "--kit", kitPath }, 2, "--out est obligatoire" },
        { "no kit", { "--out", out }, 2, "--kit est obligatoire" },
        { "unknown option", { "--kit", kitPath, "--out", out, "--loud" }, 2, "option inconnue --loud" },
        { "value missing", { "--out", out, "--kit" }, 2, "--kit demande une valeur" },
        { "rate not a number", { "--kit", kitPath, "--out", out, "--rate", "fast" }, 2, "--rate" },
        { "rate too low", { "--kit", kitPath, "--out", out, "--rate", "100" }, 2, "--rate" },
        { "block of zero", { "--kit", kitPath, "--out", out, "--block", "0" }, 2, "--block" },
        { "fractional block", { "--kit", kitPath, "--out", out, "--block=2.5" }, 2, "--block" },
        { "negative tail", { "--kit", kitPath, "--out", out, "--tail", "-1" }, 2, "--tail" },
        { "unknown quality", { "--kit", kitPath, "--out", out, "--quality", "best" }, 2, "--quality attend standard ou high" },
    };

    ASSERT_TRUE (outFolder.getChildFile ("sub").createDirectory());
    const auto before = filesIn (outFolder);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (renderTool, c.args);
        EXPECT_EQ (run.code, c.code) << run.err;
        EXPECT_EQ (run.out, "");

        const auto lines = run.errorLines();
        ASSERT_EQ (lines.size(), 1) << run.err;
        EXPECT_TRUE (lines[0].startsWith ("tavo-render: " + c.text)) << lines[0];
        EXPECT_EQ (filesIn (outFolder), before) << "nothing written, nothing left behind";
    }
}

// The kit's quality="high" plays in "Haute"; --quality overrides the kit either way. A
// 16 kHz tone in a 44.1 kHz file tells the two apart: "Standard" leaves its image at
// 19.9 kHz, "Haute" does not.
TEST_F (RenderTool, FollowsTheKitsQualityUnlessToldOtherwise)
{
    // Sampled at 44.1 kHz, a 16 kHz tone has an image at 44.1 - 16 = 28.1 kHz. In the 48 kHz
    // output that folds back to 48 - 28.1 = 19.9 kHz, the frequency measured below.
    const double step = 2.0 * juce::MathConstants<double>::pi * 16000.0 / 44100.0;
    const auto tone = writeAudio (temp.file ("tone.wav"), signal (22050, [&] (int i) { return 0.5 * std::sin (step * i); }), 44100.0);

    // Saves a kit that has just the tone, on slot 0, in the given quality, and returns its path.
    auto kitFile = [&] (bool high)
    {
        DrumProcessor p;
        EXPECT_EQ (p.load (0, tone), juce::String());
        p.setHighQuality (high);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        const auto file = temp.file (high ? "High.tavokit" : "Standard.tavokit");
        EXPECT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
        return file.getFullPathName().toStdString();
    };

    const auto highKit = kitFile (true), standardKit = kitFile (false);

    // Writes to the same output file at each call, which works because the audio is read into
    // memory before returning.
    auto play = [&] (const std::string& kitPath, std::vector<std::string> extra)
    {
        const auto out = outFolder.getChildFile ("tone.wav");
        std::vector<std::string> args { "--kit", kitPath, "--midi", midi.getFullPathName().toStdString(), "--out",
                                        out.getFullPathName().toStdString(), "--float", "--tail", "0" };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto run = runTool (renderTool, args);
        EXPECT_EQ (run.code, 0) << run.err;
        return readAudio (out);
    };

    // The level of the 19.9 kHz image against the tone's, over the first note's steady part.
    auto imageBelowTone = [] (const juce::AudioBuffer<float>& audio)
    {
        // Skips 2000 frames at the start of the note. The half-second tone fills frames 2400 to
        // 26400 and the measurement covers 4400 to 20400, clear of both ends.
        const int from = (int) frameAt (kickSeconds[0], 48000.0) + 2000;
        // Correlates the audio with a complex wave at one frequency. The half-sine weight fades
        // both ends of the stretch, which keeps leakage from the strong tone from hiding a weak
        // image. The sum is left unscaled because it is used in a ratio, where the scale cancels.
        auto level = [&] (double frequency)
        {
            std::complex<double> sum;
            for (int i = 0; i < 16000; ++i)
                sum += (double) audio.getSample (0, from + i) * std::sin (juce::MathConstants<double>::pi * i / 16000.0)
                     * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / 48000.0 * i);
            return std::abs (sum);
        };
        // A larger result means a quieter image: 90 dB is about 1/31600 of the tone's amplitude,
        // 20 dB a tenth.
        return 20.0 * std::log10 (level (16000.0) / level (19900.0));
    };

    const auto high = play (highKit, {});
    EXPECT_GT (imageBelowTone (high), 90.0);
    // Here the option lowers a high kit, and further down it raises a standard one, so both
    // directions are covered.
    EXPECT_LT (imageBelowTone (play (highKit, { "--quality", "standard" })), 20.0);
    EXPECT_LT (imageBelowTone (play (standardKit, {})), 20.0);

    const auto overridden = play (standardKit, { "--quality=high" });
    // An ASSERT because memcmp reads high's frame count from both buffers, so the lengths must be
    // equal first.
    ASSERT_EQ (overridden.getNumSamples(), high.getNumSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (overridden.getReadPointer (c), high.getReadPointer (c), sizeof (float) * (size_t) high.getNumSamples()), 0);
}

TEST_F (RenderTool, ShowsProgressOnlyOnATerminal)
{
    const auto out = outFolder.getChildFile ("progress.wav");

    const auto onTerminal = render (out, { "--tail", "0.25" }, true);
    ASSERT_EQ (onTerminal.code, 0);
    // The carriage return takes the cursor back to the start of the line, so the bar is redrawn in
    // place.
    EXPECT_NE (onTerminal.err.find ("\r["), std::string::npos) << onTerminal.err;
    EXPECT_NE (onTerminal.err.find ("] 100%"), std::string::npos) << onTerminal.err;
    // These last four characters are a carriage return and the terminal sequence that erases to
    // the end of the line.
    EXPECT_EQ (onTerminal.err.substr (onTerminal.err.size() - 4), "\r\033[K") << "the bar is wiped before the summary";

    const auto toFile = render (out, { "--tail", "0.25" });
    ASSERT_EQ (toFile.code, 0);
    EXPECT_EQ (toFile.err, "");

    // Renders of a second or less finish before a bar would be worth drawing.
    midi = writeMidi (midi, 1200, 2); // ends at 0.625 s
    // The two notes left both start before tick 1200, and 1200 / 1920 is 0.625 s with no tail
    // added, so even a terminal gets no bar.
    const auto shortRender = render (out, { "--tail", "0" }, true);
    ASSERT_EQ (shortRender.code, 0);
    EXPECT_EQ (shortRender.err, "");
}
