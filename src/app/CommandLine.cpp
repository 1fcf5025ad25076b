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

bool isWordEnd(const juce::String& text, int index)
{
    return index >= text.length() || juce::CharacterFunctions::isWhitespace(text[index])
           || text[index] == '=';
}
} // namespace

CommandLineRequest CommandLineRequest::parse(const juce::String& given)
{
    const auto commandLine = OutsideText::lenient(given);
    for (const auto& sw : switches)
    {
        // A switch counts only as a whole word: "--serverless" is not "--server".
        for (int at = commandLine.indexOf(sw.name); at >= 0; at = commandLine.indexOf(at + 1, sw.name))
        {
            const int end = at + (int) strlen(sw.name);
            const bool startsWord = at == 0 || juce::CharacterFunctions::isWhitespace(commandLine[at - 1])
                                    || commandLine[at - 1] == '"';
            if (!startsWord || !isWordEnd(commandLine, end))
                continue;

            CommandLineRequest request;
            request.mode = sw.mode;
            request.switchName = sw.name;
            auto rest = commandLine.substring(end);
            if (rest.startsWithChar('='))
                rest = rest.substring(1);
            request.argument = rest.trim().unquoted().trim();
            return request;
        }
    }
    return {};
}

bool CommandLineRequest::allowsSecondInstance(const juce::String& commandLine)
{
    return commandLine.contains("--");
}

bool CommandLineRequest::needsDisplay() const
{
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

} // namespace kt
