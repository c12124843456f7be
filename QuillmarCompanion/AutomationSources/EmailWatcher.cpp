/*
 * Turns mail above a remembered UID into events, with one IMAP session per poll. poll() reads the
 * credentials, drops the mark if the account changed and signs in; it then either records a mark
 * and stops, or selects the mailbox and fetches past the mark. A fetched message goes through
 * spoolAttachments() and makeEvent() before it is emitted. The mark is four fields that belong
 * together: UID, UIDVALIDITY, host and user. Exceptions become Outcome values, which are looked at
 * after each step, before the client is disconnected.
 */
#include "QuillmarCompanion/AutomationSources/EmailWatcher.h"

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/AutomationSources/SourceRequests.h"
#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarNetworking/Imap/ImapClient.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMimeDatabase>

#include <algorithm>
#include <memory>

namespace quillmar::automationsources {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcEmailWatcher, QUILLMAR_LOG_COMPANION, "email-watcher")

constexpr qsizetype kDescriptionCharacters = 300;
constexpr char16_t kRemovedFromName[] = u":/\\?%*|\"<>";

const QString kNoCredentials = QStringLiteral("Add IMAP host / user / app-password in the Companion's Settings to watch email.");

bool isCancellation(const std::exception& failure)
{
    const auto* async = dynamic_cast<const async::AsyncError*>(&failure);
    return async && async->code() == async::AsyncErrorCode::cancelled;
}

// What one step of the session came to: done, cancelled, or failed with a description.
struct Outcome {
    bool cancelled = false;
    std::optional<QString> failure;
    [[nodiscard]] bool ok() const { return !cancelled && !failure; }
};

QString withoutControls(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return text;
}

