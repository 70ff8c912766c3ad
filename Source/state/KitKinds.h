#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/** What kind of drum an instrument of another program's kit is, read from its name, and
    which General MIDI drum notes each kind plays (KitImport::place). A name is read as a
    set of words, whatever their order: an instrument word ("HH", "Kick", "Crash"), a
    manner word ("Open", "Op", "Pedal", "Choke", "Flink"), a height ("High", "Floor"), a
    number and a size in inches. So "Open HH", "HH Open", "OH", "Hat 1 Op" and
    "HiHat-Open2" all say open hat, and "Sabian Crash Flink" is a crash, one played
    another way. English and French, with the usual abbreviations. Any thread.
*/
namespace KitKinds
{
enum class Kind
{
    none,
    kick, sideStick, snare, rimshot, clap,
    hatClosed, hatPedal, hatOpen, hatSemiOpen, hatSwish, hatChoke,
    tom,
    crash, ride, rideBell, china, splash, cymbal,
    cowbell, tambourine, vibraslap, bongo, conga, timbale, agogo, cabasa, shaker,
    whistle, guiro, claves, woodBlock, cuica, triangle,
    count
};

/** What a name says. */
struct Reading
{
    Kind kind = Kind::none;
    bool variant = false;   // another way of playing the kind's instrument (a choke, a
                            // flink, a swish, a roll, a rimshot): its notes come after the main ones'
    int height = 0;         // toms: 1 high, 2 mid, 3 low, 4 floor; 0 when the name does not say
    int number = 0;         // 1 to 7 when the name numbers it ("Tom 2"), else 0
    int size = 0;           // in inches, 8 to 40, when the name gives one ("Tom Low 16""), else 0
    std::vector<int> notes; // the kind's General MIDI notes, the one the name says first
};

Reading read (const juce::String& name);

/** The kind a General MIDI drum note (35 to 81) stands for; none for other notes. */
Kind kindOfNote (int note);

/** The kinds that may play a General MIDI drum note when the kit has none of the note's
    own kind, closest first (the note's own kind leads); empty for other notes. */
const std::vector<Kind>& playersOf (int note);

/** The General MIDI names of the drum notes ("Open Hi-Hat"), "" for other notes. */
const char* generalMidiName (int note);

/** "open hat", "kick" …: for tests and reports. */
const char* nameOf (Kind);

/** Closed, pedal, semi-open, open, swish or choked hi-hat. */
bool isHat (Kind) noexcept;

/** The six tom notes from the highest: 50, 48, 47, 45, 43, 41. */
const std::vector<int>& tomNotes();

/** For ordering toms high to low: what the name says (height, then number, then size),
    lower first; names that say nothing tie. */
double tomOrder (const Reading&);
} // namespace KitKinds
