#pragma once
// A grid of equal cells in as many columns of at least `minimumColumn` as fit, `spacing`
// apart both ways; each row as high as the tallest cell for the cell width. Cells are laid
// out in the order they were added, which is also their tab order.

#include <QList>
#include <QRect>
#include <QWidget>

namespace quillmar::ui {

// The arithmetic of such a grid, for grids that make their cells themselves: as many columns
// of at least `minimumColumn` as fit in a width, `spacing` apart, the width shared out.
struct GridColumns {
    int minimumColumn = 0;
    int spacing = 0;

    [[nodiscard]] int count(int width) const;
    [[nodiscard]] double cellWidth(int width) const;
    // The height of `cells` cells in rows `rowHeight` high.
    [[nodiscard]] int height(qsizetype cells, int width, int rowHeight) const;
    // Where cell `index` goes in rows `rowHeight` high.
    [[nodiscard]] QRect cellRect(qsizetype index, int width, int rowHeight) const;
};

class AdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    AdaptiveGrid(int minimumColumn, int spacing, QWidget* parent = nullptr);
    void addCell(QWidget* widget);
    [[nodiscard]] const QList<QWidget*>& cells() const { return m_cells; }
    [[nodiscard]] int columnCount(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int rowHeight(int cellWidth) const;

    GridColumns m_columns;
    QList<QWidget*> m_cells;
};

} // namespace quillmar::ui
