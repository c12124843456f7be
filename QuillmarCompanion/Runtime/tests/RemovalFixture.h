#pragma once
// A started runtime over real stores whose removal owners are recording fakes: supervisors,
// gateways, tunnels, previews, terminals, outbox surfacing and listing, workspace leases,
// cloud servers, per-worker tables and the container engines' programs all write into the
// fixture's one call log, which the tests compare whole.

#include "AttachFixture.h"
#include "QuietTerminals.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {

class RecordingSupervisors final : public ISupervisors {
public:
    explicit RecordingSupervisors(CallLog log) : log(std::move(log)) {}
    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override { co_return std::nullopt; }
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString containerName) override
    {
        log->append(u"stopOrphanedSupervisor " + containerName);
        SupervisorStopOutcome answer = outcome;
        co_return answer;
    }
    bool hasWorkerAdoption() const override { return adoption; }
    QCoro::Task<void> dropChannel(QString containerName, QString reason) override
    {
        log->append(u"dropChannel " + containerName + u" | " + reason);
        co_return;
    }
    QCoro::Task<void> removeTrustRecord(QString containerName) override
    {
        log->append(u"removeTrustRecord " + containerName);
        co_return;
    }
    QCoro::Task<void> persistTrustStore() override
    {
        log->append(QStringLiteral("persistTrustStore"));
        co_return;
    }
    CallLog log;
    SupervisorStopOutcome outcome;
    bool adoption = false;
};

class RemovalGateways final : public IGateways {
public:
    explicit RemovalGateways(CallLog log) : log(std::move(log)) {}
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString&) override { return std::nullopt; }
    std::optional<QString> ingestEndpoint() override { return std::nullopt; }
    std::optional<QString> mintCapabilityToken(const QString&) override { return std::nullopt; }
    void releaseIngestToken(const QString& name) override { log->append(u"releaseIngestToken " + name); }
    void releaseEgressToken(const QString& name) override { log->append(u"releaseEgressToken " + name); }
    CallLog log;
};

class RemovalBoots final : public IRemoteBoots {
public:
    explicit RemovalBoots(CallLog log) : log(std::move(log)) {}
    QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const override { return {}; }
    QSet<QString> pendingRemoteNames() const override { return {}; }
    QHash<QString, RemoteBootProgress> remoteBootsByName() const override { return {}; }
    QHash<QString, int> remoteTunnelPorts() const override { return {}; }
    void removePendingSandboxName(const QString&) override {}
    void removePendingRemoteName(const QString&) override {}
    void removeRemoteTunnelPort(const QString& name) override { log->append(u"removeRemoteTunnelPort " + name); }
    CallLog log;
};

class RemovalPreview final : public IPreviewCentre {
public:
    explicit RemovalPreview(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> openSocket(QUuid, WorkerID, QString, StringMap, DeviceReply) override { co_return; }
    QCoro::Task<void> sendSocketData(QUuid, bool, QByteArray) override { co_return; }
    QCoro::Task<void> closeSocket(QUuid) override { co_return; }
    std::optional<QString> containerName(WorkerID) const override { return std::nullopt; }
    QCoro::Task<void> handle(PreviewRequest, DeviceReply) override { co_return; }
    void forget(const WorkerID&, bool closeSockets) override
    {
        log->append(closeSockets ? QStringLiteral("preview.forget closing sockets") : QStringLiteral("preview.forget"));
    }
    CallLog log;
};

class RemovalTerminals final : public QuietTerminals {
public:
    explicit RemovalTerminals(CallLog log) : log(std::move(log)) {}
    std::optional<QList<TerminalSession>> containerSessions(WorkerID worker) const override
    {
        if (!extra.contains(worker))
            return std::nullopt;
        return extra.value(worker);
    }
    QCoro::Task<void> closeWorkerTerminal(WorkerID, QString name) override
    {
        log->append(u"closeWorkerTerminal " + name);
        co_return;
    }
    QCoro::Task<void> closeContainerTerminals(WorkerID worker) override
    {
        for (const TerminalSession& terminal : extra.value(worker))
            log->append(u"closeWorkerTerminal " + terminal.id);
        co_return;
    }
    CallLog log;
    QHash<WorkerID, QList<TerminalSession>> extra;
};

class RemovalSurfacing final : public IOutboxSurfacing {
public:
    explicit RemovalSurfacing(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> surfaceOutbox(WorkerID) override { co_return; }
    QSet<QString> surfacedNames(const WorkerID&) const override { return {}; }
    void forgetWorker(const WorkerID&) override { log->append(QStringLiteral("surfacing.forgetWorker")); }
    void forgetSession(const WorkSessionID&, const QList<WorkerID>& workers) override
    {
        log->append(u"surfacing.forgetSession with " + QString::number(workers.size()) + u" worker(s)");
    }
    CallLog log;
};

class RemovalListing final : public IOutboxListing {
public:
    explicit RemovalListing(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> refreshSessionOutbox(WorkSessionID) override
    {
        log->append(QStringLiteral("refreshSessionOutbox"));
        co_return;
    }
    CallLog log;
};

class RemovalMoves final : public IMoveActions {
public:
    explicit RemovalMoves(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> moveSession(WorkSessionID, QString, Date) override { co_return; }
    QCoro::Task<void> handOverAuthority(WorkSessionID, QString, Date) override { co_return; }
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID, QString reason) override
    {
        log->append(u"releaseWorkspaceLease " + reason);
        co_return QStringLiteral("a note no one reads");
    }
    CallLog log;
};

class RecordingCloud final : public IRemoteWorkers {
public:
    explicit RecordingCloud(CallLog log) : log(std::move(log)) {}
    QCoro::Task<std::optional<QString>> terminateCloudBox(QString provider, QString instanceID,
                                                          std::optional<QString> region,
                                                          std::optional<CloudBoxDoor> door) override
    {
        log->append(u"terminateCloudBox " + provider + u" " + instanceID + u" region "
                    + region.value_or(QStringLiteral("(none)")) + u" door "
                    + (door ? door->groupID + u"/" + door->groupName + u"/" + door->region : QStringLiteral("(none)")));
        std::optional<QString> answer = note;
        co_return answer;
    }
    CallLog log;
    std::optional<QString> note;
};

class RecordingWorkerState final : public IWorkerState {
public:
    explicit RecordingWorkerState(CallLog log) : log(std::move(log)) {}
    void forget(const WorkerID&) override { log->append(QStringLiteral("state.forget")); }
    QCoro::Task<void> releaseContainer(QString containerName) override
    {
        log->append(u"state.releaseContainer " + containerName);
        co_return;
    }
    CallLog log;
};

// The engines' programs and ssh as they were asked, "run <program> <arguments…>"; each run
// answers `exitCode`, or the live runner's answer when `live`.
struct RecordingRunner {
    CallLog log;
    qint32 exitCode = 0;
    bool live = false;

