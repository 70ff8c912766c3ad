// Loads the built plug-in bundles the way a host does, through the framework's own
// plug-in hosting: this is what catches a broken wrapper or a missing codec library.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/AudioWriter.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <cstdlib>
 #include <dlfcn.h>
#endif

namespace
{
struct Bundle
{
    const char* format;
    juce::String identifier; // a VST3 bundle path or an LV2 URI
    juce::String searchPath; // where an LV2 host looks for bundles
};

std::vector<Bundle> bundles()
{
    return { { "VST3", TAVO_VST3_BUNDLE, {} }, { "LV2", TAVO_LV2_URI, TAVO_LV2_SEARCH_PATH } };
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormatManager& formats, const Bundle& b)
{
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != b.format)
            continue;

        if (b.searchPath.isNotEmpty())
            format->searchPathsForPlugins (juce::FileSearchPath (b.searchPath), false);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, b.identifier);

        if (found.isEmpty())
            return nullptr;

        juce::String error;
        auto instance = formats.createPluginInstance (*found[0], 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    return nullptr;
}

// The plug-in's own state block is carried inside each format's host state: as a base64
// chunk in the VST3 host's XML, as a base64 literal in the LV2 host's Turtle text. These
// helpers reach in to point slots (the kick by default) at a test file, as a saved project would.
juce::MemoryBlock withKickFile (const juce::MemoryBlock& ownState, const juce::String& path, std::initializer_list<int> slots)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (ownState.getData(), (int) ownState.getSize());
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return ownState;

    for (int slot : slots)
        xml->setAttribute ("file" + juce::String (slot), path);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::MemoryBlock patchHostState (const juce::String& format, const juce::MemoryBlock& hostState, const juce::String& path,
                                  std::initializer_list<int> slots = { 0 })
{
    if (format == "VST3")
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        EXPECT_NE (component, nullptr);
        if (component == nullptr)
            return hostState;

        juce::MemoryBlock own;
        own.fromBase64Encoding (component->getAllSubText());
        component->deleteAllTextElements();
        component->addTextElement (withKickFile (own, path, slots).toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    auto text = hostState.toString();
    const auto start = text.indexOf (juce::String (TAVO_LV2_URI) + ":StateString");
    const auto open = text.indexOfChar (start, '"');
    const auto close = text.indexOfChar (open + 1, '"');
    EXPECT_TRUE (start >= 0 && open > start && close > open) << text;

    juce::MemoryBlock own;
    own.fromBase64Encoding (text.substring (open + 1, close));
    text = text.substring (0, open + 1) + withKickFile (own, path, slots).toBase64Encoding() + text.substring (close);
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::File writeClick (const juce::File& file)
{
    juce::AudioBuffer<float> data (1, 4800);
    data.clear();
    for (int i = 0; i < data.getNumSamples(); ++i)
        data.setSample (0, i, 0.5f);

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    const auto writer = tavo::writerFor (wav, out, 48000.0, 1, 16);
    writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
    return file;
}

/** A folder with a click sound, which the plug-in's restored state puts into `slots`, as a
    saved project would; the folder goes with the object. */
struct ClickState
{
    ClickState (juce::AudioPluginInstance& plugin, const juce::String& format, std::initializer_list<int> slots = { 0 })
    {
        EXPECT_TRUE (folder.createDirectory());
        const auto click = writeClick (folder.getChildFile ("click.wav"));

        juce::MemoryBlock fresh;
        plugin.getStateInformation (fresh);
        const auto patched = patchHostState (format, fresh, click.getFullPathName(), slots);
        plugin.setStateInformation (patched.getData(), (int) patched.getSize());
    }

    ~ClickState() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-host", "", false);
};

float peak (const juce::AudioBuffer<float>& b, int from, int to)
{
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
        {
            EXPECT_TRUE (std::isfinite (b.getSample (c, i)));
            p = juce::jmax (p, std::abs (b.getSample (c, i)));
        }
    return p;
}
} // namespace

class HostedPlugin : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        // JUCE 8 takes the formats as unique pointers and deprecates the raw ones.
#if JUCE_MAJOR_VERSION >= 8
        formats.addFormat (std::make_unique<juce::VST3PluginFormat>());
        formats.addFormat (std::make_unique<juce::LV2PluginFormat>());
#else
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new juce::LV2PluginFormat());
#endif
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P (HostedPlugin, LoadsWithItsNameBusesAndParameters)
{
    auto plugin = instantiate (formats, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load " << GetParam().identifier;

    EXPECT_EQ (plugin->getName(), "TAVO DRUM BOX");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // VST3: the main pair, then one pair per slot that the host may switch on. LV2 hosts get
    // every port the plug-in declares switched on: there it keeps its one pair.
    if (juce::String (GetParam().format) == "VST3")
    {
        const juce::StringArray names { "Stereo", "Kick", "Snare", "Rim", "Clap", "HH Closed", "HH Open", "Tom 1", "Tom 2", "Tom 3", "Perc" };
        ASSERT_EQ (plugin->getBusCount (false), names.size());
        for (int bus = 0; bus < names.size(); ++bus)
            EXPECT_EQ (plugin->getBus (false, bus)->getName(), names[bus]);
    }

    EXPECT_TRUE (plugin->enableAllBuses());
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), juce::String (GetParam().format) == "VST3" ? 22 : 2);

    // Wrappers add controls of their own (a bypass, the VST3 wrapper's hidden MIDI
    // controller parameters); the automatable ones that remain are ours.
    juce::StringArray names;
    for (auto* p : plugin->getParameters())
        if (p != plugin->getBypassParameter() && p->isAutomatable())
            names.add (p->getName (64));

    ASSERT_EQ (names.size(), 113) << names[0] << " ... " << names[names.size() - 1];

    // VST3 hosts list parameters in the plug-in's order; the framework's LV2 host sorts them
    // by URI, so there only the set can be checked.
    const juce::StringArray expected { "Kick volume", "Kick solo", "Dark theme", "Kick reverse",
                                       "Perc pitch", "Legacy choke (unused)", "Choke all sounds" };
    const int positions[] = { 0, 8, 90, 91, 110, 111, 112 };

    for (int i = 0; i < expected.size(); ++i)
    {
        if (juce::String (GetParam().format) == "VST3")
            EXPECT_EQ (names[positions[i]], expected[i]);
        else
            EXPECT_TRUE (names.contains (expected[i])) << expected[i];
    }

    names.removeDuplicates (false);
    EXPECT_EQ (names.size(), 113) << "every parameter reachable on its own";
}

