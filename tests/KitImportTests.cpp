// Hydrogen kits and SFZ files written here by the tests, read, placed onto the slots and
// imported into a processor.

#include "TestFixtures.h"
#include "../fuzz/TarWriter.h"
#include "state/KitArchive.h"
#include "state/KitImport.h"
#include "state/KitKinds.h"
#include "state/SfzKit.h"

#include <sys/stat.h>

using namespace tavo::test;
using tavo::fuzz::TarWriter;

namespace
{
/** A short constant sound: every import test needs real, decodable files. */
juce::File writeSound (const juce::File& file, int frames = 400)
{
    // JUCE file writes don't create missing folders, so this lets tests pass paths such as
    // "Samples/sub/crash.wav" without building the tree first.
    file.getParentDirectory().createDirectory();
    return writeAudio (file, constant (frames, 1, 0.5f), 48000.0, 16);
}

// A failed write is recorded against the running test but the file is still returned, so the call
// can sit inside an expression or a table of cases.
juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

// The pointer refers into the kit's own vector and lasts only as long as that kit. With no match
// it records a failure and gives null, so a caller has to stop on null before reading through it.
const KitImport::Instrument* find (const KitImport& kit, const juce::String& name)
{
    for (const auto& i : kit.instruments)
        if (i.name == name)
            return &i;

    ADD_FAILURE() << "no instrument " << name;
    return nullptr;
}

/** A drumkit.xml of instruments given as their inner XML. */
juce::String drumkit (const juce::StringArray& instruments)
{
    // The kit name is fixed, and tests that check "Test Kit" depend on it. Each instrument's text
    // goes in unescaped, so it must already be well-formed XML.
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info><name>Test Kit</name><instrumentList>\n";

    for (const auto& i : instruments)
        text << "<instrument>" << i << "</instrument>\n";

    return text + "</instrumentList></drumkit_info>\n";
}

// Gives the simplest layout, one file directly on the instrument without a layer. Callers append
// further elements, such as a muteGroup, to the returned text.
juce::String namedWithFile (const juce::String& name, const juce::String& file)
{
    return "<name>" + name + "</name><filename>" + file + "</filename>";
}

// A file that can't be read gives an empty block, so comparing the result with the bytes of a real
// sound also catches a file that was never written.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}
} // namespace

//==============================================================================
TEST (KitImport, NamesInEnglishFrenchAndShortGiveTheirGeneralMidiNote)
{
    // Words have to be weighed together: "Pearl Snare Rimshot" is 40 although "Pearl" says nothing
    // and a snare alone is 38, while "rim" alone is 37. "Cowbell" must not be taken for the ride's
    // bell (53), and "Hat Semi-Open" counts as open. A name with no known word gives -1.
    const std::pair<const char*, int> cases[] = {
        { "Pearl Kick", 36 }, { "BD_01", 36 }, { "Grosse caisse", 36 }, { "bass drum 2", 36 },
        { "SNARE", 38 }, { "SD2", 38 }, { "Caisse claire", 38 }, { "Pearl Snare Rimshot", 40 },
        { "Side Stick", 37 }, { "rim", 37 }, { "Hand Clap", 39 },
        { "Sabian Hat Closed", 42 }, { "HH_Closed", 42 }, { "CHH", 42 }, { "Charleston ferm\xc3\xa9", 42 },
        { "Hat Pedal", 44 }, { "Hat Open", 46 }, { "OH", 46 }, { "Charleston ouvert", 46 }, { "Hat Semi-Open", 46 },
        { "Tom 1", 50 }, { "Tom2", 47 }, { "Pearl Tom Floor", 43 }, { "Tom basse", 43 }, { "Hi Tom", 50 },
        { "Paiste Ride", 51 }, { "Paiste Bell", 53 }, { "Ride Bell", 53 }, { "Sabian Crash", 49 },
        { "Zildjian Splash", 55 }, { "China 18", 52 }, { "Cowbell", 56 }, { "Tambourin", 54 }, { "Shaker", 70 },
        { "Zap", -1 }, { "Sample: beats_05-14.flac", -1 },
    };

    // The accented names are UTF-8 bytes, and juce::String's plain char constructor expects ASCII,
    // hence the explicit conversion.
    for (const auto& [name, note] : cases)
        EXPECT_EQ (KitImport::noteOfName (juce::String::fromUTF8 (name)), note) << name;
}

