#include "DrumShape.h"

#include <algorithm>
#include <cmath>
#include <tuple>

// The controls are built from one table per page: where each sits (page, row, cell), its
// label, the job its accessible name gives it, its range and readout, and how it reads
// and writes the settings. Every write goes through the processor at once and the copy
// is read back from it, so what the controls show is what the engine plays (limits
// applied).

namespace
{
const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92"); // the sign people read

constexpr int rowHeight = 58;
constexpr int labelHeight = 13;
constexpr int knobSize = 32;

/** A typed number, whichever minus sign it carries. */
double numberIn (const juce::String& text)
{
    return text.replace (minus, "-").retainCharacters ("0123456789.,-").replaceCharacter (',', '.').getDoubleValue();
}

juce::String signedText (double v, int decimals, const juce::String& unit)
{
    const auto rounded = std::round (v * std::pow (10.0, decimals)) / std::pow (10.0, decimals);

    if (rounded == 0.0)
        return juce::String (0.0, decimals) + unit; // never "-0.0"

    return (rounded < 0.0 ? minus : juce::String ("+")) + juce::String (std::abs (rounded), decimals) + unit;
}

juce::String percentText (double fraction) { return juce::String (juce::roundToInt (fraction * 100.0)) + " %"; }

double secondsIn (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const bool seconds = t.endsWith ("s") && ! t.endsWith ("ms");
    return numberIn (t) / (seconds ? 1.0 : 1000.0); // a bare number is in milliseconds, as most are
}

/** Seconds 0 to 10 on a knob that gives its first half to the first 300 ms, where drums live. */
juce::NormalisableRange<double> timeRange()
{
    juce::NormalisableRange<double> range (0.0, VoiceShape::maxSeconds);
    range.setSkewForCentre (0.3);
    return range;
}

juce::NormalisableRange<double> linear (double from, double to, double step = 0.0) { return { from, to, step }; }

const juce::String oneShotText ("One shot"), gateText ("Gate");
} // namespace

//==============================================================================
namespace
{
/** Where a control sits and what it is called: its page, its row, its left edge and width in
    the row's units, its label and the key word of its accessible name. */
struct Placed
{
    DrumShape::Page page = DrumShape::Page::shape;
    int row = 0, x = 0, width = 0;
    juce::String label, key;
    bool kit = false; // a kit-wide setting: named without the slot
};
} // namespace

struct DrumShape::Knob : Placed
{
    std::function<double (const Settings&)> get;
    std::function<void (Settings&, double)> set;
    juce::Slider slider;
};

struct DrumShape::Toggle : Placed
{
    std::function<bool (const Settings&)> get;
    std::function<void (Settings&, bool)> set;
    DrumSwitch button { "ON" };
};

struct DrumShape::Menu : Placed
{
    juce::StringArray items;
    std::function<int (const Settings&)> get; // the item's index
    std::function<void (Settings&, int)> set;
    KitMenu box; // heard by its title, its item as the value, in either version of the framework
};

namespace
{
/** A caption beside a row's controls ("Hauteur", "Humanisation du kit"). */
struct Caption
{
    DrumShape::Page page;
    int row, x, width;
    const char* text;
};

const Caption captions[] = { { DrumShape::Page::shape, 1, 0, 62, "Hauteur" },
                             { DrumShape::Page::voice, 1, 0, 118, "Humanisation du kit" } };
} // namespace

