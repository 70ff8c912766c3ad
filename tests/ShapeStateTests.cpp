#include "TestFixtures.h"

#include "state/ShapeText.h"

#include <functional>

using namespace tavo::test;

namespace
{
using Envelope = VoiceShape::Envelope;

/** A shape with every part away from its default. */
VoiceShape everything()
{
    VoiceShape s;
    s.envelope = { true, Envelope::Mode::gate, 0.01f, 0.005f, 0.02f, 0.3f, 0.2f, 0.5f, 0.25f, 1.0f, 0.75f };
    s.pitch = { -12.0f, 0.0f, 0.06f, 0.5f };
    s.velocity = { 2.0f, 1.5f, 10.0f, -0.5f };
    s.voices = { 4, VoiceShape::Voices::Steal::quietest, true };
    s.human = 0.3f;
    return s;
}

/** Two slots of one sample and one of two layers, slot 1 and 3's layers with envelopes of their own. */
struct ShapedKit
{
    ShapedKit()
    {
        auto& p = *engine.processor;
        const auto file = writeAudio (engine.files.file ("tom.wav"), constant (300, 1, 0.2f), engine.rate);
        EXPECT_EQ (p.loadLayers (1, { { file, { 1, 63, {} }, 0.0f }, { file, { 64, 127, {} }, 0.0f } }), juce::String());
        EXPECT_EQ (p.loadLayers (3, { { file, {}, 0.0f } }), juce::String());
        p.setShape (2, everything());
        p.setLayerEnvelope (1, 1, { true, Envelope::Mode::oneShot, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });
        // Switched off, its values kept: the window shows them again when it is switched on.
        p.setLayerEnvelope (3, 0, { false, Envelope::Mode::gate, 0.0f, 0.25f, 0.0f, 0.0f, 1.5f, 1.0f, 0.0f, 0.0f, 0.0f });
        p.setHumanizer ({ 0.2f, 12.0f, true });
    }

    Engine engine;
};
} // namespace

//==============================================================================
TEST (ShapeState, EveryShapeIsKeptInCompactWordsAndComesBackExactly)
{
    ShapedKit kit;
    const auto block = saveState (*kit.engine.processor);
    const auto document = stateDocument (block);
    EXPECT_EQ (document->getStringAttribute ("humanize"), "velocity:0.2 timingMs:12 both:1");

    const auto* shaped = document->getChildByAttribute ("slot", "2");
    ASSERT_NE (shaped, nullptr);
    EXPECT_EQ (shaped->getStringAttribute ("envelope"),
               "gate delay:0.01 attack:0.005 hold:0.02 decay:0.3 sustain:0.5 release:0.2 attackCurve:0.25 decayCurve:1 releaseCurve:0.75");
    EXPECT_EQ (shaped->getStringAttribute ("pitchEnvelope"), "depth:-12 decay:0.06 curve:0.5");
    EXPECT_EQ (shaped->getStringAttribute ("velocityTo"), "pitch:2 cutoff:1.5 startMs:10 decay:-0.5");
    EXPECT_EQ (shaped->getStringAttribute ("voices"), "limit:4 steal:quietest selfChoke:1");
    EXPECT_EQ (shaped->getStringAttribute ("human"), "0.3");
    EXPECT_EQ (document->getChildByAttribute ("slot", "1")->getChildElement (0)->getStringAttribute ("ownEnvelope"), "oneshot decay:0.1 sustain:0 decayCurve:1");
    EXPECT_EQ (document->getChildByAttribute ("slot", "3")->getStringAttribute ("ownEnvelope"), "gate off attack:0.25 release:1.5");

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, block);
    EXPECT_TRUE (p.shapeOf (2) == everything());
    EXPECT_TRUE (p.shapeOf (1).isDefault());
    EXPECT_TRUE (p.tracks[1].layer (0).envelope.isDefault());
    EXPECT_TRUE (p.tracks[1].layer (1).envelope == kit.engine.processor->tracks[1].layer (1).envelope);
    EXPECT_TRUE (p.tracks[3].envelope == kit.engine.processor->tracks[3].envelope);
    EXPECT_TRUE (p.getHumanizer() == (VoiceShape::Humanizer { 0.2f, 12.0f, true }));
    EXPECT_EQ (saveState (p), block);

    // A change after a save is in the next one, though nothing else changed.
    auto s = everything();
    s.voices.limit = 1;
    p.setShape (2, s);
    p.setHumanizer ({});
    const auto changed = stateDocument (saveState (p));
    EXPECT_EQ (changed->getChildByAttribute ("slot", "2")->getStringAttribute ("voices"), "limit:1 steal:quietest selfChoke:1");
    EXPECT_FALSE (changed->hasAttribute ("humanize"));

    // An older kit opened after a shaped one leaves no shape behind.
    Engine plain;
    const auto old = saveState (*plain.processor);
    restoreState (p, old);
    for (int i = 0; i < DrumProcessor::numSlots; ++i)
    {
        EXPECT_TRUE (p.shapeOf (i).isDefault()) << i;
        EXPECT_TRUE (p.tracks[(size_t) i].envelope.isDefault()) << i;
    }
    EXPECT_TRUE (p.getHumanizer().isDefault());
    EXPECT_EQ (saveState (p), old);
}

