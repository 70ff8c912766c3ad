#include "TestFixtures.h"

#include <cstring>
#include <limits>
#include <string>

using namespace tavo::test;

namespace
{
float plain (DrumProcessor& p, const juce::String& paramId)
{
    return p.parameters.getRawParameterValue (paramId)->load();
}

/** An engine with two samples, folders, changed parameters, a kit name and sounding voices. */
struct Kit
{
    Kit()
    {
        kick = writeAudio (files.file ("kick.wav"), ramp (2000, 1, 1.0f / 4096.0f), 48000.0);
        clap = writeAudio (files.file ("clap.flac"), constant (3000, 2, 0.25f), 44100.0, 24);
        auto& p = *engine.processor;
        engine.loadInto (0, kick);
        engine.loadInto (3, clap);
        p.setSampleFolder (files.folder, -1);
        p.setSampleFolder (files.folder.getParentDirectory(), 3);

        engine.set (0, "volume", 0.3f);
        engine.set (3, "cutoff", 20.0f);
        engine.set (3, "reverse", 1.0f);
        engine.set (9, "pitch", -7.25f);
        engine.set ("dark", 1.0f);
        engine.set ("chokeAll", 1.0f);
        engine.set ("choke56", 1.0f);
        p.parameters.state.setProperty ("kitName", "Funk", nullptr);
        p.parameters.state.setProperty ("kitFolder", files.folder.getFullPathName(), nullptr);

        engine.set ("chokeAll", 0.0f);
        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        addNote (midi, 3, 5);
        engine.render (64, midi);
        engine.set ("chokeAll", 1.0f);
    }

    TempFolder files;
    juce::File kick, clap;
    Engine engine;
};
} // namespace

//==============================================================================
TEST (State, DocumentOfANewInstance)
{
    DrumProcessor fresh;
    const auto block = saveState (fresh);

    // Magic, byte count of the one-line XML text, the text, a zero byte.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), (size_t) length);
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = stateDocument (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TAVO_DRUM_BOX");
    EXPECT_FALSE (xml->hasAttribute ("kitName"));
    EXPECT_FALSE (xml->hasAttribute ("kitFolder"));
    EXPECT_EQ (xml->getNumAttributes(), 20);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE (xml->hasAttribute ("file" + juce::String (i)));
        EXPECT_TRUE (xml->hasAttribute ("folder" + juce::String (i)));
        EXPECT_EQ (xml->getStringAttribute ("file" + juce::String (i), "x"), juce::String());
        EXPECT_EQ (xml->getStringAttribute ("folder" + juce::String (i), "x"), juce::String());
    }

    EXPECT_EQ (xml->getNumChildElements(), 113);
    for (auto* param : fresh.getParameters())
    {
        const auto paramId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        auto* child = xml->getChildByAttribute ("id", paramId);
        ASSERT_NE (child, nullptr) << paramId;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), plain (fresh, paramId)) << paramId;
    }

    // Restoring it into a used instance empties it and brings back every default.
    Kit kit;
    auto& p = *kit.engine.processor;
    restoreState (p, block);
    EXPECT_EQ (kit.engine.activeVoices(), 0);
    for (const auto& t : p.tracks)
        EXPECT_TRUE (t.sample == nullptr && t.file.isEmpty() && t.folder.isEmpty() && t.message.isEmpty());
    for (auto* param : p.getParameters())
        EXPECT_EQ (param->getValue(), param->getDefaultValue()) << param->getName (100);
    EXPECT_EQ (p.getProgramName (0), "TAVO DRUM BOX");
    EXPECT_TRUE (saveState (p) == block);
}

