// The block renderer: its working memory, and the rules that keep its output that of the
// plain frame-by-frame loop.
#pragma once

#include "engine/DrumProcessor.h"
#include "engine/render/FilterBank.h"
#include "engine/render/HauteReader.h"
#include "engine/render/NoteQueue.h"
#include "engine/render/Routing.h"

#include <limits>

// Block rendering. The result is, bit for bit, that of the plain frame-by-frame loop (kept
// in the tests as the reference): per frame, every active voice in index order adds
// envelope × interpolated sample × gain to its slot's sum, starting from 0; each slot's
// sum goes through the slot's filter; the slots are added to the output in slot order.
// The work is arranged differently, never the arithmetic (no fused multiply-add either):
//
// - Spans. MIDI events, and the notes the humanizer holds back (played at their frame,
//   before the events of that frame), split the block into spans; within a span no voice
//   starts, so the voices are rendered one after the other over the whole span
//   (voice-major) into per-slot sums, still in index order per slot, which keeps every
//   sum's order of additions. Start, end, fade, volume, pan, mute and solo are read once
//   per span: a change made by another thread during a block may act a few frames later
//   in it.
// - Positions advance by the same sequential double additions as frame by frame; the
//   chains of up to sixteen voices (eight without AVX2) are interleaved so that their
//   latencies overlap.
// - Voices run four frames per vector (SSE2), or eight where the processor has AVX2;
//   interpolation reads frames k and k + 1 with one 64-bit load. Frames whose read
//   position needs clamping or falls on the last frame go one by one. The voice kernel
//   and the bank's pass below are each written once over the vector width (VoiceKernel.h,
//   BankPass.h) and compiled once per width, each copy with its own instruction set's
//   operations, so that both widths do the same arithmetic in the same order.
// - Envelope. Within a span the fade-in gain never falls and the fade-out gain never
//   rises, so each voice has one run of frames where both are exactly 1; there the
//   envelope product is skipped, since 1 × x is x.
// - Shaped voices (an amplitude or a pitch envelope on: `Voice::shaped`) follow the same
//   path with two additions, neither of which an unshaped voice meets. Their envelope's
//   levels for the span are made first (ShapeRun, per frame, from the frames since the
//   note-on) and multiply the gains, in the kernels and the "Haute" reader alike:
//   (fade-out × fade-in) × sample × (level × gain); where both fades are 1, sample ×
//   (level × gain). Where a level holds over the whole span (a hold, a sustain) no levels
//   are made: the gains take it, and the unshaped kernels give the same bits. While a
//   voice's pitch envelope bends, its positions are a row of its own after those of its
//   group's other voices, each frame's made at once from the start of its cell of pitch
//   ratios (ShapeRun::positions); the group's voices then play in index order, so that
//   every slot still adds its voices in the same order. In "Haute" a bending voice reads,
//   a cell at a time (ShapeRun::cell frames, counted from its note-on), the copy and rows
//   for the highest ratio it reaches there. A velocity's move of a cutoff changes the
//   slot's coefficients at the frame of its stroke. All of it carries over from span to
//   span, so that blocks of any size give the same output.
// - Filters. A bank of its own runs the ten state-variable low-passes with the same
//   operations in the same order as juce::dsp::StateVariableTPTFilter, all twenty channel
//   chains side by side in one frame loop, so that their recursions overlap, and mixes
//   each frame there, slot after slot. At a frame without input a chain's tiny memory
//   values become +0 (settle() in FilterBank.h), so a filter that has played comes back
//   to rest.
//   The bank takes that rule's extra steps only in spans where it could change something.
//   Without input (a sum of exactly +0) a filter whose memory is a fixed point of its
//   recursion (exact zero, or a value too large for the rule that rounding leaves
//   unchanged) outputs the same value at every frame: when every pair of slots is in that
//   state the bank does not run, the pairs are mixed as constants, and a pair at rest adds
//   +0, which changes nothing but a -0 into +0.
// - "Haute". A voice with copies (`Voice::converted`) reads the copies made at the host's
//   rate: its positions are frames of copy 0 and advance by the pitch ratio alone; start
//   and end are the file's frames times the copies' scale. Where every read falls on a
//   whole frame (pitch 0 from a whole start frame) the voice kernels read it, as they
//   would any sample; elsewhere the band-limited interpolator (sinc::Reader) does, in one
//   piece of code for both vector widths, so that "Haute" does not depend on them either.
//   Its rows for every stretch it may read at (a grid of them) are made once per process,
//   before any audio thread reads them: a change of pitch only picks other rows. A slot
//   whose cutoff is at its maximum passes its sum by the filter straight into the mix
//   (before the bank adds the others), flat to the top of the band, with a crossfade in and
//   out so that moving the cutoff never makes a step; the filter runs on what is left to it.
// - Own outputs. When the host enables a slot's own output bus, the same passes of the bank
//   route each frame's lane contributions (side × volume × filtered sum, the same products
//   as in the plain mix) as they go: into the main pair, in slot order as ever, for the
//   slots without an output of their own (the others' lanes are +0 there, or the main pair
//   is left alone when no slot plays in it), and into each other slot's own pair (the
//   eight-lane passes: eight frames at a time, the lanes turned into rows of frames). The
//   sums are the same as the plain mix's; only a slot that plays elsewhere leaves the main
//   pair, as a muted slot adds nothing but a zero there. The passes' shortcuts for a bank
//   that mostly rests hold here too. The default layout takes the passes without routing.
//
// Audio thread only, with `lock` held; nothing here allocates, waits or throws.

