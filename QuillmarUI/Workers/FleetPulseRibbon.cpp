/*
 * Lays out, reveals and paints the ribbon, and makes each of its segments a button that reports
 * its own filter. The constructor drops empty groups and builds one button per remaining segment,
 * so the segment and button lists share the same indexes, which the layout relies on. Each resize
 * recomputes the widths and then the reveal mask, because the mask is measured in pixels of the
 * row. The first show starts the reveal, whose animation writes one progress value that is applied
 * as a mask or as an opacity. A button keeps its own press scale and calls back into the ribbon,
 * which passes the filter on.
 */
#include "QuillmarUI/Workers/FleetPulseRibbon.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

// Gives a segment button its spoken name and hint, and presents it as a leaf with the Button role.
class SegmentAccessible final : public QAccessibleWidget {
public:
    explicit SegmentAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        // The cast holds because segmentFactory creates this interface only for objects whose
        // class name matched the button's.
        const auto* button = static_cast<const FleetPulseSegmentButton*>(widget());
        if (kind == QAccessible::Name)
            return QString::number(button->segment().count) + u' ' + oneLineForLayout(button->segment().label).toLower();
        if (kind == QAccessible::Description)
            return QStringLiteral("Filters the worker list");
        return QAccessibleWidget::text(kind);
    }
    // The face views are real child widgets, so the count is forced to 0 to keep them out of the
    // accessibility tree.
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
};

// Qt offers each class name to the installed factories in turn; returning null for another class
// lets the next one answer. The string must match the fully qualified class name, so renaming the
// class or its namespace without changing it silently loses the spoken name.
QAccessibleInterface* segmentFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("quillmar::ui::FleetPulseSegmentButton") && object && object->isWidgetType())
        return new SegmentAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

QFont countFont()
{
    QFont font = QMTypography::font(QMType::heroNumeric);
    // Scales the hero size by 17/26, so a 26 px font becomes 17 px. The floor of 1 keeps the size
    // valid for setPixelSize, since pixelSize() is -1 for a font sized in points.
    font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * 17.0 / 26.0))));
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// Members initialise in declaration order, and id is declared before label, so id copies the text
// before label moves it away. Moving label above id in the struct would leave id with a moved-from
// string.
FleetPulseSegment::FleetPulseSegment(qint64 count, QColor tint, QString label, QVariant filter, bool isActive,
                                     QList<WorkerCharacter> faces)
    : id(label), count(count), tint(std::move(tint)), label(std::move(label)), filter(std::move(filter)),
      isActive(isActive), faces(std::move(faces))
{
}

FleetPulseRibbon::FleetPulseRibbon(QMEnvironment& environment, QList<FleetPulseSegment> segments,
                                   std::function<void(const QVariant&)> onSelect, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_onSelect(std::move(onSelect)), m_row(new QWidget(this)),
      m_animation(this)
{
    for (FleetPulseSegment& segment : segments) {
        // From here on every stored count is positive.
        if (segment.count > 0)
            m_segments.append(std::move(segment));
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hideFromAccessibility(m_row);
    for (const FleetPulseSegment& segment : m_segments) {
        // The filter is copied into the callback, so the button does not depend on the loop's
        // segment.
        const QVariant filter = segment.filter;
        m_buttons.append(new FleetPulseSegmentButton(
            environment, segment,
            [this, filter] {
                if (m_onSelect)
                    m_onSelect(filter);
            },
            m_row));
    }
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_reveal = value.toDouble();
        applyReveal();
    });
    // Progress is still 0 here, so without Reduce Motion the row starts out hidden, and with it
    // the row starts at opacity 0.
    applyReveal();
}

// Gives each segment the minimum width and shares what is left by count. For counts 3 and 1 in 300
// px, 297 remain after one gap and 205 after two minimums, giving 199.75 and 97.25.
QList<double> FleetPulseRibbon::segmentWidths(const QList<qint64>& counts, double totalWidth)
{
    const auto n = double(counts.size());
    QList<double> widths;
    if (counts.isEmpty())
        return widths;
    const double available = std::max(0.0, totalWidth - (n - 1) * kSegmentSpacing);
    // Summed as doubles, so very large counts cannot overflow an integer.
    double sum = 0;
    for (const qint64 count : counts)
        sum += double(count);
    // When the minimums do not fit, or there is nothing to share by, all segments get equal
    // widths: three segments in 100 px get 94 / 3, about 31.3 each, below the minimum.
    const bool even = available <= n * kMinSegmentWidth || sum <= 0;
    for (const qint64 count : counts)
        widths.append(even ? available / n
                           : kMinSegmentWidth + (available - n * kMinSegmentWidth) * double(count) / sum);
    return widths;
}

