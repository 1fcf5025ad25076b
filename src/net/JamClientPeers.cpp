// The jam client's direct paths to its bandmates (the peer extension): the offer to the server,
// its tables, the reports back, direct datagrams, and the routes the audio thread sends by.

#include "net/JamClient.h"

#include <algorithm>

namespace kt
{
namespace
{
constexpr double offerEveryMs = 500.0; ///< until the server answers
constexpr double offerForMs = 10000.0; ///< a server that has not answered by then does not know the extension
constexpr double offerRefreshMs = 5000.0;    ///< once it has
constexpr double reportEveryMs = 1000.0;     ///< besides at every change
constexpr double copiesAskedForMs = 30000.0; ///< copies are asked for this long after a frame went missing
} // namespace

void JamClient::resetPeers()
{
    links.stop();
    haveSessionKey = false;
    sealedOut = tableIn = 0;
    offeredDirect = false;
    lastOfferMs = lastReportMs = -1e9;
    offersLeft = 0;
    reportDue = false;
    lastReport.clear();
    for (auto& a : arrivals)
        a.reset();
    lostSeen.fill(0);
    lastLossMs.fill(-1e9);
    directFramesSeen.fill(0);
    peerExtension = false;
    for (auto& d : slotDirect)
        d = false;
    for (auto& r : slotRoundTrip)
        r = -1.0f;
    publishedRoutes = {};
    routes.publish(publishedRoutes);
}

void JamClient::startPeers()
{
    const auto [p, name] = paramsAndServerName();
    // the server makes the same key from the nonce the Auth answered, its name and the password
    handshakeNonce = nonce;
    sessionKey = PeerCrypto::sessionKey(handshakeNonce, name.toStdString(), p.password.toStdString());
    haveSessionKey = true;
    links.setTiming(peerTiming);
    links.start(memberId.load(), server);
    offeredDirect = connectDirectly.load();
    connectedMs = nowMs();
    sendOffer(connectedMs);
}

void JamClient::sendOffer(double now)
{
    PeerOfferBody offer;
    offer.directAllowed = offeredDirect;
    if (offeredDirect && localEndpoints)
        for (const auto& e : localEndpoints(socket.localPort()))
            if (e.usable() && offer.localCount < PeerWire::maxLocalEndpoints)
                offer.locals[(size_t) offer.localCount++] = e;
    ByteWriter body;
    writeBody(body, offer);
    ByteWriter w;
    buildSealed(w, PacketType::PeerOffer, memberId.load(), ++sealedOut, sessionKey, PeerCrypto::Way::toServer,
                body, &handshakeNonce);
    sendPacket(w);
    lastOfferMs = now;
}

void JamClient::sendReport(double now)
{
    PeerReportBody report;
    const auto s = getEncoderSettings();
    report.codec = (uint8_t) s.codec;
    report.channels = (uint8_t) s.channels;
    report.entries = lastReport;
    ByteWriter body;
    writeBody(body, report);
    ByteWriter w;
    buildSealed(w, PacketType::PeerReport, memberId.load(), ++sealedOut, sessionKey,
                PeerCrypto::Way::toServer, body);
    sendPacket(w);
    lastReportMs = now;
}

void JamClient::handleTable(const uint8_t* data, int size, double now)
{
    SealedHeader h;
    uint8_t body[ByteWriter::capacity];
    if (!haveSessionKey || !readSealedHeader(data, size, h) || h.type != PacketType::PeerTable
        || h.memberId != memberId.load() || h.counter <= tableIn)
        return;
    const int length = openSealed(data, size, h, sessionKey, PeerCrypto::Way::toMember, body);
    PeerTableBody table;
    ByteReader r(body, std::max(length, 0));
    if (length < 0 || !readBody(r, table))
        return;
    tableIn = h.counter;
    peerExtension = true;
    relayNeeded = (table.flags & PeerTableFlags::relayNeeded) != 0;
    if (!connectDirectly.load())
        for (auto& e : table.entries)
            e.flags &=
                (uint8_t) ~PeerTableFlags::direct; // nothing direct while the player keeps to the server
    links.applyTable(table, now);
    publishRoutes();
}

void JamClient::handleDirect(uint8_t* data, int size, double now)
{
    uint16_t sender = 0;
    AudioHeader h;
    int payload = 0;
    const auto got = links.receive(data, size, now, clockUs(), sender, h, payload);
    rejectedDirect.store(links.rejected(), std::memory_order_relaxed);
    if (got != PeerLinks::Received::audio || h.senderId != sender)
        return;
    const int slot = slotOf(sender);
    if (slot >= 0)
        deliverAudio(slot, h, data + Wire::audioHeaderSize, payload, now);
}

void JamClient::peerWork(double now)
{
    if (!haveSessionKey)
        return;

    const bool wantDirect = connectDirectly.load();
    if (wantDirect != offeredDirect)
    {
        // The player changed their mind: the server hears it at once (three times, in case one
        // is lost); turning direct paths off forgets them here at once too.
        offeredDirect = wantDirect;
        offersLeft = 3;
        if (!wantDirect)
            links.stop();
    }
    const double sinceOffer = now - lastOfferMs;
    if (offersLeft > 0)
    {
        --offersLeft;
        sendOffer(now);
    }
    else if (peerExtension.load() ? sinceOffer > offerRefreshMs
                                  : sinceOffer > offerEveryMs && now - connectedMs < offerForMs)
        sendOffer(now);
    if (!peerExtension.load())
        return;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const int id = slotIds[(size_t) slot].load(std::memory_order_relaxed);
        const auto sent = directFramesSent[(size_t) slot].load(std::memory_order_relaxed);
        if (id >= 0 && sent != directFramesSeen[(size_t) slot])
            links.noteAudioSent((uint16_t) id, now);
        directFramesSeen[(size_t) slot] = sent;
    }
    if (wantDirect)
        links.tick(now, clockUs());

