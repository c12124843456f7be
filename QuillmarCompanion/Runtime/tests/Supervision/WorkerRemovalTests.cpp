// Worker removal and tear-down over a started runtime with real stores: the order of what is
// let go (the fakes' call log compared whole), the status line, the session auto-prune, the
// standing grants, and the supervisor sentences.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"
#include "adapters/Remote/VPSRuntimeProvider.h"

#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "protocol/Messages/Payload.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// --- The supervisor's sentence.

TEST(SupervisorStopSentence, eachOutcomeHasItsSentence)
{
    // An absent sentence means that nothing about a supervisor is added to the status line.
    struct Case {
        SupervisorStopOutcome outcome;
        bool serverGone;
        std::optional<QString> sentence;
    };
    // The serverGone flag matters for notLocal, which is listed with both values: the supervisor
    // either went with the server or is still running there. The names a kept supervisor holds are
    // sorted, and an empty list still yields a sentence.
    const QList<Case> cases{
        {SupervisorStopOutcome::keptRunning(u"sup"_s, {u"zeta"_s, u"alpha"_s}), false,
         u"Left the supervisor sup running — it still holds alpha, zeta."_s},
        // Plain code-unit order: upper case before lower case.
        {SupervisorStopOutcome::keptRunning(u"sup"_s, {u"beta"_s, u"Zed"_s}), false,
         u"Left the supervisor sup running — it still holds Zed, beta."_s},
        {SupervisorStopOutcome::keptRunning(u"sup"_s, {}), true, u"Left the supervisor sup running — it still holds ."_s},
        {SupervisorStopOutcome::stopped(u"sup"_s), false, u"Stopped its supervisor sup."_s},
        {SupervisorStopOutcome::notLocal(u"sup"_s), true, u"Its supervisor sup went with the server."_s},
        {SupervisorStopOutcome::notLocal(u"sup"_s), false,
         u"Its supervisor sup isn’t a container on this computer and the server is still up, so it is still running there."_s},
        {SupervisorStopOutcome::engineUnanswered(u"sup"_s), true,
         u"Couldn’t check on its supervisor sup — this computer’s container engine didn’t answer, so nothing was stopped."_s},
        {SupervisorStopOutcome::none(), true, std::nullopt},
        {SupervisorStopOutcome::none(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(removal::supervisorStopSentence(c.outcome, c.serverGone), c.sentence);
    }
}

TEST(RemovalText, providerNotesAreCleanedNamesQuotedAndTunnelSocketsMatched)
{
    EXPECT_EQ(removal::cleanNote(u"Deleted the worker, but\nthe\u0007 server\u2028 stays."_s),
              u"Deleted the worker, butthe server stays."_s);
    const QString longNote = u"Terminated the server"_s + QString(400, u'x');
    EXPECT_EQ(removal::cleanNote(longNote).size(), removal::kMaximumNoteLength);
    // A cut never splits a surrogate pair.
    const QString emoji = QString(299, u'a') + u"😀"_s;
    // The emoji takes two UTF-16 units, the 300th and the 301st. Since only the 299 letters may
    // remain, the pair is dropped whole instead of leaving half of it at the end.
    EXPECT_EQ(removal::cleanNote(emoji), QString(299, u'a'));

    EXPECT_EQ(removal::singleQuoted(u"plain"_s), u"'plain'"_s);
    // A single quote cannot be escaped inside single quotes, so the text closes the quoting, adds
    // an escaped quote and opens it again. The remote tear-down test expects the same form in its
    // ssh command.
    EXPECT_EQ(removal::singleQuoted(u"it's"_s), u"'it'\\''s'"_s);

    // The slash of "team/box" becomes an underscore, and between this stem and ".sock" there may
    // be one dot with digits. An empty part, a letter, a longer name such as team_box2 or anything
    // after ".sock" does not match, so another worker's tunnel is not closed by mistake.
    const QList<std::pair<QString, bool>> sockets{
        {u"team_box.sock"_s, true}, {u"team_box.12.sock"_s, true},  {u"team_box..sock"_s, false},
        {u"team_box.x.sock"_s, false}, {u"team_box2.sock"_s, false}, {u"team_box.sock.old"_s, false},
    };
    for (const auto& [file, matches] : sockets)
        EXPECT_EQ(removal::isTunnelSocketOf(file, u"team/box"_s), matches) << file.toStdString();
    // The sockets the remote spawn opens are named after the name's stem.
    remote::VPSRuntimeProvider provider{RemoteHost{}, process::CommandRunner::live()};
    provider.controlDirectory = u"/c"_s;
    // The path is built by the provider that opens the sockets and then given to the matcher that
    // finds them for closing, so a change to one side's naming fails here. "team/boy" differs in
    // the last letter only and must not match.
    for (const int port : {22, 41234}) {
        const QString opened = QFileInfo(provider.controlSocketPath(u"team/box"_s, port)).fileName();
        EXPECT_TRUE(removal::isTunnelSocketOf(opened, u"team/box"_s)) << opened.toStdString();
        EXPECT_FALSE(removal::isTunnelSocketOf(opened, u"team/boy"_s)) << opened.toStdString();
    }
    EXPECT_TRUE(removal::isTunnelSocketOf(tunnelSocketStem(u"team/box"_s) + u".sock"_s, u"team/box"_s));
}

// --- Standing grants.

policy::ApprovalGrant grant(const WorkerID& worker, std::optional<WorkSessionID> session)
{
    // The scope follows from whether a session is given, but the worker is filled in either way. A
    // session grant therefore names both, and revoking by either one can remove it.
    policy::ApprovalGrant made;
    made.id = QUuid::createUuid();
    made.scope = session ? policy::ApprovalGrant::GrantScope::session : policy::ApprovalGrant::GrantScope::worker;
    made.workerID = worker;
    made.sessionID = session;
    made.actionShapeKey = u"shell:ls"_s;
    return made;
}

TEST(GrantRevocation, revokesWhatNamesTheWorkerOrSessionAndLogsOnlyWhenSomethingWent)
{
    ManualClock clock;
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    ApprovalService approvals(ApprovalService::Deps{.basics = {clock, defaults}});
    const WorkerID worker = WorkerID::random();
    const WorkerID other = WorkerID::random();
    const WorkSessionID session = WorkSessionID::random();
    approvals.editGrantStore([&](policy::ApprovalGrantStore& store) {
        // Of the four grants, two name the worker and go with it, one of them also being a session
        // grant. One grant of the other worker is then left for the session to take, and the other
        // worker's plain grant survives, which gives the counts 2, 1 and 1.
        for (const policy::ApprovalGrant& made : {grant(worker, std::nullopt), grant(worker, session), grant(other, session),
                                                  grant(other, std::nullopt)})
            store.grants.insert(made.id, made);
    });
    // The spy is attached after the grants are stored, so the signal of that edit is not counted.
    QSignalSpy changed(&approvals, &ApprovalService::grantStoreChanged);
    RuntimeLogCapture log;

    EXPECT_EQ(approvals.revokeWorkerGrants(worker).size(), 2);
    EXPECT_EQ(approvals.revokeWorkerGrants(worker).size(), 0);
    runWithin(approvals.revokeSessionGrants(session));
    runWithin(approvals.revokeSessionGrants(session));

    EXPECT_EQ(approvals.grantStore().grants.size(), 1);
    EXPECT_EQ(approvals.grantStore().all().constFirst().workerID, other);
    EXPECT_EQ(log.lines, (QStringList{u"info [Approvals] revoked 2 standing grant(s) with worker "_s + worker.description(),
                                      u"info [Approvals] revoked 1 standing grant(s) with session "_s + session.description()}));
    EXPECT_EQ(worker.description(), worker.description().toUpper());
    // Four revocations give four signals although two of them found nothing. Those two are silent
    // in the log only.
    EXPECT_EQ(changed.size(), 4);
}

// --- Removal.

class WorkerRemovalTest : public ::testing::Test, protected RemovalFixture {
protected:
    // A fatal failure in SetUp() keeps the test body from running, so the tests use the hub
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(startHub()); }

    // The call log with the snapshot versions left out.
    [[nodiscard]] QStringList log() const
    {
        QStringList lines = *calls;
        // Each snapshot line carries a version number that depends on what was sent before.
        // Reduced to the plain word, the lines can be compared as a whole list, order included.
        static const QRegularExpression version(u"^snapshot v\\d+$"_s);
        for (QString& line : lines) {
            if (version.match(line).hasMatch())
                line = u"snapshot"_s;
        }
        return lines;
    }

    // The log is emptied right before the call, so listing the worker and preparing the case leave
    // no entries in the list that is compared.
    void remove(const WorkerID& worker)
    {
        calls->clear();
        runWithin(hub->supervision().removeWorker(worker));
    }

    [[nodiscard]] QString statusLine() const { return hub->status().statusMessage().value_or(QString()); }
};

TEST_F(WorkerRemovalTest, anUnknownIdClearsTheTablesAndTearsNothingDown)
{
    const WorkerID stranger = WorkerID::random();
    terminals->sessions.insert(stranger, {TerminalSession{.id = u"logs"_s, .title = u"Logs"_s}});

    remove(stranger);

    // The id has no record, only an open terminal. The terminal and the tables kept by id are
    // still cleared and the clients are told, but with no container name known there is no
    // supervisor to ask and no token to release.
    EXPECT_EQ(log(), (QStringList{u"closeWorkerTerminal logs"_s, u"preview.forget closing sockets"_s,
                                  u"surfacing.forgetWorker"_s, u"state.forget"_s, u"snapshot"_s, u"captureCases"_s}));
    EXPECT_TRUE(hub->fleet().userTerminatedWorkers().contains(stranger));
    EXPECT_TRUE(supervision().recentlyDeletedContainers().isEmpty());
    EXPECT_EQ(statusLine(), u"Removed worker from the fleet."_s);
}

TEST_F(WorkerRemovalTest, aCloudWorkersServerNoteDecidesTheStatusLine)
{
    struct Case {
        const char* name;
        std::optional<QString> note;
        QString status;
    };
    const QString stillRunning =
        u" Its supervisor sup isn’t a container on this computer and the server is still up, so it is still running there."_s;
    // The opening of the note decides whether the server counts as gone. No note and "Terminated
    // the server" both let the supervisor go with it, while "Deleted the worker, but" means it is
    // still up. The last note also passes through cleaning: the newline and the escape characters
    // vanish, and the visible "[31m" stays.
    const QList<Case> cases{
        {"no note", std::nullopt, u"Removed worker from the fleet. Its supervisor sup went with the server."_s},
        {"terminated", u"Terminated the server, but its firewall group is still attached."_s,
         u"Terminated the server, but its firewall group is still attached. Its supervisor sup went with the server."_s},
        {"not terminated", u"Deleted the worker, but the provider refused:\n\u001b[31mquota\u001b[0m"_s,
         u"Deleted the worker, but the provider refused:[31mquota[0m"_s + stillRunning},
    };
    // With adoption on, the removal also drops the channel, deletes the trust record and saves the
    // trust store. Without it those lines are absent, as in the next test.
    supervisors->adoption = true;
    supervisors->outcome = SupervisorStopOutcome::notLocal(u"sup"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The worker's name and its container's name differ, so the expected lines show which is
        // used: each call that carries a name has box-1 and none has Cloudy.
        const Worker worker = workerWith(u"Cloudy"_s, {{u"backend"_s, u"remote:cloud"_s},
                                                       {u"containerName"_s, u"box-1"_s},
                                                       {u"cloudProvider"_s, u"hetzner"_s},
                                                       {u"cloudInstanceID"_s, u"i-1"_s},
                                                       {u"cloudRegion"_s, u"fsn1"_s},
                                                       {u"cloudDoorGroup"_s, u"g1"_s},
                                                       {u"cloudDoorName"_s, u"door"_s}});
        list(worker);
        cloud->note = c.note;

        remove(worker.id);

        // The order is the point of this list. The supervisor is asked and the tokens and tunnel
        // port are released before the server is terminated, the channel and the trust go after
        // it, and the snapshot follows once all of that is done. The door is written as group,
        // name and region: g1/door/fsn1.
        EXPECT_EQ(log(), (QStringList{u"preview.forget closing sockets"_s, u"surfacing.forgetWorker"_s, u"state.forget"_s,
                                      u"stopOrphanedSupervisor box-1"_s, u"releaseIngestToken box-1"_s,
                                      u"releaseEgressToken box-1"_s, u"removeRemoteTunnelPort box-1"_s,
                                      u"terminateCloudBox hetzner i-1 region fsn1 door g1/door/fsn1"_s,
                                      u"dropChannel box-1 | worker deleted"_s, u"removeTrustRecord box-1"_s,
                                      u"persistTrustStore"_s, u"snapshot"_s, u"captureCases"_s}));
        EXPECT_EQ(statusLine(), c.status);
        // The time is kept under the container's name, not the worker's id, and equals the manual
        // clock exactly because nothing advances it.
        EXPECT_EQ(supervision().recentlyDeletedContainers().value(u"box-1"_s), clock.now());
        EXPECT_FALSE(hub->stores().registry()->worker(worker.id));
        EXPECT_FALSE(hub->directory().contains(worker.id));
    }
}

TEST_F(WorkerRemovalTest, aDoorNeedsItsNameAndAMissingRegionIsNone)
{
    // There is a door group but no cloudDoorName and no cloudRegion. A half-described door is
    // passed on as none instead of with an empty name, and the server is terminated all the same.
    const Worker worker = workerWith(u"Doorless"_s, {{u"backend"_s, u"remote:cloud"_s},
                                                     {u"cloudProvider"_s, u"aws"_s},
                                                     {u"cloudInstanceID"_s, u"i-9"_s},
                                                     {u"cloudDoorGroup"_s, u"sg-1"_s}});
    list(worker);

    remove(worker.id);

    EXPECT_TRUE(calls->contains(u"terminateCloudBox aws i-9 region (none) door (none)"_s)) << calls->join(u'\n').toStdString();
    // Without an adoption centre no channel is dropped.
    EXPECT_TRUE(calls->filter(u"dropChannel"_s).isEmpty());
    EXPECT_EQ(statusLine(), u"Removed worker from the fleet."_s);
}

TEST_F(WorkerRemovalTest, theLastWorkerOfASessionThatProducedNothingTakesTheSessionWithIt)
{
    enum class Leftover { nothing, hiddenFile, visibleFile, task };
    // The flag says whether the session goes too. A hidden file such as .DS_Store does not count
    // as something the session produced; a visible file or a task does, and then the session stays
    // without workers.
    const QList<std::pair<Leftover, bool>> cases{
        {Leftover::nothing, true}, {Leftover::hiddenFile, true}, {Leftover::visibleFile, false}, {Leftover::task, false}};
    const std::shared_ptr<sessions::SessionManager> store = hub->stores().sessions();
    for (const auto& [leftover, pruned] : cases) {
        SCOPED_TRACE(int(leftover));
        const WorkSessionID session = WorkSessionID::random();
        // A session id in either case of its text.
        const Worker worker = workerWith(u"Member"_s, {{u"sessionID"_s, session.description().toLower()}});
        list(worker);
        store->sessionOrCreate(session, u"Case"_s, identity->id, std::nullopt, {worker.id}, clock.now());
        if (leftover == Leftover::hiddenFile || leftover == Leftover::visibleFile) {
            QDir().mkpath(outboxOf(session));
            // The file stays empty and is closed when this block ends. Its name is all that the
            // check needs, so a report.pdf of zero bytes already keeps the session.
            QFile file(outboxOf(session) + (leftover == Leftover::hiddenFile ? u"/.DS_Store"_s : u"/report.pdf"_s));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        if (leftover == Leftover::task) {
            ASSERT_TRUE(store->createTask(WorkTaskID::random(), session, std::nullopt, u"Write it"_s, std::nullopt, {},
                                          std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt,
                                          clock.now()));
        }
        // The grant belongs to the session but names a different worker. It can therefore only go
        // through the pruning of the session, and the log must show it revoked exactly when the
        // session was pruned.
        hub->approvals().editGrantStore([&](policy::ApprovalGrantStore& grants) {
            const policy::ApprovalGrant made = grant(WorkerID::random(), session);
            grants.grants.insert(made.id, made);
        });
        RuntimeLogCapture runtimeLog;

        remove(worker.id);

        QStringList expected{u"preview.forget closing sockets"_s, u"surfacing.forgetWorker"_s, u"state.forget"_s,
                             u"stopOrphanedSupervisor Member"_s, u"releaseIngestToken Member"_s,
                             u"releaseEgressToken Member"_s, u"removeRemoteTunnelPort Member"_s};
        // The workspace lease is released only for a pruned session, and before the surfacing
        // forgets that session. The remaining entries are the same whether the session stays or
        // goes.
        if (pruned)
            expected.append(u"releaseWorkspaceLease auto-pruned"_s);
        expected += QStringList{u"surfacing.forgetSession with 0 worker(s)"_s, u"refreshSessionOutbox"_s, u"snapshot"_s,
                                  u"captureCases"_s};
        EXPECT_EQ(log(), expected);
        EXPECT_EQ(store->session(session).has_value(), !pruned);
        if (!pruned) {
            EXPECT_TRUE(store->session(session)->workerIDs.isEmpty());
        }
        EXPECT_EQ(runtimeLog.lines.filter(u"auto-pruned with its last worker"_s).size(), pruned ? 1 : 0);
        EXPECT_EQ(runtimeLog.lines.filter(u"[Approvals] revoked 1 standing grant(s) with session "_s
                                          + session.description()).size(),
                  pruned ? 1 : 0);
        // A worker that minted nothing revokes nothing and says nothing.
        EXPECT_TRUE(runtimeLog.lines.filter(u"with worker"_s).isEmpty());
        // Removal is not a local container's: nothing was stamped.
        EXPECT_FALSE(supervision().recentlyDeletedContainers().contains(u"Member"_s));
    }
}

// Removes the worker, notes whether `earlier` had ended by then, and marks `done`.
QCoro::Task<void> removeThenMark(SupervisionService* supervision, WorkerID worker, bool* done, const bool* earlier,
                                 bool* earlierEnded)
{
    // The code after this line runs once the removal has ended. The flags are passed as pointers
    // into the test's frame, so the test has to wait for both coroutines before it returns.
    co_await supervision->removeWorker(worker);
    if (earlier)
        *earlierEnded = *earlier;
    *done = true;
}

TEST_F(WorkerRemovalTest, aSecondRemovalOfTheSameWorkerWaitsForTheFirstAndFindsNothing)
{
    supervisors->outcome = SupervisorStopOutcome::stopped(u"sup"_s);
    const Worker worker = workerWith(u"Twice"_s, {{u"containerName"_s, u"twice"_s}});
    list(worker);
    calls->clear();

    bool firstDone = false;
    bool secondDone = false;
    bool firstBeforeSecond = false;
    // A QCoro task starts at once and runs to its first suspension, so the second removal is
    // requested while the first may still be under way. The tasks are not awaited; the flags tell
    // when each has ended.
    auto first = removeThenMark(&hub->supervision(), worker.id, &firstDone, nullptr, nullptr);
    auto second = removeThenMark(&hub->supervision(), worker.id, &secondDone, &firstDone, &firstBeforeSecond);
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_TRUE(firstBeforeSecond);

    // The supervisor is asked, and the tokens released, once.
    EXPECT_EQ(calls->filter(u"stopOrphanedSupervisor"_s), QStringList{u"stopOrphanedSupervisor twice"_s});
    EXPECT_EQ(calls->filter(u"releaseIngestToken"_s).size(), 1);
    // The first removal would have added "Stopped its supervisor sup." to this sentence. The plain
    // text shows that the second one ran to its end as well and, finding no record, wrote the line
    // last.
    EXPECT_EQ(statusLine(), u"Removed worker from the fleet."_s);
}

TEST_F(WorkerRemovalTest, thePhonesDeleteWorkerEndsARunningJobAndForgetsIt)
{
    const QString tree = gitWorkTree();
    const auto id = launch(sleepingJob(), {.name = u"Sleeper"_s, .folder = tree});
    ASSERT_TRUE(id);
    // The process group is noted while the job runs, because after the removal there would be no
    // process left to find it by.
    const qint64 group = waitForGroup(tree);
    ASSERT_GT(group, 0);
    // Waiting for the stored event makes sure that the job is really under way and that its output
    // is being read, so the removal meets a live worker.
    ASSERT_TRUE(waitUntil([&] { return storedKinds(*id).contains(u"startedTask"_s); }));
    calls->clear();
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };

    runWithin(hub->handleInbound(Payload::DeleteWorkerCase{*id}, DeviceID::random(), noReply));

    EXPECT_TRUE(groupGone(group));
    EXPECT_FALSE(hub->stores().registry()->worker(*id));
    EXPECT_FALSE(listed(*id));
    EXPECT_FALSE(hub->fleet().adapters().contains(*id));
    EXPECT_TRUE(hub->fleet().userTerminatedWorkers().contains(*id));
    // The pump that reads the job's events may outlive the removal. Only when none is running can
    // the following wait show that a late event changed nothing.
    ASSERT_TRUE(waitUntil([&] { return hub->supervision().runningPumps() == 0; }));
    // The job's end, read after the removal, does not bring the worker back.
    QTest::qWait(100);
    EXPECT_FALSE(hub->stores().registry()->worker(*id));
    EXPECT_EQ(statusLine(), u"Removed worker from the fleet."_s);
}

// --- Tear-down.

class WorkerTeardownTest : public WorkerRemovalTest {
protected:
    SandboxService& picture() const { return hub->sandbox(); }

    // This calls the tear-down on its own, without the table clearing and the snapshot that
    // removeWorker() puts around it. Without a host the container is taken to be on this computer.
    void tearDown(const QString& name, std::optional<QString> backend, std::optional<RuntimeHostTarget> host = {})
    {
        calls->clear();
        runWithin(supervision().tearDownWorker(name, std::move(backend), std::move(host)));
    }
};

TEST_F(WorkerTeardownTest, withNothingBoundOnlyTheTokenAndTheTablesAreLetGo)
{
    hub->launch().setPendingInbox(u"other"_s, u"/tmp/in"_s);
    tearDown(u"plain"_s, u"sandbox:local"_s);
    // No engine is set and adoption is off, so neither an engine command nor a channel or trust
    // entry may appear. The two releases go by name alone and are made regardless.
    EXPECT_EQ(*calls, (QStringList{u"releaseIngestToken plain"_s, u"state.releaseContainer plain"_s}));
    // The folder pending under another container's name must survive, so the tear-down may drop
    // entries for its own name only.
    EXPECT_EQ(hub->launch().pendingInboxByName().keys(), QStringList{u"other"_s});
}

TEST_F(WorkerTeardownTest, theLocalEngineFollowsThePlacementAndAFailedStopStillRemoves)
{
    struct Case {
        const char* name;
        std::optional<sandbox::ContainerEngineStatus> container;
        std::optional<sandbox::ContainerEngineStatus> docker;
        std::optional<QString> backend;
        qint32 exitCode;
        QString program;
    };
    // A docker:local placement prefers the Docker status and falls back to the general container
    // engine. The other placements use the container engine even when a Docker status is there, as
    // the third row shows: it expects the program "container", not "docker". A remote placement
    // without a host is handled as a local one.
    const QList<Case> cases{
        {"docker placement without a Docker status", kApple, std::nullopt, u"docker:local"_s, 0, u"container"_s},
        {"docker placement with a Docker status", kApple, kDocker, u"docker:local"_s, 0, u"docker"_s},
        {"no placement", kApple, kDocker, std::nullopt, 0, u"container"_s},
        {"a remote placement without a host", kDocker, std::nullopt, u"remote:cloud"_s, 0, u"docker"_s},
        {"the engine refuses both", kDocker, kDocker, u"docker:local"_s, 1, u"docker"_s},
    };
    supervisors->adoption = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture().setContainerEngine(c.container);
        picture().setDockerEngine(c.docker);
        engines.exitCode = c.exitCode;
        // Each tear-down forgets the folders pending for box-1, so they are set anew in every case
        // for the later checks to mean something.
        hub->launch().setPendingInbox(u"box-1"_s, u"/tmp/in"_s);
        hub->launch().setPendingOutbox(u"box-1"_s, u"/tmp/out"_s);
        RuntimeLogCapture runtimeLog;

        tearDown(u"box-1"_s, c.backend);

        EXPECT_EQ(*calls, (QStringList{u"releaseIngestToken box-1"_s, u"dropChannel box-1 | worker deleted"_s,
                                       u"removeTrustRecord box-1"_s, u"persistTrustStore"_s,
                                       u"state.releaseContainer box-1"_s, u"run "_s + c.program + u" stop box-1"_s,
                                       u"run "_s + c.program + u" rm --force box-1"_s}));
        EXPECT_TRUE(hub->launch().pendingInboxByName().isEmpty());
        EXPECT_TRUE(hub->launch().pendingOutboxByName().isEmpty());
        // Each failure is said with the container's name.
        EXPECT_EQ(runtimeLog.lines.filter(u"warning teardown: container box-1"_s).size(), c.exitCode == 0 ? 0 : 2);
    }
}

