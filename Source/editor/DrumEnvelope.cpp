#include "DrumEnvelope.h"

#include <cmath>

namespace
{
using Point = DrumEnvelope::Point;

const juce::Colour curveColour { 0xfff4ead8 };
const juce::Colour pitchColour { 0xff66ccee };
const juce::Colour layerColour { 0xffe8c860 }; // a layer's own envelope, which the handles do not move
const juce::Colour handleFace { 0xff1d1e1c };

constexpr float handleSize = 20.0f; // the handle's component; its mark is smaller

bool isPitch (Point p) noexcept { return p == Point::pitchPeak || p == Point::pitchEnd; }

/** The knobs of a handle, by DrumShape's keys: its time, its level or depth. */
struct Keys
{
    const char* horizontal;
    const char* vertical;
    const char* label; // the readout's name
};

Keys keysOf (Point p)
{
    switch (p)
    {
        case Point::delay:     return { "delay", nullptr, "D\xc3\xa9lai" };
        case Point::attack:    return { "attack", nullptr, "Attaque" };
        case Point::hold:      return { "hold", nullptr, "Maintien" };
        case Point::decay:     return { "decay", nullptr, "D\xc3\xa9" "clin" };
        case Point::sustain:   return { nullptr, "sustain", "Soutien" };
        case Point::release:   return { "release", nullptr, "Rel\xc3\xa2" "chement" };
        case Point::pitchPeak: return { "pitch envelope attack", "pitch envelope depth", "Hauteur" };
        case Point::pitchEnd:  return { "pitch envelope decay", nullptr, "Hauteur, d\xc3\xa9" "clin" };
    }

    return { nullptr, nullptr, "" };
}

/** What a screen reader hears of a handle: a slider whose value is its main knob's. */
struct HandleValue : juce::AccessibilityValueInterface
{
    explicit HandleValue (DrumEnvelope::Handle& h) : handle (h) {}

    bool isReadOnly() const override { return handle.mainKnob() == nullptr; }
    double getCurrentValue() const override { return knob() != nullptr ? knob()->getValue() : 0.0; }
    juce::String getCurrentValueAsString() const override
    {
        return knob() != nullptr ? knob()->getTextFromValue (knob()->getValue()) : juce::String();
    }
    void setValue (double v) override
    {
        if (auto* k = knob())
            k->setValue (v, juce::sendNotificationSync);
    }
    void setValueAsString (const juce::String& text) override
    {
        if (auto* k = knob())
            k->setValue (k->getValueFromText (text), juce::sendNotificationSync);
    }
    AccessibleValueRange getRange() const override
    {
        if (auto* k = knob())
            return { { k->getMinimum(), k->getMaximum() }, k->getInterval() > 0.0 ? k->getInterval() : (k->getMaximum() - k->getMinimum()) / 100.0 };
        return {};
    }

    juce::Slider* knob() const { return handle.mainKnob(); }
    DrumEnvelope::Handle& handle;
};
} // namespace

//==============================================================================
DrumEnvelope::Handle::Handle (DrumEnvelope& o, Point p) : owner (o), point (p)
{
    setWantsKeyboardFocus (true);
    setMouseCursor (point == Point::sustain     ? juce::MouseCursor::UpDownResizeCursor
                    : point == Point::pitchPeak ? juce::MouseCursor::UpDownLeftRightResizeCursor
                                                : juce::MouseCursor::LeftRightResizeCursor);
}

juce::Slider* DrumEnvelope::Handle::knob (bool vertical) const
{
    const auto keys = keysOf (point);
    const char* key = vertical && keys.vertical != nullptr ? keys.vertical : keys.horizontal;

    if (key == nullptr)
        key = keys.vertical;

    return owner.shape.knob (key);
}

juce::Slider* DrumEnvelope::Handle::mainKnob() const
{
    return knob (point == Point::sustain || point == Point::pitchPeak);
}

juce::Slider* DrumEnvelope::Handle::knobForKey (const juce::KeyPress& key) const
{
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey)
        return mainKnob();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        return knob (true);

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
        return knob (false);

    return nullptr;
}

void DrumEnvelope::Handle::paint (juce::Graphics& g)
{
    const bool active = hasKeyboardFocus (false) || owner.dragging == (int) point;
    const auto mark = getLocalBounds().toFloat().withSizeKeepingCentre (9.0f, 9.0f);
    const auto colour = isPitch (point) ? pitchColour : curveColour;

    g.setColour (active ? owner.look.accent : handleFace);

    if (isPitch (point))
        g.fillEllipse (mark);
    else
        g.fillRect (mark);

    g.setColour (colour);

    if (isPitch (point))
        g.drawEllipse (mark, 1.5f);
    else
        g.drawRect (mark, 1.5f);
}

