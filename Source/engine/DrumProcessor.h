#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "NoteMap.h"
#include "VoiceShape.h"
#include "engine/render/ShapeRun.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

//==============================================================================
/** The drum machine's engine: ten sample slots on fixed MIDI notes, a pool of
    64 voices, one low-pass filter per slot, and the host state.

    Threads:
    - audio thread: processBlock and, from inside it only, trigger;
    - message thread: the editor, load, setSampleFolder;
    - any thread the host picks: prepareToPlay, releaseResources and the state functions.

    The one lock guards every track's sample, file, folder and message and all the
    voices. The audio thread only tries it, once per block, and renders a silent
    block when it is busy; everybody else holds it for short copies and swaps only,
    never while a file is read or decoded.
*/
class DrumProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numSlots = 10;
    static constexpr int numKeys = 11;
    static constexpr int numVoices = 64;
    static constexpr int numParameters = 113;
    static constexpr int numNotes = NoteMap::numNotes;
    static constexpr double maxSampleSeconds = 120.0;
    static constexpr juce::int64 minSampleFrames = 2;
    /** Decoded audio never takes more memory than this: 120 seconds of stereo up to 1.1 MHz.
        A header that claims more is not believed (it would cost gigabytes to zero-fill). */
    static constexpr juce::int64 maxSampleBytes = juce::int64 (1) << 30;
    static constexpr float maxSampleMagnitude = 1.0e6f; // decoded values are kept within this
    /** The top of the cutoff's range, its default: there "Haute" takes the slot's filter
        out of its path, in a crossfade of this many seconds either way. */
    static constexpr float maxCutoff = 20000.0f;
    static constexpr double dryCrossfadeSeconds = 0.005;

    /** A decoded audio file; immutable once published. */
    struct Sample
    {
        juce::AudioBuffer<float> buffer; // 1 channel for mono files, else the first 2
        double sampleRate = 0.0;         // the file's own rate
    };

    using SamplePtr = std::shared_ptr<const Sample>;

    /** Band-limited copies of one decoded sample for the high-quality mode ("Haute"), made
        for one host rate; immutable once published, and shared like the decoded sample by
        every instance of the process that plays it at that rate.
        Copy c holds the sound at `rate` / 2^c, band-limited to its own Nyquist frequency:
        a pitch-up of one octave or more reads a smaller copy, so that the interpolator's
        kernel never has to be more than twice its length at ratio 1. Copy 0 is empty when
        the file's rate is the host's: the voices then read the decoded sample itself. */
    struct Converted
    {
        static constexpr int numCopies = 3; // ratios up to 8, two octaves beyond +12

        SamplePtr source;  // the decoded sample these were made from
        double rate = 0.0; // the host rate they were made for
        double scale = 1.0; // rate / the file's rate: file frames to frames of copy 0
        juce::AudioBuffer<float> copies[numCopies];

        const juce::AudioBuffer<float>& copy (int c) const noexcept
        {
            return c == 0 && copies[0].getNumSamples() == 0 ? source->buffer : copies[c];
        }
    };

    using ConvertedPtr = std::shared_ptr<const Converted>;

    /** The copies of `source` for host rate `rate` (libsoxr, very high quality): those that
        a processor of this process already holds, else made here (or by the thread already
        making them, which this one waits for). The cache behind it keeps none alive.
        Slow: never on the audio thread, nor with `lock` held. Null when memory runs out. */
    static ConvertedPtr convert (const SamplePtr& source, double rate);

    //==============================================================================
    // Layers: a slot holds one or more recordings ("couches"), each answering to a range of
    // velocities and, if it says so, to some of the slot's notes only. Layers with the same
    // zone are alternates, taken in turn ("Cycle") or at random, never the one just played
    // ("Aléatoire"). A slot whose one layer answers to 1-127 with a gain of 0 dB is a plain
    // one-sample slot and plays exactly as such.

    static constexpr int maxLayers = 1024;
    static constexpr int maxCut = 127; // a layer's class within its slot, Layer::cut
    static constexpr int minVelocity = 1, maxVelocity = 127;
    static constexpr float maxLayerGainDb = 60.0f; // a layer's gain lies within ±60 dB
    static constexpr float maxLayerPitch = 24.0f;  // a layer's own pitch lies within ±24 semitones

    /** Choke groups 1 to numChokeGroups; 0 is none ("Aucun"). */
    static constexpr int numChokeGroups = 8;
    static constexpr float defaultChokeMs = 20.0f, minChokeMs = 1.0f, maxChokeMs = 500.0f;

    /** The MIDI controllers a layer may answer to: 0 to 127, and one more, the keyswitch
        (keyswitchController): the last of the kit's keyswitch notes pressed on the channel.
        Their last values are kept per channel; before any message a controller is at the
        kit's initial value (Controllers), 0 unless the kit says otherwise, and the keyswitch
        at noKeyswitch, which no range holds, until the first keyswitch note. */
    static constexpr int numControllers = 129, keyswitchController = 128, numMidiChannels = 16;
    static constexpr juce::uint8 noKeyswitch = 255;
    static constexpr int maxZoneControls = 4; // controller ranges one zone may ask for at once
    using ControllerValues = std::array<juce::uint8, numControllers>;

    /** A controller's range: the stroke needs the controller's value within low-high. */
    struct ControlRange
    {
        int number = -1; // a controller (0 to keyswitchController), or -1: none
        int low = 0, high = 127;

        bool isSet() const noexcept { return number >= 0; }
        bool holdsValue (int value) const noexcept { return low <= value && value <= high; }
        bool holds (const ControllerValues& values) const noexcept { return number < 0 || holdsValue (values[(size_t) number]); }
        bool operator== (const ControlRange& o) const noexcept { return number == o.number && low == o.low && high == o.high; }
        bool operator!= (const ControlRange& o) const noexcept { return ! operator== (o); }
    };

    /** What starts a layer: a note-on (the default), the note's note-off (a release stroke,
        at the note-on's velocity), or a controller entering the range `start` (a pedal's
        "chick", at the controller's new value as its velocity). Only note-ons choose among
        alternates; the others play the first layer whose zone holds the stroke. */
    enum class Trigger { attack, release, controller };

    /** Which strokes a layer answers: a velocity range and, when any bit is set, only those
        notes (among the slot's own: a note of another slot never reaches this one); and,
        when set, the controllers' ranges its channel's values must be in at the note-on, and
        what else than a note-on starts it. The default answers every note-on as ever. */
    struct Zone
    {
        int low = minVelocity, high = maxVelocity;
        std::bitset<numNotes> notes; // none set: every note of the slot
        std::array<ControlRange, maxZoneControls> controls {}; // the set ones first
        Trigger trigger = Trigger::attack;
        ControlRange start; // Trigger::controller: which controller, entering which range

        /** A negative note (an audition) passes any note filter. */
        bool holds (int note, int velocity) const noexcept
        {
            return low <= velocity && velocity <= high && (note < 0 || notes.none() || notes.test ((size_t) note));
        }

        bool hasControls() const noexcept { return controls[0].isSet(); }

        /** Whether the values are within every range the zone asks for. */
        bool holdsControls (const ControllerValues& values) const noexcept
        {
            for (const auto& c : controls)
                if (! c.holds (values))
                    return false;

            return true;
        }

        bool operator== (const Zone& o) const noexcept
        {
            return low == o.low && high == o.high && notes == o.notes && controls == o.controls && trigger == o.trigger && start == o.start;
        }
        bool operator!= (const Zone& o) const noexcept { return ! operator== (o); }
    };

    /** The kit's controller settings: each controller's value before any message (SFZ's
        set_ccN; the keyswitch's: the articulation chosen at first, sw_default), and the notes
        that are keyswitches: they choose articulations and play nothing. The default: every
        controller at 0, no articulation chosen, no keyswitch. Under `lock`. */
    struct Controllers
    {
        ControllerValues initial = defaultValues();
        std::bitset<128> keyswitches;

        static ControllerValues defaultValues() noexcept
        {
            ControllerValues v {};
            v[(size_t) keyswitchController] = noKeyswitch;
            return v;
        }

        bool isDefault() const noexcept { return initial == defaultValues() && keyswitches.none(); }
        bool operator== (const Controllers& o) const noexcept { return initial == o.initial && keyswitches == o.keyswitches; }
        bool operator!= (const Controllers& o) const noexcept { return ! operator== (o); }
    };

    /** What a layer keeps of its instrument besides its level: its own place, pitch and
        window in the file, on which the slot's knobs act as they act on a one-sample slot.
        The default is none of them, and a layer without any plays exactly as before.
        - pan: -1 (left) to +1 (right), on the voice, by the slot's own constant-power law
          scaled to unity at the centre (left sqrt (1 - pan), right sqrt (1 + pan)): the
          voice keeps its power, and its left-right balance adds, in dB, to the slot's pan
          on the slot's mix.
        - pitch: semitones (cents as hundredths), added to the slot's pitch.
        - startFrame, endFrame: the part of the file the layer plays, in its frames; endFrame
          0 is the file's last frame. The slot's start and end then name fractions of that
          part instead of the whole file. */
    struct Tone
    {
        float pan = 0.0f;
        float pitch = 0.0f;
        juce::int64 startFrame = 0, endFrame = 0;

        bool isDefault() const noexcept { return pan == 0.0f && pitch == 0.0f && startFrame == 0 && endFrame == 0; }
        bool operator== (const Tone& o) const noexcept
        {
            return pan == o.pan && pitch == o.pitch && startFrame == o.startFrame && endFrame == o.endFrame;
        }
    };

    /** A tone brought within its limits: pan to -1..1, pitch to ±maxLayerPitch, frames to
        0 on (not a number: the default). An end at or before the start means the file's end. */
    static Tone validTone (Tone) noexcept;

    /** A layer's loop, in its file's frames: from `start` up to just before `end` (the frame
        after the loop's last, which the format has match the start's; a SoundFont's end
        point, an SFZ loop_end plus one). Only a held note loops: a voice whose envelope is
        on in "Gate" and that is not reversed, with the whole loop within the part of the
        file it plays; any other plays once, as without a loop.
        - continuous: the voice loops until it ends (its release, a choke, a steal);
        - sustain: it loops until its note-off, then plays on past the loop to its end. */
    struct Loop
    {
        enum class Mode { continuous, sustain };

        juce::int64 start = 0, end = 0; // equal: none
        Mode mode = Mode::continuous;

        bool isSet() const noexcept { return end > start; }
        bool operator== (const Loop& o) const noexcept
        {
            return isSet() == o.isSet() && (! isSet() || (start == o.start && end == o.end && mode == o.mode));
        }
        bool operator!= (const Loop& o) const noexcept { return ! operator== (o); }

        /** "sustain 1200 5000" or "continuous 0 880", as the state writes it (empty: none);
            and back, anything unreadable or empty giving none. */
        juce::String text() const;
        static Loop fromText (const juce::String&);
    };

    /** A loop brought within its limits: frames 0 to 1e9, an end at or before the start none. */
    static Loop validLoop (Loop) noexcept;

    /** One recording of a slot. Under `lock`. */
    struct Layer
    {
        SamplePtr sample;       // null when its file could not be read: the layer then plays nothing
        ConvertedPtr converted; // in "Haute" only, once made for `sample` at `rate`
        juce::String file;
        Zone zone;
        float gainDb = 0.0f;
        Tone tone;
        juce::String name; // the instrument it belongs to in an imported kit ("Paiste Ride"), or empty
        VoiceShape::Envelope envelope; // on: the layer's own, in place of the slot's (imports)
        // A stroke that only chokes: no file, it plays nothing but fades its choke group, its
        // own slot's voices included. And how long its own voices take to fade when a choke
        // cuts them (minChokeMs to maxChokeMs), 0: the kit's choke time.
        bool silent = false;
        float offMs = 0.0f;
        // An exclusive class within the slot, 1 to maxCut (0: none): a stroke of this layer
        // fades the slot's ringing voices of layers of the same class (a SoundFont's
        // exclusive class, an SFZ group that cuts itself), while other layers ring on.
        int cut = 0;
        Loop loop {}; // played while a note is held (Loop)
    };

    /** How a slot's level follows the velocity before its response mixes it with full level:
        - linear ("Linéaire"): velocity / 127, as a one-sample slot always played;
        - squared: the SFZ format's default curve, (velocity / 127)^2 (-11.9 dB at 64);
        - points: amplitudes 0 to 1 at some velocities (0 to 127), straight lines between
          them, as SFZ's amp_velcurve_N: 0 at velocity 0 and 1 at 127 unless a point says
          otherwise. */
    struct VelocityCurve
    {
        enum class Kind { linear, squared, points };

        Kind kind = Kind::linear;
        std::vector<std::pair<int, float>> points; // kind points: ascending velocities, each once

        bool operator== (const VelocityCurve& o) const noexcept { return kind == o.kind && (kind != Kind::points || points == o.points); }
        bool operator!= (const VelocityCurve& o) const noexcept { return ! operator== (o); }

        /** The amplitude at a velocity 0 to 127 (0 to 1). */
        float at (int velocity) const noexcept;

        /** "linear", "squared" or the points as "vel:amp vel:amp", as the state writes it;
            and back, with anything unreadable giving the linear curve. */
        juce::String text() const;
        static VelocityCurve fromText (const juce::String&);
    };

    /** Which layer answers which stroke, prepared off the audio thread from the layers'
        zones whenever they change, so that choosing a layer costs the same whatever their
        number: notes fall into classes (those that pass the same note filters), and per
        class and velocity the table holds the first layer that answers, per layer the
        alternates of its zone. Swapped in under `lock` with the zones it was made from. */
    struct LayerIndex
    {
        LayerIndex() = default;
        explicit LayerIndex (const std::vector<Zone>& zones);

        std::array<juce::int16, numNotes + 1> noteClass {}; // the last: an audition, any note
        std::vector<juce::int16> first;     // per class, 128 velocities: the first layer, or -1
        std::vector<juce::int16> group;     // per layer: where its zone's alternates start in `members`
        std::vector<juce::int16> groupSize; // per layer: how many alternates its zone has
        std::vector<juce::int16> members;   // the layers of each zone in order, zone after zone

        // Slots with controller ranges only (else empty): per class and velocity, where its
        // candidates start in `candidates` (and one more entry: the end); the candidates are
        // the first layers of the zones that hold the cell, in order, up to the first one
        // without a range and at most maxCandidates: the choice takes the first whose ranges
        // the channel's values are in.
        static constexpr int maxCandidates = 32;
        std::vector<juce::int32> candidateStart;
        std::vector<juce::int16> candidates;

        // The layers a note-off or a controller starts, in order, at most maxTriggered each.
        static constexpr int maxTriggered = 32;
        std::vector<juce::int16> releaseLayers, controllerLayers;
    };

    /** How the alternates of a zone take turns. */
    enum class Alternates { cycle, random };

    /** Per zone, the index among its alternates last played, or -1 before the first stroke;
        kept at the zone's first layer. Audio thread (and whoever holds `lock`). */
    using Turns = std::array<juce::int16, maxLayers>;

    /** What a slot holds besides its parameters. Everything but `audition` is under `lock`.
        The track is its own layer 0 (`sample`, `converted`, `file`): a one-sample slot is
        just that; further layers follow in `moreLayers`. */
    struct Track : Layer
    {
        juce::String folder;
        juce::String message;
        std::atomic<bool> audition { false }; // set by the editor, taken back by the audio thread
        std::atomic<int> auditionLayer { -1 }; // the same for one layer, at its middle velocity

        std::vector<Layer> moreLayers; // layers 1 on
        LayerIndex index { std::vector<Zone> (1) }; // made from the layers' zones
        Alternates alternates = Alternates::cycle;
        float velocityResponse = 1.0f; // 0 to 1: how much the velocity sets the level
        VelocityCurve curve;
        std::array<float, 128> curveLevels = levelsOf (VelocityCurve()); // curve.at (v) per velocity, for the audio thread
        int chokeGroup = 0;            // 0 (none) to numChokeGroups
        VoiceShape shape;              // envelopes, velocity amounts, voice limit, humanizer share
        Turns turns = emptyTurns();

        int numLayers() const noexcept { return 1 + (int) moreLayers.size(); }
        const Layer& layer (int i) const noexcept { return i == 0 ? *this : moreLayers[(size_t) i - 1]; }
        Layer& layer (int i) noexcept { return i == 0 ? *this : moreLayers[(size_t) i - 1]; }
    };

    /** A curve's level at every velocity 0 to 127. */
    static std::array<float, 128> levelsOf (const VelocityCurve& curve) noexcept
    {
        std::array<float, 128> levels;
        for (int v = 0; v < 128; ++v)
            levels[(size_t) v] = curve.at (v);
        return levels;
    }

    static Turns emptyTurns() noexcept
    {
        Turns t;
        t.fill (-1);
        return t;
    }

    /** The layer that a note-on of `note` (negative: an audition) and `velocity` (1 to 127)
        plays on a slot, or -1 when no layer answers. The first layer in order whose zone
        holds the stroke names the zone; among that zone's alternates the next in order
        plays, or in "Aléatoire" one drawn from `random` that is not the one played last
        (with two or more). Updates `turns`. Allocation-free, and by the slot's LayerIndex
        as cheap with a thousand layers as with one. With `controls` (the channel's
        controller values) a zone that asks for controller ranges answers only when they
        hold; without (an audition), every range passes. Layers started otherwise than by a
        note-on are never chosen here. */
    static int chooseLayer (const Track&, int note, int velocity, Turns& turns, juce::Random& random,
                            const ControllerValues* controls = nullptr) noexcept;

    /** A zone or gain brought within its limits: velocities to 1-127 and a low above its high
        down to it; a gain to ±60 dB, and not a number to 0 dB. Controller ranges: numbers
        outside 0-128 unset, values to 0-127 and a low above its high down to it, the set
        ones first; a controller trigger without a controller becomes a note-on's. */
    static Zone validZone (Zone) noexcept;
    static float validGainDb (float gainDb) noexcept;

    /** The message of a slot whose layer other than the first could not be read: it names the file. */
    static juce::String unreadableLayerText (const juce::String& path);

    /** The level of a stroke on a slot: velocity / 127 at a response of 1, full level at 0,
        a straight mix of the two in between; times the layer's gain. With a curve's levels
        (curveLevels, null for the linear curve) the curve's level at the velocity takes the
        place of velocity / 127, and the response mixes it as SFZ's amp_veltrack does. */
    static float strokeGain (float velocity, float response, float gainDb, const float* curveLevels = nullptr) noexcept;

    /** How a kit gives a slot a layer: its file, zone, gain and tone. */
    struct LayerFile
    {
        juce::File file;
        Zone zone;
        float gainDb = 0.0f;
        Tone tone;
        juce::String name;
        VoiceShape::Envelope envelope;
        bool silent = false; // as Layer's: `file` is then not read
        float offMs = 0.0f;
        int cut = 0;
        Loop loop {};
    };

    /** What a state save writes of a slot besides its parameters (DrumProcessorState.cpp). */
    struct SlotText
    {
        struct LayerText
        {
            juce::String file;
            Zone zone;
            float gainDb = 0.0f;
            Tone tone;
            juce::String name;
            VoiceShape::Envelope envelope;
            bool silent = false;
            float offMs = 0.0f;
            int cut = 0;
            Loop loop {};
        };

        std::vector<LayerText> layers; // layer 0 first: the track's own
        juce::String folder;
        Alternates alternates = Alternates::cycle;
        float velocityResponse = 1.0f;
        VelocityCurve curve;
        int chokeGroup = 0;
        VoiceShape shape;
    };

    /** Decodes the files (decodeAll, without the lock) and makes them the slot's layers, in
        order, under the lock, as load does: the slot's voices stop, the first file becomes
        `file` and `sample`. Zones and gains are brought within their limits; layers beyond
        maxLayers are dropped; an empty list empties the slot. A file that cannot be read
        stays as a layer that plays nothing, and the slot's message names it. Returns "" or
        that message. Never on the audio thread. */
    juce::String loadLayers (int slot, const std::vector<LayerFile>& layers);

    /** The slot's settings beside its layers, each brought within its limits (a response
        outside 0-1, a group outside 0-8, a choke time outside 1-500 ms take the nearest).
        Any thread but the audio thread; under `lock`. */
    void setAlternates (int slot, Alternates mode);

    /** One layer's zone or gain (brought within limits), or the layer removed (the slot's
        voices stop, as when its layers are replaced; the last layer only empties its file
        and sample). Out-of-range layers are ignored. Any thread but the audio thread. */
    void setLayerZone (int slot, int layer, Zone zone);
    void setLayerGain (int slot, int layer, float gainDb);
    void setLayerTone (int slot, int layer, Tone tone);
    void removeLayer (int slot, int layer);
    void setVelocityResponse (int slot, float response);
    void setVelocityCurve (int slot, const VelocityCurve& curve);
    void setChokeGroup (int slot, int group);
    void setChokeTime (float milliseconds);
    float chokeTime() const noexcept { return chokeMs.load(); }

    /** A layer's stroke that only chokes, and its own choke fade (0: the kit's; else brought
        to minChokeMs-maxChokeMs). Any thread but the audio thread. */
    void setLayerSilent (int slot, int layer, bool silent);
    void setLayerOffTime (int slot, int layer, float milliseconds);
    static float validOffMs (float milliseconds) noexcept;

    /** A layer's class within its slot (Layer::cut), brought within 0 to maxCut. Any thread
        but the audio thread. */
    void setLayerCut (int slot, int layer, int cut);

    /** A layer's loop (Loop), brought within its limits (validLoop). New strokes take it.
        Any thread but the audio thread. */
    void setLayerLoop (int slot, int layer, Loop loop);

    /** The kit's controller settings (Controllers). Setting them also puts every channel's
        controllers back to their initial values. Any thread but the audio thread. */
    void setControllers (const Controllers&);
    Controllers getControllers() const;

    /** A slot's voice shape, or one layer's own envelope (off: the slot's), brought within
        limits (VoiceShape::valid). New strokes take it; sounding voices keep what they
        started with. Any thread but the audio thread; under `lock`. */
    void setShape (int slot, const VoiceShape& shape);
    void setLayerEnvelope (int slot, int layer, const VoiceShape::Envelope& envelope);
    VoiceShape shapeOf (int slot) const;

    /** The kit's humanizer (VoiceShape::Humanizer), brought within limits. Any thread but
        the audio thread. */
    void setHumanizer (const VoiceShape::Humanizer& humanizer);
    VoiceShape::Humanizer getHumanizer() const;

    /** The latency the humanizer reports to the host, in frames at the prepared rate: its
        timing spread while "Avance et retard" is on (every note then plays that much
        later, so that one may come early), else 0. Set with the humanizer and at
        prepareToPlay; any thread reads it (the window says so). */
    int humanizerLatencySamples() const noexcept { return humanizerLatency.load (std::memory_order_relaxed); }
    static int humanizerLatencyFor (const VoiceShape::Humanizer&, double sampleRate) noexcept;

    /** One playing sound, guarded by `lock`. */
    struct Voice
    {
        SamplePtr sample;
        ConvertedPtr converted; // set: plays "Haute" from these copies, positions in frames of copy 0;
                                // always null or its slot's track's own (never the last reference)
        double position = 0.0; // runs from the start frame up to the end frame, in both directions
        // A fade (a choke, a steal): the voice ends at chokeEnd, a position, fading out
        // linearly over chokeFade before it, unless its own end comes first.
        double chokeEnd = std::numeric_limits<double>::infinity();
        float chokeFade = 0.0f;
        bool fading() const noexcept { return chokeEnd < std::numeric_limits<double>::infinity(); }
        int slot = 0;
        float gain = 0.0f;      // the left channel's (and both, without a layer pan)
        float gainRight = 0.0f; // the right channel's
        double ratio = 1.0;     // the layer's own pitch, times the slot's
        // The layer's window in the file's frames, when it has one: the slot's start and end
        // are fractions of it. windowLength < 0: the whole file, as a one-sample slot.
        double windowStart = 0.0, windowLength = -1.0;
        bool active = false;
        bool reverse = false;
        int note = -1;            // the MIDI note that started it, -1 for an audition
        juce::uint32 serial = 0;  // counts the voices started: the oldest has the lowest
        float offMs = 0.0f;       // its layer's own choke fade, 0: the kit's choke time
        int cut = 0;              // its layer's class within the slot (Layer::cut)
        // Shaped: its slot's (or layer's) amplitude envelope or its slot's pitch envelope is
        // on, and the renderer runs `shape` for it; otherwise it plays as it always has.
        bool shaped = false;
        bool looping = false; // its loop plays (VoiceLoop, beside it in voiceLoops)
        tavo::render::ShapeRun shape;
    };

    /** A looping voice's loop, in the frames its position counts (copy 0's in "Haute"), kept
        beside the voices (voiceLoops, at the same index) so that a voice stays as small as
        before. While a voice loops, its `position` runs on past the loop's end as if the file
        went on, and the frame heard is looped from it: so a span of any length reads what
        shorter spans read. A sustain loop ends at the note-off; a fade ends either. */
    struct VoiceLoop
    {
        double start = 0.0, length = 0.0;
        bool sustain = false;

        /** A position as heard: within the loop once past its end. */
        double looped (double at) const noexcept
        {
            if (at < start + length)
                return at;

            const double within = start + std::fmod (at - start, length);
            return within < start + length ? within : within - length;
        }
    };

    /** Parameter key words; a word's position is its key index. */
    static const char* const keys[numKeys];
    enum Key { volumeKey, panKey, cutoffKey, resonanceKey, startKey, endKey, fadeKey, muteKey, soloKey, reverseKey, pitchKey };

    static const juce::StringArray slotNames;
    static const int notes[numSlots]; // the default note of each slot

    /** The slot of every General MIDI drum note, from firstGeneralMidiNote on (DrumProcessorNotes.cpp). */
    static constexpr int firstGeneralMidiNote = 35;
    static constexpr int numGeneralMidiNotes = 47; // 35 to 81
    static const int generalMidiSlots[numGeneralMidiNotes];

    /** The extensions of the files that the browser lists and drops take, in any letter
        case. Only for choosing files: the loader goes by a file's content. */
    static constexpr const char* sampleExtensions = "wav;wave;aif;aiff;aifc;flac;ogg";

    /** Error texts returned by load. */
    static const juce::String unreadableText;
    static const juce::String readFailedText;

    static constexpr const char* stateType = "TAVO_DRUM_BOX";

    //==============================================================================
    DrumProcessor();
    ~DrumProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    /** The ID of a slot parameter: "3_cutoff". */
    static juce::String id (int slot, const juce::String& key);

    /** Live plain value of a slot parameter; 0 for an unknown key. Lock-free, any thread. */
    float value (int slot, const char* key) const noexcept;

    /** Decodes a file (without the lock) and installs it in a slot (under it).
        Returns "" on success or one of the two error texts. Never on the audio thread. */
    juce::String load (int slot, const juce::File& file);

    /** A decoded sample, or the error text load returns when there is none. */
    struct Decoded
    {
        SamplePtr sample;
        juce::String error;
    };

    /** Decodes a sample file (SampleFile), or takes the sample that a slot of any processor
        in this process already holds for the same unchanged file: same full path, size,
        and modification and change times at the file system's full precision. The cache
        behind it only watches the samples (weak references): it keeps none alive. Any
        thread but the audio thread, without the lock. */
    static Decoded decode (const juce::File& file);

    /** Decodes several files at once, on up to as many threads as there are cores (the
        caller's among them); an empty file gives an empty result. Returns when all are done. */
    static std::vector<Decoded> decodeAll (const std::vector<juce::File>& files);

    /** Records the browsing folder of one slot, or of all slots for a negative slot. */
    void setSampleFolder (const juce::File& folder, int slot);

    /** The playback quality: "Standard" (linear interpolation, false) or "Haute" (true):
        samples converted to the host's rate and a band-limited interpolator for pitch.
        Switching makes or drops every slot's copies, on the caller's thread (never the
        audio thread). New notes take the new mode; sounding notes finish in "Standard"
        when "Haute" is switched on, and go on in "Standard" from the next block when it
        is switched off (their copies are released). Stored in the state document as
        quality="high" in "Haute" only. */
    void setHighQuality (bool high);
    bool isHighQuality() const noexcept { return highQuality.load(); }

    /** Brings one slot's high-quality copies in line with its sample, the host's rate and
        the mode: makes them (without the lock) or drops them. Called after a load or a
        restore installs a sample, and by prepareToPlay. Never on the audio thread. */
    void convertSlot (int slot);

    /** Starts one voice: the layer chooseLayer picks for the note (negative: an audition,
        any note) and the velocity (0 to 1); a voice in a choke group fades the voices of the
        group's other slots from this frame on, and the slot's voice limit and self-choke
        fade its own (allocateVoice). Audio thread only, with `lock` held by processBlock. */
    void trigger (int slot, float velocity, int note = -1) noexcept;

    /** Starts one voice of one layer (an index below the slot's layer count), as trigger
        does once it has chosen it: shaped by the slot's VoiceShape (the layer's own envelope
        in place of the slot's when on) and the velocity's amounts; `note` is the MIDI note
        that a note-off releases it by (-1: none). Audio thread only, with `lock` held by
        processBlock. */
    void play (int slot, int layer, float velocity, int note = -1) noexcept;

    /** A note-off: the release of the slot's voices in "Gate" that the note started (the
        others play on). Audio thread only, with `lock` held by processBlock. */
    void release (int slot, int note) noexcept;

    /** Alternates start again from their first turn, and "Aléatoire" from its seed: at
        prepareToPlay and on all-sound-off, so that a render is the same every time. Under `lock`. */
    void restartAlternates() noexcept;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The document of a state block (host state or kit file), or nothing when the bytes
        are not one of ours. Safe on any bytes. */
    static std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes);

    //==============================================================================
    // Unsaved work (DrumProcessorKits.cpp and the window's kit code).

    /** The state as a kit file holds it: the host's state without the unsaved mark. */
    void getKitState (juce::MemoryBlock&);

    /** Whether the kit has changes that no kit file holds, or was never saved (the window's
        "*"). Kept in the host's state ("unsaved"), only when set, so that it survives a
        restart or a host's restore; a restore sets it from there. The window sets it;
        any thread reads it. */
    std::atomic<bool> unsavedKit { false };

    /** A kit with unsaved changes that the window replaced (opening, importing or starting
        a kit), kept whole, to be brought back by the kit menu's "Revenir à": its state
        block, unsaved mark included, and its name. Empty when there is none. Message thread. */
    struct KeptKit
    {
        juce::MemoryBlock state;
        juce::String name;
    };

    KeptKit keptKit;

    //==============================================================================
    /** Opens a kit file: its state is restored as a host state is, named and placed by where
        the file is now (whatever it stored), so that samples that moved with it are found
        beside it. Returns "" or "Kit illisible" / "Format de kit invalide"; a refused file
        changes nothing. The editor and the command-line renderer both open kits here. */
    juce::String openKit (const juce::File& kitFile);

    /** Imports a Hydrogen kit (a kit folder, drumkit.xml or .h2drumkit), an SFZ file or a
        SoundFont's preset (`preset`: SoundFont::findPreset's choice) in place of the current
        kit (KitImport): every placed instrument's samples, decoded in
        parallel, fill the slots; the note map, the slots' levels, pans and filters follow the
        source, and the kit takes its name. Nothing on disk changes but the imports folder an
        archive is unpacked into (KitArchive::importsFolder). Returns true when anything came in; `status` then says
        what did and what did not, and otherwise why nothing did (the current kit is then
        unchanged). Never on the audio thread. */
    bool importKit (const juce::File& source, juce::String& status, const juce::String& preset = {});

    /** importKit in two steps, for a window that stays free while a large kit loads.
        prepareImport reads and places the kit and decodes its samples, on any thread but the
        audio thread, touching no processor: `progress` (may be null) rises from 0 to 1 as it
        goes, and `cancelled` (may be null), once true, makes it stop and return null at the
        next batch of samples. installImport then fills the slots from what it prepared, on
        the message thread, and returns what importKit returns. */
    struct PreparedImport; // DrumProcessorImport.cpp
    static std::shared_ptr<PreparedImport> prepareImport (const juce::File& source, const juce::String& preset = {},
                                                          std::atomic<float>* progress = nullptr,
                                                          const std::atomic<bool>* cancelled = nullptr);
    bool installImport (PreparedImport& prepared, juce::String& status);

    /** Where a restore looks for a sample that is no longer at its saved path, by its exact
        file name: "<kit folder>/<kit name> Samples", the kit folder, then the slot's own
        sample folder. The first existing file, or the empty file when there is none. */
    static juce::File findMovedSample (const juce::String& path, const juce::String& kitFolder,
                                       const juce::String& kitName, const juce::String& slotFolder);

    /** The message of a slot whose saved sample was found nowhere (not at its path, not
        where findMovedSample looks): "Sample introuvable : <file name>". A file that is
        there but cannot be read keeps the load's own text. */
    static juce::String missingText (const juce::String& path);

    /** The folder beside a kit file that holds the copies of its samples. */
    static juce::File samplesFolderOf (const juce::File& kitFolder, const juce::String& kitName);

    /** How many samples the last restore found in another place than their saved path; the
        editor takes the count back (exchange with 0) to say so once in its status line. */
    std::atomic<int> foundSamples { 0 };

    /** Counts the finished restores (host states and kits): the window takes the state a
        restore leaves as the kit opened, with no change to show. */
    std::atomic<juce::uint32> restores { 0 };

    /** After the main output "Stereo", one optional stereo output per slot, named after it
        and off by default; a slot whose output the host enables plays there and no longer
        in the main pair. Not in the LV2 plug-in, whose wrapper enables every bus. */
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processorLayoutsChanged() override;

    /** As an Audio Unit the plug-in starts with its main output only (the wrapper enables
        every bus, and an AU host that renders only the first element would lose the slots
        on the others); the host may add the slots' outputs, in slot order, as elements. */
    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    bool canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties&) override;

    /** Per slot, the first of the two channels of its own output in the process buffer (in
        the standalone app: on the device), or -1 while it plays in the main pair: the layout as it stands, for the editor, written
        on whichever thread changes the layout. The renderer follows the layout only from
        the next prepareToPlay. */
    std::array<std::atomic<int>, numSlots> ownOutputs;

    /** The first channels of the slots' own outputs in a layout (-1: main pair). */
    std::array<int, numSlots> ownOutputChannels() const;

    /** The standalone app plays a slot's own output on the device's outputs of that slot,
        whichever other slots have theirs (StandalonePlayer): 0-based first channel, Kick
        on 2-3 ("3-4"), Perc on 20-21. There `ownOutputs` shows this channel, not the one
        in the process buffer. */
    static constexpr int standaloneChannel (int slot) noexcept { return 2 * (slot + 1); }

    //==============================================================================
    /** Which MIDI note plays which slot, and the learning of a note (NoteMap), on the
        default notes of `notes`. The functions below are the map's, under the names the
        rest of the program knows them by. */
    NoteMap noteMap { notes, numSlots };

    /** The slot a note plays, or -1 when it plays none. Lock-free, any thread. */
    int slotOfNote (int note) const noexcept { return noteMap.slotOf (note); }

    /** Sends a note to a slot, taking it from any other, or to no slot with -1.
        Out-of-range notes and slots are ignored. Any thread but the audio thread. */
    void setNoteSlot (int note, int slot) noexcept { noteMap.setSlot (note, slot); }

    /** The notes that play a slot, ascending. */
    juce::Array<int> notesOf (int slot) const { return noteMap.notesOf (slot); }

    /** The default map: the ten notes of `notes`, and no other note plays. */
    void setDefaultNotes() noexcept { noteMap.setDefault(); }
    bool hasDefaultNotes() const noexcept { return noteMap.isDefault(); }

    /** Every General MIDI drum note (35 to 81) to its slot in generalMidiSlots; the other
        notes keep their slots. */
    void setGeneralMidiNotes() noexcept { noteMap.assign (firstGeneralMidiNote, generalMidiSlots, numGeneralMidiNotes); }

    /** The map as the state's `notes` attribute writes it: every note that plays a slot,
        as "note:slot" pairs in ascending note order ("35:0 36:0 38:1"). */
    juce::String notesText() const { return noteMap.text(); }

    /** Sets the map from notesText's form; a damaged text gives the default map. */
    void setNotesFromText (const juce::String& text) { noteMap.setFromText (text); }

