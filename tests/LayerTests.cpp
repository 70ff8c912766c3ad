#include "TestFixtures.h"

#include <functional>
#include <vector>

using namespace tavo::test;

namespace
{
using Zone = DrumProcessor::Zone;

// An empty note list means the layer answers to every note: with no notes, zone (1, 40) plays for
// note 42 at velocity 40.
Zone zone (int low, int high, std::initializer_list<int> notes = {})
{
    Zone z;
    z.low = low;
    z.high = high;
    for (auto n : notes)
        z.notes.set ((size_t) n);
    return z;
}

/** A slot of layers in these zones, each file a constant of its own level (0.01 × its index + 0.01). */
struct Layered
{
    // Layers are loaded in the order of the zones, so an index returned by played() is also an
    // index into that list. A load error is recorded here as a test failure, but the constructor
    // still finishes.
    explicit Layered (const std::vector<Zone>& zones)
    {
        std::vector<DrumProcessor::LayerFile> layers;
        for (size_t i = 0; i < zones.size(); ++i)
        {
            const auto file = writeAudio (engine.files.file ("layer" + juce::String ((int) i) + ".wav"),
                                          constant (4000, 1, 0.01f * (float) (i + 1)), engine.rate);
            // The gain of 0 dB leaves the constant level of the file as the only difference in
            // sound between layers.
            layers.push_back ({ file, zones[i], 0.0f });
        }
        EXPECT_EQ (engine.processor->loadLayers (slot, layers), juce::String());
    }

    /** The layer that a note-on plays, or -1, as the audio thread chooses it. */
    int played (int velocity, int note = -1)
    {
        // The test calls trigger itself instead of rendering a block, so it takes the processor's
        // lock before it touches the voices.
        auto& p = *engine.processor;
        const juce::ScopedLock sl (p.lock);
        // Voices left from the stroke before would also look active below and could be reported in
        // place of the new one.
        for (auto& v : p.voices)
            v.active = false;
        p.trigger (slot, (float) velocity / 127.0f, note);
        // A voice does not say which layer it came from, so its sample pointer is compared with
        // that of each layer in the slot. Two layers with the same sample could not be told apart
        // this way; the lower index would be returned.
        for (const auto& v : p.voices)
            if (v.active)
                for (int l = 0; l < p.tracks[(size_t) slot].numLayers(); ++l)
                    if (p.tracks[(size_t) slot].layer (l).sample == v.sample)
                        return l;
        // Reached when trigger started no voice, as for a velocity that falls in a gap between the
        // zones.
        return -1;
    }

    // Nothing is reset between strokes or between calls, so a second call goes on with the turn
    // where the first one stopped.
    std::vector<int> strokes (int count, int velocity, int note = -1)
    {
        std::vector<int> result;
        for (int i = 0; i < count; ++i)
            result.push_back (played (velocity, note));
        return result;
    }

    Engine engine;
    const int slot = 4;
};
} // namespace

//==============================================================================
// Layer 0 soft, three alternates in the middle, a pedal hat on note 44 and two loud alternates.
TEST (Layers, ChoiceFollowsVelocityNoteAndTurn)
{
    // Layers 1 to 3 have equal zones and so take turns, as do 5 and 6. Layer 4 overlaps the loud
    // pair but has another range and a note of its own, so it is not one of their alternates.
    Layered kit ({ zone (1, 40), zone (41, 100), zone (41, 100), zone (41, 100), zone (101, 127, { 44 }), zone (101, 120), zone (101, 120) });

    struct Case
    {
        int velocity, note;
        std::vector<int> layers;
    };
    // The rows share one kit and depend on their order. Seven strokes at velocity 41 end on layer
    // 1, so the next row, at velocity 100 in the same zone, has to begin with 2. Velocity 121 on
    // note 42 finds nothing because layers 5 and 6 end at 120 and layer 4 takes only note 44.
    const Case cases[] = {
        { 1, 42, { 0, 0 } },
        { 40, 42, { 0 } },
        { 41, 42, { 1, 2, 3, 1, 2, 3, 1 } },
        { 100, -1, { 2, 3 } }, // the turn goes on whatever the velocity within the zone
        { 110, 44, { 4, 4 } }, // the note's own layer comes first in order
        { 110, 42, { 5, 6, 5 } },
        { 121, 42, { -1 } },   // a gap: nothing plays
        { 121, 44, { 4 } },
        { 127, -1, { 4 } },    // an audition takes any note
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "velocity " << c.velocity << " note " << c.note);
        // The length of the expected list sets how many strokes are played.
        EXPECT_EQ (kit.strokes ((int) c.layers.size(), c.velocity, c.note), c.layers);
    }
}

TEST (Layers, RandomAlternatesNeverRepeatAndRestartTheSame)
{
    Layered kit ({ zone (1, 127), zone (1, 127), zone (1, 127), zone (1, 127) });
    auto& p = *kit.engine.processor;
    p.setAlternates (kit.slot, DrumProcessor::Alternates::random);

    // Two hundred strokes over four layers average 50 each, so the bound of 30 below leaves room
    // for an uneven draw while still catching a layer that is hardly chosen.
    const auto first = kit.strokes (200, 100);
    std::vector<int> seen (4);
    for (size_t i = 0; i < first.size(); ++i)
    {
        // This must stop the test, because a result of -1 would be cast to a huge index into seen
        // on the next line.
        ASSERT_GE (first[i], 0);
        ++seen[(size_t) first[i]];
        if (i > 0)
        {
            EXPECT_NE (first[i], first[i - 1]) << "stroke " << i;
        }
    }
    for (auto count : seen)
        EXPECT_GT (count, 30);

    // Preparing again, or all sound off, starts the same order again.
    p.prepareToPlay (kit.engine.rate, 512);
    EXPECT_EQ (kit.strokes (200, 100), first);
    // Seven more strokes leave the order at a different point from the comparison above, so the
    // next match has to come from the all-sound-off message.
    kit.strokes (7, 100);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    // The message takes effect only when a block containing it is processed, hence this short
    // render.
    kit.engine.render (16, off);
    EXPECT_EQ (kit.strokes (200, 100), first);

    // Two alternates in "Aléatoire" can only take turns.
    Layered two ({ zone (1, 127), zone (1, 127) });
    two.engine.processor->setAlternates (two.slot, DrumProcessor::Alternates::random);
    // With layers 0 and 1, one minus the last layer is the other one. Which of them starts is left
    // open.
    const auto pair = two.strokes (9, 64);
    for (size_t i = 1; i < pair.size(); ++i)
        EXPECT_EQ (pair[i], 1 - pair[i - 1]);
}

