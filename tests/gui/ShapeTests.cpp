#include "EditorFixture.h"

#include <cmath>

using namespace tavo::test;

namespace
{
/** A kick-like hit of `seconds` at 44.1 kHz: a falling sine under an exponential decay. */
juce::File writeKick (const juce::File& file, double seconds)
{
    constexpr double rate = 44100.0;
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, frames);
    double phase = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        phase += juce::MathConstants<double>::twoPi * (50.0 + 130.0 * std::exp (-t * 30.0)) / rate;
        buffer.setSample (0, i, (float) (std::exp (-t * 5.0) * 0.9 * std::sin (phase)));
    }

    file.getParentDirectory().createDirectory();
    return writeAudio (file, buffer, rate, 16);
}

/** A shape that uses every part of the envelope editor. */
VoiceShape gated()
{
    VoiceShape s;
    s.envelope.on = true;
    s.envelope.mode = VoiceShape::Envelope::Mode::gate;
    s.envelope.delay = 0.01f;
    s.envelope.attack = 0.02f;
    s.envelope.hold = 0.03f;
    s.envelope.decay = 0.15f;
    s.envelope.sustain = 0.4f;
    s.envelope.release = 0.12f;
    s.envelope.decayCurve = 0.6f;
    s.envelope.releaseCurve = 0.5f;
    s.pitch.depth = 12.0f;
    s.pitch.decay = 0.06f;
    s.velocity.startMs = 20.0f;
    s.voices.limit = 4;
    return s;
}

/** A drag on `handle` from its centre to `to` (in the envelope overlay's coordinates), as the
    framework delivers it: a press, one move, a release. */
void dragHandle (DrumEnvelope::Handle& handle, juce::Point<float> to)
{
    const auto now = juce::Time::getCurrentTime();
    const auto from = handle.getLocalBounds().toFloat().getCentre();
    const auto at = handle.getLocalPoint (&handle.owner, to);
    auto event = [&] (juce::Point<float> p)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &handle, &handle, now, from, now, 1, p != from);
    };

    handle.mouseDown (event (from));
    handle.mouseDrag (event (at));
    handle.mouseUp (event (at));
}

struct ShapeFixture : EditorFixture
{
    void SetUp() override
    {
        engine.loadInto (0, writeKick (temp.file ("Kick 808.wav"), 1.0));
        probe.choose (0);
        editor->timerCallback();
    }

    juce::Slider& knob (const juce::String& key)
    {
        if (auto* k = editor->shape.knob (key))
            return *k;

        ADD_FAILURE() << "no knob " << key;
        static juce::Slider none;
        return none;
    }

    VoiceShape shape() const { return processor.shapeOf (0); }
};
} // namespace

