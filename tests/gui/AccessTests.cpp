#include "EditorFixture.h"

#include <map>

using namespace tavo::test;

namespace
{
using Role = juce::AccessibilityRole;

/** Records the host's view of parameter changes: "begin 3_pitch", "value 3_pitch", "end 3_pitch". */
struct HostLog : juce::AudioProcessorListener
{
    // Listens from construction to destruction and keeps a reference, so the processor has to
    // outlive the log. The tests declare it as a local for that reason.
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    // Falls back to the index as text when the parameter carries no ID, or when the index is out
    // of range: the array then yields null and the cast passes null on.
    static juce::String idOf (juce::AudioProcessor* p, int index)
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
        return parameter != nullptr ? parameter->paramID : juce::String (index);
    }

    // Repeats are dropped by looking at the last entry alone. Two "value 3_pitch" in a row become
    // one, but a change of another parameter in between leaves three entries. The new value itself
    // is not logged; the tests read it from the parameter.
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        const auto event = "value " + idOf (p, index);

        if (events.isEmpty() || events[events.size() - 1] != event) // one drag step may notify twice
            events.add (event);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { events.add ("begin " + idOf (p, index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { events.add ("end " + idOf (p, index)); }

    juce::String log() const { return events.joinIntoString (", "); }

    juce::AudioProcessor& processor;
    juce::StringArray events;
};

// The complete log of one clean edit, with the separator that log() uses. Comparing whole strings
// also catches a missing "end", a second gesture or a change to some other parameter.
juce::String gesture (const juce::String& paramId)
{
    return "begin " + paramId + ", value " + paramId + ", end " + paramId;
}

bool isControl (Role role)
{
    return role == Role::button || role == Role::toggleButton || role == Role::slider || role == Role::list
           || role == Role::comboBox || role == Role::radioButton;
}

// Walks depth first and adds a parent before its children. The descent goes on below a child that
// is ignored or has no handler, so controls inside plain containers are found, and also below a
// match. The given parent itself is not tested.
void findControls (juce::Component& parent, std::vector<juce::Component*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored()
                                                                 && isControl (handler->getRole()))
            found.push_back (child);

        findControls (*child, found);
    }
}

/** The editor on the screen, as a host shows it: the accessibility handlers and the
    keyboard focus exist only for a component in a window. */
struct AccessFixture : EditorFixture
{
    // The order counts: the editor is made visible, then gets its window, and the message loop
    // runs so that the window's first events are handled before a test asks for focus or handlers.
    void SetUp() override
    {
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        pump (30);
    }

    // Searches anew on each call, so titles and components are current after a sample is loaded.
    // The order is that of the child components, which is not necessarily the order of Tab.
    std::vector<juce::Component*> controls()
    {
        std::vector<juce::Component*> found;
        findControls (*editor, found);
        return found;
    }

    // Has to return a reference even on failure, so it records the failure and hands out a
    // stand-by handler on an empty component. The component is declared first because the handler
    // refers to it.
    juce::AccessibilityHandler& handler (juce::Component& component)
    {
        if (auto* h = component.getAccessibilityHandler())
            return *h;

        ADD_FAILURE() << "no accessibility handler for " << component.getName();
        static juce::Component nothing;
        static juce::AccessibilityHandler none (nothing, Role::unspecified);
        return none;
    }

    // Matches the whole title, and the first hit wins; that titles are unique is checked in a test
    // of its own. The handler needs no null check here because findControls() leaves out
    // components without one. A miss is recorded as a failure and yields the editor, so the caller
    // keeps a valid reference.
    juce::Component& titled (const juce::String& title)
    {
        for (auto* control : controls())
            if (control->getAccessibilityHandler()->getTitle() == title)
                return *control;

        ADD_FAILURE() << "no control titled " << title;
        return *editor;
    }

    // The placeholder keeps a control without a value interface apart from one whose value is an
    // empty text.
    juce::String valueOf (const juce::String& title)
    {
        auto* value = handler (titled (title)).getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : juce::String ("(no value)");
    }

