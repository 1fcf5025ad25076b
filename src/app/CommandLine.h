#pragma once

#include <juce_core/juce_core.h>

namespace kt
{

/** The modes the command line can ask for instead of the normal start. */
enum class CommandLineMode
{
    normal,
    testRouting, ///< "--test-routing": the routing self-test, no audio device, no window
    server,      ///< "--server": a headless jam server
    testPlugin,  ///< "--test-plugin NAME": load a plug-in on the audio device and check it sounds
    showcase,    ///< "--showcase FOLDER": screenshots of a demo session
    snapshot     ///< "--snapshot FOLDER": two screenshots of a small demo session
};

/** What the command line asks for: the mode, the switch as typed and the text after it. */
struct CommandLineRequest
{
    CommandLineMode mode = CommandLineMode::normal;
    juce::String switchName; ///< e.g. "--test-plugin"; empty for the normal start
    juce::String argument;   ///< the rest of the command line after the switch, trimmed and unquoted

    /** Parses a whole command line. The first of the known switches found, in the order
        --test-routing, --server, --test-plugin, --showcase, --snapshot, decides the mode;
        unknown switches leave the normal start. */
    static CommandLineRequest parse(const juce::String& commandLine);

    /** Any command line containing "--" may run beside an open instance. */
    static bool allowsSecondInstance(const juce::String& commandLine);

    /** Whether the mode shows windows and so needs an X display. */
    bool needsDisplay() const;

    /** What "--help" prints: every mode, the server's options and where the files live. */
    static juce::String helpText();
};

} // namespace kt
