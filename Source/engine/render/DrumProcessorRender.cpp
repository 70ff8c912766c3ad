#include "engine/DrumProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64)
 #include <immintrin.h>
 #define TAVO_SSE2 1
#else
 #define TAVO_SSE2 0
#endif

// GCC compiles the AVX2 kernels below for that instruction set alone; the rest of the
// program stays plain x86-64, and the kernels only run where the processor has AVX2.
#if TAVO_SSE2 && defined(__GNUC__) && ! defined(__clang__)
 #define TAVO_AVX2 1
#else
 #define TAVO_AVX2 0
#endif

// Block rendering. The result is, bit for bit, that of the plain frame-by-frame loop (kept
// in the tests as the reference): per frame, every active voice in index order adds
// envelope × interpolated sample × gain to its slot's sum, starting from 0; each slot's
// sum goes through the slot's filter; the slots are added to the output in slot order.
// The work is arranged differently, never the arithmetic (no fused multiply-add either):
//
// - Spans. MIDI events split the block into spans; within a span no voice starts, so
//   the voices are rendered one after the other over the whole span (voice-major) into
//   per-slot sums, still in index order per slot, which keeps every sum's order of
//   additions. Start, end, fade, volume, pan, mute and solo are read once per span: a
//   change made by another thread during a block may act a few frames later in it.
// - Positions advance by the same sequential double additions as frame by frame; the
//   chains of up to eight voices are interleaved so that their latencies overlap.
// - Voices run four frames per vector (SSE2), or eight where the processor has AVX2;
//   interpolation reads frames k and k + 1 with one 64-bit load. Frames whose read
//   position needs clamping or falls on the last frame go one by one.
// - Envelope. Within a span the fade-in gain never falls and the fade-out gain never
//   rises, so each voice has one run of frames where both are exactly 1; there the
//   envelope product is skipped, since 1 × x is x.
// - Filters. A bank of its own runs the ten state-variable low-passes with the same
//   operations in the same order as juce::dsp::StateVariableTPTFilter, all twenty channel
//   chains side by side in one frame loop, so that their recursions overlap, and mixes
//   each frame there, slot after slot. At a frame without input a chain's tiny memory
//   values become +0 (settle() below), so a filter that has played comes back to rest.
//   The bank takes that rule's extra steps only in spans where it could change something.
//   Without input (a sum of exactly +0) a filter whose memory is a fixed point of its
//   recursion (exact zero, or a value too large for the rule that rounding leaves
//   unchanged) outputs the same value at every frame: when every pair of slots is in that
//   state the bank does not run, the pairs are mixed as constants, and a pair at rest adds
//   +0, which changes nothing but a -0 into +0.
// - "Haute". A voice with copies (`Voice::converted`) reads the copies made at the host's
//   rate: its positions are frames of copy 0 and advance by the pitch ratio alone; start
//   and end are the file's frames times the copies' scale. Where every read falls on a
//   whole frame (pitch 0 from a whole start frame) the kernels above read it, as they
//   would any sample; elsewhere the band-limited interpolator (sinc::Reader) does, in one
//   piece of code for both vector widths, so that "Haute" does not depend on them either.
//   Its rows for every stretch it may read at (a grid of them) are made once per process,
//   before any audio thread reads them: a change of pitch only picks other rows.
// - Own outputs. When the host enables a slot's own output bus, the same passes of the
//   bank route each frame's lane contributions (side × volume × filtered sum, the same
//   products as above) as they go: into the main pair, in slot order as ever, for the
//   slots without an output of their own (the others' lanes are +0 there, or the main pair
//   is left alone when no slot plays in it), and into each other slot's own pair (the
//   eight-lane passes: eight frames at a time, the lanes turned into rows of frames). The sums
//   are the same as the plain mix's; only a slot that plays elsewhere leaves the main pair,
//   as a muted slot adds nothing but a zero there. The passes' shortcuts for a bank that
//   mostly rests hold here too. The default layout takes the passes without routing.
//
// Audio thread only, with `lock` held; nothing here allocates, waits or throws.

namespace
{
constexpr int maxSpan = 512;                           // frames per span at most
constexpr int numPairs = DrumProcessor::numSlots / 2; // two slots, four lanes
constexpr int numGroups = (numPairs + 1) / 2;         // two pairs, eight lanes
constexpr int numLanes = 8 * numGroups;               // filter chain of slot s, channel c: lane 2s + c
constexpr int positionGroup = 8;
constexpr int overhang = 8; // a last group of frames may reach this far past its span

std::atomic<bool> wideVectorsAllowed { true };

#if defined(__GNUC__) || defined(__clang__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::int32_t __attribute__ ((vector_size (16)));
#else
struct Lanes
{
    float v[4];
    float operator[] (int i) const noexcept { return v[i]; }
    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
};
#endif

Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void storeLanes (float* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof v); }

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

std::int32_t bitsOf (float x) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

/** The rule on four chains' memory values s1 and s2 after a step with inputs `x`.
    Magnitudes are compared as bit patterns, which order non-negative floats as their
    values (a NaN stays). */
void settle (Lanes& s1, Lanes& s2, Lanes x) noexcept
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

float limit01 (float x) noexcept { return juce::jlimit (0.0f, 1.0f, x); }

bool isNoteOn (const juce::uint8* data, int size) noexcept
{
    return size >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;
}

bool stopsAllSound (const juce::uint8* data, int size) noexcept
{
    return size >= 2 && (data[0] & 0xf0) == 0xb0 && (data[1] == 123 || data[1] == 120);
}

/** Two rows of m values side by side, every `stride` values: out[stride j] = a[j] and
    out[stride j + 1] = b[j]. Returns whether one of the values is zero. */
bool interleave (const float* a, const float* b, float* out, int stride, int m) noexcept
{
    int j = 0;
    bool zero = false;

   #if TAVO_SSE2
    __m128 zeros = _mm_setzero_ps();

    for (; j + 4 <= m; j += 4)
    {
        const __m128 x = _mm_loadu_ps (a + j), y = _mm_loadu_ps (b + j);
        zeros = _mm_or_ps (zeros, _mm_or_ps (_mm_cmpeq_ps (x, _mm_setzero_ps()), _mm_cmpeq_ps (y, _mm_setzero_ps())));
        const __m128 low = _mm_unpacklo_ps (x, y), high = _mm_unpackhi_ps (x, y);
        _mm_storel_pi (reinterpret_cast<__m64*> (out + stride * j), low);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out + stride * (j + 1)), low);
        _mm_storel_pi (reinterpret_cast<__m64*> (out + stride * (j + 2)), high);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out + stride * (j + 3)), high);
    }

    zero = _mm_movemask_ps (zeros) != 0;
   #endif

    for (; j < m; ++j)
    {
        out[stride * j] = a[j];
        out[stride * j + 1] = b[j];
        zero = zero || a[j] == 0.0f || b[j] == 0.0f;
    }

    return zero;
}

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
    float gain;
    bool reverse;
    VoiceSpan span;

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
            const float xLeft = left[k] + f * (left[k2] - left[k]);
            const float xRight = right[k] + f * (right[k2] - right[k]);

            sumLeft[j] += envelope * xLeft * gain;
            sumRight[j] += envelope * xRight * gain;
        }
    }

    /** Frames whose read positions need no clamping and are below the last frame; with
        `enveloped` false, frames where both gains are exactly 1. */
    void run (int from, int to, bool enveloped, bool wide) const noexcept;
};

//==============================================================================
/** The high-quality mode's interpolator: a Kaiser-windowed sinc, 2 × halfTaps taps long
    at ratio 1 and stretched by the ratio, up to twice that, when it reads faster than
    one frame per frame (the band-limited copies keep the stretch below 2). Its pass band
    reaches 0.45 of the lower of the two rates, images and aliases lie from 0.55 on, some
    70 dB down. Read from a table with linear interpolation between its points (some
    110 dB better than the kernel itself), built once, before any audio thread asks.
    The same plain code runs whatever vectors the processor has, so "Haute" sounds the
    same with the four- and the eight-lane kernels. */
namespace sinc
{
    constexpr int halfTaps = 24;
    constexpr int resolution = 256; // table points per frame of distance
    constexpr double beta = 6.8;
    constexpr int tableSize = halfTaps * resolution + 2; // ends in two zeros

    struct Table
    {
        float v[tableSize];

