#include "state/SfzKit.h"

#include "engine/DrumProcessor.h"
#include "state/SafeText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

namespace
{
using Opcodes = std::map<juce::String, juce::String>;

/** The lines of a text, cut at "\n", "\r\n" or "\r", each given to `line` without its end. */
template <typename Line>
void forEachLine (const std::string& text, Line&& line)
{
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find_first_of ("\r\n", start);

        if (end == std::string::npos)
            end = text.size();

        line (std::string_view (text).substr (start, end - start));
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}

/** The text of a file, as UTF-8, with its #include lines replaced by the included files'
    text. A file already being included, a missing one, or one too deep is left out and
    named in the kit. Built in one string, so that it takes time in proportion to its length. */
void expandIncludes (const juce::File& file, const juce::String& name, const juce::File& folder,
                     juce::Array<juce::File>& open, juce::int64& bytes, KitImport& kit, std::string& result)
{
    if (open.size() >= SfzKit::maxIncludeDepth || open.contains (file) || ! file.existsAsFile()
        || bytes + file.getSize() > SfzKit::maxFileBytes)
    {
        kit.addMissing (name);
        return;
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
    {
        kit.addMissing (name);
        return;
    }

    open.add (file);
    bytes += (juce::int64) data.getSize();
    const auto text = SafeText::decode (data).toStdString();
    result.reserve (result.size() + text.size() + 1);

    forEachLine (text, [&] (std::string_view line)
    {
        const auto first = line.find_first_not_of (" \t\v\f");

        if (first != std::string_view::npos && line.substr (first, 8) == "#include")
        {
            const auto rest = juce::String::fromUTF8 (line.data() + first, (int) (line.size() - first));
            const auto included = rest.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            expandIncludes (KitImport::resolve (folder, included), included, folder, open, bytes, kit, result);
        }
        else
            result.append (line);

        result += '\n';
    });

    open.removeLast();
}

/** The text without its comments: from "//" to the end of the line, and between slash-star and star-slash. */
std::string withoutComments (const std::string& text)
{
    std::string result;
    result.reserve (text.size());

    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')
        {
            i = text.find ('\n', i);

            if (i == std::string::npos)
                break;
        }
        else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*')
        {
            const auto close = text.find ("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 2;
            result += ' ';
        }
        else
            result += text[i++];
    }

    return result;
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/** Letters, digits, '_' and '$' (and every byte of a character beyond ASCII). */
bool isNameChar (char c) noexcept
{
    const auto u = (unsigned char) c;
    return u >= 0x80 || juce::CharacterFunctions::isLetterOrDigit ((char) u) || c == '_' || c == '$';
}

/** Where an opcode's value ends: at the end of the line, and for any opcode but `sample`
    at the first blank; a sample's name may hold blanks, up to the next "name=" or header. */
size_t valueEnd (std::string_view line, size_t start, bool sample)
{
    auto end = start;

    while (end < line.size() && (sample || ! isBlank (line[end])) && line[end] != '<')
    {
        if (sample && isBlank (line[end]))
        {
            auto next = end;

            while (next < line.size() && isBlank (line[next]))
                ++next;

            auto name = next;

            while (name < line.size() && isNameChar (line[name]))
                ++name;

            if (name > next && name < line.size() && line[name] == '=')
                break;
        }

        ++end;
    }

    while (end > start && isBlank (line[end - 1]))
        --end;

    return end;
}

/** A whole number within the range, or `fallback` when the text is not one. */
int integer (const Opcodes& opcodes, const char* name, int fallback, int low, int high)
{
    const auto it = opcodes.find (name);

    if (it == opcodes.end())
        return fallback;

    const auto text = it->second.trim();
    const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;

    // "2.5" and "abc" give the fallback. The length limit keeps the number within 64 bits, so the
    // clamp below works on the true value and not on an overflowed one.
    if (digits.isEmpty() || digits.length() > 12 || ! digits.containsOnly ("0123456789"))
        return fallback;

    return (int) juce::jlimit ((juce::int64) low, (juce::int64) high, text.getLargeIntValue());
}

float decimal (const Opcodes& opcodes, const char* name, float fallback, float low, float high)
{
    const auto it = opcodes.find (name);

    if (it == opcodes.end())
        return fallback;

    const auto text = SafeText::withBoundedExponents (it->second.trim());
    const auto value = text.getFloatValue();

    // Text without a digit would read as 0, so it is turned away here; "1e999" reads as infinity
    // and gives the fallback too, rather than the upper limit.
    if (! text.containsAnyOf ("0123456789") || ! std::isfinite (value))
        return fallback;

    return juce::jlimit (low, high, value);
}

int note (const Opcodes& opcodes, const char* name, int fallback)
{
    const auto it = opcodes.find (name);

    if (it == opcodes.end())
        return fallback;

    const auto n = SfzKit::noteNumber (it->second);
    return n >= 0 ? n : fallback;
}

const juce::StringArray& knownOpcodes()
{
    static const juce::StringArray names { "sample", "default_path", "key", "lokey", "hikey", "pitch_keycenter",
                                           "pitch_keytrack", "lovel", "hivel", "seq_length", "seq_position",
                                           "lorand", "hirand", "group", "off_by", "volume", "pan", "tune",
                                           "transpose", "amp_veltrack", "offset", "end", "loop_start", "loop_end",
                                           "loopstart", "loopend" };
    return names;
}

/** A region's loop_mode, trimmed, or empty. */
juce::String loopMode (const Opcodes& r)
{
    return r.count ("loop_mode") != 0 ? r.at ("loop_mode").trim() : juce::String();
}

bool asksForLoop (const Opcodes& r)
{
    return loopMode (r) == "loop_continuous" || loopMode (r) == "loop_sustain";
}

/** A region's loop points, its end the loop's last frame (the format counts it in), its start
    0 unless given; the end -1 (no loop) unless given, or before the start. */
std::pair<juce::int64, juce::int64> loopPoints (const Opcodes& r)
{
    const auto point = [&r] (const char* name, const char* alias, int fallback)
    {
        return integer (r, r.count (name) != 0 ? name : alias, fallback, 0, INT_MAX);
    };

    const juce::int64 first = point ("loop_start", "loopstart", 0), last = point ("loop_end", "loopend", -1);
    return { first, last >= first ? last : -1 };
}

/** Whether a region loops: it asks for a loop and gives its end. */
bool loops (const Opcodes& r)
{
    return asksForLoop (r) && loopPoints (r).second >= 0;
}

/** amp_velcurve_0 to amp_velcurve_127: one point of a region's velocity curve. */
int velocityCurvePoint (const juce::String& name)
{
    static const juce::String prefix ("amp_velcurve_");

    if (! name.startsWith (prefix))
        return -1;

    const auto number = name.substring (prefix.length());
    return number.isNotEmpty() && number.length() <= 3 && number.containsOnly ("0123456789") && number.getIntValue() <= 127
             ? number.getIntValue() : -1;
}

//==============================================================================
// The controllers: loccN/hiccN ranges, on_loccN/on_hiccN triggers, set_ccN initial values,
// keyswitches (sw_*), release strokes, off_mode/off_time, silent regions and labels.

const juce::StringArray& controlOpcodes()
{
    static const juce::StringArray names { "sw_lokey", "sw_hikey", "sw_last", "sw_lolast", "sw_hilast", "sw_default",
                                           "trigger", "off_mode", "off_time", "group_label", "region_label" };
    return names;
}

/** N of an opcode `prefix`N with N in 0-127 ("locc4": 4), or -1. */
int controllerOf (const juce::String& name, const char* prefix)
{
    if (! name.startsWith (prefix))
        return -1;

    const auto number = name.substring ((int) std::strlen (prefix));
    return number.isNotEmpty() && number.length() <= 3 && number.containsOnly ("0123456789") && number.getIntValue() <= 127
             ? number.getIntValue() : -1;
}

bool isControlOpcode (const juce::String& name)
{
    return controlOpcodes().contains (name) || controllerOf (name, "locc") >= 0 || controllerOf (name, "hicc") >= 0
        || controllerOf (name, "on_locc") >= 0 || controllerOf (name, "on_hicc") >= 0 || controllerOf (name, "set_cc") >= 0;
}

/** A region's fade when choked, off_mode's: "fast" a few milliseconds, "time" off_time, "normal"
    its release where it gives one; 0 for the kit's choke time. */
constexpr float fastOffMs = 6.0f;

// The format's release when a region gives none: a millisecond, so that a note-off fades.
constexpr float defaultRelease = 0.001f;

float offMsOf (const Opcodes& r)
{
    const auto mode = r.count ("off_mode") != 0 ? r.at ("off_mode").trim().toLowerCase() : juce::String();

    if (mode == "fast")
        return fastOffMs;

    if (mode == "time")
        return decimal (r, "off_time", 0.0f, 0.0f, 10.0f) * 1000.0f;

    if (mode == "normal")
        return decimal (r, "ampeg_release", 0.0f, 0.0f, 10.0f) * 1000.0f;

    return 0.0f;
}

/** The controller ranges, trigger, fade, silence and label of one region, into its layer;
    its keyswitches into the kit. */
void readControls (const Opcodes& r, KitImport::Layer& layer, KitImport& kit)
{
    using Control = KitImport::Layer::Control;
    std::map<int, Control> ranges; // by controller, ascending
    Control start;

    for (const auto& [name, value] : r)
    {
        if (const int n = controllerOf (name, "locc"); n >= 0)
            ranges[n].low = integer (r, name.toRawUTF8(), 0, 0, 127);
        else if (const int h = controllerOf (name, "hicc"); h >= 0)
            ranges[h].high = integer (r, name.toRawUTF8(), 127, 0, 127);
        else if (const int o = controllerOf (name, "on_locc"); o >= 0 && start.number < 0)
            start.number = o;
        else if (const int p = controllerOf (name, "on_hicc"); p >= 0 && start.number < 0)
            start.number = p;
    }

    // A range of 0-127 asks for nothing; the first few others, in controller order.
    size_t count = 0;

    for (auto& [number, range] : ranges)
        if ((range.low > 0 || range.high < 127) && count < layer.controls.size())
            layer.controls[count++] = { number, range.low, juce::jmax (range.low, range.high) };

    // The articulation: the last keyswitch pressed (or a range of them).
    const int last = note (r, "sw_last", -1);
    const int lowLast = note (r, "sw_lolast", last), highLast = note (r, "sw_hilast", last >= 0 ? last : lowLast);

    if (lowLast >= 0 && highLast >= lowLast && count < layer.controls.size())
        layer.controls[count++] = { DrumProcessor::keyswitchController, lowLast, highLast };

    const int lowSwitch = note (r, "sw_lokey", -1), highSwitch = note (r, "sw_hikey", lowSwitch);

    for (int k = lowSwitch; k >= 0 && k <= highSwitch; ++k)
        kit.keyswitches.insert (k);

    for (int k = juce::jmax (0, lowLast); lowSwitch < 0 && lowLast >= 0 && k <= highLast; ++k)
        kit.keyswitches.insert (k); // no range given: the region's own keyswitches

    if (const int first = note (r, "sw_default", -1); first >= 0)
        kit.initialControllers.emplace (DrumProcessor::keyswitchController, first);

    // What starts it: a controller entering its range, the note-off, or the note-on.
    const auto trigger = r.count ("trigger") != 0 ? r.at ("trigger").trim().toLowerCase() : juce::String();

    if (trigger == "release" || trigger == "release_key")
    {
        layer.trigger = KitImport::Layer::Trigger::release;
    }
    else if (start.number >= 0)
    {
        const auto n = juce::String (start.number);
        start.low = integer (r, ("on_locc" + n).toRawUTF8(), 0, 0, 127);
        start.high = juce::jmax (start.low, integer (r, ("on_hicc" + n).toRawUTF8(), 127, -1, 127));
        layer.trigger = KitImport::Layer::Trigger::controller;
        layer.start = start;
    }

    layer.offMs = offMsOf (r);

    for (const auto* label : { "region_label", "group_label" })
        if (layer.label.isEmpty() && r.count (label) != 0)
            layer.label = r.at (label).trim().substring (0, 200);
}

// How a region shapes its voices: the amplitude and pitch envelopes, what the velocity
// moves, the voice limits and the random spreads.
const juce::StringArray& shapeOpcodes()
{
    static const juce::StringArray names { "ampeg_delay", "ampeg_attack", "ampeg_hold", "ampeg_decay", "ampeg_sustain",
                                           "ampeg_release", "ampeg_attack_shape", "ampeg_decay_shape", "ampeg_release_shape",
                                           "loop_mode", "pitcheg_delay", "pitcheg_attack", "pitcheg_hold", "pitcheg_decay",
                                           "pitcheg_sustain", "pitcheg_release", "pitcheg_depth", "pitch_veltrack",
                                           "cutoff", "resonance", "fil_type", "fil_veltrack", "offset_veltrack",
                                           "amp_random", "pitch_random", "note_polyphony", "polyphony", "note_selfmask" };
    return names;
}

/** A region's amplitude envelope: off unless it sets an ampeg_ opcode or loops (which a
    held note plays), so that a kit without them plays as its samples always did.
    "One shot" for loop_mode=one_shot, else "Gate", the
    format's note-off. As the format's first version plays it, the attack rises in a straight
    line and the decay and release fall by a constant factor, e^-8 over their time (the decay
    stopping at the sustain level); a _shape of its own bends its segment: 0 straight, -10.36
    the constant factor's (our steepest curve), positive ones (slow at first) straight. */
VoiceShape::Envelope ampEnvelope (const Opcodes& r)
{
    VoiceShape::Envelope e;

    if (std::none_of (r.begin(), r.end(), [] (const auto& o) { return o.first.startsWith ("ampeg_"); }) && ! loops (r))
        return e;

    auto shaped = [&r] (const char* name, float fallback)
    {
        return r.count (name) == 0 ? fallback : juce::jlimit (0.0f, 1.0f, -decimal (r, name, 0.0f, -100.0f, 100.0f) / 10.3616f);
    };

    e.on = true;
    e.mode = r.count ("loop_mode") != 0 && r.at ("loop_mode").trim() == "one_shot" ? VoiceShape::Envelope::Mode::oneShot
                                                                                    : VoiceShape::Envelope::Mode::gate;
    e.delay = decimal (r, "ampeg_delay", 0.0f, 0.0f, 100.0f);
    e.attack = decimal (r, "ampeg_attack", 0.0f, 0.0f, 100.0f);
    e.hold = decimal (r, "ampeg_hold", 0.0f, 0.0f, 100.0f);
    e.sustain = decimal (r, "ampeg_sustain", 100.0f, 0.0f, 100.0f) / 100.0f;
    e.release = decimal (r, "ampeg_release", defaultRelease, 0.0f, 100.0f);
    e.attackCurve = shaped ("ampeg_attack_shape", 0.0f);
    e.releaseCurve = shaped ("ampeg_release_shape", 1.0f);

    const auto decay = decimal (r, "ampeg_decay", 0.0f, 0.0f, 100.0f);

    if (r.count ("ampeg_decay_shape") != 0)
    {
        e.decay = decay;
        e.decayCurve = shaped ("ampeg_decay_shape", 1.0f);
    }
    else
        KitImport::fallTo (e.sustain, decay, 8.0f, e.decay, e.decayCurve);

    return VoiceShape::valid (e);
}

/** What a region gives the instrument it starts besides its envelope; what cannot be
    played is named in the kit's leftOut. */
void readInstrumentShape (const Opcodes& r, KitImport::Instrument& instrument, KitImport& kit)
{
    auto& shape = instrument.shape;

    // The pitch envelope: depth in cents, attack and decay (bending back from the depth by a
    // constant factor, as the amplitude's decay does); a full sustain stays at the depth.
    shape.pitch.depth = decimal (r, "pitcheg_depth", 0.0f, -12000.0f, 12000.0f) / 100.0f;

    if (shape.pitch.depth != 0.0f)
    {
        const auto sustain = decimal (r, "pitcheg_sustain", 0.0f, 0.0f, 100.0f);
        shape.pitch.attack = decimal (r, "pitcheg_attack", 0.0f, 0.0f, 100.0f);
        shape.pitch.decay = sustain >= 100.0f ? VoiceShape::maxSeconds : decimal (r, "pitcheg_decay", 0.0f, 0.0f, 100.0f);
        shape.pitch.curve = sustain >= 100.0f || shape.pitch.decay == 0.0f ? 0.0f : 1.0f;

        if ((sustain > 0.0f && sustain < 100.0f) || decimal (r, "pitcheg_delay", 0.0f, 0.0f, 100.0f) > 0.0f
            || decimal (r, "pitcheg_hold", 0.0f, 0.0f, 100.0f) > 0.0f || decimal (r, "pitcheg_release", 0.0f, 0.0f, 100.0f) > 0.0f)
            kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("d\xc3\xa9lai, tenue, maintien et rel\xc3\xa2" "chement de l'enveloppe de hauteur"));
    }

    // Velocity: pitch in cents at 127, as ours; the cutoff's cents from velocity 0 up,
    // ours from 127 down: the slot's cutoff is the one at 127.
    shape.velocity.pitch = decimal (r, "pitch_veltrack", 0.0f, -9600.0f, 9600.0f) / 100.0f;

    const auto filterType = r.count ("fil_type") != 0 ? r.at ("fil_type").trim() : juce::String ("lpf_2p");

    if (const auto cutoff = decimal (r, "cutoff", 0.0f, 0.0f, 1.0e6f); cutoff > 0.0f)
    {
        if (filterType.startsWith ("lpf"))
        {
            const auto octaves = decimal (r, "fil_veltrack", 0.0f, -9600.0f, 9600.0f) / 1200.0f;
            instrument.cutoff = juce::jlimit (20.0f, 20000.0f, cutoff * std::exp2 (octaves));
            shape.velocity.cutoff = octaves;
            // The format's resonance is the peak in dB, as the SoundFont's filter Q.
            const auto q = 0.707f * juce::Decibels::decibelsToGain (decimal (r, "resonance", 0.0f, 0.0f, 40.0f));
            instrument.resonance = juce::jlimit (0.0f, 1.0f, (q - 0.707f) / (5.0f - 0.707f));
        }
        else
            kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("filtres autres que passe-bas"));
    }

    // At velocity 127 the offset is offset + offset_veltrack (the layers' start): softer
    // strokes start that much earlier, all of it at velocity 0.
    instrument.startVelocityFrames = -(float) integer (r, "offset_veltrack", 0, -100000000, 100000000);

    // A voice limit of the key's own or of its group, the smaller; beyond what the engine
    // plays at once, none. A note that may not mask itself leaves its louder voices alone.
    int limit = 0;

    for (const auto* name : { "note_polyphony", "polyphony" })
        if (const auto n = integer (r, name, 0, 0, INT_MAX); n > 0)
            limit = limit == 0 ? n : juce::jmin (limit, n);

    shape.voices.limit = limit < VoiceShape::maxVoiceLimit ? limit : 0;

    if (shape.voices.limit > 0 && r.count ("note_selfmask") != 0 && r.at ("note_selfmask").trim() == "off")
        shape.voices.steal = VoiceShape::Voices::Steal::quietest;

    if (decimal (r, "pitch_random", 0.0f, 0.0f, 9600.0f) > 0.0f)
        kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("hauteur al\xc3\xa9" "atoire"));

