#pragma once
// Turns the lines the Codex app-server writes (one JSON object each, no "jsonrpc" member)
// into worker event kinds, approval requests the agent waits on, and chat messages from the
// worker; and encodes the lines written back to it.
//
// Pure: no state of its own, no I/O, no locks. The per-thread session state belongs to the
// caller, who translates one line at a time, in order. Nothing here fails: input that does
// not fit gives no output (a member of the wrong type counts as absent).
//
// Where this translator is stricter than a plain client:
// - a request from the agent that is not an approval is reported as `unknown` labelled with
//   its method; the caller answers it with "Method not found" (`methodNotFoundResponse`),
//   so the agent never waits on it for good;
// - an approval carries the command uncut as `policyInput`: the detail is cut for display
//   and must not be what a policy judges;
// - token totals saturate instead of overflowing; a used share that is not finite is none.
//
// The steps of `translate` are public so that each rule can be tried on its own.

#include "adapters/ACP/ACPStreamTranslator.h"
#include "adapters/Framework/TranslatorOutput.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/RiskLevel.h"
#include "models/Workers/SessionInfo.h"
#include "models/Workers/WorkerEventKind.h"
#include "models/Workers/WorkerUsage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::codex {

class CodexStreamTranslator {
public:
    CodexStreamTranslator() = delete;

    using Context = adapters::TranslationContext;

    // A request id exactly as the agent sent it: text, or an integer.
    using RPCID = acp::ACPStreamTranslator::RPCID;

    // The answer to an approval: "accept" or "decline".
    enum class ApprovalRPCDecision { approved, denied };
    [[nodiscard]] static QString rawValue(ApprovalRPCDecision decision);
    [[nodiscard]] static std::optional<ApprovalRPCDecision> decisionFromRawValue(QStringView raw);

    // An approval the agent is blocked on.
    struct Approval {
        ApprovalRequest request;
        RPCID rpcID;
        QString method;
        // The command uncut, for the runtime's policy check; none without one.
        std::optional<adapters::PolicyInput> policyInput;
        QUILLMAR_RECORD_FIELDS(Approval, request, rpcID, method, policyInput)
    };
    using Output = adapters::TranslatorOutput<Approval>;

    // One per adapter, owned by the caller; nothing is reset between turns.
    struct SessionState {
        std::optional<QString> threadID;
        // Item id to the tool name shown for it; only ever added to.
        QMap<QString, QString> toolNamesByID;
        // Item id to the summary of its file changes; only ever added to.
        QMap<QString, QString> fileChangeSummariesByID;
        WorkerUsage usage;
        std::optional<Date> sessionResetAt;
        // A fraction from 0 to 1.
        std::optional<double> sessionUsedPercent;

        QUILLMAR_RECORD_FIELDS(SessionState, threadID, toolNamesByID, fileChangeSummariesByID, usage, sessionResetAt,
                               sessionUsedPercent)
    };

    // The outputs of one line, in order.
    [[nodiscard]] static QList<Output> translate(QByteArrayView line, const Context& context, SessionState& state,
                                                 const Date& now);
    // The answer line to an approval request, keys sorted, line feed included.
    [[nodiscard]] static QByteArray approvalResponse(const RPCID& id, ApprovalRPCDecision decision);
    // The error answer (-32601 "Method not found: " + method) to a request the system does
    // not serve, line feed included.
    [[nodiscard]] static QByteArray methodNotFoundResponse(const RPCID& id, const QString& method);
    // "item/commandExecution/requestApproval" and "item/fileChange/requestApproval".
    [[nodiscard]] static bool isApprovalMethod(QStringView method);

    // --- Fixed tables.
    [[nodiscard]] static const QSet<QString>& ignoredNotifications();
    [[nodiscard]] static const QStringList& ignoredPrefixes();
    [[nodiscard]] static const QStringList& readOnlyActionTypes();

    // --- Steps of `translate`.
    [[nodiscard]] static QList<Output> translateNotification(const QString& method, const QJsonObject& params,
                                                             const Context& context, SessionState& state,
                                                             const Date& now);
    [[nodiscard]] static QList<Output> itemStarted(const QJsonObject& params, SessionState& state);
    [[nodiscard]] static QList<Output> itemCompleted(const QJsonObject& params, const Context& context,
                                                     const SessionState& state, const Date& now);
    [[nodiscard]] static QList<Output> tokenUsageUpdated(const QJsonObject& params, SessionState& state);
    [[nodiscard]] static QList<Output> rateLimitsUpdated(const QJsonObject& params, SessionState& state,
                                                         const Date& now);
    [[nodiscard]] static SessionInfo sessionInfo(const SessionState& state, const Date& now);

    [[nodiscard]] static QString commandApprovalTitle(const QJsonObject& params);
    [[nodiscard]] static QString commandApprovalDetail(const QJsonObject& params);
    [[nodiscard]] static RiskLevel commandRisk(const QJsonObject& params);
    [[nodiscard]] static bool onlyReadOnlyActions(const QJsonValue& actions);
    [[nodiscard]] static QString fileChangeApprovalDetail(const QJsonObject& params, const SessionState& state);

    [[nodiscard]] static QString mcpToolName(const QJsonObject& item);
    [[nodiscard]] static std::optional<QString> changesSummary(const QJsonValue& changes);
    [[nodiscard]] static QString changeLabel(const QJsonObject& change);
};

} // namespace quillmar::codex
