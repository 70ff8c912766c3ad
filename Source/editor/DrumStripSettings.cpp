#include "DrumStrip.h"

#include <iterator>

// The slot's layer settings in its notes menu: how alternates take turns, how much the
// velocity sets the level and along which curve, and its choke group.

namespace
{
constexpr int responseSteps = 5; // 0, 25, 50, 75 and 100 %

/** The kit's choke times on offer, in milliseconds. */
constexpr float chokeTimeSteps[] = { 5.0f, 10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 500.0f };
constexpr int numChokeTimes = (int) std::size (chokeTimeSteps);

// Accented text must be decoded as UTF-8 explicitly. Literals are split where the letter after an
// escape is itself a hex digit, such as the e in "Durée".
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }
} // namespace

void DrumStrip::addSettingsMenu (juce::PopupMenu& menu)
{
    DrumProcessor::Alternates alternates;
    float response = 1.0f;
    int group = 0;
    auto curve = DrumProcessor::VelocityCurve::Kind::linear;

    {
        const juce::ScopedLock sl (processor.lock);
        const auto& track = processor.tracks[(size_t) slot];
        alternates = track.alternates;
        response = track.velocityResponse;
        group = track.chokeGroup;
        curve = track.curve.kind;
    }

    juce::PopupMenu turns, levels, chokes;
    turns.addItem (cycleItem, "Cycle", true, alternates == DrumProcessor::Alternates::cycle);
    turns.addItem (randomItem, text ("Al\xc3\xa9" "atoire"), true, alternates == DrumProcessor::Alternates::random);

    for (int step = 0; step < responseSteps; ++step)
    {
        const float value = (float) step / (float) (responseSteps - 1);
        levels.addItem (firstResponseItem + step, juce::String (juce::roundToInt (value * 100.0f)) + " %", true, value == response);
    }

    // The level before the response mixes it: the velocity itself, the SFZ format's default
    // curve, or the points a kit gave (shown, not edited here).
    using Kind = DrumProcessor::VelocityCurve::Kind;
    levels.addSeparator();
    levels.addItem (linearCurveItem, text ("Lin\xc3\xa9" "aire"), true, curve == Kind::linear);
    levels.addItem (squaredCurveItem, text ("Courbe SFZ (v\xc2\xb2)"), true, curve == Kind::squared);

    if (curve == Kind::points)
        levels.addItem (pointsCurveItem, "Courbe du kit (points)", true, true);

    chokes.addItem (firstChokeItem, "Aucun", true, group == 0);

    for (int g = 1; g <= DrumProcessor::numChokeGroups; ++g)
        chokes.addItem (firstChokeItem + g, "Groupe " + juce::String (g), true, g == group);

    // One time for the whole kit, set from any slot.
    juce::PopupMenu times;

    for (int k = 0; k < numChokeTimes; ++k)
        times.addItem (firstChokeTimeItem + k, juce::String (chokeTimeSteps[k]) + " ms", true, chokeTimeSteps[k] == processor.chokeTime());

    chokes.addSeparator();
    chokes.addSubMenu (text ("Dur\xc3\xa9" "e (tout le kit)"), times);

    menu.addSeparator();
    menu.addSubMenu (text ("Couches altern\xc3\xa9" "es"), turns);
    menu.addSubMenu (text ("R\xc3\xa9" "ponse \xc3\xa0 la v\xc3\xa9locit\xc3\xa9"), levels);
    menu.addSubMenu (text ("Groupe d\xe2\x80\x99\xc3\xa9touffement"), chokes);
}

void DrumStrip::settingsMenuChosen (int itemId)
{
    if (itemId == cycleItem || itemId == randomItem)
        processor.setAlternates (slot, itemId == randomItem ? DrumProcessor::Alternates::random : DrumProcessor::Alternates::cycle);
    else if (itemId >= firstResponseItem && itemId < firstResponseItem + responseSteps)
        processor.setVelocityResponse (slot, (float) (itemId - firstResponseItem) / (float) (responseSteps - 1));
    else if (itemId >= firstChokeItem && itemId <= firstChokeItem + DrumProcessor::numChokeGroups)
        processor.setChokeGroup (slot, itemId - firstChokeItem);
    else if (itemId == linearCurveItem || itemId == squaredCurveItem)
    {
        DrumProcessor::VelocityCurve curve;
        curve.kind = itemId == squaredCurveItem ? DrumProcessor::VelocityCurve::Kind::squared : DrumProcessor::VelocityCurve::Kind::linear;
        processor.setVelocityCurve (slot, curve);
    }
    else if (itemId >= firstChokeTimeItem && itemId < firstChokeTimeItem + numChokeTimes)
        processor.setChokeTime (chokeTimeSteps[itemId - firstChokeTimeItem]);
}
