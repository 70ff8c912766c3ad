#include "state/KitKinds.h"

#include <algorithm>
#include <iterator>
#include <map>

// A name is cut into words (letters and digits apart, camel case apart: "HiHatOpen2" gives
// "hi hat open 2"), a few two-word phrases are joined ("hi hat", "bass drum"), words glued
// together ("tomhi") are cut into known words, and each word says something: an
// instrument, strongly ("Snare") or weakly ("Bass", "Rim", "Bell": only when nothing
// stronger is said), a manner ("Open", "Choke"), a height ("High", "Floor") or a number.
// The kind follows from the whole set, in any order.

namespace KitKinds
{
namespace
{
enum Flag : unsigned
{
    high = 1u << 0, mid = 1u << 1, low = 1u << 2, floor = 1u << 3,
    open = 1u << 4, closed = 1u << 5, pedal = 1u << 6, semi = 1u << 7, swish = 1u << 8, choke = 1u << 9,
    bell = 1u << 10, variant = 1u << 11, mute = 1u << 12, longer = 1u << 13, shorter = 1u << 14,
    rim = 1u << 15, shot = 1u << 16, stick = 1u << 17, bass = 1u << 18, cajon = 1u << 19,
    splashWord = 1u << 20, slap = 1u << 21,
};

enum class Strength { manner, weak, strong };

struct Word
{
    Kind kind;
    Strength strength;
    unsigned flags;
};

constexpr auto strong = Strength::strong, weak = Strength::weak, manner = Strength::manner;
constexpr auto hat = Kind::hatClosed; // any hi-hat: the manner words choose which

const std::map<juce::String, Word>& lexicon()
{
    static const std::map<juce::String, Word> words = []
    {
        std::map<juce::String, Word> w;
        auto add = [&w] (const char* list, Kind kind, Strength strength, unsigned flags = 0)
        {
            for (const auto& text : juce::StringArray::fromTokens (list, " ", {}))
                w[text] = { kind, strength, flags };
        };

        // Instruments.
        add ("kick kicks kik kck kickdrum bd bassdrum bombo gc", Kind::kick, strong);
        add ("snare snares sd snr sn snaredrum", Kind::snare, strong);
        add ("cajon", Kind::snare, strong, cajon);
        add ("sidestick crossstick xstick", Kind::sideStick, strong);
        add ("rimshot rimshots", Kind::rimshot, strong);
        add ("clap claps handclap handclaps", Kind::clap, strong);
        add ("snap snaps fingersnap fingersnaps", Kind::clap, strong, variant);
        add ("hat hats hh hihat hihats hhat charleston charley", hat, strong);
        add ("tom toms tomtom tt", Kind::tom, strong);
        add ("ht kenkeni", Kind::tom, strong, high);
        add ("mt sangban", Kind::tom, strong, mid);
        add ("lt dununba dundun dunun doundounba", Kind::tom, strong, low);
        add ("ft", Kind::tom, strong, floor);
        add ("crash crashes cr crsh", Kind::crash, strong);
        add ("ride rides rd", Kind::ride, strong);
        add ("china chinese chinoise chn", Kind::china, strong);
        add ("splash splashes spl", Kind::splash, strong, splashWord);
        add ("cymbal cymbals cymbale cymbales cym cymb cy", Kind::cymbal, strong);
        add ("cowbell cowbells vache", Kind::cowbell, strong);
        add ("tambourine tambourines tambourin tamb tambo tamborine tb pandeiro", Kind::tambourine, strong);
        add ("vibraslap vibra", Kind::vibraslap, strong);
        add ("bongo bongos", Kind::bongo, strong);
        add ("conga congas tumba quinto djembe djembes", Kind::conga, strong);
        add ("timbale timbales timbal", Kind::timbale, strong);
        add ("agogo agogos", Kind::agogo, strong);
        add ("cabasa afuche", Kind::cabasa, strong);
        add ("shaker shakers maracas maraca caxixi egg", Kind::shaker, strong);
        add ("whistle whistles sifflet", Kind::whistle, strong);
        add ("guiro", Kind::guiro, strong);
        add ("claves clave", Kind::claves, strong);
        add ("woodblock woodblocks", Kind::woodBlock, strong);
        add ("cuica", Kind::cuica, strong);
        add ("triangle triangl tri", Kind::triangle, strong);

        // Hi-hats by a letter or two and their manner: weaker than any instrument's own
        // word ("Kick OH" is a kick heard through the overhead microphones).
        add ("chh hhc hhcl ch", hat, weak, closed);
        add ("ohh hho hhop oh", hat, weak, open);
        add ("phh hhp hhpd ph", hat, weak, pedal);

        // Words that name an instrument only when nothing else does.
        add ("bass grosse", Kind::kick, weak, bass);
        add ("caisse claire", Kind::snare, weak);
        add ("rim", Kind::sideStick, weak, rim);
        add ("stick sticks click", Kind::sideStick, weak, stick);
        add ("bell cup", Kind::rideBell, weak, bell);
        add ("cloche", Kind::cowbell, weak, bell);
        add ("floor", Kind::tom, weak, floor);
        add ("block blocks wood", Kind::woodBlock, weak);
        add ("frappe mains", Kind::clap, weak);
        add ("shake", Kind::shaker, weak);

        // Manners and heights.
        add ("open opened opening op opn ouvert ouverte tone", Kind::none, manner, open);
        add ("closed close cl clsd ferme fermee tight shut", Kind::none, manner, closed);
        add ("pedal pedals pd ped foot pied pedale", Kind::none, manner, pedal);
        add ("semi half demi semiopen halfopen loose", Kind::none, manner, semi);
        add ("swish", Kind::none, manner, swish);
        add ("choke choked chocked grab grabbed stop stopped etouffe etouffee", Kind::none, manner, choke | variant);
        add ("flink flick roll rolls flam buzz drag ghost bow", Kind::none, manner, variant);
        add ("mute muted damp damped", Kind::none, manner, mute);
        add ("shot", Kind::none, manner, shot);
        add ("thump", Kind::none, manner, bass);
        add ("slap", Kind::none, manner, slap);
        add ("high hi hig top upper aigu aigue haut", Kind::none, manner, high);
        add ("mid middle medium med alto milieu", Kind::none, manner, mid);
        add ("low lo bottom lower grave", Kind::none, manner, low);
        add ("basse", Kind::none, manner, floor);
        add ("long", Kind::none, manner, longer);
        add ("short", Kind::none, manner, shorter);
        return w;
    }();
    return words;
}

/** Two words that say one thing, joined into the word that says it. */
const std::map<std::pair<juce::String, juce::String>, juce::String>& phrases()
{
    static const std::map<std::pair<juce::String, juce::String>, juce::String> table {
        { { "hi", "hat" }, "hihat" },         { { "high", "hat" }, "hihat" },      { { "bass", "drum" }, "bassdrum" },
        { { "kick", "drum" }, "kick" },       { { "snare", "drum" }, "snare" },    { { "side", "stick" }, "sidestick" },
        { { "cross", "stick" }, "sidestick" }, { { "rim", "click" }, "sidestick" }, { { "rim", "shot" }, "rimshot" },
        { { "cow", "bell" }, "cowbell" },     { { "wood", "block" }, "woodblock" }, { { "hand", "clap" }, "clap" },
        { { "finger", "snap" }, "snap" },     { { "grosse", "caisse" }, "kick" },  { { "caisse", "claire" }, "snare" },
        { { "semi", "open" }, "semi" },       { { "half", "open" }, "semi" },      { { "demi", "ouvert" }, "semi" },
        { { "demi", "ouverte" }, "semi" },    { { "tom", "tom" }, "tom" },
    };
    return table;
}

/** The name in lower case without accents, cut into words. */
juce::StringArray wordsOf (const juce::String& name)
{
    static const juce::String accented = juce::CharPointer_UTF8 ("\xc3\xa0\xc3\xa2\xc3\xa4\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xae\xc3\xaf\xc3\xb4\xc3\xb6\xc3\xb9\xc3\xbb\xc3\xbc\xc3\xa7\xc3\xb1");
    static const juce::String plainLetters = "aaaeeeeiioouuucn";
    juce::StringArray words;
    juce::String word;
    enum { other, lower, upper, digit } previous = other;
    juce::juce_wchar pending = 0; // an upper-case letter that may begin the next word ("HHOpen")

    auto finish = [&]
    {
        if (word.isNotEmpty())
            words.add (word);

        word.clear();
    };

    const auto text = name.substring (0, 256);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool isDigit = juce::CharacterFunctions::isDigit (c);
        const bool isLetter = juce::CharacterFunctions::isLetter (c);
        const bool isUpper = isLetter && juce::CharacterFunctions::isUpperCase (c);
        const auto now = isDigit ? digit : isLetter ? (isUpper ? upper : lower) : other;

        if (now == other || (now == digit) != (previous == digit) || (now == upper && previous == lower))
            finish();
        else if (now == lower && previous == upper && pending != 0 && word.length() > 1)
        {
            // "HHOpen": the last capital begins the next word.
            word = word.dropLastCharacters (1);
            finish();
            word << juce::String::charToString (juce::CharacterFunctions::toLowerCase (pending));
        }

        if (now != other)
        {
            auto l = juce::CharacterFunctions::toLowerCase (c);

            if (const int a = accented.indexOfChar (l); a >= 0)
                l = plainLetters[a];

            word << juce::String::charToString (l);
        }

        pending = now == upper ? c : 0;
        previous = now;
    }

