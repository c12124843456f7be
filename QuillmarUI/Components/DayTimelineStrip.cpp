/*
 * Lays out a day's entries as bars in lanes under an hour scale and builds the widgets that show
 * them. `DayTimelineStripLayout::make` does the arithmetic without touching a widget; the strip
 * calls it afresh through `layout` whenever a child needs positions. The constructor asks for
 * width 0 to learn what does not depend on width: which ticks, bars and notes exist. `Scale` then
 * asks again with its real width when painting, and `Lanes` when resized. Matching by index
 * between the two calls relies on width changing positions only, never the number or order of
 * items.
 */
#include "QuillmarUI/Components/DayTimelineStrip.h"

#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillmar::ui {

namespace {

using StripLayout = DayTimelineStripLayout;

const QString kPeakSymbol = QStringLiteral("exclamationmark.2");

// Requires a window of positive length, which `make` checks before calling. Moments outside the
// window are pinned to its nearer edge, so an entry that began earlier is drawn from the left
// edge.
double fraction(Date moment, const DayTimeline::Interval& window)
{
    return std::clamp(moment.secondsSince(window.start) / window.end.secondsSince(window.start), 0.0, 1.0);
}

icu::Locale textLocale(const QLocale& locale)
{
    // Qt's "C" is ICU's POSIX English, as ICU reads a C environment itself.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toUtf8().constData());
}

// The hour of each moment as the locale writes an hour alone, in the current zone.
QStringList hourLabels(const QList<Date>& moments)
{
    // Returns one label per moment, in the same order, even when ICU fails; `Scale` pairs labels
    // with ticks by index.
    QStringList labels;
    const icu::Locale where = textLocale(QLocale());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    std::unique_ptr<icu::SimpleDateFormat> format;
    if (U_SUCCESS(status)) {
        // In ICU, the skeleton "j" stands for the locale's preferred hour cycle, so the generator
        // picks a form such as "3 PM" or "15" and places any day-period marker itself.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"j"), status);
        if (U_SUCCESS(status))
            format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    }
    // `status` is checked again because the formatter's constructor reports failure through it,
    // not by returning null.
    if (format && U_SUCCESS(status)) {
        const QByteArray zone = QTimeZone::systemTimeZoneId();
        // The formatter takes ownership of the new zone object, so it must not be deleted here.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
    } else {
        format.reset();
    }
    const QTimeZone local = QTimeZone::systemTimeZone();
    for (const Date moment : moments) {
        if (!format) {
            // The fallback writes the bare 24-hour number in the system zone, so the scale still
            // reads correctly without locale data.
            labels.append(QString::number(moment.toDateTime().toTimeZone(local).time().hour()));
            continue;
        }
        icu::UnicodeString text;
        // ICU counts time in milliseconds since the epoch, hence the factor of 1000.
        format->format(moment.unixSeconds() * 1000.0, text);
        labels.append(QString::fromUtf16(text.getBuffer(), text.length()));
    }
    return labels;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

// One bar: its rounded rectangle in its kind's colour; a button while there is a handler.
class TimelineBar final : public PaintedButton {
public:
    TimelineBar(const DayTimeline::Placed& placed, bool actionable, QWidget* parent)
        : PaintedButton(parent), m_colour(DayTimelineStrip::color(placed.entry.kind))
    {
        setActionable(actionable);
        setAccessibleName(DayTimelineStrip::barLabel(placed));
    }

    // Widgets sit on whole pixels but bars do not. The widget takes the enclosing whole-pixel box,
    // and `m_rect` keeps the exact position inside it: a bar from 10.4 to 15.6 gets a box from 10
    // to 16 and is painted from 0.4 to 5.6.
    void place(const StripLayout::Bar& bar)
    {
        const QRect box = bar.rect.toAlignedRect();
        m_rect = bar.rect.translated(-box.topLeft());
        m_radius = bar.radius;
        m_opacity = bar.opacity;
        setGeometry(box);
        // Needed when the box stays the same but the fraction, radius or opacity has changed,
        // since an unchanged geometry causes no repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_opacity);
        fillRounded(painter, m_rect, m_radius, m_colour.resolve());
        paintFocusRing(painter, m_radius);
    }

private:
    // A reference to the token, resolved at each paint so that the bar follows the current
    // palette. It must refer to a token that outlives the widget.
    const QMColorToken& m_colour;
    QRectF m_rect;
    double m_radius = 0;
    double m_opacity = 1;
};

// The line at the present moment. It lies over the bars, so it lets mouse events through to the
// bar beneath.
class Marker final : public QWidget {
public:
    explicit Marker(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hideFromAccessibility(this);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QMColor::accent.resolve()); }
};

} // namespace

