#pragma once

#include "net/Endpoint.h"
#include "net/PeerCrypto.h"
#include "net/PeerPackets.h"

#include <cstdint>
#include <vector>

namespace kt
{

/**
    The jam server's side of direct paths between bandmates: who of the band speaks the peer
    extension and who lets bandmates see its address, the pair keys, and what each member reports
    about how its bandmates' streams reach it. From these it says whom each member's audio must
    still be relayed to, and builds each member's PeerTable: its bandmates' addresses and pair
    keys (only for pairs where both players allow direct connections), how each bandmate receives
    its stream, and which bandmates ask it for copies of the previous frame.

    A member's addresses go to nobody but the other members of the band. A pair goes direct only
    one direction at a time, by the receiver's report: the server relays a stream to a member until
    that member reports that the stream reaches it directly, and again as soon as it reports that
    it does not.

    All of it belongs to the server's thread.
*/
class PeerIntroducer
{
public:
    /** A member was admitted, at the endpoint the server sees. */
    void add(uint16_t id, const Endpoint& publicEndpoint);
    /** A member left: its pairs, keys and everything reported about it go too. */
    void remove(uint16_t id);
    void clear();

    /** A member's offer (it speaks the extension); true when a table shows something new. */
    bool offer(uint16_t id, const PeerOfferBody& body);

    /** A member's report; true when a table or the relaying changes. */
    bool report(uint16_t id, const PeerReportBody& body);

    /** Whether the member has offered (and so gets tables). */
    bool speaks(uint16_t id) const noexcept;

    /** Whether the sender's audio goes to the receiver through the server. Never allocates. */
    bool relays(uint16_t sender, uint16_t receiver) const noexcept;

    /** Whether some member still takes the sender's audio from the server. */
    bool relayNeeded(uint16_t sender) const noexcept;

    /** The table for a member (makes the pair keys it needs). */
    PeerTableBody table(uint16_t id);

    /** What a member's last report said of its own stream (codec, channels); false before any. */
    bool reportedFormat(uint16_t id, uint8_t& codec, uint8_t& channels) const noexcept;

private:
    struct Member
    {
        uint16_t id = 0;
        Endpoint publicEndpoint;
        bool speaks = false, directAllowed = false;
        std::array<Endpoint, PeerWire::maxLocalEndpoints> locals {};
        int localCount = 0;
        std::vector<PeerReportEntry> reports; ///< how each bandmate's stream reaches this member
        bool reported = false;
        uint8_t codec = 1, channels = 1;
        /** Members that take this member's stream directly (not relayed to them). */
        std::array<uint16_t, 64> directReceivers {};
        int directReceiverCount = 0;
    };

    struct Pair
    {
        uint16_t low = 0, high = 0;
        PeerCrypto::Key key {};
    };

    Member* find(uint16_t id) noexcept;
    const Member* find(uint16_t id) const noexcept;
    const PeerReportEntry* reportAbout(const Member& reporter, uint16_t sender) const noexcept;
    bool directPair(const Member& a, const Member& b) const noexcept;
    void rebuildRelaying() noexcept;
    const PeerCrypto::Key& pairKey(uint16_t a, uint16_t b);

    std::vector<Member> members;
    std::vector<Pair> pairs;
};

} // namespace kt