DrumShape::DrumShape (DrumProcessor& p, DrumLook& l) : processor (p), look (l)
{
    using Env = VoiceShape::Envelope;
    const auto u = [] (const char* text) { return juce::String::fromUTF8 (text); };

    const auto seconds = [] (double v) { return timeText (v); };
    const auto percent = [] (double v) { return percentText (v); };
    const auto readPercent = [] (const juce::String& t) { return numberIn (t) / 100.0; };

    auto addKnob = [this] (Page onPage, int row, int x, int width, const juce::String& label, const juce::String& key, bool kit,
                           juce::NormalisableRange<double> range, double reset,
                           std::function<juce::String (double)> show, std::function<double (const juce::String&)> read,
                           std::function<double (const Settings&)> get, std::function<void (Settings&, double)> set)
    {
        auto knob = std::make_unique<Knob>();
        static_cast<Placed&> (*knob) = { onPage, row, x, width, label, key, kit };
        knob->get = std::move (get);
        knob->set = std::move (set);

        auto& s = knob->slider;
        s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        s.setNormalisableRange (range);
        s.setDoubleClickReturnValue (true, reset);
        s.textFromValueFunction = std::move (show);
        s.valueFromTextFunction = std::move (read);
        s.setWantsKeyboardFocus (true);

        auto* raw = knob.get();
        s.onValueChange = [this, raw]
        {
            const auto value = raw->slider.getValue();
            write ([raw, value] (Settings& next) { raw->set (next, value); });
        };

        addChildComponent (s);
        knobs.push_back (std::move (knob));
    };

    auto addToggle = [this] (Page onPage, int row, int x, int width, const juce::String& label, const juce::String& key, bool kit,
                             std::function<bool (const Settings&)> get, std::function<void (Settings&, bool)> set)
    {
        auto toggle = std::make_unique<Toggle>();
        static_cast<Placed&> (*toggle) = { onPage, row, x, width, label, key, kit };
        toggle->get = std::move (get);
        toggle->set = std::move (set);
        toggle->button.setTooltip (label);

        auto* raw = toggle.get();
        raw->button.onClick = [this, raw]
        {
            const bool on = raw->button.getToggleState();
            write ([raw, on] (Settings& next) { raw->set (next, on); });
        };

        addChildComponent (toggle->button);
        toggles.push_back (std::move (toggle));
    };

    auto addMenu = [this] (Page onPage, int row, int x, int width, const juce::String& label, const juce::String& key,
                           juce::StringArray items, std::function<int (const Settings&)> get, std::function<void (Settings&, int)> set)
    {
        auto menu = std::make_unique<Menu>();
        static_cast<Placed&> (*menu) = { onPage, row, x, width, label, key, false };
        menu->items = items;
        menu->get = std::move (get);
        menu->set = std::move (set);
        menu->box.addItemList (items, 1);
        menu->box.setTooltip (label);

        auto* raw = menu.get();
        raw->box.onChange = [this, raw]
        {
            const auto index = raw->box.getSelectedItemIndex();

            if (index >= 0)
                write ([raw, index] (Settings& next) { raw->set (next, index); });
        };

        addChildComponent (menu->box);
        menus.push_back (std::move (menu));
    };

    // "SHAPE", first row: the amplitude envelope.
    constexpr auto shape = Page::shape;
    addToggle (shape, 0, 0, 62, "Enveloppe", "envelope", false,
               [] (const Settings& s) { return s.shape.envelope.on; }, [] (Settings& s, bool on) { s.shape.envelope.on = on; });
    addMenu (shape, 0, 64, 92, "Mode", "envelope mode", { oneShotText, gateText },
             [] (const Settings& s) { return s.shape.envelope.mode == Env::Mode::gate ? 1 : 0; },
             [] (Settings& s, int i) { s.shape.envelope.mode = i == 1 ? Env::Mode::gate : Env::Mode::oneShot; });

    struct EnvelopeKnob
    {
        const char* label;
        const char* key;
        float Env::*field;
        bool curve;
    };

    const EnvelopeKnob envelopeKnobs[] = { { "D\xc3\xa9lai", "delay", &Env::delay, false },
                                           { "Attaque", "attack", &Env::attack, false },
                                           { "Courbe", "attack curve", &Env::attackCurve, true },
                                           { "Maintien", "hold", &Env::hold, false },
                                           { "D\xc3\xa9" "clin", "decay", &Env::decay, false },
                                           { "Courbe", "decay curve", &Env::decayCurve, true },
                                           { "Soutien", "sustain", &Env::sustain, false },
                                           { "Rel\xc3\xa2" "chement", "release", &Env::release, false },
                                           { "Courbe", "release curve", &Env::releaseCurve, true } };
    int x = 162;

    for (const auto& k : envelopeKnobs)
    {
        const auto field = k.field;
        const bool level = field == &Env::sustain;
        auto range = k.curve ? linear (0.0, 1.0) : level ? linear (0.0, 1.0) : timeRange();

        if (level)
            range.setSkewForCentre (0.25); // -12 dB half way

        std::function<juce::String (double)> show = seconds;
        std::function<double (const juce::String&)> read = secondsIn;

        if (k.curve)
        {
            show = percent;
            read = readPercent;
        }
        else if (level)
        {
            show = levelText;
            read = [] (const juce::String& t) { return t.containsIgnoreCase ("inf") ? 0.0 : std::pow (10.0, numberIn (t) / 20.0); };
        }

        addKnob (shape, 0, x, 63, u (k.label), k.key, false, range, level ? 1.0 : 0.0, show, read,
                 [field] (const Settings& s) { return (double) (s.shape.envelope.*field); },
                 [field] (Settings& s, double v) { s.shape.envelope.*field = (float) v; });
        x += 63;
    }

    // "SHAPE", second row: the pitch envelope, then what the velocity moves.
    using Pitch = VoiceShape::PitchEnvelope;
    const auto semitones = [] (double v) { return signedText (v, 1, " st"); };

    addKnob (shape, 1, 62, 56, "Profondeur", "pitch envelope depth", false, linear (-VoiceShape::maxPitchDepth, VoiceShape::maxPitchDepth, 0.1), 0.0,
             semitones, numberIn, [] (const Settings& s) { return (double) s.shape.pitch.depth; },
             [] (Settings& s, double v) { s.shape.pitch.depth = (float) v; });

    struct PitchKnob
    {
        const char* label;
        const char* key;
        float Pitch::*field;
        bool curve;
    };

    const PitchKnob pitchKnobs[] = { { "Attaque", "pitch envelope attack", &Pitch::attack, false },
                                     { "D\xc3\xa9" "clin", "pitch envelope decay", &Pitch::decay, false },
                                     { "Courbe", "pitch envelope curve", &Pitch::curve, true } };
    x = 118;

    for (const auto& k : pitchKnobs)
    {
        const auto field = k.field;
        addKnob (shape, 1, x, 56, u (k.label), k.key, false, k.curve ? linear (0.0, 1.0) : timeRange(), 0.0,
                 k.curve ? std::function<juce::String (double)> (percent) : std::function<juce::String (double)> (seconds),
                 k.curve ? std::function<double (const juce::String&)> (readPercent) : std::function<double (const juce::String&)> (secondsIn),
                 [field] (const Settings& s) { return (double) (s.shape.pitch.*field); },
                 [field] (Settings& s, double v) { s.shape.pitch.*field = (float) v; });
        x += 56;
    }

    using Velocity = VoiceShape::VelocityAmounts;

    struct VelocityKnob
    {
        const char* label;
        const char* key;
        float Velocity::*field;
        double limit, step, scale;
        int decimals;
        const char* unit;
    };

    const VelocityKnob velocityKnobs[] = {
        { "V\xc3\xa9locit\xc3\xa9 \xe2\x86\x92 hauteur", "velocity to pitch", &Velocity::pitch, VoiceShape::maxVelocityPitch, 0.1, 1.0, 1, " st" },
        { "V\xc3\xa9locit\xc3\xa9 \xe2\x86\x92 coupure", "velocity to cutoff", &Velocity::cutoff, VoiceShape::maxVelocityCutoff, 0.01, 1.0, 2, " oct" },
        { "V\xc3\xa9locit\xc3\xa9 \xe2\x86\x92 d\xc3\xa9" "but", "velocity to start", &Velocity::startMs, VoiceShape::maxVelocityStartMs, 0.1, 1.0, 1, " ms" },
        { "V\xc3\xa9locit\xc3\xa9 \xe2\x86\x92 d\xc3\xa9" "clin", "velocity to decay", &Velocity::decay, VoiceShape::maxVelocityDecay, 0.01, 100.0, 0, " %" }
    };
    x = 296;

    for (const auto& k : velocityKnobs)
    {
        const auto field = k.field;
        const auto scale = k.scale;
        const auto decimals = k.decimals;
        const juce::String unit (k.unit);
        addKnob (shape, 1, x, 109, u (k.label), k.key, false, linear (-k.limit, k.limit, k.step), 0.0,
                 [scale, decimals, unit] (double v) { return signedText (v * scale, decimals, unit); },
                 [scale] (const juce::String& t) { return numberIn (t) / scale; },
                 [field] (const Settings& s) { return (double) (s.shape.velocity.*field); },
                 [field] (Settings& s, double v) { s.shape.velocity.*field = (float) v; });
        x += 109;
    }

    // "VOICE", first row: the voice limit, stealing, self-choke, the slot's humanizer share.
    constexpr auto voice = Page::voice;
    constexpr int unlimited = VoiceShape::maxVoiceLimit + 1; // the knob's top: no limit
    addKnob (voice, 0, 0, 70, "Voix", "voice limit", false, linear (1.0, unlimited, 1.0), unlimited,
             [] (double v) { return juce::roundToInt (v) >= unlimited ? juce::String::fromUTF8 ("\xe2\x88\x9e") : juce::String (juce::roundToInt (v)); },
             [] (const juce::String& t) { return t.containsChar (0x221e) || t.retainCharacters ("0123456789").isEmpty() ? (double) unlimited : numberIn (t); },
             [] (const Settings& s) { return s.shape.voices.limit <= 0 ? (double) unlimited : (double) s.shape.voices.limit; },
             [] (Settings& s, double v) { s.shape.voices.limit = juce::roundToInt (v) >= unlimited ? 0 : juce::roundToInt (v); });
    addMenu (voice, 0, 76, 150, u ("Voix vol\xc3\xa9" "e"), "voice stealing", { "La plus ancienne", "La plus faible" },
             [] (const Settings& s) { return s.shape.voices.steal == VoiceShape::Voices::Steal::quietest ? 1 : 0; },
             [] (Settings& s, int i) { s.shape.voices.steal = i == 1 ? VoiceShape::Voices::Steal::quietest : VoiceShape::Voices::Steal::oldest; });
    addToggle (voice, 0, 234, 116, u ("Auto-\xc3\xa9touffement"), "self-choke", false,
               [] (const Settings& s) { return s.shape.voices.selfChoke; }, [] (Settings& s, bool on) { s.shape.voices.selfChoke = on; });
    addKnob (voice, 0, 358, 100, "Humanisation", "humanize", false, linear (0.0, 1.0, 0.01), 1.0, percent, readPercent,
             [] (const Settings& s) { return (double) s.shape.human; }, [] (Settings& s, double v) { s.shape.human = (float) v; });

    // "VOICE", second row: the kit's humanizer.
    addKnob (voice, 1, 122, 84, u ("V\xc3\xa9locit\xc3\xa9"), "Humanize velocity", true, linear (0.0, VoiceShape::Humanizer::maxVelocity, 0.01), 0.0,
             percent, readPercent, [] (const Settings& s) { return (double) s.humanizer.velocity; },
             [] (Settings& s, double v) { s.humanizer.velocity = (float) v; });
    addKnob (voice, 1, 210, 84, u ("D\xc3\xa9" "calage"), "Humanize timing", true, linear (0.0, VoiceShape::Humanizer::maxTimingMs, 0.1), 0.0,
             [] (double v) { return juce::String (v, 1) + " ms"; }, numberIn,
             [] (const Settings& s) { return (double) s.humanizer.timingMs; },
             [] (Settings& s, double v) { s.humanizer.timingMs = (float) v; });
    addToggle (voice, 1, 298, 116, "Avance et retard", "Humanize early and late", true,
               [] (const Settings& s) { return s.humanizer.both; }, [] (Settings& s, bool on) { s.humanizer.both = on; });

    // The tooltips (a screen reader's help) say what a short label leaves out.
    const std::pair<const char*, const char*> tips[] = {
        { "delay", "Enveloppe : d\xc3\xa9lai avant l'attaque" },
        { "attack", "Enveloppe : attaque" },
        { "attack curve", "Courbe de l'attaque, de droite \xc3\xa0 exponentielle" },
        { "hold", "Enveloppe : maintien au niveau plein" },
        { "decay", "Enveloppe : d\xc3\xa9" "clin jusqu'au soutien" },
        { "decay curve", "Courbe du d\xc3\xa9" "clin, de droite \xc3\xa0 exponentielle" },
        { "sustain", "Enveloppe : niveau de soutien" },
        { "release", "Enveloppe : rel\xc3\xa2" "chement apr\xc3\xa8s la fin de la note (Gate)" },
        { "release curve", "Courbe du rel\xc3\xa2" "chement, de droite \xc3\xa0 exponentielle" },
        { "pitch envelope depth", "Enveloppe de hauteur : profondeur en demi-tons" },
        { "pitch envelope attack", "Enveloppe de hauteur : attaque" },
        { "pitch envelope decay", "Enveloppe de hauteur : d\xc3\xa9" "clin" },
        { "pitch envelope curve", "Enveloppe de hauteur : courbe" },
        { "voice limit", "Nombre de voix de l'emplacement (\xe2\x88\x9e : sans limite)" },
        { "humanize", "Part de l'humanisation du kit que prend l'emplacement" },
        { "Humanize velocity", "Humanisation du kit : \xc3\xa9" "cart de v\xc3\xa9locit\xc3\xa9" },
        { "Humanize timing", "Humanisation du kit : \xc3\xa9" "cart de temps, en retard seulement sauf avec \xc2\xab Avance et retard \xc2\xbb" },
    };

    for (auto& k : knobs)
    {
        k->slider.setTooltip (k->label);

        for (const auto& [key, tip] : tips)
            if (k->key == key)
                k->slider.setTooltip (juce::String::fromUTF8 (tip));
    }

    settings = { processor.shapeOf (slot), processor.getHumanizer() };
    retitle();
    showValues();
    setPage (page);
}

