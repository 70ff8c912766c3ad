#pragma once

#include <cmath>

//==============================================================================
/** How a slot shapes each of its voices beyond its knobs: an amplitude envelope, a pitch
    envelope, what the velocity changes besides the level, how many voices it may hold,
    and how much of the kit's humanizer it takes. Plain values, copied whole; times are in
    seconds. The default shapes nothing: a slot with it plays exactly as one without.

    The rules every part follows:
    - at velocity 127 a stroke plays as the settings say; the velocity amounts move the
      settings of softer strokes (pitch alone is given at 127, as in the SFZ format);
    - the envelopes run in time, not in the sample's frames: a pitched-down voice keeps
      the same attack and decay;
    - the position fades (fade-out, end marker, chokes) multiply with the envelope.
*/
struct VoiceShape
{
    static constexpr float maxSeconds = 10.0f;       // every envelope time: 0 to 10 s
    static constexpr float maxPitchDepth = 48.0f;    // pitch envelope: ±48 semitones
    static constexpr float maxVelocityPitch = 12.0f; // velocity → pitch: ±12 semitones at 127
    static constexpr float maxVelocityCutoff = 4.0f; // velocity → cutoff: ±4 octaves
    static constexpr float maxVelocityStartMs = 50.0f; // velocity → start: ±50 ms
    static constexpr float maxVelocityDecay = 1.0f;  // velocity → decay time: ±100 %
    static constexpr int maxVoiceLimit = 64;          // a slot's voice limit; 0 is none ("∞")

    /** A segment's curve, 0 (a straight line) to 1 (exponential, as an analog envelope's
        capacitor charges and discharges: quick at first, slower towards its target). At a
        fraction x (0 to 1) of the segment, the share of the way already gone. */
    static float curved (float x, float curve) noexcept
    {
        x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);

        if (! (curve > 0.001f))
            return x;

