#pragma once
// A small IMAP client over TLS (implicit TLS, port 993 by default) for reading new mail:
// LOGIN, STATUS, SELECT, a streamed UID FETCH of whole messages (BODY.PEEK, so nothing is
// marked seen) and LOGOUT. One client serves one short connection.
//
// Nothing is sent before TLS is up and the server's certificate has been verified against
// the system's trust (as OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR when they are set, or
// the authorities given) for the host name, so the password only ever travels encrypted to the
// host it was meant for; a certificate nobody trusted vouches for fails in words ("The
// server's certificate isn't trusted by this computer (…)"). Every command has a time-out that runs
// while the server is silent. Literals are kept up to `maxMessageBytes` in all per
// response: a longer message is read past and handed out marked too large, without content.
//
// Threads: the client and its coroutines belong to the thread that made it; the cancellation
// may come from any thread and abandons the connection.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarNetworking/Imap/ImapError.h"
#include "QuillmarNetworking/Imap/MimeMessage.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::imap {

struct ImapSettings {
    static constexpr quint16 kDefaultPort = 993;

    QString host;
    quint16 port = kDefaultPort;
    // Authorities trusted in place of the system's; empty: the system's trust.
    QList<QSslCertificate> authorities;
    std::chrono::milliseconds commandTimeout = std::chrono::seconds(60);
    qint64 maxMessageBytes = 268'435'456;
};

struct MailboxStatus {
    std::optional<quint32> uidNext;
    std::optional<quint32> uidValidity;
};

struct SelectedMailbox {
    std::optional<quint32> uidNext;
    std::optional<quint32> uidValidity;
    std::optional<qint64> exists;
};

struct ImapMessage {
    std::optional<quint32> uid;
    // RFC822.SIZE as the server gives it.
    std::optional<qint64> size;
    // Over the size limit: `mime` is empty.
    bool tooLarge = false;
    MimeMessage mime;
};

// A UID set in IMAP sequence-set syntax ("42:*", "1,3:5"); UIDs run from 1 to 2^32 - 1.
class UidSet {
public:
    [[nodiscard]] static std::optional<UidSet> parse(const QString& text);
    [[nodiscard]] const QByteArray& text() const { return m_text; }

private:
    QByteArray m_text;
};

class ImapClientState;

class ImapClient {
public:
    ImapClient(ImapSettings settings, const Clock& clock, async::CancellationToken cancellation = {});
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Connects, sets up and verifies TLS, reads the greeting. Throws `ImapError`, or
    // `AsyncError::cancelled()` once cancelled (so do the calls below).
    QCoro::Task<> connect();
    QCoro::Task<> login(const QString& user, const QString& password);
    QCoro::Task<MailboxStatus> status(const QString& mailbox);
    QCoro::Task<SelectedMailbox> select(const QString& mailbox);
    // Starts "UID FETCH set (UID RFC822.SIZE BODY.PEEK[])"; the messages come from `nextFetched`.
    QCoro::Task<> startUidFetch(const UidSet& set);
    // The next fetched message; none when the fetch has completed. Throws when it failed.
    QCoro::Task<std::optional<ImapMessage>> nextFetched();
    // Logs out when the session is idle and closes the connection; never throws.
    QCoro::Task<> disconnect();

    // A mailbox name in IMAP's modified UTF-7.
    [[nodiscard]] static QByteArray encodeMailboxName(const QString& name);
    // A command argument as a quoted string, or none when it must be sent as a literal.
    [[nodiscard]] static std::optional<QByteArray> quoted(const QByteArray& bytes);

private:
    std::shared_ptr<ImapClientState> m_state;
};

} // namespace quillmar::imap
