/*
 * Writes the ten sections of a fact pack from its input and cuts them to a character budget. A
 * Builder indexes workers and sessions by id, picks the events of the window once and writes the
 * sections in a fixed order; each line that names a session, task or worker records a reference on
 * the way. build() then copies sections and lines while they fit and keeps the references whose
 * token is still in the text. The Builder points into the input, which must outlive it, and its
 * references are complete once sections() has run.
 */
#include "models/Brief/FactPack.h"
#include "models/Brief/FactPackInput.h"
#include "models/Brief/FactPackRules.h"

#include "models/Automation/Calendar.h"
#include "models/Automation/ScheduleSpec.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Listening/ScheduleSpeech.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quillmar {

namespace {

using namespace FactPackRules;
using Kind = FactPack::Reference::Kind;

// A section lists at most this many lines.
constexpr qsizetype kLineCap = 12;
// Held in each section's header for its "(nothing)" or omitted line.
constexpr qint64 kFootRoom = 26;

const QString kDash = QStringLiteral(" \u2014 ");

qsizetype room(const QStringList& lines)
{
    // Never negative, so callers can pass the result to first() as a count. Sections that mix
    // several kinds of item share the cap through it: 11 lines written leave room for 1.
    return std::max<qsizetype>(0, kLineCap - lines.size());
}

// The items kept, in input order, sorted by `before` with a stable sort.
template <typename T, typename Keep, typename Before>
QList<const T*> sortedItems(const QList<T>& items, Keep keep, Before before)
{
    // Holds pointers to the caller's own items rather than copies, so the list passed in must stay
    // alive and unchanged while the result is in use.
    QList<const T*> kept;
    for (const T& item : items) {
        if (keep(item))
            kept.append(&item);
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const T* a, const T* b) { return before(*a, *b); });
    return kept;
}

QString count(qint64 value)
{
    return QString::number(value);
}

QString dollars(double amount)
{
    // Two decimals, so 1.5 gives "$1.50".
    return QString::asprintf("$%.2f", amount);
}

QString quoted(const QString& name)
{
    return u'"' + lineSafe(name) + u'"';
}

class Builder {
public:
    // Keeps the input by reference and the window by value. The two hashes let later lines go from
    // an id to its worker or session without a search; if an id occurs twice, the later item
    // replaces the earlier one.
    Builder(const FactPack::Input& input, const FactPack::Window& window) : m_input(input), m_window(window)
    {
        for (const Worker& worker : input.workers)
            m_workers.insert(worker.id, &worker);
        for (const WorkSession& session : input.sessions)
            m_sessions.insert(session.id, &session);
    }

    QList<FactPack::Section> sections()
    {
        // Must come before the sections are written: the failures and activity sections both read
        // this list, which is empty until now.
        m_windowEvents = windowEvents();
        // A braced list is evaluated from left to right, so the sections run in the order shown.
        // That order decides the order of the references, since each section records its own as it
        // writes.
        return {nowSection(),     attentionSection(), howYouWorkSection(), failuresSection(), activitySection(),
                openWorkSection(), upcomingSection(),  sessionsSection(),   workersSection(),  solutionsSection()};
    }

    const QList<FactPack::Reference>& references() const { return m_references; }

private:
    // Returns the short tag of an entity and, on first sight of that tag, records a reference for
    // it. An identifier starting 1A2B3C4D gives "#1a2b3c4d"; the lower case matters, because
    // BriefText::referenceTokens() takes no upper-case digits. The first entity to use a tag keeps
    // the entry and its label, and later calls with the same tag just return it.
    QString reference(const QUuid& id, Kind kind, const QString& label)
    {
        const QString full = uuidText(id);
        const QString token = u'#' + QString(full).remove(u'-').left(8).toLower();
        if (!m_seenTokens.contains(token)) {
            m_seenTokens.insert(token);
            m_references.append(FactPack::Reference{token, kind, full, label});
        }
        return token;
    }

