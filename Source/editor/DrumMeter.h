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

    float levelDb() const noexcept { return level; }
    float holdDb() const noexcept { return hold; }

private:
    static constexpr float fallPerTick = 1.8f; // dB: about 27 dB a second
    static constexpr int holdTicks = 12;       // the mark waits 0.8 s before falling

    float level = floorDb;
    float hold = floorDb;
    int holding = 0;
};
