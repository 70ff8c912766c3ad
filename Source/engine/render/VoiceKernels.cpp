// The voice kernels: a voice's frames four at a time (SSE2), or eight where the processor
// has AVX2.
#include "engine/render/VoiceKernels.h"

namespace tavo::render
{
namespace
{
/** The kernels' choice of template, for the SSE2 and AVX2 versions alike. */
template <template <bool, bool, bool, bool> class Kernel, bool enveloped, bool shaped>
void pick (const Playback& play, int from, int to) noexcept
{
    if (play.right != play.left)
        play.reverse ? Kernel<true, true, enveloped, shaped>::run (play, from, to) : Kernel<true, false, enveloped, shaped>::run (play, from, to);
    else
        play.reverse ? Kernel<false, true, enveloped, shaped>::run (play, from, to) : Kernel<false, false, enveloped, shaped>::run (play, from, to);
}

template <template <bool, bool, bool, bool> class Kernel, bool shaped>
void dispatch (const Playback& play, int from, int to, bool enveloped) noexcept
{
    enveloped ? pick<Kernel, true, shaped> (play, from, to) : pick<Kernel, false, shaped> (play, from, to);
}

//==============================================================================
#if TAVO_SSE2
namespace sse2
{
    /** Four lanes. */
    struct Ops
    {
        static constexpr int width = 4;
        static constexpr bool windows = false;
        using Floats = __m128;
        using Doubles = __m128d;

        // Declared for the kernel's other branch only: four lanes load their frames one by one.
        struct Offsets
        {
            int base;
            bool within;
        };

        static Offsets offsets (__m128i, __m128i, bool) noexcept;
        static __m128 choose (const float*, const Offsets&) noexcept;

        static __m128 floats (float x) noexcept { return _mm_set1_ps (x); }
        static __m128d doubles (double x) noexcept { return _mm_set1_pd (x); }
        static __m128 zero() noexcept { return _mm_setzero_ps(); }
        static __m128 load (const float* p) noexcept { return _mm_loadu_ps (p); }
        static __m128d load (const double* p) noexcept { return _mm_loadu_pd (p); }
        static void store (float* p, __m128 x) noexcept { _mm_storeu_ps (p, x); }
        static __m128 add (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
        static __m128 sub (__m128 a, __m128 b) noexcept { return _mm_sub_ps (a, b); }
        static __m128d sub (__m128d a, __m128d b) noexcept { return _mm_sub_pd (a, b); }
        static __m128 mul (__m128 a, __m128 b) noexcept { return _mm_mul_ps (a, b); }
        static __m128 div (__m128 a, __m128 b) noexcept { return _mm_div_ps (a, b); }

        /** Each lane truncated towards zero, as a whole number (read positions stay below
            2^31), and such numbers as doubles. */
        static __m128i whole (__m128d r) noexcept { return _mm_cvttpd_epi32 (r); }
        static __m128d fromWhole (__m128i w) noexcept { return _mm_cvtepi32_pd (w); }

        /** The whole numbers of two vectors' lanes, in lane order. */
        static void storeWhole (std::int32_t* k, __m128i low, __m128i high) noexcept
        {
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (k), low);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (k + 2), high);
        }

        static __m128 toFloats (__m128d low, __m128d high) noexcept
        {
            return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
        }

        /** Four lanes from groups of four. */
        static __m128 join (const __m128* x) noexcept { return x[0]; }

        static __m128 limit01 (__m128 x) noexcept
        {
            // x < 0 ? 0 : (1 < x ? 1 : x), lane by lane, as jlimit chooses (keeps a -0).
            const __m128 one = _mm_set1_ps (1.0f);
            const __m128 above = _mm_cmplt_ps (one, x);
            const __m128 y = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, x));
            return _mm_andnot_ps (_mm_cmplt_ps (x, _mm_setzero_ps()), y);
        }

        /** `after` in the first `valid` lanes, `before` in the others. */
        static __m128 keepFirst (int valid, __m128 after, __m128 before) noexcept
        {
            const __m128 keep = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_set_epi32 (3, 2, 1, 0), _mm_set1_epi32 (valid)));
            return _mm_or_ps (_mm_and_ps (keep, after), _mm_andnot_ps (keep, before));
        }
    };

#include "engine/render/VoiceKernel.h"
} // namespace sse2
#endif
} // namespace

