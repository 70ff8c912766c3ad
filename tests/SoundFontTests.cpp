// SoundFonts written byte by byte here, read, turned into kits and imported.

#include "TestFixtures.h"
#include "../fuzz/SoundFontWriter.h"
#include "engine/SampleFile.h"
#include "state/KitArchive.h"
#include "state/KitImport.h"
#include "state/SoundFont.h"
#include "state/SoundFontKit.h"

#include <functional>

using namespace tavo::test;
using tavo::fuzz::SoundFontWriter;
using G = SoundFont::Generator;

namespace
{
juce::File write (const juce::File& file, const juce::MemoryBlock& bytes)
{
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

juce::MemoryBlock stateOf (DrumProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

const KitImport::Instrument* onKey (const KitImport& kit, int key)
{
    for (const auto& i : kit.instruments)
        if (i.key == key)
            return &i;

    ADD_FAILURE() << "no instrument on key " << key;
    return nullptr;
}

void putU32 (juce::MemoryBlock& b, size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (b.getData())[at + (size_t) i] = (juce::uint8) (v >> (8 * i));
}

size_t find (const juce::MemoryBlock& b, const char* id)
{
    const auto* d = static_cast<const char*> (b.getData());
    for (size_t i = 0; i + 4 <= b.getSize(); ++i)
        if (std::memcmp (d + i, id, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << id;
    return 0;
}
} // namespace

//==============================================================================
TEST (SoundFont, DamagedStructuresAreRefusedAndTheKitIsKept)
{
    Engine engine;
    engine.loadSignal (0, constant (100, 1, 0.25f));
    const auto before = stateOf (*engine.processor);
    const auto good = SoundFontWriter::drumKit (2).bytes();

    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> make;
        const char* message;
    };

    const Case cases[] = {
        { "form size past the file", [&] { auto b = good; putU32 (b, 4, (juce::uint32) b.getSize()); return b; }, "d\xc3\xa9passe le fichier" },
        { "chunk past its list", [&] { auto b = good; putU32 (b, find (b, "smpl") + 4, 0x7fffffff); return b; }, "d\xc3\xa9passe sa liste" },
        { "table past the hydra", [&] { auto b = good; putU32 (b, find (b, "shdr") + 4, 0xfffffff0); return b; }, "pdta" },
        { "generators without their terminal record", [] { auto w = SoundFontWriter::drumKit (2); w.generatorTerminal = false; return w.bytes(); }, "incompl\xc3\xa8te" },
        { "a table of part records", [&] { auto b = good; const auto at = find (b, "pbag") + 4; putU32 (b, at, 7); return b; }, "" },
        { "no pdta", [&] { auto b = good; std::memcpy (static_cast<char*> (b.getData()) + find (b, "pdta"), "xxxx", 4); return b; }, "pdta manque" },
        { "version 4", [] { auto w = SoundFontWriter::drumKit (1); w.major = 4; return w.bytes(); }, "Version" },
        { "truncated", [&] { return juce::MemoryBlock (good.getData(), good.getSize() / 2); }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = c.make();
        const auto font = SoundFont::parse (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (font.error.isNotEmpty() && font.error.contains (juce::String::fromUTF8 (c.message))) << font.error;
        EXPECT_TRUE (font.presets.empty() && font.samples.empty());

        juce::String status;
        EXPECT_FALSE (engine.processor->importKit (write (engine.files.file ("bad.sf2"), bytes), status));
        EXPECT_EQ (status, font.error);
        EXPECT_EQ (stateOf (*engine.processor), before);
    }
}

TEST (SoundFont, SamplesOutsideTheDataAreRefusedByName)
{
    Engine engine;
    const auto before = stateOf (*engine.processor);

    struct Case
    {
        const char* what;
        std::function<void (SoundFontWriter::Sample&)> damage;
        const char* message;
    };

    const Case cases[] = {
        { "4 G frames", [] (auto& s) { s.endShift = 0xfffffff0ll - 200; }, "hors des donn\xc3\xa9" "es" },
        { "end before start", [] (auto& s) { s.startShift = 300; }, "hors des donn\xc3\xa9" "es" },
        { "in a ROM", [] (auto& s) { s.type = 0x8001; }, "ROM" },
        { "no rate", [] (auto& s) { s.rate = 0; }, "fr\xc3\xa9quence" },
        { "one frame", [] (auto& s) { s.endShift = -199; }, "2 trames" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto w = SoundFontWriter::drumKit (1);
        c.damage (w.samples[0]);
        juce::String status;
        EXPECT_FALSE (engine.processor->importKit (write (engine.files.file ("bad.sf2"), w.bytes()), status));
        EXPECT_TRUE (status.contains (juce::String::fromUTF8 (c.message)) && status.contains ("Drum 0")) << status;
        EXPECT_EQ (stateOf (*engine.processor), before);
    }

    // Zones pointing past their sample and loops outside it are brought within it.
    auto w = SoundFontWriter::drumKit (1);
    w.samples[0].loopStart = 150, w.samples[0].loopEnd = 5000;
    w.instruments[0].zones[0].generators.insert (w.instruments[0].zones[0].generators.begin() + 1,
                                                 { { G::startAddrsCoarseOffset, 9 }, { G::endAddrsOffset, 30000 }, { G::sampleModes, 1 } });
    const auto kit = KitImport::read (write (engine.files.file ("zones.sf2"), w.bytes()));
    ASSERT_EQ (kit.instruments.size(), 1u) << kit.summary();
    const auto& layer = kit.instruments[0].layers.at (0);
    EXPECT_EQ (layer.offset, 198);
    EXPECT_EQ (layer.end, 0);
    EXPECT_EQ (layer.loopStart, layer.loopEnd);
}

//==============================================================================
TEST (SoundFont, PresetAndInstrumentZonesCombineAsTheFormatSays)
{
    TempFolder t;
    SoundFontWriter w;

    for (int i = 0; i < 3; ++i)
    {
        SoundFontWriter::Sample s;
        s.name = "S" + juce::String (i);
        s.frames.assign (300, (juce::int16) (1000 * (i + 1)));
        s.pitch = 62;
        s.correction = 10;
        w.samples.push_back (s);
    }

    // Instrument: a global zone sets pan and the class; two velocity layers on keys 38-40,
    // the loud one with its own attenuation and root key; one zone on 42 with a filter.
    w.instruments.push_back ({ "Snare", {
        { { { G::pan, -250 }, { G::exclusiveClass, 5 } }, {} },
        { { SoundFontWriter::range (G::keyRange, 38, 40), SoundFontWriter::range (G::velRange, 0, 63), { G::fineTune, 20 }, { G::sampleID, 0 } }, {} },
        { { SoundFontWriter::range (G::keyRange, 38, 40), SoundFontWriter::range (G::velRange, 64, 127), { G::initialAttenuation, 60 },
            { G::overridingRootKey, 38 }, { G::startAddrsOffset, 10 }, { G::endAddrsOffset, -20 }, { G::sampleID, 1 } }, {} },
        { { SoundFontWriter::range (G::keyRange, 42, 42), { G::initialFilterFc, 6900 }, { G::initialFilterQ, 120 }, { G::exclusiveClass, 9 },
            { G::pan, 500 }, { G::sampleID, 2 } }, {} },
    } });

    // Preset: a global zone adds attenuation; its zone plays keys 39-42 only, a semitone up.
    w.presets.push_back ({ "Kit", 0, 128, {
        { { { G::initialAttenuation, 30 } }, {} },
        { { SoundFontWriter::range (G::keyRange, 39, 42), { G::coarseTune, 1 }, { G::instrument, 0 } }, {} },
    } });

    const auto kit = KitImport::read (write (t.file ("kit.sf2"), w.bytes()));
    ASSERT_TRUE (kit.error.isEmpty()) << kit.error;
    EXPECT_EQ (kit.name, juce::String::fromUTF8 ("kit \xe2\x80\x93 Kit"));
    ASSERT_EQ (kit.instruments.size(), 3u); // 39, 40, 42: the ranges meet

    const auto* k39 = onKey (kit, 39);
    ASSERT_NE (k39, nullptr);
    ASSERT_EQ (k39->layers.size(), 2u);
    const auto& soft = k39->layers[0];
    const auto& loud = k39->layers[1];
    EXPECT_EQ (soft.lowVelocity, 1);
    EXPECT_EQ (soft.highVelocity, 63);
    EXPECT_EQ (loud.lowVelocity, 64);
    EXPECT_FLOAT_EQ (soft.gainDb, -3.0f);
    EXPECT_FLOAT_EQ (loud.gainDb, -9.0f);
    EXPECT_NEAR (soft.semitones, (39 - 62) + 1 + 0.3f, 1e-4);  // root from the sample, + fine tune and correction
    EXPECT_NEAR (loud.semitones, (39 - 38) + 1 + 0.1f, 1e-4);  // the instrument's root key
    EXPECT_EQ (loud.offset, 10);
    EXPECT_EQ (loud.end, 280);
    EXPECT_FLOAT_EQ (k39->pan, -std::sqrt (0.5f)); // -250 (25 % left) by the sine law: sin (-π/4)
    EXPECT_TRUE (k39->squaredCurve);
    EXPECT_NEAR (k39->cutoff, 8.176 * std::pow (2.0, 13500 / 1200.0), 0.1); // the format's default filter, 19.9 kHz

    const auto* k42 = onKey (kit, 42);
    ASSERT_NE (k42, nullptr);
    EXPECT_NEAR (k42->cutoff, 8.176 * std::pow (2.0, 6900 / 1200.0), 0.1);
    EXPECT_GT (k42->resonance, 0.0f);
    EXPECT_FLOAT_EQ (k42->pan, 1.0f);
    EXPECT_NE (k42->chokeGroup, 0);
    EXPECT_NE (k42->chokeGroup, k39->chokeGroup);
    EXPECT_EQ (k39->chokeGroup, onKey (kit, 40)->chokeGroup);
    EXPECT_EQ (k39->layers[0].cut, 5) << "an exclusive class ends the key's own ringing strokes too";
    EXPECT_EQ (k42->layers[0].cut, 9);

    // The preset's keys are all it plays: no free General MIDI note (38 for these snares)
    // is given to an instrument of a close kind, as other kits' are.
    for (const auto& i : kit.instruments)
        EXPECT_TRUE (i.moreNotes.empty()) << i.name << " also plays " << i.moreNotes.front();

    // Three samples written, each once, whatever the keys that play them.
    juce::Array<juce::File> files;
    for (const auto& i : kit.instruments)
        for (const auto& l : i.layers)
            files.addIfNotAlreadyThere (l.file);
    EXPECT_EQ (files.size(), 3);
    const auto decoded = SampleFile::decode (files[0]);
    ASSERT_NE (decoded.sample, nullptr);
    EXPECT_EQ (decoded.sample->buffer.getNumSamples(), 300);
    EXPECT_NEAR (decoded.sample->buffer.getSample (0, 5), 1000.0f / 32768.0f, 1e-6);
}

TEST (SoundFont, VelocityModulatorsShapeTheCurveAndOthersAreListed)
{
    TempFolder t;
    auto w = SoundFontWriter::drumKit (3);
    // Key 37: velocity -> attenuation of 480 cB instead of 960; key 38: of 0 (no response);
    // and a modulator of another kind, listed.
    w.instruments[1].zones[0].modulators.push_back ({ SoundFont::velocityToAttenuationSource, G::initialAttenuation, 480 });
    w.instruments[2].zones[0].modulators.push_back ({ SoundFont::velocityToAttenuationSource, G::initialAttenuation, 0 });
    w.instruments[2].zones[0].modulators.push_back ({ 0x0081, G::pan, 200 });

    const auto kit = KitImport::read (write (t.file ("kit.sf2"), w.bytes()));
    ASSERT_EQ (kit.instruments.size(), 3u);
    EXPECT_TRUE (onKey (kit, 36)->squaredCurve);

    const auto* half = onKey (kit, 37);
    ASSERT_FALSE (half->curvePoints.empty());
    for (const auto& [v, a] : half->curvePoints)
        EXPECT_NEAR (a, v / 127.0, 1e-5) << v; // (v / 127)^(480 / 480)

    EXPECT_EQ (onKey (kit, 38)->velocityTracking, 0.0f);
    EXPECT_TRUE (kit.summary().contains ("1 modulateur")) << kit.summary();
}

TEST (SoundFont, StereoHalvesBecomeOneFileAndDeepSamplesKeepTheirLowBits)
{
    TempFolder t;
    SoundFontWriter w;
    w.withLowBytes = true;

    for (int i = 0; i < 2; ++i)
    {
        SoundFontWriter::Sample s;
        s.name = i == 0 ? "Crash L" : "Crash R";
        s.frames.assign (100, (juce::int16) (i == 0 ? 0x1234 : -0x2000));
        s.lowBytes.assign (100, (juce::uint8) (i == 0 ? 0x56 : 0x80));
        s.type = i == 0 ? 4 : 2;
        s.link = 1 - i;
        w.samples.push_back (s);
    }

    w.instruments.push_back ({ "Crash", {
        { { SoundFontWriter::range (G::keyRange, 49, 49), { G::pan, -500 }, { G::sampleID, 0 } }, {} },
        { { SoundFontWriter::range (G::keyRange, 49, 49), { G::pan, 500 }, { G::sampleID, 1 } }, {} },
    } });
    w.presets.push_back ({ "Kit", 0, 128, { { { { G::instrument, 0 } }, {} } } });

    const auto kit = KitImport::read (write (t.file ("kit.sf2"), w.bytes()));
    ASSERT_EQ (kit.instruments.size(), 1u);
    const auto& crash = kit.instruments[0];
    ASSERT_EQ (crash.layers.size(), 1u);
    EXPECT_EQ (crash.pan, 0.0f);

    const auto decoded = SampleFile::decode (crash.layers[0].file);
    ASSERT_NE (decoded.sample, nullptr);
    ASSERT_EQ (decoded.sample->buffer.getNumChannels(), 2);
    EXPECT_NEAR (decoded.sample->buffer.getSample (0, 50), (float) 0x123456 / 8388608.0f, 1e-7);
    EXPECT_NEAR (decoded.sample->buffer.getSample (1, 50), (float) (-0x2000 * 256 + 0x80) / 8388608.0f, 1e-7);
}

TEST (SoundFont, VersionThreeSamplesAreOggVorbisOrRefused)
{
    TempFolder t;
    const auto ogg = writeAudio (t.file ("tone.ogg"), signal (4000, [] (int i) { return 0.5f * std::sin (i * 0.03f); }), 44100.0);
    juce::MemoryBlock stream;
    ASSERT_TRUE (ogg.loadFileAsData (stream));

    auto font = [&] (const juce::MemoryBlock& bytes)
    {
        auto w = SoundFontWriter::drumKit (1);
        w.major = 3;
        w.minor = 1;
        w.samples[0].frames.clear();
        w.samples[0].stream.assign (static_cast<const juce::uint8*> (bytes.getData()), static_cast<const juce::uint8*> (bytes.getData()) + bytes.getSize());
        w.samples[0].type = 1 | 16;
        w.samples[0].loopStart = 100, w.samples[0].loopEnd = 3000;
        w.instruments[0].zones[0].generators.insert (w.instruments[0].zones[0].generators.begin() + 1, { G::sampleModes, 1 });
        return write (t.file ("kit.sf3"), w.bytes());
    };

    const auto kit = KitImport::read (font (stream));
    ASSERT_EQ (kit.instruments.size(), 1u) << kit.summary();
    const auto& layer = kit.instruments[0].layers.at (0);
    EXPECT_EQ (SampleFile::decode (layer.file).sample->buffer.getNumSamples(), 4000);
    EXPECT_EQ (layer.loopStart, 100);
    EXPECT_EQ (layer.loopEnd, 3000);
    EXPECT_FALSE (kit.summary().contains ("boucles")) << kit.summary(); // it loops while held

    // A FLAC stream, or an Ogg page of another codec, is not a version 3 sample.
    auto other = stream;
    std::memcpy (static_cast<char*> (other.getData()) + 29, "theora", 6);
    const auto refused = KitImport::read (font (other));
    EXPECT_TRUE (refused.instruments.empty());
    EXPECT_TRUE (refused.summary().contains ("Ogg Vorbis")) << refused.summary();
}

//==============================================================================
TEST (SoundFont, PresetsAreChosenDrumKitsFirstAndReadByContent)
{
    TempFolder t;
    auto w = SoundFontWriter::drumKit (2);
    w.presets[0].name = "Room";
    w.presets[0].program = 8;
    // A melodic preset in bank 0 before it, and another kit of one-key zones in bank 0.
    w.instruments.push_back ({ "Piano", { { { SoundFontWriter::range (G::keyRange, 0, 127), { G::sampleID, 0 } }, {} } } });
    w.presets.insert (w.presets.begin(), { "Piano", 0, 0, { { { { G::instrument, 2 } }, {} } } });
    w.presets.push_back ({ "Power", 16, 0, { { { SoundFontWriter::range (G::keyRange, 40, 40), { G::instrument, 0 } }, {} } } });

    const auto file = write (t.file ("drums.dat"), w.bytes());
    EXPECT_TRUE (KitImport::canRead (file));

    juce::String error;
    const auto presets = SoundFontKit::presets (file, error);
    ASSERT_EQ (presets.size(), 3u);
    EXPECT_EQ (presets[0].label, "Power (0:16)");
    EXPECT_EQ (presets[1].label, "Room (128:8)");
    EXPECT_EQ (presets[2].label, "Piano (0:0)");
    EXPECT_TRUE (presets[0].drums && presets[1].drums && ! presets[2].drums);

    for (const auto& [choice, name] : std::vector<std::pair<juce::String, juce::String>> {
             { "", "Power" }, { "128:8", "Room" }, { "8", "Room" }, { "piano", "Piano" }, { "0:0", "Piano" } })
        EXPECT_EQ (KitImport::read (file, choice).name, juce::String::fromUTF8 ("drums \xe2\x80\x93 ") + name) << choice;

    EXPECT_TRUE (KitImport::read (file, "Jazz").error.startsWith ("Preset introuvable"));
}

TEST (SoundFont, AnImportOfTheSameContentTakesItsFolderAgain)
{
    TempFolder t;
    auto w = SoundFontWriter::drumKit (3);
    const auto file = write (t.file ("kit.sf2"), w.bytes());

    auto folderOf = [] (const KitImport& kit) { return kit.instruments.at (0).layers.at (0).file.getParentDirectory(); };
    const auto first = KitImport::read (file);
    const auto folder = folderOf (first);
    EXPECT_TRUE (folder.isAChildOf (KitArchive::importsFolder()));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 3);
    EXPECT_EQ (folderOf (KitImport::read (file)), folder);

    // A sample changed is another content; a preset playing only some samples writes only those.
    w.samples[1].frames[3] = 77;
    w.presets[0].zones.pop_back();
    const auto changed = KitImport::read (write (file, w.bytes()));
    EXPECT_NE (folderOf (changed), folder);
    EXPECT_EQ (folderOf (changed).getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 2);
    EXPECT_TRUE (folder.exists());

    Engine engine;
    juce::String status;
    ASSERT_TRUE (engine.processor->importKit (file, status)) << status;
    EXPECT_TRUE (status.startsWith (juce::String::fromUTF8 ("Kit import\xc3\xa9 : 2 instruments, 2 samples"))) << status;
}

// Sample modes 1 and 3 loop on through the release or until the note-off, in a note that
// can be held even where the zone has no envelope of its own; a zone whose release rings
// on for more than 10 s plays "One shot", its loop once, and the status says so.
TEST (SoundFont, LoopedZonesLoopWhileHeld)
{
    TempFolder t;
    auto font = [] (bool ringing)
    {
        auto w = SoundFontWriter::drumKit (3);
        const int modes[] = { 1, 3, 1 };

        for (int i = 0; i < 3; ++i)
        {
            w.samples[(size_t) i].loopStart = 20, w.samples[(size_t) i].loopEnd = 150;
            auto& generators = w.instruments[(size_t) i].zones[0].generators;
            generators.insert (generators.begin() + 1, { G::sampleModes, modes[i] });

            if (i == 2 && ringing)
                generators.insert (generators.begin() + 1, { G::releaseVolEnv, 5200 }); // 20 s
        }

        return w.bytes();
    };

    const auto kit = KitImport::read (write (t.file ("loops.sf2"), font (true)));
    const bool sustained[] = { false, true };

    for (int key = 36; key < 38; ++key)
    {
        SCOPED_TRACE (key);
        const auto* instrument = onKey (kit, key);
        ASSERT_NE (instrument, nullptr);
        const auto& layer = instrument->layers.at (0);
        EXPECT_EQ (layer.loopStart, 20);
        EXPECT_EQ (layer.loopEnd, 150);
        EXPECT_EQ (layer.loopSustain, sustained[key - 36]);
        EXPECT_TRUE (layer.envelope.on && layer.envelope.mode == VoiceShape::Envelope::Mode::gate);
    }

    const auto once = juce::String::fromUTF8 ("boucles (jou\xc3\xa9" "es une fois)");
    EXPECT_TRUE (kit.summary().contains (once)) << kit.summary();
    const auto held = KitImport::read (write (t.file ("held.sf2"), font (false)));
    EXPECT_FALSE (held.summary().contains ("boucles")) << held.summary();

    // The loop reaches the slot's layer.
    Engine engine;
    juce::String status;
    ASSERT_TRUE (engine.processor->importKit (t.file ("held.sf2"), status)) << status;
    const juce::ScopedLock sl (engine.processor->lock);
    const auto& track = engine.processor->tracks[(size_t) engine.processor->slotOfNote (37)];
    bool found = false;

    for (int l = 0; l < track.numLayers(); ++l)
        found = found || track.layer (l).loop == DrumProcessor::Loop { 20, 150, DrumProcessor::Loop::Mode::sustain };

    EXPECT_TRUE (found);
}

// An import plays its samples at once from the font's bytes while its files are still on
// their way to the disk: what it plays must be what the files give when read again, and
// nothing may name a file before it is whole there.
TEST (SoundFont, AnImportPlaysFromMemoryWhatItsFilesHoldOnceWhole)
{
    for (const bool deep : { false, true })
    {
        SCOPED_TRACE (deep ? "24-bit" : "16-bit");
        TempFolder t;
        auto w = SoundFontWriter::drumKit (2);
        w.withLowBytes = deep;

        for (auto& s : w.samples)
            for (size_t f = 0; f < s.frames.size(); ++f)
                s.lowBytes.push_back ((juce::uint8) (f * 37));

        w.samples[0].frames[10] = -32768; // the extremes, where a sign or a scale shows
        w.samples[0].frames[11] = 32767;
        w.samples[1].rate = 22050;

        for (int i = 0; i < 2; ++i)
        {
            SoundFontWriter::Sample s;
            s.name = i == 0 ? "Crash L" : "Crash R";
            s.frames.assign (300, (juce::int16) (i == 0 ? 0x1234 : -0x2000));
            s.lowBytes.assign (300, (juce::uint8) (i == 0 ? 0x56 : 0xff));
            s.type = i == 0 ? 4 : 2;
            s.link = 3 - i;
            w.samples.push_back (s);
        }

        w.instruments.push_back ({ "Crash", {
            { { SoundFontWriter::range (G::keyRange, 49, 49), { G::sampleID, 2 } }, {} },
            { { SoundFontWriter::range (G::keyRange, 49, 49), { G::sampleID, 3 } }, {} },
        } });
        w.presets[0].zones.push_back ({ { SoundFontWriter::range (G::keyRange, 49, 49), { G::instrument, 2 } }, {} });
        const auto file = write (t.file ("kit.sf2"), w.bytes());

        Engine engine;
        auto& p = *engine.processor;
        juce::String status;
        ASSERT_TRUE (p.importKit (file, status)) << status;

        // Meanwhile the folder the kit names is empty, or already whole with its record.
        {
            const juce::File named (p.tracks[(size_t) p.slotOfNote (49)].layer (0).file);
            const auto inside = named.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*");
            EXPECT_TRUE (inside == 0 || (inside == 4 && named.existsAsFile())) << inside;
        }

        // A saved state names the samples: it waits for them to be whole on the disk.
        const auto state = stateOf (p);
        juce::File folder;
        int layers = 0;

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
            for (int l = 0; l < p.tracks[(size_t) s].numLayers(); ++l)
            {
                const auto& layer = p.tracks[(size_t) s].layer (l);

                if (layer.file.isEmpty())
                    continue; // a slot the kit leaves empty

                ASSERT_NE (layer.sample, nullptr) << layer.file;
                const auto decoded = SampleFile::decode (juce::File (layer.file));
                ASSERT_NE (decoded.sample, nullptr) << layer.file;
                const auto& played = layer.sample->buffer;
                const auto& read = decoded.sample->buffer;
                EXPECT_EQ (layer.sample->sampleRate, decoded.sample->sampleRate);
                ASSERT_EQ (played.getNumChannels(), read.getNumChannels());
                ASSERT_EQ (played.getNumSamples(), read.getNumSamples());

                for (int c = 0; c < read.getNumChannels(); ++c)
                    EXPECT_EQ (std::memcmp (played.getReadPointer (c), read.getReadPointer (c), sizeof (float) * (size_t) read.getNumSamples()), 0)
                        << layer.file << " channel " << c;

                // Once whole, the file keeps that sample as its decode: a kit opened again shares it.
                EXPECT_EQ (DrumProcessor::decode (juce::File (layer.file)).sample.get(), layer.sample.get()) << layer.file;
                folder = juce::File (layer.file).getParentDirectory();
                ++layers;
            }

        EXPECT_EQ (layers, 3);
        EXPECT_TRUE (folder.getChildFile (KitArchive::contentFileName).existsAsFile());
        EXPECT_EQ (KitArchive::importsFolder().getNumberOfChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, "*"),
                   KitArchive::importsFolder().getNumberOfChildFiles (juce::File::findDirectories, "*"))
            << "no folder is left half made";

        // Imported again at once: the same folder, found by its content once it is finished.
        ASSERT_TRUE (p.importKit (file, status)) << status;
        stateOf (p);
        EXPECT_EQ (juce::File (p.tracks[(size_t) p.slotOfNote (36)].layer (0).file).getParentDirectory(), folder);
        KitArchive::importsFolder().deleteRecursively();
    }
}
