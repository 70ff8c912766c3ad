// The filter bank's passes: the ten low-passes side by side, frame after frame, mixing (and
// routing) each frame as they go; and how the renderer chooses the pass for a span.
#include "engine/render/Renderer.h"

namespace tavo::render
{
namespace
{
/** Two rows of m values side by side, every `stride` values: out[stride j] = a[j] and
    out[stride j + 1] = b[j]. Returns whether one of the values is zero; with `peaks`, also
    each row's largest magnitude (for the window's meters, while the values pass anyway). */
template <bool peaks>
bool interleave (const float* a, const float* b, float* out, int stride, int m, float& topA, float& topB) noexcept
{
    int j = 0;
    bool zero = false;

   #if TAVO_SSE2
    __m128 zeros = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 highA = _mm_setzero_ps(), highB = _mm_setzero_ps();

    for (; j + 4 <= m; j += 4)
    {
        const __m128 x = _mm_loadu_ps (a + j), y = _mm_loadu_ps (b + j);
        zeros = _mm_or_ps (zeros, _mm_or_ps (_mm_cmpeq_ps (x, _mm_setzero_ps()), _mm_cmpeq_ps (y, _mm_setzero_ps())));

        if constexpr (peaks)
        {
            highA = _mm_max_ps (highA, _mm_and_ps (x, magnitude));
            highB = _mm_max_ps (highB, _mm_and_ps (y, magnitude));
        }

        const __m128 low = _mm_unpacklo_ps (x, y), high = _mm_unpackhi_ps (x, y);
        _mm_storel_pi (reinterpret_cast<__m64*> (out + stride * j), low);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out + stride * (j + 1)), low);
        _mm_storel_pi (reinterpret_cast<__m64*> (out + stride * (j + 2)), high);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out + stride * (j + 3)), high);
    }

    zero = _mm_movemask_ps (zeros) != 0;

    if constexpr (peaks)
    {
        alignas (16) float lanes[8];
        _mm_store_ps (lanes, highA);
        _mm_store_ps (lanes + 4, highB);
        topA = juce::jmax (topA, juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]));
        topB = juce::jmax (topB, juce::jmax (lanes[4], lanes[5], lanes[6], lanes[7]));
    }
   #endif

    for (; j < m; ++j)
    {
        out[stride * j] = a[j];
        out[stride * j + 1] = b[j];
        zero = zero || a[j] == 0.0f || b[j] == 0.0f;

        if constexpr (peaks)
        {
            topA = juce::jmax (topA, std::abs (a[j]));
            topB = juce::jmax (topB, std::abs (b[j]));
        }
    }

    juce::ignoreUnused (topA, topB);
    return zero;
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

/** A pass's registers: the bank's values for `count` vectors of V (four or eight lanes)
    from lane 0 on: the filters' coefficients and memory, the mix gains, what a vector that
    does not run puts out, which lanes go to the main pair (own outputs) and where its
    inputs start (eight lanes per frame). The passes of either width load and store them
    alike, with plain copies, which become that width's vector loads and stores once inlined
    (always: the eight-lane passes are compiled for AVX2, this for any x86-64). */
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
namespace fourLanes
{
    /** Four lanes, one pair of slots, per vector, on any processor. */
    struct Ops
    {
        static constexpr int width = 4;
        static constexpr int ownFrames = 1;
        using Vector = Lanes;

        static Lanes load (const float* p) noexcept { return loadLanes (p); }
        static void store (float* p, Lanes x) noexcept { storeLanes (p, x); }

        /** The filters' step on vector i of `v` with inputs x, scaled by the mix gains. */
        template <bool settling, class Vectors>
        static Lanes step (Lanes x, Vectors& v, int i) noexcept
        {
            const Lanes y = Step { v.g[i], v.gR2[i], v.h[i] }.template run<settling> (x, v.a[i], v.b[i]);
            return v.sides[i] * (v.volumes[i] * y);
        }

        /** The lanes of c that go into the main pair (`mask`: Sink::toMain's), the others +0. */
        static Lanes toMain (Lanes c, Lanes mask) noexcept
        {
           #if defined(__GNUC__) || defined(__clang__)
            return (Lanes) ((LaneBits) c & (LaneBits) mask);
           #else
            for (int i = 0; i < 4; ++i)
                c.v[i] = bitsOf (mask[i]) != 0 ? c.v[i] : 0.0f;
            return c;
           #endif
        }

        /** Sink::addOwn, one frame at a time. */
        static void addOwn (const Sink& sink, const float* block, int j0, int) noexcept { sink.addOwn (block, j0); }

        /** The main pair's frame as a mix: left, right and two lanes that are not stored. */
        static Lanes start (const float* left, const float* right) noexcept { return Lanes { *left, *right, 0.0f, 0.0f }; }