    /** Gives a control the keyboard focus, as a click or Tab would. */
    bool focus (juce::Component& component)
    {
        // The window system may grant the focus late, so this waits with a limit instead of
        // checking at once. Passing false asks for the focus on the component itself; a focused
        // child does not count.
        component.grabKeyboardFocus();
        return pumpUntil ([&] { return component.hasKeyboardFocus (false); }, 1000);
    }

    /** A click as the window's peer receives it from the system (it moves the focus). */
    void clickAt (juce::Component& component)
    {
        // The peer belongs to the editor's window, so the centre of the control is converted to
        // the editor's coordinates. Press and release share one position and lie 10 ms apart,
        // which makes a click and not a drag.
        auto* peer = editor->getPeer();
        const auto at = editor->getLocalPoint (&component, component.getLocalBounds().getCentre()).toFloat();
        const auto time = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, time);
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys(), 0.0f, 0.0f, time + 10);

        // Away from the control again, or its tooltip would open over the window.
        peer->handleMouseEvent (mouse, { 600.0f, 30.0f }, juce::ModifierKeys(), 0.0f, 0.0f, time + 20);
        pump (30);
    }

    /** A key as the window's peer receives it from the system. */
    bool press (const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress (key); }
};
} // namespace

//==============================================================================
TEST_F (AccessFixture, EveryControlHasAUniqueTitleItsRoleAndTheValueItShows)
{
    engine.loadInto (0, writeSeconds (temp.file ("Kick 808.wav"), 2.0));
    {
        // As a restored state leaves a sample whose file is gone.
        const juce::ScopedLock sl (processor.lock);
        processor.tracks[1].file = temp.file ("Gone.wav").getFullPathName();
        processor.tracks[1].message = DrumProcessor::readFailedText;
        ++processor.trackChanges;
    }
    editor->timerCallback();

    std::map<juce::String, Role> expected { { "High quality", Role::toggleButton },
                                            { "Kit", Role::comboBox },
                                            { "Choke", Role::toggleButton },
                                            { "Open kit", Role::button },
                                            { "Save kit", Role::button },
                                            { "Theme", Role::button },
                                            { "Zoom", Role::button },
                                            { "Same folder for all slots", Role::button },
                                            { "Sample folder", Role::button },
                                            { "Samples", Role::list },
                                            { "Reverse", Role::toggleButton },
                                            { "Play", Role::button },
                                            { "Previous sample", Role::button },
                                            { "Next sample", Role::button },
                                            { "Start", Role::slider },
                                            { "End", Role::slider },
                                            { "Pitch", Role::slider },
                                            { "Fade out", Role::slider },
                                            { "Sample page", Role::radioButton },
                                            { "Shape page", Role::radioButton },
                                            { "Voice page", Role::radioButton },
                                            { "Humanize velocity", Role::slider },
                                            { "Humanize timing", Role::slider },
                                            { "Humanize early and late", Role::toggleButton } };

    // The shaping pages' controls, named after the current slot, and the envelope's handles.
    for (auto* job : { "delay", "attack", "attack curve", "hold", "decay", "decay curve", "sustain", "release", "release curve",
                       "pitch envelope depth", "pitch envelope attack", "pitch envelope decay", "pitch envelope curve",
                       "velocity to pitch", "velocity to cutoff", "velocity to start", "velocity to decay", "voice limit", "humanize" })
        expected[juce::String ("Kick ") + job] = Role::slider;

    for (auto* job : { "delay", "attack", "hold", "decay", "sustain", "release", "pitch envelope depth", "pitch envelope decay" })
        expected[juce::String ("Kick ") + job + " point"] = Role::slider;

    expected["Kick envelope"] = Role::toggleButton;
    expected["Kick self-choke"] = Role::toggleButton;
    expected["Kick envelope mode"] = Role::comboBox;
    expected["Kick voice stealing"] = Role::comboBox;

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto name = DrumProcessor::slotNames[slot];
        expected[slot == 0 ? name + ": Kick 808.wav" : slot == 1 ? name + ": missing Gone.wav" : name + ": empty"] = Role::button;

        for (auto* job : { "mute", "solo" })
            expected[name + " " + job] = Role::toggleButton;

        for (auto* job : { "volume", "pan", "cutoff", "resonance" })
            expected[name + " " + job] = Role::slider;
    }

    std::map<juce::String, Role> found;

    for (auto* control : controls())
    {
        const auto& h = *control->getAccessibilityHandler();
        EXPECT_TRUE (h.getTitle().isNotEmpty()) << control->getName();
        EXPECT_TRUE (found.emplace (h.getTitle(), h.getRole()).second) << "two controls titled " << h.getTitle();
    }

    EXPECT_EQ (found, expected);

    // Values are what the window shows; help texts are the tooltips.
    probe.choose (0);
    setFromHost ("0_pitch", -3.5f);
    setFromHost ("0_start", 0.25f);
    pump (20);

    for (auto* slider : { &editor->startSlider, &editor->endSlider, &editor->pitchSlider, &editor->fadeSlider })
        EXPECT_EQ (valueOf (slider->getTitle()), textBox (*slider).getText()) << slider->getTitle();

    EXPECT_EQ (valueOf ("Start"), "0.500 s");
    EXPECT_EQ (valueOf ("Pitch"), "-3.50 st");
    EXPECT_EQ (valueOf ("Kick volume"), juce::String::fromUTF8 (u8"\u22123.1 dB"));
    EXPECT_EQ (valueOf ("Kick pan"), "C");
    EXPECT_EQ (valueOf ("Kick cutoff"), "20.0 kHz");
    EXPECT_EQ (valueOf ("Kick resonance"), "Q 0.71");
    EXPECT_EQ (valueOf ("Choke"), "Off");
    EXPECT_EQ (valueOf ("Kit"), "Nouveau kit *"); // pitch and start moved since the window opened
    EXPECT_EQ (valueOf ("Zoom"), "100 %");
    EXPECT_EQ (handler (titled ("Kick volume")).getHelp(), editor->strips[0]->knobs[0].getTooltip());
    EXPECT_EQ (handler (titled ("Choke")).getHelp(), editor->chokeButton.getTooltip());
    EXPECT_EQ (handler (titled ("High quality")).getHelp(), juce::String::fromUTF8 (u8"R\u00e9\u00e9chantillonnage haute qualit\u00e9"));
    EXPECT_EQ (valueOf ("High quality"), "Off");
    EXPECT_EQ (handler (titled ("Start")).getDescription(), "Current slot: Kick");

    // A new sample renames the title button only; the knobs keep their slot's names.
    engine.loadInto (1, writeSeconds (temp.file ("Snare 2.wav"), 0.5));
    editor->timerCallback();
    EXPECT_EQ (&titled ("Snare: Snare 2.wav"), &editor->strips[1]->titleButton);
    EXPECT_EQ (&titled ("Snare volume"), &editor->strips[1]->knobs[0]);
    EXPECT_EQ (editor->strips[1]->knobs[0].getName(), "Snare 2 volume"); // the component name still follows the sample

    // The rows of the list are named after their files.
    processor.setSampleFolder (temp.folder, 0);
    probe.refresh();
    EXPECT_EQ (editor->getNameForRow (0), "Kick 808.wav");
    EXPECT_EQ (editor->getNameForRow (1), "Snare 2.wav");
}

