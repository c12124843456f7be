#pragma once
// Whether a worker gets an MCP server as defined, through the approval bridge, or not at all.
// A server that is not gated is never bridged; a gated one is never given without the bridge.

#include "adapters/Bridge/BridgeWrap.h"

#include "models/Catalog/MCPServer.h"
#include "models/Coding/Coding.h"

#include <optional>
#include <variant>

namespace quillmar::bridgewrap::MCPServerAdmission {

// Raw values are the case names; log lines show them.
QUILLMAR_ENUM(Reason, missingCredential, notOnHost, noGateAvailable, gatedButRemote)

struct Bridge {
    BridgeWrap::Endpoint endpoint;
    friend bool operator==(const Bridge&, const Bridge&) = default;
};
struct Drop {
    Reason reason = Reason::missingCredential;
    friend bool operator==(const Drop&, const Drop&) = default;
};
struct PassThrough {
    friend bool operator==(const PassThrough&, const PassThrough&) = default;
};
using Verdict = std::variant<Bridge, Drop, PassThrough>;

// The first matching rule: a required credential missing or empty; host-only off this
// computer; not gated; gated and remote; gated with an endpoint; gated without one.
[[nodiscard]] Verdict decide(const MCPServer& server, const StringMap& credentials, bool onThisComputer,
                             const std::optional<BridgeWrap::Endpoint>& endpoint);

// "computerUse" for a host-only server, none otherwise.
[[nodiscard]] std::optional<QString> bridgeProvider(const MCPServer& server);

} // namespace quillmar::bridgewrap::MCPServerAdmission
