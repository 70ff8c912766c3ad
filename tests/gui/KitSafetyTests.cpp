// Nothing lost with kits: a save that cannot happen leaves the old kit file as it was,
// and a kit whose samples moved away keeps every path through a restore and a save.
#include "EditorFixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tavo::test;

namespace
{
// The result of loadFileAsData is dropped, so a missing or unreadable file gives an empty block. A
// comparison with a filled block then fails instead of stopping the test.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** Makes a folder refuse new files until destroyed: its permissions for a normal user,
    the immutable flag for root (whom permissions do not stop). */
struct ReadOnlyFolder
{
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        // The second argument keeps the change to the folder itself, so files already inside keep
        // their own permissions. A folder without write permission refuses new, renamed and
        // deleted entries.
        folder.setReadOnly (true, false);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

        if (::geteuid() == 0)
            immutable = setImmutable (true);
    }

    ~ReadOnlyFolder()
    {
        // The flag has to go first: Linux refuses a chmod on an immutable folder, which would then
        // stay at 0555 and could not be cleaned up.
        if (immutable)
            setImmutable (false);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    /** Whether the folder really refuses a new file. */
    bool refusesWrites() const
    {
        // Tries a real write, because a file system may ignore permissions or lack the immutable
        // flag. A probe that gets through is deleted again, so that listings do not count it.
        const auto probe = folder.getChildFile ("probe");
        if (probe.replaceWithText ("x"))
        {
            probe.deleteFile();
            return false;
        }
        return true;
    }

    // Reads the present flags and changes just the immutable bit, so the others survive. Gives
    // false when the folder cannot be opened or either ioctl fails, and a failed read also skips
    // the write.
    bool setImmutable (bool on) const
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close (fd);
        return ok;
    }

    juce::File folder;
    bool immutable = false;
};
} // namespace

TEST_F (EditorFixture, SavingIntoAReadOnlyFolderKeepsTheOldKit)
{
    const auto kits = temp.folder.getChildFile ("Kits");
    kits.createDirectory();
    engine.loadInto (0, writeSeconds (temp.file ("kick.wav"), 0.01));

    const auto target = kits.getChildFile ("Kit.tavokit");
    probe.writeKit (target);
    ASSERT_TRUE (target.existsAsFile());
    const auto old = bytesOf (target);

    // Changes the state after the first save, so a second write that got through would differ from
    // the old bytes.
    engine.loadInto (1, writeSeconds (temp.file ("snare.wav"), 0.02));
    editor->statusLabel.setText ({}, juce::dontSendNotification);

    {
        // The block ends the lock before the checks below, and also when the test is skipped.
        const ReadOnlyFolder readOnly (kits);
        if (! readOnly.refusesWrites())
            GTEST_SKIP() << "this file system lets this user write into any folder";

        probe.writeKit (target);
    }

    EXPECT_EQ (editor->statusLabel.getText(), "Erreur de sauvegarde");
    EXPECT_EQ (bytesOf (target), old);
    EXPECT_EQ (kits.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "a temporary file was left behind";
    EXPECT_EQ (processor.parameters.state.getProperty ("kitName").toString(), "Kit");
}

TEST_F (EditorFixture, AKitWhoseSamplesMovedKeepsEveryPathThroughASave)
{
    const auto samples = temp.folder.getChildFile ("Samples");
    const auto moved = temp.folder.getChildFile ("Moved");
    samples.createDirectory();

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
        engine.loadInto (s, writeSeconds (samples.getChildFile ("s" + juce::String (s) + ".wav"), 0.01 * (s + 1)));

    processor.setSampleFolder (samples, -1);
    const auto kit = temp.folder.getChildFile ("Kit.tavokit");
    probe.writeKit (kit);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (bytesOf (kit).getData(), (int) kit.getSize());
    ASSERT_NE (saved, nullptr);

    // The samples go away; a fresh instance opens the kit and saves it under another name.
    ASSERT_TRUE (samples.moveFileTo (moved));
    Engine other;
    DrumEditor otherEditor (*other.processor);
    DrumEditorProbe otherProbe { otherEditor };
    ASSERT_TRUE (otherProbe.loadKit (kit));

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        EXPECT_EQ (other.processor->tracks[(size_t) s].sample, nullptr);
        EXPECT_EQ (other.processor->tracks[(size_t) s].message, DrumProcessor::missingText (other.processor->tracks[(size_t) s].file));
    }

    const auto again = temp.folder.getChildFile ("Again.tavokit");
    otherProbe.writeKit (again);
    const auto resaved = juce::AudioProcessor::getXmlFromBinary (bytesOf (again).getData(), (int) again.getSize());
    ASSERT_NE (resaved, nullptr);

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        for (auto* key : { "file", "folder" })
        {
            const auto name = key + juce::String (s);
            EXPECT_EQ (resaved->getStringAttribute (name), saved->getStringAttribute (name)) << name;
            EXPECT_TRUE (saved->getStringAttribute (name).isNotEmpty()) << name;
        }
    }

    // Once the samples are back, the saved-again kit plays them all.
    ASSERT_TRUE (moved.moveFileTo (samples));
    ASSERT_TRUE (otherProbe.loadKit (again));

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        ASSERT_NE (other.processor->tracks[(size_t) s].sample, nullptr) << s;
        EXPECT_EQ (other.processor->tracks[(size_t) s].sample->buffer.getNumSamples(), juce::roundToInt (0.01 * (s + 1) * 8000.0) + 1);
        EXPECT_TRUE (other.processor->tracks[(size_t) s].message.isEmpty());
    }
}

