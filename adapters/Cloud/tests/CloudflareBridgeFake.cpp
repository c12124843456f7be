/*
 * Speaks just enough HTTP/1.1 over TLS on a loopback port to stand in for the bridge, one request
 * per connection. The constructor's handler passes pending sockets to State::accept, which gathers
 * bytes until a request is whole, records it and sends what State::answer returns. The setters and
 * getters of the outer class work on that same State without a lock, so they belong on the thread
 * whose event loop runs the server. A script set with setCommand or setIntercept takes effect from
 * the next request answered.
 */
#include "CloudflareBridgeFake.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

namespace quillmar::cloud::testing {

// Returns the first match, so a repeated header hides its later values. The empty optional tells
// an absent header from one sent with an empty value.
std::optional<QByteArray> BridgeRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString BridgeRequest::line() const
{
    return QString::fromUtf8(method + ' ' + target);
}

class CloudflareBridgeFake::State {
public:
    QSslServer server;
    QByteArray apiKey;
    QByteArray subPath;
    Command command;
    Intercept intercept;
    int healthStatus = 200;
    QList<BridgeRequest> requests;
    QHash<QString, Files> sandboxes;
    QStringList deleted;
    int created = 0;

    // The handlers use this State by raw pointer. That holds because the server, a member here, is
    // the parent of its pending sockets and takes them down with it.
    void accept(QSslSocket* socket)
    {
        // Shared so that the bytes survive from one readyRead to the next; the lambda's own
        // captures are const.
        auto buffer = std::make_shared<QByteArray>();
        QPointer<QSslSocket> guarded(socket);
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, guarded, buffer] {
            if (!guarded)
                return;
            // A request may arrive in pieces, so the head is parsed again from the start of the
            // buffer on each call until the whole request is there.
            buffer->append(guarded->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> headLines = buffer->left(headEnd).split('\n');
            BridgeRequest request;
            // value() gives an empty array for a missing word, so a malformed first line leads to
            // an empty method or target instead of an index out of range.
            const QList<QByteArray> first = headLines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < headLines.size(); ++i) {
                const QByteArray line = headLines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                if (line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
            // The 4 is the blank line that ends the head. With a head of 100 bytes and a
            // Content-Length of 5, nothing happens before 109 bytes are in. Without that header
            // the length stays 0 and the head alone completes the request.
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            // Recorded before it is answered, so refused, intercepted and silent requests count
            // too. Tests rely on this when they wait for a request that gets no reply.
            requests.append(request);
            const BridgeReply reply = answer(request);
            if (reply.never)
                return;
            QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reply\r\nContent-Type: "
                               + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
                               + "\r\nConnection: close\r\n\r\n" + reply.body;
            // disconnectFromHost closes after the pending bytes are written, in keeping with the
            // "Connection: close" header.
            guarded->write(bytes);
            guarded->disconnectFromHost();
        });
    }

    // The order matters: the intercept comes before the key check, so a test can answer even a
    // request without a valid key. The health route comes after it and needs the key like the
    // others.
    BridgeReply answer(const BridgeRequest& request)
    {
        if (intercept) {
            if (std::optional<BridgeReply> reply = intercept(request))
                return *reply;
        }
        if (request.header("Authorization") != "Bearer " + apiKey)
            return {401, "unauthorized\n", "text/plain"};
        // The added slash makes the sub-path match whole segments: "/team" does not accept
        // "/teamwork".
        if (!request.target.startsWith(QByteArray(subPath + '/')))
            return {404, "no route\n", "text/plain"};
        // Dropping the sub-path leaves the leading slash, so "/team/bridge/health" becomes
        // "/health". Decoding means files are stored under plain names, "my%20file.txt" as "my
        // file.txt".
        const QString route = QUrl::fromPercentEncoding(request.target.mid(subPath.size()));
        if (request.method == "GET" && route == u"/health")
            return {healthStatus, {}, "text/plain"};
        if (request.method == "POST" && route == u"/v1/sandbox") {
            // Counts up for the life of the fake, so the first sandbox is "sb-1" and a deleted id
            // does not come back.
            const QString id = QStringLiteral("sb-%1").arg(++created);
            sandboxes.insert(id, {});
            return {200, QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}).toJson(QJsonDocument::Compact)};
        }
        if (!route.startsWith(u"/v1/sandbox/"))
            return {404, "no route\n", "text/plain"};
        // 12 is the length of "/v1/sandbox/". From "/v1/sandbox/sb-1/file/workspace/a/b" the id is
        // "sb-1" and the tail "file/workspace/a/b".
        const QString rest = route.mid(12);
        const QString id = rest.section(u'/', 0, 0);
        const QString tail = rest.section(u'/', 1);
        if (!sandboxes.contains(id))
            return {404, "no such sandbox\n", "text/plain"};
        if (request.method == "DELETE" && tail.isEmpty()) {
            sandboxes.remove(id);
            deleted.append(id);
            return {200, "{}"};
        }
        if (request.method == "POST" && tail == u"exec") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            QStringList argv;
            for (const QJsonValue& word : body.value(u"argv").toArray())
                argv.append(word.toString());
            // The command gets the stored files by reference, so its changes show in later GETs
            // and in files(). With no command set, the stream is a lone exit event with code 0.
            const QByteArray events = command ? command(sandboxes[id], argv) : stream({{"exit", exitData(0)}});
            return {200, events, "text/event-stream"};
        }
        if (tail.startsWith(u"file/workspace/")) {
            const QString path = tail.mid(15);
            if (request.method == "PUT") {
                sandboxes[id].insert(path, request.body);
                return {200, "{}"};
            }
            if (request.method == "GET") {
                const auto found = sandboxes[id].constFind(path);
                // A missing file is a 404, while an empty one is a 200 with an empty body.
                if (found == sandboxes[id].constEnd())
                    return {404, "no such file\n", "text/plain"};
                return {200, found.value(), "application/octet-stream"};
            }
        }
        return {404, "no route\n", "text/plain"};
    }
};

