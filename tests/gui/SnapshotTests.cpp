#include "EditorFixture.h"

#include <cmath>

using namespace tavo::test;

namespace
{
/** A drum-like hit: a falling sine under an exponential decay, with a little noise. */
juce::File writeHit (const juce::File& file, double seconds, double startHz, double endHz, float noise)
{
    constexpr double rate = 44100.0;
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, frames);
    juce::Random random (42);
    double phase = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double hz = endHz + (startHz - endHz) * std::exp (-t * 30.0);
        phase += juce::MathConstants<double>::twoPi * hz / rate;
        const auto decay = (float) std::exp (-t * 6.0 / seconds);
        buffer.setSample (0, i, decay * (0.9f * (float) std::sin (phase) + noise * (random.nextFloat() * 2.0f - 1.0f)));
    }

    file.getParentDirectory().createDirectory();
    return writeAudio (file, buffer, rate, 16);
}
void save (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

juce::Component* desktopWindow (const std::function<bool (juce::Component&)>& wanted)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != nullptr && wanted (*c))
            return c;

    return nullptr;
}
} // namespace

// Saves pictures of the editor for a person to look at: both themes at 75, 100, 150
// and 200 %, samples in several slots, the current slot reversed, two slots on outputs of
// their own, a groove playing. Runs only when TAVO_SNAPSHOT_DIR names the folder to write into, for example:
//   TAVO_SNAPSHOT_DIR=/tmp/shots xvfb-run -a build/tests/TavoGuiTests --gtest_filter='*Snapshot*'
TEST_F (EditorFixture, EditorSnapshotSavesPictures)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});

    if (target.isEmpty())
        GTEST_SKIP() << "set TAVO_SNAPSHOT_DIR to save pictures of the editor";

    const auto samples = temp.folder.getChildFile ("Samples");
    const struct
    {
        int slot;
        const char* name;
        double seconds, startHz, endHz;
        float noise;
    } hits[] = { { 0, "Kick 808.wav", 0.8, 180.0, 45.0, 0.02f },
                 { 1, "Snare Tight.wav", 0.4, 260.0, 180.0, 0.5f },
                 { 2, "Clap Big Room With A Very Long Name.wav", 0.6, 900.0, 700.0, 0.8f },
                 { 4, "HH Closed 01.aif", 0.1, 6000.0, 6000.0, 1.0f },
                 { 7, "Tom Low.flac", 0.7, 140.0, 90.0, 0.05f } };

    for (const auto& hit : hits)
        engine.loadInto (hit.slot, writeHit (samples.getChildFile (hit.name), hit.seconds, hit.startHz, hit.endHz, hit.noise));

    writeHit (samples.getChildFile ("Perc Shaker.ogg"), 0.2, 8000.0, 8000.0, 1.0f);
    processor.setSampleFolder (samples, -1);

    for (const auto& [paramId, value] : std::initializer_list<std::pair<const char*, float>> {
             { "2_reverse", 1.0f }, { "2_start", 0.1f }, { "2_end", 0.8f }, { "2_fade", 0.3f }, { "2_pitch", -3.5f },
             { "0_volume", 1.0f }, { "1_pan", -0.6f }, { "4_cutoff", 2000.0f }, { "4_resonance", 3.0f },
             { "7_mute", 1.0f } })
        setFromHost (paramId, value);

    processor.parameters.state.setProperty ("kitName", "Funk", nullptr);

    {
        // As a restored state would leave it, to show the status line.
        const juce::ScopedLock sl (processor.lock);
        processor.tracks[2].message = DrumProcessor::readFailedText;
        ++processor.trackChanges; // as every writer of the slot texts does
    }

    // The kick and the closed hi-hat on outputs of their own, as a host may switch them on.
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (5) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (engine.rate, 512);

    // A groove plays before each picture, so that it catches the lights and the meters:
    // a hard kick, a softer snare, a soft hi-hat, then one tick of the window's timer.
    juce::AudioBuffer<float> played (processor.getTotalNumOutputChannels(), 512);
    auto playGroove = [&]
    {
        for (int block = 0; block < 4; ++block)
        {
            juce::MidiBuffer midi;
            addNote (midi, 4, 0, 50);
            if (block % 2 == 0)
                addNote (midi, 0, 100, 127);
            else
                addNote (midi, 1, 100, 90);
            processor.processBlock (played, midi);
        }

        editor->timerCallback();
    };

    probe.choose (2);
    editor->timerCallback();

    const juce::File folder (target);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // At 100 % as editor-light.png, at the other scales as editor-light-150.png.
    for (const auto percent : { 100, 75, 150, 200 })
    {
        editor->setSize (12 * percent, 8 * percent);

        for (const bool dark : { false, true })
        {
            setFromHost ("dark", dark ? 1.0f : 0.0f);
            playGroove();

            save (editor->createComponentSnapshot (editor->getLocalBounds()),
                  folder.getChildFile (juce::String (dark ? "editor-dark" : "editor-light")
                                       + (percent == 100 ? juce::String() : "-" + juce::String (percent)) + ".png"));
        }
    }

    // A short kick's waveform at 200 %, its playhead a little way in.
    engine.loadInto (3, writeHit (samples.getChildFile ("Kick Short.wav"), 0.45, 200.0, 50.0, 0.02f));
    probe.choose (3);
    editor->timerCallback();
    processor.tracks[3].audition = true;
    for (int block = 0; block < 6; ++block)
    {
        juce::MidiBuffer none;
        processor.processBlock (played, none);
    }
    editor->timerCallback();
    save (editor->createComponentSnapshot (editor->wave.getBoundsInParent()), folder.getChildFile ("wave-kick-200.png")); // in the window's pixels

    // The zoom menu as it opens from the window at the largest step up to 150 % that fits
    // the screen, named after the screen: "zoom-menu-1366x768.png".
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const auto size = DrumZoom::sizeAt (DrumZoom::fitting (1.5f, screen, DrumZoom::frameAround (false)));
    editor->setSize (size.getWidth(), size.getHeight());
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    editor->zoomButton.triggerClick();

    const auto isMenu = [] (juce::Component& c) { return c.getName() == "menu" && ! c.getLocalBounds().isEmpty(); };

    if (pumpUntil ([&] { return desktopWindow (isMenu) != nullptr; }))
    {
        auto* menu = desktopWindow (isMenu);
        save (menu->createComponentSnapshot (menu->getLocalBounds(), true, menu->getDesktopScaleFactor()),
              folder.getChildFile ("zoom-menu-" + juce::String (screen.getWidth()) + "x" + juce::String (screen.getHeight()) + ".png"));
    }

    juce::PopupMenu::dismissAllActiveMenus();

    // A knob's value while it is dragged: the Snare's volume and pan, in the bubble beside them.
    for (auto* knob : { &editor->strips[1]->knobs[0], &editor->strips[1]->knobs[1] })
    {
        knob->mouseDown (mouseAt (*knob, 30.0f, 30.0f));
        const auto isBubble = [] (juce::Component& c) { return dynamic_cast<juce::BubbleComponent*> (&c) != nullptr && ! c.getLocalBounds().isEmpty(); };

        if (pumpUntil ([&] { return desktopWindow (isBubble) != nullptr; }, 1000))
        {
            auto* bubble = desktopWindow (isBubble);
            pump (50);
            save (bubble->createComponentSnapshot (bubble->getLocalBounds(), true, bubble->getDesktopScaleFactor()),
                  folder.getChildFile ("readout-" + knob->getTitle().replaceCharacter (' ', '-').toLowerCase() + ".png"));
        }

        knob->mouseUp (mouseAt (*knob, 30.0f, 30.0f));
    }

    editor.reset(); // it remembers the last size: not for the tests that follow
    DrumZoom::settingsFile().deleteFile();
}
