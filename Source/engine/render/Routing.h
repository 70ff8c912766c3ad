// Where the slots' contributions go when the host gives slots outputs of their own.
#pragma once

#include "engine/render/FilterBank.h"

namespace tavo::render
{
/** Where the mixing passes send each frame's lane values when slots play on outputs of
    their own. `mix`: everything into the main pair (the default layout); `split`: the main
    pair gets the lanes of the slots without an output of their own (the others' lanes are
    masked to +0 there, which changes nothing but the sign of a zero) and each other slot's
    own pair gets its two lanes; `own`: every slot that adds something has its own pair and
    the main pair is not touched. */
enum class Route
{
    mix,
    split,
    own
};

/** One span's routing: a mask per lane, all bits set for the lanes that go into the main
    pair, and the own rows of the slots that add something there, in slot order. */
struct Sink
{
    alignas (32) std::int32_t toMain[numLanes];
    int numOwn;
    int lane[DrumProcessor::numSlots];
    float* left[DrumProcessor::numSlots];
    float* right[DrumProcessor::numSlots];

    /** Frame j of the own pairs, from that frame's lane values. */
    void addOwn (const float* row, int j) const noexcept
    {
        for (int n = 0; n < numOwn; ++n)
        {
            left[n][j] += row[lane[n]];
            right[n][j] += row[lane[n] + 1];
        }
    }

    const float* mask (int lane0) const noexcept { return reinterpret_cast<const float*> (toMain + lane0); }
};

/** Where the slots' contributions go in one span: per slot the left and right rows of its
    own output, or null for the main pair. */
struct Routes
{
    float* own[DrumProcessor::numSlots][2];
};
} // namespace tavo::render
