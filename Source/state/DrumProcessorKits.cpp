#include "engine/DrumProcessor.h"

#include <limits>

// Kits opened from files, and samples found again after they moved. A kit names its samples
// by full paths; copied to another computer or moved with its samples folder, those paths
// lead nowhere, so a restore looks for each missing file by its name beside the kit.

juce::File DrumProcessor::samplesFolderOf (const juce::File& kitFolder, const juce::String& kitName)
{
    return kitFolder.getChildFile (kitName + " Samples");
}

juce::String DrumProcessor::missingText (const juce::String& path)
{
    return "Sample introuvable : " + juce::File::createFileWithoutCheckingPath (path.replaceCharacter ('\\', '/')).getFileName();
}

juce::File DrumProcessor::findMovedSample (const juce::String& path, const juce::String& kitFolder,
                                           const juce::String& kitName, const juce::String& slotFolder)
{
    if (! juce::File::isAbsolutePath (path))
        return {};

    const auto name = juce::File (path).getFileName();
    juce::Array<juce::File> places;

    if (juce::File::isAbsolutePath (kitFolder))
    {
        if (kitName.isNotEmpty())
            places.add (samplesFolderOf (juce::File (kitFolder), kitName));

        places.add (juce::File (kitFolder));
    }

    if (juce::File::isAbsolutePath (slotFolder))
        places.addIfNotAlreadyThere (juce::File (slotFolder)); // often the kit folder itself

    for (const auto& place : places)
    {
        const auto candidate = place.getChildFile (name);

        // Exactly that name in exactly that folder: a name with a folder part in it does not
        // reach elsewhere.
        if (candidate.getParentDirectory() == place && candidate.existsAsFile())
            return candidate;
    }

    return {};
}

juce::File DrumProcessor::locateSaved (const juce::String& path, const juce::String& slotFolder,
                                      const juce::String& kitFolder, const juce::String& kitName, bool& moved)
{
    moved = false;

    // A relative path would resolve against whatever the host's working folder is.
    if (! juce::File::isAbsolutePath (path))
        return {};

    // A file that is where the state says loads exactly as it always did.
    if (const juce::File saved (path); saved.existsAsFile())
        return saved;

    const auto found = findMovedSample (path, kitFolder, kitName, slotFolder);
    moved = found != juce::File();
    return found;
}

juce::String DrumProcessor::openKit (const juce::File& kitFile)
{
    // No state block can be larger than an int can count; such a file is not read at all.
    if (kitFile.getSize() > (juce::int64) std::numeric_limits<int>::max())
        return "Format de kit invalide";

    juce::MemoryBlock data;

    if (! kitFile.existsAsFile() || ! kitFile.loadFileAsData (data))
        return "Kit illisible";

    // Checked here so that a refused kit changes nothing at all.
    auto xml = readState (data.getData(), (int) data.getSize());

    if (xml == nullptr)
        return "Format de kit invalide";

    // Named and placed by where the file is now, whatever it stored: the restore then looks
    // for moved samples beside this file.
    xml->setAttribute ("kitName", kitFile.getFileNameWithoutExtension());
    xml->setAttribute ("kitFolder", kitFile.getParentDirectory().getFullPathName());

    juce::MemoryBlock placed;
    copyXmlToBinary (*xml, placed);
    setStateInformation (placed.getData(), (int) placed.getSize());
    return {};
}
