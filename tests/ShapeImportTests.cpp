// The voice shapes of imported kits: what SFZ, SoundFont and Hydrogen files say of envelopes,
// velocity, voices and random spreads, as the slots play it.

#include "TestFixtures.h"
#include "../fuzz/SoundFontWriter.h"
#include "state/KitImport.h"
#include "state/SoundFont.h"

#include <cmath>

using namespace tavo::test;
using tavo::fuzz::SoundFontWriter;
using G = SoundFont::Generator;
using Envelope = VoiceShape::Envelope;

namespace
{
/** The cutoff a stroke of velocity v plays at, from the slot's cutoff and velocity amount. */
double cutoffAt (double base, float octaves, int v) { return base * std::exp2 (octaves * (v / 127.0 - 1.0)); }

int timecents (double seconds) { return (int) std::lround (1200.0 * std::log2 (seconds)); }
} // namespace

//==============================================================================
TEST (ShapeImport, SfzEnvelopesVelocityAndVoicesPlayAsTheFileSays)
{
    Engine engine;
    auto& p = *engine.processor;
    for (const char* name : { "kick.wav", "snare.wav", "hat.wav" })
        writeAudio (engine.files.file (name), constant (4800, 1, 0.5f), engine.rate);

    const auto sfz = engine.files.file ("kit.sfz");
    sfz.replaceWithText ("<group> loop_mode=one_shot\n"
                         "<region> sample=kick.wav key=36 ampeg_attack=0.002 ampeg_decay=0.4 ampeg_sustain=50 pitcheg_depth=1200\n"
                         "         pitcheg_decay=0.06 pitch_veltrack=200 note_polyphony=1 note_selfmask=off amp_random=6\n"
                         "<group>\n"
                         "<region> sample=snare.wav key=38 ampeg_release=0.3 cutoff=1000 fil_veltrack=2400 offset=300\n"
                         "         offset_veltrack=-200 polyphony=3\n"
                         "<region> sample=hat.wav key=42 pitch_random=10 loop_mode=one_shot group=1 off_by=1\n");
    juce::String status;
    ASSERT_TRUE (p.importKit (sfz, status)) << status;
    EXPECT_FALSE (status.contains ("inconnu")) << status;
    EXPECT_TRUE (status.contains (juce::String::fromUTF8 ("hauteur al\xc3\xa9" "atoire"))) << status;

    // The kick: "One shot" as its loop mode says; the decay falls by e^-8 over its 0.4 s
    // until it reaches the sustain level, a straight attack before it.
    const auto kickSlot = p.slotOfNote (36);
    const auto kick = p.shapeOf (kickSlot);
    ASSERT_TRUE (kick.envelope.on);
    EXPECT_EQ (kick.envelope.mode, Envelope::Mode::oneShot);
    EXPECT_NEAR (kick.envelope.level (0.001), 0.5f, 1.0e-4f);
    for (const double t : { 0.0, 0.01, 0.02, 0.03, 0.05, 0.2 })
        EXPECT_NEAR (kick.envelope.level (0.002 + t), std::max (0.5, std::exp (-8.0 * t / 0.4)), 1.0e-4) << t;

    EXPECT_TRUE (kick.pitch == (VoiceShape::PitchEnvelope { 12.0f, 0.0f, 0.06f, 1.0f }));
    EXPECT_EQ (kick.velocity.pitch, 2.0f);
    EXPECT_TRUE (kick.voices == (VoiceShape::Voices { 1, VoiceShape::Voices::Steal::quietest, false }));

    // amp_random: a level spread uniform over 6 dB, through the format's square curve.
    EXPECT_NEAR (p.getHumanizer().velocity, 6.0 / std::sqrt (12.0) * std::log (10.0) / 20.0 / 2.0, 1.0e-5);
    EXPECT_EQ (kick.human, 1.0f);

    // The snare: "Gate"; its filter and start are the file's at every velocity.
    const auto snareSlot = p.slotOfNote (38);
    const auto snare = p.shapeOf (snareSlot);
    EXPECT_TRUE (snare.envelope == (Envelope { true, Envelope::Mode::gate, 0, 0, 0, 0, 0.3f, 1.0f, 0, 0, 1.0f }));
    EXPECT_EQ (snare.voices.limit, 3);
    EXPECT_EQ (snare.human, 0.0f);

    const auto startFrames = [&] (int v)
    {
        return p.value (snareSlot, "start") * 4800.0 + snare.velocity.startMs * (1.0 - v / 127.0) * engine.rate / 1000.0;
    };
    for (const int v : { 1, 64, 100, 127 })
    {
        EXPECT_NEAR (cutoffAt (p.value (snareSlot, "cutoff"), snare.velocity.cutoff, v), 1000.0 * std::exp2 (2.0 * v / 127.0), 0.5) << v;
        EXPECT_NEAR (startFrames (v), 300.0 - 200.0 * v / 127.0, 0.01) << v;
    }

    // The hat sets no envelope: it plays as a sample always did; its group cuts itself, so
    // each stroke fades its own ringing strokes (its layer's class within the slot).
    EXPECT_TRUE (p.shapeOf (p.slotOfNote (42)).envelope.isDefault());
    const juce::ScopedLock sl (p.lock);
    EXPECT_TRUE (p.tracks[(size_t) p.slotOfNote (42)].envelope.isDefault());
    EXPECT_GT (p.tracks[(size_t) p.slotOfNote (42)].cut, 0);
    EXPECT_EQ (p.tracks[(size_t) p.slotOfNote (36)].cut, 0);
}