DrumShape::~DrumShape() = default;

//==============================================================================
juce::String DrumShape::timeText (double seconds)
{
    if (seconds >= 0.9995) // what would round to "1000 ms"
        return juce::String (seconds, seconds >= 9.995 ? 1 : 2) + " s";

    const auto ms = seconds * 1000.0;
    return ms < 9.95 && ms >= 0.05 ? juce::String (ms, 1) + " ms" : juce::String (juce::roundToInt (ms)) + " ms";
}

juce::String DrumShape::levelText (double gain)
{
    if (gain < 1.0e-5)
        return minus + "inf dB";

    return signedText (20.0 * std::log10 (gain), 1, " dB").replace ("+", "");
}

juce::String DrumShape::latencyText (const VoiceShape::Humanizer& h)
{
    if (! h.both)
        return {};

    return juce::String::fromUTF8 ("Latence annonc\xc3\xa9" "e \xc3\xa0 l'h\xc3\xb4te : ") + juce::String (juce::roundToInt (h.timingMs)) + " ms";
}

//==============================================================================
void DrumShape::setSlot (int newSlot)
{
    slot = newSlot;
    settings = { processor.shapeOf (slot), processor.getHumanizer() };
    retitle();
    showValues();
    repaint();
}

void DrumShape::setPage (Page newPage)
{
    page = newPage;

    for (auto& k : knobs)
        k->slider.setVisible (k->page == page);
    for (auto& t : toggles)
        t->button.setVisible (t->page == page);
    for (auto& m : menus)
        m->box.setVisible (m->page == page);

    repaint();
}

