#include "net/JamServer.h"
#include "text/OutsideText.h"

#include "net/Clock.h"
#include "net/RealtimeScheduling.h"

namespace kt
{
namespace
{
constexpr const char* closedNotice = "The host closed the server.";
constexpr const char* versionMismatch =
    "Version mismatch - please update Ensemblo to the same version as the host.";
constexpr const char* lockedOut = "Too many wrong passwords. Try again in a minute.";
constexpr const char* wrongPassword = "Wrong password.";

std::string utf8(const juce::String& s)
{
    return s.toStdString();
}

// The first characters of a name or a chat line from the network; malformed bytes become U+FFFD
// before the framework counts characters.
juce::String firstChars(const std::string& text, int count)
{
    return OutsideText::lenient(text.data(), text.size()).substring(0, count);
}

} // namespace

JamServer::JamServer() : juce::Thread("Ensemblo Server"), clockUs(&nowUs)
{
}

JamServer::~JamServer()
{
    stop();
}

bool JamServer::start(const Config& c, juce::String& error)
{
    stop();
    config = c;
    config.maxPlayers = juce::jlimit(1, maxRelayTargets, config.maxPlayers);

    if (config.name.trim().isEmpty())
    {
        error = "Please give your server a name.";
        return false;
    }

    std::string socketError;
    if (!socket.open(config.port, socketError))
    {
        error = juce::String(socketError);
        return false;
    }
    socket.setReceiveTimeout(idleWaitMs);

    clients.clear();
    introducer.clear();
    failures.clear();
    answers.clear();
    nonces = ChallengeNonce(ChallengeNonce::freshSecret(), pendingTimeoutMs); // earlier Challenges die here
    bpm = 120.0f;
    beatsPerBar = 4;
    running = false;
    startUs = 0;
    tempoVersion = 1;
    membersDirty = false;
    lastListMs = lastHousekeepingMs = 0.0;
    closing = false;

    startThread(juce::Thread::Priority::highest);
    return true;
}

void JamServer::stop()
{
    if (isThreadRunning())
    {
        // The thread sends the closing notices itself as it exits: the member list is its own.
        closing = true;
        signalThreadShouldExit();
        ringWakeUp();
        stopThread(2000);
    }
    socket.close();
    clients.clear();
    introducer.clear();
    relayKbps = 0.0;
    closing = false;
}

void JamServer::ringWakeUp() noexcept
{
    // One byte to the server's own port ends its wait; it is no packet and is dropped.
    const int port = socket.localPort();
    if (port <= 0)
        return;
    UdpSocket bell;
    std::string error;
    if (bell.open(0, error))
    {
        const uint8_t ring = 0;
        bell.send(&ring, 1, Endpoint::fromIPv4(0x7f000001, port));
    }
}

void JamServer::run()
{
    askForRealtimeScheduling();
    // Datagrams are read in batches: one system call sleeps until the first of a tick's frames
    // comes and takes every other one already waiting, a second relays each to the band. An idle
    // server wakes only when the receive time-out passes (stop() wakes it with a datagram).
    constexpr int batch = 16;
    auto datagrams = std::make_unique<UdpSocket::Datagram[]>(batch);

    while (!threadShouldExit())
    {
        for (bool wait = true;; wait = false)
        {
            const int n = socket.receiveMany(datagrams.get(), batch, wait);
            if (n < 0)
                juce::Thread::sleep(5);
            const double arrival = nowMs();
            // A datagram longer than the format allows is nobody's packet: it is dropped whole,
            // never relayed cut down.
            for (int i = 0; i < n; ++i)
                if (auto& d = datagrams[(size_t) i]; d.size > 0 && !d.cut && d.size <= ByteWriter::capacity)
                    handlePacket(d.bytes, d.size, d.from, arrival);
            if (n < batch)
                break;
        }

        const double now = nowMs();
        for (size_t i = clients.size(); i-- > 0;)
        {
            const auto& c = clients[i];
            if (now - c.lastHeardMs > joinedTimeoutMs)
            {
                removeClient(i, "timed out");
                membersDirty = true;
            }
        }

        const bool listDue = now - lastListMs > 1000.0;
        if (membersDirty || listDue)
        {
            sendMembers();
            membersDirty = false;
            if (listDue)
            {
                broadcastTempo();
                tablesDirty = true; // the tables go out every second too, with the member list
            }
            lastListMs = now;
        }
        if (tablesDirty)
        {
            sendTables();
            tablesDirty = false;
        }

        if (now - lastHousekeepingMs > 1000.0)
        {
            if (lastHousekeepingMs > 0.0)
                relayKbps.store((double) relayedBytes * 8.0 / (now - lastHousekeepingMs),
                                std::memory_order_relaxed);
            relayedBytes = 0;
            lastHousekeepingMs = now;
            failures.erase(std::remove_if(failures.begin(), failures.end(),
                                          [now](const Failure& f) { return f.untilMs < now; }),
                           failures.end());
        }
    }

    if (closing.load())
        for (const auto& c : clients)
            reject(c.endpoint, closedNotice);
}

JamServer::Client* JamServer::findMember(const Endpoint& e)
{
    for (auto& c : clients)
        if (c.endpoint == e)
            return &c;
    return nullptr;
}

bool JamServer::isLockedOut(uint32_t address, double now) const
{
    for (const auto& f : failures)
        if (f.address == address && f.count >= lockOutAfterFailures && f.untilMs > now)
            return true;
    return false;
}

void JamServer::countWrongPassword(uint32_t address, double now)
{
    for (auto& f : failures)
        if (f.address == address)
        {
            ++f.count;
            f.untilMs = now + lockOutMs;
            return;
        }
    if ((int) failures.size() >= maxFailureRecords)
        failures.erase(std::min_element(failures.begin(), failures.end(),
                                        [](const Failure& a, const Failure& b)
                                        { return a.untilMs < b.untilMs; }));
    failures.push_back({ address, 1, now + lockOutMs });
}

void JamServer::removeClient(size_t index, const char* why)
{
    const auto c = clients[index];
    clients.erase(clients.begin() + (long) index);
    introducer.remove(c.id);
    tablesDirty = true;
    if (onMembershipChange)
        onMembershipChange(c.name + " (member " + juce::String(c.id) + ") left: " + why);
}

void JamServer::sendTo(const Endpoint& to, const ByteWriter& w)
{
    socket.send(w, to);
}

void JamServer::reject(const Endpoint& to, const juce::String& reason)
{
    ByteWriter w;
    buildPacket(w, PacketType::Reject, RejectPacket { utf8(reason) });
    sendTo(to, w);
}

void JamServer::sendTempoTo(const Endpoint& to)
{
    ByteWriter w;
    buildPacket(
        w, PacketType::Tempo,
        TempoPacket { bpm, (uint8_t) beatsPerBar, (uint8_t) (running ? 1 : 0), startUs, tempoVersion });
    sendTo(to, w);
}

void JamServer::broadcastTempo()
{
    for (const auto& c : clients)
        sendTempoTo(c.endpoint);
}

void JamServer::sendMembers()
{
    MembersPacket list;
    for (const auto& c : clients)
        list.members.push_back(
            { c.id, utf8(c.name), utf8(c.instrument), c.pingMs, c.latencyMs, c.codec, c.channels });
    list.serverName = utf8(config.name);

    // Built once; the same bytes go to everybody. A list too long for one datagram is not sent.
    ByteWriter w;
    buildPacket(w, PacketType::Members, list);
    for (const auto& c : clients)
        sendTo(c.endpoint, w);
}

void JamServer::sendTables()
{
    for (auto& c : clients)
    {
        if (!c.haveSessionKey || !introducer.speaks(c.id))
            continue;
        ByteWriter body;
        writeBody(body, introducer.table(c.id));
        ByteWriter w;
        buildSealed(w, PacketType::PeerTable, c.id, ++c.sealedOut, c.sessionKey, PeerCrypto::Way::toMember,
                    body);
        sendTo(c.endpoint, w);
    }
}

void JamServer::handleSealed(const uint8_t* data, int size, const Endpoint& from, double now)
{
    SealedHeader h;
    auto* c = findMember(from);
    if (c == nullptr || !readSealedHeader(data, size, h) || h.memberId != c->id || h.counter <= c->sealedIn)
        return;
    uint8_t body[ByteWriter::capacity];
    int length = -1;
    if (c->haveSessionKey)
        length = openSealed(data, size, h, c->sessionKey, PeerCrypto::Way::toServer, body);
    else if (h.type == PacketType::PeerOffer && nonces.isGood(h.handshakeNonce, from, now))
    {
        // The member's first offer: its session key comes from a nonce this server made for this
        // endpoint in the last seconds, and only a player who knows the password can seal with it.
        const auto key = PeerCrypto::sessionKey(h.handshakeNonce, utf8(config.name), utf8(config.password));
        length = openSealed(data, size, h, key, PeerCrypto::Way::toServer, body);
        if (length >= 0)
        {
            c->sessionKey = key;
            c->haveSessionKey = true;
        }
    }
    if (length < 0)
        return; // not sealed by this member: dropped without an answer
    c->sealedIn = h.counter;
    c->lastHeardMs = now;

    ByteReader r(body, length);
    if (h.type == PacketType::PeerOffer)
    {
        PeerOfferBody offer;
        if (!readBody(r, offer))
            return;
        // the first offer is answered at once: the table tells the member this server knows the
        // extension
        const bool first = !introducer.speaks(c->id);
        if (introducer.offer(c->id, offer) || first)
            tablesDirty = true;
    }
    else if (h.type == PacketType::PeerReport)
    {
        PeerReportBody report;
        if (!readBody(r, report))
            return;
        if (introducer.report(c->id, report))
            tablesDirty = true;
        const bool valid =
            report.codec >= 1 && report.codec <= 3 && (report.channels == 1 || report.channels == 2);
        if (valid && (report.codec != c->codec || report.channels != c->channels))
        {
            // the member's audio may no longer come this way: its own word for its format
            c->codec = report.codec;
            c->channels = report.channels;
            membersDirty = true;
        }
    }
}

void JamServer::handlePacket(uint8_t* data, int size, const Endpoint& from, double now)
{
    if (isAudioDatagram(data, size))
    {
        relayAudio(data, size, from, now);
        return;
    }
    if (size >= Wire::headerSize
        && (data[4] == (uint8_t) PacketType::PeerOffer || data[4] == (uint8_t) PacketType::PeerReport))
    {
        handleSealed(data, size, from, now);
        return;
    }

    ByteReader r(data, size);
    uint8_t type = 0;
    if (!readPacketType(r, type))
        return;

    switch ((PacketType) type)
    {
    case PacketType::Hello:
        handleHello(r, from, now);
        break;

    case PacketType::Auth:
        handleAuth(r, from, now);
        break;

    case PacketType::Bye:
        for (size_t i = 0; i < clients.size(); ++i)
            if (clients[i].endpoint == from)
            {
                removeClient(i, "said goodbye");
                membersDirty = true;
                break;
            }
        break;

    case PacketType::Ping:
    {
        auto* c = findMember(from);
        if (c == nullptr)
            return;
        uint8_t sendTime[8];
        r.raw(sendTime, 8);
        const float ping = r.f32();
        const float latency = r.f32();
        if (!r.ok())
            return;
        c->lastHeardMs = now;
        if (std::abs(ping - c->pingMs) > 1.0f || std::abs(latency - c->latencyMs) > 1.0f)
            membersDirty = true;
        c->pingMs = ping;
        c->latencyMs = latency;

        ByteWriter w;
        beginPacket(w, PacketType::Pong);
        w.bytes(sendTime, 8);
        w.i64(clockUs());
        sendTo(from, w);
        break;
    }

    case PacketType::Chat:
    {
        auto* c = findMember(from);
        if (c == nullptr)
            return;
        ChatPacket chat;
        if (!readBody(r, chat) || chat.text.empty())
            return;
        chat.senderId = c->id;
        chat.text = utf8(firstChars(chat.text, maxChatChars));
        ByteWriter w;
        buildPacket(w, PacketType::Chat, chat);
        for (const auto& member : clients)
            sendTo(member.endpoint, w);
        break;
    }

    case PacketType::SetTempo:
    {
        auto* c = findMember(from);
        if (c == nullptr)
            return;
        SetTempoPacket t;
        // A tempo that is not a number would reach every click: such a request is dropped.
        if (!readBody(r, t) || !std::isfinite(t.bpm))
            return;
        const bool run = t.running != 0;
        if (run && !running)
            startUs = clockUs() + 150000;
        bpm = juce::jlimit(30.0f, 300.0f, t.bpm);
        beatsPerBar = juce::jlimit(1, 16, (int) t.beatsPerBar);
        running = run;
        ++tempoVersion;
        broadcastTempo();
        break;
    }

    case PacketType::Challenge:
    case PacketType::Welcome:
    case PacketType::Reject:
    case PacketType::Pong:
    case PacketType::Members:
    case PacketType::AudioFrame:
    case PacketType::Tempo:
    case PacketType::PeerOffer:
    case PacketType::PeerTable:
    case PacketType::PeerReport:
    case PacketType::DirectProbe:
    case PacketType::DirectAudio:
    default:
        break;
    }
}

void JamServer::handleHello(ByteReader& r, const Endpoint& from, double now)
{
    HelloPacket hello;
    if (!readBody(r, hello))
        return;

    // Whatever the answer would be, an address that has had its share of answers gets none.
    if (!answers.take(from.ipv4(), now))
        return;

    if (hello.version != Wire::protocolVersion)
    {
        reject(from, versionMismatch);
        return;
    }

    const auto requested = OutsideText::lenient(hello.serverName.data(), hello.serverName.size());
    if (requested.isNotEmpty() && !requested.equalsIgnoreCase(config.name))
    {
        reject(from, "This server is called " + config.name.quoted() + ", not " + requested.quoted() + ".");
        return;
    }

    if (isLockedOut(from.ipv4(), now))
    {
        reject(from, lockedOut);
        return;
    }

    // Nothing is stored: the nonce itself says whom it was made for and when. A member's Hello
    // gets a Challenge too, and stays a member.
    ByteWriter w;
    buildPacket(w, PacketType::Challenge, ChallengePacket { nonces.make(from, now), utf8(config.name) });
    sendTo(from, w);
}

void JamServer::handleAuth(ByteReader& r, const Endpoint& from, double now)
{
    AuthPacket auth;
    if (!readBody(r, auth))
        return;

    if (auto* member = findMember(from))
    {
        // The first Welcome was lost: the same answer again.
        ByteWriter w;
        buildPacket(w, PacketType::Welcome, WelcomePacket { member->id, utf8(config.name) });
        sendTo(from, w);
        return;
    }

    // An Auth that does not answer a Challenge this server sent to this endpoint in the last
    // ten seconds belongs to no handshake: ignored, as a stranger's would be.
    if (!nonces.isGood(auth.nonce, from, now))
        return;

    // The lock-out holds at every guess, however many handshakes were opened before it began.
    if (isLockedOut(from.ipv4(), now))
    {
        reject(from, lockedOut);
        return;
    }

    if (auth.proof != passwordProof(auth.nonce, utf8(config.name), utf8(config.password)))
    {
        countWrongPassword(from.ipv4(), now);
        reject(from, wrongPassword);
        return;
    }

    if ((int) clients.size() >= config.maxPlayers)
    {
        reject(from, "The server is full (" + juce::String(config.maxPlayers) + " players).");
        return;
    }

    Client c;
    c.endpoint = from;
    c.id = nextId;
    nextId = nextId == 65535 ? 1 : (uint16_t) (nextId + 1);
    const auto name = firstChars(auth.playerName, maxNameChars);
    c.name = name.isEmpty() ? "Player " + juce::String(c.id) : name;
    c.instrument = firstChars(auth.instrument, maxNameChars);
    c.lastHeardMs = now;
    clients.push_back(c);
    introducer.add(c.id, from);
    tablesDirty = true;

    ByteWriter w;
    buildPacket(w, PacketType::Welcome, WelcomePacket { c.id, utf8(config.name) });
    sendTo(from, w);
    membersDirty = true;
    sendTempoTo(from);
    if (onMembershipChange)
        onMembershipChange(c.name + " (member " + juce::String(c.id) + ") joined");
}

void JamServer::relayAudio(uint8_t* data, int size, const Endpoint& from, double now)
{
    auto* c = findMember(from);
    if (c == nullptr)
        return;
    c->lastHeardMs = now;
    setAudioSenderId(data, c->id);
    if (data[11] != c->codec || data[12] != c->channels)
    {
        c->codec = data[11];
        c->channels = data[12];
        membersDirty = true;
    }
    // One system call for all the copies: this is the server's hot path.
    Endpoint targets[maxRelayTargets];
    int count = 0;
    // ... but not to members that take this member's stream directly
    for (const auto& other : clients)
        if (other.endpoint != from && count < maxRelayTargets && introducer.relays(c->id, other.id))
            targets[count++] = other.endpoint;
    // what leaves, with each datagram's IP and UDP headers (28 bytes)
    relayedBytes += (int64_t) socket.sendToMany(data, (size_t) size, targets, count) * (size + 28);
}

} // namespace kt
