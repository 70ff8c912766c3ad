#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

//==============================================================================
/** Which MIDI note plays which slot: each note plays at most one slot, a slot may answer
    to several notes; and the learning of a note from the MIDI stream.

    It is a table of atomics, one per note: the audio thread reads it without a lock, the
    other threads write it note by note, so a block that meets a change sees every note
    either before or after it. The map knows nothing of drums: the processor gives it the
    default notes and the General MIDI table.

    Threads: slotOf and slotForNoteOn on any thread, the audio thread included; learn on
    the message thread; everything else on any thread but the audio thread.
*/
class NoteMap
{
public:
    static constexpr int numNotes = 128; // MIDI note numbers 0 to 127

    /** A map of `numSlots` slots whose default gives slot s the note defaultNotes[s]
        (the array must outlive the map); it starts as that default. */
    NoteMap (const int* defaultNotes, int numSlots) noexcept;

    /** The slot a note plays, or -1 when it plays none. Lock-free. */
    int slotOf (int note) const noexcept;

    /** Sends a note to a slot, taking it from any other, or to no slot with -1.
        Out-of-range notes and slots are ignored. */
    void setSlot (int note, int slot) noexcept;

    /** The notes that play a slot, ascending. */
    juce::Array<int> notesOf (int slot) const;

    /** The default map: each slot on its default note, and no other note plays. */
    void setDefault() noexcept;
    bool isDefault() const noexcept;

    /** Notes first, first + 1 … to slots[0], slots[1] …; the other notes keep their slots. */
    void assign (int first, const int* slots, int count) noexcept;

    /** The map as "note:slot" pairs in ascending note order ("35:0 36:0 38:1"): every note
        that plays a slot. */
    juce::String text() const;

    /** Sets the map from text's form. A pair that is malformed or out of range is skipped,
        the others kept; a text with words but not one valid pair is taken as damaged and
        gives the default map. */
    void setFromText (const juce::String&);

    /** Counts the changes of the map, so that a window redraws only when it moved. */
    std::atomic<juce::uint32> changes { 0 };

    /** Makes a slot listen for the next note-on, or nobody with -1. */
    void learn (int slot) noexcept;
    int learningSlot() const noexcept;

    /** The slot a note-on plays, or -1. A listening slot takes the note (only one note-on
        is learned) and hands it over through an atomic. Audio thread. */
    int slotForNoteOn (int note) noexcept;

    /** Puts the note last learned into the map. Returns the note, or -1 when none was waiting. */
    int takeLearned() noexcept;

private:
    bool isNote (int note) const noexcept { return note >= 0 && note < numNotes; }
    bool isSlot (int slot) const noexcept { return slot >= 0 && slot < numSlots; }

    const int* const defaultNotes;
    const int numSlots;
    std::array<std::atomic<juce::int8>, numNotes> slots;
    std::atomic<int> listening { -1 }; // the slot that learns the next note-on, or -1
    std::atomic<int> learned { -1 };   // slot * numNotes + note, heard and not yet in the map

    JUCE_DECLARE_NON_COPYABLE (NoteMap)
};
