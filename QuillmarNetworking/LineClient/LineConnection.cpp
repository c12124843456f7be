/*
 * Turns the signals of one TLS socket, an idle timer and a cancellation into flags, each change
 * followed by a wake-up. `waitConnected` tests those flags and suspends on `changed()` until the
 * next wake-up, then tests again. `open` has to come first, since `waitConnected` uses the socket
 * without a null check. Callbacks hold the connection weakly, so a pending signal doesn't keep it
 * alive.
 */
#include "QuillmarNetworking/LineClient/LineConnection.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarNetworking/LineClient/LineClientTls.h"

#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <coroutine>
#include <utility>

namespace quillmar::lineclient {

LineConnection::LineConnection(LineConnectionSettings settings, const Clock& clock, async::CancellationToken cancellation)
    : m_settings(std::move(settings)), m_cancellation(std::move(cancellation)), m_context(new QObject), m_idle(clock)
{
}

LineConnection::~LineConnection()
{
    // The sources of callbacks are ended before the socket is aborted, as aborting emits signals
    // itself. The objects are deleted later because a handler's locked pointer may be the last
    // owner, in which case this runs inside a signal of that socket.
    m_cancelWatch.reset();
    m_idle.stop();
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, m_context, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_context->deleteLater();
}

void LineConnection::open(bool implicitTls)
{
    std::weak_ptr<LineConnection> weak = weak_from_this();
    // The cancellation may arrive on another thread, so this callback only posts to the context's
    // thread, where the socket may be touched. The connection can be gone by the time the queued
    // call runs, hence the second lock.
    m_cancelWatch = m_cancellation.onCancelled([weak] {
        auto alive = weak.lock();
        if (!alive)
            return;
        QMetaObject::invokeMethod(
            alive->m_context,
            [weak] {
                if (auto connection = weak.lock()) {
                    // Set before the abort, so that handlers running during it already find the
                    // connection cancelled.
                    connection->m_cancelled = true;
                    if (connection->m_socket)
                        connection->m_socket->abort();
                    connection->wake();
                }
            },
            Qt::QueuedConnection);
    });

    m_socket = new QSslSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!m_settings.authorities.isEmpty())
        configuration.setCaCertificates(m_settings.authorities);
    else if (std::optional<QList<QSslCertificate>> environment = environmentAuthorities())
        configuration.setCaCertificates(*environment);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (m_settings.protocol)
        configuration.setProtocol(*m_settings.protocol);
    m_socket->setSslConfiguration(configuration);
    m_socket->setPeerVerifyName(m_settings.host);

    QObject::connect(m_socket, &QSslSocket::encrypted, m_context, [weak] {
        if (auto alive = weak.lock()) {
            alive->m_encrypted = true;
            alive->wake();
        }
    });
    QObject::connect(m_socket, &QSslSocket::connected, m_context, [weak] {
        if (auto alive = weak.lock())
            alive->wake();
    });
    QObject::connect(m_socket, &QSslSocket::readyRead, m_context, [weak] {
        if (auto alive = weak.lock())
            alive->wake();
    });
    QObject::connect(m_socket, &QSslSocket::disconnected, m_context, [weak] {
        if (auto alive = weak.lock()) {
            alive->m_closed = true;
            alive->wake();
        }
    });
    QObject::connect(m_socket, &QSslSocket::errorOccurred, m_context, [weak](QAbstractSocket::SocketError) {
        if (auto alive = weak.lock()) {
            // A refused certificate reports `sslErrors` first and then this error; the earlier,
            // clearer text is kept.
            if (!alive->m_failure)
                alive->m_failure = alive->m_socket->errorString();
            alive->m_closed = true;
            alive->wake();
        }
    });
    QObject::connect(m_socket, &QSslSocket::sslErrors, m_context, [weak](const QList<QSslError>& errors) {
        // Not ignored: the socket refuses the handshake and closes.
        if (auto alive = weak.lock()) {
            if (!errors.isEmpty())
                alive->m_failure = tlsFailureText(errors);
            alive->wake();
        }
    });
    // Started before connecting, so the host look-up and the TCP connection count towards the
    // time-out too.
    startTimer();
    if (implicitTls)
        m_socket->connectToHostEncrypted(m_settings.host, m_settings.port);
    else
        m_socket->connectToHost(m_settings.host, m_settings.port);
}

void LineConnection::startEncryption()
{
    // The handlers connected in `open` report this handshake as well. The time-out isn't restarted
    // here.
    if (m_socket)
        m_socket->startClientEncryption();
}

QCoro::Task<LineConnection::Outcome> LineConnection::waitConnected(bool encrypted)
{
    // Keeps the connection alive while the coroutine is suspended, even if its other owners let
    // go.
    const std::shared_ptr<LineConnection> self = shared_from_this();
    for (;;) {
        checkCancelled();
        // Success is tested before the time-out and failure: if the handshake finished and the
        // timer also ran out before this resumed, the outcome is `ready`.
        if (encrypted ? m_encrypted && m_socket->isEncrypted() : m_socket->state() == QAbstractSocket::ConnectedState)
            co_return Outcome::ready;
        if (m_timedOut)
            co_return Outcome::timedOut;
        if (m_closed || m_failure)
            co_return Outcome::failed;
        co_await changed();
    }
}

QByteArray LineConnection::takeArrived()
{
    // With nothing pending the timer is left alone, so repeated polling can't extend the time-out.
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return {};
    startTimer();
    return m_socket->readAll();
}

bool LineConnection::hasArrived() const
{
    return m_socket && m_socket->bytesAvailable() > 0;
}

bool LineConnection::write(const QByteArray& bytes)
{
    if (!m_socket)
        return false;
    m_socket->write(bytes);
    return true;
}

void LineConnection::startTimer()
{
    // Clears an earlier expiry, which the next wait would otherwise report. The duration is read
    // here, so `setTimeout` takes effect from the next start.
    m_timedOut = false;
    std::weak_ptr<LineConnection> weak = weak_from_this();
    m_idle.start(m_settings.timeout, [weak] {
        if (auto alive = weak.lock()) {
            alive->m_timedOut = true;
            alive->wake();
        }
    });
}

void LineConnection::stopTimer()
{
    m_idle.stop();
}

void LineConnection::checkCancelled() const
{
    // The token shows a cancellation at once, the flag only after the queued call has run;
    // `isCancelled()` reads the flag alone and can lag behind this check.
    if (m_cancelled || m_cancellation.isCancelled())
        throw async::AsyncError::cancelled();
}

bool LineConnection::isClosed() const
{
    // A socket still looking up its host or connecting counts as closed here, as does one never
    // opened.
    return m_closed || !isConnected();
}

bool LineConnection::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool LineConnection::isEncrypted() const
{
    return m_encrypted && m_socket && m_socket->isEncrypted();
}

void LineConnection::abort()
{
    m_idle.stop();
    if (m_socket)
        m_socket->abort();
}

} // namespace quillmar::lineclient
