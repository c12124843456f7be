/*
 * Speaks to the sandbox bridge over HTTPS with a bearer key. Each public method copies the
 * configuration into a BridgeCall and hands it to a free coroutine, which builds the address and
 * request, opens it through bridgeOpen and collects the reply with bridgeBody. The health probe
 * and the deletion skip bridgeOpen, because they turn failures into false or into nothing instead
 * of an exception. The client keeps nothing between calls: the identifier from createSandbox has
 * to be passed back to each later one.
 */
#include "adapters/Cloud/CloudflareSandboxClient.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Reachability/IngressFacts.h"
#include "models/Coding/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>

namespace quillmar::cloud {

namespace {

namespace SandboxExec = sandboxrules::SandboxExec;
using std::chrono::seconds;

constexpr qsizetype kBridgeExcerptCharacters = 200;
// A refusal's body is read this far; its sentence shows no more than its first 200 characters.
constexpr qsizetype kBridgeRefusalBytes = 64 * 1024;

// What a request needs, detached from the client so that a task can outlive it. The clock is only
// pointed to and has to outlive every task.
struct BridgeCall {
    CloudflareSandboxConfig config;
    const Clock* clock;
};

bool bridgeIsSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Every address but the health probe's: the bridge's text, one trailing "/" dropped, then the
// route. The key goes only over https.
QUrl bridgeRouteURL(const CloudflareSandboxConfig& config, const QString& route)
{
    QString text = config.bridgeURL.toString(QUrl::FullyEncoded);
    if (text.endsWith(u'/'))
        text.chop(1);
    // Strict parsing makes a route with a character not allowed in an address invalid instead of
    // quietly repairing it. The identifier is inserted as it came, so this is also the check on
    // it.
    const QUrl url(text + route, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().toLower() != u"https")
        throw CloudflareSandboxError::badResponse(QStringLiteral("bad url"));
    return url;
}

QString bridgeWorkspaceRoute(const QString& sandboxID, const QString& path)
{
    // The route is built from the returned path, not from the one passed in. A refused path throws
    // before any request is made.
    const std::optional<QString> safe = SandboxExec::workspaceFilePath(path);
    if (!safe)
        throw CloudflareSandboxError::badResponse(QStringLiteral("unsafe path ") + path);
    return QStringLiteral("/v1/sandbox/") + sandboxID + QStringLiteral("/file/workspace/") + *safe;
}

// Puts the key on every request without looking at the scheme, so the caller must have made sure
// of https first: bridgeRouteURL does so for the routes, bridgeHealth for itself.
http::HttpClientRequest bridgeRequest(const CloudflareSandboxConfig& config, QByteArray method, QUrl url,
                                      std::chrono::milliseconds timeout)
{
    http::HttpClientRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.transferTimeout = timeout;
    request.headers.append(http::HttpHeader{"Authorization", "Bearer " + config.apiKey.toUtf8()});
    return request;
}

// The body up to `cap` bytes; past it `tooLarge`, or with `Overflow::cut` the first `cap`.
enum class BridgeOverflow { fail, cut };
// The response is taken by reference, so it has to stay alive in the caller's frame until this
// task is done.
QCoro::Task<QByteArray> bridgeBody(http::HttpResponse& response, qsizetype cap, BridgeOverflow overflow,
                                   QString what)
{
    QByteArray body;
    while (std::optional<QByteArray> chunk = co_await response.nextChunk()) {
        // Checked before appending, so the body never grows past the cap, while one of exactly
        // that size is accepted. With a cap of 10, 8 bytes held and a chunk of 5, fail throws and
        // cut adds 2 and stops reading.
        if (body.size() + chunk->size() > cap) {
            if (overflow == BridgeOverflow::fail)
                throw http::HttpClientError::tooLarge(what);
            body.append(chunk->left(cap - body.size()));
            co_return body;
        }
        body.append(*chunk);
    }
    co_return body;
}

// Opens the request; a status outside 200-299 throws `http` with the start of the body.
QCoro::Task<http::HttpResponse> bridgeOpen(BridgeCall call, http::HttpClientRequest request)
{
    // Nothing ever cancels this token, so the request's own transfer timeout is what bounds the
    // wait.
    const async::CancellationToken uncancelled;
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request), uncancelled, *call.clock);
    if (!bridgeIsSuccess(response.status())) {
        const int status = response.status();
        // Cut rather than fail, so that an oversized error page cannot replace the status with a
        // complaint about its size.
        const QByteArray body = co_await bridgeBody(response, kBridgeRefusalBytes, BridgeOverflow::cut, QString());
        throw CloudflareSandboxError::http(status, text::fromUtf8Lossy(body));
    }
    co_return response;
}

