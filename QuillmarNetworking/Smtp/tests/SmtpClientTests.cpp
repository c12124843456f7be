/*
 * Drives the SMTP client end to end over local connections and checks what reached the other side.
 * A scripted peer records the client's commands and messages; in two tests it stands behind a real
 * dovecot, which relays to it. The fixture's calls have an order: the peer has to be made first,
 * since the settings take their port from it. Failures are judged by the code of the error thrown,
 * in places by its text too. Long headers are also read back by Python's email package, so the
 * encoding is not judged by the client's own rules alone.
 */
#include "QuillmarNetworking/Smtp/SmtpClient.h"

#include "EventWait.h"
#include "LoopbackDovecot.h"
#include "QtPrinters.h"
#include "ScriptedSmtpPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::smtp;
using quillmar::tests::TestCertificates;
using quillmar::smtp::testing::ScriptedSmtpPeer;

namespace {

// The certificates last for the whole suite, while the peer goes with the fixture object, which
// gtest makes anew for each test, so no recorded command carries over from one test to the next.
class SmtpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates;
        // A failure here only leaves the pointer null; SetUp then reports it for each test.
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

    // A fatal failure in SetUp keeps gtest from running the test body, so the bodies and helpers
    // may use the pointer without a check.
    void SetUp() override { ASSERT_NE(s_certificates, nullptr) << "the openssl program could not make the test certificates"; }

    // Starts a new peer in place of the last one. The old peer is destroyed by the assignment, so
    // a reference from an earlier call must not be used afterwards; the tests that loop take a new
    // reference on each round.
    ScriptedSmtpPeer& peer(ScriptedSmtpPeer::Security security)
    {
        m_peer = std::make_unique<ScriptedSmtpPeer>(s_certificates->localhost, s_certificates->localhostKey, security);
        // An ASSERT needs a function that returns nothing, so a failed start is only noted here
        // and the test runs on.
        EXPECT_TRUE(m_peer->start());
        return *m_peer;
    }

    // Needs a peer made before it, since it reads the port from m_peer.
    SmtpSettings settings(bool implicitTls = false) const
    {
        SmtpSettings out;
        out.host = QStringLiteral("localhost");
        out.port = m_peer->port();
        // The client speaks TLS from the first byte when the two ports are equal. The peer doesn't
        // listen on 465, so for implicit TLS its own port is named in both fields; otherwise 465
        // stays and the client goes through STARTTLS.
        out.implicitTlsPort = implicitTls ? m_peer->port() : SmtpSettings::kImplicitTlsPort;
        // Takes the place of the system's trust, so the test authority needs no installing on the
        // computer.
        out.authorities = {s_certificates->authority};
        out.stepTimeout = std::chrono::seconds(10);
        return out;
    }

    // Gives the code of the SmtpError that the call throws. A call that succeeds ends in a
    // runtime_error, so a missing failure can't pass for an expected one; exceptions of other
    // types go through to gtest, which fails the test.
    static SmtpErrorCode codeOf(const std::function<void()>& run)
    {
        try {
            run();
        } catch (const SmtpError& error) {
            return error.code();
        }
        throw std::runtime_error("no SmtpError");
    }

    static inline TestCertificates* s_certificates = nullptr;
    std::unique_ptr<ScriptedSmtpPeer> m_peer;
};

// Looks for the text anywhere within a command line. Sign-in data travels in base64, so a caller
// looking for a password must pass its encoded form.
bool anyLineHolds(const ScriptedSmtpPeer& peer, QByteArrayView text)
{
    const QList<QByteArray> lines = peer.commands();
    return std::any_of(lines.cbegin(), lines.cend(), [text](const QByteArray& line) { return line.contains(text); });
}

} // namespace

