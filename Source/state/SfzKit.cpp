#include "state/SfzKit.h"

#include "state/SafeText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>

namespace
{
using Opcodes = std::map<juce::String, juce::String>;

/** The text of a file with its #include lines replaced by the included files' text. A file
    already being included, a missing one, or one too deep is left out and named in `kit`. */
juce::String expandIncludes (const juce::File& file, const juce::String& name, const juce::File& folder,
                             juce::Array<juce::File>& open, juce::int64& bytes, KitImport& kit)
{
    if (open.size() >= SfzKit::maxIncludeDepth || open.contains (file) || ! file.existsAsFile()
        || bytes + file.getSize() > SfzKit::maxFileBytes)
    {
        kit.missingFiles.addIfNotAlreadyThere (name);
        return {};
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
    {
        kit.missingFiles.addIfNotAlreadyThere (name);
        return {};
    }

    open.add (file);
    bytes += (juce::int64) data.getSize();
    const auto text = SafeText::decode (data);
    juce::String result;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto trimmed = line.trimStart();

        if (trimmed.startsWith ("#include"))
        {
            const auto included = trimmed.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            result << expandIncludes (KitImport::resolve (folder, included), included, folder, open, bytes, kit) << "\n";
        }
        else
            result << line << "\n";
    }

    open.removeLast();
    return result;
}

/** The text without its comments: from "//" to the end of the line, and between slash-star and star-slash. */
juce::String withoutComments (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes ((size_t) text.getNumBytesAsUTF8());
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (c == '/' && *p == '/')
            while (! p.isEmpty() && *p != '\n')
                ++p;
        else if (c == '/' && *p == '*')
        {
            ++p;

            while (! p.isEmpty() && ! (*p == '*' && p[1] == '/'))
                ++p;

            if (! p.isEmpty())
                p += 2;

            result << ' ';
        }
        else
            result << juce::String::charToString (c);
    }

    return result;
}

bool isNameChar (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '$';
}

/** Where an opcode's value ends: at the end of the line, and for any opcode but `sample`
    at the first blank; a sample's name may hold blanks, up to the next "name=" or header. */
int valueEnd (const juce::String& line, int start, bool sample)
{
    int end = start;

    while (end < line.length() && (sample || ! juce::CharacterFunctions::isWhitespace (line[end])) && line[end] != '<')
    {
        if (sample && juce::CharacterFunctions::isWhitespace (line[end]))
        {
            int next = end;

            while (next < line.length() && juce::CharacterFunctions::isWhitespace (line[next]))
                ++next;

            int name = next;

            while (name < line.length() && isNameChar (line[name]))
                ++name;

            if (name > next && name < line.length() && line[name] == '=')
                break;
        }

        ++end;
    }

    while (end > start && juce::CharacterFunctions::isWhitespace (line[end - 1]))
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
                                           "transpose", "amp_veltrack", "offset", "end" };
    return names;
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

bool isKnownOpcode (const juce::String& name)
{
    return knownOpcodes().contains (name) || velocityCurvePoint (name) >= 0;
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

    void link (juce::int64 a, juce::int64 b)
    {
        parent.emplace (a, a);
        parent.emplace (b, b);
        parent[root (a)] = root (b);
    }

    std::map<juce::int64, int> numbers;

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
    parse (expandIncludes (file, file.getFileName(), file.getParentDirectory(), open, bytes, kit), file.getParentDirectory(), kit);

    if (kit.error.isEmpty())
        kit.name = file.getFileNameWithoutExtension();
}

