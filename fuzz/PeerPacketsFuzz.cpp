// The peer extension's messages on arbitrary bytes: the offer, report and table bodies, sealed
// control messages and direct datagrams as the server and a member receive them, and what the
// server and a member make of whatever bodies come out (through the real seal, with a key the
// target knows, so that the parsers and the state behind them see every body a bandmate could
// send). Nothing may read past the bytes given, crash, or hang.
//
// The first byte chooses what the rest is: 0 a control message's body, sealed and opened as the
// server and a member would; 1 a datagram as it arrives at a member's socket from anywhere;
// 2 a datagram as it arrives at the server's.

#include "net/PeerIntroducer.h"
#include "net/PeerLinks.h"
#include "net/PeerPackets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace kt;

PeerCrypto::Key fixedKey(uint8_t seed)
{
    PeerCrypto::Key k;
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = (uint8_t) (seed * 31 + i);
    return k;
}

// A member (id 1) with a bandmate (id 2) introduced, and a server with three members.
struct World
{
    PeerLinks links { [](const uint8_t*, int, const Endpoint&) {} };
    PeerIntroducer introducer;
    PeerCrypto::Key session = fixedKey(1), pair = fixedKey(2);

    World()
    {
        PeerCrypto::init();
        links.start(1, Endpoint::fromIPv4(0xcb007101, 47100));
        PeerTableBody t;
        PeerTableEntry e;
        e.peerId = 2;
        e.flags = PeerTableFlags::direct;
        e.pairKey = pair;
        e.candidates[0] = Endpoint::fromIPv4(0xcb00710c, 40000);
        e.candidateCount = 1;
        t.entries.push_back(e);
        links.applyTable(t, 0.0);
        for (uint16_t id = 1; id <= 3; ++id)
        {
            introducer.add(id, Endpoint::fromIPv4(0xcb007110 + id, 40000));
            PeerOfferBody o;
            o.directAllowed = id != 3;
            introducer.offer(id, o);
        }
    }

    void body(const uint8_t* data, int size)
    {
        ByteWriter body;
        body.bytes(data, size);
        for (const auto type : { PacketType::PeerOffer, PacketType::PeerReport, PacketType::PeerTable })
        {
            ByteWriter w;
            std::array<uint8_t, Wire::nonceSize> nonce {};
            buildSealed(w, type, 2, 9, session, PeerCrypto::Way::toServer, body,
                        type == PacketType::PeerOffer ? &nonce : nullptr);
            if (w.overflowed())
                continue;
            SealedHeader h;
            uint8_t opened[ByteWriter::capacity];
            if (!readSealedHeader(w.data(), w.size(), h))
                __builtin_trap(); // what the program itself seals must read back
            const int n = openSealed(w.data(), w.size(), h, session, PeerCrypto::Way::toServer, opened);
            if (n != size)
                __builtin_trap();
            ByteReader r(opened, n);
            if (type == PacketType::PeerOffer)
            {
                PeerOfferBody o;
                if (readBody(r, o))
                    introducer.offer(2, o);
            }
            else if (type == PacketType::PeerReport)
            {
                PeerReportBody rp;
                if (readBody(r, rp))
                    introducer.report(2, rp);
            }
            else
            {
                PeerTableBody t;
                if (readBody(r, t))
                {
                    links.applyTable(t, 1.0);
                    links.tick(2.0, 2000);
                }
            }
        }
        for (uint16_t id = 1; id <= 3; ++id)
        {
            ByteWriter w;
            writeBody(w, introducer.table(id)); // a table too long for a datagram is never sent
            (void) introducer.relays(id, 2);
        }
    }

    void atMember(const uint8_t* data, int size)
    {
        std::vector<uint8_t> d(data, data + size);
        uint16_t sender = 0;
        AudioHeader h;
        int payload = 0;
        if (links.receive(d.data(), size, 3.0, 3000, sender, h, payload) == PeerLinks::Received::audio
            && (payload < 0 || Wire::audioHeaderSize + payload > size))
            __builtin_trap();
        SealedHeader sh;
        uint8_t opened[ByteWriter::capacity];
        if (readSealedHeader(data, size, sh))
            openSealed(data, size, sh, session, PeerCrypto::Way::toMember, opened);
    }

    void atServer(const uint8_t* data, int size)
    {
        SealedHeader sh;
        uint8_t opened[ByteWriter::capacity];
        if (readSealedHeader(data, size, sh))
        {
            const auto key = PeerCrypto::sessionKey(sh.handshakeNonce, "Jam", "pw");
            openSealed(data, size, sh, key, PeerCrypto::Way::toServer, opened);
        }
    }
};

void writeSeedsIfAsked()
{
    const char* folder = std::getenv("ENSEMBLO_FUZZ_SEEDS");
    if (folder == nullptr)
        return;
    int n = 0;
    auto seed = [&](uint8_t mode, const uint8_t* bytes, int size)
    {
        const auto path = std::string(folder) + "/seed-" + std::to_string(++n);
        if (std::FILE* f = std::fopen(path.c_str(), "wb"))
        {
            std::fputc(mode, f);
            std::fwrite(bytes, 1, (size_t) size, f);
            std::fclose(f);
        }
    };
    PeerOfferBody offer;
    offer.directAllowed = true;
    offer.locals[0] = Endpoint::fromIPv4(0x0a000102, 40000);
    offer.localCount = 1;
    PeerReportBody report;
    report.entries = { { 1, InboundState::direct, 0, PeerReportFlags::asksCopies } };
    PeerTableBody table;
    PeerTableEntry e;
    e.peerId = 2;
    e.flags = PeerTableFlags::direct | PeerTableFlags::asksCopies;
    e.candidates[0] = Endpoint::fromIPv4(0xcb00710c, 40000);
    e.candidateCount = 1;
    e.theirState = InboundState::ready;
    table.entries.push_back(e);
    for (int i = 0; i < 3; ++i)
    {
        ByteWriter w;
        if (i == 0)
            writeBody(w, offer);
        else if (i == 1)
            writeBody(w, report);
        else
            writeBody(w, table);
        seed(0, w.data(), w.size());
    }
    const auto keys = PeerCrypto::pairKeys(fixedKey(2), 2, 1);
    uint8_t d[ByteWriter::capacity];
    const uint8_t payload[40] = { 1, 2, 3 };
    seed(1, d, writeDirectAudio(d, AudioHeader { 2, 100, 1, 1, 120, 0x80 }, payload, 40, keys.send));
    seed(1, d, writeProbe(d, 2, 1, 5, ProbeBody { 0, 1000, 0, 0 }, keys.send));
    std::exit(0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    writeSeedsIfAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1)
        return 0;
    const int n = (int) (size - 1 > 2048 ? 2048 : size - 1);
    switch (data[0] % 3)
    {
    case 0:
        world.body(data + 1, n);
        break;
    case 1:
        world.atMember(data + 1, n);
        break;
    default:
        world.atServer(data + 1, n);
        break;
    }
    return 0;
}
