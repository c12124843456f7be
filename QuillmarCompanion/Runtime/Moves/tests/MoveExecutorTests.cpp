// The move executor over real git on both sides, a bare origin, real scp and a loopback SSH
// host whose folders lie in the test's temporary folder, with recording effects.

#include "MoveServiceFixture.h"

#include "QuillmarCompanion/Runtime/Moves/MoveExecutor.h"

#include "QuillmarCore/Sessions/SessionContextAssembler.h"
#include "QuillmarCore/tests/support/LoopbackGitHost.h"
#include "QuillmarCore/Workspaces/RemoteMounts.h"

#include "RecordChecks.h"

using namespace quillmar::runtime::movetests;
using quillmar::tests::checkFieldChanges;
using quillmar::tests::testGit;

namespace {

using Reason = std::optional<QString>;

process::CommandResult result(int exitCode, QString out, QString err = {})
{
    process::CommandResult made;
    made.exitCode = exitCode;
    made.stdout = std::move(out);
    made.stderr = std::move(err);
    return made;
}

TEST(MoveExecutorWording, OutcomesDetailsHomesAndOrigins)
{
    const QString what = u"push the lease branch"_s;
    EXPECT_EQ(MoveExecutor::failed(what, MoveExecutor::RunFailure::connection),
              u"Couldn't push the lease branch \u2014 the connection to that host failed."_s);
    EXPECT_EQ(MoveExecutor::failed(what, MoveExecutor::RunFailure::git),
              u"Couldn't push the lease branch \u2014 git wouldn't run."_s);
    EXPECT_EQ(MoveExecutor::failed(what, MoveExecutor::RunFailure::address),
              u"Couldn't push the lease branch \u2014 that host's address isn't usable."_s);
    EXPECT_EQ(MoveExecutor::failed(what, MoveExecutor::RunFailure::scp),
              u"Couldn't push the lease branch \u2014 scp wouldn't run."_s);

    const QString token = u"github_pat_"_s + QString(30, u'A');
    const QString thousand = QString(700, u'a') + QString(300, u'z');
    struct Case {
        process::CommandResult result;
        Reason answer;
    };
    const QList<Case> cases{
        {result(0, u"fine"_s, u"warning"_s), std::nullopt},
        {result(1, u"from stdout\n"_s), u"Couldn't push the lease branch: from stdout"_s},
        // White space only is still standard error: the detail is empty.
        {result(1, u"ignored"_s, u" \n\t "_s), u"Couldn't push the lease branch: "_s},
        {result(128, {}, thousand), u"Couldn't push the lease branch: "_s + QString(300, u'z')},
        {result(1, {}, u"fatal:\u001b[31m bad\u0007\nline two"_s), u"Couldn't push the lease branch: fatal:[31m bad line two"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoveExecutor::judged(what, c.result), c.answer) << c.result.stderr.left(40).toStdString();
    // A long engine error is cut before a whole word, never inside one.
    const QString engine =
        u"DEPRECATED: The legacy builder is deprecated and will be removed in a future release.\n"
        u"            Install the buildx component to build images with BuildKit:\n"
        u"            https://docs.docker.com/go/buildx/\n\n"
        u"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n"_s;
    const QString engineDetail = MoveExecutor::detail(result(1, {}, engine));
    EXPECT_TRUE(engineDetail.startsWith(u"\u2026The legacy builder"_s)) << engineDetail.toStdString();
    EXPECT_TRUE(engineDetail.endsWith(u"Is the docker daemon running?"_s)) << engineDetail.toStdString();
    EXPECT_LE(engineDetail.size(), 301);
    const QString redacted = MoveExecutor::judged(what, result(1, {}, u"denied for "_s + token)).value();
    EXPECT_FALSE(redacted.contains(token)) << redacted.toStdString();

    EXPECT_EQ(MoveExecutor::homeFromOutput(u"Welcome to the box\n\n/home/me\n"_s), u"/home/me"_s);
    EXPECT_EQ(MoveExecutor::homeFromOutput(u"/home/me\nrelative/last"_s), std::nullopt);
    EXPECT_EQ(MoveExecutor::homeFromOutput(u" \n"_s), std::nullopt);

    EXPECT_EQ(MoveExecutor::usableOrigin(u""_s), std::nullopt);
    EXPECT_EQ(MoveExecutor::usableOrigin(u"-uX"_s), std::nullopt);
    EXPECT_EQ(MoveExecutor::usableOrigin(u"https://h/r.git\n--upload-pack=x"_s), std::nullopt);
    EXPECT_EQ(MoveExecutor::usableOrigin(u" https://u:t@h/r.git\n"_s), u"https://h/r.git"_s);
    EXPECT_EQ(MoveExecutor::usableOrigin(u"git@h:r.git"_s), u"git@h:r.git"_s);
}

// A destination has no JSON form, but its variant member reads to the coding as that of a
// payload enumeration: the record checks see it through a holder of its equality and hash.
struct HeldDestination {
    MoveDestination destination;
    friend bool operator==(const HeldDestination&, const HeldDestination&) = default;
    friend size_t qHash(const HeldDestination& held, size_t seed = 0) { return qHash(held.destination, seed); }
};

TEST(MoveExecutorWording, DestinationsCompareByEveryFieldOfTheHost)
{
    VerifiedRuntimeHost one = readyHost(u"box-1"_s);
    VerifiedRuntimeHost later = one;
    later.verifiedAt = Date::fromUnixSeconds(1'700'000'000);
    EXPECT_EQ(MoveDestination::mac(), MoveDestination::mac());
    checkFieldChanges<HeldDestination>({MoveDestination::host(one)}, {
        {"this computer", [](HeldDestination& d) { d.destination = MoveDestination::mac(); }},
        {"host's verifiedAt", [later](HeldDestination& d) { d.destination = MoveDestination::host(later); }},
    });
    EXPECT_EQ(MoveDestination::mac().id(), u"mac-local"_s);
    EXPECT_EQ(MoveDestination::host(one).id(), u"box-1"_s);
    EXPECT_EQ(MoveDestination::host(one).manifest(), one.manifest);
    EXPECT_FALSE(MoveDestination::thisMacArchitecture().isEmpty());
    EXPECT_EQ(MoveDestination::mac().manifest().host, RuntimeHostManifest::thisMacHost);
}

// A real workspace here, a bare origin, and (when sshd runs) the loopback host whose work and
// product folders lie in the test's folder.
class MoveExecutorTest : public ::testing::Test {
protected:
    MoveExecutorTest()
    {
        qputenv("GIT_AUTHOR_NAME", "Tester");
        qputenv("GIT_AUTHOR_EMAIL", "tester@example.com");
        qputenv("GIT_COMMITTER_NAME", "Tester");
        qputenv("GIT_COMMITTER_EMAIL", "tester@example.com");
        qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
        QDir().mkpath(origin);
        testGit(origin, {u"init"_s, u"-q"_s, u"--bare"_s});
        QDir().mkpath(here.workFolder());
        testGit(here.workFolder(), {u"init"_s, u"-q"_s});
        makeFile(here.workFolder() + u"/README.md"_s, "hello\n");
        testGit(here.workFolder(), {u"add"_s, u"-A"_s});
        testGit(here.workFolder(), {u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s});
        testGit(here.workFolder(), {u"remote"_s, u"add"_s, u"origin"_s, origin});
        QDir().mkpath(home);
    }

    // Starts the loopback host; false (and the test skipped by the caller) without sshd.
    bool startHost()
    {
        sshd = std::make_unique<quillmar::tests::LoopbackSshd>(home);
        if (!sshd->started())
            return false;
        host = readyHost(u"box-1"_s);
        host.user = sshd->user();
        host.port = sshd->port();
        host.identityFile = sshd->identityFile();
        host.workDir = folder.filePath(u"host/work"_s);
        host.quillmarDir = folder.filePath(u"host/quillmar"_s);
        return true;
    }

    MoveExecutor::Programs programs()
    {
        MoveExecutor::Programs made;
        made.runner = process::CommandRunner(process::CommandRunner::OptionsRunFunction(
            [this](QString program, QStringList arguments, double limit, process::CommandOptions options,
                   async::CancellationToken token) {
                runs.append(QFileInfo(program).fileName() + u' ' + arguments.last());
                commandLines.append(arguments.join(u' '));
                if (failStatus && arguments.last() == u"--porcelain"_s) {
                    return []() -> QCoro::Task<process::CommandResult> {
                        co_return result(128, {}, u"fatal: not a git repository"_s);
                    }();
                }
                return process::CommandRunner::live().run(program, arguments, limit, options, token);
            }));
        if (sshd) {
            made.ssh = sshd->ssh();
            made.scp = sshd->scp();
        }
        made.sshWords = [this](const VerifiedRuntimeHost& target, const QString& command) {
            return RuntimeHostRegistry::sshWords(target, command, folder.path());
        };
        made.home = folder.path();
        return made;
    }

    MoveEffects effects()
    {
        MoveEffects made;
        made.ensureRemoteImage = [this](WorkSessionID, VerifiedRuntimeHost target,
                                        MoveEffects::Detail detail) -> QCoro::Task<std::optional<QString>> {
            log.append(u"image "_s + target.manifest.host);
            detail(u"pulling"_s);
            co_return std::optional<QString>(imageFailure);
        };
        made.freezeInstance = [this](WorkerID) -> QCoro::Task<void> {
            log.append(u"freeze"_s);
            co_return;
        };
        made.rebindWorker = [this](WorkerID, QString target) -> QCoro::Task<bool> {
            log.append(u"rebind "_s + target);
            co_return rebinds;
        };
        made.spawnOnTarget = [this](WorkerID, MoveDestination destination, QList<MountSpec> given,
                                    std::optional<QString> prompt) -> QCoro::Task<std::optional<QString>> {
            log.append(u"spawn "_s + destination.id() + (prompt ? u" prompted"_s : QString()));
            mounts = given;
            co_return std::optional<QString>(spawnFailure);
        };
        made.stageContinuity = [this](moves::MovePlan) -> QCoro::Task<std::optional<moves::ShipItem>> {
            log.append(u"stage"_s);
            co_return std::optional<moves::ShipItem>(continuity);
        };
        made.allocateWorkspace = [this](VerifiedRuntimeHost, moves::MovePlan,
                                        QString pool) -> QCoro::Task<moves::WorkspaceAllocation> {
            log.append(u"allocate "_s + pool);
            co_return moves::WorkspaceAllocation(allocation);
        };
        made.releaseWorkspace = [this](VerifiedRuntimeHost, WorkspaceClaim claim) -> QCoro::Task<std::optional<QString>> {
            log.append(u"return "_s + claim.leaseID);
            co_return std::nullopt;
        };
        made.journal = [this](WorkerID, QString summary, std::optional<QString> detail) {
            log.append(u"journal "_s + summary + u" | "_s + detail.value_or(QString()));
        };
        made.writeLease = [this](WorkspaceLease lease) -> std::optional<QString> {
            log.append(u"lease "_s + lease.host + u' ' + rawValue(lease.realization.kind()) + u' '
                       + lease.realization.leaseID().value_or(u"-"_s) + u' ' + lease.worktreePath.value_or(u"-"_s)
                       + u' ' + lease.branch.value_or(u"-"_s));
            return leaseFailure;
        };
        made.sourceWorkspace = [this](WorkSessionID) -> std::optional<workspaces::SessionWorkspace> {
            if (!hasWorkspace)
                return std::nullopt;
            return here;
        };
        if (channel) {
            made.publishOverChannel = [this](WorkerID, moves::MoveOrigin, QString branch,
                                             QString message) -> QCoro::Task<MovePublishResult> {
                log.append(u"publish "_s + branch + u" | "_s + message);
                co_return MovePublishResult(published);
            };
        }
        return made;
    }

    moves::MovePlan plan(moves::RepoTransport repo, QList<moves::ShipItem> ships = {}) const
    {
        moves::MovePlan made;
        made.sessionID = sessionID;
        made.workerID = workerID;
        made.source = u"mac-local"_s;
        made.target = u"box-1"_s;
        made.invokedBy = u"client"_s;
        made.materialization.sessionID = sessionID;
        made.materialization.sourceHost = u"mac-local"_s;
        made.materialization.targetHost = u"box-1"_s;
        made.materialization.repo = std::move(repo);
        made.materialization.ships = std::move(ships);
        made.steps = moves::MoveContract::steps();
        return made;
    }
    static moves::RepoTransport git(moves::RepoTransport::CloneMethod method = moves::RepoTransport::CloneMethod::clone)
    {
        return moves::RepoTransport::gitTransport(u"quillmar/move-1"_s, method);
    }

    // An executor with its run context: towards `destination`, from this computer unless
    // `source` is given.
    std::unique_ptr<MoveExecutor> executor(const moves::MovePlan& moving, MoveDestination destination,
                                           std::optional<VerifiedRuntimeHost> source = std::nullopt,
                                           WorkspaceLease lease = {})
    {
        auto made = std::make_unique<MoveExecutor>(effects(), programs());
        if (lease.sessionID.rawValue().isNull())
            lease = WorkspaceLease::local(sessionID);
        auto begun = runWithin(made->begin(moving, std::move(destination), std::move(source), lease, channelOrigin),
                               std::chrono::seconds(40));
        EXPECT_TRUE(std::holds_alternative<MoveRunContext>(begun));
        if (auto* context = std::get_if<MoveRunContext>(&begun))
            made->adopt(*context);
        return made;
    }
    QString targetRoot() const { return host.workDir + u'/' + sessionID.description(); }

    static void makeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QString originHead(const QString& branch = u"quillmar/move-1"_s) const
    {
        return testGit(origin, {u"log"_s, u"-1"_s, u"--format=%s"_s, branch});
    }

    QTemporaryDir folder;
    WorkSessionID sessionID = WorkSessionID::random();
    WorkerID workerID = WorkerID::random();
    QString origin = folder.filePath(u"origin.git"_s);
    QString home = folder.filePath(u"login-home"_s);
    workspaces::SessionWorkspace here{sessionID, folder.filePath(u"here/case"_s)};
    std::unique_ptr<quillmar::tests::LoopbackSshd> sshd;
    VerifiedRuntimeHost host;

    // What the effects answer (copied out: a task moves from an lvalue it is given), and what
    // they were asked.
    bool hasWorkspace = true;
    bool failStatus = false;
    bool channel = false;
    bool rebinds = true;
    std::optional<QString> imageFailure;
    std::optional<QString> spawnFailure;
    std::optional<QString> leaseFailure;
    std::optional<moves::ShipItem> continuity;
    std::optional<moves::MoveOrigin> channelOrigin;
    MovePublishResult published = u"abc1234"_s;
    moves::WorkspaceAllocation allocation = moves::WorkspaceAllocation::refused(u"the pool is full"_s);
    QList<MountSpec> mounts;
    QStringList log;
    QStringList runs;
    QStringList commandLines;
};

// --- Starting a run and the prepare step.

TEST_F(MoveExecutorTest, TheTargetRootFollowsTheWorkFolderAndTheHostsHome)
{
    if (!startHost())
        GTEST_SKIP() << sshd->problem().toStdString();
    const QString uuid = sessionID.description();
    struct Case {
        const char* name;
        QString workDir;
        QString user;
        QString root;
    };
    const QList<Case> cases{
        {"absolute", u"/srv/cases"_s, host.user, u"/srv/cases/"_s + uuid},
        {"empty, with the loopback home", {}, host.user, home + u"/quillmar/work/"_s + uuid},
        {"relative, with the loopback home", u"rel/work"_s, host.user, home + u"/rel/work/"_s + uuid},
        {"failed lookup", {}, u"me;true"_s, u"quillmar/work/"_s + uuid},
    };
    for (const Case& c : cases) {
        VerifiedRuntimeHost target = host;
        target.workDir = c.workDir;
        target.user = c.user;
        MoveExecutor made(effects(), programs());
        const auto begun = runWithin(made.begin(plan(git()), MoveDestination::host(target), std::nullopt,
                                                WorkspaceLease::local(sessionID), std::nullopt),
                                     std::chrono::seconds(40));
        ASSERT_TRUE(std::holds_alternative<MoveRunContext>(begun)) << c.name;
        EXPECT_EQ(std::get<MoveRunContext>(begun).targetRoot, c.root) << c.name;
    }
    // An absolute work folder asks nothing of the host; a bad user starts no process.
    EXPECT_EQ(runs, (QStringList{u"ssh cd && pwd"_s, u"ssh cd && pwd"_s}));

    // Home here: this computer's workspace, or the stop before any step.
    MoveExecutor made(effects(), programs());
    auto begun = runWithin(made.begin(plan(git()), MoveDestination::mac(), host, WorkspaceLease::local(sessionID),
                                      std::nullopt));
    EXPECT_EQ(std::get<MoveRunContext>(begun).targetRoot, here.root);
    hasWorkspace = false;
    MoveExecutor none(effects(), programs());
    const moves::MoveOutcome stopped = runWithin(none.run(plan(git()), MoveDestination::mac(), host,
                                                          WorkspaceLease::local(sessionID), std::nullopt, nullptr));
    ASSERT_TRUE(stopped.abort());
    EXPECT_EQ(stopped.abort()->reason, u"This session has no workspace on this computer."_s);
    EXPECT_EQ(stopped.abort()->step, moves::MoveStep::prepare);
}

TEST_F(MoveExecutorTest, StepsWithoutARunContextLoseTrackAndPrepareAsksForTheImage)
{
    MoveExecutor bare(effects(), programs());
    const QString lost = u"Quillmar lost track of this move part-way through."_s;
    EXPECT_EQ(runWithin(bare.prepare(nullptr)), lost);
    EXPECT_EQ(runWithin(bare.freeze()), lost);
    EXPECT_EQ(runWithin(bare.materialize()), moves::MaterializeOutcome::failed(lost));
    EXPECT_EQ(runWithin(bare.confirm(std::nullopt)), lost);
    EXPECT_EQ(runWithin(bare.rebind()), lost);
    EXPECT_EQ(runWithin(bare.resume(std::nullopt)), lost);
    EXPECT_EQ(runWithin(bare.release(std::nullopt)), lost);
    EXPECT_TRUE(log.isEmpty());

    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    QStringList details;
    imageFailure = u"The image didn't build."_s;
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::host(target))->prepare(
                  [&](const QString& line) { details.append(line); })),
              imageFailure);
    EXPECT_EQ(details, QStringList{u"pulling"_s});
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::mac())->prepare(nullptr)), std::nullopt);
    EXPECT_EQ(log, QStringList{u"image box-1"_s});
}

