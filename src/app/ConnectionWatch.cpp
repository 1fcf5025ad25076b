#include "app/ConnectionWatch.h"

namespace kt
{

std::optional<juce::String> ConnectionWatch::poll(const JamClient& client)
{
    const int changes = client.stateChanges.load();
    changed = changes != lastChanges;
    if (!changed)
        return std::nullopt;
    lastChanges = changes;

    // Every change of state moves the counter, and staying failed does not: a moved counter
    // with the client failed is a new failure, even when the state was already failed at the
    // last look (a retry that failed again between two ticks).
    const auto state = client.getState();
    if (state == JamClient::State::Failed)
        return client.getStatusMessage();
    return std::nullopt;
}

} // namespace kt
