/*
 * Checks that ConnectionWatch turns a client's failure into one message: poll gives the failure
 * text the first time it sees a failed attempt and nothing after, until a new connect attempt
 * fails.
 */
#include "app/ConnectionWatch.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

namespace kt
{

TEST(ConnectionWatch, EachFailureIsReportedOnce)
{
    JamClient client;
    ConnectionWatch watch;
    EXPECT_FALSE(watch.poll(client).has_value());

    JamClient::ConnectParams p;
    p.host = "no-such-host.invalid";
    p.port = 47100;
    // Starts an attempt on an unresolvable host and polls until the client has failed and a
    // message came; it returns nothing on time-out.
    auto failOnce = [&]
    {
        client.connect(p);
        std::optional<juce::String> message;
        test::waitUntil(
            [&]
            {
                if (!message)
                    message = watch.poll(client);
                return client.getState() == JamClient::State::Failed && message.has_value();
            },
            std::chrono::seconds(5));
        return message;
    };

    const auto first = failOnce();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "Couldn't find the host address \"no-such-host.invalid\".");
    EXPECT_FALSE(watch.poll(client).has_value()) << "reported once";

    client.disconnect(); // stays Failed, nothing new to report
    EXPECT_FALSE(watch.poll(client).has_value());

    EXPECT_TRUE(failOnce().has_value()) << "a new attempt that fails again is reported again";

    // a retry that fails again between two looks is still a new failure
    client.connect(p);
    // No poll runs during this attempt, so the watch sees Failed both before and after, yet must
    // still report it.
    ASSERT_TRUE(test::waitUntil([&] { return client.getState() == JamClient::State::Failed; },
                                std::chrono::seconds(5)));
    EXPECT_TRUE(watch.poll(client).has_value());
}

} // namespace kt
