/*
 * Drives EmailWatcher over TLS on this computer, against a real dovecot for mail contents, sign-in
 * and UIDs, and against a scripted peer for refusals, broken replies and silence. A test sets up
 * credentials and mail or scripted replies, runs one poll at a time, and reads the events and
 * status lines gathered in m_reports. The first successful poll takes a baseline without reporting
 * anything; later polls report messages above lastUID and move it on. Replies and deliveries must
 * therefore be in place before the poll meant to meet them.
 */
#include "QuillmarCompanion/AutomationSources/EmailWatcher.h"

#include "LoopbackDovecot.h"
#include "QtPrinters.h"
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarNetworking/Imap/ImapClient.h"
#include "ScriptedImapPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"
#include "WatcherTestSupport.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace quillmar;
using namespace quillmar::automationsources;
using namespace quillmar::automationsources::testing;
using quillmar::imap::testing::LoopbackDovecot;
using quillmar::imap::testing::ScriptedImapPeer;
using quillmar::tests::TestCertificates;

namespace {

const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("pw-secret-4711");
// Ends in an open parenthesis because the server's own reason and the closing one follow. Tests
// match it as a prefix or complete it with the expected reason.
const QString kSignInFailed = QStringLiteral("Couldn't sign in to localhost — check the IMAP host, user, and app-password. (");

using Credentials = std::shared_ptr<QHash<QString, QString>>;

QCoro::Task<std::optional<QString>> lookUp(Credentials values, QStringList* asked, QString name)
{
    // The name is noted before the lookup, so names without a value count as asked too.
    if (asked)
        asked->append(name);
    if (!values->contains(name))
        co_return std::nullopt;
    co_return values->value(name);
}

CredentialLookup lookupOf(Credentials values, QStringList* asked = nullptr)
{
    // The lambda is no coroutine itself. It hands its captures to lookUp, whose frame keeps its
    // own copies, so a lookup still running does not depend on the lambda being alive. The map is
    // shared and not copied: a value a test changes later is what the next lookup finds.
    return [values, asked](QString name) { return lookUp(values, asked, std::move(name)); };
}

Credentials goodCredentials()
{
    return std::make_shared<QHash<QString, QString>>(QHash<QString, QString>{
        {QStringLiteral("IMAP_HOST"), QStringLiteral("localhost")},
        {QStringLiteral("IMAP_USER"), kUser},
        {QStringLiteral("IMAP_PASSWORD"), kPassword}});
}

QByteArray wrapped(const QByteArray& base64)
{
    QByteArray out;
    // Cuts the text into lines of at most 76 characters, the limit MIME sets for base64. 3000
    // bytes give 4000 characters, so 52 full lines and one of 48.
    for (qsizetype at = 0; at < base64.size(); at += 76)
        out += base64.mid(at, 76) + "\r\n";
    return out;
}

// A message with a text body and two attachments.
QByteArray mailWithAttachments(const QByteArray& subject, const QByteArray& first, const QByteArray& second)
{
    // The two contents are treated differently: `first` is raw bytes and is encoded to base64
    // here, while `second` is inserted as it is and must already be quoted-printable. The second
    // part's name climbs out of its folder on purpose.
    return "From: Bo Sender <bo@example.com>\r\nTo: ann@example.com\r\nSubject: " + subject
           + "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
             "--XYZ\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
             "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n"
           + wrapped(first.toBase64())
           + "--XYZ\r\nContent-Type: text/plain; name=\"../../escape.txt\"\r\nContent-Disposition: attachment; "
             "filename=\"../../escape.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
           + second + "\r\n--XYZ--\r\n";
}

QByteArray plainMail(const QByteArray& subject)
{
    return "From: bo@example.com\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

QByteArray fetchReply(int number, int uid, const QByteArray& raw)
{
    // The number in braces tells the client how many bytes of message follow, so it has to be the
    // exact size of `raw`; the closing parenthesis comes right after them. No tagged line is
    // added: the caller appends "$TAG OK done", or leaves it out to keep the fetch open.
    return "* " + QByteArray::number(number) + " FETCH (UID " + QByteArray::number(uid) + " RFC822.SIZE "
           + QByteArray::number(raw.size()) + " BODY[] {" + QByteArray::number(raw.size()) + "}\r\n" + raw + ")\r\n";
}

QByteArray randomBytes(int size)
{
    // Any byte value may occur, including zero and line ends, so an attachment treated as text on
    // its way would not come out equal.
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker and not an empty array, so it cannot pass for an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

class EmailWatcherTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made once per suite, because it runs the openssl program. On failure the pointer goes
        // back to null, which SetUp reports in each test. Both derived suites share this pointer,
        // so the teardown has to clear it for the next one.
        s_certificates = new TestCertificates;
        if (!s_certificates->make()) {
            delete s_certificates;
            s_certificates = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_certificates, nullptr) << "the openssl program could not make the test certificates";
        ASSERT_TRUE(m_spoolFolder.isValid());
        m_spool = std::make_unique<AttachmentSpool>(m_spoolFolder.path(), m_clock);
    }

    // Watchers made in one test share its credentials, spool, clock and reports, so a test can
    // replace a watcher and still see the events of both in one list. Without a spool the watcher
    // gets a null pointer. The size limit is the Connection's own default unless a test lowers it.
    std::shared_ptr<EmailWatcher> make(quint16 port, QString mailbox = QStringLiteral("INBOX"), bool withSpool = true,
                                       qint64 maxMessageBytes = EmailWatcher::Connection{}.maxMessageBytes)
    {
        EmailWatcher::Connection connection;
        connection.port = port;
        connection.authorities = {s_certificates->authority};
        connection.maxMessageBytes = maxMessageBytes;
        return std::make_shared<EmailWatcher>(std::move(mailbox), lookupOf(m_credentials), withSpool ? m_spool.get() : nullptr,
                                              m_reports.emitter(), m_reports.status(), m_clock, connection);
    }

    static void poll(EmailWatcher& watcher) { tests::runWithin(watcher.pollOnce(), std::chrono::seconds(20)); }

    static inline TestCertificates* s_certificates = nullptr;
    // The clock moves just when a test advances it, so a time taken from the poll can be compared
    // exactly and told from one read out of a Date header.
    ManualClock m_clock{Date::fromUnixSeconds(1714564800.0)};
    QTemporaryDir m_spoolFolder;
    std::unique_ptr<AttachmentSpool> m_spool;
    Credentials m_credentials = goodCredentials();
    Reports m_reports;
};

// Against Debian's dovecot.
class EmailWatcherDovecotTest : public EmailWatcherTestBase {
protected:
    void SetUp() override
    {
        EmailWatcherTestBase::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function. Without this return the
        // lines below would use certificates that may be null.
        if (HasFatalFailure())
            return;
        m_dovecot = std::make_unique<LoopbackDovecot>(s_certificates->localhost.toPem(), s_certificates->localhostKey.toPem(),
                                                      kUser, kPassword);
        ASSERT_TRUE(m_dovecot->started()) << m_dovecot->problem().toStdString();
    }

