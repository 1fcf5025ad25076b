#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kt
{

/**
    Turns SIGTERM and SIGINT into an orderly quit: the handler only writes a byte to a pipe; a
    small thread reads it and calls onQuit on the message thread, so the session, the settings
    and a running recording are saved exactly as when the window is closed. One instance per
    process.
*/
class QuitSignals : private juce::Thread
{
public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;

private:
    void run() override;

    std::function<void()> onQuit;

    JUCE_DECLARE_NON_COPYABLE(QuitSignals)
};

} // namespace kt
