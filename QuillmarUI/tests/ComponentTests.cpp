// The logo mark, progress capsule, status dot, live indicator and sparkline.

#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Components/QMLogoMark.h"
#include "QuillmarUI/Components/Sparkline.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Components/WheelGuard.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TaskScheduleLine.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectIdle;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// No bus connection is registered under this name, so both are unconnected and no desktop setting
// can reach the environment. Tests set Reduce Motion and contrast themselves.
struct ComponentEnv {
    QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
};

TEST(QMLogoMark, Geometry)
{
    // At a side of 100 the figures read as percentages of the side. The gaps are stored as half
    // angles, hence the doubling: a half gap of 15 degrees makes an opening of 30.
    const QMLogoMark::Geometry g = QMLogoMark::geometry({100, 100});
    EXPECT_DOUBLE_EQ(g.lineWidth, 5.5);
    EXPECT_DOUBLE_EQ(g.outerRadius, 42);
    EXPECT_DOUBLE_EQ(2 * g.outerHalfGapDegrees, 30);
    EXPECT_DOUBLE_EQ(g.innerRadius, 27.5);
    EXPECT_DOUBLE_EQ(2 * g.innerHalfGapDegrees, 44);
    EXPECT_DOUBLE_EQ(g.stemTop, 10.75);
    EXPECT_NEAR(g.stemBottom, 33.44, 1e-9);
    EXPECT_NEAR(2 * g.dotRadius, 14.4, 1e-9);
    // The mark uses the largest centred square: in 200 by 100 the spare 100 is halved, which puts
    // the square at x = 50. A side of zero gives a zero size.
    EXPECT_EQ(QMLogoMark::geometry({200, 100}).square, QRectF(50, 0, 100, 100));
    EXPECT_EQ(QMLogoMark::geometry({100, 200}).square, QRectF(0, 50, 100, 100));
    EXPECT_EQ(QMLogoMark::geometry({0, 100}).side, 0);
}

// Describes the finished mark with its ripple gone. The crossfade is left out because a fade under
// Reduce Motion starts from a mark that is already complete; callers check it themselves where it
// matters.
void expectComplete(const QMLogoMark::State& state)
{
    EXPECT_EQ(state.stemTrim, 1);
    EXPECT_EQ(state.innerTrim, 1);
    EXPECT_EQ(state.outerTrim, 1);
    EXPECT_EQ(state.dotScale, 1);
    EXPECT_EQ(state.dotOpacity, 1);
    EXPECT_EQ(QMLogoMark::rippleOpacity(state), 0);
}

TEST(QMLogoMark, StaticIsCompleteWithNoAnimation)
{
    // A static mark must look the same under either setting, since it has no motion to reduce.
    for (const bool reduceMotion : {false, true}) {
        ComponentEnv env;
        env.environment.setReduceMotion(reduceMotion);
        QMLogoMark mark(env.environment, false, Qt::blue, false);
        mark.resize(18, 18);
        expectComplete(mark.state());
        EXPECT_EQ(mark.state().crossfade, 1);
        mark.show();
        (void)mark.grab();
        expectComplete(mark.state());
        // Not merely stopped: no animation or timer object exists, even after showing and
        // painting.
        EXPECT_TRUE(mark.findChildren<QAbstractAnimation*>().isEmpty());
        EXPECT_TRUE(mark.findChildren<QTimer*>().isEmpty());
    }
}

