#pragma once

#include "net/JamServer.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace kt
{

/**
    The dedicated server mode ("--server"): a jam server without window or audio device, for a
    machine the band rents. Arguments: --name NAME [--port 47100] [--password TEXT]
    [--max-players 8] (2 to 16).
*/
class HeadlessServer
{
public:
    static constexpr const char* usage =
        "usage: Ensemblo --server --name NAME [--port 47100] [--password TEXT] [--max-players 8]";

    /** What "--server --help" prints: the usage and each option. */
    static constexpr const char* help =
        "Runs a jam server without a window or audio device until SIGTERM or SIGINT.\n"
        "\n"
        "  --name NAME          the server's name, as bandmates type it to join (required)\n"
        "  --port PORT          the UDP port to listen on (default 47100; open it in the firewall)\n"
        "  --password TEXT      the password bandmates need (default: none)\n"
        "  --max-players N      2 to 16 players (default 8)\n"
        "  --help               this text\n"
        "\n"
        "It prints one line per member who joins or leaves. Exit codes: 0 after a signal, 1 when the\n"
        "port cannot be opened, 2 for a bad argument.";

    /** The configuration from the arguments after "--server", or nothing when one is bad. */
    static std::optional<JamServer::Config> parseArguments(const juce::StringArray& arguments);

    /** Starts the server and prints what it does. Returns the process exit code when it could
        not start (2 for bad arguments, 1 when the server refused), or nothing while it runs. */
    static std::optional<int> start(JamServer& server, const juce::StringArray& arguments);

    /** The arguments that follow "--server" in a program's argument list. */
    static juce::StringArray argumentsAfterSwitch(const juce::StringArray& commandLine);
};

} // namespace kt
