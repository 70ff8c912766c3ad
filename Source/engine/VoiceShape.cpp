#include "VoiceShape.h"

namespace
{
/** A value within [low, high], and `fallback` for one that is not a number. */
float within (float value, float low, float high, float fallback) noexcept
{
    if (std::isnan (value))
        return fallback;

    return value < low ? low : (value > high ? high : value);
}

float seconds (float value) noexcept { return within (value, 0.0f, VoiceShape::maxSeconds, 0.0f); }
float curve (float value) noexcept { return within (value, 0.0f, 1.0f, 0.0f); }
} // namespace

VoiceShape::Envelope VoiceShape::valid (Envelope e) noexcept
{
    if (e.mode != Envelope::Mode::gate)
        e.mode = Envelope::Mode::oneShot;

    e.delay = seconds (e.delay);
    e.attack = seconds (e.attack);
    e.hold = seconds (e.hold);
    e.decay = seconds (e.decay);
    e.release = seconds (e.release);
    e.sustain = within (e.sustain, 0.0f, 1.0f, 1.0f);
    e.attackCurve = curve (e.attackCurve);
    e.decayCurve = curve (e.decayCurve);
    e.releaseCurve = curve (e.releaseCurve);
    return e;
}

VoiceShape VoiceShape::valid (VoiceShape s) noexcept
{
    s.envelope = valid (s.envelope);

    s.pitch.depth = within (s.pitch.depth, -maxPitchDepth, maxPitchDepth, 0.0f);
    s.pitch.attack = seconds (s.pitch.attack);
    s.pitch.decay = seconds (s.pitch.decay);
    s.pitch.curve = curve (s.pitch.curve);

    s.velocity.pitch = within (s.velocity.pitch, -maxVelocityPitch, maxVelocityPitch, 0.0f);
    s.velocity.cutoff = within (s.velocity.cutoff, -maxVelocityCutoff, maxVelocityCutoff, 0.0f);
    s.velocity.startMs = within (s.velocity.startMs, -maxVelocityStartMs, maxVelocityStartMs, 0.0f);
    s.velocity.decay = within (s.velocity.decay, -maxVelocityDecay, maxVelocityDecay, 0.0f);

    s.voices.limit = s.voices.limit < 0 ? 0 : (s.voices.limit > maxVoiceLimit ? maxVoiceLimit : s.voices.limit);
    if (s.voices.steal != Voices::Steal::quietest)
        s.voices.steal = Voices::Steal::oldest;

    s.human = within (s.human, 0.0f, 1.0f, 1.0f);
    return s;
}

VoiceShape::Humanizer VoiceShape::valid (Humanizer h) noexcept
{
    h.velocity = within (h.velocity, 0.0f, Humanizer::maxVelocity, 0.0f);
    h.timingMs = within (h.timingMs, 0.0f, Humanizer::maxTimingMs, 0.0f);
    return h;
}
