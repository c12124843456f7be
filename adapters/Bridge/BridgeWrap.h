#pragma once
// Rewrites an MCP server's launch so that the approval bridge starts in its place, pointed at
// the companion's bridge approval gateway, with the server's own command after "--". The
// gateway token travels only in the environment, never in the argument list.

#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::bridgewrap::BridgeWrap {

inline constexpr QStringView tokenVariable = u"QUILLMAR_GATEWAY_TOKEN";

// Where a wrapped server's bridge asks before each tool call. It holds the gateway's token:
// never log it.
struct Endpoint {
    // Absolute path of the bridge program.
    QString binaryPath;
    // "http://127.0.0.1:" and the gateway's port.
    QString gatewayOrigin;
    QString token;
    // The worker's label, which the bridge sends back and the gateway maps to the worker.
    QString workerName;

    QUILLMAR_RECORD_FIELDS(Endpoint, binaryPath, gatewayOrigin, token, workerName)
};

struct Launch {
    QString command;
    QStringList arguments;
    StringMap environment;

    friend bool operator==(const Launch&, const Launch&) = default;
};

// The bridge's launch for the server: no deadline or heartbeat options, so the bridge keeps
// its own defaults; "--provider" only for a non-empty provider.
[[nodiscard]] Launch wrap(const QString& command, const QStringList& arguments, const StringMap& environment,
                          const Endpoint& endpoint, const std::optional<QString>& provider);

} // namespace quillmar::bridgewrap::BridgeWrap
