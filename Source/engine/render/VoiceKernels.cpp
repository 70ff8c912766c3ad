// The voice kernels: a voice's frames four at a time (SSE2), or eight where the processor
// has AVX2.
#include "engine/render/VoiceKernels.h"

namespace tavo::render
{
namespace
{
/** The kernels' choice of template, for the SSE2 and AVX2 versions alike. */
template <template <bool, bool, bool> class Kernel>
void dispatch (const Playback& play, int from, int to, bool enveloped) noexcept
{
    // A mono sample has the same pointer for both sides, so this comparison picks a kernel that
    // interpolates once and adds the result to both sums.
    const bool stereo = play.right != play.left;

    // The three choices become template arguments here, once per call, so no kernel has to test
    // them again for each group of frames.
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

//==============================================================================
#if TAVO_SSE2
namespace sse2
{
    __m128 limit01 (__m128 x) noexcept
    {
        // x < 0 ? 0 : (1 < x ? 1 : x), lane by lane, as jlimit chooses (keeps a -0).
        const __m128 one = _mm_set1_ps (1.0f);
        // Both comparisons are strict and give a mask of ones or zeros per lane. For x = 1.5
        // `above` is set and y becomes 1; for x = -0.25 y stays -0.25 and the last step clears it
        // to 0. A NaN fails both tests and passes through.
        const __m128 above = _mm_cmplt_ps (one, x);
        const __m128 y = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, x));
        return _mm_andnot_ps (_mm_cmplt_ps (x, _mm_setzero_ps()), y);
    }

    __m128 toFloats (__m128d low, __m128d high) noexcept
    {
        // Each conversion leaves two floats in the low half of its register, so joining the low
        // halves gives the frames in order: low 0, low 1, high 0, high 1. Callers subtract in
        // double first and round to float here, as the plain loop does.
        return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    }

    __m128 loadPair (const float* p) noexcept
    {
        // Reads p[0] and p[1] in one unaligned load and zeroes the upper two lanes. Both floats
        // must exist, which is why a read position has to lie below the last frame.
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

            // Playing backwards reads at mirror - position. With b = 100 and e = 200 the mirror is
            // 300, so position 130 is read at 170.
            const __m128d mirror = _mm_set1_pd (play.mirror);
            const __m128d b = _mm_set1_pd (play.span.b), e = _mm_set1_pd (play.span.e);
            const __m128 gain = _mm_set1_ps (play.gain);
            const __m128 fadeIn = _mm_set1_ps (play.span.fadeInFrames), fadeLength = _mm_set1_ps (play.span.fadeLength);
            const __m128 offset = _mm_set1_ps (0.001f);
            // A fade length of zero or less means no fade-out, as in VoiceSpan::gainOut. Testing
            // it once here also keeps the division by fadeLength out of the result in that case.
            const bool fadesOut = play.span.fadeLength > 0.0f;

            auto group = [&] (int j, int valid)
            {
                // Four positions are loaded even for a short last group, so the position array
                // must be readable up to j + 3.
                const __m128d p01 = _mm_loadu_pd (p + j), p23 = _mm_loadu_pd (p + j + 2);
                const __m128d r01 = backwards ? _mm_sub_pd (mirror, p01) : p01;
                const __m128d r23 = backwards ? _mm_sub_pd (mirror, p23) : p23;
                // Truncating equals rounding down because the read positions are not negative:
                // 10.25 gives 10 and a fraction of 0.25. This step goes through 32-bit integers,
                // so a position has to fit in an int, as it must in the plain loop.
                const __m128 f = toFloats (_mm_sub_pd (r01, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (r01))),
                                           _mm_sub_pd (r23, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (r23))));

                // The same truncations, straight into 64-bit indices.
                std::int64_t k0 = _mm_cvttsd_si64 (r01), k1 = _mm_cvttsd_si64 (_mm_unpackhi_pd (r01, r01));
                std::int64_t k2 = _mm_cvttsd_si64 (r23), k3 = _mm_cvttsd_si64 (_mm_unpackhi_pd (r23, r23));

