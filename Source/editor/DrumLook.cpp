/*
 * Draws the editor's buttons, knobs and question boxes in a dark or a light palette, and gives
 * painting code shared helpers for fonts, clip tests and row shading. The drawing methods read
 * `dark` and `accent` as they paint, so a changed theme shows at the next repaint. The framework's
 * own components follow the colours that useDialogPalette stores instead, so a dialog's look must
 * go through it before use. A question starts in createAlertWindow, which passes the current theme
 * to a box holding its own DrumLook; that inner look then paints the box through drawAlertBox.
 */
#include "DrumLook.h"

#include <cmath>

namespace
{
const juce::Colour inkDark { 0xffeee9df }, inkLight { 0xff252522 };
const juce::Colour baseDark { 0xff252626 }, baseLight { 0xffded9cf };
const juce::Colour faceTopDark { 0xff4b4c49 }, faceTopLight { 0xfff7f3eb };
const juce::Colour faceBottomDark { 0xff30312f }, faceBottomLight { 0xffbcb7ad };
const juce::Colour outlineLight { 0xff67645e };
const juce::Colour textOn { 0xff191a18 };
const juce::Colour knobTop { 0xff585955 }, knobBottom { 0xff20211f };
const juce::Colour knobRim { 0xff111210 }, knobRing { 0xff777871 };

// The dialogs' fields (lists, text fields, menus) and their outlines.
const juce::Colour fieldDark { 0xff30312f }, fieldLight { 0xfff7f3eb };
const juce::Colour fieldOutlineDark { 0xff5e5e58 };
const juce::Colour selectedText { 0xff20211d };

/** A question box that carries its own dialog look. The host may close the window
    that asked while the question is open, and the look of that window goes with it;
    the question must keep its own until it is answered. */
class ThemedAlert final : public juce::AlertWindow
{
public:
    ThemedAlert (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                 juce::Component* associated, bool darkTheme)
        : juce::AlertWindow (title, message, icon, associated)
    {
        // The palette comes before the look is attached, so that its colours are in place when the
        // box is told of the new look.
        look.useDialogPalette (darkTheme);
        setLookAndFeel (&look);
    }

    // `look` is a member and is destroyed before the AlertWindow base, so the box has to let go of
    // it here; otherwise the base destructor would run with a look that is gone.
    ~ThemedAlert() override { setLookAndFeel (nullptr); }

private:
    DrumLook look;
};
const juce::Colour warningDark { 0xffff6b5b }, warningLight { 0xffc0261a }, warningOn { 0xff7a0a00 };
} // namespace

DrumLook::DrumLook() = default;
DrumLook::~DrumLook() = default;

#if JUCE_MAJOR_VERSION >= 8
namespace
{
juce::Font legacyMetrics (juce::FontOptions options)
{
    return juce::Font (options.withMetricsKind (juce::TypefaceMetricsKind::legacy));
}
} // namespace

juce::Font DrumLook::font (float height, int styleFlags)
{
    return legacyMetrics (juce::FontOptions (height, styleFlags));
}

juce::Font DrumLook::font (const juce::String& typefaceName, const juce::String& typefaceStyle, float height)
{
    return legacyMetrics (juce::FontOptions (typefaceName, typefaceStyle, height));
}
#else
juce::Font DrumLook::font (float height, int styleFlags)
{
    return juce::Font (height, styleFlags);
}

juce::Font DrumLook::font (const juce::String& typefaceName, const juce::String& typefaceStyle, float height)
{
    return juce::Font (typefaceName, typefaceStyle, height);
}
#endif

