/*
 * Finds panels, cases and workers by name and hands the chosen one to the caller's callback. A
 * change of the text or of the hub's session groups runs `redraw`, which recomputes the results,
 * replaces the rows and headers, marks the selected row and places the pinned header. The results
 * are not stored: Return computes them again from the field and the hub. Rows and results share
 * one order, so a single cursor serves both; it may run past either end and is folded into range
 * where it is used. Hiding clears the query and the cursor for the next opening.
 */
#include "QuillmarCompanion/Views/Shell/CommandPalette.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"

#include "QuillmarCompanion/Runtime/Hub/PaletteSurface.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Coding/Text.h"
#include "models/Sessions/SessionPresentation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include <climits>

namespace quillmar::shell {

namespace {

// These strings are both the headings on screen and the keys by which `sections` gathers the
// results, so a result must carry one of them to be shown.
const QString kPanels = QStringLiteral("Panels");
const QString kCases = QStringLiteral("Cases");
const QString kWorkers = QStringLiteral("Workers");

// Covers the tab and Unicode's space separators, the no-break space among them. Line breaks are
// control characters and are not cut.
bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// One result: the symbol in its tint, the name, and the detail at the right end. Selected,
// it sits on an accent fill inset 4 at the sides. Takes clicks but never the focus (the
// field keeps it).
class PaletteRow final : public QAbstractButton {
public:
    // The action is called without a test for empty, so a callable one must be passed.
    PaletteRow(const CommandPalette::Result& result, std::function<void()> action)
    {
        setFocusPolicy(Qt::NoFocus);
        // The checked state stands for the selection; `markSelection` sets it.
        setCheckable(true);
        setObjectName(result.id);
        setText(result.name);
        setAccessibleName(result.name + QStringLiteral(", ") + result.detail);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Copied out, because the symbol's lambda outlives this call and `result` is only a
        // reference.
        const ui::QMColorToken tint = result.tint;
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 8, 16, 8);
        layout->setSpacing(8);
        layout->addWidget(new SymbolView(result.symbol, 12, 18, [tint] { return tint; }));
        layout->addWidget(new ui::ElidedLabel(result.name, ui::QMTypography::font(ui::QMType::body), &inks::ink), 1);
        layout->addSpacing(8);
        auto* detail = new ui::ElidedLabel(result.detail, ui::QMTypography::font(ui::QMType::metadata),
                                       &ui::QMColor::inkTertiary);
        // The name gives way first.
        detail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(detail);
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }

protected:
    // A click chooses; it does not toggle the selection.
    void nextCheckState() override {}

    // An unselected row paints nothing of its own. The fill scales the accent's own alpha instead
    // of replacing it: an accent at 0.5 would give 0.07.
    void paintEvent(QPaintEvent*) override
    {
        if (!isChecked())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ui::QMColor::accent.resolve();
        fill.setAlphaF(fill.alphaF() * 0.14f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), RailButton::kRadius, RailButton::kRadius);
        painter.fillPath(shape, fill);
    }
};

// Makes the headers in the list and also the pinned copy. The canvas background matters for the
// copy, which lies over rows that scroll beneath it.
ui::ElidedLabel* listSectionHeader(const QString& name, QWidget* parent = nullptr)
{
    const QString upper = name.toUpper();
    auto* header = new ui::ElidedLabel(upper, ui::QMTypography::font(ui::QMType::statusWord), &ui::QMColor::inkTertiary,
                                       parent);
    header->setAccessibleName(upper);
    header->setContentsMargins(16, 4, 16, 4);
    header->setBackground(&inks::canvas);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return header;
}

} // namespace

// The order here is the order on screen. `results` must append in the same order, or the row
// positions would no longer match the result positions.
QStringList CommandPalette::sectionNames() { return {kPanels, kCases, kWorkers}; }

// Gives the detail text of a panel's result. Help and settings leave the switch and share the
// final return, which also answers for a value outside the enumerators.
QString CommandPalette::groupLabel(CompanionPanel panel)
{
    switch (panel) {
    case CompanionPanel::home:
    case CompanionPanel::sessions:
    case CompanionPanel::solutions:
    case CompanionPanel::calendar:
    case CompanionPanel::outbox:
        return QStringLiteral("Work");
    case CompanionPanel::fleet:
    case CompanionPanel::terminal:
    case CompanionPanel::runtimes:
    case CompanionPanel::computerUse:
    case CompanionPanel::tossbin:
        return QStringLiteral("Machines");
    case CompanionPanel::audit:
    case CompanionPanel::policies:
        return QStringLiteral("Governance");
    case CompanionPanel::help:
    case CompanionPanel::settings:
        break;
    }
    return QStringLiteral("Utility");
}

