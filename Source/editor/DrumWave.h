#pragma once

#include "engine/DrumProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>
#include <vector>

//==============================================================================
/** The waveform panel of the current slot: draws the slot's decoded sample at the
    window's resolution (mirrored when the slot plays reversed), the start and end
    markers, the cut-away shading, the fade ramp and the playhead, and lets the user
    drag the markers.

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
        slot, its start, end, fade or reverse (the host may automate them). */
    void repaintIfChanged();

    /** The sample to draw at the panel's resolution (the editor's copy of the current
        slot's), or none: then the thumbnail is drawn, when it holds something. */
    void setSample (DrumProcessor::SamplePtr);

    /** Shows where the slot's most recent voice is, as a fraction of the sample (the
        processor's playhead), or no playhead for a negative value. Repaints the two
        columns concerned, only when it moved. */
    void showPlayhead (float where);

    /** The panel's time axis in its own coordinates: the inner area, where the sound starts
        (the left marker, which plays first whether the picture is mirrored or not) and how
        many pixels a second of the file takes (a second across the inner width while there
        is no sample). The envelopes run in time from there. */
    struct TimeAxis
    {
        juce::Rectangle<float> inner;
        float start = 0.0f, pixelsPerSecond = 1.0f;

        bool operator== (const TimeAxis& o) const noexcept
        {
            return inner == o.inner && start == o.start && pixelsPerSecond == o.pixelsPerSecond;
        }
    };

    TimeAxis timeAxis() const;

    DrumProcessor& processor;
    juce::AudioThumbnail& thumbnail; // the editor's; a reduced overview, drawn when there is no `sample`
    DrumProcessor::SamplePtr sample; // what the panel draws; null when the slot has none
    int slot = 0;                    // the current slot; set by the editor, then repainted
    int dragTarget = -1;             // -1 no drag, 0 start marker, 1 end marker
    float playhead = -1.0f;          // as last shown; negative: none

private:
    /** Everything paint reads that can change without the panel being told. */
    struct Shown
    {
        int slot;
        float start, end, fade, reverse;
        const DrumProcessor::Sample* sample;
        juce::int64 thumbnailSamples;
        double thumbnailLength;

        bool operator== (const Shown&) const noexcept;
    };

    Shown shown() const;

    /** The playhead's column on the panel, mirrored with the picture when reversed. */
    juce::Rectangle<int> playheadArea (float where) const;
    std::optional<Shown> painted; // as of the last paint

    /** Per pixel column of the inner area and per channel, the smallest and the largest
        value of the frames under it: one pass over the sample when it or the number of
        columns (the inner width in device pixels) changes, none on the frames after. */
    struct Columns
    {
        const DrumProcessor::Sample* source = nullptr;
        int count = 0;
        std::vector<juce::Range<float>> ranges; // channel by channel, `count` each
    };

    Columns columns;
    const Columns& columnsFor (int count);

    /** The parameter the current drag moves, or nullptr between drags. */
    juce::RangedAudioParameter* target() const;

    /** Ends the current drag's host gesture, if any, and forgets the drag. */
    void endGesture();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumWave)
};
