#pragma once

#include "DrumProcessor.h"

#include <map>
#include <mutex>

//==============================================================================
/** The decoded samples that the processors of this process hold, by file: a host with
    eight instances of one kit, or a kit opened again, holds one copy of each sample. A
    sample is immutable once decoded, so sharing it needs no more care than one slot's
    sample does: the cache only watches (weak references) and the slots own.

    A decode is shared only for the same unchanged file: same full path, size, node, and
    modification and change times at the file system's full precision.

    Any thread but the audio thread, any number at once.
*/
class SampleCache
{
public:
    /** Decodes a sample file (SampleFile), or takes the sample that a slot of any processor
        already holds for the same unchanged file. */
    static DrumProcessor::Decoded decode (const juce::File& file);

    /** A sample made in memory for a file that an import is still making whole on disk (it
        is named before it exists: SoundFontKit): every decode of that path takes it,
        without looking at the disk, until `written` says the file is there or never will be.
        A file that is there keeps the sample as its decode, as `decode` would have kept it
        (`written` may wait a tick of the file system's clock for that). */
    static void writing (const juce::File& file, DrumProcessor::SamplePtr sample);
    static void written (const juce::File& file);

    /** The sample lent for a file being written, or nullptr. */
    static DrumProcessor::SamplePtr lent (const juce::File& file);

    /** What tells one version of a file from another, as precisely as the file system keeps it. */
    struct Identity
    {
        juce::int64 size = -1, modified = 0, changed = 0, node = 0, device = 0; // times in ns

        bool operator== (const Identity& o) const
        {
            return size == o.size && modified == o.modified && changed == o.changed && node == o.node && device == o.device;
        }
    };

private:
    struct Entry
    {
        Identity identity;
        std::weak_ptr<const DrumProcessor::Sample> sample;
    };

    static SampleCache& shared();
    static bool identify (const juce::File&, Identity&);

    DrumProcessor::SamplePtr find (const juce::String& path, const Identity&);
    void add (const juce::String& path, const Identity&, const DrumProcessor::SamplePtr&);

    std::mutex mutex;
    std::map<juce::String, Entry> entries;
    std::map<juce::String, DrumProcessor::SamplePtr> pending; // files being written: the sample they will hold
};