TEST(QMLogoMark, FullMotionTimeline)
{
    ComponentEnv env;
    QMLogoMark mark(env.environment, true, Qt::blue, false);
    mark.resize(100, 100);
    // Before it is shown, an animated mark waits at its starting values: nothing of the stem drawn
    // and the dot at 0.6 of its size.
    EXPECT_EQ(mark.state().stemTrim, 0);
    EXPECT_EQ(mark.state().dotScale, 0.6);
    mark.show();
    // Showing the mark creates the timeline, so it cannot be fetched any earlier.
    QParallelAnimationGroup* timeline = mark.timeline();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->parent(), &mark);
    ASSERT_NE(mark.rippleTimer(), nullptr);
    EXPECT_EQ(mark.rippleTimer()->interval(), 900);
    EXPECT_TRUE(mark.rippleTimer()->isSingleShot());

    // Paused so that the test sets the time itself; a running timeline would move on between the
    // checks.
    timeline->pause();
    timeline->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(mark.state().stemTrim, 1);
    EXPECT_LT(mark.state().innerTrim, 1);
    // One millisecond before the end the inner arc is still incomplete, which pins its finish to
    // exactly 600. The outer arc ends at 700 and the dot's fade at 820, so the parts overlap
    // instead of following one another.
    timeline->setCurrentTime(599);
    EXPECT_LT(mark.state().innerTrim, 1);
    timeline->setCurrentTime(600);
    EXPECT_DOUBLE_EQ(mark.state().innerTrim, 1);
    EXPECT_LT(mark.state().outerTrim, 1);
    timeline->setCurrentTime(700);
    EXPECT_DOUBLE_EQ(mark.state().outerTrim, 1);
    EXPECT_LT(mark.state().dotOpacity, 1);
    timeline->setCurrentTime(820);
    EXPECT_DOUBLE_EQ(mark.state().dotOpacity, 1);
    // Lets the sequence run on in real time, since the ripple is awaited next.
    timeline->resume();

    // The ripple: from half opacity at 0.9 s to none at 1.8 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mark.state().pulseActive; }, 5000));
    // Available only once the pulse is active, so it is fetched after the wait; then it is paused
    // and stepped by hand like the timeline.
    QVariantAnimation* ripple = mark.rippleAnimation();
    ASSERT_NE(ripple, nullptr);
    EXPECT_EQ(ripple->duration(), 900);
    ripple->pause();
    ripple->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(QMLogoMark::rippleOpacity(mark.state()), 0.5);
    ripple->setCurrentTime(900);
    EXPECT_DOUBLE_EQ(QMLogoMark::rippleOpacity(mark.state()), 0);

    // Hidden and shown again, it does not replay; Reduce Motion afterwards keeps it visible.
    mark.hide();
    expectIdle(&mark);
    mark.show();
    expectComplete(mark.state());
    expectIdle(&mark);
    // Turning the setting on after the entrance must not start the fade, which would make a
    // visible mark vanish and come back.
    env.environment.setReduceMotion(true);
    EXPECT_EQ(mark.state().crossfade, 1);
}

TEST(QMLogoMark, ReduceMotionFadesInComplete)
{
    ComponentEnv env;
    // Has to be set before the mark is shown, as that is when the choice between timeline and fade
    // is made.
    env.environment.setReduceMotion(true);
    QMLogoMark mark(env.environment, true, Qt::blue, false);
    mark.resize(100, 100);
    mark.show();
    // Every part is drawn from the start, and only the overall crossfade goes from 0 to 1, over
    // 200 ms.
    expectComplete(mark.state());
    EXPECT_EQ(mark.timeline(), nullptr);
    EXPECT_EQ(mark.rippleTimer(), nullptr);
    QVariantAnimation* fade = mark.crossfadeAnimation();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 200);
    fade->pause();
    fade->setCurrentTime(0);
    EXPECT_EQ(mark.state().crossfade, 0);
    fade->setCurrentTime(200);
    EXPECT_EQ(mark.state().crossfade, 1);
}

TEST(QMLogoMark, HiddenMidwayEndsComplete)
{
    ComponentEnv env;
    QMLogoMark mark(env.environment, true, Qt::blue, false);
    mark.resize(100, 100);
    mark.show();
    // Hidden straight after showing, with the entrance barely begun: the mark jumps to its final
    // state, so it never reappears half drawn.
    mark.hide();
    expectComplete(mark.state());
    expectIdle(&mark);
}

