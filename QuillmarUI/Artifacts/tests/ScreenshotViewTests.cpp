// The screenshot tile and viewer: sizes, the shimmer, undecodable bytes, and the viewer's
// zoom, pan, dismissal and caption driven through its gestures and real input events.
#include "QuillmarUI/Artifacts/ScreenshotViews.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QHBoxLayout>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using Semantic = QMHaptics::Semantic;

QByteArray pngOf(QSize size)
{
    // A real encoded picture of the wanted size, so the views go through their normal decoding.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(ScreenshotThumbnail, HeightsBandsAndLabels)
{
    // Height is three quarters of the width, rounded to the nearest whole number: 150 gives 112.5
    // and so 113, 101 gives 75.75 and so 76.
    for (const auto& [width, height] : {std::pair{160.0, 120}, {150.0, 113}, {101.0, 76}})
        EXPECT_EQ(ScreenshotThumbnail::heightForTileWidth(width), height) << width;
    // The band is half the tile's width but at least 48: half of 80 would be 40.
    EXPECT_EQ(ScreenshotThumbnail::bandWidth(80), 48);
    EXPECT_EQ(ScreenshotThumbnail::bandWidth(200), 100);
    // Both ends fit an offset of phase times one and a half widths: 1.5 times 200 is 300.
    EXPECT_EQ(ScreenshotThumbnail::bandOffset(200, -1), -300);
    EXPECT_EQ(ScreenshotThumbnail::bandOffset(200, 1), 300);

    Env env;
    PaletteGuard palette(QMPalette::standard, false);
    // In the last case the bytes arrived but aren't a picture: the label stays that of a loaded
    // screenshot while the tile shows it as unavailable.
    const struct {
        ScreenshotLoadState state;
        const char* label;
        bool unavailable;
    } cases[] = {
        {ScreenshotLoadState::loading(), "Screenshot loading", false},
        {ScreenshotLoadState::failed(), "Screenshot unavailable", true},
        {ScreenshotLoadState::loaded(pngOf({64, 48})), "Screenshot, double-tap to enlarge", false},
        {ScreenshotLoadState::loaded("not an image"), "Screenshot, double-tap to enlarge", true},
    };
    for (const auto& c : cases) {
        ScreenshotThumbnail tile(env.environment, c.state, 160);
        EXPECT_EQ(tile.size(), QSize(160, 120));
        EXPECT_EQ(tile.accessibleName(), QLatin1String(c.label));
        EXPECT_EQ(tile.showsUnavailable(), c.unavailable) << c.label;
        (void)quillmar::tests::renderAt(&tile);
    }
    // Two loaded states are equal only if their bytes are.
    EXPECT_NE(ScreenshotLoadState::loaded("a"), ScreenshotLoadState::loaded("b"));
    EXPECT_EQ(ScreenshotLoadState::loaded("a"), ScreenshotLoadState::loaded("a"));
}

TEST(ScreenshotThumbnail, TheShimmerSweepsOnTheClockUnlessMotionIsReduced)
{
    Env env;
    ScreenshotThumbnail tile(env.environment, ScreenshotLoadState::loading(), 200);
    tile.show();
    ASSERT_TRUE(tile.shimmerRunning());
    EXPECT_DOUBLE_EQ(tile.shimmerPhase(), -1);
    // A sweep takes the phase from -1 to 1 in 1.2 seconds, so 0.6 is the middle.
    env.clock.advanceSeconds(0.6);
    EXPECT_NEAR(tile.shimmerPhase(), 0, 1e-9);
    // Now 1.5 seconds in, 0.3 into the second sweep: a quarter of the way from -1 to 1 is -0.5.
    env.clock.advanceSeconds(0.9);
    EXPECT_NEAR(tile.shimmerPhase(), -0.5, 1e-9);
    tile.setState(ScreenshotLoadState::failed());
    EXPECT_FALSE(tile.shimmerRunning());
    tile.setState(ScreenshotLoadState::loading());
    // Loading again starts a new sweep instead of going on from the old phase.
    EXPECT_DOUBLE_EQ(tile.shimmerPhase(), -1);

    // The setting reaches a tile that is already running: the sweep stops, and the clock no longer
    // moves the phase.
    env.environment.setReduceMotion(true);
    EXPECT_FALSE(tile.shimmerRunning());
    env.clock.advanceSeconds(0.3);
    EXPECT_DOUBLE_EQ(tile.shimmerPhase(), -1);
}

TEST(ScreenshotThumbnail, Golden)
{
    Env env;
    // Holds the shimmer still, so the picture is the same on each run.
    env.environment.setReduceMotion(true);
    PaletteGuard palette(QMPalette::standard, false);
    QWidget row;
    fillWithCanvas(row);
    auto* layout = new QHBoxLayout(&row);
    layout->addWidget(new ScreenshotThumbnail(env.environment, ScreenshotLoadState::loading(), 120, &row));
    layout->addWidget(new ScreenshotThumbnail(env.environment, ScreenshotLoadState::failed(), 120, &row));
    // Twice as wide as high, so it doesn't have the tile's 4:3 shape and the golden image also
    // records how it is fitted.
    layout->addWidget(new ScreenshotThumbnail(env.environment, ScreenshotLoadState::loaded(pngOf({200, 100})), 120, &row));
    // The row is never shown, so nothing else would give it the size its layout asks for.
    row.resize(row.sizeHint());
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&row), QStringLiteral("screenshot-thumbnails"));
}

