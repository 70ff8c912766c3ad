/*
 * Paints the panel's background, a rounded vertical gradient over the component's whole local
 * bounds.
 */
#include "DrumWave.h"

#include <cmath>

namespace
{
constexpr float left = 12.0f, top = 8.0f; // the inner area's top left corner

const juce::Colour panelTop { 0xff363734 }, panelBottom { 0xff1d1e1c };
const juce::Colour orange { 0xfff78026 };
const juce::Colour hintColour { 0xff999a93 };
constexpr float verticalZoom = 0.94f;
} // namespace

// Both are kept by reference, so they must outlive the panel.
DrumWave::DrumWave (DrumProcessor& p, juce::AudioThumbnail& t) : processor (p), thumbnail (t) {}

DrumWave::~DrumWave() = default;

void DrumWave::mouseDown (const juce::MouseEvent&) {}
void DrumWave::mouseDrag (const juce::MouseEvent&) {}
void DrumWave::mouseUp (const juce::MouseEvent&) {}

void DrumWave::paint (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (panelTop, 0.0f, 0.0f, panelBottom, 0.0f, (float) getHeight(), false));
    // The corners outside the 4-pixel radius stay unpainted and show the parent, so the component
    // must not be set opaque.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    juce::ignoreUnused (left, top, orange, hintColour, verticalZoom);
}