TEST (State, RoundTripGivesTheSameBytes)
{
    Kit kit;
    auto& p = *kit.engine.processor;
    const auto first = saveState (p);
    EXPECT_TRUE (saveState (p) == first);

    const auto xml = stateDocument (first);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("kitName"), "Funk");
    EXPECT_EQ (xml->getStringAttribute ("file0"), kit.kick.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("file3"), kit.clap.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("file1"), juce::String());
    EXPECT_EQ (xml->getStringAttribute ("folder3"), kit.files.folder.getParentDirectory().getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("folder9"), kit.files.folder.getFullPathName());

    Engine other;
    auto& q = *other.processor;
    restoreState (q, first);
    EXPECT_TRUE (saveState (q) == first);
    EXPECT_TRUE (saveState (q) == first);

    for (int s = 0; s < 10; ++s)
    {
        SCOPED_TRACE ("slot " + std::to_string (s));
        const auto& a = p.tracks[(size_t) s];
        const auto& b = q.tracks[(size_t) s];
        EXPECT_EQ (b.file, a.file);
        EXPECT_EQ (b.folder, a.folder);
        EXPECT_EQ (b.message, juce::String());
        ASSERT_EQ (b.sample == nullptr, a.sample == nullptr);
        if (a.sample != nullptr)
        {
            EXPECT_EQ (b.sample->sampleRate, a.sample->sampleRate);
            EXPECT_EQ (b.sample->buffer.getNumChannels(), a.sample->buffer.getNumChannels());
            EXPECT_EQ (b.sample->buffer.getSample (0, 1999 % b.sample->buffer.getNumSamples()),
                       a.sample->buffer.getSample (0, 1999 % a.sample->buffer.getNumSamples()));
        }
    }

    for (auto* param : p.getParameters())
    {
        const auto paramId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_EQ (plain (q, paramId), plain (p, paramId)) << paramId;
    }
    EXPECT_EQ (q.getProgramName (0), "Funk");
    EXPECT_EQ (q.parameters.state.getProperty ("kitFolder").toString(), kit.files.folder.getFullPathName());

    // A parameter holds its value normalised: with the cutoff's skew, plain -> normalised -> plain
    // can move a value by a few units in the last place, so such a value comes back that close.
    kit.engine.set (3, "cutoff", 1234.5f);
    restoreState (q, saveState (p));
    EXPECT_NEAR (plain (q, "3_cutoff"), plain (p, "3_cutoff"), 0.01f);
}

