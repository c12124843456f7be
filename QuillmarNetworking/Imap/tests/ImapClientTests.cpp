/*
 * Runs the IMAP client against a scripted TLS server in the same process and checks both what the
 * client makes of the replies and the exact commands the server recorded. Replies are scripted by
 * command name before the client sends that command, and `$TAG` in them stands for the tag the
 * client chose. Client calls return tasks, which `runWithin` drives to their result or exception.
 * Time for the client comes from a manual clock, so a timeout needs no real wait. The last test
 * needs no server: it checks the parsing of UID sets alone.
 */
#include "QuillmarNetworking/Imap/ImapClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QtPrinters.h"
#include "ScriptedImapPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"
#include "models/Foundation/Clock.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::imap;
using quillmar::imap::testing::ScriptedImapPeer;
using quillmar::tests::TestCertificates;

namespace {

// The certificates are made once and shared by the suite, while the peer and the clock are new for
// each test, so recorded commands and scripted replies do not carry over.
class ImapClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates;
        if (!s_certificates->make()) {
            // A null pointer is how a failure here reaches `SetUp`, which then fails each test
            // with a message.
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
        // A fatal failure in `SetUp` keeps the test body from running, so the bodies can use
        // `m_peer` without checking it.
        ASSERT_NE(s_certificates, nullptr) << "the openssl program could not make the test certificates";
        m_peer = std::make_unique<ScriptedImapPeer>(s_certificates->localhost, s_certificates->localhostKey);
        ASSERT_TRUE(m_peer->start());
    }

    // Call it only once the peer has started, since the port is read from it. Without `trusted`
    // the test authority is left out, so the peer's certificate has no known issuer. The 64-byte
    // message limit is what the fetch test's sizes are chosen around.
    ImapSettings settings(QString host = QStringLiteral("localhost"), bool trusted = true) const
    {
        ImapSettings out;
        out.host = std::move(host);
        out.port = m_peer->port();
        if (trusted)
            out.authorities = {s_certificates->authority};
        out.maxMessageBytes = 64;
        return out;
    }

    static inline TestCertificates* s_certificates = nullptr;
    ManualClock m_clock{Date::fromUnixSeconds(1714564800.0)};
    std::unique_ptr<ScriptedImapPeer> m_peer;
};

// Returns the code of the `ImapError` that `run` throws. A run that throws none ends in a
// `runtime_error`, so a missing failure cannot pass for an expected code; other exceptions go
// through unchanged.
ImapErrorCode codeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const ImapError& error) {
        return error.code();
    }
    throw std::runtime_error("no ImapError");
}

} // namespace

TEST_F(ImapClientTest, SendsNothingToAServerItCannotVerify)
{
    // An authority of no one's, and a certificate for another name than the one dialled.
    const QList<std::pair<const char*, ImapSettings>> cases{{"untrusted", settings(QStringLiteral("localhost"), false)},
                                                            {"other name", settings(QStringLiteral("127.0.0.1"))}};
    for (const auto& [what, given] : cases) {
        ImapClient client(given, m_clock);
        EXPECT_EQ(codeOf([&] { tests::runWithin(client.connect()); }), ImapErrorCode::connectFailed) << what;
        // Disconnecting must also finish after a connect that failed.
        tests::runWithin(client.disconnect());
    }
    EXPECT_TRUE(m_peer->received().isEmpty());
}

TEST_F(ImapClientTest, LogsInWithQuotedStringsOrLiteralsAndReadsStatusAndSelect)
{
    // The mailbox name travels in modified UTF-7, where "é" is `&AOk-`. The reply also carries
    // MESSAGES, which the client did not ask for and has to pass over.
    m_peer->script("STATUS", "* STATUS \"Work/&AOk-t&AOk-\" (MESSAGES 3 UIDNEXT 42 UIDVALIDITY 7)\r\n$TAG OK done\r\n");
    m_peer->script("SELECT", "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 42] ok\r\n$TAG OK [READ-WRITE] done\r\n");
    ImapClient client(settings(), m_clock);
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ann \"a\\b\""), QStringLiteral("pässword")));
    const MailboxStatus status = tests::runWithin(client.status(QStringLiteral("Work/été")));
    EXPECT_EQ(status.uidNext, 42u);
    EXPECT_EQ(status.uidValidity, 7u);
    const SelectedMailbox selected = tests::runWithin(client.select(QStringLiteral("Work/été")));
    EXPECT_EQ(selected.exists, 3);
    EXPECT_EQ(selected.uidValidity, 7u);
    EXPECT_EQ(selected.uidNext, 42u);
    tests::runWithin(client.disconnect());

    const QList<QByteArray> commands = m_peer->commands();
    // LOGOUT is recorded because `disconnect` ran first. The size is asserted so that the `at`
    // calls below stay in range.
    ASSERT_EQ(commands.size(), 4);
    // The ASCII user name is sent quoted, with its quotes and backslash escaped. The password
    // holds "ä", so it goes as a literal: its raw UTF-8 bytes, without quotes.
    EXPECT_EQ(commands.at(0), QByteArray("LOGIN \"ann \\\"a\\\\b\\\"\" p\xC3\xA4ssword"));
    EXPECT_EQ(commands.at(1), "STATUS \"Work/&AOk-t&AOk-\" (UIDNEXT UIDVALIDITY)");
    EXPECT_EQ(commands.at(2), "SELECT \"Work/&AOk-t&AOk-\"");
    EXPECT_EQ(commands.at(3), "LOGOUT");
}

