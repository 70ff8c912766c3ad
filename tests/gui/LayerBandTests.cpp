#include "EditorFixture.h"

using namespace tavo::test;

namespace
{
/** A Perc slot as an imported kit leaves it: eight cymbals on notes of their own, each with
    two velocity layers, the ride with three alternates in its loud range, the ride panned
    right and tuned, the crash left. */
void fillPerc (EditorFixture& f)
{
    const char* const names[] = { "Paiste Ride", "Paiste Bell", "Paiste Ride Flink", "Sabian Crash",
                                  "Sabian Crash Flink", "Zildjian Splash", "Zildjian Splash Choke", "Cowbell" };
    const int notes[] = { 51, 53, 59, 49, 57, 55, 58, 56 };
    std::vector<DrumProcessor::LayerFile> layers;

    for (int i = 0; i < 8; ++i)
        for (int v = 0; v < (i == 0 ? 4 : 2); ++v)
        {
            DrumProcessor::LayerFile layer;
            layer.file = writeSeconds (f.temp.file ("Pearl/" + juce::String (names[i]).removeCharacters (" ") + juce::String (v) + ".wav"), 0.01 * (v + 1));
            layer.zone.low = v == 0 ? 1 : 61;
            layer.zone.high = v == 0 ? 60 : 127;
            layer.zone.notes.set ((size_t) notes[i]);
            layer.gainDb = i == 0 ? 0.0f : -1.5f * (float) i;
            layer.tone.pan = i == 0 ? 0.52f : i == 3 ? -0.3f : 0.0f;
            layer.tone.pitch = i == 0 ? 1.5f : 0.0f;
            layer.name = names[i];
            layers.push_back (layer);
        }

    ASSERT_EQ (f.processor.loadLayers (9, layers), juce::String());
}
} // namespace

TEST_F (EditorFixture, TheBandShowsARowPerInstrumentAndTheSelectedLayersTone)
{
    fillPerc (*this);
    probe.choose (9);
    editor->timerCallback();

    auto& band = editor->layers;
    ASSERT_TRUE (band.isVisible());
    EXPECT_EQ (band.lines.size(), 8);
    EXPECT_EQ (band.lines[0], "Paiste Ride (51)");
    EXPECT_GE (band.getHeight(), 8 * 13) << "a row each, readable";
    EXPECT_GE (editor->wave.getHeight(), 50);

    // The ride's three loud alternates are one bar: every one of them has the same.
    EXPECT_EQ (band.rows[1].alternates, 3);
    EXPECT_EQ (band.rows[3].alternate, 2);
    for (int l : { 2, 3 })
        EXPECT_EQ (band.barOf (l), band.barOf (1));
    EXPECT_LT (band.barOf (4).getY(), band.barOf (6).getY()) << "the next instrument, a row below";

    // The header and the description name the selected layer and tell its tone.
    EXPECT_EQ (band.selectedTitle(), juce::String::fromUTF8 ("Paiste Ride \xe2\x80\x94 PaisteRide0.wav"));
    EXPECT_TRUE (band.getDescription().contains ("Paiste Ride, PaisteRide0.wav")) << band.getDescription();
    EXPECT_TRUE (band.getDescription().contains ("gain 0.0 dB, pan D 52, +1.5 st")) << band.getDescription();
    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (band.selectedTitle(), juce::String::fromUTF8 ("Paiste Ride \xe2\x80\x94 PaisteRide1.wav"));

    // The strip's tooltip names the instruments it plays, the notes still last.
    const auto tip = editor->strips[9]->titleButton.getTooltip();
    EXPECT_TRUE (tip.contains ("Paiste Ride, Paiste Bell, Paiste Ride Flink, Sabian Crash")) << tip;
    EXPECT_TRUE (tip.endsWith (editor->strips[9]->titleButton.getDescription())) << tip;
}

