// Running a move over recording steps from the factory hook, the move a session command asks
// for, the box's publish with its acknowledgement checked against a real bare origin, and the
// lease of a work tree from a host's pool.

#include "MoveServiceFixture.h"

#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarCore/Moves/MoveTarget.h"
#include "QuillmarCore/Workspaces/MoveOriginHost.h"

#include <QCoreApplication>

#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace quillmar::runtime::movetests;
using quillmar::tests::testGit;
using workspaces::WorkspacePublishAck;

namespace {

// The steps a move ran, in order; each succeeds unless it is the one to fail. `gate`, when
// set, holds `prepare` until it is opened.
class RecordingSteps final : public moves::MoveSteps {
public:
    struct Script {
        QStringList ran;
        std::optional<moves::MoveStep> failAt;
        std::shared_ptr<bool> gate;
        std::optional<MoveRunContext> context;
        std::optional<MoveEffects> effects;
    };
    explicit RecordingSteps(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    QCoro::Task<Reason> prepare(Detail detail) override
    {
        while (m_script->gate && !*m_script->gate)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        detail(u"pulling"_s);
        co_return step(moves::MoveStep::prepare);
    }
    QCoro::Task<Reason> freeze() override { co_return step(moves::MoveStep::freeze); }
    QCoro::Task<moves::MaterializeOutcome> materialize() override
    {
        if (const Reason failed = step(moves::MoveStep::materialize))
            co_return moves::MaterializeOutcome::failed(*failed);
        co_return moves::MaterializeOutcome::realized();
    }
    QCoro::Task<Reason> confirm(std::optional<WorkspaceClaim>) override { co_return std::nullopt; }
    QCoro::Task<Reason> rebind() override { co_return step(moves::MoveStep::rebind); }
    QCoro::Task<Reason> resume(std::optional<WorkspaceClaim>) override { co_return step(moves::MoveStep::resume); }
    QCoro::Task<Reason> release(std::optional<WorkspaceClaim>) override { co_return step(moves::MoveStep::release); }
    QCoro::Task<std::optional<QString>> returnClaim(WorkspaceClaim) override { co_return std::nullopt; }

private:
    Reason step(moves::MoveStep which)
    {
        m_script->ran.append(rawValue(which));
        if (m_script->failAt == which)
            return u"the "_s + rawValue(which) + u" broke"_s;
        return std::nullopt;
    }
    std::shared_ptr<Script> m_script;
};

// The repository host: the names asked for, and its answer.
class FakeOriginHost final : public workspaces::MoveOriginHost {
public:
    explicit FakeOriginHost(std::optional<QString> refusal) : m_refusal(std::move(refusal)) {}
    QCoro::Task<QString> createRepository(QString name) override
    {
        if (m_refusal)
            throw std::runtime_error(m_refusal->toStdString());
        co_return u"someone/"_s + name;
    }

private:
    std::optional<QString> m_refusal;
};

// The landing: what it was asked, and whether the publish request reaches a box.
class RecordingLanding final : public IMoveLanding {
public:
    QCoro::Task<std::optional<QString>> ensureRemoteImage(WorkSessionID, VerifiedRuntimeHost, MoveEffects::Detail) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<void> freezeInstance(WorkerID, std::optional<VerifiedRuntimeHost>) override { co_return; }
    QCoro::Task<bool> rebindWorker(WorkerID, QString) override { co_return true; }
    QCoro::Task<std::optional<QString>> spawnOnTarget(WorkerID, MoveDestination, QList<MountSpec>,
                                                      std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> sendPublishRequest(WorkerID worker, QString remoteURL, QString branch, QString) override
    {
        requests.append(remoteURL + u' ' + branch);
        if (onSend)
            onSend(worker);
        co_return connected;
    }
    QStringList requests;
    bool connected = true;
    std::function<void(const WorkerID&)> onSend;
};

RuntimeHostSummary hostSummary(const QString& id, bool ok, std::optional<QString> reason = std::nullopt)
{
    RuntimeHostSummary summary;
    summary.id = id;
    summary.ok = ok;
    summary.unavailableReason = std::move(reason);
    return summary;
}

class MoveExecutionTest : public MoveServiceTest {
protected:
    MoveExecutionTest()
    {
        steps = [this](const MoveRunContext& context, MoveEffects effects) -> std::unique_ptr<moves::MoveSteps> {
            script->context = context;
            script->effects = std::move(effects);
            return std::make_unique<RecordingSteps>(script);
        };
        landing = recordingLanding;
        // The host's home over ssh.
        runner = process::CommandRunner([this](QString, QStringList arguments, double, async::CancellationToken) {
            commands.append(arguments.last());
            return answer(0, u"motd\n/home/tester\n"_s);
        });
        originHost = [this](const QString& token) -> std::unique_ptr<workspaces::MoveOriginHost> {
            tokensUsed.append(token);
            return std::make_unique<FakeOriginHost>(originRefusal);
        };
        makeService();
        QObject::connect(service.get(), &MoveService::moveSummariesChanged, [this] {
            const auto found = service->moveSummaries().constFind(session);
            stages.append(found == service->moveSummaries().cend() ? u"-"_s : rawValue(found->stage));
        });
        const WorkTaskID root = WorkTaskID::random();
        manager->createTask(root, session, std::nullopt, u"Root"_s, std::nullopt, {}, std::nullopt,
                            WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, clock.now());
    }