        Table()
        {
            auto bessel0 = [] (double x)
            {
                double sum = 1.0, term = 1.0;
                for (int k = 1; k < 40; ++k)
                {
                    term *= (x / (2.0 * k)) * (x / (2.0 * k));
                    sum += term;
                }
                return sum;
            };

            const double pi = juce::MathConstants<double>::pi;

            for (int j = 0; j < tableSize; ++j)
            {
                const double u = (double) j / resolution;
                const double w = u / halfTaps;
                v[j] = w >= 1.0 ? 0.0f
                                : (float) (std::sin (pi * u) / (pi * u) * bessel0 (beta * std::sqrt (1.0 - w * w)) / bessel0 (beta));
            }

            // Exact at whole frames, so that a read on a frame returns that frame.
            v[0] = 1.0f;
            for (int j = resolution; j < tableSize; j += resolution)
                v[j] = 0.0f;
        }
    };

    const Table& table()
    {
        static const Table t;
        return t;
    }

    std::atomic<int> rowsMade { 0 }; // for the tests: how many times rows were made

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

        void make (float s) noexcept
        {
            ++rowsMade;
            const float* const kernel = table().v;
            const double step = (double) resolution / (double) s;
            const float gain = 1.0f / s;
            constexpr float end = (float) (halfTaps * resolution);

            stretch = s;
            half = (int) std::ceil (halfTaps * (double) s);
            width = (2 * half + 3) / 4 * 4;

            for (int p = 0; p <= phases; ++p)
            {
                for (int j = 0; j < rowLength; ++j)
                {
                    const float u = (float) (std::abs ((double) (j - (half - 1)) - (double) p / phases) * step);
                    const int k = (int) u;
                    rows[p * rowLength + j] = j >= width || ! (u < end) ? 0.0f
                                                                        : (kernel[k] + (u - (float) k) * (kernel[k + 1] - kernel[k])) * gain;
                }
            }
        }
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

        Grid()
        {
            for (int k = 0; k < gridSize; ++k)
                rows[(size_t) k].make (k == 0 ? 1.0f : k == stepsPerOctave ? 2.0f : (float) std::exp2 ((double) k / stepsPerOctave));
        }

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

    const Grid& grid()
    {
        static const Grid g;
        return g;
    }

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
} // namespace sinc

/** The kernels' choice of template, for the SSE2 and AVX2 versions alike. */
template <template <bool, bool, bool> class Kernel>
void dispatch (const Playback& play, int from, int to, bool enveloped) noexcept
{
    const bool stereo = play.right != play.left;

    if (enveloped)
    {
        if (stereo) play.reverse ? Kernel<true, true, true>::run (play, from, to) : Kernel<true, false, true>::run (play, from, to);
        else        play.reverse ? Kernel<false, true, true>::run (play, from, to) : Kernel<false, false, true>::run (play, from, to);
    }
    else
    {
        if (stereo) play.reverse ? Kernel<true, true, false>::run (play, from, to) : Kernel<true, false, false>::run (play, from, to);
        else        play.reverse ? Kernel<false, true, false>::run (play, from, to) : Kernel<false, false, false>::run (play, from, to);
    }
}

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

/** The lanes of c that go into the main pair (`mask`: Sink::toMain's), the others +0. */
Lanes toMain (Lanes c, Lanes mask) noexcept
{
   #if defined(__GNUC__) || defined(__clang__)
    return (Lanes) ((LaneBits) c & (LaneBits) mask);
   #else
    for (int i = 0; i < 4; ++i)
        c.v[i] = bitsOf (mask[i]) != 0 ? c.v[i] : 0.0f;
    return c;
   #endif
}

/** The filter bank's lanes for one span: memory, coefficients, input and mix gains, all
    laid out lane 2s + c, eight lanes per group of four slots. */
struct Bank
{
    float* s1;
    float* s2;
    const float* g;
    const float* gR2;
    const float* h;
    const float* const* x; // per group: the inputs, eight lanes per frame
    const float* side;
    const float* volume;
    const bool* running;         // per pair: false when it is silent and at rest or steady,
    const float* constant;       // and then what it adds at every frame, per lane;
    const bool* mixed;           // per pair: false when it is at rest and adds +0,
    bool tidy;                   // and then +0 is added once at the end if one of those came after
                                 // a pair that was mixed (which turns a -0 into +0, as they would)
    const Sink* sink;            // with a Route other than mix: where the lanes go
};

#if defined(__GNUC__) || defined(__clang__)
 #define TAVO_ALWAYS_INLINE __attribute__ ((always_inline))
#else
 #define TAVO_ALWAYS_INLINE
#endif

/** A pass's registers: the bank's values for `count` vectors of V (four or eight lanes)
    from lane 0 on: the filters' coefficients and memory, the mix gains, what a vector that
    does not run puts out, which lanes go to the main pair (own outputs) and where its
    inputs start (eight lanes per frame). The four- and the eight-lane passes load and store
    them alike, with plain copies, which become their own vector loads and stores once
    inlined (always: the eight-lane passes are compiled for AVX2, this for any x86-64). */
template <class V, std::size_t count>
struct BankVectors
{
    static constexpr int width = (int) (sizeof (V) / sizeof (float));

    V g[count], gR2[count], h[count], a[count], b[count], sides[count], volumes[count], constants[count], masks[count];
    const float* x[count];

    /** Vector i, with its mask when lanes are routed. */
    TAVO_ALWAYS_INLINE void load (const Bank& bank, int i, bool routed) noexcept
    {
        const int base = width * i;
        copy (g[i], bank.g + base);
        copy (gR2[i], bank.gR2 + base);
        copy (h[i], bank.h + base);
        copy (a[i], bank.s1 + base);
        copy (b[i], bank.s2 + base);
        copy (sides[i], bank.side + base);
        copy (volumes[i], bank.volume + base);
        copy (constants[i], bank.constant + base);
        x[i] = bank.x[base / 8] + base % 8;

        if (routed)
            copy (masks[i], bank.sink->mask (base));
        else
            masks[i] = V {};
    }

    /** Every vector for which runs (i) holds, in a loop unrolled so that the values can
        stay in registers. */
    template <class Runs>
    TAVO_ALWAYS_INLINE void loadAll (const Bank& bank, bool routed, Runs runs) noexcept
    {
       #if defined(__GNUC__) && ! defined(__clang__)
        #pragma GCC unroll 8
       #endif
        for (int i = 0; i < (int) count; ++i)
            if (runs (i))
                load (bank, i, routed);
    }

    template <class Runs>
    TAVO_ALWAYS_INLINE void storeAll (const Bank& bank, Runs runs) const noexcept
    {
       #if defined(__GNUC__) && ! defined(__clang__)
        #pragma GCC unroll 8
       #endif
        for (int i = 0; i < (int) count; ++i)
            if (runs (i))
                storeMemory (bank, i);
    }

    /** Vector i's filter memory back into the bank. */
    TAVO_ALWAYS_INLINE void storeMemory (const Bank& bank, int i) const noexcept
    {
        std::memcpy (bank.s1 + width * i, &a[i], sizeof (V));
        std::memcpy (bank.s2 + width * i, &b[i], sizeof (V));
    }

    TAVO_ALWAYS_INLINE static void copy (V& v, const float* p) noexcept { std::memcpy (&v, p, sizeof (V)); }
};