    finish();

    // Phrases joined.
    juce::StringArray joined;

    for (int i = 0; i < words.size(); ++i)
    {
        if (i + 1 < words.size())
            if (const auto it = phrases().find ({ words[i], words[i + 1] }); it != phrases().end())
            {
                joined.add (it->second);
                ++i;
                continue;
            }

        joined.add (words[i]);
    }

    return joined;
}

bool isInstrumentWord (const Word& w) noexcept
{
    return w.strength != Strength::manner;
}

/** A word of letters glued from known words ("tomhi", "openhh"), cut back into them; or a
    word that begins or ends with an instrument's own word ("snarerock"). Empty when it is neither. */
juce::StringArray cut (const juce::String& word)
{
    const auto& words = lexicon();
    const int n = word.length();

    if (n < 4 || n > 40 || ! word.containsOnly ("abcdefghijklmnopqrstuvwxyz"))
        return {};

    // The fewest pieces, each a known word of two letters or more, one an instrument's.
    std::vector<int> pieces ((size_t) n + 1, 1000), from ((size_t) n + 1, -1);
    pieces[0] = 0;

    for (int end = 2; end <= n; ++end)
        for (int start = end - 2; start >= 0; --start)
            if (pieces[(size_t) start] < 1000 && words.count (word.substring (start, end)) != 0
                && pieces[(size_t) start] + 1 < pieces[(size_t) end])
            {
                pieces[(size_t) end] = pieces[(size_t) start] + 1;
                from[(size_t) end] = start;
            }

    if (pieces[(size_t) n] < 1000)
    {
        juce::StringArray result;
        bool instrument = false;

        for (int end = n; end > 0; end = from[(size_t) end])
        {
            const auto piece = word.substring (from[(size_t) end], end);
            result.insert (0, piece);
            instrument = instrument || isInstrumentWord (words.at (piece));
        }

        if (instrument)
            return result;
    }

    for (int length = n - 1; length >= 4; --length)
        for (const auto& piece : { word.substring (0, length), word.substring (n - length) })
            if (const auto it = words.find (piece); it != words.end() && it->second.strength == Strength::strong)
                return { piece };

    return {};
}

bool isCymbal (Kind k) noexcept
{
    return k == Kind::crash || k == Kind::ride || k == Kind::china || k == Kind::splash || k == Kind::cymbal || k == Kind::rideBell;
}

Kind hatOf (unsigned flags) noexcept
{
    if ((flags & semi) != 0)
        return Kind::hatSemiOpen;

    if ((flags & (swish | splashWord)) != 0)
        return Kind::hatSwish;

    if ((flags & choke) != 0)
        return Kind::hatChoke;

    if ((flags & pedal) != 0)
        return Kind::hatPedal;

    if ((flags & open) != 0)
        return Kind::hatOpen;

    return Kind::hatClosed;
}

std::vector<int> notesOf (Kind kind, unsigned flags, int height, int number)
{
    const bool second = (flags & (low | floor | bass)) != 0;
    auto pair = [second] (int a, int b) { return second ? std::vector<int> { b, a } : std::vector<int> { a, b }; };
    const bool damped = (flags & (mute | closed | shorter)) != 0;

    switch (kind)
    {
        case Kind::kick: return { 36, 35 };
        case Kind::sideStick: return { 37 };
        case Kind::snare: return { 38, 40 };
        case Kind::rimshot: return { 40, 38 };
        case Kind::clap: return { 39 };
        case Kind::hatClosed: return { 42 };
        case Kind::hatPedal: return { 44 };
        case Kind::hatOpen: return { 46 };
        case Kind::hatSemiOpen: return { 46 };
        case Kind::hatSwish: return { 46 };
        case Kind::hatChoke: return { 42, 44 };
        case Kind::tom:
            switch (height)
            {
                case 1: return { 50, 48 };
                case 2: return { 47, 45 };
                case 3: return { 45, 43 };
                case 4: return { 43, 41 };
                default: break;
            }

            switch (number)
            {
                case 0: return { 48, 45, 43, 50, 47, 41 };
                case 1: return { 50, 48 };
                case 2: return { 47, 45 };
                case 3: return { 43, 41 };
                default: return { 41, 43 };
            }
        case Kind::crash: return { 49, 57 };
        case Kind::ride: return { 51, 59 };
        case Kind::rideBell: return { 53 };
        case Kind::china: return { 52 };
        case Kind::splash: return { 55 };
        case Kind::cymbal: return { 49, 57, 55, 52 };
        case Kind::cowbell: return { 56 };
        case Kind::tambourine: return { 54 };
        case Kind::vibraslap: return { 58 };
        case Kind::bongo: return pair (60, 61);
        case Kind::conga:
            if ((flags & (mute | slap)) != 0)
                return { 62, 63, 64 };

            return second ? std::vector<int> { 64, 63, 62 } : std::vector<int> { 63, 62, 64 };
        case Kind::timbale: return pair (65, 66);
        case Kind::agogo: return pair (67, 68);
        case Kind::cabasa: return { 69 };
        case Kind::shaker: return { 70 };
        case Kind::whistle: return (flags & longer) != 0 ? std::vector<int> { 72, 71 } : std::vector<int> { 71, 72 };
        case Kind::guiro: return (flags & longer) != 0 ? std::vector<int> { 74, 73 } : std::vector<int> { 73, 74 };
        case Kind::claves: return { 75 };
        case Kind::woodBlock: return pair (76, 77);
        case Kind::cuica: return damped ? std::vector<int> { 78, 79 } : std::vector<int> { 79, 78 };
        case Kind::triangle: return damped ? std::vector<int> { 80, 81 } : std::vector<int> { 81, 80 };
        case Kind::none:
        case Kind::count: break;
    }

    return {};
}
} // namespace

