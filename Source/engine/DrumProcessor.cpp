#include "DrumProcessor.h"

#include "engine/ClapDrumProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

//==============================================================================
const char* const DrumProcessor::keys[numKeys] = { "volume", "pan",  "cutoff", "resonance", "start", "end",
                                                    "fade",   "mute", "solo",   "reverse",   "pitch" };

// Indexed by slot. These names also begin the parameter names and name the slots' output buses.
const juce::StringArray DrumProcessor::slotNames { "Kick",  "Snare", "Rim",   "Clap",  "HH Closed",
                                                   "HH Open", "Tom 1", "Tom 2", "Tom 3", "Perc" };

// In slot order, not ascending: Rim, slot 2, has note 37 while Snare, slot 1, has 38.
const int DrumProcessor::notes[numSlots] = { 36, 38, 37, 39, 42, 46, 48, 45, 43, 49 };

// The accented letters are written as UTF-8 bytes, so the text must go through fromUTF8. The 120
// seconds it names must agree with maxSampleSeconds.
const juce::String DrumProcessor::unreadableText =
    juce::String::fromUTF8 ("Sample illisible ou sup\xc3\xa9rieur \xc3\xa0 120 secondes");
const juce::String DrumProcessor::readFailedText = "Lecture impossible";

//==============================================================================
DrumProcessor::DrumProcessor()
    : juce::AudioProcessor (buses()),
      parameters (*this, nullptr, juce::Identifier (stateType), layout()),
      renderer (createRenderer())
{
    formatManager.registerBasicFormats();

    for (int s = 0; s < numSlots; ++s)
        for (int k = 0; k < numKeys; ++k)
            handles[(size_t) s][(size_t) k] = parameters.getRawParameterValue (id (s, keys[k]));

    chokeAllHandle = parameters.getRawParameterValue ("chokeAll");
    latestVoice.fill (-1);
    restartAlternates();
    restartHumanizer();
    resetControllers();

    // The filters hold per-channel memory that only exists once prepared; giving them a
    // default preparation keeps a host that renders before prepareToPlay from crashing.
    resetFilters (rate, 512);
    processorLayoutsChanged();
}

juce::AudioProcessor::BusesProperties DrumProcessor::buses()
{
    auto result = BusesProperties().withOutput ("Stereo", juce::AudioChannelSet::stereo(), true);

    // The LV2 wrapper switches on every bus a plug-in declares, and hosts that connect only
    // the first two ports (Ardour, lilv) would then hear nothing from the slots that moved
    // to their own ports: as LV2 the plug-in keeps its one stereo output. The wrapper says
    // what it is before it creates the processor, for the plug-in and for its manifest.
    // An Audio Unit has no disabled buses either: there the host adds them (canAddBus).
    // Nor has a CLAP: its wrapper gives the host every bus as an active port, with no
    // way to switch one off, and names itself only while it creates the processor.
    const auto wrapper = juce::PluginHostType::getPluginLoadedAs();

    if (wrapper == juce::AudioProcessor::wrapperType_LV2 || wrapper == juce::AudioProcessor::wrapperType_AudioUnit
        || clap_juce_extensions::clap_properties::building_clap)
        return result;

    for (const auto& name : slotNames)
        result = result.withOutput (name, juce::AudioChannelSet::stereo(), false);

    return result;
}

DrumProcessor::~DrumProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout DrumProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    for (int s = 0; s < numSlots; ++s)
    {
        const auto name = slotNames[s];

        auto addFloat = [&] (const char* key, float minimum, float maximum, float defaultValue, float skew)
        {
            result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id (s, key), 1 },
                                                                     name + " " + key,
                                                                     juce::NormalisableRange<float> (minimum, maximum, 0.0f, skew),
                                                                     defaultValue));
        };

        addFloat ("volume", 0.0f, 1.0f, 0.7f, 1.0f);
        addFloat ("pan", -1.0f, 1.0f, 0.0f, 1.0f);
        addFloat ("cutoff", 20.0f, maxCutoff, maxCutoff, 0.25f);
        addFloat ("resonance", 0.5f, 5.0f, 0.707f, 1.0f);
        addFloat ("start", 0.0f, 1.0f, 0.0f, 1.0f);
        addFloat ("end", 0.0f, 1.0f, 1.0f, 1.0f);
        addFloat ("fade", 0.0f, 1.0f, 0.01f, 1.0f);

        for (auto* key : { "mute", "solo" })
            result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id (s, key), 1 }, name + " " + key, false));
    }

    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "dark", 1 }, "Dark theme", false));

    for (int s = 0; s < numSlots; ++s)
        result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id (s, "reverse"), 1 },
                                                                slotNames[s] + " reverse", false));

    for (int s = 0; s < numSlots; ++s)
        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id (s, "pitch"), 1 },
                                                                 slotNames[s] + " pitch",
                                                                 juce::NormalisableRange<float> (-12.0f, 12.0f, 0.01f, 1.0f),
                                                                 0.0f));

    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "choke56", 1 }, "Legacy choke (unused)", false));
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "chokeAll", 1 }, "Choke all sounds", false));

    return result;
}