void DrumEnvelope::Handle::mouseDown (const juce::MouseEvent&)
{
    owner.dragging = (int) point;
    owner.dragChosen = false;
    owner.dragScale = owner.geometry().pitchScale;
    owner.repaint();
}

void DrumEnvelope::Handle::mouseDrag (const juce::MouseEvent& e)
{
    // Handles on one spot (an attack with no hold after it) are told apart by the way the
    // drag first goes: left takes the earliest of them, right the latest.
    if (! owner.dragChosen)
    {
        const auto dx = e.getDistanceFromDragStartX();

        if (std::abs (dx) < 2 && std::abs (e.getDistanceFromDragStartY()) < 2)
            return;

        owner.dragChosen = true;

        if (std::abs (dx) >= std::abs (e.getDistanceFromDragStartY()))
            owner.dragging = (int) owner.onSameSpot (*this, dx > 0).point;
    }

    owner.drag (owner.handle ((Point) owner.dragging), e.getEventRelativeTo (&owner).position);
}

void DrumEnvelope::Handle::mouseUp (const juce::MouseEvent&)
{
    owner.dragging = -1;
    owner.dragScale.reset();
    owner.update();
    owner.repaint();
}

std::unique_ptr<juce::AccessibilityHandler> DrumEnvelope::Handle::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<HandleValue> (*this) });
}

//==============================================================================
float DrumEnvelope::Geometry::x (double seconds) const noexcept
{
    return axis.start + (float) seconds * axis.pixelsPerSecond;
}

float DrumEnvelope::Geometry::y (float level) const noexcept
{
    return axis.inner.getY() + 4.0f + (axis.inner.getHeight() - 8.0f) * (1.0f - level);
}

float DrumEnvelope::Geometry::pitchY (float semitones) const noexcept
{
    return axis.inner.getCentreY() - semitones / pitchScale * (axis.inner.getHeight() * 0.5f - 6.0f);
}

double DrumEnvelope::Geometry::secondsAt (float px) const noexcept
{
    return (double) (px - axis.start) / axis.pixelsPerSecond;
}

double DrumEnvelope::Geometry::segmentStart (Point p) const noexcept
{
    const auto& e = shape.envelope;

    switch (p)
    {
        case Point::attack:   return e.delay;
        case Point::hold:     return (double) e.delay + e.attack;
        case Point::decay:    return (double) e.delay + e.attack + e.hold;
        case Point::release:  return noteOff;
        case Point::pitchEnd: return shape.pitch.attack;
        case Point::delay:
        case Point::sustain:
        case Point::pitchPeak: return 0.0;
    }

    return 0.0;
}

juce::Point<float> DrumEnvelope::Geometry::at (Point p) const noexcept
{
    const auto& e = shape.envelope;
    const auto decayEnd = segmentStart (Point::decay) + e.decay;

    switch (p)
    {
        case Point::delay:     return { x (e.delay), y (0.0f) };
        case Point::attack:    return { x (segmentStart (Point::hold)), y (1.0f) };
        case Point::hold:      return { x (segmentStart (Point::decay)), y (1.0f) };
        case Point::decay:     return { x (decayEnd), y (e.sustain) };
        case Point::sustain:   return { x (decayEnd + (noteOff - decayEnd) * 0.5), y (e.sustain) };
        case Point::release:   return { x (noteOff + e.release), y (0.0f) };
        case Point::pitchPeak: return { x (shape.pitch.attack), pitchY (shape.pitch.depth) };
        case Point::pitchEnd:  return { x ((double) shape.pitch.attack + shape.pitch.decay), pitchY (0.0f) };
    }

    return {};
}

DrumEnvelope::Geometry DrumEnvelope::geometry() const
{
    Geometry g;
    g.axis = wave.timeAxis();
    g.shape = shape.shown().shape;

    g.layerOwn = layerEnvelope.on;
    g.drawn = g.layerOwn ? layerEnvelope : g.shape.envelope;

    // The key is let go a while after the decay, a fifth of what the panel shows.
    const auto& e = g.drawn;
    const auto shown = juce::jmax (0.0, (double) (g.axis.inner.getRight() - g.axis.start) / g.axis.pixelsPerSecond);
    g.noteOff = (double) e.delay + e.attack + e.hold + e.decay + juce::jmax (0.02, shown * 0.2);

    const auto depth = std::abs (g.shape.pitch.depth);
    g.pitchScale = dragScale.has_value() ? *dragScale : juce::jmax (12.0f, 12.0f * std::ceil (depth / 12.0f));
    return g;
}

