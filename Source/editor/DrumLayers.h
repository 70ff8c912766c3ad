#pragma once

#include "DrumLook.h"
#include "engine/DrumProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** The band of the current slot's layers, above the waveform once the slot has two or
    more (a one-sample slot shows no band). Each layer is a bar over its velocity range,
    1 on the left to 127 on the right; alternates share their range's height; velocities
    that no layer holds are marked as gaps. Click selects a layer (the waveform shows it);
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
    void applyTyped (const juce::String& range, const juce::String& gain, const juce::String& notes);

    struct Row
    {
        juce::String name;
        DrumProcessor::Zone zone;
        float gainDb = 0.0f;
        bool missing = false;
    };

    std::vector<Row> rows;

private:
    DrumProcessor& processor;
    DrumLook& look;
    int slot = 0, choice = 0;
    int dragEdge = 0; // -1 the low edge, 1 the high one, 0 none

    juce::Rectangle<float> barOf (int layer) const;
    float xOf (int velocity) const;
    int velocityAt (float x) const;
    void select (int layer);
    void setZone (int layer, DrumProcessor::Zone zone);
    void describe();
    void showMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumLayers)
};
