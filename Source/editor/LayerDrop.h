#pragma once

#include "engine/DrumProcessor.h"

#include <vector>

/** Several audio files dropped onto the sample panel become the current slot's layers:
    spread evenly over velocities 1 to 127 in the order of their loudness, quietest lowest.
    Files whose names differ only in a number or a trailing letter ("snare 1", "snare 2";
    "hatA", "hatB") and that are equally loud share one range: they are alternates. */
struct LayerDrop
{
    /** How loud a decoded sample is: the RMS level, in dB, of its loudest 10 ms. */
    static float loudness (const DrumProcessor::Sample&);

    /** The name a file has without its number or trailing letter: what alternates share. */
    static juce::String stem (const juce::File&);

    struct Candidate
    {
        juce::File file;
        float loudness = 0.0f;
    };

    /** The layers for these files (any order), with zones spread by loudness. */
    static std::vector<DrumProcessor::LayerFile> spread (std::vector<Candidate>);

    /** Two files of one stem are equally loud within this. */
    static constexpr float sameLoudnessDb = 1.5f;
};
