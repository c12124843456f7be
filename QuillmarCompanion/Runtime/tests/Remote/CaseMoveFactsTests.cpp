// The facts a case's move asks of the remote service: sandboxes switched on and present, the
// case's workers, the publish probe and the work-tree facts asked of a loopback SSH host over
// real git (the host named by a fake host list), the runs that wait for a person over a real
// session manager, and the local-only messages of a real session store.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestGit.h"
#include "support/RecordingRuntimeHosts.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

namespace {

// The case's origin and local facts as the move service would give them.
class MoveCaseFacts final : public ICaseWorkspaceFacts {
public:
    std::optional<QString> origin;
    WorkspaceFacts local;

    // Copies first: GCC moves from a member named by `co_return`.
    QCoro::Task<std::optional<QString>> caseOriginURL(WorkSessionID, WorkspaceLease) override
    {
        std::optional<QString> answer = origin;
        co_return answer;
    }
    QCoro::Task<WorkspaceFacts> localWorkspaceFacts(WorkSessionID) override
    {
        WorkspaceFacts answer = local;
        co_return answer;
    }
};

struct MoveFactsRun {
    QString program;
    QStringList arguments;
    double timeout = 0;
};

class CaseMoveFactsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        caseFacts->local.hasBrief = true;
        caseFacts->local.inboxFiles = {u"notes.md"_s};
        caseFacts->local.workTreeIsGitRepo = false;
        caseFacts->local.workTreeHasDurableFiles = false;
    }

    // Every run recorded, then handed to `answer` (empty: the live runner).
    [[nodiscard]] std::unique_ptr<RemoteCloudService> service(
        std::function<QCoro::Task<process::CommandResult>(QString, QStringList, double)> answer = {})
    {
        RemoteCloudService::Deps deps{.basics = {clock, defaults}};
        deps.caseWorkspaceFacts = caseFacts;
        deps.runtimeHosts = hosts;
        deps.moveFactsSSHProgram = sshProgram;
        deps.moveFactsHome = folder.path();
        deps.moveFactsRunner = process::CommandRunner(
            [this, answer](QString program, QStringList arguments, double timeout,
                           async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
                runs.append(MoveFactsRun{program, arguments, timeout});
                if (answer)
                    return answer(std::move(program), std::move(arguments), timeout);
                return process::CommandRunner::live({}).run(std::move(program), std::move(arguments), timeout,
                                                            std::move(cancellation));
            });
        return std::make_unique<RemoteCloudService>(std::move(deps));
    }

    // The loopback host, registered as "box-1".
    bool startHost()
    {
        QDir().mkpath(folder.filePath(u"home"_s));
        sshd = std::make_unique<quillmar::tests::LoopbackSshd>(folder.filePath(u"home"_s));
        if (!sshd->started())
            return false;
        sshProgram = sshd->ssh();
        hosts->registered = {boxHost()};
        return true;
    }
    [[nodiscard]] VerifiedRuntimeHost boxHost() const
    {
        VerifiedRuntimeHost host;
        host.address = u"127.0.0.1"_s;
        host.user = sshd ? sshd->user() : u"tester"_s;
        host.port = sshd ? sshd->port() : 22;
        host.identityFile = sshd ? sshd->identityFile() : folder.filePath(u"key"_s);
        host.manifest.host = u"box-1"_s;
        return host;
    }
    [[nodiscard]] WorkspaceLease lease(const QString& host, std::optional<QString> worktree) const
    {
        WorkspaceLease lease = WorkspaceLease::local(session);
        lease.host = host;
        lease.worktreePath = std::move(worktree);
        return lease;
    }

    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    std::shared_ptr<MoveCaseFacts> caseFacts = std::make_shared<MoveCaseFacts>();
    std::shared_ptr<runtime::tests::RecordingRuntimeHosts> hosts = std::make_shared<runtime::tests::RecordingRuntimeHosts>();
    std::unique_ptr<quillmar::tests::LoopbackSshd> sshd;
    QString sshProgram = u"/usr/bin/ssh"_s;
    QList<MoveFactsRun> runs;
    WorkSessionID session = WorkSessionID::random();
};

