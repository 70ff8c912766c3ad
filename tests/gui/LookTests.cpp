#include "DrumStrip.h"
#include "GuiHelpers.h"

#include <cmath>

using namespace tavo::test;

namespace
{
/** A strip as the editor shows it: 116 × 342, drawn through the look. */
struct LookFixture : ::testing::Test
{
    LookFixture()
    {
        strip.setLookAndFeel (&look);
        strip.setSize (116, 342);
    }
    ~LookFixture() override { strip.setLookAndFeel (nullptr); }

    juce::Image snapshot() { return strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f); }

    /** The colour of a vertical gradient from `top` at y0 to `bottom` at y1, at pixel row `row`. */
    static juce::Colour gradientAt (juce::Colour top, juce::Colour bottom, float y0, float y1, int row)
    {
        return top.interpolatedWith (bottom, ((float) row + 0.5f - y0) / (y1 - y0));
    }

    /** True when some pixel of `area` is within `tolerance` of `colour`. */
    static bool contains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    return true;
        return false;
    }

    DrumProcessor processor;
    DrumLook look;
    DrumStrip strip { processor, 0, look };
};
} // namespace

TEST_F (LookFixture, ButtonsKnobsAndPanelInBothThemes)
{
    const juce::Colour accent (0xfff78026);

    struct Theme
    {
        bool dark;
        juce::Colour faceTop, faceBottom, outline, ink, base;
    };

    const Theme themes[] = {
        { false, juce::Colour (0xfff7f3eb), juce::Colour (0xffbcb7ad), juce::Colour (0xff67645e), juce::Colour (0xff252522), juce::Colour (0xffded9cf) },
        { true, juce::Colour (0xff4b4c49), juce::Colour (0xff30312f), juce::Colours::black, juce::Colour (0xffeee9df), juce::Colour (0xff252626) },
    };

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.dark ? "dark" : "light");
        look.dark = theme.dark;

        // Selected: the title is drawn switched on, and the strip outlined in the accent.
        strip.selected = true;
        auto image = snapshot();
        EXPECT_TRUE (strip.titleButton.getToggleState());

        // Title (2, 2, 112, 30): body from y 3.5 to 30.5, orange in both themes.
        EXPECT_COLOUR_NEAR (image.getPixelAt (6, 17), gradientAt (accent.brighter (0.15f), accent.darker (0.14f), 3.5f, 30.5f, 17), 3);
        EXPECT_TRUE (contains (image, { 8, 8, 100, 20 }, juce::Colour (0xff191a18), 8)) << "title text";
        EXPECT_COLOUR_NEAR (image.getPixelAt (0, 200), accent, 2);

        // Knob pointer: the volume knob (20, 76, 76, 76) has r 30 round (58, 114); its
        // default 0.7 points at 1.25π + 0.7 · 1.5π. Midway along the pointer is accent.
        const auto angle = juce::MathConstants<float>::pi * (1.25f + 0.7f * 1.5f);
        const auto px = 58.0f + 18.0f * std::sin (angle), py = 114.0f - 18.0f * std::cos (angle);
        EXPECT_COLOUR_NEAR (image.getPixelAt ((int) px, (int) py), accent, 16);
        // Straight below the centre is the knob body, not the pointer.
        EXPECT_GT (colourDistance (image.getPixelAt (58, 130), accent), 60);

        // Not selected: the title's toggle state is cleared at paint even if set elsewhere.
        strip.selected = false;
        strip.titleButton.setToggleState (true, juce::dontSendNotification);
        image = snapshot();
        EXPECT_FALSE (strip.titleButton.getToggleState());
        EXPECT_COLOUR_NEAR (image.getPixelAt (6, 17), gradientAt (theme.faceTop, theme.faceBottom, 3.5f, 30.5f, 17), 3);

        // Switched-off mute button (23, 40, 30, 24): body x 24.5…51.5, y 41.5…62.5.
        EXPECT_COLOUR_NEAR (image.getPixelAt (26, 51), gradientAt (theme.faceTop, theme.faceBottom, 41.5f, 62.5f, 51), 3);
        EXPECT_COLOUR_NEAR (image.getPixelAt (24, 51), theme.outline, 3);
        EXPECT_TRUE (contains (image, { 27, 44, 22, 17 }, theme.ink, 8)) << "off text";

        // Strip panel between the controls.
        EXPECT_COLOUR_NEAR (image.getPixelAt (6, 200), gradientAt (theme.base.brighter (0.08f), theme.base.darker (0.05f), 0.0f, 342.0f, 200), 3);

        // Switched on, the mute button is orange with dark text, whatever the theme;
        // the colour a component sets for its own background changes nothing.
        strip.muteButton.setColour (juce::TextButton::buttonColourId, juce::Colours::blue);
        strip.muteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
        strip.muteButton.setToggleState (true, juce::dontSendNotification);
        image = snapshot();
        EXPECT_COLOUR_NEAR (image.getPixelAt (26, 51), gradientAt (accent.brighter (0.15f), accent.darker (0.14f), 41.5f, 62.5f, 51), 3);
        EXPECT_TRUE (contains (image, { 27, 44, 22, 17 }, juce::Colour (0xff191a18), 8)) << "on text";
        strip.muteButton.setToggleState (false, juce::dontSendNotification);
    }
}

TEST_F (LookFixture, HoverBrightensTheTopAndPressDarkensTheBottom)
{
    juce::TextButton button ("X");
    button.setSize (60, 40);
    const juce::Colour top (0xfff7f3eb), bottom (0xffbcb7ad);

    struct Case
    {
        bool highlighted, pressed;
        juce::Colour top, bottom;
    };
    const Case cases[] = {
        { false, false, top, bottom },
        { true, false, top.brighter (0.1f), bottom },
        { false, true, top, bottom.darker (0.1f) },
        { true, true, top.brighter (0.1f), bottom.darker (0.1f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.highlighted) + juce::String ((int) c.pressed));
        juce::Image image (juce::Image::ARGB, 60, 40, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.pressed);

        // Body y 1.5…38.5: rows near its top and bottom edges.
        EXPECT_COLOUR_NEAR (image.getPixelAt (5, 4), gradientAt (c.top, c.bottom, 1.5f, 38.5f, 4), 3);
        EXPECT_COLOUR_NEAR (image.getPixelAt (5, 35), gradientAt (c.top, c.bottom, 1.5f, 38.5f, 35), 3);
    }
}
