// The decor lists against the rig's figures, the particle swirl over its single run, and the
// HSL colour function.

#include "QuillmarUI/Character/PindleDecor.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmar::ui::character::tests {
namespace {

// Checks the seed lists for the rings and the fan, the particles with the dots they yield over
// time, and the conversion from hue, saturation and lightness. Varying seeds are held to fixed
// figures within kRounded or to the range they may fall in, while values that follow a formula are
// held within kExact. The swirl test builds on the particle list: birth times decide how many dots
// exist at a moment, and angle and rho decide where they sit.
TEST(PindleDecor, FirstSeededRingHasTheRigsFigures)
{
    const QList<ArcSeed>& rings = PindleDecor::ring6Seeds();
    ASSERT_EQ(rings.size(), 6);
    const ArcSeed& first = rings[0];
    EXPECT_NEAR(first.a, 1.37432, kRounded);
    EXPECT_NEAR(first.k, 0.27494, kRounded);
    EXPECT_NEAR(first.tilt, 0.11164, kRounded);
    EXPECT_NEAR(first.speed, 3.53125, kRounded);
    EXPECT_NEAR(first.phase, 3.52158, kRounded);
    EXPECT_NEAR(first.sweep, 0.74529, kRounded);
    EXPECT_NEAR(first.hue, 4.53815, kRounded);
    EXPECT_NEAR(first.hueSpan, 63.32831, kRounded);
    EXPECT_NEAR(first.width, 0.05261, kRounded);
    // Each ring turns a further twelfth of a turn and a further 60 degrees of hue.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The spread of 0.5 is just under the step of kPi / 6, about 0.524, so the tilt ranges of
        // neighbouring rings never overlap. Ring 2 lies from 1.047 up to 1.547, with its hue from
        // 120 up to 150.
        EXPECT_GE(rings[i].tilt, i * kPi / 6);
        EXPECT_LT(rings[i].tilt, i * kPi / 6 + 0.5);
        EXPECT_GE(rings[i].hue, 60 * i);
        EXPECT_LT(rings[i].hue, 60 * i + 30);
        EXPECT_EQ(rings[i].cx, 0);
        EXPECT_EQ(rings[i].cy, 0.1);
    }
    EXPECT_NE(rings[1].a, rings[0].a);
    // Both calls have to return the same list object, so a reference taken once keeps showing the
    // same figures.
    EXPECT_EQ(&rings, &PindleDecor::ring6Seeds());
}

TEST(PindleDecor, FixedAndFanRings)
{
    // From row to row the first three values grow by 0.2, 0.02 and 0.05, the fifth by 0.06 and the
    // seventh by 62; the others stay constant.
    const QList<ArcSeed> expected = {
        {0.78, 0.05, -0.62, 0.3, 0, 0.4, 95, 100, 0.05, 0, -0.12},
        {0.98, 0.07, -0.57, 0.3, 0.06, 0.4, 157, 100, 0.05, 0, -0.12},
        {1.18, 0.09, -0.52, 0.3, 0.12, 0.4, 219, 100, 0.05, 0, -0.12},
        {1.38, 0.11, -0.47, 0.3, 0.18, 0.4, 281, 100, 0.05, 0, -0.12},
    };
    EXPECT_EQ(PindleDecor::ring4Seeds(), expected);

    const QList<ArcSeed>& fan = PindleDecor::fanSeeds();
    ASSERT_EQ(fan.size(), 4);
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        // Centres the four arcs on their mean: d runs -1.5, -0.5, 0.5, 1.5. For j = 0, a is 0.85 *
        // 0.955 = 0.81175, and for j = 3 it is 0.85 * 1.045 = 0.88825.
        const double d = j - 1.5;
        EXPECT_NEAR(fan[j].a, 0.85 * (1 + 0.03 * d), kExact);
        EXPECT_NEAR(fan[j].k, 3.0 / 17 * (1 + 0.16 * d), kExact);
        EXPECT_NEAR(fan[j].tilt, 34 * kPi / 180 + 0.035 * d, kExact);
        EXPECT_NEAR(fan[j].speed, 7.0 / 12, kExact);
        // Each arc trails the one before by 0.045, plus a spread below 0.012. For j = 2 the phase
        // lies from -0.09 up to -0.078; kExact allows for rounding at the lower edge.
        EXPECT_GE(fan[j].phase, -0.045 * j - kExact);
        EXPECT_LT(fan[j].phase, 0.012 - 0.045 * j);
        EXPECT_GE(fan[j].hue, 85 * j);
        EXPECT_LT(fan[j].hue, 85 * j + 20);
        EXPECT_EQ(fan[j].sweep, 0.34);
        EXPECT_EQ(fan[j].hueSpan, 80);
        EXPECT_EQ(fan[j].width, 0.095);
    }
}

TEST(PindleDecor, ParticlesAreBornAFifthOfASecondApart)
{
    const QList<PindleDecor::Particle>& particles = PindleDecor::particles();
    ASSERT_EQ(particles.size(), 5);
    EXPECT_EQ(particles[0].birth, 0);
    EXPECT_NEAR(particles[0].angle, 4.17798, kRounded);
    EXPECT_NEAR(particles[0].rho, 0.63567, kRounded);
    EXPECT_NEAR(particles[1].birth, 0.2, kExact);
    EXPECT_NEAR(particles[1].angle, 4.02291, kRounded);
    EXPECT_NEAR(particles[1].rho, 0.63137, kRounded);
    EXPECT_NEAR(particles[4].birth, 0.8, kExact);
}