//==============================================================================
TEST_F (AccessFixture, ActionsThroughTheAccessibilityInterfacesMoveTheParametersAsTheMouseDoes)
{
    // Reverse, Pitch and Fade out act on the chosen slot, hence the "3_" parameters in the cases
    // below. The strips' own controls name their slot in the title and do not depend on this.
    probe.choose (3);
    HostLog host (processor);

    // The expected numbers are plain parameter values, not the text typed: "L 40 %" must become
    // -0.4 and "50" for the fade 0.5. Each case uses a parameter of its own, so nothing has to be
    // reset between them.
    const struct
    {
        const char* title;
        std::function<void (juce::AccessibilityHandler&)> act;
        const char* paramId;
        float expected;
    } cases[] = {
        { "Snare mute", [] (auto& h) { h.getActions().invoke (juce::AccessibilityActionType::toggle); }, "1_mute", 1.0f },
        { "Perc solo", [] (auto& h) { h.getActions().invoke (juce::AccessibilityActionType::press); }, "9_solo", 1.0f },
        { "Reverse", [] (auto& h) { h.getActions().invoke (juce::AccessibilityActionType::toggle); }, "3_reverse", 1.0f },
        { "Choke", [] (auto& h) { h.getActions().invoke (juce::AccessibilityActionType::press); }, "chokeAll", 1.0f },
        { "Rim volume", [] (auto& h) { h.getValueInterface()->setValue (0.25); }, "2_volume", 0.25f },
        { "Rim pan", [] (auto& h) { h.getValueInterface()->setValueAsString ("L 40 %"); }, "2_pan", -0.4f },
        { "Pitch", [] (auto& h) { h.getValueInterface()->setValueAsString ("+7"); }, "3_pitch", 7.0f },
        { "Fade out", [] (auto& h) { h.getValueInterface()->setValueAsString ("50"); }, "3_fade", 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // Starts each case with an empty log, as the comparison below is with the complete log of
        // one gesture.
        host.events.clear();
        c.act (handler (titled (c.title)));
        pump (30); // a press clicks asynchronously, as the framework's own buttons do
        EXPECT_NEAR (plain (c.paramId), c.expected, 1.0e-4f);
        EXPECT_EQ (host.log(), gesture (c.paramId));
    }

    // The title button chooses its slot and plays it; PLAY plays the current slot.
    handler (titled ("Tom 1: empty")).getActions().invoke (juce::AccessibilityActionType::press);
    // Choosing and playing are checked apart. The request to play is taken here, so that the
    // second check below can be met by PLAY alone.
    pump (30);
    EXPECT_EQ (editor->current, 6);
    EXPECT_TRUE (takeAudition (6));
    handler (titled ("Play")).getActions().invoke (juce::AccessibilityActionType::press);
    pump (30);
    EXPECT_TRUE (takeAudition (6));
}

//==============================================================================
TEST_F (AccessFixture, TabFollowsTheReadingOrder)
{
    juce::StringArray expected { "Kit", "Choke", "Open kit", "Save kit", "Theme", "High quality", "Zoom" };

    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
    {
        const auto name = DrumProcessor::slotNames[slot];
        expected.addArray ({ name + ": empty", name + " mute", name + " solo", name + " volume", name + " pan",
                             name + " cutoff", name + " resonance" });
    }

    expected.addArray ({ "Same folder for all slots", "Sample folder", "Samples", "Sample page", "Shape page", "Voice page",
                         "Reverse", "Play", "Previous sample", "Next sample", "Start", "End", "Pitch", "Fade out" });

    auto titleOfFocus = []
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* h = focused != nullptr ? focused->getAccessibilityHandler() : nullptr;
        return h != nullptr ? h->getTitle() : juce::String ("(nothing)");
    };

    // After a change of theme (the sliders rebuild their text boxes when their colours
    // change), from the window itself, as after a click on its background.
    setFromHost ("dark", 1.0f);
    editor->timerCallback();
    ASSERT_TRUE (focus (*editor));
    juce::StringArray forwards, backwards;

    for (int i = 0; i <= expected.size(); ++i) // once round, and back to the start
    {
        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
        forwards.add (titleOfFocus());
    }

    for (int i = 0; i < expected.size(); ++i)
    {
        press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        backwards.insert (0, titleOfFocus());
    }

    auto round = expected;
    round.add (expected[0]);
    EXPECT_EQ (forwards.joinIntoString (" | "), round.joinIntoString (" | "));
    EXPECT_EQ (backwards.joinIntoString (" | "), expected.joinIntoString (" | "));
}