    std::unique_ptr<LoopbackDovecot> m_dovecot;
};

TEST_F(EmailWatcherDovecotTest, TakesABaselineThenReportsNewMailWithItsAttachmentsSpooled)
{
    ASSERT_TRUE(m_dovecot->deliver(plainMail("already there")));
    auto watcher = make(m_dovecot->port());
    poll(*watcher);
    EXPECT_TRUE(m_reports.events.isEmpty());
    // The message delivered before the first poll has UID 1. It sets the mark but is not reported.
    EXPECT_EQ(watcher->lastUID(), 1);
    EXPECT_TRUE(watcher->uidValidity());

    const QByteArray binary = randomBytes(3000);
    // The second body tests quoted-printable decoding: =C3=A9 is one UTF-8 letter, and the "=" at
    // the line end is a soft break that disappears, which gives "café menu".
    ASSERT_TRUE(m_dovecot->deliver(mailWithAttachments("Quarterly files", binary, "caf=C3=A9 =\r\nmenu")));
    poll(*watcher);
    ASSERT_EQ(m_reports.events.size(), 1) << m_reports.lines.join(u'\n').toStdString() << m_dovecot->log().toStdString();
    const AutomationEvent& event = m_reports.events.first();
    EXPECT_EQ(event.type, u"email.received");
    EXPECT_EQ(event.source, u"email://inbox");
    EXPECT_EQ(event.subject, u"Quarterly files");
    // The header says 10:52:37 at +0200, so the event's time is 08:52:37 UTC, not the time of the
    // poll. The date in the event data is written in UTC as well.
    EXPECT_EQ(event.time.unixSeconds(), 1057049557.0);
    EXPECT_EQ(event.metadata.value(QStringLiteral("from")), u"Bo Sender <bo@example.com>");
    const QJsonObject data = event.data.toQJsonValue().toObject();
    EXPECT_EQ(data.value(QStringLiteral("uid")).toDouble(), 2.0);
    EXPECT_EQ(data.value(QStringLiteral("date")).toString(), u"2003-07-01 08:52:37 +0000");
    EXPECT_TRUE(data.value(QStringLiteral("hasAttachment")).toBool());

    ASSERT_EQ(event.attachments.size(), 2);
    // The attachment's name carries a whole UUID before the suggested file name, unlike the eight
    // digits the spool puts before its files. For the second part the slashes are dropped and the
    // dots kept: "../../escape.txt" becomes "....escape.txt".
    const QRegularExpression uuidPrefix(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-"));
    EXPECT_TRUE(uuidPrefix.match(event.attachments.at(0).name).hasMatch()) << event.attachments.at(0).name.toStdString();
    EXPECT_TRUE(event.attachments.at(0).name.endsWith(u"-data.bin"));
    // The path in the part's name is gone before anything is written.
    EXPECT_TRUE(event.attachments.at(1).name.endsWith(u"-....escape.txt")) << event.attachments.at(1).name.toStdString();
    for (const EventAttachment& attachment : event.attachments)
        EXPECT_EQ(QFileInfo(attachment.spoolPath).absolutePath(), QDir(m_spool->dir()).absolutePath());
    EXPECT_EQ(fileBytes(event.attachments.at(0).spoolPath), binary);
    EXPECT_EQ(event.attachments.at(0).bytes, binary.size());
    EXPECT_EQ(fileBytes(event.attachments.at(1).spoolPath), QByteArray("caf\xC3\xA9 menu"));
    // The temporary copies are gone.
    EXPECT_TRUE(QDir(paths::privateTemporaryFolder()).entryList({QStringLiteral("*escape.txt"), QStringLiteral("*data.bin")}, QDir::Files).isEmpty());

    // Nothing new: the server answers n:* with the last message, which is not reported again.
    poll(*watcher);
    EXPECT_EQ(m_reports.events.size(), 1);
    // The mark is the UID of the message just reported, so the repeated answer, UID 2, is not
    // above it.
    EXPECT_EQ(watcher->lastUID(), 2);
    EXPECT_TRUE(m_reports.lines.isEmpty()) << m_reports.lines.join(u'\n').toStdString();
    // Fetched with PEEK: no message was marked seen.
    for (const QString& name : QDir(m_dovecot->maildir() + QStringLiteral("/cur")).entryList(QDir::Files))
        EXPECT_FALSE(name.section(u',', -1).contains(u'S')) << name.toStdString();
}

// A section of a message as dovecot itself gives it (BODY.PEEK[section]), through Python's
// imaplib over the same TLS; none when the fetch fails.
std::optional<QByteArray> dovecotSection(const LoopbackDovecot& dovecot, const QString& authorityFile, int uid,
                                         const QString& section)
{
    // A second, independent client to compare section numbers with. It opens the mailbox read-only
    // and fetches with PEEK, so that looking does not change the flags. Any exception in the
    // script ends it with a nonzero exit code, which the caller turns into no value.
    static const QString script = QStringLiteral(
        "import imaplib, ssl, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[1])\n"
        "m = imaplib.IMAP4_SSL('localhost', int(sys.argv[2]), ssl_context=ctx, timeout=20)\n"
        "m.login(sys.argv[3], sys.argv[4])\n"
        "m.select('INBOX', readonly=True)\n"
        "typ, data = m.uid('FETCH', sys.argv[5], '(BODY.PEEK[' + sys.argv[6] + '])')\n"
        "sys.stdout.buffer.write(data[0][1])\n"
        "m.logout()\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, authorityFile, QString::number(dovecot.port()), kUser, kPassword,
                  QString::number(uid), section});
    // The 30 seconds are longer than the script's own 20-second socket timeout, so a silent server
    // normally shows up as a failed script first.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return std::nullopt;
    return python.readAllStandardOutput();
}

TEST_F(EmailWatcherDovecotTest, SpoolsTheAttachmentOfAForwardedMessageAndMarksADateItCannotRead)
{
    auto watcher = make(m_dovecot->port());
    // A baseline on the empty mailbox, so that both messages delivered below count as new.
    poll(*watcher);
    const QByteArray pdf = "%PDF-1.4\n" + randomBytes(2000) + "\n%%EOF\n";
    // The attachment sits one level down, inside a message that is itself a part of the outer one.
    // The Date header uses old forms, a two-digit year and a zone name, and must still be read.
    const QByteArray forwarded =
        "From: Bo Sender <bo@example.com>\r\nSubject: Fwd: the report\r\nDate: 1 Dec 26 05:00:00 EST\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nForwarding this.\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: Cy <cy@example.com>\r\nSubject: the report\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n"
        "--inner\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        + wrapped(pdf.toBase64()) + "--inner--\r\n\r\n--outer--\r\n";
    ASSERT_TRUE(m_dovecot->deliver(forwarded));
    ASSERT_TRUE(m_dovecot->deliver("From: bo@example.com\r\nSubject: when?\r\nDate: 32 Feb 99 25:61:00 +9999\r\n\r\nHello.\r\n"));
    // Taken before the poll. The manual clock stands still meanwhile, so the undated event can be
    // expected to have exactly this time.
    const Date polledAt = m_clock.now();
    poll(*watcher);
    ASSERT_EQ(m_reports.events.size(), 2) << m_reports.lines.join(u'\n').toStdString() << m_dovecot->log().toStdString();

    const AutomationEvent& event = m_reports.events.at(0);
    // 05:00 EST is 10:00 UTC, in 2026.
    EXPECT_EQ(event.time.unixSeconds(), 1796119200.0);
    // Just the PDF counts as an attachment; the forwarded message wrapped around it does not add
    // one of its own.
    ASSERT_EQ(event.attachments.size(), 1);
    EXPECT_TRUE(event.attachments.first().name.endsWith(u"-report.pdf")) << event.attachments.first().name.toStdString();
    EXPECT_EQ(fileBytes(event.attachments.first().spoolPath), pdf);
    // dovecot numbers the forwarded message's parts 2.1 and 2.2 too.
    const QString authorityFile = s_certificates->filePath(QStringLiteral("ca.pem"));
    const int uid = int(event.data.toQJsonValue().toObject().value(QStringLiteral("uid")).toDouble());
    // Part 2 is the forwarded message. Its multipart body gets no number of its own, so the text
    // is 2.1 and the PDF 2.2, not 2.1.2. The server returns the section still in base64, hence the
    // decoding before the comparison.
    const std::optional<QByteArray> fromDovecot = dovecotSection(*m_dovecot, authorityFile, uid, QStringLiteral("2.2"));
    ASSERT_TRUE(fromDovecot);
    EXPECT_EQ(QByteArray::fromBase64(*fromDovecot), pdf);
    EXPECT_EQ(dovecotSection(*m_dovecot, authorityFile, uid, QStringLiteral("2.1")), QByteArray("Attached."));

    // A date that is no date: the event carries the poll's time and says the header could not be read.
    const AutomationEvent& undated = m_reports.events.at(1);
    EXPECT_EQ(undated.time, polledAt);
    const QJsonObject data = undated.data.toQJsonValue().toObject();
    EXPECT_EQ(data.value(QStringLiteral("date")).toString(), QString());
    // The raw header text is kept under a key of its own, so a reader of the event can tell an
    // unreadable date from a missing one. The message is still reported with its subject.
    EXPECT_EQ(data.value(QStringLiteral("dateUnreadable")).toString(), u"32 Feb 99 25:61:00 +9999");
    EXPECT_EQ(undated.subject, u"when?");
    EXPECT_FALSE(m_reports.events.at(0).data.toQJsonValue().toObject().contains(QStringLiteral("dateUnreadable")));
}

// Subjects, senders and attachment names in other charsets than UTF-8, as mail programs send
// them: the subject a B word, the sender a Q word, the name in RFC 2231's form.
TEST_F(EmailWatcherDovecotTest, ReadsHeadersAndAttachmentNamesInTheirCharsets)
{
    // Each case holds the bytes as a mail program would send them and the text they must turn
    // into. The same bytes go into subject, sender and attachment name, so one row checks three
    // decoders.
    const struct Case {
        QByteArray charset;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"ISO-2022-JP", "\x1B\x24\x42\x32\x71\x35\x44\x24\x4E\x3B\x71\x4E\x41\x1B\x28\x42", QStringLiteral("会議の資料")},
        {"KOI8-R", "\xEF\xD4\xDE\xA3\xD4", QStringLiteral("Отчёт")},
        {"GB18030", "\xB1\xA8\xB8\xE6\x94\x39\xFC\x36", QStringLiteral("报告😀")},
        {"windows-1252", "\x80\x20\x96\x20\x93ok\x94", QStringLiteral("€ – “ok”")},
        // Broken bytes in a charset named, and a charset nobody knows.
        {"Shift_JIS", "\x90\xBF\x8B", QStringLiteral("請\uFFFD")},
        {"x-unknown", "caf\xE9", QStringLiteral("café")},
    };
    auto watcher = make(m_dovecot->port());
    poll(*watcher);
    for (const Case& c : cases) {
        QByteArray q;
        QByteArray percent;
        for (const char byte : c.bytes) {
            // Every byte is written as hex, even plain letters, so no character needs quoting
            // rules of its own. "caf" followed by E9 becomes =63=61=66=E9 in the sender and
            // %63%61%66%E9 in the file name.
            const QByteArray hex = QByteArray(1, byte).toHex().toUpper();
            q += "=" + hex;
            percent += "%" + hex;
        }
        // In the filename* value the charset comes first, then a language between two apostrophes,
        // left empty here, then the percent-encoded bytes.
        ASSERT_TRUE(m_dovecot->deliver(
            "From: =?" + c.charset + "?Q?" + q + "?= <bo@example.com>\r\nSubject: =?" + c.charset + "?B?"
            + c.bytes.toBase64() + "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
            "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*="
            + c.charset + "''" + percent + "\r\n\r\nbody\r\n--XYZ--\r\n"));
    }
    poll(*watcher);
    // All messages are fetched by one poll and reported in the order of delivery, which is why
    // event i can be compared with case i.
    ASSERT_EQ(m_reports.events.size(), std::size(cases)) << m_reports.lines.join(u'\n').toStdString();
    for (qsizetype i = 0; i < m_reports.events.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.charset.toStdString());
        const AutomationEvent& event = m_reports.events.at(i);
        EXPECT_EQ(event.subject, c.text);
        EXPECT_EQ(event.metadata.value(QStringLiteral("from")), c.text + u" <bo@example.com>");
        ASSERT_EQ(event.attachments.size(), 1);
        // The hyphen ends the UUID prefix, so the decoded name must follow it whole. The curly
        // quotes of the windows-1252 case stay, although a plain double quote would be removed
        // from a file name.
        EXPECT_TRUE(event.attachments.at(0).name.endsWith(u'-' + c.text)) << event.attachments.at(0).name.toStdString();
    }
}

