#include "DrumProcessor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

// A slot's layers and the settings beside them. The choice of a layer is made at note-on, on
// the audio thread, by one walk over the slot's own layers; everything that changes the
// layers happens on other threads, under the lock, as a sample's load does.

namespace
{
// "Aléatoire" draws from one generator per instance, started again from this seed, so that
// a render is the same on every run.
constexpr juce::int64 alternateSeed = 0x7461766f;

/** One layer of a slot changed under the lock, when the slot has that layer. */
template <typename Edit>
void editLayer (DrumProcessor& p, int slot, int layer, Edit&& edit)
{
    const juce::ScopedLock sl (p.lock);
    auto& track = p.tracks[(size_t) slot];

    if (layer >= 0 && layer < track.numLayers())
    {
        edit (track, track.layer (layer));
        ++p.trackChanges;
    }
}
} // namespace

DrumProcessor::Zone DrumProcessor::validZone (Zone zone) noexcept
{
    zone.low = juce::jlimit (minVelocity, maxVelocity, zone.low);
    zone.high = juce::jlimit (zone.low, maxVelocity, zone.high);

    auto validRange = [] (ControlRange& c)
    {
        if (c.number < 0 || c.number > keyswitchController)
            c = {};

        c.low = juce::jlimit (0, 127, c.low);
        c.high = juce::jlimit (c.low, 127, c.high);
    };

    std::array<ControlRange, maxZoneControls> set {};
    size_t count = 0;

    for (auto c : zone.controls)
    {
        validRange (c);

        if (c.isSet())
            set[count++] = c;
    }

    zone.controls = set;
    validRange (zone.start);

    if (zone.trigger != Trigger::controller || ! zone.start.isSet() || zone.start.number == keyswitchController)
        zone.start = {};

    if (zone.trigger == Trigger::controller && ! zone.start.isSet())
        zone.trigger = Trigger::attack;

    if (zone.trigger != Trigger::attack && zone.trigger != Trigger::release && zone.trigger != Trigger::controller)
        zone.trigger = Trigger::attack;

    return zone;
}

float DrumProcessor::validGainDb (float gainDb) noexcept
{
    return std::isnan (gainDb) ? 0.0f : juce::jlimit (-maxLayerGainDb, maxLayerGainDb, gainDb);
}

juce::String DrumProcessor::unreadableLayerText (const juce::String& path)
{
    return juce::String::fromUTF8 ("Couche illisible : ") + juce::File::createFileWithoutCheckingPath (path).getFileName();
}

//==============================================================================
DrumProcessor::Tone DrumProcessor::validTone (Tone tone) noexcept
{
    tone.pan = std::isnan (tone.pan) ? 0.0f : juce::jlimit (-1.0f, 1.0f, tone.pan);
    tone.pitch = std::isnan (tone.pitch) ? 0.0f : juce::jlimit (-maxLayerPitch, maxLayerPitch, tone.pitch);
    tone.startFrame = tone.startFrame > 0 ? tone.startFrame : 0;
    tone.endFrame = tone.endFrame > tone.startFrame ? tone.endFrame : 0;
    return tone;
}

//==============================================================================
DrumProcessor::Loop DrumProcessor::validLoop (Loop loop) noexcept
{
    // Frames within what any file may hold, as a layer's window.
    constexpr juce::int64 most = 1000000000;
    loop.start = std::clamp<juce::int64> (loop.start, 0, most);
    loop.end = std::clamp<juce::int64> (loop.end, 0, most);

    if (! loop.isSet())
        return {};

    if (loop.mode != Loop::Mode::sustain)
        loop.mode = Loop::Mode::continuous;

    return loop;
}

juce::String DrumProcessor::Loop::text() const
{
    if (! isSet())
        return {};

    return juce::String (mode == Mode::sustain ? "sustain " : "continuous ") + juce::String (start) + " " + juce::String (end);
}

DrumProcessor::Loop DrumProcessor::Loop::fromText (const juce::String& text)
{
    const auto words = juce::StringArray::fromTokens (text, " ", "");

    if (words.size() != 3 || (words[0] != "sustain" && words[0] != "continuous"))
        return {};

    for (int w = 1; w < 3; ++w)
        if (words[w].isEmpty() || words[w].length() > 10 || ! words[w].containsOnly ("0123456789"))
            return {};

    Loop loop;
    loop.mode = words[0] == "sustain" ? Mode::sustain : Mode::continuous;
    loop.start = words[1].getLargeIntValue();
    loop.end = words[2].getLargeIntValue();
    return validLoop (loop);
}

