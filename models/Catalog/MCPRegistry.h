#pragma once
// The MCP servers the system itself knows, and the rules their ids carry: a definition that
// arrives from elsewhere under a built-in id is gated or host-only as the built-in is,
// whatever its own flags say. Built once, on first use; any thread may call it.

#include "models/Catalog/MCPServer.h"

#include <QList>
#include <QSet>

#include <optional>

namespace quillmar {

class MCPRegistry {
public:
    MCPRegistry() = delete;

    // The eight built-in servers, in registry order.
    [[nodiscard]] static const QList<MCPServer>& servers();
    [[nodiscard]] static std::optional<MCPServer> server(QStringView id);
    [[nodiscard]] static const QSet<QString>& gatedIDs();
    [[nodiscard]] static const QSet<QString>& hostOnlyIDs();
    [[nodiscard]] static bool isGated(QStringView id) { return gatedIDs().contains(id.toString()); }
    [[nodiscard]] static bool isHostOnly(QStringView id) { return hostOnlyIDs().contains(id.toString()); }
    // True when the definition is exactly a built-in one (every field equal).
    [[nodiscard]] static bool isBuiltInDefinition(const MCPServer& server);
};

} // namespace quillmar
