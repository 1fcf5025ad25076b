#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <tuple>
#include <unistd.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

std::string netns(pid_t pid)
{
    char target[128] = {};
    const auto path = pid > 0 ? "/proc/" + std::to_string(pid) + "/ns/net" : std::string("/proc/self/ns/net");
    const auto n = ::readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, (size_t) n) : std::string();
}

int run(std::vector<std::string> args)
{
    return test::TestProcess::run(std::move(args), 10s);
}

// One end of a veth pair into a process's network, with an address, up, and routes for
// broadcast and multicast.
bool wire(const std::string& link, pid_t pid, const std::string& address)
{
    const auto in = [pid](std::vector<std::string> command)
    {
        command.insert(command.begin(), { "nsenter", "-t", std::to_string(pid), "-n" });
        return run(command) == 0;
    };
    return run({ "ip", "link", "set", link, "netns", std::to_string(pid) }) == 0
           && in({ "ip", "addr", "add", address + "/24", "broadcast", "+", "dev", link })
           && in({ "ip", "link", "set", link, "up" }) && in({ "ip", "link", "set", "lo", "up" })
           && in({ "ip", "route", "add", "224.0.0.0/4", "dev", link });
}
} // namespace

// Two hosts, each in a network of its own joined by a veth pair: one advertises its server, the
// other lists it within 3 s and resolves its name typed in another case; advertisements that are no
// use (bad ports, no name, no address, garbage, oversized) are not listed.
TEST(LanDiscovery, AServerAdvertisedInOneNetworkIsFoundInTheOther)
{
    test::TempDir dir;
    test::TestProcess::Options a, b;
    a.args = { "unshare", "--net", "--", LAN_HOST, "advertise", "band room", "47123", "10", "bogus" };
    a.outputFile = dir.path() + "/advertiser.txt";
    b.args = { "unshare", "--net", "--", LAN_HOST, "find", "Band Room", "8" };
    b.outputFile = dir.path() + "/finder.txt";
    test::TestProcess advertiser(a), finder(b);
    ASSERT_TRUE(advertiser.started());
    ASSERT_TRUE(finder.started());

    // both are in networks of their own once unshare has run
    const auto ours = netns(0);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const auto na = netns(advertiser.getPid()), nb = netns(finder.getPid());
            return !na.empty() && !nb.empty() && na != ours && nb != ours && na != nb;
        },
        10s))
        << "unshare --net did not give the hosts networks of their own";

    const auto suffix = std::to_string(::getpid() % 100000);
    const auto left = "vla" + suffix, right = "vlb" + suffix;
    ASSERT_EQ(run({ "ip", "link", "add", left, "type", "veth", "peer", "name", right }), 0);
    ASSERT_TRUE(wire(left, advertiser.getPid(), "10.77.0.1"));
    ASSERT_TRUE(wire(right, finder.getPid(), "10.77.0.2"));
    const double wired = juce::Time::getMillisecondCounterHiRes();

    const auto code = finder.waitForExit(15s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << finder.output() << advertiser.output();
    const auto seenAfter = (juce::Time::getMillisecondCounterHiRes() - wired) / 1000.0;
    const auto output = juce::String(finder.output());
    EXPECT_TRUE(output.contains("address 10.77.0.2")) << output;
    EXPECT_TRUE(output.contains("seen band room 10.77.0.1 47123")) << output;
    EXPECT_TRUE(output.contains("resolved band room 10.77.0.1 47123")) << output;
    // advertisements with bad ports, without a name or address, or not readable are left out
    const auto listed = juce::StringArray::fromLines(output);
    int listedCount = 0;
    for (const auto& line : listed)
        listedCount += line.startsWith("listed ");
    EXPECT_EQ(listedCount, 1) << output;
    EXPECT_LT(seenAfter, 3.0 + 1.0) << "listed within 3 s (plus the time to resolve)";
    advertiser.signal(SIGTERM);
}

// With two interfaces, the local address is the one on the interface that carries the default
// route, not the first one found.
TEST(LanDiscovery, TheLocalAddressFollowsTheDefaultRoute)
{
    test::TempDir dir;
    const auto flag = dir.path() + "/wired";
    test::TestProcess::Options o;
    o.args = { "unshare", "--net", "--", LAN_HOST, "address", flag };
    o.outputFile = dir.path() + "/host.txt";
    test::TestProcess host(o);
    ASSERT_TRUE(host.started());
    const auto ours = netns(0);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const auto theirs = netns(host.getPid());
            return !theirs.empty() && theirs != ours;
        },
        10s));

    // two veth pairs made inside the host's own network
    const auto in = [&](std::vector<std::string> command)
    {
        command.insert(command.begin(), { "nsenter", "-t", std::to_string(host.getPid()), "-n" });
        return run(command);
    };
    for (const auto& [name, peer, address] : { std::tuple { "first", "first-p", "10.1.0.2/24" },
                                               std::tuple { "second", "second-p", "10.2.0.2/24" } })
    {
        ASSERT_EQ(in({ "ip", "link", "add", name, "type", "veth", "peer", "name", peer }), 0);
        ASSERT_EQ(in({ "ip", "addr", "add", address, "dev", name }), 0);
        ASSERT_EQ(in({ "ip", "link", "set", name, "up" }), 0);
        ASSERT_EQ(in({ "ip", "link", "set", peer, "up" }), 0);
    }
    ASSERT_EQ(in({ "ip", "route", "add", "default", "via", "10.2.0.1", "dev", "second", "onlink" }), 0);
    juce::File(flag).create();

    ASSERT_TRUE(host.waitForExit(15s).has_value());
    EXPECT_NE(host.output().find("local 10.2.0.2"), std::string::npos) << host.output();
}

} // namespace kt