//==============================================================================
#if TAVO_SSE2
namespace sse2
{
    __m128 limit01 (__m128 x) noexcept
    {
        // x < 0 ? 0 : (1 < x ? 1 : x), lane by lane, as jlimit chooses (keeps a -0).
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 above = _mm_cmplt_ps (one, x);
        const __m128 y = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, x));
        return _mm_andnot_ps (_mm_cmplt_ps (x, _mm_setzero_ps()), y);
    }

    __m128 toFloats (__m128d low, __m128d high) noexcept
    {
        return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    }

    __m128 loadPair (const float* p) noexcept
    {
        return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
    }

    /** Four frames at a time: the plain loop's operations on four lanes. A last group
        that reaches past `to` reads frame 0 in its extra lanes and leaves their sums as
        they are (the position and sum arrays have room for it). */
    template <bool stereo, bool backwards, bool enveloped>
    struct Voice
    {
        static void run (const Playback& play, int from, int to) noexcept
        {
            // Locals, so that the stores into the sums do not make the compiler reload them.
            const float* __restrict const dataLeft = play.left;
            const float* __restrict const dataRight = play.right;
            const double* __restrict const p = play.pos;
            float* __restrict const outLeft = play.sumLeft;
            float* __restrict const outRight = play.sumRight;

            const __m128d mirror = _mm_set1_pd (play.mirror);
            const __m128d b = _mm_set1_pd (play.span.b), e = _mm_set1_pd (play.span.e);
            const __m128 gain = _mm_set1_ps (play.gain);
            const __m128 fadeIn = _mm_set1_ps (play.span.fadeInFrames), fadeLength = _mm_set1_ps (play.span.fadeLength);
            const __m128 offset = _mm_set1_ps (0.001f);
            const bool fadesOut = play.span.fadeLength > 0.0f;

            auto group = [&] (int j, int valid)
            {
                const __m128d p01 = _mm_loadu_pd (p + j), p23 = _mm_loadu_pd (p + j + 2);
                const __m128d r01 = backwards ? _mm_sub_pd (mirror, p01) : p01;
                const __m128d r23 = backwards ? _mm_sub_pd (mirror, p23) : p23;
                const __m128 f = toFloats (_mm_sub_pd (r01, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (r01))),
                                           _mm_sub_pd (r23, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (r23))));

                // The same truncations, straight into 64-bit indices.
                std::int64_t k0 = _mm_cvttsd_si64 (r01), k1 = _mm_cvttsd_si64 (_mm_unpackhi_pd (r01, r01));
                std::int64_t k2 = _mm_cvttsd_si64 (r23), k3 = _mm_cvttsd_si64 (_mm_unpackhi_pd (r23, r23));

                if (valid < 4)
                {
                    k1 = valid > 1 ? k1 : 0;
                    k2 = valid > 2 ? k2 : 0;
                    k3 = 0;
                }

                auto interpolate = [&] (const float* data)
                {
                    const __m128 t01 = _mm_unpacklo_ps (loadPair (data + k0), loadPair (data + k1));
                    const __m128 t23 = _mm_unpacklo_ps (loadPair (data + k2), loadPair (data + k3));
                    const __m128 x0 = _mm_movelh_ps (t01, t23), x1 = _mm_movehl_ps (t23, t01);
                    return _mm_add_ps (x0, _mm_mul_ps (f, _mm_sub_ps (x1, x0)));
                };

                __m128 envelope = _mm_setzero_ps();

                if (enveloped)
                {
                    const __m128 in = limit01 (_mm_add_ps (_mm_div_ps (toFloats (_mm_sub_pd (p01, b), _mm_sub_pd (p23, b)), fadeIn), offset));
                    const __m128 out = fadesOut ? limit01 (_mm_div_ps (toFloats (_mm_sub_pd (e, p01), _mm_sub_pd (e, p23)), fadeLength))
                                                : _mm_set1_ps (1.0f);
                    envelope = _mm_mul_ps (out, in);
                }

                auto add = [&] (float* sum, __m128 x)
                {
                    const __m128 c = enveloped ? _mm_mul_ps (_mm_mul_ps (envelope, x), gain) : _mm_mul_ps (x, gain);
                    const __m128 before = _mm_loadu_ps (sum + j);
                    __m128 after = _mm_add_ps (before, c);

                    if (valid < 4)
                    {
                        const __m128 keep = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_set_epi32 (3, 2, 1, 0), _mm_set1_epi32 (valid)));
                        after = _mm_or_ps (_mm_and_ps (keep, after), _mm_andnot_ps (keep, before));
                    }

                    _mm_storeu_ps (sum + j, after);
                };

                const __m128 xLeft = interpolate (dataLeft);
                add (outLeft, xLeft);
                add (outRight, stereo ? interpolate (dataRight) : xLeft);
            };

            int j = from;

            for (; j + 4 <= to; j += 4)
                group (j, 4);

            if (j < to)
                group (j, to - j);
        }
    };
} // namespace sse2
#endif

/** The filter bank and the mix over m frames, four lanes per vector: each recursion is a
    long chain of dependent operations, and five chains side by side take little longer
    than one. Each output frame starts from what the buffer holds and gets the ten slots
    in slot order, left and right side by side in one register (one channel: left,
    right, left, right... into the same sum). */
template <bool oneChannel, bool settling, bool partial, Route route = Route::mix>
void filterAndMix4 (const Bank& bank, float* left, float* right, int m) noexcept
{
    static_assert (route == Route::mix || ! oneChannel, "own outputs come with a stereo main pair");
    BankVectors<Lanes, numPairs> v;

    v.loadAll (bank, route == Route::split, [] (int) { return true; });

    for (int j = 0; j < m; ++j)
    {
        Lanes out { route == Route::own ? 0.0f : left[j], route == Route::own ? 0.0f : right[j], 0.0f, 0.0f };
        float one = oneChannel ? left[j] : 0.0f;
        alignas (16) float row[route == Route::mix ? 1 : numLanes];

        for (int pair = 0; pair < numPairs; ++pair)
        {
            Lanes c = v.constants[pair];

            if (! partial || bank.running[pair])
            {
                const Lanes in = loadLanes (v.x[pair] + 8 * j);
                const Lanes y = Step { v.g[pair], v.gR2[pair], v.h[pair] }.run<settling> (in, v.a[pair], v.b[pair]);
                c = v.sides[pair] * (v.volumes[pair] * y);
            }

            if constexpr (route != Route::mix)
                storeLanes (row + 4 * pair, c);

            if (route == Route::own || (partial && ! bank.mixed[pair]))
                continue;

            if constexpr (route == Route::split)
                c = toMain (c, v.masks[pair]);

            if (oneChannel)
            {
                one = (((one + c[0]) + c[1]) + c[2]) + c[3];
            }
            else
            {
                out = out + c;
                out = out + Lanes { c[2], c[3], c[2], c[3] };
            }
        }

        if constexpr (route != Route::mix)
            bank.sink->addOwn (row, j);

        if (route == Route::own)
            continue;

        if (oneChannel)
        {
            left[j] = partial && bank.tidy ? one + 0.0f : one;
        }
        else
        {
            left[j] = partial && bank.tidy ? out[0] + 0.0f : out[0];
            right[j] = partial && bank.tidy ? out[1] + 0.0f : out[1];
        }
    }

    v.storeAll (bank, [] (int) { return true; });
}

//==============================================================================
#if TAVO_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

namespace avx2
{
    using Wide = float __attribute__ ((vector_size (32))); // __m256 without its attributes

