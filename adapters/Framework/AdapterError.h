#pragma once
// The failures an agent adapter raises. They carry no sentence for the user: the caller that
// reports a failed launch or prompt words it. `binaryNotFound` names the provider whose
// program is missing.

#include "models/Foundation/Error.h"
#include "models/Workers/AgentProvider.h"

#include <optional>

namespace quillmar::adapters {

enum class AdapterErrorCode {
    // The agent program is not installed where the lookup searches.
    binaryNotFound,
    // Nothing to talk to: no session yet, the child is not running, or no inner adapter.
    notAttached,
    // Launching the child process failed.
    spawnFailed,
    // An outgoing message could not be turned into JSON.
    writeFailed,
    // A prompt of several lines for a terminal that takes no bracketed paste; the message is
    // the user's sentence.
    multiLineRefused,
};

class AdapterError : public ErrorWithCode<AdapterErrorCode> {
public:
    [[nodiscard]] static AdapterError binaryNotFound(AgentProvider provider);
    [[nodiscard]] static AdapterError notAttached();
    [[nodiscard]] static AdapterError spawnFailed();
    [[nodiscard]] static AdapterError writeFailed();
    [[nodiscard]] static AdapterError multiLineRefused();

    // The provider of `binaryNotFound`.
    [[nodiscard]] std::optional<AgentProvider> provider() const { return m_provider; }

    friend bool operator==(const AdapterError& a, const AdapterError& b)
    {
        return a.code() == b.code() && a.m_provider == b.m_provider;
    }

private:
    AdapterError(AdapterErrorCode code, std::optional<AgentProvider> provider);

    std::optional<AgentProvider> m_provider;
};

} // namespace quillmar::adapters
