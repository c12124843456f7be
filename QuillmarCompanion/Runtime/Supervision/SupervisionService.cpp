#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetLookups.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ITagLaunchedWorkers.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/TagFlags.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupState.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Framework/WorkerEventStream.h"

#include <qcoro/qcorotimer.h>

#include <QDeadlineTimer>

#include <algorithm>
#include <deque>
#include <exception>
#include <vector>

namespace quillmar::runtime {
namespace {

// The events the journal pages are written from.
constexpr std::int64_t kJournalEvents = 300;

} // namespace

SupervisionService::SupervisionService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList SupervisionService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.tasks, m_deps.startup, m_deps.journal, m_deps.handoff,
                        m_deps.terminals, m_deps.gateways, m_deps.outbox)
           + followUpUnboundPorts() + removalUnbound();
}

void SupervisionService::startPump(const WorkerID& worker, std::shared_ptr<IAgentAdapter> adapter)
{
    async::LaunchedTasks& tasks = *m_deps.tasks;
    m_pumping.insert(adapter.get());
    tasks.launch(u"event pump of worker " + worker.description(),
                 pumpEvents(QPointer<SupervisionService>(this), worker, std::move(adapter), tasks.token()));
}

namespace {

// Whether the event's journal refresh runs beside the pump (see `refreshWhenRecorded`).
bool refreshesBeside(const WorkerEventKind& kind)
{
    return kind.is<WorkerEventKind::StartedTask>() || kind.is<WorkerEventKind::Idle>();
}

// Whether the pump does anything with the event once it is published (see `dispatch`).
bool asksForMoreThanItsRecord(const WorkerEventKind& kind)
{
    return kind.is<WorkerEventKind::StartedTask>() || kind.is<WorkerEventKind::Idle>()
           || kind.is<WorkerEventKind::FinishedTask>() || kind.is<WorkerEventKind::Unknown>()
           || kind.is<WorkerEventKind::NeedsApproval>();
}

using Publish = QCoro::Task<std::optional<WorkerEvent>>;

// Awaits the publish; whether its event was left out of the record (logged when it failed).
QCoro::Task<bool> leftOut(Publish publish, WorkerID worker)
{
    std::optional<WorkerEvent> stored;
    try {
        stored = co_await std::move(publish);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: an event of worker %1 was not recorded: %2")
                                              .arg(worker.description(), QString::fromUtf8(error.what()));
        co_return true;
    }
    // A failed append answers the event as given, which has no place in the chain yet.
    co_return stored && stored->ordinal == 0;
}

// Awaits the oldest publishes under way until at most `keep` are; how many of their events
// were left out of the record.
QCoro::Task<qsizetype> settleDownTo(std::deque<Publish>& publishing, std::size_t keep, WorkerID worker)
{
    qsizetype lost = 0;
    while (publishing.size() > keep) {
        Publish oldest = std::move(publishing.front());
        publishing.pop_front();
        if (co_await leftOut(std::move(oldest), worker))
            ++lost;
    }
    co_return lost;
}

} // namespace