    // These overloads record a reference as a side effect, so the sections call them for items
    // that get a line and not for those beyond the cap.
    QString token(const Worker& worker) { return reference(worker.id.rawValue(), Kind::worker, worker.name); }
    QString token(const WorkTask& task) { return reference(task.id.rawValue(), Kind::task, task.name); }
    QString token(const WorkSession& session)
    {
        return reference(session.id.rawValue(), Kind::session, session.name);
    }

    QList<const WorkerEvent*> windowEvents() const
    {
        const Date start = m_window.start(m_input.now);
        // Both ends of the span come from the input's `now` rather than a clock, so the same input
        // gives the same events.
        return sortedItems(
            m_input.events, [&](const WorkerEvent& event) { return eventInWindow(event, start, m_input.now); },
            recentEventOrder);
    }

    QString date(Date instant) const { return formatDate(instant, m_input.timeZone); }

    // The name of an event's worker, "a worker" when the input has none by its id.
    QString eventWorkerName(const WorkerEvent& event) const
    {
        const Worker* worker = m_workers.value(event.workerID);
        return worker ? worker->name : QStringLiteral("a worker");
    }

    // Works from the id in the event, so a worker that the input does not hold still gets a tag
    // and a reference, labelled with the fallback name its caller passes in.
    QString eventWorkerToken(const WorkerEvent& event, const QString& name)
    {
        return reference(event.workerID.rawValue(), Kind::worker, name);
    }

    // Has no cap and leaves `omitted` at 0, as it can write ten lines at most. The first three are
    // fixed; the others appear when the input has something to report, so an empty list or a zero
    // gives no line.
    FactPack::Section nowSection()
    {
        FactPack::Section section{QStringLiteral("NOW"), {}, 0};
        QStringList& lines = section.lines;
        lines.append(u"- time: " + date(m_input.now) + u" (" + QString::fromUtf8(m_input.timeZone.id()) + u')');
        lines.append(u"- window covered by these facts: " + m_window.label);
        lines.append(u"- computer link: "
                     + (m_input.linkConnected ? QStringLiteral("connected") : QStringLiteral("not connected right now")));
        if (!m_input.machineNames.isEmpty()) {
            QStringList machines;
            for (const QString& name : m_input.machineNames)
                machines.append(lineSafe(name));
            // Sorted after lineSafe, so the order is that of the names as they are shown.
            std::stable_sort(machines.begin(), machines.end(), namesInOrder);
            lines.append(u"- machines: " + machines.join(QStringLiteral(", ")));
        }
        if (!m_input.workers.isEmpty()) {
            const auto groups = workersByStatus(m_input.workers);
            QStringList counts;
            // Walks the priority list so that the counts come out in a fixed order; a status
            // absent from the groups is passed over.
            for (const WorkerStatus status : kWorkerStatusPriority) {
                if (const auto found = groups.constFind(status); found != groups.cend())
                    counts.append(count(found->size()) + u' ' + rawValue(status));
            }
            lines.append(u"- workers: " + count(m_input.workers.size()) + u" total (" + counts.join(QStringLiteral(", "))
                         + u')');
        }
        if (!m_input.sessions.isEmpty()) {
            const auto active = std::count_if(m_input.sessions.cbegin(), m_input.sessions.cend(),
                                              [](const WorkSession& s) { return s.status == WorkSessionStatus::active; });
            lines.append(u"- sessions: " + count(m_input.sessions.size()) + u" total, " + count(active) + u" active");
        }
        if (!m_input.tasks.isEmpty()) {
            const auto open = std::count_if(m_input.tasks.cbegin(), m_input.tasks.cend(),
                                            [](const WorkTask& task) { return !isFinished(task.status); });
            lines.append(u"- tasks: " + count(m_input.tasks.size()) + u" known, " + count(open) + u" not finished");
        }
        if (m_input.pendingApprovalCount > 0)
            lines.append(u"- approvals waiting on the user: " + count(m_input.pendingApprovalCount));
        if (m_input.todayCostUSD && *m_input.todayCostUSD > 0)
            lines.append(u"- spend today: " + dollars(*m_input.todayCostUSD));
        // Sums over the stats, not over the workers, so an entry whose worker is not in the input
        // counts as well.
        qint64 tokens = 0;
        for (const WorkerRuntimeStats& stats : m_input.runtimeStats)
            tokens += stats.sessionUsage.inputTokens + stats.sessionUsage.outputTokens;
        if (tokens > 0)
            lines.append(u"- tokens this session across all workers: " + count(tokens));
        return section;
    }

