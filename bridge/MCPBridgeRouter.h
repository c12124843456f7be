#pragma once
// What the bridge does with each line between the agent and the real MCP server: everything
// passes byte for byte except the agent's "tools/call" requests, each held until the
// approval gateway answers and then forwarded exactly as received or answered in the
// server's stead with a denial. Along the way it pins every tool the server lists, tells the
// companion about changed tools and returned images, and sends the agent progress
// heartbeats while a decision is pending. A line the strict reader refuses never reaches the
// server; a server line with a carriage return before its end is passed on unread.
//
// The agent is read on while a call waits: other requests and notifications pass at once, a
// further call waits its turn (calls are judged one at a time, in the agent's order), and a
// "notifications/cancelled" for a waiting or held call withdraws it: it is neither forwarded
// nor answered, and its heartbeats stop. A batch is taken element by element. The server's
// progress for a token that had heartbeats is moved above them, so the agent's values only
// increase.
//
// Thread: the client lines on one thread, the server lines on another, at once; the calls are
// judged on a thread of the router's own. A mutex guards the pending ids, the waiting calls
// and the held one; a second, taken before it, keeps the order of what the agent's lines and
// the judged calls send the server. The pin table has its own. None is held while the gateway
// or the scheduler is called, nor the first while a writer is.

#include "bridge/BridgeGatewayClient.h"
#include "bridge/BridgeScheduler.h"
#include "bridge/ToolPinTable.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
    static inline const QString kTooManyWaitingReason = QStringLiteral("too many calls are waiting for approval");
    // Calls waiting behind the held one; a further call is denied at once.
    static constexpr qsizetype kWaitingCalls = 1024;

    MCPBridgeRouter(Config config, Writers writers, std::shared_ptr<BridgeGatewayClient> gateway,
                    std::shared_ptr<BridgeScheduler> scheduler);
    // Closes, and waits for the call being judged to end.
    ~MCPBridgeRouter();
    MCPBridgeRouter(const MCPBridgeRouter&) = delete;
    MCPBridgeRouter& operator=(const MCPBridgeRouter&) = delete;

    // One line without its line feed. Never waits for a decision.
    void handleClientLine(QByteArrayView line);
    void handleServerLine(QByteArrayView line);
    // The agent's input ended: the waiting calls are dropped and the held one withdrawn;
    // nothing more is judged or forwarded for a call.
    void close();

    [[nodiscard]] static QString denyMessage(const QString& tool, const QString& reason, bool pinChanged);

private:
    class Heartbeat;
    struct Call {
        QJsonObject message;
        QByteArray rawLine;
        std::optional<QString> key;
    };
    // The call being judged.
    struct Held {
        std::optional<QString> key;
        bool withdrawn = false;
        bool decided = false;
        std::shared_ptr<BridgeWithdrawal> withdrawal = std::make_shared<BridgeWithdrawal>();
        std::shared_ptr<Heartbeat> heartbeat;
    };
    // The server's progress for a token that had heartbeats, moved above them until the
    // call's answer.
    struct Rebase {
        QString callKey;
        qint64 offset = 0;
    };

    void handleMessage(const QJsonObject& message, QByteArrayView line);
    void handleBatch(const QJsonArray& batch);
    void queueToolsCall(const QJsonObject& message, QByteArrayView rawLine);
    // Whether the cancellation named a waiting or held call, which is then withdrawn.
    bool withdraw(const QJsonObject& cancellation);
    void judgeCalls(const std::stop_token& stop);
    void interceptToolsCall(const Call& call);
    void deny(const QJsonValue& id, const QString& message);
    void refuse(const QJsonValue& id, int code, const QString& message);
    [[nodiscard]] std::shared_ptr<Heartbeat> armHeartbeat(const std::optional<QJsonValue>& progressToken);
    void malformed(QByteArrayView line);
    void write(const Writer& writer, QByteArrayView bytes) const;
    [[nodiscard]] std::optional<QByteArray> rebasedProgress(const QJsonObject& message);

    Config m_config;
    Writers m_writers;
    std::shared_ptr<BridgeGatewayClient> m_gateway;
    std::shared_ptr<BridgeScheduler> m_scheduler;
    ToolPinTable m_pinTable;
    std::mutex m_forwardMutex;
    std::mutex m_stateMutex;
    QSet<QString> m_pendingToolsListIDs;
    QSet<QString> m_forwardedToolCallIDs;
    QHash<QString, Rebase> m_rebases;
    std::deque<Call> m_waiting;
    std::optional<Held> m_held;
    bool m_closed = false;
    std::condition_variable_any m_callWaiting;
    // Last: it starts once everything above is made.
    std::jthread m_judge;
};

} // namespace quillmar::bridge
