/*
 * Exercises saving and opening kits through the editor, from the bytes on disk to the menu, the
 * status label, the question box and the file dialogs. The helpers build kit files with a chosen
 * size or root tag and find windows and buttons by searching the component tree. Tests act through
 * the probe or the controls, then compare files and processor state with a fresh state block or
 * with what was there before, which shows when a failed action changed something. The kit folder
 * is only a path at first, so a test makes it, or writes a file into it, when it needs one.
 * Questions may open on a later turn of the message loop, so a test waits for one before answering
 * it.
 */
#include "EditorFixture.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <vector>

using namespace tavo::test;

namespace
{
const juce::String kitsMissingText = "Utiliser OPEN KIT pour choisir votre dossier de kits";

/** The processor's state block; with `totalBytes`, padded to exactly that size. */
juce::MemoryBlock stateBlock (DrumProcessor& processor, int totalBytes = 0, const char* rootTag = nullptr)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    // With the default arguments the block goes back untouched, without a pad attribute, so it can
    // be compared byte for byte with a saved kit.
    if (totalBytes == 0 && rootTag == nullptr)
        return block;

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (rootTag != nullptr)
        xml->setTagName (rootTag);

    // The empty attribute is added before measuring, so its name and quotes are already counted
    // and each "x" adds one byte. If the bare block came to 5000 bytes, a total of 4194304 would
    // need 4189304 of them.
    xml->setAttribute ("pad", juce::String());
    juce::MemoryBlock bare;
    juce::AudioProcessor::copyXmlToBinary (*xml, bare);

    if (totalBytes > 0)
    {
        // A total below the bare size makes the count negative, which gives an empty string, so
        // padding can only lengthen the block.
        xml->setAttribute ("pad", juce::String::repeatedString ("x", totalBytes - (int) bare.getSize()));
        bare.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, bare);
    }

    return bare;
}

juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    file.getParentDirectory().createDirectory();
    // replaceWithData deletes the file when it is given no bytes, so an empty file has to be
    // created directly. Any older file goes first, because create leaves an existing one as it is.
    if (data.isEmpty())
    {
        file.deleteFile();
        EXPECT_TRUE (file.create().wasOk());
    }
    else
    {
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize())) << file.getFullPathName();
    }
    return file;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** Every component of `root` and below that is a T. */
template <typename T>
std::vector<T*> findAll (juce::Component& root)
{
    // The root comes before its children, depth first. The pointers are not owned and go stale
    // once their components are deleted, so callers search again after a dialog closes.
    std::vector<T*> found;

    if (auto* t = dynamic_cast<T*> (&root))
        found.push_back (t);

    for (auto* child : root.getChildren())
        for (auto* t : findAll<T> (*child))
            found.push_back (t);

    return found;
}

// Searches the top-level windows of the whole process and returns the first match, so a test has
// to close one dialog before it looks for the next of the same type.
template <typename T>
T* findWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = dynamic_cast<T*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return window;

    return nullptr;
}

juce::TextButton* findButton (juce::Component& root, const juce::String& text)
{
    for (auto* button : findAll<juce::TextButton> (root))
        if (button->getButtonText() == text)
            return button;

    return nullptr;
}

/** The question box once it is open, or nullptr when none opens within the time: JUCE 8
    opens it on the next turn of the message loop, JUCE 7 at once. */
juce::AlertWindow* waitForQuestion (int timeoutMs = 3000)
{
    // The result of the wait is not needed: the second search gives nullptr after a timeout, and
    // callers use that both to require a question and to rule one out.
    pumpUntil ([] { return findWindow<juce::AlertWindow>() != nullptr; }, timeoutMs);
    return findWindow<juce::AlertWindow>();
}

/** Clicks a button of the open question box and waits until it has gone. */
void answer (const juce::String& buttonText)
{
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's next
    // checks still run.
    auto* alert = findWindow<juce::AlertWindow>();
    ASSERT_NE (alert, nullptr);
    auto* button = findButton (*alert, buttonText);
    ASSERT_NE (button, nullptr) << buttonText;
    // triggerClick posts the click instead of running it at once, so the box closes only while the
    // loop below is pumped.
    button->triggerClick();
    EXPECT_TRUE (pumpUntil ([] { return findWindow<juce::AlertWindow>() == nullptr; }));
}

struct KitFixture : EditorFixture
{
    juce::File kits = temp.folder.getChildFile ("Kits");
    // ValueTree is a handle to shared data, so setting a property on the returned copy changes the
    // processor's own state. It does not go through the editor and still works after the editor is
    // destroyed.
    juce::ValueTree state() const { return processor.parameters.state; }