// Tests the clip against a ring: the strips between an outer and an inner box, then a square at
// each corner. With r 100 by 40 at the origin, a line of 1 and corners of 3, reach is 1.5, outer
// runs from -2 to 102 across, inner from 2 to 98, and the corner squares are 5 wide. A clip of 20
// by 20 at (10, 10) touches none of them and gives false.
bool DrumLook::outlineSeen (const juce::Graphics& g, juce::Rectangle<float> r, float cornerSize, float lineThickness)
{
    const auto reach = lineThickness * 0.5f + 1.0f; // a smoothed edge, either side of the line
    const auto outer = r.expanded (reach).getSmallestIntegerContainer();
    const auto in = r.reduced (reach);
    // The outer box rounds outwards and the inner one inwards, so a doubtful pixel counts as edge.
    // An error then costs a needless drawing and not a missing piece of outline.
    const auto inner = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (in.getX()), (int) std::ceil (in.getY()),
                                                                 (int) std::floor (in.getRight()), (int) std::floor (in.getBottom()));

    // A shape too thin to have an inside is all edge, so its whole outer box counts.
    if (inner.getWidth() <= 0 || inner.getHeight() <= 0)
        return g.clipRegionIntersects (outer);

    // Each strip keeps three sides of the outer box and ends at the inner box: top, bottom, left,
    // right.
    if (g.clipRegionIntersects (outer.withBottom (inner.getY())) || g.clipRegionIntersects (outer.withTop (inner.getBottom()))
        || g.clipRegionIntersects (outer.withRight (inner.getX())) || g.clipRegionIntersects (outer.withLeft (inner.getRight())))
        return true;

    // The corners curve inwards as far as their size.
    const auto corner = (int) std::ceil (cornerSize + reach);
    const juce::Rectangle<int> square (corner, corner);

    return g.clipRegionIntersects (square.withPosition (outer.getTopLeft()))
           || g.clipRegionIntersects (square.withPosition (outer.getRight() - corner, outer.getY()))
           || g.clipRegionIntersects (square.withPosition (outer.getX(), outer.getBottom() - corner))
           || g.clipRegionIntersects (square.withPosition (outer.getRight() - corner, outer.getBottom() - corner));
}

bool DrumLook::onWholeDevicePixels (const juce::Graphics& g)
{
    // The factor comes from the context being drawn into, so a transform set on it counts as well
    // as the display's scale.
    return wholeDevicePixels (g.getInternalContext().getPhysicalPixelScaleFactor());
}

bool DrumLook::wholeDevicePixels (float pixel) noexcept
{
    // 1.0 and 2.0 pass, while 1.5 lies 0.5 from its nearest whole number and fails. The first test
    // is for values near zero: 0.0004 rounds to 0 and would pass the second test alone.
    return pixel > 0.5f && std::abs (pixel - std::round (pixel)) < 0.001f;
}

void DrumLook::shadeRows (juce::Graphics& g, juce::Rectangle<int> area, const juce::ColourGradient& shade)
{
    // Restores the clip, the transform and the colour on each way out, including the early
    // returns.
    juce::Graphics::ScopedSaveState state (g);

    if (! g.reduceClipRegion (area))
        return;

    // Between device pixels a row would cover its first and last pixels only in part and
    // leave what is under them showing: there the framework shades the area.
    if (! onWholeDevicePixels (g))
    {
        g.setGradientFill (shade);
        g.fillRect (area);
        return;
    }

    const auto pixel = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The shading's ends go from points to device pixels, the unit of the rows below. They must be
    // worked out from the scale read before the transform is added, since that transform changes
    // what the context reports.
    const auto from = shade.point1.y * pixel, length = (shade.point2.y - shade.point1.y) * pixel;
    // Cancels the scale, so that one unit is one device pixel. The clip bounds have to be asked
    // for after this to come out in the same unit.
    g.addTransform (juce::AffineTransform::scale (1.0f / pixel));
    const auto rows = g.getClipBounds(); // in device pixels

    for (int y = rows.getY(); y < rows.getBottom(); ++y)
    {
        // The colour is taken at the middle of the row. At a scale of 2, a shading from 10 to 110
        // has from = 20 and length = 200, so row 20 takes position 0.0025 and row 219 takes
        // 0.9975. Rows beyond either end get that end's colour, and a shading of no length gives
        // its first colour instead of a division by zero.
        g.setColour (shade.getColourAtPosition (length != 0.0f ? ((double) y + 0.5 - from) / length : 0.0));
        g.fillRect (rows.getX(), y, rows.getWidth(), 1);
    }
}

