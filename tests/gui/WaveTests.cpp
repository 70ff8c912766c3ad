#include "DrumWave.h"
#include "GuiHelpers.h"

#include <cmath>
#include <vector>

using namespace tavo::test;

namespace
{
/** Records what a host hears of the processor's parameters, as "begin 0_end",
    "value 0_end 0.5" and "end 0_end". */
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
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

    void set (int slot, const char* key, float value)
    {
        auto* parameter = processor.parameters.getParameter (DrumProcessor::id (slot, key));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The x of a fraction of the inner width. */
    static float xOf (float fraction) { return 12.0f + 708.0f * fraction; }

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

        HostRecorder host (processor);
        wave.mouseDown (mouseAt (wave, c.press));
        EXPECT_EQ (wave.dragTarget, juce::String (c.moved) == "start" ? 0 : 1);
        for (auto x : c.drags)
            wave.mouseDrag (mouseAt (wave, x));
        wave.mouseUp (mouseAt (wave, c.drags.empty() ? c.press : c.drags.back()));
        EXPECT_EQ (wave.dragTarget, -1);

        EXPECT_NEAR (processor.value (c.slot, "start"), c.expectStart, 1e-6);
        EXPECT_NEAR (processor.value (c.slot, "end"), c.expectEnd, 1e-6);

        // One gesture on the moved parameter: begin, a value per press or drag, end.
        const auto paramId = DrumProcessor::id (c.slot, c.moved);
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

TEST_F (WaveFixture, PanelWithoutInnerWidthSendsNoNaN)
{
    wave.setSize (20, 174);
    wave.mouseDown (mouseAt (wave, 10.0f));
    wave.mouseDrag (mouseAt (wave, 15.0f));
    wave.mouseUp (mouseAt (wave, 15.0f));

    EXPECT_TRUE (std::isfinite (processor.value (0, "start")));
    EXPECT_TRUE (std::isfinite (processor.value (0, "end")));
    EXPECT_LE (processor.value (0, "start"), processor.value (0, "end"));
}