    // Sets the property only: the folder is not created and the menu is not rebuilt, which lets
    // tests aim at folders that are missing or cannot exist.
    void pointKitFolderAt (const juce::File& folder) { state().setProperty ("kitFolder", folder.getFullPathName(), nullptr); }

    std::vector<juce::String> menuItems() const
    {
        std::vector<juce::String> items;
        auto& menu = editor->kitMenu;

        // The kits come first; the menu's own items follow them.
        for (int i = 0; i < juce::jmin (menu.getNumItems(), editor->kitFiles.size()); ++i)
        {
            // Ids start at 1 because a ComboBox uses 0 for no selection; the kit at index 5 has id
            // 6.
            EXPECT_EQ (menu.getItemId (i), i + 1);
            EXPECT_EQ (menu.getItemText (i), editor->kitFiles[i].getFileNameWithoutExtension());
            items.push_back (menu.getItemText (i));
        }

        // A menu shorter than kitFiles ends the loop early without an error, and this check is
        // what reports the missing items.
        EXPECT_EQ ((int) items.size(), editor->kitFiles.size());
        // "Notes General MIDI", "Importer un kit…", "Enregistrer avec les samples…", and the
        // hint of an empty menu when there is no kit.
        EXPECT_EQ (menu.getNumItems(), editor->kitFiles.size() + (editor->kitFiles.isEmpty() ? 4 : 3));
        return items;
    }

    /** A state far from a fresh one: every parameter moved, kit properties set. */
    void moveEveryParameter()
    {
        int i = 0;

        for (auto* parameter : processor.getParameters())
        {
            // Only values the parameter can hold: switches on or off, pitch on its step.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            // Spreads the values over 0 to 1: the first four are 0, 37/99, 74/99 and 11/99. Since
            // 37 and 100 share no factor, a hundred parameters pass before a value repeats.
            const auto value = (float) ((i++ * 37) % 100) / 99.0f;
            parameter->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (value)));
        }
    }
};
} // namespace

//==============================================================================
TEST_F (KitFixture, AKitSavedAndOpenedAgainRestoresEverything)
{
    // Even slots keep the folder their file lies in, odd slots get its parent. Slot 4 has "Samples
    // A" for both, while slot 3 has a file in "Samples A" but the temporary folder as its folder,
    // so the two must be stored separately.
    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto folder = temp.folder.getChildFile (slot < 5 ? "Samples A" : "Samples B");
        engine.loadInto (slot, writeSeconds (folder.getChildFile ("hit " + juce::String (slot) + ".wav"), 0.01 * (slot + 1)));
        processor.setSampleFolder (slot % 2 == 0 ? folder : temp.folder, slot);
    }

    moveEveryParameter();
    ASSERT_TRUE (kits.createDirectory().wasOk());
    const auto saved = kits.getChildFile ("Kit A.tavokit");
    probe.writeKit (saved);

    // The file is the host state block, naming itself by where it was written.
    ASSERT_TRUE (saved.existsAsFile()) << editor->statusLabel.getText() << " " << kits.isDirectory();
    // The state block is taken after the save and so already carries the new kitName and
    // kitFolder. Equal bytes mean that the file was written with them too.
    EXPECT_EQ (bytesOf (saved), stateBlock (processor));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytesOf (saved).getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("kitName"), "Kit A");
    EXPECT_EQ (xml->getStringAttribute ("kitFolder"), kits.getFullPathName());
    EXPECT_EQ (probe.kitDirectory(), kits);
    EXPECT_EQ (menuItems(), std::vector<juce::String> { "Kit A" });
    EXPECT_EQ (editor->kitMenu.getSelectedId(), 1);
    EXPECT_EQ (editor->statusLabel.getText(), "");

    std::vector<float> values;
    // Values, files and folders are copied from the first instance here, to be compared with the
    // second one after it has opened the kit.
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    std::vector<juce::String> files, folders;
    for (auto& track : processor.tracks)
        files.push_back (track.file), folders.push_back (track.folder);

    // Renamed and moved, then picked from the menu of another instance.
    const auto moved = temp.folder.getChildFile ("Moved").getChildFile ("Kit B.tavokit");
    ASSERT_TRUE (moved.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (saved.moveFileTo (moved));

    Engine other;
    DrumEditor otherEditor (*other.processor);
    other.processor->parameters.state.setProperty ("kitFolder", moved.getParentDirectory().getFullPathName(), nullptr);
    // Slot 4 is chosen before the kit is opened, so the checks at the end can tell that opening
    // keeps the chosen slot and refreshes the file name shown for it.
    DrumEditorProbe { otherEditor }.choose (4);

    otherEditor.kitMenu.showPopup(); // rebuilt as it opens
    otherEditor.kitMenu.hidePopup();
    ASSERT_EQ (otherEditor.kitFiles.size(), 1);
    // The synchronous notification runs the menu's handler before this call returns, so the checks
    // below already see the opened kit.
    otherEditor.kitMenu.setSelectedId (1, juce::sendNotificationSync);

    // Exact equality can be asked for because moveEveryParameter set only values that the
    // parameters can hold, so no rounding is left to happen on the way through the file.
    for (auto* parameter : other.processor->getParameters())
        EXPECT_EQ (parameter->getValue(), values[(size_t) parameter->getParameterIndex()]) << parameter->getName (100);

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto& track = other.processor->tracks[(size_t) slot];
        EXPECT_EQ (track.file, files[(size_t) slot]) << slot;
        EXPECT_EQ (track.folder, folders[(size_t) slot]) << slot;
        EXPECT_NE (track.sample, nullptr) << slot;
    }

    const auto otherState = other.processor->parameters.state;
    // Name and folder come from where the file lies now, not from the "Kit A" stored inside it.
    EXPECT_EQ (otherState.getProperty ("kitName").toString(), "Kit B");
    EXPECT_EQ (otherState.getProperty ("kitFolder").toString(), moved.getParentDirectory().getFullPathName());
    EXPECT_EQ (otherEditor.kitMenu.getText(), "Kit B");
    EXPECT_EQ (otherEditor.current, 4);
    EXPECT_EQ (otherEditor.shownFile, files[4]);
    EXPECT_EQ (other.processor->getProgramName (0), "Kit B");
}

