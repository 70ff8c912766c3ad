#include "TestScreen.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavo::test
{
namespace
{
/** Whether DISPLAY names a screen of at least this size and depth. Xlib is looked up at
    run time, as the framework does, so the test programs link no X library. */
bool displayFits()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return false;

    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY);
    if (x11 == nullptr)
        return false;

    using Display = void;
    const auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<int (*) (Display*)> (::dlsym (x11, "XCloseDisplay"));
    const auto defaultScreen = reinterpret_cast<int (*) (Display*)> (::dlsym (x11, "XDefaultScreen"));
    const auto displayWidth = reinterpret_cast<int (*) (Display*, int)> (::dlsym (x11, "XDisplayWidth"));
    const auto displayHeight = reinterpret_cast<int (*) (Display*, int)> (::dlsym (x11, "XDisplayHeight"));
    const auto defaultDepth = reinterpret_cast<int (*) (Display*, int)> (::dlsym (x11, "XDefaultDepth"));

    bool fits = false;

    if (openDisplay != nullptr && closeDisplay != nullptr && defaultScreen != nullptr && displayWidth != nullptr
        && displayHeight != nullptr && defaultDepth != nullptr)
    {
        if (auto* display = openDisplay (nullptr))
        {
            const int screen = defaultScreen (display);
            fits = displayWidth (display, screen) >= TestScreen::width && displayHeight (display, screen) >= TestScreen::height
                && defaultDepth (display, screen) >= TestScreen::depth;
            closeDisplay (display);
        }
    }

    ::dlclose (x11);
    return fits;
}
} // namespace

TestScreen::TestScreen()
{
    if (displayFits())
        return;

    int ready[2];
    if (::pipe (ready) != 0)
        return;

    const auto size = std::to_string (width) + "x" + std::to_string (height) + "x" + std::to_string (depth);
    const auto fd = std::to_string (ready[1]);
    server = ::fork();

    if (server == 0)
    {
        // The server ends with the test, however the test ends. It writes its display
        // number to `ready` once it takes connections: a free one, found by itself.
        // Its notes on a bare server's missing fonts and keyboard files are no test's output.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        ::close (ready[0]);
        if (const int quiet = ::open ("/dev/null", O_WRONLY); quiet >= 0)
        {
            ::dup2 (quiet, STDOUT_FILENO);
            ::dup2 (quiet, STDERR_FILENO);
        }
        ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", (char*) nullptr);
        ::_exit (127);
    }

    ::close (ready[1]);
    std::string number;
    char c = 0;

    while (server > 0 && ::read (ready[0], &c, 1) == 1 && c != '\n')
        number += c;

    ::close (ready[0]);

    if (number.empty())
    {
        // No server (no Xvfb here): the tests run on whatever DISPLAY gives.
        if (server > 0)
            ::waitpid (server, nullptr, 0);
        server = -1;
        return;
    }

    ::setenv ("DISPLAY", (":" + number).c_str(), 1);
}

TestScreen::~TestScreen()
{
    if (server > 0)
    {
        ::kill (server, SIGTERM);
        ::waitpid (server, nullptr, 0);
    }
}

// Constructed before main starts the framework, destroyed after it has stopped it.
[[maybe_unused]] const TestScreen screen;
} // namespace tavo::test