void SfzKit::parse (const juce::String& input, const juce::File& folder, KitImport& kit)
{
    // #define first, over the whole text in order: a variable holds from its line on.
    juce::StringArray lines;
    std::vector<std::pair<juce::String, juce::String>> defines; // longest names first

    for (auto line : juce::StringArray::fromLines (withoutComments (input)))
    {
        for (const auto& [name, value] : defines)
            line = line.replace (name, value);

        if (const auto trimmed = line.trim(); trimmed.startsWith ("#define"))
        {
            auto words = juce::StringArray::fromTokens (trimmed.substring (7), true);
            words.removeEmptyStrings();

            if (words.size() >= 2 && words[0].startsWithChar ('$') && words[0].length() > 1)
            {
                defines.emplace_back (words[0], words[1]);
                std::stable_sort (defines.begin(), defines.end(), [] (const auto& a, const auto& b) { return a.first.length() > b.first.length(); });
            }
        }
        else
            lines.add (line);
    }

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

    for (const auto& line : lines)
    {
        for (int i = 0; i < line.length();)
        {
            if (juce::CharacterFunctions::isWhitespace (line[i]))
            {
                ++i;
                continue;
            }

            if (line[i] == '<')
            {
                const auto close = line.indexOfChar (i, '>');

                if (close < 0)
                    break;

                const auto header = line.substring (i + 1, close).trim().toLowerCase();
                finishRegion();
                i = close + 1;
                sawHeader = true;
                static const juce::StringArray names { "control", "global", "master", "group", "region" };
                level = names.contains (header) ? names.indexOf (header) : other;

                for (int l = level; l <= region; ++l)
                    levels[(size_t) l].clear();

                continue;
            }

            int nameEnd = i;

            while (nameEnd < line.length() && isNameChar (line[nameEnd]))
                ++nameEnd;

            if (nameEnd == i || nameEnd >= line.length() || line[nameEnd] != '=')
            {
                // Not an opcode: skip the word.
                while (i < line.length() && ! juce::CharacterFunctions::isWhitespace (line[i]) && line[i] != '<')
                    ++i;

                i = juce::jmax (i, nameEnd + 1);
                continue;
            }

            const auto name = line.substring (i, nameEnd);
            const auto end = valueEnd (line, nameEnd + 1, name == "sample" || name == "default_path");
            const auto value = line.substring (nameEnd + 1, end);
            i = juce::jmax (end, nameEnd + 1);

            if (level != other && isKnownOpcode (name))
                levels[(size_t) level][name] = value;
            else
                ++kit.unknownOpcodes;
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

    for (const auto& r : regions)
    {
        auto path = r.count ("sample") != 0 ? r.at ("sample") : juce::String();

        if (path.isEmpty())
            continue;

        if (r.count ("default_path") != 0)
            path = r.at ("default_path") + path;

        KitImport::Layer layer;
        layer.file = path.startsWithChar ('*') ? juce::File() : KitImport::resolve (folder, path);

        if (layer.file == juce::File())
        {
            kit.missingFiles.addIfNotAlreadyThere (path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false));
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
        layer.end = integer (r, "end", 0, 0, INT_MAX);
        const auto tune = decimal (r, "tune", 0.0f, -9600.0f, 9600.0f) / 100.0f + (float) integer (r, "transpose", 0, -127, 127);

        if (integer (r, "seq_length", 1, 1, 100) > 1)
            layer.sequence = integer (r, "seq_position", 1, 1, 100);

        layer.random = decimal (r, "lorand", 0.0f, 0.0f, 1.0f) > 0.0f || decimal (r, "hirand", 1.0f, 0.0f, 1.0f) < 1.0f;

        for (int k = low; k <= high; ++k)
        {
            auto [it, added] = instrumentOfKey.emplace (k, kit.instruments.size());

            if (added)
            {
                KitImport::Instrument instrument;
                instrument.key = k;
                instrument.position = (int) kit.instruments.size();
                instrument.name = layer.file.getFileNameWithoutExtension();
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

                kit.instruments.push_back (instrument);
            }

            auto shifted = layer;
            shifted.semitones = juce::jlimit (-48.0f, 48.0f, tune + (float) (k - centre) * keytrack);
            kit.instruments[it->second].layers.push_back (shifted);
        }
    }
}
