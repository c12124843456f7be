#pragma once
// A grid of equal cells in as many columns of at least `minimumColumn` as fit, `spacing`
// apart both ways; each row as high as the tallest cell for the cell width. Cells are laid
// out in the order they were added, which is also their tab order.

#include <QList>
#include <QWidget>

namespace quillmar::ui {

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

    int m_minimumColumn;
    int m_spacing;
    QList<QWidget*> m_cells;
};

} // namespace quillmar::ui
