/*
 * Draws a slot's layers as bars along a velocity axis and edits them by mouse, keyboard, menu and
 * dialog. show() copies what it needs into rows under the processor's lock, so painting, hit tests
 * and descriptions work from that copy without holding it. Edits to a layer's zone or gain go to
 * the processor, then show() reads the slot again so that rows match what was stored. A drag is
 * the exception: it changes rows alone until the mouse is released. choice indexes rows, so it
 * must be clamped whenever they are replaced.
 */
#include "DrumLayers.h"

namespace
{
// Accented letters and dashes are written as UTF-8 escapes, which juce::String's plain const char*
// constructor does not decode.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// Lists the set notes by number, as in "36 38", the form applyTyped() reads back. No note set
// gives an empty text.
juce::String notesText (const DrumProcessor::Zone& zone)
{
    juce::StringArray notes;

    for (int n = 0; n < DrumProcessor::numNotes; ++n)
        if (zone.notes.test ((size_t) n))
            notes.add (juce::String (n));

    return notes.joinIntoString (" ");
}
} // namespace

DrumLayers::DrumLayers (DrumProcessor& p, DrumLook& l) : processor (p), look (l)
{
    setWantsKeyboardFocus (true);
    setTitle ("Couches");
}

// Also serves as the refresh after an edit: called with the same slot it keeps the choice, while
// another slot starts again at its first layer.
void DrumLayers::show (int newSlot)
{
    std::vector<Row> copied;

    {
        const juce::ScopedLock sl (processor.lock);
        const auto& track = processor.tracks[(size_t) newSlot];

        for (int l = 0; l < track.numLayers(); ++l)
        {
            const auto& layer = track.layer (l);
            // A layer without a sample still gets a row, flagged as missing. Only the file name is
            // shown, so the path is taken unchecked.
            copied.push_back ({ juce::File::createFileWithoutCheckingPath (layer.file).getFileName(), layer.zone, layer.gainDb,
                                layer.sample == nullptr });
        }
    }

    if (newSlot != slot)
        choice = 0;

    slot = newSlot;
    rows = std::move (copied);
    // Must follow the replacement of rows: with choice 2 and two layers left, it becomes 1. The
    // inner jmax keeps the upper limit at 0 for an empty slot.
    choice = juce::jlimit (0, juce::jmax (0, count() - 1), choice);
    setVisible (count() > 1);
    describe();
    repaint();
}

//==============================================================================
float DrumLayers::xOf (int velocity) const
{
    // Gives the left edge of a velocity's column; its right edge is xOf (velocity + 1). With
    // velocities 1 to 127 and a width of 732, a column is about 5.8 wide and xOf (128) lands on
    // the right border.
    return (float) getWidth() * (float) (velocity - DrumProcessor::minVelocity) / (float) DrumProcessor::maxVelocity;
}

int DrumLayers::velocityAt (float x) const
{
    // The inverse of xOf(), rounding down to the column under x: at width 732, x = 366 gives 1 +
    // 63 = 64. Positions outside the component, common in a drag, clamp to the end velocities, and
    // jmax avoids dividing by a zero width.
    return juce::jlimit (DrumProcessor::minVelocity, DrumProcessor::maxVelocity,
                         DrumProcessor::minVelocity + (int) (x / (float) juce::jmax (1, getWidth()) * (float) DrumProcessor::maxVelocity));
}

juce::Rectangle<float> DrumLayers::barOf (int layer) const
{
    // Alternates (and any layers of the same range) share the height in layer order.
    const auto& zone = rows[(size_t) layer].zone;
    // index counts the earlier layers of exactly this range and alike all of them, itself
    // included, so alike is at least 1. Two layers of 1-127 in a height of 32 get 16 each, the
    // second starting at 16. Ranges that merely overlap keep their full height and cover each
    // other.
    int index = 0, alike = 0;

    for (int l = 0; l < count(); ++l)
    {
        if (rows[(size_t) l].zone.low == zone.low && rows[(size_t) l].zone.high == zone.high)
        {
            index += l < layer ? 1 : 0;
            ++alike;
        }
    }

    const float height = (float) getHeight() / (float) alike;
    return { xOf (zone.low), height * (float) index, xOf (zone.high + 1) - xOf (zone.low), height };
}