TEST_F (KitFixture, TheMenuListsValidKitsInNaturalOrder)
{
    const auto kit = stateBlock (processor);
    const juce::MemoryBlock empty;
    // 14 is the length of the text without its closing zero byte.
    const juce::MemoryBlock text ("just some text", 14);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } files[] = {
        { "b.tavokit", kit },
        { "A.tavokit", kit },
        { "kit 10.tavokit", kit },
        { "kit 2.tavokit", kit },
        { "c", kit },                                                      // no extension
        { "Upper.TAVOKIT", kit },                                          // extension in capitals
        { ".hidden.tavokit", kit },                                        // hidden files count
        { "notes.txt", kit },                                              // foreign extension
        { "x.tavokit", empty },                                            // empty
        { "y.tavokit", text },                                             // text
        { "foreign.tavokit", stateBlock (processor, 0, "OTHER_PLUGIN") },  // another root tag
        { "lower.tavokit", stateBlock (processor, 0, "tavo_drum_box") },   // root tag in other case
        { "edge.tavokit", stateBlock (processor, 4 * 1024 * 1024) },       // exactly 4 MiB
        { "big.tavokit", stateBlock (processor, 4 * 1024 * 1024 + 1) },    // 4 MiB and one byte
    };

    for (const auto& f : files)
        writeBytes (kits.getChildFile (f.name), f.bytes);

    // Confirms that the padding hit the limit exactly, 4194304 bytes and one more. Otherwise the
    // two files would say nothing about where the menu draws the line.
    ASSERT_EQ (kits.getChildFile ("edge.tavokit").getSize(), 4 * 1024 * 1024);
    ASSERT_EQ (kits.getChildFile ("big.tavokit").getSize(), 4 * 1024 * 1024 + 1);
    // A folder whose name fits a kit must still stay out of the menu.
    kits.getChildFile ("folder.tavokit").createDirectory();

    pointKitFolderAt (kits);
    probe.refreshKits();

    // Numbers sort by value and case is ignored, so "kit 2" comes before "kit 10", which plain
    // text order would turn round. "edge" at the limit is listed and "big", one byte over, is not;
    // "c" gets in on its content without an extension.
    EXPECT_EQ (menuItems(), (std::vector<juce::String> { ".hidden", "A", "b", "c", "edge", "kit 2", "kit 10", "lower", "Upper" }));
    EXPECT_EQ (editor->kitMenu.getText(), "Nouveau kit");
    // With no kit named, the text is shown without an item being selected.
    EXPECT_EQ (editor->kitMenu.getSelectedId(), 0);

    state().setProperty ("kitName", "kit 2", nullptr);
    probe.refreshKits();
    // "kit 2" stands at index 5 in the list above, hence id 6.
    EXPECT_EQ (editor->kitMenu.getSelectedId(), 6);
    EXPECT_EQ (editor->kitMenu.getText(), "kit 2");
}

