// Every packet parser on arbitrary datagrams: nothing may read past the datagram's end, and a
// packet that parses must survive being written again.

#include "net/ByteIO.h"
#include "net/Packets.h"

#include <cstddef>
#include <cstdint>

namespace
{
// Parses the datagram as one packet type and, when the body reads, writes the packet again. It
// returns quietly if the type byte is missing or names another type.
template <typename Packet> void parseAndRebuild(const uint8_t* data, int size, kt::PacketType type)
{
    kt::ByteReader r(data, size);
    uint8_t got = 0;
    if (!kt::readPacketType(r, got) || got != (uint8_t) type)
        return;
    Packet p;
    if (kt::readBody(r, p))
    {
        kt::ByteWriter w;
        kt::buildPacket(w, type, p);
        // A packet that parsed must fit the writer once rebuilt; a larger result stops the run.
        if (w.size() > kt::ByteWriter::capacity)
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs longer than 4096 bytes are cut to 4096, which keeps the size within the int the
    // readers take.
    const int n = (int) (size > 4096 ? 4096 : size);
    using kt::PacketType;
    // Every parser gets the whole datagram; the type check in parseAndRebuild lets only the
    // matching one read a body.
    parseAndRebuild<kt::HelloPacket>(data, n, PacketType::Hello);
    parseAndRebuild<kt::ChallengePacket>(data, n, PacketType::Challenge);
    parseAndRebuild<kt::AuthPacket>(data, n, PacketType::Auth);
    parseAndRebuild<kt::WelcomePacket>(data, n, PacketType::Welcome);
    parseAndRebuild<kt::RejectPacket>(data, n, PacketType::Reject);
    parseAndRebuild<kt::PingPacket>(data, n, PacketType::Ping);
    parseAndRebuild<kt::PongPacket>(data, n, PacketType::Pong);
    parseAndRebuild<kt::MembersPacket>(data, n, PacketType::Members);
    parseAndRebuild<kt::ChatPacket>(data, n, PacketType::Chat);
    parseAndRebuild<kt::SetTempoPacket>(data, n, PacketType::SetTempo);
    parseAndRebuild<kt::TempoPacket>(data, n, PacketType::Tempo);

    // the raw field readers on their own, in an order taken from the data
    kt::ByteReader r(data, n);
    // Each input byte picks the next field kind modulo 7, for example byte 12 gives 12 % 7 = 5, a
    // string. The loop ends at the data's end or once the reader reports a failed read.
    for (int i = 0; i < n && r.ok(); ++i)
    {
        switch (data[i] % 7)
        {
        case 0:
            r.u8();
            break;
        case 1:
            r.u16();
            break;
        case 2:
            r.u32();
            break;
        case 3:
            r.i64();
            break;
        case 4:
            r.f32();
            break;
        case 5:
            r.str();
            break;
        default:
        {
            uint8_t sink[64];
            // Asks for 0 to 63 bytes, within the 64-byte sink; for example byte 200 asks for 200 %
            // 64 = 8.
            r.raw(sink, data[i] % 64);
        }
        }
    }

    kt::AudioHeader h;
    if (kt::readAudioHeader(data, n, h))
    {
        const int payload = n - kt::Wire::audioHeaderSize;
        if (h.isPlayable(payload))
        {
            // the previous frame a payload carries lies inside it, before its count
            const uint8_t* body = data + kt::Wire::audioHeaderSize;
            const uint8_t* previous = nullptr;
            int previousLength = 0;
            // A split must put the previous frame after the body's start, at least one byte long,
            // and ending two bytes before the payload's end, where its count lies.
            if (kt::splitPreviousFrame(body, payload, previous, previousLength)
                && (previous <= body || previousLength < 1
                    || previous + previousLength + 2 != body + payload))
                __builtin_trap();
        }
    }
    return 0;
}