juce::String DrumProcessor::id (int slot, const juce::String& key)
{
    return juce::String (slot) + "_" + key;
}

// Compares the key with each word in turn. Only the key is checked: `slot` must already lie within
// 0 to 9.
float DrumProcessor::value (int slot, const char* key) const noexcept
{
    if (key == nullptr)
        return 0.0f;

    for (int k = 0; k < numKeys; ++k)
        if (std::strcmp (key, keys[k]) == 0)
            return handles[(size_t) slot][(size_t) k]->load();

    return 0.0f;
}

//==============================================================================
juce::String DrumProcessor::load (int slot, const juce::File& file)
{
    auto decoded = decode (file);

    // Nothing has been touched yet, so a slot whose new file cannot be read keeps what it had.
    if (decoded.sample == nullptr)
        return decoded.error;

    // A single layer with the default zone and gain: every velocity, every note of the slot, 0 dB.
    std::vector<Layer> layers (1);
    layers[0].sample = std::move (decoded.sample);
    layers[0].file = file.getFullPathName();
    installLayers (slot, std::move (layers), {});
    return {};
}

// Ignores a path that is not an existing folder. The slot is checked only from above because a
// negative one means all slots.
void DrumProcessor::setSampleFolder (const juce::File& folder, int slot)
{
    if (! folder.isDirectory() || slot >= numSlots)
        return;

    const auto path = folder.getFullPathName();
    const juce::ScopedLock sl (lock);

    if (slot < 0)
    {
        for (auto& t : tracks)
            t.folder = path;
    }
    else
    {
        tracks[(size_t) slot].folder = path;
    }

    ++trackChanges;
}

//==============================================================================
const juce::String DrumProcessor::getName() const { return "TAVO DRUM BOX"; }

// Prepares every filter for two channels and at least one frame, even if the host announces a
// block size of 0. The renderer keeps the filters' running state in its own bank, so that has to
// be cleared as well.
void DrumProcessor::resetFilters (double sampleRate, int maximumBlockSize)
{
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };

    for (auto& f : filters)
    {
        f.prepare (spec);
        f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }

    clearFilterMemory();
}

void DrumProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host may prepare on its own thread while the message thread loads a sample:
    // the voices are only ever changed under the lock.
    {
        const juce::ScopedLock sl (lock);

        rate = sampleRate;
        resetFilters (sampleRate, maximumExpectedSamplesPerBlock);
        setOwnOutputs (ownOutputChannels());

        for (auto& v : voices)
        {
            v.active = false;
            v.sample.reset();
            v.converted.reset();
        }

        restartAlternates();
        restartHumanizer();
        humanizerLatency = humanizerLatencyFor (humanizer, rate);
        resetControllers();
    }

    // The humanizer's latency follows the rate; the host hears of it off the lock.
    setLatencySamples (humanizerLatency.load());

    // Copies made for another rate are made again (and nothing is done at the same rate).
    for (int s = 0; s < numSlots; ++s)
        convertSlot (s);
}

void DrumProcessor::releaseResources() {}
double DrumProcessor::getTailLengthSeconds() const { return maxSampleSeconds; }
bool DrumProcessor::acceptsMidi() const { return true; }
bool DrumProcessor::producesMidi() const { return false; }
bool DrumProcessor::hasEditor() const { return true; }
int DrumProcessor::getNumPrograms() { return 1; }
int DrumProcessor::getCurrentProgram() { return 0; }
void DrumProcessor::setCurrentProgram (int) {}

