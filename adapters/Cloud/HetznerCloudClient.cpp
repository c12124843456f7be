#include "adapters/Cloud/HetznerCloudClient.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudHostDoorman.h"
#include "adapters/Cloud/CloudProvisionError.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Foundation/Clock.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Reachability/IngressFacts.h"
#include "models/Foundation/Logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <exception>

namespace quillmar::cloud {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcHetzner, QUILLMAR_LOG_COMPANION, "cloud")

using Connection = HetznerCloudClient::Connection;

const QString kProvider = QStringLiteral("Hetzner");
const QString kProviderID = QStringLiteral("hetzner");
const QString kUsername = QStringLiteral("quillmar");
// The label on a server that names the firewall made for it.
const QString kDoorLabel = QStringLiteral("quillmar-door");
constexpr qsizetype kDetailBytes = 300;
// Replies of this API are a few kilobytes; anything near this is not one of them.
constexpr qsizetype kReplyCap = 1024 * 1024;

struct ErrorReply {
    QString code;
    std::optional<QString> message;
};

// The `error` object of a refusal, when the body is one.
std::optional<ErrorReply> errorReplyOf(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue error = document.object().value(u"error");
    if (!document.isObject() || !error.isObject())
        return std::nullopt;
    ErrorReply reply;
    reply.code = error[u"code"].toString();
    if (error[u"message"].isString())
        reply.message = error[u"message"].toString();
    return reply;
}

// At most the first 300 bytes (a character cut at the end shows as a replacement), control
// characters removed, as a sentence may quote them.
QString quotedDetail(const QByteArray& bytes)
{
    return reachability::withoutControls(QString::fromUtf8(bytes.left(kDetailBytes))).trimmed();
}

CloudProvisionError refusal(int status, const QByteArray& body)
{
    if (status == 401 || status == 403)
        return CloudProvisionError::credentialRejected(kProvider);
    const std::optional<ErrorReply> reply = errorReplyOf(body);
    QString detail = reply && reply->message ? quotedDetail(reply->message->toUtf8()) : quotedDetail(body);
    if (detail.isEmpty())
        detail = QStringLiteral("No reason given.");
    return CloudProvisionError::apiRefused(kProvider, status, detail);
}

QUrl urlFor(const QUrl& base, const QString& path)
{
    QString text = base.toString(QUrl::FullyEncoded);
    if (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text + path, QUrl::StrictMode);
    return url.isValid() ? url : base;
}

QCoro::Task<PerformedReply> performWithHttpClient(http::HttpClientRequest request)
{
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    PerformedReply reply;
    reply.status = response.status();
    reply.body = co_await response.readAll(kReplyCap);
    co_return reply;
}

QCoro::Task<PerformedReply> perform(Connection connection, QByteArray method, QString path,
                                    std::optional<QJsonObject> body = std::nullopt)
{
    http::HttpClientRequest request;
    request.method = std::move(method);
    request.url = urlFor(connection.baseURL, path);
    request.transferTimeout = std::chrono::seconds(60);
    if (body) {
        request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    request.headers.append(http::HttpHeader{"Authorization", "Bearer " + connection.token.toUtf8()});
    // Not a conditional expression: GCC mishandles co_await in its branches.
    if (connection.performer)
        co_return co_await connection.performer(std::move(request));
    co_return co_await performWithHttpClient(std::move(request));
}

bool isSuccess(const PerformedReply& reply)
{
    return reply.status >= 200 && reply.status <= 299;
}

// The body of a 2xx reply; every other status is refused.
QCoro::Task<QByteArray> send(Connection connection, QByteArray method, QString path,
                             std::optional<QJsonObject> body = std::nullopt)
{
    const PerformedReply reply = co_await perform(std::move(connection), std::move(method), std::move(path),
                                                  std::move(body));
    if (!isSuccess(reply))
        throw refusal(reply.status, reply.body);
    co_return reply.body;
}

// An optional member: absent or null is fine, any other type makes the reply unreadable.
bool optionalOfType(const QJsonObject& object, QStringView key, QJsonValue::Type type)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull() || value.type() == type;
}

// A JSON integer; a text, a fraction or a number beyond 64 bits is none.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    // `toInteger` answers its default for anything that is not a whole number in range.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        return std::nullopt;
    return value.toInteger();
}

struct ServerReply {
    qint64 id = 0;
    std::optional<QString> ipv4;
    QJsonObject labels;
};

