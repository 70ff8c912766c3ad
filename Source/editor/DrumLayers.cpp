#include "DrumLayers.h"

#include <cmath>
#include <map>
#include <tuple>

namespace
{
// Accented letters and dashes are written as UTF-8 escapes, which juce::String's plain const char*
// constructor does not decode.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

juce::String notesText (const DrumProcessor::Zone& zone)
{
    juce::StringArray notes;

    for (int n = 0; n < DrumProcessor::numNotes; ++n)
        if (zone.notes.test ((size_t) n))
            notes.add (juce::String (n));

    return notes.joinIntoString (" ");
}

//==============================================================================
// The controllers a layer answers to, as the band and the dialog show them.

juce::String rangeText (int low, int high)
{
    return low == high ? juce::String (low) : juce::String (low) + text ("\xe2\x80\x93") + juce::String (high);
}

/** "CC4 0–40", "Touche 36" (a keyswitch), "sur CC4 100–127" (started by the controller),
    "au relâché" (a note-off's stroke), "silence" (only chokes), "boucle" or "boucle tenue"
    (a loop through the release, or one until the note-off): empty for a plain layer. */
juce::String controlsText (const DrumProcessor::Zone& zone, bool silent, const DrumProcessor::Loop& loop)
{
    juce::StringArray parts;

    for (const auto& c : zone.controls)
        if (c.isSet())
            parts.add ((c.number == DrumProcessor::keyswitchController ? juce::String ("Touche ") : "CC" + juce::String (c.number) + " ")
                       + rangeText (c.low, c.high));

    if (zone.trigger == DrumProcessor::Trigger::controller)
        parts.add ("sur CC" + juce::String (zone.start.number) + " " + rangeText (zone.start.low, zone.start.high));
    else if (zone.trigger == DrumProcessor::Trigger::release)
        parts.add (text ("au rel\xc3\xa2" "ch\xc3\xa9"));

    if (silent)
        parts.add ("silence");
    else if (loop.isSet())
        parts.add (loop.mode == DrumProcessor::Loop::Mode::sustain ? "boucle tenue" : "boucle");

    return parts.joinIntoString (", ");
}

/** The dialog's form of the ranges, "4:0-40 128:36-36", and back: words that are not one are left out. */
juce::String typedControls (const DrumProcessor::Zone& zone)
{
    juce::StringArray words;

    for (const auto& c : zone.controls)
        if (c.isSet())
            words.add (juce::String (c.number) + ":" + juce::String (c.low) + "-" + juce::String (c.high));

    return words.joinIntoString (" ");
}

void readTypedControls (const juce::String& typed, DrumProcessor::Zone& zone)
{
    zone.controls = {};
    size_t count = 0;

    for (const auto& word : juce::StringArray::fromTokens (typed, " ,", ""))
    {
        const auto number = word.upToFirstOccurrenceOf (":", false, false);
        const auto range = word.fromFirstOccurrenceOf (":", false, false);
        const auto low = range.upToFirstOccurrenceOf ("-", false, false);
        const auto high = range.containsChar ('-') ? range.fromFirstOccurrenceOf ("-", false, false) : low;
        bool readable = true;

        for (const auto& part : { number, low, high })
            readable = readable && part.isNotEmpty() && part.length() <= 3 && part.containsOnly ("0123456789");

        if (readable && count < zone.controls.size())
            zone.controls[count++] = { number.getIntValue(), low.getIntValue(), high.getIntValue() };
    }
}
} // namespace

DrumLayers::DrumLayers (DrumProcessor& p, DrumLook& l) : processor (p), look (l)
{
    setWantsKeyboardFocus (true);
    setTitle ("Couches");
}