TEST_F(EmailWatcherDovecotTest, TellsAWrongPasswordOnceUntilASignInSucceeds)
{
    m_credentials->insert(QStringLiteral("IMAP_PASSWORD"), QStringLiteral("wrong-password"));
    auto watcher = make(m_dovecot->port());
    // Counts the calls to the sign-in callback. It should rise when the state changes and not with
    // each poll: one for the failure seen twice, one more for the success seen twice.
    int changes = 0;
    watcher->setOnSignInChanged([&] { ++changes; });
    EXPECT_EQ(watcher->signIn(), EmailSignIn{});
    poll(*watcher);
    poll(*watcher);
    ASSERT_EQ(m_reports.lines.size(), 1);
    EXPECT_TRUE(m_reports.lines.first().startsWith(kSignInFailed)) << m_reports.lines.first().toStdString();
    EXPECT_TRUE(m_reports.lines.first().contains(u"AUTHENTICATIONFAILED"));
    EXPECT_FALSE(m_reports.lines.first().contains(u"wrong-password"));
    EXPECT_FALSE(watcher->lastUID());
    // The failure is kept in the words it was told in, and changed once.
    EXPECT_EQ(watcher->signIn(), (EmailSignIn{EmailSignIn::State::failed, kUser, m_reports.lines.first()}));
    EXPECT_EQ(changes, 1);

    // The watcher looks its credentials up on each poll, so the corrected password works without
    // making a new one. The mailbox is empty, so the baseline is 0, a value, where the failed
    // polls had left none.
    m_credentials->insert(QStringLiteral("IMAP_PASSWORD"), kPassword);
    poll(*watcher);
    EXPECT_EQ(watcher->lastUID(), 0);
    EXPECT_EQ(m_reports.lines.size(), 1);
    EXPECT_EQ(watcher->signIn(), (EmailSignIn{EmailSignIn::State::watching, kUser, QString()}));
    poll(*watcher);
    EXPECT_EQ(changes, 2);

    // Cleared by the baseline: the next failure is told again.
    m_credentials->insert(QStringLiteral("IMAP_PASSWORD"), QStringLiteral("wrong-password"));
    poll(*watcher);
    EXPECT_EQ(m_reports.lines.size(), 2);
    EXPECT_EQ(watcher->signIn().state, EmailSignIn::State::failed);
}

