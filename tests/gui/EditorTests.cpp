/*
 * Drives a real drum editor on a real processor and checks both directions: what a click, a slider
 * move or typed text does to the parameters, and what a change in the processor does to the
 * window. Most tests get a fresh processor and editor from the fixture and run no message loop, so
 * they call the editor's timer callback by hand wherever a change is picked up by polling.
 * Painting is checked by reading pixels from snapshots, at places worked out from the 1200 x 800
 * layout. The lifetime test stands apart: it opens and closes windows itself while a second thread
 * processes audio, and compares thread and window counts taken before and after.
 */
#include "EditorFixture.h"

#include <optional>
#include <thread>
#include <vector>

using namespace tavo::test;

namespace
{
// Takes the normalised values in the order of getParameters(), so an entry's position equals that
// parameter's getParameterIndex(). Two such lists can be compared whole to show that nothing else
// moved.
std::vector<float> allParameterValues (DrumProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

// Linux keeps one directory per live thread under /proc/self/task, so counting the directories
// counts the threads of this process, including those the framework started.
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// The "comm" file of a task holds the thread's name followed by a newline, which trim() removes.
// The result serves the failure message of the lifetime test, to tell which thread was left over.
juce::String threadNames()
{
    juce::StringArray names;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());

    return names.joinIntoString (", ");
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, OpensOnSlotOneWithItsControls)
{
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_EQ (editor->current, 0);
    EXPECT_EQ (editor->wave.slot, 0);
    EXPECT_TRUE (editor->strips[0]->selected);
    EXPECT_EQ (editor->kitMenu.getText(), "Nouveau kit");
    EXPECT_EQ (editor->kitMenu.getName(), "Kits");
    EXPECT_EQ (editor->saveKitButton.getComponentID(), "saveKit");
    EXPECT_EQ (editor->openKitButton.getComponentID(), "openKit");
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->look);

    // Bounds are relative to each component's direct parent, so moving a control into another
    // container changes the expected numbers even if it stays put on screen.
    struct Bounds
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    // Positions at the opening size of 1200 x 800. The strips stand 116 apart without a gap, so
    // strip 9 begins at 18 + 9 * 116 = 1062.
    const Bounds layout[] = {
        { &editor->qualityButton, { 1038, 18, 56, 28 } },
        { &editor->kitMenu, { 30, 70, 360, 30 } },        { &editor->chokeButton, { 440, 70, 210, 30 } },
        { &editor->openKitButton, { 702, 70, 110, 30 } }, { &editor->saveKitButton, { 822, 70, 110, 30 } },
        { &editor->themeButton, { 944, 70, 235, 30 } },   { editor->strips[0].get(), { 18, 118, 116, 342 } },
        { editor->strips[9].get(), { 1062, 118, 116, 342 } }, { &editor->folderButton, { 357, 488, 38, 28 } },
        { &editor->allButton, { 241, 488, 112, 28 } },    { &editor->reverseButton, { 867, 488, 125, 28 } },
        { &editor->sampleList, { 28, 526, 367, 251 } },   { &editor->playButton, { 1003, 488, 55, 28 } },
        { &editor->prevButton, { 1067, 488, 45, 28 } },   { &editor->nextButton, { 1120, 488, 45, 28 } },
        { &editor->wave, { 434, 525, 732, 174 } },        { &editor->startSlider, { 490, 718, 96, 31 } },
        { &editor->endSlider, { 634, 718, 96, 31 } },     { &editor->pitchSlider, { 800, 703, 129, 64 } },
        { &editor->fadeSlider, { 1010, 703, 156, 64 } },  { &editor->statusLabel, { 608, 756, 554, 22 } },
    };

    for (const auto& item : layout)
    {
        EXPECT_EQ (item.component->getBounds(), item.bounds) << item.component->getName();
        EXPECT_TRUE (item.component->isVisible());
    }
}

