// Files written so that nothing of the user's is lost: a regular file is replaced whole or
// not at all, a link is followed and stays, a pipe is written straight through.

#include "TestFixtures.h"
#include "editor/DrumZoom.h"
#include "state/SafeFile.h"

#include <sys/stat.h>
#include <thread>

using namespace tavo::test;

namespace
{
unsigned modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0u;
}

juce::MemoryBlock text (const char* t) { return { t, std::strlen (t) }; }

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add (f.getFileName());
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.isHidden())
            names.add ("hidden " + f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (SafeFile, ReplacesARegularFileWholeAndFollowsLinks)
{
    TempFolder t;
    const auto file = t.file ("kit.tavokit");

    EXPECT_TRUE (SafeFile::replace (file, text ("first")));
    EXPECT_TRUE (SafeFile::replace (file, text ("second")));
    EXPECT_EQ (file.loadFileAsString(), "second");

    // A link to a link to the file: both links stay, the file takes the text.
    const auto link = t.file ("link"), linkToLink = t.file ("link to link");
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    ASSERT_TRUE (link.createSymbolicLink (linkToLink, true));
    EXPECT_TRUE (SafeFile::replace (linkToLink, text ("third")));
    EXPECT_EQ (modeOf (link), (unsigned) S_IFLNK);
    EXPECT_EQ (modeOf (linkToLink), (unsigned) S_IFLNK);
    EXPECT_EQ (file.loadFileAsString(), "third");

    // A link to a file not made yet makes it there.
    const auto dangling = t.file ("new link");
    ASSERT_TRUE (t.file ("sub").createDirectory());
    ASSERT_TRUE (t.file ("sub/new.txt").createSymbolicLink (dangling, true));
    EXPECT_TRUE (SafeFile::replace (dangling, text ("made")));
    EXPECT_EQ (modeOf (dangling), (unsigned) S_IFLNK);
    EXPECT_EQ (t.file ("sub/new.txt").loadFileAsString(), "made");

    // Nowhere to write: refused, nothing left behind.
    EXPECT_FALSE (SafeFile::replace (t.file ("no folder/x"), text ("x")));
    EXPECT_FALSE (SafeFile::replace (t.file ("sub"), text ("x")));
    EXPECT_EQ (namesIn (t.folder).joinIntoString ("|"), "kit.tavokit|link|link to link|new link|sub");

}

TEST (SafeFile, APipeIsWrittenStraightThroughAndStaysAPipe)
{
    TempFolder t;
    const auto pipe = t.file ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::String heard;
    std::thread reader ([&] { heard = juce::FileInputStream (pipe).readEntireStreamAsString(); });

    SafeFile safe (pipe);
    EXPECT_TRUE (safe.isThrough());
    {
        auto stream = safe.open();
        ASSERT_NE (stream, nullptr);
        EXPECT_TRUE (stream->writeText ("through", false, false, nullptr));
        EXPECT_FALSE (stream->setPosition (0)) << "a pipe cannot go back";
    }
    EXPECT_TRUE (safe.commit());
    reader.join();

    EXPECT_EQ (heard, "through");
    EXPECT_EQ (modeOf (pipe), (unsigned) S_IFIFO);
    EXPECT_EQ (namesIn (t.folder), juce::StringArray ("pipe"));
}

TEST (SafeFile, TheWindowSettingsReachedThroughALinkKeepTheLink)
{
    TempFolder t;
    const auto real = t.file ("dotfiles/Window.settings"), link = t.file ("config/Window.settings");
    ASSERT_TRUE (real.getParentDirectory().createDirectory() && link.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText ("<TAVO_WINDOW scale=\"1.5\"/>"));
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    DrumZoom::useSettingsFile (link);
    EXPECT_FLOAT_EQ (DrumZoom::remembered(), 1.5f);
    EXPECT_TRUE (DrumZoom::remember (1.25f));
    EXPECT_FLOAT_EQ (DrumZoom::remembered(), 1.25f);
    DrumZoom::useSettingsFile ({});

    EXPECT_EQ (modeOf (link), (unsigned) S_IFLNK);
    EXPECT_TRUE (real.loadFileAsString().contains ("1.25"));
    EXPECT_EQ (namesIn (link.getParentDirectory()), juce::StringArray ("Window.settings"));
}
