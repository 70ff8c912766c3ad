/*
 * Paints the buttons and rotary knobs of the editor from a fixed palette plus two pieces of shared
 * state, `dark` and `accent`. Both are read at paint time and nothing is cached, so a change to
 * either shows at the next repaint. A button is painted in two passes, background then text, and
 * both passes read the toggle state so that text and face match. Within each pass shapes go from
 * back to front, so the order of the draw calls decides what stays visible.
 */
#include "DrumLook.h"

#include <cmath>

namespace
{
const juce::Colour inkDark { 0xffeee9df }, inkLight { 0xff252522 };
const juce::Colour baseDark { 0xff252626 }, baseLight { 0xffded9cf };
const juce::Colour faceTopDark { 0xff4b4c49 }, faceTopLight { 0xfff7f3eb };
const juce::Colour faceBottomDark { 0xff30312f }, faceBottomLight { 0xffbcb7ad };
// Has no dark counterpart: the dark theme outlines buttons in plain black.
const juce::Colour outlineLight { 0xff67645e };
const juce::Colour textOn { 0xff191a18 };
const juce::Colour knobTop { 0xff585955 }, knobBottom { 0xff20211f };
const juce::Colour knobRim { 0xff111210 }, knobRing { 0xff777871 };
const juce::Colour warningDark { 0xffff6b5b }, warningLight { 0xffc0261a }, warningOn { 0xff7a0a00 };
} // namespace

DrumLook::DrumLook() = default;
DrumLook::~DrumLook() = default;

juce::Colour DrumLook::ink() const noexcept { return dark ? inkDark : inkLight; }
juce::Colour DrumLook::base() const noexcept { return dark ? baseDark : baseLight; }
// The toggle state outranks the theme, because a toggled button has the accent face in both
// themes.
juce::Colour DrumLook::warning (bool on) const noexcept { return on ? warningOn : (dark ? warningDark : warningLight); }

//==============================================================================
void DrumLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool highlighted, bool pressed)
{
    // The component's own background colour is deliberately ignored: every button
    // under the editor takes its face from the theme.
    const bool on = button.getToggleState();
    auto top = on ? accent.brighter (0.15f) : (dark ? faceTopDark : faceTopLight);
    auto bottom = on ? accent.darker (0.14f) : (dark ? faceBottomDark : faceBottomLight);

    // Hover changes only the top colour and a press only the bottom one, so the two add up to a
    // steeper gradient when both apply.
    if (highlighted)
        top = top.brighter (0.1f);
    if (pressed)
        bottom = bottom.darker (0.1f);

    const auto bounds = button.getLocalBounds();
    // The inset leaves room for the outline, and the clamp keeps a tiny button from getting a
    // negative size. An 80 by 30 button gives a body of 77 by 27 at (1.5, 1.5).
    const juce::Rectangle<float> body ((float) bounds.getX() + 1.5f, (float) bounds.getY() + 1.5f,
                                       (float) juce::jmax (bounds.getWidth() - 3, 0),
                                       (float) juce::jmax (bounds.getHeight() - 3, 0));
    constexpr float corner = 3.0f;

    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillRoundedRectangle (body.translated (0.0f, 2.0f), corner);

    g.setGradientFill (juce::ColourGradient (top, 0.0f, body.getY(), bottom, 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);

    g.setColour (dark ? juce::Colours::black : outlineLight);
    g.drawRoundedRectangle (body, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawLine (body.getX() + 3.0f, body.getY() + 1.0f, body.getRight() - 3.0f, body.getY() + 1.0f, 1.0f);
}

void DrumLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.getToggleState() ? textOn : ink());

    if (button.getComponentID() == "sampleTitle")
    {
        // A slot whose sample did not load says so by its title's colour.
        if (button.getProperties()["missing"])
            g.setColour (warning (button.getToggleState()));

        // Sample names can be long: keep the start and show that something is cut.
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        // The final true ends a cut text with an ellipsis; the other branch may squeeze its text
        // to fit one line instead.
        g.drawText (button.getButtonText(), button.getLocalBounds().reduced (6), juce::Justification::centred, true);
    }
    else
    {
        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4), juce::Justification::centred, 1);
    }
}

void DrumLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                 float startAngle, float endAngle, juce::Slider&)
{
    // A margin of 8 around the body holds the tick marks.
    const auto innerWidth = (float) juce::jmax (width - 16, 0);
    const auto innerHeight = (float) juce::jmax (height - 16, 0);
    // The smaller side sets the radius, so the knob stays round. With 60 by 80, the inner area is
    // 44 by 64, r is 22 and the centre lies at (x + 30, y + 40).
    const auto r = juce::jmin (innerWidth, innerHeight) * 0.5f;
    const auto cx = (float) x + 8.0f + innerWidth * 0.5f;
    const auto cy = (float) y + 8.0f + innerHeight * 0.5f;
    const auto range = endAngle - startAngle;

    // Angles run clockwise from straight up.
    auto pointAt = [cx, cy] (float angle, float distance)
    {
        // The cosine is subtracted because y grows downwards: angle 0 gives (cx, cy - distance).
        return juce::Point<float> (cx + distance * std::sin (angle), cy - distance * std::cos (angle));
    };

    g.setColour (ink().withAlpha (0.7f));
    // Eleven ticks make ten equal steps, with one on each end of the travel.
    for (int i = 0; i <= 10; ++i)
    {
        const auto a = startAngle + range * (float) i / 10.0f;
        g.drawLine (juce::Line<float> (pointAt (a, r + 2.0f), pointAt (a, r + 5.0f)), 1.0f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillEllipse (cx - r + 1.0f, cy - r + 3.0f, 2.0f * r, 2.0f * r);

    g.setGradientFill (juce::ColourGradient (knobTop, cx, cy - r, knobBottom, cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (knobRim);
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f);

    g.setColour (knobRing);
    g.drawEllipse (cx - r + 3.0f, cy - r + 3.0f, 2.0f * r - 6.0f, 2.0f * r - 6.0f, 0.7f);

    // A proportion of 0.5 lands midway between the end angles, on the sixth tick.
    const auto p = startAngle + proportion * range;
    g.setColour (accent);
    g.drawLine (juce::Line<float> (pointAt (p, 0.36f * r), pointAt (p, 0.84f * r)), 3.0f);
}