TEST_F (EditorFixture, SavingWithSamplesWhereItCannotKeepsTheOlderKitAndSamples)
{
    const auto kits = temp.folder.getChildFile ("Kits");
    const auto samples = kits.getChildFile ("Kit Samples");
    kits.createDirectory();
    engine.loadInto (0, writeSeconds (temp.file ("Lib/kick.wav"), 0.01));
    const auto target = kits.getChildFile ("Kit.tavokit");
    probe.writeKitWithSamples (target);
    ASSERT_TRUE (samples.getChildFile ("kick.wav").existsAsFile());

    const auto oldKit = bytesOf (target);
    // Directory order is not fixed, so the names are sorted before two listings are compared.
    // Subfolders are listed by name but not entered, which is why kits and its samples folder are
    // listed separately.
    const auto listing = [] (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName()); // hidden files included: no temporary may stay behind
        names.sort (false);
        return names;
    };
    const auto oldKits = listing (kits), oldSamples = listing (samples);

    // The copies cannot be written; or they can, and then the kit cannot.
    for (const auto* readOnlyPart : { &samples, &kits })
    {
        SCOPED_TRACE (readOnlyPart->getFileName());
        // Loading from Lib in each turn sets the track's path to a known original before the save
        // is tried.
        engine.loadInto (1, writeSeconds (temp.file ("Lib/snare.wav"), 0.02));
        editor->statusLabel.setText ({}, juce::dontSendNotification);

        {
            const ReadOnlyFolder readOnly (*readOnlyPart);
            if (! readOnly.refusesWrites())
                GTEST_SKIP() << "this file system lets this user write into any folder";

            probe.writeKitWithSamples (target);
        }

        EXPECT_EQ (editor->statusLabel.getText(), "Erreur de sauvegarde");
        EXPECT_EQ (bytesOf (target), oldKit);
        EXPECT_EQ (listing (kits), oldKits);
        // In the second turn the samples folder still accepts files, so snare.wav can be copied
        // before the kit itself fails. An equal listing means that copy has been taken away again.
        EXPECT_EQ (listing (samples), oldSamples);
        // A failed save must not point the track at a copy in the samples folder; it keeps playing
        // from the original.
        EXPECT_EQ (trackFile (1), temp.file ("Lib/snare.wav").getFullPathName());
    }
}
