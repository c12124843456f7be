#pragma once
// A layout that places its items left to right in rows, like words in a paragraph: an item
// that would pass the right edge starts a new row, unless it is the first of its row, which
// stays however wide it is (and may overhang). Every item keeps its ideal size (its size
// hint); rows are top-aligned, as tall as their tallest item, `lineSpacing` apart; `spacing`
// follows every item in a row. Measuring and placing share one wrap rule, so placed at the
// width it was measured for, the rows fill exactly the height it reported. Nothing is kept
// between passes.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace quillmar::workerviews {

class FlowLayout final : public QLayout {
    Q_OBJECT
public:
    FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    [[nodiscard]] double itemSpacing() const { return m_spacing; }
    [[nodiscard]] double lineSpacing() const { return m_lineSpacing; }

    // The size the layout wants for ideal sizes `sizes`: without a width everything on one row
    // and the widest edge as width; with one, exactly that width.
    [[nodiscard]] static QSizeF sizeThatFits(const QList<QSizeF>& sizes, std::optional<double> width, double spacing,
                                             double lineSpacing);
    // The top-left corner of each item placed in `bounds` (its left, top and width count).
    [[nodiscard]] static QList<QPointF> placements(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing,
                                                   double lineSpacing);

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    [[nodiscard]] QList<QSizeF> idealSizes() const;

    double m_spacing;
    double m_lineSpacing;
    QList<QLayoutItem*> m_items;
};

} // namespace quillmar::workerviews
