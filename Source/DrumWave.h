#pragma once

#include "DrumProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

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

    DrumProcessor& processor;
    juce::AudioThumbnail& thumbnail; // the editor's; holds the current slot's file or nothing
    int slot = 0;                    // the current slot; set by the editor, then repainted
    int dragTarget = -1;             // -1 no drag, 0 start marker, 1 end marker

private:
    /** The parameter the current drag moves, or nullptr between drags. */
    juce::RangedAudioParameter* target() const;

    /** Ends the current drag's host gesture, if any, and forgets the drag. */
    void endGesture();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumWave)
};