//==============================================================================
// Every control writes the slot's shape (or the kit's humanizer) at once, limits applied,
// and shows what the engine keeps.
TEST_F (ShapeFixture, ControlsSetTheShape)
{
    const struct
    {
        const char* key;
        double value;
        std::function<float (const VoiceShape&, const VoiceShape::Humanizer&)> read;
        float expected;
    } cases[] = {
        { "attack", 0.25, [] (auto& s, auto&) { return s.envelope.attack; }, 0.25f },
        { "sustain", 0.5, [] (auto& s, auto&) { return s.envelope.sustain; }, 0.5f },
        { "release curve", 0.7, [] (auto& s, auto&) { return s.envelope.releaseCurve; }, 0.7f },
        { "pitch envelope depth", -12.0, [] (auto& s, auto&) { return s.pitch.depth; }, -12.0f },
        { "velocity to cutoff", 2.5, [] (auto& s, auto&) { return s.velocity.cutoff; }, 2.5f },
        { "velocity to start", 30.0, [] (auto& s, auto&) { return s.velocity.startMs; }, 30.0f },
        { "voice limit", 1.0, [] (auto& s, auto&) { return (float) s.voices.limit; }, 1.0f },
        { "voice limit", 65.0, [] (auto& s, auto&) { return (float) s.voices.limit; }, 0.0f }, // the top: "∞"
        { "humanize", 0.3, [] (auto& s, auto&) { return s.human; }, 0.3f },
        { "Humanize timing", 12.0, [] (auto&, auto& h) { return h.timingMs; }, 12.0f },
        { "Humanize velocity", 0.2, [] (auto&, auto& h) { return h.velocity; }, 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " " + juce::String (c.value));
        knob (c.key).setValue (c.value, juce::sendNotificationSync);
        EXPECT_NEAR (c.read (shape(), processor.getHumanizer()), c.expected, 1.0e-4f);
    }

    EXPECT_EQ (knob ("voice limit").getTextFromValue (65.0), juce::String::fromUTF8 ("\xe2\x88\x9e"));

    // The switches and menus.
    auto& shapeControls = editor->shape;
    for (auto* control : shapeControls.controls())
        if (auto* button = dynamic_cast<juce::Button*> (control))
            button->triggerClick();
    pump (30); // buttons click asynchronously

    EXPECT_TRUE (shape().envelope.on);
    EXPECT_TRUE (shape().voices.selfChoke);
    EXPECT_TRUE (processor.getHumanizer().both);
    EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 ("Latence annonc\xc3\xa9" "e \xc3\xa0 l'h\xc3\xb4te : 12 ms"));

    for (auto* control : shapeControls.controls())
        if (auto* menu = dynamic_cast<juce::ComboBox*> (control))
            menu->setSelectedItemIndex (1, juce::sendNotificationSync);

    EXPECT_EQ (shape().envelope.mode, VoiceShape::Envelope::Mode::gate);
    EXPECT_EQ (shape().voices.steal, VoiceShape::Voices::Steal::quietest);

    // Another slot's controls show that slot's shape; the first keeps its own.
    probe.choose (1);
    EXPECT_EQ (knob ("attack").getValue(), 0.0);
    EXPECT_EQ (knob ("attack").getTitle(), "Snare attack");
    EXPECT_FLOAT_EQ (processor.shapeOf (0).envelope.attack, 0.25f);
    EXPECT_TRUE (processor.shapeOf (1).isDefault());
}

// Readouts in the units a musician reads: milliseconds, seconds from one, decibels.
TEST (ShapeReadouts, TimesAndLevels)
{
    const std::pair<double, const char*> times[] = { { 0.0, "0 ms" }, { 0.0045, "4.5 ms" }, { 0.15, "150 ms" },
                                                     { 0.9996, "1.00 s" }, { 2.5, "2.50 s" }, { 10.0, "10.0 s" } };

    for (const auto& [seconds, text] : times)
        EXPECT_EQ (DrumShape::timeText (seconds), text) << seconds;

    EXPECT_EQ (DrumShape::levelText (1.0), "0.0 dB");
    EXPECT_EQ (DrumShape::levelText (0.5), juce::String::fromUTF8 ("\xe2\x88\x92" "6.0 dB"));
    EXPECT_EQ (DrumShape::levelText (0.0), juce::String::fromUTF8 ("\xe2\x88\x92" "inf dB"));
    EXPECT_EQ (DrumShape::latencyText ({ 0.0f, 30.0f, false }), "");
    EXPECT_EQ (DrumShape::latencyText ({ 0.0f, 30.0f, true }), juce::String::fromUTF8 ("Latence annonc\xc3\xa9" "e \xc3\xa0 l'h\xc3\xb4te : 30 ms"));
}