namespace tavo::render
{
constexpr int maxSpan = 512;                           // frames per span at most
constexpr int positionGroup = 16; // chains of read positions made together at most (eight without AVX2)
constexpr int overhang = 8; // a last group of frames may reach this far past its span
} // namespace tavo::render

struct DrumProcessor::Renderer
{
    /** What a pair's memory does without input. */
    enum class Memory : unsigned char
    {
        rest,   // every lane ±0: outputs +0, memory becomes +0
        steady, // a fixed point: outputs `steadyOut`, memory unchanged
        moving  // anything else: the recursion has to run
    };

    // The filter bank: memory and coefficients per lane (the lanes past the last slot
    // stay zero), and the settings the coefficients were made from (NaN: not made yet).
    alignas (32) float s1[tavo::render::numLanes] {};
    alignas (32) float s2[tavo::render::numLanes] {};
    alignas (32) float g[tavo::render::numLanes] {};
    alignas (32) float gR2[tavo::render::numLanes] {};
    alignas (32) float h[tavo::render::numLanes] {};
    alignas (16) float steadyOut[tavo::render::numLanes] {};
    Memory memory[tavo::render::numPairs] {};
    float cutoffSet[numSlots], resonanceSet[numSlots];
    double rateSet[numSlots];

    float pitchSet[numSlots];
    double pitchRatio[numSlots];
    int copyRead[numSlots]; // "Haute": the copy that the slot's pitch reads, and the
    const tavo::render::sinc::Phases* phaseRows[numSlots]; // interpolator's rows for the stretch there
    const tavo::render::sinc::Grid& rowGrid;
    float panSet[numSlots]; // the pan the side gains were made from (NaN: not made yet)

    const bool wide; // AVX2 kernels

    // One span's working memory (zeroed once, so that the lanes a last group of frames
    // carries past its span only ever hold finite values). The rows of sums and positions
    // are `rowLength` apart, as close as the span allows, so that short spans touch little memory.
    alignas (32) float sumMemory[numSlots * 2 * (tavo::render::maxSpan + tavo::render::overhang)] {};
    bool fed[numSlots] {};
    alignas (32) double positionMemory[tavo::render::positionGroup * (tavo::render::maxSpan + tavo::render::overhang)] {};
    alignas (32) float inputMemory[tavo::render::numGroups * 8 * tavo::render::maxSpan] {};
    int stale[numSlots] {}; // per slot: how many of its first frames in inputMemory may not be +0
    int rowLength = tavo::render::maxSpan + tavo::render::overhang;
    alignas (32) float silence[8 * tavo::render::maxSpan] {};
    alignas (32) float side[tavo::render::numLanes] {};
    alignas (32) float volume[tavo::render::numLanes] {};
    alignas (32) float discard[2][tavo::render::maxSpan] {};
    alignas (32) float constantOut[tavo::render::numLanes] {};
    bool runs[tavo::render::numPairs] {}, adds[tavo::render::numPairs] {};
    int active[numVoices];
    int numActive = 0;

    // Per active voice, whether its pitch envelope still bends (its positions are then a
    // chain of its own, made between the groups of the others, in index order as ever) and
    // how many do; the working row of one shaped voice at a time: its envelope's levels
    // over the span.
    bool bends[numVoices] {};
    int numBent = 0;
    bool shapedSounding = false; // a shaped stroke was played, and its voice may still sound
    std::int64_t spanBorn = 0;   // the shaped voice being rendered: its frames from note-on to this span
    alignas (32) float shapeGains[tavo::render::maxSpan + tavo::render::overhang] {};

    // Per slot, the factor by which the velocity of its latest stroke moves the cutoff (1:
    // none; `cutoffSet` then holds the knob's cutoff the coefficients were made from, before
    // the factor); `cutoffMoved` when a stroke changed a factor, so that its filter follows
    // from that frame on; `cutoffScaled` while any factor is not 1.
    float cutoffScale[numSlots];
    bool cutoffMoved = false, cutoffScaled = false;

