#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kt
{

/** What an HTTP request gave: the status (0 when there was no answer at all) and the body. */
struct HttpResult
{
    int status = 0;
    std::string body;
};

/** One HTTP(S) request with every wait bounded: the connection time-out, a stalled transfer
    (the framework aborts one that stays below 100 bytes a second for that long), a limit on the
    whole exchange and on the body's size. A body that goes on beyond either limit is cut off
    there. Blocking; any thread but the message thread. */
struct HttpRequest
{
    juce::URL url;
    juce::String method = "GET";
    juce::String headers;   ///< extra request headers, "Name: value" lines
    juce::MemoryBlock body; ///< sent as the request body (POST)
    int connectTimeoutMs = 4000;
    int totalTimeoutMs = 8000;
    size_t maxBytes = 256 * 1024;

    HttpResult perform() const;
};

} // namespace kt