//==============================================================================
float DrumProcessor::VelocityCurve::at (int velocity) const noexcept
{
    const float v = (float) juce::jlimit (0, 127, velocity) / 127.0f;

    if (kind == Kind::linear)
        return v;

    if (kind == Kind::squared)
        return v * v;

    // Straight lines between the points, from 0 at velocity 0 to 1 at 127 where no point
    // says otherwise.
    int lowVelocity = 0, highVelocity = 127;
    float low = 0.0f, high = 1.0f;

    for (const auto& [pointVelocity, amplitude] : points)
    {
        if (pointVelocity <= velocity)
        {
            lowVelocity = pointVelocity;
            low = amplitude;
        }
        else
        {
            highVelocity = pointVelocity;
            high = amplitude;
            break;
        }
    }

    if (lowVelocity == velocity || highVelocity == lowVelocity)
        return low;

    return low + (high - low) * (float) (velocity - lowVelocity) / (float) (highVelocity - lowVelocity);
}

juce::String DrumProcessor::VelocityCurve::text() const
{
    if (kind == Kind::linear)
        return "linear";

    if (kind == Kind::squared)
        return "squared";

    juce::StringArray words;

    for (const auto& [velocity, amplitude] : points)
        words.add (juce::String (velocity) + ":" + juce::String (amplitude));

    return words.joinIntoString (" ");
}

DrumProcessor::VelocityCurve DrumProcessor::VelocityCurve::fromText (const juce::String& text)
{
    VelocityCurve curve;

    if (text == "squared")
    {
        curve.kind = Kind::squared;
        return curve;
    }

    std::map<int, float> points;

    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        const auto velocity = word.upToFirstOccurrenceOf (":", false, false);
        const auto amplitude = word.fromFirstOccurrenceOf (":", false, false);
        const auto value = amplitude.getFloatValue();

        if (! word.containsChar (':') || velocity.isEmpty() || velocity.length() > 3 || ! velocity.containsOnly ("0123456789")
            || velocity.getIntValue() > 127 || amplitude.isEmpty() || ! amplitude.containsOnly ("0123456789.-+eE")
            || ! std::isfinite (value))
            return {};

        points[velocity.getIntValue()] = juce::jlimit (0.0f, 1.0f, value);
    }

    if (points.empty())
        return {};

    curve.kind = Kind::points;
    curve.points.assign (points.begin(), points.end());
    return curve;
}

