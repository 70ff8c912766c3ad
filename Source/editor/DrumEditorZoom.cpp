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

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return DrumZoom::fitting (wanted, display->userArea,
                                  DrumZoom::frameAround (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone));

    return wanted;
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
    juce::PopupMenu menu;

    for (const auto step : DrumZoom::steps)
        menu.addItem (step, juce::String (step) + " %", true, step == now);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&zoomButton),
                        [editor = juce::Component::SafePointer<DrumEditor> (this)] (int percent)
                        {
                            if (editor != nullptr && percent > 0)
                                editor->zoomTo ((float) percent / 100.0f);
                        });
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
