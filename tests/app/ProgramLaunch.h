#pragma once

#include "TempDir.h"
#include "TestProcess.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kt::test
{

/** A settings file in that HOME that says the welcome sheet was seen, unless one is there. */
inline void markFirstRunDone(const TempDir& home)
{
    const auto folder = std::filesystem::path(home.path()) / ".config" / "Ensemblo";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Ensemblo.settings";
    if (!std::filesystem::exists(file))
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<PROPERTIES>\n  <VALUE name=\"firstRunDone\" val=\"1\"/>\n</PROPERTIES>\n";
}

/** The real program started as a user would: in its own HOME, on the given X display (none when
    empty) and JACK server, with the given arguments; its output in HOME/output.txt. A player who
    has started it before, unless `firstStart`: no welcome sheet over the window. */
inline TestProcess::Options launchOptions(const TempDir& home, const std::string& display,
                                          const std::string& jackServer, std::vector<std::string> args = {},
                                          bool firstStart = false)
{
    if (!firstStart)
        markFirstRunDone(home);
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
