// The window at every scale: one layout drawn through one transform, the zoom button,
// the resizable frame, the size a window opens at, and the choice kept per user.

#include "EditorFixture.h"

using namespace tavo::test;

namespace
{
/** A settings file of the test's own, gone again when the test ends (the window writes
    the user's choice when it closes, so the window goes first). */
struct ZoomFixture : EditorFixture
{
    void SetUp() override { settings().deleteFile(); }

    void TearDown() override
    {
        editor.reset();
        settings().deleteFile();
    }

    static juce::File settings() { return DrumZoom::settingsFile(); }

    void resizeTo (float scale)
    {
        editor->setSize (juce::roundToInt (1200.0f * scale), juce::roundToInt (800.0f * scale));
    }

    /** Where a child is drawn on the window. */
    juce::Rectangle<float> onWindow (juce::Component& child) const
    {
        return editor->getLocalArea (&child, child.getLocalBounds().toFloat());
    }

    /** A press and release as the window's peer receives them from the system. */
    void clickOnWindow (juce::Point<float> at)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto time = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, time);
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys(), 0.0f, 0.0f, time + 10);
        peer->handleMouseEvent (mouse, { 5.0f, 5.0f }, juce::ModifierKeys(), 0.0f, 0.0f, time + 20);
        pump (20);
    }

    void showOnScreen()
    {
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        pump (30);
    }
};
} // namespace

//==============================================================================
TEST_F (ZoomFixture, EveryChildIsDrawnAndHitAtTheScale)
{
    EXPECT_TRUE (editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 900);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1600);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);

    const auto layoutOf = [] (juce::Component& c) { return c.getBounds().toFloat(); }; // at 100 %
    const std::vector<std::pair<juce::Component*, juce::Rectangle<float>>> children = [&]
    {
        std::vector<std::pair<juce::Component*, juce::Rectangle<float>>> all;

        for (auto& strip : editor->strips)
            all.emplace_back (strip.get(), layoutOf (*strip));

        for (auto* c : std::initializer_list<juce::Component*> { &editor->kitMenu, &editor->zoomButton, &editor->sampleList,
                                                                 &editor->wave, &editor->startSlider, &editor->fadeSlider,
                                                                 &editor->statusLabel })
            all.emplace_back (c, layoutOf (*c));

        return all;
    }();

    editor->setVisible (true); // the pointer finds only what is shown

    for (const auto scale : { 0.75f, 1.3f, 1.5f, 2.0f }) // the steps' ends, one between, a dragged size
    {
        SCOPED_TRACE (scale);
        resizeTo (scale);
        EXPECT_EQ (editor->zoomButton.getButtonText(), juce::String (juce::roundToInt (scale * 100.0f)) + " %");

        for (const auto& [child, layout] : children)
        {
            const auto drawn = onWindow (*child);
            EXPECT_NEAR (drawn.getX(), layout.getX() * scale, 0.01f) << child->getName();
            EXPECT_NEAR (drawn.getY(), layout.getY() * scale, 0.01f) << child->getName();
            EXPECT_NEAR (drawn.getWidth(), layout.getWidth() * scale, 0.01f) << child->getName();
            EXPECT_NEAR (drawn.getHeight(), layout.getHeight() * scale, 0.01f) << child->getName();
        }

        // The pointer finds, at the scaled place, the control drawn there.
        for (auto* control : std::initializer_list<juce::Component*> { &editor->strips[3]->titleButton, &editor->strips[7]->knobs[2],
                                                                       &editor->strips[9]->soloButton, &editor->wave,
                                                                       &editor->pitchSlider, &editor->zoomButton, &editor->themeButton })
        {
            const auto centre = onWindow (*control).getCentre().roundToInt();
            auto* found = editor->getComponentAt (centre);
            EXPECT_TRUE (found == control || control->isParentOf (found))
                << control->getTitle() << " found " << (found != nullptr ? typeid (*found).name() : "nothing");
        }
    }
}

