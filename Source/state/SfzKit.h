#pragma once

#include "state/KitImport.h"

#include <string>

//==============================================================================
/** Reads a practical subset of SFZ: one file and the files it #includes (found beside it;
    a missing or recursive include is skipped), #define variables, the headers <control>
    (default_path), <global>, <master>, <group> and <region>, each region taking the
    opcodes of the headers above it, and the opcodes sample, key, lokey/hikey,
    pitch_keycenter, pitch_keytrack, lovel/hivel, seq_length/seq_position, lorand/hirand,
    group/off_by, volume, pan, tune, transpose, amp_veltrack, offset and end. Every other
    opcode is skipped and counted. Any thread but the audio thread.

    Each key that regions play becomes an instrument, its regions its layers. Notes are
    numbers or names, with middle C (60) as c4, the octave numbering the SFZ format
    itself defines, so "c#3" is 49. A region played on another key than its
    pitch_keycenter (60 unless set; `key` sets both) is pitched by the difference, as SFZ
    players do. SFZ's off_by is one way (the open hat is cut by the closed one); the slots'
    choke groups cut both ways, so the groups that off_by links become one choke group.
*/
class SfzKit
{
public:
    static void read (const juce::File& file, KitImport& kit);

    /** Reads SFZ text whose samples and includes are relative to `folder`. */
    static void parse (const juce::String& text, const juce::File& folder, KitImport& kit);

    /** The same, on UTF-8 text: in time proportional to its length and its regions. */
    static void parseText (const std::string& text, const juce::File& folder, KitImport& kit);

    /** A MIDI note as a number ("49") or a name ("c#3", "Db3", "c-1"), or -1. */
    static int noteNumber (const juce::String& text);

    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
    static constexpr int maxIncludeDepth = 16;
    static constexpr int maxKeysPerRegion = 16; // a wider region plays on its key centre only
};
