// The move service inside a composed hub: the session actions' lease release, the remote
// side's case facts and the phones' snapshot of move summaries all reach it.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Hub/MoveLanding.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Each test starts from a freshly composed runtime and one stored, active session that has no
// tasks yet. The tests reach the move code through the runtime's own ports and accessors instead
// of building a MoveService, so a port wired to the wrong object fails here.
class MoveHubTest : public ::testing::Test, protected HubFixture {
protected:
    MoveHubTest()
    {
        // The hub's own snapshot sources, over the stores opened for it.
        Environment environment = hubEnvironment();
        // With the fixture's sources cleared, what the fleet's port reports comes from the
        // composed runtime itself, which the summary test below depends on.
        environment.snapshotSources = nullptr;
        runtime = composeRuntime(std::move(environment));
        openStores();
        const WorkSession stored = WorkSession::make(WorkSessionID::random(), u"Case"_s, DeviceID::random(),
                                                     clock.now(), std::nullopt, WorkSessionStatus::active,
                                                     std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
        sessions->storeSession(stored);
        session = stored.id;
    }

    // The id of the stored case; leases, tasks, summaries and workers in the tests are tied to it.
    WorkSessionID session;
};

TEST_F(MoveHubTest, TheSessionActionsReleaseALeaseThroughTheMoveService)
{
    // Starts as a local lease and is then pointed at a host that no test step registers. The
    // record has to be written first, because the release call gets only the session id and a
    // reason and must find the lease itself.
    WorkspaceLease leased = WorkspaceLease::local(session);
    leased.host = u"gone-box"_s;
    leased.realization = WorkspaceRealization::burrowkit(u"lease-3"_s);
    leased.worktreePath = u"/srv/tree"_s;
    MoveService::writeLeaseRecord(*sessions, leased, clock.now());
    const std::optional<QString> held =
        runWithin(runtime->capabilityHost()->ports().moves->releaseWorkspaceLease(session, u"deleted"_s));
    const QString sentence = u"gone-box is no longer a registered runtime host, so the workspace it holds (lease-3) "
                             u"stays leased until someone returns it there."_s;
    EXPECT_EQ(held, sentence);
    // The sentence is both returned to the caller and shown as the status message, so the two are
    // checked against the same text.
    EXPECT_EQ(status().statusMessage(), sentence);
}

TEST_F(MoveHubTest, TheSessionCommandsMoveThroughTheMoveService)
{
    const WorkTaskID root = WorkTaskID::random();
    // The refusal is read back from a task's error, so the session needs a root task to carry it.
    sessions->createTask(root, session, std::nullopt, u"Root"_s, std::nullopt, {}, std::nullopt,
                         WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, clock.now());
    // The padding around the name is deliberate: the expected error quotes it as "nowhere",
    // without the spaces.
    runWithin(runtime->capabilityHost()->ports().moves->moveSession(session, u" nowhere "_s, clock.now()));
    const QList<WorkTask> tasks = sessions->sessionTasks(session);
    // Exactly one task means the refused move added none; it also guards the first() call below.
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks.first().error, u"Move \u2014 This computer doesn't know a runtime host called \u201cnowhere\u201d. "
                                   u"Add and verify it in Runtimes, then try the move again."_s);
}

TEST_F(MoveHubTest, TheRemoteSideReadsTheCaseFolderAndThePhonesSeeTheSummaries)
{
    // The path comes from the move service's own workspace, so the file lands in the folder that
    // the facts are gathered from.
    const QString inbox = runtime->moves().sessionWorkspace(session)->inboxFolder();
    QDir().mkpath(inbox);
    QFile note(inbox + u"/brief.md"_s);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    const WorkspaceFacts facts =
        runWithin(runtime->remoteCloud().moveWorkspaceFacts(session, WorkspaceLease::local(session)));
    // An empty file still counts, and it is listed by its name within the inbox, not by its full
    // path.
    EXPECT_EQ(facts.inboxFiles, QList<QString>{u"brief.md"_s});

    MoveSummary summary;
    // A field is set because value() gives a default-built summary for a missing key; an untouched
    // summary could match even if nothing had been stored.
    summary.targetHostID = u"box-1"_s;
    runWithin(runtime->moves().setMoveSummary(summary, session));
    EXPECT_EQ(fleet().ports().snapshotSources->moveSummaries().value(session), summary);
    EXPECT_EQ(runtime->moveSummaries().value(session), summary);
}

