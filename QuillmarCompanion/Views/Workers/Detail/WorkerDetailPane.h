#pragma once
// A worker's page in the inspector column: its runtime facts, its declared capabilities as
// chips, its current task with the elapsed and remaining time, a usage card for runtimes that
// report usage, and its recent events (at most 30, newest first). The page is built again
// from the worker and the hub's active tasks and statistics whenever one of them changes; the
// elapsed time advances only then. The events are a `WorkerEventsModel`: a new event inserts
// its row (and drops the oldest past 30) in the page as it is, which keeps its scroll position. Names, runtimes, task
// titles and paths are peer text: plain, on one line. Main thread only.

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "models/Workers/Worker.h"
#include "models/Workers/WorkerTask.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <optional>

class QVBoxLayout;

namespace quillmar::ui {
class EventRow;
class QMEnvironment;
class RuntimeStatsCard;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class FlowChips;
class WorkerEventsModel;

class WorkerDetailPane final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr qsizetype kListedEvents = 30;
    static inline const QString kNoCapabilities =
        QStringLiteral("No capabilities declared \u2014 this runtime advertises a narrow surface.");
    static inline const QString kNoEvents =
        QStringLiteral("No events yet \u2014 activity from this worker streams in here.");

    struct Fact {
        QString label;
        QString value;
        friend bool operator==(const Fact&, const Fact&) = default;
    };

    WorkerDetailPane(runtime::FleetPort fleet, ui::QMEnvironment& environment, Worker worker,
                     QWidget* parent = nullptr);

    // "45s", "2m 5s", "75m 0s".
    [[nodiscard]] static QString secondsText(qint64 seconds);
    // "2m 5s elapsed · ~5m 0s left"; the end is `finishedAt`, else `now`.
    [[nodiscard]] static QString durationText(const WorkerTask& task, Date now);
    // The fact rows in order; Backend only when the worker has one.
    [[nodiscard]] static QList<Fact> facts(const Worker& worker);
    // The capabilities in ascending order of their code points.
    [[nodiscard]] static QStringList sortedCapabilities(const Worker& worker);
    // The task the worker works on now: the unfinished task its record names as current; none
    // between turns and for a worker whose process is gone, whatever older task was left open.
    [[nodiscard]] static std::optional<WorkerTask> currentTask(const Worker& worker, const QList<WorkerTask>& active);

    void setWorker(Worker worker);
    // What "Open Agent keys" beside a refused key's trouble does; none: no such link.
    void setOpenAgentKeys(std::function<void(const Worker&)> open);
    // Builds the page again from the worker and the hub.
    void refresh();

    [[nodiscard]] const Worker& worker() const { return m_worker; }
    [[nodiscard]] const QList<Fact>& shownFacts() const { return m_facts; }
    [[nodiscard]] int factDividers() const { return m_factDividers; }
    // None without capabilities.
    [[nodiscard]] FlowChips* chips() const { return m_chips; }
    [[nodiscard]] const std::optional<WorkerTask>& currentTask() const { return m_task; }
    [[nodiscard]] const QString& shownDuration() const { return m_duration; }
    [[nodiscard]] ui::RuntimeStatsCard* statsCard() const { return m_stats; }
    [[nodiscard]] const QList<ui::EventRow*>& eventRows() const { return m_eventRows; }
    [[nodiscard]] int eventDividers() const { return m_eventDividers; }
    // The section titles shown, in order.
    [[nodiscard]] const QStringList& sections() const { return m_sections; }
    [[nodiscard]] WorkerEventsModel* eventsModel() const { return m_events; }

private:
    // The events section as the model holds it now: its cap, and its rows that stayed kept.
    void showEvents();
    void eventsInserted(int first, int last);
    void eventsRemoved(int first, int last);
    void eventsChanged(int first, int last);
    [[nodiscard]] QWidget* eventHolder(int row);

    runtime::FleetSurface* m_fleet;
    ui::QMEnvironment& m_environment;
    Worker m_worker;
    std::function<void(const Worker&)> m_openAgentKeys;
    QWidget* m_page = nullptr;

    QList<Fact> m_facts;
    int m_factDividers = 0;
    FlowChips* m_chips = nullptr;
    std::optional<WorkerTask> m_task;
    QString m_duration;
    // The shown task's elapsed time, moved on once a second while the task runs.
    QPointer<QLabel> m_durationLabel;
    QTimer m_durationTick;
    ui::RuntimeStatsCard* m_stats = nullptr;
    WorkerEventsModel* m_events;
    // The events section of the page shown; its row holders follow the model's rows.
    QWidget* m_eventsSection = nullptr;
    QWidget* m_eventsCap = nullptr;
    QWidget* m_noEvents = nullptr;
    QWidget* m_eventsCard = nullptr;
    QVBoxLayout* m_eventsBox = nullptr;
    QVBoxLayout* m_eventRowsBox = nullptr;
    QList<QWidget*> m_eventHolders;
    QList<QWidget*> m_eventRules;
    QList<ui::EventRow*> m_eventRows;
    int m_eventDividers = 0;
    QStringList m_sections;
};

} // namespace quillmar::workerviews