TEST_F(ImapClientTest, StreamsFetchedMessagesAndMarksOnesOverTheLimit)
{
    const QByteArray small = "Subject: hi\r\n\r\nbody";
    // With the limit at 64, the 100-byte body is too large and the 19-byte one fits. The FLAGS
    // line between them has no UID and must not come out as a message.
    m_peer->script("UID FETCH", "* 1 FETCH (UID 5 RFC822.SIZE 200 BODY[] {100}\r\n" + QByteArray(100, 'x')
                                    + ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 6 RFC822.SIZE "
                                    + QByteArray::number(small.size()) + " BODY[] {" + QByteArray::number(small.size())
                                    + "}\r\n" + small + ")\r\n$TAG OK done\r\n");
    ImapClient client(settings(), m_clock);
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ann"), QStringLiteral("pw")));
    tests::runWithin(client.startUidFetch(*UidSet::parse(QStringLiteral("5:*"))));
    const std::optional<ImapMessage> big = tests::runWithin(client.nextFetched());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->uid, 5u);
    EXPECT_TRUE(big->tooLarge);
    // Getting UID 6 intact shows that the oversized literal was read to its end; bytes left over
    // would be taken for the next reply.
    const std::optional<ImapMessage> next = tests::runWithin(client.nextFetched());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->uid, 6u);
    EXPECT_FALSE(next->tooLarge);
    EXPECT_EQ(next->mime.subject, u"hi");
    // An empty result marks the end of the fetch, once the tagged OK has been read.
    EXPECT_FALSE(tests::runWithin(client.nextFetched()));
    EXPECT_EQ(m_peer->commands().at(1), "UID FETCH 5:* (UID RFC822.SIZE BODY.PEEK[])");
}

// In the `{2}` case the literal ends after "ab", leaving "cd)" where the reply should go on or
// close, hence a protocol error. A connection that ends early gives `closed`, whether cut inside a
// literal or announced by BYE.
TEST_F(ImapClientTest, FailsEachBrokenReplyWithItsKind)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool close;
        ImapErrorCode code;
    };
    const QList<Case> cases{
        {"cut mid-literal", "* 1 FETCH (UID 5 BODY[] {50}\r\nonly a part", true, ImapErrorCode::closed},
        {"BYE mid-fetch", "* BYE shutting down\r\n", true, ImapErrorCode::closed},
        {"refused", "$TAG BAD invalid UID set\r\n", false, ImapErrorCode::refused},
        {"longer literal than announced", "* 1 FETCH (UID 5 BODY[] {2}\r\nabcd)\r\n$TAG OK\r\n", false,
         ImapErrorCode::protocol},
        {"answer to another tag", "Z9 OK done\r\n", false, ImapErrorCode::protocol},
    };
    for (const Case& c : cases) {
        m_peer->script("UID FETCH", c.reply, c.close);
        ImapClient client(settings(), m_clock);
        tests::runWithin(client.connect());
        tests::runWithin(client.login(QStringLiteral("ann"), QStringLiteral("pw")));
        // Starting the fetch is outside `codeOf`, so the error has to surface from `nextFetched`;
        // one thrown here would end the test.
        tests::runWithin(client.startUidFetch(*UidSet::parse(QStringLiteral("5:*"))));
        EXPECT_EQ(codeOf([&] { (void)tests::runWithin(client.nextFetched()); }), c.code) << c.what;
        tests::runWithin(client.disconnect());
    }
}

TEST_F(ImapClientTest, TimesOutASilentCommandAndStopsOnCancellation)
{
    m_peer->script("STATUS", "");
    {
        ImapClient client(settings(), m_clock);
        tests::runWithin(client.connect());
        tests::runWithin(client.login(QStringLiteral("ann"), QStringLiteral("pw")));
        // Set before the call because `runWithin` does not return until the task ends. The 100 ms
        // let the command get under way before the clock jumps past its time limit.
        QTimer::singleShot(100, [this] { m_clock.advanceSeconds(61); });
        EXPECT_EQ(codeOf([&] { (void)tests::runWithin(client.status(QStringLiteral("INBOX"))); }), ImapErrorCode::timedOut);
    }
    async::CancellationSource cancel;
    ImapClient client(settings(), m_clock, cancel.token());
    tests::runWithin(client.connect());
    tests::runWithin(client.login(QStringLiteral("ann"), QStringLiteral("pw")));
    QTimer::singleShot(100, [&cancel] { cancel.cancel(); });
    // Cancellation arrives as an `AsyncError`, not as an `ImapError` with a code, so `codeOf` does
    // not fit here.
    EXPECT_THROW((void)tests::runWithin(client.status(QStringLiteral("INBOX"))), async::AsyncError);
}

// UIDs are 32-bit and start at 1: 4294967295 is the highest accepted, while 0 and 4294967296 are
// refused. Empty items, leading zeros and spaces are refused too.
TEST(UidSetTest, AcceptsOnlySequenceSetsInRange)
{
    for (const char* good : {"42:*", "1", "1,3:5", "*", "4294967295"})
        EXPECT_TRUE(UidSet::parse(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "0:*", "4294967296:*", "1:2:3", "a", "1,,2", " 1", "01"})
        EXPECT_FALSE(UidSet::parse(QString::fromLatin1(bad))) << bad;
}
