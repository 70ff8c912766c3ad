// The first open of a new installation: the kit menu offers the factory demo kit, made by
// the product itself in the default kit folder, and the instance's own state is untouched.

#include "EditorFixture.h"
#include "state/DemoKit.h"

using namespace tavo::test;

namespace
{
juce::StringArray kitItems (const DrumEditor& editor)
{
    juce::StringArray items;
    for (const auto& f : editor.kitFiles)
        items.add (f.getFileNameWithoutExtension());
    return items;
}
} // namespace

TEST (FirstUse, TheFirstWindowMakesTheDemoKitWhereThereIsNoKitAndOnlyThen)
{
    const auto folder = DemoKit::defaultKitFolder();
    folder.getParentDirectory().deleteRecursively();
    DemoKit::firstUsePending = true;

    Engine engine;
    const auto before = saveState (*engine.processor);
    {
        DrumEditor editor (*engine.processor);
        EXPECT_EQ (kitItems (editor), juce::StringArray ("TAVO Demo"));
        EXPECT_EQ (editor.kitMenu.getText(), "Nouveau kit") << "offered, not opened";
        EXPECT_TRUE (saveState (*engine.processor) == before) << "a new instance's state stays its own";

        // It is a kit like any other: picked, it fills every slot.
        editor.kitMenu.setSelectedId (1, juce::sendNotificationSync);
        for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
            EXPECT_NE (engine.processor->tracks[(size_t) slot].sample, nullptr) << DrumProcessor::slotNames[slot];
    }

    // Once a process: a user who removed it has it removed.
    ASSERT_TRUE (DemoKit::kitFile (folder).deleteFile());
    {
        Engine again;
        DrumEditor editor (*again.processor);
        EXPECT_EQ (kitItems (editor), juce::StringArray());
    }

    // A folder holding a kit of the user's is left as it is.
    const auto own = folder.getChildFile ("Mine.tavokit");
    ASSERT_TRUE (own.replaceWithData (before.getData(), before.getSize()));
    DemoKit::firstUsePending = true;
    {
        Engine third;
        DrumEditor editor (*third.processor);
        EXPECT_EQ (kitItems (editor), juce::StringArray ("Mine"));
    }
    EXPECT_FALSE (DemoKit::kitFile (folder).exists());
}