    // Four kinds of item share the 12 lines in this order: approvals, blocked workers, waiting
    // tasks, overdue tasks. `items` counts every candidate, listed or not. With approvals pending,
    // 10 blocked workers and 4 waiting tasks, the first two kinds take 11 lines, one waiting task
    // gets the last, and 15 items less 12 lines leave 3 omitted.
    FactPack::Section attentionSection()
    {
        FactPack::Section section{QStringLiteral("NEEDS ATTENTION"), {}, 0};
        QStringList& lines = section.lines;
        qint64 items = 0;
        const qint64 approvals = m_input.pendingApprovalCount;
        if (approvals >= 1) {
            lines.append(u"- " + count(approvals) + u" approval" + (approvals == 1 ? u"" : u"s")
                         + u" waiting for a decision");
            // One line stands for all the approvals, so they count as one item; adding their
            // number would inflate `omitted`.
            items = 1;
        }
        const auto blocked = sortedItems(
            m_input.workers,
            [](const Worker& worker) {
                return worker.status == WorkerStatus::waitingApproval
                       || worker.status == WorkerStatus::waitingClarification;
            },
            workerNameOrder);
        items += blocked.size();
        // The range is worked out once, before the loop adds lines, so the room left is that at
        // the start of this kind. The later loops of this section and of the failures section rely
        // on the same thing.
        for (const Worker* worker : blocked.first(std::min(blocked.size(), room(lines))))
            lines.append(u"- worker " + lineSafe(worker->name) + u' ' + token(*worker) + u" is blocked: "
                         + rawValue(worker->status));
        const auto waiting = sortedItems(
            m_input.tasks, [](const WorkTask& task) { return task.status == WorkTaskStatus::waiting; },
            recentTaskOrder);
        items += waiting.size();
        for (const WorkTask* task : waiting.first(std::min(waiting.size(), room(lines))))
            lines.append(u"- task " + quoted(task->name) + u' ' + token(*task)
                         + u" is waiting (blocked on a human, a dependency, or a failed step)");
        // Separate from the waiting tasks: a task that passes both tests gets two lines and counts
        // as two items.
        const auto overdue = sortedItems(
            m_input.tasks, [&](const WorkTask& task) { return isOverdue(task, m_input.now); }, overdueOrder);
        items += overdue.size();
        // The loop reads the due time through two optionals without a test, so isOverdue must
        // accept just tasks that have a schedule with an `at`.
        for (const WorkTask* task : overdue.first(std::min(overdue.size(), room(lines))))
            lines.append(u"- task " + quoted(task->name) + u' ' + token(*task) + u" was due "
                         + date(*task->schedule->at) + u" and has not finished");
        section.omitted = items - lines.size();
        return section;
    }

    FactPack::Section howYouWorkSection()
    {
        FactPack::Section section{QStringLiteral("HOW YOU WORK"), {}, 0};
        QStringList facts;
        for (const QString& fact : m_input.memoryFacts) {
            const QString trimmed = text::trimmed(fact);
            if (!trimmed.isEmpty())
                facts.append(trimmed);
        }
        // Blank facts are gone by now and count neither as lines nor as omitted. Of the rest the
        // last 12 are kept, still in input order: with 15 facts the first 3 are left out.
        const qsizetype kept = std::min(facts.size(), kLineCap);
        for (const QString& fact : facts.last(kept))
            section.lines.append(u"- " + lineSafe(fact));
        section.omitted = facts.size() - kept;
        return section;
    }

