#pragma once

#include "net/JamClient.h"

namespace kt::test
{

/** What a player types to join a server of the test on this machine (password "pw"). */
inline JamClient::ConnectParams localJoin(int port, const juce::String& player,
                                          const juce::String& serverName = {},
                                          const juce::String& instrument = {})
{
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.serverName = serverName;
    p.password = "pw";
    p.playerName = player;
    p.instrument = instrument;
    return p;
}

} // namespace kt::test
