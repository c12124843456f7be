#include "QuillmarUI/Launch/AdaptiveGrid.h"

#include <cmath>

namespace quillmar::ui {

AdaptiveGrid::AdaptiveGrid(int minimumColumn, int spacing, QWidget* parent)
    : QWidget(parent), m_minimumColumn(minimumColumn), m_spacing(spacing)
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
    return std::max(1, (width + m_spacing) / (m_minimumColumn + m_spacing));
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
    const int rows = int((m_cells.size() + columns - 1) / columns);
    const int cell = (width - (columns - 1) * m_spacing) / columns;
    return rows * rowHeight(cell) + (rows - 1) * m_spacing;
}

QSize AdaptiveGrid::sizeHint() const
{
    const int width = 2 * m_minimumColumn + m_spacing;
    return {width, heightForWidth(width)};
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int columns = columnCount(width());
    const double cell = (width() - (columns - 1) * m_spacing) / double(columns);
    const int height = rowHeight(int(cell));
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        const int row = int(i / columns);
        const int column = int(i % columns);
        const int left = int(std::round(column * (cell + m_spacing)));
        const int right = int(std::round(column * (cell + m_spacing) + cell));
        m_cells[i]->setGeometry(left, row * (height + m_spacing), right - left, height);
    }
}

} // namespace quillmar::ui

#include "moc_AdaptiveGrid.cpp"
