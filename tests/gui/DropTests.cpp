// Files dropped onto the window: what each kind of file does on each place, what lights up
// while they hover, and several files filling the following slots.
#include "EditorFixture.h"
#include "LayerDrop.h"
#include "../../fuzz/SoundFontWriter.h"

using namespace tavo::test;

namespace
{
/** The centre of a child of the editor, in the editor's coordinates. */
juce::Point<int> centreOf (juce::Component& child) { return child.getBoundsInParent().getCentre(); }

// Turns files into the full path strings that the drag callbacks take. It doesn't check that a
// file exists, so a path to a missing file can be dropped too.
juce::StringArray paths (std::initializer_list<juce::File> files)
{
    juce::StringArray result;
    for (const auto& f : files)
        result.add (f.getFullPathName());
    return result;
}
} // namespace

// Runs each case through the same calls as a real drag: isInterestedInFileDrag, fileDragEnter,
// then filesDropped. The files are shared and are not changed by the cases, but each case builds
// its own engine and editor, so nothing loaded by one drop can satisfy the checks of the next.
TEST (Drops, EachKindOfFileOnEachPlace)
{
    TempFolder temp;
    const auto kick = writeSeconds (temp.file ("Drums/kick.wav"), 0.01);
    // The upper-case extension comes from renaming a finished file, so this case shows that a drop
    // doesn't depend on the case of the extension.
    const auto loud = temp.file ("Drums/LOUD.WAV");
    ASSERT_TRUE (writeSeconds (temp.file ("Drums/loud.wav"), 0.02).moveFileTo (loud));
    const auto aif = writeSeconds (temp.file ("Drums/snare.aif"), 0.03);
    const auto notes = temp.file ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not audio"));
    const auto other = temp.file ("Other");
    ASSERT_TRUE (other.createDirectory());

    // The kit is the saved state of a separate engine, which is gone before the cases start. Its
    // slot 0 volume of 0.25 differs from the 0.7 expected after the other drops, so the volume
    // tells whether the kit's state was really applied.
    juce::File kit;
    {
        Engine e;
        e.set ("0_volume", 0.25f);
        juce::MemoryBlock block;
        e.processor->getStateInformation (block);
        kit = temp.file ("Kits/Groove.tavokit");
        // The folder has to exist first, because writing the data doesn't create it.
        kit.getParentDirectory().createDirectory();
        ASSERT_TRUE (kit.replaceWithData (block.getData(), block.getSize()));
    }

    enum Outcome { loaded, folderSet, kitOpened, refused };
    // The values index points[] and lit[] below, from strip3 = 0 to titleBar = 4, so the three
    // lists must keep the same order.
    enum Place { strip3, list, waveform, panel, titleBar };

    const struct
    {
        const char* name;
        juce::StringArray files;
        Place place;
        Outcome outcome;
        // With -1 no slot number matches, so all slots are checked for having stayed empty.
        int slot; // the slot that takes it (slot 1 is current before the drop)
    } cases[] = {
        { "wav on a strip", paths ({ kick }), strip3, loaded, 3 },
        { "upper-case WAV on the list", paths ({ loud }), list, loaded, 1 },
        { "aif on the waveform", paths ({ aif }), waveform, loaded, 1 },
        { "wav on the sample panel", paths ({ kick }), panel, loaded, 1 },
        { "wav on the title bar", paths ({ kick }), titleBar, refused, -1 },
        { "folder on a strip", paths ({ other }), strip3, folderSet, 3 },
        { "folder on the list", paths ({ other }), list, folderSet, 1 },
        { "kit on a strip", paths ({ kit }), strip3, kitOpened, -1 },
        { "kit on the title bar", paths ({ kit }), titleBar, kitOpened, -1 },
        { "text file", paths ({ notes }), strip3, refused, -1 },
        { "wav with a text file", paths ({ kick, notes }), strip3, refused, -1 },
        { "two folders", paths ({ other, temp.file ("Drums") }), strip3, refused, -1 },
        { "kit with a wav", paths ({ kit, kick }), strip3, refused, -1 },
        { "file that is not there", paths ({ temp.file ("gone.wav") }), strip3, refused, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine engine;
        auto& processor = *engine.processor;
        DrumEditor editor (processor);
        DrumEditorProbe probe { editor };
        probe.choose (1);
        // Clears any request to play left by the setup, so a flag found set after the drop comes
        // from the drop.
        processor.tracks[1].audition = false;

        // One point for each Place. (1100, 760) lies inside the panel rectangle, which spans x 420
        // to 1180 and y 478 to 784; (600, 30) lies above it, in the title bar.
        const juce::Point<int> points[] = { centreOf (*editor.strips[3]), centreOf (editor.sampleList), centreOf (editor.wave),
                                            { 1100, 760 }, { 600, 30 } };
        const auto at = points[c.place];
        // The state as bytes, taken before any drag call, to compare with the state while
        // hovering.
        const auto before = [&] { juce::MemoryBlock b; processor.getStateInformation (b); return b; }();

        const bool accepted = editor.isInterestedInFileDrag (c.files);
        // The question carries files but no position, so a wav meant for the title bar is still
        // accepted here. It is refused later by its position: nothing lights up and no slot
        // changes.
        EXPECT_EQ (accepted, c.outcome != refused || c.place == titleBar);

        // JUCE sends drag callbacks only to a target that said it was interested, so a refused set
        // of files skips both the enter and the drop.
        if (accepted)
            editor.fileDragEnter (c.files, at.x, at.y);

        // Hovering lights up what would take the files, and changes nothing else.
        const juce::Rectangle<int> lit[] = { editor.strips[3]->getBounds(), { 18, 478, 388, 306 }, { 420, 478, 760, 306 },
                                             { 420, 478, 760, 306 }, {} };
        // A kit concerns the whole window, so it lights the same rectangle over strip 3 as over
        // the title bar. The empty last entry of lit[] is not reached: title bar cases are either
        // a kit or refused.
        if (c.outcome == kitOpened)
            EXPECT_EQ (editor.dropArea, juce::Rectangle<int> (18, 70, 384, 30));
        else if (c.outcome == refused)
            EXPECT_TRUE (editor.dropArea.isEmpty());
        else
            EXPECT_EQ (editor.dropArea, lit[c.place]);

        juce::MemoryBlock during;
        processor.getStateInformation (during);
        EXPECT_EQ (during, before);

        if (accepted)
            editor.filesDropped (c.files, at.x, at.y);

        EXPECT_TRUE (editor.dropArea.isEmpty());

        // Held while the slots are read. It is declared after the editor and the engine, so it is
        // released before either of them is destroyed.
        const juce::ScopedLock sl (processor.lock);

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            const auto& track = processor.tracks[(size_t) s];
            const bool target = s == c.slot;

            if (c.outcome == loaded && target)
            {
                EXPECT_NE (track.sample, nullptr);
                // The slot stores the full path exactly as it was dropped, and its folder becomes
                // the file's parent, so the browser can list the neighbours.
                EXPECT_EQ (track.file, c.files[0]);
                EXPECT_EQ (track.folder, juce::File (c.files[0]).getParentDirectory().getFullPathName());
                EXPECT_TRUE (track.audition.load());
                EXPECT_EQ (editor.current, s);
            }
            else if (c.outcome == folderSet && target)
            {
                // A folder drop changes what the slot browses; it loads no sample and plays
                // nothing.
                EXPECT_EQ (track.sample, nullptr);
                EXPECT_EQ (track.folder, other.getFullPathName());
                EXPECT_FALSE (track.audition.load());
            }
            else
            {
                // Kit cases end here for all slots as well, because the kit was saved from an
                // engine that had no samples.
                EXPECT_EQ (track.sample, nullptr) << s;
                EXPECT_TRUE (track.folder.isEmpty()) << s;
            }
        }

        // The expected name is the kit file's name without its extension.
        EXPECT_EQ (processor.stateProperty ("kitName").toString(), c.outcome == kitOpened ? "Groove" : "");
        EXPECT_EQ (processor.parameters.getRawParameterValue ("0_volume")->load(), c.outcome == kitOpened ? 0.25f : 0.7f);
    }
}