//==============================================================================
TEST_F (AccessFixture, KeysAndTheirEffects)
{
    for (auto* name : { "a.wav", "b.wav", "c.wav" })
        writeSeconds (temp.file (name), 0.1);

    // The three files give the list a known content, so that Down, Down and Up further below must
    // load a.wav, b.wav and a.wav again.
    processor.setSampleFolder (temp.folder, -1);
    probe.choose (0);
    HostLog host (processor);

    using K = juce::KeyPress;
    const juce::ModifierKeys none;

    // The cases run in order and build on one another. Key 0 chooses index 9, which Space on a
    // knob of strip 2 then plays; the title of strip 5 makes 5 current for the pitch, the list and
    // the later checks. The volume goes to 0.71 and from there to 0.61. A case put in between must
    // leave the current slot and these values alone.
    const struct
    {
        const char* what;
        // A function, so the component is looked up when its case runs and not while the table is
        // built.
        std::function<juce::Component&()> focused;
        K key;
        // The result expected from press(): true if the window takes the key, false if it must
        // stay free for the host's own shortcuts.
        bool used;
        std::function<void()> check;
    } cases[] = {
        { "4 chooses slot 4", [&]() -> juce::Component& { return *editor; }, K ('4'), true,
          [&] { EXPECT_EQ (editor->current, 3); EXPECT_TRUE (editor->strips[3]->selected); EXPECT_FALSE (takeAudition (3)); } },
        { "0 chooses slot 10", [&]() -> juce::Component& { return editor->sampleList; }, K ('0'), true,
          [&] { EXPECT_EQ (editor->current, 9); } },
        { "Space plays the current slot", [&]() -> juce::Component& { return editor->strips[2]->knobs[1]; }, K (K::spaceKey), true,
          [&] { EXPECT_TRUE (takeAudition (9)); EXPECT_TRUE (host.events.isEmpty()); } },
        { "Space toggles a switch", [&]() -> juce::Component& { return editor->strips[2]->muteButton; }, K (K::spaceKey), true,
          [&] { EXPECT_EQ (plain ("2_mute"), 1.0f); EXPECT_EQ (host.log(), gesture ("2_mute")); EXPECT_FALSE (takeAudition (9)); } },
        { "Return toggles a switch", [&]() -> juce::Component& { return editor->strips[2]->muteButton; }, K (K::returnKey), true,
          [&] { EXPECT_EQ (plain ("2_mute"), 0.0f); EXPECT_EQ (host.log(), gesture ("2_mute")); } },
        { "Space on a title chooses and plays", [&]() -> juce::Component& { return editor->strips[5]->titleButton; }, K (K::spaceKey), true,
          [&] { EXPECT_EQ (editor->current, 5); EXPECT_TRUE (takeAudition (5)); } },
        { "Up steps a knob", [&]() -> juce::Component& { return editor->strips[1]->knobs[0]; }, K (K::upKey), true,
          [&] { EXPECT_NEAR (plain ("1_volume"), 0.71f, 1.0e-5f); EXPECT_EQ (host.log(), gesture ("1_volume")); } },
        { "Page Down steps it further", [&]() -> juce::Component& { return editor->strips[1]->knobs[0]; }, K (K::pageDownKey), true,
          [&] { EXPECT_NEAR (plain ("1_volume"), 0.61f, 1.0e-5f); EXPECT_EQ (host.log(), gesture ("1_volume")); } },
        { "Left steps the cutoff along its curve", [&]() -> juce::Component& { return editor->strips[1]->knobs[2]; }, K (K::leftKey), true,
          [&] { EXPECT_NEAR (plain ("1_cutoff"), editor->strips[1]->knobs[2].proportionOfLengthToValue (0.99), 0.5); } },
        { "Page Up steps the pitch", [&]() -> juce::Component& { return editor->pitchSlider; }, K (K::pageUpKey), true,
          [&] { EXPECT_NEAR (plain ("5_pitch"), 2.4f, 1.0e-4f); EXPECT_EQ (host.log(), gesture ("5_pitch")); } },
        { "Down in the list loads and plays the first sample", [&]() -> juce::Component& { return editor->sampleList; }, K (K::downKey), true,
          [&] { EXPECT_EQ (trackFile (5), temp.file ("a.wav").getFullPathName()); EXPECT_TRUE (takeAudition (5)); } },
        { "Down again steps to the next", [&]() -> juce::Component& { return editor->sampleList; }, K (K::downKey), true,
          [&] { EXPECT_EQ (trackFile (5), temp.file ("b.wav").getFullPathName()); EXPECT_TRUE (takeAudition (5)); } },
        { "Up steps back", [&]() -> juce::Component& { return editor->sampleList; }, K (K::upKey), true,
          [&] { EXPECT_EQ (trackFile (5), temp.file ("a.wav").getFullPathName()); EXPECT_TRUE (takeAudition (5)); } },
        { "Down on the kit menu opens it and loads nothing", [&]() -> juce::Component& { return editor->kitMenu; }, K (K::downKey), true,
          [&] { EXPECT_TRUE (editor->kitMenu.isPopupActive()); editor->kitMenu.hidePopup(); EXPECT_TRUE (host.events.isEmpty()); } },
        { "Ctrl+Z is the host's", [&]() -> juce::Component& { return editor->strips[1]->knobs[0]; }, K ('z', juce::ModifierKeys::ctrlModifier, 'z'), false,
          [&] { EXPECT_TRUE (host.events.isEmpty()); } },
        { "Ctrl+Up is the host's", [&]() -> juce::Component& { return editor->pitchSlider; }, K (K::upKey, juce::ModifierKeys::ctrlModifier, 0), false,
          [&] { EXPECT_TRUE (host.events.isEmpty()); } },
        { "a letter is the host's", [&]() -> juce::Component& { return *editor; }, K ('a', none, 'a'), false,
          [&] { EXPECT_EQ (editor->current, 5); } },
        { "F5 is the host's", [&]() -> juce::Component& { return editor->playButton; }, K (K::F5Key), false,
          [&] { EXPECT_FALSE (takeAudition (5)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fatal check: a key sent to the wrong component would also spoil the state that the
        // following cases start from.
        ASSERT_TRUE (focus (c.focused()));
        // Cleared after the focus has moved, so the log holds just what the key causes.
        host.events.clear();
        EXPECT_EQ (press (c.key), c.used);
        pump (30); // buttons click asynchronously
        c.check();
    }
}

//==============================================================================
// The outline appears only once a key is used, in both themes; nothing else of the
// window changes. With TAVO_SNAPSHOT_DIR set it also saves the pictures to look at.
TEST_F (AccessFixture, FocusOutlineShowsOnlyWhenTheKeyboardIsUsed)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        setFromHost ("dark", dark ? 1.0f : 0.0f);
        editor->timerCallback();

        // The pointer where clickAt leaves it, away from every control: the X server starts it
        // at the screen's centre, which may be over a button that lights up under it once the
        // framework asks the server where the pointer is (later, on a loaded machine). Moved
        // there on the server too, whatever the size of its screen.
        juce::Desktop::setMousePosition (editor->localPointToGlobal (juce::Point<int> (600, 30)));
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 600.0f, 30.0f }, juce::ModifierKeys(),
                                             0.0f, 0.0f, juce::Time::currentTimeMillis());

        // Focused by a click in the active window: no outline. (The bare X server of the
        // tests delivers the window's focus events late: let them arrive first.)
        ASSERT_TRUE (focus (*editor));
        pump (200);
        ASSERT_TRUE (focus (*editor));
        const auto before = editor->createComponentSnapshot (editor->getLocalBounds());
        auto& mouse = editor->strips[3]->knobs[0]; // a knob: a button would light up under the pointer
        clickAt (mouse);
        ASSERT_TRUE (mouse.hasKeyboardFocus (false) || focus (mouse)); // the X server may have taken the window's focus away
        const auto clicked = editor->createComponentSnapshot (editor->getLocalBounds());

        int changed = 0;

        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                changed += before.getPixelAt (x, y) != clicked.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (changed, 0);

        // Tab to the pan knob below it: the outline is drawn around it and nowhere else.
        auto& next = editor->strips[3]->knobs[1];
        press (juce::KeyPress (juce::KeyPress::tabKey));
        ASSERT_TRUE (next.hasKeyboardFocus (false));
        // The outline follows the focus on the framework's focus callback, which comes later
        // (much later on a loaded machine): wait for the outline's edge to change.
        const auto around = editor->getLocalArea (&next, next.getLocalBounds()).expanded (4);
        const juce::Point<int> edge (around.getX() + 1, around.getCentreY());
        juce::Image keyed;
        pumpUntil ([&]
                   {
                       keyed = editor->createComponentSnapshot (editor->getLocalBounds());
                       return keyed.getPixelAt (edge.x, edge.y) != before.getPixelAt (edge.x, edge.y);
                   },
                   3000);

        int inside = 0, outside = 0;

        for (int y = 0; y < keyed.getHeight(); ++y)
            for (int x = 0; x < keyed.getWidth(); ++x)
                if (keyed.getPixelAt (x, y) != before.getPixelAt (x, y))
                    ++(around.contains (x, y) ? inside : outside);

        EXPECT_GT (inside, 100);
        EXPECT_EQ (outside, 0);
        EXPECT_COLOUR_NEAR (keyed.getPixelAt (edge.x, edge.y), editor->look.ink(), 40);

        if (target.isNotEmpty())
        {
            const juce::File folder (target);
            ASSERT_TRUE (folder.createDirectory().wasOk());
            const auto file = folder.getChildFile (dark ? "focus-dark.png" : "focus-light.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (keyed, out));

            // And on a button of the dark panel headers, which look the same in both themes.
            ASSERT_TRUE (focus (editor->reverseButton));
            pump (200);
            ASSERT_TRUE (focus (editor->reverseButton));
            press (juce::KeyPress (juce::KeyPress::tabKey));
            pump (150);
            const auto panel = folder.getChildFile (dark ? "focus-panel-dark.png" : "focus-panel-light.png");
            panel.deleteFile();
            juce::FileOutputStream panelOut (panel);
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), panelOut));
        }

        // The next press of the mouse takes it away again.
        clickAt (mouse);
        const auto again = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (again.getPixelAt (around.getX() + 1, around.getCentreY()), before.getPixelAt (around.getX() + 1, around.getCentreY()));
    }
}

