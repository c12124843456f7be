/*
 * Turns each tool call posted by the hook script into an approval request and holds the HTTP reply
 * open until a verdict, the deadline or a detach ends it. The request's ID ties the parts
 * together: the wrapped gateway keeps the open reply under it, and the nonce map keeps what is
 * needed to prove an allow. Control passes from the route to the approval handler and comes back
 * through `resolve`, possibly before the handler returns. The worker should be bound before
 * requests arrive, as an unbound gateway reports a random worker.
 */
#include "adapters/Gemini/GeminiHookGateway.h"

#include "adapters/Framework/CompactPreview.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace quillmar::gemini {

namespace {

const QString kNoDetail = QStringLiteral("The agent is requesting permission to run a tool.");
// Lower case, because `hookRisk` lowers the tool's name before it looks here.
const QStringList kReadOnlyTools = {
    QStringLiteral("read_file"),     QStringLiteral("read_many_files"),     QStringLiteral("list_directory"),
    QStringLiteral("glob"),          QStringLiteral("search_file_content"), QStringLiteral("google_web_search"),
    QStringLiteral("web_fetch"),
};

// A missing key, a value of another type and an empty string all give no result, so callers can
// fall through to their next choice.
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

// Empty pieces are skipped, so `/a/b/` gives `b`; a path of slashes alone is returned as it is.
QString lastPathComponent(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

// Eight 32-bit words from the system's generator make 32 bytes, or 64 lower-case hex digits, the
// form `hookScript` accepts as a key.
QString freshAnswerKey()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof words)).toHex());
}

// The script reads 16 random bytes and prints them as 32 lower-case hex digits; no other shape is
// accepted.
bool isNonce(const QByteArray& text)
{
    return text.size() == 32
           && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Held nonces of requests that ended without an answer (expired, detached) are dropped past this.
constexpr qsizetype kMostNonces = 4096;

} // namespace

// The answer key is made anew for each gateway, so a script written for another gateway rejects
// this one's allows.
GeminiHookGateway::GeminiHookGateway(QString token, std::chrono::nanoseconds approvalDeadline, const Clock& clock)
    : m_clock(clock), m_token(std::move(token)), m_answerKey(freshAnswerKey()), m_approvalDeadline(approvalDeadline)
{
    gateways::HookGatewaySettings settings;
    settings.token = m_token;
    settings.tokenHeader = "x-quillmar-token";
    settings.tokenScheme = http::TokenScheme::plain;
    settings.texts.couldNotRead = kCouldNotReadText;
    settings.texts.badToken = kTokenMismatchText;
    settings.texts.timedOut = kTimedOutText;
    settings.texts.detaching = kDetachingText;
    m_gateway = std::make_unique<gateways::HookGateway>(std::move(settings), m_clock);
    // The route captures `this`; the gateway holding it is owned by this object.
    m_gateway->routeAll([this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        handle(request, responder);
    });
}

GeminiHookGateway::~GeminiHookGateway() = default;

void GeminiHookGateway::bind(WorkerID workerID, std::optional<TaskID> taskID)
{
    m_workerID = workerID;
    m_taskID = taskID;
}

quint16 GeminiHookGateway::start()
{
    return m_gateway->start();
}

bool GeminiHookGateway::isListening() const
{
    return m_gateway->isListening();
}

std::optional<quint16> GeminiHookGateway::port() const
{
    return m_gateway->port();
}

// The nonce is taken out for either verdict, so it serves one answer at most. An approval without
// a nonce is sent as a denial, because the script could not check its proof and would deny with a
// less fitting reason.
bool GeminiHookGateway::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    const std::optional<QByteArray> nonce =
        m_nonces.contains(requestID) ? std::optional(m_nonces.take(requestID)) : std::nullopt;
    if (verdict != ApprovalDecision::Verdict::approve)
        return m_gateway->answer(requestID, denial(kDeniedText));
    return m_gateway->answer(requestID, nonce ? allowal(m_answerKey, *nonce) : denial(kNoNonceText));
}

void GeminiHookGateway::detach()
{
    m_gateway->detach();
    m_nonces.clear();
}

int GeminiHookGateway::heldCount() const
{
    return m_gateway->heldCount();
}