// Sends four messages over one session, two of which must fail, and then compares the peer's whole
// record. The failing ones stand between the good ones, so the last delivery shows that neither
// left the session out of step.
TEST_F(SmtpClientTest, SendsMessagesOverOneStartTlsConnectionAndRefusesAnInjectedRecipient)
{
    ScriptedSmtpPeer& server = peer(ScriptedSmtpPeer::Security::startTls);
    SmtpClient client(settings(), SystemClock::shared());
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ada@example.org"), QStringLiteral("app pass word")));

    // Long enough to need a soft line break, with a character beyond ASCII after the break.
    const QString longLine = QString(80, u'x') + u" \u00e9";
    // The recipient "5" has no "@" and is still sendable: the address rule looks at control
    // characters, angle brackets and length, not at the form of an address.
    tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@example.org"),
                                             .to = {QStringLiteral("bob@example.org"), QStringLiteral("5")},
                                             .subject = QStringLiteral("Caf\u00e9 plans\r\nBcc: eve@example.org"),
                                             .body = u"Hello,\n.dot line\n" + longLine + u"\ntrailing "}));
    // Nothing of a recipient with a line break goes out, and the connection stays usable.
    EXPECT_EQ(codeOf([&] {
                  tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@example.org"),
                                                           .to = {QStringLiteral("a@x\r\nRCPT TO:<b@y>")},
                                                           .subject = {},
                                                           .body = QStringLiteral("x")}));
              }),
              SmtpErrorCode::invalidArgument);
    // Set only now, so that the refusal comes in the middle of a session already in use.
    server.refusedRecipients = {"gone@example.org"};
    EXPECT_EQ(codeOf([&] {
                  tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@example.org"),
                                                           .to = {QStringLiteral("gone@example.org")},
                                                           .subject = {},
                                                           .body = QStringLiteral("x")}));
              }),
              SmtpErrorCode::refused);
    tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@example.org"),
                                             .to = {QStringLiteral("carol@example.org")},
                                             .subject = QStringLiteral("Second"),
                                             .body = QStringLiteral("Two")}));
    tests::runWithin(client.disconnect());

    // One connection for the four messages shows that the client didn't recover from a failure by
    // connecting again.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_FALSE(anyLineHolds(server, "b@y"));
    // Nothing but EHLO and STARTTLS went before the handshake.
    QList<QByteArray> clear;
    // Picks out what travelled in the clear. Commands after the handshake are marked as encrypted
    // and so don't count here.
    for (const ScriptedSmtpPeer::Line& line : server.lines()) {
        if (!line.encrypted)
            clear.append(line.text);
    }
    EXPECT_EQ(clear, (QList<QByteArray>{"EHLO localhost", "STARTTLS"}));
    EXPECT_EQ(server.commands().last(), "QUIT");

    // Only the first and last messages arrived. The check is fatal because the lines below index
    // into the list.
    ASSERT_EQ(server.messages().size(), 2);
    const ScriptedSmtpPeer::Message& first = server.messages().at(0);
    EXPECT_EQ(first.from, "ada@example.org");
    EXPECT_EQ(first.to, (QList<QByteArray>{"bob@example.org", "5"}));
    const QByteArray data = first.data;
    EXPECT_TRUE(data.contains("\r\nFrom: ada@example.org\r\nTo: bob@example.org, 5\r\n"));
    // The subject's line break is a blank inside one encoded word: no header of its own.
    const QByteArray subject = "\r\nSubject: =?UTF-8?B?" + QByteArray("Caf\xc3\xa9 plans  Bcc: eve@example.org").toBase64() + "?=\r\n";
    // CR and LF each become one blank, hence the two blanks before "Bcc". The text is 33 octets,
    // so 44 in base64; with the 12 of the encoded word's frame and the 9 of "Subject: " the line
    // has 65, within the limit of 76, and needs no fold.
    EXPECT_TRUE(data.contains(subject)) << data.toStdString();
    EXPECT_FALSE(data.contains("\r\nBcc:"));
    EXPECT_TRUE(data.contains("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"));
    const QByteArray body = data.mid(data.indexOf("\r\n\r\n") + 4);
    // A quoted-printable line may hold 76 characters, so the 80 x's break after 75 with "=" as the
    // 76th; the other 5 follow with the blank and the two octets of the é. The blank at the end of
    // the body becomes "=20", since a bare one could be lost on the way. The dot line shows a
    // single dot: the doubling done for DATA is gone again in the peer's record.
    EXPECT_EQ(body, QByteArray("Hello,\r\n.dot line\r\n" + QByteArray(75, 'x') + "=\r\n" + "xxxxx =C3=A9\r\ntrailing=20\r\n"));
    EXPECT_TRUE(server.messages().at(1).data.contains("\r\nSubject: Second\r\n"));
}

