/*
 * Shows a scrolling list of workers while building widgets just for the rows near the viewport,
 * plus a capsule button that states a count of approvals. `setEntries` feeds the model, whose
 * signals lead either to `rowsChanged`, which lays the list out again through `placeRows`, or to
 * `entriesChanged`, which updates built rows where they stand. Scrolling and resizing also end in
 * `placeRows`, which parks rows that left the range so that `rowFor` can reuse them. A row turns
 * clicks and keys into `picked` and `deleteRequested`, and the list passes both on as its own
 * signals.
 */
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Components/KeptScrollBar.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

namespace quillmar::workerviews {

namespace {

// Draws the selected row's outline over its card, at `strength` of the accent (0 clear);
// takes no clicks.
class RowOutline final : public QWidget {
public:
    explicit RowOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    // Written from outside by `RosterRow`; setting it does not repaint, so each change to an
    // outline already on screen needs `update()` after it.
    double strength = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (strength <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor accent = ui::QMColor::accent.resolve();
        // Scales the accent's own alpha. An easing that overshoots can push `strength` past 1, so
        // it is capped here, and values below 0 have already returned.
        accent.setAlphaF(accent.alphaF() * std::min(strength, 1.0));
        QPen pen(accent, 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The 2-wide pen is centred on the path, so an inset of 1 keeps the whole stroke inside
        // the widget; the corner radius shrinks by the same 1.
        const QRectF inside = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(inside, RosterRow::kOutlineCorner - 1, RosterRow::kOutlineCorner - 1);
    }
};

constexpr double kMarkSymbol = 12;
constexpr int kMarkPadding = 8;

} // namespace

RosterRow::RosterRow(ui::QMEnvironment& environment, RosterEntry entry, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_entry(std::move(entry))
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(ui::oneLine(m_entry.worker.name));
    // Connected once for the row's life. `rebuild` replaces the outline widget, so each tick looks
    // up `m_outline` again instead of capturing the pointer.
    connect(&m_outlineFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (auto* outline = static_cast<RowOutline*>(m_outline)) {
            outline->strength = value.toDouble();
            outline->update();
        }
    });
    rebuild();
}

// Picks the cheapest update that shows the new entry: nothing, a new status on the card, a toggled
// mark and a fading outline, or a full `rebuild`. The comparisons must come before the move,
// because they need both the old and the new entry.
void RosterRow::setEntry(RosterEntry entry, const std::optional<ui::QMAnimation>& selection)
{
    const bool sameCard = entry.worker == m_entry.worker && entry.trouble == m_entry.trouble;
    const bool sameMarks = entry.awaitingApproval == m_entry.awaitingApproval && entry.selected == m_entry.selected;
    const bool troubled = entry.trouble || m_entry.trouble;
    // Stored even when nothing visible changed, so later signals and comparisons use the latest
    // entry.
    m_entry = std::move(entry);
    if (sameCard && sameMarks)
        return;
    setAccessibleName(ui::oneLine(m_entry.worker.name));
    if (!sameCard) {
        // A new state alone is shown on the card there is; anything else (a trouble line among
        // it) builds the card anew.
        Worker restated = m_card->worker();
        // Puts the new status on a copy of the worker the card shows. If that copy equals the new
        // worker, the status was the sole difference and the card can stay.
        restated.status = m_entry.worker.status;
        if (restated != m_entry.worker || !sameMarks || troubled) {
            rebuild();
            return;
        }
        m_card->setStatus(m_entry.worker.status);
        return;
    }
    // A mark that exists is hidden or shown in place; a row that has none yet goes through
    // `rebuild`, which also sets the outline to its final state.
    if (m_mark)
        m_mark->setVisible(m_entry.awaitingApproval);
    if (m_entry.awaitingApproval && !m_mark) {
        rebuild();
        return;
    }
    // A change of the selected state eases out in 0.18 s, or moves as the caller asks (at once
    // under Reduce Motion).
    auto* outline = static_cast<RowOutline*>(m_outline);
    const double target = m_entry.selected ? 1 : 0;
    const int milliseconds = m_environment.reduceMotion()
                                 ? 0
                                 : m_environment.milliseconds(selection ? selection->seconds : kOutlineSeconds);
    m_outlineFade.stop();
    if (milliseconds <= 0) {
        outline->strength = target;
        outline->update();
        return;
    }
    // Starts from the strength drawn now, so a selection reversed halfway does not jump:
    // deselected at 0.4, the outline runs from 0.4 down to 0.
    m_outlineFade.setStartValue(outline->strength);
    m_outlineFade.setEndValue(target);
    m_outlineFade.setDuration(milliseconds);
    m_outlineFade.setEasingCurve(selection ? selection->easing : QEasingCurve(QEasingCurve::OutCubic));
    m_outlineFade.start();
}

double RosterRow::outlineStrength() const { return static_cast<RowOutline*>(m_outline)->strength; }

void RosterRow::rebuild()
{
    // Pointers are null on the first call, from the constructor. Later the old widgets are hidden
    // at once, so they never show beside their replacements, and deleted once control is back in
    // the event loop.
    for (QWidget* old : {static_cast<QWidget*>(m_card), m_mark, m_outline}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    std::optional<ui::WorkerVitalCard::Progress> trouble;
    if (m_entry.trouble)
        trouble = ui::WorkerVitalCard::Progress{0, m_entry.trouble};
    m_card = new ui::WorkerVitalCard(m_environment, m_entry.worker, trouble, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, this);
    m_card->setLocalEngine(m_entry.localEngine);
    // Mouse events pass through the card and its children to the row, which does the picking.
    // Together with `NoFocus` this makes the row a single target for both mouse and keyboard.
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_card->setFocusPolicy(Qt::NoFocus);
    m_card->show();
    m_mark = nullptr;
    if (m_entry.awaitingApproval)
        buildMark();
    auto* outline = new RowOutline(this);
    outline->strength = m_entry.selected ? 1 : 0;
    // Children added to a parent that is already visible stay hidden until shown, hence the
    // explicit `show()` on each new part.
    outline->show();
    m_outline = outline;
    setFixedHeight(m_card->sizeHint().height());
    // `setFixedHeight` sends no resize when the height is unchanged, yet the new children still
    // need their places. The handler ignores its argument, so null is fine.
    resizeEvent(nullptr);
}

void RosterRow::buildMark()
{
    // The mark is a square of 12 + 2 * 8 = 28, with the symbol's padding included.
    m_mark = WorkerSymbol::inColumn(QStringLiteral("hand.raised.fill"), kMarkSymbol, ui::QMColor::attention,
                                    int(kMarkSymbol) + 2 * kMarkPadding, this);
    m_mark->setAccessibleName(kAwaitingLabel);
    m_mark->setFixedSize(int(kMarkSymbol) + 2 * kMarkPadding, int(kMarkSymbol) + 2 * kMarkPadding);
    m_mark->show();
}

// Unlike `setEntry`, this compares nothing and never replaces the card. It relies on the card and
// outline that the constructor's `rebuild` made.
void RosterRow::takeEntry(RosterEntry entry)
{
    m_entry = std::move(entry);
    setAccessibleName(ui::oneLine(m_entry.worker.name));
    std::optional<ui::WorkerVitalCard::Progress> trouble;
    if (m_entry.trouble)
        trouble = ui::WorkerVitalCard::Progress{0, m_entry.trouble};
    m_card->takeWorker(m_entry.worker, std::move(trouble));
    m_card->setLocalEngine(m_entry.localEngine);
    if (m_mark && !m_entry.awaitingApproval) {
        m_mark->hide();
        m_mark->deleteLater();
        m_mark = nullptr;
    } else if (!m_mark && m_entry.awaitingApproval) {
        buildMark();
    }
    // A fade still running for the previous worker would overwrite the strength set below, so it
    // is stopped first.
    m_outlineFade.stop();
    auto* outline = static_cast<RowOutline*>(m_outline);
    outline->strength = m_entry.selected ? 1 : 0;
    outline->update();
    setFixedHeight(m_card->sizeHint().height());
    resizeEvent(nullptr);
}

void RosterRow::resizeEvent(QResizeEvent*)
{
    if (m_card)
        m_card->setGeometry(rect());
    if (m_outline) {
        m_outline->setGeometry(rect());
        // The raising order sets the stacking: card at the bottom, outline over it, mark on top. A
        // mark built later than the outline gets its place here too.
        m_outline->raise();
    }
    if (m_mark) {
        m_mark->move(width() - m_mark->width(), 0);
        m_mark->raise();
    }
}

void RosterRow::paintEvent(QPaintEvent*)
{
    // A widget paints before its children, so this ring lies beneath the card. `QWidget` repaints
    // on focus changes by itself, so no focus handler is needed.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = ui::QMColor::accent.resolve();
    ring.setAlphaF(0.5);
    painter.setPen(QPen(ring, 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kOutlineCorner, kOutlineCorner);
}

void RosterRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the row, so dragging off it before letting go cancels the pick.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT picked(m_entry.worker.id);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RosterRow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        Q_EMIT picked(m_entry.worker.id);
        return;
    case Qt::Key_Menu:
        event->accept();
        // A key press has no pointer position, so the menu opens from the row's centre.
        openMenu(QPoint(width() / 2, height() / 2));
        return;
    case Qt::Key_Delete:
        // The confirmation, as from the menu: a key never deletes by itself.
        event->accept();
        Q_EMIT deleteRequested(m_entry.worker);
        return;
    default:
        // The base class ignores keys it does not use, which lets them travel up to the scroll
        // area, where the arrow keys scroll.
        QWidget::keyPressEvent(event);
    }
}

void RosterRow::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    openMenu(event->pos());
}

