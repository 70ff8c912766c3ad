#include "DrumEditor.h"

#include "state/SoundFontKit.h"

// Construction, layout, the 15 Hz poll, painting and the theme, and the focus on
// one slot with its sample controls. The browser and the kits have files of their own.

namespace
{
// Colours that are the same in both themes; the themed ones come from DrumLook.
const juce::Colour insetTop { 0xff383935 };
const juce::Colour insetBottom { 0xff232421 };
const juce::Colour insetText { 0xffeeeae2 };
const juce::Colour listBackground { 0xff242522 };
const juce::Colour textBoxBackground { 0xff2b2c29 };
const juce::Colour textBoxText { 0xfff5f5f5 };
const juce::Colour textBoxOutline { 0xff5e5e58 };
const juce::Colour statusText { 0xffffa15a };

constexpr int stripWidth = 116;
} // namespace

//==============================================================================
// The processor's window is defined here, beside the window itself, so that the engine
// never includes the editor.
juce::AudioProcessorEditor* DrumProcessor::createEditor()
{
    return new DrumEditor (*this);
}

DrumEditor::DrumEditor (DrumProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    wave.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setLookAndFeel (&look);

    saveKitButton.setComponentID ("saveKit");
    openKitButton.setComponentID ("openKit");

    for (int i = 0; i < DrumProcessor::numSlots; ++i)
    {
        auto& strip = strips[(size_t) i];
        strip = std::make_unique<DrumStrip> (processor, i, look);
        addAndMakeVisible (*strip);
        strip->onSelect = [this, i]
        {
            choose (i);
            processor.tracks[(size_t) i].audition = true;
        };
        strip->onNotesChanged = [this] { showNotes(); };
    }

    // Added after the strips, so they lie above them.
    for (auto* child : std::initializer_list<juce::Component*> { &qualityButton, &themeButton, &folderButton, &allButton, &reverseButton,
                                                                  &chokeButton, &kitMenu, &playButton, &prevButton,
                                                                  &nextButton, &saveKitButton, &openKitButton, &statusLabel,
                                                                  &sampleList, &wave, &startSlider, &endSlider,
                                                                  &fadeSlider, &pitchSlider, &zoomButton })
        addAndMakeVisible (child);

    addChildComponent (layers);
    layers.onSelect = [this] { refresh(); };

    // The panel's pages; the envelope lies over the waveform, added after it.
    for (auto* tab : { &sampleTab, &shapeTab, &voiceTab })
    {
        tab->setClickingTogglesState (true);
        tab->setRadioGroupId (1);
        addAndMakeVisible (tab);
    }

    sampleTab.onClick = [this] { showPage (Page::sample); };
    shapeTab.onClick = [this] { showPage (Page::shape); };
    voiceTab.onClick = [this] { showPage (Page::voice); };
    shapeTab.setTooltip (juce::String::fromUTF8 ("Enveloppes et v\xc3\xa9locit\xc3\xa9 de l'emplacement"));
    voiceTab.setTooltip ("Voix et humanisation");
    addChildComponent (shape);
    addChildComponent (envelope);
    shape.onChange = [this] { envelope.update(); };
    shape.onStatus = [this] (const juce::String& text) { statusLabel.setText (text, juce::dontSendNotification); };
    showPage (Page::sample);
    addMouseListener (&mouseWatch, true);

    outputMeters.setBounds (mainMeterArea (0).getUnion (mainMeterArea (1)));
    outputMeters.face = [this] (juce::Graphics& g)
    {
        for (int c = 0; c < 2; ++c)
            mainMeters[(size_t) c].paint (g, (mainMeterArea (c) - outputMeters.getPosition()).toFloat(), look);
    };
    outputMeters.backdrop = [this] (juce::Graphics& g)
    {
        g.setOrigin (-outputMeters.getPosition());
        g.setGradientFill (backdropShade());
        g.fillRect (outputMeters.getBounds());
    };
    addAndMakeVisible (outputMeters);

    sampleList.setRowHeight (27);
    sampleList.setMultipleSelectionEnabled (false);
    sampleList.setOutlineThickness (0);

    // START and END show only their text boxes; the invisible track beside them still drags.
    for (auto* slider : { &startSlider, &endSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 102, 30);
        slider->setColour (juce::Slider::thumbColourId, juce::Colour (0x00000000));
        slider->setColour (juce::Slider::trackColourId, juce::Colour (0x00000000));
    }

    pitchSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    pitchSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 26);
    pitchSlider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    fadeSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    fadeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 66, 26);

    themeButton.onClick = [this]
    {
        auto* dark = processor.parameters.getParameter ("dark");
        dark->beginChangeGesture();
        dark->setValueNotifyingHost (darkParameterOn() ? 0.0f : 1.0f);
        dark->endChangeGesture();
        applyTheme();
    };

    chokeButton.setClickingTogglesState (true);
    chokeButton.setTooltip ("On: each sound cuts all previous sounds. Off: sounds can overlap.");
    chokeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "chokeAll", chokeButton);

    // Converting the samples takes a moment, on this thread; the notes already sounding
    // carry on meanwhile.
    qualityButton.setClickingTogglesState (true);
    qualityButton.setToggleState (processor.isHighQuality(), juce::dontSendNotification);
    qualityButton.setTooltip (juce::String::fromUTF8 ("R\xc3\xa9\xc3\xa9" "chantillonnage haute qualit\xc3\xa9"));
    qualityButton.onClick = [this] { processor.setHighQuality (qualityButton.getToggleState()); };

    allButton.setTooltip ("Utiliser le dossier courant pour les dix instruments");

    reverseButton.setClickingTogglesState (true);
    reverseButton.setTooltip ("Lecture inverse de la piste selectionnee");

    folderButton.onClick = [this] { chooseFolder (false); };
    allButton.onClick = [this] { folderForAll(); };

    kitMenu.setName ("Kits");
    kitMenu.setTextWhenNoChoicesAvailable ("Utiliser OPEN KIT pour choisir votre dossier de kits");
    kitMenu.beforePopup = [this] { refreshKits(); };
    kitMenu.onChange = [this]
    {
        if (kitMenuAction())
            return;

        // No selection gives ID 0, which wraps to an index that is never valid.
        const auto index = kitMenu.getSelectedId() - 1;

        if ((unsigned int) index < (unsigned int) kitFiles.size())
            loadKit (kitFiles.getReference (index));
    };
    refreshKits();

    playButton.onClick = [this] { processor.tracks[(size_t) current].audition = true; };
    prevButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    saveKitButton.onClick = [this] { kit (true); };
    openKitButton.onClick = [this] { kit (false); };

    setUpZoom(); // sets the size
    applyTheme();
    choose (0);
    adoptKit(); // what the window finds counts as opened, unsaved if the state says so
    setUpKeys();
    applyScale(); // the focus ring came last
    opened = true;
    startTimerHz (15);
}