//==============================================================================
// Every instrument name of Debian's Hydrogen kits (package hydrogen-drumkits: Audiophob,
// BJA_Pacific, ColomboAcousticDrumkit, ElectricEmpireKit, ForzeeStereo, Gimme A Hand 1.0,
// HardElectro1, Millo-Drums_v.1, Millo_MultiLayered2 and 3, The Black Pearl 1.0,
// VariBreaks, circAfrique v4, rumpf_kit_z01_h2), each once, by the kind it must say.
const char* const debianNames = R"names(
agogo: Agogo High (Pearl ECB-23) | Agogo Low (Pearl ECB-23)
bongo: Bongo Hi | Bongo Lo
china: China (Paiste Alpha 18")
clap (variant): Finger Snaps
clap: Clap | Clap 1 | Clap 2 | Clap Hard | Hand Clap | d#3 - clap
claves: Clave
closed hat: Closed HH | Closed HH 1 | Closed HH 2 | Closed HH 3 | Closed HH 4 | Hat Closed Bs | Hat Closed Dirty | Hat Low | Hat Ring 1 | Hat Ring 2 | Hi Hat Closed | Hi Hat Free | Hi-Hat Closed (Paiste Alpha Metal edge 14") | Sabian Hat Closed | Side HH | VariBreaks Hat 1 Cl | VariBreaks Hat 2 Cl | VariBreaks Hat 3 Cl | f#3 - hi-hat closed
conga: Conga 1 | Conga 2 | Djembe1 Bass | Djembe1 Slap | Djembe1 Tone | Djembe2 Bass | Djembe2 Slap | Djembe2 Tone | Djembe3 Bass | Djembe3 Slap | Djembe3 Tone | Djembe4 Bass | Djembe4 Slap | Djembe4 Tone | Djembe5 Bass | Djembe5 Slap | Djembe5 Tone
cowbell (variant): Dununba1 Bell Mute | Kenkeni1 Bell Mute | Sangban1 Bell Mute
cowbell: Cowbell | Dununba1 Bell | Kenkeni1 Bell Hit | Sangban1 Bell Hit | g#4 - cowbell
crash (variant): Crash/Ride Bow (Paiste Rude Crash/Ride 18") | Sabian Crash Flink
crash: Crash | Crash (Paiste Rude Thin 18") | Crash Jazz | Crash Left | Crash Right | Crash/Ride (Paiste Rude Crash/Ride 18") | Sabian Crash | c#4 - crash | crash16inch | crash20inch--2
cymbal: d#4 - cymbal 1 | e4 - cymbal 2
hat choke (variant): Sabian Hat Choke
hat swish (variant): Sabian Hat Swish
kick: BassDrum | Cajon Thump | Kick | Kick (Tama Superstar 22") | Kick 1 | Kick 2 | Kick 3 | Kick Dist | Kick Hard 1 | Kick Hard 2 | Kick Lite 1 | Kick Lite 2 | Kick Low 1 | Kick Low 2 | Kick Nz | Kick Old | Kick Power | Kick Ring | Kick Stomp | Pearl Kick | VariBreaks Kick 1 | VariBreaks Kick 2 | VariBreaks Kick 3 | a3 - bass drum 4 | c3 - bass drum 1 | f3 - bass drum 2 | g3 - bass drum 3
none: Drum 1 | Drum 2 | FX | Sample: beats_01-10.flac | Sample: beats_01-11.flac | Sample: beats_01-12.flac | Sample: beats_01-13.flac | Sample: beats_01-14.flac | Sample: beats_01-15.flac | Sample: beats_01-16.flac | Sample: beats_01-17.flac | Sample: beats_01-18.flac | Sample: beats_01-19.flac | Sample: beats_01-20.flac | Sample: beats_01-22.flac | Sample: beats_01-23.flac | Sample: beats_01-24.flac | Sample: beats_01-25.flac | Sample: beats_01-28.flac | Sample: beats_01-29.flac | Sample: beats_01-30.flac | Sample: beats_01-32.flac | Sample: beats_01-33.flac | Sample: beats_01-34.flac | Sample: beats_01-35.flac | Sample: beats_01-39.flac | Sample: beats_01-40.flac | Sample: beats_01-41.flac | Sample: beats_01-42.flac | Sample: beats_02-10.flac | Sample: beats_02-11.flac | Sample: beats_02-12.flac | Sample: beats_02-13.flac | Sample: beats_02-14.flac | Sample: beats_02-15.flac | Sample: beats_03-10.flac | Sample: beats_03-11.flac | Sample: beats_03-12.flac | Sample: beats_04-10.flac | Sample: beats_04-11.flac | Sample: beats_04-12.flac | Sample: beats_05-10.flac | Sample: beats_05-11.flac | Sample: beats_05-12.flac | Sample: beats_05-13.flac | Sample: beats_05-14.flac | Sample: beats_05-15.flac | Sample: beats_05-16.flac | Sample: beats_05-17.flac | Sample: beats_05-18.flac | Sample: beats_06-10.flac | Sample: beats_06-11.flac | Sample: beats_06-12.flac | Sample: beats_06-13.flac | Sample: beats_06-14.flac | Sample: beats_06-15.flac | Sample: beats_06-16.flac | Sample: beats_06-18.flac | Sample: beats_06-50.flac | Sample: beats_08-37.flac | VariBreaks Drum 1 | VariBreaks Drum 2 | WaterglassHi | WaterglassLo | Zap 1 | Zap 2 | a#4 - | a4 - | b4 - | c5 - | f#4 - | g4 - | redo super opaco
open hat: Hat Op Dirty | Hat Op Phaser | Hi Hat Opened | Hi-Hat Open (Paiste Alpha Metal edge 14") | Open HH | Sabian Hat Open | Side OHH | VariBreaks Hat 1 Op | a#3 - hi-hat open
pedal hat: Hi-Hat Pedal (Paiste Alpha Metal edge 14") | Pedal HH | Sabian Hat Pedal | VariBreaks Hat 1 Pd | g#3 - hi-hat pedal
ride (variant): Paiste Ride Flink | Ride Bow (Custom, Zagrebin 22")
ride bell: Crash/Ride Bell (Paiste Rude Crash/Ride 18") | Paiste Bell | Ride Bell | Ride Bell (Custom, Zagrebin 22") | f4 - ride bell | ride-cup
ride: Paiste Ride | Ride | Ride (Custom, Zagrebin 22") | Ride 2 | Ride Jazz | Ride Rock | ride-crash20inch
rimshot (variant): Pearl Snare Rimshot | Snare 2 Rimshot (Pearl Free Floating Maple 14x3.5) | Snare Rimshot (Pearl Free Floating Maple 14x3.5)
semi-open hat (variant): Hi-Hat Semiopen (Paiste Alpha Metal edge 14") | Sabian Hat Semi-Open
shaker: Maraca
side stick: Click | Pearl Side Stick | Rim Click (Pearl Free Floating Maple 14x3.5) | Stick | c#3 - stick
snare (variant): Snare Roll
snare: Cajon Slap | Pearl Snare | Snare | Snare (Pearl Free Floating Maple 14x3.5) | Snare 1 | Snare 2 | Snare 2 (Pearl Free Floating Maple 14x3.5) | Snare 3 | Snare Dry | Snare Jazz | Snare Low | Snare Ring | Snare Rock | Snare1 | VariBreaks Snare 1 | VariBreaks Snare 2 | VariBreaks Snare 3 | d3 - snare 1 | e3 - snare 2
splash (variant): Zildjian Splash Choke
splash: Splash (Paiste Rude 10") | Zildjian Splash
tambourine: Tambourine | Tambourine (Pearl PTM-10GH) | Tambourine Pedal (Pearl PTM-10GH)
tom (variant): Dununba1 Head Mute | Kenkeni1 Head Mute | Sangban1 Head Mute
tom: Dununba1 Head Hit | Floor Tom | Kenkeni1 Head Hit | Pearl Tom 1 | Pearl Tom 2 | Pearl Tom Floor | Sangban1 Head Hit | Tom | Tom Hi | Tom High (Tama Superstar 12") | Tom Low | Tom Low (Tama Superstar 16") | Tom Mid | Tom Mid (Tama Superstar 13") | VariBreaks Tom Hi | VariBreaks Tom Low | VariBreaks Tom Mid | b3 - low tom | c4 - middle tom | d4 - high tom | tomhi2 | tomhi3 | tomhi4
whistle: Whistle
wood block: Woodblock Hi | Woodblock Lo
)names";

TEST (KitImport, EveryNameOfDebiansKitsSaysItsKind)
{
    int names = 0;

    for (const auto& line : juce::StringArray::fromLines (debianNames))
    {
        if (line.isEmpty())
            continue;

        const auto expected = line.upToFirstOccurrenceOf (": ", false, false);

        for (const auto& name : juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (": ", false, false), "|", {}))
        {
            const auto reading = KitKinds::read (name.trim());
            EXPECT_EQ (juce::String (KitKinds::nameOf (reading.kind)) + (reading.variant ? " (variant)" : ""), expected) << name;
            ++names;
        }
    }

    EXPECT_EQ (names, 268);
}

TEST (KitImport, ANameIsASetOfWordsInAnyOrder)
{
    using KitKinds::Kind;
    const std::pair<const char*, Kind> cases[] = {
        { "Open HH", Kind::hatOpen }, { "HH Open", Kind::hatOpen }, { "OH", Kind::hatOpen }, { "Hat 1 Op", Kind::hatOpen },
        { "HiHat-Open2", Kind::hatOpen }, { "HHOpen", Kind::hatOpen }, { "openhh", Kind::hatOpen }, { "Open 2", Kind::hatOpen },
        { "hihat_closed", Kind::hatClosed }, { "CH", Kind::hatClosed }, { "Hat", Kind::hatClosed }, { "Foot HH", Kind::hatPedal },
        { "HH Half Open", Kind::hatSemiOpen }, { "Swish", Kind::hatSwish }, { "Hat Choke", Kind::hatChoke },
        { "Crash Choke", Kind::crash }, { "Choked Crash 2", Kind::crash }, { "Ride Flink", Kind::ride }, { "China Crash", Kind::china },
        { "Splash Hat", Kind::hatSwish }, { "Kick OH", Kind::kick }, { "Snare Rim", Kind::rimshot }, { "Rim", Kind::sideStick },
        { "Cross Stick", Kind::sideStick }, { "tomfloor", Kind::tom }, { "Grosse caisse", Kind::kick }, { "Cloche ride", Kind::rideBell },
        { "Loop 1", Kind::none }, { "Bell", Kind::rideBell }, { "Cowbell Low", Kind::cowbell },
    };

    for (const auto& [name, kind] : cases)
        EXPECT_STREQ (KitKinds::nameOf (KitKinds::read (name).kind), KitKinds::nameOf (kind)) << name;

    // Variants of their instrument: they take its notes after the main strokes.
    for (const auto* name : { "Sabian Crash Flink", "Paiste Ride Flink", "Zildjian Splash Choke", "Sabian Hat Swish", "Sabian Hat Choke", "Snare Roll" })
        EXPECT_TRUE (KitKinds::read (name).variant) << name;

    for (const auto* name : { "Sabian Crash", "Hat Open", "Tom Floor", "Djembe1 Slap", "Cajon Slap" })
        EXPECT_FALSE (KitKinds::read (name).variant) << name;

    // Toms by what their names say of their height, number and size.
    EXPECT_LT (KitKinds::tomOrder (KitKinds::read ("Tom 1")), KitKinds::tomOrder (KitKinds::read ("Tom 2")));
    EXPECT_LT (KitKinds::tomOrder (KitKinds::read ("Tom 3")), KitKinds::tomOrder (KitKinds::read ("Floor Tom")));
    EXPECT_LT (KitKinds::tomOrder (KitKinds::read ("High Tom")), KitKinds::tomOrder (KitKinds::read ("Tom 1")));
    EXPECT_LT (KitKinds::tomOrder (KitKinds::read ("Tom 10\"")), KitKinds::tomOrder (KitKinds::read ("Tom 12\"")));
    EXPECT_EQ (KitKinds::tomOrder (KitKinds::read ("Tom")), KitKinds::tomOrder (KitKinds::read ("Rack Tom")));
}

TEST (KitImport, SfzNotesAreNumbersOrNamesWithMiddleCAsC4)
{
    // With C4 at 60 a note is (octave + 1) * 12 plus its step: c#3 is 4 * 12 + 1 = 49, the same as
    // Db3, and g9 is 10 * 12 + 7 = 127. One step higher, g#9 would be 128, outside MIDI's range,
    // so it gives -1, as do a letter without an octave, an unknown letter and a negative number.
    const std::pair<const char*, int> cases[] = {
        { "36", 36 }, { "c4", 60 }, { "c#3", 49 }, { "Db3", 49 }, { "c-1", 0 }, { "g9", 127 },
        { "g#9", -1 }, { "h3", -1 }, { "128", -1 }, { "", -1 }, { "c", -1 }, { "-3", -1 },
    };

    for (const auto& [text, note] : cases)
        EXPECT_EQ (SfzKit::noteNumber (text), note) << text;
}

TEST (KitImport, PathsFromOtherSystemsAreFoundInAnyLetterCase)
{
    TempFolder t;
    const auto kick = writeSound (t.file ("Samples/Kicks/Kick Soft.wav"));

    for (const auto* path : { "Samples/Kicks/Kick Soft.wav", "samples\\KICKS\\kick soft.WAV", "./Samples/../Samples/Kicks/Kick Soft.wav",
                              "C:\\Kits\\Kick Soft.wav", "/nowhere/kick soft.wav", "C:Kick Soft.wav" })
    {
        const auto folder = juce::String (path).startsWith ("C:") || juce::String (path).startsWith ("/") ? kick.getParentDirectory() : t.folder;
        EXPECT_EQ (KitImport::resolve (folder, path), kick) << path;
    }

    EXPECT_EQ (KitImport::resolve (t.folder, "Samples/none.wav"), juce::File());
    EXPECT_EQ (KitImport::resolve (t.folder, "Samples/Kicks"), juce::File()); // a folder is no sample
    EXPECT_EQ (KitImport::resolve (t.folder, "p:"), juce::File());                // a drive and no name

    // A device or a pipe would make a read that never ends. The pipe is the test's own, so
    // the result does not depend on what the suite's standard input happens to be.
    const auto pipe = t.file ("Samples/pipe.wav");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& device : { juce::String ("/dev/zero"), juce::String ("../../../../../../../dev/zero"), pipe.getFullPathName(),
                               juce::String ("samples/PIPE.wav") })
        EXPECT_EQ (KitImport::resolve (t.folder, device), juce::File()) << device;
}

//==============================================================================
TEST (KitImport, HydrogenReadsEveryLayoutAndWhatEachInstrumentSets)
{
    TempFolder t;

    for (const auto* name : { "soft.wav", "hard.wav", "snare.wav", "hat.wav" })
        writeSound (t.file (name));

    writeText (t.file ("drumkit.xml"), drumkit ({
        // Layers under the instrument, overlapping as Hydrogen's editor leaves them.
        "<name>Kick</name><volume>0.5</volume><gain>2</gain><pan_L>1</pan_L><pan_R>0.5</pan_R><muteGroup>3</muteGroup>"
        "<layer><filename>soft.wav</filename><min>0</min><max>0.5</max><gain>0.5</gain><pitch>2</pitch></layer>"
        "<layer><filename>hard.wav</filename><min>0.45</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>",
        // Layers inside components, as Hydrogen 0.9.7 on writes them, and the newer single pan.
        "<name>Snare</name><pan>0.25</pan><muteGroup>7</muteGroup><isMuted>true</isMuted>"
        "<filterActive>true</filterActive><filterCutoff>0.5</filterCutoff><filterResonance>0.4</filterResonance>"
        "<instrumentComponent><component_id>0</component_id><layer><filename>SNARE.WAV</filename><min>0.2</min><max>0.9</max></layer></instrumentComponent>",
        // The oldest form: one file on the instrument.
        "<name>Hat Closed</name><filename>hat.wav</filename><muteGroup>3</muteGroup>",
    }));

    const auto kit = KitImport::read (t.folder);
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    EXPECT_EQ (kit.name, "Test Kit");
    ASSERT_EQ (kit.instruments.size(), 3u);

    const auto& kick = kit.instruments[0];
    ASSERT_EQ (kick.layers.size(), 2u);
    EXPECT_EQ (kick.layers[0].file, t.file ("soft.wav"));
    EXPECT_EQ (std::make_pair (kick.layers[0].lowVelocity, kick.layers[0].highVelocity), std::make_pair (1, 64));
    EXPECT_EQ (std::make_pair (kick.layers[1].lowVelocity, kick.layers[1].highVelocity), std::make_pair (65, 127));
    EXPECT_NEAR (kick.layers[0].gainDb, -6.02f, 0.01f);
    EXPECT_EQ (kick.layers[0].semitones, 2.0f);
    EXPECT_NEAR (kick.volumeDb, 0.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (kick.pan, -0.6f); // left 1, right 0.5: the constant-power pan of that ratio

    const auto& snare = kit.instruments[1];
    ASSERT_EQ (snare.layers.size(), 1u);
    EXPECT_EQ (std::make_pair (snare.layers[0].lowVelocity, snare.layers[0].highVelocity), std::make_pair (25, 114));
    EXPECT_FLOAT_EQ (snare.pan, 0.25f);
    EXPECT_TRUE (snare.muted);
    EXPECT_NEAR (snare.cutoff, 0.5f * 44100.0f / juce::MathConstants<float>::twoPi, 0.5f);
    EXPECT_FLOAT_EQ (snare.resonance, 0.4f);

    const auto& hat = kit.instruments[2];
    ASSERT_EQ (hat.layers.size(), 1u);
    EXPECT_EQ (std::make_pair (hat.layers[0].lowVelocity, hat.layers[0].highVelocity), std::make_pair (1, 127));

    // Mute groups become choke groups, one per Hydrogen group.
    EXPECT_EQ (kick.chokeGroup, 1);
    EXPECT_EQ (snare.chokeGroup, 2);
    EXPECT_EQ (hat.chokeGroup, 1);
    EXPECT_EQ (kick.cutoff, 0.0f);
}

// The values are chosen against integer limits: -1.9e19 is below even a 64-bit integer, and 5e9
// and 6e9 are above a 32-bit one. Converting such a double directly to a type that can't hold it
// is undefined behaviour in C++.
TEST (KitImport, HydrogenMuteGroupsBeyondAWholeNumbersRange)
{
    TempFolder t;
    writeSound (t.file ("a.wav"));
    writeText (t.file ("drumkit.xml"), drumkit ({ namedWithFile ("Kick", "a.wav") + "<muteGroup>-1.9e19</muteGroup>",
                                                  namedWithFile ("Hat Closed", "a.wav") + "<muteGroup>5e9</muteGroup>",
                                                  namedWithFile ("Hat Open", "a.wav") + "<muteGroup>5e9</muteGroup>",
                                                  namedWithFile ("Snare", "a.wav") + "<muteGroup>6e9</muteGroup>" }));

    const auto kit = KitImport::read (t.folder);
    ASSERT_EQ (kit.instruments.size(), 4u);
    // A negative group means no group, however large its magnitude, and 0 is this program's "no
    // choke".
    EXPECT_EQ (kit.instruments[0].chokeGroup, 0);
    EXPECT_EQ (kit.instruments[1].chokeGroup, 1);
    EXPECT_EQ (kit.instruments[2].chokeGroup, 1);
    // 6e9 must stay apart from 5e9. Clamping both to the largest int would merge them and let the
    // snare cut the hats.
    EXPECT_EQ (kit.instruments[3].chokeGroup, 2);
}

TEST (KitImport, InstrumentsGoToTheSlotOfTheirKindAndNothingIsDroppedSilently)
{
    TempFolder t;
    writeSound (t.file ("a.wav"));

    juce::StringArray instruments;

    for (const auto* name : { "Pearl Kick", "Kick 2", "Kick 3", "Sabian Hat Semi-Open", "Sabian Hat Open", "Sabian Hat Swish",
                              "Pearl Tom 1", "Pearl Tom 2", "Pearl Tom Floor", "Paiste Ride", "Paiste Bell", "Sabian Crash", "Zap" })
        instruments.add (namedWithFile (name, "a.wav"));

    instruments.add (namedWithFile ("Cowbell", "gone.wav"));
    instruments.add ("<name>17</name>"); // unused rows of Hydrogen's list
    instruments.add ("<name>18</name><isMuted>true</isMuted><filename>a.wav</filename>");

    // A crash with more recordings than a slot holds.
    juce::String big = "<name>Big Crash</name>";

    for (int i = 0; i < DrumProcessor::maxLayers; ++i)
        big << "<layer><filename>a.wav</filename></layer>";

    instruments.add (big);
    writeText (t.file ("drumkit.xml"), drumkit (instruments));
    const auto kit = KitImport::read (t.file ("drumkit.xml"));
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;

    enum { kick = 0, hatOpen = 5, tom1 = 6, tom2 = 7, tom3 = 8, perc = 9 };
    using Notes = std::vector<int>;
    const std::tuple<const char*, int, int, Notes> placed[] = {
        { "Pearl Kick", kick, 36, {} }, { "Kick 2", kick, 35, {} }, { "Kick 3", kick, 82, {} }, // beyond the General MIDI notes
        // Variants of the open hat, whose note is taken: beyond too, on its slot.
        { "Sabian Hat Open", hatOpen, 46, {} }, { "Sabian Hat Semi-Open", hatOpen, 83, {} }, { "Sabian Hat Swish", hatOpen, 84, {} },
        // The toms high to low, two tom notes each.
        { "Pearl Tom 1", tom1, 50, { 48 } }, { "Pearl Tom 2", tom2, 47, { 45 } }, { "Pearl Tom Floor", tom3, 43, { 41 } },
        // Crash 2, china and splash take the crash, ride 2 the ride.
        { "Paiste Ride", perc, 51, { 59 } }, { "Paiste Bell", perc, 53, {} }, { "Sabian Crash", perc, 49, { 52, 55, 57 } },
        // A name that says nothing: Hydrogen's own note, 36 + its position (12), taken here
        // by a tom: beyond the General MIDI notes, on that note's slot.
        { "Zap", tom1, 85, {} },
    };

    for (const auto& [name, slot, note, more] : placed)
    {
        const auto* i = find (kit, name);
        ASSERT_NE (i, nullptr);
        EXPECT_EQ (i->slot, slot) << name;
        EXPECT_EQ (i->note, note) << name;
        EXPECT_EQ (i->moreNotes, more) << name;
    }

    // The hats in no group of the kit's: one of their own (the only hats here are the open hat's).
    EXPECT_EQ (find (kit, "Sabian Hat Open")->chokeGroup, 0);

    EXPECT_EQ (kit.unplaced, juce::StringArray ("Big Crash"));
    EXPECT_EQ (kit.silent, juce::StringArray ("Cowbell"));
    EXPECT_EQ (kit.empty, 2);
    EXPECT_EQ (kit.missingFiles, juce::StringArray ("gone.wav"));
    EXPECT_EQ (kit.summary(), juce::String::fromUTF8 ("Kit import\xc3\xa9 : 13 instruments, 13 samples ; 1 instrument sans emplacement : Big Crash"
                                                      " ; 1 instrument sans son : Cowbell ; 1 fichier introuvable ou refus\xc3\xa9 : gone.wav ; 2 instruments vides"));
}

TEST (KitImport, HydrogenArchiveUnpacksOnlyItsOwnRegularFiles)
{
    TempFolder t;
    const auto sound = bytesOf (writeSound (t.file ("src/kick.wav")));
    const juce::String longName = "Kit/" + juce::String::repeatedString ("long", 30) + ".wav";

    TarWriter tar;
    const auto xml = drumkit ({ namedWithFile ("Kick", "kick.wav"), namedWithFile ("Snare", juce::String::repeatedString ("long", 30) + ".wav") });
    tar.add ("Kit/drumkit.xml", juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()));
    tar.add ("Kit/kick.wav", sound);
    tar.addLongName (longName, sound);
    tar.add ("Kit/link.wav", {}, '2');
    tar.add ("../evil.wav", sound);
    tar.add ("/tmp/absolute-evil.wav", sound);
    const auto deep = juce::String::repeatedString ("d/", 40) + "deep.wav"; // folders within folders beyond any kit
    tar.addLongName (deep, sound);
    tar.add ("Kit/huge.wav", {}, '0', KitArchive::maxMemberBytes + 1);
    const auto archive = tar.writeGzipped (t.file ("Test.h2drumkit"), false);

    const auto kit = KitImport::read (archive);
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    ASSERT_EQ (kit.instruments.size(), 2u);
    ASSERT_EQ (kit.instruments[0].layers.size(), 1u);
    ASSERT_EQ (kit.instruments[1].layers.size(), 1u);

    // Inside a folder of our own among the user's imports, never beside the archive.
    const auto unpacked = kit.instruments[0].layers[0].file;
    const auto imports = KitArchive::importsFolder();
    EXPECT_TRUE (unpacked.isAChildOf (imports)) << unpacked.getFullPathName();
    EXPECT_EQ (bytesOf (unpacked), sound);
    EXPECT_FALSE (unpacked.getParentDirectory().getChildFile ("link.wav").exists());
    EXPECT_FALSE (t.folder.getSiblingFile ("evil.wav").exists());
    juce::StringArray refused { "Kit/link.wav", "../evil.wav", "/tmp/absolute-evil.wav" };
    refused.add (deep);
    refused.add ("Kit/huge.wav");
    EXPECT_EQ (kit.missingFiles, refused);
    unpacked.getParentDirectory().getParentDirectory().deleteRecursively();

    // Not an archive at all.
    const auto text = writeText (t.file ("Text.h2drumkit"), "not gzip");
    EXPECT_FALSE (KitImport::read (text).error.isEmpty());
}

// Member names are bytes: Latin-1 from tools on Windows, or broken UTF-8 in a damaged archive.
TEST (KitImport, HydrogenArchiveNamesThatAreNotUtf8)
{
    TempFolder t;
    const auto sound = bytesOf (writeSound (t.file ("src/kick.wav")));
    // The XML spells the accent as two UTF-8 bytes, while the archive member below has the single
    // byte 0xE9, which is the same letter in Latin-1. The Kick finds its sound only if the
    // member's name is converted that way.
    const auto xml = drumkit ({ namedWithFile ("Kick", juce::String::fromUTF8 ("caf\xc3\xa9.wav")) });

    TarWriter tar;
    tar.add ("Kit/drumkit.xml", juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()));
    // Raw blocks with explicit lengths, 12 and 5 bytes, put the exact bytes in the header; a
    // juce::String is meant to hold valid text and couldn't carry them faithfully.
    tar.add (juce::MemoryBlock ("Kit/caf\xe9.wav", 12), sound);
    tar.add (juce::MemoryBlock ("Kit/\xe2", 5), sound); // a lead byte with nothing after it

    const auto kit = KitImport::read (tar.writeGzipped (t.file ("Latin.h2drumkit"), false));
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    ASSERT_EQ (kit.instruments.size(), 1u);
    ASSERT_EQ (kit.instruments[0].layers.size(), 1u);
    const auto unpacked = kit.instruments[0].layers[0].file;
    EXPECT_EQ (bytesOf (unpacked), sound);
    unpacked.getParentDirectory().getParentDirectory().deleteRecursively();
}

//==============================================================================
TEST (KitImport, SfzReadsItsSubsetWithInheritanceDefinesAndIncludes)
{
    TempFolder t;

    for (const auto* name : { "Samples/kick soft.wav", "Samples/kick hard.wav", "Samples/sub/crash.wav", "Samples/hat.wav",
                              "Samples/hat2.wav", "Samples/snare.wav" })
        writeSound (t.file (name), 1000);

    writeText (t.file ("more.sfz"), "<region> key=38 sample=snare.wav unknown_thing=3\n#include \"kit.sfz\"\n");
    const auto sfz = writeText (t.file ("kit.sfz"),
        "// a kit made on Windows\n"
        "#define $KICK 36\n"
        "#define $SAMPLES Samples\n"
        "<control> default_path=$SAMPLES\\\n"
        "<global> amp_veltrack=50 volume=-3\n"
        "<group> key=$KICK\n"
        "<region> sample=Kick Soft.WAV hivel=64\n"
        "<region> sample=kick hard.wav lovel=65 volume=-1\n"
        "<group> key=c#3 /* 49, the crash */ group=1\n"
        "<region> sample=sub\\crash.wav tune=50 transpose=1 offset=10 end=100 pan=-50\n"
        "<group> lokey=42 hikey=42 pitch_keycenter=40 group=2 off_by=3\n"
        "<region> sample=hat.wav seq_length=2 seq_position=2\n"
        "<region> sample=hat2.wav seq_length=2 seq_position=1\n"
        "<group> key=46 group=3 off_by=2\n"
        "<region> sample=hat.wav lorand=0 hirand=0.5 loop_mode=one_shot\n"
        "<region> sample=nothing.wav key=50\n"
        "#include \"more.sfz\"\n"
        "#include \"missing.sfz\"\n");

    const auto kit = KitImport::read (sfz);
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    EXPECT_EQ (kit.name, "kit");

    auto byKey = [&] (int key) -> const KitImport::Instrument&
    {
        for (const auto& i : kit.instruments)
            if (i.key == key)
                return i;

        ADD_FAILURE() << "no instrument on " << key;
        return kit.instruments.front();
    };

    const auto& kick = byKey (36);
    ASSERT_EQ (kick.layers.size(), 2u);
    EXPECT_EQ (kick.layers[0].file, t.file ("Samples/kick soft.wav"));
    EXPECT_EQ (std::make_pair (kick.layers[0].lowVelocity, kick.layers[0].highVelocity), std::make_pair (1, 64));
    EXPECT_EQ (std::make_pair (kick.layers[1].lowVelocity, kick.layers[1].highVelocity), std::make_pair (65, 127));
    EXPECT_EQ (kick.layers[0].gainDb, -3.0f);
    EXPECT_EQ (kick.layers[1].gainDb, -1.0f); // the region's own volume replaces the global one
    EXPECT_EQ (kick.velocityTracking, 0.5f);
    EXPECT_EQ (kick.slot, 0);

    const auto& crash = byKey (49);
    ASSERT_EQ (crash.layers.size(), 1u);
    EXPECT_FLOAT_EQ (crash.layers[0].semitones, 1.5f);
    EXPECT_EQ (crash.layers[0].offset, 10);
    EXPECT_EQ (crash.layers[0].end, 100);
    EXPECT_EQ (crash.pan, -0.5f);
    EXPECT_EQ (crash.chokeGroup, 0); // a group that nothing turns off chokes nothing
    EXPECT_EQ (crash.slot, 9);

    const auto& closed = byKey (42);
    ASSERT_EQ (closed.layers.size(), 2u);
    EXPECT_EQ (closed.layers[0].semitones, 2.0f); // played two keys above its centre
    EXPECT_EQ (closed.layers[0].sequence, 2);
    EXPECT_EQ (closed.layers[1].sequence, 1);
    const auto& open = byKey (46);
    ASSERT_EQ (open.layers.size(), 1u);
    EXPECT_TRUE (open.layers[0].random);
    EXPECT_NE (closed.chokeGroup, 0);
    EXPECT_EQ (open.chokeGroup, closed.chokeGroup);
    EXPECT_EQ (std::make_pair (closed.slot, open.slot), std::make_pair (4, 5));

    EXPECT_EQ (byKey (38).layers.size(), 1u); // from the included file
    EXPECT_EQ (kit.unknownOpcodes, 1);        // unknown_thing
    EXPECT_EQ (kit.missingFiles, juce::StringArray ({ "kit.sfz", "missing.sfz", "nothing.wav" })); // kit.sfz: included by its own include
}

TEST (KitImport, SfzRegionsOverAKeyRangePlayEachKeyPitchedFromTheirCentre)
{
    TempFolder t;
    writeSound (t.file ("tom.wav"));
    writeSound (t.file ("pad.wav"));
    const auto sfz = writeText (t.file ("toms.sfz"), "<region> sample=tom.wav lokey=45 hikey=47 pitch_keycenter=c3\n"
                                                     "<region> sample=pad.wav lokey=0 hikey=127\n");
    const auto kit = KitImport::read (sfz);
    // Three keys from 45 to 47 give three instruments and the full-range pad gives one more.
    ASSERT_EQ (kit.instruments.size(), 4u);

    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (kit.instruments[(size_t) k].key, 45 + k);
        // c3 is 48, so the keys 45, 46 and 47 play the sample 3, 2 and 1 semitones below its own
        // pitch.
        EXPECT_EQ (kit.instruments[(size_t) k].layers[0].semitones, (float) (45 + k - 48));
    }

    // A region over the whole keyboard is one instrument, on its key centre (60 unless set).
    EXPECT_EQ (kit.instruments[3].key, 60);
    EXPECT_EQ (kit.instruments[3].layers[0].semitones, 0.0f);
}

//==============================================================================
TEST (KitImport, ImportFillsTheSlotsLayersNotesAndChokeGroups)
{
    Engine engine;
    auto& p = *engine.processor;
    TempFolder t;

    for (const auto* name : { "soft.wav", "hard.wav", "ride.wav", "bell.wav", "closed.wav", "open.wav" })
        writeSound (t.file (name), 4800);

    writeText (t.file ("drumkit.xml"), drumkit ({
        "<name>Kick</name><volume>0.5</volume>"
        "<layer><filename>soft.wav</filename><min>0</min><max>0.5</max></layer>"
        "<layer><filename>hard.wav</filename><min>0.5</min><max>1</max></layer>",
        "<name>Ride</name><volume>0.5</volume><filename>ride.wav</filename>",
        "<name>Ride Bell</name><filename>bell.wav</filename>",
        "<name>Hat Closed</name><filename>closed.wav</filename><muteGroup>0</muteGroup>",
        "<name>Hat Open</name><filename>open.wav</filename><muteGroup>0</muteGroup><pan>-1</pan>",
    }));

    juce::String status;
    ASSERT_TRUE (p.importKit (t.folder, status)) << status;
    EXPECT_EQ (status, juce::String::fromUTF8 ("Kit import\xc3\xa9 : 5 instruments, 6 samples"));
    EXPECT_EQ (p.stateProperty ("kitName").toString(), "Test Kit");

    {
        const juce::ScopedLock sl (p.lock);
        const auto& kick = p.tracks[0];
        ASSERT_EQ (kick.numLayers(), 2);
        EXPECT_EQ (kick.layer (0).file, t.file ("soft.wav").getFullPathName());
        EXPECT_EQ (kick.layer (1).zone.low, 65);
        EXPECT_TRUE (kick.layer (0).zone.notes.none()); // alone in its slot: every note of it

        // The ride and its bell share Perc, each on its own note; the louder one sets the volume.
        const auto& perc = p.tracks[9];
        ASSERT_EQ (perc.numLayers(), 2);
        EXPECT_TRUE (perc.layer (0).zone.notes.test (51));
        EXPECT_TRUE (perc.layer (0).zone.notes.test (59));
        EXPECT_FALSE (perc.layer (0).zone.notes.test (53));
        EXPECT_TRUE (perc.layer (1).zone.notes.test (53));
        EXPECT_EQ (perc.layer (1).zone.notes.count(), 1u);
        EXPECT_NEAR (perc.layer (0).gainDb, -6.02f, 0.01f);
        EXPECT_NEAR (perc.layer (1).gainDb, 0.0f, 1.0e-4f);

        EXPECT_NE (p.tracks[4].chokeGroup, 0);
        EXPECT_EQ (p.tracks[4].chokeGroup, p.tracks[5].chokeGroup);

        for (int s : { 1, 2, 3, 6, 7, 8 })
            EXPECT_EQ (p.tracks[(size_t) s].sample, nullptr) << s;
    }

    EXPECT_NEAR (p.value (0, "volume"), 0.35f, 1.0e-4f);
    EXPECT_NEAR (p.value (9, "volume"), 0.7f, 1.0e-4f);
    EXPECT_EQ (p.value (5, "pan"), -1.0f);

    // The note map follows: every placed note, the General MIDI notes of close kinds (kick 2,
    // the pedal hat, ride 2, crash 1 and 2 and the china on the ride), and no other.
    const std::map<int, int> expected { { 35, 0 }, { 36, 0 }, { 49, 9 }, { 51, 9 }, { 52, 9 }, { 53, 9 }, { 57, 9 }, { 59, 9 },
                                        { 42, 4 }, { 44, 4 }, { 46, 5 } };

    for (int n = 0; n < DrumProcessor::numNotes; ++n)
        EXPECT_EQ (p.slotOfNote (n), expected.count (n) != 0 ? expected.at (n) : -1) << n;

    // Each note sounds.
    for (const auto& [note, slot] : expected)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);
        const auto out = engine.render (2048, midi);
        EXPECT_GT (out.getMagnitude (0, 2048), 0.01f) << note;
        engine.render (48000);
    }
}

TEST (KitImport, WhatCannotBeImportedSaysWhyAndLeavesTheKitAlone)
{
    TempFolder t;
    const auto gzipOfText = [&]
    {
        TarWriter tar;
        tar.add ("Kit/readme.txt", juce::MemoryBlock ("hello", 5));
        return tar.writeGzipped (t.file ("noxml.h2drumkit"));
    }();

    const std::pair<juce::File, const char*> cases[] = {
        { writeText (t.file ("a/drumkit.xml"), "<drumkit_info><name>x"), "Kit Hydrogen illisible" },
        { writeText (t.file ("f/drumkit.xml"), ""), "Kit Hydrogen illisible" },
        { writeText (t.file ("b/drumkit.xml"), "<other/>"), "Kit Hydrogen illisible" },
        { writeText (t.file ("c/drumkit.xml"), "<drumkit_info/>"), "Kit Hydrogen sans instruments" },
        { writeText (t.file ("d/drumkit.xml"), drumkit ({ namedWithFile ("Kick", "gone.wav") })),
          "Aucun sample importable ; 1 instrument sans son : Kick ; 1 fichier introuvable ou refus\xc3\xa9 : gone.wav" },
        { writeText (t.file ("e/drumkit.xml"), "<?pi x?><drumkit_info>text<?pi?></drumkit_info>"), "Kit Hydrogen illisible" },
        { writeText (t.file ("g/drumkit.xml"), "<drumkit_info>text<?xml version=\"1.0\"?></drumkit_info>"), "Kit Hydrogen illisible" },
        { writeText (t.file ("h/drumkit.xml"), "<drumkit_info>" + juce::String::repeatedString ("<a>", 300) + "</drumkit_info>"), "Kit Hydrogen illisible" },
        { writeText (t.file ("bad.h2drumkit"), "garbage"), "Archive illisible" },
        { gzipOfText, "Archive sans drumkit.xml" },
        { writeText (t.file ("empty.sfz"), ""), "Fichier SFZ sans r\xc3\xa9gion" },
        { writeText (t.file ("words.sfz"), "sample=kick.wav"), "Fichier SFZ sans r\xc3\xa9gion" },
        { writeText (t.file ("notes.txt"), "<region> sample=x.wav"), "Kit inconnu : ni kit Hydrogen, ni fichier SFZ, ni SoundFont" },
        { t.file ("missing.sfz"), "Fichier SFZ illisible" },
    };

    Engine engine;
    engine.loadSignal (0, constant (100, 1, 0.5f));
    const auto before = saveState (*engine.processor);

    for (const auto& [file, why] : cases)
    {
        juce::String status;
        EXPECT_FALSE (engine.processor->importKit (file, status)) << file.getFullPathName();
        EXPECT_EQ (status, juce::String::fromUTF8 (why)) << file.getFullPathName();
        EXPECT_EQ (saveState (*engine.processor), before) << file.getFullPathName();
    }
}

TEST (KitImport, TomsSpreadHighToLowOverTheSixTomNotes)
{
    TempFolder t;
    writeSound (t.file ("a.wav"));

    auto placedToms = [&] (const juce::StringArray& names)
    {
        juce::StringArray instruments;

        for (const auto& name : names)
            instruments.add (namedWithFile (name, "a.wav"));

        writeText (t.file ("drumkit.xml"), drumkit (instruments));
        const auto kit = KitImport::read (t.file ("drumkit.xml"));
        std::vector<std::vector<int>> notes;

        for (const auto& i : kit.instruments)
        {
            std::vector<int> all { i.note };
            all.insert (all.end(), i.moreNotes.begin(), i.moreNotes.end());
            notes.push_back (all);
        }

        return notes;
    };

    using N = std::vector<std::vector<int>>;
    // Listed low to high, named by height, number or size: placed high to low.
    EXPECT_EQ (placedToms ({ "Tom Low", "Tom Mid", "Tom Hi" }), (N { { 43, 41 }, { 47, 45 }, { 50, 48 } }));
    EXPECT_EQ (placedToms ({ "Floor Tom", "Tom" }), (N { { 45, 43, 41 }, { 50, 48, 47 } }));
    EXPECT_EQ (placedToms ({ "Tom 16\"", "Tom 12\"", "Tom 10\"", "Tom 14\"" }), (N { { 43, 41 }, { 48, 47 }, { 50 }, { 45 } }));
    EXPECT_EQ (placedToms ({ "Tom" }), (N { { 50, 48, 47, 45, 43, 41 } }));

    // More than six: the first six one each, the others beyond the General MIDI notes.
    EXPECT_EQ (placedToms ({ "Tom 1", "Tom 2", "Tom 3", "Tom 4", "Tom 5", "Tom 6", "Tom 7" }),
               (N { { 50 }, { 48 }, { 47 }, { 45 }, { 43 }, { 41 }, { 82 } }));

    // Names that say nothing: by the pitch of the recording, higher first.
    for (const auto hz : { 100, 200, 150 })
    {
        juce::AudioBuffer<float> ring (1, 48000);

        for (int i = 0; i < ring.getNumSamples(); ++i)
            ring.setSample (0, i, 0.8f * std::exp (-i / 14400.0f) * std::sin (juce::MathConstants<float>::twoPi * (float) hz * (float) i / 48000.0f));

        writeAudio (t.file ("tom" + juce::String (hz) + ".wav"), ring, 48000.0, 16);
    }

    writeText (t.file ("drumkit.xml"), drumkit ({ namedWithFile ("Tom", "tom100.wav"), namedWithFile ("Rack Tom", "tom200.wav"),
                                                  namedWithFile ("Tom", "tom150.wav") }));
    const auto byPitch = KitImport::read (t.file ("drumkit.xml"));
    EXPECT_EQ (byPitch.instruments[0].note, 43);
    EXPECT_EQ (byPitch.instruments[1].note, 50);
    EXPECT_EQ (byPitch.instruments[2].note, 47);

    // Each on the slot of its first note.
    writeText (t.file ("drumkit.xml"), drumkit ({ namedWithFile ("Tom Low", "a.wav"), namedWithFile ("Tom Hi", "a.wav") }));
    const auto kit = KitImport::read (t.file ("drumkit.xml"));
    EXPECT_EQ (kit.instruments[0].slot, 7); // Tom 2, by 45
    EXPECT_EQ (kit.instruments[1].slot, 6); // Tom 1
}

TEST (KitImport, EveryGeneralMidiNoteOfAKindTheKitHasPlaysTheClosestInstrument)
{
    TempFolder t;
    writeSound (t.file ("a.wav"));
    juce::StringArray instruments;

    // The Black Pearl's instruments, in its order.
    for (const auto* name : { "Pearl Kick", "Pearl Side Stick", "Pearl Snare", "Hand Clap", "Pearl Snare Rimshot", "Pearl Tom Floor",
                              "Sabian Hat Closed", "Pearl Tom 2", "Sabian Hat Pedal", "Pearl Tom 1", "Sabian Hat Semi-Open", "Sabian Hat Open",
                              "Sabian Hat Swish", "Sabian Hat Choke", "Cowbell", "Paiste Ride", "Paiste Bell", "Paiste Ride Flink",
                              "Sabian Crash", "Sabian Crash Flink", "Zildjian Splash", "Zildjian Splash Choke" })
        instruments.add (namedWithFile (name, "a.wav"));

    writeText (t.file ("drumkit.xml"), drumkit (instruments));
    const auto kit = KitImport::read (t.file ("drumkit.xml"));
    std::map<int, juce::String> byNote;

    for (const auto& i : kit.instruments)
    {
        ASSERT_GE (i.slot, 0) << i.name;
        EXPECT_TRUE (byNote.emplace (i.note, i.name).second) << i.note;

        for (const auto n : i.moreNotes)
            EXPECT_TRUE (byNote.emplace (n, i.name).second) << n;
    }

    const std::map<int, const char*> expected {
        { 35, "Pearl Kick" }, { 36, "Pearl Kick" }, { 37, "Pearl Side Stick" }, { 38, "Pearl Snare" }, { 39, "Hand Clap" },
        { 40, "Pearl Snare Rimshot" }, { 41, "Pearl Tom Floor" }, { 42, "Sabian Hat Closed" }, { 43, "Pearl Tom Floor" },
        { 44, "Sabian Hat Pedal" }, { 45, "Pearl Tom 2" }, { 46, "Sabian Hat Open" }, { 47, "Pearl Tom 2" }, { 48, "Pearl Tom 1" },
        { 49, "Sabian Crash" }, { 50, "Pearl Tom 1" }, { 51, "Paiste Ride" }, { 52, "Sabian Crash" }, { 53, "Paiste Bell" },
        { 55, "Zildjian Splash" }, { 56, "Cowbell" }, { 57, "Sabian Crash Flink" }, { 59, "Paiste Ride Flink" },
        { 67, "Cowbell" }, { 68, "Cowbell" }, { 75, "Pearl Side Stick" },
    };

    for (int note = 35; note <= 81; ++note)
        if (expected.count (note) != 0)
            EXPECT_EQ (byNote[note], expected.at (note)) << note;
        else
            EXPECT_EQ (byNote.count (note), 0u) << note << " " << byNote[note];

    // The variants whose notes were taken: beyond the General MIDI notes, on their instrument's slot.
    EXPECT_EQ (find (kit, "Sabian Hat Semi-Open")->slot, 5);
    EXPECT_EQ (find (kit, "Sabian Hat Choke")->slot, 4);
    EXPECT_GE (find (kit, "Zildjian Splash Choke")->note, 82);

    // The hats, in no group of the kit's, choke each other.
    for (const auto* name : { "Sabian Hat Closed", "Sabian Hat Pedal", "Sabian Hat Semi-Open", "Sabian Hat Open", "Sabian Hat Swish", "Sabian Hat Choke" })
        EXPECT_EQ (find (kit, name)->chokeGroup, 1) << name;

    for (const auto* name : { "Pearl Kick", "Cowbell", "Sabian Crash" })
        EXPECT_EQ (find (kit, name)->chokeGroup, 0) << name;
}

TEST (KitImport, AKitsOwnNotesAndGroupsWin)
{
    TempFolder t;

    for (const auto* name : { "kick.wav", "snare.wav", "tom_a.wav", "tom_b.wav", "hat_c.wav", "hat_o.wav", "x.wav" })
        writeSound (t.file (name));

    // SFZ keys: kept; the free General MIDI notes of their kinds join them (the toms by nearness).
    writeText (t.file ("kit.sfz"), "<region> sample=kick.wav key=36\n<region> sample=snare.wav key=38\n"
                                   "<region> sample=tom_a.wav key=50\n<region> sample=tom_b.wav key=45\n"
                                   "<region> sample=hat_c.wav key=42\n<region> sample=hat_o.wav key=46 group=1 off_by=2\n"
                                   "<region> sample=x.wav key=44 group=2\n");
    auto kit = KitImport::read (t.file ("kit.sfz"));
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    using Notes = std::vector<int>;
    const std::tuple<const char*, int, Notes> sfz[] = {
        { "kick", 36, { 35 } }, { "snare", 38, { 40 } }, { "tom_a", 50, { 48 } }, { "tom_b", 45, { 41, 43, 47 } },
        { "hat_c", 42, {} }, { "hat_o", 46, {} }, { "x", 44, {} },
    };

    for (const auto& [name, note, more] : sfz)
    {
        const auto* i = find (kit, name);
        ASSERT_NE (i, nullptr);
        EXPECT_EQ (i->note, note) << name;
        EXPECT_EQ (i->moreNotes, more) << name;
    }

    // Its own choke group (off_by) stays as it is, and the closed hat gets none.
    EXPECT_EQ (find (kit, "hat_c")->chokeGroup, 0);
    EXPECT_EQ (find (kit, "hat_o")->chokeGroup, find (kit, "x")->chokeGroup);

    // A Hydrogen kit's groups elsewhere: the hats take the first free one.
    writeText (t.file ("h/drumkit.xml"), drumkit ({ namedWithFile ("Crash", "../x.wav") + "<muteGroup>5</muteGroup>",
                                                    namedWithFile ("Hat Closed", "../hat_c.wav"), namedWithFile ("Hat Open", "../hat_o.wav") }));
    kit = KitImport::read (t.file ("h/drumkit.xml"));
    EXPECT_EQ (find (kit, "Crash")->chokeGroup, 1);
    EXPECT_EQ (find (kit, "Hat Closed")->chokeGroup, 2);
    EXPECT_EQ (find (kit, "Hat Open")->chokeGroup, 2);
}

TEST (KitImport, AClosedHatFadesTheOpenHatWithinTheChokeTime)
{
    Engine engine;
    auto& p = *engine.processor;
    TempFolder t;
    writeSound (t.file ("open.wav"), 48000);
    writeSound (t.file ("closed.wav"), 2400);
    writeText (t.file ("drumkit.xml"), drumkit ({ namedWithFile ("Open HH", "open.wav"), namedWithFile ("Closed HH", "closed.wav"),
                                                  namedWithFile ("Pedal HH", "closed.wav") }));
    juce::String status;
    ASSERT_TRUE (p.importKit (t.folder, status)) << status;

    for (const int closer : { 42, 44 })
    {
        // The open hat at 0, the closing stroke at 4,800 frames; 100 ms later (4,800 frames at
        // 48 kHz) only the open hat could still sound, the closed one being 2,400 frames long.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (10, 46, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOn (10, closer, (juce::uint8) 100), 4800);
        const auto out = engine.render (9600 + 480, midi);
        const auto before = out.getMagnitude (0, 4000, 480);
        const auto after = out.getMagnitude (0, 9600, 480);
        EXPECT_GT (before, 0.01f) << closer;
        EXPECT_LT (after, before * 0.01f) << closer; // 40 dB down
        engine.render (48000);
    }
}

TEST (KitImport, TwoHundredThousandRegionsAreReadInTimeInProportion)
{
    TempFolder t;

    for (int i = 0; i < 10; ++i)
        writeSound (t.file ("s" + juce::String (i) + ".wav"));

    // 200,000 regions over 47 keys, a few of them missing files: more per key than a slot
    // holds, so none has a place, and the status line says so in a line of its own size.
    std::string text = "<group> amp_veltrack=100\n";

    for (int i = 0; i < 200000; ++i)
        text += "<region> sample=" + std::string (i % 1000 == 0 ? "gone" : "s") + std::to_string (i % 10) + ".wav key="
                + std::to_string (35 + i % 47) + " lovel=" + std::to_string (1 + i % 127) + "\n";

    writeText (t.file ("big.sfz"), juce::String::fromUTF8 (text.c_str()));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto kit = KitImport::read (t.file ("big.sfz"));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    EXPECT_EQ (kit.instruments.size(), 47u);
    EXPECT_EQ (kit.unplaced.size(), 47);
    EXPECT_EQ (kit.placedSamples(), 0);
    EXPECT_EQ (kit.missingFiles, juce::StringArray ("gone0.wav"));
    EXPECT_LT (kit.summary().length(), 600) << kit.summary();

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) && ! JUCE_DEBUG
  #if defined(__has_feature)
    #if ! __has_feature(address_sanitizer) && ! __has_feature(thread_sanitizer)
    EXPECT_LT (seconds, 5.0);
    #endif
  #else
    EXPECT_LT (seconds, 5.0);
  #endif
#endif
    juce::ignoreUnused (seconds);
}