TEST_F(EmailWatcherDovecotTest, TakesANewBaselineWhenTheMailboxIsMadeAnew)
{
    auto watcher = make(m_dovecot->port());
    poll(*watcher);
    ASSERT_EQ(watcher->lastUID(), 0) << m_reports.lines.join(u'\n').toStdString();
    ASSERT_TRUE(m_dovecot->deliver(plainMail("first")));
    ASSERT_TRUE(m_dovecot->deliver(plainMail("second")));
    poll(*watcher);
    ASSERT_EQ(m_reports.subjects(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    ASSERT_EQ(watcher->lastUID(), 2);
    const std::optional<quint32> validity = watcher->uidValidity();
    ASSERT_TRUE(validity);

    // UIDs mean something only together with the mailbox's UIDVALIDITY. When that changes, the old
    // mark of 2 says nothing about the new messages, so the next poll has to start over: the mark
    // drops to 0 and nothing is reported.
    ASSERT_TRUE(m_dovecot->recreateMailbox(*validity + 1000));
    poll(*watcher);
    EXPECT_EQ(watcher->uidValidity(), *validity + 1000);
    EXPECT_EQ(watcher->lastUID(), 0);
    EXPECT_EQ(m_reports.events.size(), 2);

    // UID 1 again, below the old mark: reported all the same.
    ASSERT_TRUE(m_dovecot->deliver(plainMail("after the move")));
    poll(*watcher);
    EXPECT_EQ(m_reports.subjects(), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("after the move")}));
    EXPECT_EQ(watcher->lastUID(), 1);
    EXPECT_TRUE(m_reports.lines.isEmpty()) << m_reports.lines.join(u'\n').toStdString();
}

