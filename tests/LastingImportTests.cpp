// Imports that last: an archive unpacks once into the user's own imports folder, and a kit
// saved from the import plays after the system's temporary folder is emptied.

#include "TestFixtures.h"
#include "../fuzz/TarWriter.h"
#include "state/KitArchive.h"
#include "state/KitImport.h"

using namespace tavo::test;
using tavo::fuzz::TarWriter;

namespace
{
juce::MemoryBlock sound()
{
    TempFolder t;
    juce::MemoryBlock b;
    writeAudio (t.file ("s.wav"), constant (2000, 1, 0.5f), 48000.0, 16).loadFileAsData (b);
    return b;
}

/** A Hydrogen archive holding a kick and a snare, and one member it refuses. */
juce::File writeArchive (const juce::File& file, const juce::String& kitName = "Lasting")
{
    const auto xml = "<drumkit_info><name>" + kitName + "</name><instrumentList>"
                     "<instrument><name>Kick</name><filename>kick.wav</filename></instrument>"
                     "<instrument><name>Snare</name><filename>snare.wav</filename></instrument>"
                     "</instrumentList></drumkit_info>";
    TarWriter tar;
    tar.add ("Kit/drumkit.xml", juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()));
    tar.add ("Kit/kick.wav", sound());
    tar.add ("Kit/snare.wav", sound());
    tar.add ("../evil.wav", sound());
    return tar.writeGzipped (file);
}

