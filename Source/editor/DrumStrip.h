#pragma once

#include "DrumIndicator.h"
#include "DrumLook.h"
#include "DrumMeter.h"
#include "engine/DrumProcessor.h"
#include "DrumSwitch.h"

#include <array>
#include <functional>

//==============================================================================
/** One slot's column in the editor: a title button naming the slot's sample,
    mute and solo switches, and volume, pan, cutoff and resonance knobs, all bound
    to the slot's parameters (the strip keeps no value of its own).

    The editor drives it through `selected`, `onSelect` and `updateName` only.
    Message thread only.
*/
class DrumStrip : public juce::Component
{
public:
    DrumStrip (DrumProcessor& processor, int slot, DrumLook& look);
    ~DrumStrip() override;

    /** Renames the title, knobs and tooltips from the path of the slot's sample file
        ("" when the slot has none). Called 15 times a second for every strip, so it
        returns at once when the title would not change. Does not touch the disk. */
    void updateName (const juce::String& path);

    /** Gives the title button its accessible name from the slot's sample path and whether
        that sample is loaded: "Kick: Kick.wav", "Kick: empty", "Kick: missing Kick.wav".
        Cheap when nothing changed; does not touch the disk. */
    void describe (const juce::String& path, bool loaded);

    /** Shows whether the slot's sample is missing: its file is set but did not load, with
        `message` the load's text (empty when the sample is there). The title then takes the
        theme's warning colour and its tooltip the path and the message. Returns at once
        when nothing changed. */
    void showMissing (const juce::String& path, const juce::String& message);

    /** The instruments of an imported kit that the slot plays ("Paiste Ride, Paiste Bell"),
        shown in the title's tooltip after the file's name; empty: none named. */
    void showInstruments (const juce::String& names);

    /** Shows on which output the slot plays: a small tag with its channels ("3-4") and the
        tooltip "Sortie : Kick (3-4)" while it has an output of its own (`firstChannel`, from
        0), nothing while it plays in the main pair (-1). Returns at once when nothing changed. */
    void showOutput (int firstChannel);

    /** Shows what the slot plays, from the processor's activity: the hit light, brighter
        for a harder stroke and out within about 150 ms, and the level meter. Called on each
        tick of the editor's timer; repaints only what changed of those two. */
    void showActivity();

    /** Where the light and the meter are, in the strip: left of M, and along the right
        edge between the volume knob and the output tag. */
    static juce::Rectangle<int> lightArea() noexcept { return { 7, 45, 14, 14 }; }
    juce::Rectangle<int> meterArea() const noexcept { return { getWidth() - 12, 72, 6, 150 }; }

    /** The title button's property that tells the look and feel to draw it as missing. */
    static const juce::Identifier missingProperty;

    /** Shows the slot's MIDI notes ("MIDI 36, 35") in the title's tooltip and accessible
        description and in the knobs' tooltips. Returns at once when they did not change. */
    void showNotes();

    /** Shows whether the slot listens for a note to learn: the title gives way to a call
        to play one. */
    void showListening (bool);

    /** The notes menu of the title (right click, or Shift+F10 on the focused title):
        learn a note, remove one of the slot's notes, or go back to the default notes; and the
        slot's alternates mode, velocity response and choke group. */
    void showNotesMenu();
    void notesMenuChosen (int itemId);

    enum NotesMenuItem { learnItem = 1, defaultNotesItem = 2, firstRemoveItem = 100 }; // remove: + note

    // The slot's layer settings, in the same menu (DrumStripSettings.cpp).
    enum SettingsMenuItem { cycleItem = 10, randomItem = 11, firstResponseItem = 20, firstChokeItem = 30, firstChokeTimeItem = 50,
                            linearCurveItem = 60, squaredCurveItem = 61, pointsCurveItem = 62 };
    void addSettingsMenu (juce::PopupMenu&);
    void settingsMenuChosen (int itemId);

    /** The slot's notes as the tooltips and the description give them: "MIDI 36, 35". */
    juce::String notesLabel() const;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void paintLight (juce::Graphics&) const; // the hit light, in hitLight's coordinates
    void resized() override;

    /** Key words of the knobs, in knob order. */
    static const char* const knobKeys[4];

    DrumProcessor& processor;
    const int slot;
    DrumLook& look;

    /** The title: a click chooses the slot, a right click opens the notes menu instead. */
    struct TitleButton : juce::TextButton
    {
        std::function<void()> onMenu;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
    };

    TitleButton titleButton;
    DrumSwitch muteButton { "M" };
    DrumSwitch soloButton { "S" };
    std::array<juce::Slider, 4> knobs;

    /** The own-output tag: a filled accent label with the channel numbers. */
    struct OutputTag : public juce::Component, public juce::SettableTooltipClient
    {
        explicit OutputTag (DrumLook& l) : look (l) {}
        void paint (juce::Graphics&) override;

        DrumLook& look;
        juce::String text;
    };

    OutputTag outputTag { look };
    int shownOutput = -1;

    /** Shows the "ENV" tag, left of the pan's label, while the slot's envelope is on. */
    void showEnvelope (bool on);
    OutputTag envelopeTag { look };

    // Declared after the controls they bind, so they are released first.
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> soloAttachment;

    juce::String missingText; // the tooltip of a missing sample's title; empty when it is there
    juce::String shownNotes;  // the notes label the tooltips carry
    juce::String instruments; // the instruments' names the title's tooltip carries
    bool listening = false;   // the slot waits for a note to learn

    juce::uint32 shownHits = 0; // the slot's note-on count as the light last took it
    float light = 0.0f;         // the light's brightness, 0 when out
    DrumMeter meter;
    DrumIndicator hitLight, levelMeter; // where they are drawn, at lightArea and meterArea

    /** The strip's vertical shading, lit with the accent while it is the current slot. */
    juce::ColourGradient shade() const;

    bool selected = false;            // written by the editor: this slot is the current one
    std::function<void()> onSelect;   // set by the editor; called when the title is clicked
    std::function<void()> onNotesChanged; // set by the editor; called after a choice in the notes menu

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    /** Accessible titles and value texts of the controls; once, after they are bound. */
    void describeControls();

    juce::Rectangle<int> volumeInk; // where "VOL" draws, found at each layout

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumStrip)
};