//==============================================================================
Reading read (const juce::String& name)
{
    const auto& words = lexicon();
    std::vector<Kind> strongKinds, weakKinds;
    unsigned flags = 0, weakFlags = 0;
    Reading reading;

    auto take = [&] (const juce::String& w)
    {
        if (w.containsOnly ("0123456789"))
        {
            const auto value = w.length() <= 3 ? w.getIntValue() : 0;

            if (value >= 1 && value <= 7)
                reading.number = value;
            else if (value >= 8 && value <= 40)
                reading.size = value;

            return true;
        }

        const auto it = words.find (w);

        if (it == words.end())
            return false;

        const auto& word = it->second;

        if (word.strength == Strength::strong)
            strongKinds.push_back (word.kind);
        else if (word.strength == Strength::weak)
        {
            weakKinds.push_back (word.kind);
            weakFlags |= word.flags;
            return true;
        }

        flags |= word.flags;
        return true;
    };

    for (const auto& w : wordsOf (name))
        if (! take (w))
            for (const auto& piece : cut (w))
                take (piece);

    // The weak words' manners count too ("Snare Rim" is a rimshot), but not their
    // instruments' heights ("Floor" alone says tom, "Tom Floor" a floor tom: the same).
    const auto all = flags | weakFlags;
    auto has = [] (const std::vector<Kind>& kinds, Kind k) { return std::find (kinds.begin(), kinds.end(), k) != kinds.end(); };
    const bool hatWord = has (strongKinds, hat), hatLetters = has (weakKinds, hat);
    Kind kind = Kind::none;

    if (hatWord || (strongKinds.empty() && hatLetters))
    {
        kind = hatOf (all);
    }
    else if (std::any_of (strongKinds.begin(), strongKinds.end(), isCymbal))
    {
        // A china or a splash says more than crash or cymbal ("China Crash"); else the first said.
        for (const auto k : strongKinds)
            if (k == Kind::china || k == Kind::splash)
            {
                kind = k;
                break;
            }

        if (kind == Kind::none)
            kind = *std::find_if (strongKinds.begin(), strongKinds.end(), isCymbal);

        if ((all & bell) != 0 && (kind == Kind::ride || kind == Kind::crash || kind == Kind::cymbal))
            kind = Kind::rideBell;
    }
    else if (! strongKinds.empty())
    {
        kind = strongKinds.front();

        if (kind == Kind::snare && (flags & cajon) != 0)
            kind = (all & (bass | low)) != 0 ? Kind::kick : Kind::snare;

        if (kind == Kind::snare)
        {
            if (has (strongKinds, Kind::sideStick) || (all & stick) != 0)
                kind = Kind::sideStick;
            else if (has (strongKinds, Kind::rimshot) || (all & (rim | shot)) != 0)
                kind = Kind::rimshot;
        }

        // A bell on a drum is a bell of its own (the bell of a dunun).
        if ((weakFlags & bell) != 0 && (kind == Kind::tom || kind == Kind::kick || kind == Kind::conga || kind == Kind::snare))
            kind = Kind::cowbell;
    }
    else if (! weakKinds.empty())
    {
        kind = weakKinds.front();

        if (kind == Kind::sideStick && (all & shot) != 0)
            kind = Kind::rimshot;
    }
    else if ((flags & (open | closed | pedal | semi | swish)) != 0)
    {
        kind = hatOf (flags); // "Open 2", "Closed": a hat's manner alone
    }
    else if ((flags & variant) != 0)
    {
        kind = Kind::cymbal; // "Choke", "Flink" alone: a cymbal's
    }

    if (kind == Kind::tom)
        reading.height = (all & floor) != 0 ? 4 : (all & low) != 0 ? 3 : (all & mid) != 0 ? 2 : (all & high) != 0 ? 1 : 0;

    // Which strokes are another way of playing an instrument. A damped stroke of a cuica,
    // a triangle or a conga has a note of its own.
    const bool dampedNote = kind == Kind::cuica || kind == Kind::triangle || kind == Kind::conga;
    reading.kind = kind;
    reading.variant = kind != Kind::none
                      && ((all & variant) != 0 || ((all & mute) != 0 && ! dampedNote) || kind == Kind::hatSemiOpen
                          || kind == Kind::hatSwish || kind == Kind::hatChoke || kind == Kind::rimshot);
    reading.notes = notesOf (kind, all, reading.height, reading.number);
    return reading;
}

