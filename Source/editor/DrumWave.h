#pragma once

#include "engine/DrumProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

//==============================================================================
/** The waveform panel of the current slot: draws the editor's thumbnail (mirrored
    when the slot plays reversed), the start and end markers, the cut-away shading
    and the fade ramp, and lets the user drag the markers.

    It holds no sample and no parameter value: it reads "start", "end", "fade" and
    "reverse" through DrumProcessor::value and writes start and end through the
    parameter objects, one host gesture per press. Message thread only.
*/
class DrumWave : public juce::Component
{
public:
    DrumWave (DrumProcessor& processor, juce::AudioThumbnail& thumbnail);
    ~DrumWave() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Repaints only when what the panel shows has changed since it was last painted: the
        slot, its start, end, fade or reverse (the host may automate them), or how much of
        the thumbnail has been read (it fills in the background). */
    void repaintIfChanged();

    /** Shows where the slot's most recent voice is, as a fraction of the sample (the
        processor's playhead), or no playhead for a negative value. Repaints the two
        columns concerned, only when it moved. */
    void showPlayhead (float where);

    DrumProcessor& processor;
    juce::AudioThumbnail& thumbnail; // the editor's; holds the current slot's file or nothing
    int slot = 0;                    // the current slot; set by the editor, then repainted
    int dragTarget = -1;             // -1 no drag, 0 start marker, 1 end marker
    float playhead = -1.0f;          // as last shown; negative: none

private:
    /** Everything paint reads that can change without the panel being told. */
    struct Shown
    {
        int slot;
        float start, end, fade, reverse;
        juce::int64 thumbnailSamples;
        double thumbnailLength;

        bool operator== (const Shown&) const noexcept;
    };

    Shown shown() const;

    /** The playhead's column on the panel, mirrored with the picture when reversed. */
    juce::Rectangle<int> playheadArea (float where) const;
    std::optional<Shown> painted; // as of the last paint

    /** The parameter the current drag moves, or nullptr between drags. */
    juce::RangedAudioParameter* target() const;

    /** Ends the current drag's host gesture, if any, and forgets the drag. */
    void endGesture();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumWave)
};
