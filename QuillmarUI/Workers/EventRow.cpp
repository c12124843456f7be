/*
 * Paints one worker event as a row: symbol, wrapped title, an optional worker line and the event's
 * age at the right. layoutFor() is the one source of geometry, shared by the height calculation,
 * titleLines() and paintEvent(), so the height a layout grants matches what is drawn. Title, tint
 * and age are worked out from the environment's clock at each call rather than stored, so a
 * repaint shows them as of that moment.
 */
#include "QuillmarUI/Workers/EventRow.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

QFont eventTitleFont()
{
    return QMTypography::font(QMType::eventRow);
}

QFont eventCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

} // namespace

EventRow::EventRow(QMEnvironment& environment, WorkerEvent event, bool showsWorker, QMDensity density,
                   QWidget* parent)
    : PaintedElement(parent), m_environment(environment), m_event(std::move(event)), m_showsWorker(showsWorker),
      m_density(density)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a parent layout ask heightForWidth(), which the row needs because its title wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleRole(QAccessible::ListItem);
}

// Uses the first four digits of the identifier, so one beginning "3f2a9c10" gives "Worker 3F2A".
// Workers that share those digits get the same tag.
QString EventRow::workerTag(const WorkerID& workerID)
{
    return QStringLiteral("Worker ") + workerID.rawValue().toString(QUuid::WithoutBraces).left(4).toUpper();
}

QString EventRow::workerText() const
{
    const QString name = oneLineForLayout(m_workerName).trimmed();
    // A name that is blank after trimming counts as no name and falls back to the tag.
    return name.isEmpty() ? workerTag(m_event.workerID) : name;
}

void EventRow::setWorkerName(const QString& name)
{
    if (name == m_workerName)
        return;
    m_workerName = name;
    // A repaint is enough: the worker line is one caption line high whatever the name, and a long
    // name is cut when painted.
    update();
}

QString EventRow::title() const
{
    return QMEventPresentation::of(m_event.kind, m_environment.clock().now()).title;
}

QColor EventRow::symbolColour() const
{
    const auto tint = QMEventPresentation::of(m_event.kind, m_environment.clock().now()).tint;
    // Events whose presentation carries no tint get the secondary ink.
    return tint ? tint->resolve() : QMColor::inkSecondary.resolve();
}

QString EventRow::ageText() const
{
    return QMRelativeTime::elapsed(m_event.timestamp, m_environment.clock().now());
}

QString EventRow::accessibleLabel() const
{
    QStringList parts = {oneLineForLayout(title())};
    if (m_showsWorker)
        parts.append(workerText());
    parts.append(ageText() + QStringLiteral(" ago"));
    return parts.join(QStringLiteral(", "));
}

QStringList EventRow::titleLines(int width) const
{
    return layoutFor(width).lines;
}

EventRow::Layout EventRow::layoutFor(int width) const
{
    Layout layout;
    const double gap = QMDensityMetrics::rowSpacing(m_density);
    const double horizontal = QMDensityMetrics::rowHorizontalPadding(m_density);
    const double vertical = QMDensityMetrics::rowVerticalPadding(m_density);
    const QFontMetricsF caption(eventCaptionFont());
    // The age is measured first and the title gets what is left, so a longer age text can make the
    // title wrap differently.
    const double ageWidth = std::ceil(caption.horizontalAdvance(ageText()));
    layout.symbol = QRectF(horizontal, vertical, kSymbolBox, QFontMetricsF(eventTitleFont()).height());
    const double textLeft = layout.symbol.right() + gap;
    // With a width of 320, padding of 12, an age 30 wide and a gap of 8 that is at least
    // kMinimumGap, the text ends at 320 - 12 - 30 - 8 = 270.
    const double textRight = width - horizontal - ageWidth - std::max(gap, kMinimumGap);
    // In a very narrow row textRight can fall left of textLeft; the floor of 1 keeps the wrapping
    // width positive.
    layout.lines = wrappedLines(title(), eventTitleFont(), std::max(1.0, textRight - textLeft), titleLineLimit(m_density));
    const double lineHeight = QFontMetricsF(eventTitleFont()).height();
    // An empty title still takes one line, so the row never collapses below its symbol and age,
    // which are each one title line high.
    double textHeight = std::max<qsizetype>(1, layout.lines.size()) * lineHeight;
    if (m_showsWorker)
        textHeight += kLineSpacing + caption.height();
    layout.text = QRectF(textLeft, vertical, std::max(0.0, textRight - textLeft), textHeight);
    layout.age = QRectF(width - horizontal - ageWidth, vertical, ageWidth, lineHeight);
    return layout;
}

int EventRow::heightForWidth(int width) const
{
    // The text block alone decides the height, with the padding counted above and below: a text of
    // 40 with padding of 6 gives 52.
    return int(std::ceil(layoutFor(width).text.height() + 2 * QMDensityMetrics::rowVerticalPadding(m_density)));
}

QSize EventRow::sizeHint() const
{
    return {320, heightForWidth(320)};
}

QSize EventRow::minimumSizeHint() const
{
    // The height belongs to this narrow width, where the title may wrap to more lines than at 320.
    return {120, heightForWidth(120)};
}

void EventRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layoutFor(width());
    const QMEventPresentation presentation = QMEventPresentation::of(m_event.kind, m_environment.clock().now());
    const QFontMetricsF titleMetrics(eventTitleFont());
    // The symbol sits on the title's first line, at the text's size.
    const double side = std::round(titleMetrics.ascent());
    const QPointF iconAt(layout.symbol.center().x() - side / 2, layout.symbol.center().y() - side / 2);
    painter.drawPixmap(iconAt, QMSymbols::pixmap(presentation.symbol, symbolColour(), side,
                                                 QMSymbols::pixelRatio(painter)));

    painter.setFont(eventTitleFont());
    painter.setPen(QMColor::ink.resolve());
    double y = layout.text.top();
    for (const QString& line : layout.lines) {
        painter.drawText(QRectF(layout.text.left(), y, layout.text.width(), titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        // Steps by the same line height as layoutFor(), which leaves y at the bottom of the title
        // for the worker line.
        y += titleMetrics.height();
    }
    const QFontMetricsF caption(eventCaptionFont());
    if (m_showsWorker) {
        painter.setFont(eventCaptionFont());
        // The tint comes from the identifier, so renaming a worker does not change its colour.
        painter.setPen(QMColor::workerTint(m_event.workerID.rawValue()).resolve());
        painter.drawText(QRectF(layout.text.left(), y + kLineSpacing, layout.text.width(), caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         caption.elidedText(workerText(), Qt::ElideRight, layout.text.width()));
    }
    // The age shares the title's first baseline.
    painter.setFont(eventCaptionFont());
    painter.setPen(QMColor::inkTertiary().resolve());
    // Drawing at a point places the text by its baseline, so the caption font lines up with the
    // title font. With an ascent of 12, a descent of 4 and a height of 16, the first term is 0 and
    // the baseline lies 12 below the top.
    const double baseline = layout.text.top() + (titleMetrics.height() - titleMetrics.descent() - titleMetrics.ascent()) / 2
                            + titleMetrics.ascent();
    painter.drawText(QPointF(layout.age.left(), baseline), ageText());
}

} // namespace quillmar::ui

#include "moc_EventRow.cpp"
