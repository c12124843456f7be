/*
 * Turns a series of numbers into a small smoothed curve with a fading fill beneath. Each paint
 * starts from the stored values: points() scales them into the widget's box and smoothPath() joins
 * the result. Nothing is cached, so the setters only store and ask for a repaint. Both helpers are
 * static and depend on their arguments alone. The first instance also registers an accessibility
 * factory for the whole process.
 */
#include "QuillmarUI/Components/Sparkline.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

// Decoration: assistive technologies pass it by.
class HiddenSparklineAccessible final : public QAccessibleWidget {
public:
    explicit HiddenSparklineAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State hidden = QAccessibleWidget::state();
        hidden.invisible = true;
        return hidden;
    }
};

QAccessibleInterface* sparklineFactory(const QString& className, QObject* object)
{
    // Qt asks the factory about other classes too; null leaves those to other factories. The
    // literal must match the class's full meta-object name, or the hidden interface is not used.
    if (className == QLatin1String("quillmar::ui::Sparkline") && object && object->isWidgetType())
        return new HiddenSparklineAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

Sparkline::Sparkline(QList<double> values, QColor tint, double lineWidth, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)), m_tint(std::move(tint)),
      m_lineWidth(std::isfinite(lineWidth) ? std::max(0.0, lineWidth) : 0.0)
{
    static const bool installed = [] {
        QAccessible::installFactory(&sparklineFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QList<QPointF> Sparkline::points(const QList<double>& values, QSizeF size, double lineWidth)
{
    QList<double> series;
    // NaN would upset the minimum and maximum, and an infinity the range. A dropped value leaves
    // no gap: the rest spread evenly over the width.
    for (const double value : values) {
        if (std::isfinite(value))
            series.append(value);
    }
    if (series.isEmpty())
        return {};
    // Doubling a lone value gives a flat line and keeps n - 1 below from being zero.
    if (series.size() == 1)
        series.append(series.front());
    // Leaves room for the end dot, whose radius is 1.3 line widths: at width 1.5 the inset is 2.4
    // and the radius 1.95.
    const double inset = lineWidth * 1.6;
    double width = size.width() - 2 * inset;
    double height = size.height() - 2 * inset;
    if (width <= 1)
        width = 1;
    if (height <= 1)
        height = 1;
    const auto [lowest, highest] = std::minmax_element(series.begin(), series.end());
    const double lo = *lowest;
    const double range = *highest - lo;
    const qsizetype n = series.size();
    QList<QPointF> result;
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // y grows downward, hence 1 - t: the values 2, 4, 3 give t = 0, 1, 0.5, so 4 lands at the
        // top.
        const double t = range > 0 ? (series[i] - lo) / range : 0.5;
        result.append(QPointF(inset + width * double(i) / double(n - 1), inset + height * (1 - t)));
    }
    return result;
}

QPainterPath Sparkline::smoothPath(const QList<QPointF>& points)
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF previous = points[i - 1];
        // The earlier point is the control and the midpoint the end, so inner points are
        // approached, not touched: (0,0), (10,10), (20,0) runs straight to (5,5), then bends to
        // (15,5).
        path.quadTo(previous, (previous + points[i]) / 2);
    }
    path.lineTo(points.back());
    return path;
}

void Sparkline::setValues(QList<double> values)
{
    m_values = std::move(values);
    update();
}

void Sparkline::setTint(QColor tint)
{
    m_tint = std::move(tint);
    update();
}

void Sparkline::paintEvent(QPaintEvent*)
{
    const QList<QPointF> line = points(m_values, QSizeF(size()), m_lineWidth);
    if (line.size() < 2)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath curve = smoothPath(line);

    QPainterPath area = curve;
    area.lineTo(line.back().x(), height());
    area.lineTo(line.front().x(), height());
    area.closeSubpath();
    QColor top = m_tint;
    top.setAlphaF(float(m_tint.alphaF() * 0.22));
    QColor bottom = m_tint;
    bottom.setAlphaF(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillPath(area, gradient);

    // Qt draws a pen of width 0 one pixel wide, so a zero line width skips the stroke and the dot.
    if (m_lineWidth > 0) {
        QPen pen(m_tint, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(curve);
        const double radius = m_lineWidth * 2.6 / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_tint);
        painter.drawEllipse(line.back(), radius, radius);
    }
}

} // namespace quillmar::ui

#include "moc_Sparkline.cpp"
