#include "DrumIndicator.h"

#include "DrumLook.h"

DrumIndicator::DrumIndicator()
{
    // Drawn, never handled: clicks, drops and tooltips belong to the panel beneath.
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

DrumIndicator::~DrumIndicator() = default;

void DrumIndicator::fitDevicePixels (float pixelsPerPoint)
{
    setOpaque (DrumLook::wholeDevicePixels (pixelsPerPoint));
}

float DrumIndicator::devicePixelsPerPoint (const juce::Component& component)
{
    auto scale = juce::Component::getApproximateScaleFactorForComponent (&component);

    if (auto* peer = component.getPeer())
        scale *= (float) peer->getPlatformScaleFactor();

    return scale;
}

void DrumIndicator::paint (juce::Graphics& g)
{
    const bool drawsBackdrop = isOpaque();

    // A scale nobody told it of (the window moved to another screen): from the next frame on,
    // whoever must draw the background does.
    if (const bool whole = DrumLook::onWholeDevicePixels (g); whole != drawsBackdrop)
    {
        setOpaque (whole);

        if (auto* parent = getParentComponent())
            parent->repaint (getBounds());
    }

    if (drawsBackdrop && backdrop != nullptr)
    {
        const juce::Graphics::ScopedSaveState state (g);
        backdrop (g);
    }

    if (face != nullptr)
        face (g);
}
