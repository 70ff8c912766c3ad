#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Unpacks a gzipped tar (a .h2drumkit) into a folder: regular files only, each within
    that folder. Members that are links, devices, absolute paths, paths that climb out
    with "..", or larger than maxMemberBytes are refused by name, and the whole archive is
    refused beyond maxTotalBytes or maxMembers. Any thread but the audio thread.
*/
class KitArchive
{
public:
    static constexpr juce::int64 maxMemberBytes = juce::int64 (512) << 20;
    static constexpr juce::int64 maxTotalBytes = juce::int64 (2) << 30;
    static constexpr int maxMembers = 20000;

    /** Unpacks `archive` into `folder` (made if needed). Returns "" or why nothing more
        could be read; the members refused on the way are added to `refused`. */
    static juce::String extract (const juce::File& archive, const juce::File& folder, juce::StringArray& refused);

    /** Unpacks from a stream of the uncompressed tar. */
    static juce::String extract (juce::InputStream& tar, const juce::File& folder, juce::StringArray& refused);

    /** A new, empty folder of this program's own for one archive's files. */
    static juce::File temporaryFolder (const juce::String& archiveName);
};