TEST_F (KitFixture, TheMenuFollowsTheFolderEachTimeItOpens)
{
    pointKitFolderAt (kits); // does not exist yet

    // Opening the popup is what scans the folder again. It is hidden straight away, as only the
    // rebuilt list matters here.
    editor->kitMenu.showPopup();
    editor->kitMenu.hidePopup();
    // No kit: the hint comes first, greyed, before the menu's own items.
    EXPECT_TRUE (editor->kitFiles.isEmpty());
    EXPECT_EQ (editor->kitMenu.getTextWhenNoChoicesAvailable(), kitsMissingText);
    EXPECT_EQ (editor->kitMenu.getItemText (0), kitsMissingText);
    EXPECT_FALSE (editor->kitMenu.isItemEnabled (editor->kitMenu.getItemId (0)));
    EXPECT_EQ (editor->kitMenu.getText(), "Nouveau kit");

    // Makes the folder as well as the file. No refresh is called in between, so the new kit can
    // only turn up through the next opening of the menu.
    writeBytes (kits.getChildFile ("Copied.tavokit"), stateBlock (processor));
    editor->kitMenu.showPopup();
    editor->kitMenu.hidePopup();
    EXPECT_EQ (menuItems(), std::vector<juce::String> { "Copied" });

    // The kit folder: an absolute "kitFolder", else the default one in Documents.
    const auto defaultFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents/TAVO Drum Box/Kits");

    for (const auto& [folder, expected] : std::initializer_list<std::pair<juce::var, juce::File>> {
             { juce::var(), defaultFolder }, { "", defaultFolder }, { "Kits", defaultFolder },
             { "/no/such/folder", juce::File ("/no/such/folder") }, { kits.getFullPathName(), kits } })
    {
        // A missing property and an empty string are separate cases that both lead to the default
        // folder. An absolute path is kept even when no such folder exists.
        if (folder.isVoid())
            state().removeProperty ("kitFolder", nullptr);
        else
            state().setProperty ("kitFolder", folder, nullptr);

        EXPECT_EQ (probe.kitDirectory(), expected) << folder.toString();
    }
}