// Accepts a layout only with a stereo main output, no enabled input, and each further output
// either off or stereo.
bool DrumProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    for (const auto& input : layouts.inputBuses)
        if (! input.isDisabled())
            return false;

    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
        if (! (layouts.outputBuses[bus].isDisabled() || layouts.outputBuses[bus] == juce::AudioChannelSet::stereo()))
            return false;

    return true;
}

// A slot whose bus does not exist, is disabled or is not stereo keeps -1 and plays in the main
// pair. Disabled buses take up no channels: with only Snare's enabled, Snare gets channel 2, right
// after the main pair.
std::array<int, DrumProcessor::numSlots> DrumProcessor::ownOutputChannels() const
{
    std::array<int, numSlots> result;
    result.fill (-1);

    for (int s = 0; s < numSlots; ++s)
        if (const auto* bus = getBus (false, s + 1))
            if (bus->isEnabled() && bus->getNumberOfChannels() == 2)
                result[(size_t) s] = bus->getChannelIndexInProcessBlockBuffer (0);

    return result;
}

bool DrumProcessor::canAddBus (bool isInput) const
{
    return ! isInput && wrapperType == wrapperType_AudioUnit && getBusCount (false) < 1 + numSlots;
}

// The count must stay above 1, so the main output can never be removed.
bool DrumProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && wrapperType == wrapperType_AudioUnit && getBusCount (false) > 1;
}

bool DrumProcessor::canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& properties)
{
    if (! (isAddingBuses ? canAddBus (isInput) : canRemoveBus (isInput)))
        return false;

    // The count is read before the bus is added: with only the main output present it is 1, which
    // gives index 0, "Kick".
    if (isAddingBuses)
        properties = { slotNames[getBusCount (false) - 1], juce::AudioChannelSet::stereo(), true };

    return true;
}

// In the standalone app the buffer channel is replaced by the slot's fixed device channel: with
// only Snare enabled, 4 is stored instead of 2. The renderer takes its channels from
// prepareToPlay, not from here.
void DrumProcessor::processorLayoutsChanged()
{
    const auto channels = ownOutputChannels();
    const bool standalone = wrapperType == wrapperType_Standalone;

    for (int s = 0; s < numSlots; ++s)
        ownOutputs[(size_t) s] = standalone && channels[(size_t) s] >= 0 ? standaloneChannel (s) : channels[(size_t) s];
}

//==============================================================================
void DrumProcessor::trigger (int slot, float velocity, int note) noexcept
{
    auto& track = tracks[(size_t) slot];
    const int strength = juce::jlimit (minVelocity, maxVelocity, juce::roundToInt (velocity * 127.0f));

    // A note reads the controllers of its channel; an audition (no note) passes every range.
    const auto* controls = note >= 0 ? &controllerValues[(size_t) (eventChannel & 15)] : nullptr;

    if (const int chosen = chooseLayer (track, note, strength, track.turns, alternateRandom, controls); chosen >= 0)
        play (slot, chosen, velocity, note);
}

DrumProcessor::Voice& DrumProcessor::allocateVoice (int slot, int note) noexcept
{
    const auto& rule = tracks[(size_t) slot].shape.voices;

    // The slot's own voices: with self-choke every one still ringing fades; with a limit,
    // those beyond it less one (room for this stroke), oldest or quietest first.
    if (rule.selfChoke || rule.limit > 0)
    {
        const double frames = chokeFrames();
        int ringing = 0;

        for (auto& v : voices)
            if (v.active && v.slot == slot && ! v.fading())
            {
                if (rule.selfChoke)
                    fadeVoice (v, frames);
                else
                    ++ringing;
            }

        for (; rule.limit > 0 && ringing >= rule.limit; --ringing)
        {
            Voice* stolen = nullptr;
            float quietest = 0.0f;

            for (auto& v : voices)
            {
                if (! v.active || v.slot != slot || v.fading())
                    continue;

                if (rule.steal == VoiceShape::Voices::Steal::oldest)
                {
                    if (stolen == nullptr || v.serial - stolen->serial > 0x80000000u) // wraps as the counter does
                        stolen = &v;
                }
                else if (const float level = levelNow (v); stolen == nullptr || level < quietest)
                {
                    stolen = &v;
                    quietest = level;
                }
            }

            fadeVoice (*stolen, frames);
        }
    }

    // The free voice with the lowest index; with none, voice 0, cut at once. Hosts and
    // projects know the pool by that rule (a 65th sound replaces the first), so it stays
    // as it is: a slot that should not cut wants a voice limit, whose steals fade.
    Voice* voice = &voices[0];

    for (auto& v : voices)
        if (! v.active)
        {
            voice = &v;
            break;
        }

    voice->serial = ++voicesStarted;
    voice->note = note;
    return *voice;
}