// Starts at slot 8 with three files while only slots 8 and 9 remain, which checks the order, the
// end of the range and the message together.
TEST_F (EditorFixture, SeveralDroppedFilesFillTheFollowingSlotsUpToPerc)
{
    juce::Array<juce::File> files;
    // Natural order gives d1, d2, d10. Plain text order would give d1, d10, d2 and put d10 in slot
    // 9, so these names tell the two apart.
    for (auto* name : { "d10.wav", "d2.wav", "d1.wav" })
        files.add (writeSeconds (temp.file (juce::String ("Pack/") + name), 0.01));

    juce::StringArray dropped;
    for (const auto& f : files)
        dropped.add (f.getFullPathName());

    const auto tom3 = centreOf (*editor->strips[8]);
    editor->filesDropped (dropped, tom3.x, tom3.y);

    // In the browser's order, from Tom 3 on; the third file finds no slot after Perc.
    EXPECT_EQ (trackFile (8), temp.file ("Pack/d1.wav").getFullPathName());
    EXPECT_EQ (trackFile (9), temp.file ("Pack/d2.wav").getFullPathName());
    EXPECT_EQ (trackFile (7), juce::String());
    // The first slot filled becomes the current one and is the one that plays; slot 9 is loaded
    // silently.
    EXPECT_EQ (editor->current, 8);
    EXPECT_TRUE (takeAudition (8));
    EXPECT_FALSE (takeAudition (9));
    EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 ("2 samples charg\xc3\xa9s sur 3 : d10.wav sans emplacement libre"));
}

