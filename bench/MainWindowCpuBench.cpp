// The message thread's share of one core while the main window shows the reference session (16
// tracks) with the transport running and the audio thread working, and then the full mixer (the
// reference session's 16 tracks with its four aux returns, and four bandmates streaming through a
// local jam server, every meter moving), next to the same window idle with the engine stopped,
// measured one after the other in one run on a private Xvfb display.
//
//   bench_main_window [seconds per phase]

#include "ReferenceSession.h"
#include "TestFolders.h"
#include "app/MainComponent.h"
#include "engine/AudioEngine.h"
#include "net/JamServer.h"
#include "ui/Commands.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// (after the others: it defines None and Bool)
#include <X11/Xlib.h>

extern char** environ;

namespace juce
{
// the framework's message loop takes one event at a time through this (waiting for it)
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Without a window manager some requests fail harmlessly.
int tolerateXErrors(Display*, XErrorEvent*)
{
    return 0;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// A display of our own: the first free number from 90 on.
pid_t startXvfb(std::string& display)
{
    for (int n = 90; n < 130; ++n)
    {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        display = ":" + std::to_string(n);
        std::vector<std::string> args { "Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return pid;
    }
    return -1;
}

struct Phase
{
    double share = 0.0;
};

Phase measure(double seconds)
{
    // The program's own loop: it sleeps until an event, a timer or a message wakes it. (The
    // framework's runDispatchLoopUntil, meant for tests, looks for events every millisecond
    // instead, which costs the thread more than anything it dispatches while the window is idle.)
    struct Wake : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    } wake;
    wake.startTimer((int) (seconds * 1000.0));
    const double cpu0 = threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const auto end = wall0 + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return { (threadCpuSeconds() - cpu0) / wall };
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    const auto home = std::filesystem::temp_directory_path() / ("ensemblo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);

    std::string display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb <= 0)
    {
        std::fprintf(stderr, "bench_main_window needs Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        kt::EnsembloLookAndFeel look;
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        juce::Desktop::getInstance().getDisplays(); // opens the display
        XSetErrorHandler(tolerateXErrors);
        {
            juce::PropertySet settings;
            kt::AudioEngine engine(settings, kt::test::engineFolders());
            engine.prepareForTesting();
            const auto tracks = kt::test::buildReferenceSession(engine);
            // the aux returns come with the first full-mixer phase; until then no sends
            for (auto* t : tracks)
                for (auto& send : t->sends)
                    send.bus = -1;

            auto main = std::make_unique<kt::MainComponent>(engine, settings);
            juce::DocumentWindow window("Ensemblo", kt::Colours_::window, juce::DocumentWindow::allButtons);
            window.setUsingNativeTitleBar(true);
            window.setContentNonOwned(main.get(), false);
            window.setBounds(100, 60, 1500, 920);
            window.setVisible(true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1500); // settle

            const auto idle = measure(seconds);

            // the engine at work: a device's pace of 128-sample blocks, the click running
            std::atomic<bool> running { true };
            std::thread audio(
                [&]
                {
                    std::vector<float> in(128), outL(128), outR(128);
                    std::vector<const float*> inputs(16, in.data());
                    float* outputs[2] = { outL.data(), outR.data() };
                    const auto period = std::chrono::microseconds(2667);
                    auto next = std::chrono::steady_clock::now();
                    double phase = 0.0;
                    while (running.load())
                    {
                        for (auto& x : in)
                            x = 0.3f * (float) std::sin(phase += 2.0 * 3.14159265 * 220.0 / 48000.0);
                        engine.audioDeviceIOCallbackWithContext(inputs.data(), 16, outputs, 2, 128, {});
                        next += period;
                        std::this_thread::sleep_until(next);
                    }
                });
            engine.setTransportRunning(true);
            const auto busy = measure(seconds);

            // the full mixer: the sends to four aux returns, four bandmates through a local server
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                engine.setAuxSend(tracks[t]->id, 0, (int) t % 4);
                engine.setAuxSend(tracks[t]->id, 1, (int) (t + 1) % 4);
            }
            kt::JamServer server;
            juce::String error;
            if (!server.start({ "Bench", "pw", 0, 8 }, error))
            {
                std::fprintf(stderr, "the jam server did not start: %s\n", error.toRawUTF8());
                return 1;
            }
            const auto params = [&](const juce::String& player)
            {
                kt::JamClient::ConnectParams p;
                p.host = "127.0.0.1";
                p.port = server.getPort();
                p.serverName = "Bench";
                p.password = "pw";
                p.playerName = player;
                return p;
            };
            engine.client.connect(params("Me"));
            std::vector<std::unique_ptr<kt::JamClient>> mates;
            for (const auto* name : { "Drums", "Bass", "Keys", "Vox" })
            {
                mates.push_back(std::make_unique<kt::JamClient>());
                mates.back()->connect(params(name));
            }
            std::thread bandmates(
                [&]
                {
                    std::vector<float> frame(120);
                    const auto period = std::chrono::microseconds(2500);
                    auto next = std::chrono::steady_clock::now();
                    double phase = 0.0;
                    while (running.load())
                    {
                        for (auto& x : frame)
                            x = 0.4f * (float) std::sin(phase += 2.0 * 3.14159265 * 330.0 / 48000.0);
                        for (auto& m : mates)
                            m->pushOutgoingAudio(frame.data(), frame.data(), 120);
                        next += period;
                        std::this_thread::sleep_until(next);
                    }
                });
            // until the four bandmates' strips are in the mixer
            for (int i = 0; i < 100 && main->mixerArea.allViews().size() < 16 + 4 + 4 + 2; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            const auto views = main->mixerArea.allViews().size();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1000); // settle
            const auto full = measure(seconds);
            running = false;
            audio.join();
            bandmates.join();
            for (auto& m : mates)
                m->disconnect();
            engine.client.disconnect();
            server.stop();

            std::printf("message thread, share of one core over %.0f s each:\n", seconds);
            std::printf("  idle, engine stopped:                 %6.2f %%\n", idle.share * 100.0);
            std::printf("  16 tracks, transport running, audio:  %6.2f %%\n", busy.share * 100.0);
            std::printf("  above idle:                           %6.2f %% of one core (goal: at most 5 %%)\n",
                        (busy.share - idle.share) * 100.0);
            std::printf(
                "  full mixer (%zu strips: 16 tracks, 4 auxes, 4 bandmates, Band Send, Stereo Out):\n",
                views);
            std::printf("                                        %6.2f %%\n", full.share * 100.0);
            std::printf("  above idle:                           %6.2f %% of one core (goal: at most 8 %%)\n",
                        (full.share - idle.share) * 100.0);

            window.clearContentComponent();
            main.reset();
            engine.shutdown();
        }
        kt::deleteCommandManager();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(home);
    return 0;
}