    __m256 limit01 (__m256 x) noexcept
    {
        const __m256 one = _mm256_set1_ps (1.0f);
        const __m256 y = _mm256_blendv_ps (x, one, _mm256_cmp_ps (one, x, _CMP_LT_OQ));
        return _mm256_blendv_ps (y, _mm256_setzero_ps(), _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_LT_OQ));
    }

    __m256 toFloats (__m256d low, __m256d high) noexcept
    {
        return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
    }

    __m128 loadPair (const float* p) noexcept
    {
        return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
    }

    /** The same as sse2::Voice, eight frames at a time. */
    template <bool stereo, bool backwards, bool enveloped>
    struct Voice
    {
        static void run (const Playback& play, int from, int to) noexcept
        {
            const float* __restrict const dataLeft = play.left;
            const float* __restrict const dataRight = play.right;
            const double* __restrict const p = play.pos;
            float* __restrict const outLeft = play.sumLeft;
            float* __restrict const outRight = play.sumRight;

            const __m256d mirror = _mm256_set1_pd (play.mirror);
            const __m256d b = _mm256_set1_pd (play.span.b), e = _mm256_set1_pd (play.span.e);
            const __m256 gain = _mm256_set1_ps (play.gain);
            const __m256 fadeIn = _mm256_set1_ps (play.span.fadeInFrames), fadeLength = _mm256_set1_ps (play.span.fadeLength);
            const __m256 offset = _mm256_set1_ps (0.001f);
            const bool fadesOut = play.span.fadeLength > 0.0f;

            auto group = [&] (int j, int valid)
            {
                const __m256d p0 = _mm256_loadu_pd (p + j), p1 = _mm256_loadu_pd (p + j + 4);
                const __m256d r0 = backwards ? _mm256_sub_pd (mirror, p0) : p0;
                const __m256d r1 = backwards ? _mm256_sub_pd (mirror, p1) : p1;
                const __m256 f = toFloats (_mm256_sub_pd (r0, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (r0))),
                                           _mm256_sub_pd (r1, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (r1))));

                const __m128d q[4] = { _mm256_castpd256_pd128 (r0), _mm256_extractf128_pd (r0, 1),
                                       _mm256_castpd256_pd128 (r1), _mm256_extractf128_pd (r1, 1) };
                std::int64_t k[8];

                for (int i = 0; i < 4; ++i)
                {
                    k[2 * i] = _mm_cvttsd_si64 (q[i]);
                    k[2 * i + 1] = _mm_cvttsd_si64 (_mm_unpackhi_pd (q[i], q[i]));
                }

                if (valid < 8)
                    for (int i = 1; i < 8; ++i)
                        k[i] = i < valid ? k[i] : 0;

                auto interpolate = [&] (const float* data)
                {
                    const __m128 t01 = _mm_unpacklo_ps (loadPair (data + k[0]), loadPair (data + k[1]));
                    const __m128 t23 = _mm_unpacklo_ps (loadPair (data + k[2]), loadPair (data + k[3]));
                    const __m128 t45 = _mm_unpacklo_ps (loadPair (data + k[4]), loadPair (data + k[5]));
                    const __m128 t67 = _mm_unpacklo_ps (loadPair (data + k[6]), loadPair (data + k[7]));
                    const __m256 x0 = _mm256_set_m128 (_mm_movelh_ps (t45, t67), _mm_movelh_ps (t01, t23));
                    const __m256 x1 = _mm256_set_m128 (_mm_movehl_ps (t67, t45), _mm_movehl_ps (t23, t01));
                    return _mm256_add_ps (x0, _mm256_mul_ps (f, _mm256_sub_ps (x1, x0)));
                };

                __m256 envelope = _mm256_setzero_ps();

                if (enveloped)
                {
                    const __m256 in = limit01 (_mm256_add_ps (_mm256_div_ps (toFloats (_mm256_sub_pd (p0, b), _mm256_sub_pd (p1, b)), fadeIn), offset));
                    const __m256 out = fadesOut ? limit01 (_mm256_div_ps (toFloats (_mm256_sub_pd (e, p0), _mm256_sub_pd (e, p1)), fadeLength))
                                                : _mm256_set1_ps (1.0f);
                    envelope = _mm256_mul_ps (out, in);
                }

                auto add = [&] (float* sum, __m256 x)
                {
                    const __m256 c = enveloped ? _mm256_mul_ps (_mm256_mul_ps (envelope, x), gain) : _mm256_mul_ps (x, gain);
                    const __m256 before = _mm256_loadu_ps (sum + j);
                    __m256 after = _mm256_add_ps (before, c);

                    if (valid < 8)
                    {
                        const __m256i keep = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (valid), _mm256_set_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
                        after = _mm256_blendv_ps (before, after, _mm256_castsi256_ps (keep));
                    }

                    _mm256_storeu_ps (sum + j, after);
                };

                const __m256 xLeft = interpolate (dataLeft);
                add (outLeft, xLeft);
                add (outRight, stereo ? interpolate (dataRight) : xLeft);
            };

            int j = from;

            for (; j + 8 <= to; j += 8)
                group (j, 8);

            if (j < to)
                group (j, to - j);
        }
    };

    /** Four chains of read positions over `frames` frames (rounded up to whole groups of
        four), into rows `row` apart: each lane makes the same sequential additions as a
        chain on its own, and four frames are turned into rows at a time. */
    void advance (double* out, int row, Chains chains, int frames) noexcept
    {
        __m256d p = _mm256_loadu_pd (chains.pos);
        const __m256d d = _mm256_loadu_pd (chains.inc);

        for (int j = 0; j < frames; j += 4)
        {
            const __m256d p0 = p;
            const __m256d p1 = _mm256_add_pd (p0, d);
            const __m256d p2 = _mm256_add_pd (p1, d);
            const __m256d p3 = _mm256_add_pd (p2, d);
            p = _mm256_add_pd (p3, d);

            const __m256d t0 = _mm256_unpacklo_pd (p0, p1), t1 = _mm256_unpackhi_pd (p0, p1);
            const __m256d t2 = _mm256_unpacklo_pd (p2, p3), t3 = _mm256_unpackhi_pd (p2, p3);
            _mm256_storeu_pd (out + j, _mm256_permute2f128_pd (t0, t2, 0x20));
            _mm256_storeu_pd (out + row + j, _mm256_permute2f128_pd (t1, t3, 0x20));
            _mm256_storeu_pd (out + 2 * row + j, _mm256_permute2f128_pd (t0, t2, 0x31));
            _mm256_storeu_pd (out + 3 * row + j, _mm256_permute2f128_pd (t1, t3, 0x31));
        }
    }

    /** Sink::addOwn for `count` frames from j0 on, whose lane values are rows of `block`
        (numLanes apart): eight frames at a time, each group of eight lanes that holds a
        slot with its own pair is turned from rows of frames into rows of lanes, and each own
        channel gets its eight frames with one vector addition. */
    void addOwn (const Sink& sink, const float* block, int j0, int count) noexcept
    {
        if (count < 8)
        {
            for (int t = 0; t < count; ++t)
                sink.addOwn (block + numLanes * t, j0 + t);
            return;
        }

        alignas (32) float columns[8][8];
        int transposed = -1;

        for (int n = 0; n < sink.numOwn; ++n)
        {
            const int group = sink.lane[n] / 8;

            if (group != transposed)
            {
                const float* const p = block + 8 * group;
                const __m256 r0 = _mm256_load_ps (p), r1 = _mm256_load_ps (p + numLanes);
                const __m256 r2 = _mm256_load_ps (p + 2 * numLanes), r3 = _mm256_load_ps (p + 3 * numLanes);
                const __m256 r4 = _mm256_load_ps (p + 4 * numLanes), r5 = _mm256_load_ps (p + 5 * numLanes);
                const __m256 r6 = _mm256_load_ps (p + 6 * numLanes), r7 = _mm256_load_ps (p + 7 * numLanes);
                const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
                const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
                const __m256 t4 = _mm256_unpacklo_ps (r4, r5), t5 = _mm256_unpackhi_ps (r4, r5);
                const __m256 t6 = _mm256_unpacklo_ps (r6, r7), t7 = _mm256_unpackhi_ps (r6, r7);
                const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xee);
                const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xee);
                const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xee);
                const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xee);
                _mm256_store_ps (columns[0], _mm256_permute2f128_ps (u0, u4, 0x20));
                _mm256_store_ps (columns[1], _mm256_permute2f128_ps (u1, u5, 0x20));
                _mm256_store_ps (columns[2], _mm256_permute2f128_ps (u2, u6, 0x20));
                _mm256_store_ps (columns[3], _mm256_permute2f128_ps (u3, u7, 0x20));
                _mm256_store_ps (columns[4], _mm256_permute2f128_ps (u0, u4, 0x31));
                _mm256_store_ps (columns[5], _mm256_permute2f128_ps (u1, u5, 0x31));
                _mm256_store_ps (columns[6], _mm256_permute2f128_ps (u2, u6, 0x31));
                _mm256_store_ps (columns[7], _mm256_permute2f128_ps (u3, u7, 0x31));
                transposed = group;
            }

            const int k = sink.lane[n] % 8;
            float* const l = sink.left[n] + j0;
            float* const r = sink.right[n] + j0;
            _mm256_storeu_ps (l, _mm256_add_ps (_mm256_loadu_ps (l), _mm256_load_ps (columns[k])));
            _mm256_storeu_ps (r, _mm256_add_ps (_mm256_loadu_ps (r), _mm256_load_ps (columns[k + 1])));
        }
    }

    /** settle() on eight lanes; `nonzero` marks the lanes whose input is not zero. */
    void settle (__m256& s1, __m256& s2, __m256 nonzero) noexcept
    {
        const __m256i magnitude = _mm256_set1_epi32 (0x7fffffff), limit = _mm256_set1_epi32 (bitsOf (restLimit));
        const __m256i above1 = _mm256_cmpgt_epi32 (_mm256_and_si256 (_mm256_castps_si256 (s1), magnitude), limit);
        const __m256i above2 = _mm256_cmpgt_epi32 (_mm256_and_si256 (_mm256_castps_si256 (s2), magnitude), limit);
        const __m256 keep = _mm256_or_ps (_mm256_castsi256_ps (_mm256_or_si256 (above1, above2)), nonzero);
        s1 = _mm256_and_ps (s1, keep);
        s2 = _mm256_and_ps (s2, keep);
    }

    /** One frame of eight filter lanes with input `x`: moves the memory `a`, `b` on (and lets
        it rest, with `settling`, where the input is zero) and returns the low-pass output
        scaled by the lanes' volume and side gains. */
    template <bool settling>
    __m256 filterStep (__m256 x, __m256 g, __m256 gR2, __m256 h, __m256& a, __m256& b,
                       __m256 volume, __m256 side) noexcept
    {
        const __m256 yHP = _mm256_mul_ps (h, _mm256_sub_ps (_mm256_sub_ps (x, _mm256_mul_ps (a, gR2)), b));
        const __m256 u = _mm256_mul_ps (yHP, g);
        const __m256 yBP = _mm256_add_ps (u, a);
        a = _mm256_add_ps (u, yBP);
        const __m256 w = _mm256_mul_ps (yBP, g);
        const __m256 yLP = _mm256_add_ps (w, b);
        b = _mm256_add_ps (w, yLP);

        if (settling)
            settle (a, b, _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_NEQ_UQ));

        return _mm256_mul_ps (side, _mm256_mul_ps (volume, yLP));
    }

    /** filterAndMix4 with eight lanes per vector: three vectors for the five pairs. */
    template <bool oneChannel, bool settling, bool partial, Route route = Route::mix>
    void filterAndMix (const Bank& bank, float* left, float* right, int m) noexcept
    {
        static_assert (route == Route::mix || ! oneChannel, "own outputs come with a stereo main pair");
        BankVectors<Wide, numGroups> v;
        bool runs[numGroups];

        for (int i = 0; i < numGroups; ++i)
            runs[i] = bank.running[2 * i] || (2 * i + 1 < numPairs && bank.running[2 * i + 1]);

        v.loadAll (bank, route == Route::split, [] (int) { return true; });

        // Own outputs: the last eight frames' lanes, added to the own pairs eight at a time.
        alignas (32) float block[route == Route::mix ? 1 : 8 * numLanes];

        for (int j = 0; j < m; ++j)
        {
            __m256 c[numGroups];

            for (int i = 0; i < numGroups; ++i)
            {
                if (partial && ! runs[i])
                {
                    c[i] = v.constants[i];
                    continue;
                }

                c[i] = filterStep<settling> (_mm256_loadu_ps (v.x[i] + 8 * j), v.g[i], v.gR2[i], v.h[i], v.a[i], v.b[i], v.volumes[i], v.sides[i]);
            }

            if constexpr (route != Route::mix)
            {
                float* const row = block + numLanes * (j % 8);
                for (int i = 0; i < numGroups; ++i)
                {
                    _mm256_store_ps (row + 8 * i, c[i]);
                    if (route == Route::split)
                        c[i] = _mm256_and_ps (c[i], v.masks[i]);
                }

                if (j % 8 == 7)
                    addOwn (*bank.sink, block, j - 7, 8);

                if (route == Route::own)
                    continue;
            }

            // Slot order: lanes 0-1, 2-3 (one pair), 4-5, 6-7 (the next), group after group.
            if (oneChannel)
            {
                alignas (32) float lanes[numLanes];
                for (int i = 0; i < numGroups; ++i)
                    _mm256_store_ps (lanes + 8 * i, c[i]);

                float out = left[j];
                for (int pair = 0; pair < numPairs; ++pair)
                    if (! partial || bank.mixed[pair])
                        out = (((out + lanes[4 * pair]) + lanes[4 * pair + 1]) + lanes[4 * pair + 2]) + lanes[4 * pair + 3];
                left[j] = partial && bank.tidy ? out + 0.0f : out;
            }
            else
            {
                __m128 out = _mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j));

                for (int i = 0; i < numGroups; ++i)
                {
                    if (! partial || bank.mixed[2 * i])
                    {
                        const __m128 low = _mm256_castps256_ps128 (c[i]);
                        out = _mm_add_ps (out, low);
                        out = _mm_add_ps (out, _mm_movehl_ps (low, low));
                    }

                    if (2 * i + 1 < numPairs && (! partial || bank.mixed[2 * i + 1]))
                    {
                        const __m128 high = _mm256_extractf128_ps (c[i], 1);
                        out = _mm_add_ps (out, high);
                        out = _mm_add_ps (out, _mm_movehl_ps (high, high));
                    }
                }

                if (partial && bank.tidy)
                    out = _mm_add_ps (out, _mm_setzero_ps());

                _mm_store_ss (left + j, out);
                _mm_store_ss (right + j, _mm_shuffle_ps (out, out, 1));
            }
        }

        if constexpr (route != Route::mix)
            if (m % 8 != 0)
                addOwn (*bank.sink, block, m - m % 8, m % 8);

        v.storeAll (bank, [] (int) { return true; });
    }

    /** filterAndMix when only the groups of eight lanes in `groups` (one bit per group) may
        be anything but at rest: the pairs of the other groups add +0 each, which only turns
        a -0 into +0, done once at the end when one of them comes after a group that ran. */
    template <int groups, bool settling, Route route = Route::mix>
    void filterAndMixSome (const Bank& bank, float* left, float* right, int m) noexcept
    {
        static_assert (groups > 0 && groups < (1 << numGroups) - 1, "at least one group, not all of them");
        constexpr bool tidy = (groups | (groups - 1)) != (1 << numGroups) - 1; // a group left out above the lowest run

        auto runs = [] (int i) constexpr { return (groups & (1 << i)) != 0; };

        BankVectors<Wide, numGroups> v;

        v.loadAll (bank, route == Route::split, runs);

        alignas (32) float block[route == Route::mix ? 1 : 8 * numLanes];

        auto frames = [&] (auto oneChannel)
        {
            for (int j = 0; j < m; ++j)
            {
                __m256 c[numGroups];

                for (int i = 0; i < numGroups; ++i)
                {
                    if (! runs (i))
                        continue;

                    c[i] = filterStep<settling> (_mm256_loadu_ps (v.x[i] + 8 * j), v.g[i], v.gR2[i], v.h[i], v.a[i], v.b[i], v.volumes[i], v.sides[i]);
                }

                if constexpr (route != Route::mix)
                {
                    // The groups left out are at rest: none of their slots is in the sink.
                    float* const row = block + numLanes * (j % 8);
                    for (int i = 0; i < numGroups; ++i)
                    {
                        if (! runs (i))
                            continue;

                        _mm256_store_ps (row + 8 * i, c[i]);
                        if (route == Route::split)
                            c[i] = _mm256_and_ps (c[i], v.masks[i]);
                    }

                    if (j % 8 == 7)
                        addOwn (*bank.sink, block, j - 7, 8);

                    if (route == Route::own)
                        continue;
                }

                if (decltype (oneChannel)::value)
                {
                    float out = left[j];

                    for (int i = 0; i < numGroups; ++i)
                    {
                        if (! runs (i))
                            continue;

                        const __m128 low = _mm256_castps256_ps128 (c[i]);
                        out = (((out + low[0]) + low[1]) + low[2]) + low[3];

                        if (2 * i + 1 < numPairs)
                        {
                            const __m128 high = _mm256_extractf128_ps (c[i], 1);
                            out = (((out + high[0]) + high[1]) + high[2]) + high[3];
                        }
                    }

                    left[j] = tidy ? out + 0.0f : out;
                }
                else
                {
                    __m128 out = _mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j));

                    for (int i = 0; i < numGroups; ++i)
                    {
                        if (! runs (i))
                            continue;

                        const __m128 low = _mm256_castps256_ps128 (c[i]);
                        out = _mm_add_ps (out, low);
                        out = _mm_add_ps (out, _mm_movehl_ps (low, low));

                        if (2 * i + 1 < numPairs)
                        {
                            const __m128 high = _mm256_extractf128_ps (c[i], 1);
                            out = _mm_add_ps (out, high);
                            out = _mm_add_ps (out, _mm_movehl_ps (high, high));
                        }
                    }

                    if (tidy)
                        out = _mm_add_ps (out, _mm_setzero_ps());

                    _mm_store_ss (left + j, out);
                    _mm_store_ss (right + j, _mm_shuffle_ps (out, out, 1));
                }
            }
        };

        if (route == Route::mix && left == right)
            frames (std::integral_constant<bool, route == Route::mix>());
        else
            frames (std::false_type());

        if constexpr (route != Route::mix)
            if (m % 8 != 0)
                addOwn (*bank.sink, block, m - m % 8, m % 8);

        v.storeAll (bank, runs);
    }
} // namespace avx2