TEST_F (KitFixture, KitTargetAddsTheExtensionOnlyWhenMissing)
{
    // The extension is added to the whole name and never replaces another one: "Drums.txt" becomes
    // "Drums.txt.tavokit". Capitals count as the extension, but a bare "tavokit" without a dot
    // does not. Only the path is looked at, so /k need not exist.
    const struct
    {
        const char* chosen;
        const char* target;
    } cases[] = {
        { "/k/Drums", "/k/Drums.tavokit" },
        { "/k/Drums.txt", "/k/Drums.txt.tavokit" },
        { "/k/Drums.tavokit", "/k/Drums.tavokit" },
        { "/k/Drums.TAVOKIT", "/k/Drums.TAVOKIT" },
        { "/k/tavokit", "/k/tavokit.tavokit" },
        { "/k/Drums.tavokit.bak", "/k/Drums.tavokit.bak.tavokit" },
        { "/k/Drums.", "/k/Drums..tavokit" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DrumEditorProbe::kitTarget (juce::File (c.chosen)).getFullPathName(), c.target) << c.chosen;
}

TEST_F (KitFixture, SavingAsksBeforeReplacingOnlyWhenTheExtensionWasAdded)
{
    const juce::MemoryBlock old ("old kit", 7);

    const struct
    {
        const char* what;
        const char* chosen;
        bool exists; // Drums.tavokit is there before
        const char* answer; // nullptr: no question expected
        bool written;
    } cases[] = {
        { "added extension, existing file, replace", "Drums", true, "Remplacer", true },
        { "added extension, existing file, cancel", "Drums", true, "Annuler", false },
        { "typed extension, existing file", "Drums.tavokit", true, nullptr, true },
        { "added extension, new file", "Drums", false, nullptr, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty place, as the one before may have left Drums.tavokit
        // behind.
        kits.deleteRecursively();
        const auto target = kits.getChildFile ("Drums.tavokit");

        if (c.exists)
            writeBytes (target, old);
        else
            kits.createDirectory();

        // Marker values: a cancelled save must leave both as they are, and a finished one must
        // replace both.
        state().setProperty ("kitName", "Before", nullptr);
        state().setProperty ("kitFolder", "/before", nullptr);

        probe.saveChosenKit (kits.getChildFile (c.chosen));
        // Showing that no question comes means waiting out the full time, so that case gets just
        // 200 ms. Where one is expected, the wait ends as soon as it opens, with 3000 ms as the
        // upper limit.
        auto* question = waitForQuestion (c.answer == nullptr ? 200 : 3000);

        if (c.answer == nullptr)
        {
            EXPECT_EQ (question, nullptr);
        }
        else
        {
            ASSERT_NE (question, nullptr);
            EXPECT_EQ (question->getName(), "Remplacer le kit ?");
            EXPECT_EQ (question->getNumButtons(), 2);
            EXPECT_NE (findButton (*question, "Remplacer"), nullptr);
            EXPECT_EQ (bytesOf (target), old); // nothing written while the question is open
            answer (c.answer);
        }

        if (c.written)
        {
            // Compared with the state after the save, which holds the new name and folder.
            EXPECT_EQ (bytesOf (target), stateBlock (processor));
            EXPECT_EQ (state().getProperty ("kitName").toString(), "Drums");
            EXPECT_EQ (state().getProperty ("kitFolder").toString(), kits.getFullPathName());
        }
        else
        {
            EXPECT_EQ (bytesOf (target), old);
            EXPECT_EQ (state().getProperty ("kitName").toString(), "Before");
            EXPECT_EQ (state().getProperty ("kitFolder").toString(), "/before");
        }
    }
}

TEST_F (KitFixture, ClosingTheWindowDuringTheQuestionWritesNothing)
{
    const juce::MemoryBlock old ("old kit", 7);
    const auto target = writeBytes (kits.getChildFile ("Drums.tavokit"), old);

    probe.saveChosenKit (kits.getChildFile ("Drums"));
    ASSERT_NE (waitForQuestion(), nullptr);

    // The question is a window of its own and outlives the editor. Its answer then arrives with no
    // editor left and must neither write the file nor touch the state; the probe cannot be used
    // from here on.
    editor.reset();
    answer ("Remplacer");

    EXPECT_EQ (bytesOf (target), old);
    EXPECT_FALSE (state().hasProperty ("kitName"));
}

TEST_F (KitFixture, TheSaveDialogMakesTheKitFolderAndClosesWithTheWindow)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "drives the framework's own dialog, not a system one";

    // The default folder is made, with its parents, before the dialog opens on it.
    const auto defaultFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents/TAVO Drum Box/Kits");
    defaultFolder.getParentDirectory().getParentDirectory().deleteRecursively();

    probe.kit (true);
    EXPECT_TRUE (defaultFolder.isDirectory());
    ASSERT_NE (editor->chooser, nullptr);
    auto* dialog = findWindow<juce::FileChooserDialogBox>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save kit");
    // With exactly one browser in the dialog, taking the front one below is not a guess.
    ASSERT_EQ (findAll<juce::FileBrowserComponent> (*dialog).size(), 1u);
    auto& browser = *findAll<juce::FileBrowserComponent> (*dialog).front();
    EXPECT_EQ (browser.getSelectedFile (0), defaultFolder.getChildFile ("TAVO Kit.tavokit"));

    // Choosing a name that only exists once the extension is added asks first.
    const juce::MemoryBlock old ("old kit", 7);
    writeBytes (defaultFolder.getChildFile ("Drums.tavokit"), old);
    browser.setFileName ("Drums");
    // The browser supplies the label of its own confirm button, so the test does not depend on the
    // wording.
    findButton (*dialog, browser.getActionVerb())->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return findWindow<juce::AlertWindow>() != nullptr; }));
    answer ("Remplacer");
    EXPECT_EQ (bytesOf (defaultFolder.getChildFile ("Drums.tavokit")), stateBlock (processor));
    EXPECT_EQ (editor->kitMenu.getText(), "Drums");

    // A dialog still open when the window closes goes with it and saves nothing.
    probe.kit (true);
    ASSERT_NE (findWindow<juce::FileChooserDialogBox>(), nullptr);
    editor.reset();
    // Gives callbacks still waiting in the message loop a chance to run, so that a late save would
    // be caught by the checks below.
    pump (50);
    EXPECT_EQ (findWindow<juce::FileChooserDialogBox>(), nullptr);
    // The one entry is Drums.tavokit from the first half of the test. Hidden files count too, so a
    // leftover temporary would raise the number.
    EXPECT_EQ (defaultFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (KitFixture, DialogsTakeTheWindowsThemeWithTheIconInsideTheBox)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "looks at the framework's own dialogs, not a system one";

    // With TAVO_SNAPSHOT_DIR set, pictures of the dialogs are saved there for a person to look at.
    const auto shots = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});
    const auto snapshot = [&shots] (juce::Component& window, const juce::String& name)
    {
        // At scale 1 a pixel in the image matches a unit in the window, so component coordinates
        // can be used to pick pixels.
        const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);

        if (shots.isNotEmpty())
        {
            const auto file = juce::File (shots).getChildFile (name + ".png");
            file.getParentDirectory().createDirectory();
            // FileOutputStream adds to the end of an existing file, so a picture from an earlier
            // run has to go first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << name;
        }

        return image;
    };

    const auto nearOf = [] (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        // Starts empty and stays so when no pixel matches. Matches at (10, 5) and (12, 9) give a
        // rectangle at (10, 5), 3 wide and 5 high.
        juce::Rectangle<int> found;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

        return found; // the smallest rectangle holding every such pixel
    };

    const juce::Colour accent (0xfff78026);
    const struct
    {
        bool dark;
        juce::Colour base, ink, field;
    } themes[] = { { false, juce::Colour (0xffded9cf), juce::Colour (0xff252522), juce::Colour (0xfff7f3eb) },
                   { true, juce::Colour (0xff252626), juce::Colour (0xffeee9df), juce::Colour (0xff30312f) } };

    pointKitFolderAt (kits);
    // The file has to be there for the question to open when "Drums" is chosen without its
    // extension.
    writeBytes (kits.getChildFile ("Drums.tavokit"), juce::MemoryBlock ("old kit", 7));

    for (const auto& theme : themes)
    {
        const juce::String themeName = theme.dark ? "dark" : "light";
        SCOPED_TRACE (themeName);
        setFromHost ("dark", theme.dark ? 1.0f : 0.0f);
        // Called by hand so that the editor takes up the new theme now instead of on its next
        // timer tick.
        editor->timerCallback();

        // The question: on the window's base, in its ink, its icon in the accent and
        // wholly inside the box, left of the text.
        probe.saveChosenKit (kits.getChildFile ("Drums"));
        auto* question = waitForQuestion();
        ASSERT_NE (question, nullptr);
        const auto box = snapshot (*question, "question-" + themeName);
        const auto bounds = box.getBounds();

        EXPECT_COLOUR_NEAR (box.getPixelAt (12, bounds.getBottom() - 12), theme.base, 2);
        // Looks only at a strip near the top, from x = 80 to 20 pixels short of the right edge, so
        // it starts where the icon must have ended. The tolerance lets slightly blended text edges
        // count as ink.
        EXPECT_FALSE (nearOf (box, { 80, 20, bounds.getWidth() - 100, 40 }, theme.ink, 12).isEmpty());
        // The whole box is searched, not just its left side, so a stray accent pixel near an edge
        // or under the text widens the rectangle and fails one of the checks below.
        const auto icon = nearOf (box, bounds, accent, 40);
        EXPECT_FALSE (icon.isEmpty());
        EXPECT_TRUE (bounds.reduced (8).contains (icon)) << icon.toString();
        EXPECT_LT (icon.getRight(), 80);
        answer ("Annuler");

        // The file dialogs: the window's base, ink for the title, light or dark fields.
        const std::pair<const char*, std::function<void()>> dialogs[] = {
            { "save", [this] { probe.kit (true); } },
            { "open", [this] { probe.kit (false); } },
            { "folder", [this] { click (editor->folderButton); } },
        };

        for (const auto& [name, open] : dialogs)
        {
            SCOPED_TRACE (name);
            open();
            auto* dialog = findWindow<juce::FileChooserDialogBox>();
            ASSERT_NE (dialog, nullptr);
            pump (100); // the file list fills on a thread of its own

            const auto image = snapshot (*dialog, juce::String (name) + "-" + themeName);
            EXPECT_COLOUR_NEAR (image.getPixelAt (3, 3), theme.base, 2);
            EXPECT_FALSE (nearOf (image, { 0, 0, image.getWidth(), 30 }, theme.ink, 12).isEmpty());

            const auto lists = findAll<juce::ListBox> (*dialog);
            ASSERT_FALSE (lists.empty());
            // Moves the list's bounds into the dialog's coordinates, which are also those of the
            // image.
            const auto list = dialog->getLocalArea (lists.front(), lists.front()->getLocalBounds());
            EXPECT_COLOUR_NEAR (image.getPixelAt (list.getX() + 10, list.getBottom() - 10), theme.field, 2);

            // Dropping the chooser closes its dialog. The short pump lets that finish, so the next
            // search cannot find the old window.
            editor->chooser.reset();
            pump (20);
        }
    }
}

