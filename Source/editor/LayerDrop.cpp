#include "LayerDrop.h"

#include <algorithm>
#include <cmath>

float LayerDrop::loudness (const DrumProcessor::Sample& sample)
{
    const auto& b = sample.buffer;
    const int window = juce::jmax (1, juce::roundToInt (sample.sampleRate * 0.01));
    double loudest = 0.0;

    // Hop by half a window: a stroke's peak is never split between two windows unseen.
    for (int start = 0; start < b.getNumSamples(); start += juce::jmax (1, window / 2))
    {
        const int length = juce::jmin (window, b.getNumSamples() - start);
        double sum = 0.0;

        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            const auto* x = b.getReadPointer (c, start);

            for (int i = 0; i < length; ++i)
                sum += (double) x[i] * (double) x[i];
        }

        loudest = std::max (loudest, sum / (double) (length * b.getNumChannels()));
    }

    return juce::Decibels::gainToDecibels ((float) std::sqrt (loudest), -200.0f);
}

juce::String LayerDrop::stem (const juce::File& file)
{
    auto name = file.getFileNameWithoutExtension();
    const auto withoutNumber = name.trimCharactersAtEnd ("0123456789");

    if (withoutNumber.length() < name.length())
        return withoutNumber.trimCharactersAtEnd (" _-.");

    // A trailing letter counts when it stands apart ("hat a", "hat_b") or stands out by its
    // case ("hatA"); "Kick" keeps its k.
    const int n = name.length();

    if (n >= 2 && juce::CharacterFunctions::isLetter (name[n - 1]))
    {
        const auto last = name[n - 1], before = name[n - 2];
        const bool apart = ! juce::CharacterFunctions::isLetter (before);
        const bool capital = juce::CharacterFunctions::isUpperCase (last) && juce::CharacterFunctions::isLowerCase (before);

        if (apart || capital)
            return name.dropLastCharacters (1).trimCharactersAtEnd (" _-.");
    }

    return name;
}

std::vector<DrumProcessor::LayerFile> LayerDrop::spread (std::vector<Candidate> candidates)
{
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.loudness < b.loudness; });

    // Groups of alternates, quietest first: a file joins the group before it when it has
    // the stem of the group's first file and its loudness.
    std::vector<std::vector<size_t>> groups;

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        bool joined = false;

        for (auto& group : groups)
        {
            const auto& first = candidates[group.front()];

            if (stem (first.file) == stem (candidates[i].file) && candidates[i].loudness - first.loudness <= sameLoudnessDb)
            {
                group.push_back (i);
                joined = true;
                break;
            }
        }

        if (! joined)
            groups.push_back ({ i });
    }

    std::vector<DrumProcessor::LayerFile> layers;
    const int count = (int) groups.size();

    for (int g = 0; g < count; ++g)
    {
        DrumProcessor::Zone zone;
        zone.low = DrumProcessor::minVelocity + g * DrumProcessor::maxVelocity / count;
        zone.high = (g + 1) * DrumProcessor::maxVelocity / count;

        for (auto i : groups[(size_t) g])
            layers.push_back ({ candidates[i].file, zone, 0.0f });
    }

    return layers;
}