#if JUCE_VERSION >= 0x080005
    /** The name of the slot a note plays, on every channel; JUCE's VST3 wrapper gives hosts
        these as the pitch names of its program list. Any thread but the audio thread. */
    std::optional<juce::String> getNameForMidiNoteNumber (int note, int midiChannel) override;
#endif

    /** Makes a slot listen for the next note-on that reaches processBlock, or nobody with -1.
        The audio thread plays the listening slot with that note and hands the note over
        through an atomic; takeLearnedNote puts it into the map. Message thread. */
    void learnNote (int slot) noexcept { noteMap.learn (slot); }
    int learningSlot() const noexcept { return noteMap.learningSlot(); }

    /** Puts the note last learned by the audio thread into the map. Returns the note, or -1
        when none was waiting. Any thread but the audio thread. */
    int takeLearnedNote() noexcept { return noteMap.takeLearned(); }

    //==============================================================================
    /** What the window shows of the sound: written by the audio thread as plain atomics
        (no lock, no allocation), read by the editor on its timer. */
    struct Activity
    {
        std::atomic<juce::uint32> hits { 0 };  // note-ons that started a voice of the slot, ever
        std::atomic<float> velocity { 0.0f };  // of the latest of them, 0 to 1
        std::atomic<float> peak { 0.0f };      // highest level since the editor took it (exchange with 0), after
                                               // volume, pan, mute and solo, on whichever output the slot plays
        std::atomic<float> playhead { -1.0f }; // where the slot's most recent voice is in the sample, 0 to 1;
                                               // -1 when it has stopped
    };

    std::array<Activity, numSlots> activity;
    std::array<std::atomic<float>, 2> mainPeak {}; // the main pair's highest levels since the editor took them

    /** How many windows read the peaks and playheads above: while none does, the audio
        thread neither takes nor writes them (hits and velocity it always keeps, so that a
        window opened later knows what came before it). Each window counts itself in for
        its lifetime with a Watch. */
    std::atomic<int> watchers { 0 };

    struct Watch
    {
        explicit Watch (DrumProcessor& p) noexcept : processor (p) { processor.watchers.fetch_add (1); }
        ~Watch() { processor.watchers.fetch_sub (1); }
        Watch (const Watch&) = delete;
        Watch& operator= (const Watch&) = delete;
        DrumProcessor& processor;
    };

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    std::array<Track, numSlots> tracks;
    juce::CriticalSection lock;
    std::atomic<float>* chokeAllHandle = nullptr;
    std::array<std::array<std::atomic<float>*, numKeys>, numSlots> handles {};
    std::array<Voice, numVoices> voices;
    std::array<VoiceLoop, numVoices> voiceLoops {}; // each voice's, while it loops
    VoiceLoop& loopOf (const Voice& v) noexcept { return voiceLoops[(size_t) (&v - voices.data())]; }
    const VoiceLoop& loopOf (const Voice& v) const noexcept { return voiceLoops[(size_t) (&v - voices.data())]; }

    /** The frame a voice is heard at: its position, looped while it loops. */
    double heardPosition (const Voice& v) const noexcept { return v.looping ? loopOf (v).looped (v.position) : v.position; }

    /** A voice's loop ends: it plays on from the frame heard now. */
    void endLoop (Voice& v) noexcept
    {
        v.position = heardPosition (v);
        v.looping = false;
    }
    juce::uint32 voicesStarted = 0; // the last Voice::serial given; under `lock`
    std::array<juce::dsp::StateVariableTPTFilter<float>, numSlots> filters;
    double rate = 44100.0;
    std::atomic<bool> highQuality { false };
    std::atomic<float> chokeMs { defaultChokeMs }; // the kit's choke time
    juce::Random alternateRandom; // "Aléatoire"'s draws; audio thread, and whoever holds `lock`

    // The controllers: the kit's settings (under `lock`); per channel the last values, per
    // channel and note the velocity of the last note-on (for its release strokes), and the
    // channel of the MIDI event being handled, whose values the strokes it starts read.
    // Audio thread, and whoever holds `lock`; back to the initial values by resetControllers.
    Controllers controllers;
    std::array<ControllerValues, numMidiChannels> controllerValues;
    std::array<std::array<juce::uint8, 128>, numMidiChannels> noteVelocities {};
    int eventChannel = 0;

    /** Every channel's controllers to their initial values (the keyswitch to the first
        articulation), the remembered velocities forgotten: at prepareToPlay, all sound off,
        reset all controllers, and when the settings change. Under `lock`. */
    void resetControllers() noexcept;
    VoiceShape::Humanizer humanizer; // the kit's; under `lock`

    /** Counts the changes of the tracks' layers, `folder`, `message` and settings. Whoever writes one
        of them does so under `lock` and then adds one, before letting go of the lock; a
        reader that finds the count unchanged may keep its earlier copies without taking
        the lock (the editor's poll, state saves), so it never makes the audio thread give
        up a block while nothing changes. */
    std::atomic<juce::uint32> trackChanges { 0 };

    /** Guards the root of `parameters.state`, which a restore on the host's thread replaces
        while the message thread may be reading the kit properties: hold it to read or write
        that tree's properties outside the framework. Never taken by the audio thread, and
        never held while waiting for `lock`'s other users (only `lock` may be taken inside it). */
    juce::CriticalSection stateLock;

    /** The scale of this instance's last window, 0 before the first: a window opened again
        while the host keeps the instance opens as it was. Not part of the state. Message thread. */
    float windowScale = 0.0f;

    /** A property of the parameter state's root ("kitName", "kitFolder"), read under `stateLock`. */
    juce::var stateProperty (const juce::Identifier& name, const juce::var& fallback = {}) const;

