// What one voice plays over a span, and the kernels that add it to its slot's sums.
#pragma once

#include "engine/render/Vectors.h"

#include <juce_core/juce_core.h>

namespace tavo::render
{
inline float limit01 (float x) noexcept { return juce::jlimit (0.0f, 1.0f, x); }

/** Four chains of read positions: where they start and what each frame adds. Passed by
    value, so that the caller's arrays can stay in registers. */
struct Chains
{
    double pos[4], inc[4];
};

//==============================================================================
/** What one voice needs for one span. */
struct VoiceSpan
{
    double b, e; // start and end frames
    double mirror; // where a reversed voice reads from: b + the end marker's frame (a fade leaves it)
    float fadeLength, fadeInFrames;

    float gainIn (double p) const noexcept { return limit01 ((float) (p - b) / fadeInFrames + 0.001f); }

    float gainOut (double p) const noexcept
    {
        return fadeLength <= 0.0f ? 1.0f : limit01 ((float) (e - p) / fadeLength);
    }
};

/** One voice over a run of frames of a span, adding to its slot's sums. */
struct Playback
{
    const float* left;
    const float* right; // the same as left for a mono sample
    const double* pos;
    float* sumLeft;
    float* sumRight;
    double mirror, top; // e + b, and the last frame as a double
    int last;
    float gain, gainRight; // the left and right channels' (the same without a layer pan)
    bool reverse;
    VoiceSpan span;
    // A shaped voice's envelope levels per frame of the span, else null. Each frame's level
    // multiplies the gains before the sample does, so that a voice whose level holds over a
    // span plays the same with its level folded into the gains and no levels at all.
    const float* shape = nullptr;

    /** Frame by frame, every step as written in the plain loop. */
    void frames (int from, int to) const noexcept
    {
        for (int j = from; j < to; ++j)
        {
            double r = reverse ? mirror - pos[j] : pos[j];
            r = r < 0.0 ? 0.0 : (top < r ? top : r);

            const int k = (int) r;
            const float f = (float) (r - k);
            const int k2 = last < k + 1 ? last : k + 1;

            const float envelope = span.gainOut (pos[j]) * span.gainIn (pos[j]);
            const float level = shape != nullptr ? shape[j] : 1.0f; // times a gain, exact when 1

            const float xLeft = left[k] + f * (left[k2] - left[k]);
            const float xRight = right[k] + f * (right[k2] - right[k]);

            sumLeft[j] += envelope * xLeft * (level * gain);
            sumRight[j] += envelope * xRight * (level * gainRight);
        }
    }

    /** Frames whose read positions need no clamping and are below the last frame; with
        `enveloped` false, frames where both gains are exactly 1 (a shaped voice's level
        still multiplies there, as it does in frames()). */
    void run (int from, int to, bool enveloped, bool wide) const noexcept;

    /** The same for a shaped voice, its levels in `shape`. */
    void runShaped (int from, int to, bool enveloped, bool wide) const noexcept;
};

#if TAVO_AVX2
TAVO_BEGIN_AVX2

namespace avx2
{
    /** Four chains of read positions over `frames` frames (rounded up to whole groups of
        four), into rows `row` apart: each lane makes the same sequential additions as a
        chain on its own, and four frames are turned into rows at a time. */
    void advance (double* out, int row, Chains chains, int frames) noexcept;

    /** The same for 4 × `count` chains (count 2 or 4), rows 4 i to 4 i + 3 from sets[i], in
        one loop: each run of additions waits on its own last one, and runs side by side take
        little more than the time of one. */
    void advance (double* out, int row, const Chains* sets, int count, int frames) noexcept;
} // namespace avx2

TAVO_END_AVX2
#endif
} // namespace tavo::render
