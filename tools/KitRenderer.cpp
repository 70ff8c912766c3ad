#include "KitRenderer.h"
#include "AudioWriter.h"
#include "state/KitImport.h"
#include "state/SafeFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
// Below 24-bit resolution. The tail writes such a frame as silence: it cannot be told from
// silence in 24 bits, where a value a fraction of a step below zero still truncates to -1.
constexpr float inaudible = 1.0f / 16777216.0f;

bool audible (const juce::AudioBuffer<float>& b, int frame)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (std::abs (b.getSample (c, frame)) >= inaudible)
            return true;
    return false;
}

int lastAudibleFrame (const juce::AudioBuffer<float>& b)
{
    int last = b.getNumSamples() - 1;
    while (last >= 0 && ! audible (b, last))
        --last;
    return last;
}

// Whether an inaudible frame of the tail is written at once (followed by sound in its own
// block) or waits and is written as zeros (sound follows in a later block) depends on where
// the blocks fall; silencing them all alike makes the file the same for any block size.
void silenceInaudibleFrames (juce::AudioBuffer<float>& b, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (! audible (b, i))
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample (c, i, 0.0f);
}
/** Passes a WAV file on to a stream that cannot go back, with its RIFF and data lengths
    set to 0xFFFFFFFF, "as long as the stream lasts": the writer wrote them as zero when it
    began and cannot come back to them. The header is held until its data chunk begins. */
class StreamedWav final : public juce::OutputStream
{
public:
    explicit StreamedWav (std::unique_ptr<juce::OutputStream> onto) : out (std::move (onto)) {}

    ~StreamedWav() override
    {
        if (! passing)
            out->write (header.getData(), header.getSize()); // a header that never reached its data
    }

    void flush() override { out->flush(); }
    bool setPosition (juce::int64 p) override { return p == position; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        position += (juce::int64) size;

        if (passing)
            return out->write (data, size);

        header.append (data, size);
        return passHeader();
    }

private:
    bool passHeader()
    {
        auto* bytes = static_cast<unsigned char*> (header.getData());
        const auto size = header.getSize();

        // RIFF <length> WAVE, then chunks of <id> <length> <data>, up to the data chunk.
        size_t at = 12;

        while (at + 8 <= size)
        {
            if (std::memcmp (bytes + at, "data", 4) == 0)
            {
                std::memset (bytes + 4, 0xff, 4);
                std::memset (bytes + at + 4, 0xff, 4);
                passing = true;
                return out->write (bytes, size);
            }

            const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + at + 4);
            at += 8 + length + (length & 1);
        }

        return true;
    }

    std::unique_ptr<juce::OutputStream> out;
    juce::MemoryBlock header;
    juce::int64 position = 0;
    bool passing = false;
};
} // namespace

KitRenderer::KitRenderer (double sampleRate, int size) : rate (sampleRate), blockSize (size)
{
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

juce::String KitRenderer::loadKit (const juce::File& kit, const juce::String& preset)
{
    importStatus.clear();

    // Another program's kit is imported as the window's "Importer un kit…" imports it.
    if (KitImport::canRead (kit))
    {
        foundSamples = 0;
        juce::String status;
        const bool imported = processor.importKit (kit, status, preset);
        importStatus = imported ? status : juce::String();
        return imported ? juce::String() : status;
    }

    // Exactly as the editor opens a kit, samples that moved with it included.
    const auto problem = processor.openKit (kit);
    foundSamples = problem.isEmpty() ? processor.foundSamples.exchange (0) : 0;
    return problem;
}

juce::StringArray KitRenderer::missingSamples() const
{
    juce::StringArray result;
    const juce::ScopedLock sl (processor.lock);

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto& track = processor.tracks[(size_t) slot];
        if (track.message.isNotEmpty())
            result.add (DrumProcessor::slotNames[slot] + " : " + track.file + " (" + track.message + ")");
    }

    return result;
}

bool KitRenderer::hasSound() const
{
    const juce::ScopedLock sl (processor.lock);

    for (const auto& track : processor.tracks)
        for (int i = 0; i < track.numLayers(); ++i)
            if (track.layer (i).sample != nullptr)
                return true;

    return false;
}

bool KitRenderer::readMidi (const juce::File& file, double rate, std::vector<Event>& events, juce::int64& endFrame)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;

    if (! in.openedOk() || ! midi.readFrom (in, false))
        return false;

    midi.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence (*midi.getTrack (t), 0.0);

    events = atFrames (merged, rate);
    endFrame = (juce::int64) std::llround (juce::jmax (0.0, midi.getLastTimestamp()) * rate);
    return true;
}

std::vector<KitRenderer::Event> KitRenderer::atFrames (const juce::MidiMessageSequence& seconds, double rate)
{
    std::vector<Event> events;
    events.reserve ((size_t) seconds.getNumEvents());

    for (const auto* holder : seconds)
    {
        const auto& m = holder->message;
        if (! m.isMetaEvent())
            events.push_back ({ (juce::int64) std::llround (juce::jmax (0.0, m.getTimeStamp()) * rate), m });
    }

    // The sequence is already in time order; rounding keeps it so, and stable_sort
    // keeps the file's order between events that land on one frame.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.frame < b.frame; });
    return events;
}

