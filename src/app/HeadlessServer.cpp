/*
 * Turns the words after "--server" into a jam server configuration and starts the server with no
 * window or device, reporting on stdout. argumentsAfterSwitch cuts the program's argument list,
 * parseArguments reads option and value pairs over defaults of port 47100 and 8 players, and start
 * prints help or usage, routes membership lines to stdout and starts the server, returning an exit
 * code only when the process should end.
 */
#include "app/HeadlessServer.h"

#include <cstdio>

namespace kt
{

juce::StringArray HeadlessServer::argumentsAfterSwitch(const juce::StringArray& commandLine)
{
    juce::StringArray after;
    // Only the first "--server" counts. Without one, at is -1 and the loop never runs, so the
    // result is empty. For {"--server", "--name", "Loft"} it gives {"--name", "Loft"}.
    const int at = commandLine.indexOf("--server");
    for (int i = at + 1; at >= 0 && i < commandLine.size(); ++i)
        after.add(commandLine[i]);
    return after;
}

std::optional<JamServer::Config> HeadlessServer::parseArguments(const juce::StringArray& tokens)
{
    JamServer::Config config;
    config.port = 47100;
    config.maxPlayers = 8;
    bool named = false;

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto option = tokens[i];
        // Every option takes a value, so an option in last place rejects the whole line; a
        // repeated option keeps its last value.
        if (i + 1 >= tokens.size())
            return std::nullopt;
        const auto value = tokens[++i];

        if (option == "--name")
        {
            config.name = value.trim();
            named = config.name.isNotEmpty();
        }
        else if (option == "--password")
        {
            config.password = value;
        }
        else if (option == "--port" || option == "--max-players")
        {
            // The five-digit cap keeps getIntValue in range before the limits below: "0080" reads
            // as port 80, "123456" is refused.
            if (!value.containsOnly("0123456789") || value.length() > 5)
                return std::nullopt;
            const int number = value.getIntValue();
            if (option == "--port")
            {
                if (number < 1 || number > 65535)
                    return std::nullopt;
                config.port = number;
            }
            else
            {
                if (number < 2 || number > 16)
                    return std::nullopt;
                config.maxPlayers = number;
            }
        }
        else
        {
            return std::nullopt;
        }
    }
    // A name of only spaces trims to empty and counts as missing.
    if (!named)
        return std::nullopt;
    return config;
}

std::optional<int> HeadlessServer::start(JamServer& server, const juce::StringArray& arguments)
{
    // Checked before parsing, so "--help" wins even beside bad arguments.
    if (arguments.contains("--help") || arguments.contains("-h"))
    {
        std::printf("%s\n\n%s\n", usage, help);
        std::fflush(stdout);
        return 0;
    }
    const auto config = parseArguments(arguments);
    if (!config)
    {
        std::printf("%s\n", usage);
        std::fflush(stdout);
        return 2;
    }

    // Set before the server starts, so the first member's line is printed too.
    server.onMembershipChange = [](const juce::String& line)
    {
        std::printf("SERVER: %s\n", line.toRawUTF8());
        std::fflush(stdout);
    };

    juce::String error;
    if (!server.start(*config, error))
    {
        std::printf("SERVER: %s\n", error.toRawUTF8());
        std::fflush(stdout);
        return 1;
    }

    std::printf("SERVER: listening on UDP port %d as \"%s\"\n", server.getPort(), config->name.toRawUTF8());
    std::fflush(stdout);
    return std::nullopt;
}

} // namespace kt
