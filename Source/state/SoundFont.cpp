#include "state/SoundFont.h"

#include <algorithm>
#include <cstring>

namespace
{
/** Bounded reads of little-endian values from the file's bytes. */
struct Bytes
{
    const juce::uint8* data;
    juce::int64 size;

    bool holds (juce::int64 offset, juce::int64 count) const noexcept
    {
        return offset >= 0 && count >= 0 && offset <= size && count <= size - offset;
    }

    juce::uint16 u16 (juce::int64 at) const noexcept { return (juce::uint16) (data[at] | (data[at + 1] << 8)); }
    juce::uint32 u32 (juce::int64 at) const noexcept
    {
        return (juce::uint32) data[at] | ((juce::uint32) data[at + 1] << 8) | ((juce::uint32) data[at + 2] << 16) | ((juce::uint32) data[at + 3] << 24);
    }
    bool is (juce::int64 at, const char* id) const noexcept { return std::memcmp (data + at, id, 4) == 0; }

    /** A fixed-size name: up to its first zero, bytes as Latin-1, controls as spaces. */
    juce::String name (juce::int64 at, int length) const
    {
        juce::String text;

        for (int i = 0; i < length && data[at + i] != 0; ++i)
        {
            const auto c = data[at + i];
            text << juce::String::charToString (c < 0x20 || c == 0x7f ? (juce::juce_wchar) ' ' : (juce::juce_wchar) c);
        }

        return text.trim();
    }
};

struct Chunk
{
    juce::int64 body = 0, size = 0;
};

juce::String damaged (const char* what)
{
    return juce::String::fromUTF8 ("SoundFont endommag\xc3\xa9 : ") + juce::String::fromUTF8 (what);
}

constexpr int phdrSize = 38, bagSize = 4, modSize = 10, genSize = 4, instSize = 22, shdrSize = 46;

/** A hydra table: its records' offset and count, without the terminal record. */
struct Table
{
    juce::int64 at = 0;
    int count = 0; // records, terminal one included
    bool found = false;
};
} // namespace

//==============================================================================
int SoundFont::defaultValue (int generator) noexcept
{
    switch (generator)
    {
        case initialFilterFc: return 13500;
        case delayModLFO: case delayVibLFO: case delayModEnv: case attackModEnv: case holdModEnv:
        case decayModEnv: case releaseModEnv: case delayVolEnv: case attackVolEnv: case holdVolEnv:
        case decayVolEnv: case releaseVolEnv:
            return -12000;
        case keyRange: case velRange: return 127 << 8;
        case keynum: case velocity: case overridingRootKey: return -1;
        case scaleTuning: return 100;
        default: return 0;
    }
}

bool SoundFont::isSoundFont (const void* data, size_t size) noexcept
{
    const auto* b = static_cast<const juce::uint8*> (data);
    return size >= 12 && std::memcmp (b, "RIFF", 4) == 0 && std::memcmp (b + 8, "sfbk", 4) == 0;
}

