#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "adapters/Ingest/IngestHTTPRequest.h"
#include "QuillmarCore/Http/HttpResponder.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <QTcpSocket>

namespace quillmar::ingest {

namespace {

[[nodiscard]] http::HttpReply malformedReply(const QString& message)
{
    const QByteArray body = IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Error{QStringLiteral("malformedFrame"), message}});
    return IngestHTTPRequest::jsonResponse(400, "Bad Request", body);
}

} // namespace

std::shared_ptr<IngestWebSocketConnection> IngestWebSocketConnection::upgrade(const http::HttpRequest& request,
                                                                              const http::HttpResponder& responder,
                                                                              qsizetype maxMessageBytes)
{
    const auto key = request.header("sec-websocket-key");
    if (!key) {
        responder.reply(malformedReply(QStringLiteral("The WebSocket upgrade has no Sec-WebSocket-Key.")));
        return nullptr;
    }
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
    return std::make_shared<IngestWebSocketConnection>(Private{}, std::move(socket), maxMessageBytes);
}

IngestWebSocketConnection::IngestWebSocketConnection(Private, std::unique_ptr<QTcpSocket> socket, qsizetype maxMessageBytes)
    : http::WebSocketConnection(Private{}, std::move(socket), maxMessageBytes)
{
}

QByteArray IngestWebSocketConnection::farewellOverCap() const
{
    return encodeFrame(Opcode::text, IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Error{
                                         QStringLiteral("frameTooLarge"), QStringLiteral("WS message exceeds 256 KiB; closing (fail-closed).")}}));
}

} // namespace quillmar::ingest
