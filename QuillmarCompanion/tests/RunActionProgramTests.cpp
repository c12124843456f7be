// A phone's run action through the real program with --headless --pair under the private
// keyring: a recorded worker's outbox holds a drafts file, the paired phone asks for it to go
// out, and the same action asked again is answered from the receipt without another send.
// Through Resend, a loopback stand-in at the address the user defaults give gets one request
// per draft with the phone's key; through the mail account the keyring holds, Debian's dovecot
// submission service relays one message per draft to a scripted sink.

#include "CompanionProgram.h"
#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "protocol/Messages/Payload.h"

#include "EventWait.h"
#include "LoopbackDovecot.h"
#include "PrivateKeyring.h"
#include "ScriptedSmtpPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::companion::tests {
namespace {
namespace runactionprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

// The whole test stays within 60 s: each wait below is bounded.
constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kAnswerWait{20'000};

std::optional<RunActionResult> awaitResult(PhonePairing& phone, const QUuid& id)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kAnswerWait.count()) {
        if (std::optional<Payload> opened = phone.nextOpened()) {
            if (const auto* answer = opened->as<Payload::RunActionResultMessageCase>(); answer && answer->result.id == id)
                return answer->result;
        }
    }
    return std::nullopt;
}

// The drafter's outbox holds "notify.json" with two e-mails.
Worker seedDrafter(const ProgramHome& home)
{
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = u"drafter"_s;
    worker.wakeName = worker.name;
    worker.runtime = u"claude"_s;
    recordWorker(home, identity, worker);
    const QString outbox = home.path(u"data/Quillmar/Automation/staging/drafter-1a2b3__outbox"_s);
    EXPECT_TRUE(QDir().mkpath(outbox));
    writeFile(outbox + u"/notify.json"_s, R"({"emails":[{"to":"bob@example.org","subject":"Build is green"},
        {"to":["carol@example.org"],"subject":"Release notes","text":"Below."}]})");
    return worker;
}

// Sends the run action for the drafter's "notify" slot and waits for its answer.
std::optional<RunActionResult> askToSend(PhonePairing& phone, const Worker& worker, const QString& connectorID,
                                         const StringMap& credentials = {})
{
    const RunActionRequest request{.id = QUuid::createUuid(), .workerID = worker.id, .slotID = u"notify"_s,
                                   .connectorID = connectorID, .title = u"Send"_s, .credentials = credentials};
    runOwned(phone.peer().send(phone.sealer()->seal(Payload::RunActionCase{.request = request}), phone.sealer()->suite()),
             kSendWait);
    return awaitResult(phone, request.id);
}

class RunActionProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(RunActionProgram, aPairedPhonesRunActionSendsAWorkersDraftsOnce)
{
    ProgramHome home;
    runOnce(home);
    const Worker worker = seedDrafter(home);