void DrumLayers::show (int newSlot)
{
    std::vector<Row> copied;

    {
        const juce::ScopedLock sl (processor.lock);
        const auto& track = processor.tracks[(size_t) newSlot];
        copied.reserve ((size_t) track.numLayers());

        for (int l = 0; l < track.numLayers(); ++l)
        {
            const auto& layer = track.layer (l);
            Row row;
            row.name = juce::File::createFileWithoutCheckingPath (layer.file).getFileName();
            row.zone = layer.zone;
            row.gainDb = layer.gainDb;
            row.missing = layer.sample == nullptr;
            row.tone = layer.tone;
            row.instrument = layer.name;
            row.controls = controlsText (layer.zone, layer.silent, layer.loop);

            if (layer.silent)
                row.name = "silence";

            copied.push_back (row);
        }
    }

    // Rows: the layers answering to the same notes, under one instrument name, in the order
    // they first come; in a row, the alternates of a range make one bar.
    juce::StringArray labels;
    std::vector<std::tuple<std::bitset<DrumProcessor::numNotes>, juce::String, juce::String>> keys;

    // Layers under other controller ranges are no alternates of each other: a row each.
    for (auto& row : copied)
    {
        const std::tuple<std::bitset<DrumProcessor::numNotes>, juce::String, juce::String> key { row.zone.notes, row.instrument, row.controls };
        auto found = std::find (keys.begin(), keys.end(), key);

        if (found == keys.end())
        {
            keys.push_back (key);
            found = keys.end() - 1;
            auto label = row.instrument;

            if (row.zone.notes.any())
                label << (label.isEmpty() ? "" : " ") << "(" << notesText (row.zone) << ")";

            if (row.controls.isNotEmpty())
                label << (label.isEmpty() ? "" : " ") << row.controls;

            labels.add (label);
        }

        row.line = (int) (found - keys.begin());
    }

    std::map<std::tuple<int, int, int>, std::vector<size_t>> ranges; // (line, low, high): its alternates

    for (size_t l = 0; l < copied.size(); ++l)
        ranges[{ copied[l].line, copied[l].zone.low, copied[l].zone.high }].push_back (l);

    for (const auto& [range, members] : ranges)
        for (size_t k = 0; k < members.size(); ++k)
        {
            copied[members[k]].alternate = (int) k;
            copied[members[k]].alternates = (int) members.size();
        }

    if (newSlot != slot)
        choice = 0;

    slot = newSlot;
    rows = std::move (copied);
    lines = labels;
    choice = juce::jlimit (0, juce::jmax (0, count() - 1), choice);
    // A one-layer slot looks as it always did, unless its layer answers to a controller.
    setVisible (count() > 1 || (count() == 1 && rows.front().controls.isNotEmpty()));
    describe();
    repaint();
}

int DrumLayers::preferredHeight() const noexcept
{
    // One line of 32 pixels for the plain velocity layers of one instrument, 14 per row where
    // there are several, up to the room the waveform can give.
    return lines.size() <= 1 ? 32 : juce::jmin (116, 4 + 14 * lines.size());
}

juce::String DrumLayers::selectedTitle() const
{
    if (count() == 0)
        return {};

    const auto& row = rows[(size_t) choice];
    return row.instrument.isNotEmpty() ? row.instrument + text (" \xe2\x80\x94 ") + row.name : row.name;
}

//==============================================================================
float DrumLayers::labelWidth() const noexcept
{
    // Room for the rows' names when there is more than one row or they have names.
    return lines.size() > 1 || (lines.size() == 1 && lines[0].isNotEmpty()) ? juce::jmin (150.0f, (float) getWidth() * 0.25f) : 0.0f;
}

float DrumLayers::lineHeight() const noexcept
{
    return (float) getHeight() / (float) juce::jmax (1, lines.size());
}

float DrumLayers::xOf (int velocity) const
{
    const float left = labelWidth();
    return left + ((float) getWidth() - left) * (float) (velocity - DrumProcessor::minVelocity) / (float) DrumProcessor::maxVelocity;
}

int DrumLayers::velocityAt (float x) const
{
    const float left = labelWidth();
    return juce::jlimit (DrumProcessor::minVelocity, DrumProcessor::maxVelocity,
                         DrumProcessor::minVelocity + (int) ((x - left) / juce::jmax (1.0f, (float) getWidth() - left) * (float) DrumProcessor::maxVelocity));
}

juce::Rectangle<float> DrumLayers::barOf (int layer) const
{
    // Alternates share their range's bar.
    const auto& row = rows[(size_t) layer];
    const float height = lineHeight();
    return { xOf (row.zone.low), height * (float) row.line, xOf (row.zone.high + 1) - xOf (row.zone.low), height };
}

