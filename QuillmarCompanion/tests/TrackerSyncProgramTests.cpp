// A case's tracker sync through the real program with --headless --pair: a seeded case with a
// task tracking an issue, the GitHub token in the private keyring and the GitHub API pointed at
// a loopback stand-in. A paired phone asks for the sync; the issue came back closed, so the task
// is done and the phone is sent the change, from one request carrying the token. A second sync
// asks conditionally with the ETag of the first answer and changes nothing.

#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include "PrivateKeyring.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::runTask;

const QByteArray kToken = "ghp_program_token";
const QByteArray kIssuePath = "/repos/acme/tools/issues/7";

class TrackerSyncProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void TearDown() override
    {
        (void)runTask(keychain::deleteItem(networking::CompanionIdentityStore::service,
                                           u"quillmar.byok.GITHUB_TOKEN"_s));
    }

    static void send(PhonePairing& phone, Payload payload)
    {
        quillmar::testing::runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()),
                                    milliseconds(10000));
    }

    // Snapshots the phone is sent until `requests` requests reached the stand-in and `quiet`
    // passed after them without another; how many came after the first of those requests.
    static int snapshotsUntilQuiet(PhonePairing& phone, const ScriptedHttpServer& github, int requests,
                                   milliseconds quiet)
    {
        QElapsedTimer waited;
        waited.start();
        QElapsedTimer sinceRequest;
        int snapshots = 0;
        while (waited.elapsed() < 60'000) {
            if (sinceRequest.isValid() && sinceRequest.elapsed() >= quiet.count())
                break;
            // The stand-in answers while the phone waits: a snapshot it was sent comes after
            // the request it followed was recorded.
            const std::optional<Payload> payload = phone.nextOpened();
            const bool asked = github.requests().size() >= requests;
            if (asked && !sinceRequest.isValid())
                sinceRequest.start();
            if (payload && payload->as<Payload::SnapshotCase>() && asked)
                ++snapshots;
        }
        return snapshots;
    }

    ProgramHome home;
};

TEST_F(TrackerSyncProgram, aPhonesSyncClosesTheTaskWhoseIssueClosedAndTheNextAsksConditionally)
{
    QElapsedTimer whole;
    whole.start();
    ScriptedHttpServer github;
    github.start();
    ScriptedReply closed = ScriptedReply::json(
        200, QJsonObject{{u"number"_s, 7}, {u"title"_s, u"Fix the build"_s}, {u"state"_s, u"closed"_s},
                         {u"state_reason"_s, u"completed"_s}});
    closed.headers.append(http::HttpHeader{"ETag", "\"seven\""});
    github.script("GET", kIssuePath, closed);
    github.script("GET", kIssuePath, ScriptedReply::text(304, {}));

    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const WorkSessionID sessionID = WorkSessionID::random();
    WorkTaskID taskID;
    {
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        manager->sessionOrCreate(sessionID, u"Release"_s, identity.identity.deviceID, std::nullopt, {},
                                 SystemClock::shared().now());
        const std::optional<WorkTask> root =
            manager->createTask(WorkTaskID::random(), sessionID, std::nullopt, u"Ship it"_s, std::nullopt, {},
                                std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt,
                                SystemClock::shared().now());
        ASSERT_TRUE(root);
        const std::optional<WorkTask> task = manager->createTask(
            WorkTaskID::random(), sessionID, root->id, u"Fix the build"_s, std::nullopt, {}, std::nullopt,
            WorkTaskStatus::queued, std::nullopt, std::nullopt, StringMap{{u"trackerRef"_s, u"acme/tools#7"_s}},
            SystemClock::shared().now());
        ASSERT_TRUE(task);
        taskID = task->id;
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }
    UserDefaults(home.defaultsFile()).setString(u"companion.githubAPIBase"_s, github.url(QString()).toString());
    ASSERT_TRUE(runTask(keychain::writeItem(networking::CompanionIdentityStore::service,
                                            u"quillmar.byok.GITHUB_TOKEN"_s, kToken))
                    .isSuccess());

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                && phone.pair(running.payload, false));

    // The snapshot a newly paired phone is sent first.
    QElapsedTimer pairing;
    pairing.start();
    bool greeted = false;
    while (!greeted && pairing.elapsed() < 20'000) {
        const std::optional<Payload> payload = phone.nextOpened();
        greeted = payload && payload->as<Payload::SnapshotCase>();
    }
    ASSERT_TRUE(greeted);

    const auto sync = [&] {
        send(phone, Payload::SessionCommandMessageCase{
                        ._0 = SessionCommand{.sessionID = sessionID, .action = SessionCommandAction::TrackerSync{}}});
    };
    sync();
    EXPECT_EQ(snapshotsUntilQuiet(phone, github, 1, milliseconds(3000)), 1) << running.program->errors().toStdString();
    sync();
    EXPECT_EQ(snapshotsUntilQuiet(phone, github, 2, milliseconds(3000)), 0) << running.program->errors().toStdString();

    const QList<quillmar::testing::RecordedRequest> requests = github.requests();
    ASSERT_EQ(requests.size(), 2) << github.requestLines().join(u' ').toStdString();
    for (const quillmar::testing::RecordedRequest& request : requests) {
        EXPECT_EQ(request.target, kIssuePath);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
    }
    EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
    EXPECT_EQ(requests[1].header("If-None-Match"), QByteArray("\"seven\""));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(30000)), 0) << running.program->errors().toStdString();
    EXPECT_FALSE(running.program->errors().contains(QString::fromUtf8(kToken)));
    {
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        const std::optional<WorkTask> task = manager->task(taskID);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->status, WorkTaskStatus::done);
    }
    EXPECT_LT(whole.elapsed(), 120'000);
}

} // namespace
} // namespace quillmar::companion::tests
