#pragma once
// A connected loopback pair for the WebSocket's tests: the server's end handed to a
// connection, the client's end written and read by the test as raw bytes.

#include "adapters/Ingest/IngestWebSocketConnection.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace quillmar::ingest::tests {

// A client frame: masked with a fixed key unless told otherwise.
inline QByteArray clientFrame(quint8 firstByte, QByteArrayView payload, bool masked = true, bool longForm = false)
{
    QByteArray out;
    out += char(firstByte);
    const auto size = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (size < 126 && !longForm) {
        out += char(maskBit | char(size));
    } else if (size <= 0xFFFF && !longForm) {
        out += char(maskBit | 126);
        out += char(size >> 8);
        out += char(size & 0xFF);
    } else {
        out += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((size >> shift) & 0xFF);
    }
    if (!masked)
        return out + payload.toByteArray();
    const char key[4] = {char(0x37), char(0xfa), char(0x21), char(0x3d)};
    out.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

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
        connection->onText = [this](const QByteArray& message) { messages.push_back(message); };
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