    void setCutoffScale (int slot, float scale) noexcept
    {
        cutoffScale[slot] = scale;
        cutoffSet[slot] = std::numeric_limits<float>::quiet_NaN(); // made again
        cutoffMoved = true;
        cutoffScaled = false;

        for (auto c : cutoffScale)
            cutoffScaled = cutoffScaled || c != 1.0f;
    }

    // The window's meters: whether one reads them in this block, and per slot the highest
    // level heard in it so far (published once at its end).
    bool metering = false;
    float heard[numSlots] {};

    // "Haute" takes a slot's filter out of its path while the cutoff is at its maximum, over
    // a crossfade of `dryFrames` frames each way: the slot puts out LP((1 - d) x) + d x,
    // d = dryCount / dryFrames, which moves one step towards `dryTarget` (0, or dryFrames)
    // per frame, whatever the spans.
    int dryCount[numSlots] {};
    int dryTarget[numSlots] {};
    int dryFrames = 1;

    // Own outputs, as the last preparation found them: per slot the first of its two
    // channels in the process buffer, or -1 when it plays in the main pair.
    int ownChannel[numSlots];
    bool anyOwn = false;

    // The humanizer: its notes on their way, and its own generator (the same seed in every
    // instance).
    tavo::render::NoteQueue queue;
    juce::Random humanRandom;

    /** A note-on or note-off that reaches a slot while the humanizer is on (or its queue
        holds notes): its velocity and time drawn (on top of the latency the host is told),
        it plays at once when due now or when the queue is full, else at its frame. `at`:
        its frame in the block. */
    void holdNoteOn (DrumProcessor&, int slot, int channel, int note, float velocity, int at) noexcept;
    void holdNoteOff (DrumProcessor&, int slot, int channel, int note, int at) noexcept;
    static void play (DrumProcessor&, const tavo::render::NoteQueue::Event&) noexcept;

    /** A draw of the standard normal distribution from the humanizer's generator. */
    double normal() noexcept;

    Renderer();

    /** The copy for a playback ratio: the smallest one that it reads at less than two
        frames per frame, so that its band holds all the output can carry. */
    void setCopy (int slot, double ratio) noexcept;
    void copyFor (double ratio, int& copy, const tavo::render::sinc::Phases*& rows) const noexcept;

    static bool useWideVectors() noexcept;

    /** How far a voice's position moves per output frame: "Haute" reads copies made at
        the host's rate. */
    double step (const DrumProcessor& p, const Voice& v) const noexcept
    {
        // A layer's own pitch (v.ratio, 1 when none) multiplies last: times 1 leaves the step as it was.
        return (v.converted != nullptr ? pitchRatio[v.slot] : (v.sample->sampleRate / p.rate) * pitchRatio[v.slot]) * v.ratio;
    }

    /** The same at this moment's pitch setting, whether or not this block's set-up has
        come to the voice's slot yet (a fade started by an audition of an earlier slot):
        the ratio the set-up makes of it, to the bit. */
    double stepNow (const DrumProcessor& p, const Voice& v) const noexcept
    {
        const float pitch = p.handles[(size_t) v.slot][DrumProcessor::pitchKey]->load();
        const double ratio = pitch == pitchSet[v.slot] ? pitchRatio[v.slot]
                           : std::abs (pitch) < 0.005f ? 1.0 : std::exp2 ((double) pitch / 12.0);
        return (v.converted != nullptr ? ratio : (v.sample->sampleRate / p.rate) * ratio) * v.ratio;
    }

    void clearMemory() noexcept
    {
        for (int s = 0; s < numSlots; ++s)
            if (cutoffScale[s] != 1.0f)
                setCutoffScale (s, 1.0f);

        std::fill (std::begin (s1), std::end (s1), 0.0f);
        std::fill (std::begin (s2), std::end (s2), 0.0f);
        std::fill (std::begin (memory), std::end (memory), Memory::rest);
    }

    /** The coefficients as StateVariableTPTFilter::update makes them, to the bit. */
    void setCoefficients (int slot, float cutoff, float resonance, double sampleRate) noexcept
    {
        const float gs = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
        const float r2 = static_cast<float> (1.0 / resonance);
        const float hs = static_cast<float> (1.0 / (1.0 + r2 * gs + gs * gs));

        for (int c = 0; c < 2; ++c)
        {
            g[2 * slot + c] = gs;
            gR2[2 * slot + c] = gs + r2;
            h[2 * slot + c] = hs;
        }

        cutoffSet[slot] = cutoff;
        resonanceSet[slot] = resonance;
        rateSet[slot] = sampleRate;

        // The fixed point, if any, belongs to the old coefficients.
        if (memory[slot / 2] == Memory::steady)
            memory[slot / 2] = Memory::moving;
    }

    /** Frames per row for a span of m frames: room for the tavo::render::overhang, in whole vectors. */
    void setRowLength (int m) noexcept { rowLength = (m + tavo::render::overhang + 7) / 8 * 8; }