TEST (State, OlderDocumentsAreMigrated)
{
    struct Row
    {
        const char* what;
        std::vector<juce::String> removed;
        std::vector<std::pair<juce::String, float>> before, after;
    };

    const Row rows[] = {
        { "no choke56: on", { "choke56" }, { { "choke56", 0.0f } }, { { "choke56", 1.0f } } },
        { "choke56 present: kept", {}, { { "choke56", 1.0f } }, { { "choke56", 0.0f } } },
        { "no chokeAll: off", { "chokeAll" }, { { "chokeAll", 1.0f } }, { { "chokeAll", 0.0f } } },
        { "no reverse: off", { "3_reverse" }, { { "3_reverse", 1.0f } }, { { "3_reverse", 0.0f } } },
        { "no pitch: 0", { "9_pitch" }, { { "9_pitch", 5.0f } }, { { "9_pitch", 0.0f } } },
        { "other parameters: default", { "2_volume" }, { { "2_volume", 0.2f } }, { { "2_volume", 0.7f } } },
        { "a document from before all of them",
          { "0_reverse", "1_reverse", "2_reverse", "3_reverse", "4_reverse", "5_reverse", "6_reverse", "7_reverse", "8_reverse",
            "9_reverse", "0_pitch", "1_pitch", "2_pitch", "3_pitch", "4_pitch", "5_pitch", "6_pitch", "7_pitch", "8_pitch", "9_pitch",
            "choke56", "chokeAll" },
          { { "choke56", 0.0f }, { "chokeAll", 1.0f }, { "0_reverse", 1.0f }, { "5_pitch", -3.0f } },
          { { "choke56", 1.0f }, { "chokeAll", 0.0f }, { "0_reverse", 0.0f }, { "5_pitch", 0.0f }, { "9_reverse", 0.0f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        DrumProcessor source;
        auto xml = stateDocument (saveState (source));
        for (const auto& paramId : row.removed)
        {
            auto* child = xml->getChildByAttribute ("id", paramId);
            ASSERT_NE (child, nullptr) << paramId;
            xml->removeChildElement (child, true);
        }

        Engine target;
        for (const auto& [paramId, value] : row.before)
            target.set (paramId, value);

        restoreState (*target.processor, stateBlock (*xml));

        for (const auto& [paramId, value] : row.after)
            EXPECT_NEAR (plain (*target.processor, paramId), value, 1e-6f) << paramId;

        // The next document is complete again.
        EXPECT_EQ (stateDocument (saveState (*target.processor))->getNumChildElements(), 113);
    }
}

TEST (State, BadBlocksChangeNothing)
{
    const auto good = [] (const juce::String& tag)
    {
        DrumProcessor source;
        auto xml = stateDocument (saveState (source));
        xml->setTagName (tag);
        xml->getChildByAttribute ("id", "0_volume")->setAttribute ("value", 0.25);
        return stateBlock (*xml);
    };

    auto wrongMagic = good ("TAVO_DRUM_BOX");
    static_cast<char*> (wrongMagic.getData())[0] = 0x57;

    juce::MemoryBlock eightBytes;
    {
        juce::MemoryOutputStream out (eightBytes, false);
        out.writeInt (0x21324356);
        out.writeInt (0);
    }

    juce::MemoryBlock notXml;
    {
        juce::MemoryOutputStream out (notXml, false);
        out.writeInt (0x21324356);
        out.writeInt (9);
        out.write ("<no xml <", 9);
        out.writeByte (0);
    }

    // The framework's XML reader steps over a multi-byte character's announced length,
    // past the end of its text when the character is cut short.
    const auto text = [] (const char* bytes)
    {
        const auto length = (int) std::strlen (bytes);
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (length);
        out.write (bytes, (size_t) length);
        out.writeByte (0);
        return block;
    };

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
        int size; // bytes handed over
    };
    constexpr int whole = std::numeric_limits<int>::max();

    const Row rows[] = {
        { "nothing", {}, 0 },
        { "one byte", juce::MemoryBlock (1, true), whole },
        { "magic and a zero length", eightBytes, whole },
        { "the first eight bytes of a good block", good ("TAVO_DRUM_BOX"), 8 },
        { "negative size", good ("TAVO_DRUM_BOX"), -5 },
        { "wrong magic", wrongMagic, whole },
        { "not XML", notXml, whole },
        { "another root tag", good ("OTHER_PLUGIN"), whole },
        { "a longer tag", good ("TAVO_DRUM_BOX_2"), whole },
        { "text cut inside a two-byte character", text ("<TAVO_DRUM_BOX kitName=\"\xc3"), whole },
        { "text cut inside a four-byte character", text ("<TAVO_DRUM_BOX kitName=\"ab\xf0\x9f"), whole },
        { "a byte that no character starts with", text ("<TAVO_DRUM_BOX kitName=\"\xff\xff\xff\"/>"), whole },
        // The framework's XML reader never returned from these.
        { "a processing instruction before text in the document",
          text ("<?xml version=\"1.0\"?><TAVO_DRUM_BOX><PARAM id=\"0_volume\" value=\"0.25\"/><?x?>t</TAVO_DRUM_BOX>"), whole },
        { "a document type's entity bringing one there",
          text ("<!DOCTYPE TAVO_DRUM_BOX [<!ENTITY e \"<B><?x?>t</B>\">]><TAVO_DRUM_BOX>&e;</TAVO_DRUM_BOX>"), whole },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Kit kit;
        auto& p = *kit.engine.processor;
        const auto before = saveState (p);
        const auto sample0 = p.tracks[0].sample;
        const int voices = kit.engine.activeVoices();

        p.setStateInformation (row.block.getData(), row.size == whole ? (int) row.block.getSize() : row.size);

        EXPECT_TRUE (saveState (p) == before);
        EXPECT_EQ (p.tracks[0].sample, sample0);
        EXPECT_EQ (kit.engine.activeVoices(), voices);
        EXPECT_EQ (p.getProgramName (0), "Funk");
    }

    // A tag that differs only in letter case is this document.
    DrumProcessor p;
    restoreState (p, good ("tavo_drum_box"));
    EXPECT_EQ (plain (p, "0_volume"), 0.25f);

    // Characters beyond ASCII are welcome when they are whole.
    const auto accented = juce::String::fromUTF8 ("Kit \xc3\xa9t\xc3\xa9 \xf0\x9f\xa5\x81");
    DrumProcessor named;
    named.parameters.state.setProperty ("kitName", accented, nullptr);
    restoreState (p, saveState (named));
    EXPECT_EQ (p.getProgramName (0), accented);
}

// A value whose exponent has more digits than an int holds: the framework's reader
// overflowed (undefined; in practice a wrong exponent). Such exponents mean infinity or
// zero, so the value lands at the end of its range. A value read as not a number is none.
TEST (State, ValuesTheFrameworkMisreads)
{
    const struct { const char* value; float volume; } rows[] = {
        { "1e4294967295", 1.0f },
        { "0.5E+99999999999999999999", 1.0f },
        { "1e-4294967295", 0.0f },
        { "-3e-00000000000000000000004", 0.0f },
        { "2.5e-1", 0.25f },
        // Read as not a number, which the output carried: the default, as for no value.
        { "nan", 0.7f },
        { "NaNce", 0.7f },
        { "-nan", 0.7f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        DrumProcessor source;
        auto xml = stateDocument (saveState (source));
        xml->getChildByAttribute ("id", "0_volume")->setAttribute ("value", row.value);

        DrumProcessor p;
        restoreState (p, stateBlock (*xml));
        EXPECT_EQ (plain (p, "0_volume"), row.volume);
    }
}

// Text before an element in a kit: the framework's single-line writer, which writes the
// kit again once placed, dereferenced a missing line break and the process died.
TEST (State, TextBetweenElementsMeansNothing)
{
    TempFolder files;
    DrumProcessor source;
    auto xml = stateDocument (saveState (source));
    xml->getChildByAttribute ("id", "0_volume")->setAttribute ("value", 0.25);
    xml->getFirstChildElement()->createNewChildElement ("NOTE")->addTextElement ("t");
    xml->insertChildElement (juce::XmlElement::createTextElement ("text before"), 0);

    // Written with line breaks, which that writer survives, in the state block's framing.
    const auto text = xml->toString();
    juce::MemoryOutputStream block;
    block.writeInt (0x21324356);
    block.writeInt ((int) text.getNumBytesAsUTF8());
    block << text;
    block.writeByte (0);

    const auto kit = files.file ("Texte.tavokit");
    ASSERT_TRUE (kit.replaceWithData (block.getData(), block.getDataSize()));

    DrumProcessor p;
    EXPECT_EQ (p.openKit (kit), juce::String());
    EXPECT_EQ (plain (p, "0_volume"), 0.25f);
    EXPECT_EQ (p.getProgramName (0), "Texte");
}

TEST (State, UnreadableSampleKeepsItsPathAndMessage)
{
    Kit kit;
    const auto missing = kit.files.file ("gone.wav").getFullPathName();
    auto xml = stateDocument (saveState (*kit.engine.processor));
    xml->setAttribute ("file3", missing);
    xml->setAttribute ("file5", "drums/relative.wav");
    const auto garbage = kit.files.file ("garbage.wav");
    ASSERT_TRUE (garbage.replaceWithText ("not a sound"));
    xml->setAttribute ("file4", garbage.getFullPathName()); // there, but no sound
    xml->removeAttribute ("file0"); // a missing attribute reads as no file
    xml->removeAttribute ("folder0");
    const auto block = stateBlock (*xml);

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, block);

    EXPECT_EQ (p.tracks[3].sample, nullptr);
    EXPECT_EQ (p.tracks[3].file, missing);
    EXPECT_EQ (p.tracks[3].message, "Sample introuvable : gone.wav"); // found nowhere: not "unreadable"
    EXPECT_EQ (p.tracks[4].message, DrumProcessor::unreadableText);
    EXPECT_EQ (p.tracks[3].folder, kit.files.folder.getParentDirectory().getFullPathName());
    EXPECT_EQ (p.tracks[5].sample, nullptr);
    EXPECT_EQ (p.tracks[5].file, "drums/relative.wav");
    EXPECT_EQ (p.tracks[5].message, "Sample introuvable : relative.wav");
    EXPECT_TRUE (p.tracks[0].sample == nullptr && p.tracks[0].file.isEmpty() && p.tracks[0].folder.isEmpty());

    const auto again = stateDocument (saveState (p));
    EXPECT_EQ (again->getStringAttribute ("file3"), missing);
    EXPECT_EQ (again->getStringAttribute ("file5"), "drums/relative.wav");
    EXPECT_EQ (again->getStringAttribute ("file0", "x"), juce::String());

    // Once the file is back, the next restore loads it and the message goes.
    ASSERT_TRUE (kit.kick.copyFileTo (juce::File (missing)));
    restoreState (p, block);
    EXPECT_NE (p.tracks[3].sample, nullptr);
    EXPECT_EQ (p.tracks[3].message, juce::String());
    EXPECT_EQ (p.tracks[5].message, "Sample introuvable : relative.wav");
}

TEST (State, ProgramNameComesFromTheKitName)
{
    Kit kit;
    const auto block = saveState (*kit.engine.processor);

    DrumProcessor p;
    EXPECT_EQ (p.getProgramName (0), "TAVO DRUM BOX");
    restoreState (p, block);
    EXPECT_EQ (p.getProgramName (0), "Funk");
    EXPECT_EQ (p.getProgramName (7), "Funk");
    p.changeProgramName (0, "Rock");
    EXPECT_EQ (p.getProgramName (0), "Funk");
}

TEST (State, RestoreStopsEveryVoice)
{
    Kit kit;
    auto& p = *kit.engine.processor;
    ASSERT_EQ (kit.engine.activeVoices(), 2);
    const auto oldKick = p.tracks[0].sample;

    // The same document: every slot keeps its path, yet every voice stops and samples are
    // loaded again (an unchanged file may give back the very sample the slot held).
    restoreState (p, saveState (p));
    EXPECT_EQ (kit.engine.activeVoices(), 0);
    for (const auto& v : p.voices)
        EXPECT_EQ (v.sample, nullptr);
    ASSERT_NE (p.tracks[0].sample, nullptr);
    EXPECT_EQ (p.tracks[0].sample->buffer.getNumSamples(), oldKick->buffer.getNumSamples());
    EXPECT_EQ (p.tracks[0].file, kit.kick.getFullPathName());

    // And the restored kit plays.
    juce::MidiBuffer midi;
    addNote (midi, 3, 0);
    kit.engine.render (64, midi);
    EXPECT_EQ (kit.engine.activeVoices(), 1);
}

// A host may leave any parameter between two of its steps: a switch at 0.145 reads as off.
// After a restore every parameter must report exactly the normalised form of the value
// restored, a switch 0 or 1, also where that value is the one it already read as (the
// framework leaves those untouched); and no listener hears of a value that did not change.
TEST (State, RestoreLeavesEveryParameterAtItsRestoredPosition)
{
    struct Counter : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String& paramId, float) override { changed.add (paramId); }
        juce::StringArray changed;
    };

    Kit kit;
    auto& p = *kit.engine.processor;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), DrumProcessor::numParameters);

    // Halfway between steps, below and above the middle, so that switches read as off and on.
    auto between = [&params]
    {
        for (int i = 0; i < params.size(); ++i)
            params[i]->setValueNotifyingHost (i % 2 == 0 ? 0.145f : 0.855f);
    };

    Counter counter;
    for (auto* param : params)
        p.parameters.addParameterListener (dynamic_cast<juce::RangedAudioParameter*> (param)->paramID, &counter);

    DrumProcessor fresh;
    const auto defaults = saveState (fresh);

    between();
    const auto same = saveState (p); // what the parameters read as now

    for (const auto* block : { &same, &defaults })
    {
        between();
        counter.changed.clear();
        restoreState (p, *block);

        const auto xml = stateDocument (*block);
        ASSERT_NE (xml, nullptr);

        for (auto* param : params)
        {
            const auto& paramId = dynamic_cast<juce::RangedAudioParameter*> (param)->paramID;
            const auto restored = plain (p, paramId);
            const auto* child = xml->getChildByAttribute ("id", paramId);
            ASSERT_NE (child, nullptr) << paramId;
            EXPECT_FLOAT_EQ (restored, (float) child->getDoubleAttribute ("value")) << paramId;
            EXPECT_EQ (param->getValue(), dynamic_cast<juce::RangedAudioParameter*> (param)->convertTo0to1 (restored)) << paramId;

            if (param->isBoolean())
            {
                EXPECT_TRUE (param->getValue() == 0.0f || param->getValue() == 1.0f) << paramId << ": " << param->getValue();
            }
        }

        if (block == &same)
        {
            EXPECT_TRUE (counter.changed.isEmpty()) << counter.changed.joinIntoString (", ");
            EXPECT_EQ (saveState (p), same);
        }
    }

    for (auto* param : params)
        p.parameters.removeParameterListener (dynamic_cast<juce::RangedAudioParameter*> (param)->paramID, &counter);
}