// Signs in twice against one peer, first with the right password and then with a wrong one, each
// time over a connection of its own.
TEST_F(SmtpClientTest, SignsInOverImplicitTlsWithLoginAndReportsARefusedPassword)
{
    ScriptedSmtpPeer& server = peer(ScriptedSmtpPeer::Security::implicitTls);
    // With PLAIN not on offer the client has to fall back to LOGIN.
    server.mechanisms = "LOGIN";
    tests::runWithin(SmtpClient::signIn(settings(true), QStringLiteral("ada@example.org"), QStringLiteral("app pass word"),
                                        SystemClock::shared()));
    // The full list, in order: LOGIN sends the user name and the password as separate base64
    // lines, and with TLS from the start there is no STARTTLS.
    EXPECT_EQ(server.commands(), (QList<QByteArray>{"EHLO localhost", "AUTH LOGIN", QByteArray("ada@example.org").toBase64(),
                                                    QByteArray("app pass word").toBase64(), "QUIT"}));

    try {
        tests::runWithin(SmtpClient::signIn(settings(true), QStringLiteral("ada@example.org"), QStringLiteral("wrong"),
                                            SystemClock::shared()));
        FAIL() << "the sign-in went through";
    } catch (const SmtpError& error) {
        EXPECT_EQ(error.code(), SmtpErrorCode::signInFailed);
        // The server's reply follows the fixed words whole, with its status codes.
        EXPECT_EQ(error.message(), QStringLiteral("The mail server refused the sign-in: 535 5.7.8 authentication failed"));
    }
    // A refused sign-in still leaves the session in step, so the client says goodbye properly
    // instead of just dropping the connection.
    EXPECT_EQ(server.commands().last(), "QUIT");
}

// Runs one full sign-in for each way the connection can go wrong before a credential is due, and
// checks both the error and that no part of a sign-in reached the peer.
TEST_F(SmtpClientTest, SendsNoCredentialWithoutVerifiedTlsAndGivesUpOnASilentServer)
{
    struct Case {
        const char* what;
        ScriptedSmtpPeer::Security security;
        bool silent;
        QString host;
        SmtpErrorCode expected;
    };
    const QList<Case> cases{
        {"no STARTTLS offered", ScriptedSmtpPeer::Security::plainOnly, false, QStringLiteral("localhost"), SmtpErrorCode::noStartTls},
        {"a certificate for another name", ScriptedSmtpPeer::Security::startTls, false, QStringLiteral("127.0.0.1"),
         SmtpErrorCode::connectFailed},
        {"silence", ScriptedSmtpPeer::Security::startTls, true, QStringLiteral("localhost"), SmtpErrorCode::timedOut},
    };
    for (const Case& c : cases) {
        // A new peer for each case, so its record holds this case's lines only.
        ScriptedSmtpPeer& server = peer(c.security);
        server.silent = c.silent;
        SmtpSettings given = settings();
        given.host = c.host;
        // Keeps the silent case short. It holds for the other cases too, whose steps must each be
        // answered within half a second.
        given.stepTimeout = std::chrono::milliseconds(500);
        EXPECT_EQ(codeOf([&] {
                      tests::runWithin(SmtpClient::signIn(given, QStringLiteral("ada@example.org"),
                                                          QStringLiteral("app pass word"), SystemClock::shared()));
                  }),
                  c.expected)
            << c.what;
        EXPECT_FALSE(anyLineHolds(server, "AUTH")) << c.what;
        // The password alone in base64 is what LOGIN would send. PLAIN encodes it together with
        // the user name, so such a sign-in would show in the check for "AUTH" above.
        EXPECT_FALSE(anyLineHolds(server, QByteArray("app pass word").toBase64())) << c.what;
    }
}

