#pragma once
// The supervision of attached workers: one event pump per attachment, which keeps the
// attachment's lifecycle current, hands each event to the bus, acts on its kind (the journal
// pages, the end-of-turn chain, the acknowledgements workers print) and tears the attachment
// down when the adapter's stream ends; and the removal of a worker from the fleet.
//
// A pump runs as a launched task of the start-up: it ends with its adapter's stream, and the
// program's stop (the launched tasks' token) ends the stream, stops the adapter and ends the
// pump, so nothing waits on a pump no one can reach. A pump holds this service through a
// guard and its adapter strongly: a runtime gone mid-stream leaves it reading and dropping
// events until the stream ends. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerShutdown.h"
#include "QuillmarCompanion/Runtime/Supervision/TurnEndChain.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "QuillmarCore/Workspaces/WorkspacePublishAck.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar::runtime {

class FleetService;
class GatewayService;
class IHandoff;
class IOutboxCenter;
class IWorkerJournal;
class IWorkerTerminals;
class LaunchedTasks;
class RuntimeStores;
class StartupService;
struct OutboxCase;
struct OutboxDeliverable;
struct SessionNameIndex;

class SupervisionService final : public QObject, public IWorkerShutdown {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<FleetService> fleet{QStringLiteral("SupervisionService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("SupervisionService.stores")};
        // The start-up's launched tasks: the pumps run among them.
        LateBound<LaunchedTasks> tasks{QStringLiteral("SupervisionService.tasks")};
        // The pump's dispatch and stream end: the program's stop, the workers' journals, the
        // hand-off, the container terminals, the tagged folders; the outbox deletions.
        LateBound<StartupService> startup{QStringLiteral("SupervisionService.startup")};
        LateBound<IWorkerJournal> journal{QStringLiteral("SupervisionService.journal")};
        LateBound<IHandoff> handoff{QStringLiteral("SupervisionService.handoff")};
        LateBound<IWorkerTerminals> terminals{QStringLiteral("SupervisionService.terminals")};
        LateBound<GatewayService> gateways{QStringLiteral("SupervisionService.gateways")};
        LateBound<IOutboxCenter> outbox{QStringLiteral("SupervisionService.outbox")};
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

    // -- The pump's dispatch: end-of-turn chain, acknowledgements, journal pages, outbox.
    // A label longer than this (UTF-8) is no workspace publish acknowledgement.
    static constexpr qsizetype kMaximumAckLabelBytes = 4096;
    // The resumption of one publish that waits for its acknowledgement; resumed at most once,
    // by whoever takes it out of the table.
    using PublishAckWait = std::function<void(std::optional<workspaces::WorkspacePublishAck>)>;
    [[nodiscard]] TurnEndChain& turnEnd() { return m_turnEnd; }
    // The waits by worker; the move service adds to it, the pump takes from it.
    [[nodiscard]] QHash<WorkerID, PublishAckWait>& pendingWorkspacePublishAcks() { return m_pendingPublishAcks; }
    // Rewrites the worker's history and current-task pages from the newest 300 stored events
    // and the stored tasks; nothing for a worker without a knowledge context or without a
    // store. A newer refresh of the worker supersedes one still reading. Never throws.
    QCoro::Task<void> refreshWorkerJournal(WorkerID worker);
    QCoro::Task<SessionNameIndex> sessionNameIndex() const;
    QCoro::Task<void> deleteOutboxDeliverable(OutboxDeliverable deliverable);
    QCoro::Task<void> deleteOutboxCase(OutboxCase outboxCase);

Q_SIGNALS:
    void pumpEnded();

private:
    static QCoro::Task<void> pumpEvents(QPointer<SupervisionService> self, WorkerID worker,
                                        std::shared_ptr<IAgentAdapter> adapter, async::CancellationToken stop);
    // An attachment that is connected runs from its first event on.
    void promote(const WorkerID& worker);
    // What the event's kind asks for once it is published. Never throws.
    static QCoro::Task<void> dispatch(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event);
    static QCoro::Task<void> runTurnEnd(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event);
    static QCoro::Task<void> routeAcknowledgement(QPointer<SupervisionService> self, WorkerID worker, QString label);

    Deps m_deps;
    // The adapters whose pumps run, by identity.
    QSet<const IAgentAdapter*> m_pumping;
    TurnEndChain m_turnEnd;
    QHash<WorkerID, PublishAckWait> m_pendingPublishAcks;
    // The latest journal refresh of each worker; an older one still reading writes nothing.
    QHash<WorkerID, quint64> m_journalRefreshes;
};

} // namespace quillmar::runtime