QMenu* RosterRow::openMenu(QPoint where)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(kDeleteItem);
    // The worker the menu was opened for: the row may show another by the time it is chosen.
    connect(remove, &QAction::triggered, this, [this, worker = m_entry.worker] { Q_EMIT deleteRequested(worker); });
    // `popup` returns without waiting for a choice. The returned pointer is good just until the
    // menu closes or the row, its parent, is deleted.
    menu->popup(mapToGlobal(where));
    return menu;
}

RosterList::RosterList(ui::QMEnvironment& environment, QWidget* parent)
    : QAbstractScrollArea(parent), m_environment(environment)
{
    // Repainted on every change of the range: kept as painted while it looks the same.
    setVerticalScrollBar(new ui::KeptScrollBar(Qt::Vertical, this));
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Roster"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_heading = new ui::PanelSectionCap(QStringLiteral("Roster"), 0, ui::QMColor::inkSecondary, viewport());
    // Anything that shifts positions leads to a full placement; `dataChanged` leaves positions
    // alone and updates the built rows in its range.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&m_model, signal, this, &RosterList::rowsChanged);
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, &RosterList::rowsChanged);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RosterList::rowsChanged);
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { entriesChanged(first.row(), last.row()); });
}

// In content coordinates, before scrolling: with a heading 20 high, the first row starts at 16 +
// 20 + 2 + 8 = 46.
int RosterList::firstRowTop() const { return kPadding + m_heading->sizeHint().height() + 2 + kSpacing; }