TEST (Layers, ARenderIsTheSameAtAnyBlockSize)
{
    // Three equal zones give the random choice something to do, so a block size that changed the
    // number or order of draws would change the output.
    Layered kit ({ zone (1, 127), zone (1, 127), zone (1, 127), zone (1, 50), zone (51, 127) });
    auto& p = *kit.engine.processor;
    p.setAlternates (kit.slot, DrumProcessor::Alternates::random);

    juce::MidiBuffer midi;
    // The strokes stay inside the 4096 frames: the last one, n = 39, lands on frame 39 × 97 + 0 =
    // 3783. The spacing puts them at changing offsets within the blocks, and the velocities stay
    // within 1 to 127; n = 1 gives frame 98 and velocity 38.
    for (int n = 0; n < 40; ++n)
        addNote (midi, kit.slot, n * 97 + (n % 3), (juce::uint8) (1 + (n * 37) % 127));

    // The render in blocks of 512 is the reference for the other sizes.
    const auto whole = kit.engine.render (4096, midi, 512);
    for (int block : { 1, 64, 500 })
    {
        SCOPED_TRACE (block);
        // Preparing again restarts the random order; without it the second render would go on
        // drawing where the first ended. The tolerance of 0 then demands identical samples.
        p.prepareToPlay (kit.engine.rate, 512);
        EXPECT_TRUE (buffersNear (kit.engine.render (4096, midi, block), whole, 0.0f));
    }
}

TEST (Layers, LevelFollowsResponseAndLayerGain)
{
    struct Case
    {
        float velocity, response, gainDb, level;
    };
    // The levels follow (1 - response × (1 - velocity)) × 10^(gain / 20). For velocity 0.25 and
    // response 0.5 that is 1 - 0.5 × 0.75 = 0.625. With response 0 the velocity no longer matters,
    // so 20 dB gives 10.
    const Case cases[] = {
        { 0.5f, 1.0f, 0.0f, 0.5f },
        { 0.5f, 0.0f, 0.0f, 1.0f },
        { 0.25f, 0.5f, 0.0f, 0.625f },
        { 1.0f, 1.0f, -6.0f, 0.501187f },
        { 0.5f, 0.0f, 20.0f, 10.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DrumProcessor::strokeGain (c.velocity, c.response, c.gainDb), c.level, 1.0e-5f);

    // The default is exactly the velocity, bit for bit.
    for (int v = 1; v <= 127; ++v)
        EXPECT_EQ (DrumProcessor::strokeGain ((float) v / 127.0f, 1.0f, 0.0f), (float) v / 127.0f);
}

TEST (Layers, SettingsAndLayersAreBroughtWithinTheirLimits)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto file = writeAudio (engine.files.file ("a.wav"), constant (100, 1, 0.5f), engine.rate);
    // Every layer starts out with its low above its high, a gain over the limit, and three layers
    // more than a slot takes.
    std::vector<DrumProcessor::LayerFile> layers (DrumProcessor::maxLayers + 3, { file, zone (90, 20), 99.0f });
    // Layer 1 gets its own faults: no file on disk, a range too wide at both ends and a gain that
    // is not a number.
    layers[1] = { engine.files.file ("missing.wav"), zone (-5, 300), std::numeric_limits<float>::quiet_NaN() };

    // The unreadable layer is reported by its path, yet the load goes on: layer 1 keeps its place
    // without a sample and layer 2 after it has one.
    EXPECT_EQ (p.loadLayers (2, layers), DrumProcessor::unreadableLayerText (layers[1].file.getFullPathName()));
    // The first layer's zone and gain are held in the track itself. The reference stays good
    // through the later load, since the slot is changed in place.
    const auto& track = p.tracks[2];
    EXPECT_EQ (track.numLayers(), DrumProcessor::maxLayers);
    // When low is above high, low is kept and high is raised to it, so 90 to 20 becomes 90 to 90.
    EXPECT_TRUE (track.zone == zone (90, 90));
    EXPECT_EQ (track.gainDb, 60.0f);
    EXPECT_TRUE (track.layer (1).zone == zone (1, 127));
    // NaN has no nearest limit, so it becomes 0 dB, while 99 dB above is cut to 60.
    EXPECT_EQ (track.layer (1).gainDb, 0.0f);
    EXPECT_EQ (track.layer (1).sample, nullptr);
    EXPECT_NE (track.layer (2).sample, nullptr);

    // Response and group are set above their range and the choke time below its own, and each
    // setter takes the nearest limit.
    p.setVelocityResponse (2, 1.5f);
    p.setChokeGroup (2, 9);
    p.setChokeTime (0.0f);
    EXPECT_EQ (track.velocityResponse, 1.0f);
    EXPECT_EQ (track.chokeGroup, DrumProcessor::numChokeGroups);
    EXPECT_EQ (p.chokeTime(), DrumProcessor::minChokeMs);

    // A plain load makes the slot one sample again.
    engine.loadInto (2, file);
    EXPECT_EQ (track.numLayers(), 1);
    EXPECT_TRUE (track.zone == Zone());
}

