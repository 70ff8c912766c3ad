#include "state/SoundFontKit.h"

#include "engine/SampleCache.h"
#include "engine/SampleFile.h"
#include "state/KitArchive.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
using G = SoundFont::Generator;

/** The file's bytes for the time of a read: mapped, so that only the parts read are loaded. */
struct Mapped
{
    explicit Mapped (const juce::File& file)
    {
        struct stat info;

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > SoundFontKit::maxFileBytes)
            return;

        map = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, false);

        if (map->getData() == nullptr || map->getSize() == 0)
            map.reset();
    }

    const juce::uint8* data() const noexcept { return map != nullptr ? static_cast<const juce::uint8*> (map->getData()) : nullptr; }
    size_t size() const noexcept { return map != nullptr ? map->getSize() : 0; }

    std::unique_ptr<juce::MemoryMappedFile> map;
};

juce::String unreadable()
{
    return "SoundFont illisible";
}

/** A zone of the preset as it plays: ranges met, generators combined. */
struct Played
{
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int sample = -1;
    std::array<int, SoundFont::numGenerators> gen {};
    int velocityAmount = 960; // cB of the velocity -> attenuation modulator
    // Cents of the velocity -> filter cutoff modulator: a zone's own only. The format's
    // default one (-2400 cents) is left out, as the format's widespread players leave it
    // out (its form changed between versions of the format, and they take it as nothing),
    // so that the kits, voiced with them, sound here as there.
    int filterAmount = 0;
    int instrument = -1;
};

/** Values a preset level may not change: the sample's addresses, forced keys and velocities,
    sample modes, exclusive class and root key belong to the instrument level alone. */
bool presetMayAdd (int g) noexcept
{
    switch (g)
    {
        case G::startAddrsOffset: case G::endAddrsOffset: case G::startloopAddrsOffset: case G::endloopAddrsOffset:
        case G::startAddrsCoarseOffset: case G::endAddrsCoarseOffset: case G::startloopAddrsCoarseOffset:
        case G::endloopAddrsCoarseOffset: case G::keynum: case G::velocity: case G::sampleModes:
        case G::exclusiveClass: case G::overridingRootKey: case G::keyRange: case G::velRange:
        case G::instrument: case G::sampleID:
            return false;
        default:
            return true;
    }
}

void range (const SoundFont::Zone& zone, const SoundFont::Zone& global, int g, int& low, int& high)
{
    const auto& from = zone.has (g) ? zone : global;

    if (from.has (g))
    {
        low = juce::jmax (low, from.low (g));
        high = juce::jmin (high, from.high (g));
    }
}

/** The amount of the velocity -> attenuation modulator of a zone (or its global zone), if any. */
bool velocityModulator (const SoundFont::Zone& zone, const SoundFont::Zone& global, int& amount)
{
    const SoundFont::Modulator velocity { SoundFont::velocityToAttenuationSource, G::initialAttenuation, 0, 0, 0 };

    for (const auto* z : { &zone, &global })
        for (const auto& m : z->modulators)
            if (m.sameAs (velocity))
            {
                amount = m.amount;
                return true;
            }

    return false;
}

/** The amount of the velocity -> filter cutoff modulator of a zone (or its global zone), if
    any: the default one (linear, negative, -2400 cents) in the version 2.04 form, or with
    the velocity switch as its amount source, as version 2.01 wrote it. */
bool isFilterModulator (const SoundFont::Modulator& m) noexcept
{
    return m.source == SoundFont::velocityToFilterSource && m.destination == G::initialFilterFc;
}

bool filterModulator (const SoundFont::Zone& zone, const SoundFont::Zone& global, int& amount)
{
    for (const auto* z : { &zone, &global })
        for (const auto& m : z->modulators)
            if (isFilterModulator (m))
            {
                amount = m.amount;
                return true;
            }

    return false;
}

int otherModulators (const SoundFont::Zone& zone, const SoundFont::Zone& global)
{
    const SoundFont::Modulator velocity { SoundFont::velocityToAttenuationSource, G::initialAttenuation, 0, 0, 0 };
    int count = 0;

    for (const auto* z : { &zone, &global })
        for (const auto& m : z->modulators)
            if (! m.sameAs (velocity) && ! isFilterModulator (m) && ! (m.source == 0 && m.destination == 0 && m.amount == 0))
                ++count;

    return count;
}

std::vector<Played> playedZones (const SoundFont& font, const SoundFont::Preset& preset, int& modulators, bool& tooMany)
{
    std::vector<Played> played;
    modulators = 0;

    for (const auto& pz : preset.zones)
    {
        // Every preset zone may name an instrument of thousands of zones: what a kit can
        // hold is far less, and the rest is not even combined.
        if (played.size() >= (size_t) SoundFontKit::maxZones)
        {
            tooMany = true;
            break;
        }

        const auto& instrument = font.instruments[(size_t) pz.target];
        int presetVelocity = 0, presetFilter = 0;
        const bool presetHasVelocity = velocityModulator (pz, preset.global, presetVelocity);
        const bool presetHasFilter = filterModulator (pz, preset.global, presetFilter);
        modulators += otherModulators (pz, preset.global);

        for (const auto& iz : instrument.zones)
        {
            Played p;
            p.sample = iz.target;
            p.instrument = pz.target;
            range (pz, preset.global, G::keyRange, p.keyLow, p.keyHigh);
            range (iz, instrument.global, G::keyRange, p.keyLow, p.keyHigh);
            range (pz, preset.global, G::velRange, p.velLow, p.velHigh);
            range (iz, instrument.global, G::velRange, p.velLow, p.velHigh);

            if (p.keyLow > p.keyHigh || p.velLow > p.velHigh)
                continue;

            for (int g = 0; g < SoundFont::numGenerators; ++g)
            {
                p.gen[(size_t) g] = iz.has (g) ? iz.value (g) : instrument.global.has (g) ? instrument.global.value (g) : SoundFont::defaultValue (g);

                if (presetMayAdd (g))
                    p.gen[(size_t) g] += pz.has (g) ? pz.value (g) : preset.global.has (g) ? preset.global.value (g) : 0;
            }

            velocityModulator (iz, instrument.global, p.velocityAmount);

            if (presetHasVelocity)
                p.velocityAmount += presetVelocity;

            filterModulator (iz, instrument.global, p.filterAmount);

            if (presetHasFilter)
                p.filterAmount += presetFilter;

            modulators += otherModulators (iz, instrument.global);

            if (played.size() >= (size_t) SoundFontKit::maxZones)
            {
                tooMany = true;
                break;
            }

            played.push_back (p);
        }
    }

    return played;
}