// The tooltips follow the mouse while it moves over the window and for a few seconds after,
// and only then: the framework's tooltip window asks the screen where the mouse is many times
// a second while it follows it. The mouse is moved as the screen reports it.
TEST_F (AccessFixture, TooltipsFollowTheMouseOnlyOverTheWindow)
{
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // Sends a move without a button held, then runs the editor's timer callback at once, so the
    // result can be checked without waiting for the timer.
    auto moveTo = [&] (juce::Point<float> inWindow)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::getCurrentTime().toMilliseconds());
        editor->timerCallback();
    };
    // The tooltip window inherits its timer privately. A C-style cast may reach such a base, while
    // a static_cast would not compile.
    auto following = [&] { return ((juce::Timer&) editor->tooltips).isTimerRunning(); };

    moveTo ({ -20.0f, -20.0f });
    EXPECT_FALSE (following());
    moveTo ({ 40.0f, 40.0f });
    EXPECT_TRUE (following());
    // The knob's bounds are relative to its strip, so the conversion starts from the strip and not
    // from the knob as in clickAt().
    moveTo (editor->getLocalPoint (editor->strips[3].get(), editor->strips[3]->knobs[0].getBounds().getCentre()).toFloat());
    EXPECT_TRUE (following());

    // Moves the time of the last movement back by the whole rest period instead of waiting for it.
    // The callback then runs without a mouse event, so the elapsed time alone must stop the
    // following.
    editor->mouseWatch.movedAt -= DrumEditor::tooltipRestMs; // the hand left on the mouse
    editor->timerCallback();
    EXPECT_FALSE (following());
    // A position 4 pixels from the first one over the window, so this is a real movement and must
    // start the following again.
    moveTo ({ 44.0f, 40.0f });
    EXPECT_TRUE (following());

    // Leaving the window must stop it at once, without the rest period.
    moveTo ({ -20.0f, -20.0f });
    EXPECT_FALSE (following());
}