//==============================================================================
namespace
{
constexpr int openHat = 5, closedHat = 4, tom = 6;

/** A full-level 1 kHz tone on the open hat, struck at frame 0, and a silent closed hat struck
    at `closedAt`: what plays is the open hat alone, before and after its choke. */
juce::AudioBuffer<float> hats (int group, float chokeMs, int closedAt, int frames)
{
    // Both hats get the same group, and group 0 means none, so a call with 0 gives the unchoked
    // tone to compare with.
    Engine engine;
    auto& p = *engine.processor;
    // The tone lasts 96000 frames, longer than the 48000 that the test renders, so any silence
    // comes from the choke and not from the end of the sample.
    engine.loadSignal (openHat, signal (96000, [&] (int i) { return std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / engine.rate); }));
    // The closed hat is silent so that its stroke adds nothing to the output that is measured.
    engine.loadSignal (closedHat, constant (200, 1, 0.0f));
    engine.loadSignal (tom, constant (96000, 1, 0.0f));
    p.setChokeGroup (openHat, group);
    p.setChokeGroup (closedHat, group);
    p.setChokeTime (chokeMs);

    juce::MidiBuffer midi;
    addNote (midi, openHat, 0);
    addNote (midi, tom, 100); // in no group: chokes nothing
    addNote (midi, closedHat, closedAt);
    return engine.render (frames, midi, 256);
}

// Finds the largest jump between neighbouring samples of the first channel. A click shows up as a
// jump larger than those of the tone itself. The start is held at 1 because each sample is
// compared with the one before it.
float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    float largest = 0.0f;
    for (int i = juce::jmax (1, from); i < to; ++i)
        largest = juce::jmax (largest, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
    return largest;
}
} // namespace

TEST (Layers, ChokeFadesTheGroupFromTheFrameOfTheNote)
{
    // Frame 12001 is not on a block edge: with blocks of 256 it is frame 225 of its block, so a
    // choke that waited for the next block would be caught.
    const int closedAt = 12001, frames = 48000;
    auto free = hats (0, 20.0f, closedAt, frames);
    // The level and the largest step are taken from frame 2000 on, well after the start of the
    // note.
    const float level = free.getMagnitude (0, 2000, 4000);
    const float toneStep = largestStep (free, 2000, closedAt);

    for (float chokeMs : { 1.0f, 20.0f, 137.5f, 500.0f })
    {
        SCOPED_TRACE (chokeMs);
        auto choked = hats (1, chokeMs, closedAt, frames);
        // There are 48 frames to a millisecond at 48 kHz, so 137.5 ms is 6600 frames and the choke
        // ends at 18601. The longest, 500 ms, ends at 36001 and leaves a tail to measure.
        const int chokeEnd = closedAt + (int) std::ceil (chokeMs * 48.0f);

        // Untouched up to the closed stroke's frame, fading from there, and silent 1 ms after.
        EXPECT_TRUE (buffersNear (juce::AudioBuffer<float> (choked.getArrayOfWritePointers(), 2, closedAt),
                                  juce::AudioBuffer<float> (free.getArrayOfWritePointers(), 2, closedAt), 0.0f));
        // The tone has a period of 48 frames, which shares no factor with 7, so the samples
        // checked pass through every phase of it.
        for (int i = closedAt; i < chokeEnd; i += 7)
            ASSERT_LE (std::abs (choked.getSample (0, i)), std::abs (free.getSample (0, i)) + 1.0e-6f) << "frame " << i;
        // The range starts just before the stroke to include the join itself and runs past the end
        // of the fade. The small factor allows only for rounding.
        EXPECT_LT (largestStep (choked, closedAt - 1, chokeEnd + 48), toneStep * 1.0001f);
        // From 1 ms after the fade to the end of the render, what is left must be under a
        // thousandth of the tone's level.
        EXPECT_LT (choked.getMagnitude (0, chokeEnd + 48, frames - chokeEnd - 48), level * 0.001f);
    }
}

//==============================================================================
namespace
{
/** Slot 1 with three layers (the last two alternates on note 40 only), slot 4 one layer
    turned down, and settings beside them. */
struct LayeredKit
{
    LayeredKit()
    {
        auto& p = *engine.processor;
        for (int l = 0; l < 3; ++l)
            files.push_back (writeAudio (engine.files.file ("snare" + juce::String (l + 1) + ".wav"), constant (300, 1, 0.1f * (float) (l + 1)), engine.rate));
        // The last two layers have the same range and notes, which makes them alternates, but
        // different gains, so the tests can tell them apart after a restore. The first file is
        // used again in slot 4.
        EXPECT_EQ (p.loadLayers (1, { { files[0], zone (1, 63), 0.0f }, { files[1], zone (64, 127, { 40 }), -4.5f }, { files[2], zone (64, 127, { 40 }), 2.0f } }), juce::String());
        EXPECT_EQ (p.loadLayers (4, { { files[0], zone (1, 127), -12.0f } }), juce::String());
        // These settings differ from the defaults, so one that is lost in saving or restoring
        // shows up.
        p.setAlternates (1, DrumProcessor::Alternates::random);
        p.setVelocityResponse (1, 0.25f);
        p.setChokeGroup (4, 3);
        p.setChokeTime (35.0f);
        // The missing-layer test relies on this name: the samples folder it creates is called
        // "Layers Samples".
        p.parameters.state.setProperty ("kitName", "Layers", nullptr);
        p.parameters.state.setProperty ("kitFolder", engine.files.folder.getFullPathName(), nullptr);
    }

    Engine engine;
    std::vector<juce::File> files;
};
} // namespace

