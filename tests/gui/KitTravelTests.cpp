// Kits that travel with their samples: saved with copies beside them, moved elsewhere and
// opened again; samples found beside a kit after they moved; and how a slot whose sample
// is missing shows it.
#include "EditorFixture.h"

using namespace tavo::test;

namespace
{
juce::MemoryBlock stateOf (DrumProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (true);
    return names;
}

/** Slot s holds a sample of 0.01 * (s + 1) seconds: its length tells which file it came from. */
int framesOf (int slot) { return juce::roundToInt (0.01 * (slot + 1) * 8000.0) + 1; }
} // namespace

TEST_F (EditorFixture, AKitSavedWithItsSamplesOpensAfterTheWholeFolderMoved)
{
    // Ten slots from a library; two files share a name, two slots share a file.
    const auto library = temp.folder.getChildFile ("Library");
    juce::String files[DrumProcessor::numSlots];

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        const auto name = s == 1 ? juce::String ("b/s0.wav") : "a/s" + juce::String (s) + ".wav";
        const auto file = s == 3 ? juce::File (files[2]) : writeSeconds (library.getChildFile (name), 0.01 * (s + 1));
        engine.loadInto (s, file);
        files[s] = file.getFullPathName();
    }

    processor.setSampleFolder (library, -1);
    const auto beforeSave = stateOf (processor);

    const auto kits = temp.folder.getChildFile ("Kits");
    ASSERT_TRUE (kits.createDirectory());
    probe.writeKitWithSamples (kits.getChildFile ("Set.tavokit"));

    ASSERT_TRUE (kits.getChildFile ("Set.tavokit").existsAsFile()) << editor->statusLabel.getText();
    const auto copies = kits.getChildFile ("Set Samples");
    EXPECT_EQ (namesIn (copies), juce::StringArray ({ "s0 (2).wav", "s0.wav", "s2.wav", "s4.wav", "s5.wav", "s6.wav",
                                                      "s7.wav", "s8.wav", "s9.wav" }));
    EXPECT_EQ (trackFile (1), copies.getChildFile ("s0 (2).wav").getFullPathName()) << "the open kit plays the copies";
    EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 ("9 samples copi\xc3\xa9s dans \xc2\xab Set Samples \xc2\xbb"));

    // Saved again: nothing more to copy, and it says so.
    probe.writeKitWithSamples (kits.getChildFile ("Set.tavokit"));
    EXPECT_EQ (editor->statusLabel.getText(),
               juce::String::fromUTF8 ("0 sample copi\xc3\xa9 dans \xc2\xab Set Samples \xc2\xbb (9 y \xc3\xa9taient d\xc3\xa9j\xc3\xa0)"));

    // The kit folder moves and is renamed; the library is gone.
    const auto moved = temp.folder.getChildFile ("Elsewhere/Travel");
    moved.getParentDirectory().createDirectory();
    ASSERT_TRUE (kits.moveFileTo (moved));
    ASSERT_TRUE (library.deleteRecursively());

    // `secondS0` is the copy that slot 1 finds: the kit names "s0 (2).wav", a state that
    // still names the library only "s0.wav", and a name is all there is to look for.
    auto expectFromCopies = [&moved] (DrumProcessor& p, const char* secondS0)
    {
        const auto folder = moved.getChildFile ("Set Samples");
        const juce::String names[] = { "s0.wav", secondS0, "s2.wav", "s2.wav", "s4.wav",
                                       "s5.wav", "s6.wav", "s7.wav", "s8.wav", "s9.wav" };

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            const auto& track = p.tracks[(size_t) s];
            const auto from = s == 3 ? 2 : (s == 1 && names[1] == "s0.wav") ? 0 : s;
            ASSERT_NE (track.sample, nullptr) << s;
            EXPECT_EQ (track.sample->buffer.getNumSamples(), framesOf (from)) << s;
            EXPECT_EQ (track.file, folder.getChildFile (names[s]).getFullPathName()) << s;
            EXPECT_TRUE (track.message.isEmpty()) << s;
        }
    };

    {
        Engine other;
        DrumEditor otherEditor (*other.processor);
        ASSERT_TRUE (DrumEditorProbe { otherEditor }.loadKit (moved.getChildFile ("Set.tavokit")));
        expectFromCopies (*other.processor, "s0 (2).wav");
        EXPECT_EQ (otherEditor.statusLabel.getText(), juce::String::fromUTF8 ("10 samples retrouv\xc3\xa9s"));
    }

    // A host state that still names the library finds the copies beside the kit it names;
    // the status line of an editor opened on it says so once.
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (beforeSave.getData(), (int) beforeSave.getSize());
        xml->setAttribute ("kitFolder", moved.getFullPathName());
        xml->setAttribute ("kitName", "Set");
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (*xml, hostState);

        Engine other;
        other.processor->setStateInformation (hostState.getData(), (int) hostState.getSize());
        expectFromCopies (*other.processor, "s0.wav");

        DrumEditor otherEditor (*other.processor);
        otherEditor.timerCallback();
        EXPECT_EQ (otherEditor.statusLabel.getText(), juce::String::fromUTF8 ("10 samples retrouv\xc3\xa9s"));
        otherEditor.timerCallback();
        otherEditor.statusLabel.setText ({}, juce::dontSendNotification);
        otherEditor.timerCallback();
        EXPECT_EQ (otherEditor.statusLabel.getText(), juce::String()) << "said once";

        // Where every sample is, a state restores and saves back byte for byte.
        const auto found = stateOf (*other.processor);
        Engine third;
        third.processor->setStateInformation (found.getData(), (int) found.getSize());
        EXPECT_EQ (stateOf (*third.processor), found);
        EXPECT_EQ (third.processor->foundSamples.load(), 0);
    }
}

