// Invite codes and join text as a player might paste them from a chat program: the decoder and
// the join resolution (without the network) on arbitrary bytes.

#include "FuzzSeeds.h"
#include "discovery/ServerLocator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kt::fuzz::writeSeedsIfAsked(
        [](auto seed)
        {
            using kt::fuzz::bytesOf;
            seed(bytesOf(kt::ServerLocator::makeInviteCode({ "Band Room", "203.0.113.7", 47100 })));
            seed(bytesOf("ensemblo://" + kt::ServerLocator::makeInviteCode({ "Jam", "10.0.0.2", 5 })));
            seed(bytesOf(
                kt::ServerLocator::makeInviteCode({ juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f"), "h", 1 })));
            seed(bytesOf("192.168.1.20:47100"));
            seed(bytesOf("EN-_cp"));
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kt::ServerLocator locator(0); // no listening, nothing sent
    locator.lanAttempts = 0;
    const auto text = kt::fuzz::rawText(data, size);
    if (const auto server = kt::ServerLocator::decodeInviteCode(text))
    {
        if (server->address.isEmpty() || server->port <= 0 || server->port > 65535)
            __builtin_trap();
        kt::ServerLocator::makeInviteCode(*server);
    }
    const auto r = locator.resolve(text, {});
    if (r.ok && (r.server.port <= 0 || r.server.port > 65535))
        __builtin_trap();
    return 0;
}
