// The voice kernel written once over the vector width: VoiceKernels.cpp includes it once per
// instruction set, inside that set's namespace and after its `Ops`, so that each copy is
// compiled for its own target (no include guard, on purpose).
//
// `Ops` gives the vector types of `width` floats and width / 2 doubles and the exact
// operations of its instruction set on them.

inline __m128 loadPair (const float* p) noexcept
{
    return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
}

// The lambdas below are inlined by force: with the kernels' every variant in one file, the
// compiler's growth limits would otherwise leave some of them as calls, frame group by group.

/** `Ops::width` frames at a time: the plain loop's operations on as many lanes. A last group
    that reaches past `to` reads frame 0 in its extra lanes and leaves their sums as they
    are (the position and sum arrays have room for it). */
template <bool stereo, bool backwards, bool enveloped, bool shaped>
struct Voice
{
    static constexpr int width = Ops::width;

    static void run (const Playback& play, int from, int to) noexcept
    {
        using Floats = typename Ops::Floats;
        using Doubles = typename Ops::Doubles;

        // Locals, so that the stores into the sums do not make the compiler reload them.
        const float* __restrict const dataLeft = play.left;
        const float* __restrict const dataRight = play.right;
        const double* __restrict const p = play.pos;
        const float* __restrict const shape = play.shape;
        float* __restrict const outLeft = play.sumLeft;
        float* __restrict const outRight = play.sumRight;

        const Doubles mirror = Ops::doubles (play.mirror);
        const Doubles b = Ops::doubles (play.span.b), e = Ops::doubles (play.span.e);
        const Floats gain = Ops::floats (play.gain), gainRight = Ops::floats (play.gainRight);
        const Floats fadeIn = Ops::floats (play.span.fadeInFrames), fadeLength = Ops::floats (play.span.fadeLength);
        const Floats offset = Ops::floats (0.001f);
        const bool fadesOut = play.span.fadeLength > 0.0f;
        const int lastFrame = play.last;

        auto group = [&] (int j, int valid) TAVO_ALWAYS_INLINE
        {
            const Doubles p0 = Ops::load (p + j), p1 = Ops::load (p + j + width / 2);
            const Doubles r0 = backwards ? Ops::sub (mirror, p0) : p0;
            const Doubles r1 = backwards ? Ops::sub (mirror, p1) : p1;
            // Each read position truncated towards zero once: as a double for the fraction,
            // and as the index of frame k.
            const auto w0 = Ops::whole (r0), w1 = Ops::whole (r1);
            const Floats f = Ops::toFloats (Ops::sub (r0, Ops::fromWhole (w0)), Ops::sub (r1, Ops::fromWhole (w1)));

            // What the frames add to the sums, from their values as `interpolate` reads them
            // from each channel.
            auto sound = [&] (auto&& interpolate) TAVO_ALWAYS_INLINE
            {
                Floats envelope = Ops::zero();

                if (enveloped)
                {
                    const Floats in = Ops::limit01 (Ops::add (Ops::div (Ops::toFloats (Ops::sub (p0, b), Ops::sub (p1, b)), fadeIn), offset));
                    const Floats out = fadesOut ? Ops::limit01 (Ops::div (Ops::toFloats (Ops::sub (e, p0), Ops::sub (e, p1)), fadeLength))
                                                : Ops::floats (1.0f);
                    envelope = Ops::mul (out, in);
                }

                // A shaped voice's level multiplies the gains, as in Playback::frames.
                const Floats level = shaped ? Ops::load (shape + j) : Ops::zero();

                auto add = [&] (float* sum, Floats x, Floats gain) TAVO_ALWAYS_INLINE
                {
                    if (shaped)
                        gain = Ops::mul (level, gain);

                    const Floats c = enveloped ? Ops::mul (Ops::mul (envelope, x), gain) : Ops::mul (x, gain);
                    const Floats before = Ops::load (sum + j);
                    Floats after = Ops::add (before, c);

                    if (valid < width)
                        after = Ops::keepFirst (valid, after, before);

                    Ops::store (sum + j, after);
                };

                const Floats xLeft = interpolate (dataLeft);
                add (outLeft, xLeft, gain);
                add (outRight, stereo ? interpolate (dataRight) : xLeft, gainRight);
            };

            // Eight frames that all read within sixteen frames of the file from the lowest one
            // on, and not past its last frame (all but a sound's last groups, below twice its
            // speed): two windows of frames, from there and one frame on, give each lane its
            // frame and the next by choosing among the window's values, instead of a load per
            // frame; the same values, so the same sums.
            if constexpr (Ops::windows)
            {
                if (valid == width)
                {
                    const auto at = Ops::offsets (w0, w1, backwards);

                    if (at.within && at.base + 16 <= lastFrame)
                    {
                        sound ([&] (const float* data) TAVO_ALWAYS_INLINE
                        {
                            const Floats a = Ops::choose (data + at.base, at), c = Ops::choose (data + at.base + 1, at);
                            return Ops::add (a, Ops::mul (f, Ops::sub (c, a)));
                        });
                        return;
                    }
                }
            }

            alignas (16) std::int32_t whole[width];
            Ops::storeWhole (whole, w0, w1);
            std::int64_t k[width];

            // The positions here are never negative (they need no clamping), so each index
            // widens as an unsigned number, the same value, which the 32-bit moves out of the
            // vector give as they are, with no separate sign extension.
            for (int i = 0; i < width; ++i)
                k[i] = (std::uint32_t) whole[i];

            if (valid < width)
                for (int i = 1; i < width; ++i)
                    k[i] = i < valid ? k[i] : 0;

            sound ([&] (const float* data) TAVO_ALWAYS_INLINE
            {
                __m128 t[width / 2], x0[width / 4], x1[width / 4];

                for (int i = 0; i < width / 2; ++i)
                    t[i] = _mm_unpacklo_ps (loadPair (data + k[2 * i]), loadPair (data + k[2 * i + 1]));

                for (int i = 0; i < width / 4; ++i)
                {
                    x0[i] = _mm_movelh_ps (t[2 * i], t[2 * i + 1]);
                    x1[i] = _mm_movehl_ps (t[2 * i + 1], t[2 * i]);
                }

                const Floats a = Ops::join (x0), c = Ops::join (x1);
                return Ops::add (a, Ops::mul (f, Ops::sub (c, a)));
            });
        };

        int j = from;

        for (; j + width <= to; j += width)
            group (j, width);

        if (j < to)
            group (j, to - j);
    }
};
