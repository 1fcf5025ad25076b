// The real program quit by SIGTERM again and again, at every moment of its life: while it is still
// starting, while it opens the JACK device and builds its window, as soon as the window exists,
// and a while later. Every run must end by itself with exit code 0: a crash, an abort or a hang
// at quit is one the player sees. (scripts/quit-loop runs the same kind of loop a few hundred
// times.)

#include "JackServer.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

enum class QuitMoment
{
    atOnce,  ///< as soon as the program has its SIGTERM handler
    opening, ///< 0-400 ms after that: devices, session and window are coming up
    window,  ///< as soon as the main window exists
    later    ///< 1000-2000 ms after the window exists
};

const char* nameOf(QuitMoment m)
{
    switch (m)
    {
        case QuitMoment::atOnce: return "at-once";
        case QuitMoment::opening: return "opening";
        case QuitMoment::window: return "window";
        case QuitMoment::later: return "later";
    }
    return "?";
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int rounds = 2; // a sanitizer build starts and stops several times slower
#else
constexpr int rounds = 4;
#endif
constexpr QuitMoment moments[] = { QuitMoment::atOnce, QuitMoment::opening, QuitMoment::window,
                                   QuitMoment::later };
} // namespace

TEST(ApplicationQuit, SigtermAtAnyMomentOfStartingOrRunningExitsWithZero)
{
    const auto seed = (unsigned) std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();

    std::unique_ptr<test::TempDir> home;
    int run = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (const auto moment : moments)
        {
            // Half the runs are a first launch; the others find the settings and session the
            // run before left behind.
            if (run % 2 == 0)
                home = std::make_unique<test::TempDir>();
            const auto extra = moment == QuitMoment::opening ? std::uniform_int_distribution<int>(0, 400)(rng)
                               : moment == QuitMoment::later ? std::uniform_int_distribution<int>(1000, 2000)(rng)
                                                             : 0;
            SCOPED_TRACE("run " + std::to_string(run) + ", " + nameOf(moment) + " + " + std::to_string(extra)
                         + " ms");
            ++run;

            // The last run's window is gone before this one starts: "the window exists" means
            // this run's.
            ASSERT_TRUE(test::waitUntil([&] { return !x.hasWindowNamed("Ensemblo"); }, 20s));
            const auto sessionFile = std::filesystem::path(home->path()) / ".config/Ensemblo/Session.xml";
            // (file times come from a clock that may lag the system's by a tick)
            const auto launchedAt = std::filesystem::file_time_type::clock::now() - 10ms;

            test::TestProcess::Options o;
            o.args = { ENSEMBLO_APP_PATH };
            o.env = { { "HOME", home->path() }, { "DISPLAY", x.getDisplay() },
                      { "JACK_DEFAULT_SERVER", jack.getName() } };
            o.unsetEnv = { "XDG_CONFIG_HOME", "XDG_MUSIC_DIR" };
            o.outputFile = home->path() + "/output-" + std::to_string(run) + ".txt";
            test::TestProcess app(o);
            ASSERT_TRUE(app.started());

            const bool reached =
                moment == QuitMoment::window || moment == QuitMoment::later
                    ? test::waitUntil([&] { return x.hasWindowNamed("Ensemblo") || !app.isRunning(); }, 20s)
                    : test::waitUntil([&] { return app.catchesSignal(SIGTERM) || !app.isRunning(); }, 20s);
            ASSERT_TRUE(reached) << "the program never got there";
            ASSERT_TRUE(app.isRunning()) << "ended by itself: " << app.output();
            // Not a wait for anything: the delay itself is what varies from run to run.
            std::this_thread::sleep_for(std::chrono::milliseconds(extra));

            app.signal(SIGTERM);
            const auto code = app.waitForExit(20s);
            ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM: " << app.output();
            ASSERT_EQ(*code, 0) << app.output();
            // However early the signal came, the quit went the orderly way: the program finished
            // starting, then saved its session on the way out.
            ASSERT_TRUE(std::filesystem::is_regular_file(sessionFile));
            EXPECT_TRUE(std::filesystem::last_write_time(sessionFile) >= launchedAt) << "the session was not saved";
        }
    }
}

} // namespace kt