DrumEditor::~DrumEditor()
{
    stopTimer();
    removeMouseListener (&mouseWatch);

    // Nobody would show a slot listening any more; a note already heard still counts.
    processor.learnNote (-1);
    processor.takeLearnedNote();

    rememberDraggedScale (true);

    // Before any member goes: the children draw through `look`, which is destroyed last.
    setLookAndFeel (nullptr);
}

//==============================================================================
void DrumEditor::resized()
{
    kitMenu.setBounds (30, 70, 360, 30);
    chokeButton.setBounds (440, 70, 210, 30);
    openKitButton.setBounds (702, 70, 110, 30);
    saveKitButton.setBounds (822, 70, 110, 30);
    themeButton.setBounds (944, 70, 235, 30);
    zoomButton.setBounds (1102, 18, 70, 28); // the title bar's right end
    qualityButton.setBounds (1038, 18, 56, 28);

    for (int i = 0; i < DrumProcessor::numSlots; ++i)
        strips[(size_t) i]->setBounds (18 + stripWidth * i, 118, stripWidth, 342);

    folderButton.setBounds (357, 488, 38, 28);
    allButton.setBounds (241, 488, 112, 28);
    reverseButton.setBounds (867, 488, 125, 28);
    sampleList.setBounds (28, 526, 367, 251);
    playButton.setBounds (1003, 488, 55, 28);
    prevButton.setBounds (1067, 488, 45, 28);
    nextButton.setBounds (1120, 488, 45, 28);
    sampleTab.setBounds (650, 490, 66, 26);
    shapeTab.setBounds (720, 490, 66, 26);
    voiceTab.setBounds (790, 490, 66, 26);
    shape.setBounds (434, 641, 732, 116);
    layWave();
    startSlider.setBounds (490, 718, 96, 31);
    endSlider.setBounds (634, 718, 96, 31);
    pitchSlider.setBounds (800, 703, 129, 64);
    fadeSlider.setBounds (1010, 703, 156, 64);
    statusLabel.setBounds (608, 756, 554, 22);

    applyScale();
}

