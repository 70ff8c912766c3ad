#include "DrumEditor.h"
#include "state/SoundFontKit.h"

#include <algorithm>
#include <array>
#include <vector>

// Kits that travel with their samples: "Enregistrer avec les samples…" writes the kit and,
// beside it, "<name> Samples" holding a copy of every loaded layer's file, and the kit names
// the copies. Nothing is lost on the way: every copy is written beside its target and moved
// into place only once all are complete, the kit file last; a failure takes back what was
// moved, so an older kit and samples folder stay as they were.

namespace
{
/** A file name in `folder` that no file there has and that this save has not given yet
    (compared ignoring case, so the folder also travels to systems that ignore it):
    "kick.wav", then "kick (2).wav", "kick (3).wav"… */
juce::File freeName (const juce::File& folder, const juce::File& source, juce::StringArray& given)
{
    const auto stem = source.getFileNameWithoutExtension();
    const auto extension = source.getFileExtension();

    for (int n = 1;; ++n)
    {
        const auto name = n == 1 ? source.getFileName() : stem + " (" + juce::String (n) + ")" + extension;
        const auto candidate = folder.getChildFile (name);

        if (! given.contains (name, true) && ! candidate.exists())
        {
            given.add (name);
            return candidate;
        }
    }
}
} // namespace

void DrumEditor::writeKitWithSamples (const juce::File& target)
{
    SoundFontKit::finishWrites(); // the samples copied are whole on the disk
    const auto samples = DrumProcessor::samplesFolderOf (target.getParentDirectory(), target.getFileNameWithoutExtension());
    juce::StringArray sources; // every file a layer plays, once

    {
        // Only layers that hold a sample are copied: a missing one keeps its path in the kit.
        const juce::ScopedLock sl (processor.lock);

        for (const auto& track : processor.tracks)
            for (int l = 0; l < track.numLayers(); ++l)
                if (track.layer (l).sample != nullptr)
                    sources.addIfNotAlreadyThere (track.layer (l).file);
    }

    const bool created = ! samples.exists();
    std::vector<std::pair<std::unique_ptr<juce::TemporaryFile>, juce::File>> staged; // copy, and where it goes
    juce::Array<juce::File> placed;
    juce::StringArray given;
    juce::StringPairArray copies (false);

    auto fail = [&]
    {
        for (const auto& file : placed)
            file.deleteFile();

        if (created)
            samples.deleteRecursively();

        statusLabel.setText ("Erreur de sauvegarde", juce::dontSendNotification);
    };

    if ((created && samples.createDirectory().failed()) || ! samples.isDirectory())
        return fail();

    for (const auto& path : sources)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File source (path);

        // Saved with its samples before: the copy is already there.
        if (source.getParentDirectory() == samples)
        {
            given.add (source.getFileName());
            continue;
        }

        const auto destination = freeName (samples, source, given);
        auto copy = std::make_unique<juce::TemporaryFile> (destination, juce::TemporaryFile::useHiddenFile);

        if (! source.copyFileTo (copy->getFile()) || copy->getFile().getSize() != source.getSize())
            return fail();

        copies.set (path, destination.getFullPathName());
        staged.emplace_back (std::move (copy), destination);
    }

    for (auto& [copy, destination] : staged)
    {
        if (! copy->overwriteTargetFileWithTemporary())
            return fail();

        placed.add (destination);
    }

    if (! writeKit (target, &copies))
    {
        fail();
        return;
    }

    // The kit now open is the one just saved: its layers play the copies (the same bytes as
    // the files they were loaded from), so the next save names them too.
    {
        const juce::ScopedLock sl (processor.lock);

        for (auto& track : processor.tracks)
        {
            for (int l = 0; l < track.numLayers(); ++l)
            {
                auto& layer = track.layer (l);

                if (const auto at = copies.getAllKeys().indexOf (layer.file); at >= 0 && layer.sample != nullptr)
                {
                    layer.file = copies.getAllValues()[at];
                    ++processor.trackChanges;
                }
            }
        }
    }

    markKitUnchanged();

    // A plain save says nothing (the menu shows the name); this one says what it copied.
    const auto copied = (int) staged.size();
    const auto already = given.size() - copied; // the names given are the copies' and those already there
    statusLabel.setText (juce::String (copied) + (copied <= 1 ? juce::String::fromUTF8 (" sample copi\xc3\xa9 dans ")
                                                              : juce::String::fromUTF8 (" samples copi\xc3\xa9s dans "))
                             + juce::String::fromUTF8 ("\xc2\xab ") + samples.getFileName() + juce::String::fromUTF8 (" \xc2\xbb")
                             + (already <= 0 ? juce::String()
                                             : juce::String::fromUTF8 (" (") + juce::String (already)
                                                   + juce::String::fromUTF8 (already == 1 ? " y \xc3\xa9tait d\xc3\xa9j\xc3\xa0)"
                                                                                                  : " y \xc3\xa9taient d\xc3\xa9j\xc3\xa0)")),
                         juce::dontSendNotification);
}