// Debian's dovecot submission service, relaying to a scripted sink.
TEST_F(SmtpClientTest, SubmitsToDovecotOverStartTlsAndImplicitTls)
{
    // The sink has to be listening before dovecot starts, because dovecot is given its port to
    // relay to.
    ScriptedSmtpPeer& sink = peer(ScriptedSmtpPeer::Security::plainOnly);
    // Dovecot hands the mail on without signing in to the sink.
    sink.requireSignIn = false;
    imap::testing::LoopbackDovecot dovecot(s_certificates->localhost.toPem(), s_certificates->localhostKey.toPem(),
                                           QStringLiteral("ada"), QStringLiteral("app pass word"), std::chrono::seconds(10),
                                           sink.port());
    ASSERT_TRUE(dovecot.started()) << dovecot.problem().toStdString();
    // Built from the sink's settings, with only the port changed. Host and authority fit as they
    // are, because dovecot is given the same certificate for localhost; the implicit TLS port
    // stays at 465, so this goes through STARTTLS.
    SmtpSettings submission = settings();
    submission.port = dovecot.submissionPort();

    SmtpClient client(submission, SystemClock::shared());
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ada"), QStringLiteral("app pass word")));
    for (const QString& subject : {QStringLiteral("One"), QStringLiteral("Two")})
        tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@localhost"),
                                                 .to = {QStringLiteral("bob@example.org")},
                                                 .subject = subject,
                                                 .body = QStringLiteral("Body")}));
    tests::runWithin(client.disconnect());
    // The sink is filled by dovecot and not by this client, so the test waits for both messages
    // before it reads them. A time-out prints dovecot's log.
    ASSERT_TRUE(tests::waitUntil([&] { return sink.messages().size() == 2; }, 60000)) << dovecot.log().toStdString();
    EXPECT_TRUE(sink.messages()[0].data.contains("\r\nSubject: One\r\n"));
    EXPECT_TRUE(sink.messages()[1].data.contains("\r\nSubject: Two\r\n"));
    EXPECT_EQ(sink.messages()[1].to, QList<QByteArray>{"bob@example.org"});

    // A wrong password: refused, nothing relayed. Then implicit TLS signs in.
    EXPECT_EQ(codeOf([&] {
                  tests::runWithin(SmtpClient::signIn(submission, QStringLiteral("ada"), QStringLiteral("wrong"), SystemClock::shared()));
              }),
              SmtpErrorCode::signInFailed);
    SmtpSettings implicit = settings();
    implicit.port = dovecot.submissionsPort();
    // Equal ports select TLS from the first byte.
    implicit.implicitTlsPort = implicit.port;
    tests::runWithin(SmtpClient::signIn(implicit, QStringLiteral("ada"), QStringLiteral("app pass word"), SystemClock::shared()));
    // Still the two messages from before: neither the refused sign-in nor the good one relayed
    // anything.
    EXPECT_EQ(sink.messages().size(), 2);
}

