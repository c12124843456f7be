#pragma once
// What worker launch needs of the approval gateways: the endpoint through which a worker's
// gated MCP servers are wrapped by the approval bridge.

#include "adapters/Bridge/BridgeWrap.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IGateways {
public:
    virtual ~IGateways() = default;
    // The bridge program's path, "http://127.0.0.1:" and the bridge gateway's port, its token
    // and `workerName`; none unless that gateway listens with a port and a token and the
    // bridge program is found. Main thread, no side effect.
    [[nodiscard]] virtual std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(
        const QString& workerName) = 0;
};

} // namespace quillmar::runtime
