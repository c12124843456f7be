#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Startup/LaunchedTasks.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Framework/WorkerEventStream.h"

#include <qcoro/qcorotimer.h>

#include <QDeadlineTimer>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

SupervisionService::SupervisionService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList SupervisionService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.tasks) + followUpUnboundPorts() + removalUnbound();
}

void SupervisionService::startPump(const WorkerID& worker, std::shared_ptr<IAgentAdapter> adapter)
{
    LaunchedTasks& tasks = *m_deps.tasks;
    m_pumping.insert(adapter.get());
    tasks.launch(u"event pump of worker " + worker.description(),
                 pumpEvents(QPointer<SupervisionService>(this), worker, std::move(adapter), tasks.token()));
}

QCoro::Task<void> SupervisionService::pumpEvents(QPointer<SupervisionService> self, WorkerID worker,
                                                 std::shared_ptr<IAgentAdapter> adapter, async::CancellationToken stop)
{
    const std::shared_ptr<adapters::WorkerEventStream> stream = adapter->events();
    if (stream) {
        // The program's stop finishes the stream, so the read below ends; events already
        // buffered are still handled.
        const async::CancellationRegistration stopping = stop.onCancelled([stream] { stream->finish(); });
        while (std::optional<WorkerEvent> event = co_await stream->next()) {
            if (!self)
                continue;
            self->promote(worker);
            const std::shared_ptr<registry::EventBus> bus = self->m_deps.stores->bus();
            if (!bus)
                continue;
            try {
                const WorkerEvent stored = co_await bus->publish(std::move(*event));
                Q_UNUSED(stored);
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: an event of worker %1 was not recorded: %2")
                                                      .arg(worker.description(), QString::fromUtf8(error.what()));
            }
        }
    }
    if (stop.isCancelled()) {
        // An agent whose attachment was replaced is no longer among the attached ones the
        // stop ends; its pump ends it.
        co_await adapter->stop();
    }
    if (!self)
        co_return;
    self->detachRuntime(worker, adapter);
    self->m_pumping.remove(adapter.get());
    Q_EMIT self->pumpEnded();
}

QCoro::Task<void> SupervisionService::stopAttachedWorkers()
{
    QPointer<SupervisionService> self(this);
    QList<std::shared_ptr<IAgentAdapter>> agents;
    for (const AttachedRuntime& attached : m_deps.fleet->adapters()) {
        if (attached.adapter)
            agents.append(attached.adapter);
    }
    for (const std::shared_ptr<IAgentAdapter>& agent : std::as_const(agents))
        co_await agent->stop();
    // A stopped agent has finished its stream; its pump records the rest and ends.
    const auto pumping = [&] {
        return std::any_of(agents.cbegin(), agents.cend(),
                           [&](const std::shared_ptr<IAgentAdapter>& agent) { return self->m_pumping.contains(agent.get()); });
    };
    // An adapter whose stream does not end does not hold the program's stop for long.
    const QDeadlineTimer deadline(kPumpDrain);
    while (self && pumping() && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

void SupervisionService::promote(const WorkerID& worker)
{
    FleetService& fleet = *m_deps.fleet;
    const auto found = fleet.adapters().constFind(worker);
    if (found == fleet.adapters().cend() || found->lifecycle != RuntimeLifecycle::connected)
        return;
    fleet.editAdapters([&](FleetService::Adapters& adapters) { adapters[worker].lifecycle = RuntimeLifecycle::running; });
}

void SupervisionService::detachRuntime(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& adapter)
{
    FleetService& fleet = *m_deps.fleet;
    const auto found = fleet.adapters().constFind(worker);
    if (found == fleet.adapters().cend())
        return;
    // The worker was attached again meanwhile: the new attachment is left alone.
    if (found->adapter != adapter)
        return;
    fleet.editAdapters([&](FleetService::Adapters& adapters) { adapters[worker].lifecycle = RuntimeLifecycle::detached; });
    fleet.editAdapters([&](FleetService::Adapters& adapters) { adapters.remove(worker); });
}

QCoro::Task<void> SupervisionService::stopAndRemoveWorker(WorkerID worker)
{
    QPointer<SupervisionService> self(this);
    const FleetService::Adapters& adapters = m_deps.fleet->adapters();
    if (const auto found = adapters.constFind(worker); found != adapters.cend() && found->adapter) {
        const std::shared_ptr<IAgentAdapter> adapter = found->adapter;
        co_await adapter->stop();
        if (!self)
            co_return;
    }
    FleetService& fleet = *m_deps.fleet;
    if (fleet.adapters().contains(worker))
        fleet.editAdapters([&](FleetService::Adapters& attached) { attached.remove(worker); });
    // The registry drops the worker with its tasks; the snapshot goes out whether or not it
    // was listed.
    FleetService::RegistryChange remove = [worker](registry::WorkerRegistry& registry) {
        registry.removeWorker(worker);
        return true;
    };
    co_await fleet.updateRegistry(true, std::move(remove));
}

} // namespace quillmar::runtime