TEST(QMLogoMark, GrainOnlyOnTheMark)
{
    ComponentEnv env;
    PaletteGuard palette(QMPalette::standard, false);
    // The two marks differ only in the last argument, so any difference between the images comes
    // from the grain.
    QMLogoMark plain(env.environment, false, QColor(40, 80, 200), false);
    QMLogoMark grained(env.environment, false, QColor(40, 80, 200), true);
    plain.resize(100, 100);
    grained.resize(100, 100);
    const QImage plainImage = renderAt(&plain);
    const QImage grainedImage = renderAt(&grained);
    EXPECT_NE(plainImage, grainedImage);
    // Outside the mark both stay clear.
    EXPECT_EQ(qAlpha(grainedImage.pixel(2, 2)), 0);
    // Increased contrast drops the grain entirely: the image must equal the plain one pixel for
    // pixel.
    env.environment.setIncreaseContrast(true);
    EXPECT_EQ(renderAt(&grained), plainImage);
}

TEST(QMLogoMark, Golden)
{
    ComponentEnv env;
    for (const bool dark : {false, true}) {
        // Must come before the mark, because the accent is resolved to a concrete colour when the
        // mark is constructed.
        PaletteGuard palette(QMPalette::standard, dark);
        QMLogoMark mark(env.environment, false, QMColor::accent.resolve(), false);
        mark.resize(100, 100);
        // Two palettes at two pixel ratios make four reference images, such as logo-dark@2x.
        for (const int dpr : {1, 2})
            expectMatchesGolden(renderAt(&mark, dpr), QStringLiteral("logo-%1@%2x")
                                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                                          .arg(dpr));
    }
}

TEST(ProgressCapsule, Texts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round up, so 0.125 (12.5) gives 13% and 0.995 gives 100%. Values outside 0 to 1 are
    // clamped, infinities included, and a NaN counts as 0.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {0.125, "13%"}, {0.124, "12%"}, {0.995, "100%"}, {-0.2, "0%"}, {1.7, "100%"},
        {nan, "0%"},    {inf, "100%"},  {-inf, "0%"},    {0.42, "42%"},
    };
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(ProgressCapsule::percentText(progress), QString::fromLatin1(text)) << text;
    // Unknown progress has no percentage to show, yet assistive technology still gets a phrase.
    EXPECT_EQ(ProgressCapsule::percentText(std::nullopt), std::nullopt);
    EXPECT_EQ(ProgressCapsule::accessibilityValueText(std::nullopt), QStringLiteral("In progress"));
    EXPECT_EQ(ProgressCapsule::accessibilityValueText(0.42), QStringLiteral("42 percent"));
    // The last argument is the smallest width: progress below zero still leaves a fill of 6, and
    // progress above 1 stops at the full 200.
    EXPECT_EQ(ProgressCapsule::fillWidth(-0.2, 200, 6), 6);
    EXPECT_EQ(ProgressCapsule::fillWidth(0.5, 200, 6), 100);
    EXPECT_EQ(ProgressCapsule::fillWidth(1.7, 200, 6), 200);
}

