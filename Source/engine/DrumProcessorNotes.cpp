#include "DrumProcessor.h"

// Which MIDI note plays which slot, and learning a note from the MIDI stream.

namespace
{
enum Slot { kick, snare, rim, clap, hatClosed, hatOpen, tom1, tom2, tom3, perc };

bool isNote (int note) noexcept { return note >= 0 && note < DrumProcessor::numNotes; }
bool isSlot (int slot) noexcept { return slot >= 0 && slot < DrumProcessor::numSlots; }

/** A decimal number of one to three digits, or -1. */
int smallNumber (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
        return -1;

    return text.getIntValue();
}
} // namespace

// The General MIDI drum notes by what they sound like: kicks, snares, the clap and the
// side stick have their own slots; short noises (closed and pedal hi-hat, shakers, a short
// scrape, a muted triangle) go to the closed hi-hat and long ones to the open hi-hat;
// wooden clicks to the rim; toms and hand drums to the three toms by register (Tom 1 the
// highest, as the default notes have it); cymbals, bells and everything else that rings
// to Perc, which the default map already gives the crash.
const int DrumProcessor::generalMidiSlots[numGeneralMidiNotes] = {
    kick,      // 35 Acoustic Bass Drum
    kick,      // 36 Bass Drum 1
    rim,       // 37 Side Stick
    snare,     // 38 Acoustic Snare
    clap,      // 39 Hand Clap
    snare,     // 40 Electric Snare
    tom3,      // 41 Low Floor Tom
    hatClosed, // 42 Closed Hi-Hat
    tom3,      // 43 High Floor Tom
    hatClosed, // 44 Pedal Hi-Hat
    tom2,      // 45 Low Tom
    hatOpen,   // 46 Open Hi-Hat
    tom2,      // 47 Low-Mid Tom
    tom1,      // 48 Hi-Mid Tom
    perc,      // 49 Crash Cymbal 1
    tom1,      // 50 High Tom
    perc,      // 51 Ride Cymbal 1
    perc,      // 52 Chinese Cymbal
    perc,      // 53 Ride Bell
    perc,      // 54 Tambourine
    perc,      // 55 Splash Cymbal
    perc,      // 56 Cowbell
    perc,      // 57 Crash Cymbal 2
    perc,      // 58 Vibraslap
    perc,      // 59 Ride Cymbal 2
    tom1,      // 60 Hi Bongo
    tom2,      // 61 Low Bongo
    tom1,      // 62 Mute Hi Conga
    tom2,      // 63 Open Hi Conga
    tom3,      // 64 Low Conga
    tom1,      // 65 High Timbale
    tom2,      // 66 Low Timbale
    perc,      // 67 High Agogo
    perc,      // 68 Low Agogo
    hatClosed, // 69 Cabasa
    hatClosed, // 70 Maracas
    perc,      // 71 Short Whistle
    perc,      // 72 Long Whistle
    hatClosed, // 73 Short Guiro
    hatOpen,   // 74 Long Guiro
    rim,       // 75 Claves
    rim,       // 76 Hi Wood Block
    rim,       // 77 Low Wood Block
    perc,      // 78 Mute Cuica
    perc,      // 79 Open Cuica
    hatClosed, // 80 Mute Triangle
    perc,      // 81 Open Triangle
};

//==============================================================================
int DrumProcessor::slotOfNote (int note) const noexcept
{
    return isNote (note) ? (int) noteSlots[(size_t) note].load (std::memory_order_relaxed) : -1;
}

void DrumProcessor::setNoteSlot (int note, int slot) noexcept
{
    if (! isNote (note) || ! (isSlot (slot) || slot == -1))
        return;

    noteSlots[(size_t) note].store ((juce::int8) slot, std::memory_order_relaxed);
    ++noteChanges;
}

#if JUCE_VERSION >= 0x080005
std::optional<juce::String> DrumProcessor::getNameForMidiNoteNumber (int note, int)
{
    if (const auto slot = slotOfNote (note); slot >= 0)
        return slotNames[slot];

    return std::nullopt;
}
#endif

juce::Array<int> DrumProcessor::notesOf (int slot) const
{
    juce::Array<int> result;

    for (int n = 0; n < numNotes; ++n)
        if (slotOfNote (n) == slot)
            result.add (n);

    return result;
}

void DrumProcessor::setDefaultNotes() noexcept
{
    for (int n = 0; n < numNotes; ++n)
    {
        int slot = -1;

        for (int s = 0; s < numSlots; ++s)
            if (notes[s] == n)
                slot = s;

        setNoteSlot (n, slot);
    }
}

bool DrumProcessor::hasDefaultNotes() const noexcept
{
    int playing = 0;

    for (int n = 0; n < numNotes; ++n)
        playing += slotOfNote (n) >= 0 ? 1 : 0;

    for (int s = 0; s < numSlots; ++s)
        if (slotOfNote (notes[s]) != s)
            return false;

    return playing == numSlots;
}

void DrumProcessor::setGeneralMidiNotes() noexcept
{
    for (int i = 0; i < numGeneralMidiNotes; ++i)
        setNoteSlot (firstGeneralMidiNote + i, generalMidiSlots[i]);
}

juce::String DrumProcessor::notesText() const
{
    juce::StringArray pairs;

    for (int n = 0; n < numNotes; ++n)
        if (const auto slot = slotOfNote (n); slot >= 0)
            pairs.add (juce::String (n) + ":" + juce::String (slot));

    return pairs.joinIntoString (" ");
}

void DrumProcessor::setNotesFromText (const juce::String& text)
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

    if (! anyValid && words.joinIntoString ("").isNotEmpty())
    {
        setDefaultNotes();
        return;
    }

    for (int n = 0; n < numNotes; ++n)
        setNoteSlot (n, map[(size_t) n]);
}

//==============================================================================
void DrumProcessor::learnNote (int slot) noexcept
{
    listening.store (isSlot (slot) ? slot : -1);
}

int DrumProcessor::learningSlot() const noexcept
{
    return listening.load();
}

int DrumProcessor::takeLearnedNote() noexcept
{
    const auto heard = learned.exchange (-1);

    if (heard < 0)
        return -1;

    const auto note = heard % numNotes;
    setNoteSlot (note, heard / numNotes);
    return note;
}

int DrumProcessor::slotForNoteOn (int note) noexcept
{
    if (! isNote (note))
        return -1;

    // Only one note-on is learned: whoever takes the listening slot back learns it.
    auto slot = listening.load (std::memory_order_relaxed);

    if (slot >= 0 && listening.compare_exchange_strong (slot, -1))
    {
        learned.store (slot * numNotes + note);
        return slot;
    }

    return slotOfNote (note);
}