process::CommandResult moveFactsResult(qint32 exitCode, QString out)
{
    process::CommandResult result;
    result.exitCode = exitCode;
    result.stdout = std::move(out);
    return result;
}

TEST_F(CaseMoveFactsTest, SandboxesNeedTheSwitchAndAnEngine)
{
    struct Case {
        std::optional<bool> enabled;
        std::optional<sandbox::ContainerEngineStatus> engine;
        bool available;
    };
    const sandbox::ContainerEngineStatus installed{sandbox::ContainerEngine::appleContainer, u"/usr/bin/container"_s};
    const QList<Case> cases{
        {std::nullopt, installed, false},
        {false, installed, false},
        {true, installed, true},
        {true, sandbox::ContainerEngineStatus{}, false},
        {true, std::nullopt, false},
    };
    for (const Case& entry : cases) {
        if (entry.enabled)
            defaults.setBool(RemoteCloudService::kSandboxRuntimesEnabledKey.toString(), *entry.enabled);
        auto remote = service();
        remote->ports().engineProvider = [&entry](sandbox::ContainerEngine kind) {
            EXPECT_EQ(kind, sandbox::ContainerEngine::appleContainer);
            return entry.engine;
        };
        EXPECT_EQ(remote->sandboxesAvailable(), entry.available);
    }
}

TEST_F(CaseMoveFactsTest, AWorkerBelongsToTheSessionItsMetadataNames)
{
    Worker worker;
    EXPECT_FALSE(RemoteCloudService::workerBelongsToSession(worker, session));
    worker.metadata = StringMap{{u"sessionID"_s, session.description().toLower()}};
    EXPECT_TRUE(RemoteCloudService::workerBelongsToSession(worker, session));
    EXPECT_FALSE(RemoteCloudService::workerBelongsToSession(worker, WorkSessionID::random()));
}

TEST_F(CaseMoveFactsTest, ThePublishProbeAsksTheTargetHostWithRealGit)
{
    if (!startHost())
        GTEST_SKIP() << sshd->problem().toStdString();
    const QString origin = folder.filePath(u"origin.git"_s);
    quillmar::tests::testGit(folder.path(), {u"init"_s, u"-q"_s, u"--bare"_s, origin});
    auto remote = service();

    caseFacts->origin = origin;
    EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), boxHost()), std::chrono::seconds(60)),
              true);
    caseFacts->origin = folder.filePath(u"none.git"_s);
    EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), boxHost()), std::chrono::seconds(60)),
              false);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs.first().program, sshd->ssh());
    EXPECT_EQ(runs.first().timeout, 60);
    EXPECT_EQ(runs.first().arguments.mid(0, 4), (QStringList{u"-i"_s, sshd->identityFile(), u"-p"_s,
                                                               QString::number(sshd->port())}));

    // No origin, or a user ssh would read as an option: unknown without asking.
    runs.clear();
    caseFacts->origin = std::nullopt;
    EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), boxHost())), std::nullopt);
    caseFacts->origin = u""_s;
    EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), boxHost())), std::nullopt);
    caseFacts->origin = origin;
    VerifiedRuntimeHost optionUser = boxHost();
    optionUser.user = u"-x"_s;
    EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), optionUser)), std::nullopt);
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(CaseMoveFactsTest, AProbeWithoutAnAnswerIsUnknown)
{
    hosts->registered = {boxHost()};
    caseFacts->origin = u"https://git.example/o/r.git"_s;
    struct Case {
        std::function<QCoro::Task<process::CommandResult>(QString, QStringList, double)> answer;
        std::optional<bool> publish;
    };
    const QList<Case> cases{
        // Marker lines count whatever the exit status.
        {[](QString, QStringList, double) -> QCoro::Task<process::CommandResult> {
             co_return moveFactsResult(255, u"banner\npublish=yes\n"_s);
         },
         true},
        {[](QString, QStringList, double) -> QCoro::Task<process::CommandResult> {
             co_return moveFactsResult(0, u"publish=maybe\n"_s);
         },
         std::nullopt},
        // The time limit ends ssh (the runner's terminate signal).
        {[](QString, QStringList, double) -> QCoro::Task<process::CommandResult> { co_return moveFactsResult(15, {}); },
         std::nullopt},
        {[](QString, QStringList, double) -> QCoro::Task<process::CommandResult> {
             throw process::CommandRunnerError::spawnFailed();
             co_return process::CommandResult{};
         },
         std::nullopt},
    };
    for (const Case& entry : cases) {
        auto remote = service(entry.answer);
        EXPECT_EQ(runWithin(remote->probeRemotePublish(session, lease(u"box-1"_s, {}), boxHost())), entry.publish);
    }
    ASSERT_EQ(runs.size(), cases.size());
    EXPECT_EQ(runs.last().timeout, 60);
}