// Cuts blanks from both ends and keeps those inside: for "  a b " begin stops at 2 and end at 5,
// which leaves "a b". A query of blanks only gives an empty term, which matches every name.
QString CommandPalette::searchTerm(const QString& query)
{
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && isTrimmed(query[begin]))
        ++begin;
    while (end > begin && isTrimmed(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

// Matches the folded term anywhere in a folded name, not just at its start. Panels come first,
// then cases, then workers, and the limit is taken up in that order: when panels and cases fill
// it, no worker is offered.
QList<CommandPalette::Result> CommandPalette::results(const QString& query, const QList<SessionGroup>& groups,
                                                      const QList<Worker>& workers)
{
    const QString term = text::foldedForComparison(searchTerm(query));
    auto matches = [&term](const QString& name) {
        return term.isEmpty() || text::foldedForComparison(name).contains(term);
    };
    QList<Result> out;
    for (const CompanionPanel panel : allPanels()) {
        if (!matches(title(panel)))
            continue;
        // The prefix keeps the ids of the three kinds apart. The id becomes the row's object name.
        out.append({
            .id = u"panel." + panelKey(panel),
            .name = title(panel),
            .detail = groupLabel(panel),
            .symbol = symbol(panel),
            .tint = ui::QMColor::inkSecondary,
            .section = kPanels,
            .choice = panel,
        });
    }
    for (const SessionGroup& group : groups) {
        if (out.size() >= kMaximumResults)
            break;
        if (!matches(group.name))
            continue;
        // Read once, so the label, symbol and tint describe the same activity.
        const SessionActivity activity = group.activity();
        out.append({
            .id = u"case." + group.id.description(),
            .name = group.name,
            .detail = SessionPresentation::label(activity),
            .symbol = SessionPresentation::symbol(activity),
            .tint = ui::SessionTints::tint(activity),
            .section = kCases,
            .choice = group.id,
        });
    }
    for (const Worker& worker : workers) {
        if (out.size() >= kMaximumResults)
            break;
        if (!matches(worker.name))
            continue;
        out.append({
            .id = u"worker." + worker.id.description(),
            .name = worker.name,
            .detail = worker.runtime,
            .symbol = QStringLiteral("person.fill"),
            .tint = ui::QMColor::inkSecondary,
            .section = kWorkers,
            .choice = worker.id,
        });
    }
    // Only the panels can exceed the limit, since their loop does not check it; the other two stop
    // before appending beyond it.
    if (out.size() > kMaximumResults)
        out.resize(kMaximumResults);
    return out;
}

// Groups the results by section and keeps their order within each. Sections without results are
// left out, so no header stands without rows.
QList<CommandPalette::Section> CommandPalette::sections(const QList<Result>& results)
{
    QList<Section> out;
    for (const QString& name : sectionNames()) {
        QList<Result> members;
        for (const Result& result : results) {
            if (result.section == name)
                members.append(result);
        }
        if (!members.isEmpty())
            out.append({name, members});
    }
    return out;
}

// Folds the cursor into the list so that it wraps at both ends. The count is added because a C++
// remainder takes the sign of the dividend: with 5 results, -1 gives -1, then 4, the last one, and
// 7 gives 2. An empty list gives 0, which is no valid index, so callers must test for that first.
qsizetype CommandPalette::selectedIndex(const QList<Result>& results, qint64 cursor)
{
    const qint64 count = results.size();
    if (count == 0)
        return 0;
    return qsizetype(((cursor % count) + count) % count);
}

CommandPalette::CommandPalette(runtime::PalettePort hub, ui::QMEnvironment& environment,
                               std::function<void(const Choice&)> onChoose, QWidget* parent)
    : QDialog(parent), m_hub(hub.open(this)), m_environment(environment), m_onChoose(std::move(onChoose)),
      m_scroll(this)
{
    // A popup over the main window, never a window of its own with a title bar: it takes the
    // keyboard while open and closes on Escape or a click outside it.
    setWindowFlags(Qt::Popup);
    // The size is fixed before the first showing, and `showEvent` relies on it to place the
    // palette.
    setFixedSize(kWidth, kHeight);
    setAccessibleName(QStringLiteral("Search everything"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* canvasView = new ui::QMCanvas(environment);
    outer->addWidget(canvasView);
    auto* stack = new QVBoxLayout(canvasView);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    bar->setSpacing(8);
    bar->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, 14, &ui::QMColor::inkTertiary));
    m_field = new QLineEdit;
    m_field->setFrame(false);
    m_field->setFont(ui::QMTypography::font(ui::QMType::body));
    m_field->setPlaceholderText(QStringLiteral("Search panels, cases and workers\u2026"));
    m_field->setAccessibleName(QStringLiteral("Search"));
    // Stops macOS from drawing its own focus ring round the frameless field.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(fieldPalette);
    bar->addWidget(m_field, 1);
    m_clearButton = new RailButton(environment,
                                   {.symbol = QStringLiteral("xmark.circle.fill"),
                                    .symbolSize = 14,
                                    .foreground = &ui::QMColor::inkTertiary,
                                    .padding = {0, 0, 0, 0},
                                    .fullWidth = false},
                                   QStringLiteral("Clear search"), [this] {
                                       // Clearing runs `redraw`, which hides this button; only
                                       // then is the field given the focus.
                                       m_field->clear();
                                       m_field->setFocus(Qt::OtherFocusReason);
                                   });
    bar->addWidget(m_clearButton);
    stack->addLayout(bar);
    stack->addWidget(new Hairline);

    // The empty state and the list share the same place in the stack; `redraw` shows exactly one
    // of them.
    m_emptyState = new QWidget;
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(4);
    empty->addStretch(1);
    m_emptyLine = new ui::ElidedLabel(QString(), ui::QMTypography::font(ui::QMType::metadata), &inks::inkSecondary);
    m_emptyLine->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    empty->addWidget(m_emptyLine);
    auto* hint = new ui::ElidedLabel(QStringLiteral("Searches panel, case and worker names."),
                                 ui::QMTypography::font(ui::QMType::metadata), &ui::QMColor::inkTertiary);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    empty->addWidget(hint);
    empty->addStretch(1);
    stack->addWidget(m_emptyState, 1);

    m_list = new QScrollArea;
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QStringLiteral("Results"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->installEventFilter(this);
    stack->addWidget(m_list, 1);
    // A child of the viewport and not of the scrolled content, so it stays in place while the rows
    // move.
    m_pinned = listSectionHeader(QString(), m_list->viewport());
    m_pinned->hide();

    // A new query starts again at the first result. A change in the hub goes straight to `redraw`
    // and leaves the cursor alone.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_cursor = 0;
        redraw();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &CommandPalette::submit);
    // The case list follows the directory's workers as well as the sessions and tasks.
    connect(&m_hub, &runtime::PaletteSurface::sessionGroupsChanged, this, &CommandPalette::redraw);
    // Laying out new rows can move the headers without changing the scroll value, so the range is
    // followed too.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &CommandPalette::pinHeader);
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CommandPalette::pinHeader);
    connect(&m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_list->verticalScrollBar()->setValue(value.toInt()); });
    // Comes last, because it uses the field, the clear button, the empty state, the list and the
    // pinned header.
    redraw();
}

