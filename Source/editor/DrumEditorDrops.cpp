#include "DrumEditor.h"
#include "LayerDrop.h"

#include <algorithm>
#include "state/KitImport.h"

// Files dragged onto the window from the desktop, a file manager or a host's browser.
// Audio files load into the slot of the strip they are dropped on (or the current slot on
// the browser and the sample panel), several at once fill the following slots; a folder
// becomes that slot's sample folder; a kit file opens, and another program's kit (a
// Hydrogen kit or an SFZ file) is imported, wherever it is dropped. While files
// hover, what would take them is outlined in the accent colour; nothing else changes
// before the drop, and no modal loop runs, so it works inside hosts.

namespace
{
// Where the browser and the sample panel sit, and the kit menu's inset (see paint).
const juce::Rectangle<int> browserPanel { 18, 478, 388, 306 };
const juce::Rectangle<int> samplePanel { 420, 478, 760, 306 };
const juce::Rectangle<int> kitPanel { 18, 70, 384, 30 };

/** A dropped path as a file; the empty file for a text that is not an absolute path. */
juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

DrumEditor::DropKind DrumEditor::dropKind (const juce::StringArray& files)
{
    if (files.isEmpty())
        return DropKind::none;

    if (files.size() == 1)
    {
        const auto file = fileOf (files[0]);

        if (file.exists() && KitImport::canRead (file))
            return DropKind::imported;

        if (file.isDirectory())
            return DropKind::folder;

        if (file.hasFileExtension ("tavokit") && file.existsAsFile())
            return DropKind::kit;
    }

    for (const auto& path : files)
    {
        const auto file = fileOf (path);

        if (! file.hasFileExtension (DrumProcessor::sampleExtensions) || ! file.existsAsFile())
            return DropKind::none;
    }

    return DropKind::audio;
}

std::pair<int, juce::Rectangle<int>> DrumEditor::dropTarget (DropKind kind, juce::Point<int> position) const
{
    if (kind == DropKind::kit || kind == DropKind::imported)
        return { -1, kitPanel };

    if (kind == DropKind::none)
        return { -1, {} };

    for (int i = 0; i < DrumProcessor::numSlots; ++i)
        if (strips[(size_t) i]->getBounds().contains (position))
            return { i, strips[(size_t) i]->getBounds() };

    for (const auto& panel : { browserPanel, samplePanel })
        if (panel.contains (position))
            return { current, panel };

    return { -1, {} };
}

//==============================================================================
bool DrumEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return dropKind (files) != DropKind::none;
}

void DrumEditor::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    hoverDrop (files, x, y);
}

void DrumEditor::fileDragMove (const juce::StringArray& files, int x, int y)
{
    hoverDrop (files, x, y);
}

void DrumEditor::fileDragExit (const juce::StringArray&)
{
    repaint (onWindow (dropArea.expanded (2)));
    dropArea = {};
}

void DrumEditor::hoverDrop (const juce::StringArray& files, int x, int y)
{
    const auto area = dropTarget (dropKind (files), inLayout ({ x, y })).second;

    if (area != dropArea)
    {
        repaint (onWindow (dropArea.expanded (2)));
        repaint (onWindow (area.expanded (2)));
        dropArea = area;
    }
}

void DrumEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    fileDragExit (files);

    const auto kind = dropKind (files);
    const auto slot = dropTarget (kind, inLayout ({ x, y })).first;

    if (kind == DropKind::kit)
    {
        loadKit (fileOf (files[0]));
    }
    else if (kind == DropKind::imported)
    {
        importKit (fileOf (files[0]));
    }
    else if (kind == DropKind::folder && slot >= 0)
    {
        processor.setSampleFolder (fileOf (files[0]), slot);

        if (slot == current)
            refresh();
    }
    else if (kind == DropKind::audio && slot >= 0)
    {
        juce::Array<juce::File> audio;

        for (const auto& path : files)
            audio.add (fileOf (path));

        const auto at = inLayout ({ x, y });
        const bool onStrip = std::any_of (strips.begin(), strips.end(), [at] (const auto& s) { return s->getBounds().contains (at); });

        if (audio.size() > 1 && samplePanel.contains (at) && ! onStrip)
            loadDroppedLayers (audio);
        else
            loadDropped (audio, slot);
    }
}