void DrumEditor::timerCallback()
{
    // The slots' texts are copied under the processor's lock, which makes the audio thread
    // give up its block when it finds it taken: only look when the change count moved.
    const auto changes = processor.trackChanges.load();

    if (changes != shownChanges)
    {
        shownChanges = changes;
        refreshNames();

        juce::String file, folder;
        std::array<bool, DrumProcessor::numSlots> enveloped {};
        VoiceShape currentShape;

        {
            const juce::ScopedLock sl (processor.lock);
            const auto& track = processor.tracks[(size_t) current];
            file = track.file;
            folder = track.folder;
            currentShape = track.shape;

            for (size_t s = 0; s < enveloped.size(); ++s)
                enveloped[s] = processor.tracks[s].shape.envelope.on;
        }

        if (file != shownFile || folder != shownFolder)
            refresh();
        else
            showLayers();

        // A kit, an import or a restore may bring shapes of its own.
        shape.show (currentShape, processor.getHumanizer());

        for (size_t s = 0; s < strips.size(); ++s)
            strips[s]->showEnvelope (enveloped[s]);
    }

    showFoundSamples(); // after refresh, which shows the current slot's own message
    showNotes();
    watchKit();

    // The disk may refuse an import's samples after its kit began to play from memory.
    if (const auto failure = SoundFontKit::lateFailure(); failure.isNotEmpty())
        statusLabel.setText (failure, juce::dontSendNotification);

    const auto name = kitName();

    if (kitMenu.getText() != name)
        kitMenu.setText (name, juce::dontSendNotification); // showing a name must not load a kit

    if (look.dark != darkParameterOn())
        applyTheme();

    if (qualityButton.getToggleState() != processor.isHighQuality()) // a restore or a kit may change it
        qualityButton.setToggleState (processor.isHighQuality(), juce::dontSendNotification);

    wave.repaintIfChanged(); // start, end and fade may have been automated

    if (envelope.isVisible())
        envelope.update(); // and the envelope starts at the start marker
    rememberDraggedScale (false);

    // The host may move a slot to an output of its own, or back, at any time.
    for (size_t s = 0; s < strips.size(); ++s)
        strips[s]->showOutput (processor.ownOutputs[s].load());

    showActivity();
    followMouse();
}

void DrumEditor::followMouse()
{
    // Where the framework last saw the mouse, which costs no question to the screen.
    auto& desktop = juce::Desktop::getInstance();
    const auto* under = desktop.getMainMouseSource().getComponentUnderMouse();
    const bool over = under != nullptr && (under == this || isParentOf (under));
    const bool wanted = over && juce::Time::getMillisecondCounter() - mouseWatch.movedAt < tooltipRestMs;

    if (wanted == tooltipsFollow || ! desktop.getMainMouseSource().canHover())
        return;

    tooltipsFollow = wanted;

    // The framework's tooltip window keeps its polling timer to itself (a private base, which
    // a cast may still name) and starts it, at 123 ms, with the desktop's mouse polling.
    auto& polling = (juce::Timer&) tooltips;

    if (wanted)
    {
        desktop.addGlobalMouseListener (&tooltips);
        polling.startTimer (123);
    }
    else
    {
        tooltips.hideTip();
        desktop.removeGlobalMouseListener (&tooltips);
        polling.stopTimer();
    }
}

void DrumEditor::showActivity()
{
    for (auto& strip : strips)
        strip->showActivity();

    for (int c = 0; c < 2; ++c)
        if (auto& meter = mainMeters[(size_t) c]; meter.take (processor.mainPeak[(size_t) c].exchange (0.0f, std::memory_order_relaxed)))
            for (const auto& part : meter.changedParts (mainMeterArea (c) - outputMeters.getPosition()))
                outputMeters.repaint (part);

    wave.showPlayhead (processor.activity[(size_t) current].playhead.load (std::memory_order_relaxed));
}

