#include "DrumProcessor.h"
#include "DrumEditor.h"

#include <cmath>
#include <limits>

//==============================================================================
const char* const DrumProcessor::keys[numKeys] = { "volume", "pan",  "cutoff", "resonance", "start", "end",
                                                    "fade",   "mute", "solo",   "reverse",   "pitch" };

const juce::StringArray DrumProcessor::slotNames { "Kick",  "Snare", "Rim",   "Clap",  "HH Closed",
                                                   "HH Open", "Tom 1", "Tom 2", "Tom 3", "Perc" };

const int DrumProcessor::notes[numSlots] = { 36, 38, 37, 39, 42, 46, 48, 45, 43, 49 };

const juce::String DrumProcessor::unreadableText =
    juce::String::fromUTF8 ("Sample illisible ou sup\xc3\xa9rieur \xc3\xa0 120 secondes");
const juce::String DrumProcessor::readFailedText = "Lecture impossible";

//==============================================================================
DrumProcessor::DrumProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), layout())
{
    formatManager.registerBasicFormats();

    for (int s = 0; s < numSlots; ++s)
        for (int k = 0; k < numKeys; ++k)
            handles[(size_t) s][(size_t) k] = parameters.getRawParameterValue (id (s, keys[k]));

    chokeAllHandle = parameters.getRawParameterValue ("chokeAll");

    // The filters hold per-channel memory that only exists once prepared; giving them a
    // default preparation keeps a host that renders before prepareToPlay from crashing.
    resetFilters (rate, 512);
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
        addFloat ("cutoff", 20.0f, 20000.0f, 20000.0f, 0.25f);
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
    if (! containerFits (file))
        return unreadableText;

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
        return unreadableText;

    const auto frames = reader->lengthInSamples;
    const auto fileRate = reader->sampleRate;

    // A reader without channels, or with a rate that is not a positive finite number
    // (AIFF stores it as an 80-bit float), would leave a voice that never ends or
    // outputs NaN; such a file is as unreadable as a missing one.
    if (reader->numChannels == 0 || ! std::isfinite (fileRate) || fileRate <= 0.0
        || frames < minSampleFrames || maxSampleSeconds * fileRate < (double) frames
        || frames > std::numeric_limits<int>::max()
        || frames * juce::jmin ((juce::int64) reader->numChannels, (juce::int64) 2) * (juce::int64) sizeof (float) > maxSampleBytes)
        return unreadableText;

    // The framework's WAV and AIFF readers go through a file in steps of 5760 bytes and never
    // advance when one frame is wider than that (thousands of channels, or a 16-bit channel
    // count read as negative): reading such a file would never return, so it fails here.
    constexpr juce::uint64 readerStepBytes = 480 * 3 * 4;

    // It also reads a WAV channel count as a signed 16-bit number: a count above 32767
    // arrives near 2^32, and with a bit depth that makes the frame width wrap to a small
    // number its reader writes outside its buffers. A reader naming no bit depth converts nothing.
    if ((juce::uint64) reader->numChannels * reader->bitsPerSample > 8 * readerStepBytes
        || reader->numChannels > 32767u || reader->bitsPerSample == 0)
        return readFailedText;

    auto sample = std::make_shared<Sample>();
    sample->sampleRate = fileRate;

    try
    {
        // numChannels is unsigned and may come from a header as any 32-bit value.
        // Cleared, so that frames a reader does not convert are silence, not old memory.
        sample->buffer.setSize (reader->numChannels >= 2 ? 2 : 1, (int) frames, false, true);
    }
    catch (const std::bad_alloc&)
    {
        return readFailedText;
    }

    if (! reader->read (&sample->buffer, 0, (int) frames, 0, true, true))
        return readFailedText;

    // A float file may hold NaN, infinities or absurd values. One of them would reach the
    // output, and the slot's filter would give NaN from then on, until the next
    // prepareToPlay: they become silence, and the rest is kept far beyond any real
    // recording (+120 dB over full scale) but where no sum of voices can overflow.
    for (int c = 0; c < sample->buffer.getNumChannels(); ++c)
    {
        auto* data = sample->buffer.getWritePointer (c);

        for (int i = 0; i < (int) frames; ++i)
            data[i] = std::isfinite (data[i]) ? juce::jlimit (-maxSampleMagnitude, maxSampleMagnitude, data[i]) : 0.0f;
    }

    reader.reset();
    SamplePtr previous;

    {
        const juce::ScopedLock sl (lock);

        for (auto& v : voices)
        {
            if (v.slot == slot)
            {
                v.active = false;
                v.sample.reset();
            }
        }

        // The old sample is released after the lock, so its memory is never freed
        // while the audio thread is kept waiting.
        previous = std::move (tracks[(size_t) slot].sample);
        tracks[(size_t) slot].sample = std::move (sample);
        tracks[(size_t) slot].file = file.getFullPathName();
        tracks[(size_t) slot].message = {};
        ++trackChanges;
    }

    return {};
}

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

