#include "engine/DrumProcessor.h"
#include "engine/SampleCache.h"
#include "state/KitImport.h"

#include <algorithm>
#include <iterator>

// A kit of another program, placed onto the ten slots by KitImport, installed as a kit:
// the instruments of a slot become its layers, each answering on its own note when the
// slot holds several, and the slot's settings come from its main instrument, the one on
// the slot's default note (else the first placed there), and so does its voice shape but for
// the amplitude envelope, the slot's where all its layers share one, else each layer's own.

namespace
{
/** The Hydrogen and SFZ resonance, 0 to 1, as the slot filter's Q from 0.707 (none) to 5. */
float filterQ (float resonance) noexcept
{
    return 0.707f + juce::jlimit (0.0f, 1.0f, resonance) * (5.0f - 0.707f);
}
} // namespace

namespace
{
// What the pedal and the other controllers do with a layer, and the kit's controller settings.
void addControls (DrumProcessor::LayerFile& file, const KitImport::Layer& layer)
{
    for (size_t c = 0; c < layer.controls.size() && c < file.zone.controls.size(); ++c)
        file.zone.controls[c] = { layer.controls[c].number, layer.controls[c].low, layer.controls[c].high };

    using Trigger = KitImport::Layer::Trigger;
    file.zone.trigger = layer.trigger == Trigger::release    ? DrumProcessor::Trigger::release
                      : layer.trigger == Trigger::controller ? DrumProcessor::Trigger::controller
                                                             : DrumProcessor::Trigger::attack;
    file.zone.start = { layer.start.number, layer.start.low, layer.start.high };
    file.silent = layer.silent;
    file.offMs = layer.offMs;
    file.cut = layer.cut;
    file.loop.start = layer.loopStart;
    file.loop.end = layer.loopEnd;
    file.loop.mode = layer.loopSustain ? DrumProcessor::Loop::Mode::sustain : DrumProcessor::Loop::Mode::continuous;

    if (layer.label.isNotEmpty())
        file.name = layer.label;
}

DrumProcessor::Controllers controllersOf (const KitImport& kit)
{
    DrumProcessor::Controllers controllers;

    for (const auto& [number, value] : kit.initialControllers)
        if (number >= 0 && number < DrumProcessor::numControllers && value >= 0 && value <= 127)
            controllers.initial[(size_t) number] = (juce::uint8) value;

    for (const auto note : kit.keyswitches)
        if (note >= 0 && note < 128)
            controllers.keyswitches.set ((size_t) note);

    return controllers;
}
} // namespace

struct DrumProcessor::PreparedImport
{
    KitImport kit;
    std::vector<Decoded> decoded; // each placed layer's sample, in order; kept until installed, so
                                  // that loadLayers finds each one again in the shared cache
};

std::shared_ptr<DrumProcessor::PreparedImport> DrumProcessor::prepareImport (const juce::File& source, const juce::String& preset,
                                                                             std::atomic<float>* progress, const std::atomic<bool>* cancelled)
{
    auto prepared = std::make_shared<PreparedImport>();
    auto& kit = prepared->kit;
    auto say = [progress] (float done)
    {
        if (progress != nullptr)
            progress->store (done);
    };

    kit = KitImport::readToPlay (source, preset);
    say (0.1f);

    if (kit.error.isNotEmpty())
        return prepared;

    // Every placed sample decoded, in parallel, in batches between which a cancel is heard;
    // those the reader made in memory (a SoundFont's) are taken as they are.
    std::vector<juce::File> files;
    std::vector<size_t> toDecode;

    for (const auto& instrument : kit.instruments)
        if (instrument.slot >= 0)
            for (const auto& layer : instrument.layers)
            {
                auto lent = layer.file != juce::File() ? SampleCache::lent (layer.file) : nullptr;

                if (lent == nullptr)
                {
                    toDecode.push_back (prepared->decoded.size());
                    files.push_back (layer.file);
                }

                prepared->decoded.push_back ({ std::move (lent), {} });
            }

    const auto batch = juce::jmax ((size_t) 32, files.size() / 20);

    for (size_t from = 0; from < files.size(); from += batch)
    {
        if (cancelled != nullptr && cancelled->load())
            return nullptr;

        const auto to = juce::jmin (files.size(), from + batch);
        auto decoded = decodeAll ({ files.begin() + (std::ptrdiff_t) from, files.begin() + (std::ptrdiff_t) to });

        for (size_t i = from; i < to; ++i)
            prepared->decoded[toDecode[i]] = std::move (decoded[i - from]);

        say (0.1f + 0.9f * (float) to / (float) files.size());
    }

    return prepared;
}