void DrumEditor::showNotes()
{
    const auto learning = processor.learningSlot();

    for (auto& strip : strips)
        strip->showListening (strip->slot == learning);

    if (const auto note = processor.takeLearnedNote(); note >= 0)
        if (const auto slot = processor.slotOfNote (note); slot >= 0)
            statusLabel.setText ("MIDI " + juce::String (note) + " : " + DrumProcessor::slotNames[slot], juce::dontSendNotification);

    const auto changes = processor.noteMap.changes.load();

    if (changes == shownNoteChanges)
        return;

    shownNoteChanges = changes;

    for (auto& strip : strips)
        strip->showNotes();
}

bool DrumEditor::darkParameterOn() const
{
    return darkValue.load() > 0.5f;
}

//==============================================================================
void DrumEditor::applyTheme()
{
    look.dark = darkParameterOn();

    sampleList.setColour (juce::ListBox::backgroundColourId, listBackground);

    for (auto* slider : { &startSlider, &endSlider, &fadeSlider, &pitchSlider })
    {
        slider->setColour (juce::Slider::textBoxBackgroundColourId, textBoxBackground);
        slider->setColour (juce::Slider::textBoxTextColourId, textBoxText);
        slider->setColour (juce::Slider::textBoxOutlineColourId, textBoxOutline);
    }

    statusLabel.setColour (juce::Label::textColourId, statusText);
    repaint();
}

void DrumEditor::dressFileDialog()
{
    // Where the system has no file dialog, the framework opens its own, at once and
    // modal, as a window of its own in its default dark scheme. Dressed as it opens,
    // it keeps the theme it opened in.
    if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
    {
        dialogLook.useDialogPalette (look.dark);
        dialog->setLookAndFeel (&dialogLook);

        // Both were taken from the default look when it was built: the background
        // colour, and the title's colour in the layout made when it was sized.
        dialog->setBackgroundColour (dialogLook.base());

        if (auto* content = dialog->getContentComponent())
            content->resized();
    }
}

namespace
{
    // Many Linux families (DejaVu among them) name their slanted bold face "Bold Oblique";
    // asked for "Bold Italic" the framework falls back to a thin face there.
    juce::Font titleFont()
    {
        auto font = DrumLook::font (36.0f, juce::Font::bold | juce::Font::italic);
        auto typeface = font.getTypefacePtr();

        if (typeface == nullptr)
            return font;

        // The system's list of styles is read once: the window paints its meters 15 times a second.
        static const bool oblique = [&typeface]
        {
            const auto styles = juce::Font::findAllTypefaceStyles (typeface->getName());
            return ! styles.contains ("Bold Italic") && styles.contains ("Bold Oblique");
        }();

        return oblique ? DrumLook::font (typeface->getName(), "Bold Oblique", 36.0f) : font;
    }
} // namespace