// Saves the band of a Perc of eight instruments and of a hi-hat slot at 75 and 200 % for a
// person to look at; runs only when TAVO_SNAPSHOT_DIR names a folder. With TAVO_SNAPSHOT_KIT
// naming a Hydrogen kit or an SFZ file, that kit is imported instead of the fixture.
TEST_F (EditorFixture, LayersSnapshotSavesPictures)
{
    const auto target = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_DIR", {});
    if (target.isEmpty())
        GTEST_SKIP() << "set TAVO_SNAPSHOT_DIR to save pictures of the layers band";

    if (const auto kit = juce::SystemStats::getEnvironmentVariable ("TAVO_SNAPSHOT_KIT", {}); kit.isNotEmpty())
    {
        juce::String status;
        ASSERT_TRUE (processor.importKit (juce::File (kit), status)) << status;
    }
    else
    {
        fillPerc (*this);
        std::vector<DrumProcessor::LayerFile> hats;
        for (int i = 0; i < 3; ++i)
            for (int v = 0; v < 5; ++v)
            {
                DrumProcessor::LayerFile layer;
                const char* const names[] = { "Sabian Hat Closed", "Sabian Hat Pedal", "Sabian Hat Choke" };
                layer.file = writeSeconds (temp.file ("Hats/hat" + juce::String (i) + juce::String (v) + ".wav"), 0.01);
                layer.zone.low = 1 + 25 * v;
                layer.zone.high = v == 4 ? 127 : 25 * (v + 1);
                layer.zone.notes.set ((size_t) (i == 0 ? 42 : i == 1 ? 44 : 47));
                layer.name = names[i];
                hats.push_back (layer);
            }
        ASSERT_EQ (processor.loadLayers (4, hats), juce::String());
    }

    const juce::File folder (target);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const int slot : { 9, 4 })
        for (const auto percent : { 75, 200 })
        {
            editor->setSize (12 * percent, 8 * percent);
            probe.choose (slot);
            editor->timerCallback();
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            const juce::File file = folder.getChildFile ("layers-" + juce::String (slot == 9 ? "perc" : "hats") + "-" + juce::String (percent) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
}

// A hi-hat whose recordings answer to the pedal: a row per CC 4 range, named by it, a chick
// the pedal starts; the dialog's typed ranges become the layer's.
TEST_F (EditorFixture, TheBandShowsTheControllerRanges)
{
    std::vector<DrumProcessor::LayerFile> layers;
    for (int i = 0; i < 4; ++i)
    {
        DrumProcessor::LayerFile layer;
        layer.file = writeSeconds (temp.file ("hat" + juce::String (i) + ".wav"), 0.01);
        layer.zone.controls[0] = { 4, i == 0 ? 0 : 64, i == 0 ? 63 : 127 };
        layer.zone.low = i == 2 ? 64 : 1;
        layer.zone.high = i == 1 ? 63 : 127;
        layers.push_back (layer);
    }
    layers[3].zone.controls[0] = {};
    layers[3].zone.trigger = DrumProcessor::Trigger::controller;
    layers[3].zone.start = { 4, 100, 127 };
    ASSERT_EQ (processor.loadLayers (4, layers), juce::String());
    probe.choose (4);
    editor->timerCallback();

    auto& band = editor->layers;
    ASSERT_TRUE (band.isVisible());
    juce::StringArray rows;
    for (const auto* row : { "CC4 0\xe2\x80\x93" "63", "CC4 64\xe2\x80\x93" "127", "sur CC4 100\xe2\x80\x93" "127" })
        rows.add (juce::String::fromUTF8 (row));
    EXPECT_EQ (band.lines, rows);
    EXPECT_EQ (band.rows[1].alternates, 1) << "other ranges of the pedal are no alternates";
    EXPECT_TRUE (band.getDescription().contains ("CC4 0")) << band.getDescription();

    EXPECT_TRUE (band.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    band.applyTyped ("1-63", "0", "", "4:70-127 128:36");
    {
        const juce::ScopedLock sl (processor.lock);
        const auto& zone = processor.tracks[4].layer (1).zone;
        EXPECT_EQ (zone.controls[0], (DrumProcessor::ControlRange { 4, 70, 127 }));
        EXPECT_EQ (zone.controls[1], (DrumProcessor::ControlRange { DrumProcessor::keyswitchController, 36, 36 }));
    }

    // A slot of one layer shows its band only when there is something to tell: a range.
    layers.resize (1);
    ASSERT_EQ (processor.loadLayers (4, layers), juce::String());
    editor->timerCallback();
    EXPECT_TRUE (band.isVisible()) << "the pedal range of a slot's only layer";
    layers[0].zone.controls[0] = {};
    ASSERT_EQ (processor.loadLayers (4, layers), juce::String());
    editor->timerCallback();
    EXPECT_FALSE (band.isVisible());
}
