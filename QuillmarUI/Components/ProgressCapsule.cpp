/*
 * Draws a progress bar with an optional label and percentage, and animates its fill. Two values
 * are kept apart: m_progress is what the caller set and feeds the percentage and the accessible
 * value, while m_shown is the share drawn and trails behind it during an animation. setProgress
 * updates both, either at once or by running m_animation, whose value changes write m_shown and
 * repaint. Painting, barRect and currentFillWidth share layoutFor, so they agree on the geometry.
 */
#include "QuillmarUI/Components/ProgressCapsule.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

class CapsuleAccessible final : public QAccessibleWidget {
public:
    explicit CapsuleAccessible(ProgressCapsule* capsule) : QAccessibleWidget(capsule, QAccessible::ProgressBar) {}
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        const auto* capsule = static_cast<const ProgressCapsule*>(widget());
        if (kind == QAccessible::Name)
            return capsule->accessibleLabel();
        // Speaks the progress that was set, not the moving fill, so a reader hears the final
        // figure during an animation.
        if (kind == QAccessible::Value)
            return ProgressCapsule::accessibilityValueText(capsule->progress());
        return QAccessibleWidget::text(kind);
    }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
};

// ProgressCapsule derives from QWidget directly, so the factory for painted elements does not
// serve it and it needs this one.
QAccessibleInterface* capsuleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("quillmar::ui::ProgressCapsule") && object && object->isWidgetType())
        return new CapsuleAccessible(static_cast<ProgressCapsule*>(object));
    return nullptr;
}

} // namespace