namespace
{
/** The selected layer's gain, pan and pitch, as the bar shows them: "-4.5 dB, pan G 30, +2 st". */
juce::String toneText (const DrumLayers::Row& row)
{
    juce::StringArray parts;
    parts.add (juce::String (row.gainDb, 1) + " dB");

    if (row.tone.pan != 0.0f)
        parts.add ("pan " + juce::String (row.tone.pan < 0.0f ? "G " : "D ") + juce::String (juce::roundToInt (std::abs (row.tone.pan) * 100.0f)));

    if (row.tone.pitch != 0.0f)
        parts.add ((row.tone.pitch > 0.0f ? "+" : "") + juce::String (row.tone.pitch, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " st");

    return parts.joinIntoString (", ");
}
} // namespace

void DrumLayers::paint (juce::Graphics& g)
{
    g.fillAll (look.base());

    const float height = lineHeight();
    const float left = labelWidth();

    // Gaps: velocities that no layer of a row holds play nothing on its notes.
    std::vector<std::array<bool, DrumProcessor::maxVelocity + 1>> held ((size_t) juce::jmax (1, lines.size()));

    for (const auto& row : rows)
        for (int v = row.zone.low; v <= row.zone.high; ++v)
            held[(size_t) row.line][(size_t) v] = true;

    g.setColour (look.warning (false).withAlpha (0.5f));

    for (size_t line = 0; line < held.size(); ++line)
        for (int v = DrumProcessor::minVelocity; v <= DrumProcessor::maxVelocity; ++v)
            if (! held[line][(size_t) v])
                g.fillRect (juce::Rectangle<float> (xOf (v), height * (float) line, xOf (v + 1) - xOf (v), height));

    const float fontHeight = juce::jlimit (9.0f, 11.0f, height - 3.0f);
    g.setFont (fontHeight);

    // More rows than lines of text fit (a General MIDI kit's forty percussion instruments on
    // one slot): a name every few rows and the selected row's, each on a line of its own
    // height, so that no two run into each other; the bars stay one per row.
    const int chosenLine = count() > 0 ? rows[(size_t) choice].line : -1;
    const int every = height >= fontHeight ? 1 : (int) std::ceil (fontHeight / height);
    auto textRow = [&] (int line, float from, float width)
    {
        const float centre = height * ((float) line + 0.5f);
        const float h = juce::jmax (height, fontHeight);
        return juce::Rectangle<float> (from, juce::jlimit (0.0f, juce::jmax (0.0f, (float) getHeight() - h), centre - h / 2.0f), width, h);
    };

    if (left > 0.0f)
    {
        for (int line = 0; line < lines.size(); ++line)
        {
            const bool chosenRow = line == chosenLine && every > 1;

            if (! chosenRow && (line % every != 0 || (chosenLine >= 0 && every > 1 && std::abs (line - chosenLine) < every)))
                continue;

            const auto area = textRow (line, 0.0f, left);

            if (chosenRow)
            {
                g.setColour (look.base());
                g.fillRect (area);
            }

            g.setColour (chosenRow ? look.accent : look.ink());
            g.drawFittedText (lines[line], area.withTrimmedLeft (3.0f).withTrimmedRight (3.0f).toNearestInt(), juce::Justification::centredLeft, 1, 0.8f);
        }
    }

    const bool wide = lines.size() <= 1; // one row: the bars have room for the file's name

    for (int l = 0; l < count(); ++l)
    {
        const auto& row = rows[(size_t) l];
        const bool chosen = l == choice;
        const bool chosenHere = rows[(size_t) choice].line == row.line && rows[(size_t) choice].zone.low == row.zone.low
                                && rows[(size_t) choice].zone.high == row.zone.high;

        // One bar per range: drawn by its first alternate, or by the selected one.
        if (! (chosen || (row.alternate == 0 && ! chosenHere)))
            continue;

        const auto bar = barOf (l).reduced (1.0f);
        g.setColour (look.ink().withAlpha (row.missing ? 0.15f : 0.3f));
        g.fillRoundedRectangle (bar, 3.0f);

        // Bars too thin for their text: only the selected one says it, on a line of its own.
        if (every > 1 && ! chosen)
            continue;

        auto label = (wide ? row.name + "  " : juce::String()) + juce::String (row.zone.low) + text ("\xe2\x80\x93") + juce::String (row.zone.high);

        if (row.alternates > 1)
            label << text ("  \xc3\x97") << row.alternates << (chosen ? " (" + juce::String (row.alternate + 1) + ")" : juce::String());

        if (chosen)
            label << "  " << toneText (row);

        auto area = bar;

        if (every > 1)
        {
            area = textRow (row.line, bar.getX(), bar.getWidth());
            g.setColour (look.base());
            g.fillRect (area);
        }

        g.setColour (look.ink());
        g.drawFittedText (label, area.toNearestInt().reduced (3, 0), juce::Justification::centredLeft, 1, 0.8f);

        if (chosen)
        {
            g.setColour (look.accent);
            g.drawRoundedRectangle (every > 1 ? area : bar, 3.0f, hasKeyboardFocus (false) ? 2.5f : 1.5f);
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

void DrumLayers::describe()
{
    if (count() == 0)
        return;

    const auto& row = rows[(size_t) choice];
    auto description = "Couche " + juce::String (choice + 1) + " sur " + juce::String (count()) + " : "
                       + (row.instrument.isNotEmpty() ? row.instrument + ", " : juce::String()) + row.name + text (", v\xc3\xa9locit\xc3\xa9s ")
                       + juce::String (row.zone.low) + text (" \xc3\xa0 ") + juce::String (row.zone.high) + ", gain " + juce::String (row.gainDb, 1) + " dB";

    if (row.tone.pan != 0.0f || row.tone.pitch != 0.0f)
        description << ", " << toneText (row).fromFirstOccurrenceOf (", ", false, false);

    if (row.zone.notes.any())
        description << ", notes " << notesText (row.zone);

    if (row.controls.isNotEmpty())
        description << ", " << row.controls;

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

    // The selected layer's bar keeps it; another bar selects its first alternate.
    const bool onChoice = count() > 0 && barOf (choice).contains (e.position);

    for (int l = onChoice ? choice : 0; l < count(); ++l)
    {
        if (barOf (l).contains (e.position))
        {
            if (l != choice)
                select (l);

            const auto bar = barOf (l);
            dragEdge = e.position.x < bar.getX() + 5.0f ? -1 : e.position.x > bar.getRight() - 5.0f ? 1 : 0;
            break;
        }
    }

    if (e.mods.isPopupMenu())
    {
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
        dialog->addTextEditor ("controls", typedControls (row.zone), text ("Contr\xc3\xb4leurs, CC:bas-haut (128 : touche ; vide : aucun)"));
        dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        dialog->addButton ("ANNULER", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        dialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                     [self = juce::Component::SafePointer<DrumLayers> (this), dialog] (int result)
                                     {
                                         if (self != nullptr && result == 1)
                                             self->applyTyped (dialog->getTextEditorContents ("range"), dialog->getTextEditorContents ("gain"),
                                                               dialog->getTextEditorContents ("notes"), dialog->getTextEditorContents ("controls"));
                                     }),
                                 true);
    }
}

void DrumLayers::applyTyped (const juce::String& range, const juce::String& gain, const juce::String& notes, const juce::String& controls)
{
    auto zone = rows[(size_t) choice].zone;
    const auto bounds = juce::StringArray::fromTokens (range, "-", "");

    if (bounds.size() == 2 && bounds[0].trim().containsOnly ("0123456789") && bounds[1].trim().containsOnly ("0123456789"))
    {
        zone.low = bounds[0].getIntValue();
        zone.high = bounds[1].getIntValue();
    }

    zone.notes.reset();

    for (const auto& word : juce::StringArray::fromTokens (notes, " ,", ""))
        if (word.containsOnly ("0123456789") && word.isNotEmpty() && word.getIntValue() < DrumProcessor::numNotes)
            zone.notes.set ((size_t) word.getIntValue());

    if (controls.isNotEmpty() || zone.hasControls())
        readTypedControls (controls, zone);

    processor.setLayerZone (slot, choice, zone);

    if (gain.trim().isNotEmpty())
        processor.setLayerGain (slot, choice, gain.getFloatValue());

    show (slot);
}