//==============================================================================
TEST_F (KitFixture, AFailedSaveKeepsTheOldFileAndTheKitProperties)
{
    // A folder that cannot exist: its parent is a regular file.
    const auto blocker = temp.file ("not a folder");
    blocker.replaceWithText ("file");
    const auto impossible = blocker.getChildFile ("Kit.tavokit");

    // The unnamed turn must come first, because the properties set in the named turn stay in the
    // state.
    for (const bool named : { false, true })
    {
        SCOPED_TRACE (named ? "named before" : "never named");

        if (named)
        {
            state().setProperty ("kitName", "Old", nullptr);
            state().setProperty ("kitFolder", kits.getFullPathName(), nullptr);
        }

        editor->statusLabel.setText ({}, juce::dontSendNotification);
        probe.writeKit (impossible);

        EXPECT_EQ (editor->statusLabel.getText(), "Erreur de sauvegarde");
        EXPECT_FALSE (impossible.exists());
        EXPECT_EQ (state().hasProperty ("kitName"), named);
        EXPECT_EQ (state().hasProperty ("kitFolder"), named);
        EXPECT_EQ (editor->kitMenu.getText(), named ? "Old" : "Nouveau kit");
        // Without a kit name the host is given a fixed program name, while the menu shows its own
        // text for a new kit.
        EXPECT_EQ (processor.getProgramName (0), named ? "Old" : "TAVO DRUM BOX");

        if (named)
        {
            EXPECT_EQ (state().getProperty ("kitFolder").toString(), kits.getFullPathName());
        }
    }

    // The save dialog cannot even open on a kit folder that cannot be made.
    pointKitFolderAt (blocker.getChildFile ("Kits"));
    // Here the kit folder would lie below a regular file, so making it fails and the editor must
    // stop before it creates a chooser.
    probe.kit (true);
    EXPECT_EQ (editor->statusLabel.getText(), "Dossier de kits inaccessible");
    EXPECT_EQ (editor->chooser, nullptr);
}

