#pragma once

#include "TempDir.h"
#include "TestProcess.h"

#include <string>
#include <vector>

namespace kt::test
{

/** The real program started as a user would: in its own HOME, on the given X display (none when
    empty) and JACK server, with the given arguments; its output in HOME/output.txt. */
inline TestProcess::Options launchOptions(const TempDir& home, const std::string& display,
                                          const std::string& jackServer, std::vector<std::string> args = {})
{
    TestProcess::Options o;
    o.args = { ENSEMBLO_APP_PATH };
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["HOME"] = home.path();
    if (!display.empty())
        o.env["DISPLAY"] = display;
    if (!jackServer.empty())
        o.env["JACK_DEFAULT_SERVER"] = jackServer;
    o.unsetEnv = { "XDG_CONFIG_HOME", "XDG_MUSIC_DIR" };
    if (display.empty())
        o.unsetEnv.push_back("DISPLAY");
    o.outputFile = home.path() + "/output.txt";
    return o;
}

} // namespace kt::test
