#include "state/KitImport.h"

#include "engine/DrumProcessor.h"
#include "state/HydrogenKit.h"
#include "state/SfzKit.h"
#include "state/SoundFontKit.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

// What kind of drum an instrument is, from its name, and where each kind goes: every kind
// answers to its General MIDI note, and its slot is the one the "Notes General MIDI" map
// gives that note, so that a General MIDI groove plays an imported kit as its author meant.

namespace
{
/** A kind of instrument: the words that name it, and its General MIDI notes, preferred first.
    A secondary kind (a semi-open hat, a rimshot, a choked cymbal) is a variant of a main
    one: it takes a note only after every main kind has taken its own. */
struct Kind
{
    const char* words; // one or more phrases separated by '|', each of whole words
    std::vector<int> notes;
    bool secondary = false;
};

/** In matching order: a more specific phrase before any shorter one it contains. */
const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> table {
        // Variants first: a choked hat, a half-open one, a choked cymbal, a rimshot.
        { "hat choke|hh choke|hihat choke|charleston etouffe", { 42 }, true },
        { "semi open|half open|demi ouvert|swish", { 46 }, true },
        { "crash choke|splash choke|ride choke|flink", { 57, 59, 55 }, true },
        { "rimshot|rim shot|snare rim|caisse claire cerclage", { 40, 38 }, true },
        // Cymbals and hats, named with their own word.
        { "ride bell|bell ride|cloche ride", { 53 } },
        { "cowbell|cow bell|cloche a vache|cloche", { 56 } },
        { "splash", { 55 } },
        { "china|chinese|chinoise|chn", { 52 } },
        { "crash|cr|cymbale crash", { 49, 57 } },
        { "ride|rd|cymbale ride", { 51, 59 } },
        { "pedal hat|hat pedal|hh pedal|hihat pedal|foot hat|hat foot|phh|charleston pied|charleston pedale", { 44 } },
        { "open hat|hat open|hh open|hihat open|ohh|charleston ouvert|charleston ouverte", { 46 } },
        { "closed hat|hat closed|hh closed|hihat closed|chh|charleston ferme|hat|hh|hihat|hi hat|charleston|charley", { 42 } },
        // Drums and the other instruments.
        { "side stick|sidestick|cross stick|crossstick|stick|rim|baguette|cerclage|ss", { 37 } },
        { "clap|claps|handclap|mains|frappe", { 39 } },
        { "kick|bass drum|bassdrum|bd|kik|kck|grosse caisse|gc|bombo", { 36, 35 } },
        { "snare|sd|snr|sn|caisse claire|caisse", { 38, 40 } },
        { "floor tom|tom floor|floor|ft|tom basse|tom grave", { 43, 41 } },
        { "high tom|hi tom|tom hi|tom high|ht|tom aigu", { 50, 48 } },
        { "mid tom|tom mid|tom medium|mt|tom alto", { 47, 45, 48 } },
        { "low tom|tom low|lt", { 45, 43 } },
        { "tom 1", { 50, 48 } },
        { "tom 2", { 47, 45 } },
        { "tom 3", { 43, 41 } },
        { "tom 4|tom 5|tom 6", { 41, 43 } },
        { "tom|toms|tt", { 48, 45, 43, 50, 47, 41 } },
        { "tambourine|tambourin|tamb|tambo|tb", { 54 } },
        { "vibraslap", { 58 } },
        { "bongo", { 60, 61 } },
        { "conga|tumba", { 62, 63, 64 } },
        { "timbale|timbales", { 65, 66 } },
        { "agogo", { 67, 68 } },
        { "cabasa", { 69 } },
        { "shaker|maracas|maraca|shake", { 70 } },
        { "whistle|sifflet", { 71, 72 } },
        { "guiro", { 73, 74 } },
        { "claves|clave", { 75 } },
        { "wood block|woodblock|block", { 76, 77 } },
        { "cuica", { 78, 79 } },
        { "triangle|tri", { 81, 80 } },
        { "cymbal|cymbale|cym|cy", { 49, 57, 55, 52 } },
        // Last, the words that only say how a hat or a cymbal is played ("Open 2", "Bell").
        { "semi|demi", { 46 }, true },
        { "bell", { 53 } },
        { "pedal|foot|pied|ph", { 44 } },
        { "open|oh|ouvert|ouverte", { 46 } },
        { "closed|ch|ferme|fermee", { 42 } },
    };
    return table;
}

/** The name in lower case without accents, as whole words: letters and digits apart
    ("HH_Open2" gives "hh open 2"). */