TEST_F (EditorFixture, ChooseBindsThePanelToThatSlotOnly)
{
    probe.choose (3);

    EXPECT_EQ (editor->current, 3);
    EXPECT_EQ (editor->wave.slot, 3);

    for (int k = 0; k < DrumProcessor::numSlots; ++k)
        EXPECT_EQ (editor->strips[(size_t) k]->selected, k == 3) << "strip " << k;

    // A pointer to member names the slider without needing an editor, so one table can run the
    // same steps over all four controls.
    struct Control
    {
        juce::Slider DrumEditor::*slider;
        const char* key;
        double value;
    };

    const Control controls[] = { { &DrumEditor::startSlider, "start", 0.25 },
                                 { &DrumEditor::endSlider, "end", 0.6 },
                                 { &DrumEditor::fadeSlider, "fade", 0.5 },
                                 { &DrumEditor::pitchSlider, "pitch", -7.0 } };

    // Each control moves its own parameter of slot 3, and nothing else moves.
    for (const auto& control : controls)
    {
        SCOPED_TRACE (control.key);
        // Taken afresh for each control, because the controls before it have already moved their
        // own parameters.
        const auto before = allParameterValues (processor);
        auto* parameter = processor.parameters.getParameter (DrumProcessor::id (3, control.key));

        ((*editor).*(control.slider)).setValue (control.value, juce::sendNotificationSync);

        EXPECT_NEAR (plain (DrumProcessor::id (3, control.key)), control.value, 1.0e-6);
        auto after = allParameterValues (processor);
        // Puts the old value back for the one parameter that was meant to change. The lists then
        // differ only if some other parameter moved, in this slot or any other.
        after[(size_t) parameter->getParameterIndex()] = before[(size_t) parameter->getParameterIndex()];
        EXPECT_EQ (after, before);
    }

    click (editor->reverseButton);
    EXPECT_EQ (plain ("3_reverse"), 1.0f);
    EXPECT_EQ (plain ("0_reverse"), 0.0f);

    // No timer tick is run after this, so the button has to follow the parameter directly.
    setFromHost ("3_reverse", 0.0f);
    EXPECT_FALSE (editor->reverseButton.getToggleState());

    // Re-binding reads the new slot's values and writes none.
    const auto beforeSwitch = allParameterValues (processor);
    probe.choose (5);
    probe.choose (3);
    // Choosing the slot that is already chosen is covered too; it must not write values back
    // either.
    probe.choose (3);
    EXPECT_EQ (allParameterValues (processor), beforeSwitch);
    EXPECT_DOUBLE_EQ (editor->startSlider.getValue(), 0.25);

    // Slot 5 is still at its default start of 0 while slot 3 holds 0.25. Moving the slider now
    // must reach slot 5 alone, which would fail if the binding to slot 3 were still alive. Both
    // 0.125 and 0.25 are exact as floats, so they can be compared without a tolerance.
    probe.choose (5);
    EXPECT_EQ (editor->startSlider.getValue(), 0.0);
    editor->startSlider.setValue (0.125, juce::sendNotificationSync);
    EXPECT_EQ (plain ("5_start"), 0.125f);
    EXPECT_EQ (plain ("3_start"), 0.25f);

    setFromHost ("5_reverse", 1.0f);
    EXPECT_TRUE (editor->reverseButton.getToggleState());
}