SoundFont SoundFont::parse (const void* data, size_t size)
{
    SoundFont font;
    const Bytes bytes { static_cast<const juce::uint8*> (data), (juce::int64) size };

    auto refuse = [&font] (juce::String why)
    {
        font = SoundFont();
        font.error = std::move (why);
        return font;
    };

    if (! isSoundFont (data, size))
        return refuse ("Ce fichier n'est pas une SoundFont");

    const juce::int64 formEnd = 8 + (juce::int64) bytes.u32 (4);

    if (formEnd > bytes.size)
        return refuse (damaged ("sa taille d\xc3\xa9passe le fichier"));

    // The chunks of a list, each within it: a size past the list's end refuses the file.
    auto walk = [&bytes] (juce::int64 from, juce::int64 to, auto&& visit) -> bool
    {
        for (juce::int64 at = from; at + 8 <= to;)
        {
            const juce::int64 length = bytes.u32 (at + 4);

            if (length > to - at - 8)
                return false;

            visit (at, Chunk { at + 8, length });
            at += 8 + length + (length & 1);
        }

        return true;
    };

    Chunk smpl, sm24, hydra;
    bool infoFound = false, sdtaFound = false, chunksFit = true;

    const bool formFits = walk (12, formEnd, [&] (juce::int64 at, Chunk list)
    {
        if (! bytes.is (at, "LIST") || list.size < 4)
            return;

        const auto type = list.body;
        const auto inner = [&] (auto&& visit) { chunksFit = chunksFit && walk (list.body + 4, list.body + list.size, visit); };

        if (bytes.is (type, "INFO") && ! infoFound)
        {
            infoFound = true;
            inner ([&] (juce::int64 id, Chunk c)
            {
                if (bytes.is (id, "ifil") && c.size >= 4)
                {
                    font.majorVersion = bytes.u16 (c.body);
                    font.minorVersion = bytes.u16 (c.body + 2);
                }
                else if (bytes.is (id, "INAM"))
                {
                    font.name = bytes.name (c.body, (int) juce::jmin<juce::int64> (c.size, 256));
                }
            });
        }
        else if (bytes.is (type, "sdta") && ! sdtaFound)
        {
            sdtaFound = true;
            inner ([&] (juce::int64 id, Chunk c)
            {
                if (bytes.is (id, "smpl"))
                    smpl = c;
                else if (bytes.is (id, "sm24"))
                    sm24 = c;
            });
        }
        else if (bytes.is (type, "pdta") && hydra.size == 0)
        {
            hydra = Chunk { list.body + 4, list.size - 4 };
        }
    });

    if (! formFits || ! chunksFit)
        return refuse (damaged ("un bloc d\xc3\xa9passe sa liste ou le fichier"));

    if (hydra.size == 0)
        return refuse (damaged ("la liste pdta manque"));

    if (font.majorVersion == 0)
        font.majorVersion = 2, font.minorVersion = 1; // written without ifil: read as the first version

    if (font.majorVersion != 2 && font.majorVersion != 3)
        return refuse (juce::String::fromUTF8 ("Version de SoundFont non prise en charge : ") + juce::String (font.majorVersion) + "."
                       + juce::String (font.minorVersion));

    font.sampleDataOffset = smpl.body;
    font.sampleDataBytes = smpl.size;
    font.hydraOffset = hydra.body;
    font.hydraBytes = hydra.size;

    // sm24 holds one byte per 16-bit frame of smpl (padded to an even size); from 2.04 on,
    // in version 2 only. Of another size it is not the one the samples were made with.
    if (font.majorVersion == 2 && font.minorVersion >= 4 && sm24.size > 0
        && (sm24.size == smpl.size / 2 || sm24.size == smpl.size / 2 + ((smpl.size / 2) & 1)))
    {
        font.lowBytesOffset = sm24.body;
        font.lowBytesSize = smpl.size / 2;
    }

    //==========================================================================
    std::array<Table, 9> tables;
    static const char* const names[] = { "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" };
    static const int sizes[] = { phdrSize, bagSize, modSize, genSize, instSize, bagSize, modSize, genSize, shdrSize };
    bool wholeRecords = true;

    if (! walk (hydra.body, hydra.body + hydra.size, [&] (juce::int64 id, Chunk c)
                {
                    for (size_t t = 0; t < tables.size(); ++t)
                        if (bytes.is (id, names[t]) && ! tables[t].found)
                        {
                            tables[t].found = true;
                            tables[t].at = c.body;
                            tables[t].count = (int) juce::jmin<juce::int64> (c.size / sizes[t], 1 << 30);
                            wholeRecords = wholeRecords && c.size % sizes[t] == 0;
                        }
                }))
        return refuse (damaged ("un bloc d\xc3\xa9passe la liste pdta"));

    for (size_t t = 0; t < tables.size(); ++t)
        if (! tables[t].found)
            return refuse (damaged ((juce::String ("la table ") + names[t] + " manque").toRawUTF8()));

    if (! wholeRecords)
        return refuse (damaged ("une table n'a pas une taille enti\xc3\xa8re d'enregistrements"));

    const auto& [phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr] = tables;

    // Records are named by 16-bit indices: a table of more can only be damaged, and would
    // cost memory out of all proportion to what any kit holds.
    for (const auto& t : tables)
        if (t.count > 65536 + 1)
            return refuse (damaged ("une table a plus d'enregistrements que le format n'en adresse"));

    if (phdr.count < 2 || inst.count < 2 || shdr.count < 2)
        return refuse (damaged ("aucun preset, instrument ou sample"));

    // Each header's first bag, each bag's first generator and modulator: never backwards,
    // and the terminal records' within their tables, so that every zone's records are there.
    auto ascending = [&bytes] (const Table& headers, int recordSize, int field, const Table& items)
    {
        int previous = 0;

        for (int i = 0; i < headers.count; ++i)
        {
            const int index = bytes.u16 (headers.at + (juce::int64) i * recordSize + field);

            if (index < previous || index >= items.count)
                return false;

            previous = index;
        }

        return true;
    };

    if (! ascending (phdr, phdrSize, 24, pbag) || ! ascending (inst, instSize, 20, ibag))
        return refuse (damaged ("les zones sont dans le d\xc3\xa9sordre ou manquent"));

    if (! ascending (pbag, bagSize, 0, pgen) || ! ascending (ibag, bagSize, 0, igen)
        || ! ascending (pbag, bagSize, 2, pmod) || ! ascending (ibag, bagSize, 2, imod))
        return refuse (damaged ("une liste de g\xc3\xa9n\xc3\xa9rateurs ou de modulateurs est incompl\xc3\xa8te"));

    const int numInstruments = inst.count - 1, numSamples = shdr.count - 1;

    // The zones of one header: generators in the order the format allows (a key range
    // first, a velocity range only after it, nothing after the instrument or sample), a
    // zone without that last one global if first and ignored elsewhere.
    auto readZones = [&bytes] (int firstBag, int endBag, const Table& bags, const Table& gens, const Table& mods, int terminal, int targets,
                               Zone& global, std::vector<Zone>& zones)
    {
        for (int b = firstBag; b < endBag; ++b)
        {
            const auto bag = bags.at + (juce::int64) b * bagSize;
            const int g0 = bytes.u16 (bag), g1 = bytes.u16 (bag + bagSize);
            const int m0 = bytes.u16 (bag + 2), m1 = bytes.u16 (bag + bagSize + 2);
            Zone zone;

            for (int g = g0; g < g1; ++g)
            {
                const auto at = gens.at + (juce::int64) g * genSize;
                const int oper = bytes.u16 (at);
                const auto amount = (juce::int16) bytes.u16 (at + 2);

                if (oper == terminal)
                {
                    zone.target = (juce::uint16) amount;
                    break;
                }

                if (oper >= numGenerators || oper == instrument || oper == sampleID)
                    continue;

                if ((oper == keyRange && g != g0) || (oper == velRange && g != g0 && ! (g == g0 + 1 && zone.has (keyRange))))
                    continue;

                zone.values[(size_t) oper] = amount;
                zone.set.set ((size_t) oper);
            }

            for (int m = m0; m < m1 && (int) zone.modulators.size() < maxModulatorsPerZone; ++m)
            {
                const auto at = mods.at + (juce::int64) m * modSize;
                zone.modulators.push_back ({ bytes.u16 (at), bytes.u16 (at + 2), (juce::int16) bytes.u16 (at + 4), bytes.u16 (at + 6), bytes.u16 (at + 8) });
            }

            if (zone.target < 0)
            {
                if (b == firstBag)
                    global = std::move (zone);
            }
            else if (zone.target < targets)
            {
                zones.push_back (std::move (zone));
            }
        }
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto at = shdr.at + (juce::int64) i * shdrSize;
        Sample s;
        s.name = bytes.name (at, 20);
        s.start = bytes.u32 (at + 20);
        s.end = bytes.u32 (at + 24);
        s.loopStart = bytes.u32 (at + 28);
        s.loopEnd = bytes.u32 (at + 32);
        s.rate = bytes.u32 (at + 36);
        s.originalPitch = bytes.data[at + 40];
        s.pitchCorrection = (juce::int8) bytes.data[at + 41];
        s.link = bytes.u16 (at + 42);
        s.type = bytes.u16 (at + 44);
        font.samples.push_back (std::move (s));
    }

    for (int i = 0; i < numInstruments; ++i)
    {
        const auto at = inst.at + (juce::int64) i * instSize;
        Instrument instrument;
        instrument.name = bytes.name (at, 20);
        readZones (bytes.u16 (at + 20), bytes.u16 (at + instSize + 20), ibag, igen, imod, sampleID, numSamples, instrument.global, instrument.zones);
        font.instruments.push_back (std::move (instrument));
    }

    for (int i = 0; i + 1 < phdr.count; ++i)
    {
        const auto at = phdr.at + (juce::int64) i * phdrSize;
        Preset preset;
        preset.name = bytes.name (at, 20);
        preset.program = bytes.u16 (at + 20);
        preset.bank = bytes.u16 (at + 22);
        readZones (bytes.u16 (at + 24), bytes.u16 (at + phdrSize + 24), pbag, pgen, pmod, instrument, numInstruments, preset.global, preset.zones);
        font.presets.push_back (std::move (preset));
    }

    return font;
}