//==============================================================================
#if TAVO_AVX2
TAVO_BEGIN_AVX2

namespace avx2
{
namespace
{
    /** Eight lanes. */
    struct Ops
    {
        static constexpr int width = 8;
        static constexpr bool windows = true;
        using Floats = __m256;
        using Doubles = __m256d;

        /** Eight frames' indices as offsets from the lowest one (the first frame's, or the last
            one's when reading backwards), and whether all of them are below 16. */
        struct Offsets
        {
            int base;
            bool within;
            __m256i offset, high; // and which of them are 8 or more
        };

        static Offsets offsets (__m128i low, __m128i high, bool backwards) noexcept
        {
            const int base = backwards ? _mm_extract_epi32 (high, 3) : _mm_cvtsi128_si32 (low);
            const __m256i offset = _mm256_sub_epi32 (_mm256_set_m128i (high, low), _mm256_set1_epi32 (base));
            // Compared unsigned: a negative offset (never, as positions only grow) is not near.
            const __m256i near = _mm256_cmpeq_epi32 (_mm256_max_epu32 (offset, _mm256_set1_epi32 (15)), _mm256_set1_epi32 (15));
            return { base, _mm256_movemask_epi8 (near) == -1, offset, _mm256_cmpgt_epi32 (offset, _mm256_set1_epi32 (7)) };
        }

        /** Each lane's value at its offset from `window`, which holds 16 frames and more. */
        static __m256 choose (const float* window, const Offsets& at) noexcept
        {
            const __m256 first = _mm256_permutevar8x32_ps (_mm256_loadu_ps (window), at.offset);
            const __m256 second = _mm256_permutevar8x32_ps (_mm256_loadu_ps (window + 8), at.offset);
            return _mm256_blendv_ps (first, second, _mm256_castsi256_ps (at.high));
        }

        static __m256 floats (float x) noexcept { return _mm256_set1_ps (x); }
        static __m256d doubles (double x) noexcept { return _mm256_set1_pd (x); }
        static __m256 zero() noexcept { return _mm256_setzero_ps(); }
        static __m256 load (const float* p) noexcept { return _mm256_loadu_ps (p); }
        static __m256d load (const double* p) noexcept { return _mm256_loadu_pd (p); }
        static void store (float* p, __m256 x) noexcept { _mm256_storeu_ps (p, x); }
        static __m256 add (__m256 a, __m256 b) noexcept { return _mm256_add_ps (a, b); }
        static __m256 sub (__m256 a, __m256 b) noexcept { return _mm256_sub_ps (a, b); }
        static __m256d sub (__m256d a, __m256d b) noexcept { return _mm256_sub_pd (a, b); }
        static __m256 mul (__m256 a, __m256 b) noexcept { return _mm256_mul_ps (a, b); }
        static __m256 div (__m256 a, __m256 b) noexcept { return _mm256_div_ps (a, b); }
        static __m128i whole (__m256d r) noexcept { return _mm256_cvttpd_epi32 (r); }
        static __m256d fromWhole (__m128i w) noexcept { return _mm256_cvtepi32_pd (w); }

        static void storeWhole (std::int32_t* k, __m128i low, __m128i high) noexcept
        {
            _mm_store_si128 (reinterpret_cast<__m128i*> (k), low);
            _mm_store_si128 (reinterpret_cast<__m128i*> (k + 4), high);
        }

        static __m256 toFloats (__m256d low, __m256d high) noexcept
        {
            return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
        }

        static __m256 join (const __m128* x) noexcept { return _mm256_set_m128 (x[1], x[0]); }

        static __m256 limit01 (__m256 x) noexcept
        {
            const __m256 one = _mm256_set1_ps (1.0f);
            const __m256 y = _mm256_blendv_ps (x, one, _mm256_cmp_ps (one, x, _CMP_LT_OQ));
            return _mm256_blendv_ps (y, _mm256_setzero_ps(), _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_LT_OQ));
        }