// Each test gets a new viewer and count. The environment and the count are declared before the
// viewer, since it is built with the one and its callback changes the other.
class Viewer : public ::testing::Test {
protected:
    Env env;
    int dismissed = 0;
    ScreenshotViewer viewer{env.environment, pngOf({800, 600}), QStringLiteral("Builder"), std::nullopt,
                            [this] { ++dismissed; }};

    void SetUp() override
    {
        // With a scale of 0 animated changes land at once, so the tests can read end values
        // without waiting.
        env.environment.setAnimationScale(0);
        // The picture has the same 4:3 shape as the viewer, so at scale 1 it fills it; the pan
        // limits below follow from that.
        viewer.resize(400, 300);
    }
};

TEST_F(Viewer, PinchRubberBandsAndSettles)
{
    const struct {
        double magnification;
        double during;
        double settled;
    } cases[] = {{0.5, 0.825, 1}, {5, 4.35, 4}, {2, 2, 2}};
    // Outside 1 to 4 the scale follows the pinch at 0.35 of the excess: 1 - 0.5 x 0.35 is 0.825,
    // and 4 + 1 x 0.35 is 4.35. Letting go brings it back to the nearer limit, while 2 stays as it
    // is.
    for (const auto& c : cases) {
        ScreenshotViewer fresh(env.environment, pngOf({80, 60}), QStringLiteral("W"), std::nullopt, [] {});
        fresh.resize(400, 300);
        fresh.pinchChanged(c.magnification);
        EXPECT_DOUBLE_EQ(fresh.scale(), c.during) << c.magnification;
        fresh.pinchEnded();
        EXPECT_DOUBLE_EQ(fresh.scale(), c.settled);
        // The settled scale is what the next pinch starts from.
        EXPECT_DOUBLE_EQ(fresh.lastScale(), c.settled);
        EXPECT_EQ(fresh.offset(), QPointF());
    }
}

