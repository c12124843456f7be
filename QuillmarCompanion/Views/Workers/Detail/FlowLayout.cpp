/*
 * Measures and places wrapped rows for Qt's layout system. Two static functions do the arithmetic
 * on plain sizes; the QLayout overrides collect the size hints of the items that are not empty,
 * pass them in and account for the margins. Both functions walk the sizes with the same wrap test,
 * so a change to one must be made to the other, or the reported height stops matching the rows.
 */
#include "QuillmarCompanion/Views/Workers/Detail/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::workerviews {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // A QLayout subclass owns its items and must delete them itself; takeAt(0) returns null once
    // the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSizeF FlowLayout::sizeThatFits(const QList<QSizeF>& sizes, std::optional<double> width, double spacing,
                                double lineSpacing)
{
    const double limit = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    double widest = 0;
    for (const QSizeF& size : sizes) {
        // With widths 50, 40 and 30, spacing 8 and limit 100, the second ends at 98 and fits; the
        // third would end at 106 + 30 = 136 and wraps. Without a width the limit is infinite and
        // 136 becomes the width.
        if (x > 0 && x + size.width() > limit) {
            y += rowHeight + lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        // Taken before the spacing is added, so the gap after a row's last item does not count.
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return {width ? *width : widest, y + rowHeight};
}

QList<QPointF> FlowLayout::placements(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing,
                                      double lineSpacing)
{
    QList<QPointF> out;
    out.reserve(sizes.size());
    const double right = bounds.left() + bounds.width();
    double x = bounds.left();
    double y = bounds.top();
    double rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // x starts at the left edge of bounds here, so the first-in-row test compares with that
        // edge instead of 0.
        if (x > bounds.left() && x + size.width() > right) {
            y += rowHeight + lineSpacing;
            x = bounds.left();
            rowHeight = 0;
        }
        out.append({x, y});
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return out;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // From here on the caller owns the item.
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QSizeF> FlowLayout::idealSizes() const
{
    QList<QSizeF> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem* item : m_items) {
        // Empty items, such as hidden widgets, take no room and no spacing; setGeometry() skips
        // the same ones.
        if (item->isEmpty())
            continue;
        sizes.append(QSizeF(item->sizeHint()));
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const double inner = std::max(0, width - margins.left() - margins.right());
    const QSizeF size = sizeThatFits(idealSizes(), inner, m_spacing, m_lineSpacing);
    return int(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QSizeF size = sizeThatFits(idealSizes(), std::nullopt, m_spacing, m_lineSpacing);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))).grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    // The narrowest it can be is its widest item alone on a row; heightForWidth gives the rest.
    const QMargins margins = contentsMargins();
    double widest = 0;
    double tallest = 0;
    for (const QSizeF& size : idealSizes()) {
        widest = std::max(widest, size.width());
        tallest = std::max(tallest, size.height());
    }
    return QSize(int(std::ceil(widest)), int(std::ceil(tallest))).grownBy(margins);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    QList<QSizeF> sizes;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        shown.append(item);
        sizes.append(QSizeF(item->sizeHint()));
    }
    // shown and sizes are filled together and placements() returns one corner per size, so a
    // single index fits all three.
    const QList<QPointF> corners = placements(sizes, QRectF(inner), m_spacing, m_lineSpacing);
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(QRect(corners[i].toPoint(), sizes[i].toSize()));
}

} // namespace quillmar::workerviews

#include "moc_FlowLayout.cpp"