//==============================================================================
DrumEnvelope::DrumEnvelope (DrumWave& w, DrumShape& s, DrumLook& l) : wave (w), shape (s), look (l)
{
    setInterceptsMouseClicks (false, true); // the handles only: the markers stay the waveform's

    for (int i = 0; i < numPoints; ++i)
    {
        handles[(size_t) i] = std::make_unique<Handle> (*this, (Point) i);
        addChildComponent (*handles[(size_t) i]);
    }

    retitle();
}

DrumEnvelope::~DrumEnvelope() = default;

void DrumEnvelope::retitle()
{
    for (auto& h : handles)
        if (auto* k = h->mainKnob())
            h->setTitle (k->getTitle() + " point");
}

void DrumEnvelope::update()
{
    const auto g = geometry();

    if (laid.has_value() && laid->axis == g.axis && laid->shape == g.shape && laid->drawn == g.drawn
        && laid->layerOwn == g.layerOwn && laid->noteOff == g.noteOff && laid->pitchScale == g.pitchScale)
        return;

    laid = g;
    const auto& e = g.shape.envelope;
    const auto inner = g.axis.inner;

    for (auto& h : handles)
    {
        const bool shown = isPitch (h->point)
                           || (e.on && ! g.layerOwn && (h->point != Point::release || e.mode == VoiceShape::Envelope::Mode::gate));
        auto where = g.at (h->point);

        // Beyond the panel's right edge a handle waits at the edge; dragging on takes it further.
        where.x = juce::jlimit (inner.getX(), inner.getRight(), where.x);
        h->setBounds (juce::Rectangle<float> (handleSize, handleSize).withCentre (where).getSmallestIntegerContainer());
        h->setVisible (shown);
    }

    repaint();
}

DrumEnvelope::Handle& DrumEnvelope::onSameSpot (Handle& pressed, bool latest)
{
    auto* chosen = &pressed;

    for (auto& h : handles)
    {
        const bool sameGroup = isPitch (h->point) == isPitch (pressed.point);
        const bool near = h->getBounds().getCentre().getDistanceFrom (pressed.getBounds().getCentre()) <= 3;

        if (h->isVisible() && sameGroup && near && (latest ? h->point > chosen->point : h->point < chosen->point))
            chosen = h.get();
    }

    return *chosen;
}

void DrumEnvelope::showLayerEnvelope (const VoiceShape::Envelope& e)
{
    layerEnvelope = e;
    update();
}

void DrumEnvelope::drag (Handle& h, juce::Point<float> where)
{
    const auto g = geometry();

    if (h.point == Point::sustain || h.point == Point::pitchPeak)
    {
        auto* k = h.knob (true);
        const auto value = h.point == Point::sustain
                               ? 1.0 - (double) (where.y - g.axis.inner.getY() - 4.0f) / juce::jmax (1.0f, g.axis.inner.getHeight() - 8.0f)
                               : (double) ((g.axis.inner.getCentreY() - where.y) / juce::jmax (1.0f, g.axis.inner.getHeight() * 0.5f - 6.0f) * g.pitchScale);
        k->setValue (value, juce::sendNotificationSync);
    }

    if (h.point != Point::sustain)
        h.knob (false)->setValue (g.secondsAt (where.x) - g.segmentStart (h.point), juce::sendNotificationSync);

    update();
    repaint();
}

juce::String DrumEnvelope::readout (const Handle& h) const
{
    const auto keys = keysOf (h.point);
    juce::String text = juce::String::fromUTF8 (keys.label) + " ";

    if (h.point == Point::pitchPeak)
    {
        auto* depth = h.knob (true);
        auto* time = h.knob (false);
        return text + depth->getTextFromValue (depth->getValue()) + juce::String::fromUTF8 (" \xc2\xb7 ")
             + time->getTextFromValue (time->getValue());
    }

    auto* k = h.mainKnob();
    return text + k->getTextFromValue (k->getValue());
}

