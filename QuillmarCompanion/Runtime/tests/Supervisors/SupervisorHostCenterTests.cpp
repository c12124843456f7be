// The supervisor host centre's names, tokens and log reading, its records for a new
// supervisor, and the blob it keeps.

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "protocol/Crypto/SecureRandom.h"

#include "TaskWait.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using quillmar::tests::runWithin;

// A blob as a supervisor prints it, for a payload the reader takes.
QString someBlob()
{
    SupervisorIdentity identity;
    identity.machineID = QUuid::createUuid();
    identity.machineName = QStringLiteral("Supervisor · box");
    identity.deviceID = DeviceID::random();
    identity.relayToken = QStringLiteral("relay-token");
    identity.pairingToken = SupervisorHostCenter::mintToken();
    return networking::SupervisorPairing::blob(
        networking::SupervisorPairing::payload(identity, SupervisorHostCenter::mintToken()));
}

TEST(SupervisorHostCenter, ContainerNamesKeepASCIILettersAndDigitsAndAtMost48Characters)
{
    const struct {
        QString name;
        QString container;
    } cases[] = {
        {QStringLiteral("My Worker 2"), QStringLiteral("quillmar-supervisor-my-worker-2")},
        {QStringLiteral("Ünïcode!"), QStringLiteral("quillmar-supervisor--n-code-")},
        {QStringLiteral("Δ box 😀"), QStringLiteral("quillmar-supervisor---box--")},
        {QString(60, u'a'), u"quillmar-supervisor-" + QString(48, u'a')},
        {QString(), QStringLiteral("quillmar-supervisor-")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupervisorHostCenter::containerName(c.name), c.container) << c.name.toStdString();

    const QString token = SupervisorHostCenter::mintToken();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_NE(token, SupervisorHostCenter::mintToken());
}

TEST(SupervisorHostCenter, TheBlobIsTheFirstArmouredBlockWhenItsBeginLineComesFirst)
{
    const QString blob = someBlob();
    const QString end = networking::SupervisorPairing::endMarker.toString();
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(u"starting\nrelay up\n" + blob + u"\nready\n"), blob);
    // An end line first: no blob, however many whole ones follow.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(end + u'\n' + blob + u'\n' + blob), std::nullopt);
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(QStringLiteral("nothing yet\n")), std::nullopt);
    // Beyond the most that is read, a blob is not looked for.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(QString(SupervisorHostCenter::kMaximumLogRead, u'x') + u'\n' + blob),
              std::nullopt);
    // Armour around text that is no pairing payload is no blob.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(networking::SupervisorPairing::beginMarker + u"\nnot json\n" + end),
              std::nullopt);
}

TEST(SupervisorHostCenter, AFailuresTailIsTheLastSixLinesWithoutControlsAndCut)
{
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines.append(u"line " + QString::number(i));
    EXPECT_EQ(SupervisorHostCenter::failureTail(lines.join(u"\n\n")),
              QStringLiteral("line 5\nline 6\nline 7\nline 8\nline 9\nline 10"));
    EXPECT_EQ(SupervisorHostCenter::failureTail(u"\x1b[31mred\x07\r\n" + QString(400, u'z')),
              u"[31mred\n" + QString(SupervisorHostCenter::kMaximumTailLine, u'z'));

    using Failure = SupervisorHostCenter::HandoverFailure;
    EXPECT_EQ((Failure{Failure::Kind::noPairingBlob, {}}.description()),
              QStringLiteral("The supervisor container started but never printed its pairing blob. Its log said: "
                             "(nothing)"));
    EXPECT_EQ((Failure{Failure::Kind::noEngine, {}}.description()),
              QStringLiteral("No container engine on this computer — install Podman or Docker, then try again."));
}