TEST_F(MoveHubTest, TheLandingRebindsAListedWorkerAndRefusesWhatItCannotStart)
{
    IMoveLanding& landing = *runtime->moves().ports().landing;
    Worker worker = makeWorker(u"mover"_s);
    worker.setSessionID(session);
    Worker caseless = makeWorker(u"caseless"_s);
    fleet().directory().setWorkers({worker, caseless});

    // An id that is not in the directory is refused with false.
    EXPECT_FALSE(runWithin(landing.rebindWorker(WorkerID::random(), u"box-1"_s)));
    ASSERT_TRUE(runWithin(landing.rebindWorker(worker.id, u"box-1"_s)));
    // Reads the directory anew on each call and returns a copy. The local worker object keeps its
    // values from before the rebind, so it serves as the reference for the container name.
    const auto listed = [&](const WorkerID& id) {
        for (const Worker& found : fleet().directory().workers()) {
            if (found.id == id)
                return std::optional<Worker>(found);
        }
        return std::optional<Worker>();
    };
    ASSERT_TRUE(listed(worker.id));
    EXPECT_EQ(listed(worker.id)->backend(), u"remote:cloud"_s);
    EXPECT_EQ(listed(worker.id)->metadata->value(u"runtimeHost"_s), u"box-1"_s);
    EXPECT_EQ(listed(worker.id)->metadata->value(u"containerName"_s), worker.containerName());
    // The container name survives the rebind and must still lead to the same worker in the
    // reattach index.
    EXPECT_EQ(fleet().reattachIndex()->lookup(worker.containerName()), worker.id);

    // A worker without a case has nothing to start, and nothing is left pending.
    EXPECT_EQ(runWithin(landing.spawnOnTarget(caseless.id, MoveDestination::mac(), {}, std::nullopt)),
              u"Couldn't work out what to start on this computer."_s);
    EXPECT_FALSE(runtime->messaging().pendingSessionByName().contains(caseless.containerName()));

    // Freezing a worker with no runtime attached still marks it as stopped by the user.
    runWithin(landing.freezeInstance(caseless.id, std::nullopt));
    EXPECT_TRUE(fleet().userTerminatedWorkers().contains(caseless.id));

    // A host whose key file is empty starts nothing.
    QTemporaryDir keys;
    // Opening for writing creates the file with zero bytes, so the key path exists but holds
    // nothing.
    QFile key(keys.filePath(u"id_empty"_s));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    VerifiedRuntimeHost host;
    host.manifest.host = u"box-1"_s;
    host.identityFile = key.fileName();
    // The resume gives the case something to start, so the refusal expected next is about the key
    // and not the earlier "what to start" one.
    sessions->setResume(SessionResume(std::nullopt, u"claude"_s, std::nullopt, u"quillmar/agent:claude"_s, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                        session, clock.now());
    EXPECT_EQ(runWithin(landing.spawnOnTarget(worker.id, MoveDestination::host(host), {}, std::nullopt)),
              u"Couldn't read the SSH key at "_s + key.fileName() + u'.');
}

// The folders a moved worker's box ran on, as its record keeps them: read back as written,
// none from a record without them (as every record written before) or with a list that does
// not read or names a mount no box would take; without them it is not started there again.
TEST_F(MoveHubTest, AMovedWorkersHostMountsAreKeptOnItsRecordForItsStartThereAgain)
{
    // One writable and one read-only mount, so a read-only flag that was dropped or fixed to one
    // value would show in the comparison.
    const QList<MountSpec> mounts{{u"/srv/work/case/work"_s, u"/app/work"_s, false},
                                  {u"/srv/work/case/inbox"_s, u"/app/inbox"_s, true}};
    Worker worker = makeWorker(u"mover"_s);
    EXPECT_EQ(MoveLanding::hostMounts(worker), std::nullopt);
    MoveLanding::setHostMounts(worker, mounts);
    EXPECT_EQ(MoveLanding::hostMounts(worker), mounts);
    // In turn: JSON that breaks off, valid JSON that is an object instead of a list, and a
    // well-formed entry whose host path contains a colon, the character that separates the parts
    // of a bind mount.
    for (const QString& unreadable :
         {u"[{"_s, u"{}"_s, uR"([{"hostPath":"/srv/a:/etc","containerPath":"/app/work","readOnly":false}])"_s}) {
        // A fresh copy per case keeps one bad value from reaching the next.
        Worker changed = worker;
        changed.metadata->insert(MoveLanding::kHostMountsKey, unreadable);
        EXPECT_EQ(MoveLanding::hostMounts(changed), std::nullopt) << unreadable.toStdString();
    }

    IMoveLanding& landing = *runtime->moves().ports().landing;
    // Listed and tied to the case, but without recorded mounts, so the restart gets past the
    // missing-record answer and stops at the unknown folders.
    Worker old = makeWorker(u"old-mover"_s);
    old.setSessionID(session);
    fleet().directory().setWorkers({old});
    VerifiedRuntimeHost host;
    host.manifest.host = u"box-1"_s;
    EXPECT_EQ(runWithin(landing.restartOnHost(WorkerID::random(), host, std::nullopt)),
              u"That worker's record is gone."_s);
    EXPECT_EQ(runWithin(landing.restartOnHost(old.id, host, u"Go on."_s)),
              u"Quillmar doesn't know which folders of box-1 this worker's box ran on, so it can't start it there "
              u"again. Move the case again to start it anew."_s);
}

TEST_F(MoveHubTest, TheImageQuestionsAboutAHostLeaveTheHostWhole)
{
    // Texts made at run time, as a stored host's are, and shared with the copies the calls
    // make: a copy destroyed twice would free them under this one.
    const auto stored = [] {
        // Every call builds new strings, so the final comparison is against texts that share no
        // storage with the host passed to the calls.
        VerifiedRuntimeHost host;
        host.address = u"127.0.0."_s + QString::number(1);
        host.user = u"mover-"_s + QString::number(7);
        host.port = 1;
        host.identityFile = u"/nonexistent/key-"_s + QString::number(7);
        host.manifest.host = u"box-"_s + QString::number(7);
        return host;
    };
    sessions->setResume(SessionResume(std::nullopt, u"claude"_s, std::nullopt, u"quillmar/agent:claude"_s, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                        session, clock.now());
    const VerifiedRuntimeHost host = stored();
    IMoveLanding& landing = *runtime->moves().ports().landing;
    ICaseMoveFacts& facts = *runtime->moves().ports().caseMoveFacts;
    // The answers are discarded, since only the state of the host afterwards matters; repeating
    // the calls gives a miscounted reference more chances to show.
    for (int round = 0; round < 3; ++round) {
        (void)runWithin(facts.remoteImageReadiness(session, host));
        (void)runWithin(landing.ensureRemoteImage(session, host, [](const QString&) {}));
    }
    EXPECT_EQ(host, stored());
    // True only while no other QString shares the buffer, so a copy still held after the calls
    // would fail this. A plain literal would not do, as it owns no buffer and never reports itself
    // detached.
    EXPECT_TRUE(host.address.isDetached());
    EXPECT_TRUE(host.user.isDetached());
}

} // namespace
} // namespace quillmar::runtime::tests