std::optional<ServerReply> serverOf(const QByteArray& body)
{
    const QJsonObject server = QJsonDocument::fromJson(body).object().value(u"server").toObject();
    const std::optional<qint64> id = integerOf(server.value(u"id"));
    if (!id || !optionalOfType(server, u"status", QJsonValue::String)
        || !optionalOfType(server, u"public_net", QJsonValue::Object))
        return std::nullopt;
    ServerReply reply;
    reply.id = *id;
    reply.labels = server.value(u"labels").toObject();
    const QJsonObject publicNet = server.value(u"public_net").toObject();
    if (!optionalOfType(publicNet, u"ipv4", QJsonValue::Object))
        return std::nullopt;
    const QJsonObject ipv4 = publicNet.value(u"ipv4").toObject();
    if (!optionalOfType(ipv4, u"ip", QJsonValue::String))
        return std::nullopt;
    const QString ip = ipv4.value(u"ip").toString();
    if (!ip.isEmpty())
        reply.ipv4 = ip;
    return reply;
}

CloudInstance instanceOf(const QByteArray& body)
{
    const std::optional<ServerReply> server = serverOf(body);
    if (!server)
        throw CloudProvisionError::malformedResponse(kProvider, QStringLiteral("The reply had no server object in it."));
    return CloudInstance{kProviderID, QString::number(server->id), server->ipv4, kUsername};
}

// A decimal integer: an optional sign, then ASCII digits only, within 64 bits.
qint64 serverIDOf(const QString& text)
{
    const QStringView digits = text.startsWith(u'+') || text.startsWith(u'-') ? QStringView(text).mid(1) : text;
    bool ok = !digits.isEmpty();
    for (const QChar c : digits)
        ok = ok && c >= u'0' && c <= u'9';
    const qint64 id = ok ? text.toLongLong(&ok) : 0;
    if (!ok)
        throw CloudProvisionError::invalidSpecField(QStringLiteral("Hetzner server id"));
    return id;
}

QCoro::Task<qint64> createFirewall(Connection connection, QString serverName, QString sshSource)
{
    const QJsonObject rule{
        {QStringLiteral("direction"), QStringLiteral("in")},
        {QStringLiteral("protocol"), QStringLiteral("tcp")},
        {QStringLiteral("port"), QStringLiteral("22")},
        {QStringLiteral("source_ips"), QJsonArray{sshSource}},
        {QStringLiteral("description"), QStringLiteral("SSH from the computer that created this server")},
    };
    // Firewall names are unique per project, and a name may be asked for again.
    const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QJsonObject body{
        {QStringLiteral("name"), QString(u"quillmar-door-" + serverName + u'-' + suffix)},
        {QStringLiteral("labels"),
         QJsonObject{{QStringLiteral("role"), QStringLiteral("quillmar-ssh-door")},
                     {QStringLiteral("managed"), QStringLiteral("quillmar")}}},
        {QStringLiteral("rules"), QJsonArray{rule}},
    };
    const QByteArray reply = co_await send(connection, "POST", QStringLiteral("/firewalls"), body);
    const std::optional<qint64> id =
        integerOf(QJsonDocument::fromJson(reply).object().value(u"firewall").toObject().value(u"id"));
    if (!id)
        throw CloudProvisionError::malformedResponse(kProvider,
                                                     QStringLiteral("The reply had no firewall object in it."));
    co_return *id;
}

