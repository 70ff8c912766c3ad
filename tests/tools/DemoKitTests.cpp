// The demo kit: written by the project's own code, stable to the byte, never over the
// user's kit, and a groove through it that sounds without clipping.

#include "state/DemoKit.h"
#include "TestFixtures.h"
#include "tools/ToolRun.h"

#include <map>
#include <set>

using namespace tavo::test;

namespace
{
// Gives back an empty block when the file can't be read. The failed read raises nothing here, so a
// missing file shows up as a mismatch against known bytes.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b; // loadFileAsData appends: always a fresh block
    f.loadFileAsData (b);
    return b;
}

const std::string renderTool = TAVO_RENDER_TOOL;
const std::string demoKitTool = TAVO_DEMO_KIT_TOOL;

// Contents and time are both kept because equal bytes alone can't tell an untouched file from one
// rewritten with the same content.
struct Snapshot
{
    juce::MemoryBlock bytes;
    juce::Time modified;
};

// Walks the whole tree under root and keys each file by its relative path, such as "TAVO Drum
// Box/Samples/Demo/Kick.wav", so two calls can be compared name by name. Folders are not recorded.
std::map<juce::String, Snapshot> snapshot (const juce::File& root)
{
    std::map<juce::String, Snapshot> files;
    for (const auto& f : root.findChildFiles (juce::File::findFiles, true))
    {
        Snapshot s;
        s.bytes = bytesOf (f);
        s.modified = f.getLastModificationTime();
        files[f.getRelativePathFrom (root)] = s;
    }
    return files;
}
} // namespace

// GoogleTest builds a fresh fixture, and so a new TempFolder, for each test.
class DemoKitFolder : public ::testing::Test
{
protected:
    TempFolder temp;
    // Must stay declared after temp: members are initialised in declaration order and this one
    // reads temp.folder. It is just a path and creates nothing on disk, so a test that writes into
    // it by itself has to create it first.
    juce::File kits = temp.folder.getChildFile ("TAVO Drum Box").getChildFile ("Kits");
};

TEST_F (DemoKitFolder, GeneratedTwiceGivesTheSameFilesUntouched)
{
    const auto first = DemoKit::make (kits, false);
    ASSERT_EQ (first.outcome, DemoKit::Outcome::written) << first.error;
    EXPECT_EQ (first.samplesWritten, DrumProcessor::numSlots);
    EXPECT_EQ (first.kit, kits.getChildFile ("TAVO Demo.tavokit"));

    const auto before = snapshot (temp.folder);
    // Count and names work together: with exactly 11 files, ten of them found by slot name and the
    // kit's path checked above, there is no room for a stray file.
    ASSERT_EQ (before.size(), 11u) << "ten samples and the kit";
    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
        EXPECT_EQ (before.count ("TAVO Drum Box/Samples/Demo/" + DrumProcessor::slotNames[slot] + ".wav"), 1u);

    juce::Thread::sleep (20); // so that a rewrite would show in the modification times

    const auto second = DemoKit::make (kits, false);
    EXPECT_EQ (second.outcome, DemoKit::Outcome::unchanged);
    EXPECT_EQ (second.samplesWritten, 0);

    const auto after = snapshot (temp.folder);
    // Equal sizes plus a successful lookup of every earlier name prove that the two sets of files
    // are the same; at() throws if a name has gone.
    ASSERT_EQ (after.size(), before.size());
    for (const auto& [name, s] : before)
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (after.at (name).bytes == s.bytes);
        EXPECT_EQ (after.at (name).modified, s.modified);
    }

    // A damaged sample is put right; the kit itself is not rewritten for it.
    const auto kickFile = DemoKit::sampleFolder (kits).getChildFile ("Kick.wav");
    ASSERT_TRUE (kickFile.replaceWithText ("not audio"));
    const auto third = DemoKit::make (kits, false);
    // The outcome speaks for the kit file and samplesWritten for the samples, so one repaired
    // sample gives unchanged together with 1.
    EXPECT_EQ (third.outcome, DemoKit::Outcome::unchanged);
    EXPECT_EQ (third.samplesWritten, 1);
    EXPECT_TRUE (snapshot (temp.folder).at ("TAVO Drum Box/Samples/Demo/Kick.wav").bytes == before.at ("TAVO Drum Box/Samples/Demo/Kick.wav").bytes);
}