bool DrumProcessor::importKit (const juce::File& source, juce::String& status, const juce::String& preset)
{
    return installImport (*prepareImport (source, preset), status);
}

bool DrumProcessor::installImport (PreparedImport& prepared, juce::String& status)
{
    auto& kit = prepared.kit;

    if (kit.error.isNotEmpty())
    {
        status = kit.error;
        return false;
    }

    const auto& decoded = prepared.decoded;
    std::array<std::vector<const KitImport::Instrument*>, numSlots> placed;
    std::array<std::vector<LayerFile>, numSlots> layers;
    size_t next = 0;

    for (auto& instrument : kit.instruments)
    {
        if (instrument.slot < 0)
            continue;

        // The layers that decoded, in the kit's order.
        std::vector<KitImport::Layer> readable;

        for (const auto& layer : instrument.layers)
        {
            if (decoded[next++].sample != nullptr || layer.silent)
                readable.push_back (layer);
            else
                kit.addMissing (layer.file.getFileName());
        }

        if (readable.empty())
        {
            kit.silent.add (instrument.name);
            instrument.layers.clear();
            instrument.slot = instrument.note = -1;
            instrument.moreNotes.clear();
            continue;
        }

        instrument.layers = std::move (readable);
        placed[(size_t) instrument.slot].push_back (&instrument);
    }

    if (kit.placedSamples() == 0)
    {
        status = "Aucun sample importable";

        if (const auto why = kit.summary().fromFirstOccurrenceOf (" ; ", false, false); why.isNotEmpty())
            status << " ; " << why;

        return false;
    }

    const auto defaultVolume = parameters.getParameter (id (0, "volume"))->getDefaultValue();

    for (int s = 0; s < numSlots; ++s)
    {
        for (const auto* key : keys)
            if (auto* parameter = parameters.getParameter (id (s, key)))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());

        auto set = [this, s] (const char* key, float plain)
        {
            if (auto* parameter = parameters.getParameter (id (s, key)))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        };

        const auto& instruments = placed[(size_t) s];
        setAlternates (s, Alternates::cycle);
        setVelocityResponse (s, 1.0f);
        setVelocityCurve (s, {});
        setChokeGroup (s, 0);

        if (instruments.empty())
        {
            loadLayers (s, {});
            setShape (s, {});
            continue;
        }

        const auto* main = instruments.front();
        float loudest = -60.0f;
        bool random = false, allMuted = true, onePitch = true, onePan = true;
        int chokeGroup = 0;

        for (const auto* instrument : instruments)
        {
            if (instrument->note == notes[s]
                || std::find (instrument->moreNotes.begin(), instrument->moreNotes.end(), notes[s]) != instrument->moreNotes.end())
                main = instrument;

            loudest = juce::jmax (loudest, instrument->volumeDb);
            allMuted = allMuted && instrument->muted;
            onePan = onePan && instrument->pan == instruments.front()->pan;

            if (chokeGroup == 0)
                chokeGroup = instrument->chokeGroup;

            for (const auto& layer : instrument->layers)
            {
                random = random || layer.random;
                onePan = onePan && layer.pan == 0.0f;
                onePitch = onePitch && layer.semitones == instruments.front()->layers.front().semitones;
            }
        }

        // The loudest instrument sets the slot's volume, the others' levels go into their layers.
        const auto volume = juce::jlimit (0.0f, 1.0f, defaultVolume * juce::Decibels::decibelsToGain (loudest));
        const auto volumeDb = juce::Decibels::gainToDecibels (volume / defaultVolume, -60.0f);

        // What the slot's knobs cannot hold for all its layers at once goes into each layer's
        // tone: the instruments' pans where they differ, the pitches where the layers' differ
        // (or lie beyond the knob), and each layer's part of its file where there are several.
        const bool slotPitch = onePitch && std::abs (instruments.front()->layers.front().semitones) <= 12.0f;
        size_t count = 0;

        for (const auto* instrument : instruments)
            count += instrument->layers.size();

        // An amplitude envelope that every layer of the slot shares is the slot's own, which
        // the window shows and edits; else each layer keeps its own (off: it plays unshaped).
        const auto& firstEnvelope = instruments.front()->layers.front().envelope;
        bool oneEnvelope = true;

        for (const auto* instrument : instruments)
            for (const auto& layer : instrument->layers)
                oneEnvelope = oneEnvelope && layer.envelope == firstEnvelope;

        for (const auto* instrument : instruments)
            for (const auto& layer : instrument->layers)
            {
                LayerFile file;
                file.file = layer.file;
                file.zone.low = layer.lowVelocity;
                file.zone.high = layer.highVelocity;
                file.gainDb = layer.gainDb + instrument->volumeDb - volumeDb;
                file.name = instrument->name;
                addControls (file, layer);

                if (instruments.size() > 1)
                {
                    file.zone.notes.set ((size_t) instrument->note);

                    for (const auto note : instrument->moreNotes)
                        file.zone.notes.set ((size_t) note);
                }

                if (! onePan)
                    file.tone.pan = juce::jlimit (-1.0f, 1.0f, instrument->pan + layer.pan);

                if (! slotPitch)
                    file.tone.pitch = layer.semitones;

                if (count > 1)
                {
                    file.tone.startFrame = layer.offset;
                    file.tone.endFrame = layer.end;
                }

                if (! oneEnvelope)
                    file.envelope = layer.envelope;

                layers[(size_t) s].push_back (file);
            }

        loadLayers (s, layers[(size_t) s]);
        setAlternates (s, random ? Alternates::random : Alternates::cycle);
        setVelocityResponse (s, main->velocityTracking);

        VelocityCurve curve;

        if (! main->curvePoints.empty())
        {
            curve.kind = VelocityCurve::Kind::points;
            curve.points = main->curvePoints;
        }
        else if (main->squaredCurve)
        {
            curve.kind = VelocityCurve::Kind::squared;
        }

        setVelocityCurve (s, curve);
        setChokeGroup (s, chokeGroup);
        set ("volume", volume);
        set ("pan", onePan ? main->pan : 0.0f);
        set ("mute", allMuted ? 1.0f : 0.0f);

        // The slot's pitch, start and end hold for all its layers: taken only where they agree.
        if (slotPitch)
            set ("pitch", juce::jlimit (-12.0f, 12.0f, main->layers.front().semitones));

        if (layers[(size_t) s].size() == 1)
        {
            const auto& layer = main->layers.front();
            double frames = 1.0;

            {
                const juce::ScopedLock sl (lock);

                if (tracks[(size_t) s].sample != nullptr)
                    frames = juce::jmax (1.0, (double) tracks[(size_t) s].sample->buffer.getNumSamples());
            }

            set ("start", juce::jlimit (0.0f, 1.0f, (float) ((double) layer.offset / frames)));

            if (layer.end > layer.offset)
                set ("end", juce::jlimit (0.0f, 1.0f, (float) ((double) layer.end / frames)));
        }

        if (main->cutoff > 0.0f)
        {
            set ("cutoff", main->cutoff);
            set ("resonance", filterQ (main->resonance));
        }

        // The main instrument shapes the slot's strokes; a start moved by the velocity is
        // counted in its files' frames, here at the rate of the slot's first file.
        auto shape = main->shape;
        shape.envelope = oneEnvelope ? firstEnvelope : VoiceShape::Envelope();

        if (main->startVelocityFrames != 0.0f)
        {
            const juce::ScopedLock sl (lock);

            if (const auto& sample = tracks[(size_t) s].sample; sample != nullptr && sample->sampleRate > 0.0)
                shape.velocity.startMs = (float) (1000.0 * main->startVelocityFrames / sample->sampleRate);
        }

        setShape (s, shape);
    }

    setHumanizer (kit.humanizer);

    for (int n = 0; n < numNotes; ++n)
        setNoteSlot (n, -1);

    for (const auto& instrument : kit.instruments)
        if (instrument.slot >= 0)
        {
            setNoteSlot (instrument.note, instrument.slot);

            for (const auto note : instrument.moreNotes)
                setNoteSlot (note, instrument.slot);
        }

    setControllers (controllersOf (kit));

    {
        const juce::ScopedLock sl (stateLock);
        parameters.state.setProperty ("kitName", kit.name, nullptr);
    }

    status = kit.summary();
    return true;
}
