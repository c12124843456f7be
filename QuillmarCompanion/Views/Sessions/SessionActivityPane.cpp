/*
 * Shows the events of one case's workers as a scrolling column of rows, or a centred sentence when
 * there are none. refresh() filters and orders the fleet's recent events and hands them to the
 * model, whose signals make, drop or replace the matching row widgets. The model's rows,
 * m_rowWidgets and the m_rows layout share one index, so they have to change together. A scroll to
 * the end waits in m_pending until the scroll bar's range changes or a zero timer fires, whichever
 * comes first.
 */
#include "QuillmarCompanion/Views/Sessions/SessionActivityPane.h"

#include "QuillmarCompanion/Views/Sessions/SessionActivityModel.h"
#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"


#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/EventRow.h"

#include "models/Coding/Text.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

// The platform's default animation: ease-in-out 0.35 s.
constexpr double kDefaultScrollSeconds = 0.35;

} // namespace

// Keeps the events whose worker belongs to the group, puts them oldest first and drops the oldest
// beyond kLimit: with three too many, the first three go. The sort has to come before the cut,
// which takes from the front. Being stable, it leaves events of the same time in the order they
// arrived in.
QList<WorkerEvent> SessionActivityPane::events(const QList<WorkerEvent>& recent, const SessionGroup& group)
{
    QSet<WorkerID> members;
    for (const Worker& worker : group.workers)
        members.insert(worker.id);
    QList<WorkerEvent> out;
    for (const WorkerEvent& event : recent)
        if (members.contains(event.workerID))
            out.append(event);
    std::stable_sort(out.begin(), out.end(),
                     [](const WorkerEvent& a, const WorkerEvent& b) { return a.timestamp < b.timestamp; });
    if (out.size() > kLimit)
        out.remove(0, out.size() - kLimit);
    return out;
}

SessionActivityPane::SessionActivityPane(runtime::FleetPort fleet, ui::QMEnvironment& environment,
                                         SessionGroup group, QString activityBottom, QWidget* parent)
    : QWidget(parent), m_fleet(fleet.open(this)), m_environment(environment), m_group(std::move(group)),
      m_bottom(std::move(activityBottom)), m_model(new SessionActivityModel(this))
{
    m_stack = new QStackedWidget(this);
    m_empty = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::inkSecondary, m_stack);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area sizes the column to its viewport, within the height limits that fitColumn()
    // sets.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(2);
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    m_anchor = new QWidget(m_column);
    m_anchor->setObjectName(m_bottom);
    m_anchor->setFixedHeight(1);
    column->addWidget(m_anchor);
    // Rows from the top; the anchor right after the last.
    column->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_column);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_stack->addWidget(m_scroll);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);

    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_scroll->verticalScrollBar()->setValue(value.toInt()); });
    // New rows change the range only once they are laid out, so a waiting scroll is carried out
    // here, when the true end is known.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_pending != Pending::none)
            scrollNow();
    });

    // The model is connected before the first refresh(), so the first events already become rows
    // through these signals.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { rowsChanged(first.row(), last.row()); });
    // Rows in another order or a key twice: the rows are made again, the column stays.
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &SessionActivityPane::rebuildRows);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SessionActivityPane::rebuildRows);
    connect(&m_fleet, &runtime::FleetSurface::recentEventsChanged, this, &SessionActivityPane::refresh);
    refresh();
}

void SessionActivityPane::setGroup(SessionGroup group)
{
    m_group = std::move(group);
    refresh();
}

const QList<WorkerEvent>& SessionActivityPane::shownEvents() const
{
    return m_model->rows();
}

QString SessionActivityPane::emptyText() const
{
    if (m_model->rowCount() > 0)
        return {};
    return m_group.workers.isEmpty() ? kNoWorker : kNothingYet;
}

void SessionActivityPane::refresh()
{
    const int before = m_model->rowCount();
    // Each row is told at its making whether it shows its worker, so a change of that setting
    // cannot be applied to existing rows.
    if (showsWorker() != m_rowsShowWorker) {
        // Rows that name their worker, or no longer: all made again.
        {
            // With the signals blocked the model changes silently; otherwise rows would be made
            // with the old setting, only for rebuildRows() to replace them. The block ends before
            // the rebuild.
            const QSignalBlocker quiet(m_model);
            m_model->replaceRows(events(m_fleet.recentEvents(), m_group));
        }
        rebuildRows();
    } else {
        m_model->replaceRows(events(m_fleet.recentEvents(), m_group));
        // By now the model's signals have updated the row widgets, so names also reach rows that
        // were just inserted or replaced, and a renamed worker shows in the old ones.
        nameRows();
        fitColumn();
    }
    const int count = m_model->rowCount();
    m_empty->setText(emptyText());
    m_stack->setCurrentWidget(count == 0 ? static_cast<QWidget*>(m_empty) : m_scroll);
    // Before the first show no scroll is asked for here; showEvent() makes that one, without
    // animation.
    if (count != before && m_shownOnce && count > 0)
        scrollWhenLaidOut(Pending::animated);
}

