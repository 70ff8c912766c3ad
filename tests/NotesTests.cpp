#include "TestFixtures.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tavo::test;

// Which MIDI note plays which slot: the map, learning a note from the MIDI stream, and
// the map kept in the state document and in kits.

namespace
{
/** Ten different sounds in the ten slots, so that any slot is told apart. */
void loadDrums (Engine& engine)
{
    for (int s = 0; s < DrumProcessor::numSlots; ++s)
        engine.loadSignal (s, signal (200 + 30 * s, [s] (int i) { return 0.01 * (s + 1) + 1.0e-4 * (i % 17); }));
}

std::unique_ptr<Engine> drumEngine()
{
    auto engine = std::make_unique<Engine>();
    loadDrums (*engine);
    return engine;
}

struct Hit
{
    int note, frame;
    juce::uint8 velocity = 100;
};

juce::AudioBuffer<float> play (Engine& engine, const std::vector<Hit>& hits, int frames = 1024, int block = 512)
{
    juce::MidiBuffer midi;

    for (const auto& hit : hits)
        midi.addEvent (juce::MidiMessage::noteOn (10, hit.note, hit.velocity), hit.frame);

    return engine.render (frames, midi, block);
}

bool silent (const juce::AudioBuffer<float>& b)
{
    return b.getMagnitude (0, b.getNumSamples()) == 0.0f;
}

std::map<int, int> mapOf (const DrumProcessor& p)
{
    std::map<int, int> map;

    for (int n = 0; n < DrumProcessor::numNotes; ++n)
        if (p.slotOfNote (n) >= 0)
            map[n] = p.slotOfNote (n);

    return map;
}

std::map<int, int> defaultMap()
{
    std::map<int, int> map;

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
        map[DrumProcessor::notes[s]] = s;

    return map;
}

/** A fresh instance's state document with a `notes` attribute of this text. */
juce::MemoryBlock stateWithNotes (const juce::String& notes)
{
    DrumProcessor fresh;
    auto xml = stateDocument (saveState (fresh));
    xml->setAttribute ("notes", notes);
    return stateBlock (*xml);
}

juce::String notesAttribute (const juce::MemoryBlock& block, const juce::String& missing = "(none)")
{
    const auto xml = stateDocument (block);
    return xml != nullptr ? xml->getStringAttribute ("notes", missing) : juce::String ("(no document)");
}
} // namespace

//==============================================================================
TEST (Notes, TheDefaultMapIsTheTenNotes)
{
    DrumProcessor p;
    EXPECT_EQ (mapOf (p), defaultMap());
    EXPECT_TRUE (p.hasDefaultNotes());
    EXPECT_EQ (p.notesText(), "36:0 37:2 38:1 39:3 42:4 43:8 45:7 46:5 48:6 49:9");
    EXPECT_EQ (p.slotOfNote (-1), -1);
    EXPECT_EQ (p.slotOfNote (128), -1);
}

TEST (Notes, ARemappedNoteStartsItsSlotAtItsExactFrame)
{
    struct Case
    {
        int note, slot, frame, block;
    };

    // Each against the slot's default note at the same frame in an engine left as it was.
    const Case cases[] = {
        { 44, 4, 137, 512 }, // pedal hi-hat to the closed hi-hat
        { 60, 0, 511, 64 },  // the last frame of a block
        { 0, 9, 0, 1 },      // the lowest note, in one-frame blocks
        { 127, 2, 700, 333 },
        { 36, 1, 64, 64 },   // the kick's own note, taken by the snare
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " to slot " + std::to_string (c.slot));
        auto mapped = drumEngine();
        auto reference = drumEngine();
        mapped->processor->setNoteSlot (c.note, c.slot);

        const auto heard = play (*mapped, { { c.note, c.frame, 90 } }, 1024, c.block);
        const auto expected = play (*reference, { { DrumProcessor::notes[c.slot], c.frame, 90 } }, 1024, c.block);
        EXPECT_FALSE (silent (heard));
        EXPECT_TRUE (buffersNear (heard, expected, 0.0f));
    }
}

TEST (Notes, TwoNotesOfOneSlot)
{
    auto mapped = drumEngine();
    auto reference = drumEngine();
    mapped->processor->setNoteSlot (35, 0);
    EXPECT_EQ (mapped->processor->notesOf (0), juce::Array<int> ({ 35, 36 }));

    // Each note keeps its own velocity and frame, and both follow the kick's own settings.
    for (auto* e : { mapped.get(), reference.get() })
        e->set (0, "pitch", 3.0f);

    const auto heard = play (*mapped, { { 35, 5, 40 }, { 36, 300, 127 }, { 35, 301, 1 } });
    const auto expected = play (*reference, { { 36, 5, 40 }, { 36, 300, 127 }, { 36, 301, 1 } });
    EXPECT_FALSE (silent (heard));
    EXPECT_TRUE (buffersNear (heard, expected, 0.0f));
}