// The server's own firewall, as its label names it; none when the label is missing or odd.
std::optional<qint64> doorOf(const ServerReply& server)
{
    const QString text = server.labels.value(kDoorLabel).toString();
    bool ok = !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    const qint64 id = ok ? text.toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The label on a firewall that names the server it was made for, once that server exists.
const QString kServerLabel = QStringLiteral("quillmar-server");

// A created server's id on its firewall, so that the firewall is found again after the server
// has gone. A failure is logged: the server's own label still names the firewall.
QCoro::Task<> labelFirewall(Connection connection, qint64 firewallID, qint64 serverID)
{
    const QJsonObject body{
        {QStringLiteral("labels"),
         QJsonObject{{QStringLiteral("role"), QStringLiteral("quillmar-ssh-door")},
                     {QStringLiteral("managed"), QStringLiteral("quillmar")},
                     {kServerLabel, QString::number(serverID)}}},
    };
    std::optional<QString> failure;
    try {
        const PerformedReply reply =
            co_await perform(std::move(connection), "PUT", u"/firewalls/" + QString::number(firewallID), body);
        if (!isSuccess(reply))
            failure = refusal(reply.status, reply.body).message();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (failure)
        qCWarning(lcHetzner).noquote() << "firewall" << firewallID << "of server" << serverID
                                       << "was not labelled:" << *failure;
}

// Whether a refusal says the firewall is still applied to something.
bool isStillApplied(const PerformedReply& reply)
{
    if (reply.status == 422)
        return true;
    const std::optional<ErrorReply> error = errorReplyOf(reply.body);
    return error && error->code == u"resource_in_use";
}

// Hetzner deletes a server in the background and keeps its firewall applied until it has:
// the firewall is asked for again after a growing pause (1 s, doubling to at most 16 s, about a
// minute in all). Gone or already gone is done; still there at the end throws
// `CloudDoorError` (`stillInUse` while applied, `leftBehind` with any other reason).
QCoro::Task<> deleteFirewallOnceReleased(Connection connection, const Clock* clock, qint64 firewallID)
{
    const QString name = u"firewall " + QString::number(firewallID);
    const Clock& sleeper = clock ? *clock : SystemClock::shared();
    std::chrono::milliseconds pause{1000};
    QString reason;
    bool applied = false;
    for (int attempt = 0; attempt < HetznerCloudClient::kFirewallDeleteAttempts; ++attempt) {
        if (attempt > 0) {
            co_await async::sleepFor(sleeper, pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(16000));
        }
        try {
            const PerformedReply reply =
                co_await perform(connection, "DELETE", u"/firewalls/" + QString::number(firewallID));
            if (isSuccess(reply) || reply.status == 404)
                co_return;
            applied = isStillApplied(reply);
            reason = refusal(reply.status, reply.body).message();
        } catch (const std::exception& error) {
            applied = false;
            reason = messageOf(error);
        }
    }
    qCWarning(lcHetzner).noquote() << name << "left behind:" << reason;
    if (applied)
        throw CloudDoorError::stillInUse(name);
    throw CloudDoorError::leftBehind(name, reason);
}

// The firewalls labelled with a server that is gone, each deleted once released.
QCoro::Task<> deleteLeftFirewalls(Connection connection, const Clock* clock, qint64 serverID)
{
    const QString name = u"of server " + QString::number(serverID);
    PerformedReply listed;
    try {
        listed = co_await perform(connection, "GET",
                                  u"/firewalls?label_selector=" + kServerLabel + u"==" + QString::number(serverID));
    } catch (const std::exception& error) {
        throw CloudDoorError::leftBehind(name, messageOf(error));
    }
    if (!isSuccess(listed))
        throw CloudDoorError::leftBehind(name, refusal(listed.status, listed.body).message());
    for (const QJsonValue& firewall : QJsonDocument::fromJson(listed.body).object().value(u"firewalls").toArray()) {
        if (const std::optional<qint64> id = integerOf(firewall.toObject().value(u"id")))
            co_await deleteFirewallOnceReleased(connection, clock, *id);
    }
}

// A firewall already gone counts as deleted; any other failure is logged and left: the
// firewall admits one address to a server that no longer holds it, or one it still guards.
QCoro::Task<> deleteFirewall(Connection connection, qint64 firewallID, QString why)
{
    std::optional<QString> failure;
    try {
        const PerformedReply reply =
            co_await perform(std::move(connection), "DELETE", u"/firewalls/" + QString::number(firewallID));
        if (!isSuccess(reply) && reply.status != 404)
            failure = refusal(reply.status, reply.body).message();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (failure)
        qCWarning(lcHetzner).noquote() << why << "firewall" << firewallID << "left behind:" << *failure;
}

// The id of the server of that name (names are unique in a project); none when there is no
// such server or the question fails.
QCoro::Task<std::optional<qint64>> serverNamed(Connection connection, QString name)
{
    try {
        const PerformedReply reply = co_await perform(
            std::move(connection), "GET",
            u"/servers?name=" + QString::fromLatin1(QUrl::toPercentEncoding(name)));
        if (!isSuccess(reply))
            co_return std::nullopt;
        for (const QJsonValue& server : QJsonDocument::fromJson(reply.body).object().value(u"servers").toArray()) {
            if (server.toObject().value(u"name").toString() == name)
                co_return integerOf(server.toObject().value(u"id"));
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<CloudInstance> createServer(Connection connection, std::optional<QString> sshSource,
                                        CloudHostSpec spec, QString userData)
{
    if (userData.toUtf8().size() >= HetznerCloudClient::kUserDataCap)
        throw CloudProvisionError::invalidSpecField(QStringLiteral("cloud-init user data (over Hetzner’s 32 KB cap)"));
    if (!sshSource)
        throw CloudProvisionError::notASingleAddress();
    CloudHostDoorman::requireSingleAddress(*sshSource);

    const qint64 firewallID = co_await createFirewall(connection, spec.name, *sshSource);
    const QJsonObject body{
        {QStringLiteral("name"), spec.name},
        {QStringLiteral("server_type"), spec.size},
        {QStringLiteral("image"), spec.image},
        {QStringLiteral("location"), spec.region},
        {QStringLiteral("start_after_create"), true},
        {QStringLiteral("user_data"), userData},
        {QStringLiteral("labels"),
         QJsonObject{{QStringLiteral("role"), QStringLiteral("quillmar-runtime-host")},
                     {QStringLiteral("managed"), QStringLiteral("quillmar")},
                     {kDoorLabel, QString::number(firewallID)}}},
        {QStringLiteral("public_net"),
         QJsonObject{{QStringLiteral("enable_ipv4"), true}, {QStringLiteral("enable_ipv6"), true}}},
        {QStringLiteral("firewalls"), QJsonArray{QJsonObject{{QStringLiteral("firewall"), firewallID}}}},
    };
    const PerformedReply reply = co_await perform(connection, "POST", QStringLiteral("/servers"), body);
    if (!isSuccess(reply)) {
        // A refused server leaves a firewall that guards nothing. Should Hetzner have made the
        // server all the same, the firewall is in use and stays with it.
        co_await deleteFirewall(connection, firewallID, QStringLiteral("refused server:"));
        throw refusal(reply.status, reply.body);
    }
    if (!serverOf(reply.body)) {
        // Accepted, but the reply does not say which server: the one of that name is looked up
        // so that it can be named for termination.
        const std::optional<qint64> made = co_await serverNamed(connection, spec.name);
        throw CloudProvisionError::malformedResponse(kProvider, QStringLiteral("The reply had no server object in it."),
                                                     made ? QString::number(*made) : QString());
    }
    const CloudInstance instance = instanceOf(reply.body);
    co_await labelFirewall(connection, firewallID, instance.instanceID.toLongLong());
    co_return instance;
}

QCoro::Task<CloudInstance> describeServer(Connection connection, QString instanceID)
{
    const qint64 id = serverIDOf(instanceID);
    const QByteArray reply = co_await send(connection, "GET", u"/servers/" + QString::number(id));
    co_return instanceOf(reply);
}

QCoro::Task<> destroyServer(Connection connection, const Clock* clock, QString instanceID)
{
    const qint64 id = serverIDOf(instanceID);
    const QString path = u"/servers/" + QString::number(id);

    // The firewall is learnt before the server goes and deleted after it, so the server is
    // never without it. A server already gone may have left its firewall: found by its label.
    const PerformedReply current = co_await perform(connection, "GET", path);
    if (current.status == 404) {
        co_await deleteLeftFirewalls(connection, clock, id);
        co_return;
    }
    if (!isSuccess(current))
        throw refusal(current.status, current.body);
    std::optional<qint64> door;
    if (const std::optional<ServerReply> server = serverOf(current.body))
        door = doorOf(*server);

    const PerformedReply deleted = co_await perform(connection, "DELETE", path);
    if (!isSuccess(deleted) && deleted.status != 404)
        throw refusal(deleted.status, deleted.body);
    // The server is gone; its firewall goes once Hetzner has released it.
    if (door)
        co_await deleteFirewallOnceReleased(connection, clock, *door);
}

} // namespace

QUrl HetznerCloudClient::defaultBaseURL()
{
    return QUrl(QStringLiteral("https://api.hetzner.cloud/v1"));
}

HetznerCloudClient::HetznerCloudClient(QString token, std::optional<QString> sshSource, QUrl baseURL,
                                       Performer performer, const Clock* clock)
    : m_connection{std::move(token), std::move(baseURL), std::move(performer)}, m_sshSource(std::move(sshSource)),
      m_clock(clock)
{
}

QString HetznerCloudClient::providerID() const
{
    return kProviderID;
}

CloudHostSpec HetznerCloudClient::defaultSpec(const QString& name) const
{
    return CloudHostSpec{name, QStringLiteral("nbg1"), QStringLiteral("cx22"), QStringLiteral("ubuntu-24.04"),
                         kUsername, std::nullopt};
}

QCoro::Task<CloudInstance> HetznerCloudClient::create(CloudHostSpec spec, QString userData) const
{
    return createServer(m_connection, m_sshSource, std::move(spec), std::move(userData));
}

QCoro::Task<CloudInstance> HetznerCloudClient::describe(QString instanceID, QString /*region*/) const
{
    return describeServer(m_connection, std::move(instanceID));
}

QCoro::Task<> HetznerCloudClient::destroy(QString instanceID, QString /*region*/) const
{
    return destroyServer(m_connection, m_clock, std::move(instanceID));
}

} // namespace quillmar::cloud
