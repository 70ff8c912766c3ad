#include "DrumStrip.h"

// Each word serves both as the key passed to DrumProcessor::id and as text in the knob's name and
// tooltip, so rewording one also changes which parameter is bound. The index is the knob's
// identity too: resized places the knobs by it.
const char* const DrumStrip::knobKeys[4] = { "volume", "pan", "cutoff", "resonance" };
const juce::Identifier DrumStrip::missingProperty { "missing" };

namespace
{
juce::String slotTitle (int slot) { return "Slot " + juce::String (slot + 1); }

/** The title's tooltip: the file's name, the instruments it plays when named, the slot and,
    last as on every tooltip of the strip, its notes. */
juce::String titleTooltip (const juce::String& title, const juce::String& instruments, int slot, const juce::String& notes)
{
    return title + (instruments.isNotEmpty() ? " | " + instruments : juce::String()) + " | " + slotTitle (slot) + " | " + notes;
}
} // namespace

DrumStrip::DrumStrip (DrumProcessor& p, int s, DrumLook& l)
    : processor (p), slot (s), look (l)
{
    jassert (slot >= 0 && slot < DrumProcessor::numSlots);

    // The look and feel draws the title's text differently by this ID.
    titleButton.setComponentID ("sampleTitle");
    shownNotes = notesLabel();
    updateName ({});

    titleButton.onClick = [this]
    {
        if (onSelect)
            onSelect();
    };

    addAndMakeVisible (titleButton);
    titleButton.onMenu = [this] { showNotesMenu(); };
    addAndMakeVisible (muteButton);
    addAndMakeVisible (soloButton);
    muteButton.setClickingTogglesState (true);
    soloButton.setClickingTogglesState (true);

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        auto& knob = knobs[k];
        const juce::String key (knobKeys[k]);

        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

        // Until the first rename, knobs carry this construction form of their texts.
        knob.setName (slotTitle (slot) + " " + key);
        knob.setTooltip (slotTitle (slot) + " " + key + " | " + shownNotes);

        knobAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (
            processor.parameters, DrumProcessor::id (slot, key), knob));
    }

    muteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, DrumProcessor::id (slot, "mute"), muteButton);
    soloAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, DrumProcessor::id (slot, "solo"), soloButton);

    describeControls();

    addChildComponent (outputTag);
    outputTag.setInterceptsMouseClicks (true, false); // for its tooltip

    envelopeTag.text = "ENV";
    envelopeTag.setTooltip ("Enveloppe active");
    envelopeTag.setTitle (DrumProcessor::slotNames[slot] + " envelope on");
    addChildComponent (envelopeTag);
    envelopeTag.setInterceptsMouseClicks (true, false);

    shownHits = processor.activity[(size_t) slot].hits.load(); // notes played before the window opened are not shown
    hitLight.face = [this] (juce::Graphics& g) { paintLight (g); };
    levelMeter.face = [this] (juce::Graphics& g) { meter.paint (g, levelMeter.getLocalBounds().toFloat(), look); };

    for (auto* indicator : { &hitLight, &levelMeter })
    {
        indicator->backdrop = [this, indicator] (juce::Graphics& g)
        {
            g.setOrigin (-indicator->getPosition());
            DrumLook::shadeRows (g, getLocalBounds(), shade());
        };
        addAndMakeVisible (*indicator);
    }

    // paint fills every pixel: the window beneath need not be drawn again when only the
    // light or the meter changes.
    setOpaque (true);
}

// Member order does the work: onSelect, then the solo and mute attachments, the knob
// attachments last to first, and only then the controls they bind.
DrumStrip::~DrumStrip() = default;

//==============================================================================
void DrumStrip::updateName (const juce::String& path)
{
    // A relative text cannot name a file (and juce::File would assert on it).
    const auto title = juce::File::isAbsolutePath (path) ? juce::File (path).getFileNameWithoutExtension()
                                                         : slotTitle (slot);

    // The editor calls this 15 times a second for every strip: only a real change
    // of name rebuilds the texts.
    if (titleButton.getButtonText() == title)
        return;

    const auto note = " | " + shownNotes;

    titleButton.setButtonText (title);
    titleButton.setName (title);
    titleButton.setTooltip (missingText.isNotEmpty() ? missingText : titleTooltip (title, instruments, slot, shownNotes));

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        const juce::String key (knobKeys[k]);
        knobs[k].setName (title + " " + key);
        knobs[k].setTooltip (title + " | " + key + note);
    }
}

