#include "DrumProcessor.h"
#include "SampleCache.h"

#include <algorithm>
#include <atomic>
#include <thread>

// Decoding sample files, alone or several at once, through the process's shared cache.

DrumProcessor::Decoded DrumProcessor::decode (const juce::File& file)
{
    return SampleCache::decode (file);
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
