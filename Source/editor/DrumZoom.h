#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

//==============================================================================
/** The window's scale: the steps of the zoom menu, the limits of a dragged size, the
    size a new window opens at, and the user's last choice.

    The window is laid out once, at its logical size of 1200 x 800, and the whole of it
    is drawn through one scale transform, so texts and shapes stay sharp at every scale
    and every mouse position maps back to the layout. The choice is the user's, not the
    project's: it lives in a small settings file of its own in the user's application
    data, never in the host's state or a kit file.

    Message thread only.
*/
struct DrumZoom
{
    static constexpr int width = 1200; // the window at 100 %
    static constexpr int height = 800;
    static constexpr std::array<int, 6> steps { 75, 100, 125, 150, 175, 200 }; // percent, the menu's items
    static constexpr float smallest = 0.75f;
    static constexpr float largest = 2.0f;

    /** The scale of a window of that width, within the limits. */
    static float scaleOf (int windowWidth);

    /** The window's size at a scale (the height keeps the 3 : 2 proportion). */
    static juce::Rectangle<int> sizeAt (float scale);

    /** What the zoom button reads: "100 %". */
    static juce::String text (float scale);

    /** The scale a window opens at on a screen whose usable area is `usable`, with `frame`
        around it: `wanted` when it fits, else the largest step below it that fits, else the
        smallest step. */
    static float fitting (float wanted, juce::Rectangle<int> usable, juce::BorderSize<int> frame);

    /** Whether the window at `scale` fits in `usable` with `frame` around it. */
    static bool fits (float scale, juce::Rectangle<int> usable, juce::BorderSize<int> frame);

    /** The largest scale within the limits at which the window fits there; the smallest
        scale when none does. */
    static float largestFitting (juce::Rectangle<int> usable, juce::BorderSize<int> frame);

    /** What is around the editor on the screen: the stand-alone app's title bar and
        borders, or, for a plug-in, room above and below for a host's frame. */
    static juce::BorderSize<int> frameAround (bool standalone);

    /** The user's last choice, 1 when there is none (or the file cannot be read). */
    static float remembered();

    /** Keeps `scale` as the user's last choice; false when the file could not be written. */
    static bool remember (float scale);

    /** "TAVO Drum Box/Window.settings" in the user's application data folder. */
    static juce::File settingsFile();

    /** Keeps the choice in `file` instead, for tests; the empty file goes back to the user's. */
    static void useSettingsFile (const juce::File& file);

    /** The header's zoom button: it reads the scale ("100 %") and opens the menu of the
        steps. A screen reader hears the button "Zoom" with the scale as its value. */
    class Button : public juce::TextButton
    {
    public:
        Button();
        ~Button() override;

    protected:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Button)
    };
};
