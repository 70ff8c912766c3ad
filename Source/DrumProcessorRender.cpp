#include "DrumProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TAVO_SSE2 1
#else
 #define TAVO_SSE2 0
#endif

// Block rendering. The result is, bit for bit, that of the plain frame-by-frame loop (kept
// in the tests as the reference): per frame, every active voice in index order adds
// envelope × interpolated sample × gain to its slot's sum, starting from 0; each slot's
// sum goes through the slot's filter; the slots are added to the output in slot order.
// The work is arranged differently, never the arithmetic:
//
// - Spans. MIDI events split the block into spans; within a span no voice starts, so
//   the voices are rendered one after the other over the whole span (voice-major) into
//   per-slot sums, still in index order per slot, which keeps every sum's order of
//   additions. Start, end, fade, volume, pan, mute and solo are read once per span: a
//   change made by another thread during a block may act a few frames later in it.
// - Positions advance by the same sequential double additions as frame by frame; the
//   chains of up to eight voices are interleaved so that their latencies overlap.
// - Envelope. Within a span the fade-in gain never falls and the fade-out gain never
//   rises, so each voice has one run of frames where both are exactly 1; there the
//   envelope product is skipped, since 1 × x is x.
// - Filters. A bank of its own runs the ten state-variable low-passes with the same
//   operations in the same order as juce::dsp::StateVariableTPTFilter, two slots (four
//   channel chains) per vector and all pairs in one frame loop, so that the five
//   recursions overlap. Without input (a sum of exactly +0), a filter whose memory is a
//   fixed point of its recursion (exact zero, or one of the tiny nonzero values that
//   flush-to-zero rounding settles on) outputs the same value at every frame: such a
//   pair is not run but mixed as a constant.
// - Mix. Each pair is added to the output in slot order over the whole span; a pair at
//   rest adds +0, which changes nothing but a -0 into +0, and only after another slot.
//
// Audio thread only, with `lock` held; nothing here allocates, waits or throws.

namespace
{
constexpr int maxSpan = 128; // frames per span at most: the working arrays stay in L1
constexpr int numPairs = DrumProcessor::numSlots / 2; // two slots, four lanes, per vector
constexpr int numLanes = 4 * numPairs;                 // filter chain of slot s, channel c: lane 2s + c
constexpr int positionGroup = 8;

#if defined(__GNUC__) || defined(__clang__)
using Lanes = float __attribute__ ((vector_size (16)));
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

/** One step of the state-variable low-pass on four chains, in the order of
    juce::dsp::StateVariableTPTFilter::processSample; (g + R2) is the same float sum there. */
struct Step
{
    Lanes g, gR2, h;

    Lanes operator() (Lanes x, Lanes& s1, Lanes& s2) const noexcept
    {
        const Lanes yHP = h * (x - s1 * gR2 - s2);
        const Lanes u = yHP * g;
        const Lanes yBP = u + s1;
        s1 = u + yBP;
        const Lanes w = yBP * g;
        const Lanes yLP = w + s2;
        s2 = w + yLP;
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
    void run (int from, int to, bool enveloped) const noexcept
    {
       #if TAVO_SSE2
        if (to <= from)
            return;

        const bool stereo = right != left;

        if (enveloped)
        {
            if (stereo) reverse ? vectors<true, true, true> (from, to) : vectors<true, false, true> (from, to);
            else        reverse ? vectors<false, true, true> (from, to) : vectors<false, false, true> (from, to);
        }
        else
        {
            if (stereo) reverse ? vectors<true, true, false> (from, to) : vectors<true, false, false> (from, to);
            else        reverse ? vectors<false, true, false> (from, to) : vectors<false, false, false> (from, to);
        }
       #else
        juce::ignoreUnused (enveloped);
        frames (from, to);
       #endif
    }

   #if TAVO_SSE2
    static __m128 limit01 (__m128 x) noexcept
    {
        // x < 0 ? 0 : (1 < x ? 1 : x), lane by lane, as jlimit chooses (keeps a -0).
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 above = _mm_cmplt_ps (one, x);
        const __m128 y = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, x));
        return _mm_andnot_ps (_mm_cmplt_ps (x, _mm_setzero_ps()), y);
    }

    static __m128 toFloats (__m128d low, __m128d high) noexcept
    {
        return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    }