// Inverts the width of an overlapping face row: the first face takes 28 px, each further one two
// thirds of that, and 8 px stay spare. Two faces therefore need about 54.7 px and three about
// 73.3. The 28 must stay equal to the button's kFaceSide.
int FleetPulseRibbon::maxFaces(double width)
{
    const double faces = std::trunc(((width - 8) / 28 - 1) * 1.5 + 1);
    // NaN is replaced and the range clamped before the cast, since converting an unrepresentable
    // double to int is undefined.
    return int(std::clamp(std::isnan(faces) ? 1.0 : faces, 1.0, 3.0));
}

QRectF FleetPulseRibbon::contentRect() const
{
    return QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
}

// Asks for the minimum width plus one gap per segment, and the insets: two segments give 2 * 49 +
// 6 = 104. An empty ribbon is sized as if it had one segment.
QSize FleetPulseRibbon::sizeHint() const
{
    return {int(std::max<qsizetype>(1, m_segments.size()) * (kMinSegmentWidth + kSegmentSpacing) + 2 * kInset),
            int(kHeight)};
}

// A zero minimum width lets a layout squeeze the ribbon; segmentWidths then falls back to equal
// shares.
QSize FleetPulseRibbon::minimumSizeHint() const
{
    return {0, int(kHeight)};
}

void FleetPulseRibbon::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void FleetPulseRibbon::place()
{
    const QRectF content = contentRect();
    m_row->setGeometry(content.toAlignedRect());
    QList<qint64> counts;
    for (const FleetPulseSegment& segment : m_segments)
        counts.append(segment.count);
    const QList<double> widths = segmentWidths(counts, content.width());
    // Positions are relative to m_row, which already sits inside the inset.
    double x = 0;
    for (int i = 0; i < m_buttons.size(); ++i) {
        // toAlignedRect grows each rectangle outward to whole pixels, so a gap can come out
        // narrower than 3 px. The running x stays fractional, so rounding does not build up along
        // the row.
        m_buttons[i]->setGeometry(QRectF(x, 0, widths[i], content.height()).toAlignedRect());
        x += widths[i] + kSegmentSpacing;
    }
    applyReveal();
}

// Brings the row's visibility, mask and opacity in line with m_reveal. It can be called
// repeatedly, and has to be called after any change to the progress or to the row's size.
void FleetPulseRibbon::applyReveal()
{
    const bool reduce = m_environment.reduceMotion();
    // The wipe: a mask anchored at the leading edge; under Reduce Motion the row fades instead.
    const double share = reduce ? 1.0 : m_reveal;
    const int shown = int(std::ceil(m_row->width() * share));
    // Nothing to show is a hidden row (an empty mask would mean no mask at all).
    m_row->setVisible(share > 0);
    // A finished wipe drops the mask altogether, so the row is no longer clipped to an old width.
    if (share >= 1 || shown <= 0)
        m_row->clearMask();
    else
        m_row->setMask(QRegion(0, 0, shown, std::max(1, m_row->height())));
    if (reduce) {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_row->graphicsEffect());
        // The effect is created once and reused by later frames; the row owns it.
        if (!fade) {
            fade = new QGraphicsOpacityEffect(m_row);
            m_row->setGraphicsEffect(fade);
        }
        fade->setOpacity(m_reveal);
    } else if (m_row->graphicsEffect()) {
        // Setting null deletes the effect, so no leftover fade dims the row if Reduce Motion is
        // turned off.
        m_row->setGraphicsEffect(nullptr);
    }
    update();
    for (FleetPulseSegmentButton* button : m_buttons)
        button->update();
}