    shape = VoiceShape::valid (shape);
}

/** amp_random (dB, drawn between 0 and it) as the humanizer's velocity spread: the level's
    spread as its standard deviation, through the slope of the instrument's velocity curve
    at full level (2 for the format's square, 1 for a straight line, times its tracking).
    The kit takes the widest; each instrument its share of it. */
void spreadAmpRandom (const std::vector<float>& randomDb, size_t first, KitImport& kit)
{
    std::vector<float> spreads (randomDb.size(), 0.0f);
    float widest = 0.0f;

    for (size_t i = 0; i < randomDb.size() && first + i < kit.instruments.size(); ++i)
    {
        const auto& instrument = kit.instruments[first + i];
        const auto slope = (instrument.squaredCurve ? 2.0f : 1.0f) * instrument.velocityTracking;

        if (randomDb[i] <= 0.0f)
            continue;

        if (slope <= 0.0f)
        {
            kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("volume al\xc3\xa9" "atoire sans v\xc3\xa9locit\xc3\xa9"));
            continue;
        }

        const auto levelSpread = randomDb[i] / std::sqrt (12.0f) * std::log (10.0f) / 20.0f;
        spreads[i] = juce::jmin (VoiceShape::Humanizer::maxVelocity, levelSpread / slope);
        widest = juce::jmax (widest, spreads[i]);
    }

    if (widest <= 0.0f)
        return;

    kit.humanizer.velocity = widest;

    for (size_t i = 0; i < spreads.size() && first + i < kit.instruments.size(); ++i)
        kit.instruments[first + i].shape.human = spreads[i] / widest;
}
//==============================================================================