#pragma GCC pop_options
#endif

void Playback::run (int from, int to, bool enveloped, bool wide) const noexcept
{
    if (to <= from)
        return;

   #if TAVO_AVX2
    if (wide)
        return dispatch<avx2::Voice> (*this, from, to, enveloped);
   #endif

   #if TAVO_SSE2
    juce::ignoreUnused (wide);
    dispatch<sse2::Voice> (*this, from, to, enveloped);
   #else
    juce::ignoreUnused (enveloped, wide);
    frames (from, to);
   #endif
}

/** One pass of the filter bank and the mix: with the resting rule or not, and with every
    pair computed or not; `only`, when not 0, holds the groups that run (one bit each) while
    every other pair is at rest (all of them: the full pass below, which does the same). */
template <bool settling, bool partial, Route route>
void bankPass (bool wide, int only, const Bank& bank, float* left, float* right, int m) noexcept
{
    const bool oneChannel = route == Route::mix && left == right;

   #if TAVO_AVX2
    static_assert (numGroups == 3, "one function per set of groups below");

    switch (wide ? only : 0)
    {
        case 1: return avx2::filterAndMixSome<1, settling, route> (bank, left, right, m);
        case 2: return avx2::filterAndMixSome<2, settling, route> (bank, left, right, m);
        case 3: return avx2::filterAndMixSome<3, settling, route> (bank, left, right, m);
        case 4: return avx2::filterAndMixSome<4, settling, route> (bank, left, right, m);
        case 5: return avx2::filterAndMixSome<5, settling, route> (bank, left, right, m);
        case 6: return avx2::filterAndMixSome<6, settling, route> (bank, left, right, m);
        default: break;
    }

    if (wide)
        return oneChannel ? avx2::filterAndMix<route == Route::mix, settling, partial, route> (bank, left, right, m)
                          : avx2::filterAndMix<false, settling, partial, route> (bank, left, right, m);
   #else
    juce::ignoreUnused (wide, only);
   #endif

    return oneChannel ? filterAndMix4<route == Route::mix, settling, partial, route> (bank, left, right, m)
                      : filterAndMix4<false, settling, partial, route> (bank, left, right, m);
}

