/*
 * Checks the parameters a host sees against a hand-written table, then the ways the processor
 * reads their live values, and last the answers a new processor gives a host. The first test walks
 * the table and the processor's list side by side, so order counts as much as content. The next
 * three go through slot keys, text IDs and the stored handles, which must all lead to the same
 * live values. The host tests change no sound: they read a fresh processor and ask which bus
 * layouts it would accept.
 */
#include "TestFixtures.h"

#include <string>

using namespace tavo::test;

namespace
{
// One expected parameter. The numbers are in real units, not the host's 0 to 1; an interval of 0
// means no steps and a skew of 1 means a linear range.
struct ParamRow
{
    juce::String id, name;
    bool isBool;
    float minimum, maximum, interval, skew, defaultValue;
};

// The host's list, written out position by position from the product's parameter table.
std::vector<ParamRow> expectedParameters()
{
    // Written out rather than taken from DrumProcessor::slotNames, so that a renamed or moved slot
    // makes the comparison fail instead of changing both sides.
    const char* names[] = { "Kick", "Snare", "Rim", "Clap", "HH Closed", "HH Open", "Tom 1", "Tom 2", "Tom 3", "Perc" };
    std::vector<ParamRow> rows;

    // Nine rows per slot fill positions 0 to 89, key k of slot s at 9 * s + k: "4_cutoff" is at 9
    // * 4 + 2 = 38.
    for (int s = 0; s < 10; ++s)
    {
        const juce::String n = names[s], p = juce::String (s) + "_";
        rows.push_back ({ p + "volume", n + " volume", false, 0.0f, 1.0f, 0.0f, 1.0f, 0.7f });
        rows.push_back ({ p + "pan", n + " pan", false, -1.0f, 1.0f, 0.0f, 1.0f, 0.0f });
        rows.push_back ({ p + "cutoff", n + " cutoff", false, 20.0f, 20000.0f, 0.0f, 0.25f, 20000.0f });
        rows.push_back ({ p + "resonance", n + " resonance", false, 0.5f, 5.0f, 0.0f, 1.0f, 0.707f });
        rows.push_back ({ p + "start", n + " start", false, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f });
        rows.push_back ({ p + "end", n + " end", false, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f });
        rows.push_back ({ p + "fade", n + " fade", false, 0.0f, 1.0f, 0.0f, 1.0f, 0.01f });
        rows.push_back ({ p + "mute", n + " mute", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });
        rows.push_back ({ p + "solo", n + " solo", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });
    }

    // Position 90. What follows comes after the per-slot blocks; moving reverse or pitch in with
    // the other slot keys would shift the position of nearly every parameter.
    rows.push_back ({ "dark", "Dark theme", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });

    // Positions 91 to 100, then pitch at 101 to 110 and the two choke switches at 111 and 112.
    for (int s = 0; s < 10; ++s)
        rows.push_back ({ juce::String (s) + "_reverse", juce::String (names[s]) + " reverse", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });

    for (int s = 0; s < 10; ++s)
        rows.push_back ({ juce::String (s) + "_pitch", juce::String (names[s]) + " pitch", false, -12.0f, 12.0f, 0.01f, 1.0f, 0.0f });

    rows.push_back ({ "choke56", "Legacy choke (unused)", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });
    rows.push_back ({ "chokeAll", "Choke all sounds", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f });
    return rows;
}
} // namespace

