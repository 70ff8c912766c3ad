#include "DrumEditor.h"

// The window's scale: the zoom button and its menu, the resizable frame, the size a
// window opens at, and the conversions between the window and the 1200 x 800 layout.

namespace
{
// A dragged size is remembered once the drag has rested this long (or the window closes).
constexpr juce::uint32 dragRestMs = 500;
} // namespace

//==============================================================================
void DrumEditor::setUpZoom()
{
    zoomButton.onClick = [this] { showZoomMenu(); };

    // Over everything, transparent and never in the way of the mouse: the tooltips live
    // in it, so that they take the window's scale as the controls do.
    layoutArea.setAlwaysOnTop (true);
    addAndMakeVisible (layoutArea);
    layoutArea.setInterceptsMouseClicks (false, false);
    layoutArea.setAccessible (false);
    layoutArea.addChildComponent (tooltips);

    // The framework's wrappers hand these to the hosts (VST3, LV2, AU) and to the
    // stand-alone window: the lower-right corner and the host's frame drag the size,
    // always in the 3 : 2 proportion of the layout.
    setResizable (true, true);
    setResizeLimits (DrumZoom::sizeAt (DrumZoom::smallest).getWidth(), DrumZoom::sizeAt (DrumZoom::smallest).getHeight(),
                     DrumZoom::sizeAt (DrumZoom::largest).getWidth(), DrumZoom::sizeAt (DrumZoom::largest).getHeight());
    getConstrainer()->setFixedAspectRatio ((double) DrumZoom::width / (double) DrumZoom::height);

    const auto size = DrumZoom::sizeAt (openingScale());
    setSize (size.getWidth(), size.getHeight());
}

float DrumEditor::openingScale() const
{
    // The same instance's window opens as it was; a new one as the user last chose,
    // or smaller where the screen is too small for that.
    if (processor.windowScale > 0.0f)
        return processor.windowScale;

    const auto wanted = DrumZoom::remembered();

    return DrumZoom::fitting (wanted, usableArea(), frameAround());
}

float DrumEditor::scale() const
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return 1.0f;

    // A host that ignores the proportion gets the whole layout, with room to spare.
    return juce::jmin ((float) getWidth() / (float) DrumZoom::width, (float) getHeight() / (float) DrumZoom::height);
}

void DrumEditor::applyScale()
{
    const auto s = scale();
    const auto transform = juce::AffineTransform::scale (s);

    // The framework's corner resizer is placed on the window by the framework; everything
    // else is the layout.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
            child->setTransform (transform);

    layoutArea.setBounds (0, 0, DrumZoom::width, DrumZoom::height);
    zoomButton.setButtonText (DrumZoom::text (s));
    fitIndicators();

    if (! opened)
        return;

    processor.windowScale = s;
    scaleDragged = true;
    draggedAt = juce::Time::getMillisecondCounter();
}

void DrumEditor::rememberDraggedScale (bool now)
{
    if (scaleDragged && (now || juce::Time::getMillisecondCounter() - draggedAt >= dragRestMs))
    {
        scaleDragged = false;
        DrumZoom::remember (scale());
    }
}

//==============================================================================
void DrumEditor::showZoomMenu()
{
    const auto now = juce::roundToInt (scale() * 100.0f);
    const auto usable = usableArea();
    juce::PopupMenu menu;

    // Every step, those too large for the screen greyed with the reason beside them (the
    // framework's menus have no tooltips for their items).
    for (const auto step : DrumZoom::steps)
    {
        const bool fits = step == now || DrumZoom::fits ((float) step / 100.0f, usable, frameAround());
        const auto text = juce::String (step) + " %";
        menu.addItem (step, fits ? text : text + juce::String::fromUTF8 (" \xe2\x80\x94 trop grand pour cet \xc3\xa9" "cran"), fits, step == now);
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&zoomButton),
                        [editor = juce::Component::SafePointer<DrumEditor> (this)] (int percent)
                        {
                            if (editor != nullptr && percent > 0)
                                editor->zoomTo ((float) percent / 100.0f);
                        });
}

juce::Rectangle<int> DrumEditor::usableArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1 << 16, 1 << 16); // no screen: no limit
}

juce::BorderSize<int> DrumEditor::frameAround() const
{
    return DrumZoom::frameAround (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
}

void DrumEditor::limitToScreen()
{
    // A dragged size stops where the screen does: in the stand-alone app below its title
    // bar; in a host, whose frame is its own, at the screen's edges.
    const bool standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const auto frame = standalone ? frameAround() : juce::BorderSize<int>();
    const auto smallest = DrumZoom::sizeAt (DrumZoom::smallest);
    const auto largest = DrumZoom::sizeAt (DrumZoom::largestFitting (usableArea(), frame));
    getConstrainer()->setSizeLimits (smallest.getWidth(), smallest.getHeight(), largest.getWidth(), largest.getHeight());
}

void DrumEditor::fitIndicators()
{
    // The strips and the title bar are scaled alike: one scale serves every light and meter.
    const auto pixels = DrumIndicator::devicePixelsPerPoint (outputMeters);
    outputMeters.fitDevicePixels (pixels);

    for (auto& strip : strips)
        for (auto* indicator : { &strip->hitLight, &strip->levelMeter })
            indicator->fitDevicePixels (pixels);
}

void DrumEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    limitToScreen();
    fitIndicators(); // on a screen of another scale, or in a host's frame that scales it
}

void DrumEditor::zoomTo (float newScale)
{
    const auto size = DrumZoom::sizeAt (juce::jlimit (DrumZoom::smallest, DrumZoom::largest, newScale));
    setSize (size.getWidth(), size.getHeight());
    rememberDraggedScale (true);
}

//==============================================================================
juce::Point<int> DrumEditor::inLayout (juce::Point<int> onWindowPoint) const
{
    return onWindowPoint.toFloat().transformedBy (juce::AffineTransform::scale (scale()).inverted()).toInt();
}

juce::Rectangle<int> DrumEditor::onWindow (juce::Rectangle<int> inLayoutArea) const
{
    return inLayoutArea.toFloat().transformedBy (juce::AffineTransform::scale (scale())).getSmallestIntegerContainer();
}
