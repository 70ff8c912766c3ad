#pragma once

#include "state/KitImport.h"

//==============================================================================
/** Reads a Hydrogen drum kit: a drumkit.xml beside its samples, or a .h2drumkit archive
    (a gzipped tar of the kit folder, unpacked by KitArchive into a folder of our own).
    Every layout in use: layers under <instrument>, layers inside <instrumentComponent>,
    and the oldest form with a single <filename> on the instrument. Any thread but the
    audio thread.

    What each field becomes: a layer's min/max (0 to 1) its velocity range (1 to 127; an
    overlap goes to the earlier layer, as Hydrogen picks the first that holds the
    velocity), its gain (a factor) its gain in dB, its pitch its semitones; the instrument's
    volume and gain together its level in dB; pan_L/pan_R or pan its pan; muteGroup a choke
    group (the kit's first eight groups); filterActive/filterCutoff/filterResonance the
    slot's low-pass; isMuted its mute. Left out: ADSR, random pitch and gain, FX sends,
    MIDI out, stop notes and the sample editor's loops and envelopes.
*/
class HydrogenKit
{
public:
    /** Reads a drumkit.xml or a .h2drumkit into `kit`; sets `kit.error` when nothing can be read. */
    static void read (const juce::File& file, KitImport& kit);

    /** Reads the text of a drumkit.xml whose samples are in `folder`. */
    static void parse (const juce::String& text, const juce::File& folder, KitImport& kit);

    static constexpr juce::int64 maxDocumentBytes = 16 * 1024 * 1024;
};