bool isKnownOpcode (const juce::String& name)
{
    return knownOpcodes().contains (name) || velocityCurvePoint (name) >= 0 || isControlOpcode (name)
        || shapeOpcodes().contains (name);
}

/** The group numbers that off_by links, each to its choke group (1 to 8). */
struct ChokeGroups
{
    std::map<juce::int64, juce::int64> parent;

    juce::int64 root (juce::int64 g)
    {
        while (parent[g] != g)
            g = parent[g];

        return g;
    }

    // emplace leaves a known group's parent as it is, so links add up: 1 with 2, then 2 with 3,
    // puts all three under root 3. Linking two groups that already share a root changes nothing.
    void link (juce::int64 a, juce::int64 b)
    {
        parent.emplace (a, a);
        parent.emplace (b, b);
        parent[root (a)] = root (b);
    }

    std::map<juce::int64, int> numbers;

    // The links must all be made before the first call, since numbers are kept by root and a later
    // link could change the root. Numbers go out from 1 in order of asking; a group that no off_by
    // touches gets 0, and so does a ninth set.
    int of (juce::int64 group)
    {
        if (parent.count (group) == 0)
            return 0;

        const auto r = root (group);
        const auto next = (int) numbers.size() + 1;
        const auto n = numbers.emplace (r, next).first->second;
        return n <= KitImport::maxChokeGroups ? n : 0;
    }
};

} // namespace