void DrumLayers::paint (juce::Graphics& g)
{
    g.fillAll (look.base());

    // Gaps: velocities that no layer holds play nothing.
    std::array<bool, DrumProcessor::maxVelocity + 1> held {};

    for (const auto& row : rows)
        for (int v = row.zone.low; v <= row.zone.high; ++v)
            held[(size_t) v] = true;

    g.setColour (look.warning (false).withAlpha (0.5f));

    for (int v = DrumProcessor::minVelocity; v <= DrumProcessor::maxVelocity; ++v)
        if (! held[(size_t) v])
            g.fillRect (juce::Rectangle<float> (xOf (v), 0.0f, xOf (v + 1) - xOf (v), (float) getHeight()));

    g.setFont (11.0f);

    for (int l = 0; l < count(); ++l)
    {
        const auto bar = barOf (l).reduced (1.0f);
        const auto& row = rows[(size_t) l];
        // The fill is translucent so that overlapping bars stay visible through one another; a
        // missing sample's bar is fainter.
        g.setColour (look.ink().withAlpha (row.missing ? 0.15f : 0.3f));
        g.fillRoundedRectangle (bar, 3.0f);
        g.setColour (look.ink());
        const auto label = row.name + "  " + juce::String (row.zone.low) + text ("\xe2\x80\x93") + juce::String (row.zone.high);
        g.drawFittedText (label, bar.toNearestInt().reduced (3, 0), juce::Justification::centredLeft, 1, 0.8f);

        if (l == choice)
        {
            g.setColour (look.accent);
            g.drawRoundedRectangle (bar, 3.0f, hasKeyboardFocus (false) ? 2.5f : 1.5f);
        }
    }
}

//==============================================================================
void DrumLayers::select (int layer)
{
    if (count() == 0)
        return;

    // Clamping makes the arrow keys stop at the first and last layer instead of wrapping round.
    choice = juce::jlimit (0, count() - 1, layer);
    describe();
    repaint();

    // Called last, once the new choice is in place for whoever it tells.
    if (onSelect)
        onSelect();
}

// Puts the chosen layer into words for assistive technology, since the bars are only painted. It
// must run after each change of rows or choice, and the event announces the new text.
void DrumLayers::describe()
{
    if (count() == 0)
        return;

    const auto& row = rows[(size_t) choice];
    auto description = "Couche " + juce::String (choice + 1) + " sur " + juce::String (count()) + " : " + row.name + text (", v\xc3\xa9locit\xc3\xa9s ")
                       + juce::String (row.zone.low) + text (" \xc3\xa0 ") + juce::String (row.zone.high) + ", gain " + juce::String (row.gainDb, 1) + " dB";

    if (row.zone.notes.any())
        description << ", notes " << notesText (row.zone);

    if (row.missing)
        description << ", introuvable";

    setDescription (description);
    setHelpText (description);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

// show() reloads the zone from the processor, so the bar shows what was kept rather than what was
// asked for.
void DrumLayers::setZone (int layer, DrumProcessor::Zone zone)
{
    processor.setLayerZone (slot, layer, zone);
    show (slot);
}

void DrumLayers::mouseDown (const juce::MouseEvent& e)
{
    dragEdge = 0;

    // Runs backwards because later layers are painted over earlier ones: where bars overlap, the
    // topmost takes the click.
    for (int l = count(); --l >= 0;)
    {
        if (barOf (l).contains (e.position))
        {
            if (l != choice)
                select (l);

            const auto bar = barOf (l);
            // -1 grabs the low edge, 1 the high edge, 0 neither, within 5 units of each end. The
            // low edge is tested first, so it wins on a bar too narrow for both.
            dragEdge = e.position.x < bar.getX() + 5.0f ? -1 : e.position.x > bar.getRight() - 5.0f ? 1 : 0;
            break;
        }
    }

    if (e.mods.isPopupMenu())
    {
        // The menu click must not leave an edge grabbed, or mouseUp() would write the zone.
        dragEdge = 0;
        showMenu();
    }
}

void DrumLayers::mouseDrag (const juce::MouseEvent& e)
{
    if (dragEdge == 0 || count() == 0)
        return;

    // Only the local copy follows the pointer; the processor gets the zone once, in mouseUp(). An
    // edge stops at the opposite one: pulling the low edge of 40-80 to 100 gives 80-80.
    auto& zone = rows[(size_t) choice].zone;
    const int v = velocityAt (e.position.x);

    if (dragEdge < 0)
        zone.low = juce::jmin (v, zone.high);
    else
        zone.high = juce::jmax (v, zone.low);

    repaint();
}

void DrumLayers::mouseUp (const juce::MouseEvent&)
{
    if (dragEdge != 0)
        setZone (choice, rows[(size_t) choice].zone);

    dragEdge = 0;
}

bool DrumLayers::keyPressed (const juce::KeyPress& key)
{
    if (count() == 0)
        return false;

    const auto code = key.getKeyCode();
    const bool left = code == juce::KeyPress::leftKey, right = code == juce::KeyPress::rightKey;
    auto zone = rows[(size_t) choice].zone;

    // Tested before the plain arrows, which change the selection. Shift moves the low bound and
    // Ctrl the high one; with both held, Shift wins.
    if ((left || right) && (key.getModifiers().isShiftDown() || key.getModifiers().isCtrlDown()))
    {
        auto& bound = key.getModifiers().isShiftDown() ? zone.low : zone.high;
        bound += right ? 1 : -1;
        // From 40-40, raising the low bound falls back to 40-40, while lowering the high bound
        // takes the low one along to 39-39.
        zone.low = juce::jmin (zone.low, zone.high);
        setZone (choice, zone);
    }
    else if (left || right)
        select (choice + (right ? 1 : -1));
    else if (key.getTextCharacter() == '+' || key.getTextCharacter() == '-')
    {
        processor.setLayerGain (slot, choice, rows[(size_t) choice].gainDb + (key.getTextCharacter() == '+' ? 1.0f : -1.0f));
        show (slot);
    }
    else if (code == juce::KeyPress::returnKey)
        menuChosen (playItem);
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        menuChosen (removeItem);
    else if (code == juce::KeyPress::F10Key && key.getModifiers().isShiftDown())
        showMenu();
    else
        return false;

    return true;
}

//==============================================================================
void DrumLayers::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem (playItem, "Jouer la couche");
    menu.addItem (editItem, text ("Plage, gain et notes\xe2\x80\xa6"));
    menu.addItem (removeItem, "Retirer la couche");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [self = juce::Component::SafePointer<DrumLayers> (this)] (int chosen)
                        {
                            if (self != nullptr)
                                self->menuChosen (chosen);
                        });
}

