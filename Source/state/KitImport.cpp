#include "state/KitImport.h"

#include "engine/DrumProcessor.h"
#include "state/HydrogenKit.h"
#include "state/KitKinds.h"
#include "state/SfzKit.h"
#include "state/SoundFontKit.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

// Where each instrument of another program's kit goes: every kind (KitKinds, from its
// name) answers to its General MIDI notes, on the slot that the "Notes General MIDI" map
// gives them, so that a General MIDI groove plays an imported kit as its author meant.

namespace
{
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

/** The pitch of a recording in hertz, 0 when it has none: the strongest frequency from 40
    to 400 Hz (by steps of 1 Hz) over 280 ms from 20 ms after its peak, where a drum's
    head rings at its pitch. For ordering toms whose names say nothing of it. */
float pitchOf (const juce::File& file)
{
    const auto decoded = DrumProcessor::decode (file);

    if (decoded.sample == nullptr || decoded.sample->sampleRate <= 0.0)
        return 0.0f;

    const auto& buffer = decoded.sample->buffer;
    const auto rate = decoded.sample->sampleRate;
    int peak = 0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (0, i)) > std::abs (buffer.getSample (0, peak)))
            peak = i;

    const int from = peak + (int) (0.02 * rate);
    const int length = juce::jmin ((int) (0.28 * rate), buffer.getNumSamples() - from);

    if (length < (int) (0.05 * rate))
        return 0.0f;

    // Hann-windowed, both channels together.
    std::vector<double> x ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            v += buffer.getSample (c, from + i);

        x[(size_t) i] = v * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1)));
    }

    std::vector<double> powers;

    for (int hz = 40; hz <= 400; ++hz)
    {
        // The frequency's component, by a turning phasor.
        const double w = juce::MathConstants<double>::twoPi * hz / rate;
        const double stepRe = std::cos (w), stepIm = -std::sin (w);
        double re = 1.0, im = 0.0, sumRe = 0.0, sumIm = 0.0;

        for (const auto v : x)
        {
            sumRe += v * re;
            sumIm += v * im;
            const double nextRe = re * stepRe - im * stepIm;
            im = re * stepIm + im * stepRe;
            re = nextRe;
        }

        powers.push_back (sumRe * sumRe + sumIm * sumIm);
    }

    // The lowest peak of at least half the strongest's power: a head's higher modes may
    // ring as loud as its fundamental.
    const auto strongest = *std::max_element (powers.begin(), powers.end());

    for (size_t i = 1; i + 1 < powers.size() && strongest > 0.0; ++i)
        if (powers[i] >= 0.5 * strongest && powers[i] >= powers[i - 1] && powers[i] >= powers[i + 1])
            return (float) (40 + i);

    return 0.0f;
}

/** "3 instruments sans emplacement : A, B, C"; past the first twenty names, how many more
    ("… T et 380 autres"), so that a kit naming thousands of missing files still gives a line. */
juce::String listed (const juce::StringArray& names, const juce::String& one, const juce::String& many, const juce::String& what)
{
    constexpr int shown = 20;
    auto text = juce::String (names.size()) + " " + (names.size() == 1 ? one : many) + " " + what + " : "
                + names.joinIntoString (", ", 0, shown);

    if (names.size() > shown)
        text << " et " << (names.size() - shown) << " autre" << (names.size() - shown == 1 ? "" : "s");

    return text;
}
} // namespace

//==============================================================================
void KitImport::fallTo (float sustain, float time, float nepers, float& decay, float& curve) noexcept
{
    if (! (sustain < 1.0f) || ! (time > 0.0f) || ! (nepers > 0.0f))
    {
        decay = std::isfinite (time) && time > 0.0f ? time : 0.0f;
        curve = 0.0f;
        return;
    }

    // Falling by e^-nepers each `time`, the level reaches the sustain after ln (1 / sustain)
    // nepers; over that part of the time the share of the way gone is (1 - e^-kx) / (1 - e^-k)
    // with k that many nepers: the curve k / 8. A longer fall takes the steepest curve over
    // the time of its first 8 nepers: the same fall to -69 dB, then the rest at once.
    const auto toSustain = sustain > 0.0f ? std::log (1.0f / sustain) : std::numeric_limits<float>::infinity();
    decay = time * juce::jmin (toSustain, 8.0f) / nepers;
    curve = juce::jmin (1.0f, toSustain / 8.0f);
}