template <Route route>
void bankPass (bool settling, bool partial, bool wide, int only, const Bank& bank, float* left, float* right, int m) noexcept
{
    if (settling)
        partial ? bankPass<true, true, route> (wide, only, bank, left, right, m) : bankPass<true, false, route> (wide, only, bank, left, right, m);
    else
        partial ? bankPass<false, true, route> (wide, only, bank, left, right, m) : bankPass<false, false, route> (wide, only, bank, left, right, m);
}

/** Where the slots' contributions go in one span: per slot the left and right rows of its
    own output, or null for the main pair. */
struct Routes
{
    float* own[DrumProcessor::numSlots][2];
};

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

//==============================================================================
struct DrumProcessor::Renderer
{
    /** What a pair's memory does without input. */
    enum class Memory : unsigned char
    {
        rest,   // every lane ±0: outputs +0, memory becomes +0
        steady, // a fixed point: outputs `steadyOut`, memory unchanged
        moving  // anything else: the recursion has to run
    };

    // The filter bank: memory and coefficients per lane (the lanes past the last slot
    // stay zero), and the settings the coefficients were made from (NaN: not made yet).
    alignas (32) float s1[numLanes] {};
    alignas (32) float s2[numLanes] {};
    alignas (32) float g[numLanes] {};
    alignas (32) float gR2[numLanes] {};
    alignas (32) float h[numLanes] {};
    alignas (16) float steadyOut[numLanes] {};
    Memory memory[numPairs] {};
    float cutoffSet[numSlots], resonanceSet[numSlots];
    double rateSet[numSlots];

    float pitchSet[numSlots];
    double pitchRatio[numSlots];
    int copyRead[numSlots];     // "Haute": the copy that the slot's pitch reads,
    float stretch[numSlots];    // by how much the interpolator's kernel widens there (a
    const sinc::Phases* phaseRows[numSlots]; // stretch of the grid), and its rows
    const sinc::Grid& rowGrid;
    float panSet[numSlots]; // the pan the side gains were made from (NaN: not made yet)

    const bool wide; // AVX2 kernels

    // One span's working memory (zeroed once, so that the lanes a last group of frames
    // carries past its span only ever hold finite values). The rows of sums and positions
    // are `rowLength` apart, as close as the span allows, so that short spans touch little memory.
    alignas (32) float sumMemory[numSlots * 2 * (maxSpan + overhang)] {};
    bool fed[numSlots] {};
    alignas (32) double positionMemory[positionGroup * (maxSpan + overhang)] {};
    alignas (32) float inputMemory[numGroups * 8 * maxSpan] {};
    int stale[numSlots] {}; // per slot: how many of its first frames in inputMemory may not be +0
    int rowLength = maxSpan + overhang;
    alignas (32) float silence[8 * maxSpan] {};
    alignas (32) float side[numLanes] {};
    alignas (32) float volume[numLanes] {};
    alignas (32) float discard[2][maxSpan] {};
    alignas (32) float constantOut[numLanes] {};
    bool runs[numPairs] {}, adds[numPairs] {};
    int active[numVoices];
    int numActive = 0;

    // Own outputs, as the last preparation found them: per slot the first of its two
    // channels in the process buffer, or -1 when it plays in the main pair.
    int ownChannel[numSlots];
    bool anyOwn = false;

    Renderer() : rowGrid (sinc::grid()), wide (useWideVectors())
    {
        const auto unset = std::numeric_limits<float>::quiet_NaN();

        for (int s = 0; s < numSlots; ++s)
        {
            cutoffSet[s] = resonanceSet[s] = pitchSet[s] = panSet[s] = unset;
            rateSet[s] = 0.0;
            pitchRatio[s] = 1.0;
            copyRead[s] = 0;
            stretch[s] = 1.0f;
            phaseRows[s] = &rowGrid.at (1.0f);
            ownChannel[s] = -1;
        }
    }

    /** The copy for a playback ratio: the smallest one that it reads at less than two
        frames per frame, so that its band holds all the output can carry. */
    void setCopy (int slot, double ratio) noexcept
    {
        int c = 0;
        while (c + 1 < Converted::numCopies && ratio >= 2.0)
        {
            ratio *= 0.5;
            ++c;
        }

        copyRead[slot] = c;
        phaseRows[slot] = &rowGrid.at (juce::jlimit (1.0f, 2.0f, (float) ratio));
        stretch[slot] = phaseRows[slot]->stretch;
    }

    static bool useWideVectors() noexcept
    {
       #if TAVO_AVX2
        // Outside the AVX2 code, which must not run before this says it may.
        __builtin_cpu_init();
        return wideVectorsAllowed.load() && __builtin_cpu_supports ("avx2");
       #else
        return false;
       #endif
    }

    void clearMemory() noexcept
    {
        std::fill (std::begin (s1), std::end (s1), 0.0f);
        std::fill (std::begin (s2), std::end (s2), 0.0f);
        std::fill (std::begin (memory), std::end (memory), Memory::rest);
    }

    /** The coefficients as StateVariableTPTFilter::update makes them, to the bit. */
    void setCoefficients (int slot, float cutoff, float resonance, double sampleRate) noexcept
    {
        const float gs = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
        const float r2 = static_cast<float> (1.0 / resonance);
        const float hs = static_cast<float> (1.0 / (1.0 + r2 * gs + gs * gs));

        for (int c = 0; c < 2; ++c)
        {
            g[2 * slot + c] = gs;
            gR2[2 * slot + c] = gs + r2;
            h[2 * slot + c] = hs;
        }

        cutoffSet[slot] = cutoff;
        resonanceSet[slot] = resonance;
        rateSet[slot] = sampleRate;

        // The fixed point, if any, belongs to the old coefficients.
        if (memory[slot / 2] == Memory::steady)
            memory[slot / 2] = Memory::moving;
    }

    /** Frames per row for a span of m frames: room for the overhang, in whole vectors. */
    void setRowLength (int m) noexcept { rowLength = (m + overhang + 7) / 8 * 8; }

    float* sums (int slot, int channel) noexcept { return sumMemory + (2 * slot + channel) * rowLength; }
    double* positions (int chain) noexcept { return positionMemory + chain * rowLength; }
    float* inputs (int group) noexcept { return inputMemory + group * 8 * maxSpan; }

    Step step (int pair) const noexcept
    {
        const int base = 4 * pair;
        return { loadLanes (g + base), loadLanes (gR2 + base), loadLanes (h + base) };
    }

    void findActiveVoices (const DrumProcessor& p) noexcept
    {
        numActive = 0;

        for (int v = 0; v < numVoices; ++v)
            if (p.voices[(size_t) v].active)
                active[numActive++] = v;
    }

    bool anyMoving() const noexcept
    {
        for (auto m : memory)
            if (m == Memory::moving)
                return true;
        return false;
    }

    void readMixing (const DrumProcessor&, int pair, bool anySolo) noexcept;
    void renderVoices (DrumProcessor&, int m) noexcept;
    void renderActiveVoices (DrumProcessor&, int m) noexcept;
    void renderVoice (DrumProcessor&, Voice&, const double* positions, int m) noexcept;
    void runFilters (float* left, float* right, int m, const Routes* routes = nullptr) noexcept;
    bool silentSlotsMove() const noexcept;
    void classify (int pair) noexcept;
    void filterAndMix (const DrumProcessor&, float* left, float* right, int m, bool anySolo) noexcept;
    void filterAndRoute (const DrumProcessor&, const Routes&, float* left, float* right, int m, bool anySolo) noexcept;
    bool findRoutes (juce::AudioBuffer<float>&, Routes&) const noexcept;
};

DrumProcessor::Renderer* DrumProcessor::createRenderer() { return new Renderer(); }

void DrumProcessor::RendererDeleter::operator() (Renderer* r) const noexcept { delete r; }

void DrumProcessor::clearFilterMemory() noexcept
{
    renderer->clearMemory();
}

//==============================================================================
// The active voices, in index order, over a span of m frames, into the slots' sums.
void DrumProcessor::Renderer::renderVoices (DrumProcessor& p, int m) noexcept
{
    std::fill (std::begin (fed), std::end (fed), false);

    if (numActive > 0)
        renderActiveVoices (p, m);
}