// Keeps the number of labels small as the window grows: 4 hours give ticks 0 to 4, 9 hours give 0,
// 2, 4, 6, 8, and 10 hours give 0, 3, 6, 9.
int DayTimelineStripLayout::tickStep(int hours)
{
    if (hours <= 4)
        return 1;
    if (hours <= 9)
        return 2;
    if (hours <= 18)
        return 3;
    return 6;
}

DayTimelineStripLayout DayTimelineStripLayout::make(const DayTimeline& timeline, Date now, double width)
{
    return make(timeline.window(), timeline.lanes(), timeline.placed(), now, width);
}

DayTimelineStripLayout DayTimelineStripLayout::make(const std::optional<DayTimeline::Interval>& window, int lanes,
                                                    const QList<DayTimeline::Placed>& placed, Date now, double width)
{
    StripLayout layout;
    // Returns before any division by the window's length. The strip takes the untouched layout as
    // its sign to show nothing.
    if (!window || !(window->end.secondsSince(window->start) > 0))
        return layout;
    layout.isEmpty = false;
    const double duration = window->end.secondsSince(window->start);

    // Rounded up so that a partial last hour is covered. A window of 7.5 hours counts as 8 with
    // step 2, giving ticks at 0, 2, 4, 6 and 8; the last falls after the end and is marked as not
    // labelled.
    const int hours = static_cast<int>(std::ceil(duration / 3600));
    layout.step = tickStep(hours);
    for (int k = 0; k <= hours; k += layout.step) {
        const Date at = window->start.addingSeconds(k * 3600.0);
        // Holds label centres `kLabelInset` away from both edges. On a strip narrower than two
        // insets the upper limit is raised to the lower one, so the limits cannot cross.
        const double x = std::min(std::max(width * fraction(at, *window), kLabelInset), std::max(width - kLabelInset, kLabelInset));
        layout.ticks.append({k, at, at <= window->end, x});
    }

    layout.shownLanes = std::min(lanes, kMaxLanes);
    // There is one gap fewer than there are lanes; the `max` stops zero lanes from counting a
    // negative gap.
    layout.lanesHeight = layout.shownLanes * kBarHeight + std::max(layout.shownLanes - 1, 0) * kLaneGap;
    layout.hiddenLanes = std::max(lanes - kMaxLanes, 0);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        const DayTimeline::Placed& one = placed[i];
        if (one.lane >= kMaxLanes)
            continue;
        const double x0 = width * fraction(one.start, *window);
        // An entry without an end gets the narrowest width, and a very short one is widened to it
        // so that it stays visible. In a window from 8:00 to 18:00 drawn 500 wide, an entry from
        // 9:00 to 11:30 starts at 50 and spans 125, if that is no less than the minimum.
        const double barWidth = std::max(one.end ? width * fraction(*one.end, *window) - x0 : kNarrowestBar, kNarrowestBar);
        // Stores the index into `placed`, because bars in hidden lanes are skipped and the
        // position in `bars` may differ. Code that needs the entry must go through this index.
        layout.bars.append({i, QRectF(x0, one.lane * (kBarHeight + kLaneGap), barWidth, kBarHeight),
                            one.end ? kBarCorner : kOpenEndedCorner,
                            one.entry.isProjected ? kProjectedOpacity : kOpacity});
    }
    // Whether the marker exists depends on `now` and the window alone, so `Lanes` can decide its
    // visibility once and only move it on resize.
    if (window->start <= now && now <= window->end)
        layout.markerX = width * fraction(now, *window);
    return layout;
}

