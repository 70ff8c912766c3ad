#include "state/ShapeText.h"

#include "state/SafeText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
using Envelope = VoiceShape::Envelope;

/** The words of a text: "name:value" pairs by name (the first of a name wins), and the
    words without a colon. Within reason for any text: a document may hold anything. */
struct Words
{
    explicit Words (const juce::String& text)
    {
        auto tokens = juce::StringArray::fromTokens (text.substring (0, 4000), " \t\r\n", "");
        tokens.removeEmptyStrings();

        for (const auto& token : tokens)
        {
            if (token.containsChar (':'))
                pairs.emplace (token.upToFirstOccurrenceOf (":", false, false), token.fromFirstOccurrenceOf (":", false, false));
            else
                flags.add (token);
        }
    }

    /** The value of `name`, or `fallback` when it is missing or not a number (the
        framework's "nan", or a text without a digit that is not an infinity). */
    float number (const char* name, float fallback) const
    {
        const auto it = pairs.find (name);

        if (it == pairs.end())
            return fallback;

        const auto text = SafeText::withBoundedExponents (it->second.trim());
        const auto lower = text.toLowerCase();

        if (! text.containsAnyOf ("0123456789") && ! lower.startsWith ("inf") && ! lower.startsWith ("-inf") && ! lower.startsWith ("+inf"))
            return fallback;

        const auto value = text.getDoubleValue();
        return std::isnan (value) ? fallback : (float) value; // beyond a float: an infinity, brought in later
    }

    juce::String word (const char* name) const
    {
        const auto it = pairs.find (name);
        return it == pairs.end() ? juce::String() : it->second;
    }

    bool has (const char* flag) const { return flags.contains (flag); }

    std::map<juce::String, juce::String> pairs;
    juce::StringArray flags;
};

/** Words written only where they are not the default. */
struct Writer
{
    void add (const char* name, float value, float fallback)
    {
        if (value != fallback)
            words.add (juce::String (name) + ":" + ShapeText::number (value));
    }

    void add (const char* name, const char* value) { words.add (juce::String (name) + ":" + value); }

    juce::String text() const { return words.joinIntoString (" "); }

    juce::StringArray words;
};
} // namespace

juce::String ShapeText::number (float value)
{
    if (! std::isfinite (value))
        return value > 0.0f ? "inf" : (value < 0.0f ? "-inf" : "nan"); // never written by valid values

    char text[48];
    int digits = 1;

    for (; digits < 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);

        if (std::strtof (text, nullptr) == value)
            break;
    }

    std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);

    // Plain decimals for the values a shape holds ("10", not "1e+01").
    if (const auto size = std::abs (value); std::strchr (text, 'e') != nullptr && size >= 1.0e-4f && size < 1.0e7f)
    {
        const int decimals = juce::jmax (0, digits - 1 - (int) std::floor (std::log10 (size)));
        std::snprintf (text, sizeof (text), "%.*f", decimals, (double) value);
    }

    return juce::String (text);
}

//==============================================================================
juce::String ShapeText::envelopeText (const Envelope& e)
{
    if (e.isDefault())
        return {};

    const Envelope d;
    Writer w;
    w.words.add (e.mode == Envelope::Mode::gate ? "gate" : "oneshot");

    if (! e.on)
        w.words.add ("off");

    w.add ("delay", e.delay, d.delay);
    w.add ("attack", e.attack, d.attack);
    w.add ("hold", e.hold, d.hold);
    w.add ("decay", e.decay, d.decay);
    w.add ("sustain", e.sustain, d.sustain);
    w.add ("release", e.release, d.release);
    w.add ("attackCurve", e.attackCurve, d.attackCurve);
    w.add ("decayCurve", e.decayCurve, d.decayCurve);
    w.add ("releaseCurve", e.releaseCurve, d.releaseCurve);
    return w.text();
}

Envelope ShapeText::envelopeFromText (const juce::String& text)
{
    const Words words (text);
    const Envelope d;
    Envelope e;
    e.on = ! words.has ("off");
    e.mode = words.has ("gate") ? Envelope::Mode::gate : Envelope::Mode::oneShot;
    e.delay = words.number ("delay", d.delay);
    e.attack = words.number ("attack", d.attack);
    e.hold = words.number ("hold", d.hold);
    e.decay = words.number ("decay", d.decay);
    e.sustain = words.number ("sustain", d.sustain);
    e.release = words.number ("release", d.release);
    e.attackCurve = words.number ("attackCurve", d.attackCurve);
    e.decayCurve = words.number ("decayCurve", d.decayCurve);
    e.releaseCurve = words.number ("releaseCurve", d.releaseCurve);
    return VoiceShape::valid (e);
}