//==============================================================================
int SfzKit::noteNumber (const juce::String& input)
{
    const auto text = input.trim().toLowerCase();

    if (text.isEmpty() || text.length() > 5)
        return -1;

    if (text.containsOnly ("0123456789"))
        return text.getIntValue() <= 127 ? text.getIntValue() : -1;

    // The index of each letter is its distance from C in semitones, the blanks standing for the
    // black keys: "c#3" is 12 * 4 + 0 + 1 = 49, and "bb3" is 48 + 11 - 1 = 58.
    const int letter = juce::String ("c d ef g a b").indexOfChar (text[0]);

    if (letter < 0 || text[0] == ' ')
        return -1;

    auto rest = text.substring (1);
    int accidental = 0;

    if (rest.startsWithChar ('#'))
        accidental = 1;
    else if (rest.startsWithChar ('b'))
        accidental = -1;

    rest = rest.substring (accidental != 0 ? 1 : 0);
    const auto digits = rest.startsWithChar ('-') ? rest.substring (1) : rest;

    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return -1;

    const int n = 12 * (rest.getIntValue() + 1) + letter + accidental;
    return n >= 0 && n <= 127 ? n : -1;
}

void SfzKit::read (const juce::File& file, KitImport& kit)
{
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
    {
        kit.error = "Fichier SFZ illisible";
        return;
    }

    juce::Array<juce::File> open;
    juce::int64 bytes = 0;
    std::string text;
    expandIncludes (file, file.getFileName(), file.getParentDirectory(), open, bytes, kit, text);
    parseText (text, file.getParentDirectory(), kit);

    if (kit.error.isEmpty())
        kit.name = file.getFileNameWithoutExtension();
}

