/*
 * Runs one client session of a jam. A worker thread resolves the server and repeats Hello, then
 * Auth once a Challenge arrives, until a Welcome. It then pings, watches for silence, and drains
 * the socket: datagrams from the server go to handlePacket and all others to handleDirect. The
 * audio thread calls pushOutgoingAudio, which gathers samples into frames and sends each encoded
 * frame to the server and to each direct route. A frame can carry the previous frame's payload.
 * State for the interface sits under `lock`. The encoder and socket change only under `audioLock`,
 * which the audio thread only tries.
 */
#include "net/JamClient.h"
#include "text/OutsideText.h"

#include "net/Clock.h"
#include "net/JamServer.h"
#include "net/RealtimeScheduling.h"

namespace kt
{
namespace
{
// One generator shared by every client in the process; it picks the first sequence number of each
// connection.
juce::Random& sequenceRandom()
{
    static juce::Random random; // seeded from the system on first use
    return random;
}

// Names and texts from the network are shown, never parsed: malformed bytes become U+FFFD.
juce::String fromUtf8(const std::string& s)
{
    return OutsideText::lenient(s.data(), s.size());
}

} // namespace

// The link layer is given a send callback that uses this client's socket and adds what it sent to
// sentBytes. Peer traffic is therefore counted in the same kbps figure as server traffic.
JamClient::JamClient()
    : juce::Thread("Ensemblo Client"), clockUs(&nowUs), localEndpoints(&PeerLinks::interfaceEndpoints),
      links(
          [this](const uint8_t* data, int size, const Endpoint& to)
          {
              const int sent = socket.send(data, (size_t) size, to);
              if (sent > 0)
                  sentBytes += sent;
          })
{
    PeerCrypto::init();
    // A slot holding -1 is free. Sender ids are 16-bit unsigned, so no id matches -1.
    for (auto& id : slotIds)
        id.store(-1);
    for (auto& b : buffers)
        b = std::make_unique<JitterBuffer>();
    // An encoder exists from construction on, so sendFrame can rely on `encoder` once the socket
    // is open.
    setEncoderSettings({});
}

JamClient::~JamClient()
{
    // Tears down as disconnect() does, so the thread is stopped before its members are destroyed.
    disconnect();
}

juce::String JamClient::getStatusMessage() const
{
    const juce::ScopedLock sl(lock);
    return statusMessage;
}

juce::String JamClient::getServerName() const
{
    const juce::ScopedLock sl(lock);
    return serverName;
}

JamClient::ConnectParams JamClient::getConnectParams() const
{
    const juce::ScopedLock sl(lock);
    return params;
}

std::vector<JamClient::Peer> JamClient::getPeers() const
{
    const juce::ScopedLock sl(lock);
    return peers;
}

std::vector<MemberInfo> JamClient::getAllMembers() const
{
    const juce::ScopedLock sl(lock);
    return members;
}

std::vector<JamClient::ChatMessage> JamClient::takeChatMessages()
{
    std::vector<ChatMessage> taken;
    const juce::ScopedLock sl(lock);
    // Swapping with an empty vector under the lock hands over every queued message and leaves the
    // inbox empty in one step.
    std::swap(taken, inbox);
    return taken;
}

JamClient::Tempo JamClient::getTempo() const
{
    const juce::ScopedLock sl(lock);
    return tempo;
}

void JamClient::setState(State s)
{
    state.store(s);
    // Counted on every call, even when s equals the state already stored.
    ++stateChanges;
}

void JamClient::fail(const juce::String& message)
{
    {
        const juce::ScopedLock sl(lock);
        statusMessage = message;
    }
    setState(State::Failed);
}

void JamClient::connect(const ConnectParams& p)
{
    // Any earlier session is torn down first. Every piece of per-session state is then reset
    // before the new thread starts reading it.
    disconnect();
    {
        const juce::ScopedLock sl(lock);
        params = p;
        serverName = p.serverName;
        statusMessage.clear();
        peers.clear();
        members.clear();
        tempo = {};
    }
    for (auto& id : slotIds)
        id.store(-1);
    previousReaders = 0;
    askingReaders = 0;
    resetPeers();
    memberId = 0;
    haveChallenge = false;
    clockOffsetValid = false;
    clock.reset();
    meanRttMs = 0.0f;
    // Shifting a 32-bit random value right by two leaves a start below 2^30.
    nextSeq = (uint32_t) sequenceRandom().nextInt() >> 2; // a random 30-bit start

    std::string error;
    bool opened;
    {
        // Opening under audioLock means the audio thread, which only tries this lock, never uses
        // the socket while it is being opened.
        const juce::SpinLock::ScopedLockType sl(audioLock);
        opened = socket.open(0, error);
    }
    if (!opened)
    {
        fail(juce::String(error));
        return;
    }
    setState(State::Resolving);
    // The thread body is run(), which resolves the host and drives the handshake.
    startThread(juce::Thread::Priority::highest);
}

void JamClient::disconnect()
{
    // Bye goes only from a connected session, three times because single datagrams may be lost.
    // The thread is then asked to stop and given up to two seconds.
    if (isThreadRunning())
    {
        if (state.load() == State::Connected)
        {
            ByteWriter bye;
            beginPacket(bye, PacketType::Bye);
            for (int i = 0; i < 3; ++i)
                sendPacket(bye);
        }
        signalThreadShouldExit();
        stopThread(2000);
    }
    {
        // the audio thread never sends on a closed descriptor: it only tries this lock
        const juce::SpinLock::ScopedLockType sl(audioLock);
        socket.close();
    }
    for (auto& id : slotIds)
        id.store(-1);
    resetPeers();
    {
        const juce::ScopedLock sl(lock);
        peers.clear();
        members.clear();
    }
    ++memberChanges;
    // A Failed state keeps its message for the interface. Otherwise the message is cleared and the
    // state becomes Disconnected, set only if it is not already so.
    if (state.load() != State::Failed)
    {
        {
            const juce::ScopedLock sl(lock);
            statusMessage.clear();
        }
        if (state.load() != State::Disconnected)
            setState(State::Disconnected);
    }
}

void JamClient::sendPacket(const ByteWriter& w)
{
    // Every byte sent is added to sentBytes, which run() turns into kilobits a second once a
    // second.
    const int sent = socket.send(w, server);
    if (sent > 0)
        sentBytes += sent;
}

void JamClient::sendChat(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (state.load() != State::Connected || trimmed.isEmpty())
        return;
    // The chat number and sender id let receivers drop the second of the two copies sent below.
    ChatPacket chat { memberId.load(), (uint32_t) nextChatNumber++, trimmed.toStdString() };
    ByteWriter w;
    buildPacket(w, PacketType::Chat, chat);
    sendPacket(w);
    sendPacket(w);
}

void JamClient::setTempo(float newBpm, int newBeatsPerBar, bool run)
{
    if (state.load() != State::Connected)
        return;
    ByteWriter w;
    buildPacket(
        w, PacketType::SetTempo,
        SetTempoPacket { newBpm, (uint8_t) juce::jlimit(0, 255, newBeatsPerBar), (uint8_t) (run ? 1 : 0) });
    sendPacket(w);
    sendPacket(w);
}

void JamClient::setEncoderSettings(const EncoderSettings& settings)
{
    requestedEncoderSettings = settings;
    // The new encoder is built outside the lock, so the audio thread is kept out only for the
    // swap. The FIFO is emptied because a partial frame belongs to the old frame size.
    auto fresh = std::make_unique<AudioEncoder>();
    fresh->init(settings);
    {
        const juce::SpinLock::ScopedLockType sl(audioLock);
        std::swap(fresh, encoder);
        encoderSettings.publish(encoder->getSettings());
        fifoCount = 0;
        previousLength = 0; // the next frame has nothing of the old encoder's to carry
    }
    // the old encoder is destroyed here, after the lock
}

EncoderSettings JamClient::getEncoderSettings() const
{
    return encoderSettings.read();
}

void JamClient::pushOutgoingAudio(const float* left, const float* right, int count) noexcept
{
    // The acquire load pairs with the store in setState.
    if (state.load(std::memory_order_acquire) != State::Connected)
        return;
    // The audio thread never waits. When the lock is held elsewhere, this whole block is dropped.
    if (!audioLock.tryEnter())
        return; // the encoder is being swapped or the socket closed: drop this block

    if (encoder != nullptr && socket.isOpen() && count > 0)
    {
        const int frame = encoder->getSettings().frameSamples;
        int done = 0;
        while (done < count)
        {
            // Takes as much as fits in the current frame. With frame 240, fifoCount 200 and count
            // 128, the first pass takes 40 and sends a frame, and the second pass takes the
            // remaining 88.
            const int take = juce::jmin(frame - fifoCount, count - done);
            std::copy(left + done, left + done + take, fifoL + fifoCount);
            std::copy(right + done, right + done + take, fifoR + fifoCount);
            fifoCount += take;
            done += take;
            if (fifoCount >= frame)
            {
                fifoCount = 0;
                sendFrame();
            }
        }
    }
    audioLock.exit();
}

void JamClient::sendFrame() noexcept
{
    // the routes as the client thread last published them (a publication being written keeps
    // the ones read before)
    routes.tryRead(audioRoutes);
    // The sequence number is used up before encoding, so a failed encode leaves a gap. Clearing
    // previousLength keeps the next frame from carrying anything across that gap.
    const auto& s = encoder->getSettings();
    AudioHeader header { memberId.load(std::memory_order_relaxed),
                         nextSeq++,
                         (uint8_t) s.codec,
                         (uint8_t) s.channels,
                         (uint16_t) s.frameSamples,
                         (uint8_t) (AudioFlags::readsPrevious
                                    | (audioRoutes.extension ? AudioFlags::asksForCopies : 0)) };
    uint8_t* body = packet + Wire::audioHeaderSize;
    // The payload is encoded straight into `packet` after the header.
    int payload = encoder->encode(fifoL, fifoR, body);
    if (payload <= 0)
    {
        previousLength = 0;
        return;
    }

    // The frame's own payload, kept for the next frame, which carries it along to the bandmates
    // that want copies (the previous frame went out just before, with the same settings).
    uint8_t own[Codec::maxPayload];
    // A copy of the frame alone is kept, because appendPreviousFrame may extend `body` in place.
    const int ownLength = payload;
    std::memcpy(own, body, (size_t) ownLength);

    // Who wants the copy: through the server, without the extension, every bandmate that reads
    // copies; with it, only those that take this stream from the server and asked. Directly,
    // each bandmate that asked.
    const bool previousUsable =
        sendPrevious.load(std::memory_order_relaxed) && previousLength > 0 && previousSeq + 1u == header.seq;
    // Without the extension the stream always goes to the server; with it, only when the routes
    // say so.
    const bool toServer = !audioRoutes.extension || audioRoutes.toServer;
    const bool serverCopies = audioRoutes.extension ? audioRoutes.serverCopies
                                                    : previousReaders.load(std::memory_order_relaxed) != 0;
    bool anyCopies = toServer && serverCopies;
    for (const auto& r : audioRoutes.peers)
        anyCopies = anyCopies || (r.direct && r.copies);
    int withCopy = 0;
    // A previous frame is attached only when it exists, has the sequence number just before this
    // one, and someone wants copies. withCopy is then the combined length, or 0 when none was
    // built.
    if (previousUsable && anyCopies)
        withCopy = Codec::appendPreviousFrame(s.codec, body, payload, previousPayload, previousLength);

    bool carried = false;
    if (toServer)
    {
        // The server gets the combined payload only when it relays copies. Otherwise it gets the
        // frame alone and no carriesPrevious flag.
        const bool copy = serverCopies && withCopy > 0;
        AudioHeader h = header;
        if (copy)
            h.flags |= AudioFlags::carriesPrevious;
        writeAudioHeader(outPacket, h);
        const int length = copy ? withCopy : ownLength;
        std::memcpy(outPacket + Wire::audioHeaderSize, copy ? body : own, (size_t) length);
        const int sent = socket.send(outPacket, (size_t) (Wire::audioHeaderSize + length), server);
        if (sent > 0)
            sentBytes.fetch_add(sent, std::memory_order_relaxed);
        carried = copy;
    }
    int direct = 0;
    for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
    {
        const auto& r = audioRoutes.peers[slot];
        if (!r.direct)
            continue;
        // A direct copy also needs the combined payload to fit PeerWire::maxDirectPayload. If it
        // does not, that bandmate gets only this frame.
        const bool copy = r.copies && withCopy > 0 && withCopy <= PeerWire::maxDirectPayload;
        AudioHeader h = header;
        if (copy)
            h.flags |= AudioFlags::carriesPrevious;
        // The datagram is built with the route's keys. A non-positive length means none was built,
        // and that bandmate gets nothing this frame.
        const int n = writeDirectAudio(outPacket, h, copy ? body : own, copy ? withCopy : ownLength, r.keys);
        if (n <= 0)
            continue;
        const int sent = socket.send(outPacket, (size_t) n, r.to);
        if (sent > 0)
            sentBytes.fetch_add(sent, std::memory_order_relaxed);
        // Counted per slot once a datagram was built, whatever the send returned.
        directFramesSent[slot].fetch_add(1, std::memory_order_relaxed);
        carried = carried || copy;
        ++direct;
    }
    sendingPrevious.store(carried, std::memory_order_relaxed);
    directStreamCount.store(direct, std::memory_order_relaxed);
    streamToServer.store(toServer, std::memory_order_relaxed);
    // Only this frame's own payload is kept, so the next frame carries exactly one frame back.
    std::memcpy(previousPayload, own, (size_t) ownLength);
    previousLength = ownLength;
    previousSeq = header.seq;
}

std::pair<JamClient::ConnectParams, juce::String> JamClient::paramsAndServerName() const
{
    const juce::ScopedLock sl(lock);
    return { params, serverName };
}

void JamClient::sendHandshake()
{
    // The parameters and name are copied under the lock, and the packet is built outside it.
    const auto [p, name] = paramsAndServerName();
    ByteWriter w;
    // Once a Challenge has arrived, each retry is an Auth whose proof covers its nonce, the server
    // name and the password. Before that, each retry is a Hello.
    if (haveChallenge)
    {
        AuthPacket auth;
        auth.nonce = nonce;
        auth.proof = passwordProof(nonce, name.toStdString(), p.password.toStdString());
        auth.playerName = p.playerName.toStdString();
        auth.instrument = p.instrument.toStdString();
        buildPacket(w, PacketType::Auth, auth);
    }
    else
    {
        buildPacket(w, PacketType::Hello, HelloPacket { Wire::protocolVersion, p.serverName.toStdString() });
    }
    sendPacket(w);
}

void JamClient::sendPing()
{
    lastPingMs = nowMs();
    ByteWriter w;
    // The Ping carries our clock time, which the Pong echoes back for the clock estimate along
    // with the server's time.
    buildPacket(w, PacketType::Ping, PingPacket { clockUs(), meanRttMs.load(), deviceLatencyMs.load() });
    sendPacket(w);
}

void JamClient::run()
{
    ConnectParams p;
    {
        const juce::ScopedLock sl(lock);
        p = params;
    }
    // Resolving may block, so it runs here on the client thread, not in connect().
    server = Endpoint::resolve(p.host.toStdString(), p.port);
    if (!server.usable())
    {
        fail("Couldn't find the host address " + p.host.quoted() + ".");
        return;
    }

    {
        const juce::ScopedLock sl(lock);
        statusMessage.clear();
    }
    setState(State::Connecting);
    askForRealtimeScheduling();
    connectStartMs = lastHeardMs = lastStatsMs = nowMs();
    lastHandshakeMs = 0.0;
    lastPingMs = 0.0;

    // One receive buffer on this thread's stack, reused for every datagram.
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    while (!threadShouldExit())
    {
        const double now = nowMs();
        const auto current = state.load();
        if (current == State::Connected)
        {
            if (now - lastPingMs > pingIntervalMs)
                sendPing();
            // No datagram from the server for silenceTimeoutMs ends the session. Slots and peers
            // are cleared so no stream is mapped to a stale id.
            if (now - lastHeardMs > silenceTimeoutMs)
            {
                for (auto& id : slotIds)
                    id.store(-1);
                {
                    const juce::ScopedLock sl(lock);
                    peers.clear();
                }
                fail("Lost connection to the server.");
                ++memberChanges;
                return;
            }
        }
        else if (current == State::Connecting)
        {
            if (now - connectStartMs > connectTimeoutMs)
            {
                // Connecting gives up after connectTimeoutMs. Until then the handshake is repeated
                // every handshakeRetryMs.
                fail("No answer from the server. Check the address, and that the host's port "
                     + juce::String(p.port) + " (UDP) is reachable.");
                return;
            }
            if (now - lastHandshakeMs > handshakeRetryMs)
            {
                lastHandshakeMs = now;
                sendHandshake();
            }
        }
        else
        {
            // Any other state, such as Failed after a Reject, ends the thread.
            return;
        }

        Endpoint from;
        // The first receive waits up to 10 ms. The loop below then drains what is queued without
        // waiting, so a burst is handled in one turn.
        int n = socket.receive(buffer, sizeof(buffer), from, 10);
        while (n > 0 && !threadShouldExit())
        {
            // Datagrams are routed by source. Those from other endpoints are handled only while
            // connected.
            if (from == server)
                handlePacket(buffer, n, nowMs());
            else if (state.load() == State::Connected)
                handleDirect(buffer, n, nowMs()); // a bandmate's, or nobody's
            n = socket.receive(buffer, sizeof(buffer), from, 0);
        }
        if (state.load() == State::Connected)
            peerWork(nowMs());

        const double after = nowMs();
        // Converts the bytes of the last interval to kilobits a second. For example, 12500 bytes
        // over 1.0 s gives 100 kbps.
        if (after - lastStatsMs > 1000.0)
        {
            const double seconds = (after - lastStatsMs) / 1000.0;
            sendKbps = (double) sentBytes.exchange(0) * 8.0 / 1000.0 / seconds;
            lastStatsMs = after;
        }
    }
}

void JamClient::handlePacket(const uint8_t* data, int size, double now)
{
    // Any datagram from the server resets the silence timer, even one that fails to parse below.
    lastHeardMs = now;

    // Audio datagrams are recognised before the generic reader and dropped unless the header reads
    // and the payload is playable. Frames from ids with no slot are ignored.
    if (isAudioDatagram(data, size))
    {
        AudioHeader h;
        const int payload = size - Wire::audioHeaderSize;
        if (!readAudioHeader(data, size, h) || !h.isPlayable(payload))
            return;
        const int slot = slotOf(h.senderId);
        if (slot >= 0)
            deliverAudio(slot, h, data + Wire::audioHeaderSize, payload, now);
        return;
    }
    // A PeerTable is recognised by its type byte at offset 4 and goes to its own handler before
    // the generic reader.
    if (size >= Wire::headerSize && data[4] == (uint8_t) PacketType::PeerTable)
    {
        handleTable(data, size, now);
        return;
    }

    ByteReader r(data, size);
    uint8_t type = 0;
    if (!readPacketType(r, type))
        return;

    switch ((PacketType) type)
    {
    case PacketType::Challenge:
    {
        // A packet too short for the nonce leaves a zero nonce (and then fails on the name).
        std::array<uint8_t, Wire::nonceSize> received {};
        r.raw(received.data(), Wire::nonceSize);
        nonce = received;
        const auto name = r.str();
        if (!r.ok())
            return;
        {
            const juce::ScopedLock sl(lock);
            serverName = fromUtf8(name);
        }
        haveChallenge = true;
        lastHandshakeMs = 0.0; // the Auth leaves on the next turn
        break;
    }

    case PacketType::Welcome:
    {
        WelcomePacket welcome;
        if (!readBody(r, welcome))
            return;
        memberId = welcome.memberId;
        {
            const juce::ScopedLock sl(lock);
            serverName = fromUtf8(welcome.serverName);
        }
        // A repeated Welcome only refreshes the id and name. The state change, first ping and peer
        // start happen once.
        if (state.load() != State::Connected)
        {
            {
                const juce::ScopedLock sl(lock);
                statusMessage.clear();
            }
            setState(State::Connected);
            sendPing();
            startPeers();
        }
        break;
    }

    case PacketType::Reject:
    {
        RejectPacket reject;
        const bool ok = readBody(r, reject);
        const auto reason = ok && !reject.reason.empty() ? fromUtf8(reject.reason)
                                                         : juce::String("The server refused the connection.");
        fail(reason);
        // A Reject ends the thread after fail() has recorded the reason.
        signalThreadShouldExit();
        break;
    }

    case PacketType::Pong:
    {
        PongPacket pong;
        if (!readBody(r, pong))
            return;
        // The arrival time is taken now, as t1. A pong with an impossible round trip leaves the
        // offset and mean as they were.
        if (clock.add(pong.echoedSendTimeUs, pong.serverTimeUs, clockUs()))
        {
            clockOffsetUs = clock.offsetUs();
            clockOffsetValid = true;
            meanRttMs = clock.meanRoundTripMs();
        }
        break;
    }

    case PacketType::Members:
        handleMembers(r);
        break;

    case PacketType::Chat:
        handleChat(r);
        break;

    case PacketType::Tempo:
        handleTempo(r);
        break;

    case PacketType::Hello:
    case PacketType::Auth:
    case PacketType::Bye:
    case PacketType::Ping:
    case PacketType::AudioFrame:
    case PacketType::SetTempo:
    case PacketType::PeerOffer:
    case PacketType::PeerTable:
    case PacketType::PeerReport:
    case PacketType::DirectProbe:
    case PacketType::DirectAudio:
    default:
        break;
    }
}

int JamClient::slotOf(uint16_t id) const noexcept
{
    // Returns the slot holding this sender id, or -1 when none does.
    for (int slot = 0; slot < numSlots; ++slot)
        if (slotIds[(size_t) slot].load(std::memory_order_relaxed) == (int) id)
            return slot;
    return -1;
}

void JamClient::deliverAudio(int slot, const AudioHeader& h, const uint8_t* payload, int length, double now)
{
    // One bit per slot in each mask. Every frame sets or clears its sender's bit, so the masks
    // follow the flags of the latest frame.
    const uint32_t bit = 1u << slot;
    if ((h.flags & AudioFlags::readsPrevious) != 0)
        previousReaders.fetch_or(bit, std::memory_order_relaxed);
    else
        previousReaders.fetch_and(~bit, std::memory_order_relaxed);
    if ((h.flags & AudioFlags::asksForCopies) != 0)
        askingReaders.fetch_or(bit, std::memory_order_relaxed);
    else
        askingReaders.fetch_and(~bit, std::memory_order_relaxed);
    // While a stream changes paths its frames may come both ways: the second is dropped.
    if (!arrivals[(size_t) slot].arrive(h.seq))
        return;
    const uint8_t* previous = nullptr;
    int previousBytes = 0;
    // A carried previous frame is split off the payload and passed to the buffer along with this
    // frame.
    if ((h.flags & AudioFlags::carriesPrevious) != 0)
        splitPreviousFrame(payload, length, previous, previousBytes);
    buffers[(size_t) slot]->push(h.seq, h.codec, h.channels, h.frames, payload, length, now, previous,
                                 previousBytes);
}

void JamClient::handleMembers(ByteReader& r)
{
    MembersPacket list;
    if (!readMemberRecords(r, list.members))
        return;                        // an incomplete record: the whole list is ignored
    const auto trailingName = r.str(); // may be missing: then empty

    const uint16_t me = memberId.load();
    // A slot whose member left the list is freed. Its mask bits and arrival record are cleared so
    // a later occupant starts clean.
    for (auto& id : slotIds)
    {
        const int held = id.load();
        const bool listed = std::any_of(list.members.begin(), list.members.end(),
                                        [held](const MemberRecord& m) { return (int) m.id == held; });
        if (held >= 0 && !listed)
        {
            // The slot index is the element's offset in slotIds.
            const auto slot = (size_t) (&id - slotIds.data());
            id.store(-1);
            previousReaders.fetch_and(~(1u << slot), std::memory_order_relaxed);
            askingReaders.fetch_and(~(1u << slot), std::memory_order_relaxed);
            arrivals[slot].reset();
        }
    }

    std::vector<Peer> newPeers;
    std::vector<MemberInfo> newMembers;
    for (const auto& m : list.members)
    {
        MemberInfo info;
        info.id = m.id;
        info.name = fromUtf8(m.name);
        info.instrument = fromUtf8(m.instrument);
        info.pingMs = m.pingMs;
        info.latencyMs = m.latencyMs;
        info.codec = m.codec;
        info.channels = m.channels;
        newMembers.push_back(info);
        // Every member is listed, this client included, but this client gets no peer entry or
        // slot.
        if (m.id == me)
            continue;

        Peer peer;
        static_cast<MemberInfo&>(peer) = info;
        // A member keeps the slot it already has. Otherwise it takes the first free one, whose
        // masks, arrivals and jitter buffer are reset for it.
        for (int slot = 0; slot < numSlots && peer.slot < 0; ++slot)
            if (slotIds[(size_t) slot].load() == (int) m.id)
                peer.slot = slot;
        for (int slot = 0; slot < numSlots && peer.slot < 0; ++slot)
            if (slotIds[(size_t) slot].load() < 0)
            {
                slotIds[(size_t) slot].store((int) m.id);
                previousReaders.fetch_and(~(1u << slot), std::memory_order_relaxed);
                askingReaders.fetch_and(~(1u << slot), std::memory_order_relaxed);
                arrivals[(size_t) slot].reset();
                buffers[(size_t) slot]->requestReset();
                peer.slot = slot;
            }
        newPeers.push_back(peer);
    }

    {
        const juce::ScopedLock sl(lock);
        peers = std::move(newPeers);
        members = std::move(newMembers);
        if (!trailingName.empty())
            serverName = fromUtf8(trailingName);
    }
    ++memberChanges;
}

void JamClient::handleChat(ByteReader& r)
{
    ChatPacket chat;
    if (!readBody(r, chat))
        return;
    // The sender id goes into the high bits. For example, chat 7 from sender 3 gives the key 7 ^
    // (3 << 20) = 3145735.
    const uint32_t key = chat.number ^ ((uint32_t) chat.senderId << 20);
    // Only the last chatKeys.size() keys are kept, overwritten in a ring.
    const int kept = std::min(chatKeyCount, (int) chatKeys.size());
    for (int i = 0; i < kept; ++i)
        if (chatKeys[(size_t) i] == key)
            return; // each chat is sent twice
    chatKeys[(size_t) (chatKeyCount % (int) chatKeys.size())] = key;
    ++chatKeyCount;

    {
        const juce::ScopedLock sl(lock);
        ChatMessage message;
        message.from = "?";
        // The name of the last member with this id. A sender not in the list shows as "?".
        for (const auto& m : members)
            if (m.id == chat.senderId)
                message.from = m.name;
        message.text = fromUtf8(chat.text);
        message.mine = chat.senderId == memberId.load();
        message.time = juce::Time::getCurrentTime();
        inbox.push_back(message);
    }
    ++chatCount;
}

void JamClient::handleTempo(ByteReader& r)
{
    TempoPacket t;
    if (!readBody(r, t))
        return;
    {
        const juce::ScopedLock sl(lock);
        // The new tempo is always stored. tempoChanges grows only when version, running or bpm
        // differs, so a change in beats per bar or start time alone is not signalled.
        const bool same =
            t.version == tempo.version && (t.running != 0) == tempo.running && t.bpm == tempo.bpm;
        tempo = { t.bpm, (int) t.beatsPerBar, t.running != 0, t.startTimeUs, t.version };
        if (same)
            return;
    }
    ++tempoChanges;
}

} // namespace kt