    // Lists failed tasks, then workers in an error state, then failure events, all under one cap.
    // Tasks and workers are judged by their present status whatever the time, while the events are
    // those of the window. One failure can thus show up both as a task and as an event.
    FactPack::Section failuresSection()
    {
        FactPack::Section section{QStringLiteral("FAILURES"), {}, 0};
        QStringList& lines = section.lines;
        const auto failed = sortedItems(
            m_input.tasks, [](const WorkTask& task) { return task.status == WorkTaskStatus::failed; },
            recentTaskOrder);
        qint64 items = failed.size();
        for (const WorkTask* task : failed.first(std::min(failed.size(), room(lines)))) {
            QString line = u"- task " + quoted(task->name) + u' ' + token(*task) + u" FAILED at " + date(task->updatedAt);
            if (task->error && !task->error->isEmpty())
                line += kDash + clip(*task->error, 200);
            // Null when the task has no worker or the input does not hold it; the line then ends
            // without the worker part.
            if (const Worker* worker = task->workerID ? m_workers.value(*task->workerID) : nullptr)
                line += u" (worker " + lineSafe(worker->name) + u' ' + token(*worker) + u')';
            lines.append(line);
        }
        const auto broken = sortedItems(
            m_input.workers, [](const Worker& worker) { return worker.status == WorkerStatus::error; },
            workerNameOrder);
        items += broken.size();
        for (const Worker* worker : broken.first(std::min(broken.size(), room(lines))))
            lines.append(u"- worker " + lineSafe(worker->name) + u' ' + token(*worker) + u" is in an error state (runtime "
                         + lineSafe(worker->runtime) + u')');
        for (const WorkerEvent* event : m_windowEvents) {
            const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->kind.value);
            const auto* error = std::get_if<WorkerEventKind::Error>(&event->kind.value);
            // Two kinds of event pass: a task finished without success and a reported error.
            // activityWording() gives no text for either, so they are not listed again under
            // activity.
            if (!(finished && !finished->success) && !error)
                continue;
            ++items;
            // Goes on instead of stopping, so that failures past the cap still reach `items` and
            // through it `omitted`. The name and tag are looked up after this test, which keeps
            // unlisted events from recording references.
            if (room(lines) == 0)
                continue;
            const QString name = eventWorkerName(*event);
            QString line = u"- " + date(event->timestamp) + u' ' + lineSafe(name) + u' ' + eventWorkerToken(*event, name);
            if (finished) {
                line += QStringLiteral(" finished a task UNSUCCESSFULLY");
                if (finished->summary)
                    line += kDash + clip(*finished->summary, 200);
            } else {
                line += u" reported an error: " + clip(error->message, 240);
            }
            lines.append(line);
        }
        section.omitted = items - lines.size();
        return section;
    }

    FactPack::Section activitySection()
    {
        // The title follows the window's label, as in "ACTIVITY IN THE LAST 24 HOURS", so its
        // length, which build() charges to the budget, changes with the window.
        FactPack::Section section{u"ACTIVITY IN " + m_window.label.toUpper(), {}, 0};
        qint64 counted = 0;
        for (const WorkerEvent* event : m_windowEvents) {
            const std::optional<QString> wording = activityWording(event->kind);
            // Events without a wording are not counted, so `omitted` covers just those that could
            // have had a line.
            if (!wording)
                continue;
            ++counted;
            if (section.lines.size() < kLineCap) {
                const QString name = eventWorkerName(*event);
                section.lines.append(u"- " + date(event->timestamp) + u' ' + lineSafe(name) + *wording + u' '
                                     + eventWorkerToken(*event, name));
            }
        }
        section.omitted = counted - section.lines.size();
        return section;
    }

    // Gives the part of an activity line between the worker's name and tag, with its own leading
    // space, as in: Scout started "Build" #1a2b3c4d. No value means the event has no place in the
    // activity section; that holds for unsuccessful finishes and errors, which failuresSection()
    // writes, and for any kind not tested here.
    static std::optional<QString> activityWording(const WorkerEventKind& kind)
    {
        using K = WorkerEventKind;
        if (const auto* started = std::get_if<K::StartedTask>(&kind.value))
            return u" started \"" + clip(started->title, 120) + u'"';
        if (const auto* finished = std::get_if<K::FinishedTask>(&kind.value)) {
            if (!finished->success)
                return std::nullopt;
            QString wording = QStringLiteral(" finished a task");
            if (finished->summary)
                wording += kDash + clip(*finished->summary, 160);
            return wording;
        }
        if (std::holds_alternative<K::NeedsApproval>(kind.value))
            return QStringLiteral(" asked for approval");
        if (const auto* asked = std::get_if<K::NeedsClarification>(&kind.value))
            return u" asked: " + clip(asked->question, 160);
        if (const auto* review = std::get_if<K::ReviewComplete>(&kind.value))
            return u" completed a review with " + count(review->issueCount) + u" issue"
                   + (review->issueCount == 1 ? u"" : u"s");
        if (std::holds_alternative<K::Paused>(kind.value))
            return QStringLiteral(" paused");
        if (std::holds_alternative<K::Resumed>(kind.value))
            return QStringLiteral(" resumed");
        return std::nullopt;
    }

    // Takes the four statuses of work not yet done or stuck; waiting and failed tasks have their
    // lines in the attention and failures sections.
    FactPack::Section openWorkSection()
    {
        FactPack::Section section{QStringLiteral("OPEN WORK"), {}, 0};
        const auto open = sortedItems(
            m_input.tasks,
            [](const WorkTask& task) {
                return task.status == WorkTaskStatus::draft || task.status == WorkTaskStatus::planning
                       || task.status == WorkTaskStatus::queued || task.status == WorkTaskStatus::running;
            },
            openWorkOrder);
        // Schedules are worded in the input's time zone here, while nextTime() computes recurring
        // times in the schedule's own zone.
        const Calendar calendar(m_input.timeZone);
        for (const WorkTask* task : open.first(std::min(open.size(), kLineCap))) {
            QString line = u"- " + quoted(task->name) + u' ' + token(*task) + kDash + rawValue(task->status);
            if (task->schedule && !task->schedule->isEmpty())
                line += u", " + ScheduleSpeech::phrase(*task->schedule, calendar);
            // A task whose session is not in the input keeps its line without this part. Otherwise
            // the session's reference is recorded right after the task's.
            if (const WorkSession* session = m_sessions.value(task->sessionID))
                line += u", in session " + quoted(session->name) + u' ' + token(*session);
            section.lines.append(line);
        }
        section.omitted = open.size() - section.lines.size();
        return section;
    }

    // The next moment a schedule is due, or none. Without a recurrence that is `at`, if it lies
    // strictly after now; with one, `at` is ignored and the recurrence is asked for its next time.
    // Interval recurrences give none, so their tasks do not appear in the upcoming section.
    std::optional<Date> nextTime(const TaskSchedule& schedule) const
    {
        if (!schedule.recurrence) {
            if (schedule.at && *schedule.at > m_input.now)
                return schedule.at;
            return std::nullopt;
        }
        if (schedule.recurrence->as<ScheduleSpec::Interval>())
            return std::nullopt;
        std::optional<Calendar> calendar;
        if (schedule.timeZoneID)
            calendar = Calendar::forTimeZoneID(*schedule.timeZoneID);
        // The time zone decides which instant a calendar time falls on, so the schedule's own zone
        // is used when it names one; the default Calendar stands in when it does not.
        return schedule.recurrence->nextFire(m_input.now, calendar.value_or(Calendar()));
    }

    FactPack::Section upcomingSection()
    {
        FactPack::Section section{QStringLiteral("UPCOMING (NEXT 7 DAYS)"), {}, 0};
        // 7 days of 86,400 seconds, whatever window the pack covers: this section looks ahead, the
        // window looks back. A time exactly on the horizon is still listed.
        const Date horizon = m_input.now.addingSeconds(604'800);
        QList<Upcoming> upcoming;
        for (const WorkTask& task : m_input.tasks) {
            if (!task.schedule || isFinished(task.status))
                continue;
            if (const auto next = nextTime(*task.schedule); next && *next <= horizon)
                upcoming.append({*next, &task});
        }
        // Sorted before the cut, so the 12 lines go to the tasks that upcomingOrder puts first and
        // not to those that came first in the input.
        std::stable_sort(upcoming.begin(), upcoming.end(), upcomingOrder);
        for (const auto& [when, task] : upcoming.first(std::min(upcoming.size(), kLineCap)))
            section.lines.append(u"- " + date(when) + kDash + quoted(task->name) + u' ' + token(*task));
        section.omitted = upcoming.size() - section.lines.size();
        return section;
    }

    FactPack::Section sessionsSection()
    {
        FactPack::Section section{QStringLiteral("SESSIONS"), {}, 0};
        const auto sessions = sortedItems(m_input.sessions, [](const WorkSession&) { return true; }, sessionOrder);
        // Counted in one pass over the tasks instead of one per session. Finished tasks are
        // included, and a session without tasks reads as 0 below and gets no task count.
        QHash<WorkSessionID, qint64> taskCounts;
        for (const WorkTask& task : m_input.tasks)
            ++taskCounts[task.sessionID];
        for (const WorkSession* session : sessions.first(std::min(sessions.size(), kLineCap))) {
            QString line = u"- " + quoted(session->name) + u' ' + token(*session) + kDash + rawValue(session->status);
            if (const qint64 tasks = taskCounts.value(session->id); tasks > 0)
                line += u", " + count(tasks) + u" task" + (tasks == 1 ? u"" : u"s");
            if (!session->workerIDs.isEmpty())
                line += u", " + count(session->workerIDs.size()) + u" worker(s)";
            line += u", last active " + date(session->updatedAt);
            section.lines.append(line);
        }
        section.omitted = sessions.size() - section.lines.size();
        return section;
    }

    FactPack::Section workersSection()
    {
        FactPack::Section section{QStringLiteral("WORKERS"), {}, 0};
        const auto workers = sortedItems(m_input.workers, [](const Worker&) { return true; }, workerStatusOrder);
        for (const Worker* worker : workers.first(std::min(workers.size(), kLineCap))) {
            QString line = u"- " + lineSafe(worker->name) + u' ' + token(*worker) + kDash + rawValue(worker->status)
                           + u", runtime " + lineSafe(worker->runtime);
            // Stats are optional: a worker without an entry ends its line at the runtime.
            if (const auto found = m_input.runtimeStats.constFind(worker->id); found != m_input.runtimeStats.cend()) {
                const WorkerUsage& usage = found->sessionUsage;
                if (const qint64 tokens = usage.inputTokens + usage.outputTokens; tokens > 0)
                    line += u", " + count(tokens) + u" tokens this session";
                if (usage.costUSD && *usage.costUSD > 0)
                    line += u", " + dollars(*usage.costUSD);
                // The test for a maximum above 0 keeps the division below from dividing by zero.
                if (found->contextUsedTokens && found->contextMaxTokens && *found->contextMaxTokens > 0) {
                    // Divided as doubles, since whole numbers would give 0 for any part below the
                    // maximum. 25,000 of 200,000 tokens is 12.5, which llround takes up to 13.
                    const double fill = double(*found->contextUsedTokens) / double(*found->contextMaxTokens) * 100.0;
                    line += u", context " + count(std::llround(fill)) + u"% full";
                }
            }
            section.lines.append(line);
        }
        section.omitted = workers.size() - section.lines.size();
        return section;
    }

    FactPack::Section solutionsSection()
    {
        FactPack::Section section{QStringLiteral("INSTALLED SOLUTIONS (JOBS THAT CAN BE RUN)"), {}, 0};
        const auto solutions = sortedItems(
            m_input.solutions, [](const FactPack::SolutionFact&) { return true; }, solutionOrder);
        for (const FactPack::SolutionFact* solution : solutions.first(std::min(solutions.size(), kLineCap))) {
            QStringList jobs;
            // Names at most 6 jobs. Those beyond are dropped without a note, as `omitted` counts
            // solutions, not jobs. These lines carry no tag, because a reference has no kind for a
            // solution.
            for (const QString& job : solution->jobNames.first(std::min<qsizetype>(solution->jobNames.size(), 6)))
                jobs.append(lineSafe(job));
            section.lines.append(u"- " + lineSafe(solution->name) + u": "
                                 + (jobs.isEmpty() ? QStringLiteral("(no jobs)") : jobs.join(QStringLiteral(", "))));
        }
        section.omitted = solutions.size() - section.lines.size();
        return section;
    }

    const FactPack::Input& m_input;
    const FactPack::Window m_window;
    // In order of first mention across the sections. Its tokens and m_seenTokens must grow
    // together, or an entity would be recorded twice or not at all.
    QList<FactPack::Reference> m_references;
    QSet<QString> m_seenTokens;
    QHash<WorkerID, const Worker*> m_workers;
    QHash<WorkSessionID, const WorkSession*> m_sessions;
    // Pointers into the input's events, set by sections() and shared by the failures and activity
    // sections.
    QList<const WorkerEvent*> m_windowEvents;
};

} // namespace