TEST_F (ZoomFixture, PaintsTheSameSurfacesAtTwiceTheSize)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        setFromHost ("dark", dark ? 1.0f : 0.0f);
        resizeTo (1.0f);
        const auto at100 = editor->createComponentSnapshot (editor->getLocalBounds());
        resizeTo (2.0f);
        const auto at200 = editor->createComponentSnapshot (editor->getLocalBounds());
        ASSERT_EQ (at200.getWidth(), 2400);

        // Flat surfaces (background, a strip's panel, LIGHT / DARK's face, the list, the
        // waveform panel) and the inside of the kit menu's text: the same colours at twice the place.
        for (const auto& p : { juce::Point<int> { 700, 30 }, { 1190, 400 }, { 606, 318 }, { 950, 85 }, { 200, 760 },
                               { 800, 625 }, { 396, 85 } })
            EXPECT_COLOUR_NEAR (at200.getPixelAt (p.x * 2, p.y * 2), at100.getPixelAt (p.x, p.y), 4) << p.toString();
    }
}

TEST_F (ZoomFixture, MouseAndDropsLandWhereTheyAreDrawn)
{
    const auto hit = writeSeconds (temp.file ("Hit.wav"), 0.5);
    engine.loadInto (0, hit);
    showOnScreen();

    // The same press on the waveform at 100 % and at 150 % moves the start marker to the same value.
    const auto pressOnWave = [this] (float scale)
    {
        resizeTo (scale);
        setFromHost ("0_start", 0.0f);
        const auto wave = onWindow (editor->wave);
        clickOnWindow ({ wave.getX() + wave.getWidth() * 0.3f, wave.getCentreY() });
        return plain ("0_start");
    };

    const auto at100 = pressOnWave (1.0f);
    EXPECT_GT (at100, 0.2f);
    EXPECT_NEAR (pressOnWave (1.5f), at100, 2.0f / 732.0f);

    // A click on strip 7's title, where it is drawn at 150 %, chooses slot 7 and plays it.
    clickOnWindow (onWindow (editor->strips[7]->titleButton).getCentre());
    EXPECT_EQ (editor->current, 7);
    EXPECT_TRUE (takeAudition (7));

    // A file dropped on strip 5 as drawn at 200 % loads into slot 5 (unscaled, that point
    // would lie beyond the last strip).
    resizeTo (2.0f);
    const auto strip5 = onWindow (*editor->strips[5]).getCentre().roundToInt();
    editor->filesDropped ({ hit.getFullPathName() }, strip5.x, strip5.y);
    EXPECT_EQ (trackFile (5), hit.getFullPathName());
}

TEST (Zoom, OpensAtTheLargestChoiceThatFitsTheScreen)
{
    // Usable screen areas as a desktop leaves them (a panel at the top), the user's last
    // choice, and the scale a new window opens at.
    const struct
    {
        juce::Rectangle<int> screen;
        bool standalone;
        float chosen, opens;
    } cases[] = {
        { { 0, 27, 1366, 741 }, true, 1.0f, 0.75f },  // the laptop: 100 % would hide the title bar
        { { 0, 0, 1280, 720 }, true, 2.0f, 0.75f },
        { { 0, 0, 1920, 1080 }, true, 1.0f, 1.0f },
        { { 0, 0, 1920, 1080 }, true, 2.0f, 1.25f },  // 1000 + title bar and borders fit in 1080
        { { 0, 0, 1920, 1080 }, false, 2.0f, 1.0f },  // a host's frame takes more
        { { 0, 0, 1920, 1080 }, false, 1.1f, 1.1f },  // a dragged size is kept when it fits
        { { 0, 0, 2560, 1440 }, false, 2.0f, 1.5f },
        { { 0, 0, 3840, 2100 }, false, 2.0f, 2.0f },
        { { 0, 0, 3840, 2100 }, false, 0.75f, 0.75f }, // never larger than the choice
        { { 0, 0, 800, 480 }, true, 1.0f, 0.75f },     // nothing fits: the smallest step
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen.toString() + (c.standalone ? " standalone" : " plug-in") + " " + juce::String (c.chosen));
        const auto frame = DrumZoom::frameAround (c.standalone);
        const auto scale = DrumZoom::fitting (c.chosen, c.screen, frame);
        EXPECT_FLOAT_EQ (scale, c.opens);

        if (c.screen.getHeight() >= 600)
        {
            EXPECT_TRUE (c.screen.contains (frame.addedTo (DrumZoom::sizeAt (scale).withCentre (c.screen.getCentre()))));
        }
    }

    EXPECT_GE (DrumZoom::frameAround (true).getTop(), 26); // the stand-alone app's own title bar
}

