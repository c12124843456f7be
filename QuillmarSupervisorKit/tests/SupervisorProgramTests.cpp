// The supervisor program as a child with a private home and workspace root: a refused
// configuration exits 2 with its one line; a good one prints its start line, dials the relay
// and stops cleanly on SIGTERM; a phone pairs with it from the blob it prints.

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Foundation/Clock.h"
#include "models/Snapshot/RegistrySnapshot.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace quillmar::tests {
namespace {

using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;

const QString kBirthPhone = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kSupervisorAddress = QStringLiteral("00000000-0000-4000-8000-000000000001").toUpper();

QString blob()
{
    const QByteArray phoneSigning = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 2)).publicKey();
    const QByteArray phoneAgreement =
        crypto::X25519PrivateKey::fromRaw(QByteArray(32, 3)).publicKey().rawRepresentation();
    const SupervisorPeer phone{QUuid(QStringLiteral("00000000-0000-4000-8000-000000000002")), QStringLiteral("phone"),
                               phoneSigning, phoneAgreement, std::nullopt};
    return SupervisorIdentity(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000090")), QStringLiteral("beta-box"),
                              DeviceID(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001"))),
                              crypto::SecureBytes(QByteArray(32, 1)), crypto::SecureBytes(QByteArray(32, 101)),
                              QStringLiteral("relay-token"), std::nullopt, {phone}, {}, std::nullopt)
        .envValue();
}

struct Child {
    QTemporaryDir home;
    QProcess process;
    QByteArray errors;

    void start(const QList<std::pair<QString, QString>>& variables, const QStringList& arguments = {})
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    bool ended(int milliseconds = 20000)
    {
        return TestRelay::waitFor([this] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST(SupervisorProgram, ARefusedConfigurationExitsTwoWithItsLine)
{
    QTemporaryDir scratch;
    const QString link = scratch.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(scratch.path(), link));
    const QString relay = QStringLiteral("wss://relay.example.org");
    const QString identity = blob();
    const QString root = scratch.path() + QStringLiteral("/root");
    const struct {
        QList<std::pair<QString, QString>> variables;
        QString line;
    } cases[] = {
        {{{u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity}},
         u"QUILLMAR_RELAY_URL is not set — see docs/running.md §6.1 for the three-variable contract"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, u"relay.example.org"_qs}},
         u"QUILLMAR_RELAY_URL is not a usable URL: 'relay.example.org'"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, u"@@@"_qs}},
         u"QUILLMAR_SUPERVISOR_IDENTITY is not valid base64"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, u"  \n"_qs}},
         u"QUILLMAR_WORKSPACE_ROOT is not set — see docs/running.md §6.1 for the three-variable contract"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, link}},
         u"QUILLMAR_WORKSPACE_ROOT is not a folder of this user's own: '"_qs + link + u"' (a symbolic link)"_qs},
    };
    for (const auto& c : cases) {
        Child child;
        child.start(c.variables);
        ASSERT_TRUE(child.ended()) << c.line.toStdString();
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.process.exitCode(), 2) << c.line.toStdString();
        const QString errors = QString::fromUtf8(child.errors);
        EXPECT_EQ(errors, u"[supervisor] " + c.line + u'\n');
        EXPECT_FALSE(errors.contains(identity.left(24)));
    }
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(SupervisorProgram, StartsDialsTheRelayAndStopsCleanlyOnSigterm)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    const QString identity = blob();
    Child child;
    child.start({{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, u"  "_qs + identity + u"\n"_qs},
                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}});
    const QByteArray started = "[supervisor] started — outbound only, no listener; 0 worker channel(s), 1 peer(s) "
                               "pinned at birth, 0 adoption(s) resumed from disk\n";
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(started); }, 20000)) << child.errors.toStdString();
    EXPECT_TRUE(child.errors.contains(QByteArray("[supervisor] relay uplink dialing " + relay.url().toString().toUtf8() + "\n")));
    // The uplink is the one connection; the phone's first snapshot waits at the relay for it.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }, 20000));
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.texts().size() == 1; }, 20000));
    EXPECT_TRUE(relay.texts()[0].contains(u"\"to\":\"00000000-0000-4000-8000-000000000002\""));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/sessions.sqlite")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
    ASSERT_TRUE(child.ended());
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0) << child.errors.toStdString();
    EXPECT_TRUE(child.errors.endsWith("[supervisor] stopped — every channel released, every socket closed\n"))
        << child.errors.toStdString();
    EXPECT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 0; }));
    // Its private keys are in no line it wrote.
    EXPECT_FALSE(QString::fromUtf8(child.errors).contains(identity.left(24)));
}