void SfzKit::parse (const juce::String& input, const juce::File& folder, KitImport& kit)
{
    parseText (input.toStdString(), folder, kit);
}

void SfzKit::parseText (const std::string& input, const juce::File& folder, KitImport& kit)
{
    // #define first, over the whole text in order: a variable holds from its line on.
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> defines; // longest names first

    forEachLine (withoutComments (input), [&] (std::string_view view)
    {
        std::string line (view);

        if (line.find ('$') != std::string::npos)
            for (const auto& [name, value] : defines)
                for (auto at = line.find (name); at != std::string::npos; at = line.find (name, at + value.size()))
                    line.replace (at, name.size(), value);

        const auto first = line.find_first_not_of (" \t\v\f");

        if (first != std::string::npos && line.compare (first, 7, "#define") == 0)
        {
            auto words = juce::StringArray::fromTokens (juce::String::fromUTF8 (line.data() + first + 7, (int) (line.size() - first - 7)), true);
            words.removeEmptyStrings();

            if (words.size() >= 2 && words[0].startsWithChar ('$') && words[0].length() > 1)
            {
                defines.emplace_back (words[0].toStdString(), words[1].toStdString());
                std::stable_sort (defines.begin(), defines.end(), [] (const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
            }
        }
        else
            lines.push_back (std::move (line));
    });

    // Headers and opcodes: each level starts empty when a header of its level or above begins.
    enum Level { control, global, master, group, region, other, numLevels };
    std::array<Opcodes, numLevels> levels;
    int level = other;
    bool sawHeader = false;
    std::vector<Opcodes> regions;

    auto finishRegion = [&]
    {
        if (level != region)
            return;

        Opcodes merged;

        for (int l = global; l <= region; ++l)
            for (const auto& [name, value] : levels[(size_t) l])
                merged[name] = value;

        if (levels[control].count ("default_path") != 0)
            merged["default_path"] = levels[control]["default_path"];

        regions.push_back (std::move (merged));
    };

    for (const std::string_view line : lines)
    {
        for (size_t i = 0; i < line.size();)
        {
            if (isBlank (line[i]))
            {
                ++i;
                continue;
            }

            if (line[i] == '<')
            {
                const auto close = line.find ('>', i);

                if (close == std::string_view::npos)
                    break;

                const auto header = juce::String::fromUTF8 (line.data() + i + 1, (int) (close - i - 1)).trim().toLowerCase();
                finishRegion();
                i = close + 1;
                sawHeader = true;
                static const juce::StringArray names { "control", "global", "master", "group", "region" };
                level = names.contains (header) ? names.indexOf (header) : other;

                for (int l = level; l <= region; ++l)
                    levels[(size_t) l].clear();

                continue;
            }

            auto nameEnd = i;

            while (nameEnd < line.size() && isNameChar (line[nameEnd]))
                ++nameEnd;

            if (nameEnd == i || nameEnd >= line.size() || line[nameEnd] != '=')
            {
                // Not an opcode: skip the word.
                while (i < line.size() && ! isBlank (line[i]) && line[i] != '<')
                    ++i;

                i = juce::jmax (i, nameEnd + 1);
                continue;
            }

            const auto name = juce::String::fromUTF8 (line.data() + i, (int) (nameEnd - i));
            const auto end = valueEnd (line, nameEnd + 1, name == "sample" || name == "default_path");
            const auto value = juce::String::fromUTF8 (line.data() + nameEnd + 1, (int) (end - nameEnd - 1));
            i = juce::jmax (end, nameEnd + 1);

            if (level != other && controllerOf (name, "set_cc") >= 0)
                kit.initialControllers[controllerOf (name, "set_cc")] = juce::jlimit (0, 127, value.getIntValue());
            else if (level != other && isKnownOpcode (name))
                levels[(size_t) level][name] = value;
            else
            {
                ++kit.unknownOpcodes;

                // Names kept for the status line, within reason for a file of any size.
                if (kit.skippedOpcodes.size() < 64)
                    kit.skippedOpcodes.addIfNotAlreadyThere (name.substring (0, 40));
            }
        }
    }

    finishRegion();

    if (! sawHeader)
    {
        kit.error = juce::String::fromUTF8 ("Fichier SFZ sans r\xc3\xa9gion");
        return;
    }

    // Which groups cut which: every group and off_by pair is linked into one choke group.
    ChokeGroups chokes;

    for (const auto& r : regions)
        if (r.count ("off_by") != 0 && r.count ("group") != 0)
            chokes.link (integer (r, "group", 0, INT_MIN, INT_MAX), integer (r, "off_by", 0, INT_MIN, INT_MAX));

    std::map<int, size_t> instrumentOfKey;
    std::vector<KitImport::Layer> keyless;
    std::vector<float> randomDb; // per instrument from `firstInstrument`, its amp_random
    const auto firstInstrument = kit.instruments.size();
    std::map<juce::String, juce::File> resolved; // a sample that many regions play is looked for once
    KitImport::Resolver resolve;

    for (const auto& r : regions)
    {
        auto path = r.count ("sample") != 0 ? r.at ("sample") : juce::String();

        if (path.isEmpty())
            continue;

        if (r.count ("default_path") != 0)
            path = r.at ("default_path") + path;

        KitImport::Layer layer;
        const bool silent = path.endsWith ("*silence") || integer (r, "end", 0, -1, INT_MAX) < 0;

        if (silent)
        {
            layer.silent = true; // plays nothing: no file to find
        }
        else if (! path.startsWithChar ('*'))
        {
            const auto known = resolved.find (path);
            layer.file = known != resolved.end() ? known->second : resolved.emplace (path, resolve (folder, path)).first->second;
        }

        if (layer.file == juce::File() && ! layer.silent)
        {
            kit.addMissing (path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false));
            continue;
        }

        const auto key = note (r, "key", -1);
        auto low = note (r, "lokey", key >= 0 ? key : 0);
        auto high = note (r, "hikey", key >= 0 ? key : 127);
        const auto centre = note (r, "pitch_keycenter", key >= 0 ? key : 60);
        const auto keytrack = decimal (r, "pitch_keytrack", 100.0f, -1200.0f, 1200.0f) / 100.0f;

        if (low > high)
            continue; // a region that no key plays

        if (high - low >= maxKeysPerRegion)
            low = high = juce::jlimit (low, high, centre);

        layer.lowVelocity = juce::jmax (1, integer (r, "lovel", 0, 0, 127));
        layer.highVelocity = integer (r, "hivel", 127, 0, 127);

        if (layer.highVelocity < layer.lowVelocity)
            continue; // a region that no velocity plays

        layer.gainDb = decimal (r, "volume", 0.0f, -144.0f, 60.0f);
        layer.offset = integer (r, "offset", 0, 0, INT_MAX);
        layer.end = silent ? 0 : integer (r, "end", 0, 0, INT_MAX);
        readControls (r, layer, kit);

        // A group that cuts itself (group=1 off_by=1: the hi-hat of one key whose pedal picks
        // the recording) ends its own ringing strokes, within the slot, where a choke group,
        // acting between slots, cuts nothing.
        if (r.count ("group") != 0 && r.count ("off_by") != 0)
            if (const auto group = integer (r, "group", 0, INT_MIN, INT_MAX); group == integer (r, "off_by", 0, INT_MIN, INT_MAX))
                layer.cut = 1 + (int) (std::abs ((juce::int64) group) % DrumProcessor::maxCut);
        const auto tune = decimal (r, "tune", 0.0f, -9600.0f, 9600.0f) / 100.0f + (float) integer (r, "transpose", 0, -127, 127);

        if (integer (r, "seq_length", 1, 1, 100) > 1)
            layer.sequence = integer (r, "seq_position", 1, 1, 100);

        layer.random = decimal (r, "lorand", 0.0f, 0.0f, 1.0f) > 0.0f || decimal (r, "hirand", 1.0f, 0.0f, 1.0f) < 1.0f;
        layer.envelope = ampEnvelope (r);

        // A loop; a region that asks for one without its end plays once, as said.
        if (asksForLoop (r))
        {
            const auto [first, last] = loopPoints (r);

            if (last >= 0)
            {
                layer.loopStart = first;
                layer.loopEnd = last + 1;
                layer.loopSustain = loopMode (r) == "loop_sustain";
            }

            if (last < 0 || first < layer.offset || (layer.end > 0 && last >= layer.end))
                kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("boucles (jou\xc3\xa9" "es une fois)"));
        }
        layer.offset = juce::jmax ((juce::int64) 0, layer.offset + integer (r, "offset_veltrack", 0, -100000000, 100000000));

        // A controller's stroke on no key (key=-1, or none given) goes with the instrument
        // that the same controller shapes, once all are read.
        const bool noKey = (r.count ("key") != 0 && r.at ("key").trim() == "-1")
                        || (r.count ("key") == 0 && r.count ("lokey") == 0 && r.count ("hikey") == 0);

        if (layer.trigger == KitImport::Layer::Trigger::controller && noKey)
        {
            keyless.push_back (layer);
            continue;
        }

        for (int k = low; k <= high; ++k)
        {
            auto [it, added] = instrumentOfKey.emplace (k, kit.instruments.size());

            if (added)
            {
                KitImport::Instrument instrument;
                instrument.key = k;
                instrument.position = (int) kit.instruments.size();
                instrument.name = layer.file != juce::File() ? layer.file.getFileNameWithoutExtension()
                                : layer.label.isNotEmpty()  ? layer.label
                                                            : juce::String ("Silence");
                instrument.pan = decimal (r, "pan", 0.0f, -100.0f, 100.0f) / 100.0f;
                instrument.velocityTracking = std::abs (decimal (r, "amp_veltrack", 100.0f, -100.0f, 100.0f)) / 100.0f;

                // The format's own curve unless the region gives points of its own.
                for (const auto& [opcode, value] : r)
                    if (const int v = velocityCurvePoint (opcode); v >= 0)
                        instrument.curvePoints.emplace_back (v, juce::jlimit (0.0f, 1.0f, value.getFloatValue()));

                std::sort (instrument.curvePoints.begin(), instrument.curvePoints.end());
                instrument.curvePoints.erase (std::unique (instrument.curvePoints.begin(), instrument.curvePoints.end(),
                                                           [] (auto& a, auto& b) { return a.first == b.first; }),
                                              instrument.curvePoints.end());
                instrument.squaredCurve = instrument.curvePoints.empty();

                if (r.count ("group") != 0)
                    instrument.chokeGroup = chokes.of (integer (r, "group", 0, INT_MIN, INT_MAX));

                readInstrumentShape (r, instrument, kit);

                randomDb.push_back (decimal (r, "amp_random", 0.0f, 0.0f, 24.0f));
                kit.instruments.push_back (instrument);
            }

            // A key with more regions than a slot holds can have no place: one more than
            // that says so, and the rest need not be kept.
            auto& layers = kit.instruments[it->second].layers;

            if (layers.size() > (size_t) DrumProcessor::maxLayers)
                continue;

            auto shifted = layer;
            shifted.semitones = juce::jlimit (-48.0f, 48.0f, tune + (float) (k - centre) * keytrack);
            layers.push_back (shifted);
        }
    }

    for (const auto& layer : keyless)
    {
        auto shapes = [&layer] (const KitImport::Instrument& instrument)
        {
            for (const auto& other : instrument.layers)
                for (const auto& c : other.controls)
                    if (c.number == layer.start.number)
                        return true;

            return false;
        };

        const auto found = std::find_if (kit.instruments.begin(), kit.instruments.end(), shapes);

        if (found != kit.instruments.end() && found->layers.size() <= (size_t) DrumProcessor::maxLayers)
            found->layers.push_back (layer);
        else
            kit.leftOut.addIfNotAlreadyThere (juce::String::fromUTF8 ("r\xc3\xa9gions d\xc3\xa9" "clench\xc3\xa9" "es par un contr\xc3\xb4leur sans touche"));
    }

    spreadAmpRandom (randomDb, firstInstrument, kit);
}
