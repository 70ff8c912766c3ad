#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/** A part of a panel that changes on every tick of the window's timer: a hit light, a
    level meter. As a child of its own, a repaint of it runs its own paint alone, not the
    whole panel's with every outline and text the panel holds.

    Where it falls on whole device pixels it is opaque and draws the panel's background
    under its face itself (`backdrop`), so the framework leaves the panel out. Elsewhere
    it lets the panel draw that background: an edge lying between device pixels would be
    covered twice in part, by the panel around it and by it, and show what is under both.
    Message thread only.
*/
class DrumIndicator : public juce::Component
{
public:
    DrumIndicator();
    ~DrumIndicator() override;

    /** Draws the panel's background over the whole indicator, in the indicator's coordinates. */
    std::function<void (juce::Graphics&)> backdrop;
    /** Draws the light or the meter itself, in the indicator's coordinates. */
    std::function<void (juce::Graphics&)> face;

    /** Draws `backdrop` itself from now on when `devicePixelsPerPoint` is a whole number (the
        window's scale times the screen's), and leaves it to the panel otherwise. */
    void fitDevicePixels (float devicePixelsPerPoint);

    /** The device pixels per point of `component` on the screen: its transforms and its
        parents', and the screen's own scale when it is on one. */
    static float devicePixelsPerPoint (const juce::Component&);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumIndicator)
};