// The quality is written as quality="high" in "Haute" only: a document in "Standard" is
// the same bytes as before the setting existed. Any other value means "Standard"; a
// restore sets the mode first, and the slots it loads come with their copies made.
TEST (State, QualityIsWrittenOnlyWhenHigh)
{
    Kit kit;
    auto& p = *kit.engine.processor;
    const auto standard = saveState (p);
    EXPECT_FALSE (stateDocument (standard)->hasAttribute ("quality"));

    p.setHighQuality (true);
    ASSERT_NE (p.tracks[3].converted, nullptr); // the 44.1 kHz clap
    const auto high = saveState (p);
    EXPECT_EQ (stateDocument (high)->getStringAttribute ("quality"), "high");

    p.setHighQuality (false);
    EXPECT_EQ (p.tracks[3].converted, nullptr);
    EXPECT_TRUE (saveState (p) == standard);

    Engine other;
    auto& q = *other.processor;
    restoreState (q, high);
    EXPECT_TRUE (q.isHighQuality());
    EXPECT_TRUE (saveState (q) == high);
    ASSERT_NE (q.tracks[3].converted, nullptr);
    EXPECT_EQ (q.tracks[3].converted->source, q.tracks[3].sample);
    EXPECT_EQ (q.tracks[3].converted->copy (0).getNumSamples(), 3265); // 3000 frames at 48/44.1
    EXPECT_EQ (q.tracks[3].converted->copy (1).getNumSamples(), 1633);

    for (const char* value : { "High", "", "standard", "high ", "1" })
    {
        SCOPED_TRACE (value);
        auto xml = stateDocument (high);
        xml->setAttribute ("quality", value);
        restoreState (q, stateBlock (*xml));
        EXPECT_FALSE (q.isHighQuality());
        EXPECT_EQ (q.tracks[3].converted, nullptr);
        EXPECT_FALSE (stateDocument (saveState (q))->hasAttribute ("quality"));
    }
}
