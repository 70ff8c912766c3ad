#include "ClapDrumProcessor.h"

ClapDrumProcessor::ClapDrumProcessor() : namedChanges (noteMap.changes.load())
{
    // The map changes note by note (a state restore sets all 128): the host hears of it
    // once, after the change, instead of once per note.
    startTimer (250);
}

ClapDrumProcessor::~ClapDrumProcessor() { stopTimer(); }

uint32_t ClapDrumProcessor::noteNameCount() noexcept
{
    uint32_t count = 0;

    for (int n = 0; n < numNotes; ++n)
        count += slotOfNote (n) >= 0 ? 1u : 0u;

    return count;
}

bool ClapDrumProcessor::noteNameGet (uint32_t index, clap_note_name* noteName) noexcept
{
    for (int n = 0; n < numNotes; ++n)
    {
        const auto slot = slotOfNote (n);

        if (slot < 0 || index-- > 0)
            continue;

        slotNames[slot].copyToUTF8 (noteName->name, sizeof (noteName->name));
        noteName->port = -1;
        noteName->key = (int16_t) n;
        noteName->channel = -1;
        return true;
    }

    return false;
}

void ClapDrumProcessor::timerCallback()
{
    if (const auto changes = noteMap.changes.load(); changes != namedChanges)
    {
        namedChanges = changes;
        noteNamesChanged();
    }
}