//==============================================================================
namespace
{
const juce::Identifier envelopeAttribute { "envelope" }, pitchAttribute { "pitchEnvelope" },
    velocityAttribute { "velocityTo" }, voicesAttribute { "voices" }, humanAttribute { "human" };

void setOrRemove (juce::ValueTree& element, const juce::Identifier& name, const juce::String& text)
{
    if (text.isEmpty())
        element.removeProperty (name, nullptr);
    else
        element.setProperty (name, text, nullptr);
}
} // namespace

void ShapeText::writeShape (juce::ValueTree& element, const VoiceShape& s)
{
    const VoiceShape d;
    setOrRemove (element, envelopeAttribute, envelopeText (s.envelope));

    Writer pitch;
    pitch.add ("depth", s.pitch.depth, d.pitch.depth);
    pitch.add ("attack", s.pitch.attack, d.pitch.attack);
    pitch.add ("decay", s.pitch.decay, d.pitch.decay);
    pitch.add ("curve", s.pitch.curve, d.pitch.curve);
    setOrRemove (element, pitchAttribute, pitch.text());

    Writer velocity;
    velocity.add ("pitch", s.velocity.pitch, d.velocity.pitch);
    velocity.add ("cutoff", s.velocity.cutoff, d.velocity.cutoff);
    velocity.add ("startMs", s.velocity.startMs, d.velocity.startMs);
    velocity.add ("decay", s.velocity.decay, d.velocity.decay);
    setOrRemove (element, velocityAttribute, velocity.text());

    Writer voices;
    voices.add ("limit", (float) s.voices.limit, (float) d.voices.limit);

    if (s.voices.steal == VoiceShape::Voices::Steal::quietest)
        voices.add ("steal", "quietest");

    if (s.voices.selfChoke)
        voices.add ("selfChoke", "1");

    setOrRemove (element, voicesAttribute, voices.text());
    setOrRemove (element, humanAttribute, s.human != d.human ? number (s.human) : juce::String());
}

VoiceShape ShapeText::readShape (const juce::ValueTree& element)
{
    const VoiceShape d;
    VoiceShape s;

    if (element.hasProperty (envelopeAttribute))
        s.envelope = envelopeFromText (element.getProperty (envelopeAttribute).toString());

    const Words pitch (element.getProperty (pitchAttribute).toString());
    s.pitch.depth = pitch.number ("depth", d.pitch.depth);
    s.pitch.attack = pitch.number ("attack", d.pitch.attack);
    s.pitch.decay = pitch.number ("decay", d.pitch.decay);
    s.pitch.curve = pitch.number ("curve", d.pitch.curve);

    const Words velocity (element.getProperty (velocityAttribute).toString());
    s.velocity.pitch = velocity.number ("pitch", d.velocity.pitch);
    s.velocity.cutoff = velocity.number ("cutoff", d.velocity.cutoff);
    s.velocity.startMs = velocity.number ("startMs", d.velocity.startMs);
    s.velocity.decay = velocity.number ("decay", d.velocity.decay);

    const Words voices (element.getProperty (voicesAttribute).toString());
    const auto limit = voices.number ("limit", 0.0f);
    s.voices.limit = limit >= (float) VoiceShape::maxVoiceLimit ? VoiceShape::maxVoiceLimit : (limit > 0.0f ? (int) std::lround (limit) : 0);
    s.voices.steal = voices.word ("steal") == "quietest" ? VoiceShape::Voices::Steal::quietest : VoiceShape::Voices::Steal::oldest;
    s.voices.selfChoke = voices.number ("selfChoke", 0.0f) != 0.0f;

    const Words human ("human:" + element.getProperty (humanAttribute).toString());
    s.human = element.hasProperty (humanAttribute) ? human.number ("human", d.human) : d.human;
    return VoiceShape::valid (s);
}

//==============================================================================
juce::String ShapeText::humanizerText (const VoiceShape::Humanizer& h)
{
    const VoiceShape::Humanizer d;
    Writer w;
    w.add ("velocity", h.velocity, d.velocity);
    w.add ("timingMs", h.timingMs, d.timingMs);

    if (h.both)
        w.add ("both", "1");

    return w.text();
}

VoiceShape::Humanizer ShapeText::humanizerFromText (const juce::String& text)
{
    const Words words (text);
    VoiceShape::Humanizer h;
    h.velocity = words.number ("velocity", h.velocity);
    h.timingMs = words.number ("timingMs", h.timingMs);
    h.both = words.number ("both", 0.0f) != 0.0f;
    return VoiceShape::valid (h);
}
