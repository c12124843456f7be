#pragma once
// What the solution views share: the paper card with its border drawn inside the edge, and
// the symbol on a plate of its tint.

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

namespace quillmar::ui {

// The card in `rect`: paper, then the border of `width` stroked inside the edge, so a wider
// border never changes the card's size.
void paintSolutionCard(QPainter& painter, const QRectF& rect, double corner, const QColor& border, double width);

class SymbolPlate final : public QWidget {
    Q_OBJECT
public:
    SymbolPlate(QString symbol, QColor tint, int side, double corner, double symbolSize, QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] const QColor& tint() const { return m_tint; }
    [[nodiscard]] QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_tint;
    int m_side;
    double m_corner;
    double m_symbolSize;
};

} // namespace quillmar::ui