TEST(SupervisorHostCenter, ThePendingSupervisorsRecordsNameItsKeysAndOnlyItsOwnBlobIsCleared)
{
    const SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(QStringLiteral("Build Bot"), QStringLiteral("Supervisor · Build Bot"), {}, {});
    EXPECT_EQ(pending.containerName, QStringLiteral("quillmar-supervisor-build-bot"));
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const WorkerAdoptionCenter::Authority authority = pending.authority(now);
    ASSERT_TRUE(authority.supervision.has_value());
    EXPECT_EQ(authority.supervision->machineID, pending.machineID);
    EXPECT_EQ(authority.supervision->deviceID, pending.deviceID.rawValue());
    EXPECT_EQ(authority.supervision->pairingToken, pending.pairingToken);
    EXPECT_EQ(authority.signingPublicKey.size(), 32);
    const networking::PairingPeer peer = pending.trustedPeer(now);
    EXPECT_EQ(peer.name, QStringLiteral("Supervisor · Build Bot"));
    EXPECT_EQ(peer.signingKey, authority.signingPublicKey);
    EXPECT_EQ(peer.agreementKey, authority.agreementPublicKey);
    EXPECT_FALSE(peer.negotiatedSuite.has_value());

    ManualClock clock{now};
    SupervisorHostCenter hosts(process::CommandRunner::live(), clock);
    int changes = 0;
    hosts.observe([&] { ++changes; });
    hosts.setPairingBlob(QStringLiteral("blob"), QStringLiteral("quillmar-supervisor-a"));
    hosts.clearPairingBlob(QStringLiteral("quillmar-supervisor-b"));
    EXPECT_EQ(hosts.blob(), QStringLiteral("blob"));
    EXPECT_EQ(hosts.startedAt(), now);
    hosts.clearPairingBlob(QStringLiteral("quillmar-supervisor-a"));
    EXPECT_EQ(hosts.blob(), std::nullopt);
    EXPECT_EQ(changes, 2);

    // Without an engine nothing is started and nothing is asked.
    const SupervisorHostCenter::LocalStart started = runWithin(
        hosts.startLocalSupervisor(pending, QUrl(QStringLiteral("ws://127.0.0.1:1")), QStringLiteral("token"), {}));
    ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
    EXPECT_EQ(std::get<SupervisorHostCenter::HandoverFailure>(started).kind,
              SupervisorHostCenter::HandoverFailure::Kind::noEngine);
    EXPECT_EQ(runWithin(hosts.stopLocalSupervisor(pending.containerName)),
              SupervisorHostCenter::LocalStop::engineUnanswered);
}

// A start that finds no engine known yet has the engines looked for again, and goes on with the
// one found; still none is this computer's lack of an engine.
TEST(SupervisorHostCenter, AStartBeforeTheEnginesAreKnownLooksForThemAgain)
{
    const SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(QStringLiteral("Build Bot"), QStringLiteral("Supervisor"), {}, {});
    for (const bool found : {false, true}) {
        SCOPED_TRACE(found ? "an engine found" : "none found");
        SupervisorHostCenter hosts(process::CommandRunner::live());
        QTemporaryDir workspaces;
        ASSERT_TRUE(workspaces.isValid());
        hosts.workspacesFolder = workspaces.path();
        std::optional<sandbox::ContainerEngineStatus> known;
        int detections = 0;
        hosts.engine = [&] { return known; };
        hosts.detectEngines = [&]() -> QCoro::Task<void> {
            ++detections;
            if (found)
                known = sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, QStringLiteral("/nonexistent/podman")};
            co_return;
        };
        const SupervisorHostCenter::LocalStart started = runWithin(
            hosts.startLocalSupervisor(pending, QUrl(QStringLiteral("ws://127.0.0.1:1")), QStringLiteral("token"), {}));
        EXPECT_EQ(detections, 1);
        ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
        // The engine found is the one the container is run with: a program that is not there
        // cannot run it.
        EXPECT_EQ(std::get<SupervisorHostCenter::HandoverFailure>(started).kind,
                  found ? SupervisorHostCenter::HandoverFailure::Kind::runFailed
                        : SupervisorHostCenter::HandoverFailure::Kind::noEngine);
    }
}

} // namespace
} // namespace quillmar::runtime
