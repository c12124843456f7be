/*
 * Holds a local TCP port open without serving anything on it. Starting replaces the previous
 * listener, and only a listener that is really bound is kept, so the reported port is either live
 * or none.
 */
#include "QuillmarCompanion/Runtime/Startup/PlaceholderSessionServer.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Error.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace quillmar::runtime {

namespace {

void logBusy(quint16 port)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("server: port %1 is in use").arg(port);
}

// Closes every connection as it comes in.
void refuseAll(QTcpServer& server)
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace

PlaceholderSessionServer::PlaceholderSessionServer() = default;

PlaceholderSessionServer::~PlaceholderSessionServer() = default;

QCoro::Task<void> PlaceholderSessionServer::start(QString, quint16 port, bool)
{
    // Frees the old port first, so a restart on the same port does not collide with itself.
    stop();
    auto server = std::make_unique<QTcpServer>();
    QTcpServer* raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] { refuseAll(*raw); });
    if (!server->listen(QHostAddress::LocalHost, port)) {
        if (server->serverError() == QAbstractSocket::AddressInUseError) {
            logBusy(port);
            // Returns normally with m_server empty, so boundPort gives none.
            co_return;
        }
        throw Error(0, server->errorString());
    }
    m_server = std::move(server);
}

std::optional<quint16> PlaceholderSessionServer::boundPort() const
{
    if (!m_server || !m_server->isListening())
        return std::nullopt;
    // After a start with port 0 this is the port the system chose.
    return m_server->serverPort();
}

void PlaceholderSessionServer::stop()
{
    if (m_server)
        m_server->close();
    m_server.reset();
}

} // namespace quillmar::runtime