    /** Four frames at a time: the plain loop's operations on four lanes. Interpolation
        reads frames k and k + 1 with one 64-bit load per lane. A last group that reaches
        past `to` reads frame 0 in its extra lanes and leaves their sums as they are (the
        position and sum arrays have room for them). */
    template <bool stereo, bool backwards, bool enveloped>
    void vectors (int from, int to) const noexcept
    {
        // Locals, so that the stores into the sums do not make the compiler reload them.
        const float* __restrict const dataLeft = left;
        const float* __restrict const dataRight = right;
        const double* __restrict const p = pos;
        float* __restrict const outLeft = sumLeft;
        float* __restrict const outRight = sumRight;

        const __m128d mirror2 = _mm_set1_pd (mirror);
        const __m128d b2 = _mm_set1_pd (span.b), e2 = _mm_set1_pd (span.e);
        const __m128 gain4 = _mm_set1_ps (gain);
        const __m128 fadeIn4 = _mm_set1_ps (span.fadeInFrames), fadeLength4 = _mm_set1_ps (span.fadeLength);
        const __m128 offset4 = _mm_set1_ps (0.001f);
        const bool fadesOut = span.fadeLength > 0.0f;

        auto group = [&] (int j, int valid)
        {
            const __m128d p01 = _mm_loadu_pd (p + j), p23 = _mm_loadu_pd (p + j + 2);
            const __m128d r01 = backwards ? _mm_sub_pd (mirror2, p01) : p01;
            const __m128d r23 = backwards ? _mm_sub_pd (mirror2, p23) : p23;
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
                const __m128 q0 = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (data + k0)));
                const __m128 q1 = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (data + k1)));
                const __m128 q2 = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (data + k2)));
                const __m128 q3 = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (data + k3)));
                const __m128 t01 = _mm_unpacklo_ps (q0, q1), t23 = _mm_unpacklo_ps (q2, q3);
                const __m128 a = _mm_movelh_ps (t01, t23), b = _mm_movehl_ps (t23, t01);
                return _mm_add_ps (a, _mm_mul_ps (f, _mm_sub_ps (b, a)));
            };

            __m128 envelope = _mm_setzero_ps();

            if (enveloped)
            {
                const __m128 in = limit01 (_mm_add_ps (_mm_div_ps (toFloats (_mm_sub_pd (p01, b2), _mm_sub_pd (p23, b2)), fadeIn4), offset4));
                const __m128 out = fadesOut ? limit01 (_mm_div_ps (toFloats (_mm_sub_pd (e2, p01), _mm_sub_pd (e2, p23)), fadeLength4))
                                            : _mm_set1_ps (1.0f);
                envelope = _mm_mul_ps (out, in);
            }

            auto add = [&] (float* sum, __m128 x)
            {
                const __m128 c = enveloped ? _mm_mul_ps (_mm_mul_ps (envelope, x), gain4) : _mm_mul_ps (x, gain4);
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
   #endif
};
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

    // The filter bank: memory and coefficients per lane, and the settings the
    // coefficients were made from (NaN: not made yet).
    alignas (16) float s1[numLanes] {};
    alignas (16) float s2[numLanes] {};
    alignas (16) float g[numLanes] {};
    alignas (16) float gR2[numLanes] {};
    alignas (16) float h[numLanes] {};
    alignas (16) float steadyOut[numLanes] {};
    Memory memory[numPairs] {};
    float cutoffSet[numSlots], resonanceSet[numSlots];
    double rateSet[numSlots];

    float pitchSet[numSlots];
    double pitchRatio[numSlots];

    // One span's working memory.
    alignas (16) float sums[numSlots][2][maxSpan + 4];
    bool fed[numSlots] {};
    alignas (16) double positions[positionGroup][maxSpan + 4];
    alignas (16) float filtered[numPairs][4 * maxSpan];
    alignas (16) float silence[maxSpan] {};
    int active[numVoices];
    int numActive = 0;

    Renderer()
    {
        const auto unset = std::numeric_limits<float>::quiet_NaN();

        for (int s = 0; s < numSlots; ++s)
        {
            cutoffSet[s] = resonanceSet[s] = pitchSet[s] = unset;
            rateSet[s] = 0.0;
            pitchRatio[s] = 1.0;
        }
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

    void renderVoices (DrumProcessor&, int m) noexcept;
    void renderVoice (DrumProcessor&, Voice&, const double* positions, int m) noexcept;
    void runFilters (int m) noexcept;
    void classify (int pair) noexcept;
    void filterAndMix (const DrumProcessor&, float* left, float* right, int m, bool anySolo) noexcept;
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
                inc[q] = (v.sample->sampleRate / p.rate) * pitchRatio[v.slot];
            }
            else
            {
                pos[q] = inc[q] = 0.0;
            }
        }

        // The same additions, in the same order, as one frame after the other.
        for (int j = 0; j < m + 4; ++j)
            for (int q = 0; q < positionGroup; ++q)
            {
                positions[q][j] = pos[q];
                pos[q] += inc[q];
            }

        for (int q = 0; q < count; ++q)
            renderVoice (p, p.voices[(size_t) active[first + q]], positions[q], m);
    }
}

