/*
 * Checks how CommandLineRequest reads a launch command line: each row gives the text and the mode,
 * switch name and argument parse must find. A second test covers which lines may start another
 * instance and which modes need a display. The rows also fix quoting, trimming inside quotes, the
 * = form and which switch wins when several appear.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace kt
{

TEST(CommandLine, ModeSwitchAndArgument)
{
    // One row: the raw text and what parse must return; an empty switch or argument means none was
    // found.
    struct Case
    {
        const char* commandLine;
        CommandLineMode mode;
        const char* switchName;
        const char* argument;
    };
    // Text with no known switch, such as a link or an unknown switch, falls back to normal mode
    // with both strings empty.
    const Case cases[] = {
        { "", CommandLineMode::normal, "", "" },
        { "ensemblo://EN-abc", CommandLineMode::normal, "", "" },
        { "--unknown-switch", CommandLineMode::normal, "", "" },
        { "--test-routing", CommandLineMode::testRouting, "--test-routing", "" },
        { "--test-plugin Kars", CommandLineMode::testPlugin, "--test-plugin", "Kars" },
        { "--test-plugin \"ZaMaximX2 \" ", CommandLineMode::testPlugin, "--test-plugin", "ZaMaximX2" },
        { "--test-plugin=Nekobi", CommandLineMode::testPlugin, "--test-plugin", "Nekobi" },
        { "--showcase /tmp/shots", CommandLineMode::showcase, "--showcase", "/tmp/shots" },
        { "--snapshot '/tmp/my shots'", CommandLineMode::snapshot, "--snapshot", "/tmp/my shots" },
        { "--server", CommandLineMode::server, "--server", "" },
        // precedence: the routing test wins over everything, the plug-in test over the
        // screenshot modes, whatever the order on the line
        { "--showcase /x --test-plugin Kars", CommandLineMode::testPlugin, "--test-plugin", "Kars" },
        { "--test-plugin Kars --test-routing", CommandLineMode::testRouting, "--test-routing", "" },
        // a switch counts only as a whole word
        { "--serverless", CommandLineMode::normal, "", "" },
        { "x--server", CommandLineMode::normal, "", "" },
    };

    for (const auto& c : cases)
    {
        // All rows share one loop, so this names the failing row's text in each failure.
        SCOPED_TRACE(c.commandLine);
        const auto request = CommandLineRequest::parse(c.commandLine);
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(request.switchName, juce::String(c.switchName));
        EXPECT_EQ(request.argument, juce::String(c.argument));
    }
}

TEST(CommandLine, SecondInstancesAndDisplays)
{
    // The lines holding a double dash pass, even one standing alone between words; the empty line
    // and the link do not.
    EXPECT_FALSE(CommandLineRequest::allowsSecondInstance(""));
    EXPECT_FALSE(CommandLineRequest::allowsSecondInstance("ensemblo://EN-abc"));
    EXPECT_TRUE(CommandLineRequest::allowsSecondInstance("--test-routing"));
    EXPECT_TRUE(CommandLineRequest::allowsSecondInstance("anything -- else"));

    // Normal and snapshot modes need a display; the routing test and the server do not.
    EXPECT_TRUE(CommandLineRequest::parse("").needsDisplay());
    EXPECT_TRUE(CommandLineRequest::parse("--snapshot /tmp/x").needsDisplay());
    EXPECT_FALSE(CommandLineRequest::parse("--test-routing").needsDisplay());
    EXPECT_FALSE(CommandLineRequest::parse("--server").needsDisplay());
}

} // namespace kt