TEST (LayerState, RoundTripKeepsLayersAndSettings)
{
    LayeredKit kit;
    const auto block = saveState (*kit.engine.processor);

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, block);
    // Saving right after the restore must give the same bytes, which also covers values not
    // checked one by one below.
    EXPECT_EQ (saveState (p), block);

    const auto& snare = p.tracks[1];
    ASSERT_EQ (snare.numLayers(), 3);
    EXPECT_EQ (snare.file, kit.files[0].getFullPathName());
    EXPECT_EQ (snare.layer (2).file, kit.files[2].getFullPathName());
    EXPECT_TRUE (snare.layer (1).zone == zone (64, 127, { 40 }));
    EXPECT_EQ (snare.layer (1).gainDb, -4.5f);
    EXPECT_NE (snare.layer (2).sample, nullptr);
    EXPECT_EQ (snare.alternates, DrumProcessor::Alternates::random);
    EXPECT_EQ (snare.velocityResponse, 0.25f);
    EXPECT_EQ (p.tracks[4].gainDb, -12.0f);
    EXPECT_EQ (p.tracks[4].chokeGroup, 3);
    EXPECT_EQ (p.chokeTime(), 35.0f);

    // A restore of a document without them brings every slot and the kit back to one
    // sample with default settings.
    auto xml = stateDocument (block);
    // Each pass removes and deletes the first LAYERS element that is left, until there is none.
    while (auto* child = xml->getChildByName ("LAYERS"))
        xml->removeChildElement (child, true);
    xml->removeAttribute ("chokeTime");
    // The restore goes into the processor that already has layers, to show that old layers and
    // settings do not linger when the document lacks them.
    restoreState (p, stateBlock (*xml));
    EXPECT_EQ (p.tracks[1].numLayers(), 1);
    EXPECT_EQ (p.tracks[1].alternates, DrumProcessor::Alternates::cycle);
    EXPECT_EQ (p.tracks[4].gainDb, 0.0f);
    EXPECT_EQ (p.tracks[4].chokeGroup, 0);
    EXPECT_EQ (p.chokeTime(), DrumProcessor::defaultChokeMs);
    // Slots with default settings write no LAYERS element, so the count of children stays that of
    // the stripped document.
    EXPECT_EQ (stateDocument (saveState (p))->getNumChildElements(), xml->getNumChildElements());
}

TEST (LayerState, BadValuesTakeTheNearestOrAreSkipped)
{
    LayeredKit kit;
    const auto good = stateDocument (saveState (*kit.engine.processor));

    struct Case
    {
        const char* what;
        // Gets the whole document and the LAYERS element of slot 1, which it edits in place before
        // the restore.
        std::function<void (juce::XmlElement& root, juce::XmlElement& snare)> damage;
        std::function<void (const DrumProcessor&)> check;
    };
    const auto& f = kit.files;
    // The element's own attributes describe the first layer, and its children are the layers after
    // it, so child 0 is layer 1. Out-of-range values go to the nearest limit: low 120 with high 70
    // becomes 120 to 120, and a huge gain becomes 60. Text that is no number gives gain 0, and an
    // unknown mode gives cycle. Notes are judged one at a time, leaving 40 and 41.
    const Case cases[] = {
        { "range outside 1-127", [] (auto&, auto& s) { s.setAttribute ("low", -40); s.setAttribute ("high", 1000); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].zone == zone (1, 127)); } },
        { "low above high", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("low", 120); s.getChildElement (0)->setAttribute ("high", 70); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].layer (1).zone == zone (120, 120, { 40 })); } },
        { "gain not a number or too large", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("gain", "nan"); s.getChildElement (1)->setAttribute ("gain", "1e999999999999"); },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].layer (1).gainDb, 0.0f); EXPECT_EQ (p.tracks[1].layer (2).gainDb, 60.0f); } },
        { "unknown mode, response and group out of range", [] (auto& r, auto& s) { s.setAttribute ("alternates", "shuffle"); s.setAttribute ("response", 7); r.getChildByAttribute ("slot", "4")->setAttribute ("choke", 12); r.setAttribute ("chokeTime", -3); },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].alternates, DrumProcessor::Alternates::cycle); EXPECT_EQ (p.tracks[1].velocityResponse, 1.0f); EXPECT_EQ (p.tracks[4].chokeGroup, 8); EXPECT_EQ (p.chokeTime(), 1.0f); } },
        { "bad notes are skipped", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("notes", "40 x 128 -1 41 99999"); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].layer (1).zone == zone (64, 127, { 40, 41 })); } },
        { "a layer without a file, a stray child, a second LAYERS for the slot, a slot that is none", [&f] (auto& r, auto& s) {
              // Without its file, the old layer 1 is dropped and the old layer 2 moves down into
              // its place. That is why two layers are left and layer 1 has the gain of 2.
              s.getChildElement (0)->removeAttribute ("file");
              s.addChildElement (new juce::XmlElement ("OTHER"));
              auto* again = new juce::XmlElement ("LAYERS");
              again->setAttribute ("slot", "1");
              again->createNewChildElement ("LAYER")->setAttribute ("file", f[0].getFullPathName());
              // The document takes ownership of the new element. The slot's first LAYERS element
              // wins, since this one with its single file would give another layer count.
              r.addChildElement (again);
              r.createNewChildElement ("LAYERS")->setAttribute ("slot", "1x");
          },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].numLayers(), 2); EXPECT_EQ (p.tracks[1].layer (1).gainDb, 2.0f); } },
        { "more layers than the limit", [&f] (auto&, auto& s) {
              // These come on top of the two children already there, so the total is well past the
              // limit.
              for (int l = 0; l < DrumProcessor::maxLayers + 5; ++l)
                  s.createNewChildElement ("LAYER")->setAttribute ("file", f[2].getFullPathName());
          },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].numLayers(), DrumProcessor::maxLayers); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A deep copy for each case, so that the damage from one does not reach the next.
        juce::XmlElement root (*good);
        auto* snare = root.getChildByAttribute ("slot", "1");
        ASSERT_NE (snare, nullptr);
        c.damage (root, *snare);

        Engine engine;
        restoreState (*engine.processor, stateBlock (root));
        c.check (*engine.processor);
        EXPECT_NE (engine.processor->tracks[1].sample, nullptr); // the rest of the kit loads
    }
}