TEST_F (EditorFixture, AFailedDroppedFileKeepsTheOldSampleAndSaysWhy)
{
    const auto old = writeSeconds (temp.file ("old.wav"), 0.01);
    engine.loadInto (1, old);
    // The extension is accepted, so the drop goes ahead and the failure comes from reading the
    // contents.
    const auto broken = temp.file ("b.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not really"));
    const auto good = writeSeconds (temp.file ("a.wav"), 0.02);

    // Alone: the load's own text, as the browser shows it.
    const auto strip1 = centreOf (*editor->strips[1]);
    editor->filesDropped ({ broken.getFullPathName() }, strip1.x, strip1.y);
    EXPECT_EQ (editor->statusLabel.getText(), DrumProcessor::unreadableText);
    EXPECT_EQ (trackFile (1), old.getFullPathName());
    EXPECT_FALSE (takeAudition (1));

    // With another: how many loaded, and the first failure's text.
    const auto strip0 = centreOf (*editor->strips[0]);
    // In sorted order a.wav goes to slot 0 and b.wav to slot 1, so the broken file meets the slot
    // that already holds old.wav.
    editor->filesDropped ({ good.getFullPathName(), broken.getFullPathName() }, strip0.x, strip0.y);
    EXPECT_EQ (trackFile (0), good.getFullPathName());
    EXPECT_EQ (trackFile (1), old.getFullPathName());
    // The path alone could survive a failed load that had dropped the audio, so the sample is
    // checked as well.
    EXPECT_NE (processor.tracks[1].sample, nullptr);
    EXPECT_EQ (editor->statusLabel.getText(),
               juce::String::fromUTF8 ("1 sample charg\xc3\xa9 sur 2 : ") + DrumProcessor::unreadableText);
}

// Pictures of files hovering over a strip and over the sample panel, with a slot whose
// sample is missing, in both themes. Runs only when TAVO_SNAPSHOT_DIR names a folder.
TEST_F (EditorFixture, DropSnapshotSavesPictures)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});

    if (target.isEmpty())
        GTEST_SKIP() << "set TAVO_SNAPSHOT_DIR to save pictures of the editor";

    // Slot s gets "Hit s+1", so the files deleted below, Hit 2 and Hit 4, belong to slots 1 and 3.
    for (int s = 0; s < 6; ++s)
        engine.loadInto (s, writeSeconds (temp.file ("Samples/Hit " + juce::String (s + 1) + ".wav"), 0.2));

    // Slots 1 and 3 lose their samples, as a kit opened on another computer would.
    juce::MemoryBlock block;
    // The state must be saved while the files still exist and restored after they are deleted;
    // restoring then meets paths that lead nowhere.
    processor.getStateInformation (block);
    temp.file ("Samples/Hit 2.wav").deleteFile();
    temp.file ("Samples/Hit 4.wav").deleteFile();
    processor.setStateInformation (block.getData(), (int) block.getSize());
    probe.choose (1);

    const auto dropped = temp.file ("Samples/Hit 1.wav").getFullPathName();
    const juce::File folder (target);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const bool dark : { false, true })
    {
        setFromHost ("dark", dark ? 1.0f : 0.0f);
        // Lets the editor take up the changed parameter before the picture is drawn.
        editor->timerCallback();

        for (const auto& [name, at] : { std::pair<const char*, juce::Point<int>> { "strip", centreOf (*editor->strips[5]) },
                                        { "panel", centreOf (editor->wave) } })
        {
            editor->fileDragEnter ({ dropped }, at.x, at.y);
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            // Ends the hover, so its highlight doesn't appear in the next picture.
            editor->fileDragExit ({ dropped });

            const auto file = folder.getChildFile (juce::String ("drop-") + name + (dark ? "-dark.png" : "-light.png"));
            // A JUCE FileOutputStream appends to an existing file, so without this a second run
            // would write the new picture behind the old one.
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
    }
}

