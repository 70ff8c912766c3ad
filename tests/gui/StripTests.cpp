#include "DrumStrip.h"
#include "EditorFixture.h"
#include "GuiHelpers.h"

#include <vector>

using namespace tavo::test;

namespace
{
struct StripFixture : ::testing::Test
{
    DrumProcessor processor;
    DrumLook look;

    float plain (const juce::String& paramId) { return processor.parameters.getRawParameterValue (paramId)->load(); }

    void setFromHost (const juce::String& paramId, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (paramId);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }
};
} // namespace

TEST_F (StripFixture, TitleKnobNamesAndTooltipsFollowTheSamplePath)
{
    // A new strip's knob tooltips read "Slot 1 volume | MIDI 36"; once renamed they read
    // "<title> | volume | MIDI 36", even when the title comes back to the slot's own.
    enum Form { construction, renamed };

    struct Case
    {
        const char* what;
        int slot;
        std::vector<const char*> paths;
        const char* title;
        const char* titleTooltip;
        Form knobs;
    };

    const Case cases[] = {
        { "new strip", 0, {}, "Slot 1", "Slot 1 | Slot 1 | MIDI 36", construction },
        { "new strip, last slot", 9, {}, "Slot 10", "Slot 10 | Slot 10 | MIDI 49", construction },
        { "absolute path", 0, { "/x/Kick01.wav" }, "Kick01", "Kick01 | Slot 1 | MIDI 36", renamed },
        { "sample removed again", 0, { "/x/Kick01.wav", "" }, "Slot 1", "Slot 1 | Slot 1 | MIDI 36", renamed },
        { "empty path on an unnamed strip", 2, { "" }, "Slot 3", "Slot 3 | Slot 3 | MIDI 37", construction },
        { "relative file name", 0, { "Kick01.wav" }, "Slot 1", "Slot 1 | Slot 1 | MIDI 36", construction },
        { "relative path", 0, { "x/Kick01.wav" }, "Slot 1", "Slot 1 | Slot 1 | MIDI 36", construction },
        { "several dots", 0, { "/x/a.b.wav" }, "a.b", "a.b | Slot 1 | MIDI 36", renamed },
        { "no extension, no such file", 0, { "/no/such/folder/Snare" }, "Snare", "Snare | Slot 1 | MIDI 36", renamed },
        { "same name in another folder", 4, { "/x/Kick01.wav", "/y/Kick01.aiff" }, "Kick01", "Kick01 | Slot 5 | MIDI 42", renamed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DrumStrip strip (processor, c.slot, look);

        for (auto* path : c.paths)
            strip.updateName (path);

        const juce::String title (c.title);
        EXPECT_EQ (strip.titleButton.getButtonText(), title);
        EXPECT_EQ (strip.titleButton.getName(), title);
        EXPECT_EQ (strip.titleButton.getTooltip(), juce::String (c.titleTooltip));

        const auto note = juce::String (DrumProcessor::notes[c.slot]);
        for (size_t k = 0; k < strip.knobs.size(); ++k)
        {
            const juce::String key (DrumStrip::knobKeys[k]);
            const auto tooltip = c.knobs == construction ? title + " " + key + " | MIDI " + note
                                                         : title + " | " + key + " | MIDI " + note;
            EXPECT_EQ (strip.knobs[k].getName(), title + " " + key);
            EXPECT_EQ (strip.knobs[k].getTooltip(), tooltip);
        }

        EXPECT_EQ (strip.muteButton.getTooltip(), juce::String());
        EXPECT_EQ (strip.soloButton.getTooltip(), juce::String());
    }
}

TEST_F (StripFixture, ControlsAreBoundToTheirOwnSlotsParameters)
{
    DrumStrip strip (processor, 3, look);

    // Host → knob, for each knob in order, with a value that no other knob's range holds.
    const float hostValues[] = { 0.25f, -0.5f, 1234.0f, 3.5f };
    for (size_t k = 0; k < strip.knobs.size(); ++k)
    {
        SCOPED_TRACE (DrumStrip::knobKeys[k]);
        const auto ownId = DrumProcessor::id (3, DrumStrip::knobKeys[k]);
        const auto neighbourId = DrumProcessor::id (2, DrumStrip::knobKeys[k]);
        const auto neighbour = plain (neighbourId);

        setFromHost (ownId, hostValues[k]);
        EXPECT_NEAR (strip.knobs[k].getValue(), hostValues[k], 1e-3);

        // Knob → parameter, and only this slot's.
        strip.knobs[k].setValue (strip.knobs[k].getMinimum(), juce::sendNotificationSync);
        EXPECT_NEAR (plain (ownId), strip.knobs[k].getMinimum(), 1e-3);
        EXPECT_EQ (plain (neighbourId), neighbour);

        const auto rotary = strip.knobs[k].getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269910f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393805f);
        EXPECT_TRUE (rotary.stopAtEnd);
    }

    // Clicking M and S flips the slot's switches; the host flips the buttons.
    struct Switch
    {
        juce::Button& button;
        const char* key;
    };
    for (const auto& s : { Switch { strip.muteButton, "mute" }, Switch { strip.soloButton, "solo" } })
    {
        SCOPED_TRACE (s.key);
        const auto paramId = DrumProcessor::id (3, s.key);

        click (s.button);
        EXPECT_EQ (plain (paramId), 1.0f);
        click (s.button);
        EXPECT_EQ (plain (paramId), 0.0f);

        setFromHost (paramId, 1.0f);
        EXPECT_TRUE (s.button.getToggleState());
        setFromHost (paramId, 0.0f);
        EXPECT_FALSE (s.button.getToggleState());
    }

    EXPECT_EQ (plain (DrumProcessor::id (2, "mute")), 0.0f);
    EXPECT_EQ (plain (DrumProcessor::id (4, "solo")), 0.0f);
}