void DrumProcessor::Renderer::renderActiveVoices (DrumProcessor& p, int m) noexcept
{
    setRowLength (m);

    for (int first = 0; first < numActive; first += positionGroup)
    {
        const int count = juce::jmin (positionGroup, numActive - first);
        double pos[positionGroup], inc[positionGroup];

        for (int q = 0; q < positionGroup; ++q)
        {
            if (q < count)
            {
                const auto& v = p.voices[(size_t) active[first + q]];
                pos[q] = v.position;
                // "Haute" reads copies made at the host's rate.
                inc[q] = v.converted != nullptr ? pitchRatio[v.slot] : (v.sample->sampleRate / p.rate) * pitchRatio[v.slot];
            }
            else
            {
                pos[q] = inc[q] = 0.0;
            }
        }

        // The same additions, in the same order, as one frame after the other: where the
        // processor has AVX2, four chains per vector, each lane making its own chain's (the
        // rows have room for a last group of four frames).
       #if TAVO_AVX2
        if (wide && count > 2)
            for (int q = 0; q < count; q += 4)
                avx2::advance (positions (q), rowLength,
                               { { pos[q], pos[q + 1], pos[q + 2], pos[q + 3] }, { inc[q], inc[q + 1], inc[q + 2], inc[q + 3] } },
                               m + overhang);
        else
       #endif
        {
            // As many chains side by side as the smallest power of two that holds the voices.
            auto advance = [&] (auto width)
            {
                constexpr int w = decltype (width)::value;
                double at[positionGroup], step[positionGroup]; // locals, which stay in registers

                for (int q = 0; q < w; ++q)
                {
                    at[q] = pos[q];
                    step[q] = inc[q];
                }

                double* const out = positions (0);
                const int row = rowLength;

                for (int j = 0; j < m + overhang; ++j)
                    for (int q = 0; q < w; ++q)
                    {
                        out[q * row + j] = at[q];
                        at[q] += step[q];
                    }
            };

            static_assert (positionGroup == 8, "one width per power of two below");

            if (count == 1)
                advance (std::integral_constant<int, 1>());
            else if (count == 2)
                advance (std::integral_constant<int, 2>());
            else if (count <= 4)
                advance (std::integral_constant<int, 4>());
            else
                advance (std::integral_constant<int, 8>());
        }

        for (int q = 0; q < count; ++q)
            renderVoice (p, p.voices[(size_t) active[first + q]], positions (q), m);
    }
}

void DrumProcessor::Renderer::renderVoice (DrumProcessor& p, Voice& v, const double* pos, int m) noexcept
{
    const int s = v.slot;
    const auto* const high = v.converted.get();
    const auto& data = high != nullptr ? high->copy (0) : v.sample->buffer;
    const int n = v.sample->buffer.getNumSamples(); // start and end name frames of the file
    const auto& hs = p.handles[(size_t) s];

    VoiceSpan vs;
    vs.e = (double) (hs[endKey]->load() * (float) (n - 1));
    vs.b = (double) (hs[startKey]->load() * (float) (n - 1));

    if (high != nullptr)
    {
        vs.e *= high->scale;
        vs.b *= high->scale;
    }

    // Frames played before the position reaches the end frame: the voice stops at that
    // frame, keeping that position, or plays on into the next span.
    int played = m;

    if (! (pos[m - 1] < vs.e))
    {
        played = 0;
        for (int j = 0; j < m; ++j)
            played += pos[j] < vs.e ? 1 : 0;
    }

    if (played < m)
    {
        v.active = false;
        v.position = pos[played];
    }
    else
    {
        v.position = pos[m];
    }

    if (played == 0)
        return;

    vs.fadeLength = hs[fadeKey]->load() * (float) juce::jmax (vs.e - vs.b, 0.0);
    vs.fadeInFrames = (float) (p.rate * 0.001);

    float* const sumLeft = sums (s, 0);
    float* const sumRight = sums (s, 1);

    if (! fed[s])
    {
        std::fill (sumLeft, sumLeft + m, 0.0f);
        std::fill (sumRight, sumRight + m, 0.0f);
        fed[s] = true;
    }

    const int frames = data.getNumSamples();

    // "Haute" reads through the interpolator, except where every read falls on a whole
    // frame of copy 0 (pitch 0 from a whole start frame): there both ways read the frames.
    if (high != nullptr)
    {
        const double mirror = vs.e + vs.b;
        const bool whole = pitchRatio[s] == 1.0 && pos[0] == std::floor (pos[0]) && (! v.reverse || mirror == std::floor (mirror));

        if (! whole)
        {
            const int c = copyRead[s];
            const auto& copy = high->copy (c);

            sinc::Reader reader;
            reader.left = copy.getReadPointer (0);
            reader.right = copy.getReadPointer (copy.getNumChannels() > 1 ? 1 : 0);
            reader.length = copy.getNumSamples();
            reader.pos = pos;
            reader.sumLeft = sumLeft;
            reader.sumRight = sumRight;
            reader.mirror = mirror;
            reader.top = (double) (frames - 1);
            reader.toCopy = 1.0 / (double) (1 << c);
            reader.stretch = stretch[s];
            reader.rows = phaseRows[s];
            reader.gain = v.gain;
            reader.reverse = v.reverse;
            reader.span = vs;
            reader.frames (0, played);
            return;
        }
    }

    Playback play;
    play.left = data.getReadPointer (0);
    play.right = data.getReadPointer (data.getNumChannels() > 1 ? 1 : 0);
    play.pos = pos;
    play.sumLeft = sumLeft;
    play.sumRight = sumRight;
    play.mirror = vs.e + vs.b;
    play.top = (double) (frames - 1);
    play.last = frames - 1;
    play.gain = v.gain;
    play.reverse = v.reverse;
    play.span = vs;

    // Read positions that need neither clamping nor the last frame's special case, so
    // that the next frame is always k + 1: one run, since positions only grow.
    auto plain = [&] (int j)
    {
        const double r = play.reverse ? play.mirror - pos[j] : pos[j];
        return ! (r < 0.0) && r < play.top;
    };

    int plainFrom = 0;
    while (plainFrom < played && ! plain (plainFrom))
        ++plainFrom;

    int plainTo = played;
    while (plainTo > plainFrom && ! plain (plainTo - 1))
        --plainTo;

    // The run where both gains are exactly 1: [flatFrom, flatTo). Four fade lengths away
    // from either edge a gain is 1 without a division to show it.
    int flatFrom = 0;
    if (pos[0] - vs.b < 4.0 * vs.fadeInFrames)
        while (flatFrom < played && vs.gainIn (pos[flatFrom]) < 1.0f)
            ++flatFrom;

    int flatTo = played;
    if (vs.e - pos[played - 1] < 4.0 * vs.fadeLength)
        while (flatTo > flatFrom && vs.gainOut (pos[flatTo - 1]) < 1.0f)
            --flatTo;

    const int a = juce::jlimit (plainFrom, plainTo, flatFrom);
    const int b = juce::jlimit (a, plainTo, flatTo);

    play.frames (0, plainFrom);
    play.run (plainFrom, a, true, wide);
    play.run (a, b, false, wide);
    play.run (b, plainTo, true, wide);
    play.frames (plainTo, played);
}

//==============================================================================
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

