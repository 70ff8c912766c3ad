#pragma once

#include "engine/VoiceShape.h"

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/** A voice shape's parts as the state and kit documents write them: short texts of
    "name:value" words, each word written only where its value is not the default, so that
    a default part is the empty text (and its attribute is left out).

        envelope       "gate attack:0.005 decay:0.3 sustain:0.5 release:0.2 decayCurve:1"
                       its mode first ("oneshot" or "gate"), "off" when it is switched off
                       but keeps values; then delay, attack, hold, decay, release (seconds),
                       sustain (0 to 1), attackCurve, decayCurve, releaseCurve (0 to 1)
        pitchEnvelope  "depth:-12 attack:0 decay:0.06 curve:0.5"  (semitones, seconds, 0 to 1)
        velocityTo     "pitch:2 cutoff:1 startMs:10 decay:0.5"    (semitones, octaves, ms, share)
        voices         "limit:4 steal:quietest selfChoke:1"
        human          "0.5"
        humanize       "velocity:0.2 timingMs:12 both:1"          (the kit's humanizer)

    Numbers are written in the fewest digits that read back as the same float. Reading takes
    any order; a word it does not know is skipped; a value that is not a number (or is
    missing) takes the default, one out of range the nearest valid value (VoiceShape::valid).
    Any thread but the audio thread.
*/
struct ShapeText
{
    static juce::String envelopeText (const VoiceShape::Envelope&);
    static VoiceShape::Envelope envelopeFromText (const juce::String&);

    /** The slot's shape as attributes of `element` (those not default), and back: a missing
        attribute is the default. The slot's envelope is "envelope". */
    static void writeShape (juce::ValueTree& element, const VoiceShape&);
    static VoiceShape readShape (const juce::ValueTree& element);

    static juce::String humanizerText (const VoiceShape::Humanizer&);
    static VoiceShape::Humanizer humanizerFromText (const juce::String&);

    /** A float in the fewest significant digits that read back as exactly it. */
    static juce::String number (float);
};