    quillmar::testing::ScriptedHttpServer resend;
    const quint16 port = resend.start();
    ASSERT_NE(port, 0);
    resend.script("POST", "/emails", quillmar::testing::ScriptedReply::text(200, "{}", "application/json"));
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(runtime::RunActionEndpoints::kResendAPIBaseURLKey, u"http://127.0.0.1:"_s + QString::number(port));
    }

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const StringMap credentials{{u"RESEND_API_KEY"_s, u"re_phone_key"_s}};
    const std::optional<RunActionResult> sent = askToSend(phone, worker, u"resend"_s, credentials);
    ASSERT_TRUE(sent) << running.program->errors().toStdString();
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(sent->summary, u"Sent 2 of 2 emails"_s);
    const QList<quillmar::testing::RecordedRequest> requests = resend.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer re_phone_key"));
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object().value(u"subject"_s), u"Release notes"_s);

    const std::optional<RunActionResult> again = askToSend(phone, worker, u"resend"_s, credentials);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.startsWith(u"Already sent sent 2 of 2 emails"_s)) << again->summary.toStdString();
    EXPECT_EQ(resend.requests().size(), 2);
    // Neither the key nor a recipient reaches the program's log.
    const QString log = running.program->errors();
    EXPECT_FALSE(log.contains(u"re_phone_key"_s));
    EXPECT_FALSE(log.contains(u"bob@example.org"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();
}

// The mail account's items in the private keyring, removed again when it ends.
class StoredMailAccount {
public:
    explicit StoredMailAccount(const StringMap& items)
    {
        for (auto item = items.cbegin(); item != items.cend(); ++item) {
            m_names.append(item.key());
            EXPECT_TRUE(quillmar::tests::runTask(keychain::writeItem(networking::CompanionIdentityStore::service,
                                                                     runtime::byokAccount(item.key()),
                                                                     item.value().toUtf8()))
                            .isSuccess());
        }
    }
    ~StoredMailAccount()
    {
        for (const QString& name : std::as_const(m_names))
            (void)quillmar::tests::runTask(
                keychain::deleteItem(networking::CompanionIdentityStore::service, runtime::byokAccount(name)));
    }
    StoredMailAccount(const StoredMailAccount&) = delete;
    StoredMailAccount& operator=(const StoredMailAccount&) = delete;

private:
    QStringList m_names;
};

// The program trusts the system's authorities, read from /etc/ssl/certs (Qt's OpenSSL backend
// looks there and in its other fixed folders), as a desktop without SSL_CERT_FILE or
// SSL_CERT_DIR has them. So it runs in a mount namespace of its own, with a folder over /etc/ssl/certs that holds the
// system's roots and the test authority, hashed as OpenSSL looks them up.
class MailAccountRunActionProgram : public RunActionProgram {
protected:
    void SetUp() override
    {
        RunActionProgram::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(m_certificates.make()) << "the openssl program could not make the test certificates";
        ASSERT_TRUE(m_roots.isValid());
        for (QDirIterator system(kSystemRoots, QDir::Files | QDir::System); system.hasNext();) {
            const QFileInfo root(system.next());
            QFile::link(root.canonicalFilePath(), m_roots.filePath(root.fileName()));
        }
        QFile authority(m_roots.filePath(u"quillmar-test-authority.pem"_s));
        ASSERT_TRUE(authority.open(QIODevice::WriteOnly));
        authority.write(m_certificates.authority.toPem());
        authority.close();
        QProcess rehash;
        rehash.setStandardOutputFile(QProcess::nullDevice());
        rehash.setStandardErrorFile(QProcess::nullDevice());
        rehash.start(u"openssl"_s, {u"rehash"_s, m_roots.path()});
        ASSERT_TRUE(rehash.waitForFinished(30000));
        if (QProcess::execute(u"unshare"_s, namespaced({u"/bin/true"_s})) != 0)
            GTEST_SKIP() << "no mount namespace of its own here, so the program cannot be given the test authority";
    }

    // unshare's arguments that run `command` with the roots' folder over the system's.
    [[nodiscard]] QStringList namespaced(const QStringList& command) const
    {
        return QStringList{u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                           u"mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\""_s, u"sh"_s, m_roots.path(), kSystemRoots}
               + command;
    }

    static inline const QString kSystemRoots = u"/etc/ssl/certs"_s;
    quillmar::tests::TestCertificates m_certificates;
    QTemporaryDir m_roots;
};

TEST_F(MailAccountRunActionProgram, aPairedPhonesRunActionSendsAWorkersDraftsThroughTheMailAccountOnce)
{
    smtp::testing::ScriptedSmtpPeer sink(m_certificates.localhost, m_certificates.localhostKey,
                                         smtp::testing::ScriptedSmtpPeer::Security::plainOnly);
    sink.requireSignIn = false;
    ASSERT_TRUE(sink.start());
    imap::testing::LoopbackDovecot dovecot(m_certificates.localhost.toPem(), m_certificates.localhostKey.toPem(), u"ada"_s,
                                           u"app pass word"_s, 10s, sink.port());
    ASSERT_TRUE(dovecot.started()) << dovecot.problem().toStdString();
    const StoredMailAccount account({{u"IMAP_USER"_s, u"ada"_s},
                                     {u"IMAP_PASSWORD"_s, u"app pass word"_s},
                                     {u"SMTP_HOST"_s, u"localhost"_s},
                                     {u"SMTP_PORT"_s, QString::number(dovecot.submissionPort())},
                                     {u"SMTP_FROM"_s, u"ada@localhost"_s}});
    if (HasFailure())
        return;

    ProgramHome home;
    runOnce(home);
    const Worker worker = seedDrafter(home);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(std::make_unique<Program>(
        home.environment(), namespaced({QStringLiteral(QUILLMAR_COMPANION_PROGRAM), u"--headless"_s, u"--pair"_s}),
        u"unshare"_s));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const std::optional<RunActionResult> sent = askToSend(phone, worker, u"quillmar-mail"_s);
    ASSERT_TRUE(sent) << running.program->errors().toStdString();
    EXPECT_TRUE(sent->success) << sent->detail.value_or(QString()).toStdString();
    EXPECT_EQ(sent->summary, u"Sent 2 of 2 emails"_s);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sink.messages().size() == 2; }, 60000))
        << dovecot.log().toStdString();
    EXPECT_EQ(sink.messages()[0].to, QList<QByteArray>{"bob@example.org"});
    EXPECT_TRUE(sink.messages()[0].data.contains("\r\nSubject: Build is green\r\n"));
    EXPECT_EQ(sink.messages()[1].to, QList<QByteArray>{"carol@example.org"});
    EXPECT_TRUE(sink.messages()[1].data.contains("\r\nSubject: Release notes\r\n"));

    const std::optional<RunActionResult> again = askToSend(phone, worker, u"quillmar-mail"_s);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.startsWith(u"Already sent sent 2 of 2 emails"_s)) << again->summary.toStdString();
    EXPECT_EQ(sink.messages().size(), 2);
    EXPECT_FALSE(running.program->errors().contains(u"app pass word"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();
}

} // namespace runactionprogram
} // namespace
} // namespace quillmar::companion::tests