TEST (Parameters, HostListMatchesTheTableInOrder)
{
    DrumProcessor processor;
    const auto rows = expectedParameters();
    const auto& params = processor.getParameters();
    // 10 * 9 + 1 + 10 + 10 + 2 = 113. Both sizes are asserted because the loop below counts by the
    // processor's list and indexes the table with the same number.
    ASSERT_EQ (rows.size(), 113u);
    ASSERT_EQ (params.size(), 113);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = rows[(size_t) i];
        SCOPED_TRACE ("position " + std::to_string (i) + " " + row.id.toStdString());

        // The host's list holds base-class pointers; the ID and the range need the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // With the next line, this makes each parameter exactly one of the two kinds: a choice or
        // integer parameter would fail both ways.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr, row.isBool);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr, ! row.isBool);

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is kept normalised, so it is converted back before comparing: for cutoff,
        // 1.0 becomes 20000.
        EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);

        // The live value starts at the default and is what the raw handle reads.
        auto* raw = processor.parameters.getRawParameterValue (row.id);
        ASSERT_NE (raw, nullptr);
        EXPECT_EQ (raw->load(), row.defaultValue);
    }
}

TEST (Parameters, CutoffSkewAndPitchGrid)
{
    DrumProcessor processor;
    auto* cutoff = processor.parameters.getParameter ("4_cutoff");
    // Counted from -12, 3.14159 lies 1514.159 steps of 0.01 up; the nearest whole step, 1514,
    // gives 3.14.
    auto* pitch = processor.parameters.getParameter ("4_pitch");

    // Skew 0.25: half travel is 20 + 19980 * 0.5^4 = 1268.75 Hz, far below the middle.
    EXPECT_NEAR (cutoff->convertFrom0to1 (0.5f), 1268.75f, 0.01f);

    // Pitch snaps to hundredths of a semitone; other floats are continuous.
    EXPECT_NEAR (pitch->convertFrom0to1 (pitch->convertTo0to1 (3.14159f)), 3.14f, 1e-4f);
    auto* volume = processor.parameters.getParameter ("4_volume");
    EXPECT_EQ (volume->convertFrom0to1 (0.123457f), 0.123457f);
}

TEST (Parameters, ValueReadsByKeyContentAndIgnoresUnknownKeys)
{
    Engine engine;
    auto& p = *engine.processor;

    // All three values differ from 0, the answer for an unknown key, so a failed lookup can't pass
    // for a right one.
    engine.set (7, "pan", -0.5f);
    engine.set (7, "reverse", 1.0f);
    engine.set (7, "pitch", 5.0f);

    const std::string copies[] = { "pan", "reverse", "pitch" }; // not the table's own pointers
    // Equal literals may share one address, so a lookup that compared pointers could pass with
    // them; these strings have storage of their own.
    EXPECT_EQ (p.value (7, copies[0].c_str()), -0.5f);
    EXPECT_EQ (p.value (7, copies[1].c_str()), 1.0f);
    EXPECT_EQ (p.value (7, copies[2].c_str()), 5.0f);
    EXPECT_EQ (p.value (6, "reverse"), 0.0f);

    // Keys must match in case and length. "7_pan" is a real parameter ID, now at -0.5, yet still
    // no slot key.
    for (const char* unknown : { "gain", "", "Pan", "pan ", "dark", "chokeAll", "7_pan" })
    {
        SCOPED_TRACE (unknown);
        EXPECT_EQ (p.value (7, unknown), 0.0f);
    }

    for (int s = 0; s < 10; ++s)
        EXPECT_EQ (p.value (s, "volume"), 0.7f);
}

TEST (Parameters, HandlesAreResolvedAndLive)
{
    Engine engine;
    auto& p = *engine.processor;

    // Eleven keys per slot: the nine of the block plus reverse and pitch. Comparing addresses
    // shows that a handle is the live value itself, not a copy.
    for (int s = 0; s < 10; ++s)
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ (p.handles[(size_t) s][(size_t) k], p.parameters.getRawParameterValue (DrumProcessor::id (s, DrumProcessor::keys[k])))
                << s << " " << DrumProcessor::keys[k];

    ASSERT_NE (p.chokeAllHandle, nullptr);
    EXPECT_EQ (p.chokeAllHandle, p.parameters.getRawParameterValue ("chokeAll"));

    engine.set (3, "cutoff", 1000.0f);
    // Index 2 must be cutoff, so this also pins the order of the keys.
    EXPECT_NEAR (p.handles[3][2]->load(), 1000.0f, 0.01f);
    engine.set ("chokeAll", 1.0f);
    EXPECT_EQ (p.chokeAllHandle->load(), 1.0f);

    EXPECT_EQ (DrumProcessor::id (3, "cutoff"), "3_cutoff");
    // Slots end at 9, so an ID made for slot 10 must match no parameter.
    EXPECT_EQ (p.parameters.getParameter (DrumProcessor::id (10, "volume")), nullptr);
}

