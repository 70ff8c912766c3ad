#pragma once

#include "DrumLook.h"
#include "DrumShape.h"
#include "DrumWave.h"

#include <array>
#include <memory>
#include <optional>

//==============================================================================
/** The current slot's envelopes drawn over its waveform, on the waveform's own time axis
    from where the sound starts: the amplitude envelope as a filled curve (with a notional
    note-off and its release in "Gate"), the pitch envelope as a thin line about the middle
    in semitones. Drawn with VoiceShape's own math, the one the engine plays.

    Handles on the breakpoints drag the settings: the ends of the delay, attack, hold and
    decay along the time axis, the sustain level up and down, the end of the release in
    "Gate", and the pitch envelope's peak (attack and depth) and end (decay). Each handle
    takes the keyboard focus: left and right step its time, up and down its level or depth,
    Page Up and Page Down its main setting (the window's keys, DrumEditorKeys.cpp). Everything
    goes through DrumShape's knobs, so a handle moves exactly what its knob moves.

    It lies over the waveform panel, with the same bounds, and takes only the presses on
    its handles: the start and end markers stay the panel's. Message thread only.
*/
class DrumEnvelope : public juce::Component
{
public:
    DrumEnvelope (DrumWave&, DrumShape&, DrumLook&);
    ~DrumEnvelope() override;

    enum class Point { delay, attack, hold, decay, sustain, release, pitchPeak, pitchEnd };
    static constexpr int numPoints = 8;

    /** One breakpoint: a small focusable square (a circle for the pitch envelope). */
    struct Handle : juce::Component
    {
        Handle (DrumEnvelope&, Point);

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void focusGained (FocusChangeType) override { owner.repaint(); repaint(); }
        void focusLost (FocusChangeType) override { owner.repaint(); repaint(); }

        /** The knob a key steps, as the window steps a focused knob: left and right its time,
            up and down its level or depth, Page Up and Page Down its main setting; nullptr
            for any other key. */
        juce::Slider* knobForKey (const juce::KeyPress&) const;

        /** The knob its left and right arrows (time) or up and down arrows (level, depth) move. */
        juce::Slider* knob (bool vertical) const;
        juce::Slider* mainKnob() const; // what a screen reader hears as its value

        DrumEnvelope& owner;
        const Point point;

    protected:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    /** Lays out the handles and repaints when what is drawn changed (the shape, the markers,
        the sample, the size). The editor calls it on every tick and after every change. */
    void update();

    /** Retitles the handles after the current slot ("Kick attack point"). */
    void retitle();

    /** The envelope of the layer the waveform shows, when it has one of its own (an import's):
        on, it is drawn in place of the slot's, without handles, since the slot's knobs do not
        move it. */
    void showLayerEnvelope (const VoiceShape::Envelope&);

    Handle& handle (Point p) { return *handles[(size_t) p]; }

    void paint (juce::Graphics&) override;
    void resized() override { update(); }

    DrumWave& wave;
    DrumShape& shape;
    DrumLook& look;

private:
    /** Where everything is, from the settings and the waveform's axis. */
    struct Geometry
    {
        DrumWave::TimeAxis axis;
        VoiceShape shape;
        VoiceShape::Envelope drawn; // the slot's, or the layer's own
        bool layerOwn = false;
        double noteOff = 0.0; // "Gate": where the drawing lets the key go, seconds
        float pitchScale = 12.0f; // semitones at the inner area's top

        float x (double seconds) const noexcept;
        float y (float level) const noexcept;
        float pitchY (float semitones) const noexcept;
        double secondsAt (float x) const noexcept;

        juce::Point<float> at (Point) const noexcept;
        double segmentStart (Point) const noexcept; // where a time handle's segment begins
    };

    Geometry geometry() const;
    std::optional<Geometry> laid; // as the handles were last placed
    VoiceShape::Envelope layerEnvelope;
    std::optional<float> dragScale; // the pitch scale held while the peak is dragged
    int dragging = -1;        // the point dragged, -1 for none
    bool dragChosen = false;  // whether the drag has chosen between handles on one spot

    /** Of the handles on the spot of `pressed`, the earliest or the latest point. */
    Handle& onSameSpot (Handle& pressed, bool latest);

    void drag (Handle&, juce::Point<float> where);
    juce::String readout (const Handle&) const;

    std::array<std::unique_ptr<Handle>, numPoints> handles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumEnvelope)
};