void DrumEnvelope::paint (juce::Graphics& graphics)
{
    auto& gr = graphics;
    const auto g = laid.has_value() ? *laid : geometry();
    const auto inner = g.axis.inner;
    const auto& e = g.drawn;

    // Only what the clip reaches is built: the playhead repaints thin columns of the waveform
    // many times a second, and this lies over them.
    const auto clip = gr.getClipBounds().toFloat();
    const auto left = juce::jmax (inner.getX(), g.axis.start, std::floor (clip.getX()) - 2.0f);
    const auto right = juce::jmin (inner.getRight(), std::ceil (clip.getRight()) + 2.0f);

    const bool curves = right > left; // anything of them in the clip

    juce::Graphics::ScopedSaveState state (gr);
    gr.reduceClipRegion (inner.getSmallestIntegerContainer());

    // The waveform a shade darker under the curves, which then stand out at every scale.
    gr.setColour (juce::Colours::black.withAlpha (0.3f));
    gr.fillRect (inner);

    // The amplitude envelope, one point per half pixel, as the engine computes it.
    if (e.on && curves)
    {
        const bool gate = e.mode == VoiceShape::Envelope::Mode::gate;
        const auto atOff = e.level (g.noteOff);
        juce::Path curve;

        for (float px = left;; px += 0.5f)
        {
            const auto t = g.secondsAt (juce::jmin (px, right));
            const auto level = gate && t >= g.noteOff ? e.releaseLevel (t - g.noteOff, atOff) : e.level (t);
            const auto point = juce::Point<float> (juce::jmin (px, right), g.y (level));

            if (px == left)
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);

            if (px >= right)
                break;
        }

        auto fill = curve;
        fill.lineTo (right, g.y (0.0f));
        fill.lineTo (left, g.y (0.0f));
        fill.closeSubPath();
        const auto colour = g.layerOwn ? layerColour : curveColour;
        gr.setColour (colour.withAlpha (0.10f));
        gr.fillPath (fill);
        gr.setColour (colour.withAlpha (0.9f));
        gr.strokePath (curve, juce::PathStrokeType (1.6f));

        if (g.layerOwn)
        {
            gr.setFont (DrumLook::font (11.0f, juce::Font::bold));
            gr.drawText (juce::String::fromUTF8 ("Enveloppe propre \xc3\xa0 la couche"),
                         juce::Rectangle<float> (g.axis.start + 6.0f, inner.getBottom() - 16.0f, 260.0f, 14.0f),
                         juce::Justification::centredLeft, true);
        }

        if (gate)
        {
            // The key let go, as drawn.
            const auto off = g.x (g.noteOff);
            gr.setColour (curveColour.withAlpha (0.35f));
            const float dashes[] = { 3.0f, 3.0f };
            gr.drawDashedLine ({ off, inner.getY() + 4.0f, off, inner.getBottom() }, dashes, 2, 1.0f);
        }
    }

    // The pitch envelope: a thin line about the middle, its scale at the top.
    if (curves)
    {
        const auto& p = g.shape.pitch;
        juce::Path line;

        for (float px = left;; px += 0.5f)
        {
            const auto point = juce::Point<float> (juce::jmin (px, right), g.pitchY (p.semitones (g.secondsAt (juce::jmin (px, right)))));

            if (px == left)
                line.startNewSubPath (point);
            else
                line.lineTo (point);

            if (px >= right)
                break;
        }

        gr.setColour (pitchColour.withAlpha (p.isOn() ? 0.9f : 0.45f));
        gr.strokePath (line, juce::PathStrokeType (1.0f));

        if (p.isOn())
        {
            gr.setFont (DrumLook::font (10.5f, juce::Font::bold));
            gr.drawText ("+" + juce::String (juce::roundToInt (g.pitchScale)) + " st", juce::Rectangle<float> (right - 70.0f, inner.getY() + 2.0f, 50.0f, 12.0f),
                         juce::Justification::centredRight, false);
        }
    }

    // The readout of the handle dragged or focused.
    const Handle* active = nullptr;

    for (auto& h : handles)
        if (h->isVisible() && (dragging == (int) h->point || h->hasKeyboardFocus (false)))
            active = h.get();

    if (active != nullptr)
    {
        const auto text = readout (*active);
        const auto font = DrumLook::font (12.0f, juce::Font::bold);
        const auto width = (float) DrumLook::inkArea (font, text, { 0.0f, 0.0f, 1000.0f, 18.0f }, juce::Justification::centredLeft).getWidth() + 12.0f;
        const auto at = active->getBounds().toFloat().getCentre();
        auto box = juce::Rectangle<float> (width, 18.0f).withCentre ({ at.x, at.y - 18.0f });

        if (box.getY() < inner.getY())
            box.setY (at.y + 10.0f);

        box = box.constrainedWithin (inner);
        gr.setColour (juce::Colours::black.withAlpha (0.75f));
        gr.fillRoundedRectangle (box, 3.0f);
        gr.setColour (juce::Colours::white);
        gr.setFont (font);
        gr.drawText (text, box, juce::Justification::centred, false);
    }
}