TEST_F(Viewer, DragDismissesPastTheThresholdOnlyWhenNotZoomed)
{
    // The controls fade in step with the drag and are gone at 140: 70 is half way. The backdrop
    // fades more slowly.
    viewer.dragChanged({0, 70});
    EXPECT_DOUBLE_EQ(viewer.chromeOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(viewer.backdropOpacity(), 0.85);
    viewer.dragChanged({0, 140});
    EXPECT_DOUBLE_EQ(viewer.chromeOpacity(), 0);
    // Exactly 140 doesn't dismiss; it takes more, as 141 does below.
    viewer.dragEnded({0, 140});
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(viewer.dismissDrag(), 0);
    viewer.dragChanged({0, -100});
    // An upward drag moves the picture by a quarter of the distance and can't dismiss.
    EXPECT_DOUBLE_EQ(viewer.dismissDrag(), -25);
    viewer.dragEnded({0, -100});
    EXPECT_EQ(viewer.dismissDrag(), 0);

    // Just above 1 counts as not zoomed.
    viewer.pinchChanged(1.005);
    viewer.pinchEnded();
    viewer.dragChanged({0, 141});
    EXPECT_DOUBLE_EQ(viewer.dismissDrag(), 141);
    viewer.dragEnded({0, 141});
    EXPECT_EQ(dismissed, 1);
    // The drag is left at 800, well beyond the viewer's height of 300, instead of returning to 0.
    EXPECT_EQ(viewer.dismissDrag(), 800);
    EXPECT_TRUE(env.played(Semantic::switchEvent));
}

TEST_F(Viewer, ZoomedPanIsBoundedWithARubberBand)
{
    viewer.pinchChanged(2);
    viewer.pinchEnded();
    // The picture may move by half of what sticks out: at scale 2 it is 800 by 600 in a view of
    // 400 by 300, so 200 and 150 each way.
    EXPECT_EQ(viewer.panBounds(2), QSizeF(200, 150));
    viewer.dragChanged({260, 0});
    // Past the limit the drag counts for 0.35: 200 + 60 x 0.35 is 221. On release it returns to
    // 200.
    EXPECT_DOUBLE_EQ(viewer.offset().x(), 221);
    EXPECT_EQ(viewer.dismissDrag(), 0);
    viewer.dragEnded({260, 0});
    EXPECT_EQ(viewer.offset(), QPointF(200, 0));
    // A drag starts from the last settled offset: 200 - 500 is -300, held at -200, and -400 is
    // held at -150.
    viewer.dragChanged({-500, -400});
    viewer.dragEnded({-500, -400});
    EXPECT_EQ(viewer.offset(), QPointF(-200, -150));
    EXPECT_EQ(viewer.lastOffset(), viewer.offset());
}

TEST_F(Viewer, DoubleClickZoomsAboutTheCentreAndBack)
{
    // Clicked near a corner on purpose: the offset stays zero, so the zoom is about the centre and
    // not the pointer.
    QTest::mouseDClick(&viewer, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_DOUBLE_EQ(viewer.scale(), 2.5);
    EXPECT_EQ(viewer.offset(), QPointF());
    // Moves the zoomed picture first, so that the way back has an offset to clear.
    viewer.dragChanged({30, 30});
    viewer.dragEnded({30, 30});
    viewer.doubleTap();
    EXPECT_DOUBLE_EQ(viewer.scale(), 1);
    EXPECT_EQ(viewer.offset(), QPointF());
    EXPECT_DOUBLE_EQ(viewer.lastScale(), 1);
    // The first round zooms in and the second out. The animation is recorded with its usual length
    // even though the scale of 0 makes it land at once.
    for (const bool reduce : {false, true}) {
        env.environment.setReduceMotion(reduce);
        viewer.doubleTap();
        ASSERT_TRUE(viewer.lastAnimation());
        EXPECT_EQ(viewer.lastAnimation()->seconds, QMMotion::settle(reduce).seconds);
    }
}

TEST_F(Viewer, RealInputDrivesTheGestures)
{
    viewer.show();
    // The desktop's zoom gesture: twice ×1.5 gives 2.25.
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    const QPointF at(200, 150);
    QNativeGestureEvent begin(Qt::BeginNativeGesture, device, 2, at, at, at, 0, QPointF());
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, device, 2, at, at, at, 0.5, QPointF());
    QNativeGestureEvent end(Qt::EndNativeGesture, device, 2, at, at, at, 0, QPointF());
    QCoreApplication::sendEvent(&viewer, &begin);
    QCoreApplication::sendEvent(&viewer, &zoom);
    QCoreApplication::sendEvent(&viewer, &zoom);
    EXPECT_DOUBLE_EQ(viewer.scale(), 2.25);
    // The end of the gesture is what stores the scale for the next one.
    QCoreApplication::sendEvent(&viewer, &end);
    EXPECT_DOUBLE_EQ(viewer.lastScale(), 2.25);
    // A double tap at any zoom, here 2.25, goes back to 1 rather than on to 2.5.
    viewer.doubleTap();
    EXPECT_DOUBLE_EQ(viewer.scale(), 1);

    // Ctrl with the wheel: one step in is a pinch of 1.25; without Ctrl nothing zooms.
    QWheelEvent step(at, viewer.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                     Qt::NoScrollPhase, false);
    // An angle of 120 is one notch of an ordinary wheel.
    QCoreApplication::sendEvent(&viewer, &step);
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.25);
    QWheelEvent plain(at, viewer.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&viewer, &plain);
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.25);
    // Back to scale 1, since a drag on a zoomed picture pans instead of dismissing.
    viewer.doubleTap();

    // A mouse drag down past the threshold dismisses.
    QTest::mousePress(&viewer, Qt::LeftButton, {}, QPoint(200, 50));
    QTest::mouseMove(&viewer, QPoint(200, 120));
    EXPECT_DOUBLE_EQ(viewer.dismissDrag(), 70);
    // The release point counts as well: from 50 to 200 is 150, over the threshold, while the last
    // move had reached just 70.
    QTest::mouseRelease(&viewer, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(dismissed, 1);
}

TEST_F(Viewer, CaptionAndUndecodableBytes)
{
    EXPECT_EQ(viewer.caption(), QStringLiteral("Builder"));
    ScreenshotViewer dated(env.environment, pngOf({8, 6}), QStringLiteral("Builder"), kNow, [] {});
    EXPECT_TRUE(dated.caption().startsWith(QStringLiteral("Builder\n")));
    // The name and line break take 8 characters, so more than 10 means that a time follows; its
    // wording isn't fixed here.
    EXPECT_GT(dated.caption().size(), 10);

    int closed = 0;
    // Begins like a PNG but holds no picture.
    ScreenshotViewer broken(env.environment, QByteArray("\x89PNG broken"), QStringLiteral("W"), std::nullopt,
                            [&closed] { ++closed; });
    broken.resize(400, 300);
    EXPECT_FALSE(broken.decodes());
    QTest::mouseDClick(&broken, Qt::LeftButton, {}, QPoint(200, 150));
    // With nothing to enlarge, a double click leaves the scale alone.
    EXPECT_DOUBLE_EQ(broken.scale(), 1);
    (void)quillmar::tests::renderAt(&broken);
    // Closing must work without a picture too, or the viewer could not be left this way.
    broken.closeButton()->click();
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace quillmar::ui::tests
