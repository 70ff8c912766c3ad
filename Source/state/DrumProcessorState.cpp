#include "engine/DrumProcessor.h"
#include "state/SafeText.h"
#include "state/ShapeText.h"
#include "state/SoundFontKit.h"

#include <cmath>

// The host state: every parameter as a PARAM child, plus each slot's file and folder
// as root attributes "file0".."file9" and "folder0".."folder9", and the note map as the
// root attribute "notes" when it is not the default one.
//
// A slot that is more than one sample answering to every velocity adds a LAYERS child:
//   <LAYERS slot="4" low="1" high="60" gain="-3" notes="42 44" alternates="random"
//           response="0.5" choke="1"> <LAYER file="..." low="61" high="127"/> ... </LAYERS>
// whose attributes are layer 0's zone and gain (its file is "file4") and the slot's
// settings, and whose LAYER children are the further layers; the kit's choke time is the
// root attribute "chokeTime" (milliseconds). A layer's own tone adds pan="-0.4" (-1 to 1),
// pitch="2.5" (semitones) and start="100" end="9000" (frames of its file), and the slot's
// velocity curve curve="squared" or curve="0:0.5 127:1" (velocity:amplitude points); an
// imported layer names its instrument, name="Paiste Ride".
// A slot's voice shape adds envelope="gate attack:0.005 decay:0.3 sustain:0.5",
// pitchEnvelope="depth:-12 decay:0.06", velocityTo="cutoff:1 startMs:10", voices="limit:4
// steal:quietest selfChoke:1" and human="0.5" to its LAYERS element, a layer's own envelope
// ownEnvelope="gate release:0.2" (in the envelope's words) to its own element, and the kit's
// humanizer the root attribute humanize="velocity:0.2 timingMs:12 both:1"; their words are
// ShapeText's, each word too written only where it is not the default.
// Each is written only when it is not the default, so a document without layers is what it
// always was.

namespace
{
const juce::Identifier notesAttribute { "notes" };
const juce::Identifier chokeTimeAttribute { "chokeTime" };
const juce::Identifier unsavedAttribute { "unsaved" };
const juce::Identifier humanizeAttribute { "humanize" }, ownEnvelopeAttribute { "ownEnvelope" };
const juce::Identifier layersTag { "LAYERS" }, layerTag { "LAYER" };
} // namespace