void DrumProcessor::Renderer::renderVoice (DrumProcessor& p, Voice& v, const double* pos, int m) noexcept
{
    const int s = v.slot;
    const auto& data = v.sample->buffer;
    const int n = data.getNumSamples();
    const auto& hs = p.handles[(size_t) s];

    VoiceSpan vs;
    vs.e = (double) (hs[endKey]->load() * (float) (n - 1));
    vs.b = (double) (hs[startKey]->load() * (float) (n - 1));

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

    float* const sumLeft = sums[s][0];
    float* const sumRight = sums[s][1];

    if (! fed[s])
    {
        std::fill (sumLeft, sumLeft + m, 0.0f);
        std::fill (sumRight, sumRight + m, 0.0f);
        fed[s] = true;
    }

    Playback play;
    play.left = data.getReadPointer (0);
    play.right = data.getReadPointer (data.getNumChannels() > 1 ? 1 : 0);
    play.pos = pos;
    play.sumLeft = sumLeft;
    play.sumRight = sumRight;
    play.mirror = vs.e + vs.b;
    play.top = (double) (n - 1);
    play.last = n - 1;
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

    // The run where both gains are exactly 1: [flatFrom, flatTo).
    // Four fade lengths away from either edge a gain is 1 without a division to show it.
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
    play.run (plainFrom, a, true);
    play.run (a, b, false);
    play.run (b, plainTo, true);
    play.frames (plainTo, played);
}

//==============================================================================
// All five pairs in one frame loop: each recursion is a long chain of dependent
// operations, and five independent chains side by side take little longer than one.
// Pairs without input get +0, as an unfed slot's sum is; pairs at rest or steady run
// along at no extra latency and come out exactly as they would have been skipped.
void DrumProcessor::Renderer::runFilters (int m) noexcept
{
    const float* in[numPairs][4];
    bool input[numPairs];

    for (int pair = 0; pair < numPairs; ++pair)
    {
        for (int q = 0; q < 2; ++q)
        {
            const int s = 2 * pair + q;
            in[pair][2 * q] = fed[s] ? sums[s][0] : silence;
            in[pair][2 * q + 1] = fed[s] ? sums[s][1] : silence;
        }
        input[pair] = fed[2 * pair] || fed[2 * pair + 1];
    }

    const Step f0 = step (0), f1 = step (1), f2 = step (2), f3 = step (3), f4 = step (4);
    Lanes a0 = loadLanes (s1), b0 = loadLanes (s2);
    Lanes a1 = loadLanes (s1 + 4), b1 = loadLanes (s2 + 4);
    Lanes a2 = loadLanes (s1 + 8), b2 = loadLanes (s2 + 8);
    Lanes a3 = loadLanes (s1 + 12), b3 = loadLanes (s2 + 12);
    Lanes a4 = loadLanes (s1 + 16), b4 = loadLanes (s2 + 16);

    auto x = [&] (int pair, int j) noexcept
    {
        const auto& i = in[pair];
        return input[pair] ? Lanes { i[0][j], i[1][j], i[2][j], i[3][j] } : Lanes {};
    };

    for (int j = 0; j < m; ++j)
    {
        storeLanes (filtered[0] + 4 * j, f0 (x (0, j), a0, b0));
        storeLanes (filtered[1] + 4 * j, f1 (x (1, j), a1, b1));
        storeLanes (filtered[2] + 4 * j, f2 (x (2, j), a2, b2));
        storeLanes (filtered[3] + 4 * j, f3 (x (3, j), a3, b3));
        storeLanes (filtered[4] + 4 * j, f4 (x (4, j), a4, b4));
    }

    storeLanes (s1, a0), storeLanes (s2, b0);
    storeLanes (s1 + 4, a1), storeLanes (s2 + 4, b1);
    storeLanes (s1 + 8, a2), storeLanes (s2 + 8, b2);
    storeLanes (s1 + 12, a3), storeLanes (s2 + 12, b3);
    storeLanes (s1 + 16, a4), storeLanes (s2 + 16, b4);

    for (int pair = 0; pair < numPairs; ++pair)
        classify (pair);
}