// Against the scripted server, for the answers dovecot does not give.
class EmailWatcherScriptedTest : public EmailWatcherTestBase {
protected:
    void SetUp() override
    {
        EmailWatcherTestBase::SetUp();
        // The peer needs the certificates that the base SetUp checks, so a failure there must stop
        // this one as well.
        if (HasFatalFailure())
            return;
        m_peer = std::make_unique<ScriptedImapPeer>(s_certificates->localhost, s_certificates->localhostKey);
        ASSERT_TRUE(m_peer->start());
        // The UIDVALIDITY of 9 matches the one `baselined` scripts for STATUS. A different number
        // here would make the watcher take a new baseline and not fetch.
        m_peer->script("SELECT", "* 3 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 5] ok\r\n$TAG OK selected\r\n");
    }

    // Polled once with STATUS saying UIDNEXT 5: `lastUID` is 4.
    std::shared_ptr<EmailWatcher> baselined(QString mailbox = QStringLiteral("INBOX"), bool withSpool = true,
                                            qint64 maxMessageBytes = EmailWatcher::Connection{}.maxMessageBytes)
    {
        m_peer->script("STATUS", "* STATUS INBOX (UIDNEXT 5 UIDVALIDITY 9)\r\n$TAG OK done\r\n");
        auto watcher = make(m_peer->port(), std::move(mailbox), withSpool, maxMessageBytes);
        poll(*watcher);
        // UIDNEXT is the number the next message will get, so the highest one already given out is
        // 5 - 1 = 4.
        EXPECT_EQ(watcher->lastUID(), 4);
        return watcher;
    }

    std::unique_ptr<ScriptedImapPeer> m_peer;
};

