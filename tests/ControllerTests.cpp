// The pedal and the other controllers: SFZ kits written here whose layers answer to CC 4's
// range, strokes a controller starts, keyswitches, strokes that only choke, release strokes,
// and the state that keeps them.

#include "TestFixtures.h"

#include <map>
#include <tuple>

using namespace tavo::test;

namespace
{
/** An SFZ kit written beside constant sounds of their own levels, imported into an engine. */
struct PedalKit
{
    PedalKit (const juce::String& sfz, const std::map<juce::String, float>& sounds, int frames = 48000)
    {
        for (const auto& [name, level] : sounds)
        {
            writeAudio (engine.files.file (name), constant (frames, 1, level), engine.rate);
            levels[name] = level;
        }

        const auto kit = engine.files.file ("kit.sfz");
        EXPECT_TRUE (kit.replaceWithText (sfz));
        juce::String status;
        EXPECT_TRUE (engine.processor->importKit (kit, status)) << status;
    }

    /** Renders the events after all sound off, and gives the output at a frame as the level
        of the sound it plays (the slot's volume and pan taken out). */
    float levelAt (juce::MidiBuffer events, int frame)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        midi.addEvents (events, 0, -1, 0);
        last = engine.render (frame + 1, midi);
        return last.getSample (0, frame) / centreGain;
    }

    /** The sound whose level that is, or "" when none is within a hair of it. */
    juce::String soundOf (float level) const
    {
        for (const auto& [name, own] : levels)
            if (std::abs (own - level) < 2.0e-3f)
                return name;
        return {};
    }

    int hits (int note) const
    {
        const int slot = engine.processor->slotOfNote (note);
        return slot < 0 ? -1 : (int) engine.processor->activity[(size_t) slot].hits.load();
    }

    Engine engine;
    std::map<juce::String, float> levels;
    juce::AudioBuffer<float> last;
};

juce::MidiMessage cc (int number, int value, int channel = 1) { return juce::MidiMessage::controllerEvent (channel, number, value); }
juce::MidiMessage on (int note, int velocity = 127, int channel = 1) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity); }

const juce::String hats = "<group> key=42 amp_veltrack=0\n"
                          "<region> sample=open.wav locc4=0 hicc4=40\n"
                          "<region> sample=half.wav locc4=41 hicc4=90\n"
                          "<region> sample=closed_soft.wav locc4=91 hivel=63\n"
                          "<region> sample=closed.wav locc4=91 lovel=64\n";
const std::map<juce::String, float> hatSounds { { "open.wav", 0.4f }, { "half.wav", 0.2f }, { "closed.wav", 0.1f }, { "closed_soft.wav", 0.05f } };
} // namespace

//==============================================================================
// Each stroke reads the pedal as its channel last set it: before any message the
// controller is at 0 (or the kit's set_cc value), and all sound off puts it back there.
TEST (Pedal, TheHatFollowsTheControllerAtEachStroke)
{
    PedalKit kit (hats, hatSounds);

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> events;
        const char* sound;
    };

    const Case cases[] = {
        { "no message yet", { on (42) }, "open.wav" },
        { "40, the top of open", { cc (4, 40), on (42) }, "open.wav" },
        { "41", { cc (4, 41), on (42) }, "half.wav" },
        { "90", { cc (4, 90), on (42) }, "half.wav" },
        { "91", { cc (4, 91), on (42) }, "closed.wav" },
        { "127, soft", { cc (4, 127), on (42, 30) }, "closed_soft.wav" },
        { "the last of several", { cc (4, 127), cc (4, 20), cc (4, 60), on (42) }, "half.wav" },
        { "another channel's pedal", { cc (4, 127, 2), on (42) }, "open.wav" },
        { "that channel's note", { cc (4, 127, 2), on (42, 127, 2) }, "closed.wav" },
        { "all sound off after it", { cc (4, 127), juce::MidiMessage::allSoundOff (1), on (42) }, "open.wav" },
        { "reset all controllers", { cc (4, 127), cc (121, 0), on (42) }, "open.wav" },
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        for (const auto& e : c.events)
            midi.addEvent (e, 0);
        EXPECT_EQ (kit.soundOf (kit.levelAt (midi, 200)), c.sound) << c.what;
    }

    // The kit's own starting value, and a pedal moving while the hat rings changes nothing of it.
    PedalKit preset ("<control> set_cc4=100\n" + hats, hatSounds);
    juce::MidiBuffer midi;
    midi.addEvent (on (42), 0);
    midi.addEvent (cc (4, 0), 100);
    EXPECT_EQ (preset.soundOf (preset.levelAt (midi, 300)), "closed.wav");

    // Alternates within a pedal range take their turns there, whatever the other ranges play.
    PedalKit turns ("<group> key=42 amp_veltrack=0 seq_length=2\n<region> sample=open.wav locc4=0 hicc4=63\n"
                    "<region> sample=closed.wav locc4=64 seq_position=1\n<region> sample=closed2.wav locc4=64 seq_position=2\n",
                    { { "open.wav", 0.4f }, { "closed.wav", 0.1f }, { "closed2.wav", 0.15f } }, 400);
    juce::MidiBuffer strokes;
    const int pedals[] = { 127, 127, 0, 127 };
    for (int i = 0; i < 4; ++i)
    {
        strokes.addEvent (cc (4, pedals[i]), 1000 * i);
        strokes.addEvent (on (42), 1000 * i);
    }
    turns.levelAt (strokes, 4000);
    std::vector<juce::String> played;
    for (int i = 0; i < 4; ++i)
        played.push_back (turns.soundOf (turns.last.getSample (0, 1000 * i + 200) / centreGain));
    EXPECT_EQ (played, (std::vector<juce::String> { "closed.wav", "closed2.wav", "open.wav", "closed.wav" }));
}

