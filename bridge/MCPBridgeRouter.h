#pragma once
// What the bridge does with each line between the agent and the real MCP server: everything
// passes byte for byte except the agent's "tools/call" requests, each held until the
// approval gateway answers and then forwarded exactly as received or answered in the
// server's stead with a denial. Along the way it pins every tool the server lists, tells the
// companion about changed tools and returned images, and sends the agent progress
// heartbeats while a decision is pending. A line the strict reader refuses never reaches the
// server; a server line with a carriage return before its end is passed on unread.
//
// Thread: the client lines on one thread, the server lines on another, at once. A mutex
// guards the two sets of pending ids; the pin table has its own; no two are held together,
// and none while the gateway, the scheduler or a writer is called.

#include "bridge/BridgeGatewayClient.h"
#include "bridge/BridgeScheduler.h"
#include "bridge/ToolPinTable.h"

#include <QJsonObject>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::bridge {

class MCPBridgeRouter {
public:
    // Takes whole lines with their line feed; safe from any thread, never interleaves.
    using Writer = std::function<void(QByteArrayView bytes)>;

    struct Config {
        QString workerName;
        std::optional<QString> provider;
        QString serverCommand;
        double heartbeatInterval = 15.0;
    };

    struct Writers {
        Writer toClient;
        Writer toServer;
        // One diagnostic line, for standard error.
        Writer diagnostics;
    };

    static inline const QString kHeartbeatText = QStringLiteral("Awaiting Quillmar approval\u2026");
    static inline const QString kMalformedReason = QStringLiteral("the request was malformed");

    MCPBridgeRouter(Config config, Writers writers, std::shared_ptr<BridgeGatewayClient> gateway,
                    std::shared_ptr<BridgeScheduler> scheduler);

    // One line without its line feed; may block while a tool call waits for its decision.
    void handleClientLine(QByteArrayView line);
    void handleServerLine(QByteArrayView line);

    [[nodiscard]] static QString denyMessage(const QString& tool, const QString& reason, bool pinChanged);

private:
    void interceptToolsCall(const QJsonObject& message, QByteArrayView rawLine);
    void deny(const QJsonValue& id, const QString& message);
    [[nodiscard]] std::shared_ptr<BridgeCancellable> armHeartbeat(const std::optional<QJsonValue>& progressToken);
    void malformed(QByteArrayView line);
    void write(const Writer& writer, QByteArrayView bytes) const;

    Config m_config;
    Writers m_writers;
    std::shared_ptr<BridgeGatewayClient> m_gateway;
    std::shared_ptr<BridgeScheduler> m_scheduler;
    ToolPinTable m_pinTable;
    std::mutex m_stateMutex;
    QSet<QString> m_pendingToolsListIDs;
    QSet<QString> m_forwardedToolCallIDs;
};

} // namespace quillmar::bridge
