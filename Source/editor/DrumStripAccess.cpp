#include "DrumStrip.h"

#include <cmath>

// What a screen reader hears of a strip: the strip as a group named after its slot,
// and controls named by slot and job ("Kick volume", "Kick mute"), which stay the same
// whatever sample the slot holds; only the title button names the sample.

namespace
{
juce::String percent (double fraction) { return juce::String (juce::roundToInt (fraction * 100.0)) + " %"; }

// The knobs show no text, so the framework would read out the parameters' own seven
// decimals; these are the values in the units a musician reads them in.
struct KnobText
{
    std::function<juce::String (double)> show;
    std::function<double (const juce::String&)> read;
};

KnobText knobText (int knob)
{
    switch (knob)
    {
        case 0: // volume, 0 to 1
            return { [] (double v) { return percent (v); },
                     [] (const juce::String& t) { return t.getDoubleValue() / 100.0; } };

        case 1: // pan, -1 (left) to 1 (right)
            return { [] (double v)
                     {
                         const auto amount = juce::roundToInt (std::abs (v) * 100.0);
                         return amount == 0 ? juce::String ("Centre") : percent (std::abs (v)) + (v < 0.0 ? " left" : " right");
                     },
                     [] (const juce::String& t)
                     {
                         const auto amount = std::abs (t.getDoubleValue()) / 100.0;
                         return t.containsIgnoreCase ("left") || t.trimStart().startsWith ("-") ? -amount : amount;
                     } };

        case 2: // cutoff in hertz
            return { [] (double v) { return juce::String (juce::roundToInt (v)) + " Hz"; },
                     [] (const juce::String& t) { return t.getDoubleValue(); } };

        default: // resonance
            return { [] (double v) { return juce::String (v, 2); },
                     [] (const juce::String& t) { return t.getDoubleValue(); } };
    }
}
} // namespace

void DrumStrip::describeControls()
{
    const auto name = DrumProcessor::slotNames[slot];

    setTitle (name);
    setFocusContainerType (FocusContainerType::focusContainer);

    muteButton.setTitle (name + " mute");
    soloButton.setTitle (name + " solo");

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        auto& knob = knobs[k];
        knob.setTitle (name + " " + knobKeys[k]);
        knob.setWantsKeyboardFocus (true);

        // After the attachment, which installed the parameter's texts.
        auto text = knobText ((int) k);
        knob.textFromValueFunction = text.show;
        knob.valueFromTextFunction = text.read;
    }

    titleButton.setDescription (shownNotes); // the notes it answers to: "MIDI 36"
    describe ({}, false);
}

void DrumStrip::describe (const juce::String& path, bool loaded)
{
    const auto name = DrumProcessor::slotNames[slot];

    // A restored state may hold a relative path, which juce::File must not be given.
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path).getFileName()
                                                        : path.fromLastOccurrenceOf ("/", false, false);
    const auto title = path.isEmpty() ? name + ": empty"
                       : loaded       ? name + ": " + file
                                      : name + ": missing " + file;

    if (titleButton.getTitle() == title)
        return;

    titleButton.setTitle (title);

    if (auto* handler = titleButton.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> DrumStrip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