void DrumShape::retitle()
{
    const auto name = DrumProcessor::slotNames[slot];

    for (auto& k : knobs)
        k->slider.setTitle (k->kit ? k->key : name + " " + k->key);
    for (auto& t : toggles)
        t->button.setTitle (t->kit ? t->key : name + " " + t->key);
    for (auto& m : menus)
        m->box.setTitle (name + " " + m->key);
}

void DrumShape::show (const VoiceShape& slotShape, const VoiceShape::Humanizer& humanizer)
{
    const Settings now { slotShape, humanizer };

    if (now.shape == settings.shape && now.humanizer == settings.humanizer)
        return;

    settings = now;
    showValues();
    repaint();

    if (onChange != nullptr)
        onChange();
}

void DrumShape::showValues()
{
    for (auto& k : knobs)
        k->slider.setValue (k->get (settings), juce::dontSendNotification);
    for (auto& t : toggles)
        t->button.setToggleState (t->get (settings), juce::dontSendNotification);
    for (auto& m : menus)
        m->box.setSelectedItemIndex (m->get (settings), juce::dontSendNotification);

    // The mode and curves of an envelope that is off still show, dimmed: they wait for it.
    const bool envelope = settings.shape.envelope.on;

    for (auto& k : knobs)
        if (k->page == Page::shape && k->row == 0)
            k->slider.setAlpha (envelope ? 1.0f : 0.5f);

    for (auto& m : menus)
        if (m->page == Page::shape)
            m->box.setAlpha (envelope ? 1.0f : 0.5f);
}