TEST_F (DemoKitFolder, EverySlotLoadsFromTheKitAsTheEditorOpensIt)
{
    const auto made = DemoKit::make (kits, false);
    ASSERT_EQ (made.outcome, DemoKit::Outcome::written) << made.error;

    const auto bytes = bytesOf (made.kit);
    // Returns null for data that is not in JUCE's binary XML wrapper, hence the ASSERT before xml
    // is used.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TAVO_DRUM_BOX"));
    EXPECT_EQ (xml->getStringAttribute ("kitName"), "TAVO Demo");
    EXPECT_EQ (xml->getStringAttribute ("kitFolder"), kits.getFullPathName());

    DrumProcessor p;
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (p.getProgramName (0), "TAVO Demo");

    std::set<float> pans;
    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        SCOPED_TRACE (DrumProcessor::slotNames[slot]);
        const auto& track = p.tracks[(size_t) slot];
        const auto expected = DemoKit::sampleFolder (kits).getChildFile (DrumProcessor::slotNames[slot] + ".wav");
        EXPECT_EQ (track.message, juce::String());
        // An ASSERT because the lines below dereference the sample. A failure here leaves the
        // whole test, not just this slot.
        ASSERT_NE (track.sample, nullptr);
        EXPECT_EQ (track.file, expected.getFullPathName());
        EXPECT_EQ (track.folder, DemoKit::sampleFolder (kits).getFullPathName()) << "the browser opens on the demo samples";
        EXPECT_EQ (track.sample->sampleRate, 48000.0);

        // A one-shot: short, starting with sound and ending on silence.
        const auto& b = track.sample->buffer;
        // 48000 frames at 48 kHz is one second at most. The next check looks at the first 480
        // frames, 10 ms, cut down by jmin when the buffer is shorter, and the last one wants an
        // exact zero, so that the sample doesn't end on a step.
        EXPECT_LE (b.getNumSamples(), 48000);
        EXPECT_GT (b.getMagnitude (0, 0, juce::jmin (480, b.getNumSamples())), 0.1f);
        EXPECT_EQ (b.getSample (0, b.getNumSamples() - 1), 0.0f);
        // The set folds equal pans together, so more than 3 entries means at least four different
        // positions.
        pans.insert (p.value (slot, "pan"));
    }
    EXPECT_GT (pans.size(), 3u) << "the kit is spread across the stereo field";
}

TEST_F (DemoKitFolder, AKitOfTheUsersIsNeverOverwritten)
{
    // The user saved a kit of their own under the demo's name, and another one beside it.
    ASSERT_TRUE (kits.createDirectory());
    const auto theirs = kits.getChildFile ("TAVO Demo.tavokit");
    const auto other = kits.getChildFile ("Mine.tavokit");
    DrumProcessor p;
    // Gives the user's state the demo's own name, so neither the file name nor kitName can be what
    // tells the two apart.
    p.parameters.state.setProperty ("kitName", "TAVO Demo", nullptr);
    juce::MemoryBlock userKit;
    p.getStateInformation (userKit);
    ASSERT_TRUE (theirs.replaceWithData (userKit.getData(), userKit.getSize()));
    ASSERT_TRUE (other.replaceWithData (userKit.getData(), userKit.getSize()));

    const auto kept = DemoKit::make (kits, false);
    EXPECT_EQ (kept.outcome, DemoKit::Outcome::kept);
    EXPECT_TRUE (bytesOf (theirs) == userKit);

    const auto replaced = DemoKit::make (kits, true);
    EXPECT_EQ (replaced.outcome, DemoKit::Outcome::written);
    const auto now = bytesOf (theirs);
    EXPECT_FALSE (now == userKit);
    // file0 holds the first slot's sample path. Finding the demo's Kick there shows that the new
    // bytes are the demo kit and not merely different ones.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize())->getStringAttribute ("file0"),
               DemoKit::sampleFolder (kits).getChildFile ("Kick.wav").getFullPathName());
    EXPECT_TRUE (bytesOf (other) == userKit) << "only the demo's own file is ever replaced";
}