void DrumLayers::menuChosen (int itemId)
{
    if (count() == 0)
        return;

    if (itemId == playItem)
    {
        processor.tracks[(size_t) slot].auditionLayer = choice;
    }
    else if (itemId == removeItem)
    {
        processor.removeLayer (slot, choice);
        // Reloading clamps the choice, so removing the last layer selects the one before it. The
        // same index may now mean another layer, which is why onSelect follows.
        show (slot);

        if (onSelect)
            onSelect();
    }
    else if (itemId == editItem)
    {
        const auto& row = rows[(size_t) choice];
        auto* dialog = new juce::AlertWindow ("Couche " + juce::String (choice + 1), row.name, juce::MessageBoxIconType::NoIcon, this);
        dialog->addTextEditor ("range", juce::String (row.zone.low) + "-" + juce::String (row.zone.high), text ("V\xc3\xa9locit\xc3\xa9s (1-127)"));
        dialog->addTextEditor ("gain", juce::String (row.gainDb, 1), "Gain (dB)");
        dialog->addTextEditor ("notes", notesText (row.zone), "Notes (vide : toutes)");
        dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        dialog->addButton ("ANNULER", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        // The final true has the dialog deleted on dismissal, after this callback, so its fields
        // can still be read here.
        dialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                     [self = juce::Component::SafePointer<DrumLayers> (this), dialog] (int result)
                                     {
                                         if (self != nullptr && result == 1)
                                             self->applyTyped (dialog->getTextEditorContents ("range"), dialog->getTextEditorContents ("gain"),
                                                               dialog->getTextEditorContents ("notes"));
                                     }),
                                 true);
    }
}

void DrumLayers::applyTyped (const juce::String& range, const juce::String& gain, const juce::String& notes)
{
    auto zone = rows[(size_t) choice].zone;
    const auto bounds = juce::StringArray::fromTokens (range, "-", "");

    // Text that does not split into two parts at the dash, such as "20", or that holds other
    // characters, keeps the old range.
    if (bounds.size() == 2 && bounds[0].trim().containsOnly ("0123456789") && bounds[1].trim().containsOnly ("0123456789"))
    {
        zone.low = bounds[0].getIntValue();
        zone.high = bounds[1].getIntValue();
    }

    // The field replaces the whole set, so clearing it removes the restriction to certain notes.
    // In "36, x, 38" the words that are not numbers are dropped, leaving 36 and 38; the numNotes
    // test keeps set() within the bitset.
    zone.notes.reset();

    for (const auto& word : juce::StringArray::fromTokens (notes, " ,", ""))
        if (word.containsOnly ("0123456789") && word.isNotEmpty() && word.getIntValue() < DrumProcessor::numNotes)
            zone.notes.set ((size_t) word.getIntValue());

    processor.setLayerZone (slot, choice, zone);

    // A blank field leaves the gain as it was.
    if (gain.trim().isNotEmpty())
        processor.setLayerGain (slot, choice, gain.getFloatValue());

    show (slot);
}
