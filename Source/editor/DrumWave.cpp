#include "DrumWave.h"
#include "DrumLook.h"

#include <cmath>

namespace
{
constexpr float left = 12.0f, top = 8.0f; // the inner area's top left corner

// The panel is dark in both themes.
const juce::Colour panelTop { 0xff363734 }, panelBottom { 0xff1d1e1c };
const juce::Colour orange { 0xfff78026 };
const juce::Colour hintColour { 0xff999a93 };
constexpr float verticalZoom = 0.94f;

const juce::String emptyText ("Choisir un sample dans la liste");

/** The panel's shading, top to bottom, under its rounded corners; between the rows the
    corners touch, in solid rows (see DrumLook::shadeRows). */
void paintPanel (juce::Graphics& g, const juce::Component& panel)
{
    constexpr float cornerSize = 4.0f;
    const auto bounds = panel.getLocalBounds();
    const auto middle = bounds.reduced (0, (int) cornerSize + 1);
    const juce::ColourGradient shade (panelTop, 0.0f, 0.0f, panelBottom, 0.0f, (float) bounds.getHeight(), false);

    if (! DrumLook::onWholeDevicePixels (g))
    {
        g.setGradientFill (shade);
        g.fillRoundedRectangle (bounds.toFloat(), cornerSize);
        return;
    }

    {
        juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (middle);
        g.setGradientFill (shade);
        g.fillRoundedRectangle (bounds.toFloat(), cornerSize);
    }

    DrumLook::shadeRows (g, middle, shade);
}

struct Inner
{
    float width, height;
};

Inner innerArea (const juce::Component& c)
{
    return { (float) juce::jmax (c.getWidth() - 24, 0), (float) juce::jmax (c.getHeight() - 16, 0) };
}

/** Where the two markers sit, as fractions of the inner width: reversed, the
    picture is mirrored and the left marker is the end marker. */
struct Markers
{
    float a, b;
    bool reverse;
};

Markers markers (const DrumProcessor& processor, int slot)
{
    const auto start = processor.value (slot, "start");
    const auto end = processor.value (slot, "end");
    const bool reverse = processor.value (slot, "reverse") > 0.5f;
    return reverse ? Markers { 1.0f - end, 1.0f - start, true } : Markers { start, end, false };
}

/** The pointer as a fraction of the inner width, not limited to 0…1. A panel with
    no inner width maps every pointer to 0 rather than to a NaN that would reach
    the host as a parameter value. */
float fractionAt (const juce::Component& c, float x)
{
    const auto width = innerArea (c).width;
    return width > 0.0f ? (x - left) / width : 0.0f;
}
} // namespace

DrumWave::DrumWave (DrumProcessor& p, juce::AudioThumbnail& t) : processor (p), thumbnail (t) {}

DrumWave::~DrumWave()
{
    // A window closed in the middle of a drag gets no mouseUp: the host must still
    // see the gesture end, or it may keep the parameter latched for automation.
    endGesture();
}

juce::RangedAudioParameter* DrumWave::target() const
{
    if (dragTarget != 0 && dragTarget != 1)
        return nullptr;
    return processor.parameters.getParameter (DrumProcessor::id (slot, dragTarget == 0 ? "start" : "end"));
}

void DrumWave::endGesture()
{
    if (auto* parameter = target())
        parameter->endChangeGesture();
    dragTarget = -1;
}

//==============================================================================
void DrumWave::mouseDown (const juce::MouseEvent& e)
{
    // A press whose release never came (lost to another window) still ends its
    // gesture first: the host sees one begin and one end per gesture.
    endGesture();

    const auto n = fractionAt (*this, e.position.x);
    const auto m = markers (processor, slot);
    const bool nearerLeft = std::abs (n - m.a) < std::abs (n - m.b);

    // A tie goes to the right marker: the end marker, or the start marker when reversed.
    dragTarget = (nearerLeft != m.reverse) ? 0 : 1;

    if (auto* parameter = target())
        parameter->beginChangeGesture();

    // A click alone moves the marker to the pointer.
    mouseDrag (e);
}

void DrumWave::mouseDrag (const juce::MouseEvent& e)
{
    auto* parameter = target();
    if (parameter == nullptr)
        return;

    const auto n = juce::jlimit (0.0f, 1.0f, fractionAt (*this, e.position.x));
    const auto p = processor.value (slot, "reverse") > 0.5f ? 1.0f - n : n;

    // Start may meet end but never pass it.
    const auto value = dragTarget == 0 ? juce::jmin (p, processor.value (slot, "end"))
                                       : juce::jmax (p, processor.value (slot, "start"));

    parameter->setValueNotifyingHost (value); // range 0…1, linear: plain value == normalised value
    repaint();
}

void DrumWave::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

//==============================================================================
bool DrumWave::Shown::operator== (const Shown& o) const noexcept
{
    return slot == o.slot && start == o.start && end == o.end && fade == o.fade && reverse == o.reverse
        && sample == o.sample && thumbnailSamples == o.thumbnailSamples && thumbnailLength == o.thumbnailLength;
}

DrumWave::Shown DrumWave::shown() const
{
    return { slot,
             processor.value (slot, "start"), processor.value (slot, "end"),
             processor.value (slot, "fade"), processor.value (slot, "reverse"),
             sample.get(), thumbnail.getNumSamplesFinished(), thumbnail.getTotalLength() };
}

void DrumWave::setSample (DrumProcessor::SamplePtr newSample)
{
    if (newSample == sample)
        return;

    sample = std::move (newSample);
    columns = {}; // its memory goes with the sample it was made for
    repaint();
}