TEST_F (EditorFixture, SampleControlsShowAndReadSecondsPercentAndSemitones)
{
    const auto four = writeSeconds (temp.file ("four.wav"), 4.0);
    const auto three = writeSeconds (temp.file ("three.wav"), 3.0);
    const auto two = writeSeconds (temp.file ("two.wav"), 2.0);

    // One row gives the slot's sample, up to two inputs, and the expected text and plain parameter
    // value. When both inputs are present the value is set first and the text typed afterwards, so
    // the typed text decides the result.
    struct Case
    {
        const char* what;
        juce::Slider DrumEditor::*slider;
        const char* key;
        juce::File sample;              // slot 3 holds it; an empty file means slot 4, which has none
        std::optional<double> setValue; // moved to this value ...
        const char* typed;              // ... or this text typed into its box (nullptr: neither)
        const char* shown;
        float parameter;
    };

    // Start and end are stored as fractions of the sample but shown in seconds: 0.25 of 4 s shows
    // 1.000 s, and typing 1.5 on a 3 s sample stores 0.5. A time past the end is held at the full
    // length. Without a sample every time shows as zero and a typed time stores 0; the rows that
    // type there, or type something that is no number, first move the slider away from 0 so that
    // the drop is visible.
    const Case cases[] = {
        { "start of a 4 s sample", &DrumEditor::startSlider, "start", four, 0.25, nullptr, "1.000 s", 0.25f },
        { "start of a 2 s sample", &DrumEditor::startSlider, "start", two, 0.5, nullptr, "1.000 s", 0.5f },
        { "start without sample", &DrumEditor::startSlider, "start", {}, 0.7, nullptr, "0.000 s", 0.7f },
        { "end at its default", &DrumEditor::endSlider, "end", three, {}, nullptr, "3.000 s", 1.0f },
        { "typed end time", &DrumEditor::endSlider, "end", three, {}, "1.5", "1.500 s", 0.5f },
        { "typed end with unit", &DrumEditor::endSlider, "end", three, {}, "1.5 s", "1.500 s", 0.5f },
        { "typed end past the sample", &DrumEditor::endSlider, "end", three, {}, "9", "3.000 s", 1.0f },
        { "typed start without sample", &DrumEditor::startSlider, "start", {}, 0.7, "1.5", "0.000 s", 0.0f },
        { "typed start, not a number", &DrumEditor::startSlider, "start", four, 0.5, "abc", "0.000 s", 0.0f },
        { "fade at its default", &DrumEditor::fadeSlider, "fade", {}, {}, nullptr, "1.0 %", 0.01f },
        { "fade moved", &DrumEditor::fadeSlider, "fade", {}, 0.25, nullptr, "25.0 %", 0.25f },
        { "typed fade", &DrumEditor::fadeSlider, "fade", {}, {}, "50", "50.0 %", 0.5f },
        { "typed fade with unit", &DrumEditor::fadeSlider, "fade", {}, {}, "25 %", "25.0 %", 0.25f },
        { "typed fade above 100", &DrumEditor::fadeSlider, "fade", {}, {}, "250", "100.0 %", 1.0f },
        { "pitch at its default", &DrumEditor::pitchSlider, "pitch", {}, {}, nullptr, "0.00 st", 0.0f },
        { "pitch at the top", &DrumEditor::pitchSlider, "pitch", {}, 12.0, nullptr, "+12.00 st", 12.0f },
        { "pitch at the bottom", &DrumEditor::pitchSlider, "pitch", {}, -12.0, nullptr, "-12.00 st", -12.0f },
        { "pitch down", &DrumEditor::pitchSlider, "pitch", {}, -3.5, nullptr, "-3.50 st", -3.5f },
        { "typed pitch with plus", &DrumEditor::pitchSlider, "pitch", {}, {}, "+7", "+7.00 st", 7.0f },
        { "typed pitch with unit", &DrumEditor::pitchSlider, "pitch", {}, {}, "7 st", "+7.00 st", 7.0f },
        { "typed pitch out of range", &DrumEditor::pitchSlider, "pitch", {}, {}, "-20", "-12.00 st", -12.0f },
        { "typed pitch off the step", &DrumEditor::pitchSlider, "pitch", {}, {}, "1.234", "+1.23 st", 1.23f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Slot 4 is never loaded in this test, so it stands for an empty slot however many samples
        // slot 3 has held before.
        const int slot = c.sample == juce::File() ? 4 : 3;

        if (slot == 3)
            engine.loadInto (3, c.sample);

        // Rows share two slots, so values left by an earlier row would leak into the next: the
        // first row leaves 0.25 in slot 3's start. Default values are already normalised, which is
        // what setValueNotifyingHost expects.
        for (auto* key : { "start", "end", "fade", "pitch" })
        {
            auto* parameter = processor.parameters.getParameter (DrumProcessor::id (slot, key));
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
        }

        // Comes after the loading and the reset, because no timer tick runs in this loop: choosing
        // the slot is what brings the new sample's length and the default values to the panel.
        probe.choose (slot);
        auto& slider = (*editor).*(c.slider);

        if (c.setValue)
            slider.setValue (*c.setValue, juce::sendNotificationSync);

        if (c.typed != nullptr)
            type (slider, c.typed);

        EXPECT_EQ (textBox (slider).getText(), c.shown);
        // The tolerance covers values such as 0.7 or 1.23, which a float cannot hold exactly.
        EXPECT_NEAR (plain (DrumProcessor::id (slot, c.key)), c.parameter, 1.0e-6);
    }

    // Values the parameter's step never produces still show without a minus zero.
    EXPECT_EQ (editor->pitchSlider.getTextFromValue (-0.004), "0.00 st");
    // This also rounds to zero at two decimals, so the plus sign that positive values carry must
    // be dropped as well.
    EXPECT_EQ (editor->pitchSlider.getTextFromValue (0.004), "0.00 st");

    // A double-click returns each control to its parameter's default.
    EXPECT_EQ (editor->startSlider.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (editor->endSlider.getDoubleClickReturnValue(), 1.0);
    // The default passes through a float on its way here, and 0.01 is not exact in one; the other
    // three defaults are.
    EXPECT_NEAR (editor->fadeSlider.getDoubleClickReturnValue(), 0.01, 1.0e-6);
    EXPECT_EQ (editor->pitchSlider.getDoubleClickReturnValue(), 0.0);
}

TEST_F (EditorFixture, TimesFollowANewSampleWithoutMovingTheValue)
{
    engine.loadInto (0, writeSeconds (temp.file ("four.wav"), 4.0));
    editor->timerCallback();
    editor->startSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_EQ (textBox (editor->startSlider).getText(), "1.000 s");

    // The stored value is the fraction 0.25, so the same setting means 1 s of the 4 s sample and
    // 0.5 s of the 2 s one. Only the text may change; writing the parameter here would count as an
    // edit the user never made.
    engine.loadInto (0, writeSeconds (temp.file ("two.wav"), 2.0));
    editor->timerCallback();

    EXPECT_EQ (textBox (editor->startSlider).getText(), "0.500 s");
    EXPECT_EQ (plain ("0_start"), 0.25f);
}

//==============================================================================
TEST_F (EditorFixture, TimerShowsHostChangesWithinOneTick)
{
    const auto snare = writeSeconds (temp.file ("Snare 01.wav"), 0.5);

    // All the changes are made before a single tick, so one callback has to pick up every one of
    // them.
    setFromHost ("dark", 1.0f);
    processor.parameters.state.setProperty ("kitName", "Funk", nullptr);
    processor.setSampleFolder (temp.folder, 0);
    engine.loadInto (0, snare);
    engine.loadInto (6, snare);

    editor->timerCallback();

    EXPECT_TRUE (editor->look.dark);
    EXPECT_EQ (editor->kitMenu.getText(), "Funk *"); // two samples changed since the window opened
    EXPECT_EQ (editor->shownFile, snare.getFullPathName());
    EXPECT_EQ (editor->shownFolder, temp.folder.getFullPathName());
    EXPECT_EQ (editor->folderButton.getTooltip(), temp.folder.getFullPathName());
    EXPECT_EQ (editor->sampleList.getSelectedRow(), 0);
    EXPECT_EQ (editor->strips[0]->titleButton.getButtonText(), "Snare 01");
    // Slot 6 is not the chosen slot; the titles of the other strips must follow the processor too.
    EXPECT_EQ (editor->strips[6]->titleButton.getButtonText(), "Snare 01");

    // Showing the change neither loads nor plays anything.
    EXPECT_FALSE (takeAudition (0));

    // Taking away the kit name brings back the default title, but the star stays, because the
    // samples still differ from those the window opened with.
    setFromHost ("dark", 0.0f);
    processor.parameters.state.removeProperty ("kitName", nullptr);
    editor->timerCallback();

    EXPECT_FALSE (editor->look.dark);
    EXPECT_EQ (editor->kitMenu.getText(), "Nouveau kit *");
}

TEST_F (EditorFixture, ThemeButtonFlipsTheParameterAsOneGesture)
{
    // Writes values and gesture marks into one list, so that their order can be checked and not
    // just their number. A host needs the value change to lie between begin and end to treat the
    // click as one edit.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float value) override { events.add ("value " + juce::String (value)); }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
        juce::StringArray events;
    } recorder;

    auto* dark = processor.parameters.getParameter ("dark");
    dark->addListener (&recorder);

    click (editor->themeButton);
    EXPECT_EQ (plain ("dark"), 1.0f);
    EXPECT_TRUE (editor->look.dark);

    click (editor->themeButton);
    EXPECT_EQ (plain ("dark"), 0.0f);
    EXPECT_FALSE (editor->look.dark);

    // The recorder is a local object while the processor belongs to the fixture and lives on after
    // this body, so it has to be unregistered before it goes out of scope.
    dark->removeListener (&recorder);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "begin", "value 1", "end", "begin", "value 0", "end" }));
}

