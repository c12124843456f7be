/*
 * Turns the hook requests of tagged agents into approval, stop and command events, and turns the
 * answers back into HTTP replies. The constructor registers three routes on the base gateway. Each
 * route parses the body, and the approval and command routes hold the request before they read the
 * session and call their handler. The id that hold returns is the only link between a held request
 * and the later resolve or answerCommand. With no handler set, a held request stays until its
 * deadline or detach.
 */
#include "adapters/Gateways/ClaudeTagGateway.h"

#include "adapters/Gateways/HookPayloads.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

namespace quillmar::gateways {

namespace {

// What every route reads of where the agent runs.
struct Session {
    // Groups the requests of one agent run; runs that send no id from the same directory share a
    // key.
    QString key;
    QString cwd;
    QString projectName;
    QString tool;
};

Session sessionOf(const QJsonObject& payload)
{
    Session session;
    session.cwd = HookGateway::stringMember(payload, QStringLiteral("cwd"));
    // A missing, non-string or empty id reads as an empty string, so all three fall back to the
    // directory: a payload with only "cwd":"/w/app" gets the key "/w/app".
    const QString id = HookGateway::stringMember(payload, QStringLiteral("session_id"));
    session.key = id.isEmpty() ? session.cwd : id;
    session.projectName = HookPayload::hookProjectName(session.cwd);
    session.tool = HookPayload::hookToolID(payload);
    return session;
}

// Reads the transcript from disk on the calling thread. None covers both a payload without a path
// and a transcript without usable assistant text.
std::optional<QString> summaryOf(const QJsonObject& payload, qsizetype characters)
{
    const QJsonValue path = payload.value(QStringLiteral("transcript_path"));
    if (!path.isString())
        return std::nullopt;
    return HookPayload::lastAssistantText(path.toString(), characters);
}

} // namespace

// Static because it runs in the constructor's initializer list, before the base exists. Only two
// refusal texts are replaced; the unknown-route, timeout, detach and cap texts keep their
// defaults.
HookGatewaySettings ClaudeTagGateway::settingsFor(std::optional<QString> token,
                                                  std::shared_ptr<http::ConnectionBudget> budget)
{
    HookGatewaySettings settings;
    settings.token = std::move(token);
    settings.tokenHeader = "x-quillmar-token";
    settings.tokenScheme = http::TokenScheme::plain;
    settings.texts.couldNotRead = kCouldNotReadText;
    settings.texts.badToken = kBadTokenText;
    // May be null, in which case the base takes the budget of the process.
    settings.budget = std::move(budget);
    return settings;
}

ClaudeTagGateway::ClaudeTagGateway(std::optional<QString> token, std::chrono::nanoseconds approvalDeadline,
                                   const Clock& clock, std::shared_ptr<http::ConnectionBudget> budget)
    : HookGateway(settingsFor(std::move(token), std::move(budget)), clock), m_approvalDeadline(approvalDeadline)
{
    route("/v1/hook", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        onHook(request, responder);
    });
    route("/v1/stop", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        onStop(request, responder);
    });
    route("/v1/command", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        onCommand(request, responder);
    });
}

bool ClaudeTagGateway::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict,
                               const std::optional<QString>& reason)
{
    // Tests for approve alone, so a verdict added to the enum later denies until it is handled
    // here.
    return answer(requestID, verdict == ApprovalDecision::Verdict::approve ? allowal()
                                                                           : denial(reason.value_or(kDeniedText)));
}

// Hook and command ids come from the same server and nothing here tells them apart, so the caller
// must use this for commands and resolve for hooks.
void ClaudeTagGateway::answerCommand(const QUuid& requestID, const QString& text, bool ok)
{
    (void)answer(requestID, okTextReply(ok, text));
}

QString ClaudeTagGateway::agentLabel(const QString& toolID)
{
    if (toolID == QStringLiteral("codex"))
        return QStringLiteral("Codex (tagged)");
    if (toolID == QStringLiteral("cursor"))
        return QStringLiteral("Cursor (tagged)");
    // Also the label for an id that is not known. The comparison is case-sensitive, which fits the
    // lower-case ids of hookToolID.
    return QStringLiteral("Claude Code (tagged)");
}

http::HttpReply ClaudeTagGateway::okTextReply(bool ok, const QString& text)
{
    // Writing the JSON can throw; the literal fallback still gives the waiting script a
    // well-formed failure.
    try {
        return jsonReply(canonicalJson(QJsonObject{{QStringLiteral("ok"), ok}, {QStringLiteral("text"), text}}));
    } catch (...) {
        return jsonReply(QByteArrayLiteral("{\"ok\":false}"));
    }
}

