/*
 * Shows a worker's status as a child dot, with the word and the percentage painted by the badge
 * itself beside it. The constructor and `setStatus` store the state and hand it on to the dot and
 * the rolling number. Measuring and painting both ask the same functions which texts the style
 * shows and how wide they are, so the size hint and the drawing stay in step.
 */
#include "QuillmarUI/Workers/WorkerStatusBadge.h"

#include "QuillmarUI/Components/NumericRoll.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

// Applied before progress is stored, so the member holds either nothing or a value that is not
// NaN.
std::optional<double> finite(std::optional<double> progress)
{
    if (!progress || std::isnan(*progress))
        return std::nullopt;
    return progress;
}

// One source for measuring and painting: a font changed in only one of them would cut the text or
// leave a gap.
QFont wordFont()
{
    return QMTypography::font(QMType::statusWord);
}

QFont percentFont()
{
    return QMTypography::font(QMType::progressValue);
}

} // namespace

WorkerStatusBadge::WorkerStatusBadge(QMEnvironment& environment, WorkerStatus status, std::optional<double> progress,
                                     Style style, QWidget* parent)
    : PaintedElement(parent), m_status(status), m_progress(finite(progress)),
      m_style(style), m_dot(new StatusDot(environment, status, kDotDiameter, true, this)),
      m_roll(new NumericRoll(this, environment))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The badge speaks for the dot, which would otherwise be announced as a second element.
    hideFromAccessibility(m_dot);
    m_roll->setText(shownPercent().value_or(QString()));
}

std::optional<QString> WorkerStatusBadge::percentText(std::optional<double> progress)
{
    // Filtered here as well because callers may pass a raw value to this static function. 0.426
    // becomes "43%", 1.2 becomes "120%".
    const auto value = finite(progress);
    if (!value)
        return std::nullopt;
    return QString::number(QMNumbers::rounded(*value * 100)) + u'%';
}

QString WorkerStatusBadge::spokenLabel(WorkerStatus status, std::optional<double> progress)
{
    const auto value = finite(progress);
    QString label = displayLabel(status);
    if (value)
        label += QStringLiteral(", ") + QString::number(QMNumbers::rounded(*value * 100)) + QStringLiteral(" percent");
    return label;
}

void WorkerStatusBadge::setStatus(WorkerStatus status, std::optional<double> progress)
{
    m_status = status;
    m_progress = finite(progress);
    m_dot->setKind(status);
    m_roll->setText(shownPercent().value_or(QString()));
    // The hint depends on the word and on the digits, so going from 9% to 10% needs a new layout
    // as well as a repaint.
    updateGeometry();
    update();
}

std::optional<QString> WorkerStatusBadge::shownWord() const
{
    if (m_style != Style::full)
        return std::nullopt;
    return displayLabel(m_status);
}

std::optional<QString> WorkerStatusBadge::shownPercent() const
{
    if (m_style == Style::dotOnly)
        return std::nullopt;
    return percentText(m_progress);
}

double WorkerStatusBadge::wordWidth() const
{
    const auto word = shownWord();
    // Measures the string as `displayText` returns it, since that is what gets painted, and rounds
    // up so that no fraction of a pixel is lost.
    return word ? std::ceil(QFontMetricsF(wordFont()).horizontalAdvance(QMTypography::displayText(QMType::statusWord, *word)))
                : 0;
}

double WorkerStatusBadge::percentWidth() const
{
    const auto percent = shownPercent();
    return percent ? std::ceil(QFontMetricsF(percentFont()).horizontalAdvance(*percent)) : 0;
}

QSize WorkerStatusBadge::sizeHint() const
{
    // Each shown text brings its own gap. With a word of 40 and a percentage of 25, full style is
    // 8 + 2 + 40 + 2 + 25 = 77 wide and compact 8 + 2 + 25 = 35.
    double width = kDotDiameter;
    if (shownWord())
        width += kSpacing + wordWidth();
    if (shownPercent())
        width += kSpacing + percentWidth();
    double height = kDotDiameter;
    // Both fonts count even while one of the texts is absent, so the height does not jump when
    // progress appears.
    if (m_style != Style::dotOnly)
        height = std::max({height, QFontMetricsF(wordFont()).height(), QFontMetricsF(percentFont()).height()});
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void WorkerStatusBadge::resizeEvent(QResizeEvent* event)
{
    PaintedElement::resizeEvent(event);
    const int side = int(std::ceil(kDotDiameter));
    m_dot->setGeometry(0, (height() - side) / 2, side, side);
}

void WorkerStatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QMColor::inkSecondary.resolve();
    painter.setPen(ink);
    // Without a word the percentage starts right here, at 10; with one, it moves on by the word's
    // width and a gap.
    double x = kDotDiameter + kSpacing;
    if (const auto word = shownWord()) {
        painter.setFont(wordFont());
        const double w = wordWidth();
        painter.drawText(QRectF(x, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QMTypography::displayText(QMType::statusWord, *word));
        x += w + kSpacing;
    }
    // Only decides whether to draw: the text itself is the one last given to the roll.
    if (shownPercent()) {
        painter.setFont(percentFont());
        m_roll->paint(painter, QRectF(x, 0, percentWidth(), height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
}

} // namespace quillmar::ui

#include "moc_WorkerStatusBadge.cpp"