//==============================================================================
/** What is written for a layer: one sample, or the two halves of a stereo one. */
struct Source
{
    int left = -1, right = -1; // right -1: mono

    bool operator< (const Source& o) const noexcept { return left != o.left ? left < o.left : right < o.right; }
};

struct Written
{
    juce::String fileName;
    juce::int64 frames = 0;
    juce::String problem; // why it could not be written
    std::shared_ptr<DrumProcessor::Sample> sample; // what the file holds, decoded, when asked for
};

/** Whether a sample of this many frames and channels at this rate is one SampleFile would
    decode from the file written for it: only such a one is handed over from memory, so that
    a kit plays the same from the import as from its files read again. */
bool decodable (juce::int64 frames, int channels, double rate) noexcept
{
    return rate > 0.0 && frames >= DrumProcessor::minSampleFrames && frames <= (juce::int64) std::floor (DrumProcessor::maxSampleSeconds * rate)
        && frames <= (juce::int64) std::numeric_limits<int>::max() && frames * channels * (juce::int64) sizeof (float) <= DrumProcessor::maxSampleBytes;
}


/** A WAV header for PCM (16 or 24 bits) or 32-bit float. */
std::vector<juce::uint8> wavHeader (int channels, juce::uint32 rate, int bits, bool floating, juce::int64 frames)
{
    const auto dataBytes = (juce::uint32) (frames * channels * (bits / 8));
    const auto frameBytes = (juce::uint32) (channels * bits / 8);
    std::vector<juce::uint8> h (44);
    size_t at = 0;
    auto id = [&] (const char* s) { for (int i = 0; i < 4; ++i) h[at++] = (juce::uint8) s[i]; };
    auto le = [&] (juce::uint32 v, int bytes) { for (int i = 0; i < bytes; ++i) h[at++] = (juce::uint8) (v >> (8 * i)); };
    id ("RIFF");
    le (36 + dataBytes + (dataBytes & 1), 4);
    id ("WAVE");
    id ("fmt ");
    le (16, 4);
    le (floating ? 3 : 1, 2);
    le ((juce::uint32) channels, 2);
    le (rate, 4);
    le (rate * frameBytes, 4);
    le (frameBytes, 2);
    le ((juce::uint32) bits, 2);
    id ("data");
    le (dataBytes, 4);
    return h;
}

/** Lets the system take back the pages of the mapped font that lie wholly within these bytes,
    once read: the font stays on the disk and in its cache, and the process holds no more
    than the decoded samples (a page read again is only read again from the cache). */
void release (const juce::uint8* data, juce::int64 bytes) noexcept
{
    const auto page = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto start = reinterpret_cast<std::uintptr_t> (data);
    const auto from = (start + page - 1) & ~(page - 1), to = (start + (std::uintptr_t) juce::jmax ((juce::int64) 0, bytes)) & ~(page - 1);

    if (page > 0 && to > from)
        ::madvise (reinterpret_cast<void*> (from), to - from, MADV_DONTNEED);
}

/** Waits until the file's bytes are on the disk (a folder's: its names). */
bool syncToDisk (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool ok = ::fsync (fd) == 0;
    return ::close (fd) == 0 && ok;
}

/** Writes a new file of a header, a body and the pad byte an odd body takes, in one call
    (a few more if the system takes less at a time), into the system's cache: syncToDisk
    makes it whole on the disk. */
