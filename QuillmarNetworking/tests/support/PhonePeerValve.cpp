/*
 * Forwards TCP bytes between each socket accepted on a loopback port and an outgoing socket of its
 * own to the target. Holding stops only the direction from computer to phone; bytes from the phone
 * keep flowing. The list of pairs owns the shared state, and the signal handlers refer to it
 * weakly.
 */
#include "QuillmarNetworking/tests/support/PhonePeerValve.h"

#include <QTcpSocket>

#include <utility>

namespace quillmar::testing {

namespace {

// What a held side keeps in its own buffer before it stops reading from the kernel.
constexpr qint64 kHeldBuffer = 64 * 1024;

} // namespace

LinkValve::LinkValve(QHostAddress host, quint16 targetPort, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_targetPort(targetPort)
{
    QObject::connect(&m_listener, &QTcpServer::newConnection, this, &LinkValve::accept);
    m_listener.listen(QHostAddress::LocalHost, 0);
}

LinkValve::~LinkValve()
{
    for (const auto& pair : std::as_const(m_pairs)) {
        for (QTcpSocket* socket : {pair->phone.data(), pair->computer.data()}) {
            if (socket) {
                // The handlers are cut first because `abort` can emit `disconnected` at once,
                // which would run `closeBoth` in the middle of this loop.
                socket->disconnect(this);
                socket->abort();
            }
        }
    }
}

void LinkValve::accept()
{
    while (QTcpSocket* phone = m_listener.nextPendingConnection()) {
        auto pair = std::make_shared<Pair>();
        const std::weak_ptr<Pair> weak = pair;
        auto* computer = new QTcpSocket(this);
        phone->setParent(this);
        pair->phone = phone;
        pair->computer = computer;
        // A connection accepted while the valve is held gets the cap from the start. With 64 KiB
        // unread, Qt stops reading, the kernel's buffer fills, and TCP flow control stops the
        // sender.
        if (m_held)
            computer->setReadBufferSize(kHeldBuffer);
        m_pairs.append(pair);
        QObject::connect(phone, &QTcpSocket::readyRead, this, [weak] {
            const auto pair = weak.lock();
            if (!pair || !pair->phone)
                return;
            const QByteArray bytes = pair->phone->readAll();
            if (pair->computer && pair->computer->state() == QAbstractSocket::ConnectedState)
                pair->computer->write(bytes);
            else
                pair->early += bytes;
        });
        QObject::connect(computer, &QTcpSocket::connected, this, [weak] {
            const auto pair = weak.lock();
            if (pair && pair->computer && !pair->early.isEmpty())
                pair->computer->write(std::exchange(pair->early, {}));
        });
        QObject::connect(computer, &QTcpSocket::readyRead, this, [this, weak] {
            if (const auto pair = weak.lock())
                toPhone(*pair);
        });
        for (QTcpSocket* side : {phone, static_cast<QTcpSocket*>(computer)}) {
            QObject::connect(side, &QTcpSocket::disconnected, this, [this, weak] {
                if (const auto pair = weak.lock())
                    closeBoth(*pair);
            });
        }
        computer->connectToHost(m_host, m_targetPort);
    }
}

void LinkValve::toPhone(Pair& pair)
{
    if (m_held || !pair.computer || !pair.phone)
        return;
    pair.phone->write(pair.computer->readAll());
}

void LinkValve::closeBoth(Pair& pair)
{
    // What the computer sent is passed on before the phone's side closes, unless held.
    if (!m_held)
        toPhone(pair);
    for (QTcpSocket* socket : {pair.phone.data(), pair.computer.data()}) {
        if (!socket)
            continue;
        // Without this, closing one socket could emit `disconnected` and enter this method again
        // for the same pair.
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
}

void LinkValve::hold()
{
    m_held = true;
    for (const auto& pair : std::as_const(m_pairs)) {
        if (pair->computer)
            pair->computer->setReadBufferSize(kHeldBuffer);
    }
}

void LinkValve::release()
{
    m_held = false;
    for (const auto& pair : std::as_const(m_pairs)) {
        if (!pair->computer)
            continue;
        // Zero removes the cap. The bytes already buffered are then passed on explicitly, since
        // `readyRead` is not repeated for them.
        pair->computer->setReadBufferSize(0);
        toPhone(*pair);
    }
}

} // namespace quillmar::testing
