#include "DrumEditor.h"

// The current slot's layers band: shown above the waveform once the slot has two or more
// layers, which then gives it the band's height (a row per instrument); the waveform shows
// the selected layer, and the panel's header names it.

DrumProcessor::SamplePtr DrumEditor::showLayers()
{
    layers.show (current);
    layWave();

    DrumProcessor::SamplePtr sample;
    VoiceShape::Envelope own;

    {
        const juce::ScopedLock sl (processor.lock);
        const auto& track = processor.tracks[(size_t) current];
        const auto& layer = track.layer (juce::jmin (layers.selected(), track.numLayers() - 1));
        sample = layer.sample;
        own = layer.envelope;
    }

    envelope.showLayerEnvelope (own); // an import's layer may play an envelope of its own
    return sample;
}

void DrumEditor::layWave()
{
    // The band takes a row per instrument, the waveform the rest; the shaping pages take the
    // panel's lower part, where the sample's own controls are, and 60 pixels more of it.
    const int room = page == Page::sample ? 174 : 112;
    const int band = juce::jmin (layers.preferredHeight(), room - 40) + 4;

    layers.setBounds (434, 525, 732, band - 4);
    wave.setBounds (434, layers.isVisible() ? 525 + band : 525, 732, layers.isVisible() ? room - band : room);
    envelope.setBounds (wave.getBounds());
}