TEST_F(EmailWatcherScriptedTest, AStatusWithoutUidNextStartsFromTheBeginning)
{
    // With no UIDNEXT the mark becomes 0 and is not left empty. The next poll then asks for 1:*
    // and reports what was in the mailbox all along, here UIDs 3 and 4. The missing UIDVALIDITY
    // does not count as a change against the 9 that SELECT gives.
    m_peer->script("STATUS", "* STATUS INBOX (MESSAGES 2)\r\n$TAG OK done\r\n");
    auto watcher = make(m_peer->port());
    poll(*watcher);
    EXPECT_EQ(watcher->lastUID(), 0);
    EXPECT_TRUE(m_reports.events.isEmpty());

    m_peer->script("UID FETCH", fetchReply(1, 3, plainMail("one")) + fetchReply(2, 4, plainMail("two")) + "$TAG OK done\r\n");
    poll(*watcher);
    EXPECT_EQ(m_reports.subjects(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(watcher->lastUID(), 4);
    EXPECT_TRUE(m_peer->commands().contains("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[])"));
}

// A watcher that replaces another (the account was saved again) goes on from its mark on the
// same account, and takes a new baseline on another.
TEST_F(EmailWatcherScriptedTest, AReplacementGoesOnFromTheMarkOfTheSameAccountOnly)
{
    const std::shared_ptr<EmailWatcher> earlier = baselined();
    m_peer->script("UID FETCH", fetchReply(1, 5, plainMail("five")) + "$TAG OK done\r\n");
    auto same = make(m_peer->port());
    // The new watcher has the mark before its first poll, so that poll fetches at once. Had it
    // taken a baseline, message 5 would not have been reported.
    same->continueFrom(*earlier);
    EXPECT_EQ(same->lastUID(), 4);
    poll(*same);
    EXPECT_EQ(m_reports.subjects(), QStringList{QStringLiteral("five")});
    EXPECT_EQ(same->lastUID(), 5);

    // The mark belongs to the account it was read from. With another user the watcher drops the
    // mark of 5 it was handed and takes UIDNEXT 8 - 1 = 7 from its own baseline, without reporting
    // anything.
    m_credentials->insert(QStringLiteral("IMAP_USER"), QStringLiteral("someone-else"));
    m_peer->script("STATUS", "* STATUS INBOX (UIDNEXT 8 UIDVALIDITY 9)\r\n$TAG OK done\r\n");
    auto other = make(m_peer->port());
    other->continueFrom(*same);
    poll(*other);
    EXPECT_EQ(other->lastUID(), 7);
    EXPECT_EQ(m_reports.events.size(), 1);
}

TEST_F(EmailWatcherScriptedTest, AStatusFailureIsToldOnceAndLeavesNoBaseline)
{
    m_peer->script("STATUS", "$TAG NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\n");
    auto watcher = make(m_peer->port());
    poll(*watcher);
    poll(*watcher);
    EXPECT_EQ(m_reports.lines,
              QStringList{QStringLiteral("Couldn't read INBOX on localhost: STATUS failed: NO [NONEXISTENT] Mailbox doesn't exist: INBOX")});
    // No value, not 0. A mark of 0 would mean that the baseline is done, and the next good poll
    // would report the whole mailbox as new.
    EXPECT_FALSE(watcher->lastUID());
}

TEST_F(EmailWatcherScriptedTest, AFetchFailureKeepsTheMarkSoTheMailComesAgain)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool close;
        QString description;
        // How many messages had arrived whole before the failure. Those are reported at once, yet
        // the mark stays at 4, so a later poll may report them a second time; this way a failure
        // can repeat mail but not lose it.
        qsizetype emitted;
        QByteArray command = "UID FETCH";
    };
    const QByteArray selected = "* OK [UIDVALIDITY 9] ok\r\n$TAG OK selected\r\n";
    const QList<Case> cases{
        {"select refused", "$TAG NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\n", false,
         QStringLiteral("SELECT failed: NO [NONEXISTENT] Mailbox doesn't exist: INBOX"), 0, "SELECT"},
        {"cut mid-literal", fetchReply(1, 5, plainMail("five")) + "* 2 FETCH (UID 6 RFC822.SIZE 90 BODY[] {90}\r\nSubject: six", true,
         QStringLiteral("the connection closed in the middle of a reply"), 1},
        {"refused UID set", "$TAG BAD Error in IMAP command UID FETCH: Invalid uidset\r\n", false,
         QStringLiteral("UID FETCH failed: BAD Error in IMAP command UID FETCH: Invalid uidset"), 0},
        {"BYE mid-fetch", fetchReply(1, 5, plainMail("five")) + "* BYE server shutting down\r\n", true,
         QStringLiteral("the server ended the session: BYE server shutting down"), 1},
    };
    for (const Case& c : cases) {
        // Each case starts from empty reports and a fresh watcher, because a watcher that has
        // already told of a failure stays silent when it comes again.
        m_reports = Reports{};
        auto watcher = baselined();
        m_peer->script("SELECT", selected);
        // Scripted after the default SELECT reply, because the first case replaces that very reply
        // with its refusal.
        m_peer->script(c.command, c.reply, c.close);
        poll(*watcher);
        EXPECT_EQ(m_reports.lines, QStringList{u"Couldn't fetch new mail from localhost: " + c.description}) << c.what;
        EXPECT_EQ(m_reports.events.size(), c.emitted) << c.what;
        EXPECT_EQ(watcher->lastUID(), 4) << c.what;
    }

    // The next good poll reports the message again.
    m_reports = Reports{};
    // The same rule seen over two polls: the refused fetch leaves the mark at 4, so message 5 is
    // still asked for and then moves the mark to 5.
    auto watcher = baselined();
    m_peer->script("UID FETCH", "$TAG NO try later\r\n");
    poll(*watcher);
    m_peer->script("UID FETCH", fetchReply(1, 5, plainMail("five")) + "$TAG OK done\r\n");
    poll(*watcher);
    EXPECT_EQ(m_reports.subjects(), QStringList{QStringLiteral("five")});
    EXPECT_EQ(watcher->lastUID(), 5);
}

