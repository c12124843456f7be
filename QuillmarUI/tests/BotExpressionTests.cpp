// The face: the expression catalogue and its blend, the seeded generator, the eyes on a turning
// head and the idle blinks, against the figures of the rig's own definition.

#include "QuillmarUI/Character/BotExpression.h"
#include "QuillmarUI/Character/EyePose.h"
#include "QuillmarUI/Character/SeededDraw.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmar::ui::character::tests {
namespace {

using Id = BotExpression::Id;

// Takes degrees because the gaze, split and tilt figures are written in degrees, while std::sin
// and std::cos need radians; 90 becomes pi / 2.
double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

TEST(BotExpression, CatalogueHoldsEveryRowUnderItsIdentifier)
{
    // clang-format off
    const BotExpression rows[] = {
        {Id::neutre,    {28.49, 28.62, -13}, 15.46, {{0.186, 0.412, 1, 0}, {0.186, 0.412, 1, 0}}},
        {Id::attentif,  {4, 5, -4},          16,    {{0.21, 0.44, 1, 0},   {0.21, 0.44, 1, 0}}},
        {Id::surpris,   {3, -3, 0},          19,    {{0.45, 0.47, 1, 0},   {0.45, 0.47, 1, 0}}},
        {Id::excite,    {6, -14, 0},         19.5,  {{0.4, 0.56, 1, -10},  {0.4, 0.56, 1, 10}}},
        {Id::heureux,   {5, 9, 0},           17,    {{0.27, 0.17, 1, 14},  {0.27, 0.17, 1, -14}}},
        {Id::hilare,    {4, 14, 0},          18,    {{0.34, 0.13, 1, 20},  {0.34, 0.13, 1, -20}}},
        {Id::colere,    {3, 7, 0},           17,    {{0.34, 0.15, 1, 20},  {0.34, 0.15, 1, -30}}},
        {Id::triste,    {3, -13, 0},         16,    {{0.22, 0.4, 1, -28},  {0.22, 0.4, 1, 28}}},
        {Id::effraye,   {2, -20, 0},         20.5,  {{0.4, 0.6, 1, 0},     {0.4, 0.6, 1, 0}}},
        {Id::mefiant,   {12, 6, -6},         16,    {{0.21, 0.4, 1, 0},    {0.22, 0.15, 1, 0}}},
        {Id::confus,    {-14, 3, 8},         16.5,  {{0.2, 0.44, 1, -18},  {0.28, 0.17, 1, 14}}},
        {Id::curieux,   {16, -9, -15},       16.5,  {{0.24, 0.46, 1, -8},  {0.2, 0.38, 1, -8}}},
        {Id::fier,      {5, 17, 0},          17,    {{0.3, 0.15, 1, 18},   {0.3, 0.15, 1, -18}}},
        {Id::timide,    {-19, -14, -7},      14,    {{0.17, 0.3, 1, 0},    {0.17, 0.3, 1, 0}}},
        {Id::blase,     {-22, 2, 0},         16,    {{0.3, 0.12, 1, 0},    {0.3, 0.12, 1, 0}}},
        {Id::somnolent, {6, -9, -3},         16,    {{0.2, 0.42, 0.42, 0}, {0.2, 0.42, 0.42, 0}}},
    };
    // clang-format on
    ASSERT_EQ(std::size(rows), allCases<Id>().size());
    // Each row reads as identifier, gaze (yaw, pitch, roll), split, then one group per eye with
    // its width first and its tilt last. The size check above stops the test if an expression has
    // been added to the enum without a row here.
    for (const BotExpression& row : rows) {
        // All rows share one EXPECT line, so the trace puts the expression's raw name into a
        // failure message.
        SCOPED_TRACE(rawValue(row.id).toStdString());
        // Compared without a tolerance: the figures are stored, not computed, so even a last-digit
        // difference means that a row was edited.
        EXPECT_EQ(BotExpression::table(row.id), row);
    }
}

TEST(BotExpression, IdentifiersAreTheSixteenExactRawValuesInOrder)
{
    // The order matters as well as the spelling, since the loop pairs entry i with the i-th enum
    // case.
    const char* const names[] = {"neutre", "attentif", "surpris", "excite",  "heureux", "hilare",
                                 "colere", "triste",   "effraye", "mefiant", "confus",  "curieux",
                                 "fier",   "timide",   "blase",   "somnolent"};
    const QList<Id> all = allCases<Id>();
    // Fatal rather than EXPECT, because the loop indexes names by the enum's count and would read
    // past the array if the enum were longer.
    ASSERT_EQ(std::size_t(all.size()), std::size(names));
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Checks both directions, so the identifier survives being written out and read back. An
        // empty optional never equals a case, so a failed lookup also fails here.
        const QString name = QString::fromLatin1(names[i]);
        EXPECT_EQ(rawValue(all[i]), name);
        EXPECT_EQ(enumFromRawValue<Id>(name), all[i]);
    }
    // Lookup is exact: a capital, an accent, a leading space or an empty string gives no case at
    // all, not a nearest match. The literals go through fromUtf8 because an accented letter takes
    // two bytes, which fromLatin1 would turn into two other characters.
    for (const char* refused : {"Neutre", "effrayé", "colère", "SURPRIS", " fier", ""})
        EXPECT_FALSE(enumFromRawValue<Id>(QString::fromUtf8(refused)).has_value()) << refused;
}

