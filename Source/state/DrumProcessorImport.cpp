#include "engine/DrumProcessor.h"
#include "state/KitImport.h"

#include <map>

// A kit of another program, placed onto the ten slots by KitImport, installed as a kit.
// Each slot plays one sample: of the instruments placed on a slot, the one on the slot's
// own default note (else the first placed there) with its loudest layer; every placed
// instrument's note plays that slot.

namespace
{
/** The Hydrogen and SFZ resonance, 0 to 1, as the slot filter's Q from 0.707 (none) to 5. */
float filterQ (float resonance) noexcept
{
    return 0.707f + juce::jlimit (0.0f, 1.0f, resonance) * (5.0f - 0.707f);
}
} // namespace

bool DrumProcessor::importKit (const juce::File& source, juce::String& status)
{
    auto kit = KitImport::read (source);

    if (kit.error.isNotEmpty())
    {
        status = kit.error;
        return false;
    }

    // Per slot, its main instrument and the layer it plays.
    struct Choice
    {
        const KitImport::Instrument* instrument = nullptr;
        const KitImport::Layer* layer = nullptr;
        bool allMuted = true;
    };

    std::array<Choice, numSlots> choices;

    for (const auto& instrument : kit.instruments)
    {
        if (instrument.slot < 0)
            continue;

        auto& choice = choices[(size_t) instrument.slot];
        choice.allMuted = choice.allMuted && instrument.muted;

        if (choice.instrument == nullptr || instrument.note == notes[instrument.slot])
            choice.instrument = &instrument;
    }

    std::vector<juce::File> files (numSlots);

    for (int s = 0; s < numSlots; ++s)
        if (auto& choice = choices[(size_t) s]; choice.instrument != nullptr)
        {
            for (const auto& layer : choice.instrument->layers)
                if (choice.layer == nullptr || layer.highVelocity >= choice.layer->highVelocity)
                    choice.layer = &layer;

            files[(size_t) s] = choice.layer->file;
        }

    // Kept until every slot has its sample: a sample decoded here is found again in the cache.
    const auto decoded = decodeAll (files);
    int placed = 0;

    for (int s = 0; s < numSlots; ++s)
        if (files[(size_t) s] != juce::File())
        {
            if (decoded[(size_t) s].sample != nullptr)
                ++placed;
            else
                kit.missingFiles.add (files[(size_t) s].getFileName());
        }

    if (placed == 0)
    {
        status = "Aucun sample importable";

        if (! kit.missingFiles.isEmpty() || ! kit.silent.isEmpty() || ! kit.unplaced.isEmpty())
            status << " ; " << kit.summary().fromFirstOccurrenceOf (" ; ", false, false);

        return false;
    }

    for (int s = 0; s < numSlots; ++s)
    {
        for (const auto* key : keys)
            if (auto* parameter = parameters.getParameter (id (s, key)))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());

        const auto& choice = choices[(size_t) s];
        const auto& sample = decoded[(size_t) s].sample;
        install (s, sample != nullptr ? files[(size_t) s] : juce::File(), sample);

        if (sample == nullptr)
            continue;

        auto set = [this, s] (const char* key, float plain)
        {
            if (auto* parameter = parameters.getParameter (id (s, key)))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        };

        const auto& instrument = *choice.instrument;
        const auto& layer = *choice.layer;
        const auto frames = (double) sample->buffer.getNumSamples();
        const auto defaultVolume = parameters.getParameter (id (s, "volume"))->getDefaultValue();
        set ("volume", juce::jlimit (0.0f, 1.0f, defaultVolume * juce::Decibels::decibelsToGain (instrument.volumeDb + layer.gainDb)));
        set ("pan", instrument.pan);
        set ("pitch", juce::jlimit (-12.0f, 12.0f, layer.semitones));
        set ("mute", choice.allMuted ? 1.0f : 0.0f);
        set ("start", juce::jlimit (0.0f, 1.0f, (float) ((double) layer.offset / frames)));

        if (layer.end > layer.offset)
            set ("end", juce::jlimit (0.0f, 1.0f, (float) ((double) layer.end / frames)));

        if (instrument.cutoff > 0.0f)
        {
            set ("cutoff", instrument.cutoff);
            set ("resonance", filterQ (instrument.resonance));
        }
    }

    for (int n = 0; n < numNotes; ++n)
        setNoteSlot (n, -1);

    for (const auto& instrument : kit.instruments)
        if (instrument.slot >= 0 && decoded[(size_t) instrument.slot].sample != nullptr)
            setNoteSlot (instrument.note, instrument.slot);

    {
        const juce::ScopedLock sl (stateLock);
        parameters.state.setProperty ("kitName", kit.name, nullptr);
    }

    status = kit.summary();
    return true;
}
