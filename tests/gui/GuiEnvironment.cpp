#include "../TestFixtures.h"
#include "DrumZoom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// What every GUI test runs in, as a host would provide it:
//
// - HOME in a fresh temporary folder. The default kit folder lies below the user's
//   Documents, which is found through HOME, so no test can touch the real one.
//
// - X errors that are not fatal. Hosts install their own X error handler (the
//   framework does so only for its stand-alone apps); without one, Xlib ends the
//   process on the first harmless error, such as a window-manager property that a
//   bare X server does not know.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = tavo::test::makeUniqueTempFolder ("tavo-home");
        ASSERT_TRUE (home.isDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        // The window keeps the user's zoom in a settings file of its own; the tests keep theirs here.
        DrumZoom::useSettingsFile (home.getChildFile ("settings").getChildFile ("Window.settings"));

        using Handler = int (*) (void*, void*);
        using SetErrorHandler = Handler (*) (Handler);

        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler")))
                setErrorHandler ([] (void*, void*) { return 0; });
    }

    void TearDown() override { home.deleteRecursively(); }

private:
    juce::File home;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);
} // namespace