TEST (ShapeImport, SfzLayersThatDifferKeepTheirOwnEnvelopes)
{
    Engine engine;
    auto& p = *engine.processor;
    for (const char* name : { "soft.wav", "hard.wav" })
        writeAudio (engine.files.file (name), constant (4800, 1, 0.5f), engine.rate);

    const auto sfz = engine.files.file ("kit.sfz");
    sfz.replaceWithText ("<region> sample=soft.wav key=38 hivel=63 ampeg_release=0.5 ampeg_release_shape=-5.1808\n"
                         "<region> sample=hard.wav key=38 lovel=64\n");
    juce::String status;
    ASSERT_TRUE (p.importKit (sfz, status)) << status;

    const auto slot = p.slotOfNote (38);
    EXPECT_TRUE (p.shapeOf (slot).envelope.isDefault());
    const juce::ScopedLock sl (p.lock);
    const auto& track = p.tracks[(size_t) slot];
    ASSERT_EQ (track.numLayers(), 2);
    EXPECT_TRUE (track.layer (0).envelope == (Envelope { true, Envelope::Mode::gate, 0, 0, 0, 0, 0.5f, 1.0f, 0, 0, 0.5f }));
    EXPECT_TRUE (track.layer (1).envelope.isDefault());
}

//==============================================================================
TEST (ShapeImport, SoundFontVolumeEnvelopeFallsInDecibelsAndVelocityDarkens)
{
    TempFolder t;
    auto w = SoundFontWriter::drumKit (4);
    // Key 36: a 10 ms attack, a decay of 1 s for the format's 100 dB down to 20 dB below
    // full level, a release of 0.5 s for 100 dB. Key 37: no envelope, and its own velocity
    // -> cutoff modulator of half the default's amount.
    auto& kickZone = w.instruments[0].zones[0].generators;
    kickZone.insert (kickZone.begin() + 1, { { G::attackVolEnv, timecents (0.01) }, { G::decayVolEnv, 0 },
                                         { G::sustainVolEnv, 200 }, { G::releaseVolEnv, timecents (0.5) } });
    w.instruments[1].zones[0].modulators.push_back ({ SoundFont::velocityToFilterSource, G::initialFilterFc, -1200 });
    // Keys 38 and 39: a release of 100 s (a kit that lets its strokes ring), alone and after a decay.
    auto& ringing = w.instruments[2].zones[0].generators;
    ringing.insert (ringing.begin() + 1, { G::releaseVolEnv, 7973 });
    auto& decaying = w.instruments[3].zones[0].generators;
    decaying.insert (decaying.begin() + 1, { { G::decayVolEnv, 0 }, { G::sustainVolEnv, 200 }, { G::releaseVolEnv, 7973 } });
    const auto file = t.file ("kit.sf2");
    ASSERT_TRUE (file.replaceWithData (w.bytes().getData(), w.bytes().getSize()));

    Engine engine;
    auto& p = *engine.processor;
    juce::String status;
    ASSERT_TRUE (p.importKit (file, status)) << status;
    EXPECT_FALSE (status.contains ("enveloppe")) << status;
    EXPECT_FALSE (status.contains ("filtre")) << status;
    EXPECT_FALSE (status.contains ("modulateur")) << status;

    const auto kick = p.shapeOf (p.slotOfNote (36));
    const auto& e = kick.envelope;
    ASSERT_TRUE (e.on);
    EXPECT_EQ (e.mode, Envelope::Mode::gate);
    EXPECT_NEAR (e.attack, 0.01f, 1.0e-4f);
    EXPECT_EQ (e.attackCurve, 0.0f);
    EXPECT_NEAR (e.sustain, 0.1f, 1.0e-5f);

    // 100 dB a second: -20 dB is reached at 0.2 s, exactly as the format falls.
    for (const double t : { 0.05, 0.1, 0.15, 0.2, 0.5 })
        EXPECT_NEAR (juce::Decibels::gainToDecibels (e.level (e.attack + t)), std::max (-20.0, -100.0 * t), 0.05) << t;

    // From the sustain level the format falls 100 dB in 0.5 s, 80 dB to silence: the release
    // falls as it does to some 60 dB below where it started, and ends where it would be 69 dB down.
    for (const double t : { 0.05, 0.1, 0.2 })
        EXPECT_NEAR (juce::Decibels::gainToDecibels (e.releaseLevel (t, e.sustain)), -20.0 - 100.0 * t / 0.5, 0.5) << t;
    EXPECT_NEAR (e.release, 0.5 * 8.0 / (100.0 * std::log (10.0) / 20.0), 1.0e-4);
    EXPECT_EQ (e.releaseLevel (e.release, e.sustain), 0.0f);

    // The format's default velocity -> cutoff modulator is left out, as its players leave
    // it out; the zone's own darkens one octave at velocity 0. The zone without an envelope
    // plays unshaped.
    EXPECT_EQ (kick.velocity.cutoff, 0.0f);
    const auto other = p.shapeOf (p.slotOfNote (37));
    EXPECT_EQ (other.velocity.cutoff, 1.0f);
    EXPECT_TRUE (other.envelope.isDefault());

    // A release of more than 10 s would take under 10 dB off a stroke's first 10 s: the
    // note-off is ignored ("One shot"), and without anything else the envelope is off.
    EXPECT_TRUE (p.shapeOf (p.slotOfNote (38)).envelope.isDefault());
    const auto held = p.shapeOf (p.slotOfNote (39)).envelope;
    ASSERT_TRUE (held.on);
    EXPECT_EQ (held.mode, Envelope::Mode::oneShot);
    EXPECT_NEAR (held.sustain, 0.1f, 1.0e-5f);
}

