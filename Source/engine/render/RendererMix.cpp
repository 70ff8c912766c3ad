// The mix into the outputs: each span's mix gains, the shortcut for a bank at rest or
// steady, and the slots' own outputs.
#include "engine/render/Renderer.h"

#include <cmath>

namespace tavo::render
{
namespace
{
/** Adds one row of lane values, the same at every frame of m, in slot order: into the
    main pair for the slots without an output of their own, exactly as the mixing passes
    add them, and into its own pair for each of the others. The slots of the pairs that add
    nothing but +0 (`adds` false: at rest) are left out, as the mixing passes leave them
    out; their own pairs keep the +0 the block was cleared to. Slot after slot over the
    frames, which adds in the same order per frame as frame after frame. */
void mixConstants (const float* row, const bool* adds, const Routes& routes, float* left, float* right, int m) noexcept
{
    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        if (! adds[s / 2])
            continue;

        const bool own = routes.own[s][0] != nullptr;
        float* const l = own ? routes.own[s][0] : left;
        float* const r = own ? routes.own[s][1] : right;
        const float cl = row[2 * s], cr = row[2 * s + 1];

        if (l == nullptr)
            continue;

        if (l == r)
        {
            for (int j = 0; j < m; ++j)
                l[j] = (l[j] + cl) + cr;
        }
        else
        {
            for (int j = 0; j < m; ++j)
            {
                l[j] += cl;
                r[j] += cr;
            }
        }
    }
}
} // namespace
} // namespace tavo::render

using namespace tavo::render;

//==============================================================================
// The window's meters, once per block: per slot, the highest level the bank's input pass
// found in the block's spans (see runFilters).
void DrumProcessor::Renderer::publishPeaks (std::array<Activity, numSlots>& activity) noexcept
{
    for (int s = 0; s < numSlots; ++s)
    {
        const float level = heard[s];
        heard[s] = 0.0f;

        if (! (level > 0.0f))
            continue;

        auto& peak = activity[(size_t) s].peak;

        if (level > peak.load (std::memory_order_relaxed))
            peak.store (level, std::memory_order_relaxed);
    }
}

// Side gain × (volume × filtered sum): what a pair's slots add to each side.
void DrumProcessor::Renderer::readMixing (const DrumProcessor& p, int pair, bool anySolo) noexcept
{
    for (int q = 0; q < 2; ++q)
    {
        const int s = 2 * pair + q;
        const auto& hs = p.handles[(size_t) s];
        const float v = hs[muteKey]->load() > 0.5f ? 0.0f
                      : (anySolo && hs[soloKey]->load() <= 0.5f) ? 0.0f
                                                                 : hs[volumeKey]->load();
        const float pan = hs[panKey]->load();

        if (! (pan == panSet[s]))
        {
            side[2 * s] = std::sqrt ((1.0f - pan) * 0.5f);
            side[2 * s + 1] = std::sqrt ((1.0f + pan) * 0.5f);
            panSet[s] = pan;
        }

        volume[2 * s] = volume[2 * s + 1] = v;
    }
}