TEST_F (StripFixture, TitleClickCallsOnSelectOnlyWhenSet)
{
    DrumStrip strip (processor, 0, look);
    strip.setSize (116, 342);

    click (strip.titleButton); // nothing set: nothing happens
    EXPECT_FALSE (strip.titleButton.getToggleState());

    int calls = 0;
    strip.onSelect = [&] { ++calls; };
    click (strip.titleButton);
    click (strip.titleButton);
    EXPECT_EQ (calls, 2);
    EXPECT_FALSE (strip.titleButton.getToggleState()); // the title is no switch
}

// The host moves slots to outputs of their own and back: within a tick of the editor's
// timer the strips show where each one plays.
TEST_F (EditorFixture, StripsShowTheSlotsOwnOutputs)
{
    auto tagOf = [&] (int slot) -> DrumStrip::OutputTag& { return editor->strips[(size_t) slot]->outputTag; };
    auto enable = [&] (std::initializer_list<std::pair<int, bool>> changes)
    {
        auto layout = processor.getBusesLayout();
        for (auto [slot, on] : changes)
            layout.outputBuses.getReference (slot + 1) = on ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        editor->timerCallback();
    };

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
        EXPECT_FALSE (tagOf (s).isVisible());

    enable ({ { 0, true } });
    EXPECT_TRUE (tagOf (0).isVisible());
    EXPECT_EQ (tagOf (0).text, "3-4");
    EXPECT_EQ (tagOf (0).getTooltip(), "Sortie : Kick (3-4)");
    EXPECT_FALSE (tagOf (1).isVisible());

    enable ({ { 4, true } });
    EXPECT_EQ (tagOf (4).getTooltip(), "Sortie : HH Closed (5-6)");

    enable ({ { 0, false } });
    EXPECT_FALSE (tagOf (0).isVisible());
    EXPECT_EQ (tagOf (4).getTooltip(), "Sortie : HH Closed (3-4)");
    EXPECT_TRUE (tagOf (4).getBounds().getBottom() <= editor->strips[4]->knobs[2].getY()); // above the cutoff knob
}