Kind kindOfNote (int note)
{
    static const Kind kinds[] = {
        Kind::kick, Kind::kick, Kind::sideStick, Kind::snare, Kind::clap, Kind::snare,           // 35-40
        Kind::tom, Kind::hatClosed, Kind::tom, Kind::hatPedal, Kind::tom, Kind::hatOpen,         // 41-46
        Kind::tom, Kind::tom, Kind::crash, Kind::tom, Kind::ride, Kind::china,                   // 47-52
        Kind::rideBell, Kind::tambourine, Kind::splash, Kind::cowbell, Kind::crash, Kind::vibraslap, // 53-58
        Kind::ride, Kind::bongo, Kind::bongo, Kind::conga, Kind::conga, Kind::conga,             // 59-64
        Kind::timbale, Kind::timbale, Kind::agogo, Kind::agogo, Kind::cabasa, Kind::shaker,      // 65-70
        Kind::whistle, Kind::whistle, Kind::guiro, Kind::guiro, Kind::claves, Kind::woodBlock,   // 71-76
        Kind::woodBlock, Kind::cuica, Kind::cuica, Kind::triangle, Kind::triangle,               // 77-81
    };
    static_assert (std::size (kinds) == 47);
    return note >= 35 && note <= 81 ? kinds[note - 35] : Kind::none;
}

