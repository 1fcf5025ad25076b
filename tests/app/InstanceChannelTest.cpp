/*
 * Checks the single-instance path. The lock in a folder decides which launch is first. The first
 * launch's InstanceChannel listens in that folder, and later launches forward their command line
 * to it. The channel hands each line to its callback, which these tests see only while messages
 * are pumped.
 */
#include "app/InstanceChannel.h"

#include "MessagePump.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace kt
{

TEST(InstanceChannel, ASecondLaunchHandsItsCommandLineToTheFirst)
{
    test::TempDir tmp;
    const juce::File folder(tmp.path());

    ASSERT_TRUE(InstanceChannel::acquireInstanceLock(folder));
    EXPECT_FALSE(InstanceChannel::acquireInstanceLock(folder)) << "the lock is held for the process's life";

    // Nobody listens yet: forwarding gives up after its time-out.
    EXPECT_FALSE(InstanceChannel::forwardToRunningInstance(folder, "too early", 100));

    juce::StringArray received;
    // The handler only records lines; they arrive once the message loop is pumped further down.
    InstanceChannel channel(folder, [&](const juce::String& line) { received.add(line); });
    ASSERT_TRUE(channel.isListening());

    // A link, a path, a 20000-character line and a UTF-8 line with non-ASCII characters check that
    // long and multibyte text arrives whole.
    const juce::String lines[] = { "ensemblo://EN-abcdef", "/home/me/Vox.encst",
                                   juce::String::repeatedString("x", 20000),
                                   juce::CharPointer_UTF8("B\xc3\xa4nd \xe2\x99\xab") };
    for (const auto& line : lines)
    {
        // the second launch runs on another thread here, as it would in another process
        bool sent = false;
        // Joining before the next send keeps the sends in order, which is why received must match
        // lines index by index.
        std::thread launch([&] { sent = InstanceChannel::forwardToRunningInstance(folder, line, 2000); });
        launch.join();
        EXPECT_TRUE(sent);
    }

    ASSERT_TRUE(test::pumpMessagesUntil([&] { return received.size() == 4; }, std::chrono::seconds(5)));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(received[i], lines[i]);
}

TEST(InstanceChannel, AStaleSocketFromACrashedInstanceIsReplaced)
{
    test::TempDir tmp;
    const juce::File folder(tmp.path());
    // A plain file named instance.socket is left in the folder as a crashed instance would leave
    // it; the channel must replace it and still listen.
    folder.getChildFile("instance.socket").replaceWithText("left over");

    juce::String received;
    InstanceChannel channel(folder, [&](const juce::String& line) { received = line; });
    ASSERT_TRUE(channel.isListening());
    EXPECT_TRUE(InstanceChannel::forwardToRunningInstance(folder, "hello", 2000));
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return received == "hello"; }, std::chrono::seconds(5)));
}

} // namespace kt
