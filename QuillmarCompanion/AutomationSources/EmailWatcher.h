#pragma once
// New mail in one IMAP mailbox as automation events ("email.received"), each with its
// attachments copied into the attachment spool. Every poll is one short IMAP connection: the
// first records where the mailbox ends (UIDNEXT - 1) and emits nothing, later ones fetch every
// message above the last UID handled.
//
// The UIDVALIDITY read with the baseline is kept beside `lastUID`: when the mailbox is made
// anew its UIDs start again, so a changed UIDVALIDITY takes a new baseline instead of waiting
// for UIDs to pass the old mark. The password goes only over verified TLS, and no status line
// quotes it: failure descriptions are cut and have the credentials removed. Attachments are
// first written, exclusively, into the product's private temporary folder under the spool's
// sanitised name, then spooled; messages over the spool's size limit are passed over with one
// line.
//
// The watcher keeps what its last sign-in came to (`signIn`): signing in until its first poll
// ends, watching once it signed in and holds its mark in the mailbox, or failed with the words
// its status line told. Its owner hears of each change through `setOnSignInChanged`.

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include <QList>
#include <QSslCertificate>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar::imap {
struct ImapMessage;
struct MimePart;
}

namespace quillmar::automationsources {

// Where the host's IMAP service is and how it is trusted: port 993 and the system's trust
// unless an owner (a test) says otherwise.
struct EmailConnection {
    quint16 port = 993;
    QList<QSslCertificate> authorities;
    std::chrono::milliseconds commandTimeout = std::chrono::seconds(60);
    qint64 maxMessageBytes = AttachmentSpool::kMaxFileBytes;
};

// What an e-mail watcher's last sign-in came to.
struct EmailSignIn {
    enum class State { signingIn, watching, failed };
    State state = State::signingIn;
    // The user it signed in as, or tried to; empty when none is stored.
    QString user;
    // While failed: the words of its status line.
    QString failure;

    friend bool operator==(const EmailSignIn&, const EmailSignIn&) = default;
};

class EmailWatcher final : public PollingWatcher {
public:
    using Connection = EmailConnection;

    EmailWatcher(QString mailbox, CredentialLookup credential, AttachmentSpool* spool, EmitEvent emit,
                 OnStatus onStatus, const Clock& clock, Connection connection = {}, UnitRandom random = {});

    [[nodiscard]] const QString& mailbox() const { return m_mailbox; }
    [[nodiscard]] std::optional<qint64> lastUID() const { return m_lastUID; }
    [[nodiscard]] std::optional<quint32> uidValidity() const { return m_uidValidity; }
    [[nodiscard]] const EmailSignIn& signIn() const { return m_signIn; }
    // Takes over where `earlier` got to in the mailbox (before `start`), so a watcher that
    // replaces it misses no mail; a poll that finds another host or user takes a new baseline.
    void continueFrom(const EmailWatcher& earlier);
    // Called on the polling thread each time `signIn` changes.
    void setOnSignInChanged(std::function<void()> changed) { m_onSignInChanged = std::move(changed); }

    // One poll, as the task runs it; public for the owner's tests.
    QCoro::Task<> pollOnce(async::CancellationToken cancellation = {}) { return poll(std::move(cancellation)); }

    // The message's attachments copied into the spool; a part that cannot be written or
    // spooled is left out.
    [[nodiscard]] QList<EventAttachment> spoolAttachments(const imap::ImapMessage& message);
    [[nodiscard]] AutomationEvent makeEvent(const imap::ImapMessage& message, qint64 uid,
                                            QList<EventAttachment> attachments) const;
    [[nodiscard]] static QString suggestedFileName(const imap::MimePart& part);

protected:
    QCoro::Task<> poll(async::CancellationToken cancellation) override;
    // The first poll signs in and takes the baseline at once, so the sign-in is known from the start.
    [[nodiscard]] bool pollsAtStart() const override { return true; }

private:
    void settle(EmailSignIn::State state, QString user, QString failure = {});
    [[nodiscard]] QString describe(const std::exception& failure, const QString& user, const QString& password) const;

    QString m_mailbox;
    CredentialLookup m_credential;
    AttachmentSpool* m_spool;
    Connection m_connection;
    std::optional<qint64> m_lastUID;
    std::optional<quint32> m_uidValidity;
    // The host and user the mark was taken on.
    QString m_markHost;
    QString m_markUser;
    EmailSignIn m_signIn;
    std::function<void()> m_onSignInChanged;
};

} // namespace quillmar::automationsources