const std::vector<Kind>& playersOf (int note)
{
    using K = Kind;
    static const std::vector<Kind> none;
    static const std::map<int, std::vector<Kind>> table {
        { 35, { K::kick } },
        { 36, { K::kick } },
        { 37, { K::sideStick, K::rimshot, K::claves, K::woodBlock } },
        { 38, { K::snare, K::rimshot } },
        { 39, { K::clap } },
        { 40, { K::snare, K::rimshot } },
        { 42, { K::hatClosed, K::hatPedal, K::hatChoke } },
        { 44, { K::hatPedal, K::hatClosed, K::hatChoke } },
        { 46, { K::hatOpen, K::hatSemiOpen, K::hatSwish } },
        { 49, { K::crash, K::cymbal, K::splash, K::china, K::ride } },
        { 51, { K::ride, K::cymbal, K::crash } },
        { 52, { K::china, K::crash, K::cymbal, K::splash, K::ride } },
        { 53, { K::rideBell, K::ride } },
        { 54, { K::tambourine } },
        { 55, { K::splash, K::crash, K::china, K::cymbal } },
        { 56, { K::cowbell, K::agogo } },
        { 57, { K::crash, K::cymbal, K::splash, K::china, K::ride } },
        { 58, { K::vibraslap } },
        { 59, { K::ride, K::cymbal, K::crash } },
        { 60, { K::bongo, K::conga } },
        { 61, { K::bongo, K::conga } },
        { 62, { K::conga, K::bongo } },
        { 63, { K::conga, K::bongo } },
        { 64, { K::conga, K::bongo } },
        { 65, { K::timbale } },
        { 66, { K::timbale } },
        { 67, { K::agogo, K::cowbell } },
        { 68, { K::agogo, K::cowbell } },
        { 69, { K::cabasa, K::shaker } },
        { 70, { K::shaker, K::cabasa } },
        { 71, { K::whistle } },
        { 72, { K::whistle } },
        { 73, { K::guiro } },
        { 74, { K::guiro } },
        { 75, { K::claves, K::woodBlock, K::sideStick } },
        { 76, { K::woodBlock, K::claves } },
        { 77, { K::woodBlock, K::claves } },
        { 78, { K::cuica } },
        { 79, { K::cuica } },
        { 80, { K::triangle } },
        { 81, { K::triangle } },
        { 41, { K::tom } }, { 43, { K::tom } }, { 45, { K::tom } }, { 47, { K::tom } }, { 48, { K::tom } }, { 50, { K::tom } },
    };
    const auto it = table.find (note);
    return it != table.end() ? it->second : none;
}

