#include "adapters/Gemini/GeminiHookGateway.h"

#include "adapters/Framework/CompactPreview.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QJsonDocument>

namespace quillmar::gemini {

namespace {

const QString kNoDetail = QStringLiteral("The agent is requesting permission to run a tool.");
const QStringList kReadOnlyTools = {
    QStringLiteral("read_file"),     QStringLiteral("read_many_files"),     QStringLiteral("list_directory"),
    QStringLiteral("glob"),          QStringLiteral("search_file_content"), QStringLiteral("google_web_search"),
    QStringLiteral("web_fetch"),
};

QByteArray escapedSlashes(QByteArray json)
{
    // "/" appears only inside strings in JSON text, so this is the escaped form.
    return json.replace("/", "\\/");
}

std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QJsonObject inputObject(const QJsonObject& payload)
{
    return payload.value(QStringLiteral("tool_input")).toObject();
}

QString lastPathComponent(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

http::HttpReply refusalDenial(http::HttpRefusal refusal)
{
    if (refusal == http::HttpRefusal::badToken)
        return GeminiHookGateway::denial(GeminiHookGateway::kTokenMismatchText);
    return GeminiHookGateway::denial(GeminiHookGateway::kCouldNotReadText);
}

} // namespace

GeminiHookGateway::GeminiHookGateway(QString token, std::chrono::nanoseconds approvalDeadline, const Clock& clock)
    : m_clock(clock), m_token(std::move(token)), m_approvalDeadline(approvalDeadline)
{
    http::HttpServerSettings settings;
    settings.token = http::HttpTokenCheck{m_token.toUtf8(), "x-quillmar-token", http::TokenScheme::plain};
    settings.limits.bodyBytes = kBodyBytes;
    settings.limits.headTime = kPartialRequestTime;
    settings.limits.bodyTime = kPartialRequestTime;
    settings.refusalReply = &refusalDenial;
    m_server = std::make_unique<http::HttpServer>(std::move(settings), m_clock);
    m_server->handleAll([this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        handle(request, responder);
    });
}

GeminiHookGateway::~GeminiHookGateway()
{
    detach();
}

void GeminiHookGateway::bind(WorkerID workerID, std::optional<TaskID> taskID)
{
    m_workerID = workerID;
    m_taskID = taskID;
}

quint16 GeminiHookGateway::start()
{
    if (m_detached)
        throw http::HttpServerError(http::HttpServerErrorCode::listenFailed, QStringLiteral("the gateway was detached"));
    return m_server->listen();
}

bool GeminiHookGateway::isListening() const
{
    return m_server->isListening();
}

std::optional<quint16> GeminiHookGateway::port() const
{
    return m_server->port();
}

bool GeminiHookGateway::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    return m_server->answer(requestID,
                            verdict == ApprovalDecision::Verdict::approve ? allowal() : denial(kDeniedText));
}

void GeminiHookGateway::detach()
{
    m_detached = true;
    m_server->detach(denial(kDetachingText));
}

int GeminiHookGateway::heldCount() const
{
    return m_server->heldCount();
}

http::HttpReply GeminiHookGateway::denial(const QString& reason)
{
    const QJsonObject body{{QStringLiteral("decision"), QStringLiteral("deny")}, {QStringLiteral("reason"), reason}};
    return http::HttpReply{200, {{"Content-Type", "application/json"}}, escapedSlashes(canonicalJson(body))};
}

http::HttpReply GeminiHookGateway::allowal()
{
    return http::HttpReply{200, {{"Content-Type", "application/json"}}, QByteArrayLiteral("{\"decision\":\"allow\"}")};
}

void GeminiHookGateway::handle(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    QJsonObject payload;
    try {
        const QJsonValue parsed = parseJson(request.body);
        if (!parsed.isObject()) {
            responder.reply(denial(kCouldNotParseText));
            return;
        }
        payload = parsed.toObject();
    } catch (const std::exception&) {
        responder.reply(denial(kCouldNotParseText));
        return;
    }

    const QUuid id = m_server->hold(responder, m_approvalDeadline, denial(kTimedOutText));
    if (id.isNull())
        return;
    ApprovalRequest approval;
    approval.id = id;
    approval.workerID = m_workerID.value_or(WorkerID::random());
    approval.taskID = m_workerID ? m_taskID : std::nullopt;
    approval.title = hookTitle(payload);
    approval.detail = hookDetail(payload);
    approval.risk = hookRisk(payload);
    approval.requiresBiometrics = false;
    approval.createdAt = m_clock.now();
    if (m_onHookApproval) {
        // The handler may resolve at once or replace itself; call a copy.
        const HookApprovalHandler handler = m_onHookApproval;
        handler(approval, hookPolicyInput(payload));
    }
}

QString GeminiHookGateway::hookTitle(const QJsonObject& payload)
{
    const QJsonValue name = payload.value(QStringLiteral("tool_name"));
    const QString tool = name.isString() ? name.toString() : QStringLiteral("tool");
    const QJsonObject input = inputObject(payload);
    if (const auto command = nonEmptyString(input, QStringLiteral("command")))
        return text::prefixCharacters(*command, kTitleCharacters);
    if (const auto path = nonEmptyString(input, QStringLiteral("file_path")))
        return tool + QStringLiteral(": ") + lastPathComponent(*path);
    return tool;
}

QString GeminiHookGateway::hookDetail(const QJsonObject& payload)
{
    QStringList parts;
    if (const auto preview = adapters::compactPreview(payload.value(QStringLiteral("tool_input"))))
        parts.append(*preview);
    if (const auto cwd = nonEmptyString(payload, QStringLiteral("cwd")))
        parts.append(QStringLiteral("in ") + *cwd);
    return parts.isEmpty() ? kNoDetail : parts.join(QStringLiteral(" \u2014 "));
}

RiskLevel GeminiHookGateway::hookRisk(const QJsonObject& payload)
{
    const QJsonValue nameValue = payload.value(QStringLiteral("tool_name"));
    const QString name = nameValue.isString() ? nameValue.toString().toLower() : QString();
    QString haystack = name;
    // The whole input, not the cut preview: a marker past the cut still counts.
    if (const auto whole = adapters::compactText(payload.value(QStringLiteral("tool_input"))))
        haystack += QLatin1Char(' ') + whole->toLower();
    if (adapters::containsDestructiveMarker(haystack))
        return RiskLevel::critical;
    if (kReadOnlyTools.contains(name))
        return RiskLevel::safe;
    return RiskLevel::caution;
}

std::optional<QString> GeminiHookGateway::hookPolicyInput(const QJsonObject& payload)
{
    const QJsonValue input = payload.value(QStringLiteral("tool_input"));
    if (input.isUndefined() || input.isNull())
        return std::nullopt;
    if (input.isObject()) {
        const QJsonValue command = input.toObject().value(QStringLiteral("command"));
        if (command.isString())
            return command.toString();
    }
    if (input.isString())
        return input.toString();
    return QString::fromUtf8(canonicalJson(input));
}

} // namespace quillmar::gemini