void RosterList::setEntries(QList<RosterEntry> entries, std::optional<ui::QMAnimation> selection)
{
    // The model's signals run their slots inside `setRoster`, so the animation is stored first for
    // them to read and cleared afterwards, so that later scrolls do not reuse it.
    m_selectionMove = std::move(selection);
    m_model.setRoster(std::move(entries));
    // The first roster shows its heading even when it is empty.
    if (!m_headingCount)
        rowsChanged();
    m_selectionMove.reset();
}

void RosterList::rowsChanged()
{
    m_entries = m_model.rows();
    // An empty optional differs from every count, so the first call builds a heading even for 0
    // workers.
    if (m_headingCount != m_entries.size()) {
        m_headingCount = m_entries.size();
        m_heading->hide();
        m_heading->deleteLater();
        m_heading = new ui::PanelSectionCap(QStringLiteral("Roster"), m_entries.size(), ui::QMColor::inkSecondary, viewport());
        m_heading->show();
    }
    placeRows();
}

void RosterList::entriesChanged(int first, int last)
{
    m_entries = m_model.rows();
    for (int i = first; i <= last; ++i)
        if (RosterRow* row = m_rows.value(m_entries[i].worker.id))
            row->setEntry(m_entries[i], m_selectionMove);
}

QList<RosterRow*> RosterList::builtRows() const
{
    QList<RosterRow*> out;
    // Walks the entries because the hash has no order of its own.
    for (const RosterEntry& entry : m_entries)
        if (RosterRow* row = m_rows.value(entry.worker.id))
            out.append(row);
    return out;
}

RosterRow* RosterList::rowOf(const WorkerID& worker) const { return m_rows.value(worker); }

void RosterList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeRows();
}

