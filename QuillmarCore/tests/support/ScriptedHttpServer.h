#pragma once
// The scripted loopback server HTTP clients' tests use as their peer: canned replies per
// route, event-stream bodies written in pieces with pauses, a reply cut mid-body, a route
// that never answers, and a record of every request received. Over plain HTTP, or over TLS
// with a certificate the test made (and trusts for its own clients only).
//
// Thread: the test's main thread.

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace quillmar::testing {

struct ScriptedPiece {
    QByteArray bytes;
    // Waited on the server's clock before the piece is written.
    std::chrono::milliseconds pauseBefore{0};
};

struct ScriptedReply {
    enum class Kind { whole, pieces, cut, never };

    Kind kind = Kind::whole;
    int status = 200;
    QList<http::HttpHeader> headers;
    QByteArray body;
    QList<ScriptedPiece> pieces;
    // For a cut reply: the bytes of the body sent before the connection is dropped.
    qsizetype sentBeforeCut = 0;

    [[nodiscard]] static ScriptedReply json(int status, const QJsonObject& body);
    [[nodiscard]] static ScriptedReply text(int status, QByteArray body, QByteArray contentType = "text/plain");
    // "text/event-stream", written piece by piece, then the connection closes.
    [[nodiscard]] static ScriptedReply sse(QList<ScriptedPiece> pieces);
    // Declares the whole body's length, sends `sentBeforeCut` bytes of it, then drops the
    // connection.
    [[nodiscard]] static ScriptedReply cut(int status, QByteArray body, qsizetype sentBeforeCut);
    [[nodiscard]] static ScriptedReply never();
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QList<http::HttpHeader> headers;
    QByteArray body;
    // The client closed before the reply was complete.
    bool clientClosed = false;

    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(const Clock& clock = SystemClock::shared());
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Listens on 127.0.0.1, port 0; the port.
    quint16 start();
    // Listens on 127.0.0.1, port 0, over TLS with this certificate and key; the port. Requests
    // are answered and recorded as over plain HTTP.
    quint16 startTls(const QSslCertificate& certificate, const QSslKey& key);
    // "http://127.0.0.1:<port>" or, over TLS, "https://localhost:<port>", then the target.
    [[nodiscard]] QUrl url(const QString& target) const;

    // Adds a reply for requests with this method and target: requests take the replies in
    // the order added, and the last one answers every later request.
    void script(const QByteArray& method, const QByteArray& target, ScriptedReply reply);

    [[nodiscard]] QList<RecordedRequest> requests() const;
    // "METHOD target" of each request received, in order.
    [[nodiscard]] QStringList requestLines() const;
    // Runs the event loop until `count` requests were received; whether they were in time.
    bool waitForRequests(int count, int timeoutMs = 60000) const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::testing