//==============================================================================
DrumProcessor::LayerIndex::LayerIndex (const std::vector<Zone>& zones)
{
    const int n = (int) zones.size();

    // Notes pass the same layers when the same distinct note filters hold them: a note's
    // class is the set of filters that hold it (an audition passes every one).
    std::vector<std::bitset<numNotes>> filters;

    for (const auto& zone : zones)
        if (zone.notes.any() && std::find (filters.begin(), filters.end(), zone.notes) == filters.end())
            filters.push_back (zone.notes);

    std::map<std::vector<bool>, int> classes;
    std::vector<int> representative; // a note of each class, numNotes for the audition's

    for (int note = 0; note <= numNotes; ++note)
    {
        std::vector<bool> held (filters.size());

        for (size_t f = 0; f < filters.size(); ++f)
            held[f] = note == numNotes || filters[f].test ((size_t) note);

        const auto [found, added] = classes.emplace (std::move (held), (int) classes.size());

        if (added)
            representative.push_back (note);

        noteClass[(size_t) note] = (juce::int16) found->second;
    }

    first.assign (classes.size() * 128, -1);

    for (size_t c = 0; c < representative.size(); ++c)
    {
        auto* row = first.data() + c * 128;
        const int note = representative[c] == numNotes ? -1 : representative[c];

        // The next velocity from v on without a layer yet (128: none), with its path halved at
        // each look, so that a layer costs its own new velocities and little more.
        std::array<juce::uint8, 130> open;
        for (int v = 0; v < 130; ++v)
            open[(size_t) v] = (juce::uint8) juce::jmin (v, 128);

        auto nextOpen = [&open] (int v)
        {
            while (open[(size_t) v] != v)
            {
                open[(size_t) v] = open[(size_t) open[(size_t) v]];
                v = open[(size_t) v];
            }
            return v;
        };

        int left = 127; // velocities 1 to 127 without a layer

        for (int l = 0; l < n && left > 0; ++l)
        {
            const auto& zone = zones[(size_t) l];

            if (zone.trigger != Trigger::attack || (note >= 0 && zone.notes.any() && ! zone.notes.test ((size_t) note)))
                continue;

            const int high = juce::jmin (maxVelocity, zone.high);

            for (int v = nextOpen (juce::jmax (minVelocity, zone.low)); v <= high; v = nextOpen (v + 1))
            {
                row[v] = (juce::int16) l;
                open[(size_t) v] = (juce::uint8) (v + 1);
                --left;
            }
        }
    }

    // The alternates: layers of equal zones, each zone's in order.
    std::vector<int> order ((size_t) n);
    std::iota (order.begin(), order.end(), 0);

    auto key = [&zones] (int l)
    {
        const auto& z = zones[(size_t) l];
        std::array<int, 3 * (maxZoneControls + 1) + 1> controls {};
        size_t k = 0;

        for (const auto& c : z.controls)
            for (const int v : { c.number, c.low, c.high })
                controls[k++] = v;

        for (const int v : { z.start.number, z.start.low, z.start.high, (int) z.trigger })
            controls[k++] = v;

        return std::make_tuple (z.low, z.high, z.notes.to_string(), controls);
    };

    std::vector<decltype (key (0))> keys;
    keys.reserve ((size_t) n);

    for (int l = 0; l < n; ++l)
        keys.push_back (key (l));

    std::stable_sort (order.begin(), order.end(), [&keys] (int a, int b) { return keys[(size_t) a] < keys[(size_t) b]; });

    group.assign ((size_t) n, 0);
    groupSize.assign ((size_t) n, 1);
    members.reserve ((size_t) n);

    for (size_t i = 0; i < order.size();)
    {
        size_t j = i;
        while (j < order.size() && keys[(size_t) order[j]] == keys[(size_t) order[i]])
            ++j;

        for (size_t k = i; k < j; ++k)
        {
            group[(size_t) order[k]] = (juce::int16) i;
            groupSize[(size_t) order[k]] = (juce::int16) (j - i);
            members.push_back ((juce::int16) order[k]);
        }

        i = j;
    }

    // The strokes that note-offs and controllers start, and for a slot whose note-on layers
    // ask for controller ranges, each cell's candidates.
    bool controlled = false;

    for (int l = 0; l < n; ++l)
    {
        const auto& zone = zones[(size_t) l];

        if (zone.trigger == Trigger::release && releaseLayers.size() < (size_t) maxTriggered)
            releaseLayers.push_back ((juce::int16) l);
        else if (zone.trigger == Trigger::controller && controllerLayers.size() < (size_t) maxTriggered)
            controllerLayers.push_back ((juce::int16) l);

        controlled = controlled || (zone.trigger == Trigger::attack && zone.hasControls());
    }

    if (! controlled)
        return;

    candidateStart.reserve (representative.size() * 128 + 1);

    for (size_t c = 0; c < representative.size(); ++c)
    {
        const int note = representative[c] == numNotes ? -1 : representative[c];

        for (int v = 0; v < 128; ++v)
        {
            candidateStart.push_back ((juce::int32) candidates.size());
            int count = 0;

            for (int l = 0; l < n && count < maxCandidates; ++l)
            {
                const auto& zone = zones[(size_t) l];

                // The first layer of each zone only: its alternates follow from it.
                if (zone.trigger != Trigger::attack || ! zone.holds (note, v) || members[(size_t) group[(size_t) l]] != l)
                    continue;

                candidates.push_back ((juce::int16) l);
                ++count;

                if (! zone.hasControls())
                    break; // it always answers: the zones after it never would
            }
        }
    }

    candidateStart.push_back ((juce::int32) candidates.size());
}

