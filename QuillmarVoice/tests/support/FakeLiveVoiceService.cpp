/*
 * Plays the server side of a live voice session for a test, on a local port and with real sockets.
 * A plain TCP server accepts each connection and peeks at its HTTP head, then refuses it or hands
 * it unread to the WebSocket server, which completes the handshake. From there each client message
 * is recorded and, by its type, answered at once or added to the joined audio. The send methods go
 * out through one shared pointer to the newest socket, so they do nothing before a client
 * connects. Everything runs on signals, so the thread needs a running event loop.
 */
#include "QuillmarVoice/tests/support/FakeLiveVoiceService.h"

#include "QuillmarVoice/Live/GPTLiveWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QWebSocket>

namespace quillmar::tests {

namespace {

// Both the most that is peeked at and the point where waiting stops: a head with no blank line
// within 16384 bytes is refused.
constexpr qsizetype kMaxUpgradeHead = 16 * 1024;

// The value of header `name` in an HTTP head, or none.
std::optional<QByteArray> headerValue(const QList<QByteArray>& lines, const QByteArray& name)
{
    // The caller passes `name` in lower case, since only the line's side is lowered. Trimming also
    // removes the "\r" left by splitting at "\n". The first match wins, and the request line gives
    // no match for the names used here.
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// Blocks until the program ends. Not found, not started, timed out, crashed and a non-zero exit
// all give the same empty result.
QByteArray runProgram(const QString& name, const QStringList& arguments, const QByteArray& input)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {};
    process.write(input);
    // Signals end of input; a program that reads its standard input to the end would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

FakeLiveVoiceService::StartReply FakeLiveVoiceService::StartReply::answered(QString sessionID)
{
    StartReply reply;
    reply.sessionID = std::move(sessionID);
    return reply;
}

FakeLiveVoiceService::StartReply FakeLiveVoiceService::StartReply::stalled()
{
    StartReply reply;
    reply.mode = OnStart::stall;
    return reply;
}

FakeLiveVoiceService::StartReply FakeLiveVoiceService::StartReply::failed(QString code, QString message, QString type)
{
    StartReply reply;
    reply.mode = OnStart::error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.type = std::move(type);
    return reply;
}

FakeLiveVoiceService::StartReply FakeLiveVoiceService::StartReply::closed(QString reason)
{
    StartReply reply;
    reply.mode = OnStart::close;
    reply.reason = std::move(reason);
    return reply;
}

FakeLiveVoiceService::StartReply FakeLiveVoiceService::StartReply::dropped()
{
    StartReply reply;
    reply.mode = OnStart::drop;
    return reply;
}

// `m_server` never listens itself: it only gets sockets through handleConnection, once their head
// has passed the check.
FakeLiveVoiceService::FakeLiveVoiceService(QString apiKey, QObject* parent)
    : QObject(parent),
      m_apiKey(std::move(apiKey)),
      m_server(QStringLiteral("fake-live-voice"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, &FakeLiveVoiceService::onTcpConnection);
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeLiveVoiceService::onWebSocket);
}

FakeLiveVoiceService::~FakeLiveVoiceService()
{
    // Aborting here lets the disconnected handler run while the members it writes to still exist.
    if (m_socket)
        m_socket->abort();
}

bool FakeLiveVoiceService::listen()
{
    // Port 0 lets the system pick a free port, so url() is only useful after this has succeeded.
    return m_tcp.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeLiveVoiceService::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp.serverPort()) + voice::GPTLiveWire::endpointPath);
}

void FakeLiveVoiceService::onTcpConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* tcp = m_tcp.nextPendingConnection()) {
        tcp->setParent(this);
        connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { inspectUpgrade(tcp); });
    }
}

