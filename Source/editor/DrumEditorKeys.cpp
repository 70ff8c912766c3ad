#include "DrumEditor.h"

#include <algorithm>

// The window without a mouse: accessible titles for every control, the reading order
// of Tab, the keys of the focused control and of the window, and the focus outline.
//
// Keys reach the focused control first, then its parents up to this editor. The editor
// takes only the keys it has a use for (digits, Space, Escape while a slot listens for a
// note, Shift+F10 on a strip title, and arrows and Page keys on a focused knob or
// slider); every other key, and every key held with Ctrl, Cmd or Alt,
// is left unused, so the plug-in wrapper hands it back to the host (transport, undo).

namespace
{
constexpr double smallStep = 0.01; // arrows: a hundredth of a control's travel
constexpr double largeStep = 0.1;  // Page Up and Page Down: a tenth

/** Moves a slider by a fraction of its travel, as the host sees a mouse drag: one
    gesture around the change (the attachment begins and ends it with the drag). */
void stepSlider (juce::Slider& slider, double amount)
{
    const auto now = slider.getValue();
    const auto proportion = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (now) + amount);
    auto next = slider.proportionOfLengthToValue (proportion);

    // A step finer than the slider's own interval would snap back to where it was.
    const auto interval = slider.getInterval();

    if (interval > 0.0 && std::abs (next - now) < interval)
        next = now + (amount > 0.0 ? interval : -interval);

    const juce::Slider::ScopedDragNotification gesture (slider);
    slider.setValue (next, juce::sendNotificationSync);
}

bool heldCommand (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown();
}
} // namespace

//==============================================================================
/** Listens to the keys of every control, follows the keyboard focus and draws the
    focus outline. The outline appears with the first key pressed in the window and
    goes with the next mouse press, so the window looks as it always did to whoever
    does not use the keyboard. */
struct DrumEditor::Keys : juce::KeyListener,
                          juce::FocusChangeListener,
                          juce::MouseListener
{
    /** Lies over the whole window and draws only the outline; it takes no mouse click,
        no focus and is not seen by screen readers. */
    struct Ring : juce::Component
    {
        explicit Ring (DrumLook& l) : look (l)
        {
            setInterceptsMouseClicks (false, false);
            setWantsKeyboardFocus (false);
            setAccessible (false);
            setAlwaysOnTop (true);
        }

        juce::Rectangle<int> area() const
        {
            if (! shown || target == nullptr || ! target->isShowing() || getParentComponent() == nullptr)
                return {};

            return getLocalArea (target, target->getLocalBounds()).expanded (4);
        }

        void update (juce::Component* newTarget, bool newShown)
        {
            const auto before = area();
            target = newTarget;
            shown = newShown;
            const auto after = area();

            if (before != after)
            {
                repaint (before);
                repaint (after);
            }
        }

        void paint (juce::Graphics& g) override
        {
            const auto r = area().toFloat();

            if (r.isEmpty())
                return;

            // Two rings, so it shows on the light and the dark window and on the dark insets.
            g.setColour (look.ink());
            g.drawRoundedRectangle (r.reduced (1.0f), 5.0f, 2.0f);
            g.setColour (look.accent);
            g.drawRoundedRectangle (r.reduced (3.0f), 4.0f, 2.0f);
        }

        DrumLook& look;
        juce::Component::SafePointer<juce::Component> target;
        bool shown = false;
    };

    explicit Keys (DrumEditor& e) : editor (e), ring (e.look)
    {
        editor.addAndMakeVisible (ring);
        ring.setBounds (0, 0, DrumZoom::width, DrumZoom::height); // the layout; scaled with it

        if (auto traverser = editor.createKeyboardFocusTraverser())
        {
            for (auto* control : traverser->getAllComponents (&editor))
            {
                control->addKeyListener (this);
                controls.push_back (control);
            }
        }

        // The shaping pages' controls, hidden while the panel shows the sample's own.
        for (auto* control : editor.shapingControls())
        {
            if (std::find (controls.begin(), controls.end(), control) == controls.end())
            {
                control->addKeyListener (this);
                controls.push_back (control);
            }
        }

        editor.addMouseListener (this, true);
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }

    ~Keys() override
    {
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        editor.removeMouseListener (this);

        for (auto& control : controls)
            if (control != nullptr)
                control->removeKeyListener (this);
    }

    /** A key reached the window: from now on the focus is shown. */
    void sawKey() { ring.update (focusedHere(), true); }

    juce::Component* focusedHere() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != &editor && editor.isParentOf (focused) ? focused : nullptr;
    }

    bool keyPressed (const juce::KeyPress& key, juce::Component* target) override
    {
        sawKey();
        return target != nullptr && editor.controlKey (key, *target);
    }

    void globalFocusChanged (juce::Component*) override { ring.update (focusedHere(), ring.shown); }

    void mouseDown (const juce::MouseEvent&) override { ring.update (focusedHere(), false); }

    DrumEditor& editor;
    Ring ring;
    std::vector<juce::Component::SafePointer<juce::Component>> controls;
};

