/*
 * Places widgets in equal columns whose number follows from the width. GridColumns holds the
 * arithmetic and no widgets; AdaptiveGrid keeps the cells, reports a height for a width from the
 * tallest one, and positions them in resizeEvent. Both paths must arrive at the same row height,
 * or the rows would not fill the height reported.
 */
#include "QuillmarUI/Launch/AdaptiveGrid.h"

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

// The extra spacing stands for the gap the last column lacks: with minimum 200 and spacing 16,
// width 640 gives 656 / 216 = 3. A width too small for one column still gives 1. minimumColumn +
// spacing must be above 0.
int GridColumns::count(int width) const
{
    return std::max(1, (width + spacing) / (minimumColumn + spacing));
}

double GridColumns::cellWidth(int width) const
{
    const int columns = count(width);
    return (width - (columns - 1) * spacing) / double(columns);
}

int GridColumns::height(qsizetype cells, int width, int rowHeight) const
{
    if (cells <= 0)
        return 0;
    const int columns = count(width);
    // Rounds up: 7 cells in 3 columns give 9 / 3 = 3 rows.
    const int rows = int((cells + columns - 1) / columns);
    return rows * rowHeight + (rows - 1) * spacing;
}

QRect GridColumns::cellRect(qsizetype index, int width, int rowHeight) const
{
    const int columns = count(width);
    const double cell = cellWidth(width);
    const int row = int(index / columns);
    const int column = int(index % columns);
    // Rounds both edges rather than the width, so errors do not add up: with those numbers the
    // cells span 0 to 203, 219 to 421 and 437 to 640.
    const int left = int(std::round(column * (cell + spacing)));
    const int right = int(std::round(column * (cell + spacing) + cell));
    return {left, row * (rowHeight + spacing), right - left, rowHeight};
}

AdaptiveGrid::AdaptiveGrid(int minimumColumn, int spacing, QWidget* parent)
    : QWidget(parent), m_columns{minimumColumn, spacing}
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AdaptiveGrid::addCell(QWidget* widget)
{
    widget->setParent(this);
    m_cells.append(widget);
    updateGeometry();
}

int AdaptiveGrid::columnCount(int width) const
{
    return m_columns.count(width);
}

int AdaptiveGrid::rowHeight(int cellWidth) const
{
    int height = 0;
    for (QWidget* cell : m_cells)
        height = std::max(height, cell->hasHeightForWidth() ? cell->heightForWidth(cellWidth) : cell->sizeHint().height());
    return height;
}

int AdaptiveGrid::heightForWidth(int width) const
{
    if (m_cells.isEmpty())
        return 0;
    const int columns = columnCount(width);
    // Whole-number division gives what resizeEvent gets by truncating cellWidth(), 202 in the same
    // example, so measuring and placing agree.
    const int cell = (width - (columns - 1) * m_columns.spacing) / columns;
    return m_columns.height(m_cells.size(), width, rowHeight(cell));
}

QSize AdaptiveGrid::sizeHint() const
{
    const int width = 2 * m_columns.minimumColumn + m_columns.spacing;
    return {width, heightForWidth(width)};
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int height = rowHeight(int(m_columns.cellWidth(width())));
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setGeometry(m_columns.cellRect(i, width(), height));
}

} // namespace quillmar::ui

#include "moc_AdaptiveGrid.cpp"