// What standard error holds besides the log's lines.
QString unlogged(const QByteArray& errors)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(errors).split(u'\n')) {
        if (!line.startsWith(u"[supervisor] "))
            out.append(line);
    }
    return out.join(u'\n').trimmed();
}

// How many envelopes the relay carried to a device.
qsizetype carriedTo(const TestRelay& relay, const QString& device)
{
    const QString to = u"\"to\":\"" + device + u'"';
    qsizetype count = 0;
    for (const QString& text : relay.texts())
        count += text.contains(to) ? 1 : 0;
    return count;
}

std::optional<RegistrySnapshot> nextSnapshot(PhonePairing& phone)
{
    while (const std::optional<Payload> opened = phone.nextOpened()) {
        if (const auto* snapshot = opened->as<Payload::SnapshotCase>())
            return snapshot->_0;
    }
    return std::nullopt;
}

TEST(SupervisorProgram, APhonePairsFromThePrintedBlobAndIsAnsweredAlone)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    Child child;
    child.start({{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, blob()},
                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}},
                {QStringLiteral("--pairing-blob")});
    ASSERT_TRUE(TestRelay::waitFor([&] { return unlogged(child.errors).endsWith(u"----- END QUILLMAR PAIRING -----"); },
                                   20000))
        << child.errors.toStdString();
    const QString printed = unlogged(child.errors);
    const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(printed);
    ASSERT_TRUE(payload) << printed.toStdString();
    ASSERT_TRUE(payload->relayPairingKey);
    EXPECT_TRUE(child.errors.contains("[supervisor] started — "));
    // The first snapshot went to the birth phone once the uplink was up.
    ASSERT_TRUE(TestRelay::waitFor([&] { return carriedTo(relay, kBirthPhone) == 1; }, 20000));

    PhonePairing phone(SystemClock::shared());
    phone.peer().connectRelay(relay.url(), *payload->relayPairingKey);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 20000));
    const PairingMessage hello = phone.hello(*payload, false);
    runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, kSupervisorAddress));
    std::optional<PairingMessage::Accept> accept;
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone.nextEnvelope();
        ASSERT_TRUE(envelope) << child.errors.toStdString();
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>()) {
            const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message);
            ASSERT_TRUE(accepted) << "the hello was refused";
            accept = *accepted;
        }
    }
    ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload->relayPairingKey));
    const QByteArray paired = "[supervisor] paired with " + phone.id().description().toUpper().toUtf8();
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(paired); }, 20000));

    // The new phone's snapshot, sent to every pinned phone; then one for it alone.
    const std::optional<RegistrySnapshot> first = nextSnapshot(phone);
    ASSERT_TRUE(first) << child.errors.toStdString();
    EXPECT_EQ(first->machine.name, QStringLiteral("beta-box"));
    ASSERT_TRUE(TestRelay::waitFor([&] { return carriedTo(relay, kBirthPhone) == 2; }, 20000));
    runWithin(phone.peer().sendSealedThroughRelay(Payload::SyncRequestCase{0}, *phone.sealer(), kSupervisorAddress));
    const std::optional<RegistrySnapshot> again = nextSnapshot(phone);
    ASSERT_TRUE(again) << child.errors.toStdString();
    EXPECT_EQ(again->version, first->version + 1);
    TestRelay::waitFor([] { return false; }, 300);
    EXPECT_EQ(carriedTo(relay, kBirthPhone), 2) << "the answer went to the asking phone alone";

    ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
    ASSERT_TRUE(child.ended());
    EXPECT_EQ(child.process.exitCode(), 0) << child.errors.toStdString();
    EXPECT_TRUE(child.errors.endsWith("[supervisor] stopped — every channel released, every socket closed\n"))
        << child.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/sessions.sqlite")));
    // The blob, and its token, never reached the log.
    EXPECT_EQ(QString::fromUtf8(child.errors).count(printed), 1);
    EXPECT_EQ(unlogged(child.errors), printed);
}

} // namespace
} // namespace quillmar::tests