// All pairs through the bank, fed or not: pairs without input get +0, as an unfed
// slot's sum is, and those at rest or steady come out exactly as they would alone.
// With `routes`, the slots with outputs of their own play there instead of the main pair.
void DrumProcessor::Renderer::runFilters (float* left, float* right, int m, const Routes* routes) noexcept
{
    const float* x[numGroups];
    bool zeroInput = false; // in a sounding slot

    for (int group = 0; group < numGroups; ++group)
    {
        bool any = false;

        for (int s = 4 * group; s < juce::jmin (4 * group + 4, numSlots); ++s)
            any = any || fed[s];

        x[group] = silence;

        if (! any)
            continue;

        // A slot without input gets +0s, written only over what an earlier span left there.
        for (int s = 4 * group; s < juce::jmin (4 * group + 4, numSlots); ++s)
        {
            const int frames = fed[s] ? m : stale[s];

            if (frames > 0 && interleave (fed[s] ? sums (s, 0) : silence, fed[s] ? sums (s, 1) : silence, inputs (group) + 2 * (s % 4), 8, frames))
                zeroInput = zeroInput || fed[s];

            stale[s] = fed[s] ? juce::jmax (stale[s], m) : 0;
        }

        x[group] = inputs (group);
    }

    // Pairs that are silent and at rest or steady put out a constant; a vector of lanes
    // whose pairs are all like that is not computed (the others compute them as usual,
    // with the same result). Pairs at rest add +0, as their recursion would.
    for (int pair = 0; pair < numPairs; ++pair)
    {
        const int base = 4 * pair;
        runs[pair] = fed[2 * pair] || fed[2 * pair + 1] || memory[pair] == Memory::moving;
        const Lanes out = memory[pair] == Memory::steady ? loadLanes (side + base) * (loadLanes (volume + base) * loadLanes (steadyOut + base))
                                                         : Lanes {};
        storeLanes (constantOut + base, out);
    }

    bool tidy = false;

    for (int pair = 0, first = numPairs; pair < numPairs; ++pair)
    {
        adds[pair] = runs[pair] || memory[pair] != Memory::rest;
        first = adds[pair] ? juce::jmin (first, pair) : first;
        tidy = tidy || (! adds[pair] && pair > first);
    }

    // Own outputs: the slots that add something, on their own pairs or in the main pair.
    Sink sink;
    Route route = Route::mix;

    if (routes != nullptr)
    {
        sink.numOwn = 0;
        bool anyMain = false;

        for (int s = 0; s < numSlots; ++s)
        {
            const bool own = routes->own[s][0] != nullptr;
            sink.toMain[2 * s] = sink.toMain[2 * s + 1] = own ? 0 : -1;

            if (! adds[s / 2])
                continue;

            if (own)
            {
                sink.lane[sink.numOwn] = 2 * s;
                sink.left[sink.numOwn] = routes->own[s][0];
                sink.right[sink.numOwn] = routes->own[s][1];
                ++sink.numOwn;
            }
            else
            {
                anyMain = true;
            }
        }

        for (int lane = 2 * numSlots; lane < numLanes; ++lane)
            sink.toMain[lane] = -1;

        // Without a slot that adds something to its own pair, the routed slots add +0 at
        // most to the main pair: the plain mix does that.
        route = sink.numOwn == 0 ? Route::mix : anyMain ? Route::split : Route::own;
    }

    const Bank bank { s1, s2, g, gR2, h, x, side, volume, runs, constantOut, adds, tidy, &sink };

    // Leaving pairs out costs tests at every frame: worth it when most of the bank rests.
    int runningGroups = 0;
    for (int group = 0; group < numGroups; ++group)
        runningGroups += runs[2 * group] || (2 * group + 1 < numPairs && runs[2 * group + 1]) ? 1 : 0;

    const bool partial = runningGroups <= 1;

    // The groups of lanes that run, one bit each, when every pair outside them is at rest.
    int only = 0;
    for (int pair = 0; pair < numPairs; ++pair)
        only |= runs[pair] ? 1 << (pair / 2) : 0;

    for (int pair = 0; pair < numPairs; ++pair)
        if ((only & (1 << (pair / 2))) == 0 && memory[pair] != Memory::rest)
            only = 0;

    // The resting rule can only change something at a frame without input: in a sounding
    // slot, or in a silent one whose chains are not still. Elsewhere it is left out.
    const bool settling = zeroInput || silentSlotsMove();

    switch (route)
    {
        case Route::mix: bankPass<Route::mix> (settling, partial, wide, only, bank, left, right, m); break;
        case Route::split: bankPass<Route::split> (settling, partial, wide, only, bank, left, right, m); break;
        case Route::own: bankPass<Route::own> (settling, partial, wide, only, bank, left, right, m); break;
    }

    // One step would have left memory at rest as +0, wherever it was not computed.
    for (int pair = 0; pair < numPairs; ++pair)
        if (! runs[pair] && memory[pair] == Memory::rest)
            for (int lane = 4 * pair; lane < 4 * pair + 4; ++lane)
                s1[lane] = s2[lane] = 0.0f;

    for (int pair = 0; pair < numPairs; ++pair)
        classify (pair);
}

// Whether a silent slot's chain may meet the resting rule in this span: not when it stays
// where it is, at +0 or at a fixed point that the rule leaves alone.
bool DrumProcessor::Renderer::silentSlotsMove() const noexcept
{
    for (int s = 0; s < numSlots; ++s)
        if (! fed[s] && memory[s / 2] != Memory::steady)
            for (int lane = 2 * s; lane < 2 * s + 2; ++lane)
                if (bitsOf (s1[lane]) != 0 || bitsOf (s2[lane]) != 0)
                    return true;

    return false;
}

// What the pair's memory will do without input: one trial step tells a fixed point (one
// that the resting rule leaves alone too).
void DrumProcessor::Renderer::classify (int pair) noexcept
{
    const int base = 4 * pair;
    bool zero = true;

    for (int lane = base; lane < base + 4; ++lane)
        zero = zero && s1[lane] == 0.0f && s2[lane] == 0.0f;

    if (zero)
    {
        memory[pair] = Memory::rest;
        return;
    }

    const Lanes a = loadLanes (s1 + base), b = loadLanes (s2 + base);
    Lanes a2 = a, b2 = b;
    const Lanes y = step (pair).run (Lanes {}, a2, b2);
    Lanes a3 = a2, b3 = b2;
    settle (a3, b3, Lanes {});

    if (std::memcmp (&a, &a2, sizeof a) == 0 && std::memcmp (&b, &b2, sizeof b) == 0
        && std::memcmp (&a, &a3, sizeof a) == 0 && std::memcmp (&b, &b3, sizeof b) == 0)
    {
        memory[pair] = Memory::steady;
        storeLanes (steadyOut + base, y);
    }
    else
    {
        memory[pair] = Memory::moving;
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

//==============================================================================
void DrumProcessor::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    auto& r = *renderer;

    // Block set-up: the values the plain loop reads once per block, through the handles
    // (value() would compare key texts); pitch ratios and filter coefficients are only
    // computed again when their settings change.
    bool anySolo = false;

    for (int s = 0; s < numSlots; ++s)
        anySolo = anySolo || handles[(size_t) s][soloKey]->load() > 0.5f;

    const float cutoffLimit = (float) rate * 0.45f;

    for (int s = 0; s < numSlots; ++s)
    {
        const auto& hs = handles[(size_t) s];
        const float pitch = hs[pitchKey]->load();

        if (! (pitch == r.pitchSet[s]))
        {
            r.pitchRatio[s] = std::abs (pitch) < 0.005f ? 1.0 : std::exp2 ((double) pitch / 12.0);
            r.pitchSet[s] = pitch;
            r.setCopy (s, r.pitchRatio[s]);
        }

        const float cutoff = hs[cutoffKey]->load();
        const float applied = cutoff < cutoffLimit ? cutoff : cutoffLimit;
        const float resonance = hs[resonanceKey]->load();

        if (! (applied == r.cutoffSet[s] && resonance == r.resonanceSet[s] && rate == r.rateSet[s]))
        {
            filters[(size_t) s].setCutoffFrequency (applied);
            filters[(size_t) s].setResonance (resonance);
            r.setCoefficients (s, applied, resonance, rate);
        }

        // A relaxed look first spares the locked exchange in almost every block.
        auto& audition = tracks[(size_t) s].audition;

        if (audition.load (std::memory_order_relaxed) && audition.exchange (false))
            trigger (s, 1.0f);
    }

    const int numFrames = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float* const outLeft = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    float* const outRight = numChannels > 1 ? buffer.getWritePointer (1) : outLeft;

    Routes routes; // filled by findRoutes, read only when it found a route
    const bool routed = r.anyOwn && r.findRoutes (buffer, routes);

    auto event = midi.cbegin();
    const auto lastEvent = midi.cend();

    for (int i = 0; i < numFrames;)
    {
        for (; event != lastEvent && (*event).samplePosition <= i; ++event)
        {
            const auto meta = *event;

            if (isNoteOn (meta.data, meta.numBytes))
            {
                const float velocity = (float) meta.data[2] * (1.0f / 127.0f);

                if (const int slot = slotForNoteOn (meta.data[1]); slot >= 0)
                    trigger (slot, velocity);
            }
            else if (stopsAllSound (meta.data, meta.numBytes))
            {
                for (auto& v : voices)
                    v.active = false;
            }
        }

        // The span runs to the next event; with nothing to play and no filter to run it
        // needs no working memory and may be as long as that.
        r.findActiveVoices (*this);

        int end = numFrames;
        if (event != lastEvent)
            end = juce::jmin (end, (*event).samplePosition);
        if (r.numActive > 0 || r.anyMoving())
            end = juce::jmin (end, i + maxSpan);

        const int m = end - i;

        r.renderVoices (*this, m);

        if (routed)
        {
            Routes span = routes;
            for (auto& own : span.own)
                for (auto*& row : own)
                    row = row != nullptr ? row + i : nullptr;

            r.filterAndRoute (*this, span, outLeft + i, outRight + i, m, anySolo);
        }
        else
        {
            r.filterAndMix (*this, outLeft != nullptr ? outLeft + i : nullptr, outRight != nullptr ? outRight + i : nullptr, m, anySolo);
        }

        i = end;
    }
}

//==============================================================================
namespace tavo::render
{
void allowWideVectors (bool allowed) noexcept
{
    wideVectorsAllowed = allowed;
}

int interpolatorRowsMade() noexcept
{
    return sinc::rowsMade.load();
}
} // namespace tavo::render
