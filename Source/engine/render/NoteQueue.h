// The humanizer's notes on their way: held back until their frame.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <limits>

namespace tavo::render
{
/** Note-ons and note-offs held back until a frame, counted from the start of the block
    being rendered: a fixed number of them (nothing allocates), the soonest first and, among
    those due at one frame, in the order they came, so that a render does not depend on
    where its blocks fall. Per MIDI
    channel and note it keeps the delay the latest note-on was given: its note-off takes
    the same, and a note never ends before it starts. Audio thread only. */
class NoteQueue
{
public:
    static constexpr int capacity = 1024;

    struct Event
    {
        int due = 0; // a frame from the start of the block being rendered
        juce::uint64 order = 0;
        int slot = 0, note = 0;
        float velocity = 0.0f; // 0 to 1; 0: a note-off
        int channel = 0;       // 0-15: the controllers a note-on reads
    };

    bool empty() const noexcept { return size == 0; }
    bool full() const noexcept { return size == capacity; }

    /** When the soonest event is due, or the largest int when none is held. */
    int next() const noexcept { return soonest; }

    /** The next block starts `frames` on: every event comes that much closer. */
    void advance (int frames) noexcept;

    /** Holds an event (its `order` is given here). False, and nothing held, when full. */
    bool push (Event) noexcept;

    /** Takes out the soonest event (while the queue is not empty). */
    Event pop() noexcept;

    /** Empties the queue and forgets every delay. */
    void clear() noexcept;

    /** The delay in frames of the latest note-on of a note on a channel (0-15). */
    int& delayOf (int channel, int note) noexcept { return delays[(size_t) ((channel & 15) * 128 + (note & 127))]; }

private:
    std::array<Event, capacity> heap {};
    int size = 0;
    int soonest = std::numeric_limits<int>::max();
    juce::uint64 arrivals = 0;
    std::array<int, 16 * 128> delays {};
};
} // namespace tavo::render
