#pragma once

#include "engine/DrumProcessor.h"

#include <clap-juce-extensions/clap-juce-extensions.h>

//==============================================================================
/** The processor as the CLAP wrapper creates it (createPluginFilter asks the wrapper):
    the same engine, which also tells the host the name of every note that plays a slot,
    following the note map, so that a piano roll shows "Kick", "Snare"... in place of C1, D1.

    Threads: the host asks for the names on its main thread; the timer that tells it when
    the map moved runs on the message thread.
*/
class ClapDrumProcessor final : public DrumProcessor,
                                public clap_juce_extensions::clap_juce_audio_processor_capabilities,
                                private juce::Timer
{
public:
    ClapDrumProcessor();
    ~ClapDrumProcessor() override;

    /** CLAP note events as well as MIDI: the wrapper plays both. */
    bool supportsNoteDialectClap (bool isInput) override { return isInput; }

    bool supportsNoteName() const noexcept override { return true; }
    uint32_t noteNameCount() noexcept override;
    /** The index-th note that plays a slot, in ascending note order, on every port and channel. */
    bool noteNameGet (uint32_t index, clap_note_name*) noexcept override;

private:
    void timerCallback() override;

    juce::uint32 namedChanges; // noteMap.changes when the host was last told

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClapDrumProcessor)
};
