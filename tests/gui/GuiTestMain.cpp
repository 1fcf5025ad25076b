// The views' test program: it starts its own X server (Xvfb) with a window manager (openbox), as on
// a player's desktop, before the framework first looks for a display (the framework reads DISPLAY
// once per process), installs the program's look and feel
// as the application does, and gives every run a fresh HOME.

#include "GuiFixtures.h"
#include "TempDir.h"
#include "TestMain.h"
#include "XvfbServer.h"
#include "ui/Commands.h"
#include "ui/look/EnsembloLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

// (after the others: it defines None and Bool)
#include <X11/Xlib.h>

namespace
{
kt::test::XvfbServer* theDesktop = nullptr;
}

kt::test::XvfbServer& kt::test::desktop()
{
    return *theDesktop;
}

std::vector<void (*)()>& kt::test::shutdownSteps()
{
    static std::vector<void (*)()> steps;
    return steps;
}

namespace
{
// Some requests fail harmlessly (focus on a window that was unmapped meanwhile, say).
int tolerateXErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const auto home = kt::test::TempDir::sharedRoot() + "/home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR", "JACK_DEFAULT_SERVER" })
        ::unsetenv(name);

    testing::InitGoogleTest(&argc, argv);

    // Listing the tests needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    std::unique_ptr<kt::test::XvfbServer> xvfb;
    if (!listing)
    {
        xvfb = std::make_unique<kt::test::XvfbServer>(1920, 1080);
        if (!xvfb->isRunning())
        {
            std::fprintf(stderr, "the views' tests need Xvfb (scripts/bootstrap installs it)\n");
            return 1;
        }
        if (!xvfb->hasWindowManager())
        {
            std::fprintf(stderr, "the views' tests need openbox (scripts/bootstrap installs it)\n");
            return 1;
        }
        ::setenv("DISPLAY", xvfb->getDisplay().c_str(), 1);
        theDesktop = xvfb.get();
    }
    else
        ::unsetenv("DISPLAY");

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        kt::EnsembloLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        if (!listing)
        {
            juce::Desktop::getInstance().getDisplays(); // opens the display
            XSetErrorHandler(tolerateXErrors);
        }

        result = RUN_ALL_TESTS();
        for (auto step : kt::test::shutdownSteps())
            step();
        kt::deleteCommandManager();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    xvfb.reset();

    std::error_code ec;
    std::filesystem::remove_all(kt::test::TempDir::sharedRoot(), ec);
    return result;
}