QList<CommandPalette::Result> CommandPalette::results() const
{
    return results(query(), m_hub.sessionGroups(), m_hub.workers());
}

QString CommandPalette::query() const { return m_field->text(); }

QString CommandPalette::emptyStateText() const { return m_emptyLine->text(); }

// With no results Return does nothing and the palette stays open.
void CommandPalette::submit()
{
    const QList<Result> current = results();
    if (current.isEmpty())
        return;
    choose(current[selectedIndex(current, m_cursor)]);
}

// The callback runs before the palette closes. Closing clears the field, which can rebuild the
// list while a row's click is still being handled; `result` may live in that row's handler, hence
// the delayed deletion in `redraw`.
void CommandPalette::choose(const Result& result)
{
    if (m_onChoose)
        m_onChoose(result.choice);
    accept();
}

// The sum is not clamped: one step up from 0 gives -1, which `markSelection` shows as the last
// row.
void CommandPalette::moveCursor(qint64 by)
{
    m_cursor += by;
    markSelection(true);
}

// Rebuilds the whole list from the current results. The old content is taken out first because
// `setWidget` would delete it at once.
void CommandPalette::redraw()
{
    const QList<Result> current = results();
    m_clearButton->setVisible(!query().isEmpty());
    m_emptyLine->setText(u"Nothing matches \u201C" + query() + u"\u201D");
    m_emptyState->setVisible(current.isEmpty());
    m_list->setVisible(!current.isEmpty());

    // The old rows may hold the click that led here: they go once it is over.
    if (QWidget* old = m_list->takeWidget())
        old->deleteLater();
    // These point into the old content, so they are emptied before the new rows are added.
    m_headers.clear();
    m_rows.clear();
    m_listContent = new QWidget;
    auto* layout = new QVBoxLayout(m_listContent);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    for (const auto& [name, members] : sections(current)) {
        ui::ElidedLabel* header = listSectionHeader(name);
        m_headers.append(header);
        layout->addWidget(header);
        for (const Result& result : members) {
            // The result is captured by value, since `current` ends with this call.
            auto* row = new PaletteRow(result, [this, result] { choose(result); });
            m_rows.append(row);
            layout->addWidget(row);
        }
    }
    // Takes up the spare height, so a short list stays at the top.
    layout->addStretch(1);
    m_list->setWidget(m_listContent);
    // Set after `setWidget`, which turns it on: the canvas shows through.
    m_listContent->setAutoFillBackground(false);
    // Marks without scrolling; only `moveCursor` asks for that. The cursor counts positions, so
    // after a change in the hub the same position is marked, whatever result now stands there.
    markSelection(false);
    pinHeader();
}

