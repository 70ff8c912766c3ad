/*
 * Keeps a table from note to slot, with -1 for no slot, and converts it to and from text. After
 * the constructor's first fill, table writes go through setSlot, which drops out-of-range values.
 * Learning takes three steps: learn arms a slot, the next valid note-on in slotForNoteOn claims it
 * and leaves slot and note packed in one atomic, and takeLearned moves them into the table. Until
 * then the table still holds the note's old slot.
 */
#include "NoteMap.h"

namespace
{
/** A decimal number of one to three digits, or -1. */
int smallNumber (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
        return -1;

    return text.getIntValue();
}
} // namespace

NoteMap::NoteMap (const int* defaults, int count) noexcept
    : defaultNotes (defaults), numSlots (count)
{
    for (auto& s : slots)
        s.store (-1, std::memory_order_relaxed);

    setDefault();
}

int NoteMap::slotOf (int note) const noexcept
{
    return isNote (note) ? (int) slots[(size_t) note].load (std::memory_order_relaxed) : -1;
}

void NoteMap::setSlot (int note, int slot) noexcept
{
    if (! isNote (note) || ! (isSlot (slot) || slot == -1))
        return;

    // The stored type ends at 127, so slot numbers must not go beyond that.
    slots[(size_t) note].store ((juce::int8) slot, std::memory_order_relaxed);
    // Counts accepted writes, even of an unchanged slot: setDefault adds 128.
    ++changes;
}

juce::Array<int> NoteMap::notesOf (int slot) const
{
    juce::Array<int> result;

    for (int n = 0; n < numNotes; ++n)
        if (slotOf (n) == slot)
            result.add (n);

    return result;
}

void NoteMap::setDefault() noexcept
{
    for (int n = 0; n < numNotes; ++n)
    {
        int slot = -1;

        for (int s = 0; s < numSlots; ++s)
            if (defaultNotes[s] == n)
                slot = s;

        setSlot (n, slot);
    }
}

bool NoteMap::isDefault() const noexcept
{
    int playing = 0;

    for (int n = 0; n < numNotes; ++n)
        playing += slotOf (n) >= 0 ? 1 : 0;

    for (int s = 0; s < numSlots; ++s)
        if (slotOf (defaultNotes[s]) != s)
            return false;

    // Each slot was found on its default note, so an equal count means no further note plays. This
    // relies on the default notes being distinct.
    return playing == numSlots;
}

void NoteMap::assign (int first, const int* slotsOfNotes, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        setSlot (first + i, slotsOfNotes[i]);
}

juce::String NoteMap::text() const
{
    juce::StringArray pairs;

    for (int n = 0; n < numNotes; ++n)
        if (const auto slot = slotOf (n); slot >= 0)
            pairs.add (juce::String (n) + ":" + juce::String (slot));

    return pairs.joinIntoString (" ");
}

void NoteMap::setFromText (const juce::String& text)
{
    std::array<int, numNotes> map;
    map.fill (-1);

    const auto words = juce::StringArray::fromTokens (text, " \t\r\n", "");
    bool anyValid = false;

    for (const auto& word : words)
    {
        if (word.isEmpty())
            continue;

        const auto note = smallNumber (word.upToFirstOccurrenceOf (":", false, false));
        const auto slot = smallNumber (word.fromFirstOccurrenceOf (":", false, false));

        if (! word.containsChar (':') || ! isNote (note) || ! isSlot (slot))
            continue;

        map[(size_t) note] = slot; // a note given twice keeps its last slot
        anyValid = true;
    }

    // Blank text is a valid map in which no note plays, as text() writes it; only words without a
    // valid pair bring back the default.
    if (! anyValid && words.joinIntoString ("").isNotEmpty())
    {
        setDefault();
        return;
    }

    for (int n = 0; n < numNotes; ++n)
        setSlot (n, map[(size_t) n]);
}

//==============================================================================
void NoteMap::learn (int slot) noexcept
{
    listening.store (isSlot (slot) ? slot : -1);
}

int NoteMap::learningSlot() const noexcept
{
    return listening.load();
}

int NoteMap::takeLearned() noexcept
{
    const auto heard = learned.exchange (-1);

    if (heard < 0)
        return -1;

    // Slot 3 and note 38 arrive as 3 * 128 + 38 = 422; 422 % 128 gives 38 and 422 / 128 gives 3.
    const auto note = heard % numNotes;
    setSlot (note, heard / numNotes);
    return note;
}

int NoteMap::slotForNoteOn (int note) noexcept
{
    if (! isNote (note))
        return -1;

    // Only one note-on is learned: whoever takes the listening slot back learns it.
    auto slot = listening.load (std::memory_order_relaxed);

    // The exchange fails if the listening slot changed since the load; the note then plays by the
    // table.
    if (slot >= 0 && listening.compare_exchange_strong (slot, -1))
    {
        learned.store (slot * numNotes + note);
        return slot;
    }

    return slotOf (note);
}
