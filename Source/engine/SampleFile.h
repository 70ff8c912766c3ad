#pragma once

#include "DrumProcessor.h"

//==============================================================================
/** Decodes one sample file with libsndfile: WAV (RIFF, RIFX, RF64, BW64), AIFF and AIFC,
    FLAC (also after an ID3v2 tag) and Ogg Vorbis. The format is found from the file's
    first bytes, never from its name. Every place that decodes a sample comes here, through
    DrumProcessor::decode.

    Any thread, any number at once: each call has its own file handle and decoder.
*/
class SampleFile
{
public:
    /** A decoded sample, or the error text of DrumProcessor::load when there is none. */
    struct Decoded
    {
        std::shared_ptr<DrumProcessor::Sample> sample;
        juce::String error;
    };

    /** Decodes the whole file within the loader's limits: at most two channels (the first
        two), 2 frames to 120 seconds at a rate that its header gives as a positive number,
        at most DrumProcessor::maxSampleBytes of floats, values finite and within
        DrumProcessor::maxSampleMagnitude. A file that holds less
        than its header claims keeps what is there; one whose decoding fails part-way gives
        DrumProcessor::readFailedText. */
    static Decoded decode (const juce::File& file);

    /** A sample of this size, its values not yet set, its memory taken in large pages where
        the system gives them (as `decode` takes it): for a reader that converts the frames
        itself, such as a SoundFont import. */
    static std::shared_ptr<DrumProcessor::Sample> allocate (int channels, int frames, double sampleRate);
};
