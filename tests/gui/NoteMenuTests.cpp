#include "EditorFixture.h"

using namespace tavo::test;

// The notes of the slots in the window: the strip title's menu, learning a note, the
// kit menu's General MIDI notes, and what the tooltips and screen readers say of them.

namespace
{
struct NoteMenuFixture : EditorFixture
{
    DrumStrip& strip (int slot) { return *editor->strips[(size_t) slot]; }

    /** A note-on through the processor, as the host would send it in a block. */
    void playNote (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 3);
        juce::AudioBuffer<float> out (2, 64);
        processor.processBlock (out, midi);
    }

    int kitMenuItem (const juce::String& text)
    {
        auto& menu = editor->kitMenu;

        for (int i = 0; i < menu.getNumItems(); ++i)
            if (menu.getItemText (i) == text)
                return menu.getItemId (i);

        return 0;
    }

    /** The popup window open on the desktop, if any. */
    static juce::Component* openPopup()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing() && dynamic_cast<DrumEditor*> (c) == nullptr)
                return c;

        return nullptr;
    }
};
} // namespace

//==============================================================================
TEST_F (NoteMenuFixture, TitlesSayTheSlotsNotes)
{
    EXPECT_EQ (strip (0).titleButton.getTooltip(), "Slot 1 | Slot 1 | MIDI 36");
    EXPECT_EQ (strip (0).titleButton.getDescription(), "MIDI 36");

    // The slot's own note first, then the others; a slot without notes says so.
    processor.setNoteSlot (35, 0);
    processor.setNoteSlot (20, 0);
    processor.setNoteSlot (42, -1);
    engine.loadInto (0, writeSeconds (temp.file ("Kick 808.wav"), 0.1));
    editor->timerCallback();

    EXPECT_EQ (strip (0).titleButton.getTooltip(), "Kick 808 | Slot 1 | MIDI 36, 20, 35");
    EXPECT_EQ (strip (0).titleButton.getDescription(), "MIDI 36, 20, 35");
    EXPECT_EQ (strip (0).knobs[0].getTooltip(), "Kick 808 | volume | MIDI 36, 20, 35");
    EXPECT_EQ (strip (4).titleButton.getTooltip(), "Slot 5 | Slot 5 | sans note MIDI");
    EXPECT_EQ (strip (4).knobs[3].getTooltip(), "Slot 5 resonance | sans note MIDI");

    // A missing sample's tooltip keeps its own text.
    processor.setNoteSlot (36, 1);
    {
        const juce::ScopedLock sl (processor.lock);
        processor.tracks[1].file = "/no/such/Snare.wav";
        processor.tracks[1].message = DrumProcessor::readFailedText;
        ++processor.trackChanges;
    }
    editor->timerCallback();
    EXPECT_EQ (strip (0).titleButton.getDescription(), "MIDI 20, 35");
    EXPECT_EQ (strip (1).titleButton.getDescription(), "MIDI 38, 36");
    EXPECT_FALSE (strip (1).titleButton.getTooltip().contains ("MIDI"));
}

TEST_F (NoteMenuFixture, MenuLearnsRemovesAndRestoresNotes)
{
    // Learn: the strip listens until a note arrives, then the note is the slot's.
    strip (3).notesMenuChosen (DrumStrip::learnItem);
    editor->timerCallback();
    EXPECT_EQ (processor.learningSlot(), 3);
    EXPECT_TRUE (strip (3).listening);
    EXPECT_FALSE (strip (2).listening);

    playNote (44);
    editor->timerCallback();
    EXPECT_FALSE (strip (3).listening);
    EXPECT_EQ (processor.slotOfNote (44), 3);
    EXPECT_EQ (strip (3).titleButton.getDescription(), "MIDI 39, 44");
    EXPECT_EQ (editor->statusLabel.getText(), "MIDI 44 : Clap");

    // A second choice cancels, and so does Escape; a choice on another strip moves it there.
    strip (3).notesMenuChosen (DrumStrip::learnItem);
    strip (3).notesMenuChosen (DrumStrip::learnItem);
    EXPECT_EQ (processor.learningSlot(), -1);

    strip (3).notesMenuChosen (DrumStrip::learnItem);
    strip (5).notesMenuChosen (DrumStrip::learnItem);
    EXPECT_EQ (processor.learningSlot(), 5);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (processor.learningSlot(), -1);
    EXPECT_FALSE (strip (5).listening);
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); // the host's again
    playNote (70);
    editor->timerCallback();
    EXPECT_EQ (processor.slotOfNote (70), -1);

    // Remove: only a note of this slot.
    strip (3).notesMenuChosen (DrumStrip::firstRemoveItem + 36);
    EXPECT_EQ (processor.slotOfNote (36), 0);
    strip (3).notesMenuChosen (DrumStrip::firstRemoveItem + 39);
    EXPECT_EQ (strip (3).titleButton.getDescription(), "MIDI 44");

    // Default notes, for the whole map.
    strip (7).notesMenuChosen (DrumStrip::defaultNotesItem);
    EXPECT_TRUE (processor.hasDefaultNotes());
    EXPECT_EQ (strip (3).titleButton.getDescription(), "MIDI 39");
}