//==============================================================================
juce::String SoundFont::sampleProblem (int index) const
{
    if (index < 0 || index >= (int) samples.size())
        return "Sample inconnu";

    const auto& s = samples[(size_t) index];
    const auto why = [&s] (const char* what) { return juce::String::fromUTF8 (what) + " : " + s.name; };

    if ((s.type & Sample::rom) != 0)
        return why ("Sample en ROM, absent du fichier");

    if (s.rate == 0 || s.rate > 1000000)
        return why ("Sample de fr\xc3\xa9quence invalide");

    if (s.end <= s.start || (juce::int64) s.end > (s.isCompressed() ? sampleDataBytes : sampleDataBytes / 2))
        return why ("Sample hors des donn\xc3\xa9" "es");

    if (! s.isCompressed())
    {
        const auto frames = (juce::int64) s.end - s.start;

        if (frames < 2 || (double) frames > 120.0 * s.rate)
            return why ("Sample de moins de 2 trames ou de plus de 120 secondes");
    }
    else if (majorVersion < 3)
    {
        return why ("Sample compress\xc3\xa9 dans une SoundFont 2");
    }

    return {};
}

bool SoundFont::isDrumPreset (int index) const
{
    const auto& preset = presets[(size_t) index];

    if (preset.bank == 128)
        return true;

    if (preset.zones.empty())
        return false;

    auto oneKey = [] (const Zone& z, const Zone& global)
    {
        const auto& from = z.has (keyRange) ? z : global;
        return from.has (keyRange) && from.low (keyRange) == from.high (keyRange);
    };

    for (const auto& zone : preset.zones)
    {
        if (oneKey (zone, preset.global))
            continue;

        const auto& inst = instruments[(size_t) zone.target];

        if (inst.zones.empty())
            return false;

        for (const auto& z : inst.zones)
            if (! oneKey (z, inst.global))
                return false;
    }

    return true;
}