// --- Freeze.

// --- Freeze.

TEST_F(MoveExecutorTest, FreezingHereCommitsADirtyTreeAndOnlyPushesACleanOne)
{
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    const moves::MovePlan moving = plan(git());
    const QString message = u"quillmar: freeze session "_s + sessionID.description() + u" for move to box-1"_s;
    EXPECT_EQ(MoveExecutor::freezeMessage(moving), message);

    makeFile(here.workFolder() + u"/new.txt"_s);
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::host(target))->freeze(), std::chrono::seconds(30)),
              std::nullopt);
    EXPECT_EQ(log, (QStringList{u"stage"_s, u"freeze"_s}));
    EXPECT_EQ(runs, (QStringList{u"git remote.origin.url"_s, u"git --porcelain"_s, u"git -A"_s, u"git "_s + message,
                                 u"git HEAD:refs/heads/quillmar/move-1"_s}));
    EXPECT_EQ(originHead(), message);

    runs.clear();
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::host(target))->freeze(), std::chrono::seconds(30)),
              std::nullopt);
    EXPECT_EQ(runs, (QStringList{u"git remote.origin.url"_s, u"git --porcelain"_s,
                                 u"git HEAD:refs/heads/quillmar/move-1"_s}));

    // A status that fails is no failure: the push is still tried, and answers.
    failStatus = true;
    runs.clear();
    makeFile(here.workFolder() + u"/uncommitted.txt"_s);
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::host(target))->freeze(), std::chrono::seconds(30)),
              std::nullopt);
    EXPECT_EQ(runs, (QStringList{u"git remote.origin.url"_s, u"git --porcelain"_s,
                                 u"git HEAD:refs/heads/quillmar/move-1"_s}));
    QDir(origin).removeRecursively();
    const Reason failed = runWithin(executor(moving, MoveDestination::host(target))->freeze(), std::chrono::seconds(30));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->startsWith(u"Couldn't push the lease branch: "_s)) << failed->toStdString();
}