namespace {

// The header of a message as it came, one entry per physical line.
QList<QByteArray> headerLines(const QByteArray& data)
{
    // Cuts before the first empty line. Splitting at LF leaves a CR at the end of each line but
    // the last, whose CR LF belongs to the cut, so callers must allow for both.
    return data.left(data.indexOf("\r\n\r\n")).split('\n');
}

// What Python's email package reads of a message's To and Subject, one per line; none when
// Python could not read it.
std::optional<QStringList> readByPython(const QByteArray& data)
{
    QProcess python;
    // The default policy unfolds the headers and decodes encoded words, so the output can be
    // compared with the text given to the client. The order is fixed: the addresses first, the
    // subject last.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import email, email.policy, sys\n"
                                                       "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
                                                       "for a in m['To'].addresses: print(a.addr_spec)\n"
                                                       "print(m['Subject'])\n")});
    python.write(data);
    // Python reads until its input ends, so without this it would wait until the time-out.
    python.closeWriteChannel();
    // Covers a Python that is missing or too slow as well as one that stopped with an exception.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return std::nullopt;
    // The output ends in a line feed, and skipping empty parts drops the empty entry after it. An
    // empty subject would vanish in the same way, so the message needs one with text.
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Seventy recipients and a long subject in several scripts, through dovecot's submission
// service: every line within RFC 5322's and RFC 2047's limits, and read back as sent.
TEST_F(SmtpClientTest, FoldsLongHeadersSoEveryLineKeepsItsLimitThroughDovecot)
{
    ScriptedSmtpPeer& sink = peer(ScriptedSmtpPeer::Security::plainOnly);
    sink.requireSignIn = false;
    imap::testing::LoopbackDovecot dovecot(s_certificates->localhost.toPem(), s_certificates->localhostKey.toPem(),
                                           QStringLiteral("ada"), QStringLiteral("app pass word"), std::chrono::seconds(10),
                                           sink.port());
    ASSERT_TRUE(dovecot.started()) << dovecot.problem().toStdString();
    SmtpSettings submission = settings();
    submission.port = dovecot.submissionPort();

    QStringList recipients;
    // 2160 octets of addresses and 138 of separators: some 2300 in one To header, which must be
    // folded many times.
    for (int i = 0; i < 70; ++i)
        recipients.append(QStringLiteral("recipient.number.%1@example.org").arg(i));
    // Mixes characters of two, three and four octets in UTF-8, so that breaks between encoded
    // words fall at different places. A character cut in two by such a break would not read back
    // the same.
    const QString encoded = QStringLiteral("Überprüfung der Quartalszahlen — 四半期の数字の確認 — Проверка квартальных "
                                           "показателей 🙂 and the plain words after them").repeated(3);
    // ASCII only, so it goes without encoded words, and its blanks must survive the folding.
    const QString plain = QStringLiteral("A plain subject that runs on well past the width of one folded line of a "
                                         "header, so it must be folded at its blanks, twice or more");
    SmtpClient client(submission, SystemClock::shared());
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ada"), QStringLiteral("app pass word")));
    // The order matters: the checks below take the first relayed message for the encoded subject.
    for (const QString& subject : {encoded, plain})
        tests::runWithin(client.send(
            SmtpMessage{.from = QStringLiteral("ada@localhost"), .to = recipients, .subject = subject, .body = QStringLiteral("Body")}));

    // A UTF-8 address: dovecot offers no SMTPUTF8, so nothing of that message goes.
    try {
        tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@localhost"),
                                                 .to = {QStringLiteral("jürgen@example.org")},
                                                 .subject = QStringLiteral("x"),
                                                 .body = QStringLiteral("x")}));
        // Doesn't end the test, so the client still disconnects and the two relayed messages are
        // still checked.
        ADD_FAILURE() << "a UTF-8 address went to a server without SMTPUTF8";
    } catch (const SmtpError& error) {
        EXPECT_EQ(error.code(), SmtpErrorCode::invalidArgument);
        EXPECT_TRUE(error.message().contains(u"\u201cjürgen@example.org\u201d")) << error.message().toStdString();
    }
    tests::runWithin(client.disconnect());
    // Waits for at least two and then checks for exactly two, so an extra message is reported as a
    // wrong count and not as a time-out.
    ASSERT_TRUE(tests::waitUntil([&] { return sink.messages().size() >= 2; }, 60000)) << dovecot.log().toStdString();
    EXPECT_EQ(sink.messages().size(), 2);

    for (qsizetype m = 0; m < 2; ++m) {
        const ScriptedSmtpPeer::Message& relayed = sink.messages().at(m);
        // The recipients of the envelope, one RCPT TO each; those of the To header are compared
        // further down.
        EXPECT_EQ(relayed.to.size(), 70);
        // Ours are the lines from "Date:" on (dovecot adds its own above them).
        const QList<QByteArray> lines = headerLines(relayed.data);
        const auto ours = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray& line) { return line.startsWith("Date: "); });
        // Without a Date line there is nothing to measure, and the loop would pass without
        // checking a line.
        ASSERT_NE(ours, lines.cend());
        for (auto line = ours; line != lines.cend(); ++line) {
            // The limits leave out the line end, so the CR comes off first; the last header line
            // has none.
            const QByteArray text = line->endsWith('\r') ? line->chopped(1) : *line;
            // A line with an encoded word has the tighter limit of 76 octets, the others 78.
            EXPECT_LE(text.size(), text.contains("=?") ? 76 : 78) << text.toStdString();
        }
        const std::optional<QStringList> read = readByPython(relayed.data);
        ASSERT_TRUE(read) << relayed.data.toStdString();
        // Seventy addresses and one subject. A subject or address broken over two output lines
        // would change the count.
        ASSERT_EQ(read->size(), 71);
        EXPECT_EQ(read->first(70), recipients);
        EXPECT_EQ(read->last(), m == 0 ? encoded : plain);
    }
}

