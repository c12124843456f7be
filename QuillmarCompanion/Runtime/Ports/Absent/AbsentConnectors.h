#pragma once
// Stand-in until the connectors card: no connector is signed in, so a worker is offered only
// its own servers.

#include "QuillmarCompanion/Runtime/Ports/IConnectors.h"

namespace quillmar::runtime {

class AbsentConnectors final : public IConnectors {
public:
    QList<MCPServer> connectedServers() override { return {}; }
};

} // namespace quillmar::runtime
