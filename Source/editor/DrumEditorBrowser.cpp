#include "DrumEditor.h"

// The sample browser: the current slot's folder listed in natural order, one click
// to load and hear a file, the folder dialogs, and `refresh`, which shows the
// current slot anew everywhere in the window.

namespace
{
const juce::Colour rowText { 0xffece9e2 };
const juce::Colour selectedRowText { 0xff20211d };

} // namespace

void DrumEditor::sortByName (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compareNatural (b.getFileName(), false) < 0; });
}

//==============================================================================
int DrumEditor::getNumRows()
{
    return sampleFiles.size();
}

void DrumEditor::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, sampleFiles.size()))
        return;

    const auto text = selected ? selectedRowText : rowText;

    if (selected)
    {
        g.setGradientFill (juce::ColourGradient (look.accent.brighter (0.1f), 0.0f, 0.0f,
                                                 look.accent.darker (0.08f), 0.0f, (float) height, false));
        g.fillRoundedRectangle (2.0f, 1.0f, (float) width - 4.0f, (float) height - 2.0f, 2.0f);
    }

    g.setColour (text);
    g.setFont (DrumLook::font (15.0f));
    g.drawText (sampleFiles.getReference (row).getFileName(), 28, 0, width - 36, height,
                juce::Justification::centredLeft, true);

    if (selected)
    {
        juce::Path mark;
        mark.addTriangle (10.0f, 8.0f, 10.0f, (float) height - 8.0f, 19.0f, (float) height * 0.5f);
        g.fillPath (mark);
    }
}

void DrumEditor::selectedRowsChanged (int lastRowSelected)
{
    if (refreshing || ! juce::isPositiveAndBelow (lastRowSelected, sampleFiles.size()))
        return;

    const auto error = processor.load (current, sampleFiles.getReference (lastRowSelected));

    if (error.isNotEmpty())
    {
        // The slot keeps its sample, and the mark goes back to it.
        statusLabel.setText (error, juce::dontSendNotification);
        markShownFile();
        return;
    }

    processor.tracks[(size_t) current].audition = true;
    refresh();
}

void DrumEditor::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (row, sampleFiles.size()))
        processor.tracks[(size_t) current].audition = true;
}

//==============================================================================
void DrumEditor::refresh()
{
    refreshNames();

    juce::String file, folder, message;
    DrumProcessor::SamplePtr sample;

    {
        const juce::ScopedLock sl (processor.lock);
        const auto& track = processor.tracks[(size_t) current];
        file = track.file;
        folder = track.folder;
        message = track.message;
    }

    sample = showLayers();

    const bool folderChanged = folder != shownFolder;
    shownFile = file;
    shownFolder = folder;

    // Re-selecting the slot's own row below must not load it again.
    refreshing = true;

    if (folderChanged || sampleFiles.isEmpty())
    {
        sampleFiles.clear();

        if (juce::File::isAbsolutePath (folder))
        {
            // By extension in any letter case ("KICK.WAV"), which a wildcard would not match.
            sampleFiles = juce::File (folder).findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
            sampleFiles.removeIf ([] (const juce::File& f) { return ! f.hasFileExtension (DrumProcessor::sampleExtensions); });
        }

        sortByName (sampleFiles);
    }

    sampleList.updateContent();

    if (folderChanged)
        sampleList.scrollToEnsureRowIsOnscreen (0); // a new folder's list starts at its first row

    markShownFile();

    // The waveform is drawn from the slot's decoded sample, not read again from its file:
    // whatever the loader reads shows, and no other reader ever sees the file. The
    // thumbnail keeps the reduced overview of the same sample.
    wave.setSample (sample);

    if (sample == nullptr)
    {
        thumbnail.clear();
        shownSample.reset();
    }
    else if (shownSample.lock() != sample)
    {
        const auto& b = sample->buffer;
        thumbnail.reset (b.getNumChannels(), sample->sampleRate, b.getNumSamples());
        thumbnail.addBlock (0, b, 0, b.getNumSamples());
        shownSample = sample;
    }

    folderButton.setTooltip (folder);
    statusLabel.setText (message, juce::dontSendNotification);

    // Their texts are times in the current sample, whose length may have changed.
    startSlider.updateText();
    endSlider.updateText();

    wave.repaint();
    repaint();
}