void DrumEditor::loadDropped (juce::Array<juce::File> files, int slot)
{
    // In the order the browser would list them: kick, snare… fill the slots from `slot` on.
    sortByName (files);

    const auto count = juce::jmin (files.size(), DrumProcessor::numSlots - slot);
    int loaded = 0, first = -1;
    juce::String error;

    for (int k = 0; k < count; ++k)
    {
        const auto& file = files.getReference (k);
        const auto problem = processor.load (slot + k, file);

        if (problem.isNotEmpty())
        {
            // That slot keeps its sample; the first failure is the one told.
            if (error.isEmpty())
                error = problem;

            continue;
        }

        // Its neighbours are then one click away in the browser.
        processor.setSampleFolder (file.getParentDirectory(), slot + k);
        ++loaded;

        if (first < 0)
            first = slot + k;
    }

    if (first >= 0)
    {
        choose (first);
        processor.tracks[(size_t) first].audition = true;
    }

    if (files.size() == 1)
    {
        if (error.isNotEmpty())
            statusLabel.setText (error, juce::dontSendNotification);

        return;
    }

    auto text = juce::String (loaded) + (loaded == 1 ? juce::String::fromUTF8 (" sample charg\xc3\xa9")
                                                     : juce::String::fromUTF8 (" samples charg\xc3\xa9s"));

    // What was left out, and why: a refusal, and the files that came after the last slot.
    juce::StringArray why;

    if (error.isNotEmpty())
        why.add (error);

    if (count < files.size())
    {
        juce::StringArray names;

        for (int k = count; k < files.size(); ++k)
            names.add (files.getReference (k).getFileName());

        why.add (names.joinIntoString (", ") + " sans emplacement libre");
    }

    if (! why.isEmpty())
        text << " sur " << files.size() << " : " << why.joinIntoString (" ; ");

    statusLabel.setText (text, juce::dontSendNotification);
}

void DrumEditor::loadDroppedLayers (const juce::Array<juce::File>& files)
{
    // Decoded once here to measure them; the load below takes the same samples from the cache.
    const auto decoded = DrumProcessor::decodeAll (std::vector<juce::File> (files.begin(), files.end()));
    std::vector<LayerDrop::Candidate> candidates;
    juce::String error;

    for (size_t i = 0; i < decoded.size(); ++i)
    {
        if (decoded[i].sample != nullptr)
            candidates.push_back ({ files[(int) i], LayerDrop::loudness (*decoded[i].sample) });
        else if (error.isEmpty())
            error = decoded[i].error;
    }

    if (candidates.empty())
    {
        statusLabel.setText (error, juce::dontSendNotification);
        return;
    }

    const int slot = current;
    processor.loadLayers (slot, LayerDrop::spread (std::move (candidates)));
    processor.setSampleFolder (files.getFirst().getParentDirectory(), slot);
    choose (slot);
    processor.tracks[(size_t) slot].audition = true;

    const int loaded = processor.tracks[(size_t) slot].numLayers();
    auto text = juce::String (loaded) + juce::String::fromUTF8 (" couches charg\xc3\xa9" "es");

    if (error.isNotEmpty())
        text << " sur " << files.size() << " : " << error;

    statusLabel.setText (text, juce::dontSendNotification);
}

void DrumEditor::paintOverChildren (juce::Graphics& g)
{
    if (dropArea.isEmpty())
        return;

    g.addTransform (juce::AffineTransform::scale (scale()));

    const auto area = dropArea.toFloat().reduced (1.5f);
    g.setColour (look.accent.withAlpha (0.18f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (look.accent);
    g.drawRoundedRectangle (area, 5.0f, 3.0f);
}

//==============================================================================
void DrumEditor::showFoundSamples()
{
    const auto found = processor.foundSamples.exchange (0);

    if (found > 0)
        statusLabel.setText (juce::String (found) + (found == 1 ? juce::String::fromUTF8 (" sample retrouv\xc3\xa9")
                                                                : juce::String::fromUTF8 (" samples retrouv\xc3\xa9s")),
                             juce::dontSendNotification);
}