TEST (ShapeState, BadValuesTakeTheDefaultOrTheNearest)
{
    struct Case
    {
        const char* attribute;
        const char* text;
        std::function<void (const VoiceShape&)> check;
    };
    const Case cases[] = {
        { "envelope", "gate attack:nan decay:-4 release:1e999 sustain:7 decayCurve:-inf hold:x",
          [] (auto& s) { EXPECT_TRUE (s.envelope == (Envelope { true, Envelope::Mode::gate, 0.0f, 0.0f, 0.0f, 0.0f, VoiceShape::maxSeconds, 1.0f, 0.0f, 0.0f, 0.0f })); } },
        { "envelope", "sideways attack:0.1 attack:5 unknown:3 :: : attack",
          [] (auto& s) { EXPECT_TRUE (s.envelope == (Envelope { true, Envelope::Mode::oneShot, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f })); } },
        { "pitchEnvelope", "depth:-1e999 decay:inf curve:2",
          [] (auto& s) { EXPECT_TRUE (s.pitch == (VoiceShape::PitchEnvelope { -VoiceShape::maxPitchDepth, 0.0f, VoiceShape::maxSeconds, 1.0f })); } },
        { "velocityTo", "pitch:99 cutoff:nan startMs:-1e9 decay:0.25",
          [] (auto& s) { EXPECT_TRUE (s.velocity == (VoiceShape::VelocityAmounts { 12.0f, 0.0f, -50.0f, 0.25f })); } },
        { "voices", "limit:1e12 steal:loudest selfChoke:nan",
          [] (auto& s) { EXPECT_TRUE (s.voices == (VoiceShape::Voices { 64, VoiceShape::Voices::Steal::oldest, false })); } },
        { "voices", "limit:-3",
          [] (auto& s) { EXPECT_EQ (s.voices.limit, 0); } },
        { "human", "nan", [] (auto& s) { EXPECT_EQ (s.human, 1.0f); } },
        { "human", "-inf", [] (auto& s) { EXPECT_EQ (s.human, 0.0f); } },
    };

    ShapedKit kit;
    const auto good = stateDocument (saveState (*kit.engine.processor));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attribute) + "=\"" + c.text + "\"");
        juce::XmlElement root (*good);
        auto* shaped = root.getChildByAttribute ("slot", "2");
        shaped->removeAttribute ("envelope");
        shaped->removeAttribute ("pitchEnvelope");
        shaped->removeAttribute ("velocityTo");
        shaped->removeAttribute ("voices");
        shaped->removeAttribute ("human");
        shaped->setAttribute (c.attribute, c.text);

        Engine engine;
        restoreState (*engine.processor, stateBlock (root));
        c.check (engine.processor->shapeOf (2));
    }

    // A layer's envelope and the kit's humanizer read the same way.
    juce::XmlElement root (*good);
    root.getChildByAttribute ("slot", "3")->setAttribute ("ownEnvelope", "oneshot sustain:-2 attack:nan");
    root.setAttribute ("humanize", "velocity:9 timingMs:-inf both:x");
    Engine engine;
    restoreState (*engine.processor, stateBlock (root));
    EXPECT_TRUE (engine.processor->tracks[3].envelope == (Envelope { true, Envelope::Mode::oneShot, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_TRUE (engine.processor->getHumanizer() == (VoiceShape::Humanizer { VoiceShape::Humanizer::maxVelocity, 0.0f, false }));
}

TEST (ShapeState, NumbersAreWrittenShortAndReadBackExactly)
{
    for (const float value : { 0.005f, 0.1f, 1.0f / 3.0f, 1.0e-7f, 9.999999f, -47.123456f, 0.0f, 10.0f, 1200.0f, 0.00012345678f, 3.0e9f })
    {
        const auto text = ShapeText::number (value);
        EXPECT_EQ (text.getFloatValue(), value) << text;
        EXPECT_LE (text.length(), 14) << text;
    }
    EXPECT_EQ (ShapeText::number (0.005f), "0.005");
    EXPECT_EQ (ShapeText::number (10.0f), "10");
    EXPECT_EQ (ShapeText::number (1200.0f), "1200");
}
