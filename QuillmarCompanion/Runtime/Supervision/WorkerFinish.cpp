// Finishing a worker: its agent stopped, its changes pushed first when asked, its container
// and what the container name was bound to let go, and the worker kept listed, marked finished.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Supervision/WorkerFinish.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Sandbox/LocalContainerBackend.h"

#include "models/Foundation/UserDefaults.h"

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

void warnFinish(const WorkerID& worker, const QString& step, const QString& reason)
{
    qCWarning(lcRuntime).noquote() << u"finish: " + step + u" of worker " + worker.description() + u" failed: " + reason;
}

} // namespace

QCoro::Task<FinishPushOutcome> SupervisionService::pushWorkerChanges(QString containerName, std::optional<QString> backend)
{
    ISupervisedBoxes& engines = *m_deps.removal.sandbox;
    std::optional<sandbox::ContainerEngineStatus> status = engines.engineForPlacement(backend);
    if (!status && engines.containerEngine() && engines.containerEngine()->isAvailable())
        status = engines.containerEngine();
    if (!status)
        co_return FinishPushOutcome::failed;
    // The name goes to the engine as an argument; one it would not take as a name runs nothing.
    if (!sandbox::ContainerSandbox::isValidContainerName(containerName)) {
        qCWarning(lcRuntime).noquote() << u"finish: container " + containerName
                                              + u" was not asked to push: the engine would not take it as a name";
        co_return FinishPushOutcome::failed;
    }
    QString email = m_deps.basics.defaults.stringValue(finish::kCommitterEmailKey.toString()).trimmed();
    if (email.isEmpty())
        email = finish::kDefaultCommitterEmail.toString();
    const sandbox::ContainerRuntimeProvider provider(*status, removalRunner());
    const QStringList command{QStringLiteral("sh"), QStringLiteral("-lc"), finish::commitAndPushScript(email)};
    const std::optional<QString> output = co_await provider.exec(containerName, command, finish::kPushLimitSeconds);
    co_return finish::outcomeOf(output.value_or(QString()));
}

QCoro::Task<void> SupervisionService::finishWorker(WorkerID worker, bool commit)
{
    try {
        co_await finishWorkerOnce(worker, commit);
    } catch (const std::exception& error) {
        warnFinish(worker, QStringLiteral("finishing"), QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> SupervisionService::finishWorkerOnce(WorkerID worker, bool commit)
{
    QPointer<SupervisionService> self(this);
    Deps::Removal& r = m_deps.removal;
    IFleet& fleet = *m_deps.fleet;

    // 1. and 2. Who it is, and the line while it finishes.
    std::optional<QString> name;
    std::optional<QString> backend;
    const QList<Worker>& workers = fleet.directory().workers();
    if (const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
        found != workers.cend()) {
        name = found->name;
        backend = found->backend();
    }
    const bool local = sandbox::LocalContainerBackend::isLocalPlacement(backend);
    const QString shown = name.value_or(QStringLiteral("worker"));
    r.status->setStatusMessage(u"Finishing " + shown + u"…");

    // 3. The agent is told to stop; whatever it answers, finishing goes on.
    if (const auto found = fleet.adapters().constFind(worker); found != fleet.adapters().cend() && found->adapter) {
        const std::shared_ptr<IAgentAdapter> adapter = found->adapter;
        try {
            co_await adapter->handle(WorkerCommand::stop(worker));
        } catch (const std::exception& error) {
            warnFinish(worker, QStringLiteral("the stop command"), QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
    }

    // 4. Its changes, when asked: a push that cannot be made leaves everything in place.
    FinishPushOutcome outcome = FinishPushOutcome::nothing;
    if (name && commit && local) {
        // A parked container runs no script: it is woken first.
        co_await r.sandbox->wakeIfParked(worker);
        if (!self)
            co_return;
        outcome = co_await pushWorkerChanges(*name, backend);
        if (!self)
            co_return;
        if (outcome == FinishPushOutcome::committedNoRemote || outcome == FinishPushOutcome::failed) {
            r.status->setStatusMessage(finish::keptSentence(*name));
            co_await fleet.syncRegistry(true);
            co_return;
        }
    }

    // 5. and 6. Its terminals in the container, then the agent itself.
    co_await r.terminals->closeContainerTerminals(worker);
    if (!self)
        co_return;
    if (const auto found = fleet.adapters().constFind(worker); found != fleet.adapters().cend()) {
        if (const std::shared_ptr<IAgentAdapter> adapter = found->adapter) {
            co_await adapter->stop();
            if (!self)
                co_return;
        }
        if (fleet.adapters().contains(worker))
            fleet.editAdapters([&](IFleet::Adapters& attached) { attached.remove(worker); });
    }

    // 7. Its container and what the name was bound to. Both gateway tokens go: a torn-down
    // container's proxy token must not stay valid.
    SupervisorStopOutcome supervisor = SupervisorStopOutcome::none();
    if (name && local) {
        supervisor = co_await r.supervisors->stopOrphanedSupervisor(*name);
        if (!self)
            co_return;
        r.gateways->releaseIngestToken(*name);
        r.gateways->releaseEgressToken(*name);
        co_await tearDownWorker(*name, backend, std::nullopt);
        if (!self)
            co_return;
        // The container is gone: a parked name would count it as present.
        r.sandbox->removeParkedContainer(*name);
    }

    // 8. Its previews, with their sockets left open.
    r.preview->forget(worker, false);

    // 9. The registry keeps it, marked finished; the phones are told.
    IFleet::RegistryChange markFinished = [worker](registry::WorkerRegistry& registry) {
        registry.markFinished(worker);
        return true;
    };
    co_await fleet.updateRegistry(true, std::move(markFinished));
    if (!self)
        co_return;

    // 10. What happened.
    QString line = finish::finishedSentence(shown, outcome);
    if (const std::optional<QString> sentence = removal::supervisorStopSentence(supervisor, false))
        line += u' ' + *sentence;
    r.status->setStatusMessage(line);
}

} // namespace quillmar::runtime
