#pragma once
// The move service's test fixture: a real session manager and store, real workspace folders,
// a recording host list, remote-side facts and allocator, and the manual clock.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"

#include "support/RecordingRuntimeHosts.h"

#include "EventWait.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestGit.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

namespace quillmar::runtime::movetests {

// The remote side's answers, each question written to the hosts' log so the order shows.
class RecordingFacts final : public ICaseMoveFacts {
public:
    explicit RecordingFacts(QStringList& log) : m_log(log) {}
    bool sandboxesAvailable() const override { return sandboxes; }
    QCoro::Task<bool> remembersSetup(WorkSessionID) override { co_return remembers; }
    QCoro::Task<std::optional<bool>> probeRemotePublish(WorkSessionID, WorkspaceLease, VerifiedRuntimeHost target) override
    {
        m_log.append(u"publish "_s + target.manifest.host);
        co_return publish;
    }
    QCoro::Task<QList<MoveRunFact>> runsAwaitingApproval(WorkSessionID) override
    {
        m_log.append(u"runs"_s);
        co_return {};
    }
    QCoro::Task<WorkspaceFacts> moveWorkspaceFacts(WorkSessionID, WorkspaceLease) override
    {
        m_log.append(u"workspace"_s);
        co_return workspace;
    }
    QCoro::Task<qint64> localOnlyMessageCount(WorkSessionID) override { co_return localOnly; }
    QCoro::Task<RemoteImageReadiness> remoteImageReadiness(WorkSessionID, VerifiedRuntimeHost target) override
    {
        m_log.append(u"image "_s + target.manifest.host);
        co_return RemoteImageReadiness::current;
    }
    QCoro::Task<std::optional<QString>> modelServerForwardingProblem(WorkSessionID, VerifiedRuntimeHost) override
    {
        co_return std::optional<QString>(modelServerProblem);
    }

    // The facts of the case's workspace the remote side gives.
    WorkspaceFacts workspace;
    bool sandboxes = true;
    bool remembers = true;
    std::optional<bool> publish = true;
    qint64 localOnly = 0;
    std::optional<QString> modelServerProblem;

private:
    QStringList& m_log;
};

// A host list whose pings all reach their host, logging into a log of its own.
inline std::shared_ptr<tests::RecordingRuntimeHosts> reachableHosts()
{
    auto hosts = std::make_shared<tests::RecordingRuntimeHosts>(std::make_shared<QStringList>());
    hosts->reachable = true;
    return hosts;
}

// A host's allocator: the claims handed back, and the failure to answer with.
class RecordingAllocator final : public WorkspaceAllocator {
public:
    QCoro::Task<WorkspaceClaim> claim(QString, QString) const override { throw std::logic_error("no claims here"); }
    QCoro::Task<void> release(WorkspaceClaim claim) const override
    {
        released.append(claim);
        if (failure)
            throw *failure;
        co_return;
    }
    mutable QList<WorkspaceClaim> released;
    std::optional<WorkspaceAllocatorError> failure;
};

// A command's answer: its exit code and output; none: the run fails.
inline QCoro::Task<process::CommandResult> answer(std::optional<qint32> exitCode, QString out)
{
    if (!exitCode)
        throw std::runtime_error("timed out");
    process::CommandResult result;
    result.exitCode = *exitCode;
    result.stdout = std::move(out);
    co_return result;
}

inline VerifiedRuntimeHost readyHost(const QString& name)
{
    VerifiedRuntimeHost host;
    host.address = u"127.0.0.1"_s;
    host.user = u"tester"_s;
    host.identityFile = u"/nonexistent/key"_s;
    host.manifest.host = name;
    host.manifest.capabilities = {u"terminal"_s, u"git"_s, u"node"_s};
    host.ok = true;
    return host;
}

class MoveServiceTest : public ::testing::Test {
protected:
    MoveServiceTest()
    {
        manager = runWithin(sessions::SessionManager::open(folder.filePath(u"sessions.sqlite"_s), QUuid::createUuid()));
        session = storeCase({});
        makeService();
    }