TEST_F(WorkerTeardownTest, aNameTheEngineWouldNotTakeRunsNothing)
{
    picture().setContainerEngine(kDocker);
    RuntimeLogCapture runtimeLog;
    // A name that begins with a dash would be read by the engine as an option. Nothing is run for
    // it and a single warning is logged, but the token and the state kept under that name are
    // still released.
    tearDown(u"-rf"_s, u"docker:local"_s);
    EXPECT_EQ(*calls, (QStringList{u"releaseIngestToken -rf"_s, u"state.releaseContainer -rf"_s}));
    EXPECT_EQ(runtimeLog.lines.filter(u"warning teardown: container -rf was not removed"_s).size(), 1);
}

TEST_F(WorkerTeardownTest, aRemoteContainerIsRemovedOverSSHWithItsTunnelsClosed)
{
    const QString tunnels = folder.filePath(u"tmp/quillmar-tunnels"_s);
    ASSERT_TRUE(QDir().mkpath(tunnels));
    // Two of these four belong to "team/it's": the plain one and the one with a number. The third
    // is the socket of a worker called "it's2" and the last is unrelated, and both must be left
    // open.
    for (const QString& name : {u"team_it's.sock"_s, u"team_it's.2.sock"_s, u"team_it's2.sock"_s, u"other.sock"_s}) {
        QFile socket(tunnels + u'/' + name);
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    // This is the status ssh itself returns when it cannot connect. The tear-down must go on past
    // it, so both sockets are still closed after the failed docker rm.
    engines.exitCode = 255;
    RuntimeLogCapture runtimeLog;
    const RuntimeHostTarget host{.address = u"10.0.0.7"_s, .port = 2222, .user = u"ops"_s,
                                 .identityFile = u"~/.ssh/runtime"_s, .hostName = u"build-box"_s};

    tearDown(u"team/it's"_s, u"docker:local"_s, host);

    // The identity file was given with a tilde. No local shell is there to expand it, so the path
    // has to be completed with the home folder before ssh gets it.
    const QString ssh = u"run ssh -o BatchMode=yes -p 2222 -i "_s + QDir::homePath() + u"/.ssh/runtime "_s;
    // The container's name is quoted because ssh hands the command to a shell on the other side,
    // where the bare apostrophe would open a string. The sockets come in name order, ".2.sock"
    // before ".sock".
    EXPECT_EQ(*calls, (QStringList{u"releaseIngestToken team/it's"_s, u"state.releaseContainer team/it's"_s,
                                   ssh + u"ops@10.0.0.7 docker rm -f 'team/it'\\''s'"_s,
                                   ssh + u"-S "_s + tunnels + u"/team_it's.2.sock -O exit ops@10.0.0.7"_s,
                                   ssh + u"-S "_s + tunnels + u"/team_it's.sock -O exit ops@10.0.0.7"_s}));
    // Said even though the host refused.
    EXPECT_TRUE(runtimeLog.lines.contains(u"info worker team/it's torn down on build-box"_s));
}

// --- A real claude worker, mid-turn.

class ClaudeRemovalTest : public ::testing::Test, protected RemovalFixture {
protected:
    void SetUp() override
    {
        // The model server has to be running before the agent run is built, since the run is given
        // the server to work against.
        server.start();
        run.emplace(quillmar::testing::AgentProgram::claude, server);
    }

    // Declared before `run` so that it is destroyed after it: members go in reverse order, and the
    // run refers to this server.
    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> run;
};

TEST_F(ClaudeRemovalTest, aWorkerRemovedMidTurnLeavesNoProcessAndItsPumpEndsQuietly)
{
    auto recording = std::make_shared<RecordingApprovalIntake>(calls);
    // The recording intake is put in place before startHub(), so that the agent's shell request
    // ends up in the list the test waits on and no one answers it.
    intake = recording;
    quillmar::tests::scriptMarkerTurn(server);
    ASSERT_TRUE(startHub());
    adapters::AgentProcessSettings settings;
    settings.killGrace = std::chrono::milliseconds(1500);
    const auto adapter = claude::ClaudeCodeAdapter::create(
        quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude), SystemClock::shared(), settings);
    adapter->setExtraEnvironment(quillmar::tests::environmentMap(run->environment()));
    const QString workFolder = run->workFolder();
    const std::optional<WorkerID> id = launch(adapter, {.name = u"Writer"_s, .folder = workFolder});
    ASSERT_TRUE(id);
    // The adapter is fetched from the fleet's table and not reused from above, so the message goes
    // through whatever the hub attached for this worker.
    const std::shared_ptr<IAgentAdapter> attached = hub->fleet().adapters().value(*id).adapter;
    runWithin(attached->send(u"Make the marker file"_s), std::chrono::seconds(30));
    // The turn waits on the user's answer to its shell request.
    ASSERT_TRUE(waitUntil([&] { return !recording->requests.isEmpty(); }, 60000));
    // The groups are collected before the removal, while their processes can still be found by
    // folder. An empty set would let the loop below pass without checking anything, hence the
    // ASSERT.
    const QSet<qint64> groups = groupsWorkingIn(workFolder);
    ASSERT_FALSE(groups.isEmpty());
    // What the launch and the turn logged is dropped here, so that the count of snapshots below is
    // the removal's own.
    calls->clear();

    runWithin(hub->supervision().removeWorker(*id), std::chrono::seconds(30));

    for (const qint64 group : groups)
        EXPECT_TRUE(groupGone(group)) << group;
    ASSERT_TRUE(waitUntil([&] { return hub->supervision().runningPumps() == 0; }));
    QTest::qWait(200);
    EXPECT_FALSE(hub->stores().registry()->worker(*id));
    EXPECT_FALSE(listed(*id));
    EXPECT_FALSE(hub->fleet().adapters().contains(*id));
    // The removal's snapshot is the only one: the pump's end sends none.
    EXPECT_EQ(snapshotsSent(), 1);
    // The shell request was never answered, so the marker file must not exist; the removal may not
    // let the waiting command through.
    EXPECT_FALSE(QFileInfo::exists(workFolder + u"/marker.txt"_s));
}

