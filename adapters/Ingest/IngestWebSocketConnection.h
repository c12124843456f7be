#pragma once
// The ingest gateway's WebSocket on a connection the HTTP core has handed over after the
// 101: the shared server side (`http::WebSocketConnection`: frame codec, messages assembled
// under a cap, close with code 1002 for what RFC 6455 calls a protocol error) with the
// gateway's cap, its upgrade, and its refusal of a message over the cap: the
// "frameTooLarge" error frame, then the end.
//
// Thread: the thread of the gateway that owns the socket; every call and the callbacks there.

#include "QuillmarCore/Http/WebSocketConnection.h"

namespace quillmar::http {
struct HttpRequest;
class HttpResponder;
} // namespace quillmar::http

namespace quillmar::ingest {

class IngestWebSocketConnection : public http::WebSocketConnection {
public:
    // The gateway's cap on one assembled message.
    static constexpr qsizetype kGatewayMessageBytes = 262'144;

    // Answers an upgrade request the gateway has accepted with the 101 and takes the
    // connection over. Null, with the request answered 400 "malformedFrame", when the
    // request has no key or the client sent bytes before the 101.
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
