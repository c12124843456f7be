#pragma once
// A started runtime over real stores for the attach step and the event pumps, with
// recording fakes for the owners the attach step hands a worker to (folder preparation,
// session filing, chat, approvals), workers that are real command jobs or a scripted agent,
// and git work trees to run them in. Whatever is still attached is stopped with the runtime.

#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "adapters/Deterministic/DeterministicAdapter.h"
#include "adapters/Framework/AgentAdapterBase.h"

#include "StartupFixture.h"

// Its wait is the one the adapter tests share, so the tests of real agents can include both.
#include "adapters/Framework/tests/ScriptFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <csignal>
#include <cerrno>

namespace quillmar::runtime::tests {

// Runs the event loop until the condition holds or the limit passes; whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    return quillmar::tests::waitUntil(condition, limitMs);
}

// The process groups of the processes working in the folder.
inline QSet<qint64> groupsWorkingIn(const QString& folder)
{
    QSet<qint64> groups;
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/cwd")).symLinkTarget() != wanted)
            continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp …": the name may hold spaces, so count from its end.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2)
            groups.insert(fields.at(2).toLongLong());
    }
    return groups;
}

class RecordingFolderPrep final : public IWorkerFolderPrep {
public:
    explicit RecordingFolderPrep(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override
    {
        log->append(u"prepareWorkerFolder " + worker.name + u" " + QFileInfo(folder).fileName());
        co_return;
    }
    CallLog log;
};

class RecordingSessionFiling final : public IWorkerSessionFiling {
public:
    explicit RecordingSessionFiling(CallLog log) : log(std::move(log)) {}
    QCoro::Task<Worker> fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                              std::optional<QString>) override
    {
        log->append(u"fileWorkerIntoSession " + name.value_or(QStringLiteral("-")));
        co_return worker;
    }
    CallLog log;
};

class RecordingApprovalIntake final : public IApprovalIntake {
public:
    explicit RecordingApprovalIntake(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter) override
    {
        log->append(u"handleAdapterApproval " + adapter->name());
        requests.append(request);
        inputs.append(adapter->policyInput(request.id));
        co_return;
    }
    CallLog log;
    QList<ApprovalRequest> requests;
    QList<std::optional<adapters::PolicyInput>> inputs;
};

// An agent whose manifest, start and stream the test decides.
class ScriptedAgent final : public adapters::AgentAdapterBase {
public:
    explicit ScriptedAgent(QString name = QStringLiteral("Scripted"), AgentProvider provider = AgentProvider::claudeCode)
        : AgentAdapterBase(SystemClock::shared())
    {
        declared.id = QStringLiteral("test.scripted");
        declared.name = std::move(name);
        declared.provider = provider;
        declared.capabilities = {RuntimeCapability::streaming};
    }
    AgentProvider provider() const override { return declared.provider; }
    RuntimeManifest manifest() const override { return declared; }
    QCoro::Task<RuntimeHealth> health() override { co_return RuntimeHealth::idle; }
    QCoro::Task<> start(Worker worker, QString) override
    {
        started.append(worker.id);
        if (failure)
            throw Error(0, *failure);
        co_return;
    }
    QCoro::Task<> handle(WorkerCommand) override { co_return; }
    QCoro::Task<> send(QString) override { co_return; }
    QCoro::Task<> resolveApproval(ApprovalDecision) override { co_return; }
    QCoro::Task<> stop() override
    {
        ++stops;
        m_events->finish();
        co_return;
    }
    // An event of `kind` for the worker on the stream.
    void emitFor(const WorkerID& worker, WorkerEventKind kind) { m_events->emit(worker, std::nullopt, std::move(kind), m_clock.now()); }

    RuntimeManifest declared;
    std::optional<QString> failure;
    QList<WorkerID> started;
    int stops = 0;
};

struct AttachFixture : StartupFixture {
    std::shared_ptr<RecordingFolderPrep> folderPrep = std::make_shared<RecordingFolderPrep>(calls);
    std::shared_ptr<RecordingSessionFiling> filing = std::make_shared<RecordingSessionFiling>(calls);
    std::shared_ptr<FakeWorkerMessaging> messaging = std::make_shared<FakeWorkerMessaging>(calls);
    // Empty: the runtime's own stand-in.
    std::shared_ptr<IApprovalIntake> intake;
    std::unique_ptr<CompanionRuntime> hub;

    AttachFixture()
    {
        adjustEnvironment = [this](Environment& environment) {
            environment.workerFolderPrep = folderPrep;
            environment.sessionFiling = filing;
            environment.workerMessaging = messaging;
            environment.approvalIntake = intake;
        };
    }

    ~AttachFixture()
    {
        if (hub && hub->stores().registry())
            quillmar::tests::runWithin(hub->startup().shutDown());
    }

    // Composes and starts the runtime; the call log starts empty after it.
    bool startHub()
    {
        hub = composeStartup();
        const bool started = startAndSettle(*hub);
        calls->clear();
        return started;
    }

    std::optional<WorkerID> launch(std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request)
    {
        return quillmar::tests::runWithin(hub->launchAdapter(std::move(adapter), std::move(request)));
    }

    // A folder of the test's own with one commit.
    QString gitWorkTree(const QString& name = QStringLiteral("tree"))
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(path);
        QFile readme(path + u"/README");
        readme.open(QIODevice::WriteOnly);
        readme.write("a work tree\n");
        readme.close();
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("init"), QStringLiteral("-q")},
              QStringList{QStringLiteral("add"), QStringLiteral("README")},
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                          QStringLiteral("user.email=test@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                          QStringLiteral("-m"), QStringLiteral("first")}}) {
            QProcess git;
            git.setWorkingDirectory(path);
            git.start(QStringLiteral("git"), arguments);
            git.waitForFinished(10000);
        }
        return path;
    }

    // A command job in /bin/sh.
    static std::shared_ptr<deterministic::DeterministicAdapter> job(const QString& script)
    {
        return deterministic::DeterministicAdapter::create(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    }
    // A job that writes its process group's id into "pgid" of its folder and sleeps.
    static std::shared_ptr<deterministic::DeterministicAdapter> sleepingJob()
    {
        return job(QStringLiteral("echo $$ > pgid; exec sleep 30"));
    }
    static qint64 waitForGroup(const QString& tree)
    {
        QFile file(tree + u"/pgid");
        quillmar::tests::waitUntil([&] { return file.exists() && file.size() > 0; }, 5000);
        file.open(QIODevice::ReadOnly);
        return file.readAll().trimmed().toLongLong();
    }
    static bool groupGone(qint64 group)
    {
        return quillmar::tests::waitUntil([group] { return ::kill(pid_t(-group), 0) == -1 && errno == ESRCH; }, 10000);
    }

    // The stored events of one worker, oldest first, by kind.
    QStringList storedKinds(const WorkerID& worker) const
    {
        QList<WorkerEvent> events = quillmar::tests::runWithin(hub->stores().store()->recentEvents(300));
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        QStringList kinds;
        for (const WorkerEvent& event : std::as_const(events)) {
            if (event.workerID == worker)
                kinds.append(event.kind.caseName());
        }
        return kinds;
    }

    [[nodiscard]] qsizetype snapshotsSent() const { return calls->filter(QStringLiteral("snapshot v")).size(); }
    [[nodiscard]] bool listed(const WorkerID& worker) const { return hub->directory().contains(worker); }
};

} // namespace quillmar::runtime::tests