    float* sums (int slot, int channel) noexcept { return sumMemory + (2 * slot + channel) * rowLength; }
    double* positions (int chain) noexcept { return positionMemory + chain * rowLength; }
    float* inputs (int group) noexcept { return inputMemory + group * 8 * tavo::render::maxSpan; }

    tavo::render::Step step (int pair) const noexcept
    {
        const int base = 4 * pair;
        return { tavo::render::loadLanes (g + base), tavo::render::loadLanes (gR2 + base), tavo::render::loadLanes (h + base) };
    }

    // Voices only start in play(), each with the next serial: while none has started since
    // the last look, every voice still sounding lies below the last one that look found
    // (`voiceBound`), and a look needs to go no further. Most spans of a block have no new
    // stroke, and the whole pool is 64 tests when nothing sounds at all.
    int voiceBound = numVoices;
    juce::uint32 startsSeen = 0;

    void findActiveVoices (const DrumProcessor& p) noexcept
    {
        numActive = 0;
        numBent = 0;

        const int bound = p.voicesStarted == startsSeen ? voiceBound : numVoices;
        startsSeen = p.voicesStarted;
        findActiveBelow (p, bound);
        voiceBound = numActive > 0 ? active[numActive - 1] + 1 : 0;
    }

    void findActiveBelow (const DrumProcessor& p, int bound) noexcept
    {
        if (! shapedSounding)
        {
            for (int v = 0; v < bound; ++v)
                if (p.voices[(size_t) v].active)
                    active[numActive++] = v;

            return;
        }

        // Which of them bend, in the same pass, until no shaped voice is found among them
        // after a shaped stroke.
        bool any = false;

        for (int v = 0; v < bound; ++v)
        {
            const auto& voice = p.voices[(size_t) v];

            if (voice.active)
            {
                any = any || voice.shaped;
                const bool bent = voice.shaped && voice.shape.bends();
                bends[numActive] = bent;
                numBent += bent ? 1 : 0;
                active[numActive++] = v;
            }
        }

        shapedSounding = any;
    }

    bool anyMoving() const noexcept
    {
        for (auto m : memory)
            if (m == Memory::moving)
                return true;
        return false;
    }

    void readMixing (const DrumProcessor&, int pair, bool anySolo) noexcept;
    void renderVoices (DrumProcessor&, int m) noexcept;
    void renderActiveVoices (DrumProcessor&, int m) noexcept;
    template <bool anyBent>
    void renderGroup (DrumProcessor&, int m, int first, int count) noexcept;
    void renderVoice (DrumProcessor&, Voice&, double* positions, int m, bool bending = false) noexcept;
    template <bool looping>
    TAVO_ALWAYS_INLINE void renderVoiceAs (DrumProcessor&, Voice&, double* positions, int m, bool bending) noexcept;
    TAVO_NEVER_INLINE void renderLoopingVoice (DrumProcessor&, Voice&, double* positions, int m, bool bending) noexcept;
    // What a voice plays from over a span, beside its positions and span.
    struct Source
    {
        const Converted* high;                 // its copies in "Haute", or null
        const juce::AudioBuffer<float>& data; // copy 0, or the file
        float* sumLeft;
        float* sumRight;
        float gain, gainRight;
        const float* shape; // per frame levels, or null
        bool bending;
    };

    // The frames [from, to) of a voice whose positions grow over them, into its slot's sums;
    // and a looping voice's frames, run by run between the wraps of its positions.
    TAVO_ALWAYS_INLINE void playRun (Voice&, const tavo::render::VoiceSpan&, const double* positions, int from, int to, const Source&) noexcept;
    TAVO_NEVER_INLINE void playLooped (Voice&, const tavo::render::VoiceSpan&, const double* positions, int played, const Source&) noexcept;
    struct ShapeSpan
    {
        const float* levels; // per frame, or null: then `level` holds over the span
        float level;
    };

    TAVO_NEVER_INLINE ShapeSpan shapeSpan (Voice&, const double* positions, int& played) noexcept;
    void runFilters (float* left, float* right, int m, const tavo::render::Routes* routes = nullptr) noexcept;
    bool silentSlotsMove() const noexcept;
    void classify (int pair) noexcept;
    void passFiltersBy (const DrumProcessor&, const tavo::render::Routes*, float* left, float* right, int m, bool anySolo) noexcept;
    void filterAndMix (const DrumProcessor&, float* left, float* right, int m, bool anySolo) noexcept;
    void filterAndRoute (const DrumProcessor&, const tavo::render::Routes&, float* left, float* right, int m, bool anySolo) noexcept;
    bool findRoutes (juce::AudioBuffer<float>&, tavo::render::Routes&) const noexcept;
    void publishPeaks (std::array<Activity, numSlots>&) noexcept;
};
