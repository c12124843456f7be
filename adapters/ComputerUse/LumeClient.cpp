#include "adapters/ComputerUse/LumeClient.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Foundation/Logging.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace quillmar::computeruse {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcLume, QUILLMAR_LOG_COMPANION, "computer-use")

[[nodiscard]] bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

template <typename Body>
[[nodiscard]] QByteArray encodeBody(const Body& body)
{
    const CodingContext context;
    JsonObjectWriter writer(context);
    body.encode(writer);
    return QJsonDocument(writer.take()).toJson(QJsonDocument::Compact);
}

[[nodiscard]] http::HttpClientRequest makeRequest(QByteArray method, QUrl url, std::optional<QByteArray> body)
{
    http::HttpClientRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.transferTimeout = LumeClient::kRequestTimeout;
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = std::move(*body);
    }
    return request;
}

QCoro::Task<LumeReply> performOverHttp(http::HttpClientRequest request)
{
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    LumeReply reply{response.status(), response.headers(), {}};
    // An error answer's body is never looked at.
    if (isSuccess(reply.status))
        reply.body = co_await response.readAll();
    co_return reply;
}

QCoro::Task<LumeReply> perform(LumeClient::Performer performer, http::HttpClientRequest request)
{
    if (performer)
        co_return co_await performer(std::move(request));
    co_return co_await performOverHttp(std::move(request));
}

// A request whose reply carries nothing the caller needs.
QCoro::Task<> send(LumeClient client, QByteArray method, QString path, std::optional<QByteArray> body)
{
    http::HttpClientRequest request = makeRequest(std::move(method), client.endpoint(path), std::move(body));
    const LumeReply reply = co_await perform(client.performer, std::move(request));
    if (!isSuccess(reply.status))
        throw LumeError::badResponse(reply.status);
}

// The path of one machine, checked inside the task so that a refusal reaches the awaiting
// caller like any other failure.
QCoro::Task<> sendForMachine(LumeClient client, QByteArray method, QString name, QString suffix,
                             std::optional<QByteArray> body)
{
    QString path = LumeClient::machinePath(name, suffix);
    co_await send(std::move(client), std::move(method), std::move(path), std::move(body));
}

template <typename T>
QCoro::Task<T> fetch(LumeClient client, QString path)
{
    http::HttpClientRequest request = makeRequest("GET", client.endpoint(path), std::nullopt);
    const LumeReply reply = co_await perform(client.performer, std::move(request));
    if (!isSuccess(reply.status))
        throw LumeError::badResponse(reply.status);
    std::optional<T> decoded;
    try {
        decoded = decodeJson<T>(reply.body);
    } catch (const DecodingError&) {
        throw LumeError::invalidResponse();
    }
    co_return std::move(*decoded);
}

QCoro::Task<VMDescriptor> fetchMachine(LumeClient client, QString name)
{
    QString path = LumeClient::machinePath(name);
    co_return co_await fetch<VMDescriptor>(std::move(client), std::move(path));
}

// Seconds as a duration; not-a-number and negative spans count as none, and very long ones
// are held to a century so that the conversion cannot overflow.
[[nodiscard]] std::chrono::nanoseconds span(double seconds)
{
    constexpr double kLongest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0))
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<qint64>(std::llround(std::min(seconds, kLongest) * 1e9)));
}

void logPollFailure(const QString& name, const char* reason)
{
    qCDebug(lcLume).noquote() << u"vm: poll of" << name << u"failed:" << QString::fromUtf8(reason);
}

QCoro::Task<VMDescriptor> waitForRunning(LumeClient client, QString name, double timeout, double pollInterval,
                                         const Clock& clock, async::CancellationToken token)
{
    const std::chrono::nanoseconds deadline = clock.continuousNow() + span(timeout);
    for (;;) {
        std::optional<VMDescriptor> machine;
        try {
            machine = co_await fetchMachine(client, name);
        } catch (const std::exception& error) {
            logPollFailure(name, error.what());
        }
        if (machine && machine->state == u"running")
            co_return std::move(*machine);
        if (clock.continuousNow() >= deadline)
            throw LumeError::timedOut();
        if (pollInterval > 0)
            co_await async::sleepFor(clock, span(pollInterval), token);
    }
}

QCoro::Task<bool> probe(QUrl baseURL, LumeClient::Performer performer, double timeout)
{
    QUrl url = std::move(baseURL);
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"lume/vms");
    http::HttpClientRequest request = makeRequest("GET", std::move(url), std::nullopt);
    request.transferTimeout =
        std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(span(timeout)));
    try {
        const LumeReply reply = co_await perform(std::move(performer), std::move(request));
        co_return isSuccess(reply.status);
    } catch (...) {
        co_return false;
    }
}

} // namespace

void LumeClient::CreateSpec::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"os", os);
    out.write(u"cpu", cpu);
    out.write(u"memory", memory);
    out.write(u"diskSize", diskSize);
    out.write(u"display", display);
}

void LumeClient::RunOptions::encode(JsonObjectWriter& out) const
{
    out.write(u"noDisplay", noDisplay);
    out.write(u"sharedDirectories", sharedDirectories);
    out.write(u"clipboard", clipboard);
}

const QUrl& LumeClient::defaultBaseURL()
{
    static const QUrl url(QStringLiteral("http://localhost:7777"));
    return url;
}

QUrl LumeClient::endpoint(QStringView path) const
{
    QString text = baseURL.toString(QUrl::FullyEncoded);
    if (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw http::HttpClientError::invalidURL();
    return url;
}

QString LumeClient::machinePath(const QString& name, QStringView suffix)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        throw LumeError::invalidName();
    return u"/lume/vms/" + QString::fromLatin1(QUrl::toPercentEncoding(name)) + suffix;
}

QCoro::Task<> LumeClient::pull(QString image) const
{
    const QJsonObject body{{QStringLiteral("image"), image}};
    return send(*this, "POST", QStringLiteral("/lume/pull"), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<> LumeClient::create(CreateSpec spec) const
{
    return send(*this, "POST", QStringLiteral("/lume/vms"), encodeBody(spec));
}

QCoro::Task<QList<VMDescriptor>> LumeClient::list() const
{
    return fetch<QList<VMDescriptor>>(*this, QStringLiteral("/lume/vms"));
}

QCoro::Task<VMDescriptor> LumeClient::get(QString name) const
{
    return fetchMachine(*this, std::move(name));
}

QCoro::Task<> LumeClient::run(QString name, RunOptions options) const
{
    return sendForMachine(*this, "POST", std::move(name), QStringLiteral("/run"), encodeBody(options));
}

QCoro::Task<> LumeClient::stop(QString name) const
{
    return sendForMachine(*this, "POST", std::move(name), QStringLiteral("/stop"), std::nullopt);
}

QCoro::Task<> LumeClient::remove(QString name) const
{
    return sendForMachine(*this, "DELETE", std::move(name), QString(), std::nullopt);
}

QCoro::Task<VMDescriptor> LumeClient::waitUntilRunning(QString name, double timeout, double pollInterval,
                                                       const Clock& clock, async::CancellationToken token) const
{
    return waitForRunning(*this, std::move(name), timeout, pollInterval, clock, std::move(token));
}

QCoro::Task<bool> LumeClient::isReachable(QUrl baseURL, Performer performer, double timeout)
{
    return probe(std::move(baseURL), std::move(performer), timeout);
}

} // namespace quillmar::computeruse
