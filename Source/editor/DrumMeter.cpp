#include "DrumMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

bool DrumMeter::take (float peak) noexcept
{
    const float heard = juce::jlimit (floorDb, topDb, juce::Decibels::gainToDecibels (peak, floorDb));
    const float before = level, heldBefore = hold;

    level = juce::jmax (heard, level - fallPerTick);

    if (heard >= hold)
    {
        hold = heard;
        holding = holdTicks;
    }
    else if (holding > 0)
    {
        --holding;
    }
    else
    {
        hold = juce::jmax (level, hold - fallPerTick);
    }

    return level != before || hold != heldBefore;
}

void DrumMeter::paint (juce::Graphics& g, juce::Rectangle<float> area, const DrumLook& look) const
{
    const bool vertical = area.getHeight() >= area.getWidth();
    const float length = vertical ? area.getHeight() : area.getWidth();
    auto along = [&] (float db) { return length * (db - floorDb) / (topDb - floorDb); };
    auto part = [&] (float from, float to)
    {
        return vertical ? juce::Rectangle<float> (area.getX(), area.getBottom() - to, area.getWidth(), to - from)
                        : juce::Rectangle<float> (area.getX() + from, area.getY(), to - from, area.getHeight());
    };

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (area);

    const juce::Colour over (0xffe0352b);
    const float zero = along (0.0f);

    if (level > floorDb)
    {
        const float top = along (level);
        g.setColour (look.accent);
        g.fillRect (part (0.0f, juce::jmin (top, zero)));

        if (top > zero)
        {
            g.setColour (over);
            g.fillRect (part (zero, top));
        }
    }

    if (hold > floorDb)
    {
        const float at = along (hold);
        g.setColour (hold > 0.0f ? over : look.accent.brighter (0.4f));
        g.fillRect (part (juce::jmax (0.0f, at - 1.5f), at));
    }
}
