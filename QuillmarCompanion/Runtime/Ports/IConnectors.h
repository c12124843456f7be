#pragma once
// The MCP tool servers the user signed in to through the connectors card, which every boxed
// worker is offered beside its own servers. Main thread.

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/MCPServerResolution.h"

#include <qcoro/qcorotask.h>

#include <QList>

namespace quillmar::runtime {

class IConnectors {
public:
    virtual ~IConnectors() = default;
    // One server per saved connector whose connection decodes from the keychain.
    [[nodiscard]] virtual QCoro::Task<QList<MCPServer>> connectedServers() = 0;
};

// What a connected server may draw: the variables its entry requires (its own token's).
[[nodiscard]] inline MCPCredentialScope connectorScope(const MCPServer& server)
{
    return MCPCredentialScope{.variables = QSet<QString>(server.requiredCredentials.cbegin(),
                                                         server.requiredCredentials.cend())};
}

} // namespace quillmar::runtime