void DrumEditor::markShownFile()
{
    // Re-selecting the slot's own row must not load it again.
    refreshing = true;
    sampleList.deselectAllRows();

    for (int row = 0; row < sampleFiles.size(); ++row)
    {
        if (sampleFiles.getReference (row).getFullPathName() == shownFile)
        {
            // Only as far as it takes to show the row whole: the list's own scrolling on a
            // selection would put a row far below the last one selected at the top.
            sampleList.selectRow (row, true);
            sampleList.scrollToEnsureRowIsOnscreen (row);
            break;
        }
    }

    refreshing = false;
}

void DrumEditor::refreshNames()
{
    std::array<juce::String, DrumProcessor::numSlots> files, messages;
    std::array<juce::StringArray, DrumProcessor::numSlots> instruments;
    std::array<bool, DrumProcessor::numSlots> loaded {};

    {
        const juce::ScopedLock sl (processor.lock);

        for (size_t i = 0; i < files.size(); ++i)
        {
            files[i] = processor.tracks[i].file;
            loaded[i] = processor.tracks[i].sample != nullptr;

            // Missing: a file is named but no sample came of it.
            if (! loaded[i])
                messages[i] = processor.tracks[i].message;

            // The names of an imported kit's instruments, each once, in the layers' order.
            for (int l = 0; l < processor.tracks[i].numLayers() && instruments[i].size() < 9; ++l)
                if (const auto& name = processor.tracks[i].layer (l).name; name.isNotEmpty())
                    instruments[i].addIfNotAlreadyThere (name);
        }
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        strips[i]->updateName (files[i]);
        strips[i]->describe (files[i], loaded[i]);
        strips[i]->showMissing (files[i], messages[i]);

        auto names = instruments[i];
        const bool more = names.size() > 8;
        names.removeRange (8, names.size());
        strips[i]->showInstruments (names.joinIntoString (", ") + (more ? juce::String::fromUTF8 (", â¦") : juce::String()));
    }
}

void DrumEditor::step (int direction)
{
    const auto rows = sampleFiles.size();

    if (rows == 0)
        return;

    const auto selected = sampleList.getSelectedRow();
    const auto target = selected < 0 ? 0 : selected + direction;
    const auto row = target < 0 ? 0 : juce::jmin (target, rows - 1);

    sampleList.selectRow (row);
    sampleList.scrollToEnsureRowIsOnscreen (row);
}

//==============================================================================
void DrumEditor::chooseFolder (bool forAll)
{
    const auto title = forAll ? juce::String ("Dossier de samples pour tous les instruments")
                              : "Dossier de samples pour Slot " + juce::String (current + 1);
    const auto start = juce::File::isAbsolutePath (shownFolder) ? juce::File (shownFolder) : juce::File();

    chooser = std::make_unique<juce::FileChooser> (title, start, juce::String(), true, false, nullptr);

    // The folder goes to the slot that was current when the dialog opened.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [editor = juce::Component::SafePointer<DrumEditor> (this), slot = current, forAll] (const juce::FileChooser& dialog)
                          {
                              if (editor == nullptr)
                                  return;

                              const auto result = dialog.getResult();

                              if (! result.isDirectory())
                                  return;

                              editor->processor.setSampleFolder (result, forAll ? -1 : slot);
                              editor->refresh();
                          });
    dressFileDialog();
}

void DrumEditor::folderForAll()
{
    if (juce::File::isAbsolutePath (shownFolder) && juce::File (shownFolder).isDirectory())
    {
        processor.setSampleFolder (juce::File (shownFolder), -1);
        refresh();
    }
    else
    {
        chooseFolder (true);
    }
}
