#include "SampleCache.h"
#include "SampleFile.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <sys/stat.h>

namespace
{
juce::int64 nanoseconds (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }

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
juce::int64 timeStampTick (const SampleCache::Identity& identity)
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
bool settledBefore (const SampleCache::Identity& identity, juce::int64 decodeStart)
{
    const auto latest = decodeStart - timeStampTick (identity);
    return identity.modified <= latest && identity.changed <= latest;
}
} // namespace

//==============================================================================
SampleCache& SampleCache::shared()
{
    static SampleCache cache;
    return cache;
}

bool SampleCache::identify (const juce::File& file, Identity& identity)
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

DrumProcessor::SamplePtr SampleCache::find (const juce::String& path, const Identity& identity)
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto found = entries.find (path);
    return found != entries.end() && found->second.identity == identity ? found->second.sample.lock() : nullptr;
}

void SampleCache::add (const juce::String& path, const Identity& identity, const DrumProcessor::SamplePtr& sample)
{
    const std::lock_guard<std::mutex> guard (mutex);

    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.sample.expired() ? entries.erase (it) : std::next (it);

    entries[path] = { identity, sample };
}

void SampleCache::writing (const juce::File& file, DrumProcessor::SamplePtr sample)
{
    auto& cache = shared();
    const std::lock_guard<std::mutex> guard (cache.mutex);
    cache.pending[file.getFullPathName()] = std::move (sample);
}

void SampleCache::written (const juce::File& file)
{
    const auto path = file.getFullPathName();
    auto sample = lent (file);

    // Shared from then on as a decode of the file is: once the file has been left alone for a
    // whole tick, so that any later change shows in its times. On a file system of coarse
    // times (2 s) that wait is not made, and the file is decoded again when next asked for.
    if (Identity identity; sample != nullptr && identify (file, identity))
    {
        const auto tick = timeStampTick (identity);
        const auto settles = juce::jmax (identity.modified, identity.changed) + tick + 1;

        if (tick <= 20000000)
        {
            if (const auto wait = settles - wallClock(); wait > 0)
                std::this_thread::sleep_for (std::chrono::nanoseconds (wait));

            if (Identity after; identify (file, after) && after == identity && settledBefore (identity, wallClock()))
                shared().add (path, identity, sample);
        }
    }

    DrumProcessor::SamplePtr released; // freed after the lock, if nothing plays it
    auto& cache = shared();
    const std::lock_guard<std::mutex> guard (cache.mutex);

    if (const auto found = cache.pending.find (path); found != cache.pending.end())
    {
        released = std::move (found->second);
        cache.pending.erase (found);
    }
}

DrumProcessor::SamplePtr SampleCache::lent (const juce::File& file)
{
    auto& cache = shared();
    const std::lock_guard<std::mutex> guard (cache.mutex);
    const auto found = cache.pending.find (file.getFullPathName());
    return found != cache.pending.end() ? found->second : nullptr;
}

DrumProcessor::Decoded SampleCache::decode (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (auto sample = lent (file))
        return { std::move (sample), {} };

    const auto started = wallClock();
    Identity before;

    if (! identify (file, before))
        return { nullptr, DrumProcessor::unreadableText };

    if (auto held = shared().find (path, before))
        return { std::move (held), {} };

    auto decoded = SampleFile::decode (file);

    if (decoded.sample == nullptr)
        return { nullptr, decoded.error };

    // Shared only when what was read is surely the version that the times name.
    if (Identity after; identify (file, after) && after == before && settledBefore (before, started))
        shared().add (path, before, decoded.sample);

    return { std::move (decoded.sample), {} };
}