    // what this player tells the server: how each bandmate's stream reaches it, and the copies it
    // asks for (frames of that bandmate went missing in the last half minute)
    std::vector<PeerReportEntry> entries;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const int id = slotIds[(size_t) slot].load(std::memory_order_relaxed);
        if (id < 0)
            continue;
        const int lost = arrivals[(size_t) slot].lostFrames();
        if (lost != lostSeen[(size_t) slot])
        {
            lostSeen[(size_t) slot] = lost;
            lastLossMs[(size_t) slot] = now;
        }
        PeerReportEntry e;
        e.peerId = (uint16_t) id;
        e.state = links.inbound(e.peerId);
        e.candidate = links.heardCandidate(e.peerId);
        e.flags = now - lastLossMs[(size_t) slot] < copiesAskedForMs ? PeerReportFlags::asksCopies : 0;
        const bool direct = e.state == InboundState::direct;
        if (direct && !slotDirect[(size_t) slot].load())
            buffers[(size_t) slot]->notePathChange(); // the stream comes the short way now
        slotDirect[(size_t) slot] = direct;
        slotRoundTrip[(size_t) slot] = links.roundTripMs(e.peerId);
        if (e.state != InboundState::none || e.flags != 0)
            entries.push_back(e);
    }
    const auto same = [](const PeerReportEntry& a, const PeerReportEntry& b) {
        return a.peerId == b.peerId && a.state == b.state && a.candidate == b.candidate && a.flags == b.flags;
    };
    if (entries.size() != lastReport.size()
        || !std::equal(entries.begin(), entries.end(), lastReport.begin(), same))
    {
        lastReport = std::move(entries);
        // a change is told at once, twice (the server acts on it: relaying starts or stops)
        sendReport(now);
        sendReport(now);
    }
    else if (now - lastReportMs > reportEveryMs)
        sendReport(now);

    publishRoutes();
}

void JamClient::publishRoutes()
{
    SendRoutes r;
    r.extension = peerExtension.load();
    const bool copiesOn = sendPrevious.load(std::memory_order_relaxed);
    const auto readers = previousReaders.load(std::memory_order_relaxed);
    const auto askers = askingReaders.load(std::memory_order_relaxed);
    bool relayed = relayNeeded, serverCopies = false, anyBandmate = false;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const int id = slotIds[(size_t) slot].load(std::memory_order_relaxed);
        if (id < 0)
            continue;
        anyBandmate = true;
        const auto route = links.route((uint16_t) id);
        const uint32_t bit = 1u << slot;
        // a bandmate that asks for copies gets them when it asked; one that reads them without
        // asking (an earlier program) always
        const bool wants = copiesOn && (readers & bit) != 0 && ((askers & bit) == 0 || route.asksCopies);
        auto& p = r.peers[(size_t) slot];
        p.peerId = (uint16_t) id;
        if (route.direct && offeredDirect)
        {
            p.direct = true;
            p.to = route.to;
            p.keys = route.keys;
            p.copies = wants;
        }
        if (!(p.direct && route.theirState == InboundState::direct))
        {
            relayed = true; // this bandmate takes the stream from the server
            serverCopies = serverCopies || wants;
        }
    }
    // Alone (as far as this client knows yet), the stream still goes to the server: a bandmate who
    // joins hears it from the first frame the server relays, not only once this client has heard
    // of them.
    r.toServer = relayed || !anyBandmate;
    r.serverCopies = serverCopies;
    const auto same = [](const SendRoutes& a, const SendRoutes& b)
    {
        if (a.extension != b.extension || a.toServer != b.toServer || a.serverCopies != b.serverCopies)
            return false;
        for (int i = 0; i < numSlots; ++i)
        {
            const auto &x = a.peers[i], &y = b.peers[i];
            if (x.peerId != y.peerId || x.direct != y.direct || x.copies != y.copies || x.to != y.to
                || x.keys.cipher != y.keys.cipher || x.keys.mac != y.keys.mac)
                return false;
        }
        return true;
    };
    if (!same(r, publishedRoutes))
    {
        publishedRoutes = r;
        routes.publish(r);
    }
}

} // namespace kt