namespace
{
std::vector<DrumProcessor::Zone> zonesOf (const std::vector<DrumProcessor::Layer>& layers)
{
    std::vector<DrumProcessor::Zone> zones;
    zones.reserve (layers.size());

    for (const auto& layer : layers)
        zones.push_back (layer.zone);

    if (zones.empty())
        zones.emplace_back(); // an empty slot is one layer without a sample

    return zones;
}
} // namespace

int DrumProcessor::chooseLayer (const Track& track, int note, int velocity, Turns& turns, juce::Random& random,
                                const ControllerValues* controls) noexcept
{
    const auto& index = track.index;
    const int c = index.noteClass[(size_t) (note < 0 || note >= numNotes ? numNotes : note)];
    const auto cell = (size_t) c * 128 + (size_t) juce::jlimit (minVelocity, maxVelocity, velocity);
    int first = index.first[cell];

    if (controls != nullptr && ! index.candidateStart.empty())
    {
        // The first zone whose controller ranges the channel's values are in.
        first = -1;

        for (auto k = index.candidateStart[cell]; k < index.candidateStart[cell + 1]; ++k)
        {
            const int l = index.candidates[(size_t) k];

            if (l < track.numLayers() && track.layer (l).zone.holdsControls (*controls))
            {
                first = l;
                break;
            }
        }
    }

    if (first < 0 || first >= track.numLayers())
        return -1;

    const int count = index.groupSize[(size_t) first];
    const auto* alternates = index.members.data() + index.group[(size_t) first];

    auto& last = turns[(size_t) first];
    const int previous = last < count ? last : -1;
    int turn = 0;

    if (count > 1)
    {
        if (track.alternates == Alternates::cycle)
            turn = previous + 1 < count ? previous + 1 : 0; // (previous + 1) % count, without a division
        else if (previous < 0)
            turn = random.nextInt (count);
        else if ((turn = random.nextInt (count - 1)) >= previous)
            ++turn; // any but the one just played
    }

    last = (juce::int16) turn;
    return alternates[turn];
}

float DrumProcessor::strokeGain (float velocity, float response, float gainDb, const float* curveLevels) noexcept
{
    // A straight mix in gain: at 50 % the softest stroke still plays at half level (-6 dB),
    // so a layered kit whose recordings carry their own dynamics keeps them, and the level
    // still follows the hand a little. At 100 % it is exactly velocity / 127, or the curve's.
    if (curveLevels != nullptr)
        velocity = curveLevels[juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f))];

    const float level = response >= 1.0f ? velocity : (1.0f - response) + response * velocity;
    return gainDb == 0.0f ? level : level * juce::Decibels::decibelsToGain (gainDb, -2.0f * maxLayerGainDb);
}

void DrumProcessor::restartAlternates() noexcept
{
    for (auto& t : tracks)
        t.turns = emptyTurns();

    alternateRandom.setSeed (alternateSeed);
}

//==============================================================================
juce::String DrumProcessor::loadLayers (int slot, const std::vector<LayerFile>& files)
{
    const auto count = juce::jmin (files.size(), (size_t) maxLayers);
    std::vector<juce::File> paths;

    for (size_t i = 0; i < count; ++i)
        paths.push_back (files[i].silent ? juce::File() : files[i].file);

    auto decoded = decodeAll (paths);
    std::vector<Layer> layers (count);
    juce::String message;

    for (size_t i = 0; i < count; ++i)
    {
        auto& layer = layers[i];
        layer.sample = std::move (decoded[i].sample);
        layer.file = files[i].silent ? juce::String() : files[i].file.getFullPathName();
        layer.zone = validZone (files[i].zone);
        layer.gainDb = validGainDb (files[i].gainDb);
        layer.tone = validTone (files[i].tone);
        layer.envelope = VoiceShape::valid (files[i].envelope);
        layer.name = files[i].name;
        layer.silent = files[i].silent;
        layer.offMs = validOffMs (files[i].offMs);
        layer.cut = juce::jlimit (0, maxCut, files[i].cut);
        layer.loop = validLoop (files[i].loop);

        if (layer.sample == nullptr && ! layer.silent && message.isEmpty())
            message = i == 0 ? decoded[i].error : unreadableLayerText (layer.file);
    }

    installLayers (slot, std::move (layers), message);
    return message;
}