TEST_F (NoteMenuFixture, MenuSetsAlternatesResponseAndChokeGroup)
{
    auto& track = processor.tracks[5];
    strip (5).notesMenuChosen (DrumStrip::randomItem);
    strip (5).notesMenuChosen (DrumStrip::firstResponseItem + 2);
    strip (5).notesMenuChosen (DrumStrip::firstChokeItem + 8);
    EXPECT_EQ (track.alternates, DrumProcessor::Alternates::random);
    EXPECT_EQ (track.velocityResponse, 0.5f);
    EXPECT_EQ (track.chokeGroup, 8);

    strip (5).notesMenuChosen (DrumStrip::cycleItem);
    strip (5).notesMenuChosen (DrumStrip::firstResponseItem + 4);
    strip (5).notesMenuChosen (DrumStrip::firstChokeItem);
    EXPECT_EQ (track.alternates, DrumProcessor::Alternates::cycle);
    EXPECT_EQ (track.velocityResponse, 1.0f);
    EXPECT_EQ (track.chokeGroup, 0);
    EXPECT_EQ (processor.tracks[4].chokeGroup, 0) << "only the strip's own slot";

    strip (1).notesMenuChosen (DrumStrip::firstChokeTimeItem + 3);
    EXPECT_EQ (processor.chokeTime(), 50.0f) << "the kit's, from any strip";

    strip (5).notesMenuChosen (DrumStrip::squaredCurveItem);
    EXPECT_EQ (track.curve.kind, DrumProcessor::VelocityCurve::Kind::squared);
    EXPECT_EQ (track.curveLevels[127], 1.0f);
    strip (5).notesMenuChosen (DrumStrip::linearCurveItem);
    EXPECT_EQ (track.curve.kind, DrumProcessor::VelocityCurve::Kind::linear);
}

TEST_F (NoteMenuFixture, ClosingTheWindowStopsListening)
{
    strip (2).notesMenuChosen (DrumStrip::learnItem);
    playNote (50); // heard, not yet shown
    strip (6).notesMenuChosen (DrumStrip::learnItem);
    editor.reset();

    EXPECT_EQ (processor.learningSlot(), -1);
    EXPECT_EQ (processor.slotOfNote (50), 2);
}

TEST_F (NoteMenuFixture, KitMenuGivesTheGeneralMidiNotes)
{
    const auto item = kitMenuItem ("Notes General MIDI");
    ASSERT_NE (item, 0);
    const auto name = editor->kitMenu.getText();

    editor->kitMenu.setSelectedId (item, juce::sendNotificationSync);

    EXPECT_EQ (editor->kitMenu.getText(), name); // an action, not a kit
    EXPECT_EQ (processor.slotOfNote (51), 9);
    EXPECT_EQ (processor.slotOfNote (44), 4);
    EXPECT_EQ (strip (9).titleButton.getDescription(),
               "MIDI 49, 51, 52, 53, 54, 55, 56, 57, 58, 59, 67, 68, 71, 72, 78, 79, 81");
    EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 ("Notes General MIDI : 47 notes (35\xe2\x80\x93" "81) sur 10 emplacements"));
}

TEST_F (NoteMenuFixture, RightClickAndShiftF10OpenTheMenuWithoutPlaying)
{
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    pump (30);
    processor.setNoteSlot (35, 1);

    auto& title = strip (1).titleButton;
    auto& component = static_cast<juce::Component&> (title);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent right (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                  juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &title, &title, now, { 5.0f, 5.0f }, now, 1, false);
    component.mouseDown (right);
    component.mouseUp (right);

    ASSERT_TRUE (pumpUntil ([] { return openPopup() != nullptr; }));
    EXPECT_FALSE (takeAudition (1)); // a right click does not play the slot
    EXPECT_EQ (editor->current, 0);  // nor choose it
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([] { return openPopup() == nullptr; }));

    title.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return title.hasKeyboardFocus (false); }, 1000));
    EXPECT_TRUE (editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (pumpUntil ([] { return openPopup() != nullptr; }));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([] { return openPopup() == nullptr; });
}

// Pictures of a strip's notes menu and of a listening strip in both themes, for a person
// to look at. Runs only when TAVO_SNAPSHOT_DIR names the folder to write into, for example:
//   TAVO_SNAPSHOT_DIR=/tmp/shots xvfb-run -a build/tests/TavoGuiTests --gtest_filter='*NotesSnapshot*'
TEST_F (NoteMenuFixture, NotesSnapshotSavesPictures)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});

    if (target.isEmpty())
        GTEST_SKIP() << "set TAVO_SNAPSHOT_DIR to save pictures of the notes menu";

    const juce::File folder (target);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    engine.loadInto (0, writeSeconds (temp.file ("Kick 808.wav"), 0.3));
    processor.setNoteSlot (35, 0);
    processor.setNoteSlot (24, 0);

    auto write = [&folder] (const juce::Image& image, const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    };

    for (const bool dark : { false, true })
    {
        const juce::String theme = dark ? "dark" : "light";
        setFromHost ("dark", dark ? 1.0f : 0.0f);

        // The menu, drawn over the window where it opens.
        processor.learnNote (-1);
        editor->timerCallback();
        editor->toFront (true);
        strip (0).showNotesMenu();
        ASSERT_TRUE (pumpUntil ([] { return openPopup() != nullptr; }));
        auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
        if (auto* popup = openPopup())
        {

            juce::Graphics g (picture);
            const auto at = popup->getScreenPosition() - editor->getScreenPosition();
            g.drawImageAt (popup->createComponentSnapshot (popup->getLocalBounds()), at.x, at.y);
        }
        write (picture.getClippedImage ({ 0, 100, 500, 400 }), "notes-menu-" + theme + ".png");
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([] { return openPopup() == nullptr; }));

        // Slot 1 listening, slot 2 the current one.
        probe.choose (1);
        strip (0).notesMenuChosen (DrumStrip::learnItem);
        editor->timerCallback();
        write (editor->createComponentSnapshot ({ 0, 100, 500, 400 }), "notes-listening-" + theme + ".png");
    }
}