void DrumEditor::paint (juce::Graphics& g)
{
    if (look.dark != darkParameterOn())
        applyTheme();

    // Drawn at the window's scale, as the children are: paths and text, sharp at every size.
    const auto s = scale();
    g.addTransform (juce::AffineTransform::scale (s));
    const auto w = (float) getWidth() / s;
    const auto h = (float) getHeight() / s;
    const auto ink = look.ink();
    const auto white = juce::Colours::white;

    g.setGradientFill (backdropShade());
    // What the strips and the waveform panel cover whole need not be drawn under them (the
    // framework leaves out opaque children only while the window is at 100 %).
    for (auto& strip : strips)
        g.excludeClipRegion (strip->getBounds().reduced (2));

    g.excludeClipRegion (wave.getBounds().reduced (2, 6));

    if (outputMeters.isOpaque()) // it then draws what lies under it
        g.excludeClipRegion (outputMeters.getBounds());

    if (g.isClipEmpty()) // a meter's repaint: nothing of the window's own is left to draw
        return;

    const juce::Rectangle<float> backdrop (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f));

    if (DrumLook::outlineSeen (g, backdrop, 12.0f))
        g.fillRoundedRectangle (backdrop, 12.0f);
    else
        g.fillRect (backdrop);

    if (DrumLook::outlineSeen (g, backdrop, 12.0f, 12.0f))
    {
        g.setColour (ink.withAlpha (0.5f));
        g.drawRoundedRectangle (2.0f, 2.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f), 11.0f, 2.0f);
        g.setColour (white.withAlpha (0.5f));
        g.drawRoundedRectangle (5.0f, 5.0f, juce::jmax (w - 10.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f), 9.0f, 1.0f);
    }

    g.setFont (titleFont());
    g.setColour (ink);
    g.drawText ("TAVO", 30, 12, 130, 42, juce::Justification::centredLeft, true);
    g.setColour (look.accent);
    g.drawText ("DRUM BOX  ////", 169, 12, 410, 42, juce::Justification::centredLeft, true);

    // Its box reaches over the output meters, its glyphs do not.
    const auto subtitleFont = DrumLook::font (17.0f, juce::Font::bold);
    const juce::Rectangle<float> subtitleBox ((float) qualityButton.getX() - 14.0f - 322.0f, 17.0f, 322.0f, 30.0f);

    if (subtitleInk.isEmpty())
        subtitleInk = DrumLook::inkArea (subtitleFont, subtitle, subtitleBox, juce::Justification::centredRight);

    if (g.clipRegionIntersects (subtitleInk))
    {
        g.setFont (subtitleFont);
        g.setColour (ink);
        g.drawText (subtitle, subtitleBox, juce::Justification::centredRight, true);
    }

    g.setColour (ink.withAlpha (0.45f));
    g.drawHorizontalLine (57, 2.0f, 1198.0f);
    g.setColour (white.withAlpha (0.55f));
    g.drawHorizontalLine (59, 2.0f, 1198.0f);

    inset (g, { 18.0f, 70.0f, 384.0f, 30.0f });

    auto frame = [&g, ink, white] (juce::Rectangle<float> inner, juce::Rectangle<float> outer)
    {
        if (! DrumLook::outlineSeen (g, outer, 7.0f, 6.0f))
            return;

        g.setColour (ink.withAlpha (0.4f));
        g.drawRoundedRectangle (inner, 6.0f, 1.5f);
        g.setColour (white.withAlpha (0.5f));
        g.drawRoundedRectangle (outer, 7.0f, 1.0f);
    };

    frame ({ 12.0f, 112.0f, 1172.0f, 354.0f }, { 10.0f, 110.0f, 1176.0f, 358.0f });
    frame ({ 18.0f, 478.0f, 388.0f, 306.0f }, { 16.0f, 476.0f, 392.0f, 310.0f });
    frame ({ 420.0f, 478.0f, 760.0f, 306.0f }, { 418.0f, 476.0f, 764.0f, 310.0f });

    inset (g, { 28.0f, 487.0f, 367.0f, 32.0f });
    inset (g, { 434.0f, 487.0f, 732.0f, 32.0f });

    g.setColour (insetText);
    g.setFont (DrumLook::font (16.0f, juce::Font::bold));
    g.drawText ("SLOT " + juce::String (current + 1) + " :", 39, 488, 104, 30, juce::Justification::centredLeft, true);

    g.setFont (DrumLook::font (13.0f, juce::Font::bold));
    g.drawText (shownFolder.isNotEmpty() ? shownFolder : juce::String ("Choisir un dossier"),
                125, 488, 108, 30, juce::Justification::centredLeft, true);

    // A restored state may hold a relative path, which juce::File must not be given.
    const auto sampleName = layers.isVisible()                        ? layers.selectedTitle()
                            : shownFile.isEmpty()                     ? juce::String ("Aucun sample")
                            : juce::File::isAbsolutePath (shownFile) ? juce::File (shownFile).getFileName()
                                                                      : shownFile.fromLastOccurrenceOf ("/", false, false);
    g.setFont (DrumLook::font (16.0f, juce::Font::bold));
    g.drawText (sampleName, 448, 488, 196, 30, juce::Justification::centredLeft, true);

    if (page != Page::sample)
        return;

    g.setColour (ink);
    g.setFont (DrumLook::font (15.0f, juce::Font::bold));
    g.drawText ("START", 440, 718, 49, 31, juce::Justification::centredLeft, true);
    g.drawText ("END", 596, 718, 36, 31, juce::Justification::centredLeft, true);
    g.drawText ("PITCH", 746, 718, 54, 31, juce::Justification::centredLeft, true);
    g.drawText ("FADE OUT", 936, 718, 74, 31, juce::Justification::centredLeft, true);
}