int KitImport::noteOfName (const juce::String& name)
{
    const auto reading = KitKinds::read (name);
    return reading.notes.empty() ? -1 : reading.notes.front();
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
    return read (source, preset, false);
}

KitImport KitImport::readToPlay (const juce::File& source, const juce::String& preset)
{
    return read (source, preset, true);
}

KitImport KitImport::read (const juce::File& source, const juce::String& preset, bool later)
{
    KitImport kit;

    if (! canRead (source))
        kit.error = "Kit inconnu : ni kit Hydrogen, ni fichier SFZ, ni SoundFont";
    else if (SoundFontKit::isSoundFont (source))
        SoundFontKit::read (source, preset, kit, later);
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
    using KitKinds::Kind;
    silent.clear();
    unplaced.clear();
    empty = 0;
    std::array<bool, DrumProcessor::numNotes> taken {};
    std::array<size_t, DrumProcessor::numSlots> layers {}; // a slot holds at most maxLayers
    std::vector<KitKinds::Reading> readings (instruments.size());

    auto take = [&] (size_t i, int note, int slot)
    {
        auto& instrument = instruments[i];

        if (note < 0 || note >= DrumProcessor::numNotes || taken[(size_t) note]
            || layers[(size_t) slot] + instrument.layers.size() > (size_t) DrumProcessor::maxLayers)
            return false;

        taken[(size_t) note] = true;
        layers[(size_t) slot] += instrument.layers.size();
        instrument.note = note;
        instrument.slot = slot;
        return true;
    };

    auto takeOwn = [&] (size_t i, int note) { return take (i, note, slotOfNote (note)); };

    // Who goes first: the notes a kit gives (SFZ keys), then the kinds' own notes (toms
    // spread over theirs, main strokes before their variants), then Hydrogen's own note
    // for a name that says nothing; then those whose notes were taken.
    std::vector<size_t> keyed, toms, mains, variants, unknown, later;

    for (size_t i = 0; i < instruments.size(); ++i)
    {
        auto& instrument = instruments[i];
        instrument.slot = instrument.note = -1;
        instrument.moreNotes.clear();

        if (instrument.layers.empty())
        {
            if (instrument.named)
                silent.add (instrument.name);
            else
                ++empty;

            continue;
        }

        auto& reading = readings[i] = KitKinds::read (instrument.name);

        if (reading.kind == Kind::none && isGeneralMidi (instrument.key))
            reading.kind = KitKinds::kindOfNote (instrument.key); // a key says what it is

        if (isGeneralMidi (instrument.key) || (instrument.key >= 0 && reading.kind == Kind::none))
            keyed.push_back (i); // a key is the author's own choice
        else if (reading.kind == Kind::none)
            unknown.push_back (i);
        else if (reading.variant)
            variants.push_back (i);
        else if (reading.kind == Kind::tom)
            toms.push_back (i);
        else
            mains.push_back (i);
    }

    for (const auto i : keyed)
        if (! takeOwn (i, instruments[i].key))
            later.push_back (i);

    // Toms high to low, over the free tom notes high to low: with three, two notes each
    // (50 and 48, 47 and 45, 43 and 41); with two, three each; with more than six, the
    // first six one each.
    std::stable_sort (toms.begin(), toms.end(), [&] (size_t a, size_t b) { return KitKinds::tomOrder (readings[a]) < KitKinds::tomOrder (readings[b]); });

    // Toms whose names say nothing of their order, by the pitch of their loudest recording,
    // higher first; one whose pitch cannot be heard comes after them.
    std::vector<float> pitches (instruments.size(), -1.0f);

    for (size_t t = 0; t + 1 < toms.size(); ++t)
        if (KitKinds::tomOrder (readings[toms[t]]) == KitKinds::tomOrder (readings[toms[t + 1]]))
            for (const auto i : { toms[t], toms[t + 1] })
                if (pitches[i] < 0.0f)
                {
                    const auto& layers = instruments[i].layers;
                    const auto loudest = std::max_element (layers.begin(), layers.end(), [] (const Layer& a, const Layer& b)
                                                           { return a.highVelocity < b.highVelocity; });
                    pitches[i] = pitchOf (loudest->file);
                }

    std::stable_sort (toms.begin(), toms.end(), [&] (size_t a, size_t b)
                      {
                          const auto orderA = KitKinds::tomOrder (readings[a]), orderB = KitKinds::tomOrder (readings[b]);
                          return orderA != orderB ? orderA < orderB : pitches[a] > pitches[b];
                      });
    std::vector<int> freeToms;

    for (const auto note : KitKinds::tomNotes())
        if (! taken[(size_t) note])
            freeToms.push_back (note);

    for (size_t t = 0; t < toms.size(); ++t)
    {
        const auto n = toms.size(), m = freeToms.size();
        const auto from = n <= m ? t * m / n : t, to = n <= m ? (t + 1) * m / n : t + 1;

        if (from >= m || ! takeOwn (toms[t], freeToms[from]))
        {
            later.push_back (toms[t]);
            continue;
        }

        for (auto k = from + 1; k < to; ++k)
        {
            instruments[toms[t]].moreNotes.push_back (freeToms[k]);
            taken[(size_t) freeToms[k]] = true;
        }
    }

    for (const auto* list : { &mains, &variants })
        for (const auto i : *list)
        {
            const auto& notes = readings[i].notes;

            if (std::none_of (notes.begin(), notes.end(), [&] (int note) { return takeOwn (i, note); }))
                later.push_back (i);
        }

    // Hydrogen plays its instruments from note 36 on, in their order.
    for (const auto i : unknown)
        if (! takeOwn (i, 36 + instruments[i].position))
            later.push_back (i);

    // The rest: a free General MIDI note that its kind may play (a second closed hat on the
    // pedal hat's note when the kit has none), else a note beyond them on its kind's slot
    // (82 up, then 34 down), so that a fourth kick still plays, from the kick's slot.
    std::sort (later.begin(), later.end());

    // For each General MIDI note, how close the closest kind placed is (its rank among the
    // note's players), kept as instruments are placed.
    std::array<size_t, DrumProcessor::numNotes> closest;
    closest.fill (SIZE_MAX);

    auto placedAs = [&] (Kind kind)
    {
        for (int note = firstNote; note <= lastNote; ++note)
        {
            const auto& players = KitKinds::playersOf (note);

            if (const auto at = std::find (players.begin(), players.end(), kind); at != players.end())
                closest[(size_t) note] = juce::jmin (closest[(size_t) note], (size_t) (at - players.begin()));
        }
    };

    for (size_t i = 0; i < instruments.size(); ++i)
        if (instruments[i].slot >= 0)
            placedAs (readings[i].kind);

    for (const auto i : later)
    {
        const auto& instrument = instruments[i];
        const auto kind = readings[i].kind;
        bool done = false;

        // Only where nothing closer would play the note (a splash's choke does not take
        // the china's note from the crash).
        for (size_t rank = 0; rank < 5 && ! done && kind != Kind::none; ++rank)
            for (int note = firstNote; note <= lastNote && ! done; ++note)
                if (const auto& players = KitKinds::playersOf (note); rank < players.size() && players[rank] == kind
                    && rank <= closest[(size_t) note])
                    done = takeOwn (i, note);

        const auto own = kind != Kind::none && ! readings[i].notes.empty() ? readings[i].notes.front()
                         : instrument.key >= 0                              ? instrument.key
                                                                            : 36 + instrument.position;
        const auto slot = slotOfNote (own);

        for (int note = lastNote + 1; note < DrumProcessor::numNotes && ! done; ++note)
            done = take (i, note, slot);

        for (int note = firstNote - 1; note >= 0 && ! done; --note)
            done = take (i, note, slot);

        if (done)
            placedAs (kind);
    }

    // A SoundFont preset is its author's whole key map: a note it leaves free stays silent,
    // and hats it puts in no exclusive class ring on, as in any player of the format.
    if (! ownKeyMap)
    {
        coverFreeNotes (readings, taken);
        chokeHats (readings);
    }

    for (auto& instrument : instruments)
        if (! instrument.layers.empty() && instrument.slot < 0)
            unplaced.add (instrument.name);
}

