/*
 * Plays canned HTTP replies and records each request it gets. A request goes from the HTTP
 * server's catch-all handler to State::handle, which takes the next reply queued under "METHOD
 * target" and sends it whole, cuts it, paces it by timer or leaves it open. With TLS, a second
 * listener decrypts and relays bytes to the same plain server, so scripting and recording don't
 * differ. Call start() or startTls() before url(), and script a route before its request arrives,
 * since an unscripted one is refused. All of it runs on the event loop of the calling thread,
 * which has to keep turning.
 */
#include "ScriptedHttpServer.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "RawHttpClient.h"

#include "models/Coding/Coding.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

#include <deque>

namespace quillmar::testing {

using http::HttpHeader;
using http::HttpReply;
using http::HttpRequest;
using http::HttpResponder;
using http::HttpStream;

// The body goes through canonicalJson, so a test that compares bytes should build its expectation
// the same way.
ScriptedReply ScriptedReply::json(int status, const QJsonObject& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = canonicalJson(body);
    return reply;
}

ScriptedReply ScriptedReply::text(int status, QByteArray body, QByteArray contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::sse(QList<ScriptedPiece> pieces)
{
    ScriptedReply reply;
    reply.kind = Kind::pieces;
    reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    reply.pieces = std::move(pieces);
    return reply;
}

ScriptedReply ScriptedReply::cut(int status, QByteArray body, qsizetype sentBeforeCut)
{
    ScriptedReply reply;
    reply.kind = Kind::cut;
    reply.status = status;
    reply.body = std::move(body);
    // Clamped to the body: with 10 bytes, 50 becomes 10 and -3 becomes 0. The Content-Length sent
    // later still states the full 10.
    reply.sentBeforeCut = std::clamp<qsizetype>(sentBeforeCut, 0, reply.body.size());
    return reply;
}

ScriptedReply ScriptedReply::never()
{
    ScriptedReply reply;
    reply.kind = Kind::never;
    return reply;
}

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& h : headers) {
        // Names compare without regard to case, as HTTP requires, and the first of several equal
        // headers wins.
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return std::nullopt;
}

class ScriptedHttpServer::State : public std::enable_shared_from_this<State> {
public:
    // The clock is kept by reference and has to outlive the server.
    explicit State(const Clock& clock) : clock(clock), server(http::HttpServerSettings{}, clock) {}

    // One reply in progress (pieces with pauses, or a request never answered).
    struct Playback {
        HttpResponder responder;
        HttpStream stream;
        QList<ScriptedPiece> pieces;
        // Index of the next piece to write; equal to the number of pieces when playback is done.
        qsizetype next = 0;
        std::unique_ptr<async::ClockTimer> timer;
        async::CancellationRegistration closedWatch;
    };

    void handle(const HttpRequest& request, const HttpResponder& responder)
    {
        // Records are only appended, so this index keeps naming the same request when the close is
        // reported later.
        const qsizetype index = records.size();
        records.push_back(RecordedRequest{request.method, request.target, request.headers, request.body, false});
        auto& queue = replies[request.method + ' ' + request.target];
        // The last reply stays queued: with A and B scripted, three requests get A, B, B.
        const ScriptedReply reply = queue.size() > 1 ? queue.takeFirst() : queue.value(0);

        auto playback = std::make_shared<Playback>();
        playback->responder = responder;
        // Callbacks hold weak pointers, because the state owns the playbacks that own these
        // callbacks and strong ones would form a cycle.
        std::weak_ptr<State> weak = weak_from_this();
        playback->closedWatch = responder.clientClosed().onCancelled([weak, index] {
            if (auto state = weak.lock())
                state->records[index].clientClosed = true;
        });

        switch (reply.kind) {
        case ScriptedReply::Kind::whole:
            responder.reply(HttpReply{reply.status, reply.headers, reply.body});
            return;
        case ScriptedReply::Kind::cut: {
            auto headers = reply.headers;
            // The full length is declared although fewer bytes follow, so the client can tell that
            // the body is incomplete.
            headers.push_back({"Content-Length", QByteArray::number(reply.body.size())});
            const HttpStream stream = responder.stream(reply.status, headers);
            stream.write(reply.body.left(reply.sentBeforeCut));
            stream.abort();
            return;
        }
        case ScriptedReply::Kind::never:
            // Storing the playback keeps its responder and close watch alive while the request
            // stays unanswered.
            playbacks.push_back(playback);
            return;
        case ScriptedReply::Kind::pieces:
            playback->stream = responder.stream(reply.status, reply.headers);
            playback->pieces = reply.pieces;
            playback->timer = std::make_unique<async::ClockTimer>(clock);
            playbacks.push_back(playback);
            writeNext(playback);
            return;
        }
    }

    void writeNext(const std::shared_ptr<Playback>& playback)
    {
        // Finishes after the last piece, or early when the client has gone. Callers pass a shared
        // pointer of their own, so the erase doesn't destroy the playback during this call.
        if (playback->next >= playback->pieces.size() || !playback->stream.isOpen()) {
            playback->stream.end();
            std::erase(playbacks, playback);
            return;
        }
        const ScriptedPiece& piece = playback->pieces[playback->next];
        std::weak_ptr<State> weakState = weak_from_this();
        std::weak_ptr<Playback> weak = playback;
        playback->timer->start(piece.pauseBefore, [weakState, weak] {
            auto state = weakState.lock();
            auto alive = weak.lock();
            if (!state || !alive)
                return;
            // The index moves on before writeNext runs again, so that call schedules the following
            // piece.
            alive->stream.write(alive->pieces[alive->next++].bytes);
            state->writeNext(alive);
        });
    }

