/*
 * Sockets arrive by two paths that meet in `adopt`: plain TCP connections, answered on the spot
 * for "/health" or passed to the WebSocket server, and TLS connections already upgraded by a
 * secure server. `adopt` takes the room from the request URL, enters the socket in `m_members` and
 * sends what was held for it. `onText` forwards a text to a connected recipient or holds it in
 * `m_held` under room and recipient, the queue `deliverHeld` empties when that recipient joins.
 * All of this runs from the event loop, so a test has to let the loop turn before it reads the
 * records.
 */
#include "TestRelay.h"

#include "EventWait.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quillmar::relay::testing {
namespace {

const QString kPairingPrefix = QStringLiteral("/agents/pairing-agent/");
const QString kChannelPrefix = QStringLiteral("/agents/worker-channel-agent/");

// The room comes from a percent-encoded path and so holds no raw line break, which keeps the join
// unambiguous: the first break ends the room.
QString key(const QString& room, const QString& name) { return room + QLatin1Char('\n') + name; }

// Worker frames go to the holder and the holder's to the worker.
QString otherSide(const QString& role)
{
    return role == QLatin1StringView("worker") ? QStringLiteral("holder") : QStringLiteral("worker");
}

// Folds every role but "worker" into one side, so a holder that joins as "mac" and one that joins
// as "supervisor" share the queue "holder".
QString sideOf(const QString& role)
{
    return role == QLatin1StringView("worker") ? QStringLiteral("worker") : QStringLiteral("holder");
}

} // namespace

// `m_server` never listens itself. It only upgrades the sockets `onTcpConnection` hands it, which
// is how "/health" and WebSocket clients share one port.
TestRelay::TestRelay(qsizetype channelHold, QObject* parent)
    : QObject(parent)
    , m_tcp(new QTcpServer(this))
    , m_server(new QWebSocketServer(QStringLiteral("test relay"), QWebSocketServer::NonSecureMode, this))
    , m_channelHold(channelHold)
{
    connect(m_tcp, &QTcpServer::newConnection, this, &TestRelay::onTcpConnection);
    connect(m_server, &QWebSocketServer::newConnection, this, &TestRelay::onWebSocket);
}

TestRelay::~TestRelay()
{
    // The handlers are cut before the abort, because the `disconnected` handler removes the socket
    // from `m_members` and would change the hash under this loop.
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        QObject::disconnect(it.key(), nullptr, this, nullptr);
        it.key()->abort();
    }
}

quint16 TestRelay::start()
{
    m_tcp->listen(QHostAddress::LocalHost, 0);
    return m_tcp->serverPort();
}

quint16 TestRelay::startSecure(const QSslCertificate& certificate, const QSslKey& key)
{
    m_secureServer = new QWebSocketServer(QStringLiteral("test relay"), QWebSocketServer::SecureMode, this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The relay asks its clients for no certificate; a client's own check of the relay's
    // certificate is not affected.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_secureServer->setSslConfiguration(configuration);
    connect(m_secureServer, &QWebSocketServer::newConnection, this, [this] {
        // The rooms are the plain server's.
        while (QWebSocket* socket = m_secureServer->nextPendingConnection())
            adopt(socket);
    });
    m_secureServer->listen(QHostAddress::LocalHost, 0);
    return m_secureServer->serverPort();
}

QUrl TestRelay::url() const
{
    if (m_secureServer != nullptr)
        return QUrl(QStringLiteral("wss://localhost:%1").arg(m_secureServer->serverPort()));
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp->serverPort()));
}

int TestRelay::openConnections() const { return static_cast<int>(m_members.size()); }

void TestRelay::onTcpConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        socket->setParent(this);
        // Shared by the copies of the lambda, the one stored in the connection and the local one
        // called below, so a socket is routed once.
        auto routed = std::make_shared<bool>(false);
        const auto route = [this, socket, routed] {
            if (*routed || !socket->canReadLine())
                return;
            *routed = true;
            // A peek leaves the request in the socket's buffer, so the WebSocket server can still
            // read the whole handshake from its first byte.
            const QByteArray requestLine = socket->peek(4096).split('\n').value(0);
            QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            if (requestLine.startsWith("GET /health ") || requestLine.startsWith("GET /health?")) {
                socket->write("HTTP/1.1 " + QByteArray::number(m_healthStatus) +
                              " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            // The relay gives up its ownership before the WebSocket server takes the socket over.
            socket->setParent(nullptr);
            m_server->handleConnection(socket);
        };
        connect(socket, &QTcpSocket::readyRead, this, route);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The request may have arrived before `readyRead` was connected, in which case no further
        // signal need come, so the line is tried at once.
        route();
    }
}

void TestRelay::onWebSocket()
{
    while (QWebSocket* socket = m_server->nextPendingConnection())
        adopt(socket);
}