TEST(ProgressCapsule, LayoutAndAccessibility)
{
    ComponentEnv env;
    // Without a label the capsule falls back to a generic accessible name, so that it is never
    // announced unnamed.
    ProgressCapsule unnamed(env.environment, 0.3, std::nullopt, Qt::green);
    EXPECT_EQ(unnamed.accessibleLabel(), QStringLiteral("Progress"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&unnamed);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Progress"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("30 percent"));
    // No children, so a screen reader meets a single progress bar and not its separate parts.
    EXPECT_EQ(accessible->childCount(), 0);

    ProgressCapsule narrow(env.environment, 0.5,
                           QStringLiteral("A very long label that would need far more room than the row has"),
                           Qt::green);
    narrow.resize(120, 16);
    // The label gives way first: at 120 pixels the long text cannot fit, but the bar keeps at
    // least 40.
    EXPECT_GE(narrow.barRect().width(), 40);
    narrow.resize(400, 16);
    EXPECT_LE(narrow.height(), 16) << "one line";
    EXPECT_GE(narrow.barRect().width(), 40);
}

TEST(ProgressCapsule, WidthChanges)
{
    ComponentEnv env;
    ProgressCapsule capsule(env.environment, 0.2, std::nullopt, Qt::green);
    capsule.resize(240, 16);
    capsule.show();
    // The later expectations are fractions of this width, so the capsule must keep its size from
    // here on.
    const double bar = capsule.barRect().width();
    capsule.setProgress(0.6);
    ASSERT_EQ(capsule.widthAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(capsule.widthAnimation()->duration(), 300);
    // Halfway through the 300 ms the fill is midway between 0.2 and 0.6, hence 0.4 of the bar. The
    // half-pixel tolerance allows for the animation, which is not paused.
    capsule.widthAnimation()->setCurrentTime(150);
    EXPECT_NEAR(capsule.currentFillWidth(), 0.4 * bar, 0.5);
    // Hiding ends the animation at its target, so the fill is at 0.6 and does not freeze in
    // between.
    capsule.hide();
    EXPECT_NEAR(capsule.currentFillWidth(), 0.6 * bar, 1e-9);
    expectIdle(&capsule);

    env.environment.setReduceMotion(true);
    capsule.show();
    // With Reduce Motion the new width applies at once and the animation never starts.
    capsule.setProgress(0.9);
    EXPECT_EQ(capsule.widthAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_NEAR(capsule.currentFillWidth(), 0.9 * bar, 1e-9);
}

TEST(ProgressCapsule, Golden)
{
    ComponentEnv env;
    PaletteGuard palette(QMPalette::standard, false);
    QWidget column;
    // An opaque backdrop in the palette's paper colour, so the reference image does not depend on
    // a transparent background.
    column.setAutoFillBackground(true);
    QPalette background = column.palette();
    background.setColor(QPalette::Window, QMColor::paper.resolve());
    column.setPalette(background);
    auto* layout = new QVBoxLayout(&column);
    const QColor tint = QMColor::accent.resolve();
    // Covers an empty, a partial, a full and an indeterminate capsule; the empty optional is the
    // last. Each added widget becomes a child of column, which deletes it.
    for (const std::optional<double>& progress : {std::optional<double>(0.0), std::optional<double>(0.42),
                                                  std::optional<double>(1.0), std::optional<double>()})
        layout->addWidget(new ProgressCapsule(env.environment, progress, QStringLiteral("Context"), tint));
    column.resize(260, 100);
    expectMatchesGolden(renderAt(&column), QStringLiteral("progress-capsules"));
}

TEST(StatusDot, StatusTable)
{
    using Form = StatusDot::Form;
    struct Row {
        WorkerStatus status;
        // Held by reference so that the loop can compare addresses.
        const QMColorToken& token;
        Form form;
        bool mayPulse;
    };
    const Row rows[] = {
        {WorkerStatus::idle, QMColor::mutedFaint, Form::ring, false},
        {WorkerStatus::working, QMColor::positive, Form::disc, false},
        {WorkerStatus::searching, QMColor::info, Form::disc, false},
        {WorkerStatus::deploying, QMColor::positive, Form::disc, false},
        {WorkerStatus::reviewing, QMColor::review, Form::disc, false},
        {WorkerStatus::waitingApproval, QMColor::caution, Form::disc, true},
        {WorkerStatus::waitingClarification, QMColor::caution, Form::disc, true},
        {WorkerStatus::paused, QMColor::muted, Form::halfFilledSymbol, false},
        {WorkerStatus::offline, QMColor::idle, Form::ring, false},
        {WorkerStatus::error, QMColor::negative, Form::disc, true},
    };
    ComponentEnv env;
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.status));
        // Compares identity, not colour: two tokens may resolve to the same shade in one palette
        // and differ in another.
        EXPECT_EQ(&QMColor::status(row.status), &row.token);
        EXPECT_EQ(StatusDot::colour(row.status), row.token.resolve());
        EXPECT_EQ(StatusDot::form(row.status), row.form);
        EXPECT_EQ(StatusDot::mayPulse(row.status), row.mayPulse);
        // Every dot is asked to pulse and shown, so whether it does depends on its status alone:
        // only the two waiting states and the error do.
        StatusDot dot(env.environment, row.status, 10, true);
        dot.show();
        EXPECT_EQ(dot.isPulsing(), row.mayPulse);
    }
    // The three figures fit a sixth of the diameter with a minimum of 1: 12 gives 2, 6 gives 1,
    // and 3 would give 0.5 but is raised to 1.
    EXPECT_EQ(StatusDot::ringWidth(6), 1);
    EXPECT_EQ(StatusDot::ringWidth(3), 1);
    EXPECT_EQ(StatusDot::ringWidth(12), 2);
    // A dot given a bare colour has no status to consult, so it is a disc that may pulse.
    EXPECT_TRUE(StatusDot::mayPulse(QColor(Qt::red)));
    EXPECT_EQ(StatusDot::form(QColor(Qt::red)), StatusDot::Form::disc);
}