//==============================================================================
// What the window shows of the sound: a strip lights for a note even when it started and
// ended between two ticks, brighter for a harder stroke, and is out again within about
// 150 ms; its meter reads the level after the slot's volume, mute and solo.
TEST_F (EditorFixture, StripsLightForEachNoteAndMeterTheSlotsLevel)
{
    for (int s = 0; s < 3; ++s)
        engine.loadSignal (s, constant (64, 1, 0.5f)); // over long before the next tick
    juce::AudioBuffer<float> out (2, 256);
    auto play = [&] (int slot, juce::uint8 velocity)
    {
        juce::MidiBuffer midi;
        addNote (midi, slot, 10, velocity);
        processor.processBlock (out, midi);
        processor.processBlock (out, midi); // the voice has ended
    };
    auto& kick = *editor->strips[0];

    play (0, 40);
    editor->timerCallback();
    const auto soft = kick.light;
    play (0, 127);
    editor->timerCallback();
    EXPECT_GT (soft, 0.0f);
    EXPECT_GT (kick.light, soft);
    editor->timerCallback();
    editor->timerCallback();
    EXPECT_EQ (kick.light, 0.0f) << "out after two more ticks, 133 ms";

    // On the screen, whether the strip draws what lies under them (between device pixels) or
    // they do: the light's centre and the meter's foot.
    auto seen = [&] (juce::Point<int> inStrip)
    {
        const auto at = editor->getLocalPoint (&kick, inStrip);
        return editor->createComponentSnapshot ({ at.x, at.y, 1, 1 }).getPixelAt (0, 0);
    };
    const auto lamp = DrumStrip::lightArea().getCentre();
    const juce::Point<int> foot (kick.meterArea().getCentreX(), kick.meterArea().getBottom() - 4);

    for (const int percent : { 100, 75, 200 })
    {
        editor->setSize (12 * percent, 8 * percent);
        kick.meter = {};
        const auto dark = seen (lamp), empty = seen (foot);
        play (0, 127);
        editor->timerCallback();
        EXPECT_GT (seen (lamp).getBrightness(), dark.getBrightness() + 0.3f) << " at " << percent << " %";
        EXPECT_COLOUR_NEAR (seen (foot), editor->look.accent, 4) << " at " << percent << " %";
        EXPECT_GT (colourDistance (empty, editor->look.accent), 100) << " at " << percent << " %";
        editor->timerCallback();
        editor->timerCallback();
    }

    // 0.5 at full velocity and volume 1, centred: 0.5 · sqrt (1/2) on each side.
    const struct
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        int slot;
        float expectedDb; // the meter's reading after one tick; the floor when silent
    } cases[] = {
        { "full volume", { { "1_volume", 1.0f } }, 1, juce::Decibels::gainToDecibels (0.5f * std::sqrt (0.5f)) },
        { "half volume", { { "1_volume", 0.5f } }, 1, juce::Decibels::gainToDecibels (0.25f * std::sqrt (0.5f)) },
        { "muted", { { "1_volume", 1.0f }, { "1_mute", 1.0f } }, 1, DrumMeter::floorDb },
        { "another slot soloed", { { "1_mute", 0.0f }, { "2_solo", 1.0f } }, 1, DrumMeter::floorDb },
        { "the soloed slot", {}, 2, juce::Decibels::gainToDecibels (0.5f * std::sqrt (0.5f) * 0.7f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& [paramId, value] : c.settings)
            setFromHost (paramId, value);

        auto& strip = *editor->strips[(size_t) c.slot];
        strip.meter = {};
        play (c.slot, 127);
        editor->timerCallback();
        EXPECT_NEAR (strip.meter.levelDb(), c.expectedDb, 0.05f);
        EXPECT_GT (strip.light, 0.0f); // lit however loud it sounds
    }
}

// A meter repaints only what its tick changed: every pixel that differs between two ticks,
// as the bar rises and falls and the hold mark waits and follows, lies in those parts.
TEST (Meter, RepaintsEveryPixelItsTickChanged)
{
    const DrumLook look;
    const juce::Rectangle<int> vertical (3, 2, 6, 150), horizontal (2, 3, 180, 5);

    for (const auto area : { vertical, horizontal })
    {
        DrumMeter meter;
        auto picture = [&]
        {
            juce::Image image (juce::Image::ARGB, 190, 160, true);
            juce::Graphics g (image);
            meter.paint (g, area.toFloat(), look);
            return image;
        };
        auto before = picture();

        // Over 0 dBFS, then silence while it falls; a softer hit under the held mark; silence.
        std::vector<float> peaks { 1.4f, 0.0f, 0.0f, 0.3f };
        peaks.resize (70, 0.0f);
        peaks[30] = 0.05f;

        for (size_t tick = 0; tick < peaks.size(); ++tick)
        {
            meter.take (peaks[tick]);
            const auto after = picture();
            const auto parts = meter.changedParts (area);

            for (int y = 0; y < after.getHeight(); ++y)
                for (int x = 0; x < after.getWidth(); ++x)
                    if (after.getPixelAt (x, y) != before.getPixelAt (x, y))
                    {
                        ASSERT_TRUE (parts.containsPoint ({ x, y })) << "tick " << tick << ", " << x << ", " << y << " of " << area.toString();
                    }

            before = after;
        }

        EXPECT_EQ (meter.levelDb(), DrumMeter::floorDb);
    }
}
