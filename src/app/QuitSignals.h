#pragma once

#include <functional>

namespace kt
{

/**
    Turns SIGTERM and SIGINT into an orderly quit, whenever in the process's life they arrive.

    catchEarly() installs the handlers first thing in main(), before the framework starts, so that
    a signal never ends the program on the spot: the handler only writes a byte to a pipe, where
    it waits until a QuitSignals object exists. That object (the application's, from the start of
    initialise() to the end of shutdown()) has the message loop watch the pipe and calls onQuit on
    the message thread, so that the session, the settings and a running recording are saved
    exactly as when the window is closed; a signal that came during start-up quits as soon as the
    message loop runs. No thread of its own: nothing here can outlive the shut-down. A signal that
    comes after the object is gone finds the program quitting already and changes nothing. One
    pipe per process, kept until the process ends.
*/
class QuitSignals
{
public:
    /** Installs the handlers (the first call only). Safe before the framework starts. Main thread. */
    static void catchEarly();

    /** Calls onQuit on the message thread for every signal since catchEarly() (or from now on,
        if it was never called), a burst of them counting once. Takes SIGINT back from the
        framework, which claims it when its message loop is set up. Message thread. */
    explicit QuitSignals(std::function<void()> onQuit);

    /** Stops calling onQuit; the handlers stay. Message thread. */
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void readPending();

    std::function<void()> onQuit;
    bool watching = false;
};

} // namespace kt
