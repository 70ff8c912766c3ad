#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Unpacks a tar, gzipped or plain (a .h2drumkit, known by its content), into a folder: regular files only, each within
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

    /** Where archives are unpacked to last: "TAVO Drum Box/Imports" in the user's documents,
        beside the default "Kits" folder. Samples there are the user's: a saved kit names them. */
    static juce::File importsFolder();

    /** The folder of importsFolder() holding `archive`'s files: the one an earlier import of
        the same content made (the members it refused then are added to `refused` again),
        else a new one named after the archive, unpacked whole into a hidden folder beside
        it first, so that a crash never leaves half an import where a later one would take
        it. The empty file, with `problem` set, when nothing could be unpacked; `problem`
        may also be set (a damaged end) with a folder returned. */
    static juce::File unpack (const juce::File& archive, juce::StringArray& refused, juce::String& problem);

    /** The name of the file in an unpacked folder that records which content it holds. */
    static constexpr const char* contentFileName = ".tavo-import";
};
