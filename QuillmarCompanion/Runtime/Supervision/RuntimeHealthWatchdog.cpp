// The runtime health watchdog: each attached runtime's health probed in turn, the reading
// kept in its attachment, and a turn into `crashed` reported once, in the status line and as
// an error event of the worker.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "models/Foundation/Clock.h"

#include <exception>
#include <functional>

namespace quillmar::runtime {

namespace {

// A probe's reading, if it came, and the signal that it came.
struct ProbeAnswer {
    explicit ProbeAnswer(const async::CancellationToken& stop) : answered(stop) {}
    std::optional<RuntimeHealth> reading;
    async::CancellationSource answered;
};

QCoro::Task<void> probeInto(std::shared_ptr<IAgentAdapter> adapter, std::shared_ptr<ProbeAnswer> answer,
                            std::function<void()> done)
{
    const RuntimeHealth reading = co_await adapter->health();
    answer->reading = reading;
    answer->answered.cancel();
    done();
}

} // namespace

QCoro::Task<RuntimeHealth> SupervisionService::boundedHealth(WorkerID worker, std::shared_ptr<IAgentAdapter> adapter)
{
    const Clock& clock = m_deps.basics.clock;
    // A probe that has not answered since an earlier scan is not asked again: it reads unknown.
    if (m_unansweredProbes.contains(adapter.get())) {
        qCWarning(lcRuntime).noquote() << u"health: worker " + worker.description()
                                              + u" has not answered its last probe; its health is unknown";
        co_return RuntimeHealth::unknown;
    }
    m_unansweredProbes.insert(adapter.get());
    const auto answer = std::make_shared<ProbeAnswer>(m_deps.tasks->token());
    // Not awaited past its limit: a probe that does not answer finishes on its own, whenever
    // its adapter answers, and then frees its frame.
    const IAgentAdapter* probed = adapter.get();
    QCoro::Task<void> probe = probeInto(adapter, answer, [self = QPointer<SupervisionService>(this), probed] {
        if (self)
            self->m_unansweredProbes.remove(probed);
    });
    try {
        co_await async::sleepFor(clock, kHealthProbeLimit, answer->answered.token());
    } catch (const std::exception&) {
        // Answered (or the program stops): the reading, if any, is below.
    }
    if (answer->reading)
        co_return *answer->reading;
    qCWarning(lcRuntime).noquote() << u"health: the probe of worker " + worker.description() + u" did not answer within "
                                          + QString::number(kHealthProbeLimit.count()) + u" s; its health is unknown";
    co_return RuntimeHealth::unknown;
}

QCoro::Task<void> SupervisionService::watchRuntimeHealth()
{
    QPointer<SupervisionService> self(this);
    const async::CancellationToken stop = m_deps.tasks->token();
    // Workers attached during the scan are probed in the next; one detached meanwhile is
    // still probed once.
    const IFleet::Adapters attached = m_deps.fleet->adapters();
    for (auto entry = attached.cbegin(); entry != attached.cend(); ++entry) {
        if (!self || stop.isCancelled())
            co_return;
        const WorkerID worker = entry.key();
        const std::shared_ptr<IAgentAdapter> adapter = entry->adapter;
        if (!adapter)
            continue;
        const RuntimeHealth reading = co_await self->boundedHealth(worker, adapter);
        if (!self)
            co_return;
        IFleet& fleet = *self->m_deps.fleet;
        // Only the attachment that was probed takes the reading: a worker attached again
        // meanwhile has a runtime of its own, which this reading says nothing about.
        const auto current = fleet.adapters().constFind(worker);
        const bool present = current != fleet.adapters().cend() && current->adapter == adapter;
        const bool wasCrashed = present && current->lastHealth == RuntimeHealth::crashed;
        if (present) {
            fleet.editAdapters([&](IFleet::Adapters& adapters) {
                AttachedRuntime& runtime = adapters[worker];
                runtime.lastHealth = reading;
                if (reading == RuntimeHealth::crashed && !wasCrashed)
                    runtime.lifecycle = RuntimeLifecycle::crashed;
            });
        }
        if (reading != RuntimeHealth::crashed || wasCrashed)
            continue;
        self->m_deps.removal.status->setStatusMessage(adapter->name() + u" runtime crashed");
        RuntimeStores& stores = *self->m_deps.stores;
        if (!stores.bus())
            continue;
        try {
            const std::optional<WorkerEvent> stored = co_await stores.publishNew(
                worker, WorkerEventKind::error(QStringLiteral("Runtime crashed")), self->m_deps.basics.clock.now());
            Q_UNUSED(stored);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"health: the crash of worker " + worker.description()
                                                  + u" was not recorded: " + QString::fromUtf8(error.what());
        }
    }
}

} // namespace quillmar::runtime