// Reads the upgrade's head without taking it, so the WebSocket server reads it whole after.
void FakeLiveVoiceService::inspectUpgrade(QTcpSocket* tcp)
{
    const QByteArray head = tcp->peek(kMaxUpgradeHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // The head may arrive in pieces. Nothing was consumed, so the next readyRead peeks again from
    // the first byte.
    if (end < 0 && head.size() < kMaxUpgradeHead)
        return;
    // The verdict is given once per connection. Left connected, this slot would run again on later
    // bytes, which belong to the WebSocket server.
    QObject::disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);

    const QList<QByteArray> lines = head.left(std::max<qsizetype>(end, 0)).split('\n');
    // "GET /path HTTP/1.1" splits into three parts with the path at index 1; value() gives an
    // empty string where a part is missing, which then fails the path check.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QString refusal;
    // The first failing check names the refusal, so a wrong path with a wrong key is recorded as
    // the path alone. A missing header is an empty optional, which equals no value and is refused
    // too.
    if (end < 0)
        refusal = QStringLiteral("head too long");
    else if (requestLine.value(1) != QByteArray(voice::GPTLiveWire::endpointPath.latin1()))
        refusal = QStringLiteral("path ") + QString::fromLatin1(requestLine.value(1));
    else if (headerValue(lines, "authorization") != "Bearer " + m_apiKey.toUtf8())
        refusal = QStringLiteral("authorization");
    else if (headerValue(lines, "user-agent") != QByteArray("Quillmar iOS"))
        refusal = QStringLiteral("user agent ") + QString::fromLatin1(headerValue(lines, "user-agent").value_or("none"));

    if (!refusal.isEmpty()) {
        m_upgrades.append(QStringLiteral("refused: ") + refusal);
        tcp->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the waiting response bytes are written; the socket then deletes itself
        // on disconnected.
        tcp->disconnectFromHost();
        connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        return;
    }
    m_upgrades.append(QStringLiteral("accepted"));
    // The WebSocket server takes ownership of the socket, so this object gives up its parenthood
    // first.
    tcp->setParent(nullptr);
    m_server.handleConnection(tcp);
}

void FakeLiveVoiceService::onWebSocket()
{
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        socket->setMaxAllowedIncomingFrameSize(64 * 1024 * 1024);
        // A newer connection takes over all sending. An older one stays open and its messages are
        // still recorded, but the answers to them go to the newer socket.
        m_socket = socket;
        m_clientCloseCode.reset();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& message) { onMessage(message.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeLiveVoiceService::onMessage);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // An older connection that ends late must not overwrite the close code of the current
            // one.
            if (socket == m_socket)
                m_clientCloseCode = socket->closeCode() == QWebSocketProtocol::CloseCodeAbnormalDisconnection
                                        ? -1
                                        : int(socket->closeCode());
            // Deletion waits for the event loop and only then clears `m_socket`, so the close code
            // is set before connected() turns false.
            socket->deleteLater();
        });
    }
}

void FakeLiveVoiceService::onMessage(const QByteArray& message)
{
    // Both lists grow together, so an index means the same message in each. Text that is no JSON
    // object has an empty type and matches no branch below.
    m_messages.append(message);
    const QJsonObject event = QJsonDocument::fromJson(message).object();
    m_events.append(event);
    const QString type = event.value(u"type").toString();
    if (type == voice::GPTLiveWire::ClientType::sessionStart)
        answerStart();
    else if (type == voice::GPTLiveWire::ClientType::inputAudioAppend)
        m_audio += QByteArray::fromBase64(event.value(u"audio").toString().toLatin1());
    else if (type == voice::GPTLiveWire::ClientType::sessionClose && m_answersClose)
        sendClosed(QStringLiteral("close_requested"), 42.5);
}

void FakeLiveVoiceService::answerStart()
{
    // The reply is not used up: a second "session.start" gets the same one until the test sets
    // another.
    switch (m_startReply.mode) {
    case OnStart::answer:
        sendEvent(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("session.started")},
            {QStringLiteral("session"),
             QJsonObject{{QStringLiteral("id"), m_startReply.sessionID}, {QStringLiteral("expires_at"), m_startReply.expiresAt}}},
        });
        return;
    case OnStart::stall:
        return;
    case OnStart::error:
        sendError(m_startReply.code, m_startReply.message, m_startReply.type);
        return;
    case OnStart::close:
        sendClosed(m_startReply.reason, std::nullopt);
        return;
    case OnStart::drop:
        dropConnection();
        return;
    }
}

