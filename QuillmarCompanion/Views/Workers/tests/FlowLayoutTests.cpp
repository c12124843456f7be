/*
 * Checks one wrap rule three ways: as plain arithmetic on child sizes, through a layout on real
 * widgets, and in the chip strip that uses it. The table gives the same sizes to the measuring and
 * the placing function, so both have to break rows at the same child. The widget test then asks
 * for a height, lays out in it and compares the lowest edge.
 */
#include "QuillmarCompanion/Views/Workers/Detail/FlowChips.h"
#include "QuillmarCompanion/Views/Workers/Detail/FlowLayout.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QWidget>

#include <cmath>

#include <optional>

namespace quillmar::workerviews::tests {
namespace {

// No width means an unlimited row. With a width, reported repeats it even if the children fill
// less or stick out.
struct FlowCase {
    const char* name;
    QList<QSizeF> sizes;
    std::optional<double> width;
    QSizeF reported;
    QList<QPointF> placed;
};

TEST(FlowLayout, MeasuresAndPlacesWithOneWrapRule)
{
    // With gaps of 8, 46 + 8 + 46 is 100 and fits, while 46 + 8 + 47 is 101 and wraps to y = 10 +
    // 8 = 18.
    const QList<FlowCase> cases = {
        {"no children, no width", {}, std::nullopt, {0, 0}, {}},
        {"no children, a width", {}, 120, {120, 0}, {}},
        {"no width keeps one row, no trailing gap", {{30, 10}, {40, 14}, {20, 12}}, std::nullopt, {106, 14},
         {{0, 0}, {38, 0}, {86, 0}}},
        {"width 0 gives each child a row", {{30, 10}, {40, 14}}, 0, {0, 32}, {{0, 0}, {0, 18}}},
        {"a child wider than the row overhangs and the next wraps", {{200, 10}, {20, 10}}, 100, {100, 28},
         {{0, 0}, {0, 18}}},
        {"exact fit stays on one row", {{46, 10}, {46, 10}}, 100, {100, 10}, {{0, 0}, {54, 0}}},
        {"one point more wraps", {{46, 10}, {47, 10}}, 100, {100, 28}, {{0, 0}, {0, 18}}},
        {"rows as tall as their tallest child, top-aligned", {{40, 10}, {40, 24}, {40, 6}, {10, 8}}, 90, {90, 40},
         {{0, 0}, {48, 0}, {0, 32}, {48, 32}}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowLayout::sizeThatFits(c.sizes, c.width, 8, 8), c.reported);
        // An origin away from zero shows that placements start at the corner of the bounds. 1e9
        // serves as the unlimited width, since a rectangle needs a number.
        const QRectF bounds(5, 7, c.width.value_or(1e9), 1000);
        QList<QPointF> expected;
        for (const QPointF& point : c.placed)
            expected.append(point + QPointF(5, 7));
        EXPECT_EQ(FlowLayout::placements(c.sizes, bounds, 8, 8), expected);
    }
}

class FixedBox final : public QWidget {
public:
    explicit FixedBox(QSize size) : m_size(size) {}
    [[nodiscard]] QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

TEST(FlowLayout, HeightForWidthIsThePlacedHeight)
{
    QWidget host;
    auto* flow = new FlowLayout(8, 8, &host);
    for (const QSize size : {QSize(50, 20), QSize(70, 16), QSize(30, 22), QSize(90, 18), QSize(10, 10)})
        flow->addWidget(new FixedBox(size));
    // At 130 the rows are 50 + 8 + 70, 30 + 8 + 90 and 10 wide, so the height is 20 + 8 + 22 + 8 +
    // 10 = 68.
    for (const int width : {0, 60, 130, 160, 400}) {
        SCOPED_TRACE(width);
        const int height = flow->heightForWidth(width);
        flow->setGeometry(QRect(0, 0, width, height));
        int bottom = 0;
        for (int i = 0; i < flow->count(); ++i) {
            const QRect placed = flow->itemAt(i)->geometry();
            EXPECT_EQ(placed.size(), flow->itemAt(i)->sizeHint());
            // QRect::bottom() is one less than top plus height, hence the 1.
            bottom = std::max(bottom, placed.bottom() + 1);
        }
        EXPECT_EQ(bottom, height);
    }
}

TEST(FlowChips, OneChipPerTextInOrderOnOneLine)
{
    const FlowChips chips({QStringLiteral("approvals"), QStringLiteral("con\ntext"), QStringLiteral("<b>tools</b>")});
    QStringList texts;
    for (const FlowChip* chip : chips.chips()) {
        texts.append(chip->text());
        EXPECT_EQ(chip->sizeHint().height(),
                  int(std::ceil(QFontMetricsF(chip->font()).height())) + 2 * FlowChip::kVerticalPadding);
    }
    // A line break becomes a space and markup stays literal text; the height check above holds
    // each chip to one line.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("approvals"), QStringLiteral("con text"), QStringLiteral("<b>tools</b>")}));
    EXPECT_EQ(chips.flow()->itemSpacing(), 8);
    EXPECT_EQ(chips.flow()->lineSpacing(), 8);
}

} // namespace
} // namespace quillmar::workerviews::tests