TEST_F (EditorFixture, PlayAndStripTitlesAskForOneAudition)
{
    click (editor->playButton);
    // Taking a request also clears it, so each check sees only what was asked for since the
    // previous one on that slot.
    EXPECT_TRUE (takeAudition (0));

    click (editor->strips[3]->titleButton);
    EXPECT_EQ (editor->current, 3);
    EXPECT_TRUE (takeAudition (3));

    // The strip is already chosen now, and a second click on its title must still ask for the
    // sound.
    click (editor->strips[3]->titleButton);
    EXPECT_TRUE (takeAudition (3));
    // Slot 0's request was taken after the play button, so a request found here would have come
    // from the clicks on strip 3.
    EXPECT_FALSE (takeAudition (0));
}

//==============================================================================
TEST_F (EditorFixture, PaintsTheThemeColours)
{
    // Points where nothing but the named surface is drawn.
    const auto background = [] (juce::Colour base, int x, int y)
    {
        // The shading runs diagonally from the top left corner to the bottom right, so a point's
        // place in it is its projection onto that diagonal. For (700, 30) that is (840000 + 24000)
        // / 2080000, or about 0.415.
        const juce::ColourGradient gradient (base.brighter (0.12f), 0.0f, 0.0f, base.darker (0.07f), 1200.0f, 800.0f, false);
        const auto along = ((float) x * 1200.0f + (float) y * 800.0f) / (1200.0f * 1200.0f + 800.0f * 800.0f);
        return gradient.getColourAtPosition (along);
    };

    // A top-to-bottom shading, where the fraction is measured at the centre of a pixel row: row
    // 200 of a strip 342 high lies at 200.5 / 342.
    const auto vertical = [] (juce::Colour top, juce::Colour bottom, float fraction) { return top.interpolatedWith (bottom, fraction); };

    struct Theme
    {
        bool dark;
        juce::Colour base, ink, faceTop, faceBottom;
    };

    const Theme themes[] = { { false, juce::Colour (0xffded9cf), juce::Colour (0xff252522), juce::Colour (0xfff7f3eb), juce::Colour (0xffbcb7ad) },
                             { true, juce::Colour (0xff252626), juce::Colour (0xffeee9df), juce::Colour (0xff4b4c49), juce::Colour (0xff30312f) } };

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.dark ? "dark" : "light");
        setFromHost ("dark", theme.dark ? 1.0f : 0.0f);
        // Taken without a timer tick since the parameter changed, so the new theme has to be in
        // effect already.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());

        EXPECT_COLOUR_NEAR (image.getPixelAt (700, 30), background (theme.base, 700, 30), 3);
        EXPECT_COLOUR_NEAR (image.getPixelAt (1190, 400), background (theme.base, 1190, 400), 3);

        // Strip 5's panel beside its knobs, and the face of LIGHT / DARK left of its text.
        const auto stripTop = theme.base.brighter (0.08f), stripBottom = theme.base.darker (0.05f);
        // The point lies 8 pixels inside the strip's left edge, at x = 606 and y = 318.
        EXPECT_COLOUR_NEAR (image.getPixelAt (18 + 5 * 116 + 8, 118 + 200), vertical (stripTop, stripBottom, 200.5f / 342.0f), 3);
        // The button is 30 high from y = 70, and the fraction fits a face inset by 1.5 at top and
        // bottom: the pixel centre 85.5 less 71.5 gives 14, out of a height of 27.
        EXPECT_COLOUR_NEAR (image.getPixelAt (950, 85), vertical (theme.faceTop, theme.faceBottom, 14.0f / 27.0f), 4);

        // The same in both themes: the kit menu's inset, the empty list, the waveform panel.
        EXPECT_COLOUR_NEAR (image.getPixelAt (396, 85), vertical (juce::Colour (0xff383935), juce::Colour (0xff232421), 15.5f / 30.0f), 3);
        EXPECT_COLOUR_NEAR (image.getPixelAt (200, 760), juce::Colour (0xff242522), 1);
        EXPECT_COLOUR_NEAR (image.getPixelAt (434 + 366, 525 + 100), vertical (juce::Colour (0xff363734), juce::Colour (0xff1d1e1c), 100.5f / 174.0f), 3);

        // "TAVO" in ink and "DRUM BOX  ////" in the accent colour.
        const auto contains = [&image] (juce::Rectangle<int> area, juce::Colour colour)
        {
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (colourDistance (image.getPixelAt (x, y), colour) <= 6)
                        return true;
            return false;
        };

        EXPECT_TRUE (contains ({ 30, 12, 130, 42 }, theme.ink));
        EXPECT_TRUE (contains ({ 169, 12, 410, 42 }, juce::Colour (0xfff78026)));
        // Ink in this box would mean that the subtitle took the title's colour or that the title
        // runs past x = 169.
        EXPECT_FALSE (contains ({ 169, 12, 410, 42 }, theme.ink));
    }
}