TEST_F(EmailWatcherScriptedTest, TheLastMessageAnsweringNStarIsNotReportedAndClearsTheKeys)
{
    auto watcher = baselined();
    m_peer->script("UID FETCH", "$TAG NO try later\r\n");
    poll(*watcher);
    ASSERT_EQ(m_reports.lines.size(), 1);

    // The watcher asks for 5:*, and * stands for the highest UID, which is 4. A range may run
    // backwards, so the server rightly sends message 4 again. The watcher must compare the UID
    // with its mark and leave it out.
    m_peer->script("UID FETCH", fetchReply(3, 4, plainMail("old")) + "$TAG OK done\r\n");
    poll(*watcher);
    EXPECT_TRUE(m_reports.events.isEmpty());
    EXPECT_EQ(watcher->lastUID(), 4);

    m_peer->script("UID FETCH", "$TAG NO try later\r\n");
    poll(*watcher);
    // The same refusal as at the start is told a second time, because the good poll in between
    // cleared the memory of what had been told.
    EXPECT_EQ(m_reports.lines.size(), 2);
}

TEST_F(EmailWatcherScriptedTest, AFetchCutShortByStoppingKeepsWhatWasHandled)
{
    auto watcher = baselined();
    m_peer->script("UID FETCH", "$TAG NO try later\r\n");
    poll(*watcher);
    ASSERT_EQ(m_reports.lines.size(), 1);

    // One message, then the server says nothing more until the watcher is stopped.
    m_peer->script("UID FETCH", fetchReply(1, 5, plainMail("five")));
    async::CancellationSource stop;
    // Fires from the event loop that runs during the poll, late enough for the one message to have
    // been handled.
    QTimer::singleShot(300, [&stop] { stop.cancel(); });
    tests::runWithin(watcher->pollOnce(stop.token()), std::chrono::seconds(20));
    EXPECT_EQ(m_reports.subjects(), QStringList{QStringLiteral("five")});
    // Stopping differs from failing: the mark moves to 5 although the reply never ended, so a
    // reported message is not repeated after a stop.
    EXPECT_EQ(watcher->lastUID(), 5);

    // The keys were cleared: the next failure is told again.
    m_peer->script("UID FETCH", "$TAG NO try later\r\n");
    poll(*watcher);
    EXPECT_EQ(m_reports.lines.size(), 2);
}

TEST_F(EmailWatcherScriptedTest, PassesOverAMessageOverTheSizeLimitWithOneLine)
{
    // The limit is lowered to 2000 bytes, so a message of a little over 5000 is already too large
    // and the test need not send a huge one.
    auto watcher = baselined(QStringLiteral("INBOX"), true, 2000);
    m_peer->script("UID FETCH", fetchReply(1, 5, plainMail("huge") + QByteArray(5000, 'x')) + fetchReply(2, 6, plainMail("small"))
                                    + "$TAG OK done\r\n");
    poll(*watcher);
    EXPECT_EQ(m_reports.subjects(), QStringList{QStringLiteral("small")});
    EXPECT_EQ(m_reports.lines,
              QStringList{QStringLiteral("Skipped message 5 in INBOX on localhost: it is larger than the 256 MB limit for attachments.")});
    // The mark passes the skipped message as well. If it stayed below 5, each poll would fetch
    // that message and tell of it again.
    EXPECT_EQ(watcher->lastUID(), 6);
}

TEST_F(EmailWatcherScriptedTest, NeverQuotesTheCredentials)
{
    // The server's answer quotes both the user and the password. Each is replaced with "[removed]"
    // in the status line, while the rest of the reason stays readable.
    m_peer->script("LOGIN", "$TAG NO [AUTHENTICATIONFAILED] no user ann with password " + kPassword.toUtf8() + "\r\n");
    auto watcher = make(m_peer->port());
    poll(*watcher);
    ASSERT_EQ(m_reports.lines.size(), 1);
    EXPECT_EQ(m_reports.lines.first(),
              kSignInFailed + u"LOGIN failed: NO [AUTHENTICATIONFAILED] no user [removed] with password [removed])");
}

