#pragma once
// Turns the JSON objects Claude Code writes on its standard output in stream-JSON mode (one
// per line) into worker event kinds, approval requests for its permission requests, and chat
// messages from the worker, diffs of file edits included.
//
// Pure: no state of its own, no I/O, no locks. The per-session state belongs to the caller,
// who translates the lines of one session one at a time, in order. Nothing here fails: a line
// that is not a JSON object, or a member of the wrong type, is simply left out.
//
// Where this translator is stricter than a plain reading of the stream:
// - a "result" line succeeds only when its subtype is "success" and "is_error" is not true:
//   Claude Code reports failed turns (such as "Not logged in") with subtype "success";
// - an approval's risk is judged on the tool's whole input, not on its cut preview, and the
//   approval carries that input uncut for the runtime's policy check;
// - a failed turn's end says what kind of failure ended it when Claude Code's last line names
//   one (its usage-limit line, a spent credit balance, the API's rate-limit, overload and
//   server errors), so a session's hand-off policy can act on it;
// - token totals saturate at the ends of the signed 64-bit range;
// - a "control_response" line (Claude's answer to our interrupt request) gives nothing
//   rather than an `unknown` event;
// - each retried model call ("system" of subtype "api_retry") and an assistant message
//   marked "authentication_failed" are `error` events at once, in the worker's words, so a
//   worker that cannot reach its model or whose key is refused does not read as working.
//
// The steps of `translate` are public so that each rule can be tried on its own.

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

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar::claude {

class ClaudeStreamTranslator {
public:
    ClaudeStreamTranslator() = delete;

    static constexpr qint64 kContextTokens = 200000;
    static constexpr qint64 kLongContextTokens = 1000000;
    // A session's plan window.
    static constexpr double kSessionWindowSeconds = 18000;
    static constexpr qsizetype kDiffListingLines = 40;

    using Context = adapters::TranslationContext;

    // One element of an assistant message's "content".
    struct ContentBlock {
        // "unknown" when the block has no string "type".
        QString type;
        std::optional<QString> toolName;
        std::optional<QString> toolUseID;
        std::optional<QString> inputSummary;
        std::optional<QString> text;

        QUILLMAR_RECORD_FIELDS(ContentBlock, type, toolName, toolUseID, inputSummary, text)
    };

    // A permission request Claude Code waits on.
    struct Approval {
        ApprovalRequest request;
        // The id Claude gave its request, sent back with the answer.
        QString claudeRequestID;
        // The tool's input uncut, for the runtime's policy check: its "command" when a
        // string, else the input's compact JSON; none without input. The detail is cut for
        // display and must not be what a policy judges.
        std::optional<adapters::PolicyInput> policyInput;
        QUILLMAR_RECORD_FIELDS(Approval, request, claudeRequestID, policyInput)
    };
    using Output = adapters::TranslatorOutput<Approval>;

    // One per worker, owned by the caller. Entries of the sets and the map are never removed.
    struct SessionState {
        // Claude's session id from the last session-start line.
        std::optional<QString> sessionID;
        // The model last reported (session start or assistant message).
        std::optional<QString> model;
        // Assistant messages whose usage has been counted.
        QSet<QString> seenUsageMessageIDs;
        QMap<QString, QString> toolNamesByID;
        // Assistant messages already turned into a text chat message.
        QSet<QString> seenChatMessageIDs;
        // A text chat message was produced since the last result line.
        bool emittedChat = false;
        // Running totals of the session.
        WorkerUsage usage;
        // The first session start.
        std::optional<Date> sessionStartedAt;

        QUILLMAR_RECORD_FIELDS(SessionState, sessionID, model, seenUsageMessageIDs, toolNamesByID, seenChatMessageIDs,
                               emittedChat, usage, sessionStartedAt)
    };

    // One change of a file edit: the old text and the new text.
    using Change = std::pair<QString, QString>;

    // The outputs of one line, in order; `state` changes in place.
    [[nodiscard]] static QList<Output> translate(const QJsonObject& object, const Context& context,
                                                 SessionState& state, const Date& now);
    // The same for the raw bytes of one line; nothing unless they form a JSON object.
    [[nodiscard]] static QList<Output> translate(QByteArrayView line, const Context& context, SessionState& state,
                                                 const Date& now);
    // The outputs that need no session state.
    [[nodiscard]] static QList<Output> stateFreeOutputs(const QJsonObject& object, const Context& context,
                                                        const Date& now);
    [[nodiscard]] static QList<Output> stateFreeOutputs(QByteArrayView line, const Context& context, const Date& now);

    // The class of a failed turn, for the hand-off policy, and when its limit resets.
    struct Failure {
        std::optional<QString> kind;
        std::optional<QString> resetHint;
        QUILLMAR_RECORD_FIELDS(Failure, kind, resetHint)
    };

    // --- Steps of `translate`.

    // From a failed turn's "result" line: Claude Code's usage-limit line ("You've hit your
    // limit · resets 3pm (Europe/Berlin)", in any letter case) is "quota" with the text after
    // "resets " up to the line's end as the hint; a spent credit balance is "quota"; the API's
    // 429 and 529 (rate limit, overload) are "capacity"; its other 5xx errors
    // "provider-server-error"; anything else has no kind.
    [[nodiscard]] static Failure failure(const QJsonObject& result);
    // A "system" line of subtype "api_retry" (a model call Claude Code tries again) as the
    // worker's line: its "error_status" (null when the server gave no answer), its "error"
    // kind and its "attempt" of "max_retries", e.g. "retrying: can't reach the model server (3/10)".
    [[nodiscard]] static QString retryNotice(const QJsonObject& retry);

    [[nodiscard]] static QList<ContentBlock> contentBlocks(const QJsonObject& object);
    [[nodiscard]] static ContentBlock contentBlock(const QJsonObject& block);
    // The first non-empty string of "command", "query", "pattern", "file_path", "path",
    // "url", "prompt", "description", "old_string", "content", cut to 160 characters.
    [[nodiscard]] static std::optional<QString> inputSummary(const QJsonObject& input);
    [[nodiscard]] static SessionInfo sessionInfo(const SessionState& state);

    [[nodiscard]] static QList<Output> usageOutputs(const QJsonObject& object, SessionState& state);
    [[nodiscard]] static std::optional<Output> chatOutput(const QJsonObject& object, const Context& context,
                                                          SessionState& state, const Date& now);
    [[nodiscard]] static QList<Output> diffChats(const QJsonObject& object, const Context& context, const Date& now);
    // The diff text for `label`; none when the changes add and remove no line.
    [[nodiscard]] static std::optional<QString> diffMessage(const QString& label, const QList<Change>& changes);
    [[nodiscard]] static QList<Output> toolResultOutputs(const QJsonObject& object, const SessionState& state);
    [[nodiscard]] static std::optional<QString> outputSummary(const QJsonValue& content);

    [[nodiscard]] static std::optional<Output> permissionRequest(const QJsonObject& object, const Context& context,
                                                                 const Date& now);
    [[nodiscard]] static std::optional<QString> permissionToolName(const QJsonObject& object);
    [[nodiscard]] static std::optional<QJsonObject> permissionInput(const QJsonObject& object);
    [[nodiscard]] static QString permissionDetail(const std::optional<QString>& toolName,
                                                  const std::optional<QJsonObject>& input);
    // Judged on the whole input.
    [[nodiscard]] static RiskLevel permissionRisk(const std::optional<QString>& toolName,
                                                  const std::optional<QJsonObject>& input);
    [[nodiscard]] static std::optional<adapters::PolicyInput> policyInput(const std::optional<QJsonObject>& input);

    // `total` + `amount`, held at the ends of the signed 64-bit range.
    [[nodiscard]] static qint64 saturatingAdd(qint64 total, qint64 amount);
};

} // namespace quillmar::claude