bool KitRenderer::sounding() const
{
    const juce::ScopedLock sl (processor.lock);
    return std::any_of (processor.voices.begin(), processor.voices.end(), [] (const auto& v) { return v.active; });
}

juce::String KitRenderer::cannotWrite (const juce::File& out)
{
    return juce::String::fromUTF8 ("\xc3\xa9" "criture impossible : ") + out.getFullPathName();
}

juce::String KitRenderer::renderToWav (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames,
                                       const juce::File& out, bool asFloat,
                                       const std::function<void (juce::int64, juce::int64)>& progress, Figures& figures)
{
    if (out.isDirectory())
        return cannotWrite (out);

    // A regular file is written beside its target and moved over it only when complete (on
    // every failure path the temporary file is deleted, so no half-written file is left);
    // a device or a pipe is written straight through, and a link into the file it names.
    SafeFile target (out);
    return render (events, endFrame, tailFrames, target, asFloat, progress, figures);
}

juce::String KitRenderer::renderToStandardOutput (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames,
                                                  bool asFloat, const std::function<void (juce::int64, juce::int64)>& progress,
                                                  Figures& figures)
{
    auto target = SafeFile::standardOutput();
    return render (events, endFrame, tailFrames, *target, asFloat, progress, figures);
}

juce::String KitRenderer::render (const std::vector<Event>& events, juce::int64 endFrame, juce::int64 tailFrames,
                                  SafeFile& target, bool asFloat, const std::function<void (juce::int64, juce::int64)>& progress,
                                  Figures& figures)
{
    const auto failed = cannotWrite (target.destination());
    std::unique_ptr<juce::OutputStream> sink = target.open();

    if (sink == nullptr)
        return failed;

    // A stream that cannot go back cannot have the lengths written into the header at the
    // end: it says "up to the end of the stream" there, as streamed WAV does.
    if (target.isThrough())
        sink = std::make_unique<StreamedWav> (std::move (sink));

    juce::WavAudioFormat wav;
    auto writer = tavo::writerFor (wav, sink, rate, 2, asFloat ? 32 : 24);

    if (writer == nullptr)
        return failed;

    const auto started = std::chrono::steady_clock::now();
    const bool fixedLength = tailFrames >= 0;
    const auto stopAt = fixedLength ? endFrame + tailFrames : endFrame + (juce::int64) (longestTailSeconds * rate);
    const auto expected = fixedLength ? stopAt : endFrame;
    const auto settleFrames = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (0.01 * rate));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::AudioBuffer<float> zeros (2, blockSize);
    zeros.clear();
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    juce::int64 pos = 0;
    juce::int64 pendingSilence = 0; // trailing inaudible frames, written only if sound follows
    size_t next = 0;
    double sumOfSquares = 0.0;
    bool ok = true;

    auto write = [&] (const juce::AudioBuffer<float>& b, int n)
    {
        ok = ok && writer->writeFromFloatArrays (b.getArrayOfReadPointers(), 2, n);
        figures.frames += n;
    };

    while (ok && pos < stopAt)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, stopAt - pos);

        midi.clear();
        for (; next < events.size() && events[next].frame < pos + n; ++next)
            midi.addEvent (events[next].message, (int) (events[next].frame - pos));

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        processor.processBlock (view, midi);

        for (int c = 0; c < 2; ++c)
        {
            figures.peak = juce::jmax (figures.peak, view.getMagnitude (c, 0, n));
            const auto* data = view.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                sumOfSquares += (double) data[i] * data[i];
        }

        // With a fixed length every frame is written; otherwise the inaudible end of a
        // block past the MIDI's end waits, and is dropped if nothing audible follows.
        int keep = n;
        if (! fixedLength)
        {
            const auto tailStart = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, endFrame - pos);
            keep = juce::jmax (lastAudibleFrame (view) + 1, tailStart);
            silenceInaudibleFrames (view, tailStart, keep);
        }

        if (keep > 0)
        {
            for (; pendingSilence > 0 && ok; pendingSilence -= juce::jmin (pendingSilence, (juce::int64) blockSize))
                write (zeros, (int) juce::jmin (pendingSilence, (juce::int64) blockSize));

            juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), 2, keep);
            write (kept, keep);
        }

        pendingSilence += n - keep;
        pos += n;

        if (progress)
            progress (juce::jmin (pos, expected), expected);

        if (! fixedLength && pos >= endFrame && next >= events.size() && pendingSilence >= settleFrames && ! sounding())
            break;
    }

    ok = ok && writer->flush();
    writer.reset(); // the stream with it

    if (! target.commit() || ! ok)
        return failed;

    figures.rms = figures.frames > 0 ? std::sqrt (sumOfSquares / (2.0 * (double) figures.frames)) : 0.0;
    figures.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return {};
}