// Two names belong together when their stems are equal. A last letter is a marker in hatA and
// hat-a, where a change of case or a dash sets it off, but not in Kick and Kicx, where it is part
// of the word.
TEST (LayerDrop, NamesThatDifferOnlyInANumberOrLetterShareAStem)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        { "snare 1.wav", "snare 2.wav", true },
        { "Snare_hard_03.flac", "Snare_hard_11.flac", true },
        { "hatA.wav", "hatB.wav", true },
        { "hat-a.wav", "hat-c.wav", true },
        { "Kick.wav", "Kicx.wav", false },
        { "Cowbell-Soft.wav", "Cowbell-Hard.wav", false },
        { "tom 1.wav", "snare 1.wav", false },
    };
    // The files are not created; the leading folder just makes the paths absolute, as juce::File
    // requires.
    for (const auto& c : cases)
        EXPECT_EQ (LayerDrop::stem (juce::File ("/k/" + juce::String (c.a))) == LayerDrop::stem (juce::File ("/k/" + juce::String (c.b))), c.same)
            << c.a << " / " << c.b;
}

// Uses the sample panel, where several files become layers of the current slot, unlike a strip,
// where they spread over the following slots.
TEST_F (EditorFixture, SeveralFilesOnTheSamplePanelBecomeLayersByLoudness)
{
    // Dropped in no useful order: two equally loud alternates, a soft and a hard stroke.
    const struct
    {
        const char* name;
        float level;
    } files[] = { { "hard.wav", 0.8f }, { "mid 2.wav", 0.3f }, { "soft.wav", 0.05f }, { "mid 1.wav", 0.31f } };
    juce::StringArray dropped;
    ASSERT_TRUE (temp.file ("Pack").createDirectory());
    // A constant signal makes the loudness depend on the level alone. The two mid files are about
    // 0.3 dB apart, while soft and hard lie about 16 dB below and 8 dB above them.
    for (const auto& f : files)
        dropped.add (writeAudio (temp.file (juce::String ("Pack/") + f.name), constant (800, 1, f.level), 8000.0).getFullPathName());

    probe.choose (2);
    editor->filesDropped (dropped, 1100, 760);

    const auto& track = processor.tracks[2];
    ASSERT_EQ (track.numLayers(), 4);
    // Four files make three loudness groups, so velocities 1 to 127 split in three, at 42 and 84.
    // The mid files share 43 to 84, and mid 2 comes before mid 1 because 0.3 is quieter than 0.31,
    // not because of its name.
    const struct
    {
        const char* name;
        int low, high;
    } expected[] = { { "soft.wav", 1, 42 }, { "mid 2.wav", 43, 84 }, { "mid 1.wav", 43, 84 }, { "hard.wav", 85, 127 } };
    for (int l = 0; l < 4; ++l)
    {
        SCOPED_TRACE (l);
        EXPECT_EQ (juce::File (track.layer (l).file).getFileName(), expected[l].name);
        EXPECT_EQ (track.layer (l).zone.low, expected[l].low);
        EXPECT_EQ (track.layer (l).zone.high, expected[l].high);
    }
    EXPECT_EQ (editor->current, 2);
    EXPECT_TRUE (takeAudition (2));
    // The literal is split after the accented letter because the next "e" is a hexadecimal digit
    // and would otherwise be read as part of the escape.
    EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 ("4 couches charg\xc3\xa9" "es"));
    EXPECT_EQ (trackFile (3), juce::String()) << "the following slots keep theirs";
}