juce::StringArray wordsOf (const juce::String& name)
{
    static const juce::String accented = juce::CharPointer_UTF8 ("\xc3\xa0\xc3\xa2\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xae\xc3\xaf\xc3\xb4\xc3\xb9\xc3\xbb\xc3\xa7");
    juce::String plain;
    juce::juce_wchar previous = 0;

    for (auto c : name.toLowerCase())
    {
        if (const int a = accented.indexOfChar (c); a >= 0)
            c = juce::String ("aaeeeeiiouuc")[a];

        const bool letter = juce::CharacterFunctions::isLetter (c), digit = juce::CharacterFunctions::isDigit (c);

        if (! letter && ! digit)
            c = ' ';
        else if (previous != 0 && (juce::CharacterFunctions::isLetter (previous) ? digit : letter))
            plain << ' ';

        plain << juce::String::charToString (c);
        previous = c == ' ' ? 0 : c;
    }

    return juce::StringArray::fromTokens (plain, " ", {});
}

bool containsPhrase (const juce::StringArray& words, const juce::StringArray& phrase)
{
    for (int i = 0; i + phrase.size() <= words.size(); ++i)
    {
        int matched = 0;

        while (matched < phrase.size() && words[i + matched] == phrase[matched])
            ++matched;

        if (matched == phrase.size())
            return true;
    }

    return false;
}

const Kind* kindOfName (const juce::String& name)
{
    const auto words = wordsOf (name);

    for (const auto& kind : kinds())
        for (const auto& phrase : juce::StringArray::fromTokens (kind.words, "|", {}))
            if (containsPhrase (words, juce::StringArray::fromTokens (phrase, " ", {})))
                return &kind;

    return nullptr;
}

constexpr int firstNote = DrumProcessor::firstGeneralMidiNote;
constexpr int lastNote = DrumProcessor::firstGeneralMidiNote + DrumProcessor::numGeneralMidiNotes - 1;

bool isGeneralMidi (int note) noexcept
{
    return note >= firstNote && note <= lastNote;
}

/** The slot of a note by the General MIDI map; a note beyond it rings like the extras, on Perc. */
int slotOfNote (int note) noexcept
{
    constexpr int perc = DrumProcessor::numSlots - 1;
    return isGeneralMidi (note) ? DrumProcessor::generalMidiSlots[note - firstNote] : perc;
}

/** A file that holds data: never a device or a pipe, which a kit could name to make a read
    that never ends ("/dev/stdin"). Links are followed. */
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** "3 instruments sans emplacement : A, B, C". */
juce::String listed (const juce::StringArray& names, const juce::String& one, const juce::String& many, const juce::String& what)
{
    return juce::String (names.size()) + " " + (names.size() == 1 ? one : many) + " " + what + " : " + names.joinIntoString (", ");
}
} // namespace

//==============================================================================
int KitImport::noteOfName (const juce::String& name)
{
    const auto* kind = kindOfName (name);
    return kind != nullptr ? kind->notes.front() : -1;
}

bool KitImport::canRead (const juce::File& source)
{
    if (source.isDirectory())
        return source.getChildFile ("drumkit.xml").existsAsFile();

    return source.getFileName().equalsIgnoreCase ("drumkit.xml") || source.hasFileExtension ("h2drumkit;sfz")
           || SoundFontKit::isSoundFont (source);
}

KitImport KitImport::read (const juce::File& source, const juce::String& preset)
{
    KitImport kit;

    if (! canRead (source))
        kit.error = "Kit inconnu : ni kit Hydrogen, ni fichier SFZ, ni SoundFont";
    else if (SoundFontKit::isSoundFont (source))
        SoundFontKit::read (source, preset, kit);
    else if (source.hasFileExtension ("sfz"))
        SfzKit::read (source, kit);
    else
        HydrogenKit::read (source.isDirectory() ? source.getChildFile ("drumkit.xml") : source, kit);

    if (kit.error.isEmpty())
        kit.place();

    return kit;
}

