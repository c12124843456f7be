#pragma once
// The fleet panel's roster: a scrolling column headed "Roster" with one row per worker, of which
// only the rows near the visible part exist as widgets (every row is as high as the first one
// built). A row is the worker's vital card with two marks over it: the raised hand at its top
// trailing corner while the worker awaits approval, and an accent outline while it is the
// panel's selected worker. A click or Space picks the row; its menu (the context menu, or the
// menu key on a focused row) holds "Delete Worker"; Delete on a focused row asks the same
// confirmation. Rows that leave are deleted later, never inside the event that led to it. A
// row enters staggered by its place among the rows built with it.
//
// And the panel's approvals capsule: the raised hand and "3 need approval" on a caution capsule.
// Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/FleetRosterModel.h"

#include "QuillmarUI/Motion/QMMotion.h"

#include "models/Workers/Worker.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

class QMenu;

namespace quillmar::ui {
class PanelSectionCap;
class QMEnvironment;
class WorkerVitalCard;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class RosterRow final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDeleteItem = QStringLiteral("Delete Worker");
    static inline const QString kAwaitingLabel = QStringLiteral("Awaiting approval");
    static constexpr double kOutlineCorner = 16;
    static constexpr double kOutlineSeconds = 0.18;

    RosterRow(ui::QMEnvironment& environment, RosterEntry entry, QWidget* parent = nullptr);

    // A change of the selected state moves with `selection` when given, else eases out in
    // 0.18 s; at once under Reduce Motion.
    void setEntry(RosterEntry entry, const std::optional<ui::QMAnimation>& selection = std::nullopt);
    // Another worker's entry on this row, shown as a row built for it would be (its marks at
    // once); the card takes the worker in place.
    void takeEntry(RosterEntry entry);
    [[nodiscard]] const RosterEntry& entry() const { return m_entry; }
    [[nodiscard]] ui::WorkerVitalCard* card() const { return m_card; }
    // The mark's widget while the worker awaits approval, else none.
    [[nodiscard]] QWidget* awaitingMark() const { return m_mark; }
    // How strongly the selection outline is drawn now: 1 selected, 0 clear, between while it fades.
    [[nodiscard]] double outlineStrength() const;
    [[nodiscard]] const QVariantAnimation& outlineFade() const { return m_outlineFade; }
    // Opens the row's menu at `where` (row coordinates); the menu deletes itself when closed.
    QMenu* openMenu(QPoint where);

Q_SIGNALS:
    void picked(WorkerID worker);
    void deleteRequested(Worker worker);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void buildMark();

    ui::QMEnvironment& m_environment;
    RosterEntry m_entry;
    ui::WorkerVitalCard* m_card = nullptr;
    QWidget* m_mark = nullptr;
    QWidget* m_outline = nullptr;
    QVariantAnimation m_outlineFade;
};

class RosterList final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kSpacing = 8;
    // Rows this far beyond the visible part are built too.
    static constexpr int kOverscan = 200;
    // At most this many rows that left are kept hidden to come back.
    static constexpr qsizetype kParkedRows = 24;
    // The delay step of the rows' staggered entrance.
    static constexpr double kEntranceDelay = 0.05;

    explicit RosterList(ui::QMEnvironment& environment, QWidget* parent = nullptr);

    // The roster as derived now, into the list's `FleetRosterModel`: only the rows it announces
    // change (a worker's new state, a new pick), so the rest and the scroll position stay.
    // `selection`: how this change's selection moves (the approvals jump's spring), else the
    // rows' own ease.
    void setEntries(QList<RosterEntry> entries, std::optional<ui::QMAnimation> selection = std::nullopt);
    [[nodiscard]] FleetRosterModel& model() { return m_model; }
    [[nodiscard]] const QList<RosterEntry>& entries() const { return m_entries; }
    // The rows that exist now, top to bottom.
    [[nodiscard]] QList<RosterRow*> builtRows() const;
    [[nodiscard]] RosterRow* rowOf(const WorkerID& worker) const;
    [[nodiscard]] ui::PanelSectionCap* heading() const { return m_heading; }
    [[nodiscard]] int rowHeight() const { return m_rowHeight; }

Q_SIGNALS:
    void picked(WorkerID worker);
    void deleteRequested(Worker worker);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeRows();
    // The rows or their order changed: the heading's count and the rows placed again.
    void rowsChanged();
    void entriesChanged(int first, int last);
    [[nodiscard]] int firstRowTop() const;
    // Hides a row that left the built range and keeps it while its worker is listed.
    void park(RosterRow* row);
    // A row for `entry`: its own parked row, else the longest parked one taken over, else new.
    [[nodiscard]] RosterRow* rowFor(const RosterEntry& entry);

    ui::QMEnvironment& m_environment;
    FleetRosterModel m_model;
    // The model's rows (shared, not copied).
    QList<RosterEntry> m_entries;
    QHash<WorkerID, QPointer<RosterRow>> m_rows;
    // Rows of listed workers that left the built range, hidden, the latest last: a worker whose
    // row comes back (a state change moves rows across the edge) shows it again; a worker
    // entering without one takes over the first.
    QHash<WorkerID, QPointer<RosterRow>> m_parked;
    QList<WorkerID> m_parkedOrder;
    std::optional<ui::QMAnimation> m_selectionMove;
    ui::PanelSectionCap* m_heading = nullptr;
    // The count the heading shows; none before the first roster.
    std::optional<qsizetype> m_headingCount;
    int m_rowHeight = 0;
};

// The frame's approvals button.
class ApprovalsCapsule final : public QAbstractButton {
    Q_OBJECT
public:
    static inline const QString kTooltip = QStringLiteral("Jump to the next worker awaiting approval");

    explicit ApprovalsCapsule(QWidget* parent = nullptr);

    // "1 needs approval", "3 need approval".
    [[nodiscard]] static QString label(qsizetype count);
    // "1 pending approvals" (always this plural).
    [[nodiscard]] static QString spokenLabel(qsizetype count);
    void setCount(qsizetype count);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillmar::workerviews