void DrumShape::write (const std::function<void (Settings&)>& change)
{
    auto next = settings;
    change (next);

    const bool bothChanged = next.humanizer.both != settings.humanizer.both;
    const bool latencyMoved = next.humanizer.both && next.humanizer.timingMs != settings.humanizer.timingMs;

    // What the processor keeps is the same valid() of it: no need to take its lock again to read it back.
    next = { VoiceShape::valid (next.shape), VoiceShape::valid (next.humanizer) };

    if (next.shape != settings.shape)
        processor.setShape (slot, next.shape);

    if (next.humanizer != settings.humanizer)
        processor.setHumanizer (next.humanizer);

    settings = next;
    showValues();
    repaint();

    if ((bothChanged || latencyMoved) && onStatus != nullptr)
        onStatus (settings.humanizer.both ? latencyText (settings.humanizer)
                                          : juce::String::fromUTF8 ("Aucune latence annonc\xc3\xa9" "e \xc3\xa0 l'h\xc3\xb4te"));

    if (onChange != nullptr)
        onChange();
}

std::vector<juce::Component*> DrumShape::controls()
{
    // Row by row, left to right, as they are read.
    struct Placed
    {
        juce::Component* control;
        Page page;
        int row, x;
    };

    std::vector<Placed> placed;

    for (auto& k : knobs)
        placed.push_back ({ &k->slider, k->page, k->row, k->x });
    for (auto& t : toggles)
        placed.push_back ({ &t->button, t->page, t->row, t->x });
    for (auto& m : menus)
        placed.push_back ({ &m->box, m->page, m->row, m->x });

    std::stable_sort (placed.begin(), placed.end(), [] (const Placed& a, const Placed& b)
                      { return std::make_tuple ((int) a.page, a.row, a.x) < std::make_tuple ((int) b.page, b.row, b.x); });

    std::vector<juce::Component*> result;

    for (const auto& p : placed)
        result.push_back (p.control);

    return result;
}

