/*
 * Orders, filters and words the records that go into a fact pack, keeping no state between calls.
 * The comparators answer false both ways for a tie, so a stable sort must do the rest. Task and
 * session orders share flaggedThenRecent, every name comparison goes through namesInOrder, and
 * overdueTasks relies on isOverdue, which in turn relies on isFinished. Of the two text cleaners,
 * clip merges all white space and shortens, while lineSafe replaces only control characters and
 * never shortens.
 */
#include "models/Brief/FactPackRules.h"

#include "models/Calendar/DateTimeText.h"
#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::FactPackRules {

namespace {

// Those flagged first, then the most recently updated.
bool flaggedThenRecent(bool aFlagged, bool bFlagged, Date aUpdated, Date bUpdated)
{
    // The dates count only when both flags agree, so a running task updated last week still goes
    // before a waiting one updated today.
    if (aFlagged != bFlagged)
        return aFlagged;
    return aUpdated > bUpdated;
}

Date overdueKey(const WorkTask& task)
{
    if (task.schedule && task.schedule->at)
        return *task.schedule->at;
    return Date::distantPast();
}

} // namespace

int workerStatusPriority(WorkerStatus status)
{
    // A state that is not found leaves the search at the end of the array, which makes its place
    // the array's size. For example, paused gives 7.
    const auto* found = std::find(kWorkerStatusPriority.cbegin(), kWorkerStatusPriority.cend(), status);
    return static_cast<int>(found - kWorkerStatusPriority.cbegin());
}

bool namesInOrder(const QString& a, const QString& b)
{
    // An é stored as one code point and one stored as e plus an accent give the same key, so
    // neither goes before the other.
    return text::compareScalars(text::canonicalKey(a), text::canonicalKey(b)) < 0;
}

bool overdueOrder(const WorkTask& a, const WorkTask& b)
{
    return overdueKey(a) < overdueKey(b);
}

bool recentTaskOrder(const WorkTask& a, const WorkTask& b)
{
    return a.updatedAt > b.updatedAt;
}

bool openWorkOrder(const WorkTask& a, const WorkTask& b)
{
    return flaggedThenRecent(a.status == WorkTaskStatus::running, b.status == WorkTaskStatus::running, a.updatedAt,
                             b.updatedAt);
}

bool workerNameOrder(const Worker& a, const Worker& b)
{
    return namesInOrder(a.name, b.name);
}

bool workerStatusOrder(const Worker& a, const Worker& b)
{
    const int aPriority = workerStatusPriority(a.status);
    const int bPriority = workerStatusPriority(b.status);
    if (aPriority != bPriority)
        return aPriority < bPriority;
    return namesInOrder(a.name, b.name);
}

bool recentEventOrder(const WorkerEvent& a, const WorkerEvent& b)
{
    return a.timestamp > b.timestamp;
}

bool sessionOrder(const WorkSession& a, const WorkSession& b)
{
    return flaggedThenRecent(a.status == WorkSessionStatus::active, b.status == WorkSessionStatus::active, a.updatedAt,
                             b.updatedAt);
}

bool upcomingOrder(const Upcoming& a, const Upcoming& b)
{
    return a.first < b.first;
}

bool solutionOrder(const FactPack::SolutionFact& a, const FactPack::SolutionFact& b)
{
    return namesInOrder(a.name, b.name);
}

bool isFinished(WorkTaskStatus status)
{
    return status == WorkTaskStatus::done || status == WorkTaskStatus::failed || status == WorkTaskStatus::cancelled;
}

bool eventInWindow(const WorkerEvent& event, Date start, Date end)
{
    return start <= event.timestamp && event.timestamp <= end;
}

bool isOverdue(const WorkTask& task, Date now)
{
    // The optionals are tested before they are dereferenced, so this order must stay. A task due
    // exactly at now is not overdue yet.
    return !isFinished(task.status) && task.schedule && task.schedule->at && *task.schedule->at < now;
}

QList<WorkTask> overdueTasks(const QList<WorkTask>& tasks, Date now)
{
    QList<WorkTask> overdue;
    std::copy_if(tasks.cbegin(), tasks.cend(), std::back_inserter(overdue),
                 [&](const WorkTask& task) { return isOverdue(task, now); });
    return overdue;
}

QString formatDate(Date date, const QTimeZone& zone)
{
    return DateTimeText::abbreviatedDateTime(date, zone, QLocale());
}

QMap<WorkerStatus, QList<Worker>> workersByStatus(const QList<Worker>& workers)
{
    // The map is walked by the enum's values; kWorkerStatusPriority plays no part in its order.
    QMap<WorkerStatus, QList<Worker>> groups;
    for (const Worker& worker : workers)
        groups[worker.status].append(worker);
    return groups;
}

QString clip(const QString& text, qint64 limit)
{
    QString joined;
    joined.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar character : text) {
        if (character.isSpace()) {
            // White space is only remembered here and written before the next visible character.
            // Leading and trailing blanks therefore vanish: "  a \n b " becomes "a b".
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace)
            joined += u' ';
        pendingSpace = false;
        joined += character;
    }
    const qsizetype kept = static_cast<qsizetype>(std::max<qint64>(0, limit));
    // A text never has more characters than UTF-16 units, so the cheap size test settles short
    // texts without counting. The "…" comes on top of the limit: "abc" with limit 2 gives "ab…".
    if (joined.size() <= kept || text::characterCount(joined) <= kept)
        return joined;
    return text::prefixCharacters(joined, kept) + u'\u2026';
}

QString lineSafe(const QString& name)
{
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return text::isControl(c); }))
        return name;
    QString safe;
    safe.reserve(name.size());
    bool inRun = false;
    for (const QChar character : name) {
        const bool control = text::isControl(character);
        // Only the first control character of a run writes a space, so "a\r\nb" becomes "a b".
        // Ordinary spaces beside the run are kept.
        if (control && !inRun)
            safe += u' ';
        else if (!control)
            safe += character;
        inRun = control;
    }
    return safe;
}

} // namespace quillmar::FactPackRules
