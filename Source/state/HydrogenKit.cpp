#include "state/HydrogenKit.h"

#include "state/KitArchive.h"
#include "state/SafeText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <map>

namespace
{
float number (const juce::XmlElement& parent, const char* tag, float fallback)
{
    const auto* child = parent.getChildByName (tag);

    if (child == nullptr)
        return fallback;

    // Text with no digit in it, such as "nan" or a bare word, gives the fallback instead of the 0
    // a failed conversion would return.
    const auto text = SafeText::withBoundedExponents (child->getAllSubText().trim());
    const auto value = text.getFloatValue();
    return text.isNotEmpty() && std::isfinite (value) && text.containsAnyOf ("0123456789") ? value : fallback;
}

juce::String word (const juce::XmlElement& parent, const char* tag)
{
    const auto* child = parent.getChildByName (tag);
    return child != nullptr ? child->getAllSubText().trim() : juce::String();
}

/** A factor as decibels, within the ±60 dB a layer may have. */
float decibels (float factor)
{
    return juce::jlimit (-60.0f, 60.0f, juce::Decibels::gainToDecibels (factor, -60.0f));
}

// A fraction of 0.5 gives 63.5, rounded to 64; 0 is raised to 1, the lowest velocity of a range.
int velocity (float fraction)
{
    return juce::jlimit (1, 127, (int) std::lround (juce::jlimit (0.0f, 1.0f, fraction) * 127.0f));
}

/** The <layer> elements of an instrument in every layout: its own, or its components'. */
juce::Array<const juce::XmlElement*> layersOf (const juce::XmlElement& instrument)
{
    // The instrument's own layers come before its components', and document order is kept, because
    // separateRanges gives an overlap to the earlier one.
    juce::Array<const juce::XmlElement*> layers;

    for (const auto* layer : instrument.getChildWithTagNameIterator ("layer"))
        layers.add (layer);

    for (const auto* component : instrument.getChildWithTagNameIterator ("instrumentComponent"))
        for (const auto* layer : component->getChildWithTagNameIterator ("layer"))
            layers.add (layer);

    return layers;
}

//==============================================================================
/** An instrument's ADSR as its layers' envelope. Hydrogen counts the attack, decay and
    release in frames (of its usual 44.1 kHz) and the sustain as a level; a note plays to its
    sample's end unless the instrument stops on the note-off (isStopNote), which then starts
    the release: "Gate". Its default (0, 0, 1, and any release on an instrument that does not
    stop) shapes nothing and leaves the envelope off. Segments in straight lines. */
VoiceShape::Envelope adsrOf (const juce::XmlElement& instrument)
{
    constexpr float framesPerSecond = 44100.0f;
    auto time = [&instrument] (const char* tag)
    {
        return juce::jlimit (0.0f, VoiceShape::maxSeconds, number (instrument, tag, 0.0f) / framesPerSecond);
    };

    VoiceShape::Envelope e;
    e.attack = time ("Attack");
    e.decay = time ("Decay");
    e.sustain = juce::jlimit (0.0f, 1.0f, number (instrument, "Sustain", 1.0f));
    const bool stops = word (instrument, "isStopNote") == "true";

    if (stops)
    {
        e.mode = VoiceShape::Envelope::Mode::gate;
        e.release = time ("Release");
    }

    e.on = stops || e.attack > 0.0f || e.sustain < 1.0f;
    return e.on ? VoiceShape::valid (e) : VoiceShape::Envelope();
}
//==============================================================================

/** Overlapping ranges go to the earlier layer, as Hydrogen plays the first that holds the velocity. */
void separateRanges (std::vector<KitImport::Layer>& layers)
{
    for (size_t i = 1; i < layers.size(); ++i)
    {
        const auto& previous = layers[i - 1];
        auto& layer = layers[i];

        if (layer.lowVelocity <= previous.highVelocity && layer.lowVelocity >= previous.lowVelocity
            && previous.highVelocity < layer.highVelocity)
            layer.lowVelocity = previous.highVelocity + 1;
    }
}
/** An instrument of a hi-hat pressure group: Hydrogen 1.x plays, of the instruments of one
    group (hihat_grp, isHihat in some versions; -1 none), the one whose CC 4 range (lower_cc
    to higher_cc) holds the pedal's value, whichever of them the note names. */
struct PressureMember
{
    size_t instrument;
    int low, high;
};

using PressureGroups = std::map<juce::int64, std::vector<PressureMember>>;

void notePressureGroup (const juce::XmlElement& element, size_t instrument, PressureGroups& groups)
{
    const auto* tag = element.getChildByName ("hihat_grp") != nullptr ? "hihat_grp" : "isHihat";
    const auto group = (juce::int64) juce::jlimit (-1.0f, 1.0e15f, number (element, tag, -1.0f));

    if (group < 0)
        return;

    const int low = juce::jlimit (0, 127, (int) number (element, "lower_cc", 0.0f));
    const int high = juce::jlimit (low, 127, (int) number (element, "higher_cc", 127.0f));
    groups[group].push_back ({ instrument, low, high });
}

/** Every instrument of a group of two or more takes the layers of all of them, each under
    its own instrument's CC 4 range, level, pan and name: whichever slot and note it lands on,
    the pedal chooses among them as Hydrogen does. */
void applyPressureGroups (const PressureGroups& groups, KitImport& kit)
{
    for (const auto& [group, members] : groups)
    {
        if (members.size() < 2)
            continue;

        std::vector<std::pair<size_t, KitImport::Layer>> all; // each with the member it came from

        for (const auto& member : members)
        {
            const auto& source = kit.instruments[member.instrument];

            for (auto layer : source.layers)
            {
                layer.controls[0] = { 4, member.low, member.high };
                layer.label = source.name;
                all.emplace_back (member.instrument, layer);
            }
        }

        for (const auto& member : members)
        {
            auto& instrument = kit.instruments[member.instrument];
            instrument.layers.clear();

            for (const auto& [from, layer] : all)
            {
                // Each layer keeps where its own instrument stood: its level and its pan
                // relative to the instrument it now plays under.
                auto copy = layer;
                copy.gainDb += kit.instruments[from].volumeDb - instrument.volumeDb;
                copy.pan += kit.instruments[from].pan - instrument.pan;
                instrument.layers.push_back (copy);
            }
        }
    }
}
} // namespace