        static __m256 keepFirst (int valid, __m256 after, __m256 before) noexcept
        {
            const __m256i keep = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (valid), _mm256_set_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
            return _mm256_blendv_ps (before, after, _mm256_castsi256_ps (keep));
        }
    };

#include "engine/render/VoiceKernel.h"
} // namespace

    // Writes chain c into the row that starts at out + c * row. Each row is filled in whole
    // groups, so 6 frames write 8 values; `row` must be at least that rounded count, or the rows
    // overwrite one another.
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
            // Carries the fifth position into the next group. Starting at 10 with a step of 0.5,
            // the group holds 10, 10.5, 11 and 11.5, and p becomes 12. Multiplying the step by j
            // instead would round differently from a chain run alone.
            p = _mm256_add_pd (p3, d);

            // Turns four vectors of one frame each into four rows of one chain each. t0 holds
            // chains 0 and 2 for the first two frames, and t2 the same chains for the next two.
            // Selector 0x20 joins the lower halves into chain 0, and 0x31 the upper halves into
            // chain 2; t1 and t3 give chains 1 and 3 likewise.
            const __m256d t0 = _mm256_unpacklo_pd (p0, p1), t1 = _mm256_unpackhi_pd (p0, p1);
            const __m256d t2 = _mm256_unpacklo_pd (p2, p3), t3 = _mm256_unpackhi_pd (p2, p3);
            _mm256_storeu_pd (out + j, _mm256_permute2f128_pd (t0, t2, 0x20));
            _mm256_storeu_pd (out + row + j, _mm256_permute2f128_pd (t1, t3, 0x20));
            _mm256_storeu_pd (out + 2 * row + j, _mm256_permute2f128_pd (t0, t2, 0x31));
            _mm256_storeu_pd (out + 3 * row + j, _mm256_permute2f128_pd (t1, t3, 0x31));
        }
    }

    template <std::size_t n>
    void advanceSets (double* out, int row, const Chains* sets, int frames) noexcept
    {
        __m256d p[n], d[n];

        for (std::size_t h = 0; h < n; ++h)
        {
            p[h] = _mm256_loadu_pd (sets[h].pos);
            d[h] = _mm256_loadu_pd (sets[h].inc);
        }

        for (int j = 0; j < frames; j += 4)
        {
            for (std::size_t h = 0; h < n; ++h)
            {
                const __m256d p0 = p[h];
                const __m256d p1 = _mm256_add_pd (p0, d[h]);
                const __m256d p2 = _mm256_add_pd (p1, d[h]);
                const __m256d p3 = _mm256_add_pd (p2, d[h]);
                p[h] = _mm256_add_pd (p3, d[h]);

                double* const rows = out + 4 * (int) h * row + j;
                const __m256d t0 = _mm256_unpacklo_pd (p0, p1), t1 = _mm256_unpackhi_pd (p0, p1);
                const __m256d t2 = _mm256_unpacklo_pd (p2, p3), t3 = _mm256_unpackhi_pd (p2, p3);
                _mm256_storeu_pd (rows, _mm256_permute2f128_pd (t0, t2, 0x20));
                _mm256_storeu_pd (rows + row, _mm256_permute2f128_pd (t1, t3, 0x20));
                _mm256_storeu_pd (rows + 2 * row, _mm256_permute2f128_pd (t0, t2, 0x31));
                _mm256_storeu_pd (rows + 3 * row, _mm256_permute2f128_pd (t1, t3, 0x31));
            }
        }
    }

    void advance (double* out, int row, const Chains* sets, int count, int frames) noexcept
    {
        if (count > 2)
            advanceSets<4> (out, row, sets, frames);
        else
            advanceSets<2> (out, row, sets, frames);
    }
} // namespace avx2

TAVO_END_AVX2
#endif

void Playback::run (int from, int to, bool enveloped, bool wide) const noexcept
{
    if (to <= from)
        return;

   #if TAVO_AVX2
    if (wide)
        return dispatch<avx2::Voice, false> (*this, from, to, enveloped);
   #endif

   #if TAVO_SSE2
    juce::ignoreUnused (wide);
    dispatch<sse2::Voice, false> (*this, from, to, enveloped);
   #else
    juce::ignoreUnused (enveloped, wide);
    frames (from, to);
   #endif
}

void Playback::runShaped (int from, int to, bool enveloped, bool wide) const noexcept
{
    if (to <= from)
        return;

   #if TAVO_AVX2
    if (wide)
        return dispatch<avx2::Voice, true> (*this, from, to, enveloped);
   #endif

   #if TAVO_SSE2
    juce::ignoreUnused (wide);
    dispatch<sse2::Voice, true> (*this, from, to, enveloped);
   #else
    juce::ignoreUnused (enveloped, wide);
    frames (from, to);
   #endif
}
} // namespace tavo::render
