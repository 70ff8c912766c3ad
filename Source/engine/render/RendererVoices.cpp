// The voices of a span: their read positions, and each voice's frames handed to the kernels
// or to the "Haute" reader.
#include "engine/render/Renderer.h"
#include "engine/render/VoiceKernels.h"

using namespace tavo::render;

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

    const int group = wide ? positionGroup : positionGroup / 2;

    for (int first = 0; first < numActive; first += group)
    {
        const int count = juce::jmin (group, numActive - first);
        numBent > 0 ? renderGroup<true> (p, m, first, count) : renderGroup<false> (p, m, first, count);
    }
}

// A group of voices, active[first] on, in index order (so that each slot's sum adds its
// voices in the same order whichever of them bend): their positions' chains side by side,
// then each voice. With `anyBent`, a voice whose pitch envelope bends in this span has a
// row of its own after the others', from ShapeRun::positions: each frame the step times the
// ratios' sum since the start of its cell, from the cell's start position (once the
// envelope is over the ratio is exactly 1, and the frames add the step as the other chains do).
template <bool anyBent>
void DrumProcessor::Renderer::renderGroup (DrumProcessor& p, int m, int first, int count) noexcept
{
    double pos[positionGroup], inc[positionGroup];
    int rowOf[positionGroup]; // each voice's row of positions
    int bent[positionGroup];  // the voices that bend, in index order
    int chains = count, numBentHere = 0;

    if (anyBent)
    {
        chains = 0;

        for (int q = 0; q < count; ++q)
        {
            if (bends[first + q])
            {
                bent[numBentHere++] = q;
                continue;
            }

            const auto& v = p.voices[(size_t) active[first + q]];
            rowOf[q] = chains;
            pos[chains] = v.position;
            inc[chains] = step (p, v);
            ++chains;
        }

        for (int q = chains; q < positionGroup; ++q)
            pos[q] = inc[q] = 0.0;
    }
    else
    {
        for (int q = 0; q < positionGroup; ++q)
        {
            if (q < count)
            {
                const auto& v = p.voices[(size_t) active[first + q]];
                pos[q] = v.position;
                inc[q] = step (p, v);
            }
            else
            {
                pos[q] = inc[q] = 0.0;
            }
        }
    }

    // The same additions, in the same order, as one frame after the other: where the
    // processor has AVX2, four chains per vector, each lane making its own chain's (the
    // rows have room for a last group of four frames).
   #if TAVO_AVX2
    Chains sets[positionGroup / 4];
    for (int q = 0; q < positionGroup; q += 4)
        sets[q / 4] = { { pos[q], pos[q + 1], pos[q + 2], pos[q + 3] }, { inc[q], inc[q + 1], inc[q + 2], inc[q + 3] } };

    if (wide && chains > 4)
        avx2::advance (positions (0), rowLength, sets, (chains + 3) / 4, m + overhang);
    else if (wide && chains > 2)
        avx2::advance (positions (0), rowLength, sets[0], m + overhang);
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

        static_assert (positionGroup / 2 == 8, "one width per power of two below (eight chains at most here)");

        if (chains == 1)
            advance (std::integral_constant<int, 1>());
        else if (chains == 2)
            advance (std::integral_constant<int, 2>());
        else if (chains > 4)
            advance (std::integral_constant<int, 8>());
        else if (chains > 2)
            advance (std::integral_constant<int, 4>());
    }

    if (! anyBent)
    {
        for (int q = 0; q < count; ++q)
            renderVoice (p, p.voices[(size_t) active[first + q]], positions (q), m);

        return;
    }

    for (int b = 0; b < numBentHere; ++b)
    {
        const int q = bent[b];
        auto& v = p.voices[(size_t) active[first + q]];
        rowOf[q] = chains + b;
        v.shape.positions (positions (rowOf[q]), m + overhang, v.position, step (p, v), wide);
    }

    for (int q = 0; q < count; ++q)
        renderVoice (p, p.voices[(size_t) active[first + q]], positions (rowOf[q]), m, bends[first + q]);
}