void ClaudeTagGateway::onHook(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto payload = HookGateway::jsonObject(request.body);
    if (!payload) {
        responder.reply(denial(kCouldNotParseText));
        return;
    }
    // Holding comes first because the approval carries the returned id, and because a request
    // refused at the cap then costs no payload or transcript reading. On none there is nothing
    // left to send: hold has sent the cap denial or the request was already answered.
    const auto id = hold(responder, m_approvalDeadline, denial(texts().timedOut), denial(texts().tooMany));
    if (!id)
        return;

    const Session session = sessionOf(*payload);
    TagHookRequest hook;
    hook.sessionKey = session.key;
    hook.cwd = session.cwd;
    hook.projectName = session.projectName;
    hook.tool = session.tool;
    // Only the card's name is cleaned. The policy input and the tool input below skip cardText, so
    // the policy judges the characters the agent sent and not their replacements.
    hook.toolName = cardText(HookGateway::stringMember(*payload, QStringLiteral("tool_name"), QStringLiteral("tool")));
    hook.policyInput = HookPayload::hookPolicyInput(*payload);
    // A missing member, another type or another spelling such as "Quiet" compares unequal and
    // leaves the request not quiet.
    hook.quiet = payload->value(QStringLiteral("_quillmarMode")) == QStringLiteral("quiet");
    hook.toolInput = payload->value(QStringLiteral("tool_input"));

    ApprovalRequest& approval = hook.request;
    // The held request's own id, so the decision on this approval can go straight to resolve.
    approval.id = *id;
    approval.workerID = WorkerID::random();
    approval.title = HookPayload::hookTitle(*payload);
    approval.detail = HookPayload::hookDetailText(*payload);
    // Added after hookDetailText has cleaned its own text, so this line break survives as the one
    // real break. The excerpt is cleaned separately, so breaks inside it become U+FFFD and cannot
    // pass for further lines.
    if (const auto said = summaryOf(*payload, kHookSummaryCharacters))
        approval.detail += QStringLiteral("\n\U0001F5E3 ") + cardText(*said);
    approval.risk = HookPayload::hookRiskLevel(*payload);
    approval.requiresBiometrics = false;
    approval.createdAt = clock().now();
    if (m_onHook) {
        // The handler may resolve at once or replace itself; call a copy.
        const HookHandler handler = m_onHook;
        handler(hook);
    }
}

void ClaudeTagGateway::onStop(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto payload = HookGateway::jsonObject(request.body);
    if (!payload) {
        responder.reply(jsonReply(QByteArrayLiteral("{\"ok\":false}")));
        return;
    }
    // Replied before the transcript is read and the handler runs, so neither can delay or change
    // the agent's answer.
    responder.reply(jsonReply(QByteArrayLiteral("{\"ok\":true}")));
    const Session session = sessionOf(*payload);
    // Filled by position: the order must follow the fields of TagStopEvent, as two swapped strings
    // would still compile.
    const TagStopEvent stop{session.key, session.cwd, session.projectName,
                            summaryOf(*payload, kHookSummaryCharacters), session.tool};
    if (m_onStop) {
        const StopHandler handler = m_onStop;
        handler(stop);
    }
}

void ClaudeTagGateway::onCommand(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto payload = HookGateway::jsonObject(request.body);
    // An unreadable body, a missing command and a command of another type all end as an empty
    // string, so one check refuses them. Past that check the payload is known to exist and may be
    // dereferenced.
    const QJsonValue command = payload ? payload->value(QStringLiteral("command")) : QJsonValue();
    const QString lowered = command.isString() ? text::lowercased(command.toString()) : QString();
    if (lowered.isEmpty()) {
        responder.reply(okTextReply(false, kUnreadableCommandText));
        return;
    }
    // Commands share the approval deadline, but both refusals use the ok/text form in place of the
    // decision denial.
    const auto id = hold(responder, m_approvalDeadline, okTextReply(false, kCommandTimedOutText),
                         okTextReply(false, texts().tooMany));
    if (!id)
        return;
    const Session session = sessionOf(*payload);
    // Filled by position like the stop event. Only the command is lower-cased: "Status" arrives as
    // "status", while the arguments keep their case.
    const TagCommandRequest held{*id,
                                 lowered,
                                 HookGateway::stringMember(*payload, QStringLiteral("args")),
                                 session.key,
                                 session.cwd,
                                 session.projectName,
                                 summaryOf(*payload, kCommandSummaryCharacters),
                                 session.tool};
    if (m_onCommand) {
        const CommandHandler handler = m_onCommand;
        handler(held);
    }
}

} // namespace quillmar::gateways
