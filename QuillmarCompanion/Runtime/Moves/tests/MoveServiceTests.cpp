// The move service over a real session manager and store, real workspace folders and git, a
// loopback SSH host, a recording host list, remote-side facts and allocator, and the move
// summaries expiring on the manual clock.

#include "MoveServiceFixture.h"

#include <atomic>
#include <thread>

using namespace quillmar::runtime::movetests;

namespace {

// --- Preflight

TEST_F(MoveServiceTest, APreflightWithoutACaseOrAWorkerStopsAtOnce)
{
    session = WorkSessionID::random();
    MovePreflight unknown = preflight(MoveDestination::mac());
    EXPECT_FALSE(unknown.verdict);
    EXPECT_EQ(unknown.blockingReasons(), QStringList{u"This case has no record on this computer yet."_s});

    session = storeCase({});
    workerOf(WorkSessionID::random(), clock.now());
    MovePreflight workerless = preflight(MoveDestination::mac());
    EXPECT_FALSE(workerless.verdict);
    EXPECT_FALSE(workerless.worker);
    EXPECT_EQ(workerless.blockers, QStringList{u"This case has no worker to move. Start one here first."_s});
    EXPECT_TRUE(hosts->log->isEmpty());
}

TEST_F(MoveServiceTest, TheWorkerWithTheLatestEventMovesTheFirstListedWinningATie)
{
    rememberSetup(session);
    workerOf(session, std::nullopt);
    const Worker timed = workerOf(session, clock.now());
    EXPECT_EQ(preflight(MoveDestination::mac()).worker->id, timed.id);

    workers.clear();
    const Worker first = workerOf(session, clock.now());
    workerOf(session, clock.now());
    workerOf(session, std::nullopt);
    EXPECT_EQ(preflight(MoveDestination::mac()).worker->id, first.id);
}

TEST_F(MoveServiceTest, ThisComputerToThisComputerIsTheSameHostAndNoRegistryIsAskedForItsLease)
{
    rememberSetup(session);
    workerOf(session, clock.now());
    const MovePreflight found = preflight(MoveDestination::mac());
    ASSERT_TRUE(found.verdict);
    ASSERT_EQ(found.verdict->refusals().size(), 1);
    EXPECT_EQ(found.verdict->refusals().first().kind(), moves::MovePrecondition::Kind::sameHost);
    EXPECT_EQ(found.blockingReasons(), QStringList{u"This session is already running there."_s});
    EXPECT_FALSE(found.admittedPlan());
    EXPECT_TRUE(hosts->lookups.isEmpty());
    EXPECT_EQ(found.imageReadiness, RemoteImageReadiness::unknown);
}

TEST_F(MoveServiceTest, WithSandboxesOffALandingHereIsBlockedYetJudged)
{
    // The case's workspace is on a registered host, so moving here is no same-host move.
    hosts->registered = {readyHost(u"box-1"_s)};
    setLease(hostLease(u"box-1"_s, u"/srv/work"_s));
    rememberSetup(session);
    workerOf(session, clock.now());
    facts->sandboxes = false;
    const MovePreflight found = preflight(MoveDestination::mac());
    ASSERT_TRUE(found.verdict);
    EXPECT_TRUE(found.verdict->plan()) << found.blockingReasons().join(u" | ").toStdString();
    EXPECT_FALSE(found.admittedPlan());
    EXPECT_EQ(found.blockers, QStringList{u"This computer can't run a sandboxed worker right now, so there's nowhere "
                                          u"for the case to land. Turn on sandboxed runtimes in Settings and make sure "
                                          u"a container engine is running."_s});

    facts->sandboxes = true;
    const MovePreflight admitted = preflight(MoveDestination::mac());
    ASSERT_TRUE(admitted.admittedPlan());
    EXPECT_EQ(admitted.admittedPlan()->target, u"mac-local"_s);
    EXPECT_EQ(admitted.admittedPlan()->invokedBy, u"mac-window"_s);
}

TEST_F(MoveServiceTest, AHostThatIsNotReadyIsNeverPingedOrProbed)
{
    rememberSetup(session);
    workerOf(session, clock.now());
    VerifiedRuntimeHost failed = readyHost(u"box-1"_s);
    failed.ok = false;
    VerifiedRuntimeHost failing = readyHost(u"box-2"_s);
    failing.failures = {u"docker missing"_s};
    VerifiedRuntimeHost nodeless = readyHost(u"box-3"_s);
    nodeless.manifest.capabilities = {u"terminal"_s};
    for (const VerifiedRuntimeHost& target : {failed, failing, nodeless}) {
        hosts->log->clear();
        const MovePreflight found = preflight(MoveDestination::host(target));
        EXPECT_EQ(*hosts->log, (QStringList{u"runs"_s, u"workspace"_s})) << target.manifest.host.toStdString();
        EXPECT_EQ(found.imageReadiness, RemoteImageReadiness::unknown);
        ASSERT_TRUE(found.verdict);
        const QList<moves::MovePrecondition> refusals = found.verdict->refusals();
        EXPECT_TRUE(std::any_of(refusals.cbegin(), refusals.cend(), [](const moves::MovePrecondition& refusal) {
            return refusal.kind() == moves::MovePrecondition::Kind::targetUnreachable;
        }));
    }
}

TEST_F(MoveServiceTest, AReadyHostIsPingedThenProbedThenAskedForItsImageInThatOrder)
{
    rememberSetup(session);
    const Worker worker = workerOf(session, clock.now());
    queued.insert(worker.id, {u"next"_s});
    MovePreflight found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_EQ(*hosts->log, (QStringList{u"ping box-1"_s, u"publish box-1"_s, u"runs"_s, u"workspace"_s, u"image box-1"_s}));
    EXPECT_EQ(found.imageReadiness, RemoteImageReadiness::current);
    ASSERT_TRUE(found.verdict);
    // The queued prompt is the only thing the rules hold against the move.
    ASSERT_EQ(found.verdict->refusals().size(), 1);
    EXPECT_EQ(found.verdict->refusals().first().kind(), moves::MovePrecondition::Kind::queuedPromptsPending);

    // A host that does not answer the ping is asked nothing more.
    hosts->log->clear();
    hosts->reachable = false;
    queued.clear();
    found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_EQ(*hosts->log, (QStringList{u"ping box-1"_s, u"runs"_s, u"workspace"_s}));
    EXPECT_EQ(found.imageReadiness, RemoteImageReadiness::unknown);
}

TEST_F(MoveServiceTest, TheThreeRuntimeBlockersComeInOrderAfterTheRulesRefusals)
{
    facts->remembers = false;
    facts->sandboxes = false;
    setLease(hostLease(u"gone-host"_s, u"/srv/work"_s));
    workerOf(session, clock.now());
    manager->setSessionStatus(session, WorkSessionStatus::archived, clock.now());
    const MovePreflight found = preflight(MoveDestination::mac());
    const QStringList blockers{
        u"This case doesn't remember a setup Quillmar could start on another host. Run it once from a job or a recipe "
        u"card, then move it."_s,
        u"This computer can't run a sandboxed worker right now, so there's nowhere for the case to land. Turn on "
        u"sandboxed runtimes in Settings and make sure a container engine is running."_s,
        u"This case's workspace is on gone-host, which isn't a registered runtime host on this computer any more \u2014 "
        u"so its work can't be published before moving. Add and verify that host in Runtimes, then move it."_s,
    };
    EXPECT_EQ(found.blockers, blockers);
    ASSERT_TRUE(found.verdict);
    const QList<moves::MovePrecondition> refusals = found.verdict->refusals();
    ASSERT_FALSE(refusals.isEmpty());
    QStringList expected;
    for (const moves::MovePrecondition& refusal : refusals)
        expected.append(refusal.explanation());
    EXPECT_EQ(found.blockingReasons(), expected + blockers);
    EXPECT_EQ(hosts->lookups, QStringList{u"gone-host"_s});
}

// All a work tree leaving this computer lacks is said at once, with its folder: a commit (or
// changes to commit) and an `origin`; and a host that reported a failure, or answered ssh but
// not as a worker's host, says why.
TEST_F(MoveServiceTest, WhatAWorkTreeLacksIsSaidAtOnceWithItsFolder)
{
    rememberSetup(session);
    workerOf(session, clock.now());
    const QString work = service->sessionWorkspace(session)->workFolder();
    QDir().mkpath(work);
    quillmar::tests::testGit(work, {u"init"_s, u"-q"_s});
    facts->workspace.workTreeIsGitRepo = true;
    const QString noCommit = u"This case's repository in "_s + work
                             + u" has no commit yet and nothing to commit, so there is no work to carry. Commit its "
                               u"work there, then move it."_s;
    const QString noOrigin = u"This case's repository in "_s + work
                             + u" has no `origin` to push to. Quillmar moves work as git commits, so add a remote the "
                               u"target host can also reach (git remote add origin <url>), then move it."_s;
    MovePreflight found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_EQ(found.workspaceFolder, work);
    EXPECT_EQ(found.blockers, (QStringList{noCommit, noOrigin}));
    EXPECT_FALSE(found.admittedPlan());

    // Changes to commit are work the move commits itself; an origin is all that is missing.
    makeFile(work + u"/notes.md"_s);
    found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_EQ(found.blockers, QStringList{noOrigin});
    quillmar::tests::testGit(work, {u"remote"_s, u"add"_s, u"origin"_s, u"https://example.com/case.git"_s});
    found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_TRUE(found.blockers.isEmpty()) << found.blockers.join(u" | ").toStdString();

    // A host whose check failed says why in its own words.
    VerifiedRuntimeHost downEngine = readyHost(u"box-2"_s);
    downEngine.ok = false;
    downEngine.failures = {u"docker is installed but its engine doesn't answer, so no worker can run there"_s};
    found = preflight(MoveDestination::host(downEngine));
    EXPECT_EQ(found.blockers, QStringList{u"box-2 can't take a worker now: docker is installed but its engine doesn't "
                                          u"answer, so no worker can run there. Mend that on the host and verify it "
                                          u"again in Runtimes."_s});
}

// A model server the worker could not be given on the host refuses the move before anything
// is stopped, in the words the remote side gives.
TEST_F(MoveServiceTest, AModelServerThatCannotBeForwardedRefusesTheMoveAtOnce)
{
    rememberSetup(session);
    workerOf(session, clock.now());
    const QString problem = u"Its worker would reach its model server at http://127.0.0.1:4321 on this computer "
                            u"through the egress proxy, which isn\u2019t running here."_s;
    facts->modelServerProblem = problem;
    MovePreflight found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_EQ(found.blockers, QStringList{problem});
    EXPECT_FALSE(found.admittedPlan());
    facts->modelServerProblem.reset();
    found = preflight(MoveDestination::host(readyHost(u"box-1"_s)));
    EXPECT_TRUE(found.blockers.isEmpty()) << found.blockers.join(u" | ").toStdString();
    EXPECT_TRUE(found.admittedPlan());
}

TEST(MoveManifest, TheArchitectureTakesTheManifestsNames)
{
    EXPECT_EQ(RuntimeHostManifest::architectureName(u"aarch64"_s), u"arm64"_s);
    EXPECT_EQ(RuntimeHostManifest::architectureName(u"x86_64"_s), u"x86_64"_s);
    EXPECT_EQ(RuntimeHostManifest::architectureName(QString()), u"arm64"_s);
    const RuntimeHostManifest here = MoveService::thisComputerManifest();
    EXPECT_EQ(here.host, u"mac-local"_s);
    EXPECT_FALSE(here.hasBurrowkit());
    EXPECT_FALSE(here.arch.isEmpty());
    EXPECT_NE(here.arch, u"aarch64"_s);
}

// --- Workspace facts and origin

TEST_F(MoveServiceTest, TheFactsReadTheFoldersTopLevelNames)
{
    const QString at = root(session);
    makeFile(at + u"/work/.git/HEAD"_s);
    makeFile(at + u"/work/node_modules/x/index.js"_s);
    makeFile(at + u"/inbox/.DS_Store"_s);
    makeFile(at + u"/inbox/notes.md"_s);
    makeFile(at + u"/inbox/_session.json"_s);
    makeFile(at + u"/outbox/report.pdf"_s);
    makeFile(at + u"/brief/AGENTS.md"_s);
    WorkspaceFacts facts = runWithin(service->localWorkspaceFacts(session));
    EXPECT_TRUE(facts.workTreeIsGitRepo);
    EXPECT_FALSE(facts.workTreeHasDurableFiles);
    EXPECT_EQ(facts.inboxFiles, (QList<QString>{u"_session.json"_s, u"notes.md"_s}));
    EXPECT_EQ(facts.outboxFiles, QList<QString>{u"report.pdf"_s});
    EXPECT_TRUE(facts.hasSessionManifest);
    EXPECT_FALSE(facts.hasPlanManifest);
    EXPECT_TRUE(facts.hasBrief);
    EXPECT_FALSE(facts.hasStagedMemory);

    // Any other entry is durable, a hidden one too.
    makeFile(at + u"/work/.env"_s);
    EXPECT_TRUE(MoveService::workspaceFactsAt(at).workTreeHasDurableFiles);

    // Without Application Support there is no workspace and nothing to read.
    service->ports().applicationSupport.clear();
    EXPECT_FALSE(service->sessionWorkspace(session));
    EXPECT_EQ(runWithin(service->localWorkspaceFacts(session)), WorkspaceFacts{});
}

TEST_F(MoveServiceTest, TheLocalOriginComesFromGitWithoutItsCredentials)
{
    const QString work = service->sessionWorkspace(session)->workFolder();
    QDir().mkpath(work);
    quillmar::tests::testGit(work, {u"init"_s, u"-q"_s});
    const WorkspaceLease local = WorkspaceLease::local(session);
    EXPECT_EQ(runWithin(service->caseOriginURL(session, local)), std::nullopt);
    quillmar::tests::testGit(work, {u"remote"_s, u"add"_s, u"origin"_s, u"https://me:s3cret@example.com/case.git"_s});
    EXPECT_EQ(runWithin(service->caseOriginURL(session, local)), u"https://example.com/case.git"_s);
}

TEST(MoveOrigin, CredentialsAreCutFromAnOriginURL)
{
    const struct {
        QString url;
        QString kept;
    } cases[] = {
        {u"https://me:tok@example.com/a.git"_s, u"https://example.com/a.git"_s},
        {u"https://ghp_token@example.com/a.git"_s, u"https://example.com/a.git"_s},
        {u"ssh://git:pw@example.com/a.git"_s, u"ssh://git@example.com/a.git"_s},
        {u"ssh://git@example.com/a.git"_s, u"ssh://git@example.com/a.git"_s},
        {u"git@example.com:team/a.git"_s, u"git@example.com:team/a.git"_s},
        {u"https://example.com/a@b.git"_s, u"https://example.com/a@b.git"_s},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(MoveService::withoutCredentials(entry.url), entry.kept) << entry.url.toStdString();
}

TEST_F(MoveServiceTest, AnOriginReplyOfSeveralLinesOrAFailureIsNoOrigin)
{
    const struct {
        std::optional<qint32> exitCode; // none: the run fails
        QString out;
        std::optional<QString> origin;
    } cases[] = {
        {0, u"  https://example.com/a.git\n"_s, u"https://example.com/a.git"_s},
        {0, u""_s, u""_s},
        {0, u"https://example.com/a.git\nhttps://example.com/b.git\n"_s, std::nullopt},
        {1, u"https://example.com/a.git"_s, std::nullopt},
        {std::nullopt, u""_s, std::nullopt},
    };
    QDir().mkpath(service->sessionWorkspace(session)->workFolder());
    for (const auto& entry : cases) {
        service->ports().runner = process::CommandRunner(process::CommandRunner::RunFunction(
            [&entry](QString, QStringList, double timeout, async::CancellationToken) {
                EXPECT_EQ(timeout, MoveService::kOriginTimeout);
                return answer(entry.exitCode, entry.out);
            }));
        EXPECT_EQ(runWithin(service->caseOriginURL(session, WorkspaceLease::local(session))), entry.origin)
            << entry.out.toStdString();
    }
}

TEST_F(MoveServiceTest, TheRemoteOriginIsReadOverSSHWithThePathAsOneLiteralWord)
{
    // A lease without a work-tree path asks nothing.
    int runs = 0;
    service->ports().runner = process::CommandRunner(
        process::CommandRunner::RunFunction([&runs](QString, QStringList, double, async::CancellationToken) {
            ++runs;
            return answer(0, QString());
        }));
    hosts->registered = {readyHost(u"box-1"_s)};
    EXPECT_EQ(runWithin(service->workspaceOriginURL(session, hostLease(u"box-1"_s))), std::nullopt);
    EXPECT_EQ(runWithin(service->workspaceOriginURL(session, hostLease(u"gone"_s, u"/srv"_s))), std::nullopt);
    EXPECT_EQ(runs, 0);

    const QString home = folder.filePath(u"home"_s);
    QDir().mkpath(home);
    quillmar::tests::LoopbackSshd sshd(home);
    if (!sshd.started())
        GTEST_SKIP() << sshd.problem().toStdString();
    const QString tree = home + u"/it's $(touch pwned) `touch pwned2`"_s;
    QDir().mkpath(tree);
    quillmar::tests::testGit(tree, {u"init"_s, u"-q"_s});
    quillmar::tests::testGit(tree, {u"remote"_s, u"add"_s, u"origin"_s, u"https://example.com/moved.git"_s});
    VerifiedRuntimeHost host = readyHost(u"box-1"_s);
    host.user = sshd.user();
    host.port = sshd.port();
    host.identityFile = sshd.identityFile();
    hosts->registered = {host};
    service->ports().runner = process::CommandRunner::live();
    service->ports().sshProgram = sshd.ssh();
    EXPECT_EQ(runWithin(service->workspaceOriginURL(session, hostLease(u"box-1"_s, tree)), std::chrono::seconds(40)),
              u"https://example.com/moved.git"_s);
    EXPECT_FALSE(QFile::exists(home + u"/pwned"_s));
    EXPECT_FALSE(QFile::exists(home + u"/pwned2"_s));
}

TEST_F(MoveServiceTest, TheContinuitySourceCarriesTheStoredConversationElseTheOneInMemory)
{
    rememberSetup(session, u"Fix the login page"_s);
    manager->createTask(WorkTaskID::random(), session, std::nullopt, u"Root"_s, std::nullopt, {}, std::nullopt,
                        WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, clock.now());
    const WorkerID worker = WorkerID::random();
    auto message = [&](ChatMessage::Body body, std::optional<ChatMessage::Portability> portability, int second) {
        ChatMessage made;
        made.id = QUuid::createUuid();
        made.conversationID = worker.rawValue();
        made.author = second % 2 ? ChatMessage::Author::worker(worker) : ChatMessage::Author::user(DeviceID::random());
        made.body = std::move(body);
        made.sentAt = Date::fromUnixSeconds(1'700'000'000 + second);
        made.portability = portability;
        return made;
    };
    chat.insert(worker, {message(ChatMessage::Body::text(u"from memory"_s), std::nullopt, 0)});
    std::optional<sessions::SessionContextSource> source =
        runWithin(service->continuitySource(session, worker, u"mac-local"_s, u"box-1"_s, std::nullopt));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->goal, u"Fix the login page"_s);
    ASSERT_EQ(source->transcript.size(), 1);
    EXPECT_EQ(source->transcript.first().text, u"from memory"_s);
    ASSERT_EQ(source->openTasks.size(), 1);
    EXPECT_EQ(source->openTasks.first().status, u"running"_s);

    manager->recordMessage(message(ChatMessage::Body::text(u" kept here "_s), ChatMessage::Portability::localOnly, 1),
                           session, worker);
    manager->recordMessage(message(ChatMessage::Body::imageReference(u"shot.png"_s), std::nullopt, 2), session, worker);
    manager->recordMessage(message(ChatMessage::Body::text(u"   "_s), std::nullopt, 4), session, worker);
    manager->recordMessage(message(ChatMessage::Body::text(u"travels"_s), std::nullopt, 6), session, worker);
    source = runWithin(service->continuitySource(session, worker, u"mac-local"_s, u"box-1"_s, u"quillmar/move"_s));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->transcript.size(), 2);
    EXPECT_EQ(source->transcript.at(0).text, u"kept here"_s);
    EXPECT_FALSE(source->transcript.at(0).isPortable);
    EXPECT_EQ(source->transcript.at(0).speaker, sessions::SessionContextSource::Turn::Speaker::agent);
    EXPECT_EQ(source->transcript.at(1).text, u"travels"_s);
    EXPECT_TRUE(source->transcript.at(1).isPortable);
    EXPECT_EQ(source->workBranch, u"quillmar/move"_s);
}

// --- Move records

TEST_F(MoveServiceTest, TheSummaryNamesTheTargetAndTheFirstTwentyShips)
{
    const MoveSummary here = service->moveSummary(plan(3, true), MoveDestination::mac(), RemoteImageReadiness::unknown,
                                                  MoveStage::prepare, 0, std::nullopt);
    EXPECT_EQ(here.targetHostID, u"mac-local"_s);
    EXPECT_EQ(here.targetHostName, u"This computer"_s);
    EXPECT_EQ(here.capabilities, (QList<QString>{u"terminal"_s, u"git"_s, u"node"_s}));
    EXPECT_TRUE(here.ships.isEmpty());
    EXPECT_EQ(here.workspaceTransport, u"as a git branch"_s);
    EXPECT_EQ(here.branch, u"quillmar/move"_s);
    EXPECT_EQ(here.imageReadiness, MoveImageReadiness::unknown);
    EXPECT_EQ(here.totalSteps, 6);
    EXPECT_TRUE(here.carriesConversation);
    EXPECT_FALSE(here.turnsKeptLocal);

    service->setKeptLocalTurns(session, 4);
    const MoveSummary there = service->moveSummary(plan(25, false), MoveDestination::host(readyHost(u"box-1"_s)),
                                                   RemoteImageReadiness::stale, MoveStage::freeze, 2, std::nullopt);
    EXPECT_EQ(there.targetHostName, u"box-1"_s);
    ASSERT_EQ(there.ships.size(), 20);
    EXPECT_EQ(there.ships.first().name, u"note-0.md"_s);
    EXPECT_EQ(there.ships.first().channel, u"your documents"_s);
    EXPECT_EQ(there.ships.last().name, u"note-19.md"_s);
    EXPECT_EQ(there.workspaceTransport, u"as files"_s);
    EXPECT_FALSE(there.branch);
    EXPECT_EQ(there.imageReadiness, MoveImageReadiness::stale);
    EXPECT_EQ(there.turnsKeptLocal, 4);
}

TEST_F(MoveServiceTest, AFinishedSummaryExpiresAfterNinetySecondsUnlessANewerMoveReplacedIt)
{
    const moves::MovePlan moving = plan(0, false);
    const MoveDestination target = MoveDestination::host(readyHost(u"box-1"_s));
    service->setKeptLocalTurns(session, 2);
    runWithin(service->setMoveSummary(
        service->moveSummary(moving, target, RemoteImageReadiness::current, MoveStage::moved, 6, std::nullopt), session));
    EXPECT_EQ(broadcasts, 1);
    clock.advance(std::chrono::seconds(89));
    QCoreApplication::processEvents();
    EXPECT_TRUE(service->moveSummaries().contains(session));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !service->moveSummaries().contains(session); }));
    EXPECT_FALSE(service->keptLocalTurns().contains(session));
    EXPECT_EQ(broadcasts, 2);

    // Refused, then a newer move at its first step: the expiry leaves the newer one alone.
    runWithin(service->setMoveSummary(
        service->moveSummary(moving, target, RemoteImageReadiness::current, MoveStage::refused, 0, u"no"_s), session));
    service->recordProgress(moving, target, RemoteImageReadiness::current, moves::MoveStep::freeze, 1);
    ASSERT_TRUE(waitUntil([&] { return service->moveSummaries().value(session).stage == MoveStage::freeze; }));
    const int before = broadcasts;
    clock.advance(std::chrono::seconds(91));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(service->moveSummaries().value(session).stage, MoveStage::freeze);
    EXPECT_EQ(broadcasts, before);

    // A move that ended without its final summary is closed as refused.
    service->closeStrandedMove(moving, target, RemoteImageReadiness::current);
    ASSERT_TRUE(waitUntil([&] { return service->moveSummaries().value(session).isFinished(); }));
    EXPECT_EQ(service->moveSummaries().value(session).refusal, u"The move stopped unexpectedly."_s);
}

