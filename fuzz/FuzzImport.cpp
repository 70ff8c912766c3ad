// Other programs' kits through DrumProcessor::importKit: the bytes become the kit file
// (TAVO_FUZZ_KIT_FILE: drumkit.xml, kit.sfz, kit.sf2, or kit.h2drumkit, whose input is the
// tar before compression) in a folder beside the seed samples that the seeds name.
#include "FuzzSeeds.h"
#include "FuzzSupport.h"
#include "state/KitArchive.h"
#include "state/KitImport.h"

using namespace tavo::fuzz;

namespace
{
const juce::String kitFile = TAVO_FUZZ_KIT_FILE;

juce::File kitFolder()
{
    return scratch().getChildFile ("kit");
}

DrumProcessor& processor()
{
    static DrumProcessor& p = []() -> DrumProcessor&
    {
        startJuce();
        kitFolder().createDirectory();

        // Archives unpack among the imports in the user's documents: this process's own
        // home, so that the checks below see only what its inputs made, never the user's.
        setenv ("HOME", scratch().getChildFile ("home").getFullPathName().toRawUTF8(), 1);

        for (const auto& path : writeSeedSamples())
            juce::File (path).copyFileTo (kitFolder().getChildFile (juce::File (path).getFileName()));

        return preparedProcessor();
    }();
    return p;
}

/** What a read gives, whatever the input: valid ranges, one slot per note, files on disk. */
void checkDescription (const KitImport& kit)
{
    std::array<bool, DrumProcessor::numNotes> notes {};
    std::array<int, DrumProcessor::numSlots> layers {};

    for (const auto& i : kit.instruments)
    {
        require (i.chokeGroup >= 0 && i.chokeGroup <= KitImport::maxChokeGroups, "a choke group is none or 1 to 8");
        require (std::isfinite (i.volumeDb) && std::isfinite (i.pan) && i.pan >= -1.0f && i.pan <= 1.0f, "levels and pans are valid");
        require (i.velocityTracking >= 0.0f && i.velocityTracking <= 1.0f, "a velocity response is 0 to 1");

        for (const auto& l : i.layers)
        {
            require (1 <= l.lowVelocity && l.lowVelocity <= l.highVelocity && l.highVelocity <= 127, "a velocity range is within 1-127");
            require (std::isfinite (l.gainDb) && std::isfinite (l.semitones), "gains and pitches are numbers");
            require (l.silent ? l.file == juce::File() : l.file.existsAsFile(), "a layer's file is on disk, and a silent one has none");
            require (l.offMs >= 0.0f && std::isfinite (l.offMs), "a choke fade is a time");
        }

        if (i.slot < 0)
        {
            require (i.note == -1, "an instrument without a slot has no note");
            continue;
        }

        require (i.slot < DrumProcessor::numSlots && i.note >= 0 && i.note < DrumProcessor::numNotes, "a placed instrument has a slot and a note");
        require (! notes[(size_t) i.note], "each note plays one instrument");
        notes[(size_t) i.note] = true;

        for (const auto n : i.moreNotes)
        {
            require (n >= DrumProcessor::firstGeneralMidiNote && n < DrumProcessor::firstGeneralMidiNote + DrumProcessor::numGeneralMidiNotes,
                     "an instrument's further notes are General MIDI notes");
            require (! notes[(size_t) n], "each note plays one instrument");
            notes[(size_t) n] = true;
        }
        layers[(size_t) i.slot] += (int) i.layers.size();
        require (layers[(size_t) i.slot] <= DrumProcessor::maxLayers, "a slot holds at most its layer limit");
    }
}

juce::MemoryBlock gzipped (const juce::uint8* data, size_t size)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream gz (out, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gz.write (data, size);
    }
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& p = processor();
    const bool archive = kitFile.endsWith (".h2drumkit");
    const bool soundFont = kitFile.endsWith (".sf2");
    const auto bytes = archive ? gzipped (data, size) : juce::MemoryBlock (data, size);
    const auto file = writeScratch ("kit/" + kitFile, static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize());
    // Only the folders this input made are looked at and removed.
    const auto imports = KitArchive::importsFolder();
    const auto unpackedBefore = imports.findChildFiles (juce::File::findDirectories, false);

    const auto kit = KitImport::read (file);
    checkDescription (kit);
    require (kit.error.isNotEmpty() || kit.summary().isNotEmpty(), "every read says something");

    const auto before = stateOf (p);
    juce::String status;

    if (! p.importKit (file, status))
        require (stateOf (p) == before, "an import that brings nothing changes nothing");

    require (status.isNotEmpty(), "an import always says what happened");
    require (kitFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 5, "the kit's folder is left as it was");

    checkInvariants (p);
    renderEverySlot (p);

    // A read of an archive unpacks into a folder of its own, with never a link in it; the
    // second read here (the import after the check) takes the first one's again, unless
    // the archive was damaged, which is unpacked anew each time.
    if (archive || soundFont)
    {
        int made = 0;

        for (const auto& folder : imports.findChildFiles (juce::File::findDirectories, false))
        {
            if (unpackedBefore.contains (folder))
                continue;

            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
                require (! entry.getFile().isSymbolicLink(), "an archive unpacks no link");

            ++made;
            folder.deleteRecursively();
        }

        require (made <= (archive ? 2 : 1), "an archive unpacks into one folder a read, a SoundFont preset once");
    }

    file.deleteFile();
    return 0;
}