void DrumProcessor::resetFilters (double sampleRate, int maximumBlockSize)
{
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };

    for (auto& f : filters)
    {
        f.prepare (spec);
        f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }
}

void DrumProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host may prepare on its own thread while the message thread loads a sample:
    // the voices are only ever changed under the lock.
    const juce::ScopedLock sl (lock);

    rate = sampleRate;
    resetFilters (sampleRate, maximumExpectedSamplesPerBlock);

    for (auto& v : voices)
    {
        v.active = false;
        v.sample.reset();
    }
}

void DrumProcessor::releaseResources() {}
double DrumProcessor::getTailLengthSeconds() const { return maxSampleSeconds; }
bool DrumProcessor::acceptsMidi() const { return true; }
bool DrumProcessor::producesMidi() const { return false; }
bool DrumProcessor::hasEditor() const { return true; }
int DrumProcessor::getNumPrograms() { return 1; }
int DrumProcessor::getCurrentProgram() { return 0; }
void DrumProcessor::setCurrentProgram (int) {}

juce::AudioProcessorEditor* DrumProcessor::createEditor()
{
    return new DrumEditor (*this);
}

bool DrumProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

//==============================================================================
void DrumProcessor::trigger (int slot, float velocity) noexcept
{
    const auto& sample = tracks[(size_t) slot].sample;

    if (sample == nullptr)
        return;

    if (chokeAllHandle->load() > 0.5f)
    {
        for (auto& v : voices)
            v.active = false;

        for (auto& f : filters)
            f.reset();
    }

    auto* voice = &voices[0];

    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            break;
        }
    }

    voice->sample = sample;
    voice->active = true;
    voice->slot = slot;
    voice->gain = velocity;
    voice->reverse = value (slot, "reverse") > 0.5f;
    voice->position = (double) (value (slot, "start") * (float) (sample->buffer.getNumSamples() - 1));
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

    renderFrames (buffer, midi);

    midi.clear();
    lock.exit();
}

namespace
{
    bool isNoteOn (const juce::uint8* data, int size) noexcept
    {
        return size >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;
    }

    bool stopsAllSound (const juce::uint8* data, int size) noexcept
    {
        return size >= 2 && (data[0] & 0xf0) == 0xb0 && (data[1] == 123 || data[1] == 120);
    }
} // namespace

