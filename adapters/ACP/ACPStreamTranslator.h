#pragma once
// Turns the lines an Agent Client Protocol agent writes (one JSON-RPC 2.0 message each) into
// worker event kinds, approval requests the agent waits on, and chat messages from the
// worker; and encodes the responses written back to it.
//
// Pure: no state of its own, no I/O, no locks. The per-session state belongs to the caller,
// who translates the lines of one session one at a time, in order, and publishes each
// line's outputs in list order. Nothing here fails: input that does not fit gives no output
// (a field of the wrong type counts as missing), and the state is left as it was.
//
// The steps of `translate` are public so that each rule can be tried on its own.

#include "adapters/Framework/TranslatorOutput.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/RiskLevel.h"
#include "models/Workers/WorkerEventKind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::acp {

class ACPStreamTranslator {
public:
    ACPStreamTranslator() = delete;

    using Context = adapters::TranslationContext;

    // A request id exactly as the agent sent it: a string, or an integer. A string id never
    // equals a number id, even with the same digits.
    struct RPCID {
        std::variant<QString, qint64> value;

        [[nodiscard]] static RPCID string(QString text) { return {std::move(text)}; }
        [[nodiscard]] static RPCID number(qint64 number) { return {number}; }
        [[nodiscard]] bool isString() const { return std::holds_alternative<QString>(value); }
        // The id in the JSON type it arrived in.
        [[nodiscard]] QJsonValue toJson() const;

        QUILLMAR_RECORD_FIELDS(RPCID, value)
    };

    // One answer the agent offers to a permission request.
    struct PermissionOption {
        enum class Kind { allowOnce, allowAlways, rejectOnce, rejectAlways };

        // "optionId": sent back when the option is chosen.
        QString id;
        // "name", or the id when the option has none.
        QString label;
        Kind kind = Kind::rejectOnce;

        // "allow_once", "allow_always", "reject_once", "reject_always"; nothing else is a kind.
        [[nodiscard]] static std::optional<Kind> kindFromRawValue(QStringView raw);
        [[nodiscard]] static QString rawValue(Kind kind);

        QUILLMAR_RECORD_FIELDS(PermissionOption, id, label, kind)
    };

    // A permission request the agent is blocked on.
    struct Approval {
        ApprovalRequest request;
        RPCID rpcID;
        // In the agent's order.
        QList<PermissionOption> options;
        // The tool's input uncut, for the runtime's policy check: "rawInput"."command" when a
        // string, else the input's text; none without input. Title and detail are cut for
        // display and must not be what a policy judges.
        std::optional<adapters::PolicyInput> policyInput;
        QUILLMAR_RECORD_FIELDS(Approval, request, rpcID, options, policyInput)
    };
    using Output = adapters::TranslatorOutput<Approval>;

    // One per agent session, owned by the caller.
    struct SessionState {
        // The last "sessionId" seen in a "session/update".
        std::optional<QString> sessionID;
        // Tool-call id to the title it was announced with; only ever added to.
        QMap<QString, QString> toolTitlesByID;
        // Agent message text not yet made a chat message.
        QString pendingAgentText;

        QUILLMAR_RECORD_FIELDS(SessionState, sessionID, toolTitlesByID, pendingAgentText)
    };

    // The outputs of one line, in order.
    [[nodiscard]] static QList<Output> translate(QByteArrayView line, const Context& context, SessionState& state,
                                                 const Date& now);

    // --- Steps of `translate`.

    // A string, or a number that is not a boolean (a fraction cut to its integer part). A
    // number outside the signed 64-bit range, or not finite, is no id; so is anything else.
    [[nodiscard]] static std::optional<RPCID> parseRPCID(const QJsonValue& id);
    [[nodiscard]] static const QStringList& clientMethods();
    // Listed, or beginning "fs/" or "terminal/".
    [[nodiscard]] static bool isClientMethod(QStringView method);
    // "session/cancel".
    [[nodiscard]] static const QStringList& ignoredNotifications();

    [[nodiscard]] static QList<Output> translateSessionUpdate(const QJsonObject& params, const Context& context,
                                                              SessionState& state, const Date& now);
    // Trims the pending text into a worker chat message (none when blank) and empties it.
    [[nodiscard]] static std::optional<ChatMessage> flushPendingText(const Context& context, SessionState& state,
                                                                     const Date& now);
    [[nodiscard]] static std::optional<WorkerEventKind> translateToolCall(const QJsonObject& update,
                                                                         SessionState& state);
    [[nodiscard]] static std::optional<WorkerEventKind> translateToolCallUpdate(const QJsonObject& update,
                                                                               const SessionState& state);
    [[nodiscard]] static std::optional<QString> messageChunkText(const QJsonValue& content);
    [[nodiscard]] static std::optional<QString> toolContentSummary(const QJsonValue& content,
                                                                   const QJsonValue& rawOutput);
    [[nodiscard]] static std::optional<QString> contentItemText(const QJsonObject& item);

    [[nodiscard]] static Output permissionRequest(const QJsonObject& params, const RPCID& id, const Context& context,
                                                  const SessionState& state, const Date& now);
    // `remembered`: the title announced for the tool call, when there is one.
    [[nodiscard]] static QString approvalTitle(const QJsonObject& toolCall, const std::optional<QString>& remembered);
    [[nodiscard]] static QString approvalDetail(const QJsonObject& toolCall);
    [[nodiscard]] static std::optional<QString> locationsSummary(const QJsonValue& locations);
    // Judged on the title and the whole input, not on its cut preview.
    [[nodiscard]] static RiskLevel approvalRisk(const QJsonObject& toolCall);
    [[nodiscard]] static std::optional<adapters::PolicyInput> policyInput(const QJsonObject& toolCall);
    [[nodiscard]] static QList<PermissionOption> parsePermissionOptions(const QJsonValue& options);
    [[nodiscard]] static std::optional<PermissionOption> parsePermissionOption(const QJsonValue& option);

    // --- Responses: one line each, line feed included, keys sorted.

    [[nodiscard]] static QByteArray encodeResult(const RPCID& id, const QJsonObject& result);
    [[nodiscard]] static QByteArray encodePermissionSelected(const RPCID& id, const QString& optionID);
    [[nodiscard]] static QByteArray encodePermissionCancelled(const RPCID& id);
};

} // namespace quillmar::acp
