/*
 * Turns peaks into a falling level and a held mark, both in decibels, and paints them as a bar. A
 * call of take is one tick: it keeps the values from before, and changedParts compares them with
 * the new ones to find what to repaint. It therefore has to be asked after a take and before the
 * next one.
 */
#include "DrumMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
// Where `db` lies along a meter `length` long, from its bottom (or left) end.
float along (float db, float length) noexcept
{
    // The floor gives 0 and the top gives `length`; nothing is limited here, so callers pass
    // values within that range.
    return length * (db - DrumMeter::floorDb) / (DrumMeter::topDb - DrumMeter::floorDb);
}

// The part of the meter in `area` between `from` and `to` along it.
juce::Rectangle<float> span (juce::Rectangle<float> area, float from, float to) noexcept
{
    // A square area counts as upright. There the distance is taken from the bottom, since y grows
    // downwards.
    return area.getHeight() >= area.getWidth() ? juce::Rectangle<float> (area.getX(), area.getBottom() - to, area.getWidth(), to - from)
                                               : juce::Rectangle<float> (area.getX() + from, area.getY(), to - from, area.getHeight());
}

float lengthOf (juce::Rectangle<float> area) noexcept
{
    return juce::jmax (area.getWidth(), area.getHeight());
}

constexpr float markThickness = 1.5f;
} // namespace

bool DrumMeter::take (float peak) noexcept
{
    // Silence, a gain of 0, becomes floorDb instead of minus infinity.
    const float heard = juce::jlimit (floorDb, topDb, juce::Decibels::gainToDecibels (peak, floorDb));
    levelBefore = level;
    holdBefore = hold;

    // The level rises at once but falls by at most fallPerTick a tick.
    level = juce::jmax (heard, level - fallPerTick);

    // An equal peak also restarts the hold. With `holding` at 2, two quieter ticks leave the mark
    // in place and the third lets it sink, though not below the level.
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

    return level != levelBefore || hold != holdBefore;
}

void DrumMeter::paint (juce::Graphics& g, juce::Rectangle<float> area, const DrumLook& look) const
{
    const float length = lengthOf (area);
    auto at = [length] (float db) { return along (db, length); };
    auto part = [area] (float from, float to) { return span (area, from, to); };

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (area);

    const juce::Colour over (0xffe0352b);
    const float zero = at (0.0f);

    if (level > floorDb)
    {
        const float top = at (level);
        g.setColour (look.accent);
        g.fillRect (part (0.0f, juce::jmin (top, zero)));

        // The stretch above 0 dB is painted separately, in red.
        if (top > zero)
        {
            g.setColour (over);
            g.fillRect (part (zero, top));
        }
    }

    if (hold > floorDb)
    {
        const float mark = at (hold);
        g.setColour (hold > 0.0f ? over : look.accent.brighter (0.4f));
        // The mark lies just below its value, cut off at the meter's start.
        g.fillRect (part (juce::jmax (0.0f, mark - markThickness), mark));
    }
}

juce::RectangleList<int> DrumMeter::changedParts (juce::Rectangle<int> area) const
{
    const auto whole = area.toFloat();
    const float length = lengthOf (whole);
    juce::RectangleList<int> parts;

    auto add = [&] (float from, float to)
    {
        // One pixel more at either end takes in the smoothed edges.
        const auto changed = span (whole, juce::jmin (from, to) - 1.0f, juce::jmax (from, to) + 1.0f);
        parts.add (changed.getSmallestIntegerContainer().getIntersection (area));
    };

    if (level != levelBefore)
        add (along (levelBefore, length), along (level, length));

    // Both places count: the old mark must be wiped and the new one drawn.
    if (hold != holdBefore)
        for (const auto db : { holdBefore, hold })
            add (along (db, length) - markThickness, along (db, length));

    return parts;
}
