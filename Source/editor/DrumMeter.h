#pragma once

#include "DrumLook.h"

//==============================================================================
/** A peak meter as the window draws it: the highest level of each timer tick in dBFS,
    falling back slowly, with a mark that holds the highest level for a moment.
    Fed once per tick of the editor's 15 Hz timer. Message thread only.
*/
class DrumMeter
{
public:
    static constexpr float floorDb = -60.0f; // the bottom of the scale
    static constexpr float topDb = 6.0f;     // its top; above 0 dBFS the bar turns red

    /** Takes the highest level (linear) heard since the last tick. True when the drawing changed. */
    bool take (float peak) noexcept;

    /** Draws the meter into `area`, filling from the bottom (or the left when it is wider than high). */
    void paint (juce::Graphics&, juce::Rectangle<float> area, const DrumLook&) const;

    /** What the last take changed of the meter drawn into `area`: the span between the bar's
        old and new ends, and the hold mark's old and new places, each widened by a point for
        their smoothed edges. A falling bar moves a few points a tick, and the rest of a tall
        meter need not be drawn again. */
    juce::RectangleList<int> changedParts (juce::Rectangle<int> area) const;

    float levelDb() const noexcept { return level; }
    float holdDb() const noexcept { return hold; }

private:
    static constexpr float fallPerTick = 1.8f; // dB: about 27 dB a second
    static constexpr int holdTicks = 12;       // the mark waits 0.8 s before falling

    float level = floorDb;
    float hold = floorDb;
    float levelBefore = floorDb, holdBefore = floorDb; // as the tick before the last one left them
    int holding = 0;
};
