// One host of the local-network discovery test, run inside a network namespace of its own:
//   lan_host advertise NAME PORT SECONDS [bogus]
//                                          advertises a server for that long (with "bogus", also
//                                          advertisements that are no use: bad ports, no name,
//                                          garbage)
//   lan_host find TYPED SECONDS            prints the servers it sees ("seen NAME ADDRESS PORT")
//                                          until one matches, then how TYPED resolves
//                                          ("resolved NAME ADDRESS PORT"); exit 1 if none shows up
//   lan_host address FLAG                  once the file FLAG exists, prints "local ADDRESS"
// The first two first wait (up to 10 s) for the namespace's interface to get its address.

#include "discovery/PortMapper.h"
#include "discovery/ServerLocator.h"
#include "net/Endpoint.h"
#include "net/UdpSocket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode = argv[1];

    if (mode == "address")
    {
        const juce::File flag(juce::String::fromUTF8(argv[2]));
        for (int i = 0; i < 200 && !flag.exists(); ++i)
            juce::Thread::sleep(50);
        std::printf("local %s\n", kt::PortMapper::getLocalIPv4().toRawUTF8());
        return 0;
    }

    for (int i = 0; i < 200 && kt::PortMapper::getLocalIPv4() == "127.0.0.1"; ++i)
        juce::Thread::sleep(50);
    std::printf("address %s\n", kt::PortMapper::getLocalIPv4().toRawUTF8());
    std::fflush(stdout);

    if (mode == "advertise" && argc >= 5)
    {
        kt::ServerLocator locator(0);
        locator.startAdvertising(juce::String::fromUTF8(argv[2]), std::atoi(argv[3]));
        const bool bogus = argc >= 6 && juce::String(argv[5]) == "bogus";
        kt::UdpSocket socket;
        std::string error;
        if (bogus && socket.open(0, error))
        {
            const int yes = 1;
            setsockopt(socket.nativeHandle(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes));
        }
        const auto me = kt::PortMapper::getLocalIPv4();
        const auto broadcast =
            kt::Endpoint::resolve(me.upToLastOccurrenceOf(".", true, false).toStdString() + "255",
                                  kt::ServerLocator::broadcastPort);
        const char* const wrong[] = {
            "<com.kiptune.server.v1 id='b1' name='zero port' address='%s' port='0'/>",
            "<com.kiptune.server.v1 id='b2' name='huge port' address='%s' port='70000'/>",
            "<com.kiptune.server.v1 id='b3' name='negative port' address='%s' port='-5'/>",
            "<com.kiptune.server.v1 id='b4' name='   ' address='%s' port='47001'/>",
            "<com.kiptune.server.v1 id='b5' address='%s' port='47002'/>",
            "<com.kiptune.server.v1 id='b6' name='no address' address='nowhere' port='47003'/>",
            "garbage %s \x01\x02 not xml at all",
        };
        for (int i = 0; i < std::atoi(argv[4]) * 5; ++i)
        {
            if (bogus && socket.isOpen())
            {
                for (const char* w : wrong)
                {
                    const auto text = juce::String::formatted(w, me.toRawUTF8());
                    socket.send(text.toRawUTF8(), text.getNumBytesAsUTF8(), broadcast);
                }
                const std::string oversized = "<com.kiptune.server.v1 id='b7' name='" + std::string(3000, 'x')
                                              + "' address='" + me.toStdString() + "' port='47004'/>";
                socket.send(oversized.data(), oversized.size(), broadcast);
            }
            juce::Thread::sleep(200);
        }
        return 0;
    }

    if (mode == "find")
    {
        const auto typed = juce::String::fromUTF8(argv[2]);
        kt::ServerLocator locator;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + std::atoi(argv[3]) * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            const auto servers = locator.getLanServers();
            for (const auto& s : servers)
                std::printf("seen %s %s %d\n", s.name.toRawUTF8(), s.address.toRawUTF8(), s.port);
            std::fflush(stdout);
            const bool theOne = std::any_of(servers.begin(), servers.end(),
                                            [&](const auto& s) { return s.name.equalsIgnoreCase(typed); });
            if (theOne)
            {
                juce::Thread::sleep(1000); // anything else that is going to show up has done so
                for (const auto& s : locator.getLanServers())
                    std::printf("listed %s %s %d\n", s.name.toRawUTF8(), s.address.toRawUTF8(), s.port);
                const auto r = locator.resolve(typed, {});
                std::printf("resolved %s %s %d\n", r.server.name.toRawUTF8(), r.server.address.toRawUTF8(),
                            r.server.port);
                return r.ok ? 0 : 1;
            }
            juce::Thread::sleep(100);
        }
        return 1;
    }
    return 2;
}