TEST_P (HostedPlugin, PlaysANoteFromARestoredStateAndRoundTripsIt)
{
    auto plugin = instantiate (formats, GetParam());
    ASSERT_NE (plugin, nullptr);
    const ClickState kick (*plugin, GetParam().format);

    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 256);
    plugin->processBlock (out, midi);

    EXPECT_EQ (peak (out, 0, 256), 0.0f) << "silence before the note";
    EXPECT_GT (peak (out, 260, 512), 0.05f) << "the kick sounds from its frame";

    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        plugin->processBlock (out, midi);
        peak (out, 0, 512);
    }

    juce::MemoryBlock saved, again;
    plugin->getStateInformation (saved);

    auto second = instantiate (formats, GetParam());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->getStateInformation (again);
    EXPECT_EQ (saved, again);

    plugin->releaseResources();
}

// A host may set a switch between its two steps (0.145 reads as off); restoring a state in
// which it is off must leave it reporting 0, not the value it was given before.
TEST_P (HostedPlugin, SwitchReportsItsRestoredPosition)
{
    // An LV2 host owns the values of the plug-in's input controls and never reads them back.
    if (juce::String (GetParam().format) != "VST3")
        GTEST_SKIP() << "only a VST3 host reads the parameters back after a restore";

    auto plugin = instantiate (formats, GetParam());
    ASSERT_NE (plugin, nullptr);

    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::MemoryBlock allOff;
    plugin->getStateInformation (allOff);

    juce::AudioProcessorParameter* mute = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "Kick mute")
            mute = p;
    ASSERT_NE (mute, nullptr);

    // A block carries the new value to the plug-in's side of the wrapper.
    mute->setValueNotifyingHost (0.145f);
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    plugin->processBlock (out, midi);
    ASSERT_FLOAT_EQ (mute->getValue(), 0.145f);

    plugin->setStateInformation (allOff.getData(), (int) allOff.getSize());
    EXPECT_EQ (mute->getValue(), 0.0f);

    plugin->releaseResources();
}

#if JUCE_LINUX
// The framework's own step of its message loop: runDispatchLoopUntil exists only where
// modal loops are allowed, and this host does not allow them.
namespace juce
{
 #if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
 #else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
 #endif
} // namespace juce