// --- A real container under Podman.

class PodmanRemovalTest : public PodmanRuntimeTest {};

TEST_F(PodmanRemovalTest, aDockerLocalWorkersContainerGoesAfterItsSupervisorWasAsked)
{
    const QString container = m_run + u"-worker"_s;
    const auto [code, error] = podman({u"run"_s, u"-d"_s, u"--name"_s, container, m_image}, 60000);
    ASSERT_EQ(code, 0) << error.toStdString();
    // Podman is presented as the docker engine in both entries, so the docker:local placement
    // leads to it. The supervisor's answer still comes from a fake, while the container is real.
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
    hub->sandbox().setContainerEngine(engine);
    hub->sandbox().setDockerEngine(engine);
    supervisors->outcome = SupervisorStopOutcome::stopped(u"sup-1"_s);
    const Worker worker = workerWith(u"Boxed"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, container}});
    list(worker);
    calls->clear();

    runWithin(hub->supervision().removeWorker(worker.id), std::chrono::seconds(90));

    // The call log names a program by its file name without the folder, so the expected lines are
    // built the same way.
    const QString podmanRun = u"run "_s + QFileInfo(m_podman).fileName();
    QStringList expected{u"preview.forget closing sockets"_s, u"surfacing.forgetWorker"_s, u"state.forget"_s,
                         u"stopOrphanedSupervisor "_s + container, u"releaseIngestToken "_s + container,
                         u"releaseEgressToken "_s + container, u"removeRemoteTunnelPort "_s + container,
                         // The tear-down's own release of the token, before the container is touched.
                         u"releaseIngestToken "_s + container, u"state.releaseContainer "_s + container,
                         podmanRun + u" stop "_s + container, podmanRun + u" rm --force "_s + container};
    QStringList seen = *calls;
    // The last two entries are checked and taken off by themselves because the snapshot carries a
    // version number. takeLast() needs a list that is not empty, so the size is asserted first.
    ASSERT_GE(seen.size(), 2);
    EXPECT_TRUE(seen.takeLast() == u"captureCases"_s);
    EXPECT_TRUE(seen.takeLast().startsWith(u"snapshot v"_s));
    EXPECT_EQ(seen, expected);

    const auto [listed, names] = podmanOutput({u"ps"_s, u"-a"_s, u"--filter"_s, u"name="_s + container, u"--format"_s,
                                               u"{{.Names}}"_s});
    // The exit code is checked on its own because a failing ps prints no names either, and the
    // empty output would then prove nothing. Stopped containers are listed too, so the container
    // must be removed and not merely stopped.
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(names.trimmed(), QString());
    EXPECT_TRUE(supervision().recentlyDeletedContainers().contains(container));
    EXPECT_TRUE(hub->fleet().userTerminatedWorkers().contains(worker.id));
    EXPECT_FALSE(hub->stores().registry()->worker(worker.id));
    EXPECT_EQ(hub->status().statusMessage(), u"Removed worker from the fleet. Stopped its supervisor sup-1."_s);
}