// What a kit, an import or a restore sets shows on the next tick: the knobs, the strip's tag,
// the handles on the waveform.
TEST_F (ShapeFixture, ShapesSetElsewhereShowOnTheNextTick)
{
    EXPECT_FALSE (editor->strips[0]->envelopeTag.isVisible());
    processor.setShape (0, gated());
    processor.setShape (3, gated());
    editor->timerCallback();

    EXPECT_TRUE (editor->strips[0]->envelopeTag.isVisible());
    EXPECT_TRUE (editor->strips[3]->envelopeTag.isVisible());
    EXPECT_FALSE (editor->strips[1]->envelopeTag.isVisible());
    EXPECT_NEAR (knob ("decay").getValue(), 0.15, 1.0e-6);
    EXPECT_EQ (knob ("decay").getTextFromValue (knob ("decay").getValue()), "150 ms");
    EXPECT_EQ (knob ("sustain").getTextFromValue (knob ("sustain").getValue()), juce::String::fromUTF8 ("\xe2\x88\x92" "8.0 dB"));

    editor->shapeTab.triggerClick();
    pump (30);
    ASSERT_TRUE (editor->envelope.isVisible());
    EXPECT_FALSE (editor->startSlider.isVisible());

    // The handles sit on the breakpoints, on the waveform's time axis from the start marker.
    const auto axis = editor->wave.timeAxis();
    const auto centreX = [&] (DrumEnvelope::Point p) { return editor->envelope.handle (p).getBounds().toFloat().getCentreX(); };
    EXPECT_NEAR (centreX (DrumEnvelope::Point::delay), axis.start + 0.01f * axis.pixelsPerSecond, 1.0f);
    EXPECT_NEAR (centreX (DrumEnvelope::Point::decay), axis.start + 0.21f * axis.pixelsPerSecond, 1.0f);
    EXPECT_TRUE (editor->envelope.handle (DrumEnvelope::Point::release).isVisible()); // "Gate"

    // A layer with an envelope of its own (an import's) shows that one, without the slot's handles.
    VoiceShape::Envelope own;
    own.on = true;
    own.attack = 0.3f;
    processor.setLayerEnvelope (0, 0, own);
    editor->timerCallback();
    EXPECT_FALSE (editor->envelope.handle (DrumEnvelope::Point::attack).isVisible());
    EXPECT_TRUE (editor->envelope.handle (DrumEnvelope::Point::pitchPeak).isVisible());
    processor.setLayerEnvelope (0, 0, {});
    editor->timerCallback();
    EXPECT_TRUE (editor->envelope.handle (DrumEnvelope::Point::attack).isVisible());

    // A start marker moved by the host moves the envelope with it.
    setFromHost ("0_start", 0.2f);
    editor->timerCallback();
    EXPECT_NEAR (centreX (DrumEnvelope::Point::delay), editor->wave.timeAxis().start + 0.01f * axis.pixelsPerSecond, 1.0f);
    EXPECT_GT (editor->wave.timeAxis().start, axis.start + 50.0f);
}