juce::Rectangle<int> DrumLook::inkArea (const juce::Font& f, const juce::String& text, juce::Rectangle<float> box,
                                        juce::Justification justification)
{
    // The steps drawText takes, with its ellipsis when the text is too long.
    juce::GlyphArrangement glyphs;
    // The line is laid out at the origin, where just the box's width matters for cutting it;
    // justifyGlyphs then moves it into the box.
    glyphs.addCurtailedLineOfText (f, text, 0.0f, 0.0f, box.getWidth(), true);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification);
    // From glyph 0, a count of -1 means all the rest, and true includes the spaces.
    return glyphs.getBoundingBox (0, -1, true).getSmallestIntegerContainer().expanded (1);
}

juce::Colour DrumLook::ink() const noexcept { return dark ? inkDark : inkLight; }
juce::Colour DrumLook::base() const noexcept { return dark ? baseDark : baseLight; }
juce::Colour DrumLook::warning (bool on) const noexcept { return on ? warningOn : (dark ? warningDark : warningLight); }

//==============================================================================
void DrumLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool highlighted, bool pressed)
{
    // The component's own background colour is deliberately ignored: every button
    // under the editor takes its face from the theme.
    const bool on = button.getToggleState();
    // The two ends of the face are kept apart because hovering lightens the top and pressing
    // darkens the bottom; a button that is both gets both changes.
    auto top = on ? accent.brighter (0.15f) : (dark ? faceTopDark : faceTopLight);
    auto bottom = on ? accent.darker (0.14f) : (dark ? faceBottomDark : faceBottomLight);

    if (highlighted)
        top = top.brighter (0.1f);
    if (pressed)
        bottom = bottom.darker (0.1f);

    const auto bounds = button.getLocalBounds();
    // The inset of 1.5 puts the 1 wide outline on whole pixels at 100 %: in a button 80 wide the
    // body runs from 1.5 to 78.5 and its outline covers 1 to 2 and 78 to 79. The limits at 0 keep
    // a tiny button from getting a negative size.
    const juce::Rectangle<float> body ((float) bounds.getX() + 1.5f, (float) bounds.getY() + 1.5f,
                                       (float) juce::jmax (bounds.getWidth() - 3, 0),
                                       (float) juce::jmax (bounds.getHeight() - 3, 0));
    constexpr float corner = 3.0f;

    g.setColour (juce::Colours::black.withAlpha (0.25f));
    // The shadow must come before the face, which covers it except for the strip that shows below.
    g.fillRoundedRectangle (body.translated (0.0f, 2.0f), corner);

    g.setGradientFill (juce::ColourGradient (top, 0.0f, body.getY(), bottom, 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);

    g.setColour (dark ? juce::Colours::black : outlineLight);
    g.drawRoundedRectangle (body, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    // The light line starts and ends 3 in from the sides, the corner radius, so that it stays off
    // the curves.
    g.drawLine (body.getX() + 3.0f, body.getY() + 1.0f, body.getRight() - 3.0f, body.getY() + 1.0f, 1.0f);
}

void DrumLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.getToggleState() ? textOn : ink());

    // The component ID picks out the sample titles. A `missing` property that was not set reads as
    // false, which leaves the title in its normal colour.
    if (button.getComponentID() == "sampleTitle")
    {
        // A slot whose sample did not load says so by its title's colour.
        if (button.getProperties()["missing"])
            g.setColour (warning (button.getToggleState()));

        // Sample names can be long: keep the start and show that something is cut.
        g.setFont (font (12.0f, juce::Font::bold));
        g.drawText (button.getButtonText(), button.getLocalBounds().reduced (6), juce::Justification::centred, true);
    }
    else
    {
        g.setFont (font (14.0f, juce::Font::bold));
        // Unlike drawText above, this may squeeze the text sideways to fit its one line before
        // cutting it.
        g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4), juce::Justification::centred, 1);
    }
}

void DrumLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                 float startAngle, float endAngle, juce::Slider&)
{
    // A margin of 8 around the body holds the tick marks.
    const auto innerWidth = (float) juce::jmax (width - 16, 0);
    const auto innerHeight = (float) juce::jmax (height - 16, 0);
    // The smaller side sets the radius, and the knob is centred in the rest. A 60 by 80 slider at
    // the origin has 44 by 64 inside, so r is 22 and the centre (30, 40). The ticks end at r + 5 =
    // 27, which leaves 3 to the slider's edge.
    const auto r = juce::jmin (innerWidth, innerHeight) * 0.5f;
    const auto cx = (float) x + 8.0f + innerWidth * 0.5f;
    const auto cy = (float) y + 8.0f + innerHeight * 0.5f;
    const auto range = endAngle - startAngle;

    // Angles run clockwise from straight up.
    auto pointAt = [cx, cy] (float angle, float distance)
    {
        return juce::Point<float> (cx + distance * std::sin (angle), cy - distance * std::cos (angle));
    };

    g.setColour (ink().withAlpha (0.7f));
    // Both ends are included, so ten steps give eleven ticks, with the sixth at the middle of the
    // range.
    for (int i = 0; i <= 10; ++i)
    {
        const auto a = startAngle + range * (float) i / 10.0f;
        g.drawLine (juce::Line<float> (pointAt (a, r + 2.0f), pointAt (a, r + 5.0f)), 1.0f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.25f));
    // Offset by 1 across and 3 down and drawn before the body, so that just a crescent of it
    // shows.
    g.fillEllipse (cx - r + 1.0f, cy - r + 3.0f, 2.0f * r, 2.0f * r);

    g.setGradientFill (juce::ColourGradient (knobTop, cx, cy - r, knobBottom, cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (knobRim);
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f);

    g.setColour (knobRing);
    g.drawEllipse (cx - r + 3.0f, cy - r + 3.0f, 2.0f * r - 6.0f, 2.0f * r - 6.0f, 0.7f);

    // `proportion` uses the same start and range as the ticks, so 0.5 points at the middle one.
    // With r = 22 the pointer runs from about 7.9 to 18.5 from the centre and stays inside the
    // ring, which lies at r - 3 = 19.
    const auto p = startAngle + proportion * range;
    g.setColour (accent);
    g.drawLine (juce::Line<float> (pointAt (p, 0.36f * r), pointAt (p, 0.84f * r)), 3.0f);
}

//==============================================================================
void DrumLook::useDialogPalette (bool darkTheme)
{
    // This must be set first, as base() and ink() below choose by it.
    dark = darkTheme;
    const auto field = dark ? fieldDark : fieldLight;
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // The scheme takes its colours by position: window, widget and menu backgrounds, outline,
    // text, fill, highlighted text, highlighted fill, menu text. Swapping two of them still
    // compiles.
    setColourScheme (Scheme (base(), field, field, dark ? fieldOutlineDark : outlineLight, ink(),
                             accent, selectedText, accent, ink()));

    // A box or dialog stands on the window's own base colour.
    setColour (juce::AlertWindow::backgroundColourId, base());
    // The box colours are set after the scheme, because setColourScheme writes the framework's
    // colours anew and would replace them.
    setColour (juce::AlertWindow::outlineColourId, ink().withAlpha (0.5f));
}

juce::AlertWindow* DrumLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                const juce::String& button1, const juce::String& button2,
                                                const juce::String& button3, juce::MessageBoxIconType icon,
                                                int numButtons, juce::Component* associatedComponent)
{
    // The caller owns the returned box. The theme is passed by value, so a later change of this
    // look's `dark` does not reach an open question.
    auto* alert = new ThemedAlert (title, message, icon, associatedComponent, dark);

    // The buttons, results and keys that LookAndFeel_V2 gives a box, and LookAndFeel_V4's
    // margins; only the window class differs, so that the box can own its look.
    if (numButtons == 1)
    {
        // A single button answers to both Escape and Return, with the result 0.
        alert->addButton (button1, 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    }
    else
    {
        const juce::KeyPress key1 ((int) juce::CharacterFunctions::toLowerCase (button1[0]), 0, 0);
        juce::KeyPress key2 ((int) juce::CharacterFunctions::toLowerCase (button2[0]), 0, 0);

        // Shortcuts are the first letters of the buttons. With "Save" and "Skip" both would be
        // "s", so the second loses its letter and the first keeps it.
        if (key1 == key2)
            key2 = {};

        if (numButtons == 2)
        {
            // With two buttons, the first returns 1 on Return and the second returns 0 on Escape,
            // besides their letters.
            alert->addButton (button1, 1, juce::KeyPress (juce::KeyPress::returnKey), key1);
            alert->addButton (button2, 0, juce::KeyPress (juce::KeyPress::escapeKey), key2);
        }
        else if (numButtons == 3)
        {
            // With three, Return is bound to no button; the third is the one that Escape chooses,
            // again with the result 0.
            alert->addButton (button1, 1, key1);
            alert->addButton (button2, 2, key2);
            alert->addButton (button3, 0, juce::KeyPress (juce::KeyPress::escapeKey));
        }
    }

    constexpr int margin = 50;
    // This has to follow the addButton calls, since adding a button lays the box out again and
    // would undo the larger size.
    alert->setBounds (alert->getBounds().withSizeKeepingCentre (alert->getWidth() + margin, alert->getHeight() + margin));

    // The buttons move by half the added width to stay centred: in a box that grows from 400 to
    // 450, one at x = 150 goes to 175. They go down 40 of the added 50, which leaves 10 more below
    // them.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (margin / 2, 40));

    return alert;
}

void DrumLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                             juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds().toFloat();

    // The base colour, as the file dialogs have it, in a double frame like the window's.
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The outer frame takes the first 2 pixels and the light one the fourth, with a gap of 1
    // between them.
    g.drawRect (bounds, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.drawRect (bounds.reduced (3.0f), 1.0f);

    // The text leaves this much room on its left for the icon.
    constexpr int iconSpace = 80;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // Inside the box, level with the title, drawn as a switched-on button.
        const juce::Rectangle<float> area (18.0f, 26.0f, 48.0f, 48.0f);
        // The icon ends at 18 + 48 = 66 across, which leaves 14 before the text that starts at 80.
        juce::Path shape;

        if (type == juce::MessageBoxIconType::WarningIcon)
            shape.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
        else
            shape.addEllipse (area);

        g.setGradientFill (juce::ColourGradient (accent.brighter (0.15f), 0.0f, area.getY(),
                                                 accent.darker (0.14f), 0.0f, area.getBottom(), false));
        g.fillPath (shape);
        g.setColour (dark ? juce::Colours::black : outlineLight);
        g.strokePath (shape, juce::PathStrokeType (1.0f));

        // Any type other than a warning or an information, the question included, gets the
        // question mark.
        const auto glyph = type == juce::MessageBoxIconType::WarningIcon ? "!"
                         : type == juce::MessageBoxIconType::InfoIcon    ? "i"
                                                                          : "?";
        g.setColour (textOn);
        g.setFont (font (28.0f, juce::Font::bold));
        // A triangle is widest at its foot, so its sign is centred in the lower 34 of the 48
        // pixels, 7 lower than in the circle.
        g.drawText (glyph, area.withTrimmedTop (type == juce::MessageBoxIconType::WarningIcon ? 14.0f : 0.0f),
                    juce::Justification::centred, false);
    }

    const auto buttonSpace = (float) getAlertWindowButtonHeight() + 20.0f;
    // The text area passed in is not used. The text gets the height from 30 below the top down to
    // the button row and 20 more: in a box 200 high with a button height of 28, from 30 to 152.
    textLayout.draw (g, bounds.withTrimmedLeft (type == juce::MessageBoxIconType::NoIcon ? 0.0f : (float) iconSpace)
                           .withTrimmedTop (30.0f)
                           .withTrimmedBottom (buttonSpace));
}

juce::Button* DrumLook::createFileBrowserGoUpButton()
{
    // As the framework's, but its arrow takes the ink: the framework colours it from
    // a fresh button, that is from its default look, whatever look the dialog has.
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);

    juce::Path arrow;
    // The line runs from y = 100 up to y = 0, so the head is at the top. Its size is free, as the
    // button scales the image to fit.
    arrow.addArrow ({ 50.0f, 100.0f, 50.0f, 0.0f }, 40.0f, 100.0f, 50.0f);

    juce::DrawablePath image;
    image.setFill (ink());
    image.setPath (arrow);
    // The button takes copies, so the local image may go out of scope. The ink is fixed here, and
    // a later theme change does not recolour the arrow. The caller owns the button.
    button->setImages (&image);
    return button;
}
