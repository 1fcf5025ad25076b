/*
 * Turns what a player types into a jam server address and keeps the local-network side of
 * discovery running. An optional listener collects advertised services, and an optional advertiser
 * announces this program's server. Resolution tries, in order, an invite code, a literal address,
 * repeated looks at the listener's list, then a directory server over HTTP. Invite codes are
 * URL-safe Base64 of three newline-separated lines, built and read by a matching pair of
 * functions. Background resolutions run on a one-thread pool and hold their own shared pointer to
 * the listener, so they read no member of the locator.
 */
#include "discovery/ServerLocator.h"

#include "discovery/HttpFetch.h"
#include "discovery/ShallowJson.h"
#include "text/OutsideText.h"

#include <algorithm>
#include <cmath>

namespace kt
{
namespace
{
// Strips whitespace and every trailing slash so that appending "/lookup" or "/register" gives
// exactly one slash: "host/dir// " becomes "host/dir".
juce::String trimmedUrl(const juce::String& url)
{
    auto base = url.trim();
    while (base.endsWithChar('/'))
        base = base.dropLastCharacters(1);
    return base;
}
// A port number as text: the leading digits read in decimal; 0 (no port) when there are none or
// the number is beyond the 65535 a port can be, rather than a value wrapped round.
int portFrom(const juce::String& text)
{
    int port = 0;
    const auto trimmed = text.trimStart();
    for (auto c = trimmed.getCharPointer(); c.isDigit(); ++c)
    {
        // The range check after each digit keeps the int from overflowing on a long run of digits.
        // "70000" passes 7000, then 70000 exceeds 65535 and gives 0. "8080/x" stops at the slash
        // and gives 8080.
        port = port * 10 + (int) (*c - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}
} // namespace

ServerLocator::ServerLocator(int listenPort)
{
    // A port of 0 or below leaves services null; the LAN list and LAN error are then empty, and
    // resolution finds nothing on the local network.
    if (listenPort > 0)
        services = std::make_shared<ServiceList>(juce::String(serviceType), listenPort);
}

ServerLocator::~ServerLocator()
{
    // Waits up to 15 s for a running resolution without interrupting it, before the advertiser and
    // listener are released; a job keeps its own reference to the listener either way.
    resolver.removeAllJobs(false, 15000); // a resolution ends within its own time-outs
    advertiser.reset();
    services.reset();
}

void ServerLocator::startAdvertising(const juce::String& serverName, int port)
{
    // The old advertiser is destroyed before the new one is made, so two never announce at once on
    // the broadcast port.
    advertiser.reset();
    advertiser = std::make_unique<juce::NetworkServiceDiscovery::Advertiser>(
        serviceType, serverName, broadcastPort, port, juce::RelativeTime::seconds(1.5));
}

void ServerLocator::stopAdvertising()
{
    advertiser.reset();
}

std::vector<ServerAddress> ServerLocator::getLanServers() const
{
    return lanServersIn(services.get());
}

juce::String ServerLocator::getLanError() const
{
    return services != nullptr ? services->getError() : juce::String();
}

std::vector<ServerAddress> ServerLocator::lanServersIn(const ServiceList* list)
{
    std::vector<ServerAddress> result;
    // A null list (no listening) gives an empty result.
    if (list == nullptr)
        return result;
    for (const auto& s : list->getServices())
    {
        const auto name = s.name.trim();
        if (name.isEmpty() || s.port < 1 || s.port > 65535 || s.address.isNull())
            continue;
        result.push_back({ name, s.address.toString(), s.port });
    }
    // The stable sort keeps the listener's order among names that are equal ignoring case.
    std::stable_sort(result.begin(), result.end(),
                     [](const ServerAddress& a, const ServerAddress& b)
                     { return a.name.compareIgnoreCase(b.name) < 0; });
    return result;
}

juce::String ServerLocator::makeInviteCode(const ServerAddress& server)
{
    const auto payload = server.name + "\n" + server.address + "\n" + juce::String(server.port);
    const auto utf8 = payload.toUTF8();
    // sizeInBytes counts the terminating zero, hence the -1. The '+' and '/' swaps and the
    // stripped '=' padding leave only letters, digits, '-' and '_' after the prefix;
    // decodeInviteCode reverses both steps.
    auto text = juce::Base64::toBase64(utf8.getAddress(), utf8.sizeInBytes() - 1);
    text = text.replaceCharacter('+', '-').replaceCharacter('/', '_');
    while (text.endsWithChar('='))
        text = text.dropLastCharacters(1);
    return "EN-" + text;
}

std::optional<ServerAddress> ServerLocator::decodeInviteCode(const juce::String& pasted)
{
    // Pasted text may hold any bytes: the framework's string operations are given only
    // well-formed text.
    const auto code = OutsideText::lenient(pasted);
    // Compared ignoring case, so "en-" and "kt-" are accepted too; text shorter than three
    // characters fails here.
    const auto prefix = code.substring(0, 3);
    if (!prefix.equalsIgnoreCase("EN-") && !prefix.equalsIgnoreCase("KT-"))
        return std::nullopt;

    auto text = code.substring(3).replaceCharacter('-', '+').replaceCharacter('_', '/');
    // Restores the padding that makeInviteCode stripped: a 10-character body gets "==" to reach
    // 12.
    while (text.length() % 4 != 0)
        text << "=";
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, text))
        return std::nullopt;

