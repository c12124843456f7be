/*
 * Draws the small controls and text pieces of the audit views by hand, with colours taken from
 * tokens at paint time. Each size hint measures with the font and paddings that the matching paint
 * code uses, so a change to one has to be made in the other. A capsule button holds a spinner that
 * turns only while visible, and a picker combines checkable segments with an exclusive button
 * group. Wrapped text gets both its height and its drawing from the same line breaking, so the two
 * agree.
 */
#include "QuillmarCompanion/Views/Audit/AuditPanelParts.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace quillmar::auditviews {

namespace {

constexpr int kSpinnerTurnMs = 900;

QColor withOpacity(const ui::QMColorToken& token, double opacity)
{
    QColor colour = token.resolve();
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

void fillCapsule(QPainter& painter, const QRectF& bounds, const QColor& colour)
{
    // A radius of half the height makes the ends half circles: 20 high gives a radius of 10.
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, colour);
}

// Measuring and drawing both take this font; the medium weight can be wider than the plain one, so
// mixing them would cut the text.
QFont chipFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::metadata);
    font.setWeight(QFont::Medium);
    return font;
}

// One picker segment: its title centred, on the selected fill when checked.
class PickerSegment final : public QAbstractButton {
public:
    PickerSegment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(ui::QMTypography::font(ui::QMType::metadata));
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // The 24 is 12 to each side and the 8 is 4 above and below. Rounding up keeps a fractional
        // width from being cut: 40.3 gives 65.
        const QFontMetricsF metrics(font());
        return {int(std::ceil(metrics.horizontalAdvance(text()) + 24)), int(std::ceil(metrics.height() + 8))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The picker's row has no spacing, so this inset alone separates neighbours, by 4 pixels,
        // and leaves a rim of the picker's background around the selected fill.
        const QRectF bounds = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::QMColor::paper.resolve());
            painter.drawRoundedRect(bounds, 5, 5);
        }
        // Focus is drawn apart from the checked fill, since a segment can have one without the
        // other. Half of the 1.5 stroke falls outside the bounds, within the 2 pixel inset.
        if (hasFocus()) {
            painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(bounds, 5, 5);
        }
        painter.setPen((isChecked() ? ui::QMColor::ink : ui::QMColor::inkSecondary).resolve());
        painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

ProgressSpinner::ProgressSpinner(ui::QMEnvironment& environment, double side, const ui::QMColorToken& colour,
                                 QWidget* parent)
    : QWidget(parent), m_environment(environment), m_side(side), m_colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Presses on the spinner reach the button beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(kSpinnerTurnMs);
    // Loops without end; hideEvent() is what stops it.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize ProgressSpinner::sizeHint() const
{
    const int side = int(std::ceil(m_side));
    return {side, side};
}

void ProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // With reduced motion or a zero animation scale the arc is still drawn but does not turn. Both
    // are read at each show, so a change counts from the next one.
    if (!m_environment.reduceMotion() && m_environment.animationScale() > 0)
        m_turn.start();
}

