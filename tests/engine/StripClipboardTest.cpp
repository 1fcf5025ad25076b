#include "dsp/BuiltInPlugin.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kt
{

// "Copy Channel Strip" and "Paste Channel Strip" through a real X clipboard.
TEST(StripClipboard, CopyAndPasteThroughTheSystemClipboard)
{
    // The framework keeps its X connection until the process ends: the server must outlive it.
    static test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    ::setenv("DISPLAY", x.getDisplay().c_str(), 1); // (this process has not talked to X yet)

    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    engine.prepareForTesting();
    auto* keys = engine.addStrip(StripKind::Audio, "Keys", 0, false);
    keys->sends[1].bus = 3;
    juce::PluginDescription limiter;
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == "kt.limiter")
            limiter = d;
    engine.loadPlugin(keys->id, 7, limiter, nullptr);
    auto* vox = engine.addStrip(StripKind::Audio, "Vox", 0, false);

    juce::SystemClipboard::copyTextToClipboard("just words");
    EXPECT_FALSE(AudioEngine::clipboardHoldsChannelStrip());
    EXPECT_FALSE(engine.pasteChannelStripFromClipboard(vox->id));

    AudioEngine::copyChannelStrip(*keys);
    EXPECT_TRUE(AudioEngine::clipboardHoldsChannelStrip());
    EXPECT_TRUE(engine.pasteChannelStripFromClipboard(vox->id));
    EXPECT_EQ(vox->name, "Vox");
    EXPECT_EQ(vox->sends[1].bus.load(), 3);
    ASSERT_NE(vox->getSlot(7), nullptr);
    EXPECT_EQ(vox->getSlot(7)->description.fileOrIdentifier, "kt.limiter");
}

} // namespace kt