TEST_F(MoveExecutorTest, FreezeRefusalsComeBeforeTheWorkerIsFrozen)
{
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    const QString noOrigin =
        u"This session's repository has no `origin` to push to. Quillmar moves work as git commits, so add "
        u"a remote the target host can also reach, and the move can carry it. Nothing has been stopped."_s;
    continuity = moves::ShipItem{u"brief/CONTINUITY.md"_s, moves::ShipItem::Kind::continuity};

    // An empty origin is no origin; neither is none. What such an abort leaves behind agrees
    // with it: the worker still runs here.
    testGit(here.workFolder(), {u"config"_s, u"remote.origin.url"_s, u""_s});
    const std::unique_ptr<MoveExecutor> refusing = executor(plan(git()), MoveDestination::host(target));
    EXPECT_EQ(runWithin(refusing->freeze()), noOrigin);
    EXPECT_EQ(refusing->leftBehind(moves::MoveStep::freeze), MoveExecutor::kUntouched.toString());
    EXPECT_EQ(refusing->leftBehind(moves::MoveStep::materialize), std::nullopt);
    testGit(here.workFolder(), {u"remote"_s, u"remove"_s, u"origin"_s});
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::host(target))->freeze()), noOrigin);
    // A source host without a known work tree.
    moves::MovePlan fromHost = plan(git());
    fromHost.source = u"box-0"_s;
    EXPECT_EQ(runWithin(executor(fromHost, MoveDestination::host(target), readyHost(u"box-0"_s))->freeze()),
              u"Quillmar doesn't know where this case's work tree is on box-0, so it can't publish the work before "
              u"moving it. Nothing has been stopped."_s);
    EXPECT_EQ(log, (QStringList{u"stage"_s, u"stage"_s, u"stage"_s}));

    // A move without a work tree only freezes the worker.
    log.clear();
    const std::unique_ptr<MoveExecutor> freezing = executor(plan(moves::RepoTransport::none()), MoveDestination::host(target));
    EXPECT_EQ(runWithin(freezing->freeze()), std::nullopt);
    EXPECT_EQ(log, (QStringList{u"stage"_s, u"freeze"_s}));
    // Once the worker is frozen, the plan's own sentence says what is left.
    EXPECT_EQ(freezing->leftBehind(moves::MoveStep::freeze), std::nullopt);
}

