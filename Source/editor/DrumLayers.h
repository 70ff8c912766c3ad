#pragma once

#include "DrumLook.h"
#include "engine/DrumProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** The band of the current slot's layers, above the waveform once the slot has two or
    more (a one-sample slot shows no band). One row per instrument (the layers that answer
    to the same notes), named by the instrument or its notes; in it each velocity range is
    a bar, 1 on the left to 127 on the right, its alternates one bar with their count
    ("×3"); velocities that no layer of a row holds are marked as gaps. The selected layer's
    bar tells its gain, pan and pitch. Click selects a layer (the waveform shows it);
    dragging a bar's edge changes its range. Keys: Left and Right select, Shift or Ctrl with
    them move the low or high bound, + and - the gain by 1 dB, Return plays the layer at
    its middle velocity, Delete removes it, Shift+F10 (or a right click) opens its menu,
    where its range, gain and notes can be typed. Message thread only.
*/
class DrumLayers : public juce::Component
{
public:
    DrumLayers (DrumProcessor& processor, DrumLook& look);

    /** Copies the slot's layers (under the processor's lock) and repaints; keeps the
        selection when it still names a layer. */
    void show (int slot);

    /** The selected layer, 0 when the slot has one. */
    int selected() const noexcept { return choice; }
    int count() const noexcept { return (int) rows.size(); }

    /** The height the band asks for: a row per instrument, within the room above the waveform. */
    int preferredHeight() const noexcept;

    /** What the panel's header names while the band shows: the selected layer's file, and
        its instrument's name when it has one. */
    juce::String selectedTitle() const;

    /** Called after the selection moved, so that the waveform follows it. */
    std::function<void()> onSelect;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    /** What each item of the layer's menu does, and the typed values of its dialog. */
    enum MenuItem { playItem = 1, editItem = 2, removeItem = 3 };
    void menuChosen (int itemId);
    void applyTyped (const juce::String& range, const juce::String& gain, const juce::String& notes, const juce::String& controls = {});

    struct Row
    {
        juce::String name;
        DrumProcessor::Zone zone;
        float gainDb = 0.0f;
        bool missing = false;
        DrumProcessor::Tone tone;
        juce::String instrument;
        juce::String controls; // the controllers it answers to and what starts it, as shown; empty: none
        int line = 0;      // the band's row it is drawn in
        int alternate = 0; // its place among the alternates of its range (0: the bar's first)
        int alternates = 1;
    };

    std::vector<Row> rows;     // one per layer, in the slot's order

    /** Where a layer's bar lies: its row, its velocity range (alternates share one). */
    juce::Rectangle<float> barOf (int layer) const;
    juce::StringArray lines;   // each band row's label

private:
    DrumProcessor& processor;
    DrumLook& look;
    int slot = 0, choice = 0;
    int dragEdge = 0; // -1 the low edge, 1 the high one, 0 none

    float labelWidth() const noexcept;
    float lineHeight() const noexcept;
    float xOf (int velocity) const;
    int velocityAt (float x) const;
    void select (int layer);
    void setZone (int layer, DrumProcessor::Zone zone);
    void describe();
    void showMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumLayers)
};
