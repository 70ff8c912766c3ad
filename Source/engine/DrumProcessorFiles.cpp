#include "DrumProcessor.h"
#include "SampleFile.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

// Decoded samples are shared by every processor in the process: a host with eight
// instances of one kit, or a kit opened again, holds one copy of each sample. A sample
// is immutable once decoded, so sharing it needs no more care than one slot's sample does:
// the cache only watches (weak references) and the slots own.

namespace
{
/** What tells one version of a file from another, as precisely as the file system keeps it. */
struct Identity
{
    juce::int64 size = -1, modified = 0, changed = 0, node = 0, device = 0; // times in ns

    bool operator== (const Identity& o) const
    {
        return size == o.size && modified == o.modified && changed == o.changed && node == o.node && device == o.device;
    }
};

juce::int64 nanoseconds (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }

bool identify (const juce::File& file, Identity& identity)
{
    struct stat info;

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

#if defined(__APPLE__)
    identity = { (juce::int64) info.st_size, nanoseconds (info.st_mtimespec), nanoseconds (info.st_ctimespec),
                 (juce::int64) info.st_ino, (juce::int64) info.st_dev };
#else
    identity = { (juce::int64) info.st_size, nanoseconds (info.st_mtim), nanoseconds (info.st_ctim),
                 (juce::int64) info.st_ino, (juce::int64) info.st_dev };
#endif
    return true;
}

juce::int64 wallClock()
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    return nanoseconds (now);
}

/** The file system's clock ticks: a file written twice within one tick keeps the same
    times. Linux stamps files with its coarse clock, whose tick it tells; elsewhere 10 ms
    is taken, and 2 s for a file whose change time (which only the system sets) falls on a
    whole millisecond: a file system that keeps no finer, such as FAT with its 2 s. */
juce::int64 timeStampTick (const Identity& identity)
{
    if (identity.changed % 1000000 == 0)
        return 2000000000;

#if defined(CLOCK_REALTIME_COARSE)
    timespec tick {};

    if (clock_getres (CLOCK_REALTIME_COARSE, &tick) == 0)
        return juce::jmax ((juce::int64) 1000000, nanoseconds (tick));
#endif

    return 10000000;
}

/** A decode is shared only when the file had been left alone for a whole tick before the
    decode began: any change made afterwards then shows in its times. */
bool settledBefore (const Identity& identity, juce::int64 decodeStart)
{
    const auto latest = decodeStart - timeStampTick (identity);
    return identity.modified <= latest && identity.changed <= latest;
}

class SharedSamples
{
public:
    DrumProcessor::SamplePtr find (const juce::String& path, const Identity& identity)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        const auto found = entries.find (path);
        return found != entries.end() && found->second.identity == identity ? found->second.sample.lock() : nullptr;
    }

    void add (const juce::String& path, const Identity& identity, const DrumProcessor::SamplePtr& sample)
    {
        const std::lock_guard<std::mutex> guard (mutex);

        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.sample.expired() ? entries.erase (it) : std::next (it);

        entries[path] = { identity, sample };
    }

private:
    struct Entry
    {
        Identity identity;
        std::weak_ptr<const DrumProcessor::Sample> sample;
    };

    std::mutex mutex;
    std::map<juce::String, Entry> entries;
};

SharedSamples& sharedSamples()
{
    static SharedSamples cache;
    return cache;
}
} // namespace

DrumProcessor::Decoded DrumProcessor::decode (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto started = wallClock();
    Identity before;

    if (! identify (file, before))
        return { nullptr, unreadableText };

    if (auto shared = sharedSamples().find (path, before))
        return { std::move (shared), {} };

    auto decoded = SampleFile::decode (file);

    if (decoded.sample == nullptr)
        return { nullptr, decoded.error };

    // Shared only when what was read is surely the version that the times name.
    if (Identity after; identify (file, after) && after == before && settledBefore (before, started))
        sharedSamples().add (path, before, decoded.sample);

    return { std::move (decoded.sample), {} };
}

std::vector<DrumProcessor::Decoded> DrumProcessor::decodeAll (const std::vector<juce::File>& files)
{
    std::vector<Decoded> results (files.size());
    std::atomic<size_t> next { 0 };

    auto work = [&]
    {
        for (auto i = next++; i < files.size(); i = next++)
            if (files[i] != juce::File())
                results[i] = decode (files[i]);
    };

    const auto wanted = (size_t) std::count_if (files.begin(), files.end(), [] (const juce::File& f) { return f != juce::File(); });
    const auto threads = juce::jmin (wanted, (size_t) juce::jmax (1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;

    try
    {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back (work);
    }
    catch (const std::system_error&)
    {
        // No more threads: the ones running, and this one, decode the rest.
    }

    work();

    for (auto& h : helpers)
        h.join();

    return results;
}