TEST (LayerState, MissingLayerIsNamedAndMovedLayersAreFound)
{
    LayeredKit kit;
    const auto block = saveState (*kit.engine.processor);

    // The kit went to another computer: its samples folder came with it, but not snare3.
    TempFolder elsewhere;
    const auto samples = elsewhere.folder.getChildFile ("Layers Samples");
    ASSERT_TRUE (samples.createDirectory());
    for (int l = 0; l < 2; ++l)
        ASSERT_TRUE (kit.files[(size_t) l].moveFileTo (samples.getChildFile (kit.files[(size_t) l].getFileName())));
    ASSERT_TRUE (kit.files[2].deleteFile());
    auto xml = stateDocument (block);
    xml->setAttribute ("kitFolder", elsewhere.folder.getFullPathName());

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, stateBlock (*xml));

    const auto& snare = p.tracks[1];
    ASSERT_EQ (snare.numLayers(), 3);
    EXPECT_EQ (snare.layer (1).file, samples.getChildFile ("snare2.wav").getFullPathName());
    EXPECT_NE (snare.layer (1).sample, nullptr);
    EXPECT_EQ (snare.layer (2).sample, nullptr);
    EXPECT_EQ (snare.layer (2).file, kit.files[2].getFullPathName()); // kept, for when it comes back
    EXPECT_EQ (snare.message, DrumProcessor::missingText (kit.files[2].getFullPathName()));
    EXPECT_EQ (p.foundSamples.load(), 3); // snare1 twice (slots 1 and 4) and snare2

    // The layers that are there still play.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[1], (juce::uint8) 30), 0);
    EXPECT_GT (engine.render (256, midi).getMagnitude (0, 0, 256), 0.0f);
}

TEST (Layers, OneLayerIsEditedRemovedAndPlayedAtItsMiddleVelocity)
{
    Layered kit ({ zone (1, 60), zone (61, 127), zone (61, 127) });
    auto& p = *kit.engine.processor;
    const auto& track = p.tracks[(size_t) kit.slot];
    const auto third = track.layer (2).sample;

    p.setLayerZone (kit.slot, 1, zone (100, 20));
    p.setLayerGain (kit.slot, 2, -100.0f);
    p.setLayerZone (kit.slot, 3, zone (1, 1)); // no such layer
    EXPECT_TRUE (track.layer (1).zone == zone (100, 100));
    EXPECT_EQ (track.layer (2).gainDb, -60.0f);
    EXPECT_EQ (kit.strokes (2, 100), (std::vector<int> { 1, 1 }));

    // Playing one layer: at the middle of its range (61-127: 94), whatever the turn.
    const auto& voice = p.voices[0];
    {
        const juce::ScopedLock sl (p.lock);
        for (auto& v : p.voices)
            v.active = false;
    }
    p.tracks[(size_t) kit.slot].auditionLayer = 2;
    kit.engine.render (8);
    EXPECT_EQ (voice.sample, third);
    EXPECT_FLOAT_EQ (voice.gain, DrumProcessor::strokeGain (94.0f / 127.0f, 1.0f, -60.0f));

    // Removing one stops the slot's voices and keeps the others in order.
    p.removeLayer (kit.slot, 1);
    EXPECT_EQ (kit.engine.activeVoices(), 0);
    ASSERT_EQ (track.numLayers(), 2);
    EXPECT_EQ (track.layer (1).sample, third);
    p.removeLayer (kit.slot, 0);
    p.removeLayer (kit.slot, 0);
    EXPECT_EQ (track.numLayers(), 1);
    EXPECT_EQ (track.sample, nullptr);
    EXPECT_TRUE (track.file.isEmpty());
}

TEST (Layers, HauteMakesCopiesForEveryLayer)
{
    Engine engine;
    auto& p = *engine.processor;
    std::vector<DrumProcessor::LayerFile> layers;
    for (int l = 0; l < 3; ++l)
        layers.push_back ({ writeAudio (engine.files.file ("l" + juce::String (l) + ".wav"), ramp (500 + l), 44100.0), zone (1 + 40 * l, 40 * l + 40), 0.0f });
    ASSERT_EQ (p.loadLayers (1, layers), juce::String());

    p.setHighQuality (true);
    const auto& track = p.tracks[1];
    for (int l = 0; l < track.numLayers(); ++l)
    {
        ASSERT_NE (track.layer (l).converted, nullptr) << l;
        EXPECT_EQ (track.layer (l).converted->source, track.layer (l).sample) << l;
    }

    juce::MidiBuffer midi;
    addNote (midi, 1, 0, 60); // the second layer, in "Haute"
    engine.render (64, midi);
    EXPECT_EQ (p.voices[0].converted, track.layer (1).converted);

    p.setHighQuality (false);
    for (int l = 0; l < track.numLayers(); ++l)
        EXPECT_EQ (track.layer (l).converted, nullptr) << l;
    EXPECT_EQ (p.voices[0].converted, nullptr) << "goes on in Standard";
}

//==============================================================================
// A layer's own tone: pan, pitch and part of the file, under the slot's knobs.
namespace
{
/** Renders one stroke at full velocity of a slot whose one layer has `tone`, on a mono
    file whose frame i holds (i + 1) / 10000, 4000 frames long. */
juce::AudioBuffer<float> strokeWithTone (DrumProcessor::Tone tone, float start = 0.0f, float end = 1.0f, bool high = false)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto file = writeAudio (engine.files.file ("ramp.wav"), signal (4000, [] (int i) { return (i + 1) / 10000.0; }), engine.rate);
    EXPECT_EQ (p.loadLayers (9, { { file, zone (1, 127), 0.0f, tone } }), juce::String());
    engine.set (9, "start", start);
    engine.set (9, "end", end);
    p.setHighQuality (high);

    juce::MidiBuffer midi;
    addNote (midi, 9, 0);
    return engine.render (10000, midi);
}

/** How long a stroke of a rising ramp lasts: up to its last frame above 1 % of its peak
    (the slot filter's ringing after it falls below that within a frame or two). */
int soundingFrames (const juce::AudioBuffer<float>& b)
{
    const float threshold = 0.01f * b.getMagnitude (0, 0, b.getNumSamples());
    int last = -1;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold)
            last = i;
    return last + 1;
}
} // namespace