//==============================================================================
TEST (Host, AnswersOfANewProcessor)
{
    DrumProcessor p;
    EXPECT_EQ (p.getName(), "TAVO DRUM BOX");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 120.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // With a single program, choosing another has no effect.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "TAVO DRUM BOX");

    // The rate held before any prepareToPlay.
    EXPECT_EQ (p.rate, 44100.0);
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1 + DrumProcessor::numSlots); // the slots' own outputs are off
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Stereo");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // Only enabled buses count: eleven exist, but just the main pair is on.
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    for (const auto& v : p.voices)
        EXPECT_FALSE (v.active);

    for (const auto& t : p.tracks)
    {
        EXPECT_EQ (t.sample, nullptr);
        EXPECT_TRUE (t.file.isEmpty() && t.folder.isEmpty() && t.message.isEmpty());
        EXPECT_FALSE (t.audition.load());
    }

    // The table of notes and names the strips and MIDI rely on.
    const int notes[] = { 36, 38, 37, 39, 42, 46, 48, 45, 43, 49 };
    const char* names[] = { "Kick", "Snare", "Rim", "Clap", "HH Closed", "HH Open", "Tom 1", "Tom 2", "Tom 3", "Perc" };
    ASSERT_EQ (DrumProcessor::slotNames.size(), 10);
    for (int s = 0; s < 10; ++s)
    {
        // The notes don't rise with the slots: Snare is 38 and Rim 37, and the toms go down from
        // 48 to 43.
        EXPECT_EQ (DrumProcessor::notes[s], notes[s]);
        EXPECT_EQ (DrumProcessor::slotNames[s], names[s]);
    }
}

TEST (Host, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row
    {
        const char* what;
        // Position in outputs is the bus index: 0 is the main pair, s + 1 is slot s. Slots left
        // off the end are simply not listed.
        std::vector<Set> inputs, outputs;
        bool accepted;
    };

    const Row rows[] = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "stereo out, disabled input", { Set::disabled() }, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, false },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "disabled out", {}, { Set::disabled() }, false },
        { "no bus at all", {}, {}, false },
        { "stereo out, mono in", { Set::mono() }, { Set::stereo() }, false },
        { "stereo out, stereo in", { Set::stereo() }, { Set::stereo() }, false },
        // The slots' own outputs, after the main one: off or stereo.
        { "Kick on its own", {}, { Set::stereo(), Set::stereo() }, true },
        { "every slot on its own", {}, std::vector<Set> (11, Set::stereo()), true },
        { "Snare on its own, Kick off", {}, { Set::stereo(), Set::disabled(), Set::stereo() }, true },
        { "mono Kick", {}, { Set::stereo(), Set::mono() }, false },
        { "quad Snare", {}, { Set::stereo(), Set::disabled(), Set::quadraphonic() }, false },
        { "mono out, stereo Kick", {}, { Set::mono(), Set::stereo() }, false },
        { "disabled out, stereo Kick", {}, { Set::disabled(), Set::stereo() }, false },
        { "stereo Kick, mono in", { Set::mono() }, { Set::stereo(), Set::stereo() }, false },
    };

    // One processor serves every row, since asking whether a layout is supported doesn't apply it.
    DrumProcessor p;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : row.inputs)
            layout.inputBuses.add (s);
        for (const auto& s : row.outputs)
            layout.outputBuses.add (s);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), row.accepted);
    }
}
