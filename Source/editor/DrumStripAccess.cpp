#include "DrumStrip.h"

#include <cmath>

// What a screen reader hears of a strip: the strip as a group named after its slot,
// and controls named by slot and job ("Kick volume", "Kick mute"), which stay the same
// whatever sample the slot holds; only the title button names the sample.

namespace
{
juce::String percent (double fraction) { return juce::String (juce::roundToInt (fraction * 100.0)) + " %"; }

const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92"); // the sign people read, not a hyphen

/** A typed number, whichever minus sign it carries. */
double numberIn (const juce::String& text)
{
    const auto digits = text.replace (minus, "-").retainCharacters ("0123456789.,-").replaceCharacter (',', '.');
    return digits.getDoubleValue();
}

// The knobs show no text of their own: while one is dragged, hovered or stepped its value
// shows in a bubble, in the units a musician reads it in, and a screen reader hears the same.
struct KnobText
{
    std::function<juce::String (double)> show;
    std::function<double (const juce::String&)> read;
};

KnobText knobText (int knob)
{
    switch (knob)
    {
        case 0: // volume: the gain the voices are multiplied by, 0 to 1
            return { [] (double v)
                     {
                         if (v <= 0.0)
                             return minus + "inf dB";

                         const auto db = juce::roundToInt (20.0 * std::log10 (v) * 10.0) / 10.0;
                         return (db < 0.0 ? minus : juce::String()) + juce::String (std::abs (db), 1) + " dB";
                     },
                     [] (const juce::String& t)
                     {
                         if (t.containsIgnoreCase ("inf"))
                             return 0.0;

                         return t.containsIgnoreCase ("dB") ? std::pow (10.0, numberIn (t) / 20.0) : numberIn (t) / 100.0;
                     } };

        case 1: // pan, -1 (left) to 1 (right)
            return { [] (double v)
                     {
                         const auto amount = juce::roundToInt (std::abs (v) * 100.0);
                         return amount == 0 ? juce::String ("C") : (v < 0.0 ? "L " : "R ") + percent (std::abs (v));
                     },
                     [] (const juce::String& t)
                     {
                         const auto amount = std::abs (numberIn (t)) / 100.0;
                         const auto left = t.trimStart().startsWithIgnoreCase ("L") || t.containsIgnoreCase ("left")
                                           || t.trimStart().startsWith ("-") || t.trimStart().startsWith (minus);
                         return left ? -amount : amount;
                     } };

        case 2: // cutoff in hertz
            return { [] (double v)
                     {
                         return v < 1000.0 ? juce::String (juce::roundToInt (v)) + " Hz"
                                           : juce::String (v / 1000.0, v < 10000.0 ? 2 : 1) + " kHz";
                     },
                     [] (const juce::String& t) { return numberIn (t) * (t.containsIgnoreCase ("k") ? 1000.0 : 1.0); } };

        default: // resonance: the filter's Q
            return { [] (double v) { return "Q " + juce::String (v, 2); },
                     [] (const juce::String& t) { return numberIn (t); } };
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
        knob.setPopupDisplayEnabled (true, true, nullptr);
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