void DrumStrip::showMissing (const juce::String& path, const juce::String& message)
{
    const auto text = path.isNotEmpty() && message.isNotEmpty() ? path + "\n" + message : juce::String();

    if (text == missingText)
        return;

    missingText = text;
    titleButton.getProperties().set (missingProperty, text.isNotEmpty());

    titleButton.setTooltip (text.isNotEmpty() ? text : titleTooltip (titleButton.getButtonText(), instruments, slot, shownNotes));
    titleButton.repaint();
}

void DrumStrip::showInstruments (const juce::String& names)
{
    if (names == instruments)
        return;

    instruments = names;

    if (missingText.isEmpty())
        titleButton.setTooltip (titleTooltip (titleButton.getButtonText(), instruments, slot, shownNotes));
}

void DrumStrip::showOutput (int firstChannel)
{
    if (firstChannel == shownOutput)
        return;

    shownOutput = firstChannel;
    const bool own = firstChannel >= 0;
    // Channels count from 0 inside and from 1 on screen: 2 gives "3-4". For -1 this makes "0-1",
    // which is never used because own is false.
    const auto channels = juce::String (firstChannel + 1) + "-" + juce::String (firstChannel + 2);

    outputTag.text = own ? channels : juce::String();
    outputTag.setTooltip (own ? "Sortie : " + DrumProcessor::slotNames[slot] + " (" + channels + ")" : juce::String());
    outputTag.setTitle (outputTag.getTooltip());
    outputTag.setVisible (own);
    // A change from one own output to another leaves the visibility as it was, so the new text
    // needs its own repaint.
    outputTag.repaint();
}

void DrumStrip::showEnvelope (bool on)
{
    if (envelopeTag.isVisible() != on)
        envelopeTag.setVisible (on);
}

void DrumStrip::OutputTag::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (look.accent);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (juce::Colour (0xff191a18)); // as on the switched-on buttons' accent faces
    g.setFont (DrumLook::font (11.0f, juce::Font::bold));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

// Called once per timer tick, since both the light's fading and the meter's fall are counted in
// ticks. A stroke at velocity 1 gives 1.0, then 0.3, then 0.09, which is under 0.1 and becomes 0.
// At velocity 0 it goes 0.35, 0.105, then 0.
void DrumStrip::showActivity()
{
    auto& heard = processor.activity[(size_t) slot];
    const auto hits = heard.hits.load (std::memory_order_relaxed);
    const float before = light;

    // A count, not a flag: a note that started and ended between two ticks still lights.
    if (hits != shownHits)
        light = 0.35f + 0.65f * heard.velocity.load (std::memory_order_relaxed);
    else
        light = light * 0.3f >= 0.1f ? light * 0.3f : 0.0f; // out at the second tick after the note: about 130 ms

    shownHits = hits;

    // Once out, the light stays at exactly 0, so an idle strip asks for no repaint here.
    if (light != before)
        hitLight.repaint();

    // The exchange reads the peak and clears it in one step; a separate load and store could wipe
    // out a peak written in between. changedParts describes the latest take, so it must be asked
    // before the next one.
    if (meter.take (heard.peak.exchange (0.0f, std::memory_order_relaxed)))
        for (const auto& part : meter.changedParts (levelMeter.getLocalBounds()))
            levelMeter.repaint (part);
}

//==============================================================================
juce::String DrumStrip::notesLabel() const
{
    // The slot's own default note first, when it still plays it: "MIDI 36, 35".
    juce::StringArray numbers;

    for (auto note : processor.notesOf (slot))
        numbers.add (juce::String (note));

    // The index is -1 when the default note was taken away and 0 when it already leads; neither
    // needs a move. With notes 35 and 36 and a default of 36 the index is 1, and the result is
    // "MIDI 36, 35".
    if (const auto own = numbers.indexOf (juce::String (DrumProcessor::notes[slot])); own > 0)
        numbers.move (own, 0);

    return numbers.isEmpty() ? juce::String ("sans note MIDI") : "MIDI " + numbers.joinIntoString (", ");
}

