/*
 * Answers the directory's HTTP requests: POST /register stores a name with the sender's address
 * and port, GET /lookup returns them. Each request runs under one mutex and first removes entries
 * not renewed within three intervals, so a lookup never returns a server that stopped registering
 * long before.
 */
#include "DirectoryServer.h"

#include "discovery/ShallowJson.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace kt
{
namespace
{
std::string key(const std::string& name)
{
    // Trimmed and lower-cased, so " Band " and "band" share one entry; register and lookup both go
    // through it.
    return juce::String::fromUTF8(name.c_str()).trim().toLowerCase().toStdString();
}

minihttp::Response json(int status, const juce::var& value)
{
    return { status, "application/json", juce::JSON::toString(value, true).toStdString(), false };
}
} // namespace

DirectoryServer::DirectoryServer(int port, const std::string& bindAddress, std::chrono::milliseconds every)
    : interval(every), http([this](const minihttp::Request& r) { return handle(r); }, port, bindAddress)
{
}

minihttp::Response DirectoryServer::handle(const minihttp::Request& request)
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> l(lock);
    for (auto it = entries.begin(); it != entries.end();)
        it = now - it->second.seen > 3 * interval ? entries.erase(it) : std::next(it);

    if (request.method == "POST" && request.path == "/register")
    {
        const auto body = parseShallowJson(request.body);
        auto* object = body.getDynamicObject();
        const auto name = object != nullptr ? object->getProperty("name").toString().trim() : juce::String();
        const int port = object != nullptr ? (int) object->getProperty("port") : 0;
        // An empty or overlong name or a port outside 1 to 65535 gets 400 with a null body.
        if (name.isEmpty() || name.length() > 200 || port < 1 || port > 65535)
            return json(400, juce::var());
        // A repeat registration overwrites the entry and refreshes seen; the name keeps its case
        // for display, and the host is the request's peer.
        entries[key(name.toStdString())] = { name.toStdString(), request.peer, port, now };
        auto* ok = new juce::DynamicObject();
        ok->setProperty("ok", true);
        return json(200, juce::var(ok));
    }

    if (request.method == "GET" && request.path == "/lookup")
    {
        const auto query = minihttp::parseQuery(request.query);
        const auto it = query.find("name");
        // A lookup without a name parameter gets the same 404 as an unknown name.
        const auto found = it == query.end() ? entries.end() : entries.find(key(it->second));
        if (found == entries.end())
            return json(404, juce::var());
        auto* answer = new juce::DynamicObject();
        answer->setProperty("host", juce::String(found->second.host));
        answer->setProperty("port", found->second.port);
        return json(200, juce::var(answer));
    }
    return json(404, juce::var());
}

} // namespace kt