// What the pair's memory will do without input: one trial step tells a fixed point.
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
    const Lanes y = step (pair) (Lanes {}, a2, b2);

    if (std::memcmp (&a, &a2, sizeof a) == 0 && std::memcmp (&b, &b2, sizeof b) == 0)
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
// Filters, then the pairs into the output in slot order; each slot adds
// side gain × (volume × filtered sum) to each side. `left` is null when the buffer has
// no channel; `right` is `left` when it has one, which keeps the order left, right.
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
        runFilters (m);
    }
    else
    {
        // One frame of the recursion would have left memory at rest as +0.
        for (int pair = 0; pair < numPairs; ++pair)
            if (memory[pair] == Memory::rest)
                for (int lane = 4 * pair; lane < 4 * pair + 4; ++lane)
                    s1[lane] = s2[lane] = 0.0f;
    }

    if (left == nullptr)
        return;

    const bool mono = left == right;
    bool mixed = false;

    for (int pair = 0; pair < numPairs; ++pair)
    {
        if (constant[pair] && before[pair] == Memory::rest)
        {
            // Four times +0: nothing, but a -0 left by an earlier slot turns into +0.
            if (mixed)
            {
                for (int j = 0; j < m; ++j)
                    left[j] += 0.0f;

                if (! mono)
                    for (int j = 0; j < m; ++j)
                        right[j] += 0.0f;
            }
            continue;
        }

        float side[4], volume[2];

        for (int q = 0; q < 2; ++q)
        {
            const auto& hs = p.handles[(size_t) (2 * pair + q)];
            volume[q] = hs[muteKey]->load() > 0.5f ? 0.0f
                      : (anySolo && hs[soloKey]->load() <= 0.5f) ? 0.0f
                                                                 : hs[volumeKey]->load();
            const float pan = hs[panKey]->load();
            side[2 * q] = std::sqrt ((1.0f - pan) * 0.5f);
            side[2 * q + 1] = std::sqrt ((1.0f + pan) * 0.5f);
        }

        mixed = true;

        if (constant[pair])
        {
            const float* y = steadyOut + 4 * pair;
            const float c0 = side[0] * (volume[0] * y[0]), c1 = side[1] * (volume[0] * y[1]);
            const float c2 = side[2] * (volume[1] * y[2]), c3 = side[3] * (volume[1] * y[3]);

            if (mono)
            {
                for (int j = 0; j < m; ++j)
                    left[j] = (((left[j] + c0) + c1) + c2) + c3;
            }
            else
            {
                float* const __restrict l = left;
                float* const __restrict r = right;

                for (int j = 0; j < m; ++j)
                {
                    l[j] = (l[j] + c0) + c2;
                    r[j] = (r[j] + c1) + c3;
                }
            }
            continue;
        }

        const float* const __restrict y = filtered[pair];
        const float v0 = volume[0], v1 = volume[1];
        const float d0 = side[0], d1 = side[1], d2 = side[2], d3 = side[3];

        if (mono)
        {
            for (int j = 0; j < m; ++j)
                left[j] = (((left[j] + d0 * (v0 * y[4 * j])) + d1 * (v0 * y[4 * j + 1])) + d2 * (v1 * y[4 * j + 2]))
                        + d3 * (v1 * y[4 * j + 3]);
        }
        else
        {
            float* const __restrict l = left;
            float* const __restrict r = right;

            for (int j = 0; j < m; ++j)
            {
                l[j] = (l[j] + d0 * (v0 * y[4 * j])) + d2 * (v1 * y[4 * j + 2]);
                r[j] = (r[j] + d1 * (v0 * y[4 * j + 1])) + d3 * (v1 * y[4 * j + 3]);
            }
        }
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

                for (int s = 0; s < numSlots; ++s)
                    if (notes[s] == meta.data[1])
                        trigger (s, velocity);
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
        r.filterAndMix (*this, outLeft != nullptr ? outLeft + i : nullptr, outRight != nullptr ? outRight + i : nullptr, m, anySolo);

        i = end;
    }
}