// The chick plays when the pedal enters its range, at the controller's value as velocity,
// once per entry; its key plays nothing of it. One on no key goes with the hat it closes.
TEST (Pedal, AChickPlaysWhenThePedalEntersItsRange)
{
    for (const auto* key : { "key=44", "key=-1" })
    {
        SCOPED_TRACE (key);
        PedalKit kit (hats + "<group>\n<region> sample=chick.wav on_locc4=100 on_hicc4=127 " + key + "\n", { { "open.wav", 0.4f }, { "chick.wav", 0.3f } });
        const int note = juce::String (key) == "key=44" ? 44 : 42;
        const int before = kit.hits (note);

        juce::MidiBuffer midi;
        for (const auto& [frame, value] : std::vector<std::pair<int, int>> { { 0, 50 }, { 100, 110 }, { 200, 127 }, { 300, 60 }, { 400, 120 } })
            midi.addEvent (cc (4, value), frame);
        kit.levelAt (midi, 1000);
        EXPECT_EQ (kit.hits (note) - before, 2);

        // The chick's velocity is the value the pedal came in at.
        juce::MidiBuffer one;
        one.addEvent (cc (4, 110), 0);
        EXPECT_EQ (kit.soundOf (kit.levelAt (one, 200)), "chick.wav");
        EXPECT_FLOAT_EQ (kit.engine.processor->activity[(size_t) kit.engine.processor->slotOfNote (note)].velocity.load(), 110.0f / 127.0f);

        if (note == 44)
        {
            juce::MidiBuffer struck;
            struck.addEvent (on (44), 0);
            const int hitsBefore = kit.hits (44);
            kit.levelAt (struck, 100);
            EXPECT_EQ (kit.hits (44), hitsBefore);
        }
    }
}

// A keyswitch chooses which recordings the notes after it play, and plays nothing itself,
// even on a note that a slot plays.
TEST (Pedal, KeyswitchesChooseTheArticulationAndPlayNothing)
{
    PedalKit kit ("<global> sw_lokey=36 sw_hikey=37 sw_default=36 amp_veltrack=0\n<group> group_label=Caisse\n"
                  "<region> key=38 sw_last=36 sample=snare.wav\n<region> key=38 sw_last=37 sample=rim.wav region_label=Cercle\n",
                  { { "snare.wav", 0.4f }, { "rim.wav", 0.2f } });
    auto& p = *kit.engine.processor;
    p.setNoteSlot (37, p.slotOfNote (38)); // a keyswitch that a slot would play

    auto strike = [&kit] (std::vector<juce::MidiMessage> events)
    {
        juce::MidiBuffer midi;
        for (const auto& e : events)
            midi.addEvent (e, 0);
        return kit.soundOf (kit.levelAt (midi, 200));
    };

    EXPECT_EQ (strike ({ on (38) }), "snare.wav"); // sw_default
    EXPECT_EQ (strike ({ on (37), on (38) }), "rim.wav");
    EXPECT_EQ (strike ({ on (37), on (36), on (38) }), "snare.wav");
    {
        // The labels name the layers.
        const juce::ScopedLock sl (p.lock);
        const auto& track = p.tracks[(size_t) p.slotOfNote (38)];
        ASSERT_EQ (track.numLayers(), 2);
        EXPECT_EQ (track.layer (0).name, "Caisse");
        EXPECT_EQ (track.layer (1).name, "Cercle");
    }

    const int snares = kit.hits (38);
    EXPECT_EQ (strike ({ on (37) }), "");
    EXPECT_EQ (kit.hits (38), snares);
}