TEST (LayerTone, PanPitchAndPartOfTheFilePlayOnTheVoice)
{
    const auto plain = strokeWithTone ({});

    // Pan: the slot's law scaled to unity at the centre, so the power stays that of the centre.
    for (float pan : { -1.0f, -0.3f, 0.52f, 1.0f })
    {
        SCOPED_TRACE (pan);
        const auto panned = strokeWithTone ({ pan, 0.0f, 0, 0 });
        const int at = 2000;
        const float centre = plain.getSample (0, at);
        EXPECT_NEAR (panned.getSample (0, at), centre * std::sqrt (1.0f - pan), 1.0e-6f);
        EXPECT_NEAR (panned.getSample (1, at), centre * std::sqrt (1.0f + pan), 1.0e-6f);
    }

    struct Case
    {
        const char* what;
        DrumProcessor::Tone tone;
        float start, end;
        bool high;
        int frames;      // how long it sounds, give or take a frame
        float loudest;   // its highest value, the file's at the part's last frame played
    };
    const Case cases[] = {
        { "whole file", {}, 0.0f, 1.0f, false, 3999, 0.4f },
        { "an octave up", { 0.0f, 12.0f, 0, 0 }, 0.0f, 1.0f, false, 2000, 0.4f },
        { "an octave up in Haute", { 0.0f, 12.0f, 0, 0 }, 0.0f, 1.0f, true, 2000, 0.4f },
        { "an octave down", { 0.0f, -12.0f, 0, 0 }, 0.0f, 1.0f, false, 7998, 0.4f },
        { "frames 1000-2000", { 0.0f, 0.0f, 1000, 2000 }, 0.0f, 1.0f, false, 1000, 0.2f },
        { "from frame 3000 on", { 0.0f, 0.0f, 3000, 0 }, 0.0f, 1.0f, false, 999, 0.4f },
        { "the slot's start and end within the part", { 0.0f, 0.0f, 1000, 2000 }, 0.5f, 0.8f, false, 300, 0.18f },
    };

    // Measured against the whole file's stroke, which carries the slot's level.
    const float level = plain.getMagnitude (0, 0, plain.getNumSamples()) / 0.4f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto played = strokeWithTone (c.tone, c.start, c.end, c.high);
        EXPECT_NEAR (soundingFrames (played), c.frames, 3);
        EXPECT_NEAR (played.getMagnitude (0, 0, played.getNumSamples()) / level, c.loudest, 0.005f);
    }

    // A part beyond the file plays its last frame, within the fade-in: next to nothing.
    const auto beyond = strokeWithTone ({ 0.0f, 0.0f, 9000, 12000 });
    EXPECT_LT (beyond.getMagnitude (0, 0, beyond.getNumSamples()), 0.01f * level);
}

TEST (LayerTone, LayersOfOneSlotKeepTheirOwnPans)
{
    // Ride right and cowbell left in one slot, each on its own note, the slot's pan on top.
    Engine engine;
    auto& p = *engine.processor;
    const auto file = writeAudio (engine.files.file ("c.wav"), constant (2000, 1, 0.5f), engine.rate);
    DrumProcessor::Tone right, left;
    right.pan = 0.5f;
    left.pan = -0.8f;
    ASSERT_EQ (p.loadLayers (9, { { file, zone (1, 127, { 51 }), 0.0f, right }, { file, zone (1, 127, { 56 }), 0.0f, left } }), juce::String());
    p.setNoteSlot (51, 9);
    p.setNoteSlot (56, 9);
    engine.set (9, "pan", 0.2f);

    auto balance = [&] (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        const auto b = engine.render (3000, midi); // to the end of the stroke
        EXPECT_GT (std::abs (b.getSample (0, 500)), 0.01f) << note;
        return juce::Decibels::gainToDecibels (b.getSample (0, 500)) - juce::Decibels::gainToDecibels (b.getSample (1, 500));
    };

    // The layer's and the slot's left-right balances add in dB.
    auto lr = [] (float pan) { return 10.0f * std::log10 ((1.0f - pan) / (1.0f + pan)); };
    EXPECT_NEAR (balance (51), lr (0.5f) + lr (0.2f), 0.01f);
    EXPECT_NEAR (balance (56), lr (-0.8f) + lr (0.2f), 0.01f);
}

TEST (LayerTone, ToneIsKeptInTheStateOnlyWhereItIsNotTheDefault)
{
    LayeredKit kit;
    auto& p = *kit.engine.processor;
    const auto before = saveState (p);
    const auto document = stateDocument (before);
    const auto* layers = document->getChildByName ("LAYERS");
    ASSERT_NE (layers, nullptr);
    for (const char* name : { "pan", "pitch", "start", "end", "curve" })
        EXPECT_FALSE (layers->hasAttribute (name)) << name;

    p.setLayerTone (1, 0, { -0.25f, 3.5f, 12, 250 });
    p.setLayerTone (1, 2, { 0.75f, -24.0f, 0, 0 });
    p.setLayerTone (1, 1, { 9.0f, 99.0f, -5, -8 }); // brought within limits
    const auto block = saveState (p);

    Engine engine;
    restoreState (*engine.processor, block);
    const auto& snare = engine.processor->tracks[1];
    EXPECT_TRUE (snare.layer (0).tone == (DrumProcessor::Tone { -0.25f, 3.5f, 12, 250 }));
    EXPECT_TRUE (snare.layer (1).tone == (DrumProcessor::Tone { 1.0f, DrumProcessor::maxLayerPitch, 0, 0 }));
    EXPECT_TRUE (snare.layer (2).tone == (DrumProcessor::Tone { 0.75f, -24.0f, 0, 0 }));
    EXPECT_EQ (saveState (*engine.processor), block);

    // Damaged values take the default or the nearest.
    auto xml = stateDocument (block);
    auto* element = xml->getChildByName ("LAYERS");
    element->setAttribute ("pan", "nan");
    element->setAttribute ("pitch", "1e999");
    element->setAttribute ("start", "-3");
    element->setAttribute ("end", "2");
    element->setAttribute ("curve", "12:x");
    restoreState (*engine.processor, stateBlock (*xml));
    EXPECT_TRUE (snare.layer (0).tone == (DrumProcessor::Tone { 0.0f, DrumProcessor::maxLayerPitch, 0, 2 }));
    EXPECT_EQ (snare.curve.kind, DrumProcessor::VelocityCurve::Kind::linear);
}

