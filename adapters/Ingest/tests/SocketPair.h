#pragma once
// A connected loopback pair for the WebSocket's tests: the server's end handed to a
// connection, the client's end written and read by the test as raw bytes.

#include "adapters/Ingest/IngestWebSocketConnection.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/WebSocketFrames.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace quillmar::ingest::tests {

using testing::clientFrame;

inline QByteArray textFrame(QByteArrayView payload, bool masked = true)
{
    return clientFrame(0x81, payload, masked);
}

struct SocketPair {
    explicit SocketPair(qsizetype cap = IngestWebSocketConnection::kGatewayMessageBytes)
    {
        listener.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        testing::waitUntil([this] { return listener.hasPendingConnections(); });
        QTcpSocket* accepted = listener.nextPendingConnection();
        accepted->setParent(nullptr);
        testing::waitUntil([this] { return client.state() == QAbstractSocket::ConnectedState; });
        connection = IngestWebSocketConnection::create(std::unique_ptr<QTcpSocket>(accepted), cap);
        connection->onMessage = [this](const QByteArray& message, IngestWebSocketConnection::Opcode) {
            messages.push_back(message);
        };
        connection->onClose = [this] { ++closes; };
        connection->start();
    }

    // Waits for `bytes` more from the server; false on the deadline.
    bool receive(qsizetype bytes, int timeoutMs = 5000)
    {
        return testing::waitUntil([&] {
            received += client.readAll();
            return received.size() >= bytes;
        }, timeoutMs);
    }
    bool waitServerClosed(int timeoutMs = 5000)
    {
        return testing::waitUntil([&] {
            received += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }

    QTcpServer listener;
    QTcpSocket client;
    std::shared_ptr<IngestWebSocketConnection> connection;
    QList<QByteArray> messages;
    int closes = 0;
    QByteArray received;
};

} // namespace quillmar::ingest::tests