TEST_F(MoveExecutorTest, AChannelPublishKeepsTheDisplayURLAndFreezesOnlyAfterSuccess)
{
    channel = true;
    const QString branch = u"quillmar/move-1"_s;
    // What the box would have pushed.
    testGit(here.workFolder(), {u"push"_s, u"-q"_s, origin, u"HEAD:refs/heads/"_s + branch});
    struct Case {
        const char* name;
        moves::RepoTransport repo;
        std::optional<moves::MoveOrigin> origin;
        MovePublishResult answer;
        Reason reason;
        QStringList log;
    };
    const moves::MoveOrigin minted{u"https://x-access-token:secret@example.com/o/r.git"_s, origin, u"o/r"_s};
    const QString message = MoveExecutor::freezeMessage(plan(git()));
    const QList<Case> cases{
        {"no work tree", moves::RepoTransport::none(), minted, u"abc"_s,
         u"This case has no work tree to publish, so there is nothing to move. Nothing has been stopped."_s,
         {u"stage"_s}},
        {"no origin", git(), std::nullopt, u"abc"_s,
         u"Quillmar has nowhere to publish this case's work. Nothing has been stopped."_s, {u"stage"_s}},
        {"publish failed", git(), minted, moves::MovePublishFailure{u"The box said no. Nothing has been stopped."_s},
         u"The box said no. Nothing has been stopped."_s, {u"stage"_s, u"publish "_s + branch + u" | "_s + message}},
        {"published", git(), minted, u"abc1234"_s, std::nullopt,
         {u"stage"_s, u"publish "_s + branch + u" | "_s + message, u"freeze"_s}},
    };
    for (const Case& c : cases) {
        log.clear();
        channelOrigin = c.origin;
        published = c.answer;
        EXPECT_EQ(runWithin(executor(plan(c.repo), MoveDestination::mac())->freeze()), c.reason) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
    }

}

