#pragma once

#include <sys/types.h>

namespace tavo::test
{
/** The screen that the tests that open windows need: 1600 × 1000 at 24 bits, which holds
    their largest window (1500 × 1000, at the top left) whole and shows its colours as
    painted. Windows beyond the screen's edge are not drawn there, and an 8-bit screen has
    none of the visuals the framework paints with, so on a smaller or shallower screen (the
    640 × 480 × 8 of a bare `xvfb-run -a`, a laptop's 1366 × 768) or with none at all,
    the program gives itself a virtual one of that size (Xvfb) and points DISPLAY at it.
    Where Xvfb is missing, DISPLAY is left as it was.

    The programs that open windows construct one before the framework starts, at static
    initialisation (TestScreen.cpp), before anything connects to the X server; it stops
    its server at exit, after the framework has let go of it. */
class TestScreen
{
public:
    static constexpr int width = 1600, height = 1000, depth = 24;

    TestScreen();
    ~TestScreen();

    TestScreen (const TestScreen&) = delete;
    TestScreen& operator= (const TestScreen&) = delete;

private:
    pid_t server = -1;
};
} // namespace tavo::test