void FleetPulseRibbon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_revealed)
        return;
    // Set before the animation starts, so hiding and showing the ribbon again does not replay the
    // reveal.
    m_revealed = true;
    const QMAnimation motion = QMMotion::settle(m_environment.reduceMotion());
    const int duration = m_environment.milliseconds(motion);
    // With no time to animate, the final state is applied directly.
    if (duration <= 0) {
        m_reveal = 1;
        applyReveal();
        return;
    }
    m_animation.setEasingCurve(motion.easing);
    m_animation.setDuration(duration);
    m_animation.start();
}

// A reveal cut short by hiding is completed at once. Stopping does not deliver the end value, and
// showEvent will not start it again, so without this the row would stay partly masked or faded.
void FleetPulseRibbon::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        m_reveal = 1;
        applyReveal();
    }
}

void FleetPulseRibbon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QMCardPaint::paintSurface(painter, contentRect(), QMCardLevel::paper, kCorner, m_environment);
}

FleetPulseSegmentButton::FleetPulseSegmentButton(QMEnvironment& environment, const FleetPulseSegment& segment,
                                                 std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_segment(segment), m_onSelect(std::move(onSelect)), m_press(this)
{
    // A function-local static installs the accessibility factory once, when the first button is
    // built, however many buttons follow.
    static const bool installed = [] {
        QAccessible::installFactory(&segmentFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    if (const CharacterViewFactory* factory = environment.characterFactory()) {
        const QColor paper = facePaper(m_segment.tint);
        // Three is also the upper limit of maxFaces, so no face is created that could never be
        // shown.
        for (const WorkerCharacter& face : m_segment.faces.mid(0, 3)) {
            if (QWidget* view = factory->create(face, false, paper, CharacterFit::snug, this)) {
                hideFromAccessibility(view);
                // Lets clicks on a face fall through to the button beneath it.
                view->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_faces.append(view);
            }
        }
    }
}

// Mixes each channel separately and returns an opaque colour: a paper channel of 1.0 and a tint
// channel of 0.5 give 0.92. The 0.16 matches the strength of the button's own fill.
QColor FleetPulseSegmentButton::facePaper(const QColor& tint)
{
    const QMColor::RgbComponents paper = QMColor::sRGBComponents(QMColor::paper.resolve());
    const QMColor::RgbComponents toward = QMColor::sRGBComponents(tint);
    const auto mix = [](double a, double b) { return float(a + (b - a) * 0.16); };
    return QColor::fromRgbF(mix(paper.red, toward.red), mix(paper.green, toward.green), mix(paper.blue, toward.blue), 1);
}

void FleetPulseSegmentButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFaces();
}

// Centres the faces that fit, each overlapping the one before by a third. At 70 px, two of three
// faces fit: the row is 46.67 px wide and they start at x = 11.67 and 30.33. The surplus faces are
// hidden, which paintEvent reads to choose its layout.
void FleetPulseSegmentButton::layoutFaces()
{
    const int shown = std::min(int(m_faces.size()), FleetPulseRibbon::maxFaces(width()));
    const double overlap = -kFaceSide / 3;
    const double rowWidth = shown * kFaceSide + std::max(0, shown - 1) * overlap;
    const double labelHeight = QFontMetricsF(QMTypography::font(QMType::metadata)).height();
    const double top = (height() - kFaceSide - 1 - labelHeight) / 2;
    double x = (width() - rowWidth) / 2;
    for (int i = 0; i < m_faces.size(); ++i) {
        m_faces[i]->setVisible(i < shown);
        m_faces[i]->setGeometry(QRectF(x, top, kFaceSide, kFaceSide).toAlignedRect());
        if (i < shown)
            x += kFaceSide + overlap;
    }
}

void FleetPulseSegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the centre instead of the top-left corner. This affects only what the button
    // paints itself; the face widgets keep their size.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    painter.setClipPath(shape);
    QColor fill = m_segment.tint;
    fill.setAlphaF(float(m_segment.tint.alphaF() * 0.16));
    painter.fillPath(shape, fill);

    const QString count = QString::number(m_segment.count);
    QFont labelFont = QMTypography::font(QMType::metadata);
    QColor labelColour = m_segment.tint;
    labelColour.setAlphaF(float(m_segment.tint.alphaF() * 0.85));
    const QString label = oneLineForLayout(m_segment.label).toUpper();
    // One line, shrinking to 0.6 of its size before it is cut.
    const double room = std::max(0.0, width() - 4.0);
    const double natural = QFontMetricsF(labelFont).horizontalAdvance(label);
    // With 66 px of room and a label 80 px wide, an 11 px font becomes floor(11 * 0.825) = 9 px.
    // At 120 px wide the factor stops at 0.6 and the text is elided instead.
    if (natural > room && natural > 0)
        labelFont.setPixelSize(std::max(1, int(std::floor(labelFont.pixelSize() * std::max(0.6, room / natural)))));
    const QFontMetricsF labelMetrics(labelFont);
    const QString shownLabel = labelMetrics.elidedText(label, Qt::ElideRight, room);

    // isHidden() reads the face's own state as set by layoutFaces, whatever the visibility of its
    // ancestors.
    const bool withFaces = std::any_of(m_faces.begin(), m_faces.end(), [](QWidget* face) { return !face->isHidden(); });
    if (!withFaces) {
        const QFont big = countFont();
        const QFontMetricsF bigMetrics(big);
        const double block = bigMetrics.height() + labelMetrics.height();
        const double top = (height() - block) / 2;
        painter.setFont(big);
        painter.setPen(m_segment.tint);
        painter.drawText(QRectF(0, top, width(), bigMetrics.height()), Qt::AlignCenter | Qt::TextSingleLine, count);
        painter.setFont(labelFont);
        painter.setPen(labelColour);
        painter.drawText(QRectF(2, top + bigMetrics.height(), room, labelMetrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, shownLabel);
    } else {
        const double top = (height() - kFaceSide - 1 - labelMetrics.height()) / 2;
        painter.setFont(labelFont);
        painter.setPen(labelColour);
        painter.drawText(QRectF(2, top + kFaceSide + 1, room, labelMetrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, shownLabel);
        const QFont badge = QMTypography::font(QMType::statusWord);
        painter.setFont(badge);
        painter.setPen(m_segment.tint);
        painter.drawText(QRectF(3, 1, width() - 6, QFontMetricsF(badge).height()),
                         Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, count);
    }
    if (hasFocus()) {
        // The clip is lifted so the rounded corners do not trim the focus ring; the 1 px inset
        // keeps the 2 px pen inside the widget.
        painter.setClipping(false);
        painter.setPen(QPen(QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCorner, kCorner);
    }
}

// Animates from the current scale, so a release in the middle of a press turns back without a
// jump. The previous run is stopped first, or it would go on writing m_scale.
void FleetPulseSegmentButton::setPressed(bool pressed)
{
    m_pressed = pressed;
    m_press.stop();
    const double target = pressed && !m_environment.reduceMotion() ? kPressedScale : 1.0;
    const QMAnimation motion = QMMotion::quick(m_environment.reduceMotion());
    const int duration = m_environment.milliseconds(motion);
    // Jumps straight to the target when there is no time to animate, nobody can see it, or the
    // scale is already there.
    if (duration <= 0 || !isVisible() || target == m_scale) {
        m_scale = target;
        update();
        return;
    }
    m_press.setEasingCurve(motion.easing);
    m_press.setDuration(duration);
    m_press.setStartValue(m_scale);
    m_press.setEndValue(target);
    m_press.start();
}

void FleetPulseSegmentButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    setPressed(true);
    event->accept();
}

void FleetPulseSegmentButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release counts only if the press began on this button.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    setPressed(false);
    // Dragging off before letting go cancels the choice, though the press scale is still undone.
    if (rect().contains(event->position().toPoint()) && m_onSelect)
        m_onSelect();
    event->accept();
}

void FleetPulseSegmentButton::keyPressEvent(QKeyEvent* event)
{
    // Acts on the key press and ignores auto-repeat, so holding Space selects once.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        if (m_onSelect)
            m_onSelect();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Settles a running press animation at the scale it was heading for, so the button does not
// reappear at an in-between size.
void FleetPulseSegmentButton::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_press.state() == QAbstractAnimation::Running) {
        m_press.stop();
        m_scale = m_pressed ? m_press.endValue().toDouble() : 1.0;
    }
}

} // namespace quillmar::ui

#include "moc_FleetPulseRibbon.cpp"
