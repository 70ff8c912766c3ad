#pragma once

#include "DrumProcessor.h"

namespace tavo::test
{
/** The block renderer written the plain way: frame by frame, every voice, every filter,
    every parameter read at every frame, exactly as the engine first rendered, plus the
    rule that brings a filter back to rest: after each filter step whose input is exactly
    zero, when neither memory value of that channel is above 1e-8 in magnitude, both
    become +0; and the pool's rule when all 64 voices sound: a stroke takes the oldest
    fading voice (else the oldest), and a full pool keeps its oldest sounding voice fading
    over the choke time, a fade that ends the voice as the slot's own fade-out does.

    It works on the public state of `processor` (voices, filters, tracks, parameters,
    rate) and never calls into the processor's own renderer or trigger, so the optimised
    `DrumProcessor::processBlock` can be checked against it bit for bit: two processors
    fed identically, one through this function and one through processBlock, must give
    the same bytes and the same voices. Also used by the benchmarks as the baseline. */
void referenceProcessBlock (DrumProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
} // namespace tavo::test
