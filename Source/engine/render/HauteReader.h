// The band-limited interpolator through which the voices of "Haute" read their copies.
#pragma once

#include "engine/render/VoiceKernels.h"

#include <cmath>
#include <memory>

namespace tavo::render::sinc
{
/** The high-quality mode's interpolator: a Kaiser-windowed sinc, 2 × halfTaps taps long
    at ratio 1, its pass band reaching 0.4535 of the rate and its stop band (some 69 dB
    down) beginning at 0.545: the images of every tone up to 20 kHz in a 44.1 kHz copy read
    slower than one frame per frame lie in it. Reading faster, by a stretch s, the kernel
    is widened by s times `narrowing`, which brings its stop band down to the output's
    Nyquist frequency: whatever a pitch-up moves beyond that frequency is gone instead of
    folded back, and the pass band still reaches 0.41 of the output's rate. The copies
    other than copy 0 are read so too at a stretch of 1, since their content reaches their
    own Nyquist frequency (the band-limited copies keep the stretch below 2). Read from a
    table with linear interpolation between its points (some 110 dB better than the kernel
    itself), built once, before any audio thread asks. The same plain code runs whatever
    vectors the processor has, so "Haute" sounds the same with the four- and the
    eight-lane kernels. */

    constexpr int halfTaps = 24;
    constexpr int resolution = 256; // table points per frame of distance
    constexpr double beta = 6.8;
    constexpr int tableSize = halfTaps * resolution + 2; // ends in two zeros
    constexpr double narrowing = 1.1; // 0.5 of the output rate onto 0.55 of the kernel's

    struct Table
    {
        float v[tableSize];

        Table();
    };

    const Table& table();

    constexpr int phases = 256; // rows per frame of distance

    /** Taps on each side of a position for a kernel widened by `scale`. */
    constexpr int halfWidth (double scale) noexcept
    {
        const double taps = halfTaps * scale;
        return (int) taps < taps ? (int) taps + 1 : (int) taps;
    }

    constexpr int rowLength = (2 * halfWidth (2.0 * narrowing) + 3) / 4 * 4; // taps at the largest stretch, 2

    /** The kernel at one stretch, row by row for the phases of a read position between two
        frames: row p holds the coefficients of the taps from k - (half - 1) up for a position
        p / phases past frame k (row `phases` is the next frame's row 0), the stretch's
        gain folded in. Reading two rows in a line and interpolating between them costs far
        less than looking up every tap in the table. Made from the table for the grid
        below, once, never on the audio thread. */
    struct Phases
    {
        float stretch = 0.0f; // what it was made for (0: not yet)
        float scale = 0.0f;   // by how much the kernel is widened: the stretch, times `narrowing` but in plain rows
        int half = 0;         // taps on each side of the position
        int width = 0;        // taps per row, a multiple of four (the last ones zero)
        float rows[(phases + 1) * rowLength] {};

        void make (float s, bool narrowed) noexcept;
    };

    /** The narrowed rows for a grid of stretches from 1 to 2, `stepsPerOctave` per octave,
        and the plain rows of copy 0 read at most one frame per frame, made once for the
        whole process before an audio thread reads them (each renderer asks for them when it
        is made) and never changed. A slot reads with the first stretch of the grid at or
        above its own: a kernel a touch narrower in band, never one that lets more alias
        through. So a change of pitch only picks other rows, where making them took the
        audio thread some 0.1 to 0.3 ms per slot. */
    constexpr int stepsPerOctave = 32;
    constexpr int gridSize = stepsPerOctave + 1;

    struct Grid
    {
        std::unique_ptr<Phases[]> rows { new Phases[gridSize + 1] }; // 3.8 MB; the plain rows last

        Grid();

        /** The rows for stretch s, between 1 and 2, of copy c: the plain ones for copy 0 at
            stretch 1, else the first narrowed entry at or above it. */
        const Phases& at (float s, int c) const noexcept
        {
            if (c == 0 && ! (s > 1.0f))
                return rows[(size_t) gridSize];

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
        const Phases* rows; // made for the stretch it reads at
        float gain, gainRight;
        bool reverse;
        VoiceSpan span;
        const float* shape = nullptr; // as Playback::shape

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
                const float level = shape != nullptr ? shape[j] : 1.0f; // as in Playback::frames

                const float xLeft = ((sumL[0] + sumL[1]) + (sumL[2] + sumL[3])) * norm;
                const float xRight = stereo ? ((sumR[0] + sumR[1]) + (sumR[2] + sumR[3])) * norm : xLeft;

                sumLeft[j] += envelope * xLeft * (level * gain);
                sumRight[j] += envelope * xRight * (level * gainRight);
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
            const double reach = halfTaps * (double) rows->scale;
            const double step = (double) resolution / (double) rows->scale; // table points per frame of the copy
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

            return 1.0f / rows->scale;
        }
    };
} // namespace tavo::render::sinc