std::vector<int> SoundFont::presetOrder() const
{
    std::vector<int> order;

    for (int i = 0; i < (int) presets.size(); ++i)
        order.push_back (i);

    std::stable_sort (order.begin(), order.end(), [this] (int a, int b)
    {
        const bool da = isDrumPreset (a), db = isDrumPreset (b);

        if (da != db)
            return da;

        const auto& pa = presets[(size_t) a];
        const auto& pb = presets[(size_t) b];
        return pa.bank != pb.bank ? pa.bank < pb.bank : pa.program < pb.program;
    });
    return order;
}

juce::String SoundFont::presetLabel (int index) const
{
    const auto& p = presets[(size_t) index];
    return (p.name.isNotEmpty() ? p.name : juce::String ("Preset")) + " (" + juce::String (p.bank) + ":" + juce::String (p.program) + ")";
}

int SoundFont::findPreset (const juce::String& choice) const
{
    const auto order = presetOrder();
    const auto text = choice.trim();

    if (order.empty())
        return -1;

    if (text.isEmpty())
        return order.front();

    if (text.containsOnly ("0123456789:") && text.containsChar (':'))
    {
        const int bank = text.upToFirstOccurrenceOf (":", false, false).getIntValue();
        const int program = text.fromFirstOccurrenceOf (":", false, false).getIntValue();

        for (const auto i : order)
            if (presets[(size_t) i].bank == bank && presets[(size_t) i].program == program)
                return i;

        return -1;
    }

    if (text.containsOnly ("0123456789"))
    {
        for (const auto i : order)
            if (presets[(size_t) i].program == text.getIntValue())
                return i;

        return -1;
    }

    for (const auto i : order)
        if (presets[(size_t) i].name.equalsIgnoreCase (text) || presetLabel (i).equalsIgnoreCase (text))
            return i;

    return -1;
}