QCoro::Task<bool> bridgeHealth(BridgeCall call)
{
    // Works on the parsed address instead of its text, so only the path changes: "/base" becomes
    // "/base/health" and an empty path "/health".
    QUrl url = call.config.bridgeURL;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path.append(u'/');
    url.setPath(path + QStringLiteral("health"));
    // The key would travel with the probe as well, so any other scheme ends here, as false and not
    // as an exception.
    if (url.scheme().toLower() != u"https")
        co_return false;
    try {
        const async::CancellationToken uncancelled;
        const http::HttpResponse response = co_await http::HttpClient::open(
            bridgeRequest(call.config, "GET", url, seconds(10)), uncancelled, *call.clock);
        // Only the status counts and the body is left unread. A timeout or a failed connection
        // also comes out as false.
        co_return bridgeIsSuccess(response.status());
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QString> bridgeCreate(BridgeCall call)
{
    http::HttpClientRequest request =
        bridgeRequest(call.config, "POST", bridgeRouteURL(call.config, QStringLiteral("/v1/sandbox")), seconds(60));
    request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
    request.body = "{}";
    http::HttpResponse response = co_await bridgeOpen(call, std::move(request));
    // A reply this large holds no identifier worth reading.
    const QByteArray body = co_await bridgeBody(response, kBridgeRefusalBytes, BridgeOverflow::cut, QString());
    // Text that is not JSON gives an empty object, and a missing key an undefined value, so the
    // one test below covers a malformed reply, a missing identifier and one of the wrong type. A
    // reply cut at the cap no longer parses and ends the same way.
    const QJsonValue id = QJsonDocument::fromJson(body).object().value(u"id");
    if (!id.isString() || id.toString().isEmpty())
        throw CloudflareSandboxError::badResponse(QStringLiteral("no sandbox id"));
    co_return id.toString();
}

QCoro::Task<void> bridgeDestroy(BridgeCall call, QString sandboxID)
{
    try {
        // Built inside the try, so that even an address that cannot be formed does not throw.
        // Callers rely on this when they let the task run with nobody awaiting it.
        http::HttpClientRequest request = bridgeRequest(
            call.config, "DELETE", bridgeRouteURL(call.config, QStringLiteral("/v1/sandbox/") + sandboxID), seconds(30));
        const async::CancellationToken uncancelled;
        // The status is not looked at: a sandbox that is already gone ends this call just as a
        // successful deletion does.
        const http::HttpResponse response = co_await http::HttpClient::open(std::move(request), uncancelled, *call.clock);
        Q_UNUSED(response);
    } catch (...) {
        // Deletion is best effort: the bridge reaps what it keeps.
    }
}

QCoro::Task<SandboxExec::Outcome> bridgeExec(BridgeCall call, QString sandboxID, QStringList argv, double limit)
{
    // Milliseconds cut toward zero; a limit no request could carry is refused before sending.
    const double milliseconds = std::trunc(limit * 1000);
    // The finite test catches NaN, which would pass both comparisons. The upper bound keeps the
    // value within what a double holds exactly and a qint64 can take, so the casts below are well
    // defined.
    if (!std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > 9.0e15)
        throw CloudflareSandboxError::badResponse(QStringLiteral("bad time limit"));
    // The request may last 30 seconds longer than the command, which leaves time for the reply
    // when the whole limit is used: 600 seconds sends timeout_ms 600000 and waits up to 630
    // seconds.
    http::HttpClientRequest request =
        bridgeRequest(call.config, "POST",
                      bridgeRouteURL(call.config, QStringLiteral("/v1/sandbox/") + sandboxID + QStringLiteral("/exec")),
                      std::chrono::milliseconds(qint64(milliseconds)) + seconds(30));
    request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
    request.headers.append(http::HttpHeader{"Accept", "text/event-stream"});
    const QJsonObject body{{QStringLiteral("argv"), QJsonArray::fromStringList(argv)},
                           {QStringLiteral("timeout_ms"), qint64(milliseconds)}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    http::HttpResponse response = co_await bridgeOpen(call, std::move(request));
    // The event stream is collected whole and interpreted once, so nothing is reported while the
    // command runs. It fails at the cap because a cut stream would reach the parser with no sign
    // that its end is missing.
    const QByteArray stream = co_await bridgeBody(response, CloudflareSandboxClient::kMaxStreamBytes,
                                                  BridgeOverflow::fail,
                                                  QStringLiteral("The cloud run's output is larger than 16 MiB."));
    co_return SandboxExec::outcome(text::fromUtf8Lossy(stream));
}

QCoro::Task<void> bridgeWrite(BridgeCall call, QString sandboxID, QString path, QByteArray bytes)
{
    http::HttpClientRequest request =
        bridgeRequest(call.config, "PUT", bridgeRouteURL(call.config, bridgeWorkspaceRoute(sandboxID, path)), seconds(120));
    request.headers.append(http::HttpHeader{"Content-Type", "application/octet-stream"});
    request.body = std::move(bytes);
    // bridgeOpen has already thrown for a refused upload, so reaching the next line means success
    // and the reply's body is not needed.
    const http::HttpResponse response = co_await bridgeOpen(call, std::move(request));
    Q_UNUSED(response);
}

QCoro::Task<QByteArray> bridgeRead(BridgeCall call, QString sandboxID, QString path)
{
    http::HttpClientRequest request =
        bridgeRequest(call.config, "GET", bridgeRouteURL(call.config, bridgeWorkspaceRoute(sandboxID, path)), seconds(120));
    http::HttpResponse response = co_await bridgeOpen(call, std::move(request));
    // Fails past the cap, since a file cut there would look complete to whoever saves it.
    co_return co_await bridgeBody(response, CloudflareSandboxClient::kMaxFileBytes, BridgeOverflow::fail,
                                  QStringLiteral("The file from the cloud runtime is larger than 64 MiB."));
}

} // namespace

CloudflareSandboxError::CloudflareSandboxError(CloudflareSandboxErrorCode code, QString message)
    : ErrorWithCode(code, std::move(message))
{
}

CloudflareSandboxError CloudflareSandboxError::http(int status, QString body)
{
    // Trimmed before the cut, so leading blank lines do not use up the 200 characters, and again
    // at the end, because the cut and the removal of controls can leave spaces at the edges.
    const QString excerpt =
        reachability::withoutControls(text::prefixCharacters(text::trimmed(body), kBridgeExcerptCharacters)).trimmed();
    QString sentence = QStringLiteral("The cloud runtime replied ") + QString::number(status);
    // A body with nothing to show gives "The cloud runtime replied 404."; otherwise the excerpt
    // follows, as in "The cloud runtime replied 404: no such box".
    sentence += excerpt.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + excerpt;
    CloudflareSandboxError error(CloudflareSandboxErrorCode::http, sentence);
    error.m_status = status;
    // Moved only after the excerpt has been taken from it. The error keeps the body as received
    // here, not the shortened text of the sentence.
    error.m_body = std::move(body);
    return error;
}

CloudflareSandboxError CloudflareSandboxError::badResponse(QString detail)
{
    CloudflareSandboxError error(CloudflareSandboxErrorCode::badResponse,
                                 QStringLiteral("The cloud runtime's reply couldn't be read (") + detail
                                     + QStringLiteral(")."));
    // The sentence above still reads the detail, so the move has to come after it.
    error.m_detail = std::move(detail);
    return error;
}

CloudflareSandboxError CloudflareSandboxError::notConfigured()
{
    return {CloudflareSandboxErrorCode::notConfigured,
            QStringLiteral("No cloud runtime is connected — add the sandbox bridge URL and key in Settings.")};
}

std::optional<CloudflareSandboxConfig> CloudflareSandboxConfig::fromSecrets(const std::optional<QString>& bridgeURL,
                                                                            const std::optional<QString>& apiKey)
{
    if (!bridgeURL || !apiKey)
        return std::nullopt;
    const QString urlText = text::trimmed(*bridgeURL);
    // Trimming matters for more than the emptiness test: the key goes into a header, where a
    // pasted line break has no place.
    const QString key = text::trimmed(*apiKey);
    if (urlText.isEmpty() || key.isEmpty())
        return std::nullopt;
    const QUrl url(urlText, QUrl::StrictMode);
    // The same conditions bridgeRouteURL sets, applied early, so an unusable address counts as no
    // configuration instead of failing at the first request.
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty())
        return std::nullopt;
    return CloudflareSandboxConfig{url, key};
}

QCoro::Task<std::optional<CloudflareSandboxConfig>> CloudflareSandboxConfig::load(SecretReader secret)
{
    if (!secret)
        co_return std::nullopt;
    // The address is read first, and without one the key is never asked for. A blank address still
    // leads to the second read and is turned down by fromSecrets.
    const std::optional<QString> url = co_await secret(kBridgeURLSecret.toString());
    if (!url)
        co_return std::nullopt;
    const std::optional<QString> key = co_await secret(kAPIKeySecret.toString());
    co_return fromSecrets(url, key);
}

// Keeps the clock's address, so copies of the client share one clock, which the caller has to keep
// alive.
CloudflareSandboxClient::CloudflareSandboxClient(CloudflareSandboxConfig config, const Clock& clock)
    : m_config(std::move(config)), m_clock(&clock)
{
}

QCoro::Task<bool> CloudflareSandboxClient::health() const
{
    // This method and those below are plain functions that pass copies on. The returned task never
    // touches the client again, so a temporary client is enough to start one.
    return bridgeHealth(BridgeCall{m_config, m_clock});
}

QCoro::Task<QString> CloudflareSandboxClient::createSandbox() const
{
    return bridgeCreate(BridgeCall{m_config, m_clock});
}

QCoro::Task<void> CloudflareSandboxClient::destroySandbox(QString sandboxID) const
{
    return bridgeDestroy(BridgeCall{m_config, m_clock}, std::move(sandboxID));
}

QCoro::Task<sandboxrules::SandboxExec::Outcome> CloudflareSandboxClient::exec(QString sandboxID, QStringList argv,
                                                                             double timeLimitSeconds) const
{
    // The limit is not checked here: an unusable one surfaces as an exception when the task is
    // awaited.
    return bridgeExec(BridgeCall{m_config, m_clock}, std::move(sandboxID), std::move(argv), timeLimitSeconds);
}

QCoro::Task<void> CloudflareSandboxClient::writeFile(QString sandboxID, QString path, QByteArray bytes) const
{
    return bridgeWrite(BridgeCall{m_config, m_clock}, std::move(sandboxID), std::move(path), std::move(bytes));
}

QCoro::Task<QByteArray> CloudflareSandboxClient::readFile(QString sandboxID, QString path) const
{
    return bridgeRead(BridgeCall{m_config, m_clock}, std::move(sandboxID), std::move(path));
}

} // namespace quillmar::cloud
