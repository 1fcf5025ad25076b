#pragma once

#include "TestProcess.h"

#include <memory>
#include <string>

namespace kt::test
{

/** A real JACK server with the dummy driver, under a name of its own so that tests running at
    the same time never share one. Stopped by the destructor. */
class JackServer
{
public:
    /** `channels` capture and as many playback ports. */
    explicit JackServer(int sampleRate = 48000, int period = 128, int channels = 2);
    ~JackServer();

    /** True once the server answers clients. */
    bool isRunning() const noexcept { return ready; }

    const std::string& getName() const noexcept { return name; }

    /** Makes this server the one that JACK clients of this process connect to. */
    void makeDefaultForThisProcess() const;

    /** The server's ports as jack_lsp lists them, one a line. */
    std::string listPorts() const;

    /** What the server printed (for failure messages). */
    std::string log() const { return process ? process->output() : std::string(); }

private:
    std::string name;
    std::string logFile;
    std::unique_ptr<TestProcess> process;
    bool ready = false;
};

} // namespace kt::test