const DrumWave::Columns& DrumWave::columnsFor (int count)
{
    if (columns.source == sample.get() && columns.count == count)
        return columns;

    const auto& b = sample->buffer;
    const auto frames = (juce::int64) b.getNumSamples();
    columns.source = sample.get();
    columns.count = count;
    columns.ranges.resize ((size_t) (count * b.getNumChannels()));

    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* data = b.getReadPointer (c);

        // Column i holds frames [i · n / count, (i + 1) · n / count), at least one of them.
        for (int i = 0; i < count; ++i)
        {
            const auto from = juce::jmin (frames - 1, (juce::int64) i * frames / count);
            const auto to = juce::jmax (from + 1, (juce::int64) (i + 1) * frames / count);
            columns.ranges[(size_t) (c * count + i)] = juce::FloatVectorOperations::findMinAndMax (data + from, (int) (to - from));
        }
    }

    return columns;
}

void DrumWave::repaintIfChanged()
{
    if (! (painted.has_value() && *painted == shown()))
        repaint();
}

DrumWave::TimeAxis DrumWave::timeAxis() const
{
    const auto [iw, ih] = innerArea (*this);
    const auto m = markers (processor, slot);
    TimeAxis axis;
    axis.inner = { left, top, iw, ih };
    axis.start = left + iw * m.a;

    const auto frames = sample != nullptr ? sample->buffer.getNumSamples() : 0;
    const auto seconds = frames > 1 && sample->sampleRate > 0.0 ? (double) frames / sample->sampleRate : 1.0;
    axis.pixelsPerSecond = juce::jmax (1.0e-3f, (float) (iw / seconds));
    return axis;
}

juce::Rectangle<int> DrumWave::playheadArea (float where) const
{
    const auto [iw, ih] = innerArea (*this);
    const auto x = left + iw * (markers (processor, slot).reverse ? 1.0f - where : where);
    return juce::Rectangle<float> (x - 1.0f, top, 2.0f, ih).getSmallestIntegerContainer();
}

void DrumWave::showPlayhead (float where)
{
    if (where == playhead)
        return;

    if (playhead >= 0.0f)
        repaint (playheadArea (playhead));

    playhead = where;

    if (playhead >= 0.0f)
        repaint (playheadArea (playhead));
}

void DrumWave::paint (juce::Graphics& g)
{
    painted = shown();

    paintPanel (g, *this);

    const auto [iw, ih] = innerArea (*this);

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawHorizontalLine ((int) (top + ih * 0.5f), left, left + iw);

    g.setColour (orange);

    // Read once: the hint must not be drawn mirrored.
    const auto m = markers (processor, slot);

    if (sample != nullptr && sample->buffer.getNumSamples() > 0 && iw > 0.0f)
    {
        juce::Graphics::ScopedSaveState state (g);

        if (m.reverse)
            g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f, left + iw * 0.5f, 0.0f));

        // One column per device pixel, whatever the window's scale, drawn in whole device
        // pixels: sharp, and no edge to smooth.
        const auto pixel = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
        const int count = juce::jmax (1, juce::roundToInt (iw * pixel));
        const auto& cols = columnsFor (count);
        const int channels = sample->buffer.getNumChannels();
        const float band = ih * pixel / (float) channels;
        const int x0 = juce::roundToInt (left * pixel);
        juce::RectangleList<int> shape;
        shape.ensureStorageAllocated (count * channels);
        g.addTransform (juce::AffineTransform::scale (1.0f / pixel));

        for (int c = 0; c < channels; ++c)
        {
            const float centre = top * pixel + band * ((float) c + 0.5f), half = band * 0.5f * verticalZoom;

            for (int i = 0; i < count; ++i)
            {
                const auto r = cols.ranges[(size_t) (c * count + i)];
                const int y0 = (int) std::floor (centre - juce::jlimit (-1.0f, 1.0f, r.getEnd()) * half);
                const int y1 = (int) std::ceil (centre - juce::jlimit (-1.0f, 1.0f, r.getStart()) * half);
                shape.addWithoutMerging ({ x0 + i, y0, 1, juce::jmax (1, y1 - y0) });
            }
        }

        g.fillRectList (shape);
    }
    else if (thumbnail.getTotalLength() > 0.0)
    {
        juce::Graphics::ScopedSaveState state (g);

        if (m.reverse)
            g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f, left + iw * 0.5f, 0.0f));

        thumbnail.drawChannels (g, juce::Rectangle<float> (left, top, iw, ih).toNearestInt(),
                                0.0, thumbnail.getTotalLength(), verticalZoom);
    }
    else
    {
        g.setColour (hintColour);
        g.setFont (DrumLook::font (15.0f));
        g.drawText (emptyText, getLocalBounds(), juce::Justification::centred, true);
    }

    const auto xa = left + iw * m.a;
    const auto xb = left + iw * m.b;

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (juce::Rectangle<float> (juce::jmin (left, xa), top, juce::jmax (xa - left, 0.0f), ih));
    g.fillRect (juce::Rectangle<float> (xb, top, juce::jmax (left + iw - xb, 0.0f), ih));

    g.setColour (orange);
    for (const auto x : { xa, xb })
    {
        const auto column = (int) x;
        g.drawVerticalLine (column, top + 8.0f, top + ih);

        juce::Path flag;
        flag.addTriangle ((float) column - 7.0f, top, (float) column + 7.0f, top, (float) column, top + 11.0f);
        g.fillPath (flag);
    }

    // The fade ramp ends at the right marker, the one that plays last.
    const auto fade = processor.value (slot, "fade");
    g.setColour (orange.withAlpha (0.65f));
    g.drawLine (xb - fade * (xb - xa), top + 18.0f, xb, top + ih - 3.0f, 1.0f);

    if (playhead >= 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillRect (playheadArea (playhead).toFloat().withSizeKeepingCentre (1.0f, ih));
    }
}