TEST_F (DemoKitFolder, DemoGroovePlaysEverySlotAndSoundsWithoutClipping)
{
    std::set<int> notes;
    for (const auto* e : DemoKit::groove())
    {
        EXPECT_TRUE (e->message.isNoteOn());
        EXPECT_LT (e->message.getTimeStamp(), DemoKit::grooveSeconds());
        notes.insert (e->message.getNoteNumber());
    }
    // Comparing whole sets checks both directions: a slot whose note is missing fails, and so does
    // a note that belongs to no slot.
    EXPECT_EQ (notes, std::set<int> (std::begin (DrumProcessor::notes), std::end (DrumProcessor::notes)));

    const auto made = DemoKit::make (kits, false);
    ASSERT_EQ (made.outcome, DemoKit::Outcome::written) << made.error;

    const auto out = temp.file ("groove.wav");
    // Without --midi the tool has to supply the music itself; the length checks below tie that to
    // the demo groove.
    const auto run = runTool (renderTool, { "--kit", made.kit.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString(), "--float" });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "") << "every sample was found";

    const auto audio = readAudio (out);
    ASSERT_EQ (audio.getNumChannels(), 2);
    // The file must hold the full groove, with less than two seconds of ringing after it.
    EXPECT_GE (audio.getNumSamples(), (int) (DemoKit::grooveSeconds() * 48000.0));
    EXPECT_LT (audio.getNumSamples(), (int) ((DemoKit::grooveSeconds() + 2.0) * 48000.0));

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        EXPECT_LT (audio.getMagnitude (c, 0, audio.getNumSamples()), 0.95f) << "headroom left";
        EXPECT_GT (audio.getRMSLevel (c, 0, audio.getNumSamples()), 0.05f) << "clearly audible";

        // Every beat of every bar has sound in it: no slot left silent where the groove has hits.
        const int beat = (int) (0.6 * 48000.0);
        // A beat of 0.6 s is 100 BPM, or 28800 frames at 48 kHz; sixteen of them are four bars of
        // four, 9.6 s.
        for (int b = 0; b < 16; ++b)
            EXPECT_GT (audio.getMagnitude (c, b * beat, beat), 0.05f) << "beat " << b;
    }
}

TEST_F (DemoKitFolder, StandaloneStartsWithTheDemoOnlyWhenItHasNoStateYet)
{
    const auto settings = temp.file ("config/TAVO DRUM BOX.settings");
    const juce::MemoryBlock demo ("demo state", 10);

    ASSERT_TRUE (DemoKit::seedStandalone (settings, demo));
    {
        // Opened in its own scope, so this object is gone before the file changes again. A
        // PropertiesFile reads the disk when it is constructed and would go on holding the old
        // values.
        juce::PropertiesFile props (settings, {});
        juce::MemoryBlock stored;
        ASSERT_TRUE (stored.fromBase64Encoding (props.getValue ("filterState")));
        EXPECT_TRUE (stored == demo);
    }

    // Later the app saved the user's own session and its audio set-up: both stay.
    {
        juce::PropertiesFile props (settings, {});
        // Stored in Base64 like the seeded state, so the two differ in content and not in form.
        props.setValue ("filterState", juce::MemoryBlock ("their state", 11).toBase64Encoding());
        props.setValue ("audioSetup", "kept");
        ASSERT_TRUE (props.save());
    }
    EXPECT_FALSE (DemoKit::seedStandalone (settings, demo));
    juce::PropertiesFile props (settings, {});
    juce::MemoryBlock stored;
    ASSERT_TRUE (stored.fromBase64Encoding (props.getValue ("filterState")));
    EXPECT_TRUE (stored == juce::MemoryBlock ("their state", 11));
    EXPECT_EQ (props.getValue ("audioSetup"), "kept");
}

TEST_F (DemoKitFolder, ToolWritesIntoTheUsersDocumentsAndSeedsTheStandaloneApp)
{
    const auto home = temp.folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // HOME moves the user's folders into the temp folder: Documents and .config are both looked up
    // under it below, away from the real home.
    const std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString() };

    const auto run = runTool (demoKitTool, { "--seed-standalone" }, env);
    ASSERT_EQ (run.code, 0) << run.err;

    const auto kit = home.getChildFile ("Documents/TAVO Drum Box/Kits/TAVO Demo.tavokit");
    // Standard output is the kit's path and a newline, with nothing around it.
    EXPECT_EQ (run.out, kit.getFullPathName().toStdString() + "\n");
    EXPECT_TRUE (kit.existsAsFile());
    EXPECT_TRUE (home.getChildFile ("Documents/TAVO Drum Box/Samples/Demo/Perc.wav").existsAsFile());

    juce::PropertiesFile props (home.getChildFile (".config/TAVO DRUM BOX.settings"), {});
    juce::MemoryBlock seeded;
    ASSERT_TRUE (seeded.fromBase64Encoding (props.getValue ("filterState")));
    // The kit file's bytes serve unchanged as the app's saved state, in the same format that
    // setStateInformation takes in the test above.
    EXPECT_TRUE (seeded == bytesOf (kit));

    // Run again in the same home, where the kit, samples and settings now exist. That still counts
    // as success, with the same path printed.
    const auto again = runTool (demoKitTool, { "--seed-standalone" }, env);
    EXPECT_EQ (again.code, 0);
    EXPECT_EQ (again.out, run.out);
    EXPECT_EQ (again.err, "") << "nothing to do the second time";
}
