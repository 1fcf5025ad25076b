// The test programs' entry point: every test process gets a fresh HOME, so that nothing a test
// does reaches the user's settings, session or recordings, and the framework is initialised with
// the main thread as its message thread.

#include "TempDir.h"
#include "TestMain.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>

std::vector<void (*)()>& kt::test::shutdownSteps()
{
    static std::vector<void (*)()> steps;
    return steps;
}

int main(int argc, char** argv)
{
    const auto home = kt::test::TempDir::sharedRoot() + "/home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name :
         { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR", "JACK_DEFAULT_SERVER", "DISPLAY" })
        ::unsetenv(name);

    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    for (auto step : kt::test::shutdownSteps())
        step(); // while the framework still runs

    std::error_code ec;
    std::filesystem::remove_all(kt::test::TempDir::sharedRoot(), ec);
    return result;
}
