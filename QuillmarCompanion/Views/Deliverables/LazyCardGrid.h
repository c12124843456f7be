#pragma once
// The card grid of the deliverables panels: `count` cells in as many columns of at least
// `minimumColumn` as fit, `spacing` apart both ways, every row as high as a card of the cell's
// width (`DeliverableCard::heightAt`), so the grid's height is known before any card exists. A
// card is made (by `make`, for its index) only once its row comes within sight: the part of the
// grid that the window and every scroll area above it let through, widened by one row on each
// side; a card once made stays. Cells keep their index order, on screen and for Tab. Main
// thread only.

#include "QuillmarUI/Launch/AdaptiveGrid.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace quillmar::deliverablesviews {

class DeliverableCard;

class LazyCardGrid final : public QWidget {
    Q_OBJECT
public:
    using Make = std::function<DeliverableCard*(qsizetype index)>;

    LazyCardGrid(qsizetype count, Make make, int minimumColumn, int spacing, QWidget* parent = nullptr);

    [[nodiscard]] qsizetype count() const { return m_cells.size(); }
    // The card at `index`, or none while it is not made.
    [[nodiscard]] DeliverableCard* cardAt(qsizetype index) const { return m_cells.value(index); }
    // The cards made so far, in index order.
    [[nodiscard]] QList<DeliverableCard*> madeCards() const;
    [[nodiscard]] int columnCount(int width) const;
    // Where the cell at `index` lies at the current width.
    [[nodiscard]] QRect cellRect(qsizetype index) const;
    // The part of the grid within sight now (empty while hidden).
    [[nodiscard]] QRect sight() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] int rowHeight(int width) const;
    void watchAncestors();
    void place(qsizetype index);
    void makeWithinSight();
    void chainFocus();

    Make m_make;
    ui::GridColumns m_columns;
    QList<DeliverableCard*> m_cells;
    QList<QPointer<QWidget>> m_watched;
    bool m_making = false;
};

} // namespace quillmar::deliverablesviews
