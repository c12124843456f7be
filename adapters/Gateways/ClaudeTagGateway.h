#pragma once
// The loopback gateway of tagged sessions: agents (Claude Code, Codex, Cursor) that the user
// runs in a tagged folder ask it through the hooks and the "/tag" command script the
// companion installs. "/v1/hook" holds a tool call until the runtime resolves it, its
// deadline passes or the gateway detaches; "/v1/stop" reports a session's end and is
// answered at once; "/v1/command" holds a "/tag" command for its short text answer. Every
// request carries the token in "x-quillmar-token".
//
// The core's refusals and a detach answer every route with the "decision" denial; the
// command route's own answers are {"ok":…,"text":…} objects. Payloads, commands and
// transcripts are never logged.
//
// Thread: as every hook gateway (HookGateway.h): it lives on the thread that made it and the
// callbacks are called there; calls from other threads hop there.

#include "adapters/Gateways/HookGateway.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Clock.h"

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::gateways {

class ClaudeTagGateway : private HookGateway {
public:
    struct TagHookRequest {
        ApprovalRequest request;
        // "session_id" when a non-empty string, else the working directory.
        QString sessionKey;
        QString cwd;
        QString projectName;
        // Fit for a card; "tool" when the payload names none.
        QString toolName;
        // The text the policy engine judges: the whole command or the input's preview.
        QString policyInput;
        bool quiet = false;
        // "claude", "codex" or "cursor".
        QString tool;
        // The payload's "tool_input" as it came, for the policy's checks on the whole input.
        QJsonValue toolInput;
    };

    struct TagStopEvent {
        QString sessionKey;
        QString cwd;
        QString projectName;
        std::optional<QString> summary;
        QString tool;
    };

    struct TagCommandRequest {
        QUuid id;
        // Lower-cased, never empty.
        QString command;
        QString args;
        QString sessionKey;
        QString cwd;
        QString projectName;
        std::optional<QString> summary;
        QString tool;
    };

    using HookHandler = std::function<void(const TagHookRequest&)>;
    using StopHandler = std::function<void(const TagStopEvent&)>;
    using CommandHandler = std::function<void(const TagCommandRequest&)>;

    static constexpr qsizetype kHookSummaryCharacters = 200;
    static constexpr qsizetype kCommandSummaryCharacters = 1200;

    static inline const QString kDeniedText = QStringLiteral("Denied from Quillmar");
    static inline const QString kCouldNotReadText = QStringLiteral("Quillmar could not read hook request; denying (fail-closed).");
    static inline const QString kBadTokenText = QStringLiteral("Quillmar gateway: bad or missing token; denying (fail-closed).");
    static inline const QString kCouldNotParseText = QStringLiteral("Quillmar could not parse hook payload; denying (fail-closed).");
    static inline const QString kUnreadableCommandText = QStringLiteral("Quillmar could not read that command.");
    static inline const QString kCommandTimedOutText =
        QStringLiteral("Quillmar did not answer in time. Try again, or check the Companion.");

    // No token check when `token` is absent. `budget`: the process's gateway budget unless a
    // test gives its own.
    ClaudeTagGateway(std::optional<QString> token, std::chrono::nanoseconds approvalDeadline,
                     const Clock& clock = SystemClock::shared(), std::shared_ptr<http::ConnectionBudget> budget = {});
    ClaudeTagGateway(const ClaudeTagGateway&) = delete;
    ClaudeTagGateway& operator=(const ClaudeTagGateway&) = delete;

    void setOnHookApproval(HookHandler handler) { m_onHook = std::move(handler); }
    void setOnSessionStop(StopHandler handler) { m_onStop = std::move(handler); }
    void setOnCommand(CommandHandler handler) { m_onCommand = std::move(handler); }

    using HookGateway::detach;
    using HookGateway::heldCount;
    using HookGateway::isListening;
    using HookGateway::port;
    using HookGateway::start;

    // `approve` allows (a reason is ignored); any other verdict denies with `reason`, or with
    // "Denied from Quillmar" without one. False when the id is not held.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict, const std::optional<QString>& reason = {});
    // Answers a held command with {"ok":…,"text":…}; an id no longer held is ignored.
    void answerCommand(const QUuid& requestID, const QString& text, bool ok);

    // "Codex (tagged)", "Cursor (tagged)" or "Claude Code (tagged)".
    [[nodiscard]] static QString agentLabel(const QString& toolID);
    // {"ok":…,"text":…} written canonically; {"ok":false} should that fail.
    [[nodiscard]] static http::HttpReply okTextReply(bool ok, const QString& text);

private:
    [[nodiscard]] static HookGatewaySettings settingsFor(std::optional<QString> token,
                                                         std::shared_ptr<http::ConnectionBudget> budget);
    void onHook(const http::HttpRequest& request, const http::HttpResponder& responder);
    void onStop(const http::HttpRequest& request, const http::HttpResponder& responder);
    void onCommand(const http::HttpRequest& request, const http::HttpResponder& responder);

    std::chrono::nanoseconds m_approvalDeadline;
    HookHandler m_onHook;
    StopHandler m_onStop;
    CommandHandler m_onCommand;
};

} // namespace quillmar::gateways
