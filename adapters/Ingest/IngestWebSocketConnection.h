#pragma once
// The ingest gateway's WebSocket on a connection the HTTP core has handed over after the
// 101: the shared server side (`http::WebSocketConnection`: frame codec, messages assembled
// under a cap, close with code 1002 for what RFC 6455 calls a protocol error and 1007 for text
// that is not UTF-8, a peer's close answered with ours) with the gateway's cap, its upgrade
// (the handshake checked as RFC 6455 asks), and its refusal of a message over the cap: the
// "frameTooLarge" error frame, then the close frame with code 1009, then the end.
//
// Thread: the thread of the gateway that owns the socket; every call and the callbacks there.

#include "QuillmarCore/Http/WebSocketConnection.h"

#include "QuillmarCore/Http/HttpMessage.h"

#include <optional>

namespace quillmar::http {
class HttpResponder;
} // namespace quillmar::http

namespace quillmar::ingest {

class IngestWebSocketConnection : public http::WebSocketConnection {
public:
    // The gateway's cap on one assembled message.
    static constexpr qsizetype kGatewayMessageBytes = 262'144;

    // What keeps an upgrade request from opening a WebSocket (RFC 6455 section 4.2.1): none
    // for a GET of HTTP/1.1 with one Host, Upgrade "websocket", Connection "Upgrade", one key
    // of 16 bytes in canonical base64 and version 13; else 400 "malformedFrame" (its message
    // "WS upgrade missing Sec-WebSocket-Key." without a key), or 426 with
    // "Sec-WebSocket-Version: 13" for another version.
    [[nodiscard]] static std::optional<http::HttpReply> handshakeRefusal(const http::HttpRequest& request);
    // Answers an upgrade request the gateway has accepted with the 101 and takes the
    // connection over. Null, with the request answered as `handshakeRefusal` says, or 400
    // "malformedFrame" when the client sent bytes before the 101.
    [[nodiscard]] static std::shared_ptr<IngestWebSocketConnection>
    upgrade(const http::HttpRequest& request, const http::HttpResponder& responder,
            qsizetype maxMessageBytes = kGatewayMessageBytes);
    // On a socket already past the handshake (null: frames are only fed through `receive`
    // and what would be written is dropped).
    [[nodiscard]] static std::shared_ptr<IngestWebSocketConnection> create(std::unique_ptr<QTcpSocket> socket,
                                                                           qsizetype maxMessageBytes);

    IngestWebSocketConnection(Private, std::unique_ptr<QTcpSocket> socket, qsizetype maxMessageBytes);

protected:
    [[nodiscard]] QByteArray farewellOverCap() const override;
};

} // namespace quillmar::ingest