    std::optional<QString> note() const
    {
        for (const WorkTask& task : manager->sessionTasks(session)) {
            if (!task.parentID)
                return task.error;
        }
        return std::nullopt;
    }
    moves::MoveOutcome execute(const moves::MovePlan& moving, MoveDestination destination)
    {
        return runWithin(service->executeMove(moving, std::move(destination), RemoteImageReadiness::current,
                                              [this](const moves::MoveProgress& step) {
                                                  progress.append(rawValue(step.step) + u' '
                                                                  + step.detail.value_or(QString()));
                                              }));
    }
    void settle() { QTest::qWait(20); }

    std::shared_ptr<RecordingSteps::Script> script = std::make_shared<RecordingSteps::Script>();
    std::shared_ptr<RecordingLanding> recordingLanding = std::make_shared<RecordingLanding>();
    std::optional<QString> originRefusal;
    QStringList tokensUsed;
    QStringList commands;
    QStringList progress;
    QStringList stages;
};

// --- Execution

TEST_F(MoveExecutionTest, AFullRunToAHostRecordsEachStageTheWorkerAndTheHostsHealth)
{
    const Worker worker = workerOf(session, clock.now());
    moves::MovePlan moving = plan(0, true);
    moving.workerID = worker.id;
    const moves::MoveOutcome outcome = execute(moving, MoveDestination::host(readyHost(u"box-1"_s)));
    settle();

    EXPECT_EQ(outcome, moves::MoveOutcome::moved(u"box-1"_s));
    EXPECT_EQ(script->ran, (QStringList{u"prepare"_s, u"freeze"_s, u"materialize"_s, u"rebind"_s, u"resume"_s,
                                        u"release"_s}));
    // The caller hears every step, and prepare's detail line as a further report.
    EXPECT_EQ(progress.first(), u"prepare "_s);
    EXPECT_TRUE(progress.contains(u"prepare pulling"_s));
    EXPECT_EQ(stages.first(), u"prepare"_s);
    EXPECT_TRUE(stages.contains(u"resume"_s));
    EXPECT_EQ(service->moveSummaries().value(session).stage, MoveStage::moved);
    EXPECT_EQ(service->moveSummaries().value(session).completedSteps, 6);
    // A relative work folder lies under the host's home, as its ssh answer says.
    EXPECT_EQ(commands, QStringList{u"cd && pwd"_s});
    EXPECT_EQ(script->context->targetRoot, u"/home/tester/quillmar/work/"_s + session.description());
    EXPECT_FALSE(script->effects->publishOverChannel);
    ASSERT_EQ(upserted.size(), 1);
    EXPECT_EQ(upserted.first().runtimeHostID(), u"box-1"_s);
    ASSERT_EQ(hosts->records.size(), 1);
    EXPECT_EQ(hosts->records.first().hostID, u"box-1"_s);
    EXPECT_EQ(hosts->records.first().signal, RuntimeHostSignal::moved());
    EXPECT_EQ(statusLines.last(), u"Moved this case to box-1."_s);
    EXPECT_TRUE(service->movesInFlight().isEmpty());
}

TEST_F(MoveExecutionTest, AStepThatFailsIsTheSummarysRefusalAndTheStatusLine)
{
    script->failAt = moves::MoveStep::release;
    moves::MovePlan moving = plan(0, false);
    VerifiedRuntimeHost host = readyHost(u"box-1"_s);
    host.workDir = u"/srv/work"_s;
    const moves::MoveOutcome outcome = execute(moving, MoveDestination::host(host));
    settle();

    ASSERT_TRUE(outcome.abort());
    EXPECT_EQ(outcome.abort()->step, moves::MoveStep::release);
    EXPECT_FALSE(outcome.abort()->restartableAtSource);
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(script->context->targetRoot, u"/srv/work/"_s + session.description());
    const MoveSummary summary = service->moveSummaries().value(session);
    EXPECT_EQ(summary.stage, MoveStage::refused);
    EXPECT_EQ(summary.refusal, u"the release broke "_s + outcome.abort()->leavesBehind);
    EXPECT_EQ(statusLines.last(), u"Move stopped at release: the release broke"_s);
    // A worker no longer listed changes no record.
    EXPECT_TRUE(upserted.isEmpty());
}

TEST_F(MoveExecutionTest, WithoutAStepsHookTheMoveExecutorRunsThePlan)
{
    steps = nullptr;
    makeService();
    // A user name no shell may see: no ssh process starts, and the first remote step says so.
    VerifiedRuntimeHost host = readyHost(u"box-1"_s);
    host.user = u"me;reboot"_s;
    const moves::MoveOutcome outcome = execute(plan(0, false), MoveDestination::host(host));
    ASSERT_TRUE(outcome.abort());
    EXPECT_EQ(outcome.abort()->step, moves::MoveStep::materialize);
    EXPECT_EQ(outcome.abort()->reason,
              u"Couldn't create the workspace on box-1 \u2014 the connection to that host failed."_s);
    EXPECT_TRUE(outcome.abort()->restartableAtSource);
    EXPECT_TRUE(commands.isEmpty());
}

TEST_F(MoveExecutionTest, ALandingHereWithoutAWorkspaceHereStopsBeforeAnyStep)
{
    steps = [this](const MoveRunContext& context, MoveEffects effects) -> std::unique_ptr<moves::MoveSteps> {
        script->context = context;
        script->effects = std::move(effects);
        return std::make_unique<RecordingSteps>(script);
    };
    makeService();
    // The fixture's service knows the support folder; this one does not.
    service->ports().applicationSupport.clear();
    const moves::MoveOutcome outcome = execute(plan(0, false), MoveDestination::mac());
    ASSERT_TRUE(outcome.abort());
    EXPECT_EQ(outcome.abort()->reason, u"This session has no workspace on this computer."_s);
    EXPECT_EQ(outcome.abort()->phase, moves::MovePhase::preConfirmation);
    EXPECT_TRUE(script->ran.isEmpty());
    EXPECT_EQ(statusLines.last(), u"Move stopped at prepare: This session has no workspace on this computer."_s);
}

TEST_F(MoveExecutionTest, LeavingABoxMintsAnOriginWithTheStoredTokenElseTheEnvironments)
{
    hosts->registered = {readyHost(u"box-1"_s)};
    setLease(hostLease(u"box-1"_s, u"/srv/work/case"_s));
    struct Case {
        const char* name;
        std::optional<QString> stored;
        QString environment;
        std::optional<QString> refusal;
        QString note; // empty: moved
    };
    const QList<Case> cases{
        {"stored", u"stored-token"_s, u"env-token"_s, std::nullopt, {}},
        {"environment", std::nullopt, u"env-token"_s, std::nullopt, {}},
        {"neither",
         std::nullopt,
         {},
         std::nullopt,
         u"Moving a case off a box needs somewhere to publish its work, and Quillmar uses your own GitHub account for "
         u"that. Add a GitHub token in Settings \u203a Automation sources, then try the move again. Nothing has been "
         u"stopped."_s},
        {"host refuses", u"stored-token"_s, {}, u"name already taken"_s,
         u"Couldn't create a private repository for this case's work: name already taken. Nothing has been stopped."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storedToken = c.stored;
        environmentToken = c.environment;
        originRefusal = c.refusal;
        tokensUsed.clear();
        statusLines.clear();
        script->ran.clear();
        script->effects.reset();
        makeService();
        runWithin(service->setMoveNote(std::nullopt, session, clock.now()));
        const moves::MoveOutcome outcome = execute(plan(0, false), MoveDestination::mac());
        settle();
        if (c.note.isEmpty()) {
            EXPECT_EQ(outcome.kind(), moves::MoveOutcome::Kind::moved);
            EXPECT_EQ(tokensUsed, QStringList{c.stored.value_or(c.environment)});
            EXPECT_EQ(script->context->channelOrigin->slug, u"someone/quillmar-case-"_s + session.description().toLower());
            EXPECT_EQ(script->context->source->manifest.host, u"box-1"_s);
            EXPECT_EQ(script->context->sourceWorkTree, u"/srv/work/case"_s);
            EXPECT_TRUE(script->effects->publishOverChannel);
            EXPECT_TRUE(statusLines.last().endsWith(u"tear it down in Machines if you're done with it."_s));
            // The token never reaches the status line.
            EXPECT_FALSE(statusLines.last().contains(u"token"_s));
        } else {
            ASSERT_TRUE(outcome.abort());
            EXPECT_EQ(outcome.abort()->step, moves::MoveStep::prepare);
            EXPECT_EQ(outcome.abort()->reason, c.note);
            EXPECT_EQ(note(), u"Move \u2014 "_s + c.note);
            EXPECT_TRUE(script->ran.isEmpty());
            EXPECT_TRUE(statusLines.isEmpty());
            // The summary left at prepare is closed by the end-of-move check.
            EXPECT_EQ(service->moveSummaries().value(session).stage, MoveStage::refused);
            EXPECT_EQ(service->moveSummaries().value(session).refusal, u"The move stopped unexpectedly."_s);
        }
    }
}

TEST_F(MoveExecutionTest, ASecondStartOfAMovingCaseIsRefusedAndTheSetEmptiesAtEveryEnd)
{
    script->gate = std::make_shared<bool>(false);
    auto first = service->executeMove(plan(0, false), MoveDestination::host(readyHost(u"box-1"_s)),
                                      RemoteImageReadiness::current, nullptr);
    settle();
    EXPECT_TRUE(service->movesInFlight().contains(session));
    const moves::MoveOutcome second = execute(plan(0, false), MoveDestination::mac());
    ASSERT_TRUE(second.abort());
    EXPECT_EQ(second.abort()->reason, u"This case is already moving. Wait for that to finish, then move it again."_s);
    // The running move's summary is left alone.
    EXPECT_EQ(service->moveSummaries().value(session).stage, MoveStage::prepare);
    *script->gate = true;
    EXPECT_EQ(runWithin(std::move(first)).kind(), moves::MoveOutcome::Kind::moved);
    EXPECT_TRUE(service->movesInFlight().isEmpty());

    // A move that ends in an abort leaves the set too.
    script->failAt = moves::MoveStep::freeze;
    EXPECT_TRUE(execute(plan(0, false), MoveDestination::host(readyHost(u"box-1"_s))).abort());
    EXPECT_TRUE(service->movesInFlight().isEmpty());
}

// --- The session command

TEST_F(MoveExecutionTest, ASessionCommandReportsOnlyThroughTheNoteTheSummaryAndABroadcast)
{
    rememberSetup(session);
    const Worker worker = workerOf(session, clock.now());
    hosts->registered = {readyHost(u"box-1"_s)};
    hosts->summaries = {hostSummary(u"mac-local"_s, false, u"no engine"_s),
                        hostSummary(u"box-1"_s, true),
                        hostSummary(u"box-2"_s, true)};
    const auto move = [&](const QString& target) { runWithin(service->moveSession(session, target, clock.now())); };

    struct Refused {
        QString target;
        QString note;
    };
    for (const Refused& c : QList<Refused>{
             {u"  nowhere\n"_s,
              u"This computer doesn't know a runtime host called \u201cnowhere\u201d. Add and verify it in Runtimes, then "
              u"try the move again."_s},
             {u" mac-local\n"_s, u"mac-local can't take this case right now: no engine"_s}}) {
        SCOPED_TRACE(c.target.toStdString());
        broadcasts = 0;
        move(c.target);
        EXPECT_EQ(note(), u"Move \u2014 "_s + c.note);
        EXPECT_FALSE(service->moveSummaries().contains(session));
        EXPECT_EQ(broadcasts, 1);
    }

    // A usable summary the registry has no host for: no trace at all.
    broadcasts = 0;
    move(u"box-2"_s);
    EXPECT_EQ(broadcasts, 0);
    EXPECT_TRUE(service->movesInFlight().isEmpty());

    // Admitted and run: the refusal at prepare is the note, with what it leaves behind.
    script->failAt = moves::MoveStep::prepare;
    move(u"box-1"_s);
    settle();
    ASSERT_TRUE(script->context);
    EXPECT_EQ(script->context->plan.invokedBy, u"client"_s);
    EXPECT_EQ(script->context->plan.workerID, worker.id);
    EXPECT_TRUE(note()->startsWith(u"Move \u2014 the prepare broke "_s));
    EXPECT_EQ(service->moveSummaries().value(session).stage, MoveStage::refused);

    // Moved: the note is cleared.
    script->failAt.reset();
    move(u"box-1"_s);
    EXPECT_EQ(note(), std::nullopt);
    EXPECT_TRUE(service->movesInFlight().isEmpty());
}

TEST_F(MoveExecutionTest, ARefusedPreflightIsTheNoteAndAFinalSummaryWithNoSteps)
{
    // No remembered setup and a queued prompt: the rules and the runtime both refuse.
    const Worker worker = workerOf(session, clock.now());
    queued.insert(worker.id, {u"next"_s});
    hosts->registered = {readyHost(u"box-1"_s)};
    hosts->summaries = {hostSummary(u"box-1"_s, true)};
    runWithin(service->moveSession(session, u"box-1"_s, clock.now()));

    const MoveSummary summary = service->moveSummaries().value(session);
    EXPECT_EQ(summary.stage, MoveStage::refused);
    EXPECT_EQ(summary.totalSteps, 0);
    EXPECT_EQ(summary.targetHostName, u"box-1"_s);
    EXPECT_FALSE(summary.carriesConversation);
    ASSERT_TRUE(summary.refusal);
    EXPECT_TRUE(summary.refusal->contains(u' '));
    EXPECT_EQ(note(), u"Move \u2014 "_s + *summary.refusal);
    EXPECT_TRUE(script->ran.isEmpty());
    EXPECT_TRUE(service->movesInFlight().isEmpty());
}

TEST_F(MoveExecutionTest, TwoSessionCommandsForOneCaseRunOneMove)
{
    rememberSetup(session);
    workerOf(session, clock.now());
    hosts->registered = {readyHost(u"box-1"_s)};
    hosts->summaries = {hostSummary(u"box-1"_s, true)};
    script->gate = std::make_shared<bool>(false);
    auto first = service->moveSession(session, u"box-1"_s, clock.now());
    settle();
    ASSERT_TRUE(service->movesInFlight().contains(session));
    runWithin(service->moveSession(session, u"elsewhere"_s, clock.now()));
    EXPECT_EQ(note(), u"Move \u2014 This case is already moving. Wait for that to finish, then move it again."_s);
    *script->gate = true;
    runWithin(std::move(first));
    EXPECT_EQ(script->ran.count(u"prepare"_s), 1);
    EXPECT_EQ(note(), std::nullopt);
    EXPECT_TRUE(service->movesInFlight().isEmpty());
}

// --- The box's publish

class PublishTest : public MoveExecutionTest {
protected:
    PublishTest()
    {
        runner.reset();
        makeService();
        // A bare origin whose "quillmar/move" holds one commit.
        origin = folder.filePath(u"origin.git"_s);
        const QString work = folder.filePath(u"work"_s);
        QDir().mkpath(origin);
        QDir().mkpath(work);
        testGit(origin, {u"init"_s, u"--bare"_s, u"-q"_s});
        testGit(work, {u"init"_s, u"-q"_s, u"-b"_s, u"quillmar/move"_s});
        testGit(work, {u"-c"_s, u"user.name=t"_s, u"-c"_s, u"user.email=t@t"_s, u"commit"_s, u"-q"_s,
                       u"--allow-empty"_s, u"-m"_s, u"work"_s});
        pushed = testGit(work, {u"rev-parse"_s, u"HEAD"_s});
        testGit(work, {u"push"_s, u"-q"_s, origin, u"quillmar/move"_s});
    }
    MovePublishResult publish(const std::function<void()>& meanwhile = nullptr)
    {
        auto running = service->publishWorkspaceOverChannel(box, origin, u"quillmar/move"_s, u"Move"_s);
        if (meanwhile)
            meanwhile();
        return runWithin(std::move(running));
    }
    bool offer(const QString& line)
    {
        const auto wait = publishWaits.value(box);
        return wait && wait(*WorkspacePublishAck::parse(line));
    }
    static QString failure(const MovePublishResult& result)
    {
        const auto* failed = std::get_if<moves::MovePublishFailure>(&result);
        return failed ? failed->message : QString();
    }

    WorkerID box = WorkerID::random();
    QString origin;
    QString pushed;
};

TEST_F(PublishTest, AnAnswerDeliveredWhileTheRequestIsSentStillLands)
{
    recordingLanding->onSend = [this](const WorkerID&) {
        EXPECT_TRUE(offer(u"Workspace: published "_s + pushed.left(12) + u" to quillmar/move"_s));
    };
    const MovePublishResult result = publish();
    EXPECT_EQ(result, MovePublishResult(pushed.left(12)));
    EXPECT_EQ(recordingLanding->requests, QStringList{origin + u" quillmar/move"_s});
    EXPECT_TRUE(publishWaits.isEmpty());
}

TEST_F(PublishTest, OnlyAnAnswerForTheBranchWithACommitTheOriginHoldsCompletesIt)
{
    const MovePublishResult result = publish([&] {
        settle();
        // Another branch is not taken; a commit the origin's branch lacks is taken, checked
        // and ignored; the wait stays filed until the real answer.
        EXPECT_FALSE(offer(u"Workspace: published "_s + pushed + u" to main"_s));
        EXPECT_TRUE(offer(u"Workspace: published "_s + QString(40, u'a') + u" to quillmar/move"_s));
        settle();
        EXPECT_TRUE(publishWaits.contains(box));
        EXPECT_TRUE(offer(u"Workspace: published "_s + pushed + u" to quillmar/move"_s));
    });
    EXPECT_EQ(result, MovePublishResult(pushed));
    // A second answer finds no wait.
    EXPECT_FALSE(publishWaits.contains(box));
}

TEST_F(PublishTest, FailuresAndTheTimeLimitAreSentences)
{
    EXPECT_EQ(failure(publish([&] { offer(u"Workspace publish failed:   "_s); })),
              u"That box couldn't publish this case's work: no reason given. Nothing has been stopped."_s);

    // No answer in 300 s on the continuous clock; a late answer finds no wait.
    EXPECT_EQ(failure(publish([&] {
                  settle();
                  clock.advanceSeconds(299);
                  settle();
                  EXPECT_TRUE(publishWaits.contains(box));
                  clock.advanceSeconds(1);
              })),
              u"That box never confirmed it published this case's work \u2014 it may be running an older Quillmar. "
              u"Nothing has been stopped."_s);
    EXPECT_FALSE(publishWaits.contains(box));

    recordingLanding->connected = false;
    EXPECT_EQ(failure(publish()),
              u"That box isn't connected any more, so its work couldn't be published. Nothing has been stopped."_s);
    EXPECT_TRUE(publishWaits.isEmpty());
}

TEST_F(PublishTest, TheOriginIsAskedWithItsCredentialsInTheEnvironmentOnly)
{
    QStringList arguments;
    QMap<QString, QString> environment;
    runner = process::CommandRunner([&](QString, QStringList args, double, process::CommandOptions options,
                                        async::CancellationToken) {
        arguments = args;
        environment = options.environment;
        return answer(0, QString(40, u'b') + u"\trefs/heads/quillmar/move\n"_s);
    });
    makeService();
    EXPECT_TRUE(runWithin(service->originHoldsCommit(u"https://x-access-token:s3cr%40t@github.com/someone/r.git"_s,
                                                     u"quillmar/move"_s, QString(12, u'b'))));
    EXPECT_EQ(arguments, (QStringList{u"ls-remote"_s, u"https://github.com/someone/r.git"_s, u"refs/heads/quillmar/move"_s}));
    EXPECT_EQ(environment.value(u"GIT_CONFIG_VALUE_0"_s),
              u"Authorization: Basic "_s + QString::fromLatin1(QByteArray("x-access-token:s3cr@t").toBase64()));
    EXPECT_FALSE(runWithin(service->originHoldsCommit(u"https://github.com/someone/r.git"_s, u"quillmar/move"_s,
                                                      QString(12, u'c'))));
}

// --- The lease of a work tree

TEST_F(MoveExecutionTest, AllocatorFailuresAreSentences)
{
    VerifiedRuntimeHost plain = readyHost(u"box-1"_s);
    EXPECT_EQ(runWithin(service->allocateWorkspace(plain, u"/srv/pool"_s)),
              moves::WorkspaceAllocation::refused(u"box-1 advertises a workspace pool but Quillmar can't reach its "
                                                  u"allocator, so this case wasn't moved. Re-verify the host and try "
                                                  u"again."_s));
    VerifiedRuntimeHost pooled = plain;
    pooled.manifest.capabilities.append(u"burrowkit"_s);
    EXPECT_EQ(runWithin(service->allocateWorkspace(pooled, u"/srv/pool"_s)),
              moves::WorkspaceAllocation::refused(u"That host's workspace allocator didn't run: no claims here"_s));
}

} // namespace