//==============================================================================
TEST (VelocityCurve, CurvesGiveTheFormatsLevels)
{
    using Curve = DrumProcessor::VelocityCurve;
    Curve squared;
    squared.kind = Curve::Kind::squared;
    EXPECT_NEAR (juce::Decibels::gainToDecibels (squared.at (64)), -11.90f, 0.01f);
    EXPECT_EQ (squared.at (127), 1.0f);

    struct Case
    {
        const char* text;
        int velocity;
        float amplitude;
    };
    const Case cases[] = {
        { "1:0.5", 1, 0.5f },         // a compressed range: -6 dB at the softest stroke
        { "1:0.5", 127, 1.0f },       // 127 is 1 unless a point says otherwise
        { "1:0.5", 64, 0.5f + 0.5f * 63.0f / 126.0f },
        { "31:1", 15, 15.0f / 31.0f }, // from 0 at velocity 0
        { "31:1", 80, 1.0f },
        { "0:0.2 64:0.4 127:0.6", 32, 0.3f },
        { "0:0.2 64:0.4 127:0.6", 127, 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.text << " at " << c.velocity);
        const auto curve = Curve::fromText (c.text);
        ASSERT_EQ (curve.kind, Curve::Kind::points);
        EXPECT_NEAR (curve.at (c.velocity), c.amplitude, 1.0e-6f);
        EXPECT_EQ (Curve::fromText (curve.text()), curve);
    }

    for (const char* bad : { "", "linear", "x", "1:", ":1", "128:1", "5:0.5 7", "1:inf" })
        EXPECT_EQ (Curve::fromText (bad).kind, Curve::Kind::linear) << bad;
    EXPECT_EQ (Curve::fromText ("squared"), squared);
}

TEST (VelocityCurve, AStrokeFollowsTheSlotsCurveAndIsSaved)
{
    LayeredKit kit;
    auto& p = *kit.engine.processor;
    const int slot = 4;
    auto levelAt = [&] (int velocity)
    {
        const juce::ScopedLock sl (p.lock);
        for (auto& v : p.voices)
            v.active = false;
        p.trigger (slot, (float) velocity / 127.0f);
        return p.voices[0].gain / juce::Decibels::decibelsToGain (-12.0f);
    };

    EXPECT_FLOAT_EQ (levelAt (64), 64.0f / 127.0f);

    DrumProcessor::VelocityCurve curve;
    curve.kind = DrumProcessor::VelocityCurve::Kind::squared;
    p.setVelocityCurve (slot, curve);
    EXPECT_NEAR (levelAt (64), std::pow (64.0f / 127.0f, 2.0f), 1.0e-6f);

    // The response mixes the curve's level with full level, as amp_veltrack does.
    p.setVelocityCurve (slot, DrumProcessor::VelocityCurve::fromText ("1:0.5"));
    p.setVelocityResponse (slot, 0.5f);
    EXPECT_NEAR (levelAt (1), 0.75f, 1.0e-6f);

    const auto block = saveState (p);
    EXPECT_EQ (stateDocument (block)->getChildByAttribute ("slot", "4")->getStringAttribute ("curve"), "1:0.5");
    Engine engine;
    restoreState (*engine.processor, block);
    EXPECT_EQ (engine.processor->tracks[(size_t) slot].curve, p.tracks[(size_t) slot].curve);
    EXPECT_NEAR (engine.processor->tracks[(size_t) slot].curveLevels[1], 0.5f, 1.0e-6f);
}

//==============================================================================
// Deep keys: the choice by the prepared index against the plain walk over the layers it
// replaces, on a thousand layers.
namespace
{
int walkedChoice (const std::vector<DrumProcessor::Zone>& zones, int note, int velocity, std::vector<int>& turns)
{
    const int n = (int) zones.size();
    int first = 0;
    while (first < n && ! zones[(size_t) first].holds (note, velocity))
        ++first;
    if (first == n)
        return -1;

    int count = 0;
    for (int i = first; i < n; ++i)
        count += zones[(size_t) i] == zones[(size_t) first] ? 1 : 0;

    auto& last = turns[(size_t) first];
    const int turn = (last + 1) % count;
    last = turn;

    int left = turn;
    for (int i = first; i < n; ++i)
        if (zones[(size_t) i] == zones[(size_t) first] && left-- == 0)
            return i;
    return first;
}
} // namespace

TEST (DeepKeys, AThousandLayersChooseAsTheWalkDid)
{
    juce::Random random (36);
    std::vector<DrumProcessor::Zone> zones;

    // 100 velocities × 2 alternates on every note, then ranges on some notes only.
    for (int v = 1; v <= 100; ++v)
        for (int a = 0; a < 2; ++a)
            zones.push_back (zone (v, v));
    while (zones.size() < (size_t) DrumProcessor::maxLayers)
    {
        const int low = 1 + random.nextInt (127);
        auto z = zone (low, juce::jmin (127, low + random.nextInt (30)));
        if (random.nextBool())
            z.notes.set ((size_t) (36 + random.nextInt (8)));
        zones.push_back (random.nextInt (4) == 0 ? zones.back() : z);
    }

    DrumProcessor::Track track;
    for (size_t l = 1; l < zones.size(); ++l)
        track.moreLayers.emplace_back().zone = zones[l];
    track.zone = zones[0];
    track.index = DrumProcessor::LayerIndex (zones);
    ASSERT_EQ (track.numLayers(), DrumProcessor::maxLayers);

    auto turns = DrumProcessor::emptyTurns();
    std::vector<int> walkedTurns ((size_t) DrumProcessor::maxLayers, -1);
    juce::Random unused;

    for (int stroke = 0; stroke < 20000; ++stroke)
    {
        const int note = random.nextInt (10) == 0 ? -1 : 34 + random.nextInt (12);
        const int velocity = 1 + random.nextInt (127);
        ASSERT_EQ (DrumProcessor::chooseLayer (track, note, velocity, turns, unused), walkedChoice (zones, note, velocity, walkedTurns))
            << "stroke " << stroke << " note " << note << " velocity " << velocity;
    }
}