void ProgressSpinner::hideEvent(QHideEvent* event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A side of 16 gives a line of 2; a side of 8 would give 1 and is raised to 1.5.
    const double line = std::max(1.5, m_side / 8);
    const QRectF ring = QRectF(rect()).adjusted(line, line, -line, -line);
    painter.setPen(QPen(m_colour.resolve(), line, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts sixteenths of a degree, counter-clockwise from three o'clock. The 90 starts
    // the arc at twelve and subtracting turns it clockwise: at 0 the start is 1440, at 90 it is 0,
    // three o'clock. The span of 270 degrees leaves a quarter open.
    const int start = int(std::lround((90 - m_turn.currentValue().toDouble()) * 16));
    painter.drawArc(ring, start, 270 * 16);
}

// markSide() reads the font in m_look, so m_look has to be initialised before m_spinner. Members
// are initialised in the order the class declares them, not in the order of this list.
CapsuleButton::CapsuleButton(ui::QMEnvironment& environment, Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)),
      m_spinner(new ProgressSpinner(environment, markSide(), ui::QMColor::accent, this))
{
    setText(m_look.text);
    setAccessibleName(m_look.text);
    setFont(m_look.font);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->hide();
}

// Rounded to a whole number, so the int conversions in resizeEvent() lose nothing.
double CapsuleButton::markSide() const { return std::round(QFontMetricsF(m_look.font).ascent()); }

// Swaps the symbol for a spinner of the same side, so neither the text nor the size hint moves. It
// does not disable the button.
void CapsuleButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

QSize CapsuleButton::sizeHint() const
{
    const QFontMetricsF metrics(m_look.font);
    const double width =
        2 * m_look.horizontalPadding + markSide() + kSpacing + metrics.horizontalAdvance(m_look.text);
    const double height = 2 * m_look.verticalPadding + std::max(markSide(), metrics.height());
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void CapsuleButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    const double side = markSide();
    // The same place where paintEvent() draws the symbol, but on whole pixels: a height of 25 and
    // a side of 12 give 6.5, rounded to 7.
    m_spinner->setGeometry(m_look.horizontalPadding, int(std::lround((height() - side) / 2)), int(side), int(side));
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity holds for the fill, the symbol and the text; the spinner is a child that paints
    // itself and is not dimmed.
    if (!isEnabled())
        painter.setOpacity(0.5);
    else if (isDown())
        painter.setOpacity(0.7);
    const QRectF bounds(rect());
    fillCapsule(painter, bounds, withOpacity(ui::QMColor::accent, kFillOpacity));
    const double side = markSide();
    const QColor accent = ui::QMColor::accent.resolve();
    if (!m_busy)
        painter.drawPixmap(QPointF(m_look.horizontalPadding, (height() - side) / 2),
                           ui::QMSymbols::pixmap(m_look.symbol, accent, side, ui::QMSymbols::pixelRatio(painter)));
    painter.setFont(m_look.font);
    painter.setPen(accent);
    painter.drawText(QRectF(m_look.horizontalPadding + side + kSpacing, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_look.text);
    if (hasFocus()) {
        // Back to full, so the focus ring stays clear while the button is held down.
        painter.setOpacity(1);
        painter.setPen(QPen(accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = bounds.adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

SegmentPicker::SegmentPicker(const QString& label, const QStringList& titles, QWidget* parent) : QWidget(parent)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const QString& title : titles) {
        auto* segment = new PickerSegment(title, this);
        // Taken before the append, so the first segment gets 0 and a button's id is its position
        // in titles.
        const int index = int(m_segments.size());
        group->addButton(segment, index);
        m_segments.append(segment);
        row->addWidget(segment, 1);
    }
    if (!m_segments.isEmpty())
        m_segments.first()->setChecked(true);
    // idClicked answers clicks, not setChecked(), so setSelected() and the first check above do
    // not emit chosen. A click on the segment already selected is dropped.
    connect(group, &QButtonGroup::idClicked, this, [this](int index) {
        if (index == m_selected)
            return;
        m_selected = index;
        update();
        Q_EMIT chosen(index);
    });
}

void SegmentPicker::setSelected(int index)
{
    // An index outside the titles changes nothing: with three titles, -1 and 3 are ignored.
    if (index < 0 || index >= m_segments.size())
        return;
    m_selected = index;
    m_segments[index]->setChecked(true);
    update();
}

void SegmentPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::QMColor::surface.resolve());
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

FilledBox::FilledBox(const ui::QMColorToken& colour, double opacity, QWidget* parent)
    : QWidget(parent), m_colour(colour), m_opacity(opacity)
{
}

void FilledBox::setFill(const ui::QMColorToken& colour, double opacity)
{
    m_colour = colour;
    m_opacity = opacity;
    update();
}

// The token is kept rather than a colour, so each paint resolves it anew.
QColor FilledBox::resolvedFill() const { return withOpacity(m_colour, m_opacity); }

void FilledBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolvedFill());
    painter.drawRoundedRect(QRectF(rect()), kCorner, kCorner);
}

// A maxLines of zero or less sets no limit. In the initialiser, the name before the :: is looked
// up as a namespace or type, so the parameter called text does not hide the namespace.
WrappedText::WrappedText(const QString& text, QFont font, const ui::QMColorToken& colour, int maxLines,
                         QWidget* parent)
    : QWidget(parent), m_text(text::withVisibleMarks(text)), m_colour(colour), m_maxLines(maxLines)
{
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only when the policy says so; without this the wrapped lines
    // would not get their height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QStringList WrappedText::lines(int width) const
{
    // Line feeds stay breaks; everything else that could hide text is a visible mark by now.
    QString laid = m_text;
    // QTextLayout breaks at a line separator but not at a line feed. One character replaces one,
    // so positions in laid are also positions in m_text, which the cut below relies on.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, font());
    QTextOption option;
    // Breaks inside a word when it is wider than the line, so a long unbroken string cannot run
    // past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    const double lineWidth = std::max(1, width);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        // With a limit of 3, two lines are laid out as usual and the third takes all that is left;
        // with a limit of 1 this happens on the first.
        if (m_maxLines > 0 && out.size() == m_maxLines - 1) {
            // The rest of the text on the last line allowed, cut at its end when it does not fit.
            QString rest = m_text.mid(line.textStart());
            // The rest has to fit one line, so its breaks become spaces before it is elided.
            rest.replace(u'\n', u' ');
            const QString cut = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, lineWidth);
            out.append(cut);
            break;
        }
        QString piece = laid.mid(line.textStart(), line.textLength());
        // The line's length includes the separator that ended it, which must not be drawn.
        piece.remove(QChar::LineSeparator);
        out.append(piece);
    }
    layout.endLayout();
    // The list is never empty, so even an empty text is one line high.
    if (out.isEmpty())
        out.append(QString());
    return out;
}