// The hour labels along the top.
class DayTimelineStrip::Scale final : public QWidget {
public:
    // Reads the strip's timeline and clock time at once, so the strip must have set both before
    // creating this child. The texts are formatted here once; painting only positions them.
    Scale(const DayTimelineStrip& strip, QWidget* parent) : QWidget(parent), m_strip(strip)
    {
        QList<Date> moments;
        for (const StripLayout::Tick& tick : strip.layout(0).ticks)
            moments.append(tick.at);
        m_labels = hourLabels(moments);
        setFixedHeight(static_cast<int>(StripLayout::kScaleHeight));
        hideFromAccessibility(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFont font = QMTypography::font(QMType::provenance);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(QMColor::inkTertiary().resolve());
        const QList<StripLayout::Tick> ticks = m_strip.layout(width()).ticks;
        for (qsizetype i = 0; i < ticks.size() && i < m_labels.size(); ++i) {
            if (!ticks[i].labelled)
                continue;
            const QSizeF size(metrics.horizontalAdvance(m_labels[i]), metrics.height());
            // Centres the text on the tick. Clipping is off so that rounding in the measured size
            // cannot shave a glyph.
            const QRectF box(QPointF(ticks[i].x - size.width() / 2, StripLayout::kLabelCentreY - size.height() / 2), size);
            painter.drawText(box, Qt::AlignCenter | Qt::TextDontClip, m_labels[i]);
        }
    }

private:
    const DayTimelineStrip& m_strip;
    QStringList m_labels;
};

// The lanes' background with the bars and the present-moment marker over it.
class DayTimelineStrip::Lanes final : public QWidget {
public:
    // Creates one bar widget per laid-out bar, in layout order, so that `resizeEvent` can match
    // them by position. They get their geometry only there.
    Lanes(const DayTimelineStrip& strip, bool actionable, QWidget* parent)
        : QWidget(parent), m_strip(strip), m_marker(new Marker(this))
    {
        const DayTimelineStripLayout layout = strip.layout(0);
        setFixedHeight(static_cast<int>(std::ceil(layout.lanesHeight)));
        for (const StripLayout::Bar& bar : layout.bars) {
            auto* widget = new TimelineBar(strip.timeline().placed()[bar.placed], actionable, this);
            // The index is captured by value because `bar` ends with its loop turn. The entry is
            // looked up again on activation, and the handler may be empty.
            connect(widget, &PaintedButton::activated, this, [this, index = bar.placed] {
                if (m_strip.m_onSelect)
                    m_strip.m_onSelect(m_strip.timeline().placed()[index].entry);
            });
            m_bars.append(widget);
        }
        // The marker was created before the bars, and later siblings stack above earlier ones, so
        // it has to be raised once they exist.
        m_marker->raise();
        m_marker->setVisible(layout.markerX.has_value());
    }

