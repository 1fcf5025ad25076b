#include "app/MainWindow.h"

#include <gtest/gtest.h>

namespace kt
{

// A first window is 60 pixels smaller than the display's user area each way, at most 1500 × 920.
TEST(MainWindow, FirstWindowSizeFollowsTheDisplay)
{
    struct Case
    {
        int areaW, areaH, w, h;
    };
    for (const auto& c : { Case { 1920, 1080, 1500, 920 }, Case { 1560, 980, 1500, 920 },
                           Case { 1366, 768, 1306, 708 }, Case { 1440, 2000, 1380, 920 } })
    {
        const auto size = MainWindow::defaultSizeFor({ 0, 0, c.areaW, c.areaH });
        EXPECT_EQ(size, juce::Point<int>(c.w, c.h)) << c.areaW << " x " << c.areaH;
    }
}

} // namespace kt