void KitImport::coverFreeNotes (const std::vector<KitKinds::Reading>& readings, std::array<bool, 128>& taken)
{
    using KitKinds::Kind;
    const auto& tomNotes = KitKinds::tomNotes();
    auto tomIndex = [&] (int note) { return (int) (std::find (tomNotes.begin(), tomNotes.end(), note) - tomNotes.begin()); };

    for (int note = firstNote; note <= lastNote; ++note)
    {
        if (taken[(size_t) note])
            continue;

        Instrument* best = nullptr;

        if (KitKinds::kindOfNote (note) == Kind::tom)
        {
            // The nearest tom, from the same pair of notes (50 and 48, 47 and 45, 43 and 41)
            // when two are as near, else the higher.
            const int here = tomIndex (note);
            int bestScore = INT_MAX;

            for (size_t i = 0; i < instruments.size(); ++i)
                if (const int there = tomIndex (instruments[i].note); instruments[i].slot >= 0 && readings[i].kind == Kind::tom && there < 6)
                    if (const int score = std::abs (there - here) * 4 + (there / 2 == here / 2 ? 0 : 2) + (there < here ? 0 : 1); score < bestScore)
                    {
                        bestScore = score;
                        best = &instruments[i];
                    }
        }
        else
        {
            // The closest kind the kit has; of it a main stroke before a variant, an
            // instrument on a General MIDI note before one beyond them, then the first.
            for (const auto kind : KitKinds::playersOf (note))
            {
                int bestScore = INT_MAX;

                for (size_t i = 0; i < instruments.size(); ++i)
                    if (instruments[i].slot >= 0 && readings[i].kind == kind)
                        if (const int score = (readings[i].variant ? 2 : 0) + (isGeneralMidi (instruments[i].note) ? 0 : 1); score < bestScore)
                        {
                            bestScore = score;
                            best = &instruments[i];
                        }

                if (best != nullptr)
                    break;
            }
        }

        if (best != nullptr)
        {
            best->moreNotes.push_back (note);
            taken[(size_t) note] = true;
        }
    }
}