// Follows one slot from a single sample to three layers and back to one, editing through the
// band's keys and typed fields and reading the results from the processor.
TEST_F (EditorFixture, TheLayersBandShowsEditsAndPlaysTheSlotsLayers)
{
    probe.choose (2);
    EXPECT_FALSE (editor->layers.isVisible()) << "a one-sample slot looks as it always did";
    // Kept to check at the end that the waveform gets back exactly the space the band took.
    const auto plainWave = editor->wave.getBounds();

    std::vector<DrumProcessor::LayerFile> files;
    for (int l = 0; l < 3; ++l)
    {
        DrumProcessor::Zone zone;
        // Layer 0 answers 1 to 50, and layers 1 and 2 share 70 to 127.
        zone.low = l == 0 ? 1 : 70;
        zone.high = l == 0 ? 50 : 127; // 51-69: a gap
        files.push_back ({ writeSeconds (temp.file ("Pack/tom" + juce::String (l + 1) + ".wav"), 0.01 * (l + 1)), zone, 0.0f });
    }
    // The result is an error text, empty when all the layers loaded.
    ASSERT_EQ (processor.loadLayers (2, files), juce::String());
    editor->timerCallback();

    auto& band = editor->layers;
    ASSERT_TRUE (band.isVisible());
    EXPECT_LT (editor->wave.getHeight(), plainWave.getHeight());
    EXPECT_EQ (band.count(), 3);
    EXPECT_EQ (band.getDescription(), juce::String::fromUTF8 ("Couche 1 sur 3 : tom1.wav, v\xc3\xa9locit\xc3\xa9s 1 \xc3\xa0 50, gain 0.0 dB"));

    // The waveform shows the selected layer.
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // The index counts from 0, while the description above counts from 1, so the second layer is 1
    // here.
    EXPECT_EQ (band.selected(), 1);
    // The editor holds the shown sample weakly; lock() gives a pointer that can be compared with
    // the layer's own.
    EXPECT_EQ (editor->shownSample.lock(), processor.tracks[2].layer (1).sample);

    // Bounds and gain by key, the rest typed.
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0)));
    // Shift and the left arrow lower the bottom of the zone by one, from 70 to 69, and "-" lowers
    // the gain by 1 dB, from 0 to -1.
    EXPECT_TRUE (band.keyPressed (juce::KeyPress ('-', {}, '-')));
    EXPECT_EQ (processor.tracks[2].layer (1).zone.low, 69);
    EXPECT_EQ (processor.tracks[2].layer (1).gainDb, -1.0f);
    // The three texts are the velocity range, the gain in dB and the notes; "40 41" sets two
    // separate notes.
    band.applyTyped ("60-100", "-4.5", "40 41");
    const auto& typed = processor.tracks[2].layer (1).zone;
    EXPECT_TRUE (typed.low == 60 && typed.high == 100 && typed.notes.count() == 2 && typed.notes.test (41));
    EXPECT_EQ (processor.tracks[2].layer (1).gainDb, -4.5f);

    // Return plays it, Delete removes it; with one layer left the band goes.
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // Reads the request and clears it in one step; -1 means that no layer is waiting to be played.
    EXPECT_EQ (processor.tracks[2].auditionLayer.exchange (-1), 1);
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    // The second press needs no new selection: after a removal the band still has a layer
    // selected, so two presses take three layers down to one.
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (processor.tracks[2].numLayers(), 1);
    EXPECT_FALSE (band.isVisible());
    EXPECT_EQ (editor->wave.getBounds(), plainWave);
}