//==============================================================================
// The controllers. A layer's controller ranges cc="4:0-40 128:36-36" (controller:low-high,
// 128 the keyswitch), what else starts it, oncc="4:100-127" (a controller entering a range)
// or release="1" (its note-off), silent="1" (a stroke that only chokes, with no file) and
// its own choke fade offTime="6" (ms); the kit's initial controller values
// controllers="4:100 128:36" and its keyswitch notes keyswitches="36 37", on the root.
// Each only when it is not the default.
namespace
{
using Zone = DrumProcessor::Zone;
using ControlRange = DrumProcessor::ControlRange;

juce::String rangeText (const ControlRange& c)
{
    return juce::String (c.number) + ":" + juce::String (c.low) + "-" + juce::String (c.high);
}

/** "N:low-high", or an unset range when the text is not one (validZone brings it within limits). */
ControlRange rangeOf (const juce::String& word)
{
    const auto number = word.upToFirstOccurrenceOf (":", false, false);
    const auto low = word.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf ("-", false, false);
    const auto high = word.fromFirstOccurrenceOf ("-", false, false);

    for (const auto& part : { number, low, high })
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
            return {};

    return { number.getIntValue(), low.getIntValue(), high.getIntValue() };
}

void writeControls (juce::ValueTree& element, const Zone& zone, bool silent, float offMs)
{
    juce::StringArray ranges;

    for (const auto& c : zone.controls)
        if (c.isSet())
            ranges.add (rangeText (c));

    if (! ranges.isEmpty())
        element.setProperty ("cc", ranges.joinIntoString (" "), nullptr);

    if (zone.trigger == DrumProcessor::Trigger::controller)
        element.setProperty ("oncc", rangeText (zone.start), nullptr);
    else if (zone.trigger == DrumProcessor::Trigger::release)
        element.setProperty ("release", 1, nullptr);

    if (silent)
        element.setProperty ("silent", 1, nullptr);

    if (offMs > 0.0f)
        element.setProperty ("offTime", offMs, nullptr);
}

void readControls (const juce::ValueTree& element, Zone& zone, bool& silent, float& offMs)
{
    size_t count = 0;

    for (const auto& word : juce::StringArray::fromTokens (element.getProperty ("cc").toString(), " ", ""))
        if (const auto c = rangeOf (word); c.isSet() && count < zone.controls.size())
            zone.controls[count++] = c;

    if (element.hasProperty ("oncc"))
    {
        zone.trigger = DrumProcessor::Trigger::controller;
        zone.start = rangeOf (element.getProperty ("oncc").toString());
    }
    else if ((bool) element.getProperty ("release", false))
    {
        zone.trigger = DrumProcessor::Trigger::release;
    }

    zone = DrumProcessor::validZone (zone);
    silent = (bool) element.getProperty ("silent", false);
    offMs = DrumProcessor::validOffMs ((float) element.getProperty ("offTime", 0.0).toString().getFloatValue());
}

void writeKitControllers (juce::ValueTree& state, const DrumProcessor::Controllers& controllers)
{
    const auto defaults = DrumProcessor::Controllers::defaultValues();
    juce::StringArray values, keyswitches;

    for (size_t c = 0; c < defaults.size(); ++c)
        if (controllers.initial[c] != defaults[c])
            values.add (juce::String ((int) c) + ":" + juce::String ((int) controllers.initial[c]));

    for (size_t n = 0; n < controllers.keyswitches.size(); ++n)
        if (controllers.keyswitches.test (n))
            keyswitches.add (juce::String ((int) n));

    if (! values.isEmpty())
        state.setProperty ("controllers", values.joinIntoString (" "), nullptr);

    if (! keyswitches.isEmpty())
        state.setProperty ("keyswitches", keyswitches.joinIntoString (" "), nullptr);
}

/** The kit's controllers from the root's attributes, which leave it; anything unreadable is skipped. */
DrumProcessor::Controllers readKitControllers (juce::ValueTree& state)
{
    DrumProcessor::Controllers controllers;
    auto number = [] (const juce::String& text, int high)
    {
        return text.isNotEmpty() && text.length() <= 3 && text.containsOnly ("0123456789") && text.getIntValue() <= high
                 ? text.getIntValue() : -1;
    };

    for (const auto& word : juce::StringArray::fromTokens (state.getProperty ("controllers").toString(), " ", ""))
    {
        const int c = number (word.upToFirstOccurrenceOf (":", false, false), DrumProcessor::keyswitchController);
        const int value = number (word.fromFirstOccurrenceOf (":", false, false), 127);

        if (c >= 0 && value >= 0)
            controllers.initial[(size_t) c] = (juce::uint8) value;
    }

    for (const auto& word : juce::StringArray::fromTokens (state.getProperty ("keyswitches").toString(), " ", ""))
        if (const int n = number (word, 127); n >= 0)
            controllers.keyswitches.set ((size_t) n);

    state.removeProperty ("controllers", nullptr);
    state.removeProperty ("keyswitches", nullptr);
    return controllers;
}
} // namespace

//==============================================================================
namespace
{
using SlotText = DrumProcessor::SlotText;

void writeZone (juce::ValueTree& element, const SlotText::LayerText& layer, bool always)
{
    const DrumProcessor::Zone whole;

    if (always || layer.zone.low != whole.low || layer.zone.high != whole.high)
    {
        element.setProperty ("low", layer.zone.low, nullptr);
        element.setProperty ("high", layer.zone.high, nullptr);
    }

    if (layer.gainDb != 0.0f)
        element.setProperty ("gain", layer.gainDb, nullptr);

    if (layer.name.isNotEmpty())
        element.setProperty ("name", layer.name, nullptr);

    if (layer.tone.pan != 0.0f)
        element.setProperty ("pan", layer.tone.pan, nullptr);

    if (layer.tone.pitch != 0.0f)
        element.setProperty ("pitch", layer.tone.pitch, nullptr);

    if (layer.tone.startFrame != 0)
        element.setProperty ("start", layer.tone.startFrame, nullptr);

    if (layer.tone.endFrame != 0)
        element.setProperty ("end", layer.tone.endFrame, nullptr);

    if (const auto envelope = ShapeText::envelopeText (layer.envelope); envelope.isNotEmpty())
        element.setProperty (ownEnvelopeAttribute, envelope, nullptr);

    if (layer.zone.notes.any())
    {
        juce::StringArray notes;

        for (int n = 0; n < DrumProcessor::numNotes; ++n)
            if (layer.zone.notes.test ((size_t) n))
                notes.add (juce::String (n));

        element.setProperty ("notes", notes.joinIntoString (" "), nullptr);
    }

    writeControls (element, layer.zone, layer.silent, layer.offMs);

    if (layer.cut > 0)
        element.setProperty ("cut", layer.cut, nullptr);

    if (layer.loop.isSet())
        element.setProperty ("loop", layer.loop.text(), nullptr);
}

/** The slot's LAYERS child, or an invalid tree for a one-sample slot with default settings. */
juce::ValueTree layersElement (int slot, const SlotText& text)
{
    juce::ValueTree element (layersTag);
    writeZone (element, text.layers.front(), false);

    if (text.alternates == DrumProcessor::Alternates::random)
        element.setProperty ("alternates", "random", nullptr);

    if (text.velocityResponse != 1.0f)
        element.setProperty ("response", text.velocityResponse, nullptr);

    if (text.curve.kind != DrumProcessor::VelocityCurve::Kind::linear)
        element.setProperty ("curve", text.curve.text(), nullptr);

    if (text.chokeGroup != 0)
        element.setProperty ("choke", text.chokeGroup, nullptr);

    ShapeText::writeShape (element, text.shape);

    for (size_t l = 1; l < text.layers.size(); ++l)
    {
        juce::ValueTree layer (layerTag);
        layer.setProperty ("file", text.layers[l].file, nullptr);
        writeZone (layer, text.layers[l], true);
        element.appendChild (layer, nullptr);
    }

    if (element.getNumProperties() == 0 && element.getNumChildren() == 0)
        return {};

    element.setProperty ("slot", slot, nullptr);
    return element;
}
} // namespace

void DrumProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeState (destData, unsavedKit.load());
}

void DrumProcessor::getKitState (juce::MemoryBlock& destData)
{
    writeState (destData, false);
}

void DrumProcessor::writeState (juce::MemoryBlock& destData, bool unsavedMark)
{
    SoundFontKit::finishWrites(); // the samples it names are whole on the disk before it does
    juce::ValueTree state;
    std::array<SlotText, numSlots> slots;
    Controllers kitControllers;
    VoiceShape::Humanizer kitHumanizer;

    {
        const juce::ScopedLock saving (stateLock);
        state = parameters.copyState();

        // Only the copies happen under the lock: building and wrapping the XML is slow
        // enough that holding the lock through it would silence the audio at every save.
        // And while no slot text changed since the last save, its copies serve again
        // without the lock: a host saving every second costs the audio nothing.
        if (! savedAny || trackChanges.load() != savedChanges)
        {
            for (auto& text : savedSlots)
                text.layers.reserve ((size_t) maxLayers);

            const juce::ScopedLock sl (lock);

            for (int i = 0; i < numSlots; ++i)
            {
                const auto& track = tracks[(size_t) i];
                auto& text = savedSlots[(size_t) i];
                text.layers.clear();

                for (int l = 0; l < track.numLayers(); ++l)
                {
                    const auto& layer = track.layer (l);
                    text.layers.push_back ({ layer.file, layer.zone, layer.gainDb, layer.tone, layer.name, layer.envelope });
                }

                for (int l = 0; l < track.numLayers(); ++l)
                {
                    text.layers[(size_t) l].silent = track.layer (l).silent;
                    text.layers[(size_t) l].offMs = track.layer (l).offMs;
                    text.layers[(size_t) l].cut = track.layer (l).cut;
                    text.layers[(size_t) l].loop = track.layer (l).loop;
                }

                text.folder = track.folder;
                text.alternates = track.alternates;
                text.velocityResponse = track.velocityResponse;
                text.curve = track.curve;
                text.chokeGroup = track.chokeGroup;
                text.shape = track.shape;
            }

            savedControllers = controllers;
            savedHumanizer = humanizer;
            savedChanges = trackChanges.load();
            savedAny = true;
        }

        slots = savedSlots;
        kitControllers = savedControllers;
        kitHumanizer = savedHumanizer;
    }

    for (int i = 0; i < numSlots; ++i)
    {
        state.setProperty ("file" + juce::String (i), slots[(size_t) i].layers.front().file, nullptr);
        state.setProperty ("folder" + juce::String (i), slots[(size_t) i].folder, nullptr);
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

    if (const auto choke = chokeTime(); choke != defaultChokeMs)
        state.setProperty (chokeTimeAttribute, choke, nullptr);

    writeKitControllers (state, kitControllers);
    if (const auto humanize = ShapeText::humanizerText (kitHumanizer); humanize.isNotEmpty())
        state.setProperty (humanizeAttribute, humanize, nullptr);

    for (int i = 0; i < numSlots; ++i)
        if (auto element = layersElement (i, slots[(size_t) i]); element.isValid())
            state.appendChild (element, nullptr);

    // The kit's unsaved mark, only where there is one: a saved kit's state is as it was.
    if (unsavedMark)
        state.setProperty (unsavedAttribute, 1, nullptr);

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

namespace
{
/** A layer as a state names it, in slot order, layer 0 of each slot first. */
struct SavedLayer
{
    int slot = 0;
    juce::String path;
    DrumProcessor::Zone zone;
    float gainDb = 0.0f;
    DrumProcessor::Tone tone;
    juce::String name;
    bool silent = false;
    float offMs = 0.0f;
    int cut = 0;
    DrumProcessor::Loop loop {};
    VoiceShape::Envelope envelope;
};

/** A number attribute, with its exponent bounded as a parameter's value is; `fallback` when
    it is missing or not a number. */
double numberIn (const juce::ValueTree& element, const juce::Identifier& name, double fallback)
{
    if (! element.hasProperty (name))
        return fallback;

    const auto value = SafeText::withBoundedExponents (element.getProperty (name).toString()).getDoubleValue();
    return std::isnan (value) ? fallback : value;
}

int wholeIn (const juce::ValueTree& element, const juce::Identifier& name, int fallback)
{
    return (int) juce::jlimit (-1.0e6, 1.0e6, numberIn (element, name, fallback));
}

/** A zone and gain from an element's attributes, each brought within its limits; notes
    outside 0-127 or not numbers are skipped. */
void readZone (const juce::ValueTree& element, SavedLayer& layer)
{
    layer.zone.low = wholeIn (element, "low", DrumProcessor::minVelocity);
    layer.zone.high = wholeIn (element, "high", DrumProcessor::maxVelocity);
    layer.zone = DrumProcessor::validZone (layer.zone);
    layer.gainDb = DrumProcessor::validGainDb ((float) numberIn (element, "gain", 0.0));

    // Frames within what any file may hold (120 s at 1.1 MHz and then some).
    auto frame = [&element] (const char* name)
    {
        return (juce::int64) juce::jlimit (0.0, 1.0e9, numberIn (element, name, 0.0));
    };

    DrumProcessor::Tone tone;
    tone.pan = (float) numberIn (element, "pan", 0.0);
    tone.pitch = (float) numberIn (element, "pitch", 0.0);
    tone.startFrame = frame ("start");
    tone.endFrame = frame ("end");
    layer.tone = DrumProcessor::validTone (tone);
    layer.name = element.getProperty ("name").toString().substring (0, 200);

    if (element.hasProperty (ownEnvelopeAttribute))
        layer.envelope = ShapeText::envelopeFromText (element.getProperty (ownEnvelopeAttribute).toString());

    for (const auto& word : juce::StringArray::fromTokens (element.getProperty ("notes").toString(), " ", ""))
        if (word.containsOnly ("0123456789") && word.length() <= 3 && word.getIntValue() < DrumProcessor::numNotes)
            layer.zone.notes.set ((size_t) word.getIntValue());

    readControls (element, layer.zone, layer.silent, layer.offMs);
    layer.cut = juce::jlimit (0, DrumProcessor::maxCut, wholeIn (element, "cut", 0));
    layer.loop = DrumProcessor::Loop::fromText (element.getProperty ("loop").toString());
}

/** Every slot's layers (file0.. and its LAYERS child), and its settings into `settings`;
    the LAYERS children leave the tree. A child for a slot that is not one, or a second one
    for a slot, a layer without a file and layers beyond the limit are skipped. */
std::vector<SavedLayer> readLayers (juce::ValueTree& tree, std::array<SlotText, DrumProcessor::numSlots>& settings)
{
    std::array<juce::ValueTree, DrumProcessor::numSlots> elements;

    for (int c = tree.getNumChildren(); --c >= 0;)
    {
        const auto child = tree.getChild (c);

        if (! child.hasType (layersTag))
            continue;

        tree.removeChild (c, nullptr);
        const auto slotText = child.getProperty ("slot").toString();
        const int slot = slotText.getIntValue();

        if (slotText == juce::String (slot) && slot >= 0 && slot < DrumProcessor::numSlots)
            elements[(size_t) slot] = child; // from the last child back: the first one wins
    }

    std::vector<SavedLayer> layers;

    for (int i = 0; i < DrumProcessor::numSlots; ++i)
    {
        auto& text = settings[(size_t) i];
        text.folder = tree.getProperty ("folder" + juce::String (i)).toString();

        SavedLayer first { i, tree.getProperty ("file" + juce::String (i)).toString(), {}, 0.0f, {}, {}, {} };
        const auto& element = elements[(size_t) i];

        if (! element.isValid())
        {
            layers.push_back (first);
            continue;
        }

        readZone (element, first);
        layers.push_back (first);

        text.alternates = element.getProperty ("alternates").toString() == "random" ? DrumProcessor::Alternates::random
                                                                                    : DrumProcessor::Alternates::cycle;
        text.velocityResponse = (float) juce::jlimit (0.0, 1.0, numberIn (element, "response", 1.0));
        text.curve = DrumProcessor::VelocityCurve::fromText (element.getProperty ("curve").toString());
        text.chokeGroup = juce::jlimit (0, DrumProcessor::numChokeGroups, wholeIn (element, "choke", 0));
        text.shape = ShapeText::readShape (element);
        int count = 1;

        for (const auto& child : element)
        {
            const auto file = child.getProperty ("file").toString();

            if (! child.hasType (layerTag) || (file.isEmpty() && ! (bool) child.getProperty ("silent", false))
                || count == DrumProcessor::maxLayers)
                continue;

            SavedLayer layer { i, file, {}, 0.0f, {}, {}, {} };
            readZone (child, layer);
            layers.push_back (layer);
            ++count;
        }
    }

    return layers;
}
} // namespace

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

    // The window's mark of unsaved work, not a property of the parameter tree.
    unsavedKit = (bool) tree.getProperty (unsavedAttribute, false);
    tree.removeProperty (unsavedAttribute, nullptr);

    // The layers and the slots' settings are the engine's too; read from the tree before
    // it becomes the parameters'.
    std::array<SlotText, numSlots> settings;
    const auto saved = readLayers (tree, settings);
    setChokeTime ((float) numberIn (tree, chokeTimeAttribute, defaultChokeMs));
    tree.removeProperty (chokeTimeAttribute, nullptr);
    setControllers (readKitControllers (tree));

    // The kit's humanizer, like every voice shape, is the default where the document says nothing.
    const auto humanize = ShapeText::humanizerFromText (tree.getProperty (humanizeAttribute).toString());
    tree.removeProperty (humanizeAttribute, nullptr);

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

    // Samples that moved are looked for beside the kit that the state names. Every layer's
    // file is decoded first, all at once, then the slots are emptied and filled one by one
    // under the lock as a load would, so the lock is never held while a file is decoded.
    const auto kitFolder = tree.getProperty ("kitFolder").toString();
    const auto kitName = tree.getProperty ("kitName").toString();
    std::vector<juce::File> files (saved.size());
    std::vector<bool> moved (saved.size());

    for (size_t k = 0; k < saved.size(); ++k)
    {
        if (saved[k].path.isNotEmpty())
        {
            bool m = false;
            files[k] = locateSaved (saved[k].path, settings[(size_t) saved[k].slot].folder, kitFolder, kitName, m);
            moved[k] = m;
        }
    }

    auto decoded = decodeAll (files);
    int found = 0;
    size_t k = 0;

    for (int i = 0; i < numSlots; ++i)
    {
        std::vector<Layer> layers;
        juce::String message;

        for (; k < saved.size() && saved[k].slot == i; ++k)
        {
            auto& result = decoded[k];
            const bool first = layers.empty();
            auto& layer = layers.emplace_back();
            layer.zone = saved[k].zone;
            layer.gainDb = saved[k].gainDb;
            layer.tone = saved[k].tone;
            layer.name = saved[k].name;
            layer.envelope = saved[k].envelope;
            layer.file = saved[k].path;
            layer.silent = saved[k].silent;
            layer.offMs = saved[k].offMs;
            layer.cut = saved[k].cut;
            layer.loop = saved[k].loop;

            if (result.sample != nullptr)
            {
                layer.sample = std::move (result.sample);
                layer.file = files[k].getFullPathName();
                found += moved[k] ? 1 : 0;
            }
            else if (saved[k].path.isNotEmpty() && message.isEmpty())
            {
                // Found nowhere; or not readable where it was found; where the state says
                // but refused: the load's own text.
                const bool refused = ! moved[k] && files[k] != juce::File();
                message = files[k] == juce::File() ? missingText (saved[k].path)
                        : ! first                  ? unreadableLayerText (saved[k].path)
                        : refused                  ? result.error
                                                   : unreadableText;
            }
        }

        const auto& text = settings[(size_t) i];

        {
            const juce::ScopedLock sl (lock);
            auto& track = tracks[(size_t) i];
            track.folder = text.folder;
            track.alternates = text.alternates;
            track.velocityResponse = text.velocityResponse;
            track.chokeGroup = text.chokeGroup;
        }

        setShape (i, text.shape);

        setVelocityCurve (i, text.curve);
        installLayers (i, std::move (layers), message);
    }

    setHumanizer (humanize);
    foundSamples = found;
    ++restores;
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