void DrumStrip::showNotes()
{
    const auto label = notesLabel();

    if (label == shownNotes)
        return;

    // Every tooltip ends with the notes; only that end changes.
    const auto old = shownNotes;
    // The old label is copied first, because retell needs it to recognise and measure the ending
    // it cuts off.
    shownNotes = label;

    auto retell = [&old, &label] (juce::SettableTooltipClient& client)
    {
        // "Kick | volume | MIDI 36" loses its last 7 characters and gains the new label. A tooltip
        // with some other ending is left alone.
        const auto tip = client.getTooltip();

        if (tip.endsWith (old))
            client.setTooltip (tip.dropLastCharacters (old.length()) + label);
    };

    // The missing-sample tooltip carries no notes. When it is lifted, showMissing builds the usual
    // one from shownNotes, already up to date.
    if (missingText.isEmpty())
        retell (titleButton);

    for (auto& knob : knobs)
        retell (knob);

    titleButton.setDescription (label);
}

void DrumStrip::showListening (bool now)
{
    if (now == listening)
        return;

    listening = now;
    // The literal is split after the escape because c is a hex digit and would otherwise be read
    // as part of it.
    titleButton.setHelpText (now ? juce::String::fromUTF8 ("En \xc3\xa9" "coute : jouez une note") : juce::String());
    repaint();
}

void DrumStrip::showNotesMenu()
{
    juce::PopupMenu menu;
    menu.addItem (learnItem, "Apprendre la note MIDI", true, processor.learningSlot() == slot);
    menu.addSeparator();

    const auto own = processor.notesOf (slot);

    // The note number travels in the item ID: MIDI 36 becomes 136.
    for (auto note : own)
        menu.addItem (firstRemoveItem + note, "Retirer MIDI " + juce::String (note));

    // A menu item needs an ID other than 0; 99 lies just below the remove range, so it cannot
    // stand for a note.
    if (own.isEmpty())
        menu.addItem (juce::PopupMenu::Item ("Aucune note MIDI").setID (firstRemoveItem - 1).setEnabled (false));

    menu.addSeparator();
    menu.addItem (defaultNotesItem, juce::String::fromUTF8 ("Notes par d\xc3\xa9" "faut"), ! processor.hasDefaultNotes());
    addSettingsMenu (menu);

    // The menu returns at once and answers later, when the strip may already be gone; the
    // SafePointer is then null and the choice is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&titleButton),
                        [strip = juce::Component::SafePointer<DrumStrip> (this)] (int chosen)
                        {
                            if (strip != nullptr)
                                strip->notesMenuChosen (chosen);
                        });
}

// The state may have changed while the menu was open, so learning and note ownership are asked
// again here. A note that has since moved to another slot is not removed from it.
void DrumStrip::notesMenuChosen (int itemId)
{
    if (itemId == learnItem)
        processor.learnNote (processor.learningSlot() == slot ? -1 : slot); // a second choice cancels
    else if (itemId == defaultNotesItem)
        processor.setDefaultNotes();
    else if (itemId >= firstRemoveItem && processor.slotOfNote (itemId - firstRemoveItem) == slot)
        processor.setNoteSlot (itemId - firstRemoveItem, -1);
    else
    {
        // Takes every ID not handled above, including the 0 of a dismissed menu, which matches no
        // setting. Returning here keeps onNotesChanged for choices about notes.
        settingsMenuChosen (itemId);
        return;
    }

    if (onNotesChanged)
        onNotesChanged();
}

void DrumStrip::TitleButton::mouseDown (const juce::MouseEvent& e)
{
    // The base button is not told of a right press, so it neither goes down nor clicks. mouseDrag
    // and mouseUp make the same test, to keep the rest of that gesture from it as well.
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseDown (e);
    else if (onMenu)
        onMenu();
}

void DrumStrip::TitleButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseDrag (e);
}

// A right click neither chooses the slot nor plays it.
void DrumStrip::TitleButton::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseUp (e);
}