TEST_F(MoveExecutorTest, ABoxsPublishedCommitComesBackFromTheChannelOrigin)
{
    // This tree's own origin holds an older tip of the branch; the box pushed to the case's
    // origin on the git host.
    const QString branch = u"quillmar/move-1"_s;
    testGit(here.workFolder(), {u"push"_s, u"-q"_s, u"origin"_s, u"HEAD:refs/heads/"_s + branch});
    const QString older = testGit(here.workFolder(), {u"rev-parse"_s, u"HEAD"_s});
    QTemporaryDir repositories;
    const QString token = u"ghs_move/Secret+2"_s;
    quillmar::testing::LoopbackGitHost gitHost(repositories.path(), token);
    gitHost.start();
    ASSERT_TRUE(gitHost.createRepository(u"tester/case"_s));
    const QString box = folder.filePath(u"box"_s);
    testGit(folder.path(), {u"clone"_s, u"-q"_s, u"--branch"_s, branch, origin, box});
    makeFile(box + u"/README.md"_s, "from the box\n");
    testGit(box, {u"commit"_s, u"-qam"_s, u"box work"_s});
    testGit(box, {u"push"_s, u"-q"_s, repositories.filePath(u"tester/case.git"_s), u"HEAD:refs/heads/"_s + branch});
    const QString boxTip = testGit(box, {u"rev-parse"_s, u"HEAD"_s});

    channel = true;
    channelOrigin = moves::MoveOrigin{gitHost.pushURL(u"tester/case"_s), gitHost.url(u"tester/case"_s), u"tester/case"_s};
    moves::MovePlan moving = plan(git());
    moving.source = u"box-1"_s;
    moving.target = u"mac-local"_s;
    const auto materialized = [&] {
        const auto back = executor(moving, MoveDestination::mac());
        EXPECT_EQ(runWithin(back->freeze()), std::nullopt);
        return runWithin(back->materialize(), std::chrono::seconds(60));
    };

    published = boxTip.left(12);
    ASSERT_EQ(materialized(), moves::MaterializeOutcome::realized());
    EXPECT_EQ(testGit(here.workFolder(), {u"rev-parse"_s, u"HEAD"_s}), boxTip);
    EXPECT_EQ(read(here.workFolder() + u"/README.md"_s), "from the box\n");

    // Cloned back the same way when no tree is here.
    QDir(here.workFolder()).removeRecursively();
    EXPECT_EQ(materialized(), moves::MaterializeOutcome::realized());
    EXPECT_EQ(testGit(here.workFolder(), {u"rev-parse"_s, u"HEAD"_s}), boxTip);

    // A fetched tip other than the acknowledged commit fails the step.
    published = older;
    EXPECT_EQ(materialized(), moves::MaterializeOutcome::failed(MoveExecutor::kNotPublishedCommit.toString()));

    // The token went only into the Authorization header, never into an argument.
    EXPECT_FALSE(commandLines.join(u'\n').contains(u"Secret"_s));
    const QList<quillmar::testing::RecordedRequest> requests = gitHost.requests();
    ASSERT_FALSE(requests.isEmpty());
    for (const quillmar::testing::RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("authorization"), "Basic " + QByteArray("x-access-token:" + token.toUtf8()).toBase64());
        EXPECT_FALSE(request.target.contains("Secret"));
    }
}

