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
};

class AdapterError : public ErrorWithCode<AdapterErrorCode> {
public:
    [[nodiscard]] static AdapterError binaryNotFound(AgentProvider provider);
    [[nodiscard]] static AdapterError notAttached();
    [[nodiscard]] static AdapterError spawnFailed();
    [[nodiscard]] static AdapterError writeFailed();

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