private:
    /** The state block, with the unsaved mark or without (getStateInformation, getKitState). */
    void writeState (juce::MemoryBlock&, bool unsavedMark);

    /** The file a restore decodes for a slot's saved path: the path itself, or, when no file
        is there any more, the first place findMovedSample finds (then `moved` is set). The
        empty file when the path is not absolute or the sample is found nowhere. */
    static juce::File locateSaved (const juce::String& path, const juce::String& slotFolder,
                                   const juce::String& kitFolder, const juce::String& kitName, bool& moved);

    /** Makes decoded layers the slot's (an empty list: none), under the lock: its voices
        stop, its layers, message and turns are set, and the previous layers are released
        after the lock; then its copies are made in "Haute". */
    void installLayers (int slot, std::vector<Layer> layers, const juce::String& message);

    // The slots' texts as the last state save copied them, at `savedChanges`; under `stateLock`.
    juce::uint32 savedChanges = 0;
    bool savedAny = false;
    std::array<SlotText, numSlots> savedSlots;
    Controllers savedControllers;
    VoiceShape::Humanizer savedHumanizer; // the kit's humanizer as that save copied it

    /** The block renderer and its working memory (engine/render/Renderer.h). It renders
        span by span between MIDI events and keeps the running memory of the ten filters in
        a bank of its own, computed exactly as `filters` would: `filters` keep each slot's
        settings (type, rate, cutoff, resonance), the bank their state. Audio thread, and
        whoever holds `lock` to reset it. */
    struct Renderer;
    struct RendererDeleter
    {
        void operator() (Renderer*) const noexcept;
    };

    /** Per slot, the voice that trigger started last, for the playhead. Audio thread. */
    std::array<int, numSlots> latestVoice;
    bool playheadsShown = false; // whether a playhead may hold something other than -1
    void showActivity (const juce::AudioBuffer<float>&) noexcept;

    static Renderer* createRenderer();
    /** Fades the voices of the other slots in `slot`'s choke group (and its own, for a
        stroke that only chokes) over each voice's choke time (its layer's own, else the
        kit's), from their positions now (RendererVoices.cpp). Audio thread, under `lock`. */
    void chokeGroup (int slot, bool ownSlotToo = false) noexcept;

    /** What the block loop does with a MIDI event before its note-on and all-sound-off
        branches (DrumProcessorControls.cpp): keeps a controller's value and starts the
        layers it triggers, takes a keyswitch, plays the release strokes of a note-off.
        Returns true when the event is used up: controller changes (but those that stop all
        sound) and keyswitch notes. Audio thread, under `lock`. */
    bool takeControl (const juce::uint8* data, int size) noexcept;

    /** play, for a stroke that no note holds (a controller's, a release's): the voice it
        starts belongs to no note, so that no note-off ends it. */
    void playUnbound (int slot, int layer, float velocity) noexcept;

    /** Fades a voice from its position now to silence over `frames` host frames, from the
        level its fades give it now (a choke, a steal): it ends then, or sooner if it would
        anyway (RendererVoices.cpp). Either way its chokeEnd is then finite: it is fading. */
    void fadeVoice (Voice&, double frames) noexcept;

    /** A voice's level now: its larger channel gain times its fade-out at its position (its
        first millisecond's fade-in left out). Cheap: no sample is read. */
    float levelNow (const Voice&) const noexcept;

    /** The kit's choke time in host frames: every choke and steal fades over it. */
    double chokeFrames() const noexcept { return (double) chokeMs.load() * 0.001 * rate; }

    /** The voice a new stroke of `slot` takes, with its serial and note set (DrumProcessor.cpp):
        the slot's self-choke and voice limit fade its own voices first; then the free voice
        with the lowest index, or voice 0 when all are sounding (cut at once). */
    Voice& allocateVoice (int slot, int note) noexcept;

    /** The humanizer's queue empties and its generator starts again from its seed, as the
        alternates do (Renderer.cpp). Audio thread, and whoever holds `lock`. */
    void restartHumanizer() noexcept;
    std::atomic<int> humanizerLatency { 0 };

    /** The slot a note-on plays, or -1; a listening slot learns the note here. Audio thread. */
    int slotForNoteOn (int note) noexcept { return noteMap.slotForNoteOn (note); }

    static BusesProperties buses();
    void setOwnOutputs (const std::array<int, numSlots>& firstChannels) noexcept; // under `lock`
    void resetFilters (double sampleRate, int maximumBlockSize);
    void clearFilterMemory() noexcept; // with `filters`' reset: a choke, a preparation
    void renderBlock (juce::AudioBuffer<float>&, const juce::MidiBuffer&) noexcept;
    /** What a stroke's shape tells the renderer: the velocity's move of the slot's cutoff, in
        octaves (its latest stroke's), and whether its voice is shaped (Renderer.cpp). */
    void noteShape (int slot, float cutoffOctaves, bool shaped) noexcept;

    std::unique_ptr<Renderer, RendererDeleter> renderer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumProcessor)
};

namespace tavo::render
{
// For the tests and benchmarks: processors made after a call with false use the
// four-lane kernels even where the eight-lane ones could run, so that both are checked
// on one machine.
void allowWideVectors (bool allowed) noexcept;

// For the tests: how many times this process has made the "Haute" interpolator's rows for
// a stretch (all of them before any audio thread reads one: never while rendering).
int interpolatorRowsMade() noexcept;
} // namespace tavo::render