    // The decoded bytes are somebody else's: a code whose payload is not well-formed text is not
    // an invite code.
    const auto payload = OutsideText::strict(decoded.getData(), decoded.getDataSize());
    if (!payload)
        return std::nullopt;
    const auto lines = juce::StringArray::fromLines(*payload);
    // Lines beyond the third are ignored.
    if (lines.size() < 3)
        return std::nullopt;
    // The name may be empty; only an empty address or a port that portFrom rejects (0) makes the
    // code invalid.
    ServerAddress server { lines[0], lines[1], portFrom(lines[2]) };
    if (server.address.isEmpty() || server.port <= 0)
        return std::nullopt;
    return server;
}

ServerAddress ServerLocator::lookupDirectory(const juce::String& directoryUrl, const juce::String& name)
{
    HttpRequest request;
    request.url = juce::URL(trimmedUrl(directoryUrl) + "/lookup").withParameter("name", name);
    const auto answer = request.perform();
    // parseShallowJson gives a void var for too-deep, digit-heavy or malformed answers, which
    // falls through to the not-found result below.
    const auto json = parseShallowJson(answer.body);
    if (auto* object = json.getDynamicObject())
    {
        // A port given as text is read as its number; one no port can be is no port.
        const auto port = object->getProperty("port");
        // A numeric port is truncated, so 47100.9 becomes 47100. NaN and infinity fail isfinite,
        // and 0 or 70000 fail the range; all of these give port 0, which resolveWith rejects.
        const double number = port.isString() ? (double) portFrom(port.toString()) : (double) port;
        const int usable = std::isfinite(number) && number >= 1.0 && number <= 65535.0 ? (int) number : 0;
        return { name, OutsideText::lenient(object->getProperty("host").toString()), usable };
    }
    // Not found: an empty address with the default port, so callers must test the address, not the
    // port.
    return { {}, {}, defaultJamPort };
}

void ServerLocator::registerWithDirectory(const juce::String& directoryUrl, const juce::String& name,
                                          int port)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("name", name);
    object->setProperty("port", port);
    // Serialised on one line; from here the var owns the DynamicObject.
    const auto text = juce::JSON::toString(juce::var(object), true);

    HttpRequest request;
    request.url = juce::URL(trimmedUrl(directoryUrl) + "/register");
    request.method = "POST";
    request.headers = "Content-Type: application/json";
    request.body = juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
    request.connectTimeoutMs = 4000;
    // The response and any failure are discarded; the 4 s connect time-out bounds how long an
    // unreachable directory blocks the caller.
    request.perform();
}

ServerLocator::Resolution ServerLocator::resolve(const juce::String& typed,
                                                 const juce::String& directoryUrl) const
{
    return resolveWith(services, lanAttempts, lanAttemptGapMs, typed, directoryUrl);
}

ServerLocator::Resolution ServerLocator::resolveWith(std::shared_ptr<ServiceList> list, int attempts,
                                                     int gapMs, const juce::String& typed,
                                                     const juce::String& directoryUrl)
{
    Resolution r;
    // Outside text is made well-formed first, then trimmed, so an all-blank entry counts as empty.
    auto text = OutsideText::lenient(typed).trim();
    if (text.isEmpty())
    {
        r.error = "Enter the server name or invite code.";
        return r;
    }
    for (const char* scheme : { "ensemblo://", "kiptune://" })
        if (text.startsWithIgnoreCase(scheme))
            text = text.substring((int) strlen(scheme));

    // Invite codes are tried first; text that fails to decode falls through to the other forms.
    if (const auto invited = decodeInviteCode(text))
    {
        r.ok = true;
        r.server = *invited;
        return r;
    }

    if (!text.containsChar(' ') && (text.containsChar('.') || text.containsChar(':')))
    {
        // an address, with or without a port
        auto address = text.containsChar(':') ? text.upToLastOccurrenceOf(":", false, false) : text;
        int port =
            text.containsChar(':') ? portFrom(text.fromLastOccurrenceOf(":", false, false)) : defaultJamPort;
        if (address.isEmpty())
            address = text;
        if (port < 1 || port > 65535)
            port = defaultJamPort;
        r.ok = true;
        r.server = { {}, address, port };
        return r;
    }

    // The listener fills its list over time, so the name is checked up to attempts times with
    // gapMs between looks. By default that is 15 looks with 1.4 s of sleeping in all, before the
    // directory is asked.
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep(gapMs);
        for (const auto& s : lanServersIn(list.get()))
            if (s.name.equalsIgnoreCase(text))
            {
                r.ok = true;
                r.server = s;
                return r;
            }
    }

    if (directoryUrl.trim().isNotEmpty())
    {
        const auto found = lookupDirectory(directoryUrl, text);
        // lookupDirectory signals not-found with an empty address and gives port 0 when the port
        // is unusable, so both are checked.
        if (found.address.isNotEmpty() && found.port > 0 && found.port <= 65535)
        {
            r.ok = true;
            r.server = found;
            return r;
        }
    }

    r.error =
        "Couldn't find a server called \"" + text
        + "\" on your network.\nIf your bandmate is hosting from another location, paste their invite code "
          "(starts with EN-) instead.";
    return r;
}

void ServerLocator::resolveInBackground(const juce::String& text, const juce::String& directoryUrl,
                                        std::function<void(const Resolution&)> done)
{
    // The job captures the listener pointer, attempt settings, inputs and callback by value, so it
    // touches no member of the locator while it runs. The single-thread pool runs resolutions one
    // after another.
    resolver.addJob(
        [list = services, attempts = lanAttempts, gap = lanAttemptGapMs, text, directoryUrl, done]
        {
            const auto result = resolveWith(list, attempts, gap, text, directoryUrl);
            // The callback is posted to the message thread together with its own copy of the
            // result.
            juce::MessageManager::callAsync([result, done] { done(result); });
        });
}

} // namespace kt