juce::ColourGradient DrumEditor::backdropShade() const
{
    const auto base = look.base();
    return { base.brighter (0.12f), 0.0f, 0.0f, base.darker (0.07f), (float) DrumZoom::width, (float) DrumZoom::height, false };
}

void DrumEditor::inset (juce::Graphics& g, juce::Rectangle<float> r)
{
    if (! g.clipRegionIntersects (r.expanded (1.0f).getSmallestIntegerContainer()))
        return;

    g.setGradientFill (juce::ColourGradient (insetTop, 0.0f, r.getY(), insetBottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

//==============================================================================
void DrumEditor::choose (int slot)
{
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    current = slot;

    reverseAttachment.reset();
    reverseAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, DrumProcessor::id (slot, "reverse"), reverseButton);

    for (int k = 0; k < DrumProcessor::numSlots; ++k)
    {
        strips[(size_t) k]->selected = k == slot;
        strips[(size_t) k]->repaint();
    }

    // Never bound to two slots at once: the old attachments go (last first) before the new ones exist.
    sliderAttachments.clear();
    sliderAttachments.add (new Attachment (processor.parameters, DrumProcessor::id (slot, "start"), startSlider));
    sliderAttachments.add (new Attachment (processor.parameters, DrumProcessor::id (slot, "end"), endSlider));
    sliderAttachments.add (new Attachment (processor.parameters, DrumProcessor::id (slot, "fade"), fadeSlider));
    sliderAttachments.add (new Attachment (processor.parameters, DrumProcessor::id (slot, "pitch"), pitchSlider));

    // The attachments installed the parameters' own texts; START, END and FADE OUT
    // show seconds and percent instead, and PITCH keeps the parameter's reading.
    const auto seconds = [this] (double value) { return juce::String (value * sampleSeconds(), 3) + " s"; };
    const auto fromSeconds = [this] (const juce::String& text)
    {
        const auto length = sampleSeconds();
        return length > 0.0 ? text.getDoubleValue() / length : 0.0;
    };

    for (auto* slider : { &startSlider, &endSlider })
    {
        slider->textFromValueFunction = seconds;
        slider->valueFromTextFunction = fromSeconds;
        slider->updateText();
    }

    fadeSlider.textFromValueFunction = [] (double value) { return juce::String (value * 100.0, 1) + " %"; };
    fadeSlider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() / 100.0; };
    fadeSlider.updateText();

    pitchSlider.textFromValueFunction = [] (double value)
    {
        if (std::abs (value) < 0.005)
            value = 0.0; // never "-0.00"

        return (value > 0.0 ? "+" : "") + juce::String (value, 2) + " st";
    };
    pitchSlider.updateText();

    wave.slot = slot;
    wave.repaint();
    shape.setSlot (slot);
    envelope.retitle();
    envelope.update();

    refresh();
    describeSlot();
}

double DrumEditor::sampleSeconds() const
{
    const juce::ScopedLock sl (processor.lock);
    const auto sample = processor.tracks[(size_t) current].sample; // dropped before the lock is released

    if (sample == nullptr)
        return 0.0;

    return (double) (sample->buffer.getNumSamples() - 1) / sample->sampleRate;
}

void DrumEditor::showPage (Page newPage)
{
    page = newPage;
    sampleTab.setToggleState (page == Page::sample, juce::dontSendNotification);
    shapeTab.setToggleState (page == Page::shape, juce::dontSendNotification);
    voiceTab.setToggleState (page == Page::voice, juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*> { &startSlider, &endSlider, &pitchSlider, &fadeSlider })
        control->setVisible (page == Page::sample);

    shape.setPage (page == Page::voice ? DrumShape::Page::voice : DrumShape::Page::shape);
    shape.setVisible (page != Page::sample);
    envelope.setVisible (page == Page::shape);
    layWave();
    repaint();
}