// The deltas are not needed: `placeRows` works out each position from the scroll bar's value.
void RosterList::scrollContentsBy(int, int) { placeRows(); }

void RosterList::placeRows()
{
    const int width = viewport()->width() - 2 * kPadding;
    const int offset = verticalScrollBar()->value();
    m_heading->setGeometry(kPadding, kPadding - offset, std::max(width, 0), m_heading->sizeHint().height());

    // Rows are all as high as a vital card; the first one built tells the height.
    if (m_rowHeight == 0 && !m_entries.isEmpty()) {
        // A parentless row that is never shown and dies at the end of this block. The height is
        // measured once, then applied to every row.
        RosterRow probe(m_environment, m_entries.first());
        m_rowHeight = probe.height();
    }
    const int top = firstRowTop();
    const int step = m_rowHeight + kSpacing;
    const qsizetype count = m_entries.size();
    // The last row has no gap after it but the bottom padding instead. With top 46, step 80 and 50
    // rows: 46 + 4000 - 8 + 16 = 4054.
    const int content = count == 0 ? top : top + int(count) * step - kSpacing + kPadding;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));

    qsizetype first = 0;
    // With no entries the range stays 0 to -1, so the loops below do nothing and any rows left are
    // parked.
    qsizetype last = -1;
    if (count > 0 && step > 0) {
        // With top 46, step 80, a viewport 400 high and offset 1000, `first` is 754 / 80 = 9 and
        // `last` is 1554 / 80 = 19. Clamping handles both ends of the list.
        first = std::clamp<qsizetype>((offset - kOverscan - top) / step, 0, count - 1);
        last = std::clamp<qsizetype>((offset + viewport()->height() + kOverscan - top) / step, 0, count - 1);
    }
    // The rows leaving are parked first, so the rows entering can take them over.
    if (!m_rows.isEmpty()) {
        QSet<WorkerID> inRange;
        inRange.reserve(last - first + 1);
        for (qsizetype i = first; i <= last; ++i)
            inRange.insert(m_entries[i].worker.id);
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (inRange.contains(it.key())) {
                ++it;
                continue;
            }
            if (it.value())
                park(it.value());
            it = m_rows.erase(it);
        }
    }
    QHash<WorkerID, QPointer<RosterRow>> kept;
    qsizetype entering = 0;
    for (qsizetype i = first; i <= last; ++i) {
        const RosterEntry& entry = m_entries[i];
        // Taking each row out of the old hash leaves behind just those that were not placed.
        QPointer<RosterRow> row = m_rows.take(entry.worker.id);
        if (!row) {
            row = rowFor(entry);
            // Staggered among the rows entering in this pass, so rows a scroll brings in start at once.
            ui::AppearStagger::apply(row, int(entering++), kEntranceDelay, m_environment);
        } else {
            // The entry may have changed along with its position; `setEntry` returns early when
            // nothing visible differs.
            row->setEntry(entry, m_selectionMove);
        }
        row->setGeometry(kPadding, top + int(i) * step - offset, std::max(width, 0), m_rowHeight);
        row->show();
        kept.insert(entry.worker.id, row);
    }
    // The rest are hidden (kept a while) or go once the event that led here is over (it may be
    // a click on one of them).
    for (const QPointer<RosterRow>& gone : std::as_const(m_rows)) {
        if (gone)
            park(gone);
    }
    m_rows = std::move(kept);
    if (!m_parked.isEmpty()) {
        QSet<WorkerID> listed;
        listed.reserve(count);
        for (const RosterEntry& entry : std::as_const(m_entries))
            listed.insert(entry.worker.id);
        // Runs backwards so that `removeAt` does not shift the indices still to be visited.
        for (qsizetype i = m_parkedOrder.size() - 1; i >= 0; --i) {
            const WorkerID id = m_parkedOrder[i];
            if (listed.contains(id))
                continue;
            if (RosterRow* row = m_parked.take(id))
                row->deleteLater();
            m_parkedOrder.removeAt(i);
        }
    }
    // Keyboard order follows the roster.
    QWidget* previous = nullptr;
    for (RosterRow* row : builtRows()) {
        if (previous)
            QWidget::setTabOrder(previous, row);
        previous = row;
    }
}

