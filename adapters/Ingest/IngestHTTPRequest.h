#pragma once
// The ingest gateway's reading of one request the HTTP core has accepted: its path and
// query, its headers, its declared length, the worker's ingest token and whether it asks
// for a WebSocket; and the JSON replies the gateway writes.
//
// The core has read and checked the head already (a bare LF, a repeated, negative or
// non-decimal length and Transfer-Encoding are refused there), so this is a view: it keeps
// a reference to the core's request and must not outlive it.
//
// Thread: any; pure functions of the request.

#include "QuillmarCore/Http/HttpMessage.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::ingest {

class IngestHTTPRequest {
public:
    explicit IngestHTTPRequest(const http::HttpRequest& request) : m_request(request) {}

    // The first word of the request line, as sent.
    [[nodiscard]] const QByteArray& method() const { return m_request.method; }
    // The target up to its first "?", not percent-decoded.
    [[nodiscard]] QByteArray path() const;
    // The query's items, keys and values percent-decoded (see `http::queryItems`).
    [[nodiscard]] QMap<QString, QString> query() const;
    // Names lower-cased, values trimmed; a later field of the same name replaces an earlier.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers() const;
    // The declared body length; 0 when none was declared.
    [[nodiscard]] qint64 contentLength() const;
    // The bearer credential of the "authorization" header; failing one (no header, another
    // scheme, the scheme word alone), the query item "token"; else none.
    [[nodiscard]] std::optional<QByteArray> token() const;
    // The "upgrade" header names websocket (any case, among others) and a
    // "sec-websocket-key" header is there. Method and path are the gateway's to check.
    [[nodiscard]] bool isWebSocketUpgrade() const;

    // Status line with `reason`, "Content-Type: application/json", the length and
    // "Connection: close", then `body`.
    [[nodiscard]] static http::HttpReply jsonResponse(int status, const QByteArray& reason, const QByteArray& body);

private:
    const http::HttpRequest& m_request;
};

} // namespace quillmar::ingest
