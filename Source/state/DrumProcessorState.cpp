#include "engine/DrumProcessor.h"
#include "state/SafeText.h"

#include <cmath>

// The host state: every parameter as a PARAM child, plus each slot's file and folder
// as root attributes "file0".."file9" and "folder0".."folder9", and the note map as the
// root attribute "notes" when it is not the default one.

namespace
{
const juce::Identifier notesAttribute { "notes" };
} // namespace

void DrumProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    std::array<juce::String, numSlots> files, folders;

    {
        const juce::ScopedLock saving (stateLock);
        state = parameters.copyState();

        // Only the copies happen under the lock: building and wrapping the XML is slow
        // enough that holding the lock through it would silence the audio at every save.
        // And while no slot text changed since the last save, its copies serve again
        // without the lock: a host saving every second costs the audio nothing.
        if (! savedAny || trackChanges.load() != savedChanges)
        {
            const juce::ScopedLock sl (lock);

            for (int i = 0; i < numSlots; ++i)
            {
                savedFiles[(size_t) i] = tracks[(size_t) i].file;
                savedFolders[(size_t) i] = tracks[(size_t) i].folder;
            }

            savedChanges = trackChanges.load();
            savedAny = true;
        }

        files = savedFiles;
        folders = savedFolders;
    }

    for (int i = 0; i < numSlots; ++i)
    {
        state.setProperty ("file" + juce::String (i), files[(size_t) i], nullptr);
        state.setProperty ("folder" + juce::String (i), folders[(size_t) i], nullptr);
    }

    // Written only when it says something, so that a default state stays as it always was.
    // A note learned and not yet taken by the window is saved too.
    takeLearnedNote();

    if (hasDefaultNotes())
        state.removeProperty (notesAttribute, nullptr);
    else
        state.setProperty (notesAttribute, notesText(), nullptr);

    // Written in "Haute" only, so that a document in "Standard" is what it always was.
    if (highQuality.load())
        state.setProperty ("quality", "high", nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
/** Text between elements means nothing in a state, and the framework's single-line writer
    dies on an element that follows text (it indents that element as if lines were on, and
    writes their missing line break): kits are written again after reading, so it goes. */
void removeText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeText (*child);
}
} // namespace

std::unique_ptr<juce::XmlElement> DrumProcessor::readState (const void* data, int sizeInBytes)
{
    // The block is the framework's: a magic number, the text's length, then the text.
    constexpr int header = 8;

    if (data == nullptr || sizeInBytes <= header)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto length = juce::jmin ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), (size_t) (sizeInBytes - header));

    if (! SafeText::isWellFormedUtf8 (bytes + header, length) || ! SafeText::hasNoStrayProcessingInstruction (bytes + header, length))
        return {};

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateType))
        return {};

    removeText (*xml);
    return xml;
}

void DrumProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readState (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // Documents written before these parameters existed lack their PARAM children.
    auto migrate = [&tree] (const juce::String& paramId, float missingValue)
    {
        if (! tree.getChildWithProperty ("id", paramId).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", paramId, nullptr);
            child.setProperty ("value", missingValue, nullptr);
            tree.appendChild (child, nullptr);
        }
    };

    for (int i = 0; i < numSlots; ++i)
        migrate (id (i, "reverse"), 0.0f);

    for (int i = 0; i < numSlots; ++i)
        migrate (id (i, "pitch"), 0.0f);

    migrate ("choke56", 1.0f);
    migrate ("chokeAll", 0.0f);

    for (auto child : tree)
    {
        const auto value = child.getProperty ("value").toString();
        const auto bounded = SafeText::withBoundedExponents (value);

        if (bounded != value)
            child.setProperty ("value", bounded, nullptr);

        // The framework reads "nan" (and any text starting so) as not a number, which the
        // parameter would keep and the output would carry: such a value is no value, and
        // the parameter takes its default as when the value is missing.
        if (std::isnan (bounded.getDoubleValue()))
            child.removeProperty ("value", nullptr);
    }

    // The map lives in the engine, not in the parameters' tree.
    if (tree.hasProperty (notesAttribute))
        setNotesFromText (tree.getProperty (notesAttribute).toString());
    else
        setDefaultNotes();

    tree.removeProperty (notesAttribute, nullptr);

    // The mode is the instance's own, not a property of the parameter tree; any value
    // but "high" (a missing or malformed one) means "Standard". Set before the samples
    // load, so that each is converted once, as it is installed.
    highQuality = tree.getProperty ("quality").toString() == "high";
    tree.removeProperty ("quality", nullptr);

    {
        const juce::ScopedLock replacing (stateLock);
        parameters.replaceState (tree);
    }

    // The framework's switches keep whatever normalised value they were given (0.145 reads
    // as off), and the restore above skips a parameter whose restored value is the one it
    // already reads as. So each parameter is brought to exactly the normalised form of its
    // restored value. The host hears of the new position; the engine's listeners do not,
    // since the value they know stays the same.
    for (auto* parameter : getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto position = ranged->convertTo0to1 (parameters.getRawParameterValue (ranged->paramID)->load());

        if (parameter->getValue() != position)
            parameter->setValueNotifyingHost (position);
    }

    // Samples that moved are looked for beside the kit that the state names. Every slot's
    // file is decoded first, all at once, then the slots are emptied and filled one by one
    // under the lock as a load would, so the lock is never held while a file is decoded.
    const auto kitFolder = tree.getProperty ("kitFolder").toString();
    const auto kitName = tree.getProperty ("kitName").toString();
    std::array<juce::String, numSlots> paths, folders;
    std::array<bool, numSlots> moved {};
    std::vector<juce::File> files (numSlots);

    for (int i = 0; i < numSlots; ++i)
    {
        paths[(size_t) i] = tree.getProperty ("file" + juce::String (i)).toString();
        folders[(size_t) i] = tree.getProperty ("folder" + juce::String (i)).toString();

        if (paths[(size_t) i].isNotEmpty())
            files[(size_t) i] = locateSaved (paths[(size_t) i], folders[(size_t) i], kitFolder, kitName, moved[(size_t) i]);
    }

    auto decoded = decodeAll (files);
    int found = 0;

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& path = paths[(size_t) i];
        SamplePtr previous;

        {
            const juce::ScopedLock sl (lock);
            auto& track = tracks[(size_t) i];
            track.folder = folders[(size_t) i];
            track.file = path;

            for (auto& v : voices)
            {
                if (v.slot == i)
                {
                    v.active = false;
                    v.sample.reset();
                    v.converted.reset();
                }
            }

            previous = std::move (track.sample);
            track.sample.reset();
            track.message = {};
            ++trackChanges;
        }

        if (path.isNotEmpty())
        {
            auto& result = decoded[(size_t) i];
            juce::String message = unreadableText; // found nowhere, or not readable where it was found

            if (result.sample != nullptr)
            {
                install (i, files[(size_t) i], std::move (result.sample));
                found += moved[(size_t) i] ? 1 : 0;
                message = {};
            }
            else if (! moved[(size_t) i] && files[(size_t) i] != juce::File())
            {
                message = result.error; // where the state says, but refused: the load's own text
            }

            const juce::ScopedLock sl (lock);
            tracks[(size_t) i].message = message;
            ++trackChanges;
        }
    }

    // Slots left empty, or kept from before when the mode changed, drop or make their copies.
    for (int i = 0; i < numSlots; ++i)
        convertSlot (i);

    foundSamples = found;
}

juce::var DrumProcessor::stateProperty (const juce::Identifier& name, const juce::var& fallback) const
{
    const juce::ScopedLock reading (stateLock);
    return parameters.state.getProperty (name, fallback);
}

const juce::String DrumProcessor::getProgramName (int)
{
    return stateProperty ("kitName", getName()).toString();
}

void DrumProcessor::changeProgramName (int, const juce::String&) {}