TEST_F(MoveServiceTest, TheMoveNoteGoesOnTheFirstRootTaskOnlyAndNeverOverAnotherError)
{
    const WorkTaskID first = WorkTaskID::random();
    const WorkTaskID second = WorkTaskID::random();
    manager->createTask(first, session, std::nullopt, u"One"_s, std::nullopt, {}, std::nullopt, WorkTaskStatus::running,
                        std::nullopt, std::nullopt, std::nullopt, clock.now());
    clock.advanceSeconds(1);
    manager->createTask(second, session, std::nullopt, u"Two"_s, std::nullopt, {}, std::nullopt,
                        WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, clock.now());
    manager->setTaskStatus(second, WorkTaskStatus::running, u"Move \u2014 old"_s, clock.now());
    auto errorOf = [&](const WorkTaskID& id) {
        for (const WorkTask& task : manager->sessionTasks(session)) {
            if (task.id == id)
                return task.error;
        }
        return std::optional<QString>(u"missing"_s);
    };
    auto note = [&](std::optional<QString> text) { return runWithin(service->setMoveNote(text, session, clock.now())); };

    EXPECT_TRUE(note(u"moved to box-1"_s));
    EXPECT_EQ(errorOf(first), u"Move \u2014 moved to box-1"_s);
    EXPECT_EQ(errorOf(second), u"Move \u2014 old"_s);
    EXPECT_FALSE(note(u"moved to box-1"_s));
    EXPECT_TRUE(note(std::nullopt));
    EXPECT_EQ(errorOf(first), std::nullopt);
    EXPECT_FALSE(note(std::nullopt));

    manager->setTaskStatus(first, WorkTaskStatus::running, u"Tests failed"_s, clock.now());
    EXPECT_FALSE(note(u"moved"_s));
    EXPECT_FALSE(note(std::nullopt));
    EXPECT_EQ(errorOf(first), u"Tests failed"_s);
}