void KitImport::place()
{
    silent.clear();
    unplaced.clear();
    empty = 0;
    std::array<bool, DrumProcessor::numNotes> taken {};
    std::array<size_t, DrumProcessor::numSlots> layers {}; // a slot holds at most maxLayers

    auto take = [&] (Instrument& instrument, int note, int slot)
    {
        if (note < 0 || note >= DrumProcessor::numNotes || taken[(size_t) note]
            || layers[(size_t) slot] + instrument.layers.size() > (size_t) DrumProcessor::maxLayers)
            return false;

        taken[(size_t) note] = true;
        layers[(size_t) slot] += instrument.layers.size();
        instrument.note = note;
        instrument.slot = slot;
        return true;
    };

    // A kind's own notes first, then any free General MIDI note of the slot its first note
    // goes to, then a free note beyond the General MIDI ones (82 up, then 34 down), so that
    // a fourth kick still plays, from the kick's slot.
    auto placeOn = [&] (Instrument& instrument, const std::vector<int>& notes)
    {
        for (const auto note : notes)
            if (take (instrument, note, slotOfNote (note)))
                return;

        const auto slot = slotOfNote (notes.front());

        for (int note = firstNote; note <= lastNote; ++note)
            if (slotOfNote (note) == slot && take (instrument, note, slot))
                return;

        for (int note = lastNote + 1; note < DrumProcessor::numNotes; ++note)
            if (take (instrument, note, slot))
                return;

        for (int note = firstNote - 1; note >= 0; --note)
            if (take (instrument, note, slot))
                return;
    };

    std::vector<Instrument*> main, secondary;

    for (auto& instrument : instruments)
    {
        instrument.slot = instrument.note = -1;
        const auto* kind = kindOfName (instrument.name);

        if (instrument.layers.empty())
        {
            if (instrument.named)
                silent.add (instrument.name);
            else
                ++empty;
        }
        else if (isGeneralMidi (instrument.key) || (instrument.key >= 0 && kind == nullptr))
            placeOn (instrument, { instrument.key }); // a key is the author's own choice
        else if (kind != nullptr && kind->secondary)
            secondary.push_back (&instrument);
        else
            main.push_back (&instrument);
    }

    for (auto* list : { &main, &secondary })
        for (auto* instrument : *list)
        {
            // Hydrogen plays its instruments from note 36 on, in their order.
            const auto* kind = kindOfName (instrument->name);
            placeOn (*instrument, kind != nullptr ? kind->notes : std::vector<int> { 36 + instrument->position });
        }

    for (auto& instrument : instruments)
        if (! instrument.layers.empty() && instrument.slot < 0)
            unplaced.add (instrument.name);
}

int KitImport::placedSamples() const
{
    int count = 0;

    for (const auto& instrument : instruments)
        if (instrument.slot >= 0)
            count += (int) instrument.layers.size();

    return count;
}

juce::String KitImport::summary() const
{
    if (error.isNotEmpty())
        return error;

    const auto placed = (int) std::count_if (instruments.begin(), instruments.end(), [] (const Instrument& i) { return i.slot >= 0; });
    juce::StringArray parts;
    parts.add (juce::String::fromUTF8 ("Kit import\xc3\xa9 : ") + juce::String (placed) + " instrument" + (placed == 1 ? "" : "s") + ", "
               + juce::String (placedSamples()) + " sample" + (placedSamples() == 1 ? "" : "s"));

    if (! unplaced.isEmpty())
        parts.add (listed (unplaced, "instrument", "instruments", "sans emplacement"));

    if (! silent.isEmpty())
        parts.add (listed (silent, "instrument", "instruments", "sans son"));

    if (! missingFiles.isEmpty())
        parts.add (listed (missingFiles, "fichier", "fichiers", juce::String::fromUTF8 (missingFiles.size() == 1 ? "introuvable ou refus\xc3\xa9" : "introuvables ou refus\xc3\xa9s")));

    if (empty > 0)
        parts.add (juce::String (empty) + (empty == 1 ? " instrument vide" : " instruments vides"));

    if (unknownOpcodes > 0)
        parts.add (juce::String (unknownOpcodes) + juce::String::fromUTF8 (unknownOpcodes == 1 ? " opcode inconnu ignor\xc3\xa9" : " opcodes inconnus ignor\xc3\xa9s"));

    if (! leftOut.isEmpty())
        parts.add ("non repris : " + leftOut.joinIntoString (", "));

    return parts.joinIntoString (" ; ");
}

juce::File KitImport::resolve (const juce::File& folder, const juce::String& path)
{
    const auto unified = path.replaceCharacter ('\\', '/').trim();

    if (unified.isEmpty())
        return {};

    // "C:/Kits/kick.wav" or "/home/someone/kick.wav": where the kit was made.
    const bool absolute = unified.startsWithChar ('/') || (unified.length() > 1 && unified[1] == ':');

    if (absolute)
    {
        if (juce::File::isAbsolutePath (unified) && isRegularFile (juce::File (unified)))
            return juce::File (unified);

        // Looked for by its name beside the kit. A drive-relative name ("C:kick.wav") has no
        // slash: its name follows the drive, so that what is looked for is never absolute again.
        auto name = unified.fromLastOccurrenceOf ("/", false, false);

        if (name.length() > 1 && name[1] == ':')
            name = name.substring (2);

        return resolve (folder, name);
    }

    auto here = folder;

    for (const auto& part : juce::StringArray::fromTokens (unified, "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;

        if (part == "..")
        {
            here = here.getParentDirectory();
            continue;
        }

        auto next = here.getChildFile (part);

        if (! next.exists())
        {
            next = juce::File();

            for (const auto& entry : juce::RangedDirectoryIterator (here, false, "*", juce::File::findFilesAndDirectories))
                if (entry.getFile().getFileName().equalsIgnoreCase (part))
                {
                    next = entry.getFile();
                    break;
                }

            if (next == juce::File())
                return {};
        }

        here = next;
    }

    return isRegularFile (here) ? here : juce::File();
}
