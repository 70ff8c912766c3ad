#pragma once

// Makes an audio file writer the same way on JUCE 7 and JUCE 8, whose writer factories
// differ (JUCE 8 deprecates the one JUCE 7 has, and JUCE 7 lacks the new one). Header
// only: the tools, tests, benchmarks and fuzzers include it.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tavo
{
/** A writer of `format` onto `stream`, which it takes over; or nullptr when the format
    cannot write these settings, and `stream` is left with the caller. `quality` indexes
    the format's quality options. 32 bits in a WAV file are floating point. */
inline std::unique_ptr<juce::AudioFormatWriter> writerFor (juce::AudioFormat& format, std::unique_ptr<juce::OutputStream>& stream,
                                                           double sampleRate, int channels, int bits, int quality = 0,
                                                           const juce::StringPairArray& metadata = {})
{
    if (stream == nullptr)
        return nullptr;

#if JUCE_MAJOR_VERSION >= 8
    std::unordered_map<juce::String, juce::String> values;
    for (const auto& key : metadata.getAllKeys())
        values[key] = metadata[key];

    return format.createWriterFor (stream, juce::AudioFormatWriterOptions{}
                                               .withSampleRate (sampleRate)
                                               .withNumChannels (channels)
                                               .withBitsPerSample (bits)
                                               .withQualityOptionIndex (quality)
                                               .withMetadataValues (values));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, metadata, quality));

    if (writer != nullptr)
        stream.release(); // owned by the writer now

    return writer;
#endif
}
} // namespace tavo