TEST_F(MoveServiceTest, TheContinuityNotesLandInTheBriefFolderAndNeverThroughALink)
{
    rememberSetup(session, u"Ship the report"_s);
    const QString at = root(session);
    std::optional<moves::ShipItem> item = runWithin(service->stageContinuity(plan(0, false)));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, u"brief/CONTINUITY.md"_s);
    EXPECT_EQ(item->kind, moves::ShipItem::Kind::continuity);
    QFile notes(at + u"/brief/CONTINUITY.md"_s);
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_TRUE(notes.readAll().contains("Ship the report"));
    EXPECT_TRUE(statusLines.isEmpty());

    // A worker planted a link at the file, then at the folder: the targets stay as they were.
    const QString outside = folder.filePath(u"outside.txt"_s);
    makeFile(outside, "mine");
    QFile::remove(at + u"/brief/CONTINUITY.md"_s);
    ASSERT_TRUE(QFile::link(outside, at + u"/brief/CONTINUITY.md"_s));
    EXPECT_FALSE(runWithin(service->stageContinuity(plan(0, false))));
    QDir(at + u"/brief"_s).removeRecursively();
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, at + u"/brief"_s));
    EXPECT_FALSE(runWithin(service->stageContinuity(plan(0, false))));
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
    EXPECT_FALSE(QFile::exists(elsewhere + u"/CONTINUITY.md"_s));
    const QString line = u"Couldn't write this case's continuity notes; box-1 will resume without them."_s;
    EXPECT_EQ(statusLines, (QStringList{line, line}));
}