void DrumEditor::KeysDeleter::operator() (Keys* k) const noexcept
{
    delete k;
}

//==============================================================================
void DrumEditor::setUpKeys()
{
    // Titles say the job; the strips name their own controls after their slot. Help
    // texts are the tooltips, which the framework's handlers read out themselves.
    qualityButton.setTitle ("High quality");
    kitMenu.setTitle ("Kit");
    chokeButton.setTitle ("Choke");
    openKitButton.setTitle ("Open kit");
    saveKitButton.setTitle ("Save kit");
    themeButton.setTitle ("Theme");
    allButton.setTitle ("Same folder for all slots");
    folderButton.setTitle ("Sample folder");
    sampleList.setTitle ("Samples");
    reverseButton.setTitle ("Reverse");
    playButton.setTitle ("Play");
    prevButton.setTitle ("Previous sample");
    nextButton.setTitle ("Next sample");
    startSlider.setTitle ("Start");
    endSlider.setTitle ("End");
    pitchSlider.setTitle ("Pitch");
    fadeSlider.setTitle ("Fade out");
    wave.setTitle ("Waveform");
    envelope.setTitle ("Envelope");
    envelope.setDescription ("Breakpoints of the current slot's envelopes, also set by the knobs of the Shape page");
    wave.setDescription ("Start and end markers of the current slot's sample, also set by Start and End");

    for (auto* slider : { &startSlider, &endSlider, &pitchSlider, &fadeSlider })
    {
        slider->setWantsKeyboardFocus (true);

        // The slider is the one stop for Tab and for screen readers: it reads out the text
        // its box shows and takes typed values through its value interface. The box would
        // only repeat it as a second, unnamed field. (The slider rebuilds its box when its
        // look or colours change; the theme sets the same colours every time, so it does
        // not, after the first theme applied in the constructor.)
        for (auto* child : slider->getChildren())
        {
            if (dynamic_cast<juce::Label*> (child) != nullptr)
            {
                child->setWantsKeyboardFocus (false);
                child->setAccessible (false);
            }
        }
    }

    // Tab follows the window's reading order: the header's switch, the kit bar, the strips from left to right
    // (each from top to bottom, by position), then the browser and the sample panel,
    // which lie side by side and would otherwise be mixed row by row.
    int order = 0;

    for (auto* control : std::initializer_list<juce::Component*> { &kitMenu, &chokeButton, &openKitButton,
                                                                    &saveKitButton, &themeButton, &qualityButton, &zoomButton })
        control->setExplicitFocusOrder (++order);

    for (auto& strip : strips)
        strip->setExplicitFocusOrder (++order);

    for (auto* control : std::initializer_list<juce::Component*> { &allButton, &folderButton, &sampleList, &sampleTab, &shapeTab,
                                                                    &voiceTab, &reverseButton, &playButton, &prevButton,
                                                                    &nextButton, &startSlider, &endSlider, &pitchSlider,
                                                                    &fadeSlider })
        control->setExplicitFocusOrder (++order);

    sampleTab.setTitle ("Sample page");
    shapeTab.setTitle ("Shape page");
    voiceTab.setTitle ("Voice page");

    for (auto* control : shapingControls())
        control->setExplicitFocusOrder (++order);

    // The window takes the keys when it is clicked, so digits and Space work with no
    // control focused; Tab goes round the window's own controls.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    keys.reset (new Keys (*this));
}

