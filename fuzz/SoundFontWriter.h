#pragma once

// Writes small SoundFont files byte by byte, for the tests and the fuzzers' seeds: presets,
// instruments and samples as plain lists, every table with its terminal record (unless
// told to leave one out, to make a damaged file).

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::fuzz
{
struct SoundFontWriter
{
    struct Generator
    {
        int oper;
        int amount;
    };

    struct Modulator
    {
        int source, destination, amount, amountSource = 0, transform = 0;
    };

    struct Zone
    {
        std::vector<Generator> generators; // the instrument or sample generator last, none for a global zone
        std::vector<Modulator> modulators;
    };

    struct Preset
    {
        juce::String name;
        int program = 0, bank = 128;
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        juce::String name;
        std::vector<Zone> zones;
    };

    struct Sample
    {
        juce::String name;
        std::vector<juce::int16> frames;   // version 2: appended to smpl
        std::vector<juce::uint8> stream;   // version 3 (type compressed): appended to smpl as bytes
        std::vector<juce::uint8> lowBytes; // sm24, one per frame, when the file has it
        int rate = 44100, pitch = 60, correction = 0, link = 0, type = 1;
        juce::int64 loopStart = 0, loopEnd = 0; // from the sample's start
        juce::int64 startShift = 0, endShift = 0; // added to the header's start and end as written
    };

    static Generator range (int oper, int low, int high) { return { oper, low | (high << 8) }; }

    int major = 2, minor = 4;
    juce::String name = "Test";
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    bool withLowBytes = false;
    bool generatorTerminal = true; // false: igen without its terminal record

    juce::MemoryBlock bytes() const
    {
        auto chunk = [] (const char* id, const juce::MemoryBlock& body)
        {
            juce::MemoryOutputStream out;
            out.write (id, 4);
            out.writeInt ((int) body.getSize());
            out.write (body.getData(), body.getSize());
            if ((body.getSize() & 1) != 0)
                out.writeByte (0);
            return out.getMemoryBlock();
        };
        auto list = [&chunk] (const char* type, const std::vector<juce::MemoryBlock>& chunks)
        {
            juce::MemoryOutputStream body;
            body.write (type, 4);
            for (const auto& c : chunks)
                body.write (c.getData(), c.getSize());
            return chunk ("LIST", body.getMemoryBlock());
        };
        auto name20 = [] (juce::MemoryOutputStream& out, const juce::String& text)
        {
            char n[20] = {};
            text.copyToUTF8 (n, 20);
            n[19] = 0;
            out.write (n, 20);
        };

        // INFO
        juce::MemoryOutputStream ifil;
        ifil.writeShort ((short) major);
        ifil.writeShort ((short) minor);
        juce::MemoryOutputStream inam;
        inam.write (name.toRawUTF8(), name.getNumBytesAsUTF8());
        inam.writeByte (0);
        const auto info = list ("INFO", { chunk ("ifil", ifil.getMemoryBlock()), chunk ("INAM", inam.getMemoryBlock()) });

        // sdta
        juce::MemoryOutputStream smpl, sm24;
        std::vector<juce::int64> starts, ends;

        for (const auto& s : samples)
        {
            if (! s.stream.empty())
            {
                starts.push_back (smpl.getPosition());
                smpl.write (s.stream.data(), s.stream.size());
                ends.push_back (smpl.getPosition());
                continue;
            }

            starts.push_back (smpl.getPosition() / 2);
            for (size_t f = 0; f < s.frames.size(); ++f)
            {
                smpl.writeShort (s.frames[f]);
                sm24.writeByte ((char) (f < s.lowBytes.size() ? s.lowBytes[f] : 0));
            }
            ends.push_back (smpl.getPosition() / 2);

            for (int f = 0; f < 46; ++f) // the zeros the format asks after each sample
                smpl.writeShort (0), sm24.writeByte (0);
        }

        std::vector<juce::MemoryBlock> sdtaChunks { chunk ("smpl", smpl.getMemoryBlock()) };
        if (withLowBytes)
            sdtaChunks.push_back (chunk ("sm24", sm24.getMemoryBlock()));
        const auto sdta = list ("sdta", sdtaChunks);

        // pdta
        juce::MemoryOutputStream phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;

        auto zones = [] (const std::vector<Zone>& zoneList, juce::MemoryOutputStream& bag, juce::MemoryOutputStream& mod, juce::MemoryOutputStream& gen)
        {
            for (const auto& z : zoneList)
            {
                bag.writeShort ((short) (gen.getPosition() / 4));
                bag.writeShort ((short) (mod.getPosition() / 10));
                for (const auto& g : z.generators)
                    gen.writeShort ((short) g.oper), gen.writeShort ((short) g.amount);
                for (const auto& m : z.modulators)
                {
                    mod.writeShort ((short) m.source);
                    mod.writeShort ((short) m.destination);
                    mod.writeShort ((short) m.amount);
                    mod.writeShort ((short) m.amountSource);
                    mod.writeShort ((short) m.transform);
                }
            }
        };

        for (const auto& p : presets)
        {
            name20 (phdr, p.name);
            phdr.writeShort ((short) p.program);
            phdr.writeShort ((short) p.bank);
            phdr.writeShort ((short) (pbag.getPosition() / 4));
            phdr.writeInt (0), phdr.writeInt (0), phdr.writeInt (0);
            zones (p.zones, pbag, pmod, pgen);
        }

        name20 (phdr, "EOP");
        phdr.writeShort (0), phdr.writeShort (0);
        phdr.writeShort ((short) (pbag.getPosition() / 4));
        phdr.writeInt (0), phdr.writeInt (0), phdr.writeInt (0);

        for (const auto& i : instruments)
        {
            name20 (inst, i.name);
            inst.writeShort ((short) (ibag.getPosition() / 4));
            zones (i.zones, ibag, imod, igen);
        }

        name20 (inst, "EOI");
        inst.writeShort ((short) (ibag.getPosition() / 4));

        for (auto* bag : { &pbag, &ibag })
            bag->writeShort ((short) ((bag == &pbag ? pgen : igen).getPosition() / 4)), bag->writeShort ((short) ((bag == &pbag ? pmod : imod).getPosition() / 10));

        for (auto* m : { &pmod, &imod })
            for (int i = 0; i < 5; ++i)
                m->writeShort (0);

        pgen.writeInt (0);
        if (generatorTerminal)
            igen.writeInt (0);

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto& s = samples[i];
            name20 (shdr, s.name);
            const auto start = starts[i] + s.startShift, end = ends[i] + s.endShift;
            const auto origin = s.stream.empty() ? start : 0;
            shdr.writeInt ((int) start);
            shdr.writeInt ((int) end);
            shdr.writeInt ((int) (origin + s.loopStart));
            shdr.writeInt ((int) (origin + s.loopEnd));
            shdr.writeInt (s.rate);
            shdr.writeByte ((char) s.pitch);
            shdr.writeByte ((char) s.correction);
            shdr.writeShort ((short) s.link);
            shdr.writeShort ((short) s.type);
        }

        name20 (shdr, "EOS");
        for (int i = 0; i < 26; ++i)
            shdr.writeByte (0);

        const auto pdta = list ("pdta", { chunk ("phdr", phdr.getMemoryBlock()), chunk ("pbag", pbag.getMemoryBlock()), chunk ("pmod", pmod.getMemoryBlock()),
                                          chunk ("pgen", pgen.getMemoryBlock()), chunk ("inst", inst.getMemoryBlock()), chunk ("ibag", ibag.getMemoryBlock()),
                                          chunk ("imod", imod.getMemoryBlock()), chunk ("igen", igen.getMemoryBlock()), chunk ("shdr", shdr.getMemoryBlock()) });

        juce::MemoryOutputStream form;
        form.write ("sfbk", 4);
        for (const auto* part : { &info, &sdta, &pdta })
            form.write (part->getData(), part->getSize());

        return chunk ("RIFF", form.getMemoryBlock());
    }

    /** A drum kit of one preset: one instrument per sample, on keys from `firstKey`, each a
        short decaying tone of its own pitch. */
    static SoundFontWriter drumKit (int sounds, int firstKey = 36)
    {
        SoundFontWriter w;
        Preset preset { "Standard", 0, 128, {} };

        for (int i = 0; i < sounds; ++i)
        {
            Sample s;
            s.name = "Drum " + juce::String (i);
            for (int f = 0; f < 200; ++f)
                s.frames.push_back ((juce::int16) (8000.0 * std::sin (f * 0.05 * (i + 1)) * (1.0 - f / 200.0)));
            w.samples.push_back (s);
            w.instruments.push_back ({ "Drum " + juce::String (i), { { { range (43, firstKey + i, firstKey + i), { 53, i } }, {} } } });
            preset.zones.push_back ({ { range (43, firstKey + i, firstKey + i), { 41, i } }, {} });
        }

        w.presets.push_back (preset);
        return w;
    }
};
} // namespace tavo::fuzz