namespace
{
/** The first j in [from, to) where `holds` does, or `to`: for a test that, once true
    along the range, stays true. */
template <class Test>
int firstWhere (int from, int to, Test holds) noexcept
{
    while (from < to)
    {
        const int middle = from + (to - from) / 2;

        if (holds (middle))
            to = middle;
        else
            from = middle + 1;
    }

    return from;
}

/** A voice's start and end frames and its fades, as its slot's settings and its choke say. */
TAVO_ALWAYS_INLINE inline VoiceSpan spanOf (const DrumProcessor& p, const DrumProcessor::Voice& v) noexcept
{
    const auto* const high = v.converted.get();
    const int n = v.sample->buffer.getNumSamples(); // start and end name frames of the file
    const auto& hs = p.handles[(size_t) v.slot];

    VoiceSpan vs;

    if (v.windowLength < 0.0)
    {
        vs.e = (double) (hs[DrumProcessor::endKey]->load() * (float) (n - 1));
        vs.b = (double) (hs[DrumProcessor::startKey]->load() * (float) (n - 1));
    }
    else
    {
        // The slot's start and end as fractions of the layer's own part of the file.
        vs.e = v.windowStart + (double) hs[DrumProcessor::endKey]->load() * v.windowLength;
        vs.b = v.windowStart + (double) hs[DrumProcessor::startKey]->load() * v.windowLength;
    }

    if (high != nullptr)
    {
        vs.e *= high->scale;
        vs.b *= high->scale;
    }

    vs.fadeLength = hs[DrumProcessor::fadeKey]->load() * (float) juce::jmax (vs.e - vs.b, 0.0);
    vs.fadeInFrames = (float) (p.rate * 0.001);

    vs.mirror = vs.e + vs.b;

    // A choke is one more fade-out, to an end of its own: the kernels need not know (a
    // reversed voice goes on reading where it was).
    if (v.chokeEnd < vs.e)
    {
        vs.e = v.chokeEnd;
        vs.fadeLength = v.chokeFade;
    }

    return vs;
}

/** A looping voice's row of positions (m + 1 of them) made the frames heard: looped, as the
    row runs on past the loop's end. Never at the end frame, so the whole span plays unless
    its envelope ends it. Returns the position after the span, as if the file went on. Where
    a marker moved onto the loop, the voice plays on once from the frame heard instead. */
TAVO_NEVER_INLINE double loopPositions (DrumProcessor& p, DrumProcessor::Voice& v, const VoiceSpan& vs, double* pos, int m) noexcept
{
    const auto& loop = p.loopOf (v);

    if (! (vs.b <= loop.start && loop.start + loop.length <= vs.e))
    {
        const double shift = v.position - loop.looped (v.position);
        p.endLoop (v);

        for (int j = 0; j <= m; ++j)
            pos[j] -= shift;

        return 0.0;
    }

    const double onward = pos[m];

    for (int j = 0; j <= m; ++j)
        pos[j] = loop.looped (pos[j]);

    return onward;
}
} // namespace

void DrumProcessor::chokeGroup (int slot, bool ownSlotToo) noexcept
{
    const int group = tracks[(size_t) slot].chokeGroup;
    const float kitMs = chokeMs.load();

    for (auto& v : voices)
        if (v.active && (v.slot != slot || ownSlotToo) && tracks[(size_t) v.slot].chokeGroup == group)
            fadeVoice (v, (double) (v.offMs > 0.0f ? v.offMs : kitMs) * 0.001 * rate); // a layer may fade at its own pace when cut
}

void DrumProcessor::fadeVoice (Voice& v, double frames) noexcept
{
    // From here the voice fades in a straight line from where its envelope is now to
    // silence over `frames`, unless it ends sooner anyway: then it keeps its own end, which
    // no later move of the end marker takes further. A loop ends: the fade plays on from
    // the frame heard now.
    endLoop (v);
    const auto vs = spanOf (*this, v);
    // A bending voice moves at its ratio now (the bend may move it on faster or slower).
    const double pace = v.shaped ? v.shape.ratio() : 1.0;
    const double end = v.position + frames * renderer->stepNow (*this, v) * pace;

    if (end < vs.e)
    {
        const float now = vs.gainOut (v.position);
        v.chokeEnd = end;
        v.chokeFade = now > 0.0f ? (float) (end - v.position) / now : 0.0f;
    }
    else
    {
        v.chokeEnd = vs.e;
        v.chokeFade = vs.fadeLength;
    }
}

float DrumProcessor::levelNow (const Voice& v) const noexcept
{
    // Without the fade-in of its first millisecond: a voice just started is not quiet.
    return juce::jmax (v.gain, v.gainRight) * spanOf (*this, v).gainOut (heardPosition (v));
}

void DrumProcessor::release (int slot, int note) noexcept
{
    if (slot < 0)
        return;

    for (auto& v : voices)
        if (v.active && v.shaped && v.slot == slot && v.note == note)
        {
            // A sustain loop lets go: the voice plays on past the loop to its end.
            if (v.looping && loopOf (v).sustain)
                endLoop (v);

            v.shape.release();
        }
}