// Uses the same folding as `selectedIndex`, so the marked row is the one at the position Return
// would choose.
void CommandPalette::markSelection(bool scroll)
{
    if (m_rows.isEmpty())
        return;
    const qint64 count = m_rows.size();
    const qsizetype selected = qsizetype(((m_cursor % count) + count) % count);
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setChecked(i == selected);
    if (!scroll)
        return;
    // Just far enough to bring the row into view.
    m_listContent->layout()->activate();
    // `bottom()` is the last pixel inside the row, hence the + 1. With a viewport 100 high
    // scrolled to 40, a row at 150 that is 30 high ends at 180, beyond 140, so the target is 80. A
    // row at 20 gives 20.
    const QRect row = m_rows[selected]->geometry();
    QScrollBar* bar = m_list->verticalScrollBar();
    const int visible = m_list->viewport()->height();
    int target = bar->value();
    if (row.top() < target)
        target = row.top();
    else if (row.bottom() + 1 > target + visible)
        target = row.bottom() + 1 - visible;
    if (target == bar->value())
        return;
    // A scroll still under way is stopped first, so the new one starts from where the bar stands
    // now.
    m_scroll.stop();
    m_scroll.setStartValue(bar->value());
    m_scroll.setEndValue(target);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
    m_scroll.setDuration(m_environment.milliseconds(0.18));
    // The environment may give a duration of 0; the bar then jumps straight to its target.
    if (m_scroll.duration() == 0)
        bar->setValue(target);
    else
        m_scroll.start();
}

// Looks for the last header at or above the scroll position. The headers are held from top to
// bottom, so the first one below it ends the search and marks where the next section begins.
void CommandPalette::pinHeader()
{
    const int top = m_list->verticalScrollBar()->value();
    ui::ElidedLabel* current = nullptr;
    int nextTop = INT_MAX;
    for (ui::ElidedLabel* header : m_headers) {
        if (header->y() <= top) {
            current = header;
        } else {
            nextTop = header->y();
            break;
        }
    }
    // A header exactly at the top edge needs no copy over it.
    if (!current || current->y() == top) {
        m_pinned->hide();
        return;
    }
    // The pinned header of a section is pushed up by the next section's header.
    m_pinned->setText(current->text());
    m_pinned->setAccessibleName(current->accessibleName());
    // No layout manages the copy, so its size and position are set by hand.
    m_pinned->resize(m_list->viewport()->width(), current->height());
    // With the next header 10 below the top edge and a height of 20, this gives 10 - 20 = -10, so
    // half of the copy is pushed out. In the last section `nextTop` is still INT_MAX and the
    // result is 0.
    m_pinned->move(0, std::min(0, nextTop - top - current->height()));
    m_pinned->show();
    // Content set later is stacked above older children of the viewport, so the copy has to be
    // raised over it.
    m_pinned->raise();
}

// An owner at (100, 50) of 1000 by 800 and a size of 600 by 400 give x = 100 + 200 and y = 50 +
// 100. If the owner is the smaller one, the offset is 0.
QPoint CommandPalette::placement(const QRect& owner, const QSize& size)
{
    // Centred across the owner, in its upper part, as a search field drops down; never past its
    // top-left corner.
    return {owner.x() + std::max(0, (owner.width() - size.width()) / 2),
            owner.y() + std::max(0, (owner.height() - size.height()) / 4)};
}

void CommandPalette::showEvent(QShowEvent* event)
{
    // The owner's top-level window is used because its geometry is in screen coordinates, as is a
    // popup's position. Without a parent the position is left as it is.
    if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
        move(placement(owner->geometry(), size()));
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

void CommandPalette::hideEvent(QHideEvent* event)
{
    // The query and the cursor are forgotten when the palette closes.
    m_field->clear();
    // Needed besides the clearing, since an already empty field sends no `textChanged`.
    m_cursor = 0;
    QDialog::hideEvent(event);
}

// While the list has the focus, Up and Down move the selection; returning true keeps the scroll
// area from scrolling on them as well. Other events go on as usual.
bool CommandPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            moveCursor(key == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace quillmar::shell

#include "moc_CommandPalette.cpp"