TEST (MovedSamples, LookedForByNameInThreePlacesInOrder)
{
    TempFolder temp;
    const auto kit = temp.file ("Kit");
    const auto own = temp.file ("Own");
    const juce::String gone = temp.file ("Gone/kick.wav").getFullPathName();

    const struct
    {
        const char* name;
        std::vector<const char*> present; // files that exist, below the temp folder
        const char* found;                // below the temp folder; "" for none
    } cases[] = {
        { "samples folder first", { "Kit/Funk Samples/kick.wav", "Kit/kick.wav", "Own/kick.wav" }, "Kit/Funk Samples/kick.wav" },
        { "then the kit folder", { "Kit/kick.wav", "Own/kick.wav" }, "Kit/kick.wav" },
        { "then the slot's folder", { "Own/kick.wav" }, "Own/kick.wav" },
        { "exact name only", { "Kit/Kick.wav", "Kit/kick.aif", "Kit/Funk Samples/kick.wav.bak" }, "" },
        { "not in sub-folders", { "Kit/Other/kick.wav", "Own/x/kick.wav" }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kit.deleteRecursively();
        own.deleteRecursively();

        for (auto* path : c.present) // only a file's name and place count here
            ASSERT_TRUE (temp.file (path).create().wasOk()) << path;

        const auto found = DrumProcessor::findMovedSample (gone, kit.getFullPathName(), "Funk", own.getFullPathName());
        EXPECT_EQ (found, *c.found == 0 ? juce::File() : temp.file (c.found));
    }

    // Without a kit name or folder only the slot's folder is left; a relative path finds nothing.
    ASSERT_TRUE (temp.file ("Own/kick.wav").create().wasOk());
    ASSERT_TRUE (temp.file ("Kit/kick.wav").create().wasOk());
    EXPECT_EQ (DrumProcessor::findMovedSample (gone, {}, "Funk", own.getFullPathName()), temp.file ("Own/kick.wav"));
    EXPECT_EQ (DrumProcessor::findMovedSample ("kick.wav", kit.getFullPathName(), "Funk", own.getFullPathName()), juce::File());
}

TEST_F (EditorFixture, AMissingSampleShowsOnItsStrip)
{
    const auto kick = writeSeconds (temp.file ("kick.wav"), 0.01);
    engine.loadInto (0, kick);
    engine.loadInto (3, writeSeconds (temp.file ("gone.wav"), 0.01));
    const auto block = stateOf (processor);
    ASSERT_TRUE (temp.file ("gone.wav").deleteFile());
    processor.setStateInformation (block.getData(), (int) block.getSize());
    probe.refreshNames();

    auto& missing = editor->strips[3]->titleButton;
    EXPECT_EQ (missing.getButtonText(), "gone");
    EXPECT_TRUE ((bool) missing.getProperties()[DrumStrip::missingProperty]);
    EXPECT_EQ (missing.getTooltip(), temp.file ("gone.wav").getFullPathName() + "\n" + "Sample introuvable : gone.wav");

    for (const int s : { 0, 5 })
    {
        auto& title = editor->strips[(size_t) s]->titleButton;
        EXPECT_FALSE ((bool) title.getProperties()[DrumStrip::missingProperty]) << s;
        EXPECT_FALSE (title.getTooltip().contains ("\n")) << s;
    }

    // Back to its ordinary look once a sample loads there.
    engine.loadInto (3, kick);
    probe.refreshNames();
    EXPECT_FALSE ((bool) missing.getProperties()[DrumStrip::missingProperty]);
    EXPECT_EQ (missing.getTooltip(), "kick | Slot 4 | MIDI " + juce::String (DrumProcessor::notes[3]));
}

TEST_F (EditorFixture, TheKitMenuEndsWithSavingWithSamples)
{
    processor.parameters.state.setProperty ("kitFolder", temp.folder.getFullPathName(), nullptr);
    const auto item = juce::String::fromUTF8 ("Enregistrer avec les samples\xe2\x80\xa6");
    auto& menu = editor->kitMenu;
    ASSERT_GT (menu.getNumItems(), 0);
    EXPECT_EQ (menu.getItemText (menu.getNumItems() - 1), item);

    // Picking it opens the save dialog and leaves the menu showing the kit's name.
    menu.setSelectedId (menu.getItemId (menu.getNumItems() - 1), juce::sendNotificationSync);
    EXPECT_NE (editor->chooser, nullptr);
    EXPECT_EQ (menu.getText(), "Nouveau kit");
    editor->chooser.reset();
}

TEST_F (EditorFixture, SavingWithSamplesCopiesEveryLayer)
{
    const auto library = temp.folder.getChildFile ("Library");
    std::vector<DrumProcessor::LayerFile> layers;
    for (int l = 0; l < 3; ++l)
    {
        DrumProcessor::Zone zone;
        zone.low = 1 + 40 * l;
        zone.high = l == 2 ? 127 : 40 * (l + 1);
        layers.push_back ({ writeSeconds (library.getChildFile ("hat" + juce::String (l + 1) + ".wav"), 0.01 * (l + 1)), zone, 0.0f });
    }
    ASSERT_EQ (processor.loadLayers (4, layers), juce::String());

    const auto kits = temp.folder.getChildFile ("Kits");
    ASSERT_TRUE (kits.createDirectory());
    probe.writeKitWithSamples (kits.getChildFile ("Hats.tavokit"));

    const auto copies = kits.getChildFile ("Hats Samples");
    EXPECT_EQ (namesIn (copies), juce::StringArray ({ "hat1.wav", "hat2.wav", "hat3.wav" }));
    ASSERT_TRUE (library.deleteRecursively());

    Engine other;
    EXPECT_EQ (other.processor->openKit (kits.getChildFile ("Hats.tavokit")), juce::String());
    const auto& track = other.processor->tracks[4];
    ASSERT_EQ (track.numLayers(), 3);
    for (int l = 0; l < 3; ++l)
    {
        EXPECT_EQ (track.layer (l).file, copies.getChildFile ("hat" + juce::String (l + 1) + ".wav").getFullPathName()) << l;
        EXPECT_NE (track.layer (l).sample, nullptr) << l;
    }
    EXPECT_EQ (other.processor->foundSamples.load(), 0) << "the kit names the copies themselves";
}