        const float k = 8.0f * (curve > 1.0f ? 1.0f : curve);
        return (1.0f - std::exp (-k * x)) / (1.0f - std::exp (-k));
    }

    /** Delay, attack, hold, decay to the sustain level, and release, each 0 to 10 s.
        - "One shot" (oneShot): the note-off is ignored; after the decay the level stays at
          the sustain level for as long as the sample plays (a sustain of 0 ends the voice
          with the decay).
        - "Gate": the note-off starts the release from wherever the level is then; the
          voice ends with it.
        Off (the default), the voice plays at full level from its first frame, as without. */
    struct Envelope
    {
        enum class Mode { oneShot, gate };

        bool on = false;
        Mode mode = Mode::oneShot;
        float delay = 0.0f, attack = 0.0f, hold = 0.0f, decay = 0.0f, release = 0.0f; // seconds
        float sustain = 1.0f; // a level, 0 to 1
        float attackCurve = 0.0f, decayCurve = 0.0f, releaseCurve = 0.0f; // 0 to 1, see curved()

        bool operator== (const Envelope& o) const noexcept
        {
            return on == o.on && mode == o.mode && delay == o.delay && attack == o.attack && hold == o.hold
                && decay == o.decay && release == o.release && sustain == o.sustain
                && attackCurve == o.attackCurve && decayCurve == o.decayCurve && releaseCurve == o.releaseCurve;
        }
        bool operator!= (const Envelope& o) const noexcept { return ! operator== (o); }
        bool isDefault() const noexcept { return operator== (Envelope()); }

        /** The level at `t` seconds after the note-on, before any note-off (the decay
            scaled by `decayScale`, the velocity's doing). */
        float level (double t, float decayScale = 1.0f) const noexcept
        {
            if (! on)
                return 1.0f;

            t -= delay;
            if (t < 0.0)
                return 0.0f;
            if (t < attack)
                return curved ((float) (t / attack), attackCurve);
            t -= attack;
            if (t < hold)
                return 1.0f;
            t -= hold;
            const double d = (double) decay * decayScale;
            if (t < d)
                return 1.0f + (sustain - 1.0f) * curved ((float) (t / d), decayCurve);
            return sustain;
        }

        /** The level `t` seconds into the release that started at level `from`. */
        float releaseLevel (double t, float from) const noexcept
        {
            return t < release ? from * (1.0f - curved ((float) (t / release), releaseCurve)) : 0.0f;
        }
    };

    /** The pitch moves from the slot's own by `depth` semitones over the attack (depth at
        its end), and back over the decay: with no attack, a voice starts `depth` away and
        bends back (an 808 kick falling an octave: +12, decay 60 ms); with a long decay it
        bends away and stays (-12, attack 60 ms). Off while depth is 0. */
    struct PitchEnvelope
    {
        float depth = 0.0f;                 // semitones, ±48
        float attack = 0.0f, decay = 0.0f;  // seconds
        float curve = 0.0f;                 // both segments', see curved()

        bool isOn() const noexcept { return depth != 0.0f; }
        bool operator== (const PitchEnvelope& o) const noexcept
        {
            return depth == o.depth && attack == o.attack && decay == o.decay && curve == o.curve;
        }
        bool operator!= (const PitchEnvelope& o) const noexcept { return ! operator== (o); }

        /** The offset in semitones at `t` seconds after the note-on. */
        float semitones (double t) const noexcept
        {
            if (depth == 0.0f)
                return 0.0f;
            if (t < attack)
                return depth * curved ((float) (t / attack), curve);
            t -= attack;
            return t < decay ? depth * (1.0f - curved ((float) (t / decay), curve)) : 0.0f;
        }
    };

    /** What the velocity moves besides the level, each 0 by default. At velocity v:
        - pitch: + pitch × v / 127 semitones;
        - cutoff: the slot's cutoff moved by cutoff × (v / 127 - 1) octaves (positive: softer
          strokes darker), for the stroke that sets the slot's filter (its latest);
        - startMs: the start moved later by startMs × (1 - v / 127) milliseconds (negative:
          earlier, no further than the start of the layer's part of the file);
        - decay: the envelope's decay times 1 + decay × (v / 127 - 1) (positive: softer
          strokes shorter). */
    struct VelocityAmounts
    {
        float pitch = 0.0f, cutoff = 0.0f, startMs = 0.0f, decay = 0.0f;

        bool operator== (const VelocityAmounts& o) const noexcept
        {
            return pitch == o.pitch && cutoff == o.cutoff && startMs == o.startMs && decay == o.decay;
        }
        bool operator!= (const VelocityAmounts& o) const noexcept { return ! operator== (o); }
    };

    /** How many voices a slot may hold: `limit` 1 to 64, or 0 for no limit ("∞"); a stroke
        beyond it fades the oldest or the quietest over the choke time. "Self-choke": every
        stroke fades the slot's own ringing voices over the choke time. */
    struct Voices
    {
        enum class Steal { oldest, quietest };

        int limit = 0;
        Steal steal = Steal::oldest;
        bool selfChoke = false;

        bool operator== (const Voices& o) const noexcept { return limit == o.limit && steal == o.steal && selfChoke == o.selfChoke; }
        bool operator!= (const Voices& o) const noexcept { return ! operator== (o); }
    };

    Envelope envelope;
    PitchEnvelope pitch;
    VelocityAmounts velocity;
    Voices voices;
    float human = 1.0f; // how much of the kit's humanizer the slot takes, 0 to 1

    bool operator== (const VoiceShape& o) const noexcept
    {
        return envelope == o.envelope && pitch == o.pitch && velocity == o.velocity && voices == o.voices && human == o.human;
    }
    bool operator!= (const VoiceShape& o) const noexcept { return ! operator== (o); }
    bool isDefault() const noexcept { return operator== (VoiceShape()); }

    /** A shape brought within its limits: each value to its range, a value that is not a
        number to its default. */
    static VoiceShape valid (VoiceShape) noexcept;
    static Envelope valid (Envelope) noexcept;

    /** The kit's humanizer: each stroke's velocity and time drawn around the played ones,
        from a generator seeded per instance and restarted when the host prepares the
        plug-in and on all-sound-off, so a project renders the same every time and at any
        block size. Scaled per slot by `human`. Off by default.
        - velocity: the spread, 0 to 0.5: the standard deviation of a normal factor around 1;
        - timingMs: 0 to 30 ms: notes move later only, by the absolute value of a normal
          draw of deviation timingMs / 2, at most timingMs; with `both` ("Avance et retard")
          by a normal draw of the same deviation either way, within ±timingMs, and the
          plug-in reports timingMs of latency to the host so that a note may come early. */
    struct Humanizer
    {
        static constexpr float maxVelocity = 0.5f, maxTimingMs = 30.0f;

        float velocity = 0.0f, timingMs = 0.0f;
        bool both = false;

        bool operator== (const Humanizer& o) const noexcept { return velocity == o.velocity && timingMs == o.timingMs && both == o.both; }
        bool operator!= (const Humanizer& o) const noexcept { return ! operator== (o); }
        bool isDefault() const noexcept { return operator== (Humanizer()); }
    };

    static Humanizer valid (Humanizer) noexcept;
};
