/*
 * Turns the state of a CalendarPanelModel into widgets and sends the user's input back to it. The
 * fixed frame is built once; each redraw then asks the model for the grid and a fresh work
 * calendar, refills the header, weekday labels and month cells, and replaces the day column whole.
 * Buttons, cell clicks and menu actions call only the model, whose `changed` signal brings the
 * result back through redraw. The model must exist before the frame is built, since the frame
 * connects to it, and the frame before the first redraw, which fills its empty labels.
 */
#include "QuillmarCompanion/Views/Calendar/CalendarPanelView.h"

#include "QuillmarCompanion/Views/Calendar/CalendarPanelModel.h"

#include "QuillmarCompanion/Runtime/Hub/CalendarSurface.h"

#include "QuillmarUI/Components/DayTimelineStrip.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Calendar/DateTimeText.h"
#include "models/Calendar/DaySummaryStyle.h"
#include "models/Calendar/TaskScheduleDisplay.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmar::calendarviews {

namespace {

using namespace Qt::StringLiterals;
using Kind = WorkCalendar::Kind;

// The scaffold and the columns are both given this key along with the same defaults, so a new key
// has to reach both.
constexpr QStringView kPanelKey = u"calendar";
constexpr QStringView kNothingThisMonth = u"Nothing scheduled in this month";
constexpr QStringView kNothingThisDay = u"Nothing lands on this day.";
constexpr QStringView kUpcoming = u"Upcoming occurrence";
// A task name is shown on at most two lines; a longer one is cut to this many characters.
constexpr qsizetype kNameCharacters = 300;
// Height is fixed while the cell width follows the widget: six rows take 6 * 38 + 5 * 2 = 238
// pixels.
constexpr double kCellHeight = 38;
constexpr double kCellGap = 2;

QFont caption()
{
    return ui::QMTypography::font(ui::QMType::metadata);
}

// The desktop's fonts set their digits at one width already.
QFont captionDigits()
{
    return caption();
}

// The size is copied in pixels, so the caption font has to be one sized in pixels:
// QFont::pixelSize() returns -1 for a font sized in points.
QFont captionMonospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(caption().pixelSize());
    return font;
}

QFont systemFont(double points)
{
    QFont font;
    font.setPointSizeF(points);
    return font;
}