http::HttpReply GeminiHookGateway::denial(const QString& reason)
{
    return gateways::HookGateway::denial(reason);
}

// Has to hash the same bytes as the script's `printf`: key, newline, nonce, newline, "allow",
// newline, key, with no newline at the end. The result is 64 hex digits.
QString GeminiHookGateway::allowProof(const QString& answerKey, const QByteArray& nonce)
{
    const QByteArray key = answerKey.toLatin1();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(key + '\n' + nonce + "\nallow\n" + key), QCryptographicHash::Sha256)
            .toHex());
}

// Written by hand because the script matches this exact text, with `decision` before `proof` and
// no spaces.
http::HttpReply GeminiHookGateway::allowal(const QString& answerKey, const QByteArray& nonce)
{
    return gateways::HookGateway::jsonReply(R"({"decision":"allow","proof":")" + allowProof(answerKey, nonce).toLatin1()
                                            + R"("})");
}

void GeminiHookGateway::handle(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    // Read as every gateway reads its bodies: one reading only.
    const auto parsed = gateways::HookGateway::jsonObject(request.body);
    if (!parsed) {
        responder.reply(denial(kCouldNotParseText));
        return;
    }
    const QJsonObject& payload = *parsed;

    // The request is held before the handler hears of it, so a verdict given at once finds an open
    // reply to answer.
    const auto id = m_gateway->hold(responder, m_approvalDeadline, denial(kTimedOutText),
                                    denial(m_gateway->texts().tooMany));
    if (!id)
        return;
    // A request without a valid nonce is still shown for approval, but `resolve` can then only
    // deny it.
    if (const std::optional<QByteArray> nonce = request.header("x-quillmar-nonce"); nonce && isNonce(*nonce)) {
        // One entry makes room for the new one, so the map does not grow past 4096. A request that
        // loses its nonce this way can no longer be allowed.
        if (m_nonces.size() >= kMostNonces)
            m_nonces.erase(m_nonces.begin());
        m_nonces.insert(*id, *nonce);
    }
    ApprovalRequest approval;
    approval.id = *id;
    approval.workerID = m_workerID.value_or(WorkerID::random());
    approval.taskID = m_workerID ? m_taskID : std::nullopt;
    approval.title = hookTitle(payload);
    approval.detail = hookDetail(payload);
    approval.risk = hookRisk(payload);
    approval.requiresBiometrics = false;
    approval.createdAt = m_clock.now();
    // Without a handler the request stays held, with the timed-out denial as its answer at the
    // deadline.
    if (m_onHookApproval) {
        // The handler may resolve at once or replace itself; call a copy.
        const HookApprovalHandler handler = m_onHookApproval;
        handler(approval, hookPolicyInput(payload));
    }
}

// A command wins over a path and is redacted and cut. A `write_file` call on `/w/src/main.cpp`
// gives "write_file: main.cpp".
QString GeminiHookGateway::hookTitle(const QJsonObject& payload)
{
    const QJsonValue name = payload.value(QStringLiteral("tool_name"));
    const QString tool = name.isString() ? name.toString() : QStringLiteral("tool");
    const QJsonObject input = inputObject(payload);
    if (const auto command = nonEmptyString(input, QStringLiteral("command")))
        return adapters::cutRedacted(*command, kTitleCharacters);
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

// The destructive check comes first, so even a tool on the read-only list is critical when its
// input holds a marker. Unknown tools rate as caution.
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

// `{"command":"ls"}` becomes the command `ls`, so command rules see it bare. A plain string is
// passed as it is, and other input, including an object whose command is not a string, goes as
// canonical JSON.
std::optional<adapters::PolicyInput> GeminiHookGateway::hookPolicyInput(const QJsonObject& payload)
{
    const QJsonValue input = payload.value(QStringLiteral("tool_input"));
    if (input.isUndefined() || input.isNull())
        return std::nullopt;
    if (input.isObject()) {
        const QJsonValue command = input.toObject().value(QStringLiteral("command"));
        if (command.isString())
            return adapters::PolicyInput::command(command.toString());
    }
    if (input.isString())
        return adapters::PolicyInput::toolInput(input.toString());
    return adapters::PolicyInput::toolInput(QString::fromUtf8(canonicalJson(input)));
}

} // namespace quillmar::gemini