TEST (Drops, AnotherProgramsKitIsImportedWhereverItIsDropped)
{
    TempFolder temp;
    writeSeconds (temp.file ("Hydrogen/kick.wav"), 0.01);
    ASSERT_TRUE (temp.file ("Hydrogen/drumkit.xml")
                     .replaceWithText ("<drumkit_info><name>Hydro</name><instrumentList><instrument><name>Kick</name>"
                                       "<filename>kick.wav</filename></instrument></instrumentList></drumkit_info>"));
    writeSeconds (temp.file ("Sfz/snare.wav"), 0.01);
    ASSERT_TRUE (temp.file ("Sfz/Snares.sfz").replaceWithText ("<region> key=38 sample=snare.wav\n"));
    ASSERT_TRUE (temp.file ("Sfz/Broken.sfz").replaceWithText ("<region> key=38 sample=gone.wav\n"));

    const struct
    {
        juce::File file;
        int slot;
        const char* kitName;
    } cases[] = {
        { temp.file ("Hydrogen"), 0, "Hydro" },
        { temp.file ("Hydrogen/drumkit.xml"), 0, "Hydro" },
        { temp.file ("Sfz/Snares.sfz"), 1, "Snares" },
        { temp.file ("Sfz/Broken.sfz"), -1, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        Engine engine;
        DrumEditor editor (*engine.processor);
        const auto at = centreOf (*editor.strips[5]);
        const auto files = paths ({ c.file });

        ASSERT_TRUE (editor.isInterestedInFileDrag (files));
        editor.fileDragEnter (files, at.x, at.y);
        EXPECT_EQ (editor.dropArea, juce::Rectangle<int> (18, 70, 384, 30)); // the kit menu, as for a kit file
        editor.filesDropped (files, at.x, at.y);

        // Read on a thread of its own, installed from the message loop.
        DrumEditorProbe probe { editor };
        EXPECT_TRUE (probe.importing());
        EXPECT_TRUE (pumpUntil ([&] { return ! probe.importing(); }));
        EXPECT_EQ (engine.processor->stateProperty ("kitName").toString(), c.kitName);
        EXPECT_EQ (engine.processor->tracks[0].sample != nullptr, c.slot == 0);
        EXPECT_EQ (engine.processor->tracks[1].sample != nullptr, c.slot == 1);
        EXPECT_TRUE (editor.statusLabel.getText().startsWith (c.slot >= 0 ? juce::String::fromUTF8 ("Kit import\xc3\xa9 : 1 instrument, 1 sample")
                                                                          : juce::String ("Aucun sample importable")))
            << editor.statusLabel.getText();
    }

    // A window closed while its import runs stops it and changes nothing; so does one
    // closed after the import was read but before it was installed.
    for (const int wait : { 0, 1 })
    {
        Engine engine;
        const auto before = saveState (*engine.processor);
        {
            DrumEditor editor (*engine.processor);
            DrumEditorProbe probe { editor };
            probe.importKit (temp.file ("Hydrogen"));

            if (wait != 0)
                while (! probe.importRead())
                    juce::Thread::sleep (1);
        }
        pump (50);
        EXPECT_EQ (saveState (*engine.processor), before);
    }

    // The kit menu offers the same with a dialog that takes folders too.
    Engine engine;
    DrumEditor editor (*engine.processor);
    auto& menu = editor.kitMenu;
    int item = 0;

    for (int i = 0; i < menu.getNumItems(); ++i)
        if (menu.getItemText (i) == juce::String::fromUTF8 ("Importer un kit\xe2\x80\xa6"))
            item = menu.getItemId (i);

    ASSERT_NE (item, 0);
    menu.setSelectedId (item, juce::sendNotificationSync);
    EXPECT_NE (editor.chooser, nullptr);
    editor.chooser.reset();
}

TEST (Drops, ASoundFontWithSeveralDrumKitsAsksWhichOne)
{
    TempFolder temp;
    auto font = tavo::fuzz::SoundFontWriter::drumKit (2);
    const auto one = temp.file ("One.sf2");
    const auto oneBytes = font.bytes();
    ASSERT_TRUE (one.replaceWithData (oneBytes.getData(), oneBytes.getSize()));
    font.presets.push_back (font.presets[0]);
    font.presets[1].name = "Room";
    font.presets[1].program = 8;
    const auto two = temp.file ("Two.sf2");
    const auto twoBytes = font.bytes();
    ASSERT_TRUE (two.replaceWithData (twoBytes.getData(), twoBytes.getSize()));

    Engine engine;
    DrumEditor editor (*engine.processor);
    DrumEditorProbe probe { editor };
    const auto at = centreOf (*editor.strips[5]);

    // One drum kit: imported without a question.
    editor.filesDropped (paths ({ one }), at.x, at.y);
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.importing(); }));
    EXPECT_EQ (engine.processor->stateProperty ("kitName").toString(), juce::String::fromUTF8 ("One \xe2\x80\x93 Standard"));

    // Two: a menu asks, and nothing changes until a preset is picked there.
    editor.filesDropped (paths ({ two }), at.x, at.y);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_FALSE (probe.importing());
    EXPECT_EQ (engine.processor->stateProperty ("kitName").toString(), juce::String::fromUTF8 ("One \xe2\x80\x93 Standard"));

    probe.importKit (two, "128:8");
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.importing(); }));
    EXPECT_EQ (engine.processor->stateProperty ("kitName").toString(), juce::String::fromUTF8 ("Two \xe2\x80\x93 Room"));
    // After the note that the first import, never saved, is kept one step back.
    EXPECT_TRUE (editor.statusLabel.getText().contains (juce::String::fromUTF8 ("Kit import\xc3\xa9 : 2 instruments"))) << editor.statusLabel.getText();
}
