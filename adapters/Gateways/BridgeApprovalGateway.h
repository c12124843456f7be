#pragma once
// The companion's end of the MCP approval bridge: one loopback gateway per process that the
// bridge asks, before each tool call it forwards to a wrapped server, whether the call may
// run ("/v1/toolcall", held until the runtime resolves it, its deadline passes or the
// gateway detaches), and to which it reports screenshots and tool-definition pin violations
// ("/v1/event", answered {} at once). Every request carries "Authorization: Bearer <token>";
// every failure is a denial. A held call whose connection the bridge closes before its answer
// (the agent cancelled the call) is withdrawn: no longer held, never answered, and told to
// the withdrawal handler.
//
// Thread: as every hook gateway (HookGateway.h): it lives on the thread that made it, the
// resolver and both callbacks are called there, and calls from other threads hop there.

#include "adapters/Gateways/HookGateway.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Clock.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <variant>

namespace quillmar::gateways {

// A held tool call as the runtime receives it.
struct BridgeToolCall {
    // Title and detail are fit for the approval card; the detail shows at most the first
    // 160 characters of the arguments.
    ApprovalRequest request;
    QString toolName;
    // The call's arguments text, whole and byte for byte, for the policy check.
    QString policyInput;
    // The same, parsed; none when it is not JSON.
    std::optional<QJsonValue> toolInput;
};

struct BridgeScreenshotNotice {
    WorkerID workerID;
    QString base64;
    QString mimeType;
    bool operator==(const BridgeScreenshotNotice&) const = default;
};

struct BridgePinViolationNotice {
    WorkerID workerID;
    QString tool;
    QString previousPinHash;
    QString pinHash;
    bool operator==(const BridgePinViolationNotice&) const = default;
};

class BridgeApprovalGateway : private HookGateway {
public:
    using WorkerResolver = std::function<std::optional<WorkerID>(const QString& workerName)>;
    using Notice = std::variant<BridgeScreenshotNotice, BridgePinViolationNotice>;
    using ToolCallHandler = std::function<void(const BridgeToolCall& call)>;
    using EventHandler = std::function<void(const Notice& notice)>;
    using WithdrawalHandler = std::function<void(const QUuid& requestID)>;

    static constexpr qsizetype kDetailArgumentCharacters = 160;

    static inline const QString kDeniedText = QStringLiteral("Denied from Quillmar");
    static inline const QString kTokenMismatchText = QStringLiteral("Quillmar token mismatch; denying (fail-closed).");
    static inline const QString kCouldNotReadText =
        QStringLiteral("Quillmar could not read bridge request; denying (fail-closed).");
    static inline const QString kCouldNotParseText =
        QStringLiteral("Quillmar could not parse tool-call query; denying (fail-closed).");
    static inline const QString kWithdrawnText = QStringLiteral("The agent cancelled the call; denying (fail-closed).");
    static inline const QString kNoDetailText = QStringLiteral("The agent is requesting permission to run an MCP tool.");
    static inline const QString kPinChangedText =
        QStringLiteral("\u26a0\ufe0e tool definition changed since last approval (possible rug-pull)");

    // `budget`: the process's gateway budget unless a test gives its own.
    BridgeApprovalGateway(QString token, std::chrono::nanoseconds approvalDeadline, WorkerResolver resolveWorker,
                          const Clock& clock = SystemClock::shared(),
                          std::shared_ptr<http::ConnectionBudget> budget = {});
    BridgeApprovalGateway(const BridgeApprovalGateway&) = delete;
    BridgeApprovalGateway& operator=(const BridgeApprovalGateway&) = delete;

    using HookGateway::detach;
    using HookGateway::heldCount;
    using HookGateway::isListening;
    using HookGateway::port;
    using HookGateway::start;

    [[nodiscard]] std::chrono::nanoseconds approvalDeadline() const { return m_approvalDeadline; }
    void setOnToolCallApproval(ToolCallHandler handler) { m_onToolCall = std::move(handler); }
    void setOnBridgeEvent(EventHandler handler) { m_onEvent = std::move(handler); }
    // Called once for a held call whose client closed its connection before the answer, after
    // the call has stopped being held (a later `resolve` of it is false).
    void setOnToolCallWithdrawn(WithdrawalHandler handler) { m_onWithdrawn = std::move(handler); }

    // `approve` allows; any other verdict denies with "Denied from Quillmar". False when the
    // id is not held (answered, expired, detached or never seen).
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict);

    // Reading the bodies, open for tests and the fuzzer. A usable tool-call query is an
    // object with at least one member and a string "tool", whose "argumentsJSON", when it is
    // JSON, has one reading too.
    [[nodiscard]] static std::optional<QJsonObject> toolCallQuery(QByteArrayView body);
    [[nodiscard]] static BridgeToolCall toolCall(const QJsonObject& query, const QUuid& id,
                                                 const WorkerResolver& resolveWorker, Date now);
    [[nodiscard]] static std::optional<Notice> notice(QByteArrayView body, const WorkerResolver& resolveWorker);

private:
    [[nodiscard]] static HookGatewaySettings settingsFor(QString token, std::shared_ptr<http::ConnectionBudget> budget);
    void onToolCall(const http::HttpRequest& request, const http::HttpResponder& responder);
    void onEvent(const http::HttpRequest& request, const http::HttpResponder& responder);
    // Watches a held call's connection; drops the watches of calls answered meanwhile.
    void watchClient(const QUuid& id, const http::HttpResponder& responder);
    void withdraw(const QUuid& id);

    struct ClientWatch {
        http::HttpResponder responder;
        async::CancellationRegistration registration;
    };

    std::chrono::nanoseconds m_approvalDeadline;
    WorkerResolver m_resolveWorker;
    ToolCallHandler m_onToolCall;
    EventHandler m_onEvent;
    WithdrawalHandler m_onWithdrawn;
    // On the gateway's thread: withdrawals run from its event loop, never inside the core's
    // handling of the closed connection.
    std::unique_ptr<QObject> m_context;
    std::map<QUuid, ClientWatch> m_watches;
};

} // namespace quillmar::gateways