template <bool looping>
inline void DrumProcessor::Renderer::renderVoiceAs (DrumProcessor& p, Voice& v, double* pos, int m, bool bending) noexcept
{
    const int s = v.slot;
    const auto* const high = v.converted.get();
    const auto& data = high != nullptr ? high->copy (0) : v.sample->buffer;
    const auto vs = spanOf (p, v);
    double onward = 0.0;

    if constexpr (looping)
        onward = loopPositions (p, v, vs, pos, m);

    // Frames played before the position reaches the end frame: the voice stops at that
    // frame, keeping that position, or plays on into the next span.
    // Positions only grow, so the frames before the end are a first run: found by halving.
    int played = m;

    if (! (pos[m - 1] < vs.e))
        played = firstWhere (0, m, [&] (int j) { return ! (pos[j] < vs.e); });

    if (played < m)
    {
        v.active = false;
        v.position = pos[played];
    }
    else
    {
        v.position = looping && v.looping ? onward : pos[m];
    }

    const float* shape = nullptr;
    float gain = v.gain, gainRight = v.gainRight;

    if (v.shaped)
    {
        const auto levels = shapeSpan (v, pos, played);
        shape = levels.levels;
        gain *= levels.level;
        gainRight *= levels.level;
    }

    if (played == 0)
        return;

    float* const sumLeft = sums (s, 0);
    float* const sumRight = sums (s, 1);

    if (! fed[s])
    {
        std::fill (sumLeft, sumLeft + m, 0.0f);
        std::fill (sumRight, sumRight + m, 0.0f);
        fed[s] = true;
    }

    const Source source { high, data, sumLeft, sumRight, gain, gainRight, shape, bending };

    if (looping && v.looping)
        playLooped (v, vs, pos, played, source);
    else
        playRun (v, vs, pos, 0, played, source);
}

void DrumProcessor::Renderer::renderVoice (DrumProcessor& p, Voice& v, double* pos, int m, bool bending) noexcept
{
    // A voice without a loop plays as it always has, at the cost of this test alone.
    if (v.looping)
    {
        renderLoopingVoice (p, v, pos, m, bending);
        return;
    }

    renderVoiceAs<false> (p, v, pos, m, bending);
}

void DrumProcessor::Renderer::renderLoopingVoice (DrumProcessor& p, Voice& v, double* pos, int m, bool bending) noexcept
{
    renderVoiceAs<true> (p, v, pos, m, bending);
}

void DrumProcessor::Renderer::playLooped (Voice& v, const VoiceSpan& vs, const double* pos, int played, const Source& source) noexcept
{
    // Run by run between the wraps: each grows, as playRun expects.
    for (int from = 0; from < played;)
    {
        int to = from + 1;

        while (to < played && ! (pos[to] < pos[to - 1]))
            ++to;

        playRun (v, vs, pos, from, to, source);
        from = to;
    }
}