void DrumProcessor::installLayers (int slot, std::vector<Layer> layers, const juce::String& message)
{
    Layer first = layers.empty() ? Layer() : std::move (layers.front());
    std::vector<Layer> more;

    LayerIndex index (zonesOf (layers));

    if (! layers.empty())
        more.assign (std::make_move_iterator (layers.begin() + 1), std::make_move_iterator (layers.end()));

    {
        const juce::ScopedLock sl (lock);
        auto& track = tracks[(size_t) slot];

        for (auto& v : voices)
        {
            if (v.slot == slot)
            {
                v.active = false;
                v.sample.reset();
                v.converted.reset();
            }
        }

        // The old layers go out through the swaps and are released after the lock, so their
        // memory is never freed while the audio thread is kept waiting.
        std::swap (static_cast<Layer&> (track), first);
        std::swap (track.moreLayers, more);
        std::swap (track.index, index);
        track.turns = emptyTurns();
        track.message = message;
        ++trackChanges;
    }

    convertSlot (slot); // in "Haute", the copies at the host's rate, made here on the loading thread
}

//==============================================================================
void DrumProcessor::setAlternates (int slot, Alternates mode)
{
    const juce::ScopedLock sl (lock);
    tracks[(size_t) slot].alternates = mode;
    tracks[(size_t) slot].turns = emptyTurns();
    ++trackChanges;
}

void DrumProcessor::setLayerZone (int slot, int layer, Zone zone)
{
    zone = validZone (zone);
    std::vector<Zone> zones;
    zones.reserve ((size_t) maxLayers); // so that the copies under the lock allocate nothing

    // The index is made from a copy of the zones without the lock, and goes in with the
    // new zone only if nothing changed the slot meanwhile (else once more from the start).
    for (;;)
    {
        juce::uint32 changes = 0;

        {
            const juce::ScopedLock sl (lock);
            const auto& track = tracks[(size_t) slot];

            if (layer < 0 || layer >= track.numLayers())
                return;

            zones.clear();

            for (int l = 0; l < track.numLayers(); ++l)
                zones.push_back (track.layer (l).zone);

            changes = trackChanges.load();
        }

        zones[(size_t) layer] = zone;
        LayerIndex index (zones);

        const juce::ScopedLock sl (lock);

        if (trackChanges.load() != changes)
            continue;

        auto& track = tracks[(size_t) slot];
        track.layer (layer).zone = zone;
        std::swap (track.index, index);
        track.turns = emptyTurns(); // the zones' alternates may have changed
        ++trackChanges;
        return; // the old index goes after the lock, with `index`
    }
}

void DrumProcessor::setLayerTone (int slot, int layer, Tone tone)
{
    editLayer (*this, slot, layer, [tone] (Track&, Layer& edited) { edited.tone = validTone (tone); });
}

void DrumProcessor::setVelocityCurve (int slot, const VelocityCurve& curve)
{
    // Points in order, one per velocity (the first given wins), within 0-127 and 0-1.
    VelocityCurve copy;
    copy.kind = curve.kind;

    if (curve.kind == VelocityCurve::Kind::points)
    {
        std::map<int, float> points;

        for (const auto& [velocity, amplitude] : curve.points)
            if (velocity >= 0 && velocity <= 127 && std::isfinite (amplitude))
                points.emplace (velocity, juce::jlimit (0.0f, 1.0f, amplitude));

        copy.points.assign (points.begin(), points.end());

        if (copy.points.empty())
            copy = {};
    }

    const auto levels = levelsOf (copy);

    const juce::ScopedLock sl (lock);
    auto& track = tracks[(size_t) slot];
    std::swap (track.curve, copy); // the old points go after the lock
    track.curveLevels = levels;
    ++trackChanges;
}

void DrumProcessor::setLayerGain (int slot, int layer, float gainDb)
{
    editLayer (*this, slot, layer, [gainDb] (Track&, Layer& edited) { edited.gainDb = validGainDb (gainDb); });
}

