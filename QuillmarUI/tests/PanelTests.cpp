// The panels' card and verb tile.

#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/VerbCard.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {


// Drives the verb tile and the panel card as real widgets and checks size, input, motion and
// pixels. Each test first builds a QMEnvironment on two D-Bus connections named "none" and passes
// it to the cards by name, so the environment, declared first, outlives them. Changes made through
// the environment, such as reduced motion, reach a card that already exists. The two captions are
// the short and long extremes: one fits the 140 pixel tile, the other forces it to grow.
const QString kShortCaption = QStringLiteral("Launch a job.");
const QString kLongCaption = QStringLiteral(
    "Name an agent, point it at a folder, hand it the first task, then watch it work through the whole "
    "list while you do something else; it asks before it touches anything that matters.");

TEST(VerbCard, HeightFollowsTheCaption)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    VerbCard oneLine(environment, QStringLiteral("play.circle"), QStringLiteral("Run a Solution job"), kShortCaption,
                     {});
    EXPECT_EQ(oneLine.heightForWidth(240), 140);
    VerbCard longOne(environment, QStringLiteral("plus.bubble"), QStringLiteral("New session"), kLongCaption, {});
    // Kept for the next comparison: at 180 pixels the same caption wraps into more lines than at
    // 240, so the height has to rise again.
    const int tall = longOne.heightForWidth(240);
    EXPECT_GT(tall, 140);
    EXPECT_GT(longOne.heightForWidth(180), tall);

    // In a layout the tile takes the height its caption needs.
    QWidget column;
    // The column owns the layout and, once added, the tile, so neither is deleted by hand.
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tile = new VerbCard(environment, QStringLiteral("plus.bubble"), QStringLiteral("New session"),
                              kLongCaption, {});
    layout->addWidget(tile);
    // Takes up what is left of the 600 pixels, so the tile is not stretched and its height can be
    // compared with heightForWidth.
    layout->addStretch();
    column.resize(240, 600);
    column.show();
    EXPECT_EQ(tile->height(), tile->heightForWidth(tile->width()));
}

TEST(VerbCard, RunsItsActionOncePerPress)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    environment.setAnimationScale(0);
    // Declared before the tile because the action holds a reference to it. The count is read
    // straight after each event, so the action has to run before the event call returns.
    int runs = 0;
    VerbCard tile(environment, QStringLiteral("calendar"), QStringLiteral("Schedule work"), kShortCaption,
                  [&runs] { ++runs; });
    tile.resize(240, 140);
    tile.show();
    tile.activateWindow();
    // Focus only takes effect in an active window, so the test stops here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tile));
    tile.setFocus();
    QTest::keyClick(&tile, Qt::Key_Space);
    EXPECT_EQ(runs, 1);
    QTest::keyClick(&tile, Qt::Key_Return);
    EXPECT_EQ(runs, 2);
    QTest::keyClick(&tile, Qt::Key_Enter);
    EXPECT_EQ(runs, 3);
    QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(120, 70));
    EXPECT_EQ(runs, 4);
    // Outside the rounded corner nothing happens.
    QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(runs, 4);

    // A click takes focus without the ring; Tab brings the ring.
    EXPECT_FALSE(tile.showsFocusRing());
    // Setting focus on a widget that already has it does nothing, so focus is dropped first to let
    // the Tab reason arrive.
    tile.clearFocus();
    tile.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(tile.showsFocusRing());

    EXPECT_EQ(tile.accessibleName(), QStringLiteral("Schedule work, ") + kShortCaption);
    quillmar::tests::expectAccessibleControls(&tile);
    EXPECT_EQ(quillmar::tests::tabOrder(&tile), QList<QWidget*>{&tile});
}

TEST(VerbCard, LiftsOnHoverUnlessReduceMotion)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    VerbCard tile(environment, QStringLiteral("calendar"), QStringLiteral("Schedule work"), kShortCaption, {});
    tile.resize(240, 140);
    tile.show();
    tile.setHovering(true);
    ASSERT_EQ(tile.liftAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(tile.liftAnimation()->duration(), 180);
    // Jumps to the end of the 180 ms run instead of waiting, which makes the full lift of 2
    // readable at once.
    tile.liftAnimation()->setCurrentTime(180);
    EXPECT_DOUBLE_EQ(tile.lift(), 2);
    tile.setHovering(false);
    // No time is advanced after the hover ends, so hiding itself has to bring the lift back to 0
    // and leave nothing running.
    tile.hide();
    EXPECT_DOUBLE_EQ(tile.lift(), 0);
    quillmar::tests::expectIdle(&tile);

    environment.setReduceMotion(true);
    tile.show();
    // With reduced motion the hover is still recorded, but the lift stays at 0 and a press leaves
    // the scale at 1.
    tile.setHovering(true);
    EXPECT_TRUE(tile.isHovering());
    EXPECT_DOUBLE_EQ(tile.lift(), 0);
    tile.pressable()->setPressed(true);
    EXPECT_DOUBLE_EQ(tile.pressable()->scale(), 1);
}

TEST(VerbCard, Golden)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    environment.setReduceTransparency(true);
    PaletteGuard palette(QMPalette::standard, false);
    VerbCard tile(environment, QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("Browse Solutions"),
                  QStringLiteral("See what this Mac knows how to do, and install more."), {});
    // The height comes from the tile's own answer for 220 pixels, so a change in caption wrapping
    // also changes the size of the image compared.
    tile.resize(220, tile.heightForWidth(220));
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&tile, 1), QStringLiteral("verb-card"));
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&tile, 2), QStringLiteral("verb-card@2x"));
}

TEST(PanelCard, TintInsideTheCard)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    PaletteGuard palette(QMPalette::standard, false);
    PanelCard plain(environment);
    PanelCard tinted(environment, QColor(0, 0, 255));
    for (PanelCard* card : {&plain, &tinted}) {
        auto* content = new QWidget;
        // With the content fixed at 120 by 80, the size check below shows that the card adds no
        // margin of its own.
        content->setFixedSize(120, 80);
        card->setContent(content);
        card->adjustSize();
    }
    EXPECT_EQ(plain.size(), QSize(120, 80));
    const QImage plainImage = quillmar::tests::renderAt(&plain).convertToFormat(QImage::Format_ARGB32);
    const QImage tintedImage = quillmar::tests::renderAt(&tinted).convertToFormat(QImage::Format_ARGB32);
    // Paper under its grain.
    const QRgb paper = QMColor::paper.resolve().rgba();
    // Compares grey levels only and allows 16 of 255 either way, because the grain shifts single
    // pixels around the paper colour.
    EXPECT_LE(std::abs(qGray(plainImage.pixel(60, 40)) - qGray(paper)), 16);
    // The opaque tint has to hide paper and grain completely, hence an exact match here, while the
    // transparent corner pixel shows that it is clipped to the card's rounding.
    EXPECT_EQ(tintedImage.pixel(60, 40), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(tintedImage.pixel(0, 0)), 0);
}

} // namespace
} // namespace quillmar::ui::tests