TEST_F(CaseMoveFactsTest, WorkTreeFactsComeFromTheHostThatHoldsTheLease)
{
    if (!startHost())
        GTEST_SKIP() << sshd->problem().toStdString();
    const QString worktree = folder.filePath(u"home/work tree"_s);
    QDir().mkpath(worktree);
    quillmar::tests::testGit(worktree, {u"init"_s, u"-q"_s});
    const QString rebuildOnly = folder.filePath(u"home/rebuild-only"_s);
    QDir().mkpath(rebuildOnly + u"/node_modules"_s);
    QDir().mkpath(rebuildOnly + u"/.venv"_s);
    auto remote = service();

    WorkspaceFacts expected = caseFacts->local;
    expected.workTreeIsGitRepo = true;
    expected.workTreeHasDurableFiles = false;
    EXPECT_EQ(runWithin(remote->moveWorkspaceFacts(session, lease(u"box-1"_s, worktree)), std::chrono::seconds(60)),
              expected);
    QFile readme(worktree + u"/README.md"_s);
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    expected.workTreeHasDurableFiles = true;
    EXPECT_EQ(runWithin(remote->moveWorkspaceFacts(session, lease(u"box-1"_s, worktree)), std::chrono::seconds(60)),
              expected);
    expected.workTreeIsGitRepo = false;
    expected.workTreeHasDurableFiles = false;
    EXPECT_EQ(runWithin(remote->moveWorkspaceFacts(session, lease(u"box-1"_s, rebuildOnly)), std::chrono::seconds(60)),
              expected);
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs.first().timeout, 30);

    // This computer's lease, a host nobody registered and a lease without a work tree: the
    // local facts, without asking anyone.
    runs.clear();
    for (const WorkspaceLease& local : {lease(u"mac-local"_s, worktree), lease(u"box-9"_s, worktree),
                                        lease(u"box-1"_s, std::nullopt), lease(u"box-1"_s, u""_s)})
        EXPECT_EQ(runWithin(remote->moveWorkspaceFacts(session, local)), caseFacts->local) << local.host.toStdString();
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(CaseMoveFactsTest, AFailedFactsRunLeavesTheLocalFacts)
{
    hosts->registered = {boxHost()};
    auto failing = service([](QString, QStringList, double) -> QCoro::Task<process::CommandResult> {
        co_return moveFactsResult(1, u"repo=yes\nfiles=yes\n"_s);
    });
    EXPECT_EQ(runWithin(failing->moveWorkspaceFacts(session, lease(u"box-1"_s, u"/srv/w"_s))), caseFacts->local);
    auto answering = service([](QString, QStringList, double) -> QCoro::Task<process::CommandResult> {
        co_return moveFactsResult(0, u"repo=yes\nfiles=yes\n"_s);
    });
    WorkspaceFacts remoteFacts = caseFacts->local;
    remoteFacts.workTreeIsGitRepo = true;
    remoteFacts.workTreeHasDurableFiles = true;
    EXPECT_EQ(runWithin(answering->moveWorkspaceFacts(session, lease(u"box-1"_s, u"/srv/w"_s))), remoteFacts);
    // A host whose address ssh would read as an option is never asked.
    runs.clear();
    hosts->registered.first().address = u"-oProxyCommand=x"_s;
    EXPECT_EQ(runWithin(answering->moveWorkspaceFacts(session, lease(u"box-1"_s, u"/srv/w"_s))), caseFacts->local);
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(CaseMoveFactsTest, RunsAreAwaitingAHumanWhenTheirWorkerHasAPendingApproval)
{
    auto remote = service();
    EXPECT_TRUE(runWithin(remote->runsAwaitingApproval(session)).isEmpty());

    const auto manager = sessions::SessionManager::memoryOnly(u"test"_s);
    const WorkerID asking = WorkerID::random();
    const WorkerID working = WorkerID::random();
    manager->startRun(session, asking, ExecutorKind::agent, u"claude"_s, u"run-asking"_s, clock.now());
    manager->startRun(session, working, ExecutorKind::agent, u"claude"_s, u"run-working"_s, clock.now());
    manager->startRun(session, std::nullopt, ExecutorKind::deterministic, u"job"_s, u"run-job"_s, clock.now());
    manager->startRun(WorkSessionID::random(), asking, ExecutorKind::agent, u"claude"_s, u"run-other"_s, clock.now());
    remote->ports().sessions = [manager] { return manager; };
    remote->ports().pendingApprovals = [asking] {
        ApprovalRequest request;
        request.workerID = asking;
        return QList<ApprovalRequest>{request};
    };

    QList<MoveRunFact> facts = runWithin(remote->runsAwaitingApproval(session));
    std::sort(facts.begin(), facts.end(), [](const MoveRunFact& a, const MoveRunFact& b) { return a.runID < b.runID; });
    EXPECT_EQ(facts, (QList<MoveRunFact>{{u"run-asking"_s, ExecutorKind::agent, true},
                                         {u"run-job"_s, ExecutorKind::deterministic, false},
                                         {u"run-working"_s, ExecutorKind::agent, false}}));
}

TEST_F(CaseMoveFactsTest, OnlyTheNewestLocalOnlyTextMessagesCount)
{
    auto remote = service();
    EXPECT_EQ(runWithin(remote->localOnlyMessageCount(session)), 0);

    const auto manager =
        runWithin(sessions::SessionManager::open(folder.filePath(u"sessions.sqlite"_s), QUuid::createUuid()));
    const WorkerID worker = WorkerID::random();
    // 150 messages, oldest first: 30 local-only ones past the window, then 120 of which
    // 10 local-only texts count and a local-only diff, a local-only image and portable or
    // unmarked texts do not.
    for (int i = 0; i < 150; ++i) {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::worker(worker);
        message.body = ChatMessage::Body::text(u"m%1"_s.arg(i));
        message.sentAt = Date::fromUnixSeconds(1'700'000'000 + i);
        if (i < 30 || (i >= 40 && i < 50))
            message.portability = ChatMessage::Portability::localOnly;
        else if (i == 60)
            message.body = ChatMessage::Body::diff(u"- a\n+ b"_s), message.portability = ChatMessage::Portability::localOnly;
        else if (i == 61)
            message.body = ChatMessage::Body::imageReference(u"shot.png"_s),
            message.portability = ChatMessage::Portability::localOnly;
        else if (i % 2 == 0)
            message.portability = ChatMessage::Portability::portable;
        manager->recordMessage(message, session, worker);
    }
    remote->ports().sessions = [manager] { return manager; };
    EXPECT_EQ(runWithin(remote->localOnlyMessageCount(session), std::chrono::seconds(20)), 10);
}

} // namespace