int WrappedText::heightForWidth(int width) const
{
    // Rounded up once for the whole block: three lines of 16.4 need 49.2 and get 50. paintEvent()
    // steps by the same line spacing.
    return int(std::ceil(double(lines(width).size()) * QFontMetricsF(font()).lineSpacing()));
}

QSize WrappedText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Asks for at most 480: text 900 wide gets 480 and the height it wraps to there, text 300 wide
    // gets 300.
    const int width = int(std::ceil(std::min(metrics.horizontalAdvance(m_text), 480.0)));
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const
{
    return {40, int(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void WrappedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_colour.resolve());
    const QFontMetricsF metrics(font());
    double y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         line);
        y += metrics.lineSpacing();
    }
}

RecordChip::RecordChip(QString text, const ui::QMColorToken& colour, QWidget* parent)
    : QWidget(parent), m_text(text::withVisibleMarks(text)), m_colour(colour)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RecordChip::sizeHint() const
{
    // The 8 and 4 are the insets of 4 at each side and 2 above and below in paintEvent().
    const QFontMetricsF metrics(chipFont());
    return {int(std::ceil(metrics.horizontalAdvance(m_text) + 8)), int(std::ceil(metrics.height() + 4))};
}

QSize RecordChip::minimumSizeHint() const
{
    const QFontMetricsF metrics(chipFont());
    // A chip can shrink to one wide letter and the ellipsis, and paintEvent() elides to match. The
    // min keeps a shorter text from demanding more than its own hint.
    return {std::min(sizeHint().width(), int(std::ceil(metrics.horizontalAdvance(QStringLiteral("W\u2026")) + 8))),
            sizeHint().height()};
}

void RecordChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCapsule(painter, QRectF(rect()), withOpacity(m_colour, kFillOpacity));
    const QFont font = chipFont();
    painter.setFont(font);
    painter.setPen(m_colour.resolve());
    const QRectF inside = QRectF(rect()).adjusted(4, 2, -4, -2);
    const QString shown = QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, inside.width());
    painter.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

AgeLabel::AgeLabel(ui::QMEnvironment& environment, Date date, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_date(date)
{
    setFont(ui::QMTypography::font(ui::QMType::metadata));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Worked out at each call from the environment's clock. No timer is set here, so the age drawn
// moves on when something repaints the label.
QString AgeLabel::text() const { return ui::QMRelativeTime::elapsed(m_date, m_environment.clock().now()); }

QSize AgeLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height()))};
}

void AgeLabel::paintEvent(QPaintEvent*)
{
    const QString shown = text();
    // The age may have grown wider since the last layout, and the fixed policy holds the old width
    // until the layout asks again. Only growth triggers this; a shorter text stays right-aligned
    // in the wider label.
    if (sizeHint().width() > width())
        updateGeometry();
    QPainter painter(this);
    painter.setPen(ui::QMColor::inkTertiary().resolve());
    painter.drawText(QRectF(rect()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace quillmar::auditviews

#include "moc_AuditPanelParts.cpp"
