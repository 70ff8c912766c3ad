// Unsaved work is never dropped without a trace: a kit with unsaved changes that an open or
// an import replaces is kept one step back ("Revenir à « <kit> »" in the kit menu), and
// its "*" survives a host's restore and a window opened again.

#include "EditorFixture.h"

using namespace tavo::test;

namespace
{
juce::MemoryBlock stateOf (DrumProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

struct UnsavedFixture : EditorFixture
{
    juce::File kits = temp.folder.getChildFile ("Kits");

    void SetUp() override
    {
        ASSERT_TRUE (kits.createDirectory().wasOk());
        processor.parameters.state.setProperty ("kitFolder", kits.getFullPathName(), nullptr);

        // "Mine": a sample, a note of its own, a parameter and the quality, saved...
        engine.loadInto (0, writeSeconds (temp.file ("kick.wav"), 0.05));
        processor.setNoteSlot (60, 3);
        setFromHost ("3_volume", 0.2f);
        processor.setHighQuality (true);
        probe.writeKit (kits.getChildFile ("Mine.tavokit"));

        // ... then changed.
        engine.loadInto (1, writeSeconds (temp.file ("snare.wav"), 0.05));
        processor.setNoteSlot (61, 5);
        setFromHost ("3_volume", 0.3f);
        tick();
        ASSERT_EQ (editor->kitMenu.getText(), "Mine *");

        juce::MemoryBlock state;
        processor.getKitState (state);
        unsaved = state;

        // Another kit, saved, to open over it.
        Engine other;
        other.loadInto (2, writeSeconds (temp.file ("rim.wav"), 0.05));
        juce::MemoryBlock otherState;
        other.processor->getStateInformation (otherState);
        ASSERT_TRUE (kits.getChildFile ("Other.tavokit").replaceWithData (otherState.getData(), otherState.getSize()));

        // And a Hydrogen kit folder to import over it.
        writeSeconds (temp.file ("Hydrogen/kick.wav"), 0.05);
        ASSERT_TRUE (temp.file ("Hydrogen/drumkit.xml")
                         .replaceWithText ("<drumkit_info><name>Imported</name><instrumentList><instrument><name>Kick</name>"
                                           "<filename>kick.wav</filename></instrument></instrumentList></drumkit_info>"));
    }

    void tick() { editor->timerCallback(); }

    int itemWithText (const juce::String& text)
    {
        editor->kitMenu.showPopup(); // rebuilt as it opens
        editor->kitMenu.hidePopup();

        for (int i = 0; i < editor->kitMenu.getNumItems(); ++i)
            if (editor->kitMenu.getItemText (i) == text)
                return editor->kitMenu.getItemId (i);

        return 0;
    }

    static juce::String revertText (const juce::String& kit)
    {
        return juce::String::fromUTF8 ("Revenir \xc3\xa0 \xc2\xab ") + kit + juce::String::fromUTF8 (" \xc2\xbb");
    }

    juce::MemoryBlock unsaved;
};
} // namespace

TEST_F (UnsavedFixture, OpeningOrImportingOverUnsavedWorkKeepsItAndRevenirBringsItBackWhole)
{
    const struct
    {
        const char* what;
        std::function<bool()> replace;
        const char* replacedBy;
        bool replacerUnsaved; // an import was never saved: going back keeps it in turn
    } cases[] = {
        { "open", [&] { return probe.loadKit (kits.getChildFile ("Other.tavokit")); }, "Other", false },
        { "import", [&]
          {
              probe.importKit (temp.file ("Hydrogen"));
              return tavo::test::pumpUntil ([&] { return ! probe.importing(); });
          }, "Imported", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.replace());
        tick();
        EXPECT_EQ (editor->kitMenu.getText(), juce::String (c.replacedBy) + (c.replacerUnsaved ? " *" : ""));
        EXPECT_TRUE (editor->statusLabel.getText().startsWith (
            juce::String::fromUTF8 ("\xc2\xab Mine \xc2\xbb n'\xc3\xa9tait pas enregistr\xc3\xa9 : \xc2\xab Revenir \xc3\xa0 Mine \xc2\xbb dans le menu des kits")))
            << editor->statusLabel.getText();

        const auto item = itemWithText (revertText ("Mine"));
        ASSERT_NE (item, 0);
        editor->kitMenu.setSelectedId (item, juce::sendNotificationSync);
        tick();

        // Samples, notes, parameters and quality, exactly as they were, still unsaved.
        juce::MemoryBlock back;
        processor.getKitState (back);
        EXPECT_TRUE (back == unsaved);
        EXPECT_EQ (processor.slotOfNote (61), 5);
        EXPECT_NE (processor.tracks[1].sample, nullptr);
        EXPECT_EQ (editor->kitMenu.getText(), "Mine *");

        // What it replaced is kept in turn only if it was unsaved itself.
        EXPECT_EQ (itemWithText (revertText (c.replacedBy)) != 0, c.replacerUnsaved);
        processor.keptKit = {};
    }

    // A saved kit replaced keeps nothing, and says nothing of it.
    probe.writeKit (kits.getChildFile ("Mine.tavokit"));
    ASSERT_TRUE (probe.loadKit (kits.getChildFile ("Other.tavokit")));
    EXPECT_EQ (editor->statusLabel.getText(), juce::String());
    EXPECT_EQ (itemWithText (revertText ("Mine")), 0);
    EXPECT_TRUE (processor.keptKit.state.isEmpty());
}

TEST_F (UnsavedFixture, TheUnsavedMarkSurvivesARestoreAndAWindowOpenedAgainButNoKitFile)
{
    const auto hostState = stateOf (processor);
    EXPECT_TRUE (stateDocument (hostState)->getBoolAttribute ("unsaved"));

    // Saved now: neither the kit file nor the host's state has the mark any more.
    probe.writeKit (kits.getChildFile ("Mine.tavokit"));
    tick();
    EXPECT_EQ (editor->kitMenu.getText(), "Mine");
    juce::MemoryBlock file;
    kits.getChildFile ("Mine.tavokit").loadFileAsData (file);
    EXPECT_FALSE (stateDocument (file)->hasAttribute ("unsaved"));
    EXPECT_TRUE (stateOf (processor) == file) << "a saved kit's state is what it always was";

    // A host brings back the unsaved state: into this instance, and into a new one.
    processor.setStateInformation (hostState.getData(), (int) hostState.getSize());
    tick();
    EXPECT_EQ (editor->kitMenu.getText(), "Mine *");

    Engine restarted;
    restarted.processor->setStateInformation (hostState.getData(), (int) hostState.getSize());
    auto reopened = std::make_unique<DrumEditor> (*restarted.processor);
    reopened->timerCallback();
    EXPECT_EQ (reopened->kitMenu.getText(), "Mine *");

    // Closing and opening the window keeps it.
    reopened.reset();
    reopened = std::make_unique<DrumEditor> (*restarted.processor);
    reopened->timerCallback();
    EXPECT_EQ (reopened->kitMenu.getText(), "Mine *");
}
