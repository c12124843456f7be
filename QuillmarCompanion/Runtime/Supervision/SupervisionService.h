#pragma once
// The supervision of attached workers: one event pump per attachment, which keeps the
// attachment's lifecycle current, hands each event to the bus and tears the attachment down
// when the adapter's stream ends; and the removal of a worker from the fleet.
//
// A pump runs as a launched task of the start-up: it ends with its adapter's stream, and the
// program's stop (the launched tasks' token) ends the stream, stops the adapter and ends the
// pump, so nothing waits on a pump no one can reach. A pump holds this service through a
// guard and its adapter strongly: a runtime gone mid-stream leaves it reading and dropping
// events until the stream ends. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IRecoveryHelpers.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerShutdown.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>

namespace quillmar::runtime {

class FleetService;
class IOutboxSurfacing;
class ISupervisors;
class LaunchedTasks;
class RuntimeStores;

class SupervisionService final : public QObject, public IWorkerShutdown, public IRecoveryHelpers {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<FleetService> fleet{QStringLiteral("SupervisionService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("SupervisionService.stores")};
        // The start-up's launched tasks: the pumps run among them.
        LateBound<LaunchedTasks> tasks{QStringLiteral("SupervisionService.tasks")};
        // Reattach after a restart: Application Support (the staging root lies under it; empty
        // when the system lists none), the chat surfacing of outboxes, the supervisors of other
        // machines.
        QString applicationSupport;
        LateBound<IOutboxSurfacing> surfacing{QStringLiteral("SupervisionService.surfacing")};
        LateBound<ISupervisors> supervisors{QStringLiteral("SupervisionService.supervisors")};
    };

    // How long the program's stop waits for the pumps of the agents it stopped.
    static constexpr std::chrono::seconds kPumpDrain{5};

    explicit SupervisionService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Starts the worker's event pump over the adapter's stream; returns at once.
    void startPump(const WorkerID& worker, std::shared_ptr<IAgentAdapter> adapter);
    // The end of an attachment's stream: the worker's attachment is marked detached and
    // removed, unless the worker was attached again with another adapter meanwhile.
    void detachRuntime(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& adapter);
    // Stops the worker's agent when one is attached, forgets its attachment and removes it
    // from the registry, which tells the phones. Never throws.
    QCoro::Task<void> stopAndRemoveWorker(WorkerID worker);
    // Stops every attached agent and waits for their pumps to record what they reported.
    QCoro::Task<void> stopAttachedWorkers() override;
    [[nodiscard]] int runningPumps() const { return int(m_pumping.size()); }

    // Reattach after a restart (Reattach.cpp): the open runs of local-container workers
    // settled from what their outbox holds, and the workers a supervisor elsewhere holds.
    QCoro::Task<void> reattachFromHostArtifacts(QList<SessionRun> runs, Date at) override;
    QCoro::Task<QSet<WorkerID>> supervisorHeldWorkerIDs() override;

Q_SIGNALS:
    void pumpEnded();

private:
    static QCoro::Task<void> pumpEvents(QPointer<SupervisionService> self, WorkerID worker,
                                        std::shared_ptr<IAgentAdapter> adapter, async::CancellationToken stop);
    // An attachment that is connected runs from its first event on.
    void promote(const WorkerID& worker);

    Deps m_deps;
    // The adapters whose pumps run, by identity.
    QSet<const IAgentAdapter*> m_pumping;
};

} // namespace quillmar::runtime
