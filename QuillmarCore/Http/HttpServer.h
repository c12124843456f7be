#pragma once
// The loopback HTTP server every gateway and ingress server runs on: HTTP/1.1 on 127.0.0.1,
// one request per connection, one reply (whole or streamed), then the connection closes.
//
// Each request passes, in order: the head limits (bytes, header count, time), the parse
// (a bare LF line end, a repeated Content-Length, Content-Length with Transfer-Encoding, a
// bad length or a header value that is not UTF-8 are refused), the token, the route (an
// exact method and target or target prefix; failing every route, the one handler for all
// when there is one), the body limits (bytes per route,
// time), and only then reaches its handler. A refusal is answered as the settings say and
// closes the connection; a failure is answered, never met with silence.
//
// A handler answers at once, streams, or holds the request: a held request is answered by
// its owner, by its deadline on the injected clock or by `detach`, whichever comes first,
// and only once.
//
// Thread: everything on the thread that made the server (its event loop).

#include "QuillmarCore/Http/HttpMessage.h"
#include "QuillmarCore/Http/HttpResponder.h"
#include "QuillmarCore/Http/HttpServerSettings.h"
#include "models/Foundation/Error.h"

#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QHostAddress;

namespace quillmar {
class Clock;
}

namespace quillmar::http {

using HttpHandler = std::function<void(const HttpRequest& request, const HttpResponder& responder)>;

enum class HttpServerErrorCode { listenFailed };

class HttpServerError : public ErrorWithCode<HttpServerErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class HttpServerState;

class HttpServer {
public:
    HttpServer(HttpServerSettings settings, const Clock& clock);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Closes every connection without an answer.
    ~HttpServer();

    // `bodyBytes` replaces the server's body limit for this route.
    void route(QByteArray method, QByteArray target, HttpHandler handler, std::optional<qint64> bodyBytes = {});
    void route(QByteArray method, QByteArray target, HttpHandler handler, HttpRouteOptions options);
    // One handler for every request no route takes, whatever its method and target.
    void handleAll(HttpHandler handler, std::optional<qint64> bodyBytes = {});
    void handleAll(HttpHandler handler, HttpRouteOptions options);

    // Listens on 127.0.0.1 (port 0: one the system picks); the bound port, or throws.
    quint16 listen(quint16 port = 0);
    // Listens on one explicit address (a sandbox's host address beside loopback); the
    // any-addresses (0.0.0.0, ::) are refused with `listenFailed`, as they would open the
    // server to every network the machine is on.
    quint16 listen(const QHostAddress& address, quint16 port);
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] std::optional<quint16> port() const;

    // Holds an unanswered request under a fresh id until `answer`, the deadline (answered
    // with `onDeadline`) or `detach`. A null id when it is already answered.
    QUuid hold(const HttpResponder& responder, std::chrono::nanoseconds deadline, HttpReply onDeadline);
    // Answers a held request; false (and nothing sent) when it is no longer held.
    bool answer(const QUuid& id, const HttpReply& reply);
    [[nodiscard]] int heldCount() const;
    // Stops listening and answers every held request with `forHeld`.
    void detach(const HttpReply& forHeld);

    // Bytes taken from clients' connections so far.
    [[nodiscard]] quint64 bytesReceived() const;
    [[nodiscard]] int openConnections() const;

private:
    std::shared_ptr<HttpServerState> m_state;
};

} // namespace quillmar::http
