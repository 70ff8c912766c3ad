#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The editor's look and feel: raised, shaded push buttons that turn to the
    accent colour when switched on, and dark knobs with a ring of ticks and an
    accent pointer. Everything else is LookAndFeel_V4's default.

    It also carries the applied theme: the editor's theme code writes `dark`,
    and everything that paints under the editor reads `dark` and `accent` from
    here (nobody keeps a copy). Message thread only.

    The dialogs opened from the window (the framework's own file dialog, where the
    system has none, and the questions) are separate windows: a second DrumLook set
    up with useDialogPalette dresses them in the window's palette, and every question
    this look creates carries such a copy of its own.
*/
class DrumLook : public juce::LookAndFeel_V4
{
public:
    DrumLook();
    ~DrumLook() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool pressed) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool pressed) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float proportion,
                           float startAngle, float endAngle, juce::Slider&) override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Button* createFileBrowserGoUpButton() override;

    /** Sets `dark` and gives the framework's components (lists, text fields, menus,
        window backgrounds) the window's palette for that theme, for a look that dresses
        dialogs. The editor's own look keeps the framework's default scheme. */
    void useDialogPalette (bool darkTheme);

    /** The framework's default sans-serif face at `height` pixels with Font style flags
        (bold, italic), or the face of `typefaceName` called `typefaceStyle`. Every text of
        the window is drawn in a font from here: JUCE 8 builds fonts from options, and
        measures them its new way unless told otherwise, while JUCE 7 has only the plain
        constructors; both versions get the JUCE 7 measure, so a height means the same
        glyph size on either. Any thread. */
    static juce::Font font (float height, int styleFlags = juce::Font::plain);
    static juce::Font font (const juce::String& typefaceName, const juce::String& typefaceStyle, float height);

    /** Whether the edge of `r`, rounded by `cornerSize` and stroked `lineThickness` wide
        (0: the edge of a fill), touches the area being painted. Outlines are built whole
        before they are clipped, and inside its edge a shaded fill is the same as a plain
        rectangle of it: the meters and lights repaint small areas fifteen times a second,
        and most of the window's shapes need not be built for them. */
    static bool outlineSeen (const juce::Graphics&, juce::Rectangle<float> r, float cornerSize, float lineThickness = 0.0f);

    /** True when the window is drawn at a whole number of device pixels per point (100 %,
        200 % on a plain screen), where what the layout places on whole points falls on
        whole device pixels. */
    static bool onWholeDevicePixels (const juce::Graphics&);
    static bool wholeDevicePixels (float devicePixelsPerPoint) noexcept;

    /** Fills `area` with `shade`, a vertical shading, as one solid colour per device row:
        a row of it has one colour anyway, and a solid fill replaces the pixels under it
        several times faster than shading each of them (a large panel at 200 % has half a
        million). Only the rows the clip reaches are drawn; at a scale that is not a whole
        number of device pixels, the framework's shading is used as it is. */
    static void shadeRows (juce::Graphics&, juce::Rectangle<int> area, const juce::ColourGradient& shade);

    /** Where the glyphs of `text` in `font` fall when drawText places them in `box` with
        `justification`, widened by a pixel for their smoothed edges: a text whose box reaches
        an area that repaints often, but whose glyphs do not, need not be laid out there. */
    static juce::Rectangle<int> inkArea (const juce::Font&, const juce::String& text,
                                         juce::Rectangle<float> box, juce::Justification);

    /** Text and line colour on the window background, for the theme in `dark`. */
    juce::Colour ink() const noexcept;

    /** The window's base colour (background and strip panels), for the theme in `dark`. */
    juce::Colour base() const noexcept;

    /** Text that warns (a missing sample's strip title), for the theme in `dark`; `on` for
        text on a switched-on, accent-coloured face. */
    juce::Colour warning (bool on) const noexcept;

    bool dark = false;                      // the theme as last applied by the editor
    juce::Colour accent { 0xfff78026 };     // fixed

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumLook)
};