ProgressCapsule::ProgressCapsule(QMEnvironment& environment, std::optional<double> progress,
                                 std::optional<QString> label, QColor tint, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_progress(progress), m_label(std::move(label)),
      m_tint(std::move(tint)), m_animation(this)
{
    static const bool installed = [] {
        QAccessible::installFactory(&capsuleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The first progress is shown in place; only later changes can animate.
    m_shown = progress ? clamped(*progress) : 0;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(accessibleLabel());
    const QMAnimation motion = QMMotion::linear();
    m_animation.setEasingCurve(motion.easing);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

void ProgressCapsule::fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

// The NaN test has to come first: each comparison with NaN is false, so std::clamp would hand NaN
// back and it would spread into the widths. Infinities need no test, as they clamp to 0 or 1.
double ProgressCapsule::clamped(double progress)
{
    if (std::isnan(progress))
        return 0;
    return std::clamp(progress, 0.0, 1.0);
}

std::optional<QString> ProgressCapsule::percentText(std::optional<double> progress)
{
    if (!progress)
        return std::nullopt;
    // Rounds to the nearest whole percent, so 0.996 already reads 100% and 0.004 reads 0%.
    return QString::number(qint64(std::round(clamped(*progress) * 100))) + u'%';
}

QString ProgressCapsule::accessibilityValueText(std::optional<double> progress)
{
    if (!progress)
        return QStringLiteral("In progress");
    return QString::number(qint64(std::round(clamped(*progress) * 100))) + QStringLiteral(" percent");
}

// The fill is at least as wide as the bar is high, so that it stays a round capsule. In a bar of
// 100 × 6, progress 0 and 0.03 both give 6 and 0.5 gives 50. The outer minimum keeps it within a
// bar narrower than its height.
double ProgressCapsule::fillWidth(double progress, double width, double height)
{
    return std::min(width, std::max(clamped(progress) * width, height));
}

QString ProgressCapsule::accessibleLabel() const
{
    return m_label ? *m_label : QStringLiteral("Progress");
}

void ProgressCapsule::setProgress(std::optional<double> progress)
{
    // Read before m_progress is overwritten; it tells a first value from a change.
    const bool hadProgress = m_progress.has_value();
    m_progress = progress;
    m_animation.stop();
    const double target = progress ? clamped(*progress) : 0;
    const int duration = m_environment.milliseconds(QMMotion::linear());
    // Jumps when either end of the change has no progress, since there is no width to move from or
    // to, and when motion is reduced or nobody could see it.
    if (!progress || !hadProgress || m_environment.reduceMotion() || duration <= 0 || !isVisible()) {
        m_shown = target;
    } else if (target != m_shown) {
        m_animation.setDuration(duration);
        // Starts from the share now drawn, so a new value in the middle of a run carries on
        // without a jump.
        m_animation.setStartValue(m_shown);
        m_animation.setEndValue(target);
        m_animation.start();
    }
    // The percentage may have become wider, narrower or absent, which changes the size hints.
    updateGeometry();
    update();
}

// Places label, bar and percentage from left to right. The percentage takes its width first, the
// label gets what remains beyond the minimum bar, and the bar takes the rest. With width 200 and a
// percentage of 30, right becomes 162 and the label may use 114: a label wanting 150 is cut to 114
// and leaves a bar of 40, one wanting 50 leaves a bar of 104.
ProgressCapsule::Layout ProgressCapsule::layoutFor(QSizeF size) const
{
    Layout layout;
    const double height = size.height();
    double x = 0;
    double right = size.width();
    if (const auto percent = percentText(m_progress)) {
        const double width = std::ceil(QFontMetricsF(QMTypography::font(QMType::progressValue)).horizontalAdvance(*percent));
        layout.percent = QRectF(right - width, 0, width, height);
        right -= width + kSpacing;
    }
    if (m_label) {
        // Rounded up to a whole pixel, so a label that fits is not elided over a fraction.
        const double wanted = std::ceil(QFontMetricsF(QMTypography::font(QMType::metadata)).horizontalAdvance(*m_label));
        const double room = std::max(0.0, right - kMinimumBarWidth - kSpacing);
        const double width = std::min(wanted, room);
        layout.label = QRectF(0, 0, width, height);
        x = width + kSpacing;
    }
    const double barWidth = std::max(double(kMinimumBarWidth), right - x);
    layout.bar = QRectF(x, (height - kBarHeight) / 2, barWidth, kBarHeight);
    return layout;
}

QRectF ProgressCapsule::barRect() const
{
    return layoutFor(QSizeF(size())).bar;
}

double ProgressCapsule::currentFillWidth() const
{
    const QRectF bar = barRect();
    return fillWidth(m_shown, bar.width(), bar.height());
}

QSize ProgressCapsule::sizeHint() const
{
    const QFontMetricsF caption(QMTypography::font(QMType::metadata));
    int width = 120;
    if (m_label)
        width += int(std::ceil(caption.horizontalAdvance(*m_label))) + kSpacing;
    if (const auto percent = percentText(m_progress))
        width += int(std::ceil(QFontMetricsF(QMTypography::font(QMType::progressValue)).horizontalAdvance(*percent)))
                 + kSpacing;
    return {width, std::max(kBarHeight, int(std::ceil(caption.height())))};
}

// Leaves the label out, since layoutFor may shrink it to nothing, while the percentage keeps its
// full width.
QSize ProgressCapsule::minimumSizeHint() const
{
    int width = kMinimumBarWidth;
    if (const auto percent = percentText(m_progress))
        width += int(std::ceil(QFontMetricsF(QMTypography::font(QMType::progressValue)).horizontalAdvance(*percent)))
                 + kSpacing;
    return {width, sizeHint().height()};
}

void ProgressCapsule::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layoutFor(QSizeF(size()));
    const QColor secondary = QMColor::inkSecondary.resolve();
    if (m_label && layout.label.width() > 0) {
        const QFont font = QMTypography::font(QMType::metadata);
        painter.setFont(font);
        painter.setPen(secondary);
        const QString text = QFontMetricsF(font).elidedText(*m_label, Qt::ElideRight, layout.label.width());
        painter.drawText(layout.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    fillCapsule(painter, layout.bar, QMColor::surface.resolve());
    if (m_progress) {
        QRectF fill = layout.bar;
        // Uses m_shown, so the fill moves while the percentage below already shows the new value.
        fill.setWidth(fillWidth(m_shown, layout.bar.width(), layout.bar.height()));
        fillCapsule(painter, fill, m_tint);
    } else {
        QColor half = m_tint;
        half.setAlphaF(float(m_tint.alphaF() * 0.5));
        fillCapsule(painter, layout.bar, half);
    }
    if (const auto percent = percentText(m_progress)) {
        painter.setFont(QMTypography::font(QMType::progressValue));
        painter.setPen(secondary);
        painter.drawText(layout.percent, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, *percent);
    }
}

void ProgressCapsule::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        // stop() leaves the value where it was, so the end value is taken over by hand; the next
        // show then paints the finished width.
        m_shown = m_animation.endValue().toDouble();
    }
}

} // namespace quillmar::ui

#include "moc_ProgressCapsule.cpp"