TEST_F(MoveExecutorTest, MaterializingBackHereFetchesIntoTheTreeOrClonesItBack)
{
    testGit(here.workFolder(), {u"push"_s, u"-q"_s, u"origin"_s, u"HEAD:refs/heads/quillmar/move-1"_s});
    // The host's work, published to the branch.
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    testGit(folder.path(), {u"clone"_s, u"-q"_s, u"--branch"_s, u"quillmar/move-1"_s, origin, elsewhere});
    makeFile(elsewhere + u"/README.md"_s, "from the host\n");
    testGit(elsewhere, {u"commit"_s, u"-qam"_s, u"host work"_s});
    testGit(elsewhere, {u"push"_s, u"-q"_s, u"origin"_s, u"HEAD:refs/heads/quillmar/move-1"_s});

    moves::MovePlan moving = plan(git());
    moving.source = u"box-1"_s;
    moving.target = u"mac-local"_s;
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->materialize(), std::chrono::seconds(30)),
              moves::MaterializeOutcome::realized());
    EXPECT_EQ(read(here.workFolder() + u"/README.md"_s), "from the host\n");

    // No work tree here: cloned back from where the freeze published (a box's channel origin).
    QDir(here.workFolder()).removeRecursively();
    channel = true;
    channelOrigin = moves::MoveOrigin{origin, origin, u"o/r"_s};
    published = testGit(origin, {u"rev-parse"_s, u"quillmar/move-1"_s});
    const auto back = executor(moving, MoveDestination::mac());
    EXPECT_EQ(runWithin(back->freeze()), std::nullopt);
    EXPECT_EQ(runWithin(back->materialize(), std::chrono::seconds(30)), moves::MaterializeOutcome::realized());
    EXPECT_EQ(testGit(here.workFolder(), {u"log"_s, u"-1"_s, u"--format=%s"_s}), u"host work"_s);
    // Without an origin to clone from.
    channel = false;
    QDir(here.workFolder()).removeRecursively();
    QDir().mkpath(here.workFolder());
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->materialize()),
              moves::MaterializeOutcome::failed(u"Lost track of this session's git remote between freeze and "
                                                u"materialize."_s));
    EXPECT_EQ(runWithin(executor(plan(moves::RepoTransport::none()), MoveDestination::mac())->materialize()),
              moves::MaterializeOutcome::realized());
}

// --- Confirm, rebind, resume.