//==============================================================================
TEST (EditorLifetime, OpensAndClosesManyTimesWhileAudioRuns)
{
    TempFolder temp;
    Engine engine (48000.0, 256);
    auto& processor = *engine.processor;

    // Three samples of 0.05, 0.10 and 0.15 s, one for each list row that is picked below.
    for (int i = 0; i < 3; ++i)
        engine.loadInto (i, writeSeconds (temp.file ("hit" + juce::String (i) + ".wav"), 0.05 * (i + 1)));

    // One window first, so the framework's own lasting threads (its timer thread) exist.
    processor.setSampleFolder (temp.folder, -1);
    {
        std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
        first->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        pump (50);
    }

    // Both counts are taken after the first window has closed and before the audio thread starts.
    // That is why one more thread is expected at the end.
    const auto threadsBefore = threadCount();
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    // Atomic because the audio thread reads the flag and counts the blocks while this thread
    // writes the one and reads the other.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    // The thread works on the processor and both atomics by reference, so it has to be stopped and
    // joined while they still exist.
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;

                           while (running)
                           {
                               processor.processBlock (buffer, midi);
                               ++blocks;
                           }
                       });

    for (int i = 0; i < 40; ++i)
    {
        // The window is destroyed at the end of every round, while blocks are still being
        // processed; this overlap is what the test is about.
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto* editor = dynamic_cast<DrumEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        DrumEditorProbe probe { *editor };

        // Every fourth window, ten of the forty, becomes a real desktop window; the others live
        // without a native peer, so both ways of closing are covered.
        if (i % 4 == 0)
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);

        probe.choose (i % 10);
        // The row changes every third round (0, 0, 0, 1, 1, 1, 2, ...) while the slot changes
        // every round, so samples and slots meet in changing pairs.
        editor->sampleList.selectRow ((i / 3) % 3); // loads a sample while the audio thread plays
        editor->timerCallback();
        click (editor->playButton);
        // Runs the message loop briefly, so that timers and posted messages get a chance to act
        // before the window goes.
        pump (5);
    }

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    // Polled rather than checked once, because a thread may need a moment to end after its editor
    // is gone. The extra one is the audio thread, which is still running here.
    EXPECT_TRUE (pumpUntil ([&] { return threadCount() == threadsBefore + 1; }))
        << "a thread outlived its editor: " << threadCount() << " threads, " << threadsBefore + 1 << " expected (" << threadNames() << ")";

    running = false;
    audio.join();
    // Without at least one processed block the windows would not have been opened and closed
    // against running audio, and the checks above would prove little.
    EXPECT_GT (blocks.load(), 0);
}