    [[nodiscard]] const QList<TimelineBar*>& bars() const { return m_bars; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const DayTimelineStripLayout layout = m_strip.layout(width());
        for (qsizetype i = 0; i < m_bars.size() && i < layout.bars.size(); ++i)
            m_bars[i]->place(layout.bars[i]);
        if (layout.markerX) {
            const int left = static_cast<int>(std::floor(*layout.markerX - StripLayout::kMarkerWidth / 2));
            // Keeps the marker's left edge inside the widget when `now` is at the very end of the
            // window. The inner `max` matters at width 0, where the upper limit would otherwise be
            // -1 and below the lower one, which `std::clamp` does not allow.
            m_marker->setGeometry(std::clamp(left, 0, std::max(width() - 1, 0)), 0, static_cast<int>(StripLayout::kMarkerWidth),
                                  height());
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillRounded(painter, QRectF(rect()), StripLayout::kLaneCorner, QMColor::surface.resolve());
    }

private:
    const DayTimelineStrip& m_strip;
    Marker* m_marker;
    QList<TimelineBar*> m_bars;
};

DayTimelineStrip::DayTimelineStrip(DayTimeline timeline, Date now, OnSelect onSelect, QWidget* parent)
    : QWidget(parent), m_timeline(std::move(timeline)), m_now(now), m_onSelect(std::move(onSelect))
{
    const DayTimelineStripLayout layout = this->layout(0);
    if (layout.isEmpty) {
        setFixedSize(0, 0);
        // An explicitly hidden child stays hidden when its parent is shown, so an empty strip does
        // not appear later along with the rest of the window.
        hide();
        return;
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(StripLayout::kSpacing));
    column->addWidget(new Scale(*this, this));
    m_lanes = new Lanes(*this, static_cast<bool>(m_onSelect), this);
    column->addWidget(m_lanes);

    const QFont caption = QMTypography::font(QMType::metadata);
    // Counts lanes, not entries: two lanes beyond the limit read "+2 more overlapping" however
    // many entries they hold.
    if (layout.hiddenLanes > 0) {
        column->addWidget(new TextRuns(
            {TextRun{u'+' + QString::number(layout.hiddenLanes) + u" more overlapping", caption,
                     [] { return QMColor::inkTertiary(); }}},
            1, this));
    }
    if (const std::optional<QString> sentence = m_timeline.peakDescription()) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(static_cast<int>(StripLayout::kSpacing));
        // The symbol is sized to the caption's ascent so that it matches the text beside it, and
        // is kept from screen readers because the sentence already carries the message.
        auto* mark = new SymbolMark(kPeakSymbol, std::round(QFontMetricsF(caption).ascent()), QMColor::attention, 0, this);
        hideFromAccessibility(mark);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(new TextRuns({TextRun{*sentence, caption, [] { return QMColor::attention; }}}, 100, this), 1);
        column->addLayout(row);
    }
}

DayTimelineStripLayout DayTimelineStrip::layout(double width) const
{
    return DayTimelineStripLayout::make(m_timeline, m_now, width);
}

// The widgets still belong to the lanes, so callers must not delete them. The list is empty when
// the strip had nothing to lay out, as the constructor then returns before creating any lanes.
QList<QWidget*> DayTimelineStrip::bars() const
{
    QList<QWidget*> out;
    if (m_lanes) {
        for (TimelineBar* bar : m_lanes->bars())
            out.append(bar);
    }
    return out;
}

// Maps the calendar's token name to a palette token. An unrecognised name falls back to `muted`,
// so a new name in `WorkCalendar::color` needs a branch here to get its own colour. The result is
// a reference because `TimelineBar` keeps it.
const QMColorToken& DayTimelineStrip::color(WorkCalendar::Kind kind)
{
    const QStringView token = WorkCalendar::color(kind);
    if (token == u"positive")
        return QMColor::positive;
    if (token == u"mutedFaint")
        return QMColor::mutedFaint;
    if (token == u"info")
        return QMColor::info;
    if (token == u"caution")
        return QMColor::caution;
    if (token == u"negative")
        return QMColor::negative;
    return QMColor::muted;
}

QString DayTimelineStrip::hourLabel(Date at)
{
    return hourLabels({at}).value(0);
}

// The text a screen reader gets for a bar: task name, start time in the system zone and the
// locale's short format, then the length. Times come from the entry's placement and not from the
// drawn rectangle, so cutting a bar at the window's edge does not alter them.
QString DayTimelineStrip::barLabel(const DayTimeline::Placed& placed)
{
    const QTime start = placed.start.toDateTime().toTimeZone(QTimeZone::systemTimeZone()).time();
    QString label = placed.entry.task.name + u", " + QLocale().toString(start, QLocale::ShortFormat);
    if (placed.end)
        return label + u", " + WorkCalendar::compactDuration(placed.end->secondsSince(placed.start));
    return label + u", length unknown";
}

} // namespace quillmar::ui

#include "moc_DayTimelineStrip.cpp"