void DrumProcessor::removeLayer (int slot, int layer)
{
    std::vector<Layer> layers;
    layers.reserve ((size_t) maxLayers); // so that the copies under the lock allocate nothing

    {
        const juce::ScopedLock sl (lock);
        const auto& track = tracks[(size_t) slot];

        if (layer < 0 || layer >= track.numLayers())
            return;

        for (int l = 0; l < track.numLayers(); ++l)
            if (l != layer)
                layers.push_back (track.layer (l));
    }

    // The copies just taken keep the samples alive; the slot may have changed meanwhile,
    // and then this replaces it with what it held a moment ago, as any two loads would.
    installLayers (slot, std::move (layers), {});
}

void DrumProcessor::setVelocityResponse (int slot, float response)
{
    const juce::ScopedLock sl (lock);
    tracks[(size_t) slot].velocityResponse = std::isnan (response) ? 1.0f : juce::jlimit (0.0f, 1.0f, response);
    ++trackChanges;
}

void DrumProcessor::setChokeGroup (int slot, int group)
{
    const juce::ScopedLock sl (lock);
    tracks[(size_t) slot].chokeGroup = juce::jlimit (0, numChokeGroups, group);
    ++trackChanges;
}

void DrumProcessor::setChokeTime (float milliseconds)
{
    chokeMs = std::isnan (milliseconds) ? defaultChokeMs : juce::jlimit (minChokeMs, maxChokeMs, milliseconds);
}

void DrumProcessor::setShape (int slot, const VoiceShape& shape)
{
    const auto valid = VoiceShape::valid (shape);
    const juce::ScopedLock sl (lock);
    tracks[(size_t) slot].shape = valid;
    ++trackChanges;
}

void DrumProcessor::setLayerEnvelope (int slot, int layer, const VoiceShape::Envelope& envelope)
{
    const auto valid = VoiceShape::valid (envelope);
    editLayer (*this, slot, layer, [valid] (Track&, Layer& edited) { edited.envelope = valid; });
}

VoiceShape DrumProcessor::shapeOf (int slot) const
{
    const juce::ScopedLock sl (lock);
    return tracks[(size_t) slot].shape;
}

void DrumProcessor::setHumanizer (const VoiceShape::Humanizer& h)
{
    const auto valid = VoiceShape::valid (h);
    int latency = 0;
    {
        const juce::ScopedLock sl (lock);
        humanizer = valid;
        latency = humanizerLatencyFor (valid, rate);
        humanizerLatency = latency;
        ++trackChanges;
    }

    // The host hears of it off the lock (it may ask the processor anything in return).
    setLatencySamples (latency);
}

int DrumProcessor::humanizerLatencyFor (const VoiceShape::Humanizer& h, double sampleRate) noexcept
{
    return h.both && h.timingMs > 0.0f ? juce::roundToInt ((double) h.timingMs * 0.001 * sampleRate) : 0;
}

VoiceShape::Humanizer DrumProcessor::getHumanizer() const
{
    const juce::ScopedLock sl (lock);
    return humanizer;
}

//==============================================================================
float DrumProcessor::validOffMs (float milliseconds) noexcept
{
    return std::isnan (milliseconds) || milliseconds <= 0.0f ? 0.0f : juce::jlimit (minChokeMs, maxChokeMs, milliseconds);
}

void DrumProcessor::setLayerSilent (int slot, int layer, bool silent)
{
    editLayer (*this, slot, layer, [silent] (Track&, Layer& edited) { edited.silent = silent; });
}

void DrumProcessor::setLayerOffTime (int slot, int layer, float milliseconds)
{
    const auto valid = validOffMs (milliseconds);
    editLayer (*this, slot, layer, [valid] (Track&, Layer& edited) { edited.offMs = valid; });
}

void DrumProcessor::setLayerCut (int slot, int layer, int cut)
{
    const auto valid = juce::jlimit (0, maxCut, cut);
    editLayer (*this, slot, layer, [valid] (Track&, Layer& edited) { edited.cut = valid; });
}

void DrumProcessor::setLayerLoop (int slot, int layer, Loop loop)
{
    const auto valid = validLoop (loop);
    editLayer (*this, slot, layer, [valid] (Track&, Layer& edited) { edited.loop = valid; });
}

void DrumProcessor::setControllers (const Controllers& settings)
{
    const juce::ScopedLock sl (lock);
    controllers = settings;
    resetControllers();
    ++trackChanges;
}

DrumProcessor::Controllers DrumProcessor::getControllers() const
{
    const juce::ScopedLock sl (lock);
    return controllers;
}