TEST_F(MoveExecutorTest, ConfirmingOnAHostChecksEverythingInOneCommandLine)
{
    QStringList lines;
    int exitCode = 0;
    makeFile(here.root + u"/inbox/_session.json"_s);
    makeFile(here.root + u"/memory/MEMORY.md"_s);
    const QList<moves::ShipItem> ships{{u"inbox/_session.json"_s, moves::ShipItem::Kind::controlManifest},
                                       {u"memory/MEMORY.md"_s, moves::ShipItem::Kind::memory},
                                       {u"inbox/not-here.md"_s, moves::ShipItem::Kind::inbox}};
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv/it's"_s;
    const QString root = u"/srv/it'\\''s/"_s + sessionID.description();
    const auto confirmWith = [&](const moves::MovePlan& moving, VerifiedRuntimeHost to,
                                 std::optional<WorkspaceClaim> claim) {
        auto made = std::make_unique<MoveExecutor>(effects(), programs());
        MoveExecutor::Programs fake = programs();
        fake.runner = process::CommandRunner([&](QString, QStringList arguments, double, async::CancellationToken) {
            lines.append(arguments.last());
            return [](int code) -> QCoro::Task<process::CommandResult> { co_return result(code, {}); }(exitCode);
        });
        made = std::make_unique<MoveExecutor>(effects(), fake);
        made->adopt(std::get<MoveRunContext>(runWithin(made->begin(moving, MoveDestination::host(std::move(to)),
                                                                   std::nullopt, WorkspaceLease::local(sessionID),
                                                                   std::nullopt))));
        return runWithin(made->confirm(std::move(claim)));
    };
    EXPECT_EQ(confirmWith(plan(git(), ships), target, std::nullopt), std::nullopt);
    EXPECT_EQ(lines.last(), u"test -d '"_s + root + u"' && git -C '"_s + root
                                + u"/work' rev-parse --verify HEAD >/dev/null 2>&1 && test -f '"_s + root
                                + u"/inbox/_session.json' && test -f '"_s + root + u"/memory/MEMORY.md'"_s);
    const WorkspaceClaim claim{u"/pool/leased"_s, u"lease-1"_s, u"q"_s, std::nullopt};
    EXPECT_EQ(confirmWith(plan(git()), target, claim), std::nullopt);
    EXPECT_EQ(lines.last(), u"test -d '"_s + root + u"' && git -C '/pool/leased' rev-parse --verify HEAD >/dev/null 2>&1"_s);
    EXPECT_EQ(confirmWith(plan(moves::RepoTransport::none()), target, std::nullopt), std::nullopt);
    EXPECT_EQ(lines.last(), u"test -d '"_s + root + u"'"_s);

    const QString refusal = u"box-1 didn't confirm it holds the workspace. Nothing on this computer changed \u2014 "
                            u"the session is still runnable here."_s;
    exitCode = 1;
    EXPECT_EQ(confirmWith(plan(git()), target, std::nullopt), refusal);
    exitCode = 0;
    const qsizetype before = lines.size();
    target.address = u"host $(reboot)"_s;
    EXPECT_EQ(confirmWith(plan(git()), target, std::nullopt), refusal);
    EXPECT_EQ(lines.size(), before);
}

TEST_F(MoveExecutorTest, ConfirmingHereNeedsTheWorkspaceAndACommit)
{
    moves::MovePlan moving = plan(git());
    moving.source = u"box-1"_s;
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->confirm(std::nullopt)), std::nullopt);

    QDir(here.workFolder() + u"/.git"_s).removeRecursively();
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->confirm(std::nullopt)),
              u"This computer's copy of this case's work tree has no commit on it, so the work that came back can't "
              u"be confirmed. Nothing has been given up \u2014 the session is still runnable at box-1."_s);
    moving.materialization.repo = moves::RepoTransport::none();
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->confirm(std::nullopt)), std::nullopt);
    const auto lost = executor(moving, MoveDestination::mac());
    QDir(here.root).removeRecursively();
    EXPECT_EQ(runWithin(lost->confirm(std::nullopt)),
              u"This computer's workspace for this case isn't there. Nothing has been given up \u2014 the session is "
              u"still runnable at box-1."_s);
}

TEST_F(MoveExecutorTest, RebindResumeAndTheJournal)
{
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    makeFile(here.root + u"/memory/MEMORY.md"_s);
    const moves::MovePlan moving = plan(git(), {{u"memory/MEMORY.md"_s, moves::ShipItem::Kind::memory},
                                                {u"brief/missing.md"_s, moves::ShipItem::Kind::brief}});
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::host(target))->rebind()), std::nullopt);
    rebinds = false;
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::host(target))->rebind()),
              u"That worker's record is gone \u2014 it was removed while the move was in flight."_s);
    EXPECT_EQ(log, (QStringList{u"rebind box-1"_s, u"rebind box-1"_s}));

    // To a host: the work tree, inbox, outbox and the memory shipped; with continuity notes
    // staged, the brief folder and the first prompt.
    log.clear();
    continuity = moves::ShipItem{u"brief/CONTINUITY.md"_s, moves::ShipItem::Kind::continuity};
    const auto toHost = executor(moving, MoveDestination::host(target));
    EXPECT_EQ(runWithin(toHost->freeze(), std::chrono::seconds(30)), std::nullopt);
    log.clear();
    EXPECT_EQ(runWithin(toHost->resume(std::nullopt)), std::nullopt);
    const QString root = u"/srv/"_s + sessionID.description();
    QStringList given;
    for (const MountSpec& mount : std::as_const(mounts))
        given.append(mount.hostPath + u" -> "_s + mount.containerPath + (mount.readOnly ? u" ro"_s : QString()));
    EXPECT_EQ(given, (QStringList{root + u"/work -> /app/work"_s, root + u"/inbox -> /app/inbox"_s,
                                  root + u"/outbox -> /app/outbox"_s, root + u"/memory -> /app/memory ro"_s,
                                  root + u"/brief -> /app/brief ro"_s}));
    const QString detail = u"action=session.move from=mac-local invokedBy=client sessionID="_s
                           + sessionID.description() + u" to=box-1 workerID="_s + workerID.description();
    EXPECT_EQ(log, (QStringList{u"spawn box-1 prompted"_s, u"journal moved: mac-local \u2192 box-1 | "_s + detail}));

    // Home here: no mounts, no prompt without notes; a failed start is not journalled.
    log.clear();
    continuity.reset();
    spawnFailure = u"The worker didn't start."_s;
    EXPECT_EQ(runWithin(executor(moving, MoveDestination::mac())->resume(std::nullopt)), spawnFailure);
    EXPECT_TRUE(mounts.isEmpty());
    EXPECT_EQ(log, QStringList{u"spawn mac-local"_s});

    // A root of "/" is refused before anything starts.
    log.clear();
    const auto atRoot = executor(moving, MoveDestination::host(target));
    MoveRunContext context = std::get<MoveRunContext>(runWithin(atRoot->begin(
        moving, MoveDestination::host(target), std::nullopt, WorkspaceLease::local(sessionID), std::nullopt)));
    context.targetRoot = u"/"_s;
    atRoot->adopt(context);
    EXPECT_EQ(runWithin(atRoot->resume(std::nullopt)), workspaces::RemoteMountRefusal::rootIsFilesystemRoot().message());
    EXPECT_TRUE(log.isEmpty());
}

