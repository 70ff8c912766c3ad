/*
 * Connects a DrumProcessor to an audio device and to MIDI input. When a device starts, the active
 * outputs decide the bus layout, and a table is built that maps the processor's channels to device
 * outputs. The audio callback then clears the outputs, collects the waiting MIDI and lets the
 * processor render straight into the device's buffers through that table. The `prepared` flag ties
 * these steps together: it is set once the processor is ready, and without it the callback leaves
 * silence.
 */
#include "StandalonePlayer.h"

StandalonePlayer::StandalonePlayer() = default;

StandalonePlayer::~StandalonePlayer()
{
    setProcessor (nullptr);
}

void StandalonePlayer::setProcessor (DrumProcessor* newProcessor) noexcept
{
    // Swapped while a device plays would race the callback: detach the player first.
    jassert (! prepared || newProcessor == processor);

    // The old processor has to be released before the pointer is replaced.
    if (prepared && processor != nullptr && newProcessor != processor)
        processor->releaseResources();

    // Compares with the old pointer, so it must come before the assignment. A different processor
    // counts as unprepared until a device next starts the player.
    prepared = prepared && newProcessor == processor;
    processor = newProcessor;
}

juce::AudioProcessor::BusesLayout StandalonePlayer::layoutFor (const DrumProcessor& p, const juce::BigInteger& activeOutputs)
{
    auto layout = p.getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    // The main mix takes the two lowest active outputs, as with the framework's player.
    int mainOutputs = 0, mainTop = -1;

    // With outputs 2, 3, 4 and 5 active (counted from 0), the main mix takes 2 and 3, and mainTop
    // ends at 3. With none active the loop does not run.
    for (int c = 0; c <= activeOutputs.getHighestBit() && mainOutputs < 2; ++c)
    {
        if (activeOutputs[c])
        {
            ++mainOutputs;
            mainTop = c;
        }
    }

    for (int s = 0; s < DrumProcessor::numSlots && s + 1 < layout.outputBuses.size(); ++s)
    {
        const int first = DrumProcessor::standaloneChannel (s);
        // Bus 0 is the main mix, so slot s has bus s + 1. With outputs 0, 1, 4 and 5 active,
        // mainTop is 1: the slot whose first channel is 4 gets its own bus, while the one at 2 is
        // disabled because its outputs are off.
        const bool own = mainOutputs == 2 && first > mainTop && activeOutputs[first] && activeOutputs[first + 1];
        layout.outputBuses.getReference (s + 1) = own ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    }

    return layout;
}

//==============================================================================
void StandalonePlayer::prepare (const juce::BigInteger& activeOutputs)
{
    // The layout has to be set before anything below asks for channel counts or buses, since both
    // depend on which buses are enabled.
    const bool laidOut = processor->setBusesLayout (layoutFor (*processor, activeOutputs));
    jassertquiet (laidOut);

    // The main pair on the first two active outputs; with fewer, the processor gets what
    // there is, as the framework's player gives it.
    const int numOutputs = activeOutputs.countNumberOfSetBits();
    numChannels = numOutputs >= 2 ? juce::jmin (maxChannels, processor->getTotalNumOutputChannels()) : numOutputs;

    // Starts with each channel on the output of the same number, which is right for the main pair.
    // The loop below replaces the entries of the enabled slot buses.
    for (int c = 0; c < numChannels; ++c)
        deviceIndex[(size_t) c] = c;

    for (int s = 0; s < DrumProcessor::numSlots && numOutputs >= 2; ++s)
    {
        const auto* bus = processor->getBus (false, s + 1);

        if (bus == nullptr || ! bus->isEnabled())
            continue;

        const int c = bus->getChannelIndexInProcessBlockBuffer (0);
        // The callback's outputs hold the active channels without gaps, so the index is the number
        // of active outputs below the slot's channel. With 0, 1, 4 and 5 active, channel 4 has two
        // below it and gets index 2, and its partner gets 3.
        const int index = activeOutputs.getBitRange (0, DrumProcessor::standaloneChannel (s)).countNumberOfSetBits();

        if (c + 1 < numChannels)
        {
            deviceIndex[(size_t) c] = index;
            deviceIndex[(size_t) c + 1] = index + 1;
        }
    }

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, blockSize);
    prepared = true;
}

void StandalonePlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // A device may start again without a stop in between, so an earlier preparation is released
    // first.
    if (prepared && processor != nullptr)
        processor->releaseResources();

    prepared = false;
    sampleRate = device->getCurrentSampleRate();
    // At least 1, because the callback uses it as the step of its loop, which would never advance
    // on 0.
    blockSize = juce::jmax (1, device->getCurrentBufferSizeSamples());
    collector.reset (sampleRate);
    // Reserves space in advance, so that ordinary amounts of MIDI need no allocation on the audio
    // thread.
    incoming.ensureSize (4096);
    part.ensureSize (4096);

    if (processor != nullptr)
        prepare (device->getActiveOutputChannels());
}

void StandalonePlayer::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                         int numOutputs, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    // Outputs that no channel of the processor reaches stay silent (a device manager hands
    // a second callback a scratch buffer that holds anything).
    for (int i = 0; i < numOutputs; ++i)
        juce::FloatVectorOperations::clear (outputs[i], numSamples);

    // Drained before the checks below, so messages do not pile up while nothing can play.
    incoming.clear();
    collector.removeNextBlockOfMessages (incoming, numSamples);

    if (! prepared || processor == nullptr || numSamples <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
        if (deviceIndex[(size_t) c] >= numOutputs)
            return; // not the device it was prepared for

    // Suspending a processor takes this same lock, so the answer of isSuspended holds for the
    // whole block.
    const juce::ScopedLock sl (processor->getCallbackLock());

    if (processor->isSuspended())
        return;

    auto render = [&] (int start, int length, juce::MidiBuffer& midi)
    {
        // The buffer only refers to the device's memory, moved on by `start`, so nothing is copied
        // afterwards.
        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c] = outputs[deviceIndex[(size_t) c]] + start;

        juce::AudioBuffer<float> buffer (channels.data(), numChannels, length);
        processor->processBlock (buffer, midi);
    };

    if (numSamples <= blockSize)
    {
        render (0, numSamples, incoming);
        return;
    }

    // Some devices call with more than the block they announced: never more than the
    // processor was prepared for.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        // With a block size of 512, a call for 1200 frames renders 512, 512 and 176. MIDI times
        // are shifted to match: an event at 700 falls at 188 in the second part.
        const int length = juce::jmin (blockSize, numSamples - start);
        part.clear();
        part.addEvents (incoming, start, length, -start);
        render (start, length, part);
    }
}

void StandalonePlayer::audioDeviceStopped()
{
    if (prepared && processor != nullptr)
        processor->releaseResources();

    prepared = false;
}

void StandalonePlayer::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    collector.addMessageToQueue (message);
}