CloudflareBridgeFake::CloudflareBridgeFake(const QSslCertificate& certificate, const QSslKey& key, QByteArray apiKey,
                                           QByteArray subPath)
    : m_state(std::make_shared<State>())
{
    m_state->apiKey = std::move(apiKey);
    m_state->subPath = std::move(subPath);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_state->server.setSslConfiguration(configuration);
    // A raw pointer on purpose: the connection belongs to the server inside State, so a captured
    // shared_ptr would make State keep itself alive.
    State* state = m_state.get();
    QObject::connect(&m_state->server, &QTcpServer::pendingConnectionAvailable, &m_state->server, [state] {
        // Drains the queue, since more than one connection may be pending by the time the handler
        // runs.
        while (QTcpSocket* socket = state->server.nextPendingConnection())
            state->accept(qobject_cast<QSslSocket*>(socket));
    });
    // Port 0 lets the system pick a free one, so port() and url() have a meaning only from here
    // on.
    m_state->server.listen(QHostAddress::LocalHost, 0);
}

CloudflareBridgeFake::~CloudflareBridgeFake() = default;

QUrl CloudflareBridgeFake::url() const
{
    return QUrl(QStringLiteral("https://localhost:%1").arg(port()) + QString::fromUtf8(m_state->subPath));
}

quint16 CloudflareBridgeFake::port() const
{
    return m_state->server.serverPort();
}

void CloudflareBridgeFake::setCommand(Command command)
{
    m_state->command = std::move(command);
}

void CloudflareBridgeFake::setIntercept(Intercept intercept)
{
    m_state->intercept = std::move(intercept);
}

void CloudflareBridgeFake::setHealthStatus(int status)
{
    m_state->healthStatus = status;
}

QList<BridgeRequest> CloudflareBridgeFake::requests() const
{
    return m_state->requests;
}

QStringList CloudflareBridgeFake::lines() const
{
    QStringList lines;
    for (const BridgeRequest& request : std::as_const(m_state->requests))
        lines.append(request.line());
    return lines;
}

// An unknown or deleted id gives an empty map, the same as a sandbox without files;
// liveSandboxes() tells them apart.
CloudflareBridgeFake::Files CloudflareBridgeFake::files(const QString& sandboxID) const
{
    return m_state->sandboxes.value(sandboxID);
}

QStringList CloudflareBridgeFake::liveSandboxes() const
{
    QStringList ids = m_state->sandboxes.keys();
    // Hash keys have no fixed order. The sort is by text, so "sb-10" comes before "sb-2".
    ids.sort();
    return ids;
}

QStringList CloudflareBridgeFake::deletedSandboxes() const
{
    return m_state->deleted;
}

// The blank line after the data ends an event. The data goes in unchanged and so must be a single
// line: "exit" with exitData(0) gives the lines "event: exit" and "data: {"exit_code":0}", then
// the blank one.
QByteArray CloudflareBridgeFake::stream(const QList<std::pair<QByteArray, QByteArray>>& events)
{
    QByteArray body;
    for (const auto& [name, data] : events)
        body += "event: " + name + "\ndata: " + data + "\n\n";
    return body;
}

QByteArray CloudflareBridgeFake::exitData(int code)
{
    return "{\"exit_code\":" + QByteArray::number(code) + "}";
}

} // namespace quillmar::cloud::testing