TEST (DeepKeys, ASlotTakesAThousandLayersAndTheStateKeepsThem)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto file = writeAudio (engine.files.file ("a.wav"), constant (100, 1, 0.5f), engine.rate);
    std::vector<DrumProcessor::LayerFile> layers;
    for (int l = 0; l < DrumProcessor::maxLayers; ++l)
        layers.push_back ({ file, zone (1 + l % 127, 1 + l % 127), 0.0f });
    ASSERT_EQ (p.loadLayers (1, layers), juce::String());

    const auto block = saveState (p);
    Engine other;
    restoreState (*other.processor, block);
    ASSERT_EQ (other.processor->tracks[1].numLayers(), DrumProcessor::maxLayers);
    EXPECT_EQ (saveState (*other.processor), block);

    // Layer 127 is velocity 1's second alternate.
    juce::MidiBuffer midi;
    addNote (midi, 1, 0, 1);
    addNote (midi, 1, 10, 1);
    other.render (20, midi);
    int active = 0;
    for (const auto& v : other.processor->voices)
        active += v.active ? 1 : 0;
    EXPECT_EQ (active, 2);
    EXPECT_EQ (other.processor->tracks[1].turns[0], 1);
}

//==============================================================================
// An SFZ kit whose instruments share Perc: each keeps its own pan, pitch and part of its
// file, the slot takes the format's velocity curve (or the file's points), the layers the
// instruments' names, and the status line names the opcodes it skipped.
TEST (LayerImport, InstrumentsSharingASlotKeepTheirToneAndTheKitItsCurve)
{
    Engine engine;
    auto& p = *engine.processor;
    for (const char* name : { "ride.wav", "cowbell.wav", "kick.wav" })
        writeAudio (engine.files.file (name), constant (4800, 1, 0.5f), engine.rate);

    const auto sfz = engine.files.file ("kit.sfz");
    sfz.replaceWithText ("<region> sample=kick.wav key=36 amp_velcurve_1=0.5 loop_mode=one_shot\n"
                         "<region> sample=ride.wav key=51 pan=50 tune=-30 offset=100 end=4000 ampeg_release=1\n"
                         "<region> sample=cowbell.wav key=56 pan=-80 transpose=2 fil_type=lpf_2p eq1_gain=1 eq2_gain=2 eq3_gain=3 cutoff=900 ampeg_release=2\n");
    juce::String status;
    ASSERT_TRUE (p.importKit (sfz, status)) << status;
    EXPECT_TRUE (status.endsWith (juce::String::fromUTF8 ("3 opcodes inconnus ignor\xc3\xa9s : eq1_gain, eq2_gain, eq3_gain")))
        << status;

    const juce::ScopedLock sl (p.lock);
    const auto& perc = p.tracks[9];
    ASSERT_EQ (perc.numLayers(), 2);
    EXPECT_TRUE (perc.layer (0).tone == (DrumProcessor::Tone { 0.5f, -0.3f, 100, 4000 }));
    EXPECT_TRUE (perc.layer (1).tone == (DrumProcessor::Tone { -0.8f, 2.0f, 0, 0 }));
    EXPECT_EQ (perc.layer (0).name, "ride");
    EXPECT_EQ (p.value (9, "pan"), 0.0f) << "the pans are the layers'";
    EXPECT_EQ (p.value (9, "pitch"), 0.0f);
    EXPECT_EQ (perc.curve.kind, DrumProcessor::VelocityCurve::Kind::squared);

    const auto& kick = p.tracks[0];
    EXPECT_TRUE (kick.tone.isDefault()) << "a slot's one instrument sets the slot's knobs";
    ASSERT_EQ (kick.curve.kind, DrumProcessor::VelocityCurve::Kind::points);
    EXPECT_NEAR (kick.curveLevels[1], 0.5f, 1.0e-6f);
    EXPECT_EQ (kick.curveLevels[127], 1.0f);
}

// The Hydrogen kit's left and right gains become the pan whose constant-power gains keep their
// ratio, in the layers of a shared slot.
TEST (LayerImport, HydrogenPansKeepTheKitsBalance)
{
    Engine engine;
    auto& p = *engine.processor;
    for (const char* name : { "ride.wav", "crash.wav" })
        writeAudio (engine.files.file (name), constant (4800, 1, 0.5f), engine.rate);

    engine.files.file ("drumkit.xml").replaceWithText (
        "<drumkit_info><name>Pans</name><instrumentList>"
        "<instrument><id>0</id><name>Ride</name><pan_L>0.56</pan_L><pan_R>1</pan_R><filename>ride.wav</filename></instrument>"
        "<instrument><id>1</id><name>Crash</name><pan_L>1</pan_L><pan_R>0.74</pan_R><filename>crash.wav</filename></instrument>"
        "</instrumentList></drumkit_info>");
    juce::String status;
    ASSERT_TRUE (p.importKit (engine.files.folder, status)) << status;

    const juce::ScopedLock sl (p.lock);
    const auto& perc = p.tracks[9];
    ASSERT_EQ (perc.numLayers(), 2);
    auto balance = [] (float pan) { return 10.0f * std::log10 ((1.0f - pan) / (1.0f + pan)); };
    EXPECT_NEAR (balance (perc.layer (0).tone.pan), 20.0f * std::log10 (0.56f), 0.01f);
    EXPECT_NEAR (balance (perc.layer (1).tone.pan), 20.0f * std::log10 (1.0f / 0.74f), 0.01f);
    EXPECT_EQ (perc.layer (1).name, "Crash");
}
