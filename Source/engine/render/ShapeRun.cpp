// A voice's envelopes as they run: the amplitude's stages and the pitch's ratios.
#include "engine/render/ShapeRun.h"

#include "engine/render/Vectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tavo::render
{
namespace
{
std::int64_t framesTo (double seconds, double rate) noexcept
{
    return (std::int64_t) std::ceil (seconds * rate);
}
} // namespace

void ShapeRun::start (const VoiceShape::Envelope& amp, const VoiceShape::PitchEnvelope& bend, float scale, double sampleRate) noexcept
{
    rate = sampleRate;
    age = 0;

    for (auto& k : known)
        k = {};

    for (auto& s : starts)
        s = {};

    pitch = bend;
    pitchEnd = 0;

    if (pitch.isOn())
    {
        // From the first cell that starts at or after the envelope's end, both of a cell's
        // exact points are 1, and so is every frame between them.
        const std::int64_t end = framesTo ((double) pitch.attack + (double) pitch.decay, rate) + 1;
        pitchEnd = (end + cell - 1) / cell * cell;
    }

    envelope = amp;
    ampOn = amp.on;
    gate = amp.mode == VoiceShape::Envelope::Mode::gate;
    decayScale = scale > 0.0f ? scale : 0.0f;

    if (! ampOn)
    {
        stage = Stage::done;
        return;
    }

    double t = amp.delay;
    ends[0] = framesTo (t, rate);
    t += amp.attack;
    ends[1] = framesTo (t, rate);
    t += amp.hold;
    ends[2] = framesTo (t, rate);
    t += (double) amp.decay * decayScale;
    ends[3] = framesTo (t, rate);
    sustain = amp.sustain;

    enter (Stage::delay);
}

void ShapeRun::ramp (double from, double to, double length, double first, float curve) noexcept
{
    flat = false;
    curved = curve > 0.001f;
    offset = first;

    if (curved)
    {
        // from + (to - from) × (1 - e^(-k x)) / (1 - e^(-k)), as VoiceShape::curved.
        const double k = 8.0 * (curve > 1.0f ? 1.0 : (double) curve);
        const double d = (to - from) / (1.0 - std::exp (-k));
        a = (float) (from + d);
        b = (float) -d;
        perFrame = k / length;
        perFrameRatio = std::exp (-perFrame);
        perGroup = (float) std::exp (-(double) group * perFrame);
    }
    else
    {
        a = (float) from;
        b = (float) (to - from);
        perFrame = 1.0 / length;
        perGroup = (float) ((double) group * perFrame);
    }

    anchor();
}

void ShapeRun::anchor() noexcept
{
    const auto start = i / group * group;
    const double x = ((double) start + offset) * perFrame;

    if (curved)
    {
        // One exponential, and the next frames' by products in double precision: their
        // rounding stays far below the float's.
        double e = std::exp (-x);

        for (int r = 0; r < group; ++r, e *= perFrameRatio)
            lanes[r] = (float) e;
    }
    else
    {
        for (int r = 0; r < group; ++r)
            lanes[r] = (float) (((double) (start + r) + offset) * perFrame);
    }
}

void ShapeRun::nextGroup() noexcept
{
    if ((i & (anchorFrames - 1)) == 0)
        anchor();
    else if (curved)
        for (auto& l : lanes)
            l *= perGroup;
    else
        for (auto& l : lanes)
            l += perGroup;
}

#if TAVO_AVX2
TAVO_BEGIN_AVX2
namespace
{
template <bool curved>
void rampGroupsAvx2 (float* out, int count, float a, float b, float step, float* lanes) noexcept
{
    const __m256 av = _mm256_set1_ps (a), bv = _mm256_set1_ps (b), sv = _mm256_set1_ps (step);
    __m256 l = _mm256_load_ps (lanes);

   #pragma GCC unroll 2
    for (int g = 0; g < count; ++g)
    {
        _mm256_storeu_ps (out + 8 * g, _mm256_add_ps (av, _mm256_mul_ps (bv, l)));
        l = curved ? _mm256_mul_ps (l, sv) : _mm256_add_ps (l, sv);
    }

    _mm256_store_ps (lanes, l);
}
} // namespace
TAVO_END_AVX2
#endif

float* ShapeRun::fillRamp (float* out, int n, bool wide) noexcept
{
    // The frame in a local, so that the stores into `out` do not make the compiler reload it.
    std::int64_t at = i;
    int k = 0;

    // Frames of one group from frame `at` on, short of its end or up to it.
    auto part = [&] (int count)
    {
        const float* const l = lanes + (at & (group - 1));

        for (int u = 0; u < count; ++u)
            out[k + u] = a + b * l[u];

        k += count;
        at += count;
    };

    if (const int r = (int) (at & (group - 1)); r != 0 && n > 0)
    {
        part (std::min (n, group - r));

        if ((at & (group - 1)) == 0)
        {
            i = at;
            nextGroup();
        }
    }

    // Whole groups, run by run of those before the next anchor (whose lanes replace the last
    // group's step): the same operations on every lane, eight or four at a time.
    while (n - k >= group)
    {
        const int groups = (int) std::min<std::int64_t> ((n - k) / group, (anchorFrames - (at & (anchorFrames - 1))) / group);
       #if TAVO_AVX2
        if (wide)
            curved ? rampGroupsAvx2<true> (out + k, groups, a, b, perGroup, lanes) : rampGroupsAvx2<false> (out + k, groups, a, b, perGroup, lanes);
        else
       #endif
            rampGroups (out + k, groups);
        k += groups * group;
        at += groups * group;

        if ((at & (anchorFrames - 1)) == 0)
        {
            i = at;
            anchor();
        }
    }

    if (k < n)
        part (n - k); // within the group: n - k < group frames from its start

    i = at;
    return out;
}


void ShapeRun::rampGroups (float* out, int count) noexcept
{
   #if TAVO_SSE2
    const __m128 av = _mm_set1_ps (a), bv = _mm_set1_ps (b), sv = _mm_set1_ps (perGroup);
    __m128 low = _mm_load_ps (lanes), high = _mm_load_ps (lanes + 4);

    auto groups = [&] (auto next)
    {
        for (int g = 0; g < count; ++g)
        {
            _mm_storeu_ps (out + 8 * g, _mm_add_ps (av, _mm_mul_ps (bv, low)));
            _mm_storeu_ps (out + 8 * g + 4, _mm_add_ps (av, _mm_mul_ps (bv, high)));
            low = next (low);
            high = next (high);
        }
    };

    if (curved)
        groups ([&] (__m128 x) { return _mm_mul_ps (x, sv); });
    else
        groups ([&] (__m128 x) { return _mm_add_ps (x, sv); });

    _mm_store_ps (lanes, low);
    _mm_store_ps (lanes + 4, high);
   #else
    for (int g = 0; g < count; ++g)
    {
        for (int r = 0; r < group; ++r)
        {
            out[group * g + r] = a + b * lanes[r];
            lanes[r] = curved ? lanes[r] * perGroup : lanes[r] + perGroup;
        }
    }
   #endif
}

void ShapeRun::enter (Stage next) noexcept
{
    stage = next;
    i = 0;
    flat = true;
    curved = false;

    // Where each stage starts, in seconds and in frames: its first frame lies up to one
    // frame past its set start, and its curve is read from that frame's own time.
    const double attackAt = envelope.delay;
    const double holdAt = attackAt + envelope.attack;
    const double decayAt = holdAt + envelope.hold;

    switch (stage)
    {
        case Stage::delay:
            a = 0.0f;
            left = ends[0];
            break;
        case Stage::attack:
            left = ends[1] - ends[0];
            if (left > 0)
                ramp (0.0, 1.0, envelope.attack * rate, (double) ends[0] - attackAt * rate, envelope.attackCurve);
            break;
        case Stage::hold:
            a = 1.0f;
            left = ends[2] - ends[1];
            break;
        case Stage::decay:
            left = ends[3] - ends[2];
            if (left > 0)
                ramp (1.0, sustain, (double) envelope.decay * decayScale * rate, (double) ends[2] - decayAt * rate, envelope.decayCurve);
            break;
        case Stage::sustain:
            // A sustain of nothing is silence for ever: the voice is over.
            if (! (sustain > 0.0f))
                stage = Stage::done;
            a = sustain;
            left = std::numeric_limits<std::int64_t>::max();
            return;
        case Stage::release:
        case Stage::done:
            a = 0.0f;
            left = 0;
            return;
    }

    if (left <= 0)
        enter ((Stage) ((int) stage + 1));
}

int ShapeRun::stagedLevels (float* out, int m, bool wide) noexcept
{
    int j = 0;

    while (j < m)
    {
        if (stage == Stage::done)
            return j;

        const int n = stage == Stage::sustain ? m - j : (int) std::min<std::int64_t> (left, m - j);
        float* const o = out + j;

        if (flat)
        {
            std::fill (o, o + n, a);
            i += n;
        }
        else
        {
            fillRamp (o, n, wide);
        }

        j += n;

        if (stage != Stage::sustain)
        {
            left -= n;

            if (left == 0)
                enter (stage == Stage::release ? Stage::done : (Stage) ((int) stage + 1));
        }
    }

    return m;
}

float ShapeRun::level() const noexcept
{
    if (stage == Stage::done)
        return 0.0f;
    return flat ? a : a + b * lanes[i & (group - 1)];
}

void ShapeRun::release() noexcept
{
    if (! gated())
        return;

    const float from = level();
    const double length = (double) envelope.release * rate;

    stage = Stage::release;
    i = 0;
    left = framesTo (envelope.release, rate);

    if (left <= 0 || ! (from > 0.0f))
    {
        enter (Stage::done);
        return;
    }

    ramp (from, 0.0, length, 0.0, envelope.releaseCurve);
}

double ShapeRun::ratioAt (std::int64_t frame) const noexcept
{
    // Made again for a cell whose ratio is no longer known, out of line: most often it is.
    auto& k = known[(int) ((std::uint64_t) frame / cell) & 3];
    k = { frame, std::exp2 ((double) pitch.semitones ((double) frame / rate) / 12.0) };
    return k.ratio;
}

namespace
{
/** Per frame t of a cell: t, and t (t - 1) / 2 / cell, the sum of the fractions 0 / cell
    to (t - 1) / cell that the ratio's straight line has come along before frame t. Exact
    doubles (cell is a power of two), made at compile time; room for a last group of four
    read from frame cell. */
struct CellSums
{
    alignas (32) double frames[ShapeRun::cell + 4];
    alignas (32) double slopes[ShapeRun::cell + 4];
};

constexpr CellSums cellSums = []
{
    CellSums c {};
    for (int t = 0; t < ShapeRun::cell + 4; ++t)
    {
        c.frames[t] = (double) t;
        c.slopes[t] = (double) t * (double) (t - 1) * (0.5 / ShapeRun::cell);
    }
    return c;
}();

/** The read positions of n frames from frame t0 of a cell on, the first cell's start at
    `start`: over cell k, whose ratios are ratios[k] at its start and ratios[k + 1] at the
    next one's, frame t reads at the cell's start plus step × ratios[k] × frames[t] +
    step × (ratios[k + 1] - ratios[k]) × slopes[t]. The cells' starts into starts[k], k = 0
    to the number of cells read (the one after the last, as frame t = cell of the last).
    The same operations lane by lane, four or two frames at a time or one by one. */
void bentPositions (double* out, int t0, int n, double start, double step, const double* ratios, double* starts, bool wide) noexcept;

#if TAVO_AVX2
TAVO_BEGIN_AVX2
void bentPositionsAvx2 (double* out, int t0, int n, double start, double step, const double* ratios, double* starts) noexcept
{
    // Lanes 0 to r - 1 of a last group of r frames: from masks + 4 - r.
    alignas (32) static constexpr std::int64_t masks[8] = { -1, -1, -1, -1, 0, 0, 0, 0 };

    starts[0] = start;

    for (int j = 0, k = 0; j < n; ++k)
    {
        const double perFrame = step * ratios[k], perSlope = step * (ratios[k + 1] - ratios[k]);
        const int length = std::min (n - j, ShapeRun::cell - t0);
        const __m256d sv = _mm256_set1_pd (start), fv = _mm256_set1_pd (perFrame), dv = _mm256_set1_pd (perSlope);
        const double* const f = cellSums.frames + t0;
        const double* const d = cellSums.slopes + t0;
        double* const o = out + j;

        auto at = [&] (int u) TAVO_ALWAYS_INLINE
        {
            return _mm256_add_pd (sv, _mm256_add_pd (_mm256_mul_pd (fv, _mm256_loadu_pd (f + u)), _mm256_mul_pd (dv, _mm256_loadu_pd (d + u))));
        };

        int u = 0;
       #pragma GCC unroll 2
        for (; u + 4 <= length; u += 4)
            _mm256_storeu_pd (o + u, at (u));

        if (u < length)
            _mm256_maskstore_pd (o + u, _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (masks + 4 - (length - u))), at (u));

        start = start + (perFrame * cellSums.frames[ShapeRun::cell] + perSlope * cellSums.slopes[ShapeRun::cell]);
        starts[k + 1] = start;
        j += length;
        t0 = 0;
    }
}
TAVO_END_AVX2
#endif

void bentPositions (double* out, int t0, int n, double start, double step, const double* ratios, double* starts, bool wide) noexcept
{
   #if TAVO_AVX2
    if (wide)
        return bentPositionsAvx2 (out, t0, n, start, step, ratios, starts);
   #endif

    (void) wide;
    starts[0] = start;

    for (int j = 0, k = 0; j < n; ++k)
    {
        const double perFrame = step * ratios[k], perSlope = step * (ratios[k + 1] - ratios[k]);
        const int length = std::min (n - j, ShapeRun::cell - t0);
        const double* const f = cellSums.frames + t0;
        const double* const d = cellSums.slopes + t0;
        double* const o = out + j;
        int u = 0;

       #if TAVO_SSE2
        const __m128d sv = _mm_set1_pd (start), fv = _mm_set1_pd (perFrame), dv = _mm_set1_pd (perSlope);

       #pragma GCC unroll 2
        for (; u + 2 <= length; u += 2)
            _mm_storeu_pd (o + u, _mm_add_pd (sv, _mm_add_pd (_mm_mul_pd (fv, _mm_loadu_pd (f + u)), _mm_mul_pd (dv, _mm_loadu_pd (d + u)))));
       #endif

        for (; u < length; ++u)
            o[u] = start + (perFrame * f[u] + perSlope * d[u]);

        start = start + (perFrame * cellSums.frames[ShapeRun::cell] + perSlope * cellSums.slopes[ShapeRun::cell]);
        starts[k + 1] = start;
        j += length;
        t0 = 0;
    }
}
} // namespace