// The fixed +0000 holds because of toUTC(): 14:00:00 at +0200 comes out as 12:00:00 +0000.
QString utcDateText(Date date)
{
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace

// An empty mailbox name means INBOX. The spool isn't owned and may be null; events then carry no
// attachments.
EmailWatcher::EmailWatcher(QString mailbox, CredentialLookup credential, AttachmentSpool* spool, EmitEvent emit,
                           OnStatus onStatus, const Clock& clock, Connection connection, UnitRandom random)
    : PollingWatcher(std::move(emit), std::move(onStatus), clock, std::move(random)),
      m_mailbox(mailbox.isEmpty() ? QStringLiteral("INBOX") : std::move(mailbox)), m_credential(std::move(credential)),
      m_spool(spool), m_connection(std::move(connection))
{
}

// The order matters: credentials are replaced before the cut, since cutting at 300 characters
// first could leave part of a password that no longer matches. The password goes before the user
// name, because replacing a user name contained in the password would break the match.
QString EmailWatcher::describe(const std::exception& failure, const QString& user, const QString& password) const
{
    QString text = messageOf(failure);
    // A server may echo what it was sent; the credentials never reach a status line.
    for (const QString& secret : {password, user}) {
        // Replacing an empty string would insert the marker between all the characters.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("[removed]"));
    }
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    if (text.size() > kDescriptionCharacters)
        text = text.left(kDescriptionCharacters) + u'…';
    return text;
}

// Copies UID, UIDVALIDITY, host and user as one mark, and only for the same mailbox, as a UID
// means nothing in another one. The credentials may differ here; the next poll compares its own
// with the copied host and user.
void EmailWatcher::continueFrom(const EmailWatcher& earlier)
{
    if (earlier.m_mailbox != m_mailbox)
        return;
    m_lastUID = earlier.m_lastUID;
    m_uidValidity = earlier.m_uidValidity;
    m_markHost = earlier.m_markHost;
    m_markUser = earlier.m_markUser;
}

// The new state is stored before the callback runs, so an owner reading signIn() there sees it; an
// equal state causes no notice.
void EmailWatcher::settle(EmailSignIn::State state, QString user, QString failure)
{
    EmailSignIn now{state, std::move(user), std::move(failure)};
    if (now == m_signIn)
        return;
    m_signIn = std::move(now);
    if (m_onSignInChanged)
        m_onSignInChanged();
}

QCoro::Task<> EmailWatcher::poll(async::CancellationToken cancellation)
{
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<QString> password;
    // Each credential is asked for only when the one before it is there, so a non-empty password
    // proves that host and user are non-empty too. The dereferences of host and user below rest on
    // this.
    if (m_credential) {
        host = co_await m_credential(QStringLiteral("IMAP_HOST"));
        if (host && !host->isEmpty())
            user = co_await m_credential(QStringLiteral("IMAP_USER"));
        if (user && !user->isEmpty())
            password = co_await m_credential(QStringLiteral("IMAP_PASSWORD"));
    }
    if (!password || password->isEmpty()) {
        reportFailure(QStringLiteral("imap.nocreds"), kNoCredentials);
        settle(EmailSignIn::State::failed, user.value_or(QString()), kNoCredentials);
        co_return;
    }
    clearFailure(QStringLiteral("imap.nocreds"));
    // Another account's mailbox: the mark taken on the old one means nothing here.
    if (m_lastUID && (*host != m_markHost || *user != m_markUser)) {
        qCInfo(lcEmailWatcher) << "baseline: the account changed, taking a new baseline";
        m_lastUID.reset();
        m_uidValidity.reset();
    }

    imap::ImapSettings settings;
    settings.host = *host;
    settings.port = m_connection.port;
    settings.authorities = m_connection.authorities;
    settings.commandTimeout = m_connection.commandTimeout;
    settings.maxMessageBytes = m_connection.maxMessageBytes;
    imap::ImapClient client(std::move(settings), clock(), cancellation);

    // C++ allows no co_await inside a catch block, so the handlers turn the exception into an
    // Outcome and the co_await on disconnect() follows after the block.
    const auto outcomeOf = [&](const std::exception& failure) {
        Outcome outcome;
        if (isCancellation(failure))
            outcome.cancelled = true;
        else
            outcome.failure = describe(failure, *user, *password);
        return outcome;
    };

    Outcome signIn;
    try {
        co_await client.connect();
        co_await client.login(*user, *password);
    } catch (const std::exception& failure) {
        signIn = outcomeOf(failure);
    }
    if (!signIn.ok()) {
        // A cancelled sign-in reports nothing and leaves the sign-in state as it was.
        if (signIn.failure) {
            const QString line = u"Couldn't sign in to " + *host + u" — check the IMAP host, user, and app-password. ("
                                 + *signIn.failure + u')';
            reportFailure(QStringLiteral("imap.auth"), line);
            settle(EmailSignIn::State::failed, *user, line);
        }
        co_await client.disconnect();
        co_return;
    }
    // On a first poll this waits until the baseline is read, since watching also means that a mark
    // is held.
    if (m_lastUID)
        settle(EmailSignIn::State::watching, *user);

    if (!m_lastUID) {
        imap::MailboxStatus status;
        Outcome reading;
        try {
            status = co_await client.status(m_mailbox);
        } catch (const std::exception& failure) {
            reading = outcomeOf(failure);
        }
        if (reading.ok()) {
            // UIDNEXT is the lowest number a new message can get: 101 gives the mark 100, so
            // message 101 is the first one that can be emitted.
            m_lastUID = status.uidNext ? qint64(*status.uidNext) - 1 : 0;
            m_uidValidity = status.uidValidity;
            m_markHost = *host;
            m_markUser = *user;
            clearAllFailures();
            settle(EmailSignIn::State::watching, *user);
        } else if (reading.failure) {
            const QString line = u"Couldn't read " + m_mailbox + u" on " + *host + u": " + *reading.failure;
            reportFailure(QStringLiteral("imap.status"), line);
            settle(EmailSignIn::State::failed, *user, line);
        }
        co_await client.disconnect();
        co_return;
    }

    const QString fetchFailed = u"Couldn't fetch new mail from " + *host + u": ";
    imap::SelectedMailbox selected;
    Outcome selecting;
    try {
        selected = co_await client.select(m_mailbox);
    } catch (const std::exception& failure) {
        selecting = outcomeOf(failure);
    }
    if (!selecting.ok()) {
        if (selecting.failure)
            reportFailure(QStringLiteral("imap.fetch"), fetchFailed + *selecting.failure);
        co_await client.disconnect();
        co_return;
    }

    // A mailbox made anew numbers its mail from the start again: the old mark means nothing.
    if (m_uidValidity && selected.uidValidity && *m_uidValidity != *selected.uidValidity) {
        qCInfo(lcEmailWatcher) << "baseline: the mailbox's UIDVALIDITY changed, taking a new baseline";
        // Were the old mark kept, say 5000, mail in the new mailbox would stay unseen until its
        // numbering passed 5000.
        m_uidValidity = selected.uidValidity;
        if (selected.uidNext) {
            m_lastUID = qint64(*selected.uidNext) - 1;
            clearAllFailures();
        } else {
            m_lastUID.reset();
        }
        co_await client.disconnect();
        co_return;
    }
    // The baseline may have come without a UIDVALIDITY; the first one seen is adopted, so that
    // later polls have something to compare with.
    if (!m_uidValidity)
        m_uidValidity = selected.uidValidity;

    const qint64 since = *m_lastUID;
    // A mark of 100 asks for 101:*. With nothing newer, the server answers with message 100, which
    // the loop drops.
    const std::optional<imap::UidSet> set = imap::UidSet::parse(QString::number(since + 1) + u":*");
    if (!set) {
        co_await client.disconnect();
        co_return;
    }

    Outcome fetching;
    qint64 highest = since;
    try {
        co_await client.startUidFetch(*set);
        for (;;) {
            std::optional<imap::ImapMessage> message = co_await client.nextFetched();
            if (!message)
                break;
            // Checked before the message is handled, so it isn't counted in the new mark and a
            // later poll can fetch it.
            if (cancellation.isCancelled()) {
                fetching.cancelled = true;
                break;
            }
            // n:* always matches the mailbox's last message, even below n.
            if (!message->uid || qint64(*message->uid) <= since)
                continue;
            const qint64 uid = *message->uid;
            // An oversized message emits no event but still raises the highest UID, so it isn't
            // fetched again once the mark is stored. The UID in the key keeps it apart from other
            // oversized messages.
            if (message->tooLarge) {
                reportFailure(u"imap.toolarge." + QString::number(uid),
                              u"Skipped message " + QString::number(uid) + u" in " + m_mailbox + u" on " + *host
                                  + u": it is larger than the 256 MB limit for attachments.");
            } else {
                if (message->mime.nestingCut)
                    qCWarning(lcEmailWatcher).noquote()
                        << u"message: parts of message " + QString::number(uid) + u" nested deeper than "
                               + QString::number(imap::MimeMessage::kMaxDepth) + u" levels were not read";
                if (!message->mime.date && message->mime.unreadableDate)
                    qCInfo(lcEmailWatcher).noquote() << u"message: the date of message " + QString::number(uid)
                                                            + u" can't be read; its event carries the time it was read";
                // Spooled first, so that the copies exist by the time the event goes out.
                QList<EventAttachment> attachments = spoolAttachments(*message);
                emitEvent(makeEvent(*message, uid, std::move(attachments)));
            }
            highest = std::max(highest, uid);
        }
    } catch (const std::exception& failure) {
        fetching = outcomeOf(failure);
    }
    if (fetching.failure) {
        reportFailure(QStringLiteral("imap.fetch"), fetchFailed + *fetching.failure);
        co_await client.disconnect();
        co_return;
    }
    // A cancelled fetch gets here too, so messages emitted before the cancellation aren't emitted
    // again by a later poll.
    m_lastUID = highest;
    clearAllFailures();
    co_await client.disconnect();
}

// Each part goes through a temporary file, because the spool copies from a path. A part that fails
// is logged and passed over without holding back the other parts or the event.
QList<EventAttachment> EmailWatcher::spoolAttachments(const imap::ImapMessage& message)
{
    QList<EventAttachment> out;
    if (!m_spool)
        return out;
    for (const imap::MimePart& part : message.mime.parts) {
        if (!part.isAttachment || !part.content)
            continue;
        QString path;
        try {
            // The private folder, and the spool's own rules for a name: a part's name cannot
            // lead the file out of the folder or onto anything already there.
            path = paths::privateTemporaryFolder() + u'/' + detail::newEventID() + u'-'
                   + AttachmentSpool::sanitize(suggestedFileName(part));
            const std::unique_ptr<QFile> file = paths::createExclusiveFile(path);
            const bool written = file->write(*part.content) == part.content->size();
            // write() may only have filled a buffer; close() flushes it, so the error is read
            // after that.
            file->close();
            if (!written || file->error() != QFileDevice::NoError) {
                qCWarning(lcEmailWatcher) << "attachment: couldn't write part" << part.section;
                QFile::remove(path);
                continue;
            }
        } catch (const std::exception& failure) {
            qCWarning(lcEmailWatcher).noquote() << "attachment: couldn't write part" << part.section << messageOf(failure);
            continue;
        }
        // This has its own try block so that the temporary file is removed below whether or not
        // spooling worked; on success the spool holds its own copy by then.
        try {
            out.append(m_spool->spool(path));
        } catch (const std::exception& failure) {
            qCWarning(lcEmailWatcher).noquote() << "attachment: couldn't spool part" << part.section << messageOf(failure);
        }
        QFile::remove(path);
    }
    return out;
}

AutomationEvent EmailWatcher::makeEvent(const imap::ImapMessage& message, qint64 uid, QList<EventAttachment> attachments) const
{
    const imap::MimeMessage& mime = message.mime;
    const QString from = mime.from.value_or(QString());
    const QString subject = mime.subject.value_or(QString());
    JSONValue::Object data;
    data.insert(QStringLiteral("from"), JSONValue(from));
    data.insert(QStringLiteral("subject"), JSONValue(subject));
    // Left empty when the message has no readable date, while the event's time falls back to the
    // current time.
    data.insert(QStringLiteral("date"), JSONValue(mime.date ? utcDateText(*mime.date) : QString()));
    // IMAP UIDs are 32-bit numbers, so a double holds them exactly.
    data.insert(QStringLiteral("uid"), JSONValue(double(uid)));
    data.insert(QStringLiteral("mailbox"), JSONValue(m_mailbox));
    data.insert(QStringLiteral("hasAttachment"), JSONValue(!attachments.isEmpty()));
    // The event's time is then when it was read, and says so: the Date header as it came.
    if (!mime.date && mime.unreadableDate)
        data.insert(QStringLiteral("dateUnreadable"), JSONValue(withoutControls(*mime.unreadableDate)));

    AutomationEvent event;
    event.id = detail::newEventID();
    // Only the source is lower-cased, INBOX to inbox; the data and metadata keep the mailbox name
    // as configured.
    event.source = u"email://" + m_mailbox.toLower();
    event.type = QStringLiteral("email.received");
    event.time = mime.date.value_or(clock().now());
    event.subject = subject.isEmpty() ? QStringLiteral("(no subject)") : subject;
    event.data = JSONValue(std::move(data));
    event.attachments = std::move(attachments);
    event.metadata.insert(QStringLiteral("from"), from);
    event.metadata.insert(QStringLiteral("mailbox"), m_mailbox);
    return event;
}

// Prefers the sender's name with the listed characters taken out: a/b:c.pdf gives abc.pdf. A name
// made only of those comes back empty, and sanitize() then turns it into "file". Without a name,
// section 1.2 of type application/pdf gives part_1_2.pdf, and a type with no known suffix gets
// .dat.
QString EmailWatcher::suggestedFileName(const imap::MimePart& part)
{
    if (part.fileName && !part.fileName->isEmpty()) {
        QString name = *part.fileName;
        name.removeIf([](QChar c) { return QStringView(kRemovedFromName).contains(c); });
        return name;
    }
    const QString type = part.contentType.section(u';', 0, 0).trimmed();
    QString suffix = QMimeDatabase().mimeTypeForName(type).preferredSuffix();
    if (suffix.isEmpty())
        suffix = QStringLiteral("dat");
    return u"part_" + QString(part.section).replace(u'.', u'_') + u'.' + suffix;
}

} // namespace quillmar::automationsources