juce::Slider* DrumShape::knob (const juce::String& key)
{
    for (auto& k : knobs)
        if (k->key == key)
            return &k->slider;

    return nullptr;
}

//==============================================================================
void DrumShape::resized()
{
    for (auto& k : knobs)
        k->slider.setBounds (k->x + (k->width - knobSize) / 2, k->row * rowHeight + labelHeight, knobSize, knobSize - 1);

    for (auto& t : toggles)
        t->button.setBounds (t->x + (t->width - 46) / 2, t->row * rowHeight + labelHeight + 6, 46, 24);

    for (auto& m : menus)
        m->box.setBounds (m->x + 2, m->row * rowHeight + labelHeight + 6, m->width - 4, 24);
}

void DrumShape::paint (juce::Graphics& g)
{
    const auto ink = look.ink();
    const auto labelFont = DrumLook::font (11.0f, juce::Font::bold);
    const auto valueFont = DrumLook::font (11.0f);

    auto label = [&] (int row, int x, int width, const juce::String& text, float alpha)
    {
        g.setColour (ink.withAlpha (alpha));
        g.setFont (labelFont);
        g.drawFittedText (text, x, row * rowHeight, width, labelHeight, juce::Justification::centred, 1, 0.7f);
    };

    for (auto& k : knobs)
    {
        if (k->page != page)
            continue;

        const auto alpha = k->slider.getAlpha();
        label (k->row, k->x, k->width, k->label, alpha);
        g.setColour (ink.withAlpha (0.8f * alpha));
        g.setFont (valueFont);
        g.drawText (k->slider.getTextFromValue (k->slider.getValue()), k->x, k->row * rowHeight + labelHeight + knobSize - 1,
                    k->width, labelHeight, juce::Justification::centred, true);
    }

    for (auto& t : toggles)
        if (t->page == page)
            label (t->row, t->x, t->width, t->label, 1.0f);

    for (auto& m : menus)
        if (m->page == page)
            label (m->row, m->x, m->width, m->label, m->box.getAlpha());

    g.setColour (ink);
    g.setFont (DrumLook::font (12.5f, juce::Font::bold));

    for (const auto& c : captions)
        if (c.page == page)
            g.drawFittedText (juce::String::fromUTF8 (c.text), c.x, c.row * rowHeight, c.width - 4, rowHeight - 6, juce::Justification::centred, 2, 1.0f);

    // A thin line between the rows' groups.
    g.setColour (ink.withAlpha (0.3f));

    if (page == Page::shape)
    {
        g.drawVerticalLine (159, 4.0f, (float) rowHeight - 6.0f);
        g.drawVerticalLine (291, (float) rowHeight + 4.0f, (float) rowHeight * 2.0f - 6.0f);
    }
    else
    {
        g.drawVerticalLine (119, (float) rowHeight + 4.0f, (float) rowHeight * 2.0f - 6.0f);
    }

    if (page == Page::voice && settings.humanizer.both)
    {
        g.setColour (look.accent);
        g.setFont (DrumLook::font (13.0f, juce::Font::bold));
        g.drawFittedText (latencyText (settings.humanizer), 420, rowHeight + 8, 312, rowHeight - 20, juce::Justification::centredLeft, 2, 0.8f);
    }
}