void DrumProcessor::play (int slot, int layerIndex, float velocity, int note) noexcept
{
    const auto& track = tracks[(size_t) slot];
    const auto& layer = track.layer (layerIndex);
    const auto& sample = layer.sample;

    if (sample == nullptr)
    {
        // A stroke that only chokes: its slot's own voices fade with the group's.
        if (layer.silent && track.chokeGroup > 0 && chokeAllHandle->load() <= 0.5f)
            chokeGroup (slot, true);

        return;
    }

    if (chokeAllHandle->load() > 0.5f)
    {
        for (auto& v : voices)
            v.active = false;

        for (auto& f : filters)
            f.reset();

        clearFilterMemory();
    }
    else if (track.chokeGroup > 0)
    {
        chokeGroup (slot);
    }

    // The layer's class within the slot ends the slot's ringing strokes of that class.
    if (layer.cut > 0)
        for (auto& v : voices)
            if (v.active && v.slot == slot && v.cut == layer.cut && ! v.fading())
                fadeVoice (v, (double) (v.offMs > 0.0f ? v.offMs : chokeMs.load()) * 0.001 * rate);

    auto* voice = &allocateVoice (slot, note);

    voice->sample = sample;
    voice->active = true;
    voice->slot = slot;
    voice->gain = strokeGain (velocity, track.velocityResponse, layer.gainDb,
                              track.curve.kind == VelocityCurve::Kind::linear ? nullptr : track.curveLevels.data());
    voice->gainRight = voice->gain;

    // The layer's own pan, by the slot's law scaled to unity at the centre (its power kept).
    const auto& tone = layer.tone;

    if (tone.pan != 0.0f)
    {
        const float g = voice->gain;
        voice->gain = g * std::sqrt (1.0f - tone.pan);
        voice->gainRight = g * std::sqrt (1.0f + tone.pan);
    }

    voice->ratio = tone.pitch == 0.0f ? 1.0 : std::exp2 ((double) tone.pitch / 12.0);

    // What the velocity moves besides the level: each amount 0 changes nothing.
    const auto& shape = track.shape;
    const auto& moves = shape.velocity;

    if (moves.pitch != 0.0f)
        voice->ratio *= std::exp2 ((double) (moves.pitch * velocity) / 12.0);

    const auto& envelope = layer.envelope.on ? layer.envelope : shape.envelope;
    voice->shaped = envelope.on || shape.pitch.isOn();
    noteShape (slot, moves.cutoff * (velocity - 1.0f), voice->shaped);

    if (voice->shaped)
        voice->shape.start (envelope, shape.pitch, 1.0f + moves.decay * (velocity - 1.0f), rate);
    voice->chokeEnd = std::numeric_limits<double>::infinity();
    voice->chokeFade = 0.0f;
    voice->offMs = layer.offMs;
    voice->cut = layer.cut;

    auto& shown = activity[(size_t) slot];
    shown.velocity.store (velocity, std::memory_order_relaxed);
    shown.hits.fetch_add (1, std::memory_order_relaxed);
    latestVoice[(size_t) slot] = (int) (voice - voices.data());
    // Through the handles: trigger runs on the audio thread, value() compares key texts.
    const auto& h = handles[(size_t) slot];
    voice->reverse = h[reverseKey]->load() > 0.5f;
    const int frames = sample->buffer.getNumSamples();

    if (tone.startFrame == 0 && tone.endFrame == 0)
    {
        voice->windowLength = -1.0;
        voice->position = (double) (h[startKey]->load() * (float) (frames - 1));
    }
    else
    {
        // The layer's part of the file, at least one frame long, within the file.
        const juce::int64 top = frames - 1;
        const juce::int64 first = std::clamp<juce::int64> (tone.startFrame, 0, top - 1);
        const juce::int64 last = tone.endFrame > first && tone.endFrame < top ? tone.endFrame : top;
        voice->windowStart = (double) first;
        voice->windowLength = (double) (last - first);
        voice->position = voice->windowStart + (double) h[startKey]->load() * voice->windowLength;
    }

    // A softer stroke starts later in the sample (or earlier, with a negative amount), by
    // the file's own frames, within the layer's part of the file.
    if (moves.startMs != 0.0f)
    {
        const double lowest = voice->windowLength < 0.0 ? 0.0 : voice->windowStart;
        const double highest = voice->windowLength < 0.0 ? (double) (frames - 1) : voice->windowStart + voice->windowLength;
        const double moved = (double) (moves.startMs * (1.0f - velocity)) * 0.001 * sample->sampleRate;
        voice->position = juce::jlimit (lowest, highest, voice->position + moved);
    }

    // A note that can be held loops its layer's loop (Loop); an audition or a stroke no
    // note-off ends (note -1), a reversed one or one starting past the loop plays once.
    // Whether the loop lies within the part of the file the voice plays, the renderer
    // checks span by span, as the markers move.
    const auto& loop = layer.loop;
    voice->looping = false;

    if (loop.isSet() && note >= 0 && envelope.on && envelope.mode == VoiceShape::Envelope::Mode::gate
        && ! voice->reverse && voice->position < (double) loop.end && loop.end < frames)
    {
        voice->looping = true;
        loopOf (*voice) = { (double) loop.start, (double) (loop.end - loop.start), loop.mode == Loop::Mode::sustain };
    }

    // "Haute" once the layer's copies are ready for this sample and rate (until then the
    // note plays in "Standard"). Whatever the voice held, its layer holds too.
    const auto& converted = layer.converted;
    const bool high = converted != nullptr && converted->source == sample && converted->rate == rate;
    voice->converted = high ? converted : nullptr;

    if (high)
    {
        voice->position *= converted->scale;

        if (voice->looping)
        {
            loopOf (*voice).start *= converted->scale;
            loopOf (*voice).length *= converted->scale;
        }
    }
}

void DrumProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    if (! lock.tryEnter())
    {
        midi.clear();
        return;
    }

    renderBlock (buffer, midi);
    showActivity (buffer);

    midi.clear();
    lock.exit();
}

// The main pair's peaks and the playheads, once per block for the window; the slots'
// peaks are taken by the renderer, which alone sees each slot's sound apart.
void DrumProcessor::showActivity (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Nobody looks: the playheads say "stopped" once, so that a window opened later does not
    // show where a sound was when the last one closed.
    if (watchers.load (std::memory_order_relaxed) == 0)
    {
        if (playheadsShown)
            for (auto& a : activity)
                a.playhead.store (-1.0f, std::memory_order_relaxed);

        playheadsShown = false;
        return;
    }

    playheadsShown = true;

    // Without a voice the main pair carries at most a filter's last ringing: not worth a
    // look at every frame of every idle block.
    bool sounding = false;

    for (const auto& v : voices)
        sounding = sounding || v.active;

    for (int c = 0; c < (sounding ? juce::jmin (2, buffer.getNumChannels()) : 0); ++c)
    {
        const float level = buffer.getMagnitude (c, 0, buffer.getNumSamples());
        auto& peak = mainPeak[(size_t) c];

        if (level > peak.load (std::memory_order_relaxed))
            peak.store (level, std::memory_order_relaxed);
    }

    for (int s = 0; s < numSlots; ++s)
    {
        const int index = latestVoice[(size_t) s];
        const Voice* v = index >= 0 ? &voices[(size_t) index] : nullptr;
        float where = -1.0f;

        if (v != nullptr && v->active && v->slot == s && v->sample != nullptr)
        {
            const double frames = v->sample->buffer.getNumSamples() * (v->converted != nullptr ? v->converted->scale : 1.0);
            where = (float) juce::jlimit (0.0, 1.0, heardPosition (*v) / juce::jmax (1.0, frames - 1.0));
        }

        activity[(size_t) s].playhead.store (where, std::memory_order_relaxed);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (clap_juce_extensions::clap_properties::building_clap)
        return new ClapDrumProcessor();

    return new DrumProcessor();
}
