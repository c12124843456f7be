/*
 * Turns an HTTP upgrade request into a running WebSocket connection. The request is checked first;
 * a refusal goes back through the responder, while an accepted one has its socket taken over with
 * the 101 and moved into a shared connection object. Checks come before the take-over because
 * afterwards the connection no longer speaks HTTP. Errors are worded as the gateway's own server
 * frames on both sides of that switch: as a JSON body before it, as a text frame after it.
 */
#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "adapters/Ingest/IngestHTTPRequest.h"
#include "QuillmarCore/Http/HttpResponder.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <QTcpSocket>

#include <algorithm>

namespace quillmar::ingest {

namespace {

[[nodiscard]] http::HttpReply malformedReply(const QString& message)
{
    const QByteArray body = IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Error{QStringLiteral("malformedFrame"), message}});
    return IngestHTTPRequest::jsonResponse(400, "Bad Request", body);
}

// Every value of the header `name`, its lines split at commas and trimmed.
[[nodiscard]] QList<QByteArray> upgradeHeaderTokens(const http::HttpRequest& request, QByteArrayView name)
{
    // Commas and repeated lines count alike: "a, b" on one line gives the same two tokens as "a"
    // and "b" on two lines.
    QList<QByteArray> tokens;
    for (const http::HttpHeader& header : request.headers) {
        if (header.name != name)
            continue;
        for (const QByteArray& token : header.value.split(','))
            tokens.append(token.trimmed());
    }
    return tokens;
}

// Whole tokens are compared, so "keep-alive, Upgrade" satisfies "upgrade" but "websocket2" does
// not satisfy "websocket".
[[nodiscard]] bool hasUpgradeToken(const QList<QByteArray>& tokens, QByteArrayView wanted)
{
    return std::any_of(tokens.cbegin(), tokens.cend(), [&](const QByteArray& token) {
        return QByteArrayView(token).compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

// One key of 16 bytes in canonical base64 (RFC 6455 section 4.2.1).
[[nodiscard]] bool hasOneValidKey(const http::HttpRequest& request)
{
    // All values are collected, not just one, so that a repeated key header is noticed and
    // refused.
    QList<QByteArray> keys;
    for (const http::HttpHeader& header : request.headers) {
        if (header.name == "sec-websocket-key")
            keys.append(header.value);
    }
    if (keys.size() != 1)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(keys.front(), QByteArray::AbortOnBase64DecodingErrors);
    // Sixteen bytes encode to 22 characters and "==", and the last of the 22 has four spare bits.
    // Several spellings can therefore decode to the same bytes; encoding again and comparing
    // accepts just the canonical one.
    return decoded && decoded.decoded.size() == 16 && decoded.decoded.toBase64() == keys.front();
}

} // namespace

std::optional<http::HttpReply> IngestWebSocketConnection::handshakeRefusal(const http::HttpRequest& request)
{
    // Tested first, so a request without a key gets this message even when later checks would fail
    // as well.
    if (!request.header("sec-websocket-key"))
        return malformedReply(QStringLiteral("WS upgrade missing Sec-WebSocket-Key."));
    if (request.method != "GET" || request.minorVersion < 1)
        return malformedReply(QStringLiteral("A WS upgrade is a GET of HTTP/1.1."));
    if (upgradeHeaderTokens(request, "host").size() != 1)
        return malformedReply(QStringLiteral("A WS upgrade names one Host."));
    if (!hasUpgradeToken(upgradeHeaderTokens(request, "upgrade"), "websocket") || !hasUpgradeToken(upgradeHeaderTokens(request, "connection"), "upgrade"))
        return malformedReply(QStringLiteral("A WS upgrade asks for Upgrade: websocket with Connection: Upgrade."));
    if (!hasOneValidKey(request))
        return malformedReply(QStringLiteral("A WS upgrade carries one Sec-WebSocket-Key of 16 bytes in base64."));
    // The whole list must equal one "13": a missing version, another one, or "13, 8" all end in
    // the 426.
    if (upgradeHeaderTokens(request, "sec-websocket-version") != QList<QByteArray>{"13"}) {
        http::HttpReply reply = IngestHTTPRequest::jsonResponse(
            426, "Upgrade Required",
            IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Error{
                QStringLiteral("malformedFrame"), QStringLiteral("This gateway speaks WebSocket version 13 only.")}}));
        // Tells the client which version to try again with.
        reply.headers.append(http::HttpHeader{"Sec-WebSocket-Version", "13"});
        return reply;
    }
    return std::nullopt;
}

std::shared_ptr<IngestWebSocketConnection> IngestWebSocketConnection::upgrade(const http::HttpRequest& request,
                                                                              const http::HttpResponder& responder,
                                                                              qsizetype maxMessageBytes)
{
    if (std::optional<http::HttpReply> refusal = handshakeRefusal(request)) {
        responder.reply(std::move(*refusal));
        return nullptr;
    }
    // The refusal check has already established that the key is present, so it can be dereferenced
    // below.
    const auto key = request.header("sec-websocket-key");
    auto socket = responder.takeOver(handshakeResponse(*key));
    if (!socket) {
        // A client that sends before the 101 breaks RFC 6455: its bytes are not dropped
        // unseen, the upgrade is refused.
        responder.reply(malformedReply(QStringLiteral("The WebSocket upgrade was followed by bytes before its answer.")));
        return nullptr;
    }
    return create(std::move(socket), maxMessageBytes);
}

std::shared_ptr<IngestWebSocketConnection> IngestWebSocketConnection::create(std::unique_ptr<QTcpSocket> socket,
                                                                             qsizetype maxMessageBytes)
{
    // make_shared constructs from outside the class, hence a public constructor with a tag
    // argument.
    return std::make_shared<IngestWebSocketConnection>(Private{}, std::move(socket), maxMessageBytes);
}

IngestWebSocketConnection::IngestWebSocketConnection(Private, std::unique_ptr<QTcpSocket> socket, qsizetype maxMessageBytes)
    : http::WebSocketConnection(Private{}, std::move(socket), maxMessageBytes)
{
    // As RFC 6455 asks: a worker that closes gets our close before the end.
    answerClose(true);
}

// Both frames are returned as one byte array, error first, because RFC 6455 allows no data frame
// after a close frame.
QByteArray IngestWebSocketConnection::farewellOverCap() const
{
    // The gateway's own error frame for the worker, then the close RFC 6455 gives a message
    // too big to process (1009).
    return encodeFrame(Opcode::text, IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Error{
                                         QStringLiteral("frameTooLarge"), QStringLiteral("WS message exceeds 256 KiB; closing (fail-closed).")}}))
        + closeFrame(1009, "message too big");
}

} // namespace quillmar::ingest