void RosterList::park(RosterRow* row)
{
    row->hide();
    const WorkerID id = row->entry().worker.id;
    if (QPointer<RosterRow> earlier = m_parked.take(id); earlier && earlier != row)
        earlier->deleteLater();
    // The hash and the order list must agree: an id is first removed from the list, then appended,
    // so it appears once and counts as the latest. A 25th parked row pushes out the oldest.
    m_parkedOrder.removeOne(id);
    m_parked.insert(id, row);
    m_parkedOrder.append(id);
    while (m_parkedOrder.size() > kParkedRows) {
        if (RosterRow* oldest = m_parked.take(m_parkedOrder.takeFirst()))
            oldest->deleteLater();
    }
}

RosterRow* RosterList::rowFor(const RosterEntry& entry)
{
    if (QPointer<RosterRow> own = m_parked.take(entry.worker.id)) {
        m_parkedOrder.removeOne(entry.worker.id);
        // As a row built for it: its marks as they are now, at once.
        own->setEntry(entry, ui::QMAnimation{QEasingCurve(QEasingCurve::Linear), 0});
        return own;
    }
    while (!m_parkedOrder.isEmpty()) {
        // A row may have been destroyed while parked; its null pointer is skipped and the next
        // oldest is tried.
        if (QPointer<RosterRow> other = m_parked.take(m_parkedOrder.takeFirst())) {
            other->takeEntry(entry);
            return other;
        }
    }
    auto* row = new RosterRow(m_environment, entry, viewport());
    // Signals are connected just here, at creation. Reused rows keep these connections; connecting
    // them again would emit each pick twice.
    connect(row, &RosterRow::picked, this, &RosterList::picked);
    connect(row, &RosterRow::deleteRequested, this, &RosterList::deleteRequested);
    return row;
}

ApprovalsCapsule::ApprovalsCapsule(QWidget* parent) : QAbstractButton(parent)
{
    setToolTip(kTooltip);
    setFont(WorkerFonts::footnoteSmallCaps());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QString ApprovalsCapsule::label(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" needs approval") : QStringLiteral(" need approval"));
}

QString ApprovalsCapsule::spokenLabel(qsizetype count) { return QString::number(count) + QStringLiteral(" pending approvals"); }

void ApprovalsCapsule::setCount(qsizetype count)
{
    setText(label(count));
    setAccessibleName(spokenLabel(count));
    // The preferred width depends on the text, so the layout has to ask for `sizeHint` again.
    updateGeometry();
    update();
}

namespace {
// Shared by `sizeHint` and `paintEvent`, so the reserved space and the drawing stay in step.
constexpr int kCapsuleSides = 16;
constexpr int kCapsuleEnds = 8;
constexpr int kCapsuleGap = 4;
constexpr double kCapsuleSymbol = 12;
} // namespace

QSize ApprovalsCapsule::sizeHint() const
{
    const QFontMetrics metrics(font());
    // For text 100 wide and 14 high this gives 32 + 12 + 4 + 100 = 148 by 16 + 14 = 30.
    return {2 * kCapsuleSides + int(kCapsuleSymbol) + kCapsuleGap + metrics.horizontalAdvance(text()),
            2 * kCapsuleEnds + std::max(metrics.height(), int(kCapsuleSymbol))};
}

void ApprovalsCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as radius turns both ends into semicircles.
    const double radius = box.height() / 2;
    QColor fill = ui::QMColor::caution.resolve();
    fill.setAlphaF(fill.alphaF() * (isDown() ? 0.24 : 0.16));
    QColor edge = ui::QMColor::caution.resolve();
    edge.setAlphaF(edge.alphaF() * 0.5);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset once more, so the 2-wide focus ring stays inside the capsule's edge instead of
        // being cut off.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    const QColor ink = ui::QMColor::attention.resolve();
    const QPixmap hand = ui::QMSymbols::pixmap(QStringLiteral("hand.raised.fill"), ink, kCapsuleSymbol,
                                               ui::QMSymbols::pixelRatio(painter));
    painter.drawPixmap(QPointF(kCapsuleSides, (height() - kCapsuleSymbol) / 2), hand);
    painter.setPen(ink);
    painter.setFont(font());
    // Text starts at 16 + 12 + 4 = 32, just past the symbol and its gap.
    const QRect textBox(kCapsuleSides + int(kCapsuleSymbol) + kCapsuleGap, 0, width(), height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace quillmar::workerviews

#include "moc_FleetRoster.cpp"