std::vector<juce::Component*> DrumEditor::shapingControls()
{
    // The envelope's handles first: they lie above the knobs.
    std::vector<juce::Component*> all;

    for (int p = 0; p < DrumEnvelope::numPoints; ++p)
        all.push_back (&envelope.handle ((DrumEnvelope::Point) p));

    for (auto* control : shape.controls())
        all.push_back (control);

    return all;
}

void DrumEditor::describeSlot()
{
    const auto text = "Current slot: " + DrumProcessor::slotNames[current];

    for (auto* control : std::initializer_list<juce::Component*> { &folderButton, &allButton, &sampleList, &reverseButton,
                                                                    &playButton, &prevButton, &nextButton, &startSlider,
                                                                    &endSlider, &pitchSlider, &fadeSlider })
        control->setDescription (text);
}

juce::String DrumEditor::getNameForRow (int row)
{
    return juce::isPositiveAndBelow (row, sampleFiles.size()) ? sampleFiles.getReference (row).getFileName() : juce::String();
}

//==============================================================================
bool DrumEditor::keyPressed (const juce::KeyPress& key)
{
    if (keys != nullptr)
        keys->sawKey();

    if (heldCommand (key))
        return false;

    const auto shift = key.getModifiers().isShiftDown();

    // The window itself has the focus after a click on its background: Tab enters its controls.
    if (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false))
    {
        if (auto traverser = createKeyboardFocusTraverser())
        {
            const auto all = traverser->getAllComponents (this);

            if (! all.empty())
                (shift ? all.back() : all.front())->grabKeyboardFocus();
        }

        return true;
    }

    // Keyboards that type digits with Shift (French ones) give the digit as the character.
    const auto character = key.getTextCharacter();
    const auto code = key.getKeyCode();
    const auto digit = juce::CharacterFunctions::isDigit (character) ? (int) (character - '0')
                       : (! shift && code >= '0' && code <= '9') ? code - '0'
                                                                 : -1;

    if (digit >= 0)
    {
        choose (digit == 0 ? 9 : digit - 1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::spaceKey) && ! shift)
    {
        processor.tracks[(size_t) current].audition = true;
        return true;
    }

    // Escape stops a slot listening for a note to learn, and is the host's otherwise.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && processor.learningSlot() >= 0)
    {
        processor.learnNote (-1);
        showNotes();
        return true;
    }

    return false;
}

bool DrumEditor::controlKey (const juce::KeyPress& key, juce::Component& target)
{
    // Shift+F10, the context-menu key of desktop toolkits, opens a strip title's notes menu.
    if (key == juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0))
    {
        for (auto& strip : strips)
        {
            if (&target == &strip->titleButton)
            {
                strip->showNotesMenu();
                return true;
            }
        }
    }

    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const auto code = key.getKeyCode();
    const bool up = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey;
    const bool down = code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey;

    // A handle of the envelope steps its knobs: its time across, its level or depth up and down.
    if (auto* handle = dynamic_cast<DrumEnvelope::Handle*> (&target))
    {
        auto* knob = handle->knobForKey (key);

        if (knob == nullptr)
            return false;

        const bool paged = code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey;
        const bool more = up || code == juce::KeyPress::pageUpKey;
        stepSlider (*knob, (paged ? largeStep : smallStep) * (more ? 1.0 : -1.0));
        handle->owner.repaint();
        return true;
    }

    if (auto* slider = dynamic_cast<juce::Slider*> (&target))
    {
        const bool pageUp = code == juce::KeyPress::pageUpKey;
        const bool pageDown = code == juce::KeyPress::pageDownKey;

        if (! (up || down || pageUp || pageDown))
            return false;

        stepSlider (*slider, up ? smallStep : down ? -smallStep : pageUp ? largeStep : -largeStep);
        return true;
    }

    // The framework's combo box would load the next kit on every arrow press, replacing
    // the whole kit at each step; the arrows open the menu instead, where Return chooses.
    if (&target == &kitMenu)
    {
        if (! (up || down || code == juce::KeyPress::spaceKey))
            return false;

        kitMenu.showPopup();
        return true;
    }

    // Return presses a button through the framework; Space does the same here.
    if (auto* button = dynamic_cast<juce::Button*> (&target))
    {
        if (code != juce::KeyPress::spaceKey)
            return false;

        button->triggerClick();
        return true;
    }

    return false;
}