//==============================================================================
void HydrogenKit::read (const juce::File& file, KitImport& kit)
{
    auto document = file;

    if (file.hasFileExtension ("h2drumkit"))
    {
        // Into a lasting folder of the user's, or the one an import of the same archive made.
        juce::String problem;
        const auto folder = KitArchive::unpack (file, kit.missingFiles, problem);

        if (folder == juce::File())
        {
            kit.error = problem;
            return;
        }

        // The kit's own folder inside the archive, wherever it is.
        document = juce::File();

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().equalsIgnoreCase ("drumkit.xml")
                && (document == juce::File() || entry.getFile().getFullPathName().length() < document.getFullPathName().length()))
                document = entry.getFile();

        if (document == juce::File())
        {
            kit.error = problem.isNotEmpty() ? problem : "Archive sans drumkit.xml";
            folder.deleteRecursively();
            return;
        }
    }

    if (! document.existsAsFile() || document.getSize() > maxDocumentBytes)
    {
        kit.error = "Kit Hydrogen illisible";
        return;
    }

    juce::MemoryBlock bytes;

    if (! document.loadFileAsData (bytes))
    {
        kit.error = "Kit Hydrogen illisible";
        return;
    }

    parse (SafeText::decode (bytes), document.getParentDirectory(), kit);

    if (kit.name.isEmpty() && kit.error.isEmpty())
        kit.name = document.getParentDirectory().getFileName();
}