void ShapeRun::positions (double* out, int m, double position, double step, bool wide) noexcept
{
    // Over a cell, frame t reads at the cell's start position plus step × (r0 t + (r1 - r0) ×
    // t (t - 1) / 2 / cell), r0 and r1 the ratios at its ends: the sum of the additions
    // along the straight line between them, made for each frame at once rather than by a
    // running sum, from a start position carried from cell to cell by the same formula (at
    // t = cell), whatever the spans. A voice's first cell, or a step the slot's pitch
    // changed, starts from the position given.
    constexpr int chunk = 8; // cells made at a time
    double ratios[chunk + 1], made[chunk + 1];

    // Frames since the note-on are never negative: whole cells by masks and shifts.
    auto number = [] (std::int64_t cellStart) { return (int) ((std::uint64_t) cellStart / cell); };
    std::int64_t first = age & ~(std::int64_t) (cell - 1);
    int t0 = (int) (age - first);
    double start = 0.0;

    if (const auto& carried = starts[number (first) & 1]; carried.frame == first && carried.step == step)
    {
        start = carried.position;
    }
    else
    {
        const double r0 = cellRatio (first);
        start = position - (step * r0 * cellSums.frames[t0] + step * (cellRatio (first + cell) - r0) * cellSums.slopes[t0]);
    }

    for (int j = 0; j < m;)
    {
        if (first >= pitchEnd)
        {
            // A ratio of exactly 1 from this cell's start on: the additions of an unshaped
            // voice, one after the other.
            for (; j < m; ++j)
            {
                out[j] = start;
                start += step;
            }

            return;
        }

        // The cells holding the next frames, up to the envelope's end.
        const int cells = std::min (std::min ((t0 + m - j + cell - 1) / cell, chunk), number (pitchEnd - first));

        for (int k = 0; k <= cells; ++k)
            ratios[k] = cellRatio (first + k * cell);

        const int n = std::min (m - j, cells * cell - t0);
        bentPositions (out + j, t0, n, start, step, ratios, made, wide);

        // The last two cells read, the one the next span starts in among them.
        for (int k = std::max (0, cells - 2); k < cells; ++k)
            starts[(number (first) + k) & 1] = { first + k * cell, made[k], step };

        j += n;
        first += cells * cell;
        t0 = 0;
        start = made[cells];
    }
}

double ShapeRun::ratio() const noexcept
{
    if (age >= pitchEnd)
        return 1.0;

    const std::int64_t first = age / cell * cell;
    const double r0 = cellRatio (first);
    return r0 + (cellRatio (first + cell) - r0) * ((double) (age - first) * (1.0 / cell));
}

double ShapeRun::peakRatio (std::int64_t n) const noexcept
{

    if (n >= pitchEnd)
        return 1.0;

    const std::int64_t first = n / cell * cell;
    return std::max (cellRatio (first), cellRatio (first + cell));
}
} // namespace tavo::render
