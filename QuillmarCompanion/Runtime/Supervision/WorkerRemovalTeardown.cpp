// Worker tear-down: what a container name was bound to outside the worker's record (token,
// channel, trust record, workspace lease, staged folders), then the container itself.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisedBoxes.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Sandbox/LocalContainerBackend.h"

#include "models/Runtime/SSHKeyPath.h"

#include <QDir>

#include <exception>

namespace quillmar::runtime {

namespace {

const QString kSSH = QStringLiteral("/usr/bin/ssh");
constexpr double kRemoveLimit = 30;
constexpr double kTunnelCloseLimit = 15;

// ssh's options for the host: its identity (expanded), port, and no questions asked.
QStringList sshOptions(const RuntimeHostTarget& host)
{
    QStringList options{QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-p"),
                        QString::number(host.port)};
    if (!host.identityFile.isEmpty())
        options += {QStringLiteral("-i"), SSHKeyPath::expand(host.identityFile)};
    return options;
}

QString target(const RuntimeHostTarget& host)
{
    return host.user.isEmpty() ? host.address : host.user + u'@' + host.address;
}

} // namespace

process::CommandRunner SupervisionService::removalRunner() const
{
    return m_deps.removal.runner.value_or(process::CommandRunner::live());
}

QCoro::Task<void> SupervisionService::tearDownWorker(QString containerName, std::optional<QString> backend,
                                                     std::optional<RuntimeHostTarget> host)
{
    QPointer<SupervisionService> self(this);
    Deps::Removal& r = m_deps.removal;
    // 1. The ingest gateway stops accepting its token.
    r.gateways->releaseIngestToken(containerName);
    // 2. Its relay channel and trust record.
    if (r.supervisors->hasWorkerAdoption()) {
        co_await dropAdoption(containerName);
        if (!self)
            co_return;
    }
    // 3. and 4. The workspace lease it held and the renewals under its name.
    const QList<std::shared_ptr<IWorkerState>> owners = r.workerState;
    for (const std::shared_ptr<IWorkerState>& state : owners) {
        co_await state->releaseContainer(containerName);
        if (!self)
            co_return;
    }
    // 5. The folders staged for its registration.
    r.launch->takePendingInbox(containerName);
    r.launch->takePendingOutbox(containerName);
    // 6. and 7. The container.
    if (host) {
        RuntimeHostTarget remote = *host;
        co_await tearDownRemote(containerName, std::move(remote));
    } else {
        co_await tearDownLocal(containerName, backend);
    }
}

QCoro::Task<void> SupervisionService::tearDownLocal(QString containerName, std::optional<QString> backend)
{
    ISupervisedBoxes& engines = *m_deps.removal.sandbox;
    std::optional<sandbox::ContainerEngineStatus> status;
    if (const std::optional<sandbox::ContainerEngine> engine = sandbox::LocalContainerBackend::engine(backend)) {
        if (std::optional<sandbox::ContainerEngineStatus> chosen = engines.engineProvider(*engine);
            chosen && chosen->isAvailable())
            status = std::move(chosen);
    }
    if (!status)
        status = engines.containerEngine();
    if (!status)
        co_return;
    // The name goes to the engine as an argument; one it would not take as a name runs nothing.
    if (!sandbox::ContainerSandbox::isValidContainerName(containerName)) {
        qCWarning(lcRuntime).noquote() << u"teardown: container " + containerName
                                              + u" was not removed: the engine would not take it as a name";
        co_return;
    }
    const sandbox::ContainerRuntimeProvider provider(*status, removalRunner());
    // The stop's failure does not hold the removal back; each failure is said, so a container
    // left behind is seen.
    try {
        co_await provider.stopWorker(containerName);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"teardown: container " + containerName + u" did not stop: "
                                              + QString::fromUtf8(error.what());
    }
    try {
        co_await provider.sandbox.remove(containerName, sandbox::RemovalForce::forced);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"teardown: container " + containerName + u" was not removed: "
                                              + QString::fromUtf8(error.what());
    }
}

QCoro::Task<void> SupervisionService::tearDownRemote(QString containerName, RuntimeHostTarget host)
{
    QPointer<SupervisionService> self(this);
    const process::CommandRunner runner = removalRunner();
    const QStringList options = sshOptions(host);
    try {
        const QStringList arguments =
            options + QStringList{target(host), u"docker rm -f " + removal::singleQuoted(containerName)};
        const process::CommandResult result = co_await runner.run(kSSH, arguments, kRemoveLimit);
        Q_UNUSED(result);
    } catch (const std::exception&) {
        // The host may be gone; the tunnels are closed all the same.
    }
    if (!self)
        co_return;
    QString folder;
    try {
        if (m_deps.removal.temporaryFolder)
            folder = m_deps.removal.temporaryFolder();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << "removal: the tunnels' folder is not usable:" << error.what();
    }
    QStringList sockets;
    if (!folder.isEmpty()) {
        if (!folder.endsWith(u'/'))
            folder += u'/';
        folder += u"quillmar-tunnels";
        sockets = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }
    for (const QString& socket : sockets) {
        if (!removal::isTunnelSocketOf(socket, containerName))
            continue;
        try {
            const QStringList arguments = options + QStringList{QStringLiteral("-S"), folder + u'/' + socket,
                                                                QStringLiteral("-O"), QStringLiteral("exit"), target(host)};
            const process::CommandResult result = co_await runner.run(kSSH, arguments, kTunnelCloseLimit);
            Q_UNUSED(result);
        } catch (const std::exception&) {
            // A tunnel already closed.
        }
        if (!self)
            co_return;
    }
    qCInfo(lcRuntime).noquote() << u"worker " + containerName + u" torn down on " + host.hostName;
}

} // namespace quillmar::runtime