TEST(BotExpression, LerpCarriesTheTargetsIdentifierAndBlendsEveryNumber)
{
    // These two rows differ in gaze, split, widths and tilts, so a number left out of the blend
    // would show.
    const BotExpression& a = BotExpression::table(Id::colere);
    const BotExpression& b = BotExpression::table(Id::confus);

    // At 0 the numbers are still those of the source, but the identifier is already the target's.
    // That is why the result differs from a as a whole, while blending a with itself gives a back.
    const BotExpression start = BotExpression::lerp(a, b, 0);
    EXPECT_EQ(start.id, Id::confus);
    EXPECT_EQ(start.gaze, a.gaze);
    EXPECT_EQ(start.split, a.split);
    EXPECT_EQ(start.eyes, a.eyes);
    EXPECT_NE(start, a);
    EXPECT_EQ(BotExpression::lerp(a, a, 0), a);

    // Unclamped: past the target and with the tilt running beyond it.
    const BotExpression beyond = BotExpression::lerp(a, b, 1.5);
    // With t = 1.5 the yaw passes its target of -14 and reaches 3 - 25.5 = -22.5; the roll goes
    // from 0 past 8 to 12, and the split from 17 past 16.5 to 16.25.
    EXPECT_NEAR(beyond.gaze.yaw, 3 + (-14 - 3) * 1.5, kExact);
    EXPECT_NEAR(beyond.gaze.roll, 12, kExact);
    EXPECT_NEAR(beyond.split, 16.25, kExact);
    EXPECT_NEAR(beyond.eyes.first.w, 0.34 + (0.2 - 0.34) * 1.5, kExact);
    EXPECT_NEAR(beyond.eyes.second.tilt, -30 + 44 * 1.5, kExact);

    // Proves that equality reaches the last eye's fields; without this the catalogue test could
    // pass while ignoring them.
    BotExpression changed = a;
    changed.eyes.second.open = 0.99;
    EXPECT_NE(changed, a);
}

TEST(SeededDraw, MatchesMulberry32FromItsSeed)
{
    // Draws are numbered from 1, hence the k - 1 below. The figures have six decimals, so kRounded
    // is used instead of kExact.
    const double expected[] = {0.710032, 0.286337, 0.951903, 0.101760};
    for (std::uint32_t k = 1; k <= 4; ++k)
        EXPECT_NEAR(seededDraw(0x5EED, k), expected[k - 1], kRounded) << k;
    // Stateless: the same draw every time, and within [0, 1).
    EXPECT_EQ(seededDraw(0x5EED, 3), seededDraw(0x5EED, 3));
    // Runs from the largest 32-bit seed, where adding to it wraps around, to show that the range
    // holds there too.
    for (std::uint32_t k = 1; k <= 1000; ++k) {
        const double draw = seededDraw(0xFFFFFFFFu, k);
        ASSERT_GE(draw, 0);
        ASSERT_LT(draw, 1);
    }
}

TEST(EyePose, NeutralGazePlacesTheEyesSplitAroundTheCentreLine)
{
    // The arguments are gaze, radius and split: with a straight gaze each eye sits 16 degrees from
    // the centre line on a radius of 100.
    const auto [left, right] = EyePose::pair({0, 0, 0}, 100, 16);
    EXPECT_NEAR(left.x, -100 * std::sin(radians(16)), kExact);
    // The literal backs up the formula above it: an error in radians() would shift that
    // expectation, but not this figure.
    EXPECT_NEAR(left.x, -27.56, 5e-3);
    EXPECT_NEAR(left.y, 0, kExact);
    EXPECT_NEAR(left.depth, std::cos(radians(16)), kExact);
    EXPECT_NEAR(left.depth, 0.9613, 5e-5);
    EXPECT_NEAR(left.a, std::cos(radians(16)), kExact);
    EXPECT_NEAR(left.b, 0, kExact);
    EXPECT_NEAR(left.c, 0, kExact);
    EXPECT_NEAR(left.d, 1, kExact);
    EXPECT_NEAR(right.x, -left.x, kExact);
    EXPECT_NEAR(right.depth, left.depth, kExact);
    EXPECT_NEAR(right.a, left.a, kExact);
}