    process::CommandRunner runner()
    {
        return process::CommandRunner([this](QString executable, QStringList arguments, double timeout,
                                             async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
            log->append(u"run " + QFileInfo(executable).fileName() + u" " + arguments.join(u' '));
            if (live)
                return process::CommandRunner::live().run(executable, arguments, timeout, cancellation);
            return [](qint32 code) -> QCoro::Task<process::CommandResult> {
                process::CommandResult result;
                result.exitCode = code;
                if (code != 0)
                    result.stderr = QStringLiteral("the engine refused");
                co_return result;
            }(exitCode);
        });
    }
};

struct RemovalFixture : AttachFixture {
    std::shared_ptr<RecordingSupervisors> supervisors = std::make_shared<RecordingSupervisors>(calls);
    std::shared_ptr<RemovalGateways> gateways = std::make_shared<RemovalGateways>(calls);
    std::shared_ptr<RemovalBoots> boots = std::make_shared<RemovalBoots>(calls);
    std::shared_ptr<RemovalPreview> preview = std::make_shared<RemovalPreview>(calls);
    std::shared_ptr<RemovalTerminals> terminals = std::make_shared<RemovalTerminals>(calls);
    std::shared_ptr<RemovalSurfacing> surfacing = std::make_shared<RemovalSurfacing>(calls);
    std::shared_ptr<RemovalListing> listing = std::make_shared<RemovalListing>(calls);
    std::shared_ptr<RemovalMoves> moves = std::make_shared<RemovalMoves>(calls);
    std::shared_ptr<RecordingCloud> cloud = std::make_shared<RecordingCloud>(calls);
    std::shared_ptr<RecordingWorkerState> state = std::make_shared<RecordingWorkerState>(calls);
    RecordingRunner engines{calls};
    // Where the engines' programs are looked for; the test's own empty folder unless set.
    std::optional<QStringList> engineFolders = QStringList{};
    // The start-up's sandbox steps: the runtime's own detection unless a test records them.
    bool ownSandboxSteps = true;

    RemovalFixture()
    {
        adjustEnvironment = [this, attach = adjustEnvironment](Environment& environment) {
            if (attach)
                attach(environment);
            environment.supervisedWorkers = supervisors;
            environment.gateways = gateways;
            environment.remoteBoots = boots;
            environment.preview = preview;
            environment.workerTerminals = terminals;
            environment.outboxSurfacing = surfacing;
            environment.outboxListing = listing;
            environment.moveActions = moves;
            environment.remoteWorkers = cloud;
            environment.workerState = {state};
            environment.engineRunner = engines.runner();
            environment.engineSearchFolders = engineFolders;
            environment.temporaryFolder = [this] { return folder.filePath(QStringLiteral("tmp")); };
            // The engine facts come from the runtime's own sandbox service.
            environment.runtimeFacts = nullptr;
            if (ownSandboxSteps)
                environment.startup.owners.sandboxes = nullptr;
        };
    }

    SupervisionService& supervision() const { return hub->supervision(); }

    // The worker listed in the registry and the directory.
    void list(const Worker& worker)
    {
        hub->stores().registry()->upsertWorker(worker);
        quillmar::tests::runWithin(hub->fleet().syncRegistry(false));
    }

    static Worker workerWith(const QString& name, StringMap metadata)
    {
        Worker worker = makeWorker(name);
        worker.metadata = std::move(metadata);
        return worker;
    }

    [[nodiscard]] QString outboxOf(const WorkSessionID& session) const
    {
        return dataSupport() + u"/Quillmar/Workspaces/" + session.description() + u"/outbox";
    }
    [[nodiscard]] QString dataSupport() const { return folder.filePath(QStringLiteral("support")); }
};

// A started runtime beside real Podman, whose engines' programs run for real (still
// recorded). Skips where Podman is missing.
class PodmanRuntimeTest : public quillmar::sandboxtest::PodmanFixture, protected RemovalFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engines.live = true;
        ASSERT_TRUE(startHub());
    }
};

} // namespace quillmar::runtime::tests
