#pragma once
// The MCP tool servers the user signed in to through the connectors card, which every boxed
// worker is offered beside its own servers. Main thread.

#include "models/Catalog/MCPServer.h"

#include <qcoro/qcorotask.h>

#include <QList>

namespace quillmar::runtime {

class IConnectors {
public:
    virtual ~IConnectors() = default;
    // One server per saved connector whose connection decodes from the keychain.
    [[nodiscard]] virtual QCoro::Task<QList<MCPServer>> connectedServers() = 0;
};

} // namespace quillmar::runtime