TEST (Notes, NotesOutsideTheMapPlayNothing)
{
    auto engine = drumEngine();
    auto& p = *engine->processor;
    p.setNoteSlot (42, -1);

    EXPECT_TRUE (silent (play (*engine, { { 35, 0 }, { 42, 10 }, { 44, 20 }, { 51, 30 } })));
    EXPECT_TRUE (p.notesOf (4).isEmpty());

    // Out-of-range calls change nothing.
    const auto before = mapOf (p);
    p.setNoteSlot (128, 0);
    p.setNoteSlot (-1, 0);
    p.setNoteSlot (40, 10);
    p.setNoteSlot (40, -2);
    EXPECT_EQ (mapOf (p), before);
}

TEST (Notes, LearnsTheNextNoteOnFromTheMidiStream)
{
    auto learner = drumEngine();
    auto reference = drumEngine();
    auto& p = *learner->processor;
    p.learnNote (3);
    EXPECT_EQ (p.learningSlot(), 3);

    // A note-off, a note-on of velocity 0 (a note-off too) and a controller teach nothing; the
    // first true note-on is learned and plays the listening slot at once, the next one does not.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 2);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 0), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 4);
    midi.addEvent (juce::MidiMessage::noteOn (5, 60, (juce::uint8) 77), 20);
    midi.addEvent (juce::MidiMessage::noteOn (5, 61, (juce::uint8) 77), 40);
    const auto heard = learner->render (512, midi, 64);

    EXPECT_TRUE (buffersNear (heard, play (*reference, { { 39, 20, 77 } }, 512, 64), 0.0f));
    EXPECT_EQ (p.learningSlot(), -1);

    // The message thread puts it into the map.
    EXPECT_EQ (p.takeLearnedNote(), 60);
    EXPECT_EQ (p.takeLearnedNote(), -1);
    EXPECT_EQ (p.slotOfNote (60), 3);
    EXPECT_EQ (p.notesOf (3), juce::Array<int> ({ 39, 60 }));
    EXPECT_EQ (p.slotOfNote (61), -1);

    // A learned note leaves the slot it played before.
    p.learnNote (1);
    play (*learner, { { 36, 0 } }, 64);
    EXPECT_EQ (p.takeLearnedNote(), 36);
    EXPECT_EQ (p.slotOfNote (36), 1);
    EXPECT_TRUE (p.notesOf (0).isEmpty());

    // Cancelled, it learns nothing (once the sounds above have died away).
    learner->render (4096);
    p.learnNote (2);
    p.learnNote (-1);
    EXPECT_TRUE (silent (play (*learner, { { 70, 0 } }, 64)));
    EXPECT_EQ (p.takeLearnedNote(), -1);
    EXPECT_EQ (p.slotOfNote (70), -1);
}

TEST (Notes, GeneralMidiNotes)
{
    DrumProcessor p;
    p.setNoteSlot (20, 2); // outside the General MIDI drum notes: kept
    p.setGeneralMidiNotes();

    const std::map<int, int> expected = {
        { 35, 0 }, { 36, 0 }, { 40, 1 }, { 44, 4 }, { 41, 8 }, { 47, 7 }, { 50, 6 },
        { 51, 9 }, { 53, 9 }, { 59, 9 }, { 49, 9 }, { 52, 9 }, { 55, 9 }, { 57, 9 },
    };

    for (const auto& [note, slot] : expected)
        EXPECT_EQ (p.slotOfNote (note), slot) << "note " << note;

    for (int n = 35; n <= 81; ++n)
        EXPECT_GE (p.slotOfNote (n), 0) << "note " << n;

    // It keeps the ten default notes where they were.
    for (const auto& [note, slot] : defaultMap())
        EXPECT_EQ (p.slotOfNote (note), slot) << "note " << note;

    EXPECT_EQ (p.slotOfNote (20), 2);
    EXPECT_EQ (p.slotOfNote (34), -1);
    EXPECT_EQ (p.slotOfNote (82), -1);
}

