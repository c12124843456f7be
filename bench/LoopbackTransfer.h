#pragma once
// Bulk loopback transfers shared by the byte-moving benchmarks: an upstream that sends a fixed
// amount to every connection, and clients timed until each has read what it expects.

#include "BenchTiming.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmar::bench {

// Upstream servers that send `bytesEach` to every connection and close it.
class ByteUpstream {
public:
    explicit ByteUpstream(qint64 bytesEach) : m_bytesEach(bytesEach), m_piece(kPiece, 'x')
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] {
            while (QTcpSocket* peer = m_listener.nextPendingConnection()) {
                auto sent = std::make_shared<qint64>(0);
                const auto feed = [this, peer, sent] {
                    while (*sent < m_bytesEach && peer->bytesToWrite() < 4 * kPiece) {
                        const qint64 n = std::min<qint64>(m_piece.size(), m_bytesEach - *sent);
                        peer->write(m_piece.constData(), n);
                        *sent += n;
                    }
                    if (*sent >= m_bytesEach && peer->bytesToWrite() == 0)
                        peer->disconnectFromHost();
                };
                QObject::connect(peer, &QTcpSocket::bytesWritten, peer, feed);
                feed();
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_listener.serverPort(); }

private:
    static constexpr qint64 kPiece = 1 << 20;
    qint64 m_bytesEach;
    QByteArray m_piece;
    QTcpServer m_listener;
};

// Seconds until `connections` clients of `port` have each read `expectedEach` bytes (each
// client first writing `head` when it is given); negative, with a warning per short client,
// when they did not within `limitMs`.
inline double timedTransfer(quint16 port, int connections, qint64 expectedEach, const QByteArray& head, int limitMs)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<qint64> received(connections, 0);
    const auto start = SteadyClock::now();
    for (int i = 0; i < connections; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = client.get();
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &received, i] {
            // Until nothing is left: readyRead is not emitted again for what stays unread.
            while (raw->bytesAvailable() > 0) {
                const qint64 skipped = raw->skip(raw->bytesAvailable());
                if (skipped <= 0)
                    break;
                received[i] += skipped;
            }
        });
        if (!head.isEmpty())
            QObject::connect(raw, &QTcpSocket::connected, raw, [raw, head] { raw->write(head); });
        raw->connectToHost(QHostAddress::LocalHost, port);
        clients.push_back(std::move(client));
    }
    QElapsedTimer limit;
    limit.start();
    const auto done = [&] {
        return std::all_of(received.begin(), received.end(), [expectedEach](qint64 n) { return n >= expectedEach; });
    };
    while (!done()) {
        if (limit.elapsed() > limitMs) {
            for (int i = 0; i < connections; ++i)
                if (received[i] < expectedEach)
                    qWarning("bench: connection %d of port %u received %lld of %lld bytes", i, port, received[i], expectedEach);
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return millisecondsSince(start) / 1000.0;
}

} // namespace quillmar::bench
