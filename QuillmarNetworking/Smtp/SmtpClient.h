#pragma once
// A small SMTP submission client for sending plain-text mail from the user's own account:
// implicit TLS on port 465, STARTTLS on every other port, EHLO, AUTH PLAIN (else LOGIN),
// MAIL FROM, one RCPT TO per recipient, DATA and QUIT. One client serves one connection,
// which may carry several messages.
//
// TLS 1.2 or later, verified against the system's trust (as OpenSSL reads SSL_CERT_FILE and
// SSL_CERT_DIR when they are set, or the authorities given) for the host name; a certificate
// nobody trusted vouches for fails in words ("The server's certificate isn't trusted by this
// computer (…)"). No credential is sent before the connection is encrypted, and a server that
// does not offer STARTTLS gets nothing but EHLO. Every step has a time-out that runs while
// the server is silent. Addresses holding a control character, "<" or ">" are refused before
// anything is sent for the message, and the subject is encoded so that no text of a message
// can add a command, a header or a recipient. Header lines are folded at 78 octets, an encoded
// subject's at 76. An address beyond ASCII goes with SMTPUTF8 where the server offers it; to a
// server that does not, the message is refused before any command is sent for it.
//
// Threads: the client and its coroutines belong to the thread that made it; the cancellation
// may come from any thread and abandons the connection.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarNetworking/Smtp/SmtpError.h"

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <chrono>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::smtp {

struct SmtpSettings {
    static constexpr quint16 kImplicitTlsPort = 465;

    QString host;
    quint16 port = 587;
    // The port that speaks TLS from its first byte; every other port goes through STARTTLS.
    quint16 implicitTlsPort = kImplicitTlsPort;
    // Authorities trusted in place of the system's; empty: the system's trust.
    QList<QSslCertificate> authorities;
    std::chrono::milliseconds stepTimeout = std::chrono::seconds(30);
    // The name this computer gives in EHLO.
    QString greetingName = QStringLiteral("localhost");
};

// One plain-text message: the sender and recipients are bare addresses.
struct SmtpMessage {
    QString from;
    QStringList to;
    QString subject;
    QString body;
};

class SmtpClientState;

class SmtpClient {
public:
    SmtpClient(SmtpSettings settings, const Clock& clock, async::CancellationToken cancellation = {});
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Connects, sets up and verifies TLS (at once on port 465, else through STARTTLS), reads
    // the greeting and the server's extensions. Throws `SmtpError`, or
    // `AsyncError::cancelled()` once cancelled (so do the calls below).
    QCoro::Task<> connect();
    QCoro::Task<> login(QString user, QString password);
    // Sends one message; a message the server refuses leaves the connection ready for the next.
    QCoro::Task<> send(SmtpMessage message);
    // Says QUIT when the session is in step and closes the connection; never throws.
    QCoro::Task<> disconnect();

    // Connects, signs in and disconnects: whether the account's settings work.
    [[nodiscard]] static QCoro::Task<> signIn(SmtpSettings settings, QString user, QString password, const Clock& clock,
                                             async::CancellationToken cancellation = {});

    // True when `address` can go in a command and a header: not empty, no control character,
    // no "<" or ">", short enough to stand on a header line of its own.
    [[nodiscard]] static bool isSendableAddress(const QString& address);
    // The RFC 5322 message as it goes after DATA: text/plain in UTF-8, quoted-printable, the
    // subject RFC 2047-encoded where needed, CR LF line ends, dot-stuffed, without the final
    // ".". Throws `SmtpError::invalidArgument` for an address that cannot be sent.
    [[nodiscard]] static QByteArray messageData(const SmtpMessage& message, const QDateTime& date,
                                                const QByteArray& messageID);

private:
    std::shared_ptr<SmtpClientState> m_state;
};

} // namespace quillmar::smtp
