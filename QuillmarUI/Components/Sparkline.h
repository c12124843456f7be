#pragma once
// A compact trend line, 66 × 20: the values scaled between their least and greatest (the
// middle line when all are equal), joined by quadratic curves through the midpoints, a fill of
// the tint fading downward, and a dot on the latest value. Decoration: no focus, no clicks,
// nothing for assistive technologies.

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QWidget>

namespace quillmar::ui {

class Sparkline final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 66;
    static constexpr int kHeight = 20;

    Sparkline(QList<double> values, QColor tint, double lineWidth, QWidget* parent = nullptr);

    [[nodiscard]] static QList<QPointF> points(const QList<double>& values, QSizeF size, double lineWidth);
    [[nodiscard]] static QPainterPath smoothPath(const QList<QPointF>& points);

    void setValues(QList<double> values);
    void setTint(QColor tint);
    [[nodiscard]] QColor tint() const { return m_tint; }
    [[nodiscard]] const QList<double>& values() const { return m_values; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_values;
    QColor m_tint;
    double m_lineWidth;
};

} // namespace quillmar::ui
