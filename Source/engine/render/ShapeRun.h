// A voice's envelopes as they run, frame by frame, from its note-on.
#pragma once

#include "engine/VoiceShape.h"
#include "engine/render/Vectors.h"

#include <cstdint>

namespace tavo::render
{
/** The amplitude and pitch envelopes of one voice, taken at its note-on, and where they
    are. Each frame's values depend only on how many host frames have passed since the
    note-on (and, after a note-off, since it), never on how the frames are cut into blocks
    or spans: the state carried from one span to the next is the same whatever their
    lengths, and each frame makes the same operations on it.

    - The amplitude envelope runs in stages (delay, attack, hold, decay, sustain, release),
      each ending at the first frame at or past its set time (so a breakpoint falls within
      one frame of the time set). Within a stage the level follows VoiceShape's reference
      math: a straight stage from the frame's own time, a curved one by a product carried
      from frame to frame (e^(-k x) times e^(-k dx)), which spares an exponential per frame.
    - The pitch envelope's ratio 2^(semitones / 12) is exact at every 64th frame since the
      note-on and a straight line between: an exponential per 64 frames (1.3 ms at 48 kHz;
      over so short a stretch the line stays within a few parts in 100,000 of the curve
      even on an octave's fall in 60 ms), with no step a listener could hear. Once the
      envelope is over the ratio is exactly 1.

    Audio thread; plain values, nothing allocated. */
class ShapeRun
{
public:
    static constexpr int cell = 64; // frames between the pitch ratio's exact points (a power of two)

    /** Set up at the note-on: the voice's envelope (the slot's, or its layer's own), the
        slot's pitch envelope, the velocity's decay scale, and the host's rate. */
    void start (const VoiceShape::Envelope& amplitude, const VoiceShape::PitchEnvelope& pitch, float decayScale, double rate) noexcept;

    /** Whether the amplitude envelope is on (the voice then plays through levels()). */
    bool amplitude() const noexcept { return ampOn; }

    /** Whether the pitch envelope still moves the ratio at the next frame. */
    bool bends() const noexcept { return age < pitchEnd; }

    /** The levels of the next m frames into out, and the state moved on by them; returns
        how many frames come before the envelope is over and silent (m while it is not):
        the voice ends there. `wide`: with the eight-lane instructions where the processor
        has them (the same operations, the same levels). */
    int levels (float* out, int m, bool wide = false) noexcept
    {
        // Most often the frames lie within one ramp.
        if (withinRamp (m))
        {
            rampLevels (out, m, wide);
            return m;
        }

        return stagedLevels (out, m, wide);
    }

    /** Whether the next m frames all lie within one ramp (a stage whose level moves, going
        on past them): then rampLevels() makes their levels as levels() would. */
    bool withinRamp (int m) const noexcept { return ! flat && stage != Stage::done && left > m; }

    /** levels() for m frames within one ramp; returns out. */
    float* rampLevels (float* out, int m, bool wide) noexcept
    {
        left -= m;
        return fillRamp (out, m, wide);
    }

    /** When the next m frames all have one level (a stage without a ramp that goes on past
        them), that level into `level` and the state moved on by them as levels() would;
        otherwise false, and nothing moved. */
    bool steady (int m, float& level) noexcept
    {
        if (! flat || stage == Stage::done)
            return false;

        if (stage != Stage::sustain)
        {
            if (left <= m)
                return false;
            left -= m;
        }

        i += m;
        level = a;
        return true;
    }

    /** The level the next frame would have. */
    float level() const noexcept;

    /** The read positions of the m frames from the next one, from `position` (the next
        frame's) on, each frame `step` times its pitch ratio multiplier further than the one
        before (the age is moved on by advance()); `wide` as for levels(). Within a cell the
        positions come from the cell's start position, which is carried from cell to cell:
        the same whatever the spans, as long as the step stays. */
    void positions (double* out, int m, double position, double step, bool wide = false) noexcept;

    /** The ratio multiplier of the next frame. */
    double ratio() const noexcept;

    /** The highest ratio multiplier in the cell of frames holding `frame` (counted
        from the note-on): what "Haute" picks its copy and rows for, cell by cell. */
    double peakRatio (std::int64_t frame) const noexcept;

    /** Frames since the note-on, moved on as the voice plays. */
    std::int64_t frames() const noexcept { return age; }
    void advance (int frames) noexcept { age += frames; }

    /** "Gate": the release starts from the level of the next frame. Nothing in "One shot",
        when off, or once released. */
    void release() noexcept;

    /** Whether a note-off starts this voice's release. */
    bool gated() const noexcept { return ampOn && gate && stage < Stage::release; }

private:
    enum class Stage : unsigned char { delay, attack, hold, decay, sustain, release, done };

    void enter (Stage) noexcept;
    void ramp (double from, double to, double frames, double offset, float curve) noexcept;
    TAVO_NEVER_INLINE double ratioAt (std::int64_t cellStart) const noexcept; // made, and kept in `known`

    /** The ratio at the start of a cell (frames since the note-on are never negative). */
    double cellRatio (std::int64_t cellStart) const noexcept
    {
        const auto& k = known[(int) ((std::uint64_t) cellStart / cell) & 3];
        return k.frame == cellStart ? k.ratio : ratioAt (cellStart);
    }

    // Amplitude: the stage, the frames left in it and the frame of the stage it is at; a
    // ramp's level is a + b × x (straight: x = (i + offset) / length) or a + b × e^(-k x)
    // (curved), from eight lanes of x or e^(-k x) for the group of eight frames holding
    // frame i, moved on per group by an addition or a product, and made from the time
    // every `anchorFrames` frames of the stage, so that rounding cannot build up.
    static constexpr int group = 8;          // a power of two
    static constexpr int anchorFrames = 256; // a power of two, a multiple of `group`

    void anchor() noexcept;
    void nextGroup() noexcept;
    int stagedLevels (float* out, int m, bool wide) noexcept;
    float* fillRamp (float* out, int n, bool wide) noexcept; // returns out
    void rampGroups (float* out, int count) noexcept; // four lanes at a time (the eight-lane ones are fillRamp's)

    bool ampOn = false, gate = false;
    Stage stage = Stage::done;
    std::int64_t left = 0, i = 0;
    float a = 0.0f, b = 0.0f, perGroup = 0.0f;
    alignas (32) float lanes[group] {};
    double offset = 0.0, perFrame = 0.0; // curved: k / length; straight: 1 / length
    double perFrameRatio = 1.0;          // curved: e^(-k / length)
    bool curved = false, flat = true;
    std::int64_t ends[4] {}; // the first frame after the delay, attack, hold and decay
    float sustain = 1.0f;
    VoiceShape::Envelope envelope;
    double rate = 48000.0;
    float decayScale = 1.0f;

    // Pitch: the envelope, frames since the note-on, and the frame from which its ratio is 1.
    VoiceShape::PitchEnvelope pitch;
    std::int64_t age = 0, pitchEnd = 0;

    // The ratios at the starts of the last cells read, by cell number modulo four: a span
    // seldom ends on a cell's start, and the next one starts from the ratios already made.
    struct Known
    {
        std::int64_t frame = -1;
        double ratio = 1.0;
    };

    mutable Known known[4];

    // The read positions at the starts of the last two cells read, by cell number modulo
    // two, and the step they were made with: the next span starts in one of them (a span's
    // positions reach less than a cell past its end).
    struct Start
    {
        std::int64_t frame = -1;
        double position = 0.0, step = 0.0;
    };

    Start starts[2];
};
} // namespace tavo::render
