#include "EditorFixture.h"

#include <vector>

using namespace tavo::test;

namespace
{
struct BrowserFixture : EditorFixture
{
    /** Gives the current slot `folder` and shows it, as the folder dialog would. */
    void browse (const juce::File& folder)
    {
        processor.setSampleFolder (folder, editor->current);
        editor->timerCallback();
    }

    std::vector<juce::String> listedNames() const
    {
        std::vector<juce::String> names;

        for (const auto& file : editor->sampleFiles)
            names.push_back (file.getFileName());

        EXPECT_EQ (editor->getNumRows(), (int) names.size());
        return names;
    }

    DrumProcessor::SamplePtr sampleOf (int slot) const
    {
        const juce::ScopedLock sl (processor.lock);
        return processor.tracks[(size_t) slot].sample;
    }
};
} // namespace

TEST_F (BrowserFixture, ListsTheFolderAudioFilesInNaturalOrder)
{
    for (auto* name : { "Kick10.wav", "kick2.wav", "Snare.aif", ".hidden.flac", "Hat.ogg", "Ride.aiff" })
        writeSeconds (temp.file (name), 0.01);

    temp.file ("notes.txt").replaceWithText ("not audio");
    temp.file ("loop.mp3").replaceWithText ("not listed");
    writeSeconds (temp.file ("sub").getChildFile ("deeper.wav"), 0.01);
    temp.file ("folder.wav").createDirectory();

    browse (temp.folder);

    EXPECT_EQ (listedNames(), (std::vector<juce::String> { ".hidden.flac", "Hat.ogg", "kick2.wav", "Kick10.wav", "Ride.aiff", "Snare.aif" }));
    EXPECT_EQ (editor->sampleList.getSelectedRow(), -1);

    // A folder that is gone, or a text that is no absolute path, lists nothing.
    for (auto* folder : { "/no/such/folder", "relative/folder" })
    {
        {
            const juce::ScopedLock sl (processor.lock);
            processor.tracks[0].folder = folder;
            ++processor.trackChanges; // as every writer of the slot texts does
        }
        editor->timerCallback();
        EXPECT_TRUE (listedNames().empty()) << folder;
    }
}

TEST_F (BrowserFixture, AClickLoadsTheFileAndPlaysIt)
{
    const auto kick = writeSeconds (temp.file ("kick.wav"), 0.1);
    const auto snare = writeSeconds (temp.file ("snare.wav"), 0.2);
    temp.file ("zz broken.wav").replaceWithText ("RIFF but not really");
    probe.choose (2);
    browse (temp.folder);

    editor->sampleList.selectRow (1);

    EXPECT_EQ (trackFile (2), snare.getFullPathName());
    EXPECT_TRUE (takeAudition (2));
    EXPECT_EQ (editor->strips[2]->titleButton.getButtonText(), "snare");
    EXPECT_EQ (editor->shownFile, snare.getFullPathName());
    EXPECT_EQ (editor->sampleList.getSelectedRow(), 1);

    // The same row again neither reloads nor plays; a double-click plays without reloading.
    const auto loaded = sampleOf (2);
    editor->sampleList.selectRow (1);
    EXPECT_FALSE (takeAudition (2));
    editor->listBoxItemDoubleClicked (1, mouseAt (editor->sampleList, 5.0f));
    EXPECT_TRUE (takeAudition (2));
    EXPECT_EQ (sampleOf (2), loaded);

    // A file that fails shows why and keeps the slot as it was.
    editor->sampleList.selectRow (2);
    EXPECT_EQ (editor->statusLabel.getText(), DrumProcessor::unreadableText);
    EXPECT_EQ (trackFile (2), snare.getFullPathName());
    EXPECT_EQ (sampleOf (2), loaded);
    EXPECT_FALSE (takeAudition (2));
    EXPECT_EQ (editor->sampleList.getSelectedRow(), 1); // the mark goes back to the slot's own file

    // The next good file clears the message.
    editor->sampleList.selectRow (0);
    EXPECT_EQ (trackFile (2), kick.getFullPathName());
    EXPECT_EQ (editor->statusLabel.getText(), "");
    EXPECT_TRUE (takeAudition (2));
}

