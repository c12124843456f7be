#pragma once
// The orders, filters and wording that the fact pack's section writers share: the priority of
// worker states, the orderings of each section's lines (every one a strict weak order, always
// applied with a stable sort, so that what it does not separate keeps its input order), the
// window test for events, the overdue filter, the date text, the grouping of workers by state
// and the clipping of free text. Pure functions; any thread.

#include "models/Brief/FactPackInput.h"

#include <QMap>

#include <array>
#include <utility>

namespace quillmar::FactPackRules {

// The worker states from the most urgent down; a state's priority is its place, from 0.
inline constexpr std::array<WorkerStatus, 10> kWorkerStatusPriority{
    WorkerStatus::error,     WorkerStatus::waitingApproval, WorkerStatus::waitingClarification,
    WorkerStatus::working,   WorkerStatus::searching,       WorkerStatus::deploying,
    WorkerStatus::reviewing, WorkerStatus::paused,          WorkerStatus::idle,
    WorkerStatus::offline};
// 10 for a state that is not listed.
[[nodiscard]] int workerStatusPriority(WorkerStatus status);

// The plain order of text: the scalar values of the canonically composed forms, one by one,
// a proper prefix first. Not the user's locale: upper case comes before lower case.
[[nodiscard]] bool namesInOrder(const QString& a, const QString& b);

// Each says whether a goes before b.
// By the schedule's `at`; no schedule or no `at` counts as the distant past.
[[nodiscard]] bool overdueOrder(const WorkTask& a, const WorkTask& b);
// The most recently updated first.
[[nodiscard]] bool recentTaskOrder(const WorkTask& a, const WorkTask& b);
// Running tasks first, then the most recently updated.
[[nodiscard]] bool openWorkOrder(const WorkTask& a, const WorkTask& b);
[[nodiscard]] bool workerNameOrder(const Worker& a, const Worker& b);
// By state priority, then by name.
[[nodiscard]] bool workerStatusOrder(const Worker& a, const Worker& b);
// The newest first.
[[nodiscard]] bool recentEventOrder(const WorkerEvent& a, const WorkerEvent& b);
// Active sessions first, then the most recently updated.
[[nodiscard]] bool sessionOrder(const WorkSession& a, const WorkSession& b);
// A task's next occurrence within the coming days, and the task.
using Upcoming = std::pair<Date, const WorkTask*>;
// The earliest occurrence first.
[[nodiscard]] bool upcomingOrder(const Upcoming& a, const Upcoming& b);
[[nodiscard]] bool solutionOrder(const FactPack::SolutionFact& a, const FactPack::SolutionFact& b);

// Done, failed or cancelled.
[[nodiscard]] bool isFinished(WorkTaskStatus status);
// Both bounds belong to the window.
[[nodiscard]] bool eventInWindow(const WorkerEvent& event, Date start, Date end);
// The tasks not done, failed or cancelled whose schedule's `at` is strictly before now, in
// input order.
[[nodiscard]] QList<WorkTask> overdueTasks(const QList<WorkTask>& tasks, Date now);
[[nodiscard]] bool isOverdue(const WorkTask& task, Date now);
// The abbreviated date and short time in the user's current locale, in the zone given.
[[nodiscard]] QString formatDate(Date date, const QTimeZone& zone);
// Each state that has workers, with its workers in input order.
[[nodiscard]] QMap<WorkerStatus, QList<Worker>> workersByStatus(const QList<Worker>& workers);
// The words of the text joined by single spaces (any Unicode white space separates them);
// beyond `limit` characters, its first `limit` and "…". A limit below 0 counts as 0.
[[nodiscard]] QString clip(const QString& text, qint64 limit);
// A name as a line of the pack writes it: its characters as they are, but each run of line
// breaks or other control characters one space, so that a name cannot start a line (or a
// heading) of its own.
[[nodiscard]] QString lineSafe(const QString& name);

} // namespace quillmar::FactPackRules
