/*
 * Tests ImpairmentSchedule, which gives each datagram a decision (drop, delay, duplicate) from a
 * seeded configuration, and NetSim, the UDP relay that applies those decisions between a client
 * and a server. The schedule tests call next with send times 2.5 ms apart and check the decisions
 * statistically or at known instants. The relay tests use real sockets on free ports and time the
 * traffic through the relay with nowUs.
 */
#include "NetSim.h"
#include "ImpairmentSchedule.h"

#include "net/ByteIO.h"
#include "net/Clock.h"

#include <gtest/gtest.h>

namespace kt::netsim
{

TEST(ImpairmentSchedule, TheSameSeedGivesTheSameNetwork)
{
    ImpairmentConfig c;
    c.seed = 42;
    c.delayMs = 10;
    c.jitterMs = 2;
    c.lossChance = 0.1;
    c.duplicateChance = 0.05;
    ImpairmentSchedule a(c), b(c);
    c.seed = 43;
    ImpairmentSchedule other(c);
    int differences = 0;
    for (int i = 0; i < 1000; ++i)
    {
        // Send times 0, 2.5, 5 ms and so on, the same for all three schedules.
        const auto da = a.next(i * 2.5), db = b.next(i * 2.5), dc = other.next(i * 2.5);
        ASSERT_EQ(da.drop, db.drop);
        ASSERT_EQ(da.delayMs, db.delayMs);
        ASSERT_EQ(da.duplicate, db.duplicate);
        differences += da.delayMs != dc.delayMs ? 1 : 0;
    }
    // With jitter, a seed of 43 must give another delay on more than 900 of 1000 datagrams.
    EXPECT_GT(differences, 900) << "another seed is another network";
}

TEST(ImpairmentSchedule, EachImpairmentDoesWhatItSays)
{
    const int n = 100000;
    // Builds a fresh schedule from the config and collects n decisions 2.5 ms apart, 250 s of
    // traffic, before handing them to check.
    auto run = [&](ImpairmentConfig c, auto&& check)
    {
        ImpairmentSchedule s(c);
        std::vector<Decision> d;
        for (int i = 0; i < n; ++i)
            d.push_back(s.next(i * 2.5));
        check(d);
    };

    ImpairmentConfig loss;
    loss.lossChance = 0.01;
    run(loss,
        [](const std::vector<Decision>& d)
        {
            const auto dropped = std::count_if(d.begin(), d.end(), [](auto& x) { return x.drop; });
            // 1% of 100000 is 1000 drops; the tolerance of 0.002 allows 800 to 1200.
            EXPECT_NEAR((double) dropped / (double) d.size(), 0.01, 0.002);
        });

    ImpairmentConfig bursts;
    bursts.burstChance = 0.002;
    bursts.burstLength = 5;
    run(bursts,
        [](const std::vector<Decision>& d)
        {
            int lossRun = 0, runs = 0;
            for (const auto& x : d)
            {
                if (x.drop)
                    ++lossRun;
                else if (lossRun > 0)
                {
                    // Bursts can follow each other, so a run of drops may be any multiple of 5; a
                    // run still open at the end is not checked.
                    EXPECT_EQ(lossRun % 5, 0) << "losses come in bursts of 5";
                    ++runs;
                    lossRun = 0;
                }
            }
            EXPECT_GT(runs, 100);
        });

    ImpairmentConfig jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 2;
    run(jitter,
        [](const std::vector<Decision>& d)
        {
            double previousArrival = -1;
            for (size_t i = 0; i < d.size(); ++i)
            {
                // A base of 20 ms with 2 ms of jitter never goes below 18 ms.
                EXPECT_GE(d[i].delayMs, 18.0);
                const double arrival = (double) i * 2.5 + d[i].delayMs;
                // Arrival is send time plus delay and must never decrease, so jitter alone never
                // reorders datagrams.
                ASSERT_GE(arrival, previousArrival) << "without reordering nothing overtakes";
                previousArrival = arrival;
            }
        });

    ImpairmentConfig spikes;
    spikes.delayMs = 5;
    spikes.spikeEveryMs = 2000;
    spikes.spikeMs = 20;
    run(spikes,
        [](const std::vector<Decision>& d)
        {
            // Datagram 800 is sent at 2000 ms, as a 20 ms stall begins: 5 + 20 = 25; 804 at 2010
            // ms has 10 ms of stall left, 15 in all; 810 at 2025 ms comes after it, only the base
            // 5.
            EXPECT_DOUBLE_EQ(d[800].delayMs, 25.0) << "sent as a stall starts: held for all of it";
            EXPECT_DOUBLE_EQ(d[804].delayMs, 15.0);
            EXPECT_DOUBLE_EQ(d[810].delayMs, 5.0);
        });
}

TEST(NetSim, RelaysBothWaysWithItsDelay)
{
    UdpSocket server, client;
    std::string error;
    ASSERT_TRUE(server.open(0, error));
    ASSERT_TRUE(client.open(0, error));

    ImpairmentConfig c;
    c.delayMs = 15;
    // The relay forwards to the server's port on the address given; the client sends to
    // sim.getEndpoint() instead of to the server.
    NetSim sim(c, Endpoint::fromIPv4(0x7f000001, server.localPort()));
    ASSERT_TRUE(sim.isRunning()) << sim.getError();

    ByteWriter w;
    w.u32(7);
    const double sent = (double) nowUs() * 0.001;
    client.send(w, sim.getEndpoint());

    uint8_t buffer[64];
    Endpoint from;
    ASSERT_EQ(server.receive(buffer, sizeof(buffer), from, 2000), 4);
    const double arrived = (double) nowUs() * 0.001;
    // One 15 ms delay, with 1 ms of slack for the clock.
    EXPECT_GE(arrived - sent, 14.0);

    // from is the relay's endpoint, so the answer takes the delay a second time.
    server.send(buffer, 4, from); // the answer goes back through the relay to the client
    ASSERT_EQ(client.receive(buffer, sizeof(buffer), from, 2000), 4);
    EXPECT_EQ(from, sim.getEndpoint());
    // Two delays, 30 ms, with the same slack.
    EXPECT_GE((double) nowUs() * 0.001 - sent, 29.0);
    EXPECT_EQ(sim.getCounters().forwarded.load(), 2);
}

TEST(NetSim, LosesWhatTheScheduleLoses)
{
    UdpSocket server, client;
    std::string error;
    ASSERT_TRUE(server.open(0, error));
    ASSERT_TRUE(client.open(0, error));
    ImpairmentConfig c;
    c.seed = 7;
    c.lossChance = 0.5;
    NetSim sim(c, Endpoint::fromIPv4(0x7f000001, server.localPort()));
    std::FILE* log = std::tmpfile();
    sim.setLog(log);

    // Each datagram carries its index; the receive loop below ends after 300 ms without one.
    for (int i = 0; i < 400; ++i)
        client.send(&i, sizeof(i), sim.getEndpoint());
    int received = 0;
    uint8_t buffer[64];
    Endpoint from;
    while (server.receive(buffer, sizeof(buffer), from, 300) > 0)
        ++received;
    // Every datagram is either received or counted as dropped; half of 400 is 200, checked within
    // 140 to 260.
    EXPECT_EQ(received + sim.getCounters().dropped.load(), 400);
    EXPECT_GT(received, 140);
    EXPECT_LT(received, 260);
    // Stopped first, so the log is checked only once the relay is done with it.
    sim.stop();
    EXPECT_GT(std::ftell(log), 0) << "a line per datagram";
    std::fclose(log);
}

} // namespace kt::netsim