TEST(PindleDecor, SwirlRunsOnceFadingEachParticleInAndOut)
{
    const PindleDecor::Particle first = PindleDecor::particles()[0];

    // Age 0: the first particle only, not yet faded in.
    const QList<DotRender> start = PindleDecor::spiralDots(0, 1);
    ASSERT_EQ(start.size(), 1);
    EXPECT_NEAR(start[0].x, std::cos(first.angle) * first.rho, kExact);
    EXPECT_NEAR(start[0].y, std::sin(first.angle) * first.rho, kExact);
    EXPECT_NEAR(start[0].r, 0.04, kExact);
    EXPECT_EQ(start[0].opacity, 0);
    ASSERT_TRUE(start[0].depth.has_value());
    // Depth falls as the distance from the centre grows: with rho 0.63567 it is 1 - 0.79459, about
    // 0.205.
    EXPECT_NEAR(*start[0].depth, 1 - first.rho / 0.8, kExact);
    EXPECT_FALSE(start[0].color.has_value());
    EXPECT_FALSE(start[0].path.has_value());
    EXPECT_EQ(start[0].rot, 0);

    // Midway through its life, at scale 2: shrunk to 0.75³, turned 30 degrees, fully shown.
    const QList<DotRender> middle = PindleDecor::spiralDots(0.3, 2);
    // At 0.3 s only the particles born at 0 and 0.2 exist; the third follows at 0.4.
    ASSERT_EQ(middle.size(), 2);
    const double distance = first.rho * 0.421875;
    EXPECT_NEAR(middle[0].x, std::cos(first.angle + kPi / 6) * distance * 2, kExact);
    EXPECT_NEAR(middle[0].y, std::sin(first.angle + kPi / 6) * distance * 2, kExact);
    // The radius grows with age while the distance shrinks: 0.04 + 0.01527 is 0.05527, doubled by
    // the scale to about 0.1105. Opacity is not scaled.
    EXPECT_NEAR(middle[0].r, (0.04 + 0.028 * 0.3 / 0.55) * 2, kExact);
    EXPECT_NEAR(middle[0].opacity, 1, kExact);

    // At 0.62 s the first particle still yields a dot, faded out; at 0.63 s it yields none.
    const QList<DotRender> end = PindleDecor::spiralDots(0.62, 1);
    // Births at 0, 0.2, 0.4 and 0.6 have happened, the one at 0.8 has not. The end of a life is
    // inclusive, so the first particle still counts.
    ASSERT_EQ(end.size(), 4);
    EXPECT_NEAR(end[0].opacity, 0, kExact);
    EXPECT_EQ(PindleDecor::spiralDots(0.63, 1).size(), 3);

    // The last particle is born at 0.8 and lives 0.62 s, so 1.42 is the final moment with a dot.
    // Later times, like negative ones, give an empty list, since the swirl does not repeat.
    EXPECT_EQ(PindleDecor::spiralDots(1.42, 1).size(), 1);
    EXPECT_TRUE(PindleDecor::spiralDots(1.43, 1).isEmpty());
    EXPECT_TRUE(PindleDecor::spiralDots(-0.01, 1).isEmpty());
}

TEST(PindleDecor, HslWrapsTheHueAndConvertsInSrgb)
{
    EXPECT_EQ(PindleDecor::hsl(-30, 0.6, 0.4), PindleDecor::hsl(330, 0.6, 0.4));
    EXPECT_EQ(PindleDecor::hsl(780, 0.6, 0.4), PindleDecor::hsl(60, 0.6, 0.4));
    // The rows cover the edges of the conversion. At hue 300 and lightness 0.25 the chroma is 0.5
    // and nothing is added to it, giving (0.5, 0, 0.5); zero saturation gives grey and full
    // lightness gives white, whatever the hue.
    const struct {
        double h, s, l;
        QColor expected;
    } cases[] = {
        {120, 1, 0.5, QColor::fromRgbF(0, 1, 0)},
        {0, 1, 0.5, QColor::fromRgbF(1, 0, 0)},
        {240, 1, 0.5, QColor::fromRgbF(0, 0, 1)},
        {60, 1, 0.5, QColor::fromRgbF(1, 1, 0)},
        {300, 1, 0.25, QColor::fromRgbF(0.5f, 0, 0.5f)},
        {200, 0, 0.5, QColor::fromRgbF(0.5f, 0.5f, 0.5f)},
        {10, 0.7, 1, QColor::fromRgbF(1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        const QColor colour = PindleDecor::hsl(c.h, c.s, c.l);
        // QColor stores each channel in 16 bits, steps of about 0.000015, so components read back
        // are compared with a tolerance.
        EXPECT_NEAR(colour.redF(), c.expected.redF(), 1e-4);
        EXPECT_NEAR(colour.greenF(), c.expected.greenF(), 1e-4);
        EXPECT_NEAR(colour.blueF(), c.expected.blueF(), 1e-4);
        EXPECT_EQ(colour.alphaF(), 1);
    }
    EXPECT_EQ(PindleDecor::hsl(120, 1, 0.5).rgba(), qRgb(0, 255, 0));
    EXPECT_EQ(PindleDecor::accent().rgba(), qRgb(36, 150, 232));
}

} // namespace
} // namespace quillmar::ui::character::tests
