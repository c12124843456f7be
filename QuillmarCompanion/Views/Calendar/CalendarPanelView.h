#pragma once
// The Calendar panel: the month grid beside the selected day. The header reads "Nothing
// scheduled in this month" until any task has a scheduled entry, then that scheduled work runs
// when this computer is awake; previous, "Today" and next move the month. Each day cell carries
// the mark of its entries (the most severe kind's symbol, with the count from two entries on),
// the other months' days greyed, the selected day filled and today outlined. The day column
// gives the day's heading and summary line, then "Nothing lands on this day." or the day's
// timeline strip and one row per entry, whose menu runs, moves or unschedules its task through
// the model. Task and session names are plain text with control characters as visible marks.
// Everything is rebuilt from the model on a redraw, which comes at most once per turn of the
// event loop. Main thread only.

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "models/Automation/Calendar.h"
#include "models/Calendar/WorkCalendar.h"

#include <QLocale>

#include <QList>
#include <QWidget>

#include <optional>

class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CalendarSurface;
class CompanionRuntime;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::calendarviews {

class CalendarPanelModel;

// One cell of the month grid, as drawn.
struct DayCell {
    Date day;
    int dayOfMonth = 0;
    bool inMonth = false;
    bool isToday = false;
    bool isSelected = false;
    std::optional<WorkCalendar::DayMark> mark;
    friend bool operator==(const DayCell&, const DayCell&) = default;
};

class MonthGridView;

// One entry of the selected day: its kind's symbol, time, name and caption, its length and
// cost; its context menu offers the model's actions for it.
class EntryRow final : public QWidget {
    Q_OBJECT
public:
    // `actual` is the entry's own run length, `expected` its template's; the row shows the
    // first it has.
    EntryRow(CalendarPanelModel& model, WorkCalendar::Entry entry, std::optional<double> actual,
             std::optional<double> expected, QWidget* parent = nullptr);

    [[nodiscard]] const WorkCalendar::Entry& entry() const { return m_entry; }
    // The texts shown at the right: the run length ("" without one) and the cost ("" without).
    [[nodiscard]] QString lengthText() const { return m_length; }
    [[nodiscard]] QString costText() const { return m_cost; }
    // The row's menu, filled in: its actions perform through the model when triggered.
    void fillMenu(QMenu& menu);

private:
    CalendarPanelModel& m_model;
    WorkCalendar::Entry m_entry;
    QString m_length;
    QString m_cost;
};

class CalendarPanelView final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        runtime::CalendarSurface& surface;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        const Clock& clock;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // The user's calendar and locale; tests pin them.
        Calendar calendar = Calendar::current();
        QLocale locale = QLocale();
    };

    // Over the hub: the panel makes its own forwarder.
    CalendarPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                      ui::PanelChrome chrome, QWidget* parent = nullptr);
    explicit CalendarPanelView(Setup setup, QWidget* parent = nullptr);
    ~CalendarPanelView() override;

    [[nodiscard]] CalendarPanelModel& model() const { return *m_model; }
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QPushButton* previousButton() const { return m_previous; }
    [[nodiscard]] QPushButton* todayButton() const { return m_today; }
    [[nodiscard]] QPushButton* nextButton() const { return m_next; }
    [[nodiscard]] MonthGridView* grid() const { return m_grid; }
    [[nodiscard]] const QList<DayCell>& cells() const;
    [[nodiscard]] ui::TokenLabel* monthTitle() const { return m_monthTitle; }
    [[nodiscard]] ui::TokenLabel* dayHeading() const { return m_dayHeading; }
    [[nodiscard]] ui::TokenLabel* daySummary() const { return m_daySummary; }
    // The day's "Nothing lands on this day.", its strip and its rows; none of what is not shown.
    [[nodiscard]] ui::TokenLabel* emptyDayNote() const { return m_emptyDay; }
    [[nodiscard]] QWidget* timelineStrip() const { return m_strip; }
    [[nodiscard]] const QList<EntryRow*>& entryRows() const { return m_rows; }
    // How many times the panel was redrawn.
    [[nodiscard]] int redraws() const { return m_redraws; }

    // The mark's symbol and tint of a kind.
    [[nodiscard]] static QString symbol(WorkCalendar::Kind kind);

private:
    void build(ui::PanelChrome chrome);
    void redraw();
    void rebuildDay(const WorkCalendar& work);

    runtime::CalendarSurface& m_surface;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    CalendarPanelModel* m_model = nullptr;
    ui::PanelScaffold* m_scaffold = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_today = nullptr;
    QPushButton* m_next = nullptr;
    ui::TokenLabel* m_monthTitle = nullptr;
    QList<ui::TokenLabel*> m_weekdays;
    MonthGridView* m_grid = nullptr;
    QScrollArea* m_dayScroll = nullptr;
    QWidget* m_day = nullptr;
    ui::TokenLabel* m_dayHeading = nullptr;
    ui::TokenLabel* m_daySummary = nullptr;
    ui::TokenLabel* m_emptyDay = nullptr;
    QWidget* m_strip = nullptr;
    QList<EntryRow*> m_rows;
    int m_redraws = 0;
};

// The 42 day cells, seven to a row, drawn in one widget; a click on a cell selects its day.
class MonthGridView final : public QWidget {
    Q_OBJECT
public:
    explicit MonthGridView(QWidget* parent = nullptr);

    void setCells(QList<DayCell> cells);
    [[nodiscard]] const QList<DayCell>& cells() const { return m_cells; }
    // The rectangle of a cell, by index.
    [[nodiscard]] QRectF cellRect(qsizetype index) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void daySelected(Date day);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<DayCell> m_cells;
};

} // namespace quillmar::calendarviews
