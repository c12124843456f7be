#pragma once
// A request as the loopback server hands it to a handler, and a reply as a handler gives it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::http {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

struct HttpRequest {
    QByteArray method;
    // The request target exactly as sent (a query string included).
    QByteArray target;
    // In the order received; names lower-cased, values without surrounding blanks.
    QList<HttpHeader> headers;
    QByteArray body;

    // The first header of that name (any letter case), or none.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// Why the core itself refused a request.
enum class HttpRefusal {
    badToken,
    malformed,
    incomplete,
    headTooLarge,
    tooManyHeaders,
    bodyTooLarge,
    timedOut,
    unknownRoute,
    wrongMethod,
    tooManyConnections,
    internalError,
};

struct HttpReply {
    int status = 200;
    QList<HttpHeader> headers;
    QByteArray body;

    // A JSON body through the coding layer.
    [[nodiscard]] static HttpReply json(int status, const QJsonObject& body);
    // {"ok":true, …fields}
    [[nodiscard]] static HttpReply ok(QJsonObject fields = {});
    // {"ok":false,"error":message}
    [[nodiscard]] static HttpReply error(int status, const QString& message);
    // The core's default answer to its own refusals.
    [[nodiscard]] static HttpReply refusal(HttpRefusal refusal);

    // The whole message: status line, the headers, Content-Length, Connection: close, body.
    [[nodiscard]] QByteArray serialize() const;
};

// The status line and headers of a streamed reply (no Content-Length unless given; the body
// ends when the connection closes).
[[nodiscard]] QByteArray serializeStreamHead(int status, const QList<HttpHeader>& headers);

[[nodiscard]] QByteArray reasonPhrase(int status);

} // namespace quillmar::http