FactPack FactPack::build(const Input& input, const Window& window, qint64 budget)
{
    Builder builder(input, window);
    // All sections are written in full before any cut, so the order of the references does not
    // depend on the budget.
    const QList<Section> written = builder.sections();
    FactPack pack;
    pack.window = window;
    qint64 total = 0;
    for (const Section& section : written) {
        // Price of a section before its lines: "## " is 3 characters, or 5 with the empty line
        // that parts it from the one before, then the title, its line break and the foot room.
        // "NOW" in first place costs 3 + 3 + 1 + 26 = 33; "FAILURES" further on costs 5 + 8 + 1 +
        // 26 = 40.
        const qint64 header =
            (pack.sections.isEmpty() ? 3 : 5) + qint64(text::characterCount(section.title)) + 1 + kFootRoom;
        // Ends the pack here, so a later section is not tried even if its title is shorter. A
        // budget below 33 gives a pack with no sections, marked as truncated.
        if (total + header > budget) {
            pack.truncated = true;
            break;
        }
        qint64 running = total + header;
        // Starts from what the section's own cap left out; lines cut for the budget are added to
        // it.
        Section kept{section.title, {}, section.omitted};
        for (const QString& line : section.lines) {
            // Each line after the first pays 1 more for the line break before it. With a budget of
            // 100 and 33 spent, lines of 40, 30 and 20 characters go as follows: the first brings
            // 73, the second would need 104 and is omitted, the third brings 94 and stays.
            const qint64 cost = qint64(text::characterCount(line)) + (kept.lines.isEmpty() ? 0 : 1);
            if (running + cost > budget) {
                ++kept.omitted;
                continue;
            }
            kept.lines.append(line);
            running += cost;
        }
        // Set by the section's own cap as well, so a pack can be truncated with budget to spare.
        if (kept.omitted > 0)
            pack.truncated = true;
        pack.sections.append(kept);
        total = running;
    }
    QStringList keptLines;
    for (const Section& section : pack.sections)
        keptLines += section.lines;
    // Joined with line breaks so that no tag can arise from the end of one line and the start of
    // the next.
    const QString keptText = keptLines.join(u'\n');
    for (const Reference& reference : builder.references()) {
        // A reference whose every mention was cut is dropped here; the rest keep their order.
        if (keptText.contains(reference.token))
            pack.references.append(reference);
    }
    return pack;
}

} // namespace quillmar