void KitImport::chokeHats (const std::vector<KitKinds::Reading>& readings)
{
    // Only where the hats are the two hi-hat slots' own: a kit's own group on any
    // instrument there wins, and so does a kit with a single hat slot.
    const int closedSlot = slotOfNote (42), openSlot = slotOfNote (46);
    std::vector<Instrument*> hats;
    std::array<bool, maxChokeGroups + 1> used {};
    bool closing = false, ringing = false;

    for (size_t i = 0; i < instruments.size(); ++i)
    {
        auto& instrument = instruments[i];
        used[(size_t) juce::jlimit (0, maxChokeGroups, instrument.chokeGroup)] = true;

        if (instrument.slot != closedSlot && instrument.slot != openSlot)
            continue;

        if (instrument.chokeGroup != 0)
            return;

        if (KitKinds::isHat (readings[i].kind))
        {
            hats.push_back (&instrument);
            closing = closing || instrument.slot == closedSlot;
            ringing = ringing || instrument.slot == openSlot;
        }
    }

    if (! closing || ! ringing)
        return;

    for (int group = 1; group <= maxChokeGroups; ++group)
        if (! used[(size_t) group])
        {
            for (auto* hat : hats)
                hat->chokeGroup = group;

            return;
        }
}

void KitImport::addMissing (const juce::String& file)
{
    // Names added to the list directly (an archive's) are taken in first.
    if (missingNames.size() != (size_t) missingFiles.size())
        missingNames = { missingFiles.begin(), missingFiles.end() };

    if (missingNames.insert (file).second)
        missingFiles.add (file);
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
    {
        // By name: the first five, then how many more kinds.
        auto part = juce::String (unknownOpcodes) + juce::String::fromUTF8 (unknownOpcodes == 1 ? " opcode inconnu ignor\xc3\xa9" : " opcodes inconnus ignor\xc3\xa9s");

        if (! skippedOpcodes.isEmpty())
        {
            juce::StringArray first (skippedOpcodes);
            first.removeRange (5, first.size());
            part << " : " << first.joinIntoString (", ");

            if (skippedOpcodes.size() > 5)
                part << juce::String::fromUTF8 (" et ") << (skippedOpcodes.size() - 5) << " autre" << (skippedOpcodes.size() > 6 ? "s" : "");
        }

        parts.add (part);
    }

    if (! leftOut.isEmpty())
        parts.add ("non repris : " + leftOut.joinIntoString (", "));

    return parts.joinIntoString (" ; ");
}

juce::File KitImport::resolve (const juce::File& folder, const juce::String& path)
{
    return Resolver() (folder, path);
}

juce::File KitImport::Resolver::operator() (const juce::File& folder, const juce::String& path)
{
    auto& resolve = *this;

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
            auto [listing, added] = folders.try_emplace (here.getFullPathName());

            if (added)
                for (const auto& entry : juce::RangedDirectoryIterator (here, false, "*", juce::File::findFilesAndDirectories))
                    listing->second.emplace (entry.getFile().getFileName().toLowerCase(), entry.getFile());

            const auto found = listing->second.find (part.toLowerCase());

            if (found == listing->second.end())
                return {};

            next = found->second;
        }

        here = next;
    }

    return isRegularFile (here) ? here : juce::File();
}