// --- Release and the hand-back of a claim.

TEST_F(MoveExecutorTest, ReleaseRecordsTheNewLeaseAndAFailedStoreStopsTheMove)
{
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    const QString work = u"/srv/"_s + sessionID.description() + u"/work"_s;
    const WorkspaceClaim claim{u"/pool/leased"_s, u"lease-9"_s, u"q"_s, std::nullopt};
    WorkspaceLease pooled = WorkspaceLease::local(sessionID);
    pooled.host = u"box-0"_s;
    pooled.realization = WorkspaceRealization::burrowkit(u"lease-1"_s);
    pooled.branch = u"old-branch"_s;

    struct Case {
        const char* name;
        moves::RepoTransport repo;
        WorkspaceRealization::Kind realization;
        bool toHost;
        std::optional<WorkspaceClaim> claim;
        QString lease;
    };
    const QList<Case> cases{
        {"host, no claim", git(), WorkspaceRealization::Kind::directory, true, std::nullopt,
         u"lease box-1 directory - "_s + work + u" quillmar/move-1"_s},
        {"host, burrowkit claim", git(), WorkspaceRealization::Kind::burrowkit, true, claim,
         u"lease box-1 burrowkit lease-9 /pool/leased quillmar/move-1"_s},
        {"burrowkit without a claim", git(), WorkspaceRealization::Kind::burrowkit, true, std::nullopt,
         u"lease box-1 directory - "_s + work + u" quillmar/move-1"_s},
        {"no work tree keeps the branch", moves::RepoTransport::none(), WorkspaceRealization::Kind::directory, true,
         std::nullopt, u"lease box-1 directory - "_s + work + u" old-branch"_s},
        {"home here", moves::RepoTransport::none(), WorkspaceRealization::Kind::directory, false, std::nullopt,
         u"lease mac-local directory - - -"_s},
    };
    for (const Case& c : cases) {
        log.clear();
        moves::MovePlan moving = plan(c.repo);
        moving.source = u"box-0"_s;
        moving.materialization.targetHost = c.toHost ? u"box-1"_s : u"mac-local"_s;
        moving.materialization.targetRealization = c.realization;
        const auto made = executor(moving, c.toHost ? MoveDestination::host(target) : MoveDestination::mac(),
                                   readyHost(u"box-0"_s), pooled);
        EXPECT_EQ(runWithin(made->release(c.claim)), std::nullopt) << c.name;
        EXPECT_EQ(log, QStringList{c.lease}) << c.name;
    }

    leaseFailure = u"the session store isn't open."_s;
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::host(target))->release(std::nullopt)),
              u"Couldn't record where this case's workspace lives now: the session store isn't open."_s);
}

TEST_F(MoveExecutorTest, AClaimGoesBackToTheHostsAllocatorOnlyFromAHostMove)
{
    VerifiedRuntimeHost target = readyHost(u"box-1"_s);
    target.workDir = u"/srv"_s;
    const WorkspaceClaim claim{u"/pool/leased"_s, u"lease-9"_s, u"q"_s, std::nullopt};
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::host(target))->returnClaim(claim)), std::nullopt);
    EXPECT_EQ(log, QStringList{u"return lease-9"_s});
    const QString held = u"Quillmar couldn't hand the workspace it had leased (lease-9) back, so it stays held at "
                         u"/pool/leased until someone returns it."_s;
    EXPECT_EQ(runWithin(executor(plan(git()), MoveDestination::mac())->returnClaim(claim)), held);
    MoveExecutor bare(effects(), programs());
    EXPECT_EQ(runWithin(bare.returnClaim(claim)), held);
    EXPECT_EQ(log, QStringList{u"return lease-9"_s});
}

} // namespace