//==============================================================================
void DrumStrip::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto ink = look.ink();
    // The shading must cover the full bounds, since the strip is declared opaque and the rounded
    // panel leaves its corners and margin uncovered.
    const auto shade = this->shade();
    DrumLook::shadeRows (g, getLocalBounds(), shade);

    // Clamped at 0 because a strip narrower or lower than 1.6 points would give a negative size.
    const juce::Rectangle<float> panel (0.8f, 0.8f, juce::jmax ((float) w - 1.6f, 0.0f), juce::jmax ((float) h - 1.6f, 0.0f));

    if (DrumLook::outlineSeen (g, panel, 4.0f))
    {
        g.setGradientFill (shade);
        g.fillRoundedRectangle (panel, 4.0f);
    }

    if (DrumLook::outlineSeen (g, panel, 4.0f, 2.0f))
    {
        g.setColour (selected ? look.accent : ink.withAlpha (0.38f));
        g.drawRoundedRectangle (panel, 4.0f, selected ? 2.0f : 1.0f);
    }

    // The title shows the current slot as a switched-on button; this also clears a
    // toggle state set anywhere else.
    titleButton.setToggleState (selected, juce::dontSendNotification);

    // The label places are fixed to match the knob bounds in resized: the pan knob ends at 166 +
    // 60 = 226, where "PAN" begins. Move a knob and its label must move too.
    g.setColour (ink);
    g.setFont (DrumLook::font (12.0f, juce::Font::bold));
    if (g.clipRegionIntersects (volumeInk)) // its box spans the meter, its glyphs do not
        g.drawText ("VOL", 0, 151, w, 19, juce::Justification::centred, true);
    g.drawText ("PAN", 0, 226, w, 18, juce::Justification::centred, true);
    g.drawText ("CUTOFF", 3, 316, 62, 20, juce::Justification::centred, true);
    g.drawText ("RES", w - 54, 316, 52, 20, juce::Justification::centred, true);

    g.setColour (ink.withAlpha (0.4f));
    g.drawHorizontalLine (246, 10.0f, (float) (w - 10));
}

juce::ColourGradient DrumStrip::shade() const
{
    const auto base = look.base();
    auto top = base.brighter (0.08f);
    auto bottom = base.darker (0.05f);

    if (selected)
    {
        top = top.interpolatedWith (look.accent, 0.15f);
        bottom = bottom.interpolatedWith (look.accent, 0.08f);
    }

    // The gradient is laid out in the strip's coordinates, from row 0 to its full height, so
    // painting with it inside a child needs the origin shifted first.
    return { top, 0.0f, 0.0f, bottom, 0.0f, (float) getHeight(), false };
}

void DrumStrip::paintLight (juce::Graphics& g) const
{
    // The inset leaves room for the glow: a 14-point area gives an 11-point lamp, and the glow's
    // 1.5 points all round fill the 14 again.
    const auto lamp = hitLight.getLocalBounds().toFloat().reduced (1.5f);

    if (light > 0.0f)
    {
        g.setColour (look.accent.withAlpha (0.35f * light));
        g.fillEllipse (lamp.expanded (1.5f));
        g.setColour (look.accent.darker (0.6f).interpolatedWith (look.accent.brighter (0.5f), light));
    }
    else
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
    }

    g.fillEllipse (lamp);
    g.setColour (look.ink().withAlpha (0.38f));
    g.drawEllipse (lamp, 1.0f);
}

void DrumStrip::paintOverChildren (juce::Graphics& g)
{
    if (! listening)
        return;

    // Over the title, whatever it shows: the slot waits for a note.
    const auto area = titleButton.getBounds().toFloat().reduced (1.0f);
    // Covers only the drawing of the title; the button beneath stays in place and still takes
    // clicks.
    g.setColour (look.base());
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (look.accent);
    g.drawRoundedRectangle (area.reduced (1.0f), 4.0f, 2.0f);
    g.setColour (look.ink());
    g.setFont (DrumLook::font (12.0f, juce::Font::bold));
    g.drawText (juce::String::fromUTF8 ("Jouez une note\xe2\x80\xa6"), area.reduced (4.0f, 0.0f), juce::Justification::centred, true);
}

void DrumStrip::resized()
{
    const auto w = getWidth();
    volumeInk = DrumLook::inkArea (DrumLook::font (12.0f, juce::Font::bold), "VOL", juce::Rectangle<int> (0, 151, w, 19).toFloat(),
                                   juce::Justification::centred);
    const auto mid = w / 2;

    titleButton.setBounds (2, 2, w - 4, 30);
    muteButton.setBounds (mid - 35, 40, 30, 24);
    soloButton.setBounds (mid + 5, 40, 30, 24);
    knobs[0].setBounds (mid - 38, 76, 76, 76);
    knobs[1].setBounds (mid - 30, 166, 60, 60);
    knobs[2].setBounds (4, 251, 62, 62);
    knobs[3].setBounds (w - 55, 257, 52, 52);
    outputTag.setBounds (w - 40, 228, 36, 16);
    envelopeTag.setBounds (4, 228, 32, 16);
    hitLight.setBounds (lightArea());
    levelMeter.setBounds (meterArea());
}