    // Members are destroyed from the bottom up: the TLS front goes first, then the open playbacks,
    // and the plain server after them.
    const Clock& clock;
    http::HttpServer server;
    QHash<QByteArray, QList<ScriptedReply>> replies;
    QList<RecordedRequest> records;
    std::vector<std::shared_ptr<Playback>> playbacks;
    // The TLS front: each connection it accepts is relayed to the plain server.
    std::unique_ptr<QSslServer> tls;
};

namespace {

// Pipes the decrypted bytes of one TLS connection to a fresh connection to the plain server
// and back; either side closing closes the other once what it sent is written.
void relay(QSslSocket* outer, quint16 innerPort)
{
    // The inner socket is a child of the outer one, so deleting the outer socket after its
    // disconnect frees both.
    auto* inner = new QTcpSocket(outer);
    const QPointer<QSslSocket> guardedOuter(outer);
    const QPointer<QTcpSocket> guardedInner(inner);
    QObject::connect(outer, &QSslSocket::disconnected, outer, &QObject::deleteLater);
    QObject::connect(inner, &QTcpSocket::connected, outer, [guardedOuter, guardedInner] {
        // Decrypted bytes may arrive before the inner connection is up. The readyRead handler
        // below leaves them buffered, and this passes them on once connected.
        if (guardedOuter && guardedInner && guardedOuter->bytesAvailable() > 0)
            guardedInner->write(guardedOuter->readAll());
    });
    QObject::connect(outer, &QSslSocket::readyRead, inner, [guardedOuter, guardedInner] {
        if (guardedOuter && guardedInner && guardedInner->state() == QAbstractSocket::ConnectedState)
            guardedInner->write(guardedOuter->readAll());
    });
    QObject::connect(inner, &QTcpSocket::readyRead, outer, [guardedOuter, guardedInner] {
        if (guardedOuter && guardedInner)
            guardedOuter->write(guardedInner->readAll());
    });
    QObject::connect(inner, &QTcpSocket::disconnected, outer, [guardedOuter, guardedInner] {
        if (!guardedOuter)
            return;
        // Takes over the rest of the reply before closing; disconnectFromHost still sends what is
        // waiting to be written.
        if (guardedInner)
            guardedOuter->write(guardedInner->readAll());
        guardedOuter->disconnectFromHost();
    });
    QObject::connect(outer, &QSslSocket::disconnected, inner, [guardedInner] {
        if (guardedInner)
            guardedInner->disconnectFromHost();
    });
    inner->connectToHost(QHostAddress::LocalHost, innerPort);
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(const Clock& clock) : m_state(std::make_shared<State>(clock))
{
    std::weak_ptr<State> weak = m_state;
    m_state->server.handleAll([weak](const HttpRequest& request, const HttpResponder& responder) {
        auto state = weak.lock();
        if (!state)
            return;
        // This check must precede handle(), whose lookup would create an empty queue for an
        // unknown route and answer it with a default 200.
        if (!state->replies.contains(request.method + ' ' + request.target)) {
            state->records.push_back(RecordedRequest{request.method, request.target, request.headers, request.body, false});
            responder.reply(HttpReply::refusal(http::HttpRefusal::unknownRoute));
            return;
        }
        state->handle(request, responder);
    });
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

quint16 ScriptedHttpServer::start()
{
    return m_state->server.listen(0);
}

quint16 ScriptedHttpServer::startTls(const QSslCertificate& certificate, const QSslKey& key)
{
    // The plain server listens first because each relay needs its port.
    const quint16 innerPort = m_state->server.listen(0);
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // Clients aren't asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    QSslServer* raw = server.get();
    QObject::connect(raw, &QTcpServer::pendingConnectionAvailable, raw, [raw, innerPort] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = raw->nextPendingConnection())
            relay(qobject_cast<QSslSocket*>(socket), innerPort);
    });
    // On failure the TLS listener is dropped and 0 returned, and url() keeps giving the plain
    // address.
    if (!raw->listen(QHostAddress::LocalHost, 0))
        return 0;
    m_state->tls = std::move(server);
    return m_state->tls->serverPort();
}

QUrl ScriptedHttpServer::url(const QString& target) const
{
    // The TLS form uses the host name localhost, which the certificate passed to startTls has to
    // cover if the client checks names.
    if (m_state->tls)
        return QUrl(QStringLiteral("https://localhost:%1%2").arg(m_state->tls->serverPort()).arg(target));
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_state->server.port().value_or(0)).arg(target));
}

void ScriptedHttpServer::script(const QByteArray& method, const QByteArray& target, ScriptedReply reply)
{
    m_state->replies[method + ' ' + target].push_back(std::move(reply));
}

QList<RecordedRequest> ScriptedHttpServer::requests() const
{
    return m_state->records;
}

QStringList ScriptedHttpServer::requestLines() const
{
    QStringList lines;
    for (const RecordedRequest& request : requests())
        lines.append(QString::fromUtf8(request.method + ' ' + request.target));
    return lines;
}

bool ScriptedHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // Counts all requests since the server was made, unscripted ones included, not those since
    // this call.
    return waitUntil([this, count] { return m_state->records.size() >= count; }, timeoutMs);
}

} // namespace quillmar::testing
