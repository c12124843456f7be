// The silhouette kit against the formulas it implements, on shapes whose answers are known.

#include "QuillmarUI/Character/Silhouette.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmar::ui::character::tests {
namespace {

double theta(int j)
{
    return j * 2 * kPi / Silhouette::kDirections;
}

// 1 + j/100 in direction j: every sample tells its index.
QList<double> indexedProfile()
{
    QList<double> radii;
    for (int j = 0; j < Silhouette::kDirections; ++j)
        radii.append(1 + j / 100.0);
    return radii;
}

void expectNear(QPointF actual, QPointF expected, double tolerance = kExact)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST(Silhouette, DirectionTablesHoldTheSixtyFourSampleAngles)
{
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        EXPECT_NEAR(Silhouette::cosTable()[j], std::cos(theta(j)), kExact);
        EXPECT_NEAR(Silhouette::sinTable()[j], std::sin(theta(j)), kExact);
    }
    // j = 16 points down the screen (y grows downwards).
    EXPECT_NEAR(Silhouette::sinTable()[16], 1, kExact);
}

TEST(Silhouette, LerpBlendsRadiiReadingMissingEntriesAsOneAndTurnsTheShortWay)
{
    Silhouette a;
    a.radii = indexedProfile();
    a.rot = 3.0;
    a.cx = 0.2;
    a.sy = 0.5;
    Silhouette b;
    b.rot = -3.0;
    b.cy = -0.4;
    b.sx = 2;

    const Silhouette half = Silhouette::lerp(a, b, 0.5);
    ASSERT_EQ(half.radii.size(), Silhouette::kDirections);
    for (int j = 0; j < Silhouette::kDirections; ++j)
        EXPECT_NEAR(half.radii[j], (a.radii[j] + 1) / 2, kExact) << j;
    // From 3.0 to −3.0 through π (0.28 rad), never through 0.
    EXPECT_NEAR(half.rot, kPi, kExact);
    EXPECT_NEAR(Silhouette::lerp(a, b, 1).rot, 2 * kPi - 3.0, kExact);
    EXPECT_NEAR(half.cx, 0.1, kExact);
    EXPECT_NEAR(half.cy, -0.2, kExact);
    EXPECT_NEAR(half.sx, 1.5, kExact);
    EXPECT_NEAR(half.sy, 0.75, kExact);

    // Both profiles short: still 64 entries, all 1.
    EXPECT_EQ(Silhouette::lerp(b, b, 0.3).radii, QList<double>(Silhouette::kDirections, 1.0));
}

TEST(Silhouette, RayRadiiKeepTheFarthestCrossingAheadOfTheCentre)
{
    const QList<QPointF> square = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

    const QList<double> inside = Silhouette::rayRadii(square, 0, 0);
    ASSERT_EQ(inside.size(), Silhouette::kDirections);
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        const double expected = 1 / std::max(std::abs(std::cos(theta(j))), std::abs(std::sin(theta(j))));
        EXPECT_NEAR(inside[j], expected, kExact) << j;
    }

    // From (3, 0) every direction with no leftward part misses the square; straight left
    // crosses it twice and keeps the far side.
    const QList<double> outside = Silhouette::rayRadii(square, 3, 0);
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        if (std::cos(theta(j)) > -1e-12) {
            EXPECT_EQ(outside[j], 0) << j;
        }
    }
    EXPECT_NEAR(outside[32], 4, kExact);

    EXPECT_EQ(Silhouette::rayRadii({}, 0, 0), QList<double>(Silhouette::kDirections, 0.0));
}

TEST(Silhouette, ProfilesFromFormulasAndCircles)
{
    const QList<double> circle = Silhouette::superellipseRadii(2, 1, 1);
    const QList<double> ellipse = Silhouette::superellipseRadii(2, 2, 1);
    ASSERT_EQ(circle.size(), Silhouette::kDirections);
    ASSERT_EQ(ellipse.size(), Silhouette::kDirections);
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        const double c = std::cos(theta(j));
        const double s = std::sin(theta(j));
        EXPECT_NEAR(circle[j], 1, kExact);
        EXPECT_NEAR(ellipse[j], 1 / std::sqrt(c * c / 4 + s * s), kExact);
    }

    // A circle beside the centre: seen through on its side, nothing behind the centre.
    const QList<double> union_ = Silhouette::circleUnionRadii({{1, 0, 0.5}, {0, 0, 0.25}});
    EXPECT_NEAR(union_[0], 1.5, kExact);
    EXPECT_NEAR(union_[16], 0.25, kExact);
    EXPECT_NEAR(union_[32], 0.25, kExact);
    EXPECT_EQ(Silhouette::circleUnionRadii({{1, 0, 0.5}})[32], 0);
    EXPECT_EQ(Silhouette::circleUnionRadii({}), QList<double>(Silhouette::kDirections, 0.0));
}