bool writeAll (const juce::File& file, const std::vector<juce::uint8>& header, const void* body, size_t bodyBytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    static const juce::uint8 pad = 0;
    iovec parts[3] = { { const_cast<juce::uint8*> (header.data()), header.size() },
                       { const_cast<void*> (body), bodyBytes },
                       { const_cast<juce::uint8*> (&pad), bodyBytes & 1 } };
    bool ok = true;

    for (int first = 0; ok && first < 3;)
    {
        if (parts[first].iov_len == 0)
        {
            ++first;
            continue;
        }

        const auto done = ::writev (fd, parts + first, 3 - first);

        if (done < 0 && errno == EINTR)
            continue;

        ok = done > 0;

        for (auto left = (size_t) juce::jmax ((ssize_t) 0, done); left > 0 && first < 3;)
        {
            const auto taken = std::min (left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*> (parts[first].iov_base) + taken;
            parts[first].iov_len -= taken;
            left -= taken;

            if (parts[first].iov_len == 0)
                ++first;
        }
    }

    return ::close (fd) == 0 && ok;
}

/** Writes a version 2 sample (or pair) as a 16-bit WAV, or 24-bit with sm24. A mono 16-bit
    sample is already a WAV's data as the font holds it, and goes to the file straight from
    there; a pair is interleaved, frame by frame, into memory left uninitialised (every byte
    is written), so that a large kit costs little more than its copy. `decoded`: the sample as
    SampleFile would decode the file is made too, straight from the font's bytes. */
Written writePcm (const SoundFont& font, const juce::uint8* bytes, const Source& source, const juce::File& folder, const juce::String& name,
                  bool decoded)
{
    Written w;
    const auto& l = font.samples[(size_t) source.left];
    const auto* r = source.right >= 0 ? &font.samples[(size_t) source.right] : nullptr;
    const auto frames = std::min<juce::int64> ((juce::int64) l.end - l.start, r != nullptr ? (juce::int64) r->end - r->start : (juce::int64) l.end - l.start);
    const int channels = r != nullptr ? 2 : 1;
    const bool deep = font.lowBytesSize > 0;
    const int width = deep ? 3 : 2;
    const auto bodyBytes = (size_t) (frames * channels * width);
    const auto* smpl = bytes + font.sampleDataOffset;
    const auto* sm24 = bytes + font.lowBytesOffset;

    std::unique_ptr<juce::uint8[]> body;
    const juce::uint8* data = smpl + 2 * (juce::int64) l.start;

    if (deep || channels == 2)
    {
        body.reset (new (std::nothrow) juce::uint8[bodyBytes > 0 ? bodyBytes : 1]);

        if (body == nullptr)
        {
            w.problem = "Sample trop grand : " + l.name;
            return w;
        }

        auto* out = body.get();

        if (! deep)
        {
            const auto* left = smpl + 2 * (juce::int64) l.start;
            const auto* right = smpl + 2 * (juce::int64) r->start;

            for (juce::int64 f = 0; f < frames; ++f, out += 4)
            {
                std::memcpy (out, left + 2 * f, 2);
                std::memcpy (out + 2, right + 2 * f, 2);
            }
        }
        else
        {
            for (juce::int64 f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const auto frame = (juce::int64) (c == 0 ? l.start : r->start) + f;
                    *out++ = sm24[frame];
                    *out++ = smpl[2 * frame];
                    *out++ = smpl[2 * frame + 1];
                }
        }

        data = body.get();
    }

    w.fileName = name + ".wav";
    w.frames = frames;

    if (! writeAll (folder.getChildFile (w.fileName), wavHeader (channels, l.rate, 8 * width, false, frames), data, bodyBytes))
    {
        w.problem = juce::String::fromUTF8 ("\xc3\x89" "criture impossible : ") + w.fileName;
        return w;
    }

    body.reset();

    // The values of the file's frames, as SampleFile converts 16 and 24-bit ones.
    if (decoded && decodable (frames, channels, (double) l.rate))
    {
        w.sample = SampleFile::allocate (channels, (int) frames, (double) l.rate);

        for (int c = 0; c < channels; ++c)
        {
            const auto first = (juce::int64) (c == 0 ? l.start : r->start);
            const auto* high = smpl + 2 * first;
            auto* out = w.sample->buffer.getWritePointer (c);

            if (deep)
            {
                const auto* low = sm24 + first;

                for (juce::int64 f = 0; f < frames; ++f)
                    out[f] = (float) ((juce::int32) (juce::int16) (high[2 * f] | (high[2 * f + 1] << 8)) * 256 + low[f]) * (1.0f / 8388608.0f);
            }
            else
            {
                for (juce::int64 f = 0; f < frames; ++f)
                    out[f] = (float) (juce::int16) (high[2 * f] | (high[2 * f + 1] << 8)) * (1.0f / 32768.0f);
            }
        }
    }

    for (const auto* s : { &l, r })
        if (s != nullptr)
        {
            release (smpl + 2 * (juce::int64) s->start, 2 * frames);

            if (deep)
                release (sm24 + s->start, frames);
        }

    return w;
}

/** The Ogg Vorbis stream of a version 3 sample, checked to be one before anything reads it. */
juce::String vorbisProblem (const SoundFont::Sample& s, const juce::uint8* stream, juce::int64 size)
{
    // An Ogg page starts "OggS"; a Vorbis stream's first packet, 28 bytes in, "\x01vorbis".
    if (size < 35 || std::memcmp (stream, "OggS", 4) != 0 || std::memcmp (stream + 28, "\x01vorbis", 7) != 0)
        return "Sample SF3 qui n'est pas de l'Ogg Vorbis : " + s.name;

    return {};
}

Written writeVorbis (const SoundFont& font, const juce::uint8* bytes, const Source& source, const juce::File& folder, const juce::String& name,
                     bool decoded)
{
    Written w;
    std::vector<std::shared_ptr<DrumProcessor::Sample>> halves;

    for (const auto index : { source.left, source.right })
    {
        if (index < 0)
            continue;

        const auto& s = font.samples[(size_t) index];
        const auto* stream = bytes + font.sampleDataOffset + s.start;
        const auto size = (juce::int64) s.end - s.start;

        if (w.problem = vorbisProblem (s, stream, size); w.problem.isNotEmpty())
            return w;

        const auto file = folder.getChildFile (name + (index == source.left ? "" : " R") + ".ogg");

        if (! writeAll (file, {}, stream, (size_t) size))
        {
            w.problem = juce::String::fromUTF8 ("\xc3\x89" "criture impossible : ") + file.getFileName();
            return w;
        }

        auto half = SampleFile::decode (file);

        if (half.sample == nullptr)
        {
            file.deleteFile();
            w.problem = "Sample SF3 illisible : " + s.name;
            return w;
        }

        halves.push_back (half.sample);
        w.fileName = file.getFileName();
        w.frames = half.sample->buffer.getNumSamples();
    }

    if (halves.size() < 2)
    {
        if (decoded)
            w.sample = halves.front(); // the file's own decoding
        return w;
    }

    // A stereo pair: one file of two channels, the first channel of each half.
    folder.getChildFile (name + ".ogg").deleteFile();
    folder.getChildFile (name + " R.ogg").deleteFile();
    const auto frames = juce::jmin (halves[0]->buffer.getNumSamples(), halves[1]->buffer.getNumSamples());
    std::vector<float> body ((size_t) frames * 2);

    for (int f = 0; f < frames; ++f)
    {
        body[(size_t) f * 2] = halves[0]->buffer.getSample (0, f);
        body[(size_t) f * 2 + 1] = halves[1]->buffer.getSample (0, f);
    }

    w.fileName = name + ".wav";
    w.frames = frames;
    const auto rate = (juce::uint32) juce::roundToInt (halves[0]->sampleRate);

    if (! writeAll (folder.getChildFile (w.fileName), wavHeader (2, rate, 32, true, frames), body.data(), body.size() * sizeof (float)))
    {
        w.problem = juce::String::fromUTF8 ("\xc3\x89" "criture impossible : ") + w.fileName;
        return w;
    }

    if (decoded && decodable (frames, 2, (double) rate))
    {
        w.sample = SampleFile::allocate (2, frames, (double) rate);

        for (int c = 0; c < 2; ++c)
            w.sample->buffer.copyFrom (c, 0, halves[(size_t) c]->buffer, 0, 0, frames);
    }

    return w;
}

/** FNV-1a over the bytes that decide an import: the hydra, the used samples, the preset. */
struct ContentKey
{
    juce::uint64 hash = 14695981039346656037ull;
    juce::int64 length = 0;

    /** Eight bytes a step: the samples of a large kit are hashed in a few milliseconds. */
    void add (const juce::uint8* data, juce::int64 size) noexcept
    {
        juce::int64 i = 0;

        for (; i + 8 <= size; i += 8)
        {
            juce::uint64 word;
            std::memcpy (&word, data + i, 8);
            hash = (hash ^ word) * 1099511628211ull;
            hash ^= hash >> 29;
        }

        for (; i < size; ++i)
            hash = (hash ^ data[i]) * 1099511628211ull;

        length += size;
    }

    juce::String text (const juce::String& preset) const
    {
        return "soundfont fnv1a64w " + juce::String::toHexString ((juce::int64) hash) + " " + juce::String (length) + " " + preset;
    }
};

float seconds (int timecents) noexcept
{
    return timecents <= -12000 ? 0.0f : (float) std::pow (2.0, juce::jlimit (-12000, 8000, timecents) / 1200.0);
}

/** A zone's volume envelope as the slot's: off where the zone leaves every value at its
    default (an instant attack, full sustain), so that such a zone plays as a sample always
    did; else in "Gate", as the format plays every note. The attack rises in amplitude in a
    straight line; the decay and release fall in decibels in a straight line, by 100 dB (the
    format's 100 %) over their time: from full level the decay reaches the sustain level
    (its centibels of attenuation) in that share of the decay time, and from the sustain
    level the release falls at that rate to silence; both fall by a constant factor a second,
    as KitImport::fallTo makes them (exactly down to 69 dB below where they start). */
VoiceShape::Envelope volumeEnvelope (const std::array<int, SoundFont::numGenerators>& g, bool looped)
{
    VoiceShape::Envelope e;
    const auto sustainDb = juce::jlimit (0, 1440, g[G::sustainVolEnv]) / 10.0f;
    const auto decay = seconds (g[G::decayVolEnv]), release = seconds (g[G::releaseVolEnv]);
    e.delay = seconds (g[G::delayVolEnv]);
    e.attack = seconds (g[G::attackVolEnv]);
    e.hold = seconds (g[G::holdVolEnv]);

    // A release slower than the envelope's longest (100 dB over more than 10 s, so that a
    // note-off takes less than 10 dB off the first 10 s of a sound: drum kits set one so that
    // their strokes ring on as recorded) is played as the note-off ignored, in "One shot".
    const bool ringsOn = release > VoiceShape::maxSeconds;

    // A looped zone keeps its note-off: held, it loops; let go, it stops as the format's
    // players stop it.
    if (e.delay == 0.0f && e.attack == 0.0f && e.hold == 0.0f && decay == 0.0f && ((release == 0.0f && ! looped) || ringsOn) && sustainDb == 0.0f)
        return {};

    constexpr float fullRange = 100.0f;                                          // dB
    const float nepers = fullRange * std::log (10.0f) / 20.0f; // the same, as e^-x
    e.on = true;
    e.mode = VoiceShape::Envelope::Mode::gate;
    e.sustain = sustainDb >= fullRange ? 0.0f : juce::Decibels::decibelsToGain (-sustainDb);
    KitImport::fallTo (e.sustain, decay, nepers, e.decay, e.decayCurve);

    // From the sustain level to silence, as a decay to nothing from there; never quicker
    // than the format's shortest time (-12000 timecents, about 1 ms), so that a note-off
    // fades rather than cuts.
    const auto remaining = sustainDb >= fullRange ? 1.0f : (fullRange - sustainDb) / fullRange;
    constexpr float shortest = 1.0f / 1024.0f;
    KitImport::fallTo (std::exp (-nepers * remaining), juce::jmax (release, shortest), nepers, e.release, e.releaseCurve);

    if (ringsOn)
    {
        e.mode = VoiceShape::Envelope::Mode::oneShot;
        e.release = e.releaseCurve = 0.0f;
    }

    return VoiceShape::valid (e);
}

/** Runs `work` on up to `most` threads, this one included: fewer when threads cannot be had. */
template <typename Work>
void runSideBySide (size_t jobs, size_t most, Work&& work)
{
    std::vector<std::thread> helpers;

    try
    {
        for (size_t t = 1; t < std::min<size_t> (jobs, most); ++t)
            helpers.emplace_back (work);
    }
    catch (const std::system_error&)
    {
        // No more threads: the ones running, and this one, do the rest.
    }

    work();

    for (auto& t : helpers)
        t.join();
}

/** The imports whose samples are still on their way to the disk, one at a time: an import
    that starts waits for the one before it. Made after the sample cache, it is gone before
    the cache when the process or the plug-in ends, and waits for its writer then. */
class LateWrites
{
public:
    static LateWrites& get()
    {
        SampleCache::written ({}); // the cache is made first, so that it outlives the writer
        static LateWrites writes;
        return writes;
    }

    ~LateWrites() { wait(); }

    /** Runs `job` on the writer; when it fails, `failure` is what lateFailure() says next. */
    void start (const std::function<bool()>& job, const juce::String& failure)
    {
        std::unique_lock<std::mutex> guard (mutex);
        idle (guard);
        busy = true;

        try
        {
            writer = std::thread ([this, job, failure]
            {
                const bool ok = job();
                const std::lock_guard<std::mutex> done (mutex);
                if (! ok)
                    fail (failure);
                busy = false;
                finished.notify_all();
            });
        }
        catch (const std::system_error&)
        {
            busy = false;
            guard.unlock();

            if (! job()) // no thread to be had: done here
            {
                const std::lock_guard<std::mutex> done (mutex);
                fail (failure);
            }
        }
    }

    /** The failure of a writer since the last call, or empty: without a lock or a string
        while there is none, as the window asks several times a second. */
    static juce::String takeFailure()
    {
        if (! anyFailure.exchange (false))
            return {};

        auto& writes = get();
        const std::lock_guard<std::mutex> guard (writes.mutex);
        auto text = writes.failed;
        writes.failed.clear();
        return text;
    }

    /** Returns once no writer is at work. */
    void wait()
    {
        std::unique_lock<std::mutex> guard (mutex);
        idle (guard);
    }

private:
    void idle (std::unique_lock<std::mutex>& guard)
    {
        for (;;)
        {
            finished.wait (guard, [this] { return ! busy; });

            if (! writer.joinable())
                return;

            auto ended = std::move (writer);
            guard.unlock();
            ended.join();
            guard.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable finished;
    bool busy = false;
    std::thread writer;
    juce::String failed;
    static inline std::atomic<bool> anyFailure { false };

    void fail (const juce::String& failure) // under `mutex`
    {
        failed = failure;
        anyFailure = true;
    }
};

juce::String legalName (const juce::String& name)
{
    auto legal = juce::File::createLegalFileName (name).trim();
    return legal.isEmpty() || legal.startsWithChar ('.') ? "Kit" + legal : legal;
}
} // namespace

//==============================================================================
bool SoundFontKit::isSoundFont (const juce::File& file)
{
    struct stat info;

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    juce::FileInputStream in (file);
    char head[12] = {};
    return in.openedOk() && in.read (head, 12) == 12 && SoundFont::isSoundFont (head, 12);
}

std::vector<SoundFontKit::PresetChoice> SoundFontKit::presets (const juce::File& file, juce::String& error)
{
    const Mapped bytes (file);
    std::vector<PresetChoice> list;

    if (bytes.data() == nullptr)
    {
        error = unreadable();
        return list;
    }

    const auto font = SoundFont::parse (bytes.data(), bytes.size());
    error = font.error;

    for (const auto i : font.presetOrder())
    {
        const auto& p = font.presets[(size_t) i];
        list.push_back ({ font.presetLabel (i), juce::String (p.bank) + ":" + juce::String (p.program), font.isDrumPreset (i) });
    }

    return list;
}

void SoundFontKit::finishWrites()
{
    LateWrites::get().wait();
}

juce::String SoundFontKit::lateFailure()
{
    return LateWrites::takeFailure();
}

void SoundFontKit::read (const juce::File& file, const juce::String& presetChoice, KitImport& kit, bool later)
{
    const Mapped mapped (file);

    if (mapped.data() == nullptr)
    {
        kit.error = unreadable();
        return;
    }

    const auto* bytes = mapped.data();
    const auto font = SoundFont::parse (bytes, mapped.size());

    if (font.error.isNotEmpty())
    {
        kit.error = font.error;
        return;
    }

    const int presetIndex = font.findPreset (presetChoice);

    if (presetIndex < 0)
    {
        kit.error = "Preset introuvable : " + presetChoice;
        return;
    }

    const auto& preset = font.presets[(size_t) presetIndex];
    kit.name = file.getFileNameWithoutExtension() + juce::String::fromUTF8 (" \xe2\x80\x93 ") + (preset.name.isNotEmpty() ? preset.name : font.presetLabel (presetIndex));
    kit.ownKeyMap = true;

    int modulators = 0;
    bool tooMany = false;
    const auto played = playedZones (font, preset, modulators, tooMany);

    if (tooMany)
        kit.leftOut.add (juce::String::fromUTF8 ("zones au-del\xc3\xa0 de ") + juce::String (maxZones));

    //==========================================================================
    // Which samples are written: each played one, paired with its other half when both
    // halves of a stereo sample play on the same keys and velocities.
    std::vector<Source> sourceOf (played.size());
    std::set<int> refused;

    for (size_t z = 0; z < played.size(); ++z)
        if (const auto why = font.sampleProblem (played[z].sample); why.isNotEmpty())
        {
            kit.missingFiles.addIfNotAlreadyThere (why);
            refused.insert (played[z].sample);
        }

    std::vector<bool> paired (played.size(), false);

    for (size_t z = 0; z < played.size(); ++z)
    {
        const auto& p = played[z];

        if (refused.count (p.sample) != 0 || paired[z])
            continue;

        sourceOf[z] = { p.sample, -1 };
        const auto& s = font.samples[(size_t) p.sample];

        if ((s.type & (SoundFont::Sample::left | SoundFont::Sample::right)) == 0 || s.link < 0 || s.link >= (int) font.samples.size()
            || s.link == p.sample)
            continue;

        for (size_t o = z + 1; o < played.size(); ++o)
        {
            const auto& q = played[o];

            if (! paired[o] && q.sample == s.link && refused.count (q.sample) == 0 && q.keyLow == p.keyLow && q.keyHigh == p.keyHigh
                && q.velLow == p.velLow && q.velHigh == p.velHigh
                && font.samples[(size_t) q.sample].isCompressed() == s.isCompressed())
            {
                const bool leftFirst = (s.type & SoundFont::Sample::left) != 0 || (font.samples[(size_t) q.sample].type & SoundFont::Sample::right) != 0;
                sourceOf[z] = leftFirst ? Source { p.sample, q.sample } : Source { q.sample, p.sample };
                paired[o] = true;
                break;
            }
        }
    }

    std::map<Source, Written> written;

    for (size_t z = 0; z < played.size(); ++z)
        if (! paired[z] && sourceOf[z].left >= 0)
            written[sourceOf[z]] = {};

    //==========================================================================
    // The folder of the samples: the one an earlier import of the same content made, else
    // a new one, made whole under a hidden name first.
    ContentKey content;
    content.add (bytes + font.hydraOffset, font.hydraBytes);

    for (const auto& [source, w] : written)
        for (const auto index : { source.left, source.right })
            if (index >= 0)
            {
                const auto& s = font.samples[(size_t) index];
                const auto width = s.isCompressed() ? 1 : 2;
                content.add (bytes + font.sampleDataOffset + (juce::int64) s.start * width, ((juce::int64) s.end - s.start) * width);

                if (font.lowBytesSize > 0 && ! s.isCompressed())
                    content.add (bytes + font.lowBytesOffset + s.start, (juce::int64) s.end - s.start);
            }

    const auto key = content.text (juce::String (preset.bank) + ":" + juce::String (preset.program));
    const auto base = KitArchive::importsFolder();
    juce::File folder;
    finishWrites(); // an import of the same content may be finishing its folder

    for (const auto& candidate : base.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        juce::StringArray lines;
        lines.addLines (candidate.getChildFile (KitArchive::contentFileName).loadFileAsString());

        if (lines.isEmpty() || lines[0] != key || lines.size() != 1 + (int) written.size())
            continue;

        bool whole = true;
        int line = 1;

        for (auto& [source, w] : written)
        {
            const auto fields = juce::StringArray::fromTokens (lines[line++], "\t", {});
            w.fileName = fields[0];
            w.frames = fields[1].getLargeIntValue();
            w.problem = fields[2];
            whole = whole && (w.problem.isNotEmpty() || (w.frames >= 2 && candidate.getChildFile (w.fileName).existsAsFile()));
        }

        if (whole)
        {
            folder = candidate;
            break;
        }
    }

    if (folder == juce::File())
    {
        const auto name = legalName (kit.name);
        const auto staging = base.getNonexistentChildFile ("." + name + " importing", {}, false);

        // The folder's final name is taken now, empty, so that the kit can name its samples
        // before they are whole: the finished folder replaces it in one move.
        folder = base.createDirectory() ? base.getChildFile (name) : juce::File();

        for (int n = 2; folder != juce::File() && ::mkdir (folder.getFullPathName().toRawUTF8(), 0755) != 0; ++n)
            folder = errno == EEXIST ? base.getChildFile (name + " " + juce::String (n)) : juce::File();

        if (folder == juce::File() || ! staging.createDirectory())
        {
            if (folder != juce::File())
                ::rmdir (folder.getFullPathName().toRawUTF8());

            kit.error = juce::String::fromUTF8 ("Dossier d'import impossible \xc3\xa0 cr\xc3\xa9" "er");
            return;
        }

        juce::StringArray record { key };
        bool writeFailed = false;

        // The files are written side by side, each in one call: converting and copying them
        // takes more than writing them into the system's cache. Beyond eight threads, their
        // first writes into fresh memory wait on each other more than they gain.
        std::vector<std::pair<const Source, Written>*> jobs;

        for (auto& entry : written)
            jobs.push_back (&entry);

        std::atomic<size_t> next { 0 };

        auto work = [&]
        {
            for (auto i = next++; i < jobs.size(); i = next++)
            {
                const auto& source = jobs[i]->first;
                const auto& s = font.samples[(size_t) source.left];
                const auto sampleName = juce::String (source.left).paddedLeft ('0', 4) + " " + legalName (s.name);
                try
                {
                    jobs[i]->second = s.isCompressed() ? writeVorbis (font, bytes, source, staging, sampleName, later)
                                                       : writePcm (font, bytes, source, staging, sampleName, later);
                }
                catch (const std::bad_alloc&) // on a thread of its own, nothing above would catch it
                {
                    jobs[i]->second.problem = "Sample trop grand : " + s.name;
                }
            }
        };

        runSideBySide (jobs.size(), 8, work);

        std::vector<juce::File> files, finals;

        for (auto& [source, w] : written)
        {
            writeFailed = writeFailed || w.problem.startsWith (juce::String::fromUTF8 ("\xc3\x89" "criture"));
            record.add (w.fileName + "\t" + juce::String (w.frames) + "\t" + w.problem);

            if (w.fileName.isNotEmpty() && w.problem.isEmpty())
            {
                files.push_back (staging.getChildFile (w.fileName));
                finals.push_back (folder.getChildFile (w.fileName));
            }
        }

        // A full disk or a folder that cannot be written leaves nothing behind: the kit
        // would name samples that are not whole.
        if (writeFailed)
        {
            staging.deleteRecursively();
            ::rmdir (folder.getFullPathName().toRawUTF8());
            kit.error = juce::String::fromUTF8 ("\xc3\x89" "criture impossible dans le dossier d'import : ") + base.getFullPathName();
            return;
        }

        // Until the folder is finished, the kit plays the samples made here: a decode of one
        // of its files takes it from memory (and a saved kit waits for the folder, finishWrites).
        for (auto& [source, w] : written)
            if (w.sample != nullptr)
                SampleCache::writing (folder.getChildFile (w.fileName), std::move (w.sample));

        // The samples' bytes go to the disk, then the record of the content they came from,
        // then the folder takes its name: a crash on the way leaves no file under that name.
        // Done here before returning, or `later` on a thread of its own.
        auto finish = [files, finals, staging, folder, base, text = record.joinIntoString ("\n")]
        {
            // Side by side: waits for the disk made together cost one commit, not one a file.
            std::atomic<bool> synced { true };
            std::atomic<size_t> nextFile { 0 };
            runSideBySide (files.size(), 16, [&]
            {
                for (auto i = nextFile++; i < files.size(); i = nextFile++)
                    if (! syncToDisk (files[i]))
                        synced = false;
            });

            const auto contents = staging.getChildFile (KitArchive::contentFileName);
            const bool ok = synced && contents.replaceWithText (text) && syncToDisk (contents) && syncToDisk (staging)
                         && std::rename (staging.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()) == 0;

            if (ok)
                syncToDisk (base);
            else
            {
                staging.deleteRecursively();
                ::rmdir (folder.getFullPathName().toRawUTF8());
            }

            for (const auto& f : finals)
                SampleCache::written (f);

            return ok;
        };

        const auto unwritable = juce::String::fromUTF8 ("\xc3\x89" "criture impossible dans le dossier d'import : ") + base.getFullPathName();

        if (later)
            LateWrites::get().start (finish, unwritable + juce::String::fromUTF8 (" (le kit joue, mais ses \xc3\xa9" "chantillons ne sont pas sur le disque : importez-le de nouveau)"));
        else if (! finish())
        {
            kit.error = unwritable;
            return;
        }
    }

    for (const auto& [source, w] : written)
        if (w.problem.isNotEmpty())
            kit.missingFiles.addIfNotAlreadyThere (w.problem);

    //==========================================================================
    // Every key the preset plays: an instrument of its own.
    std::map<int, int> chokeGroups; // exclusive class -> group
    int unmappedClasses = 0;
    bool loops = false, keyedEnvelopes = false, overlapping = false, lfos = false, effects = false, forced = false;

    for (int k = 0; k < 128; ++k)
    {
        KitImport::Instrument instrument;
        instrument.key = k;
        instrument.position = k;
        instrument.squaredCurve = true;
        std::set<int> instrumentsHere;
        std::vector<const Played*> zones;
        std::vector<float> cutoffs, resonances;
        int velocityAmount = -1;

        for (size_t z = 0; z < played.size(); ++z)
        {
            const auto& p = played[z];

            if (k < p.keyLow || k > p.keyHigh || paired[z] || sourceOf[z].left < 0)
                continue;

            const auto& w = written[sourceOf[z]];

            if (w.problem.isNotEmpty() || w.frames < 2)
                continue;

            KitImport::Layer layer;
            layer.lowVelocity = juce::jmax (1, p.velLow);
            layer.highVelocity = juce::jmin (127, p.velHigh);

            if (layer.lowVelocity > layer.highVelocity)
                continue;

            // The engine plays one layer a stroke: of zones on the same velocities, the first.
            if (std::any_of (instrument.layers.begin(), instrument.layers.end(), [&] (const KitImport::Layer& l)
                             { return l.lowVelocity == layer.lowVelocity && l.highVelocity == layer.highVelocity; }))
            {
                overlapping = true;
                continue;
            }

            const auto& g = p.gen;
            const auto& s = font.samples[(size_t) sourceOf[z].left];
            layer.file = folder.getChildFile (w.fileName);
            layer.gainDb = -juce::jlimit (0, 1440, g[G::initialAttenuation]) / 10.0f;
            // The format's players place a zone by the sine law (left cos, right sin of
            // (pan + 1) π/4); the square-root law of ours gives the same balance at the sine of
            // pan π/2, and the same power.
            layer.pan = sourceOf[z].right >= 0 ? 0.0f
                                               : (float) std::sin (juce::MathConstants<double>::halfPi * juce::jlimit (-500, 500, g[G::pan]) / 500.0);

            const int root = g[G::overridingRootKey] >= 0 && g[G::overridingRootKey] <= 127 ? g[G::overridingRootKey]
                             : s.originalPitch <= 127                                        ? s.originalPitch
                                                                                             : 60;
            layer.semitones = (float) ((k - root) * juce::jlimit (0, 1200, g[G::scaleTuning]) / 100.0 + juce::jlimit (-120, 120, g[G::coarseTune])
                                       + (juce::jlimit (-99, 99, g[G::fineTune]) + s.pitchCorrection) / 100.0);

            // The part of the sample the address offsets leave, at least 2 frames of it.
            const auto frames = w.frames;
            const auto start = std::clamp<juce::int64> ((juce::int64) g[G::startAddrsOffset] + 32768 * (juce::int64) g[G::startAddrsCoarseOffset], 0, frames - 2);
            const auto end = std::clamp<juce::int64> (frames + g[G::endAddrsOffset] + 32768 * (juce::int64) g[G::endAddrsCoarseOffset], start + 2, frames);
            layer.offset = start;
            layer.end = end == frames ? 0 : end;

            // Loop points: a version 3 sample's count from its start already.
            const juce::int64 origin = s.isCompressed() ? 0 : s.start;
            const auto loopStart = (juce::int64) s.loopStart - origin + g[G::startloopAddrsOffset] + 32768 * (juce::int64) g[G::startloopAddrsCoarseOffset];
            const auto loopEnd = (juce::int64) s.loopEnd - origin + g[G::endloopAddrsOffset] + 32768 * (juce::int64) g[G::endloopAddrsCoarseOffset];

            // Modes 1: loops on through the release; 3: loops while the key is held, then plays
            // on to the end (2 is unused, played as 0: no loop).
            const int modes = g[G::sampleModes] & 3;
            const bool looped = (modes == 1 || modes == 3) && loopStart >= 0 && loopStart < loopEnd && loopEnd <= frames;

            if (looped)
            {
                layer.loopStart = loopStart;
                layer.loopEnd = loopEnd;
                layer.loopSustain = modes == 3;
            }

            layer.envelope = volumeEnvelope (g, looped);

            // A loop plays only in a note that can be held, within the part of the file played
            // with a frame after it: in "One shot" (a release over 10 s: the stroke rings on as
            // recorded) a loop would ring for ever, so it plays once, as said.
            if (looped && ! (layer.envelope.on && layer.envelope.mode == VoiceShape::Envelope::Mode::gate && loopStart >= start && loopEnd <= juce::jmin (end, frames - 1)))
                loops = true;
            keyedEnvelopes = keyedEnvelopes || (layer.envelope.on && (g[G::keynumToVolEnvHold] != 0 || g[G::keynumToVolEnvDecay] != 0));

            for (const auto lfo : { G::modLfoToPitch, G::vibLfoToPitch, G::modEnvToPitch, G::modLfoToFilterFc, G::modEnvToFilterFc, G::modLfoToVolume })
                lfos = lfos || g[(size_t) lfo] != 0;

            effects = effects || g[G::chorusEffectsSend] > 0 || g[G::reverbEffectsSend] > 0;
            forced = forced || g[G::keynum] >= 0 || g[G::velocity] >= 0;

            // An exclusive class ends every other note of the class, the same key's ringing
            // strokes too (a cymbal struck again, a hat): within the slot the layer's class
            // does that, as the choke group does between slots.
            layer.cut = juce::jlimit (0, DrumProcessor::maxCut, g[G::exclusiveClass]);

            if (const int c = g[G::exclusiveClass]; c > 0 && instrument.chokeGroup == 0)
            {
                if (chokeGroups.count (c) == 0 && (int) chokeGroups.size() < KitImport::maxChokeGroups)
                    chokeGroups[c] = (int) chokeGroups.size() + 1;

                if (chokeGroups.count (c) != 0)
                    instrument.chokeGroup = chokeGroups[c];
                else
                    ++unmappedClasses;
            }

            // The format's filter is always in the voice: at its default, 13,500 cents (19.9 kHz),
            // it still takes the top of the band off, as its players play it.
            cutoffs.push_back ((float) (8.176 * std::pow (2.0, juce::jlimit (1500, 13500, g[G::initialFilterFc]) / 1200.0)));
            resonances.push_back (juce::jlimit (0, 960, g[G::initialFilterQ]) / 10.0f);

            if (velocityAmount < 0)
            {
                velocityAmount = p.velocityAmount;
                instrument.shape.velocity.cutoff = -(float) p.filterAmount / 1200.0f;
            }

            instrumentsHere.insert (p.instrument);
            zones.push_back (&p);

            if (instrument.name.isEmpty())
                instrument.name = s.name;

            instrument.layers.push_back (std::move (layer));
        }

        if (instrument.layers.empty())
            continue;

        // Named after its instrument when that plays this key alone (a drum kit's "Kick"
        // instrument), else after its sample (a General MIDI kit's one instrument).
        if (instrumentsHere.size() == 1)
        {
            const int only = *instrumentsHere.begin();
            bool alone = true;

            for (const auto& p : played)
                alone = alone && (p.instrument != only || (p.keyLow == k && p.keyHigh == k));

            if (alone && font.instruments[(size_t) only].name.isNotEmpty())
                instrument.name = font.instruments[(size_t) only].name;
        }

        if (instrument.name.isEmpty())
            instrument.name = "Note " + juce::String (k);

        // One pan for the instrument where its zones agree; the layers keep what differs.
        if (std::all_of (instrument.layers.begin(), instrument.layers.end(), [&] (const KitImport::Layer& l) { return l.pan == instrument.layers.front().pan; }))
        {
            instrument.pan = instrument.layers.front().pan;

            for (auto& l : instrument.layers)
                l.pan = 0.0f;
        }

        if (std::adjacent_find (cutoffs.begin(), cutoffs.end(), std::not_equal_to<>()) == cutoffs.end() && cutoffs.front() > 0.0f
            && std::adjacent_find (resonances.begin(), resonances.end(), std::not_equal_to<>()) == resonances.end())
        {
            instrument.cutoff = juce::jlimit (20.0f, 20000.0f, cutoffs.front());
            // The format's Q is the peak above the passband in dB (0 to 96); the slot's
            // resonance reads 0 to 1 as a Q from 0.707 to 5, reached here at 17 dB.
            const auto q = 0.707f * std::pow (10.0f, resonances.front() / 20.0f);
            instrument.resonance = juce::jlimit (0.0f, 1.0f, (q - 0.707f) / (5.0f - 0.707f));
        }

        // The velocity curve: a concave attenuation of A cB at velocity v is (v / 127)^(A / 480)
        // in amplitude, the square at the default 960.
        if (velocityAmount != 960)
        {
            instrument.squaredCurve = false;

            if (velocityAmount <= 0)
            {
                instrument.velocityTracking = 0.0f;
            }
            else
            {
                for (int v = 0; v <= 127; v += v < 16 ? 4 : 16)
                    instrument.curvePoints.push_back ({ v, (float) std::pow (v / 127.0, juce::jmin (velocityAmount, 1440) / 480.0) });

                instrument.curvePoints.push_back ({ 127, 1.0f });
            }
        }

        kit.instruments.push_back (std::move (instrument));
    }

    if (loops)
        kit.leftOut.add (juce::String::fromUTF8 ("boucles (jou\xc3\xa9" "es une fois)"));

    if (keyedEnvelopes)
        kit.leftOut.add ("enveloppes de volume selon la note");

    if (overlapping)
        kit.leftOut.add (juce::String::fromUTF8 ("zones superpos\xc3\xa9" "es (la premi\xc3\xa8re jou\xc3\xa9" "e)"));

    if (lfos)
        kit.leftOut.add ("LFO et enveloppe de modulation");

    if (effects)
        kit.leftOut.add (juce::String::fromUTF8 ("chorus et r\xc3\xa9verb\xc3\xa9ration"));

    if (forced)
        kit.leftOut.add (juce::String::fromUTF8 ("notes et v\xc3\xa9locit\xc3\xa9s impos\xc3\xa9" "es"));

    if (unmappedClasses > 0)
        kit.leftOut.add (juce::String::fromUTF8 ("classes exclusives au-del\xc3\xa0 de 8"));

    if (modulators > 0)
        kit.leftOut.add (juce::String (modulators) + (modulators == 1 ? " modulateur" : " modulateurs"));
}