inline void DrumProcessor::Renderer::playRun (Voice& v, const VoiceSpan& vs, const double* pos, int from, int to, const Source& source) noexcept
{
    const int s = v.slot;
    const auto* const high = source.high;
    const auto& data = source.data;
    float* const sumLeft = source.sumLeft;
    float* const sumRight = source.sumRight;
    const float gain = source.gain, gainRight = source.gainRight;
    const float* const shape = source.shape;
    const bool bending = source.bending;
    const int frames = data.getNumSamples();

    // "Haute" reads through the interpolator, except where every read falls on a whole
    // frame of copy 0 (pitch 0 from a whole start frame): there both ways read the frames.
    if (high != nullptr)
    {
        const double mirror = vs.mirror;
        const double ratio = pitchRatio[s] * v.ratio;
        // A looping voice's loop need not fall on whole frames of the copy: never whole.
        const bool whole = ! bending && ratio == 1.0 && pos[from] == std::floor (pos[from]) && (! v.reverse || mirror == std::floor (mirror))
                        && ! v.looping;

        if (! whole)
        {
            // A layer with a pitch of its own reads the copy and rows of its own ratio.
            int c = copyRead[s];
            const sinc::Phases* rows = phaseRows[s];

            if (v.ratio != 1.0)
                copyFor (ratio, c, rows);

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
            reader.rows = rows;
            reader.gain = gain;
            reader.gainRight = gainRight;
            reader.reverse = v.reverse;
            reader.span = vs;
            reader.shape = shape;

            if (! bending)
            {
                reader.frames (from, to);
                return;
            }

            // A bending voice, cell by cell of its pitch ratios: the copy and rows for the
            // highest ratio it reaches in each, so that a bend up aliases no more than a
            // pitch set there would.
            for (int j = from; j < to;)
            {
                const auto at = spanBorn + j;
                const int next = juce::jmin (to, j + (int) (ShapeRun::cell - at % ShapeRun::cell));
                copyFor (ratio * v.shape.peakRatio (at), c, rows);

                const auto& bentCopy = high->copy (c);
                reader.left = bentCopy.getReadPointer (0);
                reader.right = bentCopy.getReadPointer (bentCopy.getNumChannels() > 1 ? 1 : 0);
                reader.length = bentCopy.getNumSamples();
                reader.toCopy = 1.0 / (double) (1 << c);
                reader.rows = rows;
                reader.frames (j, next);
                j = next;
            }

            return;
        }
    }

    Playback play;
    play.left = data.getReadPointer (0);
    play.right = data.getReadPointer (data.getNumChannels() > 1 ? 1 : 0);
    play.pos = pos;
    play.sumLeft = sumLeft;
    play.sumRight = sumRight;
    play.mirror = vs.mirror;
    play.top = (double) (frames - 1);
    play.last = frames - 1;
    play.gain = gain;
    play.gainRight = gainRight;
    play.reverse = v.reverse;
    play.span = vs;
    play.shape = shape;

    // Read positions that need neither clamping nor the last frame's special case, so
    // that the next frame is always k + 1: one run, since positions only grow.
    auto plain = [&] (int j)
    {
        const double r = play.reverse ? play.mirror - pos[j] : pos[j];
        return ! (r < 0.0) && r < play.top;
    };

    int plainFrom = from;
    while (plainFrom < to && ! plain (plainFrom))
        ++plainFrom;

    int plainTo = to;
    while (plainTo > plainFrom && ! plain (plainTo - 1))
        --plainTo;

    // The run where both gains are exactly 1: [flatFrom, flatTo). Four fade lengths away
    // from either edge a gain is 1 without a division to show it.
    // Each gain moves one way only as the positions grow, so each edge is found by halving.
    int flatFrom = from;
    if (pos[from] - vs.b < 4.0 * vs.fadeInFrames)
        flatFrom = firstWhere (from, to, [&] (int j) { return ! (vs.gainIn (pos[j]) < 1.0f); });

    int flatTo = to;
    if (vs.e - pos[to - 1] < 4.0 * vs.fadeLength)
        flatTo = firstWhere (flatFrom, to, [&] (int j) { return vs.gainOut (pos[j]) < 1.0f; });

    const int a = juce::jlimit (plainFrom, plainTo, flatFrom);
    const int b = juce::jlimit (a, plainTo, flatTo);

    play.frames (from, plainFrom);

    if (shape == nullptr)
    {
        play.run (plainFrom, a, true, wide);
        play.run (a, b, false, wide);
        play.run (b, plainTo, true, wide);
    }
    else
    {
        play.runShaped (plainFrom, a, true, wide);
        play.runShaped (a, b, false, wide);
        play.runShaped (b, plainTo, true, wide);
    }

    play.frames (plainTo, to);
}

// A shaped voice's envelope over the frames it plays: null when only its pitch is shaped, or
// when its level holds over them (then in `level`, which the gains take); it ends where the
// envelope is over and silent, if that comes first.
namespace
{
/** The levels of a voice's envelope over the frames it plays, into `out`, out of line (the
    span's set-up for a voice whose level holds then needs no registers saved); it ends
    where the envelope is over and silent, if that comes first. */
TAVO_NEVER_INLINE const float* envelopeLevels (DrumProcessor::Voice& v, const double* pos, int& played, float* out, bool wide) noexcept
{
    if (v.shape.withinRamp (played))
        return v.shape.rampLevels (out, played, wide);

    if (const int heard = v.shape.levels (out, played, wide); heard < played)
    {
        v.active = false;
        v.position = pos[heard];
        played = heard;
    }

    return out;
}
} // namespace

DrumProcessor::Renderer::ShapeSpan DrumProcessor::Renderer::shapeSpan (Voice& v, const double* pos, int& played) noexcept
{
    spanBorn = v.shape.frames();
    v.shape.advance (played);

    if (float level = 1.0f; ! v.shape.amplitude() || v.shape.steady (played, level))
        return { nullptr, level };

    return { envelopeLevels (v, pos, played, shapeGains, wide), 1.0f };
}
