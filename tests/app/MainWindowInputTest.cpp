// The real program on a real X server, driven by real key and mouse input (XTest), with a JACK
// dummy server as its audio device.

#include "JackServer.h"
#include "ProgramLaunch.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <thread>

// (after the others: it defines None and Bool)
#include <X11/keysym.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

juce::Colour pixel(const juce::Image& screen, int x, int y)
{
    return screen.getPixelAt(x, y);
}
} // namespace

TEST(MainWindowInput, KeysReachTheWindow)
{
    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    test::TempDir home;

    test::TestProcess app(test::launchOptions(home, x.getDisplay(), jack.getName()));
    ASSERT_TRUE(app.started());

    juce::Rectangle<int> window;
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            window = x.windowBounds("Ensemblo");
            return !window.isEmpty();
        },
        30s))
        << app.output();
    // the band panel (the panel grey) on the right; the window may still move and grow to its first
    // size, so its place is read again each time
    const juce::Colour panel(0xff262628);
    int probeY = 0, bandX = 0, mixerX = 0;
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            window = x.windowBounds("Ensemblo");
            probeY = window.getY() + 300;
            bandX = window.getRight() - 100;
            mixerX = window.getX() + 200;
            return !window.isEmpty() && pixel(x.screenshot(), bandX, probeY) == panel;
        },
        30s))
        << "the window never showed its band panel";

    // the keys work from the start, before any click in the window
    std::this_thread::sleep_for(300ms);
    x.pressKeys({ XK_Control_L, XK_b });
    // the mixer's pinned strips move into the band panel's place
    EXPECT_TRUE(test::waitUntil([&] { return pixel(x.screenshot(), bandX, probeY) != panel; }, 15s))
        << "Ctrl-B did not hide the band panel";
    test::XvfbServer::saveArtifact(x.screenshot(), "real-window-after-ctrl-b");

    // Space starts the click: the LCD's counter moves (after a click in the mixer, which keeps the
    // keys with the window)
    x.click(mixerX, probeY);
    std::this_thread::sleep_for(300ms);
    const auto lcdArea = juce::Rectangle<int>(window.getX() + 300, window.getY() + 20, 700, 70);
    const auto before = x.screenshot().getClippedImage(lcdArea);
    x.pressKeys({ XK_space });
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::countDifferentPixels(before, x.screenshot().getClippedImage(lcdArea)) > 50; },
        15s))
        << "Space did not start the counter";
    const auto running = x.screenshot().getClippedImage(lcdArea);
    std::this_thread::sleep_for(1200ms);
    EXPECT_GT(test::countDifferentPixels(running, x.screenshot().getClippedImage(lcdArea)), 20)
        << "the counter stands still";
    test::XvfbServer::saveArtifact(x.screenshot(), "real-window-running");

    // Tab three times reaches the play button (Host, Join, play); Return presses it: the click stops
    for (int i = 0; i < 3; ++i)
        x.pressKeys({ XK_Tab });
    std::this_thread::sleep_for(300ms);
    test::XvfbServer::saveArtifact(x.screenshot(), "real-window-keyboard-on-play");
    x.pressKeys({ XK_Return });
    EXPECT_TRUE(test::waitUntil(
        [&]
        {
            const auto a = x.screenshot().getClippedImage(lcdArea);
            std::this_thread::sleep_for(700ms);
            return test::countDifferentPixels(a, x.screenshot().getClippedImage(lcdArea)) == 0;
        },
        15s))
        << "Return on the play button did not stop the counter";

    app.signal(SIGTERM);
    const auto code = app.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << app.output();
}

} // namespace kt