TEST(EyePose, TurnsTheHeadByYawAfterPitchAfterRoll)
{
    // A quarter yaw turns the right eye away and the left one towards the viewer.
    const auto [left, right] = EyePose::pair({90, 0, 0}, 100, 16);
    // The yaw adds to each eye's own angle: the right eye ends at 90 + 16 = 106 degrees, with
    // depth cos 106 = -0.2756, and the left at 74 degrees, with +0.2756. A negative depth
    // therefore means facing away.
    EXPECT_NEAR(right.depth, -std::sin(radians(16)), kExact);
    EXPECT_NEAR(left.depth, std::sin(radians(16)), kExact);
    EXPECT_GT(right.x, 0);

    // Positive pitch lifts the eyes (negative y).
    EXPECT_LT(EyePose::pair({0, 20, 0}, 100, 16).first.y, 0);

    // All three at once tell the order: Ry·Rx·Rz, not any other product.
    const EyePose turned = EyePose::pair({90, 90, 90}, 100, 0).first;
    // With a split of 0 both eyes coincide, so the first is enough. The forward point is untouched
    // by roll, lifted to the top by pitch, then left there by yaw, which gives y = -100 and depth
    // 0.
    const EyePose expected{0, -100, 1, 0, 0, 0, 0};
    // Compared field by field with a tolerance, since the cosine of a rounded 90 degrees is a tiny
    // residue and not exactly 0.
    EXPECT_NEAR(turned.x, expected.x, kExact);
    EXPECT_NEAR(turned.y, expected.y, kExact);
    EXPECT_NEAR(turned.a, expected.a, kExact);
    EXPECT_NEAR(turned.b, expected.b, kExact);
    EXPECT_NEAR(turned.c, expected.c, kExact);
    EXPECT_NEAR(turned.d, expected.d, kExact);
    EXPECT_NEAR(turned.depth, expected.depth, kExact);
}

TEST(Blinking, ScheduleIsTheSeededListOfThreeHundredSeventeenInstants)
{
    const QList<double>& times = blinkTimes();
    ASSERT_EQ(times.size(), 317);
    // The same address twice means that callers share one list, not a fresh copy for each call.
    EXPECT_EQ(&times, &blinkTimes());
    EXPECT_NEAR(times[0], 1.4, kExact);
    // The figures as the definition gives them, to four decimals; the third and fourth are a
    // double blink.
    const double given[] = {5.2171, 9.6872, 9.9272, 12.8489};
    // The offset of one skips times[0], the 1.4 checked above.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(times[i + 1], given[i], 5e-5) << i;
    EXPECT_NEAR(times[3] - times[2], 0.24, kExact);
    // The list runs until the first instant beyond 900 seconds: the last entry lies past that mark
    // and the one before it is still short of it.
    EXPECT_GT(times.last(), 900);
    EXPECT_LT(times[times.size() - 2], 900);
    for (qsizetype i = 1; i < times.size(); ++i)
        ASSERT_GT(times[i], times[i - 1]);
}

TEST(Blinking, OpennessClosesAndReopensOverOneBlink)
{
    // The figures trace a blink of 0.18 s with k = (t - 1.4) / 0.18. The eye is shut at k = 0.45,
    // which is t = 1.481, then reopens as (k - 0.45) / 0.55 and is fully open at 1.58.
    const struct {
        double t;
        double expected;
    } cases[] = {
        {0, 1},
        {1.39, 1},
        {1.4, 1},
        {1.481, 0},
        // Halfway back: k = 0.5.
        {1.49, 0.05 / 0.55},
        {1.58, 1},
        {1.6, 1},
        {2000, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(blinkOpenness(c.t), c.expected, kExact) << c.t;
    // Past the schedule nothing blinks on its own.
    const double last = blinkTimes().last();
    // 0.05 s in, k is about 0.28 and the eye is still closing; 0.2 s is longer than the whole
    // blink, so openness is exactly 1 again.
    EXPECT_LT(blinkOpenness(last + 0.05), 1);
    EXPECT_EQ(blinkOpenness(last + 0.2), 1);
}

} // namespace
} // namespace quillmar::ui::character::tests