// --- The engine picture.

TEST(EngineProvider, theDockerFamilyFallsBackToTheContainerEngine)
{
    // With neither entry set there is no provider. Once only the container engine is set, colima
    // and docker both fall back to it, even though it is of another kind; a Docker entry then
    // takes over for those two, and appleContainer keeps the first.
    SandboxService sandbox(SandboxService::Deps{});
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::colima), std::nullopt);
    sandbox.setContainerEngine(kApple);
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::colima), kApple);
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::docker), kApple);
    sandbox.setDockerEngine(kDocker);
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::colima), kDocker);
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::docker), kDocker);
    EXPECT_EQ(sandbox.engineProvider(sandbox::ContainerEngine::appleContainer), kApple);
}

class EnginePictureTest : public ::testing::Test, protected RemovalFixture {};

TEST_F(EnginePictureTest, stepThirtyOneDrawsThePictureWithPodmanPresent)
{
    const QString podman = QStandardPaths::findExecutable(u"podman"_s);
    if (podman.isEmpty())
        GTEST_SKIP() << "podman is not installed (scripts/install-deps installs it)";
    // This is set before startHub() because the picture is already expected to be there when the
    // start returns. With it the real engine programs are asked instead of the recorded answers.
    engines.live = true;
    ASSERT_TRUE(startHub());

    // The Docker family is the only one here: both members name it, and the engine is asked
    // once whether it runs.
    const IRuntimeFacts& facts = *hub->status().ports().runtimeFacts;
    ASSERT_TRUE(facts.containerEngine());
    EXPECT_EQ(facts.containerEngine()->kind, ContainerEngineKind::docker);
    EXPECT_EQ(facts.dockerEngine(), facts.containerEngine());
    EXPECT_EQ(facts.dockerEngineRunning(), facts.containerEngineRunning());
    // Only the file name is compared, as the folder depends on the machine. A missing path becomes
    // an empty name, which the following ASSERT rejects.
    const QString program = QFileInfo(facts.containerEngine()->executablePath.value_or(QString())).fileName();
    ASSERT_TRUE(program == u"docker"_s || program == u"podman"_s) << program.toStdString();
    // Podman drives the engine when "docker info" fails, and it answers that it runs.
    if (program == u"podman"_s) {
        EXPECT_EQ(facts.containerEngineRunning(), true);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