// Dragging a handle, and the arrows on a focused handle or knob, move the setting.
TEST_F (ShapeFixture, HandlesAndKeysMoveTheSettings)
{
    processor.setShape (0, gated());
    editor->timerCallback();
    editor->shapeTab.triggerClick();
    pump (30);

    auto& envelope = editor->envelope;
    auto& attack = envelope.handle (DrumEnvelope::Point::attack);
    const auto axis = editor->wave.timeAxis();

    // The attack's end dragged to 100 ms after the start marker: attack = 100 ms − delay.
    const auto secondsX = [&] (double t) { return axis.start + (float) t * axis.pixelsPerSecond; };
    dragHandle (attack, { secondsX (0.1), 20.0f });
    EXPECT_NEAR (shape().envelope.attack, 0.09f, 1.5f / axis.pixelsPerSecond);
    EXPECT_FLOAT_EQ (shape().envelope.hold, 0.03f);

    // The sustain handle goes up and down only: dragged to the top, full level.
    auto& sustain = envelope.handle (DrumEnvelope::Point::sustain);
    dragHandle (sustain, { sustain.getBounds().toFloat().getCentreX() + 30.0f, axis.inner.getY() });
    EXPECT_FLOAT_EQ (shape().envelope.sustain, 1.0f);
    EXPECT_FLOAT_EQ (shape().envelope.decay, 0.15f);

    // With no hold, the attack's and the hold's ends lie on one spot: a drag to the left takes
    // the attack, one to the right the hold, whichever handle lies on top.
    knob ("hold").setValue (0.0, juce::sendNotificationSync);
    auto& hold = envelope.handle (DrumEnvelope::Point::hold);
    ASSERT_EQ (hold.getBounds(), attack.getBounds());
    dragHandle (hold, { secondsX (0.06), 20.0f });
    EXPECT_NEAR (shape().envelope.attack, 0.05f, 1.5f / axis.pixelsPerSecond);
    EXPECT_FLOAT_EQ (shape().envelope.hold, 0.0f);
    dragHandle (hold, { secondsX (0.08), 20.0f });
    EXPECT_NEAR (shape().envelope.attack, 0.05f, 1.5f / axis.pixelsPerSecond);
    EXPECT_NEAR (shape().envelope.hold, 0.02f, 1.5f / axis.pixelsPerSecond);

    // Keys: the arrows step a focused handle's time (left, right) or level (up, down), as a knob's.
    const struct
    {
        DrumEnvelope::Point point;
        int key;
        std::function<float()> read;
        bool grows;
    } steps[] = {
        { DrumEnvelope::Point::decay, juce::KeyPress::rightKey, [this] { return shape().envelope.decay; }, true },
        { DrumEnvelope::Point::decay, juce::KeyPress::pageDownKey, [this] { return shape().envelope.decay; }, false },
        { DrumEnvelope::Point::sustain, juce::KeyPress::downKey, [this] { return shape().envelope.sustain; }, false },
        { DrumEnvelope::Point::pitchPeak, juce::KeyPress::upKey, [this] { return shape().pitch.depth; }, true },
        { DrumEnvelope::Point::pitchPeak, juce::KeyPress::rightKey, [this] { return shape().pitch.attack; }, true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE ((int) s.point);
        const auto before = s.read();
        EXPECT_TRUE (probe.controlKey (juce::KeyPress (s.key), envelope.handle (s.point)));
        EXPECT_EQ (s.read() > before, s.grows);
        EXPECT_NE (s.read(), before);
    }

    // A knob of the pages takes the window's steps: a hundredth of its travel, at least one of its intervals.
    auto& limit = knob ("voice limit");
    EXPECT_TRUE (probe.controlKey (juce::KeyPress (juce::KeyPress::downKey), limit)); // from 4
    EXPECT_EQ (shape().voices.limit, 3);
    limit.setValue (65.0, juce::sendNotificationSync);
    EXPECT_TRUE (probe.controlKey (juce::KeyPress (juce::KeyPress::downKey), limit)); // from "∞"
    EXPECT_EQ (shape().voices.limit, 64);
}

// Saves pictures of the envelope editor and the voice page for a person to look at, at 75,
// 100, 150 and 200 % in both themes. Runs only when TAVO_SNAPSHOT_DIR names the folder to write into:
//   TAVO_SNAPSHOT_DIR=/tmp/shots xvfb-run -a build/tests/TavoGuiTests --gtest_filter='*EnvelopeSnapshot*'
TEST_F (ShapeFixture, EnvelopeSnapshotSavesPictures)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});

    if (target.isEmpty())
        GTEST_SKIP() << "set TAVO_SNAPSHOT_DIR to save pictures of the envelope editor";

    processor.setShape (0, gated());
    processor.setShape (2, gated());
    processor.setHumanizer ({ 0.1f, 12.0f, true });
    setFromHost ("0_start", 0.05f);
    editor->timerCallback();

    const juce::File folder (target);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    auto save = [&] (const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), out));
    };

    for (const auto percent : { 75, 100, 150, 200 })
    {
        editor->setSize (12 * percent, 8 * percent);

        for (const bool dark : { false, true })
        {
            setFromHost ("dark", dark ? 1.0f : 0.0f);
            editor->shapeTab.triggerClick();
            pump (30);
            editor->timerCallback();

            // The decay's end pressed, its readout beside it.
            auto& decay = editor->envelope.handle (DrumEnvelope::Point::decay);
            decay.mouseDown (mouseAt (decay, 8.0f, 8.0f));
            save ("envelope-" + juce::String (dark ? "dark-" : "light-") + juce::String (percent));
            decay.mouseUp (mouseAt (decay, 8.0f, 8.0f));
            editor->voiceTab.triggerClick();
            pump (30);
            editor->timerCallback();
            save ("voice-" + juce::String (dark ? "dark-" : "light-") + juce::String (percent));
        }
    }

    // A slot with an envelope and no sample: the envelope over one second.
    editor->setSize (1200, 800);
    setFromHost ("dark", 0.0f);
    probe.choose (2);
    editor->shapeTab.triggerClick();
    pump (30);
    editor->timerCallback();
    save ("envelope-empty-slot");

    editor.reset(); // it remembers the last size: not for the tests that follow
    DrumZoom::settingsFile().deleteFile();
}