// Works frame by frame so that every MIDI event acts at its exact frame. Called with
// `lock` held; MIDI is read from its raw bytes so that no message object is built.
void DrumProcessor::renderFrames (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    std::array<double, numSlots> pitchRatio {};
    bool anySolo = false;

    for (int s = 0; s < numSlots; ++s)
        anySolo = anySolo || value (s, "solo") > 0.5f;

    const float cutoffLimit = (float) rate * 0.45f;

    for (int s = 0; s < numSlots; ++s)
    {
        const float p = value (s, "pitch");
        pitchRatio[(size_t) s] = std::abs (p) < 0.005f ? 1.0 : std::exp2 ((double) p / 12.0);

        const float cutoff = value (s, "cutoff");
        filters[(size_t) s].setCutoffFrequency (cutoff < cutoffLimit ? cutoff : cutoffLimit);
        filters[(size_t) s].setResonance (value (s, "resonance"));

        if (tracks[(size_t) s].audition.exchange (false))
            trigger (s, 1.0f);
    }

    const int numFrames = buffer.getNumSamples();
    auto* outLeft = buffer.getWritePointer (0);
    auto* outRight = buffer.getWritePointer (buffer.getNumChannels() > 1 ? 1 : 0);
    const float fadeInFrames = (float) (rate * 0.001);

    auto event = midi.cbegin();
    const auto lastEvent = midi.cend();

    for (int i = 0; i < numFrames; ++i)
    {
        for (; event != lastEvent && (*event).samplePosition <= i; ++event)
        {
            const auto meta = *event;

            if (isNoteOn (meta.data, meta.numBytes))
            {
                const float velocity = (float) meta.data[2] * (1.0f / 127.0f);

                for (int s = 0; s < numSlots; ++s)
                    if (notes[s] == meta.data[1])
                        trigger (s, velocity);
            }
            else if (stopsAllSound (meta.data, meta.numBytes))
            {
                for (auto& v : voices)
                    v.active = false;
            }
        }

        std::array<float, numSlots> accLeft {}, accRight {};

        for (auto& v : voices)
        {
            if (! v.active)
                continue;

            const int s = v.slot;
            const auto& data = v.sample->buffer;
            const int n = data.getNumSamples();
            const auto& h = handles[(size_t) s];

            const double e = (double) (h[endKey]->load() * (float) (n - 1));
            const double b = (double) (h[startKey]->load() * (float) (n - 1));

            if (v.position >= e)
            {
                v.active = false;
                continue;
            }

            double r = v.reverse ? (e + b) - v.position : v.position;
            r = r < 0.0 ? 0.0 : juce::jmin (r, (double) (n - 1));

            const int k = (int) r;
            const float f = (float) (r - k);
            const int k2 = juce::jmin (k + 1, n - 1);

            const float fadeLength = h[fadeKey]->load() * (float) juce::jmax (e - b, 0.0);
            const float gainOut = fadeLength <= 0.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, (float) (e - v.position) / fadeLength);
            const float gainIn = juce::jlimit (0.0f, 1.0f, (float) (v.position - b) / fadeInFrames + 0.001f);
            const float envelope = gainOut * gainIn;

            const float* left = data.getReadPointer (0);
            const float* right = data.getReadPointer (data.getNumChannels() > 1 ? 1 : 0);
            const float xLeft = left[k] + f * (left[k2] - left[k]);
            const float xRight = right[k] + f * (right[k2] - right[k]);

            accLeft[(size_t) s] += envelope * xLeft * v.gain;
            accRight[(size_t) s] += envelope * xRight * v.gain;

            v.position += (v.sample->sampleRate / rate) * pitchRatio[(size_t) s];
        }

        for (int s = 0; s < numSlots; ++s)
        {
            const auto& h = handles[(size_t) s];
            const float gain = h[muteKey]->load() > 0.5f ? 0.0f
                             : (anySolo && h[soloKey]->load() <= 0.5f) ? 0.0f
                                                                       : h[volumeKey]->load();
            const float p = h[panKey]->load();

            const float yLeft = filters[(size_t) s].processSample (0, accLeft[(size_t) s]);
            outLeft[i] += std::sqrt ((1.0f - p) * 0.5f) * (gain * yLeft);

            const float yRight = filters[(size_t) s].processSample (1, accRight[(size_t) s]);
            outRight[i] += std::sqrt ((1.0f + p) * 0.5f) * (gain * yRight);
        }
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DrumProcessor();
}
