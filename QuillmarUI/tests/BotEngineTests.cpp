// The character's engine against its rules: what each change records, how the blends run, and
// what a frame draws of a pose.

#include "QuillmarUI/Character/BotEngine.h"

#include "QuillmarUI/Character/BotFramePainter.h"
#include "QuillmarUI/Character/EyePose.h"
#include "QuillmarUI/Character/PindleDecor.h"
#include "QuillmarUI/Character/PindleEyeFit.h"
#include "QuillmarUI/Character/PindleSkins.h"

#include "CharacterTolerances.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

namespace quillmar::ui::character::tests {
namespace {

using ShapeId = PindleSkins::ShapeId;
using ExprId = BotExpression::Id;

// At scale 100, a length of 0.1 in a pose becomes 10 in a frame, which is where the round numbers
// in the tests below come from.
BotEngine makeEngine(StateId state = StateId::idle)
{
    return BotEngine(100, state, ShapeId::cercle, ExprId::neutre);
}

DotRender dot(double x, double y, double r, double opacity)
{
    DotRender made;
    made.x = x;
    made.y = y;
    made.r = r;
    made.opacity = opacity;
    return made;
}

// Only one field of the seed is set; the rest keep their defaults, so this suits tests that look
// at ids and opacity rather than the ring's course.
ArcSpec ring(const QString& id, double a, double opacity)
{
    ArcSpec made;
    made.id = id;
    made.seed.a = a;
    made.opacity = opacity;
    return made;
}

// The tests' own copy of the blend curve, so expected values don't come from the engine. Half way
// through, it gives 1 - 0.5^5 = 0.96875; the clamp holds it at 0 before the start and at 1 after
// the end.
double ease(double x)
{
    return 1 - std::pow(1 - std::clamp(x, 0.0, 1.0), 5);
}

// Compares the numbers that place the body and face, but not dots, rings or badge. Of the eyes it
// reads only how far the first is open. The size check comes first because the loop indexes both
// lists; if it fails, it leaves this helper but not the test that called it.
void expectSamePicture(const Pose& actual, const Pose& expected, double tolerance)
{
    ASSERT_EQ(actual.sil.radii.size(), expected.sil.radii.size());
    for (qsizetype i = 0; i < expected.sil.radii.size(); ++i)
        EXPECT_NEAR(actual.sil.radii[i], expected.sil.radii[i], tolerance) << i;
    EXPECT_NEAR(actual.sil.rot, expected.sil.rot, tolerance);
    EXPECT_NEAR(actual.sil.cx, expected.sil.cx, tolerance);
    EXPECT_NEAR(actual.sil.cy, expected.sil.cy, tolerance);
    EXPECT_NEAR(actual.sil.sx, expected.sil.sx, tolerance);
    EXPECT_NEAR(actual.sil.sy, expected.sil.sy, tolerance);
    EXPECT_NEAR(actual.offX, expected.offX, tolerance);
    EXPECT_NEAR(actual.offY, expected.offY, tolerance);
    EXPECT_NEAR(actual.gaze.yaw, expected.gaze.yaw, tolerance);
    EXPECT_NEAR(actual.split, expected.split, tolerance);
    EXPECT_NEAR(actual.eyes.first.open, expected.eyes.first.open, tolerance);
    EXPECT_NEAR(actual.eyeAlpha, expected.eyeAlpha, tolerance);
    EXPECT_NEAR(actual.bodyAlpha, expected.bodyAlpha, tolerance);
}

TEST(BotEngine, StartsWithTheCataloguePiecesAndLongFinishedBlends)
{
    const BotEngine engine = makeEngine(StateId::thinking);
    EXPECT_EQ(engine.scale(), 100);
    EXPECT_EQ(engine.cur(), StateId::thinking);
    EXPECT_FALSE(engine.prev());
    EXPECT_FALSE(engine.departFige());
    EXPECT_EQ(engine.tCur(), 0);
    // With the blends starting at -10 and lasting under a second, they are long over at time 0, so
    // the first picture is already the finished one.
    EXPECT_EQ(engine.blinkAt(), -10);
    EXPECT_EQ(engine.shapeAt(), -10);
    EXPECT_EQ(engine.exprAt(), -10);
    ASSERT_TRUE(engine.shape());
    EXPECT_EQ(engine.shape()->radii, PindleSkins::radii(ShapeId::cercle));
    EXPECT_EQ(engine.expr(), BotExpression::table(ExprId::neutre));
    EXPECT_EQ(engine.radii(0), PindleSkins::radii(ShapeId::cercle));
}

TEST(BotEngine, SettingThePlayingStateChangesNothing)
{
    BotEngine engine = makeEngine();
    engine.setState(StateId::wink, 2);
    // The repeat at 3 must not restart anything: the state's clock, the previous state and the
    // blink all keep the values recorded at 2.
    engine.setState(StateId::wink, 3);
    EXPECT_EQ(engine.tCur(), 2);
    EXPECT_EQ(engine.prev(), StateId::idle);
    EXPECT_EQ(engine.blinkAt(), 2);
}

TEST(BotEngine, AChangeDuringAMorphStartsFromThePictureOfThatMoment)
{
    BotEngine engine = makeEngine();
    engine.setState(StateId::orbit, 1.0); // a 0.6 s morph
    // Taken before the second change, because that change replaces the states this picture is
    // mixed from. The morph is 0.1 s into its 0.6 s here.
    const Pose before = engine.pose(1.1);
    engine.setState(StateId::burst, 1.1);
    ASSERT_TRUE(engine.departFige());
    expectSamePicture(*engine.departFige(), before, kExact);
    // At the very moment of the change the new morph has weight 0, so the picture must not jump.
    expectSamePicture(engine.pose(1.1), before, kExact);

    // Once a morph is over the next one starts from the previous state's live pose.
    engine.setState(StateId::idle, 5);
    EXPECT_FALSE(engine.departFige());
    const Pose departing = engine.pose(5.1);
    // The departing state keeps its own clock: burst began at 1.1, so at 5.1 it is 4 s in, while
    // idle is 0.1 s in. The weight is 1 - (1 - 0.1 / 0.45)^5, about 0.715.
    const Pose live = Pose::lerp(StateDef::table()[StateId::burst].pose(5.1 - 1.1),
                                 StateDef::table()[StateId::idle].pose(0.1), ease(0.1 / 0.45));
    expectSamePicture(departing, live, kExact);
}

TEST(BotEngine, ShapeBlendsOverTheEase)
{
    BotEngine engine = makeEngine();
    engine.setShape(ShapeId::galet, 1);
    const QList<double>& from = PindleSkins::radii(ShapeId::cercle);
    const QList<double>& to = PindleSkins::radii(ShapeId::galet);
    for (double dt : {0.0, 0.225, 0.45}) {
        const auto radii = engine.radii(1 + dt);
        ASSERT_TRUE(radii);
        ASSERT_EQ(radii->size(), to.size());
        // The midpoint is written as a number, so an error in the helper above can't hide the same
        // error in the engine.
        const double w = dt == 0.225 ? 0.96875 : ease(dt / 0.45);
        for (qsizetype i = 0; i < to.size(); ++i)
            EXPECT_NEAR((*radii)[i], from[i] + w * (to[i] - from[i]), kExact) << dt << " " << i;
    }
}

TEST(BotEngine, ShapeFromNoneTakesAtOnceAndToNoneIsNone)
{
    BotEngine engine(100, StateId::idle, std::nullopt, ExprId::neutre);
    EXPECT_FALSE(engine.radii(0));
    engine.setShape(ShapeId::oeuf, 4);
    // With no earlier shape there is nothing to blend from, so the new radii hold in full at the
    // very time of the change.
    EXPECT_FALSE(engine.shapePrev());
    EXPECT_EQ(engine.radii(4), PindleSkins::radii(ShapeId::oeuf));
    engine.setShape(std::nullopt, 5);
    EXPECT_FALSE(engine.radii(5));
    // The time is recorded even though going to no shape takes effect at once.
    EXPECT_EQ(engine.shapeAt(), 5);
}

TEST(BotEngine, AnEqualExpressionStartsNoBlendAndAnotherBlendsOverTheEase)
{
    BotEngine engine = makeEngine();
    // Expressions are compared by value, so setting an equal one leaves both the time and the
    // previous expression untouched.
    engine.setExpression(BotExpression::table(ExprId::neutre), 3);
    EXPECT_EQ(engine.exprAt(), -10);
    EXPECT_FALSE(engine.exprPrev());

    engine.setExpression(BotExpression::table(ExprId::surpris), 3);
    const auto halfway = engine.expression(3.1);
    ASSERT_TRUE(halfway);
    const BotExpression expected = BotExpression::lerp(BotExpression::table(ExprId::neutre),
                                                       BotExpression::table(ExprId::surpris), ease(0.1 / 0.45));
    // The id is the target's from the start of the blend, while the numbers are still on their
    // way.
    EXPECT_EQ(halfway->id, ExprId::surpris);
    EXPECT_NEAR(halfway->gaze.yaw, expected.gaze.yaw, kExact);
    EXPECT_NEAR(halfway->gaze.pitch, expected.gaze.pitch, kExact);
    EXPECT_NEAR(halfway->split, expected.split, kExact);
    EXPECT_NEAR(halfway->eyes.second.h, expected.eyes.second.h, kExact);
    // Once the 0.45 s are over the table's own entry comes back, compared here without a
    // tolerance.
    EXPECT_EQ(engine.expression(3.45), BotExpression::table(ExprId::surpris));
    // idle wears the character's own face.
    EXPECT_EQ(engine.pose(3.1).gaze, halfway->gaze);
    EXPECT_EQ(engine.pose(3.1).eyes, halfway->eyes);
}

TEST(BotEngine, FaceOffsetCrossFadesOverShapeAndExpression)
{
    // The source is static, so it outlives this test and the last line has to put the resource
    // back. The checks in between are all EXPECT, which lets that line run even when one fails; an
    // ASSERT here could leave these entries to later tests.
    PindleEyeFit::replaceSource([] {
        return std::optional<QByteArray>(QByteArrayLiteral(
            R"({"entries": {"cercle|idle|": [0.1, 0], "galet|idle|": [0.3, 0], "galet|idle|surpris": [0.5, -0.1]}})"));
    });
    BotEngine engine = makeEngine();
    EXPECT_EQ(engine.eyeFit(StateId::idle, 0), std::pair(0.1, 0.0));
    engine.setShape(ShapeId::galet, 1);
    engine.setExpression(BotExpression::table(ExprId::surpris), 1);
    const double w = ease(0.1 / 0.45);
    // Two blends are nested. The expression first moves the new shape's offset from 0.3 towards
    // 0.5, then the shape blend moves from the old 0.1 towards that result. With w near 0.715,
    // newX is about 0.443 and dx about 0.345. The vertical offset starts from 0 in both blends, so
    // w enters it twice.
    const double newX = 0.3 + w * 0.2;
    const double newY = -0.1 * w;
    const auto [dx, dy] = engine.eyeFit(StateId::idle, 1.1);
    EXPECT_NEAR(dx, 0.1 + w * (newX - 0.1), kExact);
    EXPECT_NEAR(dy, w * newY, kExact);
    EXPECT_EQ(engine.eyeFit(StateId::idle, 1.45), std::pair(0.5, -0.1));
    // A state without an entry gets no offset.
    EXPECT_EQ(engine.eyeFit(StateId::thinking, 1.45), std::pair(0.0, 0.0));
    PindleEyeFit::replaceSource(&PindleEyeFit::resourceBytes);
}

TEST(PoseLerp, FadesBothPosesDecorAndSwitchesTheBadgeAtOneHalf)
{
    // Both poses carry a ring with the same id, while only one has the dot and only the other the
    // badge. This covers decor that meets its counterpart and decor that has none.
    Pose a;
    a.dots = {dot(0.1, 0, 0.05, 0.8)};
    a.arcs = {ring(QStringLiteral("r0"), 0.5, 1)};
    a.offX = 1;
    Pose b;
    b.notif = NotifBadge{0.5, -0.5, 0.1, 0.15};
    b.dotsBehind = true;
    b.arcs = {ring(QStringLiteral("r0"), 0.5, 0.5)};
    b.offX = 3;

    struct Case {
        double p;
        bool fromB;
    };
    // What can't be mixed switches in one step, and 0.5 itself already belongs to the second pose.
    for (const Case& c : {Case{0.0, false}, Case{0.49, false}, Case{0.5, true}, Case{1.0, true}}) {
        const Pose mixed = Pose::lerp(a, b, c.p);
        EXPECT_EQ(mixed.notif.has_value(), c.fromB) << c.p;
        EXPECT_EQ(mixed.dotsBehind, c.fromB) << c.p;
        EXPECT_NEAR(mixed.offX, 1 + 2 * c.p, kExact);
        ASSERT_EQ(mixed.dots.size(), 1);
        // The dot stays in the list even at 1, where its opacity is 0. Leaving out faint pieces is
        // the job of the frame, not of the mix.
        EXPECT_NEAR(mixed.dots[0].opacity, 0.8 * (1 - c.p), kExact);
        ASSERT_EQ(mixed.arcs.size(), 2);
        // Each ring is kept and faded on its own rather than merged by id. The suffixes keep the
        // two apart in the mixed pose.
        EXPECT_EQ(mixed.arcs[0].id, QStringLiteral("r0a"));
        EXPECT_EQ(mixed.arcs[1].id, QStringLiteral("r0b"));
        EXPECT_NEAR(mixed.arcs[0].opacity, 1 - c.p, kExact);
        EXPECT_NEAR(mixed.arcs[1].opacity, 0.5 * c.p, kExact);
    }
}

// A face-on pose with one eye configuration on both sides, gaze and split chosen per test.
Pose facePose(HeadGaze gaze, double split, EyeCfg eye)
{
    Pose pose;
    pose.gaze = gaze;
    pose.split = split;
    pose.eyes = {eye, eye};
    return pose;
}

TEST(BotFrame, StillFramesHaveNoIdleLife)
{
    BotEngine engine = makeEngine();
    const BotFrame first = engine.frame(false, 20, 1, 1);
    const BotFrame later = engine.frame(false, 27.3, 1, 1);
    EXPECT_EQ(first.bodyPath, later.bodyPath);
    ASSERT_EQ(first.eyes.size(), 2);
    ASSERT_EQ(later.eyes.size(), 2);
    EXPECT_EQ(first.eyes[0].transform, later.eyes[0].transform);

    // Taken at the same time as the still frame, so the difference comes from the flag alone.
    const BotFrame alive = engine.frame(true, 27.3, 1, 1);
    EXPECT_NE(alive.bodyPath, later.bodyPath);
    EXPECT_NE(alive.eyes[0].transform, later.eyes[0].transform);

    // A time that is not finite is the picture at 0.
    const BotFrame broken = engine.frame(true, std::numeric_limits<double>::quiet_NaN(), 1, 1);
    EXPECT_EQ(broken.bodyPath, engine.frame(true, 0, 1, 1).bodyPath);
}

TEST(BotFrame, AFacelessPoseDriftsAndBreathesWithoutEyes)
{
    Pose pose;
    pose.eyeAlpha = 0;
    const double t = 4.2;
    const BotFrame still = BotFrame::of(pose, {0, 0}, false, t, 1, 0, -10);
    const BotFrame alive = BotFrame::of(pose, {0, 0}, true, t, 1, 0, -10);
    EXPECT_TRUE(alive.eyes.isEmpty());
    EXPECT_TRUE(still.eyes.isEmpty());

    // The expected drift is rebuilt from its parts: three sines at one, two and three times the
    // base rate, with a 7.9 s period. Their weights add up to 1, so the shift stays within 0.006,
    // or 0.6 at scale 100.
    const double omega = [](double period) { return 2 * kPi / period; }(7.9);
    const double phase = 1.9;
    const double driftX = 0.006 * (0.55 * std::sin(omega * t + phase) + 0.3 * std::sin(2 * omega * t + 1.7 * phase + 1.1) +
                                   0.15 * std::sin(3 * omega * t + 2.3 * phase + 2.4));
    const double breath = 1 + 0.005 * std::sin(2 * kPi * t / 3.4);
    const QRectF stillBox = still.bodyPath.boundingRect();
    const QRectF aliveBox = alive.bodyPath.boundingRect();
    // The centre shows the drift alone and the height the breathing alone, since moving a path
    // doesn't change its height.
    EXPECT_NEAR(aliveBox.center().x() - stillBox.center().x(), driftX * 100, 1e-6);
    EXPECT_NEAR(aliveBox.height() / stillBox.height(), breath, 1e-6);
}

TEST(BotFrame, EyesTurnedAwayAreLeftOutAndFadeByDepth)
{
    const HeadGaze gaze{80, 0, 0};
    const double split = 12;
    const auto [left, right] = EyePose::pair(gaze, 100, split);
    // One eye past the limit, its twin still facing.
    ASSERT_LE(std::min(left.depth, right.depth), 0.02);
    ASSERT_GT(std::max(left.depth, right.depth), 0.02);
    const EyePose& kept = left.depth > right.depth ? left : right;

    Pose pose = facePose(gaze, split, {0.2, 0.3, 1, 0});
    pose.eyeAlpha = 0.9;
    const BotFrame frame = BotFrame::of(pose, {0, 0}, false, 0, 0, 0, -10);
    ASSERT_EQ(frame.eyes.size(), 1);
    // Alpha fades in proportion to depth below 0.12 and is full above it. A depth of 0.06 would
    // halve the pose's 0.9 to 0.45.
    EXPECT_NEAR(frame.eyes[0].alpha, 0.9 * std::min(kept.depth / 0.12, 1.0), kExact);
    EXPECT_NEAR(frame.eyes[0].transform.dx(), kept.x, kExact); // the round body: ρ = 1
    EXPECT_NEAR(frame.eyes[0].transform.m11(), kept.a, kExact);
}

TEST(BotFrame, EyesSquashToSixPercentNeverFlat)
{
    struct Case {
        double open;
        double squash;
    };
    const auto [left, right] = EyePose::pair({}, 100, 20);
    // Openness is held between 0 and 1, then mapped to 0.06 + 0.94 × open. So 0.5 gives 0.53, -0.5
    // gives the same 0.06 as 0, and 1.4 gives no more than 1.
    for (const Case& c : {Case{0, 0.06}, Case{-0.5, 0.06}, Case{0.5, 0.53}, Case{1, 1}, Case{1.4, 1}}) {
        const Pose pose = facePose({}, 20, {0.2, 0.3, c.open, 0});
        const BotFrame frame = BotFrame::of(pose, {0.1, -0.2}, false, 0, 0, 0, -10);
        ASSERT_EQ(frame.eyes.size(), 2);
        const QTransform& placed = frame.eyes[0].transform;
        // Only the vertical scale is squashed; the width stays. The face offset of (0.1, -0.2)
        // moves the eye by 10 and -20.
        EXPECT_NEAR(placed.m22(), left.d * c.squash, kExact) << c.open;
        EXPECT_NEAR(placed.m11(), left.a, kExact);
        EXPECT_NEAR(placed.dx(), 10 + left.x, kExact);
        EXPECT_NEAR(placed.dy(), -20 + left.y, kExact);
        // The outline: the 20 × 30 rounded rectangle through the map.
        EXPECT_NEAR(frame.eyes[0].path.boundingRect().height(), 30 * placed.m22(), 1e-6) << c.open;
    }
    (void)right;
}

TEST(BotFrame, AChangeIntoABlinkingStateClosesTheEyesForATenthOfASecond)
{
    BotEngine engine = makeEngine();
    const double t0 = 0.5; // well before the first scheduled blink
    engine.setState(StateId::notify, t0);
    // Makes sure the regular blink schedule has the eyes open at this time, so it can't disturb
    // the last check.
    ASSERT_EQ(blinkOpenness(t0 + 0.2), 1);
    // Dividing the live eye by the still one at the same moment cancels the eye's own projection
    // and leaves only what the blink adds.
    const auto squashAt = [&](double t) {
        const BotFrame alive = engine.frame(true, t, 0, 0);
        const BotFrame still = engine.frame(false, t, 0, 0);
        return alive.eyes[0].transform.m22() / still.eyes[0].transform.m22();
    };
    const double open = engine.pose(t0 + 0.1).eyes.first.open;
    // The blink takes the live eye down to 0.06, while the still eye has whatever the pose gives
    // it. If the pose is fully open, the ratio is 0.06 / 1. The openness is read from the pose
    // because the change of state is still recent.
    EXPECT_NEAR(squashAt(t0 + 0.1), 0.06 / (0.06 + 0.94 * std::min(open, 1.0)), kExact);
    EXPECT_NEAR(squashAt(t0 + 0.2), 1, kExact);
}

TEST(BotFrame, DotsAndRingsAtTheThresholdAreDropped)
{
    Pose pose;
    pose.offX = 0.1;
    // The first dot fails on opacity, exactly at the 0.01 limit, and the second on its tiny
    // radius. The third passes both. The rings repeat the opacity limit from both sides, with 0.01
    // and 0.011.
    pose.dots = {dot(0.2, 0.3, 0.05, 0.01), dot(0.2, 0.3, 0.0005, 1), dot(0.2, 0.3, 0.05, 0.02)};
    pose.arcs = {ring(QStringLiteral("gone"), 0.5, 0.01), ring(QStringLiteral("kept"), 0.5, 0.011)};
    pose.notif = NotifBadge{0, -1, 0.1, 0.14};
    const BotFrame frame = BotFrame::of(pose, {0, 0}, false, 0, 0, 0, -10);
    ASSERT_EQ(frame.dots.size(), 1);
    // The pose's own shift is added before scaling: (0.1 + 0.2) × 100 = 30. The badge moves with
    // it, from 0 to 10.
    EXPECT_NEAR(frame.dots[0].x, 30, kExact);
    EXPECT_NEAR(frame.dots[0].y, 30, kExact);
    EXPECT_NEAR(frame.dots[0].r, 5, kExact);
    ASSERT_EQ(frame.arcs.size(), 1);
    EXPECT_EQ(frame.arcs[0].id, QStringLiteral("kept"));
    ASSERT_TRUE(frame.notif && frame.notch);
    EXPECT_NEAR(frame.notif->x, 10, kExact);
    EXPECT_NEAR(frame.notif->y, -100, kExact);
    EXPECT_NEAR(frame.notif->r, 10, kExact);
    // The notch shares the badge's presence but has its own, larger radius: 0.14 against 0.1.
    EXPECT_NEAR(frame.notch->r, 14, kExact);
}

// QPainterPath begins each separate piece with a move, so counting moves counts the pieces.
int subpaths(const QPainterPath& path)
{
    int moves = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        moves += path.elementAt(i).isMoveTo() ? 1 : 0;
    return moves;
}

TEST(ArcRender, SplitsTheRingAtItsDepthsSign)
{
    ArcSpec spec{QStringLiteral("r"), {0.8, 0.3, kPi / 6, 0.25, 0.1, 1, 200, 60, 0.04, 0.05, -0.1}, 2, 0.7};
    const ArcRender drawn = ArcRender::of(spec);
    // 64 steps with both ends included make 65 points, and each lands in just one of the two
    // halves.
    EXPECT_EQ(drawn.front.elementCount() + drawn.back.elementCount(), 65);
    // A full turn from φ0 = 0.1 + π crosses the sign twice: back, front, back again.
    EXPECT_EQ(subpaths(drawn.back), 2);
    EXPECT_EQ(subpaths(drawn.front), 1);
    // Two seconds at 0.25 turns each are half a turn, added to the starting 0.1. The sine is
    // slightly negative there, so the ring starts in the back half and its first point is the
    // first element of that path.
    const double phi0 = 0.1 + 2 * 0.25 * 2 * kPi;
    const QPointF first = drawn.back.elementAt(0);
    EXPECT_NEAR(first.x(), (0.05 + 0.8 * (std::cos(kPi / 6) * std::cos(phi0) - 0.3 * std::sin(phi0) * std::sin(kPi / 6))) * 100,
                kExact);
    EXPECT_NEAR(drawn.width, 4, kExact);
    EXPECT_NEAR(drawn.opacity, 0.7, kExact);
    // The gradient runs along the ring's tilted long axis, from one end to the other around its
    // centre. Here it starts at x = (0.05 - 0.8 × 0.866) × 100, about -64.3, and ends at y = (-0.1
    // + 0.4) × 100 = 30.
    EXPECT_NEAR(drawn.gradStart.x(), (0.05 - 0.8 * std::cos(kPi / 6)) * 100, kExact);
    EXPECT_NEAR(drawn.gradEnd.y(), (-0.1 + 0.8 * std::sin(kPi / 6)) * 100, kExact);
    // The middle stop's hue of 230 is the seed's 200 plus half of its 60.
    EXPECT_EQ(drawn.stops[1], PindleDecor::hsl(230, 0.55, 0.62));

    spec.seed.k = 1; // face-on: depth 0 everywhere
    const ArcRender faceOn = ArcRender::of(spec);
    // A depth of exactly 0 counts as front, so nothing is left for the back path.
    EXPECT_EQ(faceOn.front.elementCount(), 65);
    EXPECT_TRUE(faceOn.back.isEmpty());
    EXPECT_EQ(subpaths(faceOn.front), 1);
}

// Frames as pictures: a change in geometry shows in the goldens.
TEST(BotFrame, PaintedFramesMatchTheirGoldens)
{
    struct Case {
        StateId state;
        double t;
        const char* name;
    };
    // Each state has its own moment, and the time is part of the golden: changing it changes the
    // picture.
    for (const Case& c : {Case{StateId::idle, 1.0, "character-idle"}, Case{StateId::notify, 0.9, "character-notify"},
                          Case{StateId::orbit, 1.2, "character-orbit"}, Case{StateId::burst, 1.0, "character-burst"}}) {
        const BotEngine engine(100, c.state, ShapeId::galet, ExprId::heureux);
        QImage image(208, 208, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Frames are laid out around the origin, so it moves to the middle of the image. A body of
        // radius 100 then leaves 4 pixels on each side.
        painter.translate(104, 104);
        // The still frame is painted, which keeps drift, breathing and blinks out of the goldens.
        BotFramePainter::paint(painter, engine.frame(false, c.t, 1, 0), QColor(59, 147, 240), QColor(250, 248, 243));
        // The painter has to let go of the image before it is compared.
        painter.end();
        quillmar::tests::expectMatchesGolden(image, QString::fromLatin1(c.name));
    }
}

} // namespace
} // namespace quillmar::ui::character::tests
