#pragma once
// One day's timeline as a compact strip: an hour scale across the top, a row of bars per lane
// (at most five drawn) on a rounded background, a thin marker at the present moment, a note
// when more lanes exist than are drawn ("+2 more overlapping") and the timeline's peak
// sentence beside a double exclamation mark. Each bar stands for one placed entry, tinted by
// its kind (faint for a projected one) and, when there is a handler, is a button that hands
// its entry back; without one the bars are plain elements that take no clicks or focus. A
// bar is spoken as the task's name, its start time and its length ("Nightly, 9:00 AM, 7m").
// A timeline without a window, or with one of no length, draws nothing and takes no room.
// Main thread only.
//
// The geometry is `DayTimelineStripLayout`, a pure function of the timeline, the present
// moment and the width.

#include "models/Calendar/DayTimeline.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillmar::ui {

class QMColorToken;
class TextRuns;

struct DayTimelineStripLayout {
    static constexpr double kSpacing = 4;
    static constexpr double kScaleHeight = 12;
    static constexpr double kLabelCentreY = 6;
    static constexpr double kLabelInset = 22;
    static constexpr int kMaxLanes = 5;
    static constexpr double kBarHeight = 18;
    static constexpr double kLaneGap = 3;
    static constexpr double kLaneCorner = 6;
    static constexpr double kBarCorner = 4;
    static constexpr double kOpenEndedCorner = 1;
    static constexpr double kNarrowestBar = 3;
    static constexpr double kOpacity = 0.85;
    static constexpr double kProjectedOpacity = 0.45;
    static constexpr double kMarkerWidth = 1;

    struct Tick {
        int hours = 0; // after the window's start
        Date at;
        // Ticks after the window's end are not labelled.
        bool labelled = false;
        // Where the label's centre sits in the scale row.
        double x = 0;
    };

    struct Bar {
        qsizetype placed = 0; // index into the timeline's `placed`
        QRectF rect;          // in the lanes area
        double radius = 0;
        double opacity = 0;
    };

    // Nothing is drawn: no window, or one of no length.
    bool isEmpty = true;
    int step = 0;
    QList<Tick> ticks;
    int shownLanes = 0;
    double lanesHeight = 0;
    QList<Bar> bars;
    // The present-moment marker's centre, when the moment lies in the window.
    std::optional<double> markerX;
    // Lanes not drawn; the note shows when there are any.
    int hiddenLanes = 0;

    [[nodiscard]] static DayTimelineStripLayout make(const DayTimeline& timeline, Date now, double width);
    [[nodiscard]] static DayTimelineStripLayout make(const std::optional<DayTimeline::Interval>& window, int lanes,
                                                     const QList<DayTimeline::Placed>& placed, Date now, double width);
    // 1 up to 4 hours, 2 up to 9, 3 up to 18, 6 beyond.
    [[nodiscard]] static int tickStep(int hours);
};

class DayTimelineStrip final : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const WorkCalendar::Entry&)>;

    DayTimelineStrip(DayTimeline timeline, Date now, OnSelect onSelect, QWidget* parent = nullptr);

    [[nodiscard]] const DayTimeline& timeline() const { return m_timeline; }
    [[nodiscard]] Date now() const { return m_now; }
    [[nodiscard]] DayTimelineStripLayout layout(double width) const;
    // The bars' widgets, in the order of the layout's bars at the current width.
    [[nodiscard]] QList<QWidget*> bars() const;

    // The colour of a kind.
    [[nodiscard]] static const QMColorToken& color(WorkCalendar::Kind kind);
    // The hour alone, as the locale writes it ("9 AM", "09 Uhr"), in the current zone.
    [[nodiscard]] static QString hourLabel(Date at);
    // "Nightly, 9:00 AM, 7m" or "Nightly, 9:00 AM, length unknown".
    [[nodiscard]] static QString barLabel(const DayTimeline::Placed& placed);

private:
    class Scale;
    class Lanes;

    DayTimeline m_timeline;
    Date m_now;
    OnSelect m_onSelect;
    Lanes* m_lanes = nullptr;
};

} // namespace quillmar::ui
