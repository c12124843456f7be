// The execution hygiene sweep: the running case tasks judged by the hygiene rule against the
// container census, the automation budgets and the workers' last events.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisedBoxes.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Sessions/ExecutionHygiene.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include <exception>

namespace quillmar::runtime {

namespace {

using sessions::ExecutionHygiene::Candidate;
using sessions::ExecutionHygiene::Finding;
using sessions::ExecutionHygiene::Verdict;

// The step as it stands now, when it still runs under the finding's worker: a step the user
// or another worker took over since the listing is not this finding's to act on.
bool stillRunsUnder(const sessions::SessionManager& sessions, const Finding& finding)
{
    const std::optional<WorkTask> task = sessions.task(finding.taskID);
    return task && task->status == WorkTaskStatus::running && task->workerID == finding.workerID;
}

} // namespace

// Sweeps first and checks the usage limits afterwards, reading the clock again for the second step
// because time passes while the sweep awaits.
QCoro::Task<void> SupervisionService::runMaintenancePass()
{
    QPointer<SupervisionService> self(this);
    // Taken before the sweep, so this pass keeps the hand-off service alive until its turn comes.
    const std::shared_ptr<IHandoff> handoff = m_deps.handoff.shared();
    co_await sweepExecutionHygiene(m_deps.basics.clock.now());
    if (!self)
        co_return;
    co_await handoff->checkUsageLimitResets(m_deps.basics.clock.now());
}

// Takes the container census, builds candidates from the tasks listed after it, then acts on each
// finding. State can change during an await, so `self` is tested before the service is used again
// and each task is read anew before it is acted on. A step that died is closed as failed; one with
// another verdict is set to waiting.
QCoro::Task<void> SupervisionService::sweepExecutionHygiene(Date now)
{
    QPointer<SupervisionService> self(this);
    if (!m_deps.stores->sessions())
        co_return;

    // Both sets stay empty when no sandbox is bound. No candidate then carries a container name,
    // so a missing census is not mistaken for missing containers.
    QSet<QString> checked;
    QSet<QString> gone;
    if (m_deps.removal.sandbox.isBound()) {
        const ContainerCensus census = co_await m_deps.removal.sandbox->containerCensus();
        if (!self)
            co_return;
        checked = census.checkedNames;
        gone = sessions::WorkspaceLiveness::orphans(census.checkedNames, census.runningNames, census.protectedNames);
    }

    // Fetched again and not kept from the test above, because the slot may have been emptied or
    // refilled while the census ran.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (!sessions)
        co_return;
    IFleet& fleet = *m_deps.fleet;
    QHash<WorkerID, Worker> workers;
    for (const Worker& worker : fleet.directory().workers())
        workers.insert(worker.id, worker);
    QList<Candidate> candidates;
    for (const WorkTask& task : sessions->allTasks()) {
        if (task.status != WorkTaskStatus::running || !task.workerID)
            continue;
        const auto worker = workers.constFind(*task.workerID);
        // A task whose worker the user removed is left for `closeWorkerTask`, which returns it to
        // the queue instead of failing it.
        if (worker == workers.cend() || fleet.userTerminatedWorkers().contains(*task.workerID))
            continue;
        const QString container = worker->containerName();
        // Only a container its engine was asked about can be judged gone.
        Candidate candidate{*task.workerID, task.id,
                            checked.contains(container) ? std::optional<QString>(container) : std::nullopt,
                            worker->lastEventAt, task.updatedAt, std::nullopt};
        candidates << std::move(candidate);
    }
    // Leaving here also skips the registry sync at the end, as no task was touched.
    if (candidates.isEmpty())
        co_return;

    const std::shared_ptr<IAutomationCentre> automation =
        m_deps.automation.isBound() ? m_deps.automation.shared() : nullptr;
    // Without an automation engine the budget expiry of each candidate stays empty.
    if (automation && automation->hasEngine()) {
        for (Candidate& candidate : candidates) {
            candidate.budgetExpiresAt = co_await automation->deadlineForWorker(candidate.workerID);
            if (!self)
                co_return;
        }
    }

    // Judged by the time the sweep was given, not by a fresh reading after the awaits.
    const QList<Finding> findings = sessions::ExecutionHygiene::findings(candidates, gone, now, kHygieneQuietLimit);
    for (const Finding& finding : findings) {
        if (!stillRunsUnder(*sessions, finding))
            continue;
        const bool died = finding.verdict.kind == Verdict::Kind::died;
        if (died) {
            qCInfo(lcRuntime).noquote() << u"closing task " + uuidText(finding.taskID.rawValue()).toUpper()
                    + u" \u2014 its container is gone";
        } else {
            // Set before the finding is published, whereas a dead step is closed only after its
            // record has gone out.
            sessions->setTaskStatus(finding.taskID, WorkTaskStatus::waiting, finding.sentence, now);
        }
        // The record of a dead step carries the same `now` as its close below; other findings are
        // stamped with the moment of publishing. Without a bus the task is still changed, only no
        // event is sent.
        if (m_deps.stores->bus())
            co_await publishFinding(*m_deps.stores, finding, died ? now : m_deps.basics.clock.now());
        if (!self)
            co_return;
        // The closing record alone would leave the step running, to be closed again on every
        // pass: it is closed as the worker's own failed finish would close it.
        if (died)
            closeWorkerTask(finding.workerID, false, finding.sentence, now);
    }
    // One sync serves the whole pass, and it runs even when there was no finding or each was
    // skipped as out of date.
    const bool synced = co_await self->m_deps.fleet->syncRegistry(true);
    Q_UNUSED(synced);
}

// Turns a finding into a worker event: a death becomes a failed finish, another verdict an
// `unknown` event with the sentence as its text. The finding is taken by value and so lives
// through the await; `events` is a reference and has to outlive the call.
QCoro::Task<void> SupervisionService::publishFinding(IEventPublisher& events,
                                                      sessions::ExecutionHygiene::Finding finding, Date at)
{
    const bool died = finding.verdict.kind == Verdict::Kind::died;
    WorkerEventKind kind = died ? WorkerEventKind::finishedTask(false, finding.sentence)
                                : WorkerEventKind::unknown(finding.sentence);
    // A standard exception from publishing ends here as a warning, so the sweep still closes the
    // dead step and goes on to the next finding.
    try {
        const std::optional<WorkerEvent> stored = co_await events.publishNew(finding.workerID, std::move(kind), at);
        Q_UNUSED(stored);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"hygiene: the finding on task "
                + uuidText(finding.taskID.rawValue()).toUpper() + u" was not recorded: "
                + QString::fromUtf8(error.what());
    }
}

} // namespace quillmar::runtime