juce::MemoryBlock bytesOfFile (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

juce::StringArray importFolders()
{
    juce::StringArray names;
    for (const auto& f : KitArchive::importsFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (true);
    return names;
}
} // namespace

TEST (LastingImport, AnArchiveUnpacksOnceIntoTheImportsFolderBesideTheKits)
{
    KitArchive::importsFolder().deleteRecursively();
    TempFolder t;
    const auto archive = writeArchive (t.file ("Lasting.h2drumkit"));

    EXPECT_EQ (KitArchive::importsFolder(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                                .getChildFile ("TAVO Drum Box/Imports"));

    const auto first = KitImport::read (archive);
    ASSERT_TRUE (first.error.isEmpty()) << first.error;
    ASSERT_EQ (first.instruments.size(), 2u);
    const auto kick = first.instruments[0].layers[0].file;
    EXPECT_EQ (kick, KitArchive::importsFolder().getChildFile ("Lasting/Kit/kick.wav"));
    EXPECT_EQ (first.missingFiles, juce::StringArray ("../evil.wav"));

    // Again, and under another name: the same content is the same folder, refusals and all.
    ASSERT_TRUE (archive.copyFileTo (t.file ("Copy of it.h2drumkit")));
    for (const auto& again : { archive, t.file ("Copy of it.h2drumkit") })
    {
        const auto kit = KitImport::read (again);
        ASSERT_EQ (kit.instruments.size(), 2u);
        EXPECT_EQ (kit.instruments[0].layers[0].file, kick);
        EXPECT_EQ (kit.missingFiles, juce::StringArray ("../evil.wav"));
    }
    EXPECT_EQ (importFolders(), juce::StringArray ("Lasting"));

    // Other content under the same name gets a folder of its own; the first one stays.
    const auto changed = KitImport::read (writeArchive (archive, "Changed"));
    ASSERT_EQ (changed.instruments.size(), 2u);
    EXPECT_EQ (changed.instruments[0].layers[0].file.getParentDirectory().getParentDirectory().getFileName(), "Lasting 2");
    EXPECT_EQ (importFolders(), juce::StringArray ({ "Lasting", "Lasting 2" }));

    // A folder the user emptied is not taken for the archive's: it is unpacked anew.
    ASSERT_TRUE (KitArchive::importsFolder().getChildFile ("Lasting/Kit").deleteRecursively());
    const auto afresh = KitImport::read (t.file ("Copy of it.h2drumkit"));
    ASSERT_EQ (afresh.instruments.size(), 2u);
    EXPECT_TRUE (afresh.instruments[0].layers[0].file.existsAsFile());
    EXPECT_EQ (importFolders(), juce::StringArray ({ "Copy of it", "Lasting", "Lasting 2" })); // named after the archive
}

TEST (LastingImport, AKitSavedFromAnImportPlaysAfterTheTemporaryFolderIsEmptied)
{
    TempFolder t;
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto kitFile = t.file ("Kits/From import.tavokit");
    ASSERT_TRUE (kitFile.getParentDirectory().createDirectory());

    {
        Engine engine;
        juce::String status;
        ASSERT_TRUE (engine.processor->importKit (writeArchive (t.file ("Saved.h2drumkit")), status)) << status;
        const auto state = saveState (*engine.processor);
        ASSERT_TRUE (kitFile.replaceWithData (state.getData(), state.getSize()));
    }

    // Every sample the kit names lies among the imports, none in the temporary folder's
    // (the run's own home lies in the temporary folder, so only ours is looked at).
    const auto xml = stateDocument (bytesOfFile (kitFile));
    ASSERT_NE (xml, nullptr);
    for (const auto slot : { 0, 1 })
    {
        const juce::File sample (xml->getStringAttribute ("file" + juce::String (slot)));
        EXPECT_TRUE (sample.isAChildOf (KitArchive::importsFolder())) << sample.getFullPathName();
        EXPECT_FALSE (sample.isAChildOf (temporary.getChildFile ("TAVO imports"))) << sample.getFullPathName();
    }

    temporary.getChildFile ("TAVO imports").deleteRecursively(); // what a restart clears

    Engine reopened;
    ASSERT_EQ (reopened.processor->openKit (kitFile), juce::String());
    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    addNote (midi, 1, 1000);
    const auto out = reopened.render (2000, midi);
    EXPECT_GT (out.getMagnitude (0, 0, 1000), 0.1f) << "the kick";
    EXPECT_GT (out.getMagnitude (0, 1000, 1000), 0.1f) << "the snare";
    EXPECT_EQ (reopened.processor->tracks[0].message, juce::String());
}

// Hydrogen's own test kits are plain tars; what it exports is gzipped. Either is read by
// its content, whatever the name; other compressions are named, not taken for damage.
TEST (LastingImport, AnArchiveIsReadByItsContentPlainOrGzipped)
{
    TempFolder t;
    const auto gzipped = writeArchive (t.file ("Gz.h2drumkit"));

    juce::MemoryBlock tar;
    {
        juce::FileInputStream in (gzipped);
        juce::GZIPDecompressorInputStream gz (&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
        gz.readIntoMemoryBlock (tar);
    }
    const auto plain = t.file ("Plain.h2drumkit");
    ASSERT_TRUE (plain.replaceWithData (tar.getData(), tar.getSize()));

    for (const auto& archive : { gzipped, plain })
    {
        const auto kit = KitImport::read (archive);
        ASSERT_TRUE (kit.error.isEmpty()) << archive.getFileName() << ": " << kit.error;
        ASSERT_EQ (kit.instruments.size(), 2u) << archive.getFileName();
        EXPECT_TRUE (kit.instruments[1].layers[0].file.existsAsFile());
        EXPECT_EQ (kit.missingFiles, juce::StringArray ("../evil.wav")) << "the same limits either way";
    }

    const struct
    {
        const char* bytes;
        size_t size;
        const char* error;
    } refused[] = {
        { "BZh91AY&SY", 10, "Archive bzip2 non prise en charge (gzip ou tar seulement)" },
        { "\xfd" "7zXZ\0\0\0", 8, "Archive xz non prise en charge (gzip ou tar seulement)" },
        { "just some text that is no tar at all", 36, "Archive illisible" },
        { "", 0, "Archive illisible" },
    };

    for (const auto& r : refused)
    {
        const auto file = t.file ("Other.h2drumkit");
        ASSERT_TRUE (file.replaceWithData (r.bytes, r.size));
        EXPECT_EQ (KitImport::read (file).error, juce::String::fromUTF8 (r.error));
    }

    EXPECT_FALSE (KitArchive::importsFolder().getChildFile ("Other").exists()) << "nothing left of what was refused";
}