void TestRelay::adopt(QWebSocket* socket)
{
    {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        const QUrl request = socket->requestUrl();
        // The room stays in its encoded form: "/agents/pairing-agent/a%20b" gives the room
        // "a%20b", and the inject methods must be given that same form.
        const QString path = request.path(QUrl::FullyEncoded);
        const QUrlQuery query(request);
        Member member;
        member.socket = socket;
        if (path.startsWith(kPairingPrefix)) {
            member.pairing = true;
            member.room = path.mid(kPairingPrefix.size());
            member.name = query.queryItemValue(QStringLiteral("device"));
        } else if (path.startsWith(kChannelPrefix)) {
            member.room = path.mid(kChannelPrefix.size());
            member.name = query.queryItemValue(QStringLiteral("role"));
        } else {
            // An unknown path is turned away before the socket is entered or counted, so it leaves
            // no trace in `connectionsAccepted` or `closeCodes`.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            return;
        }
        ++m_accepted;
        m_members.insert(socket, member);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
        // Binary messages are decoded as UTF-8 and then recorded and forwarded as texts.
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& bytes) { onText(socket, QString::fromUtf8(bytes)); });
        // Adds one entry per ended member connection, those ended by `dropAll` included. The
        // socket is the sender of this signal, so its deletion is deferred.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_closeCodes.append(socket->closeCode());
            m_members.remove(socket);
            socket->deleteLater();
        });
        deliverHeld(member);
    }
}

void TestRelay::onText(QWebSocket* socket, const QString& text)
{
    // Recorded before routing, so a text that is held or has no recipient shows up too.
    m_texts.append(text);
    const Member member = m_members.value(socket);
    if (member.pairing) {
        // A text that is not a JSON object parses to an empty one, has no "to", and goes no
        // further than the record.
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString to = frame.value(QStringLiteral("to")).toString();
        if (to.isEmpty())
            return;
        if (QWebSocket* target = find(true, member.room, to)) {
            target->sendTextMessage(text);
            return;
        }
        QList<Held>& held = m_held[key(member.room, to)];
        // A full pairing queue refuses the newest frame, the 257th, without counting it; a channel
        // queue below gives up its oldest instead.
        if (held.size() < kMaxHeldPerMember)
            held.append(Held{text, static_cast<qint64>(frame.value(QStringLiteral("expiresAt")).toDouble())});
        return;
    }
    const QString side = otherSide(member.name);
    // One member of the other side gets the text, even if several holders are in the room; the
    // hash order decides which.
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (!it->pairing && it->room == member.room && sideOf(it->name) == side) {
            it.key()->sendTextMessage(text);
            return;
        }
    }
    QList<Held>& held = m_held[key(member.room, side)];
    held.append(Held{text, 0});
    // With a hold of 8, the ninth text pushes out the first and the count becomes 1. With a hold
    // of 0 each text is dropped and counted.
    while (held.size() > m_channelHold) {
        held.removeFirst();
        ++m_dropped[key(member.room, side)];
    }
}

void TestRelay::deliverHeld(const Member& member)
{
    const QString heldKey = key(member.room, member.pairing ? member.name : sideOf(member.name));
    // Taking the queue empties it, so a second member of the same side that joins later does not
    // get these frames again.
    const QList<Held> held = m_held.take(heldKey);
    if (member.pairing) {
        // "expiresAt" is compared as milliseconds since the epoch. A frame without one was stored
        // with 0 and is discarded here.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const Held& frame : held)
            if (frame.expiresAt > now)
                member.socket->sendTextMessage(frame.text);
        return;
    }
    const qint64 dropped = m_dropped.take(heldKey);
    // The status goes out ahead of the frames it announces, and not at all when nothing was held
    // or dropped. Ten texts sent to an absent side with a hold of 8 give buffered 8 and dropped 2.
    if (dropped > 0 || !held.isEmpty()) {
        const QJsonObject status{{QStringLiteral("control"), QStringLiteral("status")},
                                 {QStringLiteral("buffered"), static_cast<qint64>(held.size())},
                                 {QStringLiteral("dropped"), dropped}};
        member.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact)));
    }
    for (const Held& frame : held)
        member.socket->sendTextMessage(frame.text);
}

QWebSocket* TestRelay::find(bool pairing, const QString& room, const QString& name) const
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it)
        if (it->pairing == pairing && it->room == room && it->name == name)
            return it.key();
    return nullptr;
}

bool TestRelay::injectToDevice(const QString& token, const QString& deviceID, const QString& text)
{
    QWebSocket* socket = find(true, token, deviceID);
    return socket != nullptr && socket->sendTextMessage(text) >= 0;
}

bool TestRelay::injectBinaryToDevice(const QString& token, const QString& deviceID, const QByteArray& bytes)
{
    QWebSocket* socket = find(true, token, deviceID);
    return socket != nullptr && socket->sendBinaryMessage(bytes) >= 0;
}

// The role must be the one the member gave in its URL: "holder" does not find a member that joined
// as "mac", since `find` compares names and not sides.
bool TestRelay::injectToChannel(const QString& channel, const QString& role, const QString& text)
{
    QWebSocket* socket = find(false, channel, role);
    return socket != nullptr && socket->sendTextMessage(text) >= 0;
}

void TestRelay::dropAll()
{
    // Works on a copy of the keys, because each abort can run the `disconnected` handler, which
    // removes the entry from `m_members`.
    const QList<QWebSocket*> sockets = m_members.keys();
    for (QWebSocket* socket : sockets)
        socket->abort();
}

bool TestRelay::waitFor(const std::function<bool()>& condition, int milliseconds)
{
    return quillmar::tests::waitUntil(condition, milliseconds);
}

} // namespace quillmar::relay::testing

#include "moc_TestRelay.cpp"
