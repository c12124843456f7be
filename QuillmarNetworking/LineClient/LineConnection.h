#pragma once
// The connection under a line-protocol mail client: one TLS socket (TLS from the first byte, or
// plain until the client asks for it), the cancellation that abandons it, the time-out that runs
// while the server is silent and the wake-up its client's coroutines wait on. What a failure is
// called stays the client's: the waits here say what happened and the client words it.
//
// The certificate is verified against the authorities given, else against the trust OpenSSL
// reads from SSL_CERT_FILE and SSL_CERT_DIR when they are set, else against the system's, for
// the host name; a refused certificate is never ignored and its failure is said in words
// (`tlsFailureText`).
//
// Threads: the connection belongs to the thread that made it; the cancellation may come from
// any thread. Made through `std::make_shared`: the socket's signals hold it weakly.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"

#include <QByteArray>
#include <QList>
#include <QSsl>
#include <QSslCertificate>
#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QObject;
class QSslSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::lineclient {

struct LineConnectionSettings {
    QString host;
    quint16 port = 0;
    // Authorities trusted in place of the system's; empty: the system's trust.
    QList<QSslCertificate> authorities;
    // The oldest protocol accepted; none: Qt's default.
    std::optional<QSsl::SslProtocol> protocol;
    // How long the server may stay silent while a step waits for it.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

class LineConnection : public std::enable_shared_from_this<LineConnection> {
public:
    enum class Outcome { ready, timedOut, failed };

    LineConnection(LineConnectionSettings settings, const Clock& clock, async::CancellationToken cancellation);
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Starts connecting, TLS from the first byte when `implicitTls`, and the time-out with it.
    void open(bool implicitTls);
    [[nodiscard]] bool isOpened() const { return m_socket != nullptr; }
    // Starts the TLS handshake on a plain connection (after STARTTLS was agreed).
    void startEncryption();

    // Until the socket is connected (`encrypted`: and its TLS verified), the time-out runs
    // out, or the connection fails (`failureText` says how). Throws `AsyncError::cancelled()`.
    [[nodiscard]] QCoro::Task<Outcome> waitConnected(bool encrypted);

    // What arrived since the last call; anything arriving restarts the time-out.
    [[nodiscard]] QByteArray takeArrived();
    [[nodiscard]] bool hasArrived() const;
    // Queues bytes on the connection; false when it was never opened. Whether the connection
    // is in a state to carry them is the client's to judge.
    bool write(const QByteArray& bytes);

    void startTimer();
    void stopTimer();
    void setTimeout(std::chrono::milliseconds timeout) { m_settings.timeout = timeout; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return m_settings.timeout; }

    // Throws `AsyncError::cancelled()` once the cancellation came.
    void checkCancelled() const;
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }
    // Closed by either side, or no longer connected.
    [[nodiscard]] bool isClosed() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isEncrypted() const;
    [[nodiscard]] const std::optional<QString>& failureText() const { return m_failure; }
    // Ends the connection at once.
    void abort();

    // Until the socket, the timer or the cancellation reports anything new.
    [[nodiscard]] async::Wakeup::Wait changed() const { return m_wakeup.changed(); }

private:
    void wake() { m_wakeup.wake(); }

    LineConnectionSettings m_settings;
    async::CancellationToken m_cancellation;
    async::CancellationRegistration m_cancelWatch;
    QObject* m_context;
    async::Wakeup m_wakeup{m_context};
    QSslSocket* m_socket = nullptr;
    async::ClockTimer m_idle;
    std::optional<QString> m_failure;
    bool m_encrypted = false;
    bool m_closed = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
};

} // namespace quillmar::lineclient