    void makeService()
    {
        MoveService::Deps deps{.basics = {clock, defaults}};
        deps.sessions = [this] { return manager; };
        deps.runtimeHosts = hosts;
        deps.caseMoveFacts = facts;
        deps.workers = [this] { return workers; };
        deps.queuedPrompts = [this](const WorkerID& worker) { return queued.value(worker); };
        deps.chat = [this](const WorkerID& worker) { return chat.value(worker); };
        deps.statusLine = [this](const QString& line) { statusLines.append(line); };
        deps.broadcastRegistry = [this]() -> QCoro::Task<void> {
            ++broadcasts;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        deps.applicationSupport = folder.filePath(u"support"_s);
        deps.sshWords = [this](const VerifiedRuntimeHost& host, const QString& command) {
            return RuntimeHostRegistry::sshWords(host, command, folder.path());
        };
        deps.writeWorkspaceFile = &MoveWiring::writeWorkspaceFile;
        deps.allocator = [this](const VerifiedRuntimeHost&) -> std::shared_ptr<const WorkspaceAllocator> {
            return allocator;
        };
        deps.steps = steps;
        deps.landing = landing;
        deps.byokSecret = [this](QString name) -> QCoro::Task<std::optional<QString>> {
            return [](std::optional<QString> found) -> QCoro::Task<std::optional<QString>> { co_return found; }(
                name == u"GITHUB_TOKEN"_s ? storedToken : std::nullopt);
        };
        deps.environmentVariable = [this](const QString& name) { return name == u"GITHUB_TOKEN"_s ? environmentToken : QString(); };
        deps.originHost = originHost;
        deps.upsertWorker = [this](Worker worker) -> QCoro::Task<void> {
            upserted.append(worker);
            return []() -> QCoro::Task<void> { co_return; }();
        };
        deps.filePublishWait = [this](const WorkerID& worker, std::function<bool(const workspaces::WorkspacePublishAck&)> wait) {
            publishWaits.insert(worker, std::move(wait));
        };
        deps.dropPublishWait = [this](const WorkerID& worker) { publishWaits.remove(worker); };
        if (runner)
            deps.runner = *runner;
        service = std::make_unique<MoveService>(std::move(deps));
    }

    WorkSessionID storeCase(std::optional<StringMap> metadata)
    {
        const WorkSession stored = WorkSession::make(WorkSessionID::random(), u"Case"_s, DeviceID::random(), clock.now(),
                                                     std::nullopt, WorkSessionStatus::active, std::nullopt, {}, {}, {},
                                                     std::nullopt, std::move(metadata));
        manager->storeSession(stored);
        return stored.id;
    }
    void rememberSetup(const WorkSessionID& id, std::optional<QString> prompt = std::nullopt)
    {
        manager->setResume(SessionResume(std::nullopt, u"claude"_s, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::move(prompt), std::nullopt),
                           id, clock.now());
    }
    Worker workerOf(const WorkSessionID& id, std::optional<Date> lastEvent)
    {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = u"w%1"_s.arg(workers.size());
        worker.setSessionID(id);
        worker.lastEventAt = lastEvent;
        workers.append(worker);
        return worker;
    }
    void setLease(const WorkspaceLease& lease) { MoveService::writeLeaseRecord(*manager, lease, clock.now()); }
    WorkspaceLease hostLease(const QString& host, std::optional<QString> path = std::nullopt) const
    {
        WorkspaceLease lease = WorkspaceLease::local(session);
        lease.host = host;
        lease.worktreePath = std::move(path);
        return lease;
    }
    MovePreflight preflight(MoveDestination destination)
    {
        return runWithin(service->movePreflight(session, std::move(destination), u"mac-window"_s));
    }
    [[nodiscard]] QString root(const WorkSessionID& id) const { return service->sessionWorkspace(id)->root; }
    void makeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    moves::MovePlan plan(qsizetype ships, bool git) const
    {
        moves::MovePlan made;
        made.sessionID = session;
        made.workerID = WorkerID::random();
        made.source = u"mac-local"_s;
        made.target = u"box-1"_s;
        if (git)
            made.materialization.repo =
                moves::RepoTransport::gitTransport(u"quillmar/move"_s, moves::RepoTransport::CloneMethod::clone);
        for (qsizetype i = 0; i < ships; ++i)
            made.materialization.ships.append({u"inbox/note-%1.md"_s.arg(i), moves::ShipItem::Kind::inbox});
        made.steps = moves::MoveContract::steps();
        return made;
    }

    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    std::shared_ptr<sessions::SessionManager> manager;
    // The registered hosts, every one reached: the names looked up and the hosts pinged, in
    // order, the pings in the log the remote side's answers share.
    std::shared_ptr<tests::RecordingRuntimeHosts> hosts = reachableHosts();
    std::shared_ptr<RecordingFacts> facts = std::make_shared<RecordingFacts>(*hosts->log);
    std::shared_ptr<RecordingAllocator> allocator = std::make_shared<RecordingAllocator>();
    QList<Worker> workers;
    QHash<WorkerID, QStringList> queued;
    QHash<WorkerID, QList<ChatMessage>> chat;
    QStringList statusLines;
    int broadcasts = 0;
    // Running a move: the steps, the landing, the tokens, the repository host, the workers
    // put into the registry and the filed publish waits (set before `makeService`).
    MoveStepsFactory steps;
    std::shared_ptr<IMoveLanding> landing;
    std::optional<QString> storedToken;
    QString environmentToken;
    std::function<std::unique_ptr<workspaces::MoveOriginHost>(const QString&)> originHost;
    std::optional<process::CommandRunner> runner;
    QList<Worker> upserted;
    QHash<WorkerID, std::function<bool(const workspaces::WorkspacePublishAck&)>> publishWaits;
    std::unique_ptr<MoveService> service;
    WorkSessionID session;
};

} // namespace quillmar::runtime::movetests