TEST(StatusDot, RingStaysInsideAndZeroDrawsNothing)
{
    ComponentEnv env;
    StatusDot ring(env.environment, WorkerStatus::offline, 12, false);
    ring.resize(12, 12);
    // Converted to a fixed format so that the alpha reads the same whatever format the render
    // produced.
    const QImage image = renderAt(&ring).convertToFormat(QImage::Format_ARGB32);
    // The top middle pixel is on the ring and the centre is not: with a diameter of 12 and a ring
    // of 2 the inside stays clear.
    EXPECT_GT(qAlpha(image.pixel(6, 0)), 100) << "the ring reaches the edge";
    EXPECT_EQ(qAlpha(image.pixel(6, 6)), 0) << "and is hollow";

    // A zero diameter is a legal way to have no dot: it takes no room, ignores the request to
    // pulse, and must still survive being painted.
    StatusDot none(env.environment, QColor(Qt::red), 0, true);
    none.show();
    EXPECT_EQ(none.sizeHint(), QSize(0, 0));
    EXPECT_FALSE(none.isPulsing());
    (void)none.grab();
}

TEST(StatusDot, PulseOnlyWhileShownAndMotionOn)
{
    ComponentEnv env;
    StatusDot dot(env.environment, QColor(Qt::red), 8, true);
    // Asking for a pulse is not enough; it starts only when the dot is shown.
    EXPECT_FALSE(dot.isPulsing());
    dot.show();
    ASSERT_TRUE(dot.isPulsing());
    EXPECT_EQ(dot.pulseAnimation()->duration(), 2200);
    // Half of the 2200 ms cycle is the peak, where the phase reaches 1.
    dot.pulseAnimation()->setCurrentTime(1100);
    EXPECT_NEAR(dot.phase(), 1, 1e-9);
    dot.hide();
    expectIdle(&dot);
    // Unlike the logo's entrance, the pulse starts again each time the dot is shown.
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    env.environment.setReduceMotion(true);
    EXPECT_FALSE(dot.isPulsing());
    expectIdle(&dot);

    // The dot is created while Reduce Motion is on and shown after it is off; working still does
    // not pulse, so the status decides here, not the setting.
    StatusDot still(env.environment, WorkerStatus::working, 8, true);
    env.environment.setReduceMotion(false);
    still.show();
    EXPECT_FALSE(still.isPulsing());
}

TEST(StatusDot, Golden)
{
    ComponentEnv env;
    PaletteGuard palette(QMPalette::standard, false);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setSpacing(6);
    // Walks every status, so a new one changes the row and needs a new reference image. Pulsing is
    // off, which keeps the picture the same on each run.
    for (const WorkerStatus status : allCases<WorkerStatus>())
        layout->addWidget(new StatusDot(env.environment, status, 12, false));
    row.resize(row.sizeHint());
    expectMatchesGolden(renderAt(&row, 2), QStringLiteral("status-dots@2x"));
}