namespace
{
/** Pictures of the screen as the X server shows them: a plug-in's window is a window of
    its own, embedded in the host's, which no snapshot of the host's components holds. */
class ScreenPictures
{
public:
    ScreenPictures()
    {
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY))
        {
            openDisplay = reinterpret_cast<decltype (openDisplay)> (::dlsym (x11, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<decltype (closeDisplay)> (::dlsym (x11, "XCloseDisplay"));
            getImage = reinterpret_cast<decltype (getImage)> (::dlsym (x11, "XGetImage"));
            rootWindow = reinterpret_cast<decltype (rootWindow)> (::dlsym (x11, "XDefaultRootWindow"));

            if (openDisplay != nullptr && closeDisplay != nullptr && getImage != nullptr && rootWindow != nullptr)
                display = openDisplay (nullptr);

            // As a host does: without a handler of its own, Xlib ends the process on the first
            // harmless error, such as a window-manager property a bare X server does not know.
            using Handler = int (*) (Display*, XErrorEvent*);
            if (auto* setErrorHandler = reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetErrorHandler")))
                setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        }
    }

    ~ScreenPictures()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    juce::Image grab (juce::Rectangle<int> area) const
    {
        juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        auto* image = getImage (display, rootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                picture.setPixelAt (x, y, juce::Colour ((juce::uint32) XGetPixel (image, x, y)).withAlpha ((juce::uint8) 255));

        XDestroyImage (image);
        return picture;
    }

private:
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    XImage* (*getImage) (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    Window (*rootWindow) (Display*) = nullptr;
    Display* display = nullptr;
};

/** Mean difference per channel between `small` and `large` read at the same places of the
    layout (large is `small` drawn `scale` times larger). */
double meanDifference (const juce::Image& small, const juce::Image& large, float scale)
{
    double sum = 0.0;
    int count = 0;

    for (int y = 2; y < small.getHeight() - 2; y += 3)
        for (int x = 2; x < small.getWidth() - 2; x += 3)
        {
            const auto a = small.getPixelAt (x, y);
            const auto b = large.getPixelAt (juce::roundToInt (((float) x + 0.5f) * scale - 0.5f),
                                             juce::roundToInt (((float) y + 0.5f) * scale - 0.5f));
            sum += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
            count += 3;
        }

    return count > 0 ? sum / count : 255.0;
}

void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

/** HOME in a fresh folder while it lives: the plug-in keeps the user's zoom below it. */
struct TemporaryHome
{
    TemporaryHome() : previous (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "")
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-home", "", false);
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::String previous;
    juce::File folder;
};
} // namespace

// The host's frame drags the window: the plug-in takes sizes of its own proportion within
// its limits, and what it draws follows the size (a picture of the window at another size
// is the same picture, scaled).
TEST_P (HostedPlugin, EditorFollowsTheHostsFrame)
{
    if (juce::String (GetParam().format) != "VST3")
        GTEST_SKIP() << "the VST3 window stands for every format: their wrappers size the same editor";

    ScreenPictures screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "no display";

    TemporaryHome home; // the window remembers its size there, not in the user's settings
    auto plugin = instantiate (formats, GetParam());
    ASSERT_NE (plugin, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    pump (800);

    const auto at = [&] (int width, int height)
    {
        editor->setSize (width, height);
        pump (600);
        return editor->getBounds();
    };

    // The window's picture once it has been painted: not one flat colour (a window not
    // painted yet), and two grabs in a row alike. A loaded machine can take longer than any
    // fixed wait to paint a new size.
    const auto flat = [] (const juce::Image& image)
    {
        const auto first = image.getPixelAt (0, 0);
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                if (image.getPixelAt (x, y) != first)
                    return false;
        return true;
    };

    const auto picture = [&]
    {
        auto last = screen.grab (editor->getScreenBounds());

        for (int tries = 0; tries < 50; ++tries)
        {
            editor->repaint();
            pump (100);
            auto next = screen.grab (editor->getScreenBounds());

            if (! flat (next) && meanDifference (next, last, 1.0f) == 0.0)
                return next;

            last = next;
        }

        return last;
    };

    // As the host offers sizes: the 3 : 2 proportion and the limits hold.
    const auto opened = at (1200, 800);
    ASSERT_EQ (opened.getWidth(), 1200);
    EXPECT_EQ (opened.getHeight(), 800);
    const auto normal = picture();

    const auto smaller = at (900, 600);
    EXPECT_EQ (smaller.getWidth(), 900);
    EXPECT_EQ (smaller.getHeight(), 600);
    const auto small = picture();

    const auto skewed = at (1400, 700);
    EXPECT_NEAR ((double) skewed.getWidth() / (double) skewed.getHeight(), 1.5, 0.01) << skewed.toString();
    EXPECT_EQ (at (300, 200).getWidth(), 900);

    const auto larger = at (1500, 1000);
    EXPECT_EQ (larger.getWidth(), 1500);
    EXPECT_EQ (larger.getHeight(), 1000);
    const auto large = picture();

    // The content follows: the same picture at 75 % and 125 %, not a corner of it. (Texts
    // and edges are drawn anew at each size, so the pictures differ a little everywhere.)
    EXPECT_LT (meanDifference (small, normal, 1.0f / 0.75f), 6.0);
    EXPECT_LT (meanDifference (normal, large, 1.25f), 6.0);
    EXPECT_GT (meanDifference (small, normal, 1.0f), 12.0) << "the check tells a picture from its corner";

    editor.reset();
    plugin.reset();

    // The last size was the user's choice, kept in their settings, not in the host's state.
    EXPECT_TRUE (home.folder.getChildFile (".config/TAVO Drum Box/Window.settings").existsAsFile());
}
#endif

// The host switches two slots' outputs on: the kick and the closed hi-hat come out there,
// and only the snare on the main pair.
TEST_P (HostedPlugin, SlotsPlayOnTheOutputsTheHostEnables)
{
    if (juce::String (GetParam().format) != "VST3")
        GTEST_SKIP() << "the LV2 plug-in has one output";

    auto plugin = instantiate (formats, GetParam());
    ASSERT_NE (plugin, nullptr);
    const ClickState sounds (*plugin, GetParam().format, { 0, 1, 4 });

    auto layout = plugin->getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo(); // Kick
    layout.outputBuses.getReference (5) = juce::AudioChannelSet::stereo(); // HH Closed
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 6);
    plugin->prepareToPlay (48000.0, 512);

    // A kick, a snare and a closed hi-hat into a cleared buffer of `channels`; the peak of a
    // pair of its channels over some frames.
    const auto play = [&] (int channels)
    {
        juce::AudioBuffer<float> out (channels, 512);
        out.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);   // Kick
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 127), 100); // Snare
        midi.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8) 127), 200); // HH Closed
        plugin->processBlock (out, midi);
        return out;
    };

    const auto pairPeak = [] (juce::AudioBuffer<float>& out, int first, int from, int to)
    {
        juce::AudioBuffer<float> pair (out.getArrayOfWritePointers() + first, 2, out.getNumSamples());
        return peak (pair, from, to);
    };

    auto out = play (6);
    EXPECT_EQ (pairPeak (out, 0, 0, 100), 0.0f) << "no kick on the main pair";
    EXPECT_GT (pairPeak (out, 0, 104, 512), 0.05f) << "the snare on the main pair";
    EXPECT_GT (pairPeak (out, 2, 4, 512), 0.05f) << "the kick on its own pair";
    EXPECT_EQ (pairPeak (out, 4, 0, 200), 0.0f);
    EXPECT_GT (pairPeak (out, 4, 204, 512), 0.05f) << "the hi-hat on its own pair";
    EXPECT_NEAR (out.getSample (0, 400), out.getSample (0, 180), 1.0e-4f) << "the snare's steady level alone, no hi-hat added";

    plugin->releaseResources();

    // Every bus on, as hosts that test buses switch them: every slot leaves the main pair.
    ASSERT_TRUE (plugin->enableAllBuses());
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 22);
    plugin->prepareToPlay (48000.0, 512);

    auto all = play (22);
    EXPECT_EQ (pairPeak (all, 0, 0, 512), 0.0f) << "nothing on the main pair";
    EXPECT_GT (pairPeak (all, 2, 4, 512), 0.05f) << "the kick on its own pair";
    EXPECT_GT (pairPeak (all, 4, 104, 512), 0.05f) << "the snare on its own pair";
    EXPECT_GT (pairPeak (all, 10, 204, 512), 0.05f) << "the hi-hat on its own pair";

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (bundles()),
                          [] (const auto& info) { return std::string (info.param.format); });
