/*
 * Drives one loopback TCP connection by hand: bytes go out exactly as given, and socket signals
 * gather what comes back in m_received and note the end of the connection in m_closed. The waiting
 * methods spin the event loop until that shared state fits, so the server may live on the same
 * thread. The reply readers parse whatever has arrived so far, so wait first; exchangeRaw does the
 * whole sequence in one call.
 */
#include "RawHttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QThread>

#include <sys/socket.h>

namespace quillmar::testing {

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

RawHttpClient::RawHttpClient(quint16 port) : m_socket(std::make_unique<QTcpSocket>())
{
    // Handlers are connected before connectToHost so no early signal is missed.
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] { m_received += m_socket->readAll(); });
    const auto ended = [this] {
        // The socket may already be closed as a device when the signal comes, and then it can't be
        // read.
        if (m_socket->isOpen())
            m_received += m_socket->readAll();
        m_closed = true;
    };
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(), ended);
    QObject::connect(m_socket.get(), &QTcpSocket::readChannelFinished, m_socket.get(), ended);
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, m_socket.get(), ended);
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    (void)waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState || m_closed; }, 5000);
}

RawHttpClient::~RawHttpClient()
{
    // abort() emits disconnected, which would call back into the client being destroyed.
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    m_socket->abort();
}

bool RawHttpClient::connected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawHttpClient::write(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

void RawHttpClient::finishSending()
{
    // The shutdown below acts on the descriptor, past Qt's own write buffer, so that buffer must
    // be empty first.
    m_socket->flush();
    (void)waitUntil([this] { return m_socket->bytesToWrite() == 0; }, 5000);
    ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
}

void RawHttpClient::close()
{
    m_socket->abort();
}

bool RawHttpClient::waitClosed(int timeoutMs)
{
    return waitUntil([this] { return m_closed; }, timeoutMs);
}

bool RawHttpClient::waitReceived(qsizetype bytes, int timeoutMs)
{
    // A close ends the wait early, so the size is checked again: 60 bytes then a close fails a
    // wait for 100.
    return waitUntil([this, bytes] { return m_received.size() >= bytes || m_closed; }, timeoutMs) && m_received.size() >= bytes;
}

int RawHttpClient::status() const
{
    // "HTTP/1.1 " is 9 bytes and the code takes bytes 9 to 11, hence the minimum of 12.
    if (!m_received.startsWith("HTTP/1.1 ") || m_received.size() < 12)
        return 0;
    return m_received.mid(9, 3).toInt();
}

QByteArray RawHttpClient::body() const
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : m_received.mid(end + 4);
}

QJsonObject RawHttpClient::json() const
{
    return QJsonDocument::fromJson(body()).object();
}

RawExchange exchangeRaw(quint16 port, const QByteArray& request, AfterSending after, int timeoutMs)
{
    RawHttpClient client(port);
    client.write(request);
    if (after == AfterSending::finishSending)
        client.finishSending();
    (void)client.waitClosed(timeoutMs);
    return RawExchange{client.status(), client.json(), client.received(), client.serverClosed()};
}

} // namespace quillmar::testing