TEST_F(MoveServiceTest, OneMoveOfACaseIsInFlightAtATime)
{
    EXPECT_TRUE(service->beginMove(session));
    EXPECT_FALSE(service->beginMove(session));
    service->endMove(session);
    EXPECT_TRUE(service->beginMove(session));
    EXPECT_TRUE(service->movesInFlight().contains(session));
}

// --- Lease record and return

TEST_F(MoveServiceTest, ALeaseRecordWritesItsKeysAndRemovesTheStaleOnes)
{
    WorkspaceLease leased = hostLease(u"box-1"_s, u"/srv/work/case"_s);
    leased.realization = WorkspaceRealization::burrowkit(u"lease-7"_s);
    leased.repo = u"/srv/repo"_s;
    leased.branch = u"quillmar/case"_s;
    service->recordWorkspaceLease(leased);
    EXPECT_EQ(service->workspaceLease(session), leased);

    WorkspaceLease tree = hostLease(u"box-1"_s, u"/srv/work/case"_s);
    tree.realization = WorkspaceRealization::gitWorktree();
    tree.branch = u""_s;
    service->recordWorkspaceLease(tree);
    const StringMap metadata = manager->session(session)->metadata.value_or(StringMap());
    EXPECT_EQ(metadata.value(u"workspace.realization"_s), u"gitWorktree"_s);
    EXPECT_FALSE(metadata.contains(u"workspace.realization.leaseID"_s));
    EXPECT_FALSE(metadata.contains(u"workspace.branch"_s));
    EXPECT_FALSE(metadata.contains(u"workspace.repo"_s));

    EXPECT_EQ(service->recordWorkspaceLease(WorkspaceLease::local(session)), std::nullopt);
    for (const QString& key : WorkspaceLease::metadataKeys())
        EXPECT_FALSE(manager->session(session)->metadata.value_or(StringMap()).contains(key)) << key.toStdString();

    // A record that cannot be stored says why, so a move never ends over the old one.
    EXPECT_EQ(service->recordWorkspaceLease(WorkspaceLease::local(WorkSessionID::random())),
              u"the session store has no record of this session."_s);
    service->ports().sessions = [] { return std::shared_ptr<sessions::SessionManager>(); };
    EXPECT_EQ(service->recordWorkspaceLease(leased), u"the session store isn't open."_s);
}