void SessionActivityPane::rebuildRows()
{
    for (ui::EventRow* row : std::as_const(m_rowWidgets)) {
        m_rows->removeWidget(row);
        // deleteLater() leaves the widget alive until control returns to the event loop, so it is
        // hidden at once to keep it from being drawn over the new rows.
        row->hide();
        row->deleteLater();
    }
    m_rowWidgets.clear();
    // Set before the rows are made, because makeRow() reads it.
    m_rowsShowWorker = showsWorker();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        ui::EventRow* row = makeRow(i);
        m_rows->addWidget(row);
        m_rowWidgets.append(row);
    }
    nameRows();
    fitColumn();
}

ui::EventRow* SessionActivityPane::makeRow(int row)
{
    return new ui::EventRow(m_environment, m_model->at(row), m_rowsShowWorker, ui::QMDensity::compact, m_column);
}

void SessionActivityPane::rowsInserted(int first, int last)
{
    // Goes upwards, so that each index is already the row's final place in both the layout and the
    // list.
    for (int i = first; i <= last; ++i) {
        ui::EventRow* row = makeRow(i);
        m_rows->insertWidget(i, row);
        m_rowWidgets.insert(i, row);
    }
}

void SessionActivityPane::rowsRemoved(int first, int last)
{
    // Goes backwards, so that taking one row does not shift those still to be removed: for rows 0
    // to 2 it takes 2, then 1, then 0.
    for (int i = last; i >= first; --i) {
        ui::EventRow* row = m_rowWidgets.takeAt(i);
        m_rows->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
}

void SessionActivityPane::rowsChanged(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        ui::EventRow* row = makeRow(i);
        ui::EventRow* old = m_rowWidgets[i];
        // replaceWidget() hands back the old layout item, which the caller owns and has to delete.
        // The old widget is not deleted with it and is dealt with separately below.
        delete m_rows->replaceWidget(old, row);
        old->hide();
        old->deleteLater();
        m_rowWidgets[i] = row;
    }
}

void SessionActivityPane::nameRows()
{
    // A tag names the case's worker by its name, not by the first digits of its id.
    if (!m_rowsShowWorker)
        return;
    const QList<WorkerEvent>& shown = m_model->rows();
    // The rows and the events are paired by index; the double bound keeps the loop inside both
    // lists.
    for (qsizetype i = 0; i < m_rowWidgets.size() && i < shown.size(); ++i) {
        for (const Worker& worker : std::as_const(m_group.workers)) {
            if (worker.id == shown[i].workerID)
                m_rowWidgets[i]->setWorkerName(text::withVisibleMarks(worker.name));
        }
    }
}

void SessionActivityPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows leave the scroll position where the reader had it.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    scrollWhenLaidOut(Pending::atOnce);
}

void SessionActivityPane::scrollWhenLaidOut(Pending how)
{
    // An animated scroll asked for while the first is pending stays at once.
    if (m_pending != Pending::atOnce)
        m_pending = how;
    // The timer covers the case in which the range never changes, such as when the rows fit the
    // viewport. If the range change came first, m_pending is none by then and the timer does
    // nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_pending != Pending::none)
            scrollNow();
    });
}

void SessionActivityPane::scrollNow()
{
    const Pending how = m_pending;
    // Cleared before fitColumn(), which can change the range and so call back into this method
    // through rangeChanged.
    m_pending = Pending::none;
    fitColumn();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Read after fitColumn(), so that it counts the rows just added.
    const int target = bar->maximum();
    ++m_scrolls;
    // A scale of 1 gives 350 ms and 0.5 gives 175 ms. At 0 an animated scroll jumps straight to
    // the end, yet still counts as animated.
    const int duration = int(kDefaultScrollSeconds * 1000 * m_environment.animationScale());
    if (how == Pending::animated) {
        ++m_animatedScrolls;
        if (duration > 0) {
            m_scrollAnimation->stop();
            m_scrollAnimation->setDuration(duration);
            m_scrollAnimation->setStartValue(bar->value());
            m_scrollAnimation->setEndValue(target);
            m_scrollAnimation->start();
            return;
        }
    }
    // A running animation would otherwise pull the bar away from the end again at its next step.
    m_scrollAnimation->stop();
    bar->setValue(target);
}

// Sets the minimum and maximum to the same height, the larger of the rows and the viewport: in a
// viewport of 400, rows of 250 give 400 and rows of 900 give 900. When the layout reports no
// height for this width, the earlier limits stay.
void SessionActivityPane::fitColumn()
{
    // The rows wrap: the column is as tall as they are at the viewport's width, no taller.
    const int width = m_scroll->viewport()->width();
    if (width <= 0 || !m_column->layout())
        return;
    const int height = m_column->layout()->heightForWidth(width);
    if (height > 0)
        m_column->setMinimumHeight(std::max(height, m_scroll->viewport()->height()));
    if (height > 0)
        m_column->setMaximumHeight(std::max(height, m_scroll->viewport()->height()));
}

// A new viewport width wraps the rows differently, so the column is fitted again. The event is
// passed on, since the scroll area needs it too.
bool SessionActivityPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitColumn();
    return QWidget::eventFilter(watched, event);
}

// Also true when there is nothing to scroll, as value and maximum are then equal.
bool SessionActivityPane::isAtBottom() const
{
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    return bar->value() == bar->maximum();
}

} // namespace quillmar::sessionviews

#include "moc_SessionActivityPane.cpp"
