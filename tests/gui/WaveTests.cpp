/*
 * Drives the waveform panel without a window and checks three things: what its mouse handling
 * writes to the parameters, what it draws, and when it asks to be repainted. The fixture holds a
 * processor, a thumbnail and a panel; tests put a slot into a known state through set(), send
 * mouse events straight to the panel and read the values back from the processor. HostRecorder
 * listens on the same processor, so the order of gesture and value events can be compared as text.
 * It logs from its construction on, so the tests set their starting values first.
 */
#include "DrumWave.h"
#include "GuiHelpers.h"
#include "../TestFixtures.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace tavo::test;

namespace
{
/** Records what a host hears of the processor's parameters, as "begin 0_end",
    "value 0_end 0.5" and "end 0_end". */
struct HostRecorder : juce::AudioProcessorListener
{
    // Listens for exactly as long as it lives, so the processor must outlive the recorder.
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        // The listener interface passes only an index; the ID is available only on parameters that
        // derive from AudioProcessorParameterWithID, hence the cast and the "?" fallback.
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return "?";
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("value " + idOf (index) + " " + juce::String (value));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idOf (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idOf (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::vector<juce::String> events;
};

struct WaveFixture : ::testing::Test
{
    WaveFixture() { wave.setSize (732, 174); } // the editor's size: inner area x 12…720

    // Takes the value in the parameter's own units and converts it to the host's 0 to 1 range. It
    // notifies listeners too, so a call made while a HostRecorder is alive adds a "value" event.
    void set (int slot, const char* key, float value)
    {
        auto* parameter = processor.parameters.getParameter (DrumProcessor::id (slot, key));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The x of a fraction of the inner width. */
    static float xOf (float fraction) { return 12.0f + 708.0f * fraction; }

    // The order of these members matters: the thumbnail is built from the processor's format
    // manager and the cache, and the panel from the processor and the thumbnail. Destruction runs
    // the other way, so the panel goes first.
    DrumProcessor processor;
    juce::AudioThumbnailCache cache { 10 };
    juce::AudioThumbnail thumbnail { 512, processor.formatManager, cache };
    DrumWave wave { processor, thumbnail };
};
} // namespace

TEST_F (WaveFixture, PressAndDragMoveTheNearerMarkerAsOneHostGesture)
{
    struct Case
    {
        const char* what;
        int slot;
        bool reverse;
        float start, end;
        float press;              // x of the press
        std::vector<float> drags; // x of each drag after it
        const char* moved;        // "start" or "end"
        float expectStart, expectEnd;
    };

    // When reversed, a marker is drawn at 1 − its value. In "reversed left marker is end", the end
    // of 0.75 shows at 0.25, so a press at 0.2 takes it, and the drag to the left edge gives 1 − 0
    // = 1.0. In "markers on one spot" the press is a tie and takes the end, which cannot go below
    // the start and stays at 0.5.
    const Case cases[] = {
        { "tie goes to end", 0, false, 0.25f, 0.75f, xOf (0.5f), {}, "end", 0.25f, 0.5f },
        { "tie goes to start when reversed", 0, true, 0.25f, 0.75f, xOf (0.5f), {}, "start", 0.5f, 0.75f },
        { "press alone moves start", 1, false, 0.25f, 0.75f, xOf (0.1f), {}, "start", 0.1f, 0.75f },
        { "start stops at end", 2, false, 0.25f, 0.75f, xOf (0.3f), { xOf (0.6f), xOf (0.9f) }, "start", 0.75f, 0.75f },
        { "start clamps at left edge", 3, false, 0.25f, 0.75f, xOf (0.3f), { xOf (0.1f), -40.0f }, "start", 0.0f, 0.75f },
        { "end clamps at right edge", 3, false, 0.25f, 0.75f, xOf (0.7f), { 900.0f }, "end", 0.25f, 1.0f },
        { "end stops at start", 4, false, 0.25f, 0.75f, xOf (0.7f), { xOf (0.1f) }, "end", 0.25f, 0.25f },
        { "reversed left marker is end", 5, true, 0.25f, 0.75f, xOf (0.2f), { xOf (0.0f) }, "end", 0.25f, 1.0f },
        { "reversed right marker is start", 6, true, 0.25f, 0.75f, xOf (0.8f), { xOf (1.0f) }, "start", 0.0f, 0.75f },
        { "reversed end stops at start", 7, true, 0.25f, 0.75f, xOf (0.2f), { xOf (0.9f) }, "end", 0.25f, 0.25f },
        { "reversed start stops at end", 8, true, 0.25f, 0.75f, xOf (0.8f), { xOf (0.05f) }, "start", 0.75f, 0.75f },
        { "markers on one spot", 9, false, 0.5f, 0.5f, xOf (0.4f), { xOf (0.2f) }, "end", 0.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (c.slot, "reverse", c.reverse ? 1.0f : 0.0f);
        set (c.slot, "start", c.start);
        set (c.slot, "end", c.end);
        wave.slot = c.slot;

        // Created after the three set() calls, whose values would otherwise be counted as part of
        // the gesture.
        HostRecorder host (processor);
        wave.mouseDown (mouseAt (wave, c.press));
        // dragTarget is 0 while the start is held, 1 for the end and −1 when nothing is held.
        EXPECT_EQ (wave.dragTarget, juce::String (c.moved) == "start" ? 0 : 1);
        for (auto x : c.drags)
            wave.mouseDrag (mouseAt (wave, x));
        wave.mouseUp (mouseAt (wave, c.drags.empty() ? c.press : c.drags.back()));
        EXPECT_EQ (wave.dragTarget, -1);

        EXPECT_NEAR (processor.value (c.slot, "start"), c.expectStart, 1e-6);
        EXPECT_NEAR (processor.value (c.slot, "end"), c.expectEnd, 1e-6);

        // One gesture on the moved parameter: begin, a value per press or drag, end.
        const auto paramId = DrumProcessor::id (c.slot, c.moved);
        // The 3 are begin, the value from the press, and end; two drags make 5 events. A value is
        // expected even where clamping leaves it unchanged, as in "markers on one spot". Being an
        // ASSERT, it also keeps front() and back() below from reading an empty list.
        ASSERT_EQ (host.events.size(), c.drags.size() + 3);
        EXPECT_EQ (host.events.front(), "begin " + paramId);
        for (size_t i = 1; i + 1 < host.events.size(); ++i)
            EXPECT_TRUE (host.events[i].startsWith ("value " + paramId + " ")) << host.events[i];
        EXPECT_EQ (host.events.back(), "end " + paramId);
    }
}

TEST_F (WaveFixture, DragOrReleaseWithoutPressChangesNothing)
{
    set (0, "start", 0.25f);
    set (0, "end", 0.75f);
    HostRecorder host (processor);

    wave.mouseDrag (mouseAt (wave, xOf (0.5f)));
    wave.mouseUp (mouseAt (wave, xOf (0.5f)));

    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (processor.value (0, "start"), 0.25f);
    EXPECT_FLOAT_EQ (processor.value (0, "end"), 0.75f);
}

TEST_F (WaveFixture, GesturesStayBalancedWhenTheReleaseNeverComes)
{
    set (0, "start", 0.25f);
    set (0, "end", 0.75f);
    HostRecorder host (processor);

    // A second press without a release in between, then a window closed mid-drag.
    wave.mouseDown (mouseAt (wave, xOf (0.2f)));
    // The first press took the start, 0.05 away at 0.25, and moved it to 0.2. This one is nearer
    // the end, so the start's gesture has to be closed before the end's begins.
    wave.mouseDown (mouseAt (wave, xOf (0.8f)));
    {
        DrumWave closing (processor, thumbnail);
        closing.setSize (732, 174);
        // The start is now at 0.2 and the end at 0.8, so 0.3 takes the start. No release follows:
        // the panel's destruction at the end of this scope must send "end 0_start".
        closing.mouseDown (mouseAt (closing, xOf (0.3f)));
    }
    // The first panel still holds the end, so its "end 0_end" comes last, after the whole gesture
    // of the closed panel.
    wave.mouseUp (mouseAt (wave, xOf (0.8f)));

    const std::vector<juce::String> expected {
        "begin 0_start", "value 0_start 0.2", "end 0_start",
        "begin 0_end",   "value 0_end 0.8",
        "begin 0_start", "value 0_start 0.3", "end 0_start",
        "end 0_end",
    };
    EXPECT_EQ (host.events, expected);
}

TEST_F (WaveFixture, PanelWithoutInnerWidthSendsNoNaN)
{
    // The margins of 12 on each side need 24 pixels, so a width of 20 leaves no inner width to
    // divide by.
    wave.setSize (20, 174);
    wave.mouseDown (mouseAt (wave, 10.0f));
    wave.mouseDrag (mouseAt (wave, 15.0f));
    wave.mouseUp (mouseAt (wave, 15.0f));

    EXPECT_TRUE (std::isfinite (processor.value (0, "start")));
    EXPECT_TRUE (std::isfinite (processor.value (0, "end")));
    // Also fails if either value is NaN, since any comparison with NaN is false.
    EXPECT_LE (processor.value (0, "start"), processor.value (0, "end"));
}

TEST_F (WaveFixture, ReverseMirrorsTheWaveformButNeverTheHint)
{
    const juce::Colour orange (0xfff78026);
    auto image = [this] { return wave.createComponentSnapshot (wave.getLocalBounds(), true, 1.0f); };
    auto isOrange = [&] (const juce::Image& im, int x, int y) { return colourDistance (im.getPixelAt (x, y), orange) < 40; };
    // Orange, or orange under the cut-away shading; the panel itself is grey.
    auto isWarm = [] (const juce::Image& im, int x, int y)
    {
        const auto c = im.getPixelAt (x, y);
        return c.getRed() > c.getBlue() + 50;
    };

    // Empty panel, markers placed symmetrically and no fade: mirrored or not, the
    // picture is the same, so the hint text was not mirrored.
    set (0, "start", 0.1f);
    // Mirroring swaps the two positions: 1 − 0.9 = 0.1 and 1 − 0.1 = 0.9.
    set (0, "end", 0.9f);
    set (0, "fade", 0.0f);
    set (0, "reverse", 0.0f);
    const auto forwardEmpty = image();
    set (0, "reverse", 1.0f);
    const auto reverseEmpty = image();
    for (int y = 0; y < wave.getHeight(); y += 2)
        for (int x = 0; x < wave.getWidth(); x += 2)
            ASSERT_EQ (forwardEmpty.getPixelAt (x, y), reverseEmpty.getPixelAt (x, y)) << x << ", " << y;

    // A sound that dies away: loud on the left, or on the right when reversed.
    TempFolder temp;
    // One second at 48 kHz. The envelope falls by a factor of e every 6000 samples, so it ends
    // near e^−8, about 0.0003 of its initial level.
    juce::AudioBuffer<float> decay (1, 48000);
    for (int i = 0; i < decay.getNumSamples(); ++i)
        decay.setSample (0, i, std::exp ((float) -i / 6000.0f) * std::sin ((float) i * 0.05f));
    const auto file = writeAudio (temp.file ("decay.wav"), decay, 48000.0);
    thumbnail.setSource (new juce::FileInputSource (file));
    // The thumbnail loads on a background thread; this waits up to 500 × 10 ms = 5 s for it.
    for (int i = 0; i < 500 && ! thumbnail.isFullyLoaded(); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (thumbnail.isFullyLoaded());

    set (0, "start", 0.25f);
    set (0, "end", 0.5f);
    for (const bool reverse : { false, true })
    {
        SCOPED_TRACE (reverse ? "reverse" : "forward");
        set (0, "reverse", reverse ? 1.0f : 0.0f);
        const auto im = image();

        // Counts warm pixels in a band of columns. Both bands used below are 120 wide and lie
        // clear of the markers at 189, 366 and 543, in the cut-away parts, which is why isWarm is
        // used and not isOrange.
        auto orangeIn = [&] (int x0, int x1)
        {
            int n = 0;
            for (int x = x0; x < x1; ++x)
                for (int y = 20; y < 160; ++y)
                    n += isWarm (im, x, y) ? 1 : 0;
            return n;
        };
        const auto loudLeft = orangeIn (30, 150) > 4 * orangeIn (580, 700);
        EXPECT_EQ (loudLeft, ! reverse);

        // Markers at the integer part of 12 + 708 · fraction: start and end, or 1 − end and 1 − start.
        const float forwardMarkers[] = { 0.25f, 0.5f }, reverseMarkers[] = { 0.5f, 0.75f };
        for (int m = 0; m < 2; ++m)
        {
            // Forward, 0.25 gives 12 + 177 = 189 and 0.5 gives 366; reversed, the markers stand at
            // 366 and 543.
            const auto column = (int) xOf (reverse ? reverseMarkers[m] : forwardMarkers[m]);
            EXPECT_TRUE (isOrange (im, column, 150)) << column;
            EXPECT_TRUE (isOrange (im, column, 10)) << "flag at " << column;
        }
    }
}

// The editor's timer asks the panel every tick; it repaints only when something it shows
// has changed since it was last painted.
TEST_F (WaveFixture, RepaintsOnlyWhenWhatItShowsChanged)
{
    // Sees the panel's repaint requests without a window.
    struct Requests : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}
        int count = 0;
    };

    auto* requests = new Requests();
    wave.setCachedComponentImage (requests); // owned by the panel
    wave.setVisible (true);

    const auto tick = [&]
    {
        // Drops requests made earlier, by setVisible() or by the change itself, so only those from
        // repaintIfChanged() count.
        requests->count = 0;
        wave.repaintIfChanged();
        return requests->count;
    };
    const auto paint = [&]
    {
        juce::Image image (juce::Image::ARGB, wave.getWidth(), wave.getHeight(), true);
        juce::Graphics g (image);
        // Calls paint() directly, because the cached image installed above draws nothing; this is
        // what lets the panel note what it last showed.
        wave.paint (g);
    };

    EXPECT_EQ (tick(), 1) << "never painted";
    paint();
    EXPECT_EQ (tick(), 0);

    struct Row
    {
        const char* what;
        std::function<void()> change;
    };
    // The rows build on one another and must keep their order: from "another slot" on, the panel
    // shows slot 4, which the last row and the check after the loop rely on.
    const Row rows[] = {
        { "start automated", [&] { set (0, "start", 0.2f); } },
        { "end automated", [&] { set (0, "end", 0.7f); } },
        { "fade automated", [&] { set (0, "fade", 0.3f); } },
        { "reverse switched", [&] { set (0, "reverse", 1.0f); } },
        { "another slot", [&] { wave.slot = 4; } },
        { "another slot's start", [&] { set (4, "start", 0.1f); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        row.change();
        EXPECT_EQ (tick(), 1);
        // Asking for a repaint must not count as having painted, or a change could be forgotten
        // before it reaches the screen.
        EXPECT_EQ (tick(), 1) << "still not painted";
        paint();
        EXPECT_EQ (tick(), 0);
    }

    set (0, "start", 0.3f); // not the slot shown
    EXPECT_EQ (tick(), 0);
}
