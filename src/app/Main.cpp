// The program's entry point: checks that a window can be shown, hands a plain second launch
// over to the running instance, then starts the application.

#include "app/CommandLine.h"
#include "app/EnsembloApplication.h"
#include "app/InstanceChannel.h"
#include "app/QuitSignals.h"
#include "plugins/PluginHost.h"
#include "text/OutsideText.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new kt::EnsembloApplication();
}

bool canOpenDisplay()
{
    if (auto* display = XOpenDisplay(nullptr))
    {
        XCloseDisplay(display);
        return true;
    }
    return false;
}

juce::String joinArguments(int argc, char* argv[])
{
    // The same text the framework hands to initialise().
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        const auto arg = kt::OutsideText::lenient(argv[i], std::strlen(argv[i]));
        args.add(arg.containsChar(' ') && !arg.isQuotedString() ? arg.quoted() : arg);
    }
    return args.joinIntoString(" ");
}
} // namespace

int main(int argc, char* argv[])
{
    // The plug-in scanner's child: examines one plug-in and prints what it found.
    if (argc >= 4 && std::strcmp(argv[1], "--scan-plugin") == 0)
        return kt::PluginHost::runScannerChild(juce::String::fromUTF8(argv[2]),
                                               juce::String::fromUTF8(argv[3]),
                                               argc >= 5 ? juce::String::fromUTF8(argv[4]) : juce::String());

    // What a Linux user expects of any program: --help and --version, without a display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::printf("%s", kt::CommandLineRequest::helpText().toRawUTF8());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::printf("Ensemblo %s\n", ENSEMBLO_VERSION);
        return 0;
    }

    const auto commandLine = joinArguments(argc, argv);
    const auto request = kt::CommandLineRequest::parse(commandLine);

    if (request.needsDisplay() && !canOpenDisplay())
    {
        std::printf("Ensemblo needs a desktop session to show its window; "
                    "run it with --server to host a jam server without one.\n");
        return 1;
    }

    if (!kt::CommandLineRequest::allowsSecondInstance(commandLine))
    {
        const auto folder = kt::InstanceChannel::defaultFolder();
        if (!kt::InstanceChannel::acquireInstanceLock(folder))
        {
            if (kt::InstanceChannel::forwardToRunningInstance(folder, commandLine, 5000))
                return 0;
            std::printf("Ensemblo is already running but did not answer.\n");
            return 1;
        }
    }

    // From here on the program will start: a SIGTERM or SIGINT, however early, quits it in order.
    kt::QuitSignals::catchEarly();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**) argv);
}