TEST(LiveIndicator, LiveAndOffline)
{
    ComponentEnv env;
    LiveIndicator live(env.environment, true);
    live.show();
    EXPECT_EQ(live.text(), QStringLiteral("LIVE"));
    EXPECT_EQ(live.textColour(), QMColor::positive.resolve());
    EXPECT_EQ(live.dot()->diameter(), 7);
    EXPECT_EQ(StatusDot::colour(live.dot()->kind()), QMColor::positive.resolve());
    EXPECT_TRUE(live.dot()->isPulsing());
    // Fetched once and asked again after setLive(false), which shows that the name follows the
    // current state and is not fixed when the interface is created.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&live);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Live, connected to your computer"));
    EXPECT_EQ(accessible->childCount(), 0);

    // One call has to change the text, its colour, the dot's kind and the pulse together; a dot
    // left pulsing beside OFFLINE would contradict it.
    live.setLive(false);
    EXPECT_EQ(live.text(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(live.textColour(), QMColor::inkSecondary.resolve());
    EXPECT_EQ(StatusDot::colour(live.dot()->kind()), QMColor::idle.resolve());
    EXPECT_FALSE(live.dot()->isPulsing());
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Offline"));

    env.environment.setReduceMotion(true);
    LiveIndicator calm(env.environment, true);
    calm.show();
    EXPECT_FALSE(calm.dot()->isPulsing());
    live.hide();
    calm.hide();
    // Runs the deletions that deleteLater() has queued, for all objects of this thread, so the
    // idle checks do not find animations that are only waiting to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectIdle(&live);
    expectIdle(&calm);
}

TEST(Sparkline, Points)
{
    const QSizeF size(66, 20);
    EXPECT_TRUE(Sparkline::points({}, size, 1.5).isEmpty());

    // A single value still gives two points, so there is a line to draw: flat at half of the
    // height of 20, ending 2.4 short of the right edge.
    const QList<QPointF> one = Sparkline::points({4}, size, 1.5);
    ASSERT_EQ(one.size(), 2);
    EXPECT_EQ(one[0].y(), 10);
    EXPECT_EQ(one[1].y(), 10);
    EXPECT_DOUBLE_EQ(one[1].x(), 66 - 2.4);

    // The inset of 2.4 applies on every side. The lower value sits at 20 - 2.4 = 17.6 and the
    // higher at 2.4, because y grows downwards.
    const QList<QPointF> two = Sparkline::points({0, 10}, size, 1.5);
    ASSERT_EQ(two.size(), 2);
    EXPECT_NEAR(two[0].x(), 2.4, 1e-12);
    EXPECT_NEAR(two[0].y(), 17.6, 1e-12);
    EXPECT_NEAR(two[1].x(), 63.6, 1e-12);
    EXPECT_NEAR(two[1].y(), 2.4, 1e-12);

    // Equal values have no range to scale by; they lie on the middle line instead of dividing by
    // zero.
    for (const QPointF& point : Sparkline::points({3, 3, 3, 3}, size, 1.5))
        EXPECT_EQ(point.y(), 10);

    // Smoothing may bend the line between points, but it must end on the last one.
    const QPainterPath path = Sparkline::smoothPath(Sparkline::points({1, 5, 2}, size, 1));
    EXPECT_EQ(path.currentPosition(), Sparkline::points({1, 5, 2}, size, 1).back());
}

TEST(Sparkline, DrawsNothingWithoutValuesButKeepsItsSize)
{
    // An empty sparkline keeps its 66 by 20, so a layout does not shift when values arrive, and it
    // is reported as invisible to assistive technology.
    Sparkline empty({}, Qt::blue, 1.5);
    EXPECT_EQ(empty.size(), QSize(66, 20));
    EXPECT_EQ(empty.focusPolicy(), Qt::NoFocus);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&empty);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
    const QImage image = renderAt(&empty).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);

    Sparkline one({7}, Qt::blue, 1.5);
    const QImage flat = renderAt(&one).convertToFormat(QImage::Format_ARGB32);
    // The last point lies at x = 63.6 and y = 10, so this pixel is inside the end dot.
    EXPECT_GT(qAlpha(flat.pixel(63, 10)), 200) << "the end dot at the right";
}