TEST_F(EmailWatcherScriptedTest, MissingCredentialsAreToldOnceWithoutConnecting)
{
    // Names are looked up in the order host, user, password, and the first one missing ends the
    // lookup. With no user, for instance, the password is not asked for.
    const QList<std::pair<QString, QStringList>> cases{
        {QStringLiteral("IMAP_HOST"), {QStringLiteral("IMAP_HOST")}},
        {QStringLiteral("IMAP_USER"), {QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER")}},
        {QStringLiteral("IMAP_PASSWORD"), {QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER"), QStringLiteral("IMAP_PASSWORD")}},
    };
    for (const auto& [missing, expectedAsked] : cases) {
        // A value that is present but empty must be treated just like a missing one.
        for (const bool empty : {false, true}) {
            Reports reports;
            Credentials credentials = goodCredentials();
            if (empty)
                credentials->insert(missing, QString());
            else
                credentials->remove(missing);
            QStringList asked;
            EmailWatcher watcher(QString(), lookupOf(credentials, &asked), m_spool.get(), reports.emitter(), reports.status(),
                                 m_clock);
            tests::runWithin(watcher.pollOnce());
            tests::runWithin(watcher.pollOnce());
            EXPECT_EQ(reports.lines,
                      QStringList{QStringLiteral("Add IMAP host / user / app-password in the Companion's Settings to watch email.")})
                << missing.toStdString();
            EXPECT_EQ(asked.mid(0, expectedAsked.size()), expectedAsked) << missing.toStdString();
            // Both polls ask again, so a value added later would be noticed, though the user is
            // told just once. A missing user gives two names per poll and four in all.
            EXPECT_EQ(asked.size(), expectedAsked.size() * 2) << missing.toStdString();
            EXPECT_EQ(watcher.signIn().state, EmailSignIn::State::failed) << missing.toStdString();
            EXPECT_EQ(watcher.signIn().failure, reports.lines.value(0)) << missing.toStdString();
        }
    }
    EXPECT_EQ(m_peer->connections(), 0);
}

TEST_F(EmailWatcherScriptedTest, BuildsTheEventFromWhatTheMessageHas)
{
    // No spool is passed, so the message's a.txt is not stored: the event has no attachments and
    // hasAttachment is false.
    auto watcher = baselined(QStringLiteral("Work/Inbox"), false);
    const QByteArray bare = "From: bo@example.com\r\nSubject: \r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Disposition: attachment; filename=a.txt\r\n\r\nA\r\n--b--\r\n";
    m_peer->script("UID FETCH", fetchReply(1, 7, bare) + "$TAG OK done\r\n");
    // Moves the clock on after the baseline, so the event of a message without a Date header must
    // carry the time of this poll and not of the first one.
    m_clock.advanceSeconds(30);
    poll(*watcher);
    ASSERT_EQ(m_reports.events.size(), 1);
    const AutomationEvent& event = m_reports.events.first();
    EXPECT_EQ(event.source, u"email://work/inbox");
    // The placeholder is for display in the event's own subject; the data keeps the empty subject
    // as it was. The mailbox likewise is lower case in the source address but keeps its spelling
    // in data and metadata.
    EXPECT_EQ(event.subject, u"(no subject)");
    EXPECT_EQ(event.time, m_clock.now());
    EXPECT_TRUE(event.attachments.isEmpty());
    EXPECT_EQ(event.metadata.value(QStringLiteral("mailbox")), u"Work/Inbox");
    const QJsonObject data = event.data.toQJsonValue().toObject();
    EXPECT_EQ(data.value(QStringLiteral("subject")).toString(), u"");
    EXPECT_EQ(data.value(QStringLiteral("date")).toString(), u"");
    EXPECT_EQ(data.value(QStringLiteral("mailbox")).toString(), u"Work/Inbox");
    EXPECT_EQ(data.value(QStringLiteral("uid")).toDouble(), 7.0);
    EXPECT_FALSE(data.value(QStringLiteral("hasAttachment")).toBool());
    EXPECT_TRUE(m_peer->commands().contains("SELECT \"Work/Inbox\""));
}

// Characters that are special in paths are dropped, not replaced, so "../../x" becomes "....x". A
// part whose name is missing or empty is named after its section, with dots turned into
// underscores: 2.1 gives part_2_1. The ending comes from the content type once spaces and
// parameters are cut off, and an unknown type gets ".dat".
TEST(EmailWatcherNameTest, SuggestsAFileNameForEachPart)
{
    struct Case {
        std::optional<QString> fileName;
        QString contentType;
        QString section;
        QString expected;
    };
    const QList<Case> cases{
        {QStringLiteral("../../x"), QStringLiteral("text/plain"), QStringLiteral("2"), QStringLiteral("....x")},
        {QStringLiteral("a:b/c\\d?e%f*g|h\"i<j>k.txt"), QStringLiteral("text/plain"), QStringLiteral("2"), QStringLiteral("abcdefghijk.txt")},
        {std::nullopt, QStringLiteral("application/pdf"), QStringLiteral("2.1"), QStringLiteral("part_2_1.pdf")},
        {QString(), QStringLiteral(" text/plain ; charset=utf-8"), QStringLiteral("1"), QStringLiteral("part_1.txt")},
        {std::nullopt, QStringLiteral("application/x-no-such-type"), QStringLiteral("3"), QStringLiteral("part_3.dat")},
    };
    for (const Case& c : cases) {
        imap::MimePart part;
        part.fileName = c.fileName;
        part.contentType = c.contentType;
        part.section = c.section;
        EXPECT_EQ(EmailWatcher::suggestedFileName(part), c.expected) << c.expected.toStdString();
    }
}

} // namespace