// Plain text format keeps Qt from detecting markup, so a task named "<b>x</b>" shows its tags as
// typed. The label starts without a parent and gets one from the layout it is added to.
ui::TokenLabel* plainLabel(const QString& text, const QFont& font, const ui::QMColorToken& colour)
{
    auto* label = new ui::TokenLabel(text, font, colour);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString actionTitle(EntryAction action)
{
    switch (action)
    {
    case EntryAction::runNow:
        return QStringLiteral("Run now");
    case EntryAction::moveToTomorrow:
        return QStringLiteral("Move to tomorrow");
    case EntryAction::moveAWeekOut:
        return QStringLiteral("Move a week out");
    case EntryAction::unschedule:
        return QStringLiteral("Unschedule");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new action lacks its title.
    return {};
}

// Marks go in before the count, so the limit applies to the text as it is displayed. A name of 300
// characters stays whole; one of 301 becomes its first 300 and an ellipsis.
QString shownName(const QString& name)
{
    const QString marked = text::withVisibleMarks(name);
    return text::characterCount(marked) > kNameCharacters ? text::prefixCharacters(marked, kNameCharacters) + u'…'
                                                          : marked;
}

} // namespace

// -- EntryRow

EntryRow::EntryRow(CalendarPanelModel& model, WorkCalendar::Entry entry, std::optional<double> actual,
                   std::optional<double> expected, QWidget* parent)
    : QWidget(parent), m_model(model), m_entry(std::move(entry))
{
    // The entry's own length wins, and an expected one carries the "about" sign to show it as an
    // estimate. With neither, m_length stays empty and the row gets no label for it.
    if (actual)
        m_length = WorkCalendar::compactDuration(*actual);
    else if (expected)
        m_length = u"\u2248 "_s + WorkCalendar::compactDuration(*expected);
    // A projected entry shows no cost even if its task has one, and neither does a cost of zero.
    if (m_entry.task.costUSD && *m_entry.task.costUSD > 0 && !m_entry.isProjected)
        m_cost = ui::QMDateText::usd(*m_entry.task.costUSD, model.locale());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(new ui::SymbolMark(CalendarPanelView::symbol(m_entry.kind), 11,
                                      ui::DayTimelineStrip::color(m_entry.kind), 16),
                   0, Qt::AlignTop);
    // The hour and minute are read in the model's calendar, so a pinned calendar decides the time
    // shown and not the system's zone.
    const Calendar::Components at = model.calendar().components(m_entry.at);
    auto* time = plainLabel(DateTimeText::shortTime(QTime(at.hour, at.minute), model.locale()), captionDigits(),
                            ui::QMColor::inkTertiary());
    // One width for all times makes the names of all rows start at the same x.
    time->setFixedWidth(64);
    row->addWidget(time, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    const QString name = shownName(m_entry.task.name);
    auto* title = plainLabel(name, caption(), ui::QMColor::ink);
    title->setWordWrap(true);
    // Wrapping alone would let a long name grow the row without bound; the cap of two line heights
    // clips it.
    title->setMaximumHeight(QFontMetrics(caption()).lineSpacing() * 2);
    title->setAccessibleName(name);
    texts->addWidget(title);
    // A line break left in the caption becomes a space, so the detail stays on a single line.
    auto* detail = plainLabel(text::withVisibleMarks(m_entry.caption()).replace(u'\n', u' '), caption(),
                              ui::QMColor::inkTertiary());
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    for (const QString& right : {m_length, m_cost})
        if (!right.isEmpty())
            row->addWidget(plainLabel(right, captionMonospaced(), ui::QMColor::inkTertiary()), 0, Qt::AlignTop);

    setAccessibleName(name);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Owned by the panel, so a redraw that replaces the row leaves the open menu alone.
        auto* menu = new QMenu(parentWidget() ? window() : this);
        // popup() returns at once, so the menu has to live on the heap and delete itself on
        // closing. It is filled first, so that it opens at its full size.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillMenu(*menu);
        menu->popup(mapToGlobal(at));
    });
}

void EntryRow::fillMenu(QMenu& menu)
{
    if (m_entry.isProjected)
    {
        menu.addAction(kUpcoming.toString())->setEnabled(false);
        return;
    }
    // The menu can outlive this row, so its handlers hold a guarded model pointer and a copy of
    // the task, never `this`. That copy is also the task as the menu showed it, which the model
    // compares with the port's.
    const QPointer<CalendarPanelModel> model(&m_model);
    const WorkTask task = m_entry.task;
    for (EntryAction action : CalendarPanelModel::actions(m_entry))
    {
        // The line sets "Run now" apart from the moves. When "Run now" is not offered the menu is
        // still empty here, and no line is drawn at its top.
        if (action == EntryAction::moveToTomorrow && !menu.isEmpty())
            menu.addSeparator();
        connect(menu.addAction(actionTitle(action)), &QAction::triggered, &menu, [model, action, task] {
            if (model)
                model->perform(action, task);
        });
    }
}

// -- MonthGridView

MonthGridView::MonthGridView(QWidget* parent) : QWidget(parent)
{
    // The fixed vertical policy makes sizeHint() the widget's height, which is why setCells has to
    // announce a new geometry.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Month"));
}

void MonthGridView::setCells(QList<DayCell> cells)
{
    // Each redraw hands over a newly built list. Comparing all fields of its cells avoids a new
    // layout and repaint when only the day column has changed.
    if (cells == m_cells)
        return;
    m_cells = std::move(cells);
    updateGeometry();
    update();
}

// Painting and hit testing both use this rectangle, so a click lands on the cell that is drawn
// there. Seven columns have six gaps: at a width of 292 a cell is (292 - 12) / 7 = 40 wide, and
// index 8 (row 1, column 1) starts at x 42, y 40.
QRectF MonthGridView::cellRect(qsizetype index) const
{
    const double width = (double(this->width()) - 6 * kCellGap) / 7;
    const auto row = double(index / 7);
    const auto column = double(index % 7);
    return {column * (width + kCellGap), row * (kCellHeight + kCellGap), width, kCellHeight};
}