// A stroke of no sound (sample=*silence, or end=-1) fades its choke group, over the kit's
// choke time or the cut sound's own off_time, and plays nothing.
TEST (Pedal, ASilentStrokeOnlyChokes)
{
    PedalKit kit ("<region> key=46 sample=open.wav group=1 off_by=2 amp_veltrack=0\n"
                  "<region> key=44 sample=*silence group=2\n"
                  "<region> key=49 sample=crash.wav group=3 off_by=4 off_mode=time off_time=0.1 amp_veltrack=0\n"
                  "<region> key=52 sample=crash.wav end=-1 group=4\n",
                  { { "open.wav", 0.4f }, { "crash.wav", 0.2f } });

    struct Case
    {
        int ringing, choke;
        double fadeMs;
    };

    for (const auto& c : { Case { 46, 44, 20.0 }, Case { 49, 52, 100.0 } })
    {
        SCOPED_TRACE (c.ringing);
        const int silentHits = kit.hits (c.choke);
        juce::MidiBuffer midi;
        midi.addEvent (on (c.ringing), 0);
        midi.addEvent (on (c.choke), 1000);
        const int fade = (int) (c.fadeMs * 0.001 * kit.engine.rate);
        kit.levelAt (midi, 1000 + fade + 10);
        const auto& out = kit.last;
        const float full = kit.levels[c.ringing == 46 ? "open.wav" : "crash.wav"] * centreGain;

        EXPECT_NEAR (out.getSample (0, 999), full, 2.0e-3f);
        EXPECT_NEAR (out.getSample (0, 1000 + fade / 2), full * 0.5f, 0.05f * full); // halfway down its own fade
        EXPECT_LT (std::abs (out.getSample (0, 1000 + fade + 5)), 1.0e-3f);
        if (kit.engine.processor->slotOfNote (c.choke) != kit.engine.processor->slotOfNote (c.ringing))
            EXPECT_EQ (kit.hits (c.choke), silentHits);
    }
}

// trigger=release plays at the note-off, at its note-on's velocity.
TEST (Pedal, AReleaseStrokePlaysAtTheNoteOff)
{
    PedalKit kit ("<region> key=38 sample=snare.wav\n<region> key=38 trigger=release sample=tail.wav\n",
                  { { "snare.wav", 0.1f }, { "tail.wav", 0.3f } }, 600);
    juce::MidiBuffer midi;
    midi.addEvent (on (38, 100), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 38), 1000);
    const int before = kit.hits (38);
    const float level = kit.levelAt (midi, 1200);
    EXPECT_EQ (kit.hits (38) - before, 2);
    EXPECT_NEAR (level, 0.3f * std::pow (100.0f / 127.0f, 2.0f), 2.0e-3f);
}

// Hydrogen's hi-hat pressure group: whichever hat's note is struck, the pedal's value
// chooses the group's instrument by its CC 4 range.
TEST (Pedal, AHydrogenPressureGroupFollowsThePedal)
{
    Engine engine;
    writeAudio (engine.files.file ("closed.wav"), constant (4800, 1, 0.1f), engine.rate);
    writeAudio (engine.files.file ("open.wav"), constant (4800, 1, 0.4f), engine.rate);
    auto instrument = [] (const char* name, const char* file, int low, int high, float pan)
    {
        return juce::String ("<instrument><name>") + name + "</name><filename>" + file + "</filename><pan>" + juce::String (pan)
             + "</pan><hihat_grp>0</hihat_grp><lower_cc>" + juce::String (low) + "</lower_cc><higher_cc>" + juce::String (high)
             + "</higher_cc></instrument>";
    };
    const auto kit = engine.files.file ("drumkit.xml");
    ASSERT_TRUE (kit.replaceWithText ("<drumkit_info><name>Pressure</name><instrumentList>" + instrument ("Hat Closed", "closed.wav", 64, 127, 0.0f)
                                      + instrument ("Hat Open", "open.wav", 0, 63, 0.8f) + "</instrumentList></drumkit_info>"));
    juce::String status;
    ASSERT_TRUE (engine.processor->importKit (kit, status)) << status;

    // Each instrument's sound keeps its own pan, whichever note plays it (the open hat's at
    // 0.8: right over left sqrt (1.8 / 0.2) = 3).
    for (const int note : { 42, 46 })
        for (const auto& [pedal, level, balance] : { std::tuple<int, float, float> { 100, 0.1f, 1.0f }, { 10, 0.4f, 3.0f } })
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
            midi.addEvent (cc (4, pedal), 0);
            midi.addEvent (on (note), 0);
            const auto out = engine.render (301, midi);
            const float left = out.getSample (0, 300), right = out.getSample (1, 300);
            EXPECT_NEAR (std::sqrt ((left * left + right * right) / 2.0f) / centreGain, level, 0.05f * level) << note << " at " << pedal;
            EXPECT_NEAR (right / left, balance, 0.01f * balance) << note << " at " << pedal;
        }
}