TEST_F(MoveServiceTest, AnotherWriterOfTheLeaseKeysNeverLandsBetweenThem)
{
    WorkspaceLease mine = hostLease(u"box-1"_s, u"/srv/one"_s);
    mine.realization = WorkspaceRealization::burrowkit(u"lease-1"_s);
    mine.branch = u"one"_s;
    WorkspaceLease theirs = hostLease(u"box-2"_s, u"/srv/two"_s);
    theirs.realization = WorkspaceRealization::gitWorktree();
    theirs.repo = u"/srv/repo"_s;
    std::atomic<bool> done = false;
    std::atomic<int> mixed = 0;
    std::thread reader([&] {
        while (!done) {
            const WorkspaceLease seen = WorkspaceLease::fromVariables(session, manager->session(session)->metadata);
            if (seen != mine && seen != theirs && !seen.isLocalDefault())
                ++mixed;
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            MoveService::writeLeaseRecord(*manager, theirs, clock.now());
    });
    for (int i = 0; i < 2000; ++i)
        MoveService::writeLeaseRecord(*manager, mine, clock.now());
    writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    const WorkspaceLease last = service->workspaceLease(session);
    EXPECT_TRUE(last == mine || last == theirs);
}

TEST_F(MoveServiceTest, ALeasedTreeGoesBackToItsAllocatorOrStaysHeldWithItsSentence)
{
    WorkspaceLease leased = hostLease(u"box-1"_s, u"/srv/work/case"_s);
    leased.realization = WorkspaceRealization::burrowkit(u"lease-7"_s);
    EXPECT_EQ(runWithin(service->returnLeaseAfterMove(hostLease(u"box-1"_s, u"/srv"_s))), std::nullopt);

    WorkspaceLease pathless = leased;
    pathless.worktreePath = u""_s;
    EXPECT_EQ(runWithin(service->returnLeaseAfterMove(pathless)),
              u"The workspace lease lease-7 has no recorded path, so it stays held on box-1 until someone returns it "
              u"there."_s);
    EXPECT_EQ(runWithin(service->returnLeaseAfterMove(leased)),
              u"box-1 is no longer a registered runtime host, so the workspace it holds (lease-7) stays leased until "
              u"someone returns it there."_s);
    EXPECT_TRUE(allocator->released.isEmpty());

    hosts->registered = {readyHost(u"box-1"_s)};
    service->recordWorkspaceLease(leased);
    allocator->failure = WorkspaceAllocatorError::allocatorUnavailable(u"ssh: connection refused"_s);
    const QString held = u"box-1 didn't take the workspace this move had leased (lease-7) back, so that work tree "
                         u"stays held at /srv/work/case until someone returns it."_s;
    EXPECT_EQ(runWithin(service->releaseWorkspaceLease(session, u"deleted"_s)), held);
    EXPECT_EQ(statusLines, QStringList{held});
    EXPECT_EQ(service->workspaceLease(session), leased);

    // Handed back, or already another holder's: the case's lease becomes the local one.
    for (const std::optional<WorkspaceAllocatorError>& failure :
         {std::optional<WorkspaceAllocatorError>(), std::optional(WorkspaceAllocatorError::claimSuperseded(u"lease-7"_s))}) {
        service->recordWorkspaceLease(leased);
        allocator->failure = failure;
        allocator->released.clear();
        EXPECT_EQ(runWithin(service->releaseWorkspaceLease(session, u"deleted"_s)), std::nullopt);
        ASSERT_EQ(allocator->released.size(), 1);
        EXPECT_EQ(allocator->released.first(),
                  (WorkspaceClaim{u"/srv/work/case"_s, u"lease-7"_s, u"quillmar"_s, std::nullopt}));
        EXPECT_TRUE(service->workspaceLease(session).isLocalDefault());
    }

    // A host that offers no allocator.
    allocator = nullptr;
    EXPECT_EQ(runWithin(service->returnLeasedWorkspace(readyHost(u"box-1"_s),
                                                       WorkspaceClaim{u"/srv/t"_s, u"lease-8"_s, u"quillmar"_s, {}})),
              u"Quillmar couldn't reach box-1's workspace allocator to hand the workspace it had leased (lease-8) back, "
              u"so that work tree stays held at /srv/t until someone returns it."_s);
}

} // namespace
