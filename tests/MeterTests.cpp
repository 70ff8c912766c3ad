#include "TestFixtures.h"

#include <cmath>

using namespace tavo::test;

namespace
{
// Slot 0 is loud for its first 200 frames and quiet after; slot 1 comes in at frame 300,
// which splits the block: slot 0's level has to survive the quieter span that follows.
struct MeteredKit
{
    MeteredKit()
    {
        engine.loadSignal (0, signal (2000, [] (int i) { return i < 200 ? 0.5 : 0.1; }));
        engine.loadSignal (1, signal (2000, [] (int) { return -0.25; }));
        engine.set (1, "pan", -1.0f);
        addNote (midi, 0, 0);
        addNote (midi, 1, 300);
    }

    Engine engine { 48000.0, 512 };
    juce::MidiBuffer midi;
};
} // namespace

// What the window reads: each slot's highest level after volume and pan, and the playheads.
// While no window watches, the audio thread takes none of it.
TEST (Meters, AreTakenOnlyWhileAWindowWatches)
{
    {
        MeteredKit kit;
        auto& p = *kit.engine.processor;
        kit.engine.render (512, kit.midi);

        EXPECT_EQ (p.activity[0].hits.load(), 1u);
        EXPECT_EQ (p.activity[1].hits.load(), 1u);
        for (const auto& a : p.activity)
        {
            EXPECT_EQ (a.peak.load(), 0.0f);
            EXPECT_EQ (a.playhead.load(), -1.0f);
        }
        EXPECT_EQ (p.mainPeak[0].load(), 0.0f);
    }

    MeteredKit kit;
    auto& p = *kit.engine.processor;
    auto watch = std::make_unique<DrumProcessor::Watch> (p);
    kit.engine.render (512, kit.midi);

    EXPECT_FLOAT_EQ (p.activity[0].peak.load(), 0.7f * (std::sqrt (0.5f) * 0.5f));
    EXPECT_FLOAT_EQ (p.activity[1].peak.load(), 0.7f * 0.25f);
    for (int s = 2; s < DrumProcessor::numSlots; ++s)
        EXPECT_EQ (p.activity[(size_t) s].peak.load(), 0.0f);
    EXPECT_GT (p.mainPeak[0].load(), 0.0f);
    EXPECT_GT (p.activity[0].playhead.load(), 0.0f);

    // The window closes while both still sound: the playheads say "stopped" from the next block.
    watch.reset();
    p.activity[0].peak = 0.0f;
    kit.engine.render (512);
    EXPECT_EQ (p.activity[0].playhead.load(), -1.0f);
    EXPECT_EQ (p.activity[1].playhead.load(), -1.0f);
    EXPECT_EQ (p.activity[0].peak.load(), 0.0f);
}
