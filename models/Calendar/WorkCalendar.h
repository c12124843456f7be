#pragma once
// The model behind the calendar views of scheduled and past work, built once from the flat
// list of work tasks: each day's entries (where each task stands now, the coming firings of
// recurring templates inside a range, and the firings inside the range before now that no run
// was made for), and per template the mean cost and median length of its finished runs, its
// runs newest first, and every task by id. A plain value: nothing changes after construction.
//
// A template contributes at most `kFiringLimit` projected and as many examined missed firings,
// whatever its recurrence and the range (an interval of 30 s over six weeks stops there); a
// build that reaches the limit logs it once.

#include "models/Automation/Calendar.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar {

class WorkCalendar {
public:
    static constexpr int kFiringLimit = 1000;

    // Ordered by raw value: a day's mark is its greatest kind.
    enum class Kind { done = 0, scheduled = 1, running = 2, waiting = 3, missed = 4, failed = 5 };
    [[nodiscard]] static std::optional<Kind> kindFromRawValue(int rawValue);
    // The symbol name the views draw ("checkmark.circle.fill", "clock", …).
    [[nodiscard]] static QStringView symbol(Kind kind);
    // The design-system colour token ("positive", "mutedFaint", "info", "caution", "muted",
    // "negative"); the views map it to their colours.
    [[nodiscard]] static QStringView color(Kind kind);

    struct Entry {
        WorkTask task;
        QString sessionName;
        Kind kind = Kind::done;
        Date at;
        bool isProjected = false;
        bool isTriggered = false;

        // The task's upper-case id, "-" and `at` in Unix seconds as the shortest text that reads
        // back to the same number ("1710061200.0").
        [[nodiscard]] QString id() const;
        // The line under an entry's title: "Session · upcoming", "Session · missed — this
        // computer was asleep", "Session · triggered", "Session · ran 5m late" or the name alone.
        [[nodiscard]] QString caption() const;
        // How late a run began after its firing ("5m", "1h", "3d"); none under 300 s or for a
        // task that is not a run with an occurrence.
        [[nodiscard]] std::optional<QString> lateness() const;
    };

    struct Range {
        Date start;
        Date end;
    };

    struct DayMark {
        Kind kind = Kind::done;
        qsizetype count = 0;
        friend bool operator==(const DayMark&, const DayMark&) = default;
    };

    static constexpr QStringView kUnknownSessionName = u"Session";

    WorkCalendar(const QList<WorkTask>& tasks, const QHash<WorkSessionID, QString>& sessionNames,
                 const QSet<WorkerID>& automationWorkers, std::optional<Range> range, const Calendar& calendar,
                 Date now);

    // Under the start of each entry's day in the calendar of construction, each list by `at`.
    [[nodiscard]] const QMap<Date, QList<Entry>>& days() const { return m_days; }
    [[nodiscard]] const QHash<WorkTaskID, double>& costPerRun() const { return m_costPerRun; }
    [[nodiscard]] const QHash<WorkTaskID, double>& durationPerRun() const { return m_durationPerRun; }
    [[nodiscard]] bool hasScheduledWork() const { return m_hasScheduledWork; }
    [[nodiscard]] const QHash<WorkTaskID, QList<WorkTask>>& runsByTemplate() const { return m_runsByTemplate; }
    [[nodiscard]] const QHash<WorkTaskID, WorkTask>& tasksByID() const { return m_tasksByID; }

    // -- Queries (pass the calendar the work calendar was built with)
    [[nodiscard]] QList<Entry> entries(Date on, const Calendar& calendar) const;
    [[nodiscard]] std::optional<DayMark> dayMark(Date on, const Calendar& calendar) const;
    // For a projected or scheduled entry, its template's median run length (cost); else none.
    [[nodiscard]] std::optional<double> expectedDuration(const Entry& entry) const;
    [[nodiscard]] std::optional<double> expectedCost(const Entry& entry) const;
    // A finished run's own length; the expected one for projected and scheduled entries.
    [[nodiscard]] std::optional<double> duration(const Entry& entry) const;
    // The cost of every entry that is not projected.
    [[nodiscard]] double totalCost() const;
    [[nodiscard]] std::optional<WorkTask> task(const WorkTaskID& id) const;
    [[nodiscard]] std::optional<Entry> firstEntry(const WorkTaskID& taskID) const;
    [[nodiscard]] std::optional<WorkTask> latestRun(const WorkTaskID& templateID) const;

    // A length in seconds, rounded (halves away from zero): "42s" up to 59 (at least "1s"),
    // then minutes up to "119m" (at least "1m"), then hours with the minutes left over ("2h",
    // "2h 5m"). One that is not finite, or beyond whole seconds, reads in hours as the
    // largest count; a negative one as "1s".
    [[nodiscard]] static QString compactDuration(double seconds);

private:
    QMap<Date, QList<Entry>> m_days;
    QHash<WorkTaskID, double> m_costPerRun;
    QHash<WorkTaskID, double> m_durationPerRun;
    bool m_hasScheduledWork = false;
    QHash<WorkTaskID, QList<WorkTask>> m_runsByTemplate;
    QHash<WorkTaskID, WorkTask> m_tasksByID;
};

} // namespace quillmar