        /** The pair in c added: its left lanes to the left, then its right lanes to the right. */
        static Lanes addPair (Lanes out, Lanes c, int) noexcept
        {
            out = out + c;
            return out + Lanes { c[2], c[3], c[2], c[3] };
        }

        static Lanes tidy (Lanes out) noexcept { return out + Lanes {}; }

        static void finish (Lanes out, float* left, float* right) noexcept
        {
            *left = out[0];
            *right = out[1];
        }
    };

#include "engine/render/BankPass.h"
} // namespace fourLanes
} // namespace

//==============================================================================
#if TAVO_AVX2
TAVO_BEGIN_AVX2

namespace avx2
{
namespace
{
    using Wide = float __attribute__ ((vector_size (32))); // __m256 without its attributes

    /** interleave() eight frames at a time, the last few frames left to it. */
    template <bool peaks>
    bool interleave (const float* a, const float* b, float* out, int stride, int m, float& topA, float& topB) noexcept
    {
        const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        __m256 zeros = _mm256_setzero_ps(), highA = _mm256_setzero_ps(), highB = _mm256_setzero_ps();
        int j = 0;

        for (; j + 8 <= m; j += 8)
        {
            const __m256 x = _mm256_loadu_ps (a + j), y = _mm256_loadu_ps (b + j);
            zeros = _mm256_or_ps (zeros, _mm256_or_ps (_mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_EQ_OQ),
                                                       _mm256_cmp_ps (y, _mm256_setzero_ps(), _CMP_EQ_OQ)));

            if constexpr (peaks)
            {
                highA = _mm256_max_ps (highA, _mm256_and_ps (x, magnitude));
                highB = _mm256_max_ps (highB, _mm256_and_ps (y, magnitude));
            }

            // Frames 0, 1, 4, 5 and 2, 3, 6, 7 as pairs (a, b).
            const __m256 low = _mm256_unpacklo_ps (x, y), high = _mm256_unpackhi_ps (x, y);
            const __m128 q0 = _mm256_castps256_ps128 (low), q1 = _mm256_castps256_ps128 (high);
            const __m128 q2 = _mm256_extractf128_ps (low, 1), q3 = _mm256_extractf128_ps (high, 1);
            float* const o = out + stride * j;
            _mm_storel_pi (reinterpret_cast<__m64*> (o), q0);
            _mm_storeh_pi (reinterpret_cast<__m64*> (o + stride), q0);
            _mm_storel_pi (reinterpret_cast<__m64*> (o + 2 * stride), q1);
            _mm_storeh_pi (reinterpret_cast<__m64*> (o + 3 * stride), q1);
            _mm_storel_pi (reinterpret_cast<__m64*> (o + 4 * stride), q2);
            _mm_storeh_pi (reinterpret_cast<__m64*> (o + 5 * stride), q2);
            _mm_storel_pi (reinterpret_cast<__m64*> (o + 6 * stride), q3);
            _mm_storeh_pi (reinterpret_cast<__m64*> (o + 7 * stride), q3);
        }

        if constexpr (peaks)
        {
            alignas (32) float lanes[16];
            _mm256_store_ps (lanes, highA);
            _mm256_store_ps (lanes + 8, highB);

            for (int i = 0; i < 8; ++i)
            {
                topA = juce::jmax (topA, lanes[i]);
                topB = juce::jmax (topB, lanes[8 + i]);
            }
        }

        const bool zero = _mm256_movemask_ps (zeros) != 0;
        return render::interleave<peaks> (a + j, b + j, out + stride * j, stride, m - j, topA, topB) || zero;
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

    /** Eight lanes, two pairs of slots, per vector. */
    struct Ops
    {
        static constexpr int width = 8;
        static constexpr int ownFrames = 8;
        using Vector = Wide;

        static __m256 load (const float* p) noexcept { return _mm256_loadu_ps (p); }
        static void store (float* p, __m256 x) noexcept { _mm256_store_ps (p, x); }

        template <bool settling, class Vectors>
        static __m256 step (__m256 x, Vectors& v, int i) noexcept
        {
            return filterStep<settling> (x, v.g[i], v.gR2[i], v.h[i], v.a[i], v.b[i], v.volumes[i], v.sides[i]);
        }

        static __m256 toMain (__m256 c, __m256 mask) noexcept { return _mm256_and_ps (c, mask); }

        /** Sink::addOwn for `count` frames from j0 on, whose lane values are rows of `block`
            (numLanes apart): eight frames at a time, each group of eight lanes that holds a
            slot with its own pair is turned from rows of frames into rows of lanes, and each own
            channel gets its eight frames with one vector addition. */
        static void addOwn (const Sink& sink, const float* block, int j0, int count) noexcept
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