// Sends the same message to a server with the extension and to one without. The second must refuse
// it before its first command and then still deliver a plain message.
TEST_F(SmtpClientTest, SendsAUtf8AddressWithSmtpUtf8AndOnlyWhereTheServerOffersIt)
{
    const SmtpMessage international{.from = QStringLiteral("ada@example.org"),
                                    .to = {QStringLiteral("bob@example.org"), QStringLiteral("用户@例子.广告")},
                                    .subject = QStringLiteral("Hi"),
                                    .body = QStringLiteral("Hello")};
    for (const bool offered : {true, false}) {
        ScriptedSmtpPeer& server = peer(ScriptedSmtpPeer::Security::startTls);
        server.offersSmtpUtf8 = offered;
        SmtpClient client(settings(), SystemClock::shared());
        tests::runWithin(client.connect());
        tests::runWithin(client.login(QStringLiteral("ada@example.org"), QStringLiteral("app pass word")));
        // Taken after the sign-in, so growth from here on could only come from the message.
        const qsizetype before = server.commands().size();
        if (offered) {
            tests::runWithin(client.send(international));
            // The sender is plain ASCII; the second recipient alone is enough to call for the
            // parameter.
            EXPECT_TRUE(anyLineHolds(server, "MAIL FROM:<ada@example.org> SMTPUTF8"));
            ASSERT_EQ(server.messages().size(), 1);
            EXPECT_TRUE(server.messages().first().smtpUtf8);
            // The address goes as raw UTF-8, domain included, with no conversion to an ASCII form.
            // The To header below carries it the same way, without an encoded word.
            EXPECT_EQ(server.messages().first().to.last(), QStringLiteral("用户@例子.广告").toUtf8());
            EXPECT_TRUE(server.messages().first().data.contains(QStringLiteral("\r\nTo: bob@example.org, 用户@例子.广告\r\n").toUtf8()));
        } else {
            try {
                tests::runWithin(client.send(international));
                ADD_FAILURE() << "sent without SMTPUTF8";
            } catch (const SmtpError& error) {
                EXPECT_EQ(error.code(), SmtpErrorCode::invalidArgument);
                // The text names the address that is beyond ASCII, not the first recipient, so the
                // user can see which one to change.
                EXPECT_EQ(error.message(), u"The mail server doesn't take addresses beyond plain ASCII (it doesn't offer "
                                           u"SMTPUTF8), so the message to or from \u201c用户@例子.广告\u201d wasn't sent.");
            }
            // Not one command for it, and the session still serves a plain message.
            EXPECT_EQ(server.commands().size(), before);
            tests::runWithin(client.send(SmtpMessage{.from = QStringLiteral("ada@example.org"),
                                                     .to = {QStringLiteral("bob@example.org")},
                                                     .subject = QStringLiteral("Hi"),
                                                     .body = QStringLiteral("Hello")}));
            EXPECT_TRUE(anyLineHolds(server, "MAIL FROM:<ada@example.org>"));
            // Looks at what the client sent, not at the server's offer: a message with plain
            // addresses goes without the parameter.
            EXPECT_FALSE(anyLineHolds(server, "SMTPUTF8"));
        }
        tests::runWithin(client.disconnect());
    }
}