//==============================================================================
TEST (ShapeImport, HydrogenAdsrIsOnlyShapingWhereItShapes)
{
    Engine engine;
    auto& p = *engine.processor;
    for (const char* name : { "kick.wav", "snare.wav", "hat.wav" })
        writeAudio (engine.files.file (name), constant (4800, 1, 0.5f), engine.rate);

    auto instrument = [] (const char* name, const char* file, const char* adsr)
    {
        return juce::String ("<instrument><name>") + name + "</name><filename>" + file + "</filename>" + adsr + "</instrument>";
    };
    engine.files.file ("drumkit.xml").replaceWithText (
        "<drumkit_info><name>Shaped</name><instrumentList>"
        + instrument ("Kick", "kick.wav", "<Attack>0</Attack><Decay>0</Decay><Sustain>1</Sustain><Release>100000</Release><isStopNote>false</isStopNote>")
        + instrument ("Snare", "snare.wav", "<Attack>441</Attack><Decay>4410</Decay><Sustain>0.5</Sustain><Release>22050</Release>"
                                            "<isStopNote>true</isStopNote><randomPitchFactor>0.3</randomPitchFactor>")
        + instrument ("Hat Closed", "hat.wav", "<Attack>0</Attack><Decay>2205</Decay><Sustain>0.25</Sustain><Release>1000</Release>")
        + "</instrumentList></drumkit_info>");

    juce::String status;
    ASSERT_TRUE (p.importKit (engine.files.folder, status)) << status;
    EXPECT_TRUE (status.contains (juce::String::fromUTF8 ("hauteur al\xc3\xa9" "atoire"))) << status;

    EXPECT_TRUE (p.shapeOf (p.slotOfNote (36)).isDefault()) << "Hydrogen's default plays the sample whole";
    EXPECT_TRUE (p.shapeOf (p.slotOfNote (38)).envelope == (Envelope { true, Envelope::Mode::gate, 0, 0.01f, 0, 0.1f, 0.5f, 0.5f, 0, 0, 0 }));
    EXPECT_TRUE (p.shapeOf (p.slotOfNote (42)).envelope == (Envelope { true, Envelope::Mode::oneShot, 0, 0, 0, 0.05f, 0, 0.25f, 0, 0, 0 }));

    // An import of a kit without shapes leaves none of these behind.
    engine.files.file ("drumkit.xml").replaceWithText ("<drumkit_info><name>Plain</name><instrumentList>"
                                                       + instrument ("Snare", "snare.wav", "") + "</instrumentList></drumkit_info>");
    ASSERT_TRUE (p.importKit (engine.files.folder, status)) << status;
    for (int i = 0; i < DrumProcessor::numSlots; ++i)
        EXPECT_TRUE (p.shapeOf (i).isDefault()) << i;
}