QCoro::Task<void> SupervisionService::pumpEvents(QPointer<SupervisionService> self, WorkerID worker,
                                                 std::shared_ptr<IAgentAdapter> adapter, async::CancellationToken stop)
{
    const std::shared_ptr<adapters::WorkerEventStream> stream = adapter->events();
    if (stream) {
        // The program's stop finishes the stream, so the read below ends; events already
        // buffered are still handled.
        const async::CancellationRegistration stopping = stop.onCancelled([stream] { stream->finish(); });
        // Publishes of events that ask for nothing more than their record, handed to the bus
        // without waiting for their commits, oldest first: a burst of them shares the store's
        // commits.
        std::deque<Publish> publishing;
        // Journal refreshes of task starts and idle turns, each reading the record once its
        // event's publish answered, while the pump goes on with the next events. A finished
        // turn's refresh waits for them, so it is the newest and its pages the last written;
        // the stream's end waits for them too.
        std::deque<QCoro::Task<void>> refreshing;
        const auto countLost = [&self, &worker](qsizetype lost) {
            if (lost > 0 && self)
                self->m_unrecordedEvents[worker] += lost;
        };
        for (;;) {
            // Nothing more to read at once: what is under way is seen through before waiting.
            const std::size_t keep = stream->waiting() == 0 ? 0 : kPumpPublishWindow - 1;
            countLost(co_await settleDownTo(publishing, keep, worker));
            std::optional<WorkerEvent> event = co_await stream->next();
            if (!event)
                break;
            // What an agent reports is its own text, never a line the runtime wrote.
            event->kind = event->kind.withoutRuntimeMark();
            if (!self)
                continue;
            self->promote(worker);
            RuntimeStores& stores = *self->m_deps.stores;
            if (!stores.bus()) {
                ++self->m_unrecordedEvents[worker];
                continue;
            }
            if (!asksForMoreThanItsRecord(event->kind)) {
                publishing.push_back(stores.publishEvent(*event));
                continue;
            }
            if (refreshesBeside(event->kind)) {
                while (!refreshing.empty() && refreshing.front().isReady())
                    refreshing.pop_front();
                refreshing.push_back(refreshWhenRecorded(self, worker, stores.publishEvent(*event)));
                continue;
            }
            // What follows this event reads the record up to it: every earlier publish is
            // committed first, and this one before anything comes of it.
            countLost(co_await settleDownTo(publishing, 0, worker));
            Publish publish = stores.publishEvent(*event);
            if (event->kind.is<WorkerEventKind::FinishedTask>()) {
                while (!refreshing.empty()) {
                    QCoro::Task<void> oldest = std::move(refreshing.front());
                    refreshing.pop_front();
                    co_await std::move(oldest);
                }
            }
            const bool lost = co_await leftOut(std::move(publish), worker);
            countLost(lost ? 1 : 0);
            if (!self)
                continue;
            if (const auto* asked = event->kind.as<WorkerEventKind::NeedsApproval>())
                Q_EMIT self->approvalRequestRecorded(asked->requestID);
            WorkerEvent published = std::move(*event);
            co_await dispatch(self, worker, std::move(published));
        }
        countLost(co_await settleDownTo(publishing, 0, worker));
        while (!refreshing.empty()) {
            QCoro::Task<void> oldest = std::move(refreshing.front());
            refreshing.pop_front();
            co_await std::move(oldest);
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

QCoro::Task<qsizetype> SupervisionService::stopAttachedWorkers()
{
    QPointer<SupervisionService> self(this);
    QList<std::shared_ptr<IAgentAdapter>> agents;
    QList<WorkerID> workers;
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    for (auto attached = adapters.cbegin(); attached != adapters.cend(); ++attached) {
        if (attached->adapter) {
            agents.append(attached->adapter);
            workers.append(attached.key());
        }
    }
    // A worker whose terminal outlives the program (a pane of the terminal-session server) is
    // let go, not ended: the next start adopts its pane.
    for (const std::shared_ptr<IAgentAdapter>& agent : std::as_const(agents))
        co_await agent->release();
    // A stopped agent has finished its stream; its pump records the rest and ends.
    const auto pumping = [&] {
        return std::any_of(agents.cbegin(), agents.cend(),
                           [&](const std::shared_ptr<IAgentAdapter>& agent) { return self->m_pumping.contains(agent.get()); });
    };
    // An adapter whose stream does not end does not hold the program's stop for long.
    const QDeadlineTimer deadline(m_pumpDrain);
    while (self && pumping() && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (!self)
        co_return qsizetype(agents.size());
    qsizetype lost = 0;
    for (qsizetype index = 0; index < agents.size(); ++index) {
        const QString worker = workers[index].description();
        if (m_pumping.contains(agents[index].get())) {
            qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: the event stream of worker %1 did not end within %2 s; what it still reports is not recorded")
                                                  .arg(worker)
                                                  .arg(double(m_pumpDrain.count()) / 1000);
            ++lost;
        } else if (const qsizetype unrecorded = m_unrecordedEvents.value(workers[index]); unrecorded > 0) {
            qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: %1 events of worker %2 were not recorded")
                                                  .arg(unrecorded)
                                                  .arg(worker);
            ++lost;
        }
    }
    co_return lost;
}

void SupervisionService::promote(const WorkerID& worker)
{
    IFleet& fleet = *m_deps.fleet;
    const auto found = fleet.adapters().constFind(worker);
    if (found == fleet.adapters().cend() || found->lifecycle != RuntimeLifecycle::connected)
        return;
    fleet.editAdapters([&](IFleet::Adapters& adapters) { adapters[worker].lifecycle = RuntimeLifecycle::running; });
}

void SupervisionService::detachRuntime(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& adapter)
{
    IFleet& fleet = *m_deps.fleet;
    const auto found = fleet.adapters().constFind(worker);
    if (found != fleet.adapters().cend()) {
        // The worker was attached again meanwhile: the new attachment is left alone.
        if (found->adapter != adapter)
            return;
        fleet.editAdapters([&](IFleet::Adapters& adapters) { adapters[worker].lifecycle = RuntimeLifecycle::detached; });
        fleet.editAdapters([&](IFleet::Adapters& adapters) { adapters.remove(worker); });
    }
    const std::shared_ptr<IWorkerTerminals> terminals = m_deps.terminals.shared();
    if (terminals->containerSessions(worker)) {
        m_deps.tasks->launch(u"container terminals of worker " + worker.description(),
                             closeContainerTerminalsTask(terminals, worker));
    }
    m_deps.journal->forget(worker);
    // Every folder tagged for the worker is untagged: a folder left tagged would keep filing
    // its sessions under a worker that is gone.
    ITagLaunchedWorkers& gateways = *m_deps.gateways;
    QStringList folders;
    for (auto entry = gateways.tagLaunchedWorkers().cbegin(); entry != gateways.tagLaunchedWorkers().cend(); ++entry) {
        if (tagEntryIsWorker({entry.key(), entry.value()}, worker))
            folders.append(entry.key());
    }
    if (folders.isEmpty())
        return;
    gateways.forgetTagLaunchedWorker(worker);
    for (const QString& folder : std::as_const(folders)) {
        try {
            tagflags::remove(folder);
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << u"tag: " + QString::fromUtf8(error.what());
        }
    }
}

QCoro::Task<void> SupervisionService::refreshWhenRecorded(QPointer<SupervisionService> self, WorkerID worker,
                                                         QCoro::Task<std::optional<WorkerEvent>> publish)
{
    const bool lost = co_await leftOut(std::move(publish), worker);
    if (!self)
        co_return;
    if (lost)
        ++self->m_unrecordedEvents[worker];
    // Nothing the pump does next reads the pages: their writes are queued, behind every
    // earlier page and before every later one.
    co_await self->refreshWorkerJournal(worker, JournalPages::queued);
}

QCoro::Task<void> SupervisionService::dispatch(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event)
{
    const WorkerEventKind& kind = event.kind;
    if (kind.is<WorkerEventKind::StartedTask>() || kind.is<WorkerEventKind::Idle>()) {
        co_await self->refreshWorkerJournal(worker, JournalPages::queued);
    } else if (kind.is<WorkerEventKind::FinishedTask>()) {
        // The turn's end reads the worker's folder: it runs once the pages are on disk.
        co_await self->refreshWorkerJournal(worker);
        co_await runTurnEnd(self, worker, event);
    } else if (const auto* unknown = kind.as<WorkerEventKind::Unknown>()) {
        const QString label = unknown->label;
        co_await routeAcknowledgement(self, worker, label);
    }
}

QCoro::Task<void> SupervisionService::runTurnEnd(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event)
{
    for (int index = 0; index < TurnEndChain::kSteps; ++index) {
        // A runtime gone mid-chain runs none of the rest.
        if (!self)
            co_return;
        // Each step would start new work the stop would then have to wait for.
        if (self->m_deps.startup->isStopping()) {
            qCInfo(lcRuntime).noquote() << QStringLiteral("supervision: the program is stopping; %1 turn-end steps of worker %2 skipped")
                                               .arg(TurnEndChain::kSteps - index)
                                               .arg(worker.description());
            co_return;
        }
        // Held here so that the step outlives its run even if its slot is replaced meanwhile.
        const std::shared_ptr<ITurnEndStep> step = self->m_turnEnd.steps()[std::size_t(index)];
        if (!step)
            continue;
        bool ends = false;
        std::exception_ptr failure;
        try {
            ends = co_await step->run(worker, event);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: turn-end step %1 of worker %2 failed: %3")
                                                  .arg(step->name(), worker.description(), describeFailure(failure));
        }
        if (ends)
            co_return;
    }
}

QCoro::Task<void> SupervisionService::routeAcknowledgement(QPointer<SupervisionService> self, WorkerID worker,
                                                           QString label)
{
    const std::shared_ptr<IHandoff> handoff = self->m_deps.handoff.shared();
    try {
        co_await handoff->receiveHandoffAck(label, worker);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << QStringLiteral("supervision: the hand-off acknowledgement of worker %1 failed: %2")
                                              .arg(worker.description(), QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // Agent text: a line this long is no acknowledgement, and is not parsed.
    if (label.size() > kMaximumAckLabelBytes || label.toUtf8().size() > kMaximumAckLabelBytes)
        co_return;
    const std::optional<workspaces::WorkspacePublishAck> ack = workspaces::WorkspacePublishAck::parse(label);
    if (!ack)
        co_return;
    // Offered to a copy: the wait may drop itself from the table when it takes the answer.
    const PublishAckWait wait = self->m_pendingPublishAcks.value(worker);
    if (!wait) {
        qCInfo(lcRuntime).noquote() << u"supervision: a workspace publish acknowledgement of worker " +
                                           worker.description() + u" found no publish waiting";
        co_return;
    }
    if (!wait(*ack))
        qCInfo(lcRuntime).noquote() << u"supervision: a workspace publish acknowledgement of worker " +
                                           worker.description() + u" was not taken by its publish";
}

namespace {

// Awaits one page write of the journal, its failure logged.
QCoro::Task<void> pageWritten(QCoro::Task<void> write, QString page)
{
    try {
        co_await std::move(write);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: the " + page + u" page was not written: " + QString::fromUtf8(error.what());
    }
}

// Whether the latest of the worker's turn starts and ends is an end.
bool lastTurnEnded(const QList<WorkerEvent>& events)
{
    const WorkerEvent* last = nullptr;
    for (const WorkerEvent& event : events) {
        const bool boundary = event.kind.is<WorkerEventKind::StartedTask>() || event.kind.is<WorkerEventKind::FinishedTask>();
        if (boundary && (!last || event.ordinal > last->ordinal))
            last = &event;
    }
    return last && last->kind.is<WorkerEventKind::FinishedTask>();
}

} // namespace

QCoro::Task<void> SupervisionService::refreshWorkerJournal(WorkerID worker, JournalPages pages)
{
    QPointer<SupervisionService> self(this);
    const std::shared_ptr<IWorkerJournal> journal = m_deps.journal.shared();
    if (!journal->contextDirectory(worker))
        co_return;
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store)
        co_return;
    const quint64 generation = ++m_journalRefreshes[worker];
    const auto superseded = [&] { return !self || self->m_journalRefreshes.value(worker) != generation; };
    // Each write is handed to the journal's writer as it is asked for, and the writer writes
    // them in that order: queued, the pages are still written in this order, after those of
    // every earlier refresh and before those of every later one.
    std::vector<QCoro::Task<void>> writes;
    const auto write = [&](QCoro::Task<void> asked, QString page) {
        QCoro::Task<void> logged = pageWritten(std::move(asked), std::move(page));
        if (pages == JournalPages::queued)
            self->m_deps.tasks->launch(u"journal pages of worker " + worker.description(), std::move(logged));
        else
            writes.push_back(std::move(logged));
    };

    QList<WorkerEvent> events;
    try {
        const QList<WorkerEvent> recent = co_await store->recentEvents(kJournalEvents);
        for (const WorkerEvent& event : recent) {
            if (ownerIs(event, worker))
                events.append(event);
        }
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: the events could not be read: " + QString::fromUtf8(error.what());
    }
    if (superseded())
        co_return;
    write(journal->writeHistory(worker, events, self->m_deps.basics.clock.now()), QStringLiteral("history"));

    // Only the task the directory names is read: the one stored task with that id. The
    // directory follows the registry's snapshots, behind the store: once the store holds the
    // end of the worker's last turn, no task is current whatever the directory still names.
    std::optional<WorkerTask> current;
    const std::optional<TaskID> named =
        lastTurnEnded(events) ? std::nullopt : currentTaskOfWorker(worker, self->m_deps.fleet->directory());
    if (named) {
        try {
            std::optional<WorkerTask> stored = co_await store->loadTask(*named);
            if (!superseded() && stored && isCurrentTaskOfWorker(stored->id, worker, self->m_deps.fleet->directory()))
                current = std::move(stored);
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << u"journal: the tasks could not be read: " + QString::fromUtf8(error.what());
        }
    }
    if (superseded()) {
        for (QCoro::Task<void>& asked : writes)
            co_await std::move(asked);
        co_return;
    }
    write(journal->writeCurrentTask(worker, current, events), QStringLiteral("current-task"));
    for (QCoro::Task<void>& asked : writes)
        co_await std::move(asked);
    if (self && self->m_journalRefreshes.value(worker) == generation)
        self->m_journalRefreshes.remove(worker);
}

QCoro::Task<SessionNameIndex> SupervisionService::sessionNameIndex() const
{
    return runtime::sessionNameIndex(m_deps.stores->sessions());
}

QCoro::Task<void> SupervisionService::deleteOutboxDeliverable(OutboxDeliverable deliverable)
{
    const QPointer<SupervisionService> self(this);
    const std::shared_ptr<IOutboxCenter> outbox = m_deps.outbox.shared();
    // The case whose folder holds the file: "…/Quillmar/Workspaces/<session id>/outbox/…".
    constexpr QStringView kWorkspaces = u"/Quillmar/Workspaces/";
    const QString path = deliverable.url.toLocalFile();
    const qsizetype at = path.lastIndexOf(kWorkspaces);
    const std::optional<WorkSessionID> session =
        at < 0 ? std::nullopt : WorkSessionID::fromString(path.mid(at + kWorkspaces.size()).section(u'/', 0, 0));
    SessionNameIndex index = co_await sessionNameIndex();
    co_await outbox->deleteDeliverable(std::move(deliverable), std::move(index));
    if (self && session)
        co_await self->relistOutbox(*session);
}

QCoro::Task<void> SupervisionService::deleteOutboxCase(OutboxCase outboxCase)
{
    const QPointer<SupervisionService> self(this);
    const std::shared_ptr<IOutboxCenter> outbox = m_deps.outbox.shared();
    const WorkSessionID session = outboxCase.id;
    SessionNameIndex index = co_await sessionNameIndex();
    co_await outbox->deleteAll(std::move(outboxCase), std::move(index));
    if (self)
        co_await self->relistOutbox(session);
}

QCoro::Task<void> SupervisionService::relistOutbox(WorkSessionID session)
{
    const std::shared_ptr<IOutboxListing> listing = m_deps.removal.outboxListing.shared();
    co_await listing->refreshSessionOutbox(session);
}

QCoro::Task<void> SupervisionService::stopAndRemoveWorker(WorkerID worker)
{
    QPointer<SupervisionService> self(this);
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    if (const auto found = adapters.constFind(worker); found != adapters.cend() && found->adapter) {
        const std::shared_ptr<IAgentAdapter> adapter = found->adapter;
        co_await adapter->stop();
        if (!self)
            co_return;
    }
    IFleet& fleet = *m_deps.fleet;
    if (fleet.adapters().contains(worker))
        fleet.editAdapters([&](IFleet::Adapters& attached) { attached.remove(worker); });
    // The registry drops the worker with its tasks; the snapshot goes out whether or not it
    // was listed.
    IFleet::RegistryChange remove = [worker](registry::WorkerRegistry& registry) {
        registry.removeWorker(worker);
        return true;
    };
    co_await fleet.updateRegistry(true, std::move(remove));
}

} // namespace quillmar::runtime

#include "moc_SupervisionService.cpp"
