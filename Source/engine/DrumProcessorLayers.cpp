#include "DrumProcessor.h"

#include <cmath>

// A slot's layers and the settings beside them. The choice of a layer is made at note-on, on
// the audio thread, by one walk over the slot's own layers; everything that changes the
// layers happens on other threads, under the lock, as a sample's load does.

namespace
{
// "Aléatoire" draws from one generator per instance, started again from this seed, so that
// a render is the same on every run.
constexpr juce::int64 alternateSeed = 0x7461766f;

} // namespace

DrumProcessor::Zone DrumProcessor::validZone (Zone zone) noexcept
{
    zone.low = juce::jlimit (minVelocity, maxVelocity, zone.low);
    zone.high = juce::jlimit (zone.low, maxVelocity, zone.high);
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
int DrumProcessor::chooseLayer (const Track& track, int note, int velocity, Turns& turns, juce::Random& random) noexcept
{
    const int n = track.numLayers();
    int first = 0;

    while (first < n && ! track.layer (first).zone.holds (note, velocity))
        ++first;

    if (first == n)
        return -1;

    const auto& zone = track.layer (first).zone;
    int count = 0;

    for (int i = first; i < n; ++i)
        count += track.layer (i).zone == zone ? 1 : 0;

    auto& last = turns[(size_t) first];
    const int previous = last < count ? last : -1;
    int turn = 0;

    if (count > 1)
    {
        if (track.alternates == Alternates::cycle)
            turn = (previous + 1) % count;
        else if (previous < 0)
            turn = random.nextInt (count);
        else if ((turn = random.nextInt (count - 1)) >= previous)
            ++turn; // any but the one just played
    }

    last = (juce::int8) turn;

    for (int i = first; i < n; ++i)
        if (track.layer (i).zone == zone && turn-- == 0)
            return i;

    return first;
}

float DrumProcessor::strokeGain (float velocity, float response, float gainDb) noexcept
{
    // A straight mix in gain: at 50 % the softest stroke still plays at half level (-6 dB),
    // so a layered kit whose recordings carry their own dynamics keeps them, and the level
    // still follows the hand a little. At 100 % it is exactly velocity / 127.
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
        paths.push_back (files[i].file);

    auto decoded = decodeAll (paths);
    std::vector<Layer> layers (count);
    juce::String message;

    for (size_t i = 0; i < count; ++i)
    {
        auto& layer = layers[i];
        layer.sample = std::move (decoded[i].sample);
        layer.file = files[i].file.getFullPathName();
        layer.zone = validZone (files[i].zone);
        layer.gainDb = validGainDb (files[i].gainDb);

        if (layer.sample == nullptr && message.isEmpty())
            message = i == 0 ? decoded[i].error : unreadableLayerText (layer.file);
    }

    installLayers (slot, std::move (layers), message);
    return message;
}

void DrumProcessor::installLayers (int slot, std::vector<Layer> layers, const juce::String& message)
{
    Layer first = layers.empty() ? Layer() : std::move (layers.front());
    std::vector<Layer> more;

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