QSize MonthGridView::sizeHint() const
{
    // Adding 6 rounds up to whole rows: 42 cells give 48 / 7 = 6, and 36 would also give 6. Before
    // the first setCells there are 0 rows, and the max below keeps the gap count from becoming -1.
    const auto rows = int((m_cells.size() + 6) / 7);
    return {7 * 40, int(rows * kCellHeight + std::max(0, rows - 1) * kCellGap)};
}

QSize MonthGridView::minimumSizeHint() const
{
    // The grid may narrow to 7 * 10 + 6 * 2 = 82 pixels but never gives up height, because
    // cellRect does not shrink rows.
    return {7 * 10 + 6 * int(kCellGap), sizeHint().height()};
}

void MonthGridView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont number = captionDigits();
    const QFont count = systemFont(9);
    const QFontMetricsF numberMetrics(number);
    for (qsizetype i = 0; i < m_cells.size(); ++i)
    {
        const DayCell& cell = m_cells[i];
        const QRectF rect = cellRect(i);
        QPainterPath shape;
        // The inset of half a pixel puts the one-pixel outline on pixel centres, where it stays
        // sharp and inside its cell.
        shape.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        if (cell.isSelected)
        {
            QColor fill = ui::QMColor::accent.resolve();
            fill.setAlphaF(0.16);
            painter.fillPath(shape, fill);
        }
        // Not an alternative to the selection: a cell that is both gets the fill first and the
        // outline over it.
        if (cell.isToday)
        {
            QColor stroke = ui::QMColor::accent.resolve();
            stroke.setAlphaF(0.5);
            painter.setPen(QPen(stroke, 1));
            painter.drawPath(shape);
        }
        const double top = rect.top() + 4;
        // Painter state carries over between cells, and a count may have left its smaller font and
        // its own pen behind, so both are set again for each number.
        painter.setFont(number);
        painter.setPen(cell.inMonth ? ui::QMColor::ink.resolve() : ui::QMColor::inkTertiary().resolve());
        const QRectF numberRect(rect.left(), top, rect.width(), numberMetrics.height());
        painter.drawText(numberRect, Qt::AlignCenter, QLocale().toString(cell.dayOfMonth));
        if (!cell.mark)
            continue;
        const double markTop = top + numberMetrics.height() + 2;
        const QPixmap symbol = ui::QMSymbols::pixmap(CalendarPanelView::symbol(cell.mark->kind),
                                                     ui::DayTimelineStrip::color(cell.mark->kind).resolve(), 8,
                                                     devicePixelRatioF());
        const QString counted = cell.mark->count >= 2 ? QLocale().toString(cell.mark->count) : QString();
        const double countWidth = counted.isEmpty() ? 0 : QFontMetricsF(count).horizontalAdvance(counted) + 2;
        // Symbol and count are centred as one group. For a number 6 wide countWidth is 8, so the
        // symbol starts 8 left of the centre and the number 2 right of it; without a count the
        // symbol starts 4 left.
        const double left = rect.center().x() - (8 + countWidth) / 2;
        // The pixmap is made for the device's pixel ratio, so its rectangle in pixels can be
        // larger than the 8 by 8 logical one it is drawn into.
        painter.drawPixmap(QRectF(left, markTop + 1, 8, 8), symbol, QRectF(symbol.rect()));
        if (!counted.isEmpty())
        {
            painter.setFont(count);
            painter.setPen(ui::QMColor::inkTertiary().resolve());
            painter.drawText(QRectF(left + 10, markTop - 1, countWidth, 12), Qt::AlignLeft | Qt::AlignVCenter, counted);
        }
    }
}

void MonthGridView::mouseReleaseEvent(QMouseEvent* event)
{
    // Other buttons keep QWidget's default handling. For the left one the release position alone
    // picks the cell, and a release in the gap between two cells selects nothing.
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        if (cellRect(i).contains(event->position()))
        {
            Q_EMIT daySelected(m_cells[i].day);
            return;
        }
}

// -- CalendarPanelView

CalendarPanelView::CalendarPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                                     UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : CalendarPanelView(Setup{.surface = *runtime::calendarSurface(runtime, nullptr),
                              .environment = environment,
                              .defaults = defaults,
                              .clock = SystemClock::shared(),
                              .chrome = chrome},
                        parent)
{
    // The forwarder is made before this widget can own anything, hence without a parent; from here
    // on it is deleted with the panel. A surface passed through Setup is not adopted, so its owner
    // must keep it alive for as long as the panel.
    m_surface.setParent(this);
}

