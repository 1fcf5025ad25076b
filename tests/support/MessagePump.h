#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

namespace kt::test
{

/** Runs the message loop of the calling (message) thread until the predicate holds or the
    time-out passes; returns whether it held. */
template <typename Predicate> bool pumpMessagesUntil(Predicate&& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (double) timeout.count();
    while (!predicate())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

} // namespace kt::test
