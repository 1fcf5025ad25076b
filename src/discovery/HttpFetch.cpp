/*
 * Performs one bounded HTTP request through the framework's URL stream. POST moves the body into
 * post data, the status code is captured as the stream opens, and the body is then read in chunks
 * until the stream ends, the byte limit is reached or the overall deadline passes.
 */
#include "discovery/HttpFetch.h"

namespace kt
{

HttpResult HttpRequest::perform() const
{
    HttpResult result;
    // The deadline starts before connecting, so connection time counts against totalTimeoutMs too.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + totalTimeoutMs;

    auto target = url;
    auto handling = juce::URL::ParameterHandling::inAddress;
    if (method == "POST")
    {
        target = target.withPOSTData(body);
        handling = juce::URL::ParameterHandling::inPostData;
    }
    int status = 0;
    auto options = juce::URL::InputStreamOptions(handling)
                       .withConnectionTimeoutMs(connectTimeoutMs)
                       .withExtraHeaders(headers)
                       .withStatusCode(&status)
                       .withHttpRequestCmd(method);
    auto stream = target.createInputStream(options);
    // The status is copied before the null check, so a request whose stream could not be read
    // still reports any status it got.
    result.status = status;
    if (stream == nullptr)
        return result;

    char buffer[8192];
    while (result.body.size() < maxBytes && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        // Each read asks for no more than the bytes still allowed, so the body never exceeds
        // maxBytes.
        const auto wanted = (int) std::min(sizeof(buffer), maxBytes - result.body.size());
        const int n = stream->read(buffer, wanted);
        if (n <= 0)
            break;
        result.body.append(buffer, (size_t) n);
    }
    return result;
}

} // namespace kt
