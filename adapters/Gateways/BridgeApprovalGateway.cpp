/*
 * Turns the bridge's HTTP requests into approval requests and notices for the runtime, and the
 * runtime's verdicts into replies. A tool call is parsed, held under a fresh id, watched for its
 * client closing, and then handed to the tool-call handler; `resolve` later answers it by that id.
 * If the client closes first, `withdraw` runs from the event loop and ends the hold. The base
 * class keeps the held calls, while `m_watches` keeps only their connections, so an entry there
 * can outlast its call for a while. Events are answered before they are read and are never held.
 */
#include "adapters/Gateways/BridgeApprovalGateway.h"

#include "adapters/Framework/CompactPreview.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/StrictJson/StrictJson.h"

#include <QMetaObject>
#include <QPointer>

namespace quillmar::gateways {

namespace {

// A missing resolver, or a name it does not know, gives a random id, so the card still has a
// worker but matches no existing one. Two requests with the same unknown name get different ids.
WorkerID workerOf(const QJsonObject& object, const BridgeApprovalGateway::WorkerResolver& resolveWorker)
{
    const QString name = HookGateway::stringMember(object, QStringLiteral("workerName"), QStringLiteral("worker"));
    std::optional<WorkerID> resolved;
    if (resolveWorker)
        resolved = resolveWorker(name);
    return resolved.value_or(WorkerID::random());
}

} // namespace

HookGatewaySettings BridgeApprovalGateway::settingsFor(QString token, std::shared_ptr<http::ConnectionBudget> budget)
{
    HookGatewaySettings settings;
    settings.token = std::move(token);
    // Together with the bearer scheme this makes the gateway expect the token in the
    // "Authorization: Bearer" form.
    settings.tokenHeader = "authorization";
    settings.tokenScheme = http::TokenScheme::bearer;
    settings.texts.couldNotRead = kCouldNotReadText;
    settings.texts.badToken = kTokenMismatchText;
    settings.budget = std::move(budget);
    return settings;
}

// The token and budget go to the base class through the settings. `m_context` is created here so
// that it belongs to the constructing thread, which is where queued withdrawals will run.
BridgeApprovalGateway::BridgeApprovalGateway(QString token, std::chrono::nanoseconds approvalDeadline,
                                             WorkerResolver resolveWorker, const Clock& clock,
                                             std::shared_ptr<http::ConnectionBudget> budget)
    : HookGateway(settingsFor(std::move(token), std::move(budget)), clock), m_approvalDeadline(approvalDeadline),
      m_resolveWorker(std::move(resolveWorker)), m_context(std::make_unique<QObject>())
{
    route("/v1/toolcall", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        onToolCall(request, responder);
    });
    route("/v1/event", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        onEvent(request, responder);
    });
}

// Leaves the call's entry in `m_watches`; it goes when the next call is held or when its own
// connection closes.
bool BridgeApprovalGateway::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    return answer(requestID, verdict == ApprovalDecision::Verdict::approve ? allowal() : denial(kDeniedText));
}

void BridgeApprovalGateway::watchClient(const QUuid& id, const http::HttpResponder& responder)
{
    // Calls answered by a verdict or a deadline leave their watch behind. Sweeping them on each
    // new call keeps the map from growing with every call ever answered.
    std::erase_if(m_watches, [](const auto& entry) { return entry.second.responder.isAnswered(); });
    const QPointer<QObject> context(m_context.get());
    async::CancellationRegistration registration = responder.clientClosed().onCancelled([this, context, id] {
        if (!context)
            return;
        // Queued even when already on the gateway's thread, so `m_watches` is never changed in the
        // middle of the code that reported the close. Qt drops the queued call if the context
        // object is destroyed before it runs.
        QMetaObject::invokeMethod(
            context.data(),
            [this, id] { withdraw(id); },
            Qt::QueuedConnection);
    });
    m_watches.insert_or_assign(id, ClientWatch{responder, std::move(registration)});
}

// Runs some time after the close was seen, so the call may have been answered, or its watch swept
// away, in between; both cases end quietly.
void BridgeApprovalGateway::withdraw(const QUuid& id)
{
    const auto watch = m_watches.find(id);
    if (watch == m_watches.end())
        return;
    // Read before the erase, which destroys the watch's responder.
    const bool answered = watch->second.responder.isAnswered();
    m_watches.erase(watch);
    // Answered by its decision, its deadline or the detach before the close was seen: nothing
    // is withdrawn. Otherwise the call stops being held; the denial reaches nobody.
    if (answered || !answer(id, denial(kWithdrawnText)))
        return;
    if (m_onWithdrawn) {
        // The handler may replace itself through the setter while it runs, so a copy is called.
        // The hold has already ended by then, and a `resolve` from inside the handler returns
        // false.
        const WithdrawalHandler handler = m_onWithdrawn;
        handler(id);
    }
}

std::optional<QJsonObject> BridgeApprovalGateway::toolCallQuery(QByteArrayView body)
{
    auto query = HookGateway::jsonObject(body);
    if (!query || query->isEmpty() || !query->value(QStringLiteral("tool")).isString())
        return std::nullopt;
    // The arguments are judged both as their text and as its parsed value: they too must
    // have one reading.
    const QByteArray arguments = HookGateway::stringMember(*query, QStringLiteral("argumentsJSON"), {}).toUtf8();
    // Arguments that are not JSON do not spoil the query: they remain usable as text, and
    // `toolCall` leaves the parsed value empty. Only text that does parse goes on to the
    // single-reading check.
    try {
        (void)parseJson(arguments);
    } catch (const std::exception&) {
        return query;
    }
    if (!strictjson::hasOneReading(arguments))
        return std::nullopt;
    return query;
}