void FakeLiveVoiceService::sendEvent(const QJsonObject& event)
{
    sendText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

void FakeLiveVoiceService::sendText(const QString& text)
{
    // The text goes out as given, so a test can also send what is no valid JSON.
    if (m_socket)
        m_socket->sendTextMessage(text);
}

void FakeLiveVoiceService::sendBinary(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void FakeLiveVoiceService::sendAudio(const QByteArray& audio, qsizetype chunkBytes)
{
    // `chunkBytes` is the loop's step and must be above 0. With 10 bytes and chunks of 4 the
    // events carry 4, 4 and 2 bytes; empty audio sends none.
    for (qsizetype at = 0; at < audio.size(); at += chunkBytes) {
        sendEvent(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("session.output_audio.delta")},
            {QStringLiteral("delta"), QString::fromLatin1(audio.mid(at, chunkBytes).toBase64())},
        });
    }
}

void FakeLiveVoiceService::sendTranscript(bool input, const QString& delta, qint64 startMs, qint64 endMs)
{
    sendEvent(QJsonObject{
        {QStringLiteral("type"),
         input ? QStringLiteral("session.input_transcript.delta") : QStringLiteral("session.output_transcript.delta")},
        {QStringLiteral("delta"), delta},
        {QStringLiteral("start_ms"), startMs},
        {QStringLiteral("end_ms"), endMs},
    });
}

void FakeLiveVoiceService::sendDelegation(const QString& id, const QString& target, qint64 offsetMs)
{
    sendEvent(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("session.delegation.created")},
        {QStringLiteral("delegation"), QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("target"), target}}},
        {QStringLiteral("offset_ms"), offsetMs},
    });
}

void FakeLiveVoiceService::sendUsage(double seconds)
{
    sendEvent(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("session.usage.updated")},
        {QStringLiteral("usage"), QJsonObject{{QStringLiteral("seconds"), seconds}}},
    });
}

void FakeLiveVoiceService::sendClosed(const QString& reason, std::optional<double> seconds)
{
    QJsonObject event{{QStringLiteral("type"), QStringLiteral("session.closed")}, {QStringLiteral("reason"), reason}};
    // Without a figure the "usage" member is left out altogether, not sent as zero.
    if (seconds)
        event.insert(QStringLiteral("usage"), QJsonObject{{QStringLiteral("seconds"), *seconds}});
    sendEvent(event);
}

void FakeLiveVoiceService::sendError(const QString& code, const QString& message, const QString& type)
{
    sendEvent(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("error")},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}, {QStringLiteral("type"), type}}},
    });
}

void FakeLiveVoiceService::closeWith(int code, const QString& reason)
{
    // Starts a proper closing handshake with the code, unlike dropConnection(), which sends no
    // close frame.
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeLiveVoiceService::dropConnection()
{
    if (m_socket)
        m_socket->abort();
}

bool FakeLiveVoiceService::connected() const
{
    return m_socket != nullptr;
}

QStringList FakeLiveVoiceService::clientTypes() const
{
    QStringList types;
    for (const QJsonObject& event : m_events)
        types.append(event.value(u"type").toString());
    // Keeps one entry per message, an empty string where the type is missing, so positions match
    // clientMessages().
    return types;
}

QByteArray FakeLiveVoiceService::spokenPcm(const QString& text)
{
    // The clip passes from one program to the other in memory, as a WAV on standard output and
    // then on standard input. One second of the result is 24000 samples of 2 bytes, 48000 bytes.
    const QByteArray wave = runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), text}, {});
    if (wave.isEmpty())
        return {};
    return runProgram(QStringLiteral("sox"),
                      {QStringLiteral("-t"), QStringLiteral("wav"), QStringLiteral("-"), QStringLiteral("-t"),
                       QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("24000"), QStringLiteral("-e"),
                       QStringLiteral("signed-integer"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                       QStringLiteral("1"), QStringLiteral("-L"), QStringLiteral("-")},
                      wave);
}

} // namespace quillmar::tests