CalendarPanelView::CalendarPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_surface(setup.surface), m_environment(setup.environment), m_defaults(setup.defaults)
{
    m_model = new CalendarPanelModel(
        {.surface = m_surface, .clock = setup.clock, .calendar = setup.calendar, .locale = setup.locale}, this);
    build(setup.chrome);
    connect(m_model, &CalendarPanelModel::changed, this, &CalendarPanelView::redraw);
    // The first fill is made directly, as `changed` only reports later changes.
    redraw();
}

CalendarPanelView::~CalendarPanelView() = default;

QString CalendarPanelView::symbol(WorkCalendar::Kind kind)
{
    return WorkCalendar::symbol(kind).toString();
}

const QList<DayCell>& CalendarPanelView::cells() const
{
    return m_grid->cells();
}

// Runs once, from the constructor. Month title and weekday labels are left empty here because
// their texts depend on the model's month and grid.
void CalendarPanelView::build(ui::PanelChrome chrome)
{
    auto* actions = new QWidget;
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    const QPixmap chevron = ui::QMSymbols::pixmap(QStringLiteral("chevron.right"), ui::QMColor::ink.resolve(), 12);
    // The previous button uses the same symbol mirrored on its vertical axis.
    m_previous = new QPushButton(QIcon(chevron.transformed(QTransform().scale(-1, 1))), QString());
    m_previous->setAccessibleName(QStringLiteral("Previous month"));
    m_today = new QPushButton(QStringLiteral("Today"));
    m_next = new QPushButton(QIcon(chevron), QString());
    m_next->setAccessibleName(QStringLiteral("Next month"));
    for (QPushButton* button : {m_previous, m_today, m_next})
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    connect(m_previous, &QPushButton::clicked, m_model, [this] { m_model->shiftMonth(-1); });
    connect(m_today, &QPushButton::clicked, m_model, &CalendarPanelModel::showToday);
    connect(m_next, &QPushButton::clicked, m_model, [this] { m_model->shiftMonth(1); });

    auto* month = new QWidget;
    auto* monthColumn = new QVBoxLayout(month);
    monthColumn->setContentsMargins(24, 24, 24, 24);
    monthColumn->setSpacing(8);
    m_monthTitle = plainLabel(QString(), ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink);
    monthColumn->addWidget(m_monthTitle);
    auto* weekdays = new QHBoxLayout;
    weekdays->setSpacing(0);
    // Equal stretch spreads the seven labels over the width of the grid below; redraw addresses
    // them by index.
    for (int i = 0; i < 7; ++i)
    {
        auto* weekday = plainLabel(QString(), caption(), ui::QMColor::inkTertiary());
        weekday->setAlignment(Qt::AlignCenter);
        weekdays->addWidget(weekday, 1);
        m_weekdays.append(weekday);
    }
    monthColumn->addLayout(weekdays);
    m_grid = new MonthGridView;
    connect(m_grid, &MonthGridView::daySelected, m_model, &CalendarPanelModel::selectDay);
    monthColumn->addWidget(m_grid);
    monthColumn->addStretch(1);

    m_dayScroll = new QScrollArea;
    // Lets the day column follow the viewport's width. With the horizontal bar off, the content
    // has to wrap or clip rather than scroll sideways.
    m_dayScroll->setWidgetResizable(true);
    m_dayScroll->setFrameShape(QFrame::NoFrame);
    m_dayScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    ui::PanelScaffold::Setup frame;
    frame.title = QStringLiteral("Calendar");
    frame.subline = kNothingThisMonth.toString();
    frame.layout = ui::PanelLayout::fill;
    frame.panelKey = kPanelKey.toString();
    frame.content = new ui::PanelColumns(m_defaults, kPanelKey.toString(), ui::PanelWidths::ColumnWidths{380, 200, 360},
                                         month, m_dayScroll);
    frame.actions = actions;
    frame.chrome = chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, m_defaults, std::move(frame), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);
}