// Expects a query that has passed `toolCallQuery`; the name is not checked again here, and a
// "tool" that is no string would become an empty name.
BridgeToolCall BridgeApprovalGateway::toolCall(const QJsonObject& query, const QUuid& id,
                                               const WorkerResolver& resolveWorker, Date now)
{
    BridgeToolCall call;
    call.toolName = query.value(QStringLiteral("tool")).toString();
    call.policyInput = HookGateway::stringMember(query, QStringLiteral("argumentsJSON"), {});
    // When parsing throws, `toolInput` stays empty, which is how the handler learns that
    // `policyInput` is not JSON.
    try {
        call.toolInput = parseJson(call.policyInput.toUtf8());
    } catch (const std::exception&) {
    }

    // Only a JSON true counts; the string "true" or the number 1 leaves the flag off.
    const bool pinChanged = query.value(QStringLiteral("pinChanged")) == QJsonValue(true);
    QStringList parts;
    // Empty arguments and a bare "{}" tell the user nothing, so they take no place in the detail.
    // The shortening affects the card only; `policyInput` keeps the whole text.
    if (!call.policyInput.isEmpty() && call.policyInput != QStringLiteral("{}"))
        parts.append(adapters::cutRedacted(call.policyInput, kDetailArgumentCharacters));
    const QString serverCommand = HookGateway::stringMember(query, QStringLiteral("serverCommand"), {});
    if (!serverCommand.isEmpty())
        parts.append(QStringLiteral("via ") + serverCommand);
    if (pinChanged)
        parts.append(kPinChangedText);

    const QString risk = HookGateway::stringMember(query, QStringLiteral("risk"), {});
    ApprovalRequest& request = call.request;
    request.id = id;
    request.workerID = workerOf(query, resolveWorker);
    request.title = HookGateway::cardText(QStringLiteral("Allow ") + call.toolName + QStringLiteral("?"));
    request.detail = parts.isEmpty() ? kNoDetailText : HookGateway::cardText(parts.join(QStringLiteral(" \u2014 ")));
    // A changed pin outranks the reported risk: "safe" with `pinChanged` true is still critical. A
    // missing or unknown risk, such as "low", becomes caution and never safe.
    if (pinChanged || risk == QStringLiteral("critical"))
        request.risk = RiskLevel::critical;
    else if (risk == QStringLiteral("safe"))
        request.risk = RiskLevel::safe;
    else
        request.risk = RiskLevel::caution;
    request.requiresBiometrics = false;
    request.createdAt = now;
    return call;
}

std::optional<BridgeApprovalGateway::Notice> BridgeApprovalGateway::notice(QByteArrayView body,
                                                                           const WorkerResolver& resolveWorker)
{
    const auto event = HookGateway::jsonObject(body);
    if (!event)
        return std::nullopt;
    const QJsonValue kind = event->value(QStringLiteral("kind"));
    // The worker name is required here, although `workerOf` has a fallback for tool calls. The
    // resolver is asked only once all required members have been checked.
    if (!kind.isString() || !event->value(QStringLiteral("workerName")).isString())
        return std::nullopt;
    if (kind.toString() == QStringLiteral("screenshot")) {
        const QJsonValue base64 = event->value(QStringLiteral("base64"));
        if (!base64.isString())
            return std::nullopt;
        return BridgeScreenshotNotice{workerOf(*event, resolveWorker), base64.toString(),
                                      HookGateway::stringMember(*event, QStringLiteral("mimeType"), QStringLiteral("image/png"))};
    }
    if (kind.toString() == QStringLiteral("pinViolation")) {
        const QJsonValue tool = event->value(QStringLiteral("tool"));
        if (!tool.isString())
            return std::nullopt;
        // The hashes are optional and default to empty text; only the tool name is needed for the
        // notice to count.
        return BridgePinViolationNotice{workerOf(*event, resolveWorker), tool.toString(),
                                        HookGateway::stringMember(*event, QStringLiteral("previousPinHash"), {}),
                                        HookGateway::stringMember(*event, QStringLiteral("pinHash"), {})};
    }
    return std::nullopt;
}

void BridgeApprovalGateway::onToolCall(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    // Parsed before the hold, so an unusable body is denied at once and never takes up a place
    // among the held calls.
    const auto query = toolCallQuery(request.body);
    if (!query) {
        responder.reply(HookGateway::denial(kCouldNotParseText));
        return;
    }
    // Both denials are handed over in advance because the hold may end without this class: at the
    // deadline, or at once when too many calls are held. Without an id there is nothing to watch
    // or to show.
    const auto id = hold(responder, m_approvalDeadline, denial(texts().timedOut), denial(texts().tooMany));
    if (!id)
        return;
    const BridgeToolCall call = toolCall(*query, *id, m_resolveWorker, clock().now());
    // The watch is set before the handler runs, so a call the handler resolves at once is already
    // in the map and the next sweep finds it answered.
    watchClient(*id, responder);
    if (m_onToolCall) {
        // The handler may resolve at once or replace itself; call a copy.
        const ToolCallHandler handler = m_onToolCall;
        handler(call);
    }
}

void BridgeApprovalGateway::onEvent(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    // Replying first means the bridge does not wait for the handler, and a body that gives no
    // notice still gets {}.
    responder.reply(HookGateway::jsonReply(QByteArrayLiteral("{}")));
    const auto read = notice(request.body, m_resolveWorker);
    if (read && m_onEvent) {
        // Copied so that the handler can replace itself through `setOnBridgeEvent` while it is
        // running.
        const EventHandler handler = m_onEvent;
        handler(*read);
    }
}

} // namespace quillmar::gateways