//==============================================================================
void DrumEditor::addKitMenuActions()
{
    // The menu's own items come after the kits; with no kit listed, the hint of an empty
    // menu still comes first.
    if (kitFiles.isEmpty())
    {
        kitMenu.addItem (kitMenu.getTextWhenNoChoicesAvailable(), saveWithSamplesItem + 1);
        kitMenu.setItemEnabled (saveWithSamplesItem + 1, false);
    }

    kitMenu.addSeparator();
    kitMenu.addItem ("Notes General MIDI", generalMidiItem);
    kitMenu.addItem (juce::String::fromUTF8 ("Importer un kit\xe2\x80\xa6"), importKitItem);
    kitMenu.addSeparator();
    kitMenu.addItem (juce::String::fromUTF8 ("Enregistrer avec les samples\xe2\x80\xa6"), saveWithSamplesItem);

    // The kit with unsaved changes that an open or an import replaced, one step back.
    if (! processor.keptKit.state.isEmpty())
    {
        kitMenu.addSeparator();
        kitMenu.addItem (juce::String::fromUTF8 ("Revenir \xc3\xa0 \xc2\xab ") + processor.keptKit.name + juce::String::fromUTF8 (" \xc2\xbb"),
                         revertItem);
    }
}

bool DrumEditor::kitMenuAction()
{
    const auto chosen = kitMenu.getSelectedId();

    if (chosen != saveWithSamplesItem && chosen != generalMidiItem && chosen != importKitItem && chosen != revertItem)
        return false;

    // An action, not a kit: the menu goes back to the kit's name at once.
    kitMenu.setText (kitName(), juce::dontSendNotification);

    if (chosen == generalMidiItem)
    {
        processor.setGeneralMidiNotes();
        showNotes();

        // What it mapped: the General MIDI notes that now play a slot, and on how many slots.
        int mapped = 0;
        std::array<bool, DrumProcessor::numSlots> reached {};

        for (int note = DrumProcessor::firstGeneralMidiNote; note < DrumProcessor::firstGeneralMidiNote + DrumProcessor::numGeneralMidiNotes; ++note)
            if (const auto slot = processor.slotOfNote (note); slot >= 0)
                ++mapped, reached[(size_t) slot] = true;

        const auto slots = (int) std::count (reached.begin(), reached.end(), true);
        statusLabel.setText ("Notes General MIDI : " + juce::String (mapped) + " notes ("
                                 + juce::String (DrumProcessor::firstGeneralMidiNote) + juce::String::fromUTF8 ("\xe2\x80\x93")
                                 + juce::String (DrumProcessor::firstGeneralMidiNote + DrumProcessor::numGeneralMidiNotes - 1) + ") sur "
                                 + juce::String (slots) + (slots == 1 ? " emplacement" : " emplacements"),
                             juce::dontSendNotification);
    }
    else if (chosen == importKitItem)
    {
        chooseKitToImport();
    }
    else if (chosen == revertItem)
    {
        revertToKept();
    }
    else
    {
        kit (true, true);
    }

    return true;
}