//==============================================================================
// Filters, then the pairs into the output in slot order. `left` is null when the buffer
// has no channel; `right` is `left` when it has one.
void DrumProcessor::Renderer::filterAndMix (const DrumProcessor& p, float* left, float* right, int m, bool anySolo) noexcept
{
    // A pair whose output is the same at every frame of this span, and what it was.
    bool constant[numPairs];
    Memory before[numPairs];
    bool run = false;

    for (int pair = 0; pair < numPairs; ++pair)
    {
        before[pair] = memory[pair];
        constant[pair] = ! (fed[2 * pair] || fed[2 * pair + 1]) && memory[pair] != Memory::moving;
        run = run || ! constant[pair];
    }

    if (run)
    {
        for (int pair = 0; pair < numPairs; ++pair)
            readMixing (p, pair, anySolo);

        if (left == nullptr)
            runFilters (discard[0], discard[1], m);
        else
            runFilters (left, right, m);

        return;
    }

    // One frame of the recursion would have left memory at rest as +0.
    for (int pair = 0; pair < numPairs; ++pair)
        if (memory[pair] == Memory::rest)
            for (int lane = 4 * pair; lane < 4 * pair + 4; ++lane)
                s1[lane] = s2[lane] = 0.0f;

    if (left == nullptr)
        return;

    const bool oneChannel = left == right;
    bool mixed = false;

    for (int pair = 0; pair < numPairs; ++pair)
    {
        // At rest: four times +0, which changes nothing but a -0 left by an earlier slot.
        const bool rest = before[pair] == Memory::rest;

        if (rest && ! mixed)
            continue;

        float c[4] = {};

        if (! rest)
        {
            readMixing (p, pair, anySolo);
            const int base = 4 * pair;
            storeLanes (c, loadLanes (side + base) * (loadLanes (volume + base) * loadLanes (steadyOut + base)));
        }

        mixed = true;

        if (oneChannel)
        {
            for (int j = 0; j < m; ++j)
                left[j] = (((left[j] + c[0]) + c[1]) + c[2]) + c[3];
        }
        else
        {
            float* const __restrict l = left;
            float* const __restrict r = right;
            const float c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];

            for (int j = 0; j < m; ++j)
            {
                l[j] = (l[j] + c0) + c2;
                r[j] = (r[j] + c1) + c3;
            }
        }
    }
}

//==============================================================================
// filterAndMix for a layout where some slots play on their own outputs: the mixing passes
// send each frame's lane values into the main pair and the slots' own pairs (or, when
// nothing moves, one constant row goes there).
void DrumProcessor::Renderer::filterAndRoute (const DrumProcessor& p, const Routes& routes, float* left, float* right, int m, bool anySolo) noexcept
{
    bool run = false;
    bool rest[numPairs];

    for (int pair = 0; pair < numPairs; ++pair)
    {
        rest[pair] = memory[pair] == Memory::rest;
        run = run || fed[2 * pair] || fed[2 * pair + 1] || memory[pair] == Memory::moving;
    }

    if (run)
    {
        for (int pair = 0; pair < numPairs; ++pair)
            readMixing (p, pair, anySolo);

        runFilters (left, right, m, &routes);
        return;
    }

    // Every pair puts out a constant: +0 at rest, where one frame of the recursion would
    // leave memory at +0.
    alignas (16) float row[numLanes] {};
    bool any = false;

    for (int pair = 0; pair < numPairs; ++pair)
    {
        const int base = 4 * pair;

        adds[pair] = ! rest[pair];

        if (rest[pair])
        {
            for (int lane = base; lane < base + 4; ++lane)
                s1[lane] = s2[lane] = 0.0f;
        }
        else
        {
            readMixing (p, pair, anySolo);
            storeLanes (row + base, loadLanes (side + base) * (loadLanes (volume + base) * loadLanes (steadyOut + base)));
            any = true;
        }
    }

    if (any)
        mixConstants (row, adds, routes, left, right, m);
}

// This block's own output rows, from the channels the preparation found; a slot whose
// channels the buffer does not have plays in the main pair. False when none has its own.
bool DrumProcessor::Renderer::findRoutes (juce::AudioBuffer<float>& buffer, Routes& routes) const noexcept
{
    bool any = false;

    for (int s = 0; s < numSlots; ++s)
    {
        const int c = ownChannel[s];
        const bool own = c >= 2 && c + 1 < buffer.getNumChannels();
        routes.own[s][0] = own ? buffer.getWritePointer (c) : nullptr;
        routes.own[s][1] = own ? buffer.getWritePointer (c + 1) : nullptr;
        any = any || own;
    }

    return any;
}

void DrumProcessor::setOwnOutputs (const std::array<int, numSlots>& firstChannels) noexcept
{
    auto& r = *renderer;
    r.anyOwn = false;

    for (int s = 0; s < numSlots; ++s)
    {
        r.ownChannel[s] = firstChannels[(size_t) s];
        r.anyOwn = r.anyOwn || firstChannels[(size_t) s] >= 0;
    }
}
