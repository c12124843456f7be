// The thirteen animation states: the table of their definitions, and each choreography at the
// moments whose poses the rig's definition gives.

#include "QuillmarUI/Character/AnimationStates.h"
#include "QuillmarUI/Character/StatePoses.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace quillmar::ui::character::tests {
namespace {

using namespace Qt::StringLiterals;

Pose poseOf(StateId state, double t)
{
    return StateDef::table().value(state).pose(t);
}

void expectAllRadii(const Pose& pose, double radius, double tolerance = kExact)
{
    ASSERT_EQ(pose.sil.radii.size(), Silhouette::kDirections);
    for (int j = 0; j < Silhouette::kDirections; ++j)
        EXPECT_NEAR(pose.sil.radii[j], radius, tolerance) << j;
}

QStringList arcIds(const Pose& pose)
{
    QStringList ids;
    for (const ArcSpec& arc : pose.arcs)
        ids.append(arc.id);
    return ids;
}

QList<double> arcOpacities(const Pose& pose)
{
    QList<double> opacities;
    for (const ArcSpec& arc : pose.arcs)
        opacities.append(arc.opacity);
    return opacities;
}

void expectNear(const QList<double>& actual, const QList<double>& expected, double tolerance = kExact)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(AnimationStates, TableHoldsEveryStateWithItsRowAndRestTime)
{
    struct Row {
        StateId id;
        const char16_t* raw;
        double duration;
        double followUp;
        double morph;
        bool blinkIn;
        bool baseBody;
        bool baseFace;
        double rest;
    };
    // clang-format off
    const Row rows[] = {
        {StateId::idle,     u"idle",     2.4, 2.4,  0.45, false, true,  true,  1.0},
        {StateId::thinking, u"thinking", 2.6, 2.6,  0.4,  true,  false, false, 1.1},
        {StateId::wink,     u"wink",     1.6, 1.6,  0.3,  true,  true,  false, 0.8},
        {StateId::wide,     u"wide",     1.8, 1.8,  0.55, true,  true,  false, 0.8},
        {StateId::alert,    u"alert",    2.4, 2.0,  0.45, false, false, false, 0.75},
        {StateId::notify,   u"notify",   2.2, 2.2,  0.5,  true,  true,  false, 0.9},
        {StateId::exclaim,  u"exclaim",  2.0, 2.0,  0.45, false, false, false, 0.8},
        {StateId::burst,    u"burst",    2.6, 2.4,  0.4,  false, false, false, 0.45},
        {StateId::comet,    u"comet",    2.4, 2.4,  0.45, false, false, false, 1.15},
        {StateId::play,     u"play",     2.0, 2.0,  0.5,  true,  false, false, 0.9},
        {StateId::orbit,    u"orbit",    3.4, 2.5,  0.6,  false, false, false, 1.2},
        {StateId::swirl,    u"swirl",    1.3, 1.3,  0.3,  true,  true,  true,  0.5},
        {StateId::jump,     u"jump",     1.0, 0.95, 0.25, false, true,  true,  0.4},
    };
    // clang-format on
    ASSERT_EQ(allCases<StateId>().size(), qsizetype(std::size(rows)));
    EXPECT_EQ(StateDef::table().size(), qsizetype(std::size(rows)));
    EXPECT_EQ(StateDef::restTimes().size(), qsizetype(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(QStringView(row.raw).toString().toStdString());
        EXPECT_EQ(int(row.id), int(i));
        EXPECT_EQ(rawValue(row.id), QStringView(row.raw).toString());
        ASSERT_TRUE(StateDef::table().contains(row.id));
        const StateDef& def = StateDef::table()[row.id];
        EXPECT_EQ(def.id, row.id);
        EXPECT_EQ(def.duration, row.duration);
        EXPECT_EQ(def.minDuration.value_or(def.duration), row.followUp);
        EXPECT_EQ(def.morph, row.morph);
        EXPECT_EQ(def.blinkIn, row.blinkIn);
        EXPECT_EQ(def.baseBody, row.baseBody);
        EXPECT_EQ(def.baseFace, row.baseFace);
        ASSERT_NE(def.pose, nullptr);
        EXPECT_EQ(StateDef::restTimes().value(row.id, -1), row.rest);
    }
    // Only the states the definition gives a minimum for have one, even when it equals the duration.
    EXPECT_EQ(StateDef::table()[StateId::comet].minDuration, std::optional(2.4));
    EXPECT_EQ(StateDef::table()[StateId::thinking].minDuration, std::nullopt);
}

TEST(AnimationStates, DefaultPoseIsTheRoundBodyWithTheNeutralFace)
{
    const Pose pose;
    expectAllRadii(pose, 1);
    EXPECT_EQ(pose.sil.rot, 0);
    EXPECT_EQ(pose.sil.sx, 1);
    EXPECT_EQ(pose.sil.sy, 1);
    const BotExpression& neutre = BotExpression::table(BotExpression::Id::neutre);
    EXPECT_EQ(pose.gaze, (HeadGaze{28.49, 28.62, -13.0}));
    EXPECT_EQ(pose.split, 15.46);
    EXPECT_EQ(pose.eyes, neutre.eyes);
    EXPECT_EQ(pose.eyes.first, (EyeCfg{0.186, 0.412, 1, 0}));
    EXPECT_EQ(pose.eyeAlpha, 1);
    EXPECT_EQ(pose.bodyAlpha, 1);
    EXPECT_TRUE(pose.dots.isEmpty());
    EXPECT_TRUE(pose.arcs.isEmpty());
    EXPECT_FALSE(pose.notif);
    EXPECT_FALSE(pose.dotsBehind);

    for (const double t : {0.0, 1.3, 50.0})
        EXPECT_EQ(poseOf(StateId::idle, t), pose) << t;
}

TEST(AnimationStates, FaceStatesHoldTheirExpression)
{
    struct Row {
        StateId state;
        HeadGaze gaze;
        double split;
        EyeCfg first;
        EyeCfg second;
    };
    const Row rows[] = {
        {StateId::wink, {-5.37, 4.55, 6.7}, 16.25, {0.236, 0.464, 1, 0}, {0.447, 0.089, 1, 0}},
        {StateId::wide, {6.92, -21.96, 11.6}, 18.43, {0.356, 0.875, 1, 0}, {0.356, 0.875, 1, 0}},
        {StateId::notify, {-21.94, -5.82, -12.2}, 18.89, {0.505, 0.498, 1, 0}, {0.505, 0.498, 1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.state).toStdString());
        for (const double t : {0.0, 0.9, 10.0}) {
            Pose pose = poseOf(row.state, t);
            EXPECT_EQ(pose.gaze, row.gaze);
            EXPECT_EQ(pose.split, row.split);
            EXPECT_EQ(pose.eyes, std::pair(row.first, row.second));
            // Everything else is the default pose.
            pose.gaze = Pose().gaze;
            pose.split = Pose().split;
            pose.eyes = Pose().eyes;
            pose.notif.reset();
            EXPECT_EQ(pose, Pose());
        }
    }
}

TEST(AnimationStates, ThinkingPulsesThreeDotsAndKeepsPulsingPastItsDuration)
{
    struct Row {
        double t;
        double body;
        double leftX;
        double leftR;
        double leftOpacity;
        double rightX;
    };
    // The left dot peaks a quarter into its 1.5 s phase, the body half a second later, the
    // right dot a second later; each drops to rest at half its phase.
    const Row rows[] = {
        {0, 0.165, -0.1671, 0.165, 0.55, 0.1596},
        {0.375, 0.165, -0.557, 0.20625, 1, 0.532},
        {0.75, 0.185625, -0.557, 0.165, 0.55, 0.532},
        {0.875, 0.20625, -0.557, 0.165, 0.55, 0.532},
        {0.375 + 1.5 * 3, 0.165, -0.557, 0.20625, 1, 0.532},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const Pose pose = poseOf(StateId::thinking, row.t);
        expectAllRadii(pose, row.body, kRounded);
        EXPECT_EQ(pose.sil.cx, -0.013);
        EXPECT_EQ(pose.eyeAlpha, 0);
        ASSERT_EQ(pose.dots.size(), 2);
        const DotRender& left = pose.dots[0];
        EXPECT_NEAR(left.x, row.leftX, kRounded);
        EXPECT_EQ(left.y, 0);
        EXPECT_NEAR(left.r, row.leftR, kRounded);
        EXPECT_NEAR(left.opacity, row.leftOpacity, kRounded);
        EXPECT_FALSE(left.color || left.depth || left.path);
        EXPECT_NEAR(pose.dots[1].x, row.rightX, kRounded);
    }
    // The right dot's peak, a second after the left one's.
    EXPECT_NEAR(poseOf(StateId::thinking, 1.375).dots[1].r, 0.20625, kExact);
}

TEST(AnimationStates, AlertSlidesItsBarAcrossAndBackAndKeepsItsWobble)
{
    const double lean = 17.7 * kPi / 180;
    // Bar centre x, and the wobble 0.005 sin 5πt.
    const std::pair<double, double> rows[] = {{0, -0.087}, {0.75, 0.323}, {1.5, 0.733}, {2.0, 0.1}, {7.3, 0.1}};
    for (const auto& [t, x] : rows) {
        SCOPED_TRACE(t);
        const Pose pose = poseOf(StateId::alert, t);
        const double wobble = 0.005 * std::sin(5 * kPi * t);
        EXPECT_NEAR(pose.sil.cx, x, kExact);
        EXPECT_NEAR(pose.sil.cy, -0.325 - wobble, kExact);
        EXPECT_NEAR(pose.sil.rot, lean, kExact);
        EXPECT_EQ(pose.eyeAlpha, 0);
        ASSERT_EQ(pose.dots.size(), 1);
        const DotRender& drop = pose.dots[0];
        EXPECT_NEAR(drop.x, x - 0.58 * std::sin(lean), kExact);
        EXPECT_NEAR(drop.y, -0.325 + 0.58 * std::cos(lean) + 2.8 * wobble, kExact);
        EXPECT_EQ(drop.r, 0.118);
        EXPECT_EQ(drop.rot, 17.7);
        ASSERT_TRUE(drop.path);
    }
    // Past its duration it still wobbles.
    EXPECT_NEAR(poseOf(StateId::alert, 2.5).sil.cy, -0.33, kExact);
    EXPECT_NEAR(poseOf(StateId::alert, 2.6).sil.cy, -0.325, kExact);

    // The bar: two circles of radius 0.1345, 0.507 apart, seen from between them.
    const Pose pose = poseOf(StateId::alert, 0);
    ASSERT_EQ(pose.sil.radii.size(), Silhouette::kDirections);
    EXPECT_NEAR(pose.sil.radii[0], 0.1345, 1e-6);
    EXPECT_NEAR(pose.sil.radii[16], 0.388, 1e-4);
    EXPECT_NEAR(pose.sil.radii[48], 0.388, 1e-4);
    // The drop: a disc of radius 0.118 with a tail to 0.184 below its centre.
    const QRectF drop = pose.dots[0].path->boundingRect();
    EXPECT_NEAR(drop.left(), -0.118, 1e-3);
    EXPECT_NEAR(drop.right(), 0.118, 1e-3);
    EXPECT_NEAR(drop.top(), -0.118, 1e-3);
    EXPECT_NEAR(drop.bottom(), 0.184, 1e-9);
}

TEST(AnimationStates, NotifyBadgePopsAndSettles)
{
    const double angle = 42 * kPi / 180;
    const std::pair<double, double> rows[] = {{0, 0.15}, {0.225, 0.167325}, {0.45, 0.15}, {3.0, 0.15}};
    for (const auto& [t, radius] : rows) {
        SCOPED_TRACE(t);
        const std::optional<NotifBadge> badge = poseOf(StateId::notify, t).notif;
        ASSERT_TRUE(badge);
        EXPECT_NEAR(badge->x, 1.003 * std::cos(angle), kExact);
        EXPECT_NEAR(badge->y, -1.003 * std::sin(angle), kExact);
        EXPECT_NEAR(badge->r, radius, kExact);
        EXPECT_NEAR(badge->notch, radius + 0.054, kExact);
    }
}

TEST(AnimationStates, ExclaimIsAnUprightStemOverADot)
{
    for (const double t : {0.0, 5.0}) {
        const Pose pose = poseOf(StateId::exclaim, t);
        EXPECT_EQ(pose.sil.cy, -0.1875);
        EXPECT_EQ(pose.sil.cx, 0);
        EXPECT_EQ(pose.eyeAlpha, 0);
        ASSERT_EQ(pose.dots.size(), 1);
        EXPECT_EQ(pose.dots[0].x, -0.012);
        EXPECT_EQ(pose.dots[0].y, 0.526);
        EXPECT_EQ(pose.dots[0].r, 0.113);
        EXPECT_FALSE(pose.dots[0].path);
        // From the stem's centre: 0.3175 + 0.132 up to the top of its head, 0.3175 + 0.075 down.
        ASSERT_EQ(pose.sil.radii.size(), Silhouette::kDirections);
        EXPECT_NEAR(pose.sil.radii[48], 0.4495, 1e-4);
        EXPECT_NEAR(pose.sil.radii[16], 0.3925, 1e-4);
    }
}

TEST(AnimationStates, JumpSquashesLeapsLandsAndSettles)
{
    struct Row {
        double t;
        double squash;
        double height;
    };
    const Row rows[] = {
        {0.07, 0.14, -0.04375},    // squashing down
        {0.27, 0.01, 0.4053125},   // leaping
        {0.4, -0.06, 0.42},        // top, stretched
        {0.53, -0.06, 0.105},      // falling
        {0.74, 0.22, 0},           // landing
        {0.91, -0.025, 0},         // settling
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        Pose pose = poseOf(StateId::jump, row.t);
        EXPECT_NEAR(pose.sil.sx, 1 + 0.55 * row.squash, kExact);
        EXPECT_NEAR(pose.sil.sy, 1 - row.squash, kExact);
        EXPECT_NEAR(pose.offY, -row.height, kExact);
        pose.sil.sx = pose.sil.sy = 1;
        pose.offY = 0;
        EXPECT_EQ(pose, Pose());
    }
    for (const double t : {1.0, 1.5, 40.0})
        EXPECT_EQ(poseOf(StateId::jump, t), Pose()) << t;
}

TEST(DecoratedStates, BurstCollapsesIntoParticlesBehindTheBodyAndGrowsBack)
{
    // t, body radius, eye opacity.
    const std::tuple<double, double, double> rows[] = {
        {0, 1, 0}, {1.0, 0.166, 0}, {2.05, 0.9739375, 0.5}, {2.4, 1, 1}, {4.0, 1, 1},
    };
    for (const auto& [t, radius, eyes] : rows) {
        SCOPED_TRACE(t);
        const Pose pose = poseOf(StateId::burst, t);
        expectAllRadii(pose, radius);
        EXPECT_NEAR(pose.eyeAlpha, eyes, kExact);
        EXPECT_TRUE(pose.dotsBehind);
        EXPECT_EQ(pose.dots, PindleDecor::spiralDots(t, 1));
        EXPECT_TRUE(pose.arcs.isEmpty());
    }
    EXPECT_FALSE(poseOf(StateId::burst, 0.5).dots.isEmpty());
}

TEST(DecoratedStates, CometShrinksUnderAFanOfRings)
{
    // t, ring opacity, body radius, body dip.
    const std::tuple<double, double, double, double> rows[] = {
        {0, 0, 1, 0},         {0.15, 0, 1 - 0.871 * (1 - std::pow(1 - 0.15 / 0.55, 5)), 0.035 * std::sin(kPi * 0.15 / 1.7)},
        {0.2, 0.2, 1 - 0.871 * (1 - std::pow(1 - 0.2 / 0.55, 5)), 0.035 * std::sin(kPi * 0.2 / 1.7)},
        {0.4, 1, 1 - 0.871 * (1 - std::pow(1 - 0.4 / 0.55, 5)), 0.035 * std::sin(kPi * 0.4 / 1.7)},
        {0.85, 1, 0.129, 0.035}, {1.8, 0.5, 0.129, 0}, {1.95, 0, 1 - 0.871 * std::pow(1 - 0.1 / 0.6, 5), 0},
        {2.45, 0, 1, 0},      {6.0, 0, 1, 0},
    };
    const QList<ArcSeed>& fan = PindleDecor::fanSeeds();
    for (const auto& [t, opacity, radius, dip] : rows) {
        SCOPED_TRACE(t);
        const Pose pose = poseOf(StateId::comet, t);
        expectAllRadii(pose, radius);
        EXPECT_NEAR(pose.sil.cy, dip, kExact);
        EXPECT_EQ(arcIds(pose), QStringList({u"cm0"_s, u"cm1"_s, u"cm2"_s, u"cm3"_s}));
        for (qsizetype i = 0; i < pose.arcs.size(); ++i) {
            EXPECT_EQ(pose.arcs[i].seed, fan[i]);
            EXPECT_EQ(pose.arcs[i].t, t);
            EXPECT_NEAR(pose.arcs[i].opacity, opacity, kExact);
        }
    }
    EXPECT_EQ(poseOf(StateId::comet, 1.9).eyeAlpha, 0);
    EXPECT_NEAR(poseOf(StateId::comet, 2.175).eyeAlpha, 0.5, kExact);
}

TEST(DecoratedStates, PlayDriftsItsRingsAcrossTheLobedBody)
{
    const QList<ArcSeed>& fixed = PindleDecor::ring4Seeds();
    // t, ring centre x, ring opacity.
    const std::tuple<double, double, double> rows[] = {{0, 0.45, 0}, {0.175, 0.3765, 0.5}, {1.0, 0.03, 1},
                                                       {2.0, -0.39, 0.4}, {2.2, -0.474, 0}};
    for (const auto& [t, x, opacity] : rows) {
        SCOPED_TRACE(t);
        const Pose pose = poseOf(StateId::play, t);
        EXPECT_EQ(pose.sil.radii, StatePoses::lobedProfile());
        EXPECT_EQ(pose.sil.cx, 0);
        EXPECT_EQ(pose.sil.cy, 0.213);
        EXPECT_EQ(pose.gaze, (HeadGaze{12, -8, -6}));
        EXPECT_EQ(pose.split, 15);
        EXPECT_EQ(pose.eyes, std::pair(EyeCfg{0.18, 0.34, 1, 0}, EyeCfg{0.18, 0.34, 1, 0}));
        EXPECT_EQ(arcIds(pose), QStringList({u"sw0"_s, u"sw1"_s, u"sw2"_s, u"sw3"_s}));
        for (qsizetype i = 0; i < pose.arcs.size(); ++i) {
            EXPECT_NEAR(pose.arcs[i].seed.cx, x, kExact);
            ArcSeed unmoved = pose.arcs[i].seed;
            unmoved.cx = fixed[i].cx;
            EXPECT_EQ(unmoved, fixed[i]);
            EXPECT_NEAR(pose.arcs[i].opacity, opacity, kExact);
        }
    }

    // Three lobes, peaking near directions 6, 28 and 49.
    const QList<double>& lobes = StatePoses::lobedProfile();
    ASSERT_EQ(lobes.size(), Silhouette::kDirections);
    EXPECT_EQ(lobes[0], 0.7819);
    EXPECT_EQ(lobes[63], 0.7528);
    EXPECT_EQ(lobes[6], 1.1401);
    QList<int> peaks;
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        if (lobes[j] > lobes[(j + 63) % 64] && lobes[j] > lobes[(j + 1) % 64])
            peaks.append(j);
    }
    EXPECT_EQ(peaks, QList<int>({6, 28, 49}));
}

TEST(DecoratedStates, OrbitSpinsTheLobedBodyAroundTheCentreAndRoundsIt)
{
    const Pose start = poseOf(StateId::orbit, 0);
    EXPECT_EQ(start.sil.rot, 0);
    EXPECT_NEAR(start.sil.cx, 0, kExact);
    EXPECT_NEAR(start.sil.cy, 0.213, kExact);
    EXPECT_EQ(start.sil.radii, StatePoses::lobedProfile());
    EXPECT_NEAR(start.gaze.pitch, -4, kExact);
    EXPECT_NEAR(start.eyes.first.h, 0.34, kExact);

    // Spinning at full speed: θ = -2.5π t.
    const Pose spinning = poseOf(StateId::orbit, 1.1);
    const double theta = -2.5 * kPi * 1.1;
    EXPECT_NEAR(spinning.sil.rot, theta, kExact);
    EXPECT_NEAR(spinning.sil.cx, -0.213 * std::sin(theta), kExact);
    EXPECT_NEAR(spinning.sil.cy, 0.213 * std::cos(theta), kExact);
    EXPECT_NEAR(spinning.gaze.yaw, 28.49 + 65 * std::sin(6.5 * 1.1), kExact);

    for (const double t : {2.5, 3.4, 9.0}) {
        SCOPED_TRACE(t);
        const Pose round = poseOf(StateId::orbit, t);
        expectAllRadii(round, 1);
        EXPECT_NEAR(round.sil.cx, 0, kExact);
        EXPECT_NEAR(round.sil.cy, 0, kExact);
        EXPECT_NEAR(round.gaze.yaw, 28.49, kExact);
        EXPECT_NEAR(round.gaze.pitch, 28, kExact);
        EXPECT_EQ(round.gaze.roll, -13);
        EXPECT_EQ(round.split, 15.46);
        EXPECT_EQ(round.eyes.first.w, 0.18);
        EXPECT_NEAR(round.eyes.first.h, 0.41, kExact);
        EXPECT_EQ(round.eyes.second, round.eyes.first);
    }

    // The six rings appear 0.13 s apart under a fade in over 0.8 s and out towards 3.6 s.
    const Pose early = poseOf(StateId::orbit, 0.4);
    EXPECT_EQ(arcIds(early), QStringList({u"rg0"_s, u"rg1"_s, u"rg2"_s, u"rg3"_s, u"rg4"_s, u"rg5"_s}));
    expectNear(arcOpacities(early), {0.5, 0.45, 0.5 * 0.14 / 0.3, 0.5 * 0.01 / 0.3, 0, 0});
    for (qsizetype i = 0; i < early.arcs.size(); ++i)
        EXPECT_EQ(early.arcs[i].seed, PindleDecor::ring6Seeds()[i]);
    EXPECT_EQ(poseOf(StateId::orbit, 0.6).arcs[5].opacity, 0);
    EXPECT_NEAR(poseOf(StateId::orbit, 0.65).arcs[5].opacity, 0, kExact);
    EXPECT_GT(poseOf(StateId::orbit, 0.66).arcs[5].opacity, 0);
    expectNear(arcOpacities(poseOf(StateId::orbit, 3.15)), QList<double>(6, 0.5));
}

TEST(DecoratedStates, SwirlDrawsThreeQuickRingsAroundTheRestingCharacter)
{
    const QList<ArcSeed>& six = PindleDecor::ring6Seeds();
    Pose pose = poseOf(StateId::swirl, 0.07);
    EXPECT_EQ(arcIds(pose), QStringList({u"sw0"_s, u"sw1"_s, u"sw2"_s}));
    expectNear(arcOpacities(pose), {0.5, 0.01 / 0.14, 0});
    for (qsizetype i = 0; i < pose.arcs.size(); ++i) {
        EXPECT_EQ(pose.arcs[i].seed, six[i]);
        EXPECT_EQ(pose.arcs[i].t, 0.07);
    }
    pose.arcs.clear();
    EXPECT_EQ(pose, Pose());

    expectNear(arcOpacities(poseOf(StateId::swirl, 0.5)), {1, 1, 1});
    expectNear(arcOpacities(poseOf(StateId::swirl, 1.05)), {0.5, 0.5, 0.5});
    for (const double t : {1.22, 1.3, 8.0})
        expectNear(arcOpacities(poseOf(StateId::swirl, t)), {0, 0, 0});

    // A shorter ring list is used whole.
    const QList<ArcSpec> one = StatePoses::swirlRings(six.mid(0, 1), 0.5);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].id, u"sw0"_s);
    EXPECT_EQ(one[0].seed, six[0]);
    EXPECT_EQ(StatePoses::swirlRings(six.mid(0, 2), 0.5).size(), 2);
    EXPECT_TRUE(StatePoses::swirlRings({}, 0.5).isEmpty());
}

} // namespace
} // namespace quillmar::ui::character::tests
