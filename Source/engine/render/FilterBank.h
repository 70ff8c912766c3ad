// The filter bank's lane layout, one step of its state-variable low-pass on four lanes, and
// the rule by which a filter comes to rest.
#pragma once

#include "engine/DrumProcessor.h"
#include "engine/render/Vectors.h"

namespace tavo::render
{
constexpr int numPairs = DrumProcessor::numSlots / 2; // two slots, four lanes
constexpr int numGroups = (numPairs + 1) / 2;         // two pairs, eight lanes
constexpr int numLanes = 8 * numGroups;               // filter chain of slot s, channel c: lane 2s + c

/** How a filter comes to rest. Under flush-to-zero a low-pass without input never gets
    back to exact zero: its memory keeps circling through tiny values. So at every frame
    where a chain's input is exactly zero and neither of its two memory values is above
    this limit in magnitude after that frame's step, both become +0; a chain whose memory
    is zero and whose input is silent then stays at +0 and needs no computing. The limit
    is the one the framework's own block processing of this filter snaps to zero with, but
    the rule is applied frame by frame (so no block size changes the result), written out
    here (the same on every processor), and to the two values together: a low cutoff's
    band-pass value passes near zero while its low-pass value is still far from it, and
    zeroing that one alone would change the sound some fifty dB above this limit. */
constexpr float restLimit = 1.0e-8f;

/** The rule on four chains' memory values s1 and s2 after a step with inputs `x`.
    Magnitudes are compared as bit patterns, which order non-negative floats as their
    values (a NaN stays). */
inline void settle (Lanes& s1, Lanes& s2, Lanes x) noexcept
{
   #if defined(__GNUC__) || defined(__clang__)
    const LaneBits a = (LaneBits) s1, b = (LaneBits) s2;
    const LaneBits keep = ((a & 0x7fffffff) > bitsOf (restLimit)) | ((b & 0x7fffffff) > bitsOf (restLimit)) | (x != 0.0f);
    s1 = (Lanes) (a & keep);
    s2 = (Lanes) (b & keep);
   #else
    for (int i = 0; i < 4; ++i)
        if (x.v[i] == 0.0f && std::abs (s1.v[i]) <= restLimit && std::abs (s2.v[i]) <= restLimit)
            s1.v[i] = s2.v[i] = 0.0f;
   #endif
}

/** One step of the state-variable low-pass on four chains, in the order of
    juce::dsp::StateVariableTPTFilter::processSample; (g + R2) is the same float sum there. */
struct Step
{
    Lanes g, gR2, h;

    /** With `settling`, the resting rule follows the step; without, the caller knows it
        would change nothing. */
    template <bool settling = false>
    Lanes run (Lanes x, Lanes& s1, Lanes& s2) const noexcept
    {
        const Lanes yHP = h * (x - s1 * gR2 - s2);
        const Lanes u = yHP * g;
        const Lanes yBP = u + s1;
        s1 = u + yBP;
        const Lanes w = yBP * g;
        const Lanes yLP = w + s2;
        s2 = w + yLP;

        if (settling)
            settle (s1, s2, x);

        return yLP;
    }
};
} // namespace tavo::render
