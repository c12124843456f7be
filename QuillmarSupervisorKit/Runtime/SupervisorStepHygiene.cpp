/*
 * Takes steps out of the running state once the worker behind them has gone or fallen silent.
 * Release settles the one step of the worker whose channel ended, then logs and awaits a snapshot
 * publish. The sweep walks the whole task list, lets the hygiene rules judge the candidates and
 * reports whether it moved a step, publishing nothing itself. Both change steps through the shared
 * session manager and do nothing without one.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorStepHygiene.h"

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/Sessions/ExecutionHygiene.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

namespace quillmar::supervisor {

namespace Hygiene = sessions::ExecutionHygiene;

SupervisorStepHygiene::SupervisorStepHygiene(std::shared_ptr<sessions::SessionManager> sessions,
                                             const QHash<WorkerID, Worker>& workers, const Clock& clock, Hooks hooks)
    : m_sessions(std::move(sessions)), m_workers(workers), m_clock(clock), m_hooks(std::move(hooks))
{
}

bool SupervisorStepHygiene::leftOnPurpose(const QString& reason)
{
    // The whole text has to match, so a reason with so much as one extra character counts as a
    // drop and fails the step instead of requeueing it.
    return reason == SupervisorGateway::kDetachReason || reason == SupervisorGateway::kReregisteredReason;
}

QCoro::Task<void> SupervisorStepHygiene::releaseWorkerStep(WorkerID worker, QString reason)
{
    if (!m_sessions)
        co_return;
    const std::optional<WorkTask> step = m_sessions->runningTaskOfWorker(worker);
    if (!step || step->status != WorkTaskStatus::running)
        co_return;
    const Date now = m_clock.now();
    const QString stepID = uuidText(step->id.rawValue());
    QString line;
    if (leftOnPurpose(reason)) {
        const std::optional<WorkTask> queued = m_sessions->setTaskStatus(step->id, WorkTaskStatus::queued, std::nullopt, now);
        Q_UNUSED(queued);
        line = u"released step " + stepID + u" back to queued — its worker left on purpose (" + reason + u")";
    } else {
        const QString error = u"The worker's connection dropped before this step finished (" + reason + u").";
        const std::optional<WorkTask> failed = m_sessions->finishRunningTask(worker, false, error, std::nullopt, now);
        Q_UNUSED(failed);
        line = u"failed step " + stepID + u" — its worker's channel dropped (" + reason + u")";
    }
    // The step is settled before this point, so the snapshot published below already carries its
    // new status.
    if (m_hooks.log)
        m_hooks.log(line);
    if (m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }
}

bool SupervisorStepHygiene::sweepStuckSteps(Date now)
{
    if (!m_sessions)
        return false;
    QList<Hygiene::Candidate> candidates;
    for (const WorkTask& task : m_sessions->allTasks()) {
        if (task.status != WorkTaskStatus::running || !task.workerID)
            continue;
        // Silence is measured from the held record's last event; a running step whose worker has
        // no record here is left as it is.
        const auto held = m_workers.constFind(*task.workerID);
        if (held == m_workers.cend())
            continue;
        candidates.append(Hygiene::Candidate{*task.workerID, task.id, std::nullopt, held->lastEventAt, task.updatedAt,
                                             std::nullopt});
    }
    if (candidates.isEmpty())
        return false;
    bool moved = false;
    // The limit is 1800 seconds, half an hour, and the whole sweep is judged against the single
    // `now` passed in.
    for (const Hygiene::Finding& finding : Hygiene::findings(candidates, {}, now, kSilenceLimit)) {
        // A died verdict does not move the step in this sweep; the other findings park it as
        // waiting, with the finding's sentence as its note.
        if (finding.verdict.kind == Hygiene::Verdict::Kind::died)
            continue;
        // The worker may have finished the step since the tasks were read.
        const std::optional<WorkTask> current = m_sessions->task(finding.taskID);
        if (!current || current->status != WorkTaskStatus::running)
            continue;
        const std::optional<WorkTask> waiting =
            m_sessions->setTaskStatus(finding.taskID, WorkTaskStatus::waiting, finding.sentence, now);
        Q_UNUSED(waiting);
        if (m_hooks.log)
            m_hooks.log(finding.sentence);
        moved = true;
    }
    return moved;
}

} // namespace quillmar::supervisor