void HydrogenKit::parse (const juce::String& text, const juce::File& folder, KitImport& kit)
{
    const auto xml = SafeText::parseXml (text);

    if (xml == nullptr || ! xml->hasTagName ("drumkit_info"))
    {
        kit.error = "Kit Hydrogen illisible";
        return;
    }

    kit.name = word (*xml, "name");
    const auto* list = xml->getChildByName ("instrumentList");

    if (list == nullptr)
    {
        kit.error = "Kit Hydrogen sans instruments";
        return;
    }

    std::map<juce::int64, int> chokeGroups; // Hydrogen's mute group to ours
    PressureGroups pressureGroups;
    KitImport::Resolver resolve;
    int position = 0;

    for (const auto* element : list->getChildWithTagNameIterator ("instrument"))
    {
        KitImport::Instrument instrument;
        instrument.position = position++;
        instrument.name = word (*element, "name");

        // Kits keep unused rows of Hydrogen's instrument list, named by a number or not at all.
        instrument.named = instrument.name.isNotEmpty() && ! instrument.name.containsOnly ("0123456789");

        if (instrument.name.isEmpty())
            instrument.name = "Instrument " + juce::String (instrument.position + 1);

        instrument.volumeDb = decibels (juce::jmax (0.0f, number (*element, "volume", 1.0f)) * juce::jmax (0.0f, number (*element, "gain", 1.0f)));
        instrument.muted = word (*element, "isMuted") == "true";

        if (element->getChildByName ("pan") != nullptr)
            instrument.pan = juce::jlimit (-1.0f, 1.0f, number (*element, "pan", 0.0f));
        else
        {
            const auto left = juce::jlimit (0.0f, 1.0f, number (*element, "pan_L", 1.0f));
            const auto right = juce::jlimit (0.0f, 1.0f, number (*element, "pan_R", 1.0f));
            // The pan whose constant-power gains (sqrt (1 - pan), sqrt (1 + pan)) stand in the
            // kit's left-right ratio: the instrument keeps its balance to the decibel.
            const auto power = left * left + right * right;
            instrument.pan = power > 0.0f ? (right * right - left * left) / power : 0.0f;
        }

        // A group is any whole number; one beyond an int's range must not be cast as it is.
        if (const auto group = (juce::int64) juce::jlimit (-1.0f, 1.0e15f, number (*element, "muteGroup", -1.0f)); group >= 0)
        {
            const auto next = (int) chokeGroups.size() + 1;
            const auto ours = chokeGroups.emplace (group, next).first->second;
            instrument.chokeGroup = ours <= KitImport::maxChokeGroups ? ours : 0;
        }

        // Hydrogen's filter coefficient is about 2π fc / fs at its usual 44.1 kHz; fully
        // open (1) it filters nothing audible, so only a lower setting becomes a low-pass.
        if (word (*element, "filterActive") == "true")
            if (const auto cutoff = juce::jlimit (0.0f, 1.0f, number (*element, "filterCutoff", 1.0f)); cutoff < 1.0f)
            {
                instrument.cutoff = juce::jlimit (20.0f, 20000.0f, cutoff * 44100.0f / juce::MathConstants<float>::twoPi);
                instrument.resonance = juce::jlimit (0.0f, 1.0f, number (*element, "filterResonance", 0.0f));
            }

        auto addLayer = [&] (const juce::String& path, const juce::XmlElement* layer)
        {
            KitImport::Layer result;
            result.file = resolve (folder, path);

            if (result.file == juce::File())
            {
                kit.addMissing (path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false));
                return;
            }

            if (layer != nullptr)
            {
                result.lowVelocity = velocity (number (*layer, "min", 0.0f));
                result.highVelocity = juce::jmax (result.lowVelocity, velocity (number (*layer, "max", 1.0f)));
                result.gainDb = decibels (juce::jmax (0.0f, number (*layer, "gain", 1.0f)));
                result.semitones = juce::jlimit (-48.0f, 48.0f, number (*layer, "pitch", 0.0f));
            }

            instrument.layers.push_back (result);
        };

        for (const auto* layer : layersOf (*element))
            if (const auto path = word (*layer, "filename"); path.isNotEmpty())
                addLayer (path, layer);

        if (const auto path = word (*element, "filename"); path.isNotEmpty())
            addLayer (path, nullptr);

        // An unused row muted with a placeholder file in it ("emptySample.flac") is no instrument.
        if (! instrument.named && instrument.muted)
            instrument.layers.clear();

        // The ADSR is every layer's; a random pitch has no place yet.
        for (auto& layer : instrument.layers)
            layer.envelope = adsrOf (*element);

        if (number (*element, "randomPitchFactor", 0.0f) > 0.0f && ! instrument.layers.empty())
            kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("hauteur al\xc3\xa9" "atoire"));

        separateRanges (instrument.layers);

        if (! instrument.layers.empty())
            notePressureGroup (*element, kit.instruments.size(), pressureGroups);

        kit.instruments.push_back (std::move (instrument));
    }

    applyPressureGroups (pressureGroups, kit);
}
