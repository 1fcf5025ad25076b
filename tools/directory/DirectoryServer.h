#pragma once

#include "MiniHttpServer.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kt
{

/**
    The directory a band can run so that bandmates outside the local network find a hosted jam
    by name. A hosting program registers its server's name and port once a minute
    (POST /register {"name", "port"}); the address is the one the registration came from. A
    lookup (GET /lookup?name=…, names compared ignoring case) answers {"host", "port"}, or null
    with status 404. A server that misses three registrations in a row is forgotten.
*/
class DirectoryServer
{
public:
    /** Listens on the address and port (0: any free port); `interval` is how often servers
        register. */
    DirectoryServer(int port, const std::string& bindAddress, std::chrono::milliseconds interval);

    bool isRunning() const noexcept { return http.isRunning(); }
    int port() const noexcept { return http.port(); }
    const std::string& error() const noexcept { return http.error(); }

private:
    minihttp::Response handle(const minihttp::Request& request);

    struct Entry
    {
        std::string name, host;
        int port = 0;
        std::chrono::steady_clock::time_point seen;
    };

    std::chrono::milliseconds interval;
    std::mutex lock;
    std::map<std::string, Entry> entries; ///< by lower-case name
    minihttp::Server http;
};

} // namespace kt
