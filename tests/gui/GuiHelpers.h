#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace tavo::test
{
/** A left-button mouse event at a point of `component`, as the framework would deliver it. */
inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y = 10.0f)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (x, y);
    return { juce::Desktop::getInstance().getMainMouseSource(), position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &component, &component, now, position, now, 1, false };
}

/** A full click (press and release over the button), without a message loop. */
inline void click (juce::Button& button)
{
    auto& component = static_cast<juce::Component&> (button); // the handlers are protected in Button
    const auto e = mouseAt (button, 3.0f, 3.0f);
    component.mouseDown (e);
    component.mouseUp (e);
}

/** Largest difference between two colours over the four channels, 0…255. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                                          \
    EXPECT_LE (::tavo::test::colourDistance ((actual), (expected)), (tolerance))                                \
        << "got " << (actual).toDisplayString (true) << ", expected " << (expected).toDisplayString (true)
} // namespace tavo::test
