#pragma once

#include "net/UdpSocket.h"

#include <string>

namespace kt::test
{

/** A loopback UDP port that was free a moment ago (for a program or server the test starts). */
inline int freeUdpPort()
{
    UdpSocket probe;
    std::string error;
    probe.open(0, error);
    const int port = probe.localPort();
    probe.close();
    return port;
}

} // namespace kt::test
