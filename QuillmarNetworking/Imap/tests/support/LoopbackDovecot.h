#pragma once
// Debian's dovecot for the tests that read mail over IMAP: its own configuration in a
// temporary folder, listening on 127.0.0.1 on a free port with implicit TLS required and the
// certificate given, one passwd-file user whose mail is a Maildir in that folder. Messages
// are delivered by writing them into the Maildir's "new" folder. The server runs in the
// foreground and is stopped by its process id.
//
//   LoopbackDovecot dovecot(certificatePem, keyPem, "ann", "secret");
//   if (!dovecot.started()) FAIL() << dovecot.problem();
//
// With a relay port, it also runs its submission service (Debian package
// dovecot-submissiond) for the same user on two more loopback ports, one speaking STARTTLS
// (required before AUTH) and one implicit TLS, relaying every message it accepts to an SMTP
// server on 127.0.0.1 at that port.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

namespace quillmar::imap::testing {

class LoopbackDovecot {
public:
    static constexpr const char* kDovecot = "/usr/sbin/dovecot";

    LoopbackDovecot(const QByteArray& certificatePem, const QByteArray& keyPem, QString user, QString password,
                    std::chrono::milliseconds startLimit = std::chrono::seconds(10), quint16 relayPort = 0);
    ~LoopbackDovecot();
    LoopbackDovecot(const LoopbackDovecot&) = delete;
    LoopbackDovecot& operator=(const LoopbackDovecot&) = delete;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] const QString& problem() const { return m_problem; }
    [[nodiscard]] quint16 port() const { return m_port; }
    // The submission service's ports: STARTTLS, and TLS from the first byte.
    [[nodiscard]] quint16 submissionPort() const { return m_submissionPort; }
    [[nodiscard]] quint16 submissionsPort() const { return m_submissionsPort; }
    [[nodiscard]] QString maildir() const;

    // Writes one message into the Maildir's "new" folder (through "tmp", as a delivery does).
    bool deliver(const QByteArray& message);
    // Removes the mailbox with dovecot's records of it and makes it anew, empty, with the
    // UIDVALIDITY given.
    bool recreateMailbox(quint32 uidValidity);
    // What dovecot logged, for a failing test's message.
    [[nodiscard]] QString log() const;

private:
    [[nodiscard]] QString path(const QString& name) const { return m_folder.filePath(name); }
    bool makeMaildir();
    void stop();

    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_problem;
    quint16 m_port = 0;
    quint16 m_submissionPort = 0;
    quint16 m_submissionsPort = 0;
    unsigned m_mailUid = 0;
    unsigned m_mailGid = 0;
    int m_delivered = 0;
    bool m_started = false;
};

} // namespace quillmar::imap::testing
