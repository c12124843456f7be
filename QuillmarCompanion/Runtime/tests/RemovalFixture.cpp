#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "TaskWait.h"

namespace quillmar::runtime::tests {

RemovalPreview::RemovalPreview(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> RemovalPreview::openSocket(QUuid, WorkerID, QString, StringMap, DeviceReply)
{
    co_return;
}

QCoro::Task<void> RemovalPreview::sendSocketData(QUuid, bool, QByteArray)
{
    co_return;
}

QCoro::Task<void> RemovalPreview::closeSocket(QUuid)
{
    co_return;
}

std::optional<QString> RemovalPreview::containerName(WorkerID) const
{
    return std::nullopt;
}

QCoro::Task<void> RemovalPreview::handle(PreviewRequest, DeviceReply)
{
    co_return;
}

void RemovalPreview::forget(const WorkerID&, bool closeSockets)
{
    log->append(closeSockets ? QStringLiteral("preview.forget closing sockets") : QStringLiteral("preview.forget"));
}

RemovalTerminals::RemovalTerminals(CallLog log) : log(std::move(log)) {}
RemovalTerminals::~RemovalTerminals() = default;

std::optional<QList<TerminalSession>> RemovalTerminals::containerSessions(WorkerID worker) const
{
    if (!extra.contains(worker))
        return std::nullopt;
    return extra.value(worker);
}

QCoro::Task<void> RemovalTerminals::closeWorkerTerminal(WorkerID, QString name)
{
    log->append(u"closeWorkerTerminal " + name);
    co_return;
}

QCoro::Task<void> RemovalTerminals::closeContainerTerminals(WorkerID worker)
{
    for (const TerminalSession& terminal : extra.value(worker))
        log->append(u"closeWorkerTerminal " + terminal.id);
    co_return;
}

RemovalSurfacing::RemovalSurfacing(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> RemovalSurfacing::surfaceOutbox(WorkerID)
{
    co_return;
}

QSet<QString> RemovalSurfacing::surfacedNames(const WorkerID&) const
{
    return {};
}

void RemovalSurfacing::forgetWorker(const WorkerID&)
{
    log->append(QStringLiteral("surfacing.forgetWorker"));
}

void RemovalSurfacing::forgetSession(const WorkSessionID&, const QList<WorkerID>& workers)
{
    log->append(u"surfacing.forgetSession with " + QString::number(workers.size()) + u" worker(s)");
}

RemovalListing::RemovalListing(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> RemovalListing::refreshSessionOutbox(WorkSessionID)
{
    log->append(QStringLiteral("refreshSessionOutbox"));
    co_return;
}

RemovalMoves::RemovalMoves(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> RemovalMoves::moveSession(WorkSessionID, QString, Date)
{
    co_return;
}

QCoro::Task<void> RemovalMoves::handOverAuthority(WorkSessionID, QString, Date)
{
    co_return;
}

QCoro::Task<std::optional<QString>> RemovalMoves::releaseWorkspaceLease(WorkSessionID, QString reason)
{
    log->append(u"releaseWorkspaceLease " + reason);
    co_return QStringLiteral("a note no one reads");
}

RecordingCloud::RecordingCloud(CallLog log) : log(std::move(log)) {}

QCoro::Task<std::optional<QString>> RecordingCloud::terminateCloudBox(QString provider, QString instanceID,
                                                                      std::optional<QString> region,
                                                                      std::optional<CloudBoxDoor> door)
{
    log->append(u"terminateCloudBox " + provider + u" " + instanceID + u" region " + region.value_or(QStringLiteral("(none)"))
                + u" door "
                + (door ? door->groupID + u"/" + door->groupName + u"/" + door->region : QStringLiteral("(none)")));
    std::optional<QString> answer = note;
    co_return answer;
}

RecordingWorkerState::RecordingWorkerState(CallLog log) : log(std::move(log)) {}

void RecordingWorkerState::forget(const WorkerID&)
{
    log->append(QStringLiteral("state.forget"));
}

QCoro::Task<void> RecordingWorkerState::releaseContainer(QString containerName)
{
    log->append(u"state.releaseContainer " + containerName);
    co_return;
}

process::CommandRunner RecordingRunner::runner()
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

RemovalFixture::RemovalFixture()
    : supervisors(std::make_shared<RecordingSupervisors>(calls))
    , gateways(std::make_shared<RecordingGateways>(calls))
    , boots(std::make_shared<RecordingRemoteBoots>(calls))
    , preview(std::make_shared<RemovalPreview>(calls))
    , terminals(std::make_shared<RemovalTerminals>(calls))
    , surfacing(std::make_shared<RemovalSurfacing>(calls))
    , listing(std::make_shared<RemovalListing>(calls))
    , moves(std::make_shared<RemovalMoves>(calls))
    , cloud(std::make_shared<RecordingCloud>(calls))
    , state(std::make_shared<RecordingWorkerState>(calls))
    , engines{calls}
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

RemovalFixture::~RemovalFixture() = default;

SupervisionService& RemovalFixture::supervision() const
{
    return hub->supervision();
}

void RemovalFixture::list(const Worker& worker)
{
    hub->stores().registry()->upsertWorker(worker);
    quillmar::tests::runWithin(hub->fleet().syncRegistry(false));
}

Worker RemovalFixture::workerWith(const QString& name, StringMap metadata)
{
    Worker worker = makeWorker(name);
    worker.metadata = std::move(metadata);
    return worker;
}

QString RemovalFixture::outboxOf(const WorkSessionID& session) const
{
    return dataSupport() + u"/Quillmar/Workspaces/" + session.description() + u"/outbox";
}

QString RemovalFixture::dataSupport() const
{
    return folder.filePath(QStringLiteral("support"));
}

} // namespace quillmar::runtime::tests