                // Positions past `to` may hold anything, so their indices must not reach the
                // sample data. With valid = 2, k0 and k1 stay while k2 and k3 become 0. k0 needs
                // no test, since a group has at least one valid frame.
                if (valid < 4)
                {
                    k1 = valid > 1 ? k1 : 0;
                    k2 = valid > 2 ? k2 : 0;
                    k3 = 0;
                }

                auto interpolate = [&] (const float* data)
                {
                    // With a, b, c and d as the four frames' pairs, the unpacking gives a0 b0 a1
                    // b1 and c0 d0 c1 d1. Joining the low halves then gives the four first
                    // samples, and joining the high halves the four samples after them.
                    const __m128 t01 = _mm_unpacklo_ps (loadPair (data + k0), loadPair (data + k1));
                    const __m128 t23 = _mm_unpacklo_ps (loadPair (data + k2), loadPair (data + k3));
                    const __m128 x0 = _mm_movelh_ps (t01, t23), x1 = _mm_movehl_ps (t23, t01);
                    // Linear interpolation: samples 0.2 and 0.6 with a fraction of 0.25 give 0.2 +
                    // 0.25 * 0.4 = 0.3.
                    return _mm_add_ps (x0, _mm_mul_ps (f, _mm_sub_ps (x1, x0)));
                };

                __m128 envelope = _mm_setzero_ps();

                if (enveloped)
                {
                    // The envelope takes the position p and not the mirrored r, so a reversed
                    // voice still fades in at its start. With fadeIn = 100, a frame 50 past b gets
                    // 0.501, and the frame at b gets 0.001.
                    const __m128 in = limit01 (_mm_add_ps (_mm_div_ps (toFloats (_mm_sub_pd (p01, b), _mm_sub_pd (p23, b)), fadeIn), offset));
                    // Measures what is left before e: with fadeLength = 200 and 50 frames to go
                    // the gain is 0.25, and it stays at 1 until fewer than 200 remain.
                    const __m128 out = fadesOut ? limit01 (_mm_div_ps (toFloats (_mm_sub_pd (e, p01), _mm_sub_pd (e, p23)), fadeLength))
                                                : _mm_set1_ps (1.0f);
                    envelope = _mm_mul_ps (out, in);
                }

                auto add = [&] (float* sum, __m128 x)
                {
                    // The factors are multiplied in the plain loop's order, since another grouping
                    // could round differently. Leaving the envelope out changes nothing where both
                    // gains are exactly 1.
                    const __m128 c = enveloped ? _mm_mul_ps (_mm_mul_ps (envelope, x), gain) : _mm_mul_ps (x, gain);
                    const __m128 before = _mm_loadu_ps (sum + j);
                    __m128 after = _mm_add_ps (before, c);

                    if (valid < 4)
                    {
                        // Compares the lane numbers 0 to 3 with `valid`: for valid = 2, lanes 0
                        // and 1 take the new sums and lanes 2 and 3 get their old bits back.
                        // _mm_set_epi32 lists the highest lane first.
                        const __m128 keep = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_set_epi32 (3, 2, 1, 0), _mm_set1_epi32 (valid)));
                        after = _mm_or_ps (_mm_and_ps (keep, after), _mm_andnot_ps (keep, before));
                    }

                    _mm_storeu_ps (sum + j, after);
                };

                // For mono the interpolated left value serves both sums, which spares a second
                // round of loads.
                const __m128 xLeft = interpolate (dataLeft);
                add (outLeft, xLeft);
                add (outRight, stereo ? interpolate (dataRight) : xLeft);
            };

            int j = from;

            // Full groups first, then one short group for the rest: from 0 to 10 runs groups at 0
            // and 4, then one at 8 with two valid frames.
            for (; j + 4 <= to; j += 4)
                group (j, 4);

            if (j < to)
                group (j, to - j);
        }
    };
} // namespace sse2
#endif
} // namespace

//==============================================================================
#if TAVO_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

