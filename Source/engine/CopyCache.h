#pragma once

#include "DrumProcessor.h"

#include <future>
#include <map>
#include <mutex>

//==============================================================================
/** The high-quality copies that the processors of this process hold, by the decoded sample
    they were made from and the host rate: eight instances of one kit at one rate hold one
    set, as they hold one decoded sample. The cache only watches (weak references); the
    tracks own.

    An entry is keyed by the sample's address, which cannot name another sample while the
    copies live, since they hold their sample: a live entry is never stale, and a replaced
    sample or another rate finds none. A conversion under way is waited for rather than made
    twice; no lock is held while converting, and the audio thread takes none of this.

    Any thread but the audio thread, any number at once.
*/
class CopyCache
{
public:
    using Make = DrumProcessor::ConvertedPtr (*) (const DrumProcessor::SamplePtr&, double rate);

    /** The copies of `source` at `rate` that a processor already holds, or the ones another
        thread is making (waited for), or else those `make` makes here. */
    static DrumProcessor::ConvertedPtr take (const DrumProcessor::SamplePtr& source, double rate, Make make);

private:
    using Key = std::pair<const DrumProcessor::Sample*, double>;

    struct Entry
    {
        std::weak_ptr<const DrumProcessor::Converted> copies;
        std::shared_future<DrumProcessor::ConvertedPtr> underWay; // valid while one thread makes them
    };

    static CopyCache& shared();

    std::mutex mutex;
    std::map<Key, Entry> entries;
};