// The wheel over a drop-down in a scrolled page scrolls the page and leaves the value; once
// the drop-down has the focus the wheel is its own.
TEST(WheelGuard, TheWheelOverADropDownWithoutFocusScrollsThePage)
{
    WheelGuard guard;
    // Installed on the application, the filter sees events before the widget they are meant for,
    // and it is in place before the drop-down exists.
    qApp->installEventFilter(&guard);
    QScrollArea area;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    column->addWidget(combo);
    // Makes the page far taller than the 200-pixel area, so there is something to scroll.
    column->addSpacing(3000);
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // A QComboBox normally starts with Qt::WheelFocus, where turning the wheel would itself give
    // it the focus and let the next turn change its value.
    EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus) << "a wheel gives it no focus";

    // Sends one notch downwards (120 units) to the middle of the drop-down. sendEvent delivers it
    // directly and still passes through the application's filters.
    const auto turn = [&] {
        const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
        QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    };
    // The focus is moved away explicitly, because the drop-down could have received it when the
    // window opened.
    area.setFocus();
    ASSERT_FALSE(combo->hasFocus());
    turn();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);

    combo->setFocus();
    // Focus arrives only once the window is active, so the test waits for it before turning the
    // wheel again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->hasFocus(); }, 2000));
    turn();
    // The same turn now selects the next entry, so the guard steps aside for a focused drop-down.
    EXPECT_EQ(combo->currentIndex(), 1);
    qApp->removeEventFilter(&guard);
}

TEST(TaskScheduleLine, DrawsThePhraseAndTheNoteOrNothing)
{
    ComponentEnv env;
    // A schedule with neither a recurrence nor a time yields no phrase and builds no text child.
    const TaskScheduleLine absent{TaskSchedule{}};
    EXPECT_EQ(absent.phrase(), std::nullopt);
    EXPECT_EQ(absent.sizeHint().width() <= 0 || absent.isHidden(), true);
    EXPECT_TRUE(absent.findChildren<TextRuns*>().isEmpty());

    TaskSchedule daily;
    daily.recurrence = ScheduleSpec::daily(9, 0);
    TaskScheduleLine line(daily);
    line.show();
    ASSERT_TRUE(line.phrase());
    // Only the opening is fixed here; the way the time is written is left open.
    EXPECT_TRUE(line.phrase()->startsWith(QStringLiteral("Every day ")));
    const QList<SymbolMark*> marks = line.findChildren<SymbolMark*>();
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0]->symbol(), QStringLiteral("repeat"));
    const QList<TextRuns*> texts = line.findChildren<TextRuns*>();
    ASSERT_EQ(texts.size(), 1);
    // Phrase and note form one text run joined by a middle dot, and the accessible name repeats
    // the whole, so the note is announced as well.
    EXPECT_EQ(texts[0]->text(), *line.phrase() + QStringLiteral(" \u00b7 runs when this computer is awake"));
    EXPECT_EQ(line.accessibleName(), *line.phrase() + QStringLiteral(" \u00b7 runs when this computer is awake"));

    TaskSchedule oneOff;
    // Setting a single instant instead of a recurrence swaps the repeat symbol for the calendar.
    oneOff.at = Date::fromUnixSeconds(1'741'680'000);
    const TaskScheduleLine once(oneOff);
    ASSERT_EQ(once.findChildren<SymbolMark*>().size(), 1);
    EXPECT_EQ(once.findChildren<SymbolMark*>()[0]->symbol(), QStringLiteral("calendar"));
}

} // namespace
} // namespace quillmar::ui::tests