namespace avx2
{
namespace
{
    __m256 limit01 (__m256 x) noexcept
    {
        const __m256 one = _mm256_set1_ps (1.0f);
        // The blend takes its second operand where the mask is set. The comparison is an ordered
        // one, so a NaN is not replaced here either, which matches the SSE2 version.
        const __m256 y = _mm256_blendv_ps (x, one, _mm256_cmp_ps (one, x, _CMP_LT_OQ));
        return _mm256_blendv_ps (y, _mm256_setzero_ps(), _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_LT_OQ));
    }

    __m256 toFloats (__m256d low, __m256d high) noexcept
    {
        // _mm256_set_m128 takes the upper half first, so `low` ends up in lanes 0 to 3 and the
        // frames keep their order.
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
                // Eight positions are loaded whatever `valid` is, and the sums below are loaded
                // and stored eight at a time too. These arrays therefore need room for up to seven
                // frames past `to`.
                const __m256d p0 = _mm256_loadu_pd (p + j), p1 = _mm256_loadu_pd (p + j + 4);
                const __m256d r0 = backwards ? _mm256_sub_pd (mirror, p0) : p0;
                const __m256d r1 = backwards ? _mm256_sub_pd (mirror, p1) : p1;
                const __m256 f = toFloats (_mm256_sub_pd (r0, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (r0))),
                                           _mm256_sub_pd (r1, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (r1))));

                // Splits the positions into pairs in frame order: q[i] holds frames 2i and 2i + 1,
                // which the loop below relies on when it fills k.
                const __m128d q[4] = { _mm256_castpd256_pd128 (r0), _mm256_extractf128_pd (r0, 1),
                                       _mm256_castpd256_pd128 (r1), _mm256_extractf128_pd (r1, 1) };
                std::int64_t k[8];

                for (int i = 0; i < 4; ++i)
                {
                    k[2 * i] = _mm_cvttsd_si64 (q[i]);
                    k[2 * i + 1] = _mm_cvttsd_si64 (_mm_unpackhi_pd (q[i], q[i]));
                }

                // Sends the lanes past `to` to frame 0. With valid = 3, k[0] to k[2] stay and k[3]
                // to k[7] become 0; k[0] always belongs to a real frame.
                if (valid < 8)
                    for (int i = 1; i < 8; ++i)
                        k[i] = i < valid ? k[i] : 0;

                auto interpolate = [&] (const float* data)
                {
                    const __m128 t01 = _mm_unpacklo_ps (loadPair (data + k[0]), loadPair (data + k[1]));
                    const __m128 t23 = _mm_unpacklo_ps (loadPair (data + k[2]), loadPair (data + k[3]));
                    const __m128 t45 = _mm_unpacklo_ps (loadPair (data + k[4]), loadPair (data + k[5]));
                    const __m128 t67 = _mm_unpacklo_ps (loadPair (data + k[6]), loadPair (data + k[7]));
                    // Frames 0 to 3 go into the lower half and 4 to 7 into the upper, the same
                    // order as in f, so each lane blends its own two samples.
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
                        // AVX2 compares integers with greater-than and has no less-than, so the
                        // operands are swapped compared with the SSE2 kernel: a lane is kept where
                        // `valid` exceeds its number.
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

            // From 0 to 20 this runs groups at 0 and 8, and the short group at 16 then has four
            // valid frames.
            for (; j + 8 <= to; j += 8)
                group (j, 8);

            if (j < to)
                group (j, to - j);
        }
    };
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
} // namespace avx2

#pragma GCC pop_options
#endif

void Playback::run (int from, int to, bool enveloped, bool wide) const noexcept
{
    if (to <= from)
        return;

   #if TAVO_AVX2
    // The caller must know that the processor has AVX2 before it passes `wide`, because nothing is
    // checked here.
    if (wide)
        return dispatch<avx2::Voice> (*this, from, to, enveloped);
   #endif

   #if TAVO_SSE2
    juce::ignoreUnused (wide);
    dispatch<sse2::Voice> (*this, from, to, enveloped);
   #else
    // The plain loop computes the envelope for each frame. Where `enveloped` is false both gains
    // are exactly 1, so the result is the same.
    juce::ignoreUnused (enveloped, wide);
    frames (from, to);
   #endif
}
} // namespace tavo::render