//==============================================================================
TEST (Notes, StateWritesTheMapOnlyWhenItDiffersFromTheDefault)
{
    DrumProcessor fresh;
    const auto plain = saveState (fresh);
    EXPECT_EQ (notesAttribute (plain), "(none)");

    Engine engine;
    auto& p = *engine.processor;
    p.setNoteSlot (35, 0);
    p.setNoteSlot (42, -1);
    p.setNoteSlot (44, 4);
    const auto changed = saveState (p);
    EXPECT_EQ (notesAttribute (changed), "35:0 36:0 37:2 38:1 39:3 43:8 44:4 45:7 46:5 48:6 49:9");
    EXPECT_TRUE (saveState (p) == changed);

    // Another instance comes back with the same map and writes the same bytes.
    Engine other;
    restoreState (*other.processor, changed);
    EXPECT_EQ (mapOf (*other.processor), mapOf (p));
    EXPECT_TRUE (saveState (*other.processor) == changed);

    // Back to the default, the document is a default one again, byte for byte.
    p.setDefaultNotes();
    EXPECT_TRUE (saveState (p) == plain);
    restoreState (*other.processor, plain);
    EXPECT_EQ (mapOf (*other.processor), defaultMap());

    // With every note removed the attribute is there and empty, and comes back so.
    for (int n = 0; n < DrumProcessor::numNotes; ++n)
        p.setNoteSlot (n, -1);
    const auto none = saveState (p);
    EXPECT_EQ (notesAttribute (none), "");
    restoreState (*other.processor, none);
    EXPECT_TRUE (mapOf (*other.processor).empty());
}

TEST (Notes, AStateThatSendsThePedalHiHatToTheClosedHiHat)
{
    const juce::String notes = "36:0 37:2 38:1 39:3 43:8 44:4 45:7 46:5 48:6 49:9";
    Engine engine;
    restoreState (*engine.processor, stateWithNotes (notes));
    loadDrums (engine); // the document names no sample
    auto reference = drumEngine();

    EXPECT_TRUE (buffersNear (play (engine, { { 44, 33 } }), play (*reference, { { 42, 33 } }), 0.0f));
    EXPECT_TRUE (silent (play (engine, { { 42, 0 } })));
    EXPECT_EQ (notesAttribute (saveState (*engine.processor)), notes);
}

TEST (Notes, MalformedPairsAreSkippedOneByOne)
{
    struct Case
    {
        const char* notes;
        std::map<int, int> map;
    };

    const Case cases[] = {
        { "36:0 x 38:1", { { 36, 0 }, { 38, 1 } } },
        { "36:0 128:1 40:10 -1:2 41:9", { { 36, 0 }, { 41, 9 } } },
        { "36:0 37: :3 38:1:2 0x2:1 40:+1 1e2:1 39:03", { { 36, 0 }, { 39, 3 } } },
        { "36:0 36:5", { { 36, 5 } } }, // a note given twice keeps its last slot
        { " \t35:0   36:0 ", { { 35, 0 }, { 36, 0 } } },
        { "", {} },                       // every note removed
        { "garbage", defaultMap() },      // nothing readable: a damaged attribute counts for none
        { "1000:0 5:99", defaultMap() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("notes=\"") + c.notes + "\"");
        Engine engine;
        engine.processor->setNoteSlot (100, 5); // whatever was there before goes
        restoreState (*engine.processor, stateWithNotes (c.notes));
        EXPECT_EQ (mapOf (*engine.processor), c.map);
    }
}

TEST (Notes, AnOldDocumentBringsTheDefaultMap)
{
    // A document from before the map: no attribute at all.
    DrumProcessor fresh;
    const auto old = saveState (fresh);
    ASSERT_EQ (notesAttribute (old), "(none)");

    Engine engine;
    engine.processor->setGeneralMidiNotes();
    restoreState (*engine.processor, old);
    EXPECT_EQ (mapOf (*engine.processor), defaultMap());
    EXPECT_FALSE (engine.processor->parameters.state.hasProperty ("notes"));
}

TEST (Notes, AKitBringsItsMap)
{
    Engine engine;
    auto& p = *engine.processor;
    p.setGeneralMidiNotes();
    const auto kit = engine.files.file ("General.tavokit");
    const auto block = saveState (p);
    ASSERT_TRUE (kit.replaceWithData (block.getData(), block.getSize()));

    Engine other;
    EXPECT_EQ (other.processor->openKit (kit), juce::String());
    EXPECT_EQ (mapOf (*other.processor), mapOf (p));
    EXPECT_EQ (notesAttribute (saveState (*other.processor)), p.notesText());
}

#if JUCE_VERSION >= 0x080005
// What the framework's VST3 wrapper gives hosts as pitch names: the slot's name, on any
// channel, for exactly the notes that play one.
TEST (Notes, HostsAreGivenTheSlotNamesOfTheMappedNotes)
{
    DrumProcessor p;
    EXPECT_EQ (p.getNameForMidiNoteNumber (36, 1), juce::String ("Kick"));
    EXPECT_EQ (p.getNameForMidiNoteNumber (46, 16), juce::String ("HH Open"));
    EXPECT_EQ (p.getNameForMidiNoteNumber (40, 1), std::nullopt);

    p.setNoteSlot (40, 1);
    p.setNoteSlot (36, -1);
    EXPECT_EQ (p.getNameForMidiNoteNumber (40, 1), juce::String ("Snare"));
    EXPECT_EQ (p.getNameForMidiNoteNumber (36, 1), std::nullopt);
}
#endif