TEST_F (ZoomFixture, TheChoiceIsTheUsersAndEachInstanceReopensAsItWas)
{
    juce::MemoryBlock stateBefore;
    processor.getStateInformation (stateBefore);

    // A step from the menu: the window takes it and the user's settings keep it at once.
    probe.zoomTo (0.75f);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 900, 600));
    EXPECT_FLOAT_EQ (DrumZoom::remembered(), 0.75f);

    // Never in the host's state.
    juce::MemoryBlock stateAfter;
    processor.getStateInformation (stateAfter);
    EXPECT_EQ (stateAfter, stateBefore);

    // A new instance opens at the user's choice.
    Engine other;
    auto second = std::make_unique<DrumEditor> (*other.processor);
    EXPECT_EQ (second->getWidth(), 900);

    // A size dragged in that window becomes the choice when the window closes...
    second->setBoundsConstrained ({ 0, 0, 1000, 1000 });
    EXPECT_NEAR ((double) second->getWidth() / (double) second->getHeight(), 1.5, 0.005);
    const auto dragged = DrumZoom::scaleOf (second->getWidth());
    EXPECT_GT (dragged, 0.75f);
    second.reset();
    EXPECT_NEAR (DrumZoom::remembered(), dragged, 0.001f);

    // ...but the first instance, closed and opened again, keeps its own size.
    editor.reset();
    editor = std::make_unique<DrumEditor> (processor);
    EXPECT_EQ (editor->getWidth(), 900);

    // A settings file that is not ours opens at 100 %.
    editor.reset();
    ASSERT_TRUE (settings().replaceWithText ("<scale>2</scale>"));
    EXPECT_FLOAT_EQ (DrumZoom::remembered(), 1.0f);
    ASSERT_TRUE (settings().replaceWithText ("<TAVO_WINDOW scale=\"nan\"/>"));
    EXPECT_FLOAT_EQ (DrumZoom::remembered(), 1.0f);
}

TEST_F (ZoomFixture, TheQuestionBoxTakesTheWindowsScale)
{
    const auto kits = temp.folder.getChildFile ("Kits");
    ASSERT_TRUE (kits.createDirectory().wasOk());
    probe.writeKit (kits.getChildFile ("Drums.tavokit"));
    showOnScreen();
    resizeTo (1.5f);

    const auto findQuestion = []() -> juce::AlertWindow*
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                return alert;

        return nullptr;
    };

    probe.saveChosenKit (kits.getChildFile ("Drums"));
    pumpUntil ([&] { return findQuestion() != nullptr; });
    auto* question = findQuestion();
    ASSERT_NE (question, nullptr);
    EXPECT_NEAR (static_cast<juce::Component*> (question)->getDesktopScaleFactor(), 1.5f * juce::Desktop::getInstance().getGlobalScaleFactor(), 0.01f);

    // Centred on the window.
    const auto centre = question->getScreenBounds().getCentre();
    EXPECT_TRUE (editor->getScreenBounds().reduced (100).contains (centre)) << centre.toString();

    question->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([&] { return findQuestion() == nullptr; }));
}
