#pragma once
// The sign-in test of the user's mail account before it is saved: IMAP (implicit TLS, port
// 993) signed in and out, then SMTP on the account's port signed in and out through
// `SmtpClient::signIn`; nothing is opened and nothing is sent. Both clients verify the server's
// certificate for the host name before the password leaves this computer, and SMTP on any port
// but 465 signs in only after STARTTLS, so the password never travels in clear.
//
// A failure is answered as one sentence naming the step, with the client's description (which
// never holds the password) as plain text: control characters dropped, cut to 200 characters.
// A certificate this computer does not trust is said in words ("…: The server's certificate
// isn't trusted by this computer."), the verifier's reason kept as the details.
//
// Threads: the thread that awaits it.

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

struct MailSignInRequest {
    QString imapHost;
    QString smtpHost;
    // As the form reads it: any integer; one outside 1–65535 fails the SMTP step.
    qint64 smtpPort = 587;
    QString user;
    QString password;
};

struct MailSignInOptions {
    static constexpr quint16 kIMAPPort = 993;

    quint16 imapPort = kIMAPPort;
    // The port that speaks TLS at once; every other goes through STARTTLS.
    quint16 smtpImplicitTlsPort = 465;
    // Authorities trusted in place of the system's; empty: the system's trust.
    QList<QSslCertificate> authorities;
    std::chrono::milliseconds stepTimeout = std::chrono::seconds(30);
};

struct MailSignInResult {
    std::optional<QString> failure;
    // The failure reads like a rejected sign-in (a wrong or login password).
    bool rejected = false;
    // What the failure said in words leaves out, shown on request: the certificate
    // verifier's own reason for a certificate nobody trusted vouches for.
    std::optional<QString> details;

    friend bool operator==(const MailSignInResult&, const MailSignInResult&) = default;
};

class MailSignInTest {
public:
    MailSignInTest() = delete;

    static constexpr qsizetype kDescriptionLimit = 200;

    [[nodiscard]] static QCoro::Task<MailSignInResult> run(MailSignInRequest request, MailSignInOptions options,
                                                           const Clock& clock);

    // The description lower-cased holds "auth", "password", "credential", "login" or "denied".
    [[nodiscard]] static bool looksLikeSignInRejection(const QString& description);
    // A client's description as the card shows it: control characters turned to spaces,
    // trimmed, cut to `kDescriptionLimit` characters.
    [[nodiscard]] static QString shownDescription(const QString& description);
    [[nodiscard]] static QString imapFailureText(const QString& host, const QString& description);
    [[nodiscard]] static QString smtpFailureText(const QString& host, qint64 port, const QString& description);
};

} // namespace quillmar::runtime