const char* generalMidiName (int note)
{
    static const char* const names[] = {
        "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare", "Hand Clap", "Electric Snare",
        "Low Floor Tom", "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat", "Low Tom", "Open Hi-Hat",
        "Low-Mid Tom", "Hi-Mid Tom", "Crash Cymbal 1", "High Tom", "Ride Cymbal 1", "Chinese Cymbal",
        "Ride Bell", "Tambourine", "Splash Cymbal", "Cowbell", "Crash Cymbal 2", "Vibraslap",
        "Ride Cymbal 2", "Hi Bongo", "Low Bongo", "Mute Hi Conga", "Open Hi Conga", "Low Conga",
        "High Timbale", "Low Timbale", "High Agogo", "Low Agogo", "Cabasa", "Maracas",
        "Short Whistle", "Long Whistle", "Short Guiro", "Long Guiro", "Claves", "Hi Wood Block",
        "Low Wood Block", "Mute Cuica", "Open Cuica", "Mute Triangle", "Open Triangle",
    };
    return note >= 35 && note <= 81 ? names[note - 35] : "";
}

const char* nameOf (Kind kind)
{
    static const char* const names[] = {
        "none", "kick", "side stick", "snare", "rimshot", "clap",
        "closed hat", "pedal hat", "open hat", "semi-open hat", "hat swish", "hat choke",
        "tom",
        "crash", "ride", "ride bell", "china", "splash", "cymbal",
        "cowbell", "tambourine", "vibraslap", "bongo", "conga", "timbale", "agogo", "cabasa", "shaker",
        "whistle", "guiro", "claves", "wood block", "cuica", "triangle",
    };
    static_assert (std::size (names) == (size_t) Kind::count);
    return names[(size_t) kind];
}

bool isHat (Kind k) noexcept
{
    return k == Kind::hatClosed || k == Kind::hatPedal || k == Kind::hatOpen || k == Kind::hatSemiOpen || k == Kind::hatSwish
           || k == Kind::hatChoke;
}

const std::vector<int>& tomNotes()
{
    static const std::vector<int> notes { 50, 48, 47, 45, 43, 41 };
    return notes;
}

double tomOrder (const Reading& r)
{
    const double height = r.height == 0 ? 1.5 : (double) (r.height - 1);
    return height * 1000.0 + r.number * 50.0 + r.size;
}
} // namespace KitKinds
