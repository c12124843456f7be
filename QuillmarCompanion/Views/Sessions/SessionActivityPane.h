#pragma once
// The activity stream of one case: the runtime's recent events of the case's own workers,
// oldest at the top, at most the 200 latest (a stable sort by time, so equal times keep the
// runtime's order). Rows name their worker only when the case has more than one. It opens
// scrolled to the newest event, at once, and scrolls there with an animation whenever the
// number of events shown changes. It reads the events through its `runtime::FleetSurface` (the
// hub's, or one handed in) and calls no operation of it. The rows are a `SessionActivityModel`:
// a change of the events adds, drops or replaces only the rows it touches, so the rows that stay,
// the scroll position and any selection in them are kept. Main thread only.

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "models/Sessions/SessionGroup.h"
#include "models/Workers/WorkerEvent.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace quillmar::ui {
class EventRow;
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionActivityModel;

class SessionActivityPane final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kLimit = 200;
    static inline const QString kNoWorker = QStringLiteral("No worker in this case yet.");
    static inline const QString kNothingYet = QStringLiteral("Nothing has happened yet.");
    static inline const QString kDefaultBottom = QStringLiteral("activity.bottom");

    SessionActivityPane(runtime::FleetPort fleet, ui::QMEnvironment& environment, SessionGroup group,
                        QString activityBottom = kDefaultBottom, QWidget* parent = nullptr);

    // The events of the case's workers among `recent`, earliest first, the 200 latest.
    [[nodiscard]] static QList<WorkerEvent> events(const QList<WorkerEvent>& recent, const SessionGroup& group);

    void setGroup(SessionGroup group);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }

    [[nodiscard]] const QList<WorkerEvent>& shownEvents() const;
    [[nodiscard]] SessionActivityModel* model() const { return m_model; }
    [[nodiscard]] bool showsWorker() const { return m_group.workers.size() > 1; }
    // The empty state's text; empty while events are listed.
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] const QList<ui::EventRow*>& rows() const { return m_rowWidgets; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    // The invisible mark after the last row, named by `activityBottom`.
    [[nodiscard]] QWidget* anchor() const { return m_anchor; }
    // Whether the anchor lies at the scroll view's bottom edge.
    [[nodiscard]] bool isAtBottom() const;
    // How many scrolls to the bottom ran, and how many of them animated.
    [[nodiscard]] int scrolls() const { return m_scrolls; }
    [[nodiscard]] int animatedScrolls() const { return m_animatedScrolls; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Pending { none, atOnce, animated };
    void refresh();
    void rebuildRows();
    [[nodiscard]] ui::EventRow* makeRow(int row);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void nameRows();
    void scrollWhenLaidOut(Pending how);
    void scrollNow();
    void fitColumn();

    runtime::FleetSurface& m_fleet;
    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    QString m_bottom;
    SessionActivityModel* m_model;
    bool m_shownOnce = false;
    bool m_rowsShowWorker = false;
    QList<ui::EventRow*> m_rowWidgets;
    Pending m_pending = Pending::none;
    int m_scrolls = 0;
    int m_animatedScrolls = 0;

    QStackedWidget* m_stack = nullptr;
    ui::TokenLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_anchor = nullptr;
    QVariantAnimation* m_scrollAnimation = nullptr;
};

} // namespace quillmar::sessionviews