        static __m128 start (const float* left, const float* right) noexcept
        {
            return _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
        }

        static __m128 addPair (__m128 out, __m256 c, int q) noexcept
        {
            const __m128 half = q == 0 ? _mm256_castps256_ps128 (c) : _mm256_extractf128_ps (c, 1);
            out = _mm_add_ps (out, half);
            return _mm_add_ps (out, _mm_movehl_ps (half, half));
        }

        static __m128 tidy (__m128 out) noexcept { return _mm_add_ps (out, _mm_setzero_ps()); }

        static void finish (__m128 out, float* left, float* right) noexcept
        {
            _mm_store_ss (left, out);
            _mm_store_ss (right, _mm_shuffle_ps (out, out, 1));
        }
    };

#include "engine/render/BankPass.h"
} // namespace
} // namespace avx2

TAVO_END_AVX2
#endif

namespace
{
/** A slot's two rows of sums into its lanes of a group's inputs (eight lanes per frame),
    eight frames at a time where the processor has AVX2. */
template <bool peaks>
bool interleaveRows (bool wide, const float* a, const float* b, float* out, int m, float& topA, float& topB) noexcept
{
   #if TAVO_AVX2
    if (wide)
        return avx2::interleave<peaks> (a, b, out, 8, m, topA, topB);
   #else
    juce::ignoreUnused (wide);
   #endif

    return interleave<peaks> (a, b, out, 8, m, topA, topB);
}

/** One pass of the filter bank and the mix: with the resting rule or not, and with every
    pair computed or not; `only`, when not 0, holds the groups that run (one bit each) while
    every other pair is at rest (all of them: the full pass below, which does the same). */
template <bool settling, bool partial, Route route>
void bankPass (bool wide, int only, const Bank& bank, float* left, float* right, int m) noexcept
{
   #if TAVO_AVX2
    static_assert (avx2::numVectors == 3, "one pass per set of vectors below");

    switch (wide ? only : 0)
    {
        case 1: return avx2::mixPass<settling, route, avx2::Some<1>> (bank, left, right, m);
        case 2: return avx2::mixPass<settling, route, avx2::Some<2>> (bank, left, right, m);
        case 3: return avx2::mixPass<settling, route, avx2::Some<3>> (bank, left, right, m);
        case 4: return avx2::mixPass<settling, route, avx2::Some<4>> (bank, left, right, m);
        case 5: return avx2::mixPass<settling, route, avx2::Some<5>> (bank, left, right, m);
        case 6: return avx2::mixPass<settling, route, avx2::Some<6>> (bank, left, right, m);
        default: break;
    }

    if (wide)
        return avx2::mixPass<settling, route, avx2::Every<partial>> (bank, left, right, m);
   #else
    juce::ignoreUnused (wide, only);
   #endif

    fourLanes::mixPass<settling, route, fourLanes::Every<partial>> (bank, left, right, m);
}

template <Route route>
void bankPass (bool settling, bool partial, bool wide, int only, const Bank& bank, float* left, float* right, int m) noexcept
{
    if (settling)
        partial ? bankPass<true, true, route> (wide, only, bank, left, right, m) : bankPass<true, false, route> (wide, only, bank, left, right, m);
    else
        partial ? bankPass<false, true, route> (wide, only, bank, left, right, m) : bankPass<false, false, route> (wide, only, bank, left, right, m);
}
} // namespace
} // namespace tavo::render

using namespace tavo::render;

//==============================================================================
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
        // A sounding slot's sums pass here once per span: where the window's meters take
        // their level (side gain × volume × sum, before the low-pass).
        for (int s = 4 * group; s < juce::jmin (4 * group + 4, numSlots); ++s)
        {
            float* const to = inputs (group) + 2 * (s % 4);

            if (fed[s])
            {
                float topLeft = 0.0f, topRight = 0.0f;
                const bool zero = metering ? interleaveRows<true> (wide, sums (s, 0), sums (s, 1), to, m, topLeft, topRight)
                                           : interleaveRows<false> (wide, sums (s, 0), sums (s, 1), to, m, topLeft, topRight);
                zeroInput = zeroInput || zero;
                stale[s] = juce::jmax (stale[s], m);

                if (metering)
                    heard[s] = juce::jmax (heard[s], volume[2 * s] * juce::jmax (side[2 * s] * topLeft, side[2 * s + 1] * topRight));
            }
            else
            {
                float unused = 0.0f;
                if (stale[s] > 0)
                    interleaveRows<false> (wide, silence, silence, to, stale[s], unused, unused);
                stale[s] = 0;
            }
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