// HQ switches the processor's quality at once (the samples get their copies), and shows
// what a restore or a kit brought.
TEST_F (EditorFixture, QualitySwitchFollowsTheProcessor)
{
    engine.loadSignal (0, tavo::test::ramp (4410), 44100.0);
    EXPECT_FALSE (editor->qualityButton.getToggleState());

    click (editor->qualityButton);
    EXPECT_TRUE (processor.isHighQuality());
    // The converted copy has to exist as soon as the click returns, since nothing is pumped or
    // ticked in between, and it has to be dropped again when the switch goes off.
    EXPECT_NE (processor.tracks[0].converted, nullptr);

    click (editor->qualityButton);
    EXPECT_FALSE (processor.isHighQuality());
    EXPECT_EQ (processor.tracks[0].converted, nullptr);

    // Changes the quality behind the button's back, as a restored state would, so the button
    // learns of it only at the next tick.
    processor.setHighQuality (true);
    editor->timerCallback();
    EXPECT_TRUE (editor->qualityButton.getToggleState());
    EXPECT_EQ (editor->qualityButton.getButtonText(), "HQ");
}

// The meters and lights repaint small areas fifteen times a second, and the window then
// leaves out the outlines and texts those areas do not reach: what it draws there must be
// what painting the whole window draws, at any scale.
TEST_F (EditorFixture, SmallRepaintsDrawWhatTheWholeWindowDraws)
{
    for (const int percent : { 100, 200, 75 })
    {
        // Keeps the 3 : 2 shape of the layout: 1200 x 800, 2400 x 1600 and 900 x 600. The areas
        // below depend on the scale, so they are worked out after each resize.
        editor->setSize (12 * percent, 8 * percent);
        const auto whole = editor->createComponentSnapshot (editor->getLocalBounds());
        // These areas are given in layout units and turned into window pixels for the current
        // scale.
        std::vector<juce::Rectangle<int>> areas {
            probe.onWindow (DrumEditor::mainMeterArea (0).getUnion (DrumEditor::mainMeterArea (1))),
            probe.onWindow ({ 0, 300, 24, 40 }),   // the window's edge
            probe.onWindow ({ 128, 200, 12, 30 }), // between two strips
            probe.onWindow ({ 402, 468, 24, 20 }), // the corners of two frames
            probe.onWindow ({ 600, 20, 260, 30 }), // the subtitle's box
        };

        // These are given in each strip's own coordinates, so they are converted through the strip
        // instead of through the layout scale.
        for (auto& strip : editor->strips)
            for (const auto& inStrip : { strip->meterArea(), DrumStrip::lightArea(), juce::Rectangle<int> (100, 140, 20, 40) })
                areas.push_back (editor->getLocalArea (strip.get(), inStrip));

        for (const auto& area : areas)
        {
            // A shading drawn from another origin may round a few levels differently; a line or a
            // glyph left out differs by far more.
            const auto part = editor->createComponentSnapshot (area);
            int worst = 0;

            for (int y = 0; y < part.getHeight(); ++y)
                for (int x = 0; x < part.getWidth(); ++x)
                {
                    // The small picture begins at the area's corner, so its pixel (x, y) belongs
                    // at that corner plus (x, y) in the whole one.
                    const auto a = part.getPixelAt (x, y), b = whole.getPixelAt (area.getX() + x, area.getY() + y);

                    // Keeps the largest difference in any single colour channel over the area, so
                    // one wrong pixel is enough to fail and cannot be averaged away.
                    for (const auto& [p, q] : { std::pair (a.getRed(), b.getRed()), std::pair (a.getGreen(), b.getGreen()),
                                               std::pair (a.getBlue(), b.getBlue()) })
                        worst = std::max (worst, std::abs ((int) p - (int) q));
                }

            EXPECT_LE (worst, 8) << percent << " %, " << area.toString();
        }
    }

    // On a screen of a scale the window was not told of, the lights and meters leave what lies
    // under them to the strip from the next frame on.
    editor->setSize (1200, 800);
    auto& meter = editor->strips[0]->levelMeter;
    // Checked first, so that the loss of opacity below can only come from painting at the other
    // scale.
    ASSERT_TRUE (meter.isOpaque());
    // The picture itself is thrown away; painting at 1.5 is what lets the meter notice a scale
    // that does not match the window's.
    editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.5f);
    EXPECT_FALSE (meter.isOpaque());
}
