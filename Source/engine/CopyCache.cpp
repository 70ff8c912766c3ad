/*
 * Shares converted copies between threads through one map behind one mutex. A caller takes copies
 * still held, waits on another thread's future, or registers its own future and converts with the
 * mutex released. The result enters the entry before the future is answered; the map itself holds
 * only weak references.
 */
#include "CopyCache.h"

CopyCache& CopyCache::shared()
{
    static CopyCache cache;
    return cache;
}

DrumProcessor::ConvertedPtr CopyCache::take (const DrumProcessor::SamplePtr& source, double rate, Make make)
{
    auto& cache = shared();
    const Key key { source.get(), rate };
    std::promise<DrumProcessor::ConvertedPtr> promise;
    std::shared_future<DrumProcessor::ConvertedPtr> underWay;

    {
        const std::lock_guard<std::mutex> guard (cache.mutex);

        // An entry being converted has no live copies yet, so both tests are needed: erasing it
        // would let a second thread convert the same sample.
        for (auto it = cache.entries.begin(); it != cache.entries.end();)
            it = it->second.copies.expired() && ! it->second.underWay.valid() ? cache.entries.erase (it) : std::next (it);

        auto& entry = cache.entries[key];

        if (auto held = entry.copies.lock())
            return held;

        if (entry.underWay.valid())
            underWay = entry.underWay;
        else
            entry.underWay = promise.get_future().share();
    }

    if (underWay.valid())
        return underWay.get();

    DrumProcessor::ConvertedPtr made;

    try
    {
        made = make (source, rate);
    }
    catch (const std::bad_alloc&)
    {
        // None, as when the converter runs out of memory: whoever waits is answered all the same.
    }

    {
        const std::lock_guard<std::mutex> guard (cache.mutex);
        auto& entry = cache.entries[key];
        entry.copies = made;
        entry.underWay = {};
    }

    promise.set_value (made);
    return made;
}
