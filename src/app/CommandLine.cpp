/*
 * Chooses a start mode by searching the whole command line for known switches as whole words. The
 * switches are tried in the fixed order of the table, not in the order they appear, so the first
 * table entry present wins; the text after the matched switch becomes its argument. The remaining
 * functions answer questions about the raw line or the chosen mode, and hold the help text.
 */
#include "app/CommandLine.h"
#include "text/OutsideText.h"

namespace kt
{
namespace
{
struct Switch
{
    const char* name;
    CommandLineMode mode;
};

// In order of precedence.
constexpr Switch switches[] = {
    { "--test-routing", CommandLineMode::testRouting }, { "--server", CommandLineMode::server },
    { "--test-plugin", CommandLineMode::testPlugin },   { "--showcase", CommandLineMode::showcase },
    { "--snapshot", CommandLineMode::snapshot },
};

// A switch ends at the end of the text, at whitespace or at '=', so "--snapshot=out" matches with
// the argument "out".
bool isWordEnd(const juce::String& text, int index)
{
    return index >= text.length() || juce::CharacterFunctions::isWhitespace(text[index])
           || text[index] == '=';
}
} // namespace

CommandLineRequest CommandLineRequest::parse(const juce::String& given)
{
    const auto commandLine = OutsideText::lenient(given);
    // Each table entry is searched across the whole line before the next one, so "--snapshot a
    // --server" gives server mode with an empty argument.
    for (const auto& sw : switches)
    {
        // A switch counts only as a whole word: "--serverless" is not "--server".
        for (int at = commandLine.indexOf(sw.name); at >= 0; at = commandLine.indexOf(at + 1, sw.name))
        {
            const int end = at + (int) strlen(sw.name);
            // Besides the start of the text and whitespace, a double quote may come just before
            // the switch, as in "\"--server\"".
            const bool startsWord = at == 0 || juce::CharacterFunctions::isWhitespace(commandLine[at - 1])
                                    || commandLine[at - 1] == '"';
            if (!startsWord || !isWordEnd(commandLine, end))
                continue;

            CommandLineRequest request;
            request.mode = sw.mode;
            request.switchName = sw.name;
            // Everything after the switch is kept, later switches included: "--server --name Jam"
            // gives the argument "--name Jam".
            auto rest = commandLine.substring(end);
            if (rest.startsWithChar('='))
                rest = rest.substring(1);
            // Trimmed, stripped of surrounding quotes, then trimmed again so that spaces just
            // inside the quotes go too.
            request.argument = rest.trim().unquoted().trim();
            return request;
        }
    }
    // No whole-word match for any switch gives the default request: normal mode with an empty
    // switch name and argument.
    return {};
}

bool CommandLineRequest::allowsSecondInstance(const juce::String& commandLine)
{
    // A "--" anywhere in the line counts, not only at the start of a switch.
    return commandLine.contains("--");
}

bool CommandLineRequest::needsDisplay() const
{
    // The headless modes return false; every other mode falls out of the switch to true.
    switch (mode)
    {
    case CommandLineMode::testRouting:
    case CommandLineMode::server:
    case CommandLineMode::testPlugin:
        return false;
    case CommandLineMode::normal:
    case CommandLineMode::showcase:
    case CommandLineMode::snapshot:
        break;
    }
    return true;
}

juce::String CommandLineRequest::helpText()
{
    return "Usage: ensemblo [OPTION | LINK | FILE]\n"
           "Play together with your band over the network, with a live mixer.\n"
           "\n"
           "  (nothing)                the mixer window; a second start hands its link or file to it\n"
           "  ensemblo://EN-...        opens the join dialog with that invite code\n"
           "  FILE.encst               loads a channel strip setting into the selected strip\n"
           "  --server --name NAME [--port 47100] [--password TEXT] [--max-players 8]\n"
           "                           a jam server without a window or audio device\n"
           "                           (--server --help for the details)\n"
           "  --test-routing           the routing self-test; exit 0 when every case passes\n"
           "  --test-plugin NAME       loads an LV2 or VST3 plug-in and checks it makes sound\n"
           "  --snapshot FOLDER        writes main.png and eq.png of a small demo session\n"
           "  --showcase FOLDER        writes a picture of every view of a demo session\n"
           "  --help, --version        this text, the version\n"
           "\n"
           "Files:\n"
           "  ~/.config/Ensemblo/Ensemblo.settings   settings (XDG_CONFIG_HOME is followed)\n"
           "  ~/.config/Ensemblo/Session.xml         the mixer, saved at quit and restored at start\n"
           "  ~/.config/Ensemblo/PluginList.xml      the plug-ins found by scanning\n"
           "  ~/Music/Ensemblo/Recordings            recorded jams (the XDG music folder)\n"
           "  ~/Music/Ensemblo/Channel Strip Settings  saved strip settings (.encst)\n"
           "\n"
           "Audio goes through JACK when a JACK server runs, otherwise ALSA; choose in Preferences.\n";
}

} // namespace kt
