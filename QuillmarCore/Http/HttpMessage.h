#pragma once
// A request as the loopback server hands it to a handler, and a reply as a handler gives it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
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
    // The token the request presented when the server checks one (the bearer credential or
    // the query item), for handlers that tell tokens apart. A secret: never logged.
    QByteArray credential;
    // The request line's HTTP/1.x minor version: 0 for HTTP/1.0, 1 for HTTP/1.1.
    int minorVersion = 1;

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
    // The status line's phrase in place of the standard one for `status`.
    std::optional<QByteArray> reason = std::nullopt;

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

// The items of a target's query string (after its first "?"), split at "&" and then at each
// item's first "=", empty pieces dropped (an item beginning with "=" is a key, whole); keys and values percent-decoded ("+" stays "+"; a
// text with a malformed escape stays as written). A later key replaces an earlier one; an
// item of only "=" signs gives no key and is skipped.
[[nodiscard]] QMap<QString, QString> queryItems(QByteArrayView target);

} // namespace quillmar::http
