// The band-limited interpolator through which the voices of "Haute" read their copies.
#pragma once

#include "engine/render/VoiceKernels.h"

#include <cmath>
#include <memory>

namespace tavo::render::sinc
{
/** The high-quality mode's interpolator: a Kaiser-windowed sinc, 2 × halfTaps taps long
    at ratio 1 and stretched by the ratio, up to twice that, when it reads faster than
    one frame per frame (the band-limited copies keep the stretch below 2). Its pass band
    reaches 0.45 of the lower of the two rates, images and aliases lie from 0.55 on, some
    70 dB down. Read from a table with linear interpolation between its points (some
    110 dB better than the kernel itself), built once, before any audio thread asks.
    The same plain code runs whatever vectors the processor has, so "Haute" sounds the
    same with the four- and the eight-lane kernels. */

    constexpr int halfTaps = 24;
    constexpr int resolution = 256; // table points per frame of distance
    constexpr double beta = 6.8;
    constexpr int tableSize = halfTaps * resolution + 2; // ends in two zeros

    struct Table
    {
        float v[tableSize];

        Table();
    };

    const Table& table();

    constexpr int phases = 256;             // rows per frame of distance
    constexpr int rowLength = 4 * halfTaps; // taps at the largest stretch, 2

    /** The kernel at one stretch, row by row for the phases of a read position between two
        frames: row p holds the coefficients of the taps from k - (half - 1) up for a position
        p / phases past frame k (row `phases` is the next frame's row 0), the stretch's
        gain folded in. Reading two rows in a line and interpolating between them costs far
        less than looking up every tap in the table. Made from the table for the grid
        below, once, never on the audio thread. */
    struct Phases
    {
        float stretch = 0.0f; // what it was made for (0: not yet)
        int half = 0;         // taps on each side of the position
        int width = 0;        // taps per row, a multiple of four (the last ones zero)
        float rows[(phases + 1) * rowLength] {};

        void make (float s) noexcept;
    };

    /** The rows for a grid of stretches from 1 to 2, `stepsPerOctave` per octave, made once
        for the whole process before an audio thread reads them (each renderer asks for them
        when it is made) and never changed. A slot reads with the first stretch of the grid
        at or above its own: a kernel a touch narrower in band (its pass band still reaches
        0.44 of the lower rate where it would reach 0.45), never one that lets more alias
        through; stretch 1 (pitch 0 or below) is exactly 1. So a change of pitch only picks
        other rows, where making them took the audio thread some 0.1 to 0.3 ms per slot. */
    constexpr int stepsPerOctave = 32;
    constexpr int gridSize = stepsPerOctave + 1;

    struct Grid
    {
        std::unique_ptr<Phases[]> rows { new Phases[gridSize] }; // 3.3 MB

        Grid();

        /** The rows for stretch s, between 1 and 2: the first entry at or above it. */
        const Phases& at (float s) const noexcept
        {
            int k = juce::jlimit (0, stepsPerOctave, (int) std::ceil (stepsPerOctave * std::log2 ((double) s)));

            while (k < stepsPerOctave && rows[(size_t) k].stretch < s)
                ++k;
            while (k > 0 && ! (rows[(size_t) (k - 1)].stretch < s))
                --k;

            return rows[(size_t) k];
        }
    };

    const Grid& grid();

    /** One voice over frames of a span through the interpolator, adding to its slot's sums
        with the same envelope, direction and clamping as Playback::frames. */
    struct Reader
    {
        const float* left;
        const float* right; // the same as left for a mono sample
        int length;         // frames of the copy read
        const double* pos;
        float* sumLeft;
        float* sumRight;
        double mirror, top; // e + b, and the last frame of copy 0, in frames of copy 0
        double toCopy;      // 1 / 2^c: frames of copy 0 to frames of copy c
        float stretch;      // at least 1
        const Phases* rows; // made for `stretch`
        float gain;
        bool reverse;
        VoiceSpan span;

        void frames (int from, int to) const noexcept
        {
            const bool stereo = right != left;

            for (int j = from; j < to; ++j)
            {
                double r = reverse ? mirror - pos[j] : pos[j];
                r = r < 0.0 ? 0.0 : (top < r ? top : r);
                r *= toCopy;

                // Four partial sums per side, so that the additions' latencies overlap.
                float sumL[4] = {}, sumR[4] = {};
                const float norm = read (r, sumL, sumR);

                const float envelope = span.gainOut (pos[j]) * span.gainIn (pos[j]);
                const float xLeft = ((sumL[0] + sumL[1]) + (sumL[2] + sumL[3])) * norm;
                const float xRight = stereo ? ((sumR[0] + sumR[1]) + (sumR[2] + sumR[3])) * norm : xLeft;

                sumLeft[j] += envelope * xLeft * gain;
                sumRight[j] += envelope * xRight * gain;
            }
        }

        /** The taps around r (in frames of the copy) into the partial sums; returns the
            gain that the sums still need. */
        float read (double r, float* sumL, float* sumR) const noexcept
        {
            const double whole = std::floor (r);
            const int first = (int) whole - (rows->half - 1);

            if (first < 0 || first + rows->width > length)
                return readNearEnds (r, sumL, sumR);

            // Away from the copy's ends: the rows on either side of the position's phase.
            const double at = (r - whole) * phases;
            const int p = (int) at;
            const float g = (float) (at - p);
            const float* const a = rows->rows + p * rowLength;
            const float* const b = a + rowLength;
            const float* const l = left + first;
            const float* const rt = right + first;

           #if TAVO_SSE2
            const __m128 fraction = _mm_set1_ps (g);
            __m128 accL = _mm_setzero_ps(), accR = _mm_setzero_ps();

            for (int t = 0; t < rows->width; t += 4)
            {
                const __m128 x = _mm_loadu_ps (a + t);
                const __m128 c = _mm_add_ps (x, _mm_mul_ps (fraction, _mm_sub_ps (_mm_loadu_ps (b + t), x)));
                accL = _mm_add_ps (accL, _mm_mul_ps (c, _mm_loadu_ps (l + t)));
                accR = _mm_add_ps (accR, _mm_mul_ps (c, _mm_loadu_ps (rt + t)));
            }

            _mm_storeu_ps (sumL, accL);
            _mm_storeu_ps (sumR, accR);
           #else
            for (int t = 0; t < rows->width; ++t)
            {
                const float c = a[t] + g * (b[t] - a[t]);
                sumL[t % 4] += c * l[t];
                sumR[t % 4] += c * rt[t];
            }
           #endif

            return 1.0f;
        }

        /** Within reach of the copy's first or last frame: only the taps that lie in the
            copy (outside it the sound is silence), each looked up in the table. */
        float readNearEnds (double r, float* sumL, float* sumR) const noexcept
        {
            const float* const kernel = table().v;
            const double reach = halfTaps * (double) stretch;
            const double step = (double) resolution / (double) stretch; // table points per frame of the copy
            constexpr float end = (float) (halfTaps * resolution);

            const int lo = juce::jmax (0, (int) std::floor (r - reach) + 1);
            const int hi = juce::jmin (length - 1, (int) std::floor (r + reach));

            for (int i = lo, q = 0; i <= hi; ++i, q = (q + 1) % 4)
            {
                const float u = (float) (std::abs ((double) i - r) * step);

                if (u < end)
                {
                    const int k = (int) u;
                    const float c = kernel[k] + (u - (float) k) * (kernel[k + 1] - kernel[k]);
                    sumL[q] += c * left[i];
                    sumR[q] += c * right[i];
                }
            }

            return 1.0f / stretch;
        }
    };
} // namespace tavo::render::sinc