TEST(Silhouette, RoundedOutlineOfASquareWithOneSegmentGivesTheGrownEdgesCorners)
{
    // Corners in the order of the sample directions (clockwise on screen), so it grows outwards.
    const QList<QPointF> square = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const QList<QPointF> grown = Silhouette::roundedOutline(square, 1, 0.5);
    const QList<QPointF> expected = {{1.5, 1}, {1, 1.5},   {-1, 1.5}, {-1.5, 1},
                                     {-1.5, -1}, {-1, -1.5}, {1, -1.5}, {1.5, -1}};
    ASSERT_EQ(grown.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expectNear(grown[i], expected[i]);
    }

    // More segments lay each corner on its arc of radius rho.
    const QList<QPointF> round = Silhouette::roundedOutline(square, 4, 0.5);
    ASSERT_EQ(round.size(), 20);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(std::hypot(round[i].x() - 1, round[i].y() - 1), 0.5, kExact);
    expectNear(round[2], QPointF(1, 1) + 0.5 * QPointF(std::cos(kPi / 4), std::sin(kPi / 4)));
}

TEST(Silhouette, OutlinePointsTurnThenScaleInScreenAxesAndScaleTheOffset)
{
    Silhouette silhouette;
    silhouette.radii = {2};
    silhouette.rot = kPi / 2;
    silhouette.cx = 0.1;
    silhouette.sx = 2;
    silhouette.sy = 0.5;
    const QList<QPointF> points = Silhouette::outlinePoints(silhouette, 100);
    ASSERT_EQ(points.size(), Silhouette::kDirections);
    // Entry 0 is 2: (2, 0) turned a quarter to (0, 2).
    expectNear(points[0], {10, 100});
    // Missing entries read 1: (0, 1) turned to (−1, 0).
    expectNear(points[16], {0.1 * 100 - 2 * 100, 0});
}

TEST(Silhouette, SmoothPathIsClosedCubicsThroughEveryPoint)
{
    const QList<QPointF> points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const double k = 1.0 / 6;
    const QPainterPath path = Silhouette::smoothPath(points, k);
    // The move, then a curve with its two control points for each of the four segments.
    ASSERT_EQ(path.elementCount(), 1 + 4 * 3);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    for (int segment = 0; segment < 4; ++segment) {
        SCOPED_TRACE(segment);
        EXPECT_TRUE(path.elementAt(1 + 3 * segment).isCurveTo());
        expectNear(QPointF(path.elementAt(3 + 3 * segment)), points[(segment + 1) % 4]);
    }
    // Uniform Catmull-Rom controls, with indices wrapping.
    expectNear(QPointF(path.elementAt(1)), points[0] + (points[1] - points[3]) * k);
    expectNear(QPointF(path.elementAt(2)), points[1] - (points[2] - points[0]) * k);
    expectNear(QPointF(path.elementAt(path.elementCount() - 1)), points[0]);

    EXPECT_TRUE(Silhouette::smoothPath({{0, 0}, {1, 1}}, k).isEmpty());
    EXPECT_EQ(Silhouette::smoothPath({{0, 0}, {1, 1}}, k).elementCount(), 0);
}

TEST(Silhouette, PolygonPathIsClosedStraightLinesAtScale)
{
    const QPainterPath path = Silhouette::polygonPath({{0, 0}, {1, 0}, {0, 1}}, 3);
    ASSERT_EQ(path.elementCount(), 4);
    expectNear(QPointF(path.elementAt(1)), {3, 0});
    expectNear(QPointF(path.elementAt(2)), {0, 3});
    expectNear(QPointF(path.elementAt(3)), {0, 0});
    EXPECT_EQ(Silhouette::polygonPath({{0, 0}, {1, 0}}, 3).elementCount(), 0);
}

TEST(Silhouette, RadiusAtInterpolatesAroundTheClosedProfile)
{
    const QList<double> radii = indexedProfile();
    const struct {
        double theta;
        double expected;
    } cases[] = {
        {0, 1},
        {theta(16), 1.16},
        {3 * kPi / 2, 1.48},
        {-kPi / 2, 1.48},
        {2 * kPi, 1},
        {-2 * kPi - theta(1), 1.63},
        {(2.5 / 64) * 2 * kPi, 1.025},
        // Between the last sample and the first.
        {(63.5 / 64) * 2 * kPi, (1.63 + 1.0) / 2},
        {8 * kPi + theta(3), 1.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theta);
        EXPECT_NEAR(Silhouette::radiusAt(c.theta, radii), c.expected, kExact);
    }
    EXPECT_EQ(Silhouette::radiusAt(-kPi / 2, radii), Silhouette::radiusAt(3 * kPi / 2, radii));
    // A shorter profile spreads its own entries around the turn.
    EXPECT_NEAR(Silhouette::radiusAt(kPi / 4, {1, 3, 5, 7}), 2, kExact);
    // An empty profile reads the missing-entry radius.
    EXPECT_EQ(Silhouette::radiusAt(1.2, {}), 1);
}

} // namespace
} // namespace quillmar::ui::character::tests