//==============================================================================
// Everything the pedal kit set comes back from a saved state; values out of their limits
// come back within them.
TEST (PedalState, ControllerSettingsSurviveASave)
{
    PedalKit kit ("<control> set_cc4=100\n<global> sw_lokey=30 sw_hikey=31\n" + hats
                      + "<region> key=44 sample=chick.wav on_locc4=100 on_hicc4=127 off_mode=fast\n"
                        "<region> key=44 sample=*silence sw_last=31\n<region> key=42 trigger=release sample=chick.wav\n",
                  { { "open.wav", 0.4f }, { "half.wav", 0.2f }, { "closed.wav", 0.1f }, { "closed_soft.wav", 0.05f }, { "chick.wav", 0.3f } });
    auto& p = *kit.engine.processor;

    Engine other;
    restoreState (*other.processor, saveState (p));
    auto& q = *other.processor;
    EXPECT_EQ (q.getControllers(), p.getControllers());
    EXPECT_EQ ((int) q.getControllers().initial[4], 100);
    EXPECT_TRUE (q.getControllers().keyswitches.test (30) && q.getControllers().keyswitches.test (31));

    int ranged = 0;
    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        const auto& a = p.tracks[(size_t) s];
        const auto& b = q.tracks[(size_t) s];
        ASSERT_EQ (a.numLayers(), b.numLayers()) << s;
        for (int l = 0; l < a.numLayers(); ++l)
        {
            EXPECT_EQ (a.layer (l).zone, b.layer (l).zone) << s << " " << l;
            EXPECT_EQ (a.layer (l).silent, b.layer (l).silent);
            EXPECT_EQ (a.layer (l).offMs, b.layer (l).offMs);
            ranged += a.layer (l).zone.hasControls() || a.layer (l).zone.trigger != DrumProcessor::Trigger::attack ? 1 : 0;
        }
    }
    EXPECT_EQ (ranged, 7);

    // Damaged values: ranges brought within limits or dropped, the rest the default.
    auto document = stateDocument (saveState (p));
    auto* layers = document->getChildByName ("LAYERS");
    ASSERT_NE (layers, nullptr);
    layers->setAttribute ("cc", "4:90-20 300:1-2 x 7:0-127");
    layers->setAttribute ("oncc", "what");
    layers->setAttribute ("offTime", "9999");
    document->setAttribute ("controllers", "4:300 x:1 7:20");
    restoreState (q, stateBlock (*document));
    const int slot = layers->getIntAttribute ("slot");
    const auto& zone = q.tracks[(size_t) slot].zone;
    EXPECT_EQ (zone.controls[0], (DrumProcessor::ControlRange { 4, 90, 90 }));
    EXPECT_EQ (zone.controls[1], (DrumProcessor::ControlRange { 7, 0, 127 }));
    EXPECT_FALSE (zone.controls[2].isSet());
    EXPECT_EQ (zone.trigger, DrumProcessor::Trigger::attack);
    EXPECT_EQ (q.tracks[(size_t) slot].offMs, DrumProcessor::maxChokeMs);
    EXPECT_EQ ((int) q.getControllers().initial[4], 0);
    EXPECT_EQ ((int) q.getControllers().initial[7], 20);

    // A kit without any of it writes none of it.
    Engine plain;
    plain.loadSignal (0, constant (100, 1, 0.5f));
    const auto text = stateDocument (saveState (*plain.processor))->toString();
    for (const auto* attribute : { "cc=", "oncc=", "release=", "silent=", "offTime=", "controllers=", "keyswitches=" })
        EXPECT_FALSE (text.contains (attribute)) << attribute;
}
