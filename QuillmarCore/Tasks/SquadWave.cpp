/*
 * Decides what follows a finished planning wave and words the message for it, working only from
 * its arguments and keeping nothing between calls. Both verdict overloads look for unfinished work
 * first and then share one rule for the next wave. The task filters read role and ordinal through
 * SquadTaskKey, so its defaults apply here too. amendmentInvitation words the invite case and
 * finalCall the synthesise case, both laid out by one helper.
 */
#include "QuillmarCore/Tasks/SquadWave.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "models/Jobs/Squad.h"

#include <algorithm>

namespace quillmar::tasks::SquadWave {
namespace {

Verdict waveAfterFinished(qint64 wave, qint64 maxWaves)
{
    // With maxWaves 2, finished waves 0 and 1 invite waves 1 and 2, and finished wave 2 asks for
    // the synthesis. A negative maximum counts as 0, so wave 0 then goes straight to the
    // synthesis.
    if (wave < std::max<qint64>(maxWaves, 0))
        return Verdict::invite(wave + 1);
    return Verdict::synthesise();
}

QString waveHandoffsIn(qint64 handoffs)
{
    if (handoffs == 1)
        return QStringLiteral("1 handoff is in.");
    return QStringLiteral("All ") + QString::number(handoffs) + QStringLiteral(" handoffs are in.");
}

// The first line, an empty line, the summaries and an empty line after them when there are
// any, then the closing paragraph.
QString waveMessage(const QString& opening, const QStringList& summaries, const QString& closing)
{
    QStringList lines{opening, QString()};
    lines += summaries;
    // Without summaries the message is opening, empty line, closing; this test prevents a second
    // empty line.
    if (!summaries.isEmpty())
        lines.append(QString());
    lines.append(closing);
    return lines.join(u'\n');
}

} // namespace

Verdict verdict(const QList<WorkTask>& memberTasks, qint64 wave, qint64 maxWaves)
{
    // An empty list has nobody working, so it passes on to the wave rule instead of waiting.
    const bool working = std::any_of(memberTasks.begin(), memberTasks.end(),
                                     [](const WorkTask& task) { return !isTerminal(task.status); });
    if (working)
        return Verdict::wait();
    return waveAfterFinished(wave, maxWaves);
}

Verdict verdict(qint64 unfinished, qint64 otherUnfinished, qint64 wave, qint64 maxWaves)
{
    if (unfinished > 0 || otherUnfinished > 0)
        return Verdict::wait();
    return waveAfterFinished(wave, maxWaves);
}

QList<WorkTask> liveMembers(const QList<WorkTask>& tasks, const std::optional<WorkerID>& plannerWorkerID)
{
    QList<WorkTask> live;
    for (const WorkTask& task : tasks) {
        // The worker test has to come before the planner test below, which dereferences workerID.
        if (!SquadTaskKey::hasRole(task) || isTerminal(task.status) || !task.workerID)
            continue;
        if (plannerWorkerID && *task.workerID == *plannerWorkerID)
            continue;
        live.append(task);
    }
    return live;
}

QList<WorkTask> unreleased(const QList<WorkTask>& tasks, const QSet<WorkTaskID>& released)
{
    QList<WorkTask> out;
    for (const WorkTask& task : tasks) {
        if (!released.contains(task.id))
            out.append(task);
    }
    return out;
}

QMap<QString, qint64> seatOffsets(const QList<WorkTask>& tasks)
{
    QMap<QString, qint64> offsets;
    for (const WorkTask& task : tasks) {
        const std::optional<QString> role = SquadTaskKey::role(task);
        if (!role)
            continue;
        // operator[] inserts 0 for a role met for the first time, and ordinal is at least 1, so a
        // listed role ends at 1 or more. Three reviewer tasks with ordinals missing, 3 and 2 give
        // 3; a role without tasks gets no entry.
        qint64& highest = offsets[*role];
        highest = std::max(highest, SquadTaskKey::ordinal(task));
    }
    return offsets;
}

PlanningTurnOutcome planningTurnOutcome(bool wrotePlan, WorkTaskStatus plannerStepStatus, qint64 wave)
{
    if (wrotePlan)
        return PlanningTurnOutcome::release;
    // In wave 0 a turn without a plan gives none, even while the step is still planning.
    if (plannerStepStatus == WorkTaskStatus::planning && wave > 0)
        return PlanningTurnOutcome::releaseAndFinalCall;
    return PlanningTurnOutcome::none;
}

bool withinDepth(qint64 depth, qint64 maxDepth)
{
    // Depth 0 is tested as 1 and a maximum of 0 is raised to 1, so a planner at depth 1 passes
    // under any setting.
    return std::clamp<qint64>(maxDepth, 1, Squad::kMaxDepthLimit) >= std::max<qint64>(depth, 1);
}

QString amendmentInvitation(const QStringList& memberSummaries, qint64 handoffs, qint64 wave, qint64 maxWaves)
{
    const QString opening = (handoffs == 1 ? QStringLiteral("1 handoff is in. This was wave ")
                                           : QStringLiteral("All ") + QString::number(handoffs)
                                                 + QStringLiteral(" handoffs are in. This was wave "))
                            + QString::number(wave) + QStringLiteral(" of ")
                            + QString::number(std::max<qint64>(maxWaves, 0)) + QStringLiteral(".");
    return waveMessage(opening, memberSummaries,
                       QStringLiteral("You may write ONE amendment plan to outbox/quillmar-plan.json adding new steps "
                                      "only, or write your synthesis and finish. An amendment never replaces what your "
                                      "crew already did; it appends the work their handoffs showed you was missing. If "
                                      "nothing is missing, say so and finish."));
}

QString finalCall(const QStringList& memberSummaries, qint64 handoffs, qint64 wave, qint64 maxWaves)
{
    QString opening = waveHandoffsIn(handoffs);
    // The wave is raised to at least 1 for display, so wave 0 with a maximum of 2 reads "wave 1 of
    // 2". Below a maximum of 1 no wave number is given.
    if (maxWaves < 1)
        opening += QStringLiteral(" This job plans once.");
    else
        opening += QStringLiteral(" That was wave ") + QString::number(std::max<qint64>(wave, 1))
                   + QStringLiteral(" of ") + QString::number(maxWaves) + QStringLiteral(", the last one.");
    return waveMessage(opening, memberSummaries,
                       QStringLiteral("There are no more waves. Do not write another plan: nothing will read it. Write "
                                      "your synthesis from what your crew delivered and finish."));
}

} // namespace quillmar::tasks::SquadWave