TEST_F (KitFixture, AWriteThatFallsShortLeavesTheOldKitWhole)
{
    // A file size limit makes the kit's write stop part way, as a full disk would.
    const juce::MemoryBlock old ("old kit", 7);
    const auto target = writeBytes (kits.getChildFile ("Kit.tavokit"), old);
    // The state must be larger than the limit set below, or the write would fit and nothing would
    // fail.
    ASSERT_GT (stateBlock (processor).getSize(), 4096u);

    // By default this signal ends the process. Once it is ignored, a write past the limit fails
    // with an error that the save can report.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so a normal user may raise the soft
    // limit back afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    probe.writeKit (target);

    ::setrlimit (RLIMIT_FSIZE, &saved);
    // Limit and handler apply to the whole process, so both are put back before the checks run.
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (editor->statusLabel.getText(), "Erreur de sauvegarde");
    EXPECT_EQ (bytesOf (target), old);
    EXPECT_EQ (kits.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    // The count above leaves hidden files out and this one takes them in, so a failure here alone
    // points to a hidden temporary file.
    EXPECT_EQ (kits.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "a temporary file was left behind";
    EXPECT_FALSE (state().hasProperty ("kitName"));
}

TEST_F (KitFixture, ARefusedKitChangesNothing)
{
    moveEveryParameter();
    engine.loadInto (2, writeSeconds (temp.file ("keep.wav"), 0.01));
    state().setProperty ("kitName", "Current", nullptr);
    editor->timerCallback();
    // Taken after all the changes, so one comparison of bytes covers the parameters, the sample
    // paths and the kit name together.
    const auto before = stateBlock (processor);
    const auto shown = editor->kitMenu.getText(); // "Current *": changed since the window opened

    const auto folderKit = kits.getChildFile ("folder.tavokit");
    folderKit.createDirectory();

    // Larger than a state block can ever be; sparse, so it costs no disk space.
    const auto hugeKit = kits.getChildFile ("huge.tavokit");
    // 3000000000 is above 2147483647, the largest int. A size cut down to int would turn negative,
    // so the length has to be judged before any such conversion.
    std::filesystem::resize_file (writeBytes (hugeKit, juce::MemoryBlock ("x", 1)).getFullPathName().toStdString(), 3'000'000'000ull);

    // The text case has the right root tag but lacks the binary header that JUCE puts before the
    // XML. The short case is the reverse: its 8 bytes are that header with no XML after it.
    const struct
    {
        const char* what;
        juce::File file;
        const char* status;
    } cases[] = {
        { "missing file", kits.getChildFile ("gone.tavokit"), "Kit illisible" },
        { "a folder", folderKit, "Kit illisible" },
        { "empty file", writeBytes (kits.getChildFile ("empty.tavokit"), {}), "Format de kit invalide" },
        { "text", writeBytes (kits.getChildFile ("text.tavokit"), juce::MemoryBlock ("<TAVO_DRUM_BOX/>", 16)), "Format de kit invalide" },
        { "another root tag", writeBytes (kits.getChildFile ("other.tavokit"), stateBlock (processor, 0, "OTHER")), "Format de kit invalide" },
        { "larger than any state block", hugeKit, "Format de kit invalide" },
        { "cut short", writeBytes (kits.getChildFile ("short.tavokit"), juce::MemoryBlock (before.getData(), 8)), "Format de kit invalide" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor->statusLabel.setText ({}, juce::dontSendNotification);

        EXPECT_FALSE (probe.loadKit (c.file));

        EXPECT_EQ (editor->statusLabel.getText(), c.status);
        EXPECT_EQ (stateBlock (processor), before);
        // A kit must be judged before anything is unloaded, so the sample from keep.wav is still
        // in its slot after every refusal.
        EXPECT_NE (processor.tracks[2].sample, nullptr);
        EXPECT_EQ (editor->kitMenu.getText(), shown);
    }
}

// The menu marks the kit as changed since it was last opened or saved, whatever changed,
// and no longer once the change is undone, the kit saved or another opened.
TEST_F (KitFixture, TheMenuMarksAKitChangedSinceItWasOpenedOrSaved)
{
    // Both files are written with the same length, so the change of sample has to be noticed by
    // more than its duration.
    const auto kick = writeSeconds (temp.file ("Kick.wav"), 0.1), other = writeSeconds (temp.file ("Other.wav"), 0.1);
    engine.loadInto (0, kick);
    ASSERT_TRUE (kits.createDirectory().wasOk());
    const auto file = kits.getChildFile ("Demo.tavokit");
    probe.writeKit (file);
    editor->timerCallback();
    EXPECT_EQ (editor->kitMenu.getText(), "Demo");

    // Each undo has to lead back to exactly what the kit file holds; a value merely close to it
    // would leave the mark in place.
    const struct
    {
        const char* what;
        std::function<void()> change, undo;
    } cases[] = {
        { "a parameter", [&] { setFromHost ("0_mute", 1.0f); }, [&] { setFromHost ("0_mute", 0.0f); } },
        { "a sample", [&] { engine.loadInto (0, other); }, [&] { engine.loadInto (0, kick); } },
        { "a note", [&] { processor.setNoteSlot (60, 3); }, [&] { processor.setNoteSlot (60, -1); } },
        { "the quality", [&] { processor.setHighQuality (true); }, [&] { processor.setHighQuality (false); } },
    };

    // The mark must go away as well as appear, so a flag that is only ever raised would fail here.
    // The timer callback is run by hand after each step because that is where the menu text
    // catches up.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        editor->timerCallback();
        EXPECT_EQ (editor->kitMenu.getText(), "Demo *");
        c.undo();
        editor->timerCallback();
        EXPECT_EQ (editor->kitMenu.getText(), "Demo");
    }

    setFromHost ("3_volume", 0.2f);
    editor->timerCallback();
    EXPECT_EQ (editor->kitMenu.getText(), "Demo *");
    // Saving makes the changed state the new reference, so the mark goes although the volume stays
    // at 0.2.
    probe.writeKit (file);
    editor->timerCallback();
    EXPECT_EQ (editor->kitMenu.getText(), "Demo");

    setFromHost ("3_volume", 0.4f);
    editor->timerCallback();
    ASSERT_TRUE (probe.loadKit (file));
    editor->timerCallback();
    EXPECT_EQ (editor->kitMenu.getText(), "Demo");
    // The volume is back at 0.2 from the second save; the 0.4 set after it was dropped when the
    // kit was opened.
    EXPECT_FLOAT_EQ (plain ("3_volume"), 0.2f);
}