void CalendarPanelView::redraw()
{
    ++m_redraws;
    // The same grid goes into the work calendar and the cells, so marks are looked up for the days
    // the calendar was built for.
    const MonthGrid grid = m_model->grid();
    const WorkCalendar work = m_model->buildWorkCalendar(grid);
    const Calendar& calendar = m_model->calendar();
    const Date now = m_model->now();
    // Days are compared as local dates and not as instants: `now` at noon on 10 March and a cell
    // that begins at midnight both give 10 March.
    const QDate today = calendar.localDate(now);
    const QDate selected = calendar.localDate(m_model->selectedDay());

    if (ui::TokenLabel* subline = m_scaffold->sublineLabel())
        subline->setText(work.hasScheduledWork() ? TaskScheduleDisplay::kAwakeNote.toString() : kNothingThisMonth.toString());
    m_monthTitle->setText(m_model->locale().toString(calendar.localDate(m_model->month()), u"MMMM yyyy"_s));
    const QStringList symbols = grid.weekdaySymbols();
    // Labels without a matching symbol are cleared rather than left with an earlier text.
    for (qsizetype i = 0; i < m_weekdays.size(); ++i)
        m_weekdays[i]->setText(i < symbols.size() ? symbols[i] : QString());

    // Months move without the selection, so it can lie outside these six weeks; then no cell is
    // filled, while the day column still shows that day. Today can likewise fall on a greyed cell.
    QList<DayCell> cells;
    for (const Date day : grid.days())
    {
        const QDate local = calendar.localDate(day);
        cells.append(DayCell{.day = day,
                             .dayOfMonth = local.day(),
                             .inMonth = grid.isInMonth(day),
                             .isToday = local == today,
                             .isSelected = local == selected,
                             .mark = work.dayMark(day, calendar)});
    }
    m_grid->setCells(std::move(cells));
    rebuildDay(work);
}

void CalendarPanelView::rebuildDay(const WorkCalendar& work)
{
    const Calendar& calendar = m_model->calendar();
    const QList<WorkCalendar::Entry> entries = work.entries(m_model->selectedDay(), calendar);

    // These pointers lead into the old day widget, which is deleted at the end of this method.
    // Clearing them first means the accessors give null or an empty list for whatever the new day
    // does not show.
    m_rows.clear();
    m_strip = nullptr;
    m_emptyDay = nullptr;
    m_day = new QWidget;
    auto* column = new QVBoxLayout(m_day);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    m_dayHeading = plainLabel(m_model->locale().toString(calendar.localDate(m_model->selectedDay()), u"dddd, MMM d"_s),
                              ui::QMTypography::font(ui::QMType::screenTitle), ui::QMColor::ink);
    heading->addWidget(m_dayHeading);
    m_daySummary = plainLabel(DaySummaryStyle::full().summary(entries), caption(), ui::QMColor::inkSecondary);
    heading->addWidget(m_daySummary);
    column->addLayout(heading);

    if (entries.isEmpty())
    {
        m_emptyDay = plainLabel(kNothingThisDay.toString(), caption(), ui::QMColor::inkSecondary);
        column->addWidget(m_emptyDay);
    }
    else
    {
        DayTimeline timeline(
            entries, [&work](const WorkCalendar::Entry& entry) { return work.duration(entry); }, {}, calendar);
        m_strip = new ui::DayTimelineStrip(std::move(timeline), m_model->now(), nullptr);
        column->addWidget(m_strip);
        auto* card = new ui::PanelCard(m_environment);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(24, 24, 24, 24);
        rows->setSpacing(4);
        for (const WorkCalendar::Entry& entry : entries)
        {
            // A run's own length; planned work has only the expected one.
            const bool planned = entry.isProjected || entry.kind == Kind::scheduled;
            // Passing no actual length for planned work makes the row fall back to the expected
            // one. A run without a length of its own falls back in the same way.
            auto* row = new EntryRow(*m_model, entry, planned ? std::nullopt : work.duration(entry),
                                     work.expectedDuration(entry));
            rows->addWidget(row);
            // The list only refers to the rows; the layout's widget owns them.
            m_rows.append(row);
        }
        card->setContent(list);
        column->addWidget(card);
    }
    column->addStretch(1);
    // QScrollArea takes ownership of the new widget and deletes the one it held, and with it the
    // old rows, strip and labels.
    m_dayScroll->setWidget(m_day);
}

} // namespace quillmar::calendarviews

#include "moc_CalendarPanelView.cpp"