TEST_F (BrowserFixture, StepButtonsWalkTheList)
{
    // On an empty list both do nothing.
    click (editor->nextButton);
    click (editor->prevButton);
    EXPECT_EQ (editor->sampleList.getSelectedRow(), -1);
    EXPECT_FALSE (takeAudition (0));

    for (auto* name : { "a.wav", "b.wav", "c.wav" })
        writeSeconds (temp.file (name), 0.01);

    browse (temp.folder);

    struct Case
    {
        int from; // -1: nothing selected
        bool next;
        int to;
    };

    const Case cases[] = { { -1, false, 0 }, { -1, true, 0 }, { 0, false, 0 }, { 1, false, 0 },
                           { 1, true, 2 },   { 2, true, 2 },  { 0, true, 1 },  { 2, false, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + (c.next ? " >" : " <"));

        if (c.from < 0)
            editor->sampleList.deselectAllRows();
        else
            editor->sampleList.selectRow (c.from);

        takeAudition (0);
        const auto fileBefore = trackFile (0);

        click (c.next ? editor->nextButton : editor->prevButton);

        EXPECT_EQ (editor->sampleList.getSelectedRow(), c.to);
        EXPECT_EQ (trackFile (0), editor->sampleFiles[c.to].getFullPathName());

        const bool moved = c.from != c.to;
        EXPECT_EQ (takeAudition (0), moved);
        if (! moved)
        {
            EXPECT_EQ (trackFile (0), fileBefore);
        }
    }
}

TEST_F (BrowserFixture, RefreshReselectsTheSlotFileWithoutLoadingIt)
{
    const auto elsewhere = temp.file ("other").getChildFile ("far.wav");
    writeSeconds (elsewhere, 0.01);

    for (auto* name : { "a.wav", "b.wav", "c.wav" })
        writeSeconds (temp.file (name), 0.01);

    processor.setSampleFolder (temp.folder, -1);
    engine.loadInto (1, elsewhere);
    editor->timerCallback();
    editor->sampleList.selectRow (2);
    takeAudition (0);
    const auto loaded = sampleOf (0);

    probe.refresh();
    probe.choose (0);
    editor->timerCallback();

    EXPECT_EQ (editor->sampleList.getSelectedRow(), 2);
    EXPECT_EQ (sampleOf (0), loaded);
    EXPECT_FALSE (takeAudition (0));

    // Another slot with the same folder keeps the list as it is (no rescan) and selects
    // nothing when its file lies elsewhere.
    writeSeconds (temp.file ("d.wav"), 0.01);
    probe.choose (1);
    EXPECT_EQ (editor->sampleFiles.size(), 3);
    EXPECT_EQ (editor->sampleList.getSelectedRow(), -1);
    EXPECT_EQ (sampleOf (1) != nullptr, true);
    EXPECT_FALSE (takeAudition (1));
}

TEST_F (BrowserFixture, FolderForAllGivesTheFolderToEverySlot)
{
    browse (temp.folder);
    click (editor->allButton);
    EXPECT_EQ (editor->chooser, nullptr);

    {
        const juce::ScopedLock sl (processor.lock);

        for (const auto& track : processor.tracks)
            EXPECT_EQ (track.folder, temp.folder.getFullPathName());

        processor.tracks[0].folder = {};
        ++processor.trackChanges; // as every writer of the slot texts does
    }

    // Without a folder, it asks for one.
    editor->timerCallback();
    click (editor->allButton);
    EXPECT_NE (editor->chooser, nullptr);
}

// A row chosen at the foot of the list comes into view whole and no further, however far
// it is from the last one chosen; another folder's list starts at its first row.
TEST_F (BrowserFixture, TheListScrollsOnlyAsFarAsARowNeedsAndANewFolderStartsAtTheTop)
{
    const auto many = temp.folder.getChildFile ("Many");
    for (int i = 0; i < 20; ++i)
        writeSeconds (many.getChildFile ("Hit " + juce::String (i).paddedLeft ('0', 2) + ".wav"), 0.01);
    const auto other = temp.folder.getChildFile ("Other");
    for (int i = 0; i < 20; ++i)
        writeSeconds (other.getChildFile ("Tom " + juce::String (i).paddedLeft ('0', 2) + ".wav"), 0.01);

    browse (many);
    auto& view = *editor->sampleList.getViewport();
    const int rowHeight = editor->sampleList.getRowHeight();
    const int visible = view.getMaximumVisibleHeight();
    ASSERT_EQ (view.getViewPositionY(), 0);

    // Clicks on the half-shown last row, then on the one that is half-shown next.
    for (const int row : { visible / rowHeight, visible / rowHeight + 1 })
    {
        SCOPED_TRACE (row);
        const auto before = view.getViewPositionY();
        editor->sampleList.selectRowsBasedOnModifierKeys (row, {}, true); // as a click does
        EXPECT_EQ (editor->sampleList.getSelectedRow(), row);
        EXPECT_EQ (view.getViewPositionY(), juce::jmax (before, (row + 1) * rowHeight - visible));
    }

    browse (other);
    EXPECT_EQ (view.getViewPositionY(), 0);
}
