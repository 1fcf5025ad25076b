#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace kt
{

/**
    The pace of a view's polling. While anything the view shows can move (a meter above its floor,
    the transport running, a connection) it polls on its own timer at its working rate. Once
    everything it shows rests it stops that timer and is polled by a clock that all resting views
    share, four times a second, only to notice the next change; a change it is told of (a click, a
    command, the engine's change broadcast) brings the working rate back at once. An idle window
    then wakes the message thread a few times a second instead of once per view and tick.

    The view's tick decides, at its end, whether everything rests (keep()). Message thread.
*/
class PollPace : private juce::Timer
{
public:
    static constexpr int restingMs = 250;

    /** `tick` is the view's poll; `workingMs` its own rate. */
    PollPace(std::function<void()> tick, int workingMs) : poll(std::move(tick)), working(workingMs) {}
    ~PollPace() override { clock->leave(this); }

    /** Starts polling at the working rate. */
    void start() { wake(); }
    void stop()
    {
        stopTimer();
        clock->leave(this);
        resting = false;
    }

    /** After a tick: polled by the shared clock while everything rests, at the working rate
        otherwise. */
    void keep(bool atRest)
    {
        if (!atRest)
            wake();
        else if (!resting)
        {
            stopTimer();
            clock->join(this);
            resting = true;
        }
    }

    /** Something changed: the working rate again, now. */
    void wake()
    {
        if (resting)
            clock->leave(this);
        resting = false;
        if (getTimerInterval() != working)
            startTimer(working);
    }

    bool isResting() const noexcept { return resting; }

private:
    /** The clock the resting views share: it runs only while one of them rests. */
    struct Clock : juce::Timer
    {
        std::vector<PollPace*> members;

        void join(PollPace* p)
        {
            members.push_back(p);
            if (!isTimerRunning())
                startTimer(restingMs);
        }
        void leave(PollPace* p)
        {
            members.erase(std::remove(members.begin(), members.end(), p), members.end());
            if (members.empty())
                stopTimer();
        }
        void timerCallback() override
        {
            // a poll may wake its view (it leaves) or end another view (its pace leaves); the
            // clock itself stays until the round is over, should the last of them go
            const juce::SharedResourcePointer<Clock> keep;
            const auto now = members;
            for (auto* p : now)
                if (std::find(members.begin(), members.end(), p) != members.end())
                    p->poll();
        }
    };

    void timerCallback() override { poll(); }

    std::function<void()> poll;
    const int working;
    bool resting = false;
    juce::SharedResourcePointer<Clock> clock;
};

} // namespace kt
