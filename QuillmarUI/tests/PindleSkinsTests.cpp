// The nine body profiles against their geometry, the sixteen colours (the dynamic "encre"
// under every palette) and the names both catalogues accept.

#include "QuillmarUI/Character/PindleSkins.h"
#include "QuillmarUI/Character/Silhouette.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character::tests {
namespace {

using PindleSkins::ColorId;
using PindleSkins::ShapeId;
using ui::tests::PaletteGuard;

// Checks the body shapes, held as lists of 64 radii, against the numbers their recipes give, then
// the colour table and the raw names of both enums. The helpers reduce a profile to its peak and
// to the peak's index, which the shape tests compare with expected values. Index j stands for the
// angle j × π/32 with y growing downwards, so 0 is right, 16 is down, 32 is left and 48 is up. The
// colour tests put a PaletteGuard in place before the lookup, because encre takes its value from
// the palette in force.
double largest(const QList<double>& profile)
{
    // The profile needs at least one entry: for an empty list max_element returns cend(), which
    // must not be dereferenced.
    return *std::max_element(profile.cbegin(), profile.cend());
}

// On a tie max_element keeps the first entry, so equal peaks give the lowest index.
qsizetype largestAt(const QList<double>& profile)
{
    return std::max_element(profile.cbegin(), profile.cend()) - profile.cbegin();
}

TEST(PindleSkins, EveryShapeHasSixtyFourEntriesAndItsPeak)
{
    for (const ShapeId shape : allCases<ShapeId>()) {
        SCOPED_TRACE(rawValue(shape).toStdString());
        const QList<double>& profile = PindleSkins::radii(shape);
        // A wrong size ends the test here, before the later checks compare whole profiles.
        ASSERT_EQ(profile.size(), Silhouette::kDirections);
        EXPECT_TRUE(std::all_of(profile.cbegin(), profile.cend(), [](double r) { return r > 0; }));
    }
    EXPECT_EQ(PindleSkins::radii(ShapeId::cercle), QList<double>(Silhouette::kDirections, 1.0));
    // The peaks of capsule, triangle and hexagone are not listed, since the recipe test below pins
    // those shapes by direction.
    const std::pair<ShapeId, double> peaks[] = {{ShapeId::galet, 1.02},
                                                {ShapeId::squircle, 1.15},
                                                {ShapeId::nuage, 1.02},
                                                {ShapeId::goutte, 1.04},
                                                {ShapeId::oeuf, 1.02}};
    for (const auto& [shape, peak] : peaks)
        EXPECT_NEAR(largest(PindleSkins::radii(shape)), peak, kExact) << rawValue(shape).toStdString();
    // Comparing addresses shows that a second call returns the same stored list, so a profile is
    // not built anew for each caller.
    EXPECT_EQ(&PindleSkins::radii(ShapeId::nuage), &PindleSkins::radii(ShapeId::nuage));
}

TEST(PindleSkins, ShapesFollowTheirRecipes)
{
    // The capsule: 0.42 + 0.62 along its length, 0.62 across.
    const QList<double>& capsule = PindleSkins::radii(ShapeId::capsule);
    EXPECT_NEAR(capsule[0], 1.04, kExact);
    EXPECT_NEAR(capsule[32], 1.04, kExact);
    EXPECT_NEAR(capsule[16], 0.62, kExact);
    EXPECT_NEAR(largest(capsule), 1.04, kExact);
    // With both extremes pinned, no direction between the ends and the sides can bulge past 1.04
    // or dip under 0.62.
    EXPECT_NEAR(*std::min_element(capsule.cbegin(), capsule.cend()), 0.62, kExact);

    // The drop points up (negative y), where its small circle is.
    const QList<double>& drop = PindleSkins::radii(ShapeId::goutte);
    // Index 48 is the angle 3π/2, which is straight up when y grows downwards.
    EXPECT_EQ(largestAt(drop), 48);
    EXPECT_LT(Silhouette::sinTable()[largestAt(drop)], 0);

    // The triangle's point is up: 0.78 + 0.34 at its tip, 0.39 + 0.34 to its base.
    const QList<double>& triangle = PindleSkins::radii(ShapeId::triangle);
    EXPECT_NEAR(triangle[48], 1.12, kExact);
    EXPECT_NEAR(triangle[16], 0.73, kExact);
    // The tip is also the overall peak, so the two base corners must stay below 1.12.
    EXPECT_EQ(largestAt(triangle), 48);

    // The hexagon has corners left and right and is flat top and bottom.
    const QList<double>& hexagon = PindleSkins::radii(ShapeId::hexagone);
    EXPECT_NEAR(hexagon[0], 1.04, kExact);
    // A corner lies at 0.78 + 0.26 = 1.04. The middle of a flat side is nearer by the factor sin
    // 60°: 0.78 × 0.866 + 0.26 ≈ 0.936.
    EXPECT_NEAR(hexagon[16], 0.78 * std::sin(std::numbers::pi / 3) + 0.26, kExact);
    EXPECT_NEAR(hexagon[48], hexagon[16], kExact);

    // The squircle bulges on its diagonals, the same in all four quadrants.
    const QList<double>& squircle = PindleSkins::radii(ShapeId::squircle);
    EXPECT_NEAR(squircle[8], 1.15, kExact);
    // Index 8 is 45°, where a superellipse of exponent 4.2 reaches furthest. Scaling that peak to
    // 1.15 shrinks the axis direction by (2 × √0.5^4.2)^(1/4.2) ≈ 0.834, which leaves about 0.959
    // at index 0.
    EXPECT_NEAR(squircle[0], 1.15 * std::pow(2 * std::pow(std::sqrt(0.5), 4.2), 1 / 4.2), kExact);
    EXPECT_NEAR(squircle[24], squircle[8], kExact);

    // The pebble keeps its two waves' proportions.
    const QList<double>& pebble = PindleSkins::radii(ShapeId::galet);
    // Dividing both sides by their entry 0 cancels the scaling to the peak, so the two waves can
    // be compared without knowing the raw maximum.
    const auto wave = [](double a) { return 1 + 0.075 * std::cos(2 * a + 0.5) + 0.035 * std::cos(3 * a + 2.1); };
    for (int j = 0; j < Silhouette::kDirections; ++j)
        EXPECT_NEAR(pebble[j] / pebble[0], wave(j * std::numbers::pi / 32) / wave(0), kExact) << j;

    // The egg is its fixed profile scaled so that 1.0481 becomes 1.02.
    const QList<double>& egg = PindleSkins::radii(ShapeId::oeuf);
    EXPECT_NEAR(egg[48], 1.02, kExact);
    // The factor is 1.02 / 1.0481 ≈ 0.9732, so 0.8369 becomes about 0.8145.
    EXPECT_NEAR(egg[0], 0.8369 * 1.02 / 1.0481, kExact);
    EXPECT_NEAR(egg[63], 0.8326 * 1.02 / 1.0481, kExact);
}

TEST(PindleSkins, MissingEntriesFallBackToACircleAndBlack)
{
    // The cast makes an id without a table entry. The lookups must answer with a usable default
    // instead of failing.
    EXPECT_EQ(PindleSkins::radii(static_cast<ShapeId>(42)), PindleSkins::radii(ShapeId::cercle));
    EXPECT_EQ(PindleSkins::color(static_cast<ColorId>(42)), QColor(Qt::black));
}

TEST(PindleSkins, NormalizeScalesToThePeakUnlessNothingIsAboveZero)
{
    // The largest entry 4 has to become 2, so each entry is multiplied by 0.5.
    EXPECT_EQ(PindleSkins::normalize({1, 2, 4}, 2), QList<double>({0.5, 1, 2}));
    const QList<double> zeros(Silhouette::kDirections, 0.0);
    // A peak of zero cannot be scaled to 1.02, and dividing by it would fill the profile with NaN,
    // so the list comes back unchanged.
    EXPECT_EQ(PindleSkins::normalize(zeros, 1.02), zeros);
    // The largest entry here is -0.5. Scaling by a negative peak would flip the signs, so this
    // list is left alone too.
    EXPECT_EQ(PindleSkins::normalize({-1, -0.5}, 1), QList<double>({-1, -0.5}));
    EXPECT_TRUE(PindleSkins::normalize({}, 1).isEmpty());
}

TEST(PindleSkins, HullOfTwoCirclesRunsAlongBothFarSides)
{
    const QList<QPointF> hull = PindleSkins::hullOfTwoCircles({-0.42, 0}, 0.62, {0.42, 0}, 0.62);
    // Each half circle gives 49 points, both ends included, which makes 2 × 49 = 98. Indices 0 to
    // 48 belong to the first circle and 49 to 97 to the second, with their outermost points in the
    // middle at 24 and 49 + 24 = 73.
    ASSERT_EQ(hull.size(), 98);
    // The first circle's far side from its top to its bottom through its left end, then the second's.
    EXPECT_NEAR(hull[0].x(), -0.42, kExact);
    EXPECT_NEAR(hull[0].y(), 0.62, kExact);
    EXPECT_NEAR(hull[24].x(), -1.04, kExact);
    EXPECT_NEAR(hull[48].y(), -0.62, kExact);
    EXPECT_NEAR(hull[49].x(), 0.42, kExact);
    EXPECT_NEAR(hull[49].y(), -0.62, kExact);
    EXPECT_NEAR(hull[73].x(), 1.04, kExact);
    EXPECT_NEAR(hull[97].y(), 0.62, kExact);
}

TEST(PindleSkins, NamesAreTheCaseNamesExactly)
{
    const char* const shapes[] = {"cercle", "galet", "squircle", "capsule", "triangle",
                                  "hexagone", "nuage", "goutte", "oeuf"};
    const char* const colors[] = {"encre", "brun", "rouge", "orange", "ambre", "vert", "turquoise", "bleu",
                                  "violet", "rose", "gris", "creme", "dore", "citron", "emeraude", "cyan"};
    // The sizes are asserted first because the loops below index both lists by position, which
    // also pins the order of the cases.
    ASSERT_EQ(std::size_t(allCases<ShapeId>().size()), std::size(shapes));
    ASSERT_EQ(std::size_t(allCases<ColorId>().size()), std::size(colors));
    for (std::size_t i = 0; i < std::size(shapes); ++i)
        EXPECT_EQ(rawValue(allCases<ShapeId>()[i]), QString::fromLatin1(shapes[i]));
    for (std::size_t i = 0; i < std::size(colors); ++i) {
        const QString name = QString::fromLatin1(colors[i]);
        EXPECT_EQ(rawValue(allCases<ColorId>()[i]), name);
        // The name must also lead back to the same case.
        EXPECT_EQ(enumFromRawValue<ColorId>(name), allCases<ColorId>()[i]);
    }
    // Matching is exact: case counts, and the ligature œ is not taken for "oe". These texts need
    // fromUtf8 because œ does not exist in Latin-1.
    for (const char* unknown : {"square", "Cercle", "œuf"})
        EXPECT_FALSE(enumFromRawValue<ShapeId>(QString::fromUtf8(unknown)).has_value()) << unknown;
    for (const char* unknown : {"noir", "Gris", "crème", "doré", ""})
        EXPECT_FALSE(enumFromRawValue<ColorId>(QString::fromUtf8(unknown)).has_value()) << unknown;
}

TEST(PindleSkins, FixedColoursAreTheirSrgbValues)
{
    const std::pair<ColorId, QRgb> fixed[] = {
        {ColorId::brun, qRgb(139, 94, 60)},      {ColorId::rouge, qRgb(232, 72, 63)},
        {ColorId::orange, qRgb(240, 138, 36)},   {ColorId::ambre, qRgb(240, 180, 41)},
        {ColorId::vert, qRgb(62, 207, 142)},     {ColorId::turquoise, qRgb(47, 191, 160)},
        {ColorId::bleu, qRgb(59, 147, 240)},     {ColorId::violet, qRgb(139, 92, 246)},
        {ColorId::rose, qRgb(225, 82, 176)},     {ColorId::gris, qRgb(163, 163, 163)},
        {ColorId::creme, qRgb(241, 239, 233)},   {ColorId::dore, qRgb(210, 160, 18)},
        {ColorId::citron, qRgb(134, 184, 27)},   {ColorId::emeraude, qRgb(31, 174, 109)},
        {ColorId::cyan, qRgb(34, 168, 196)},
    };
    // The one colour left out is encre, which depends on the palette and has its own test. A newly
    // added colour fails here until it gets a row.
    ASSERT_EQ(std::size(fixed) + 1, std::size_t(allCases<ColorId>().size()));
    for (const auto& [id, rgba] : fixed) {
        SCOPED_TRACE(rawValue(id).toStdString());
        for (const bool dark : {false, true}) {
            // One light and one dark palette are enough to show that a fixed colour does not
            // follow the theme.
            PaletteGuard guard(dark ? QMPalette::auraDark : QMPalette::warm, dark);
            EXPECT_EQ(PindleSkins::color(id).rgba(), rgba);
        }
    }
}

TEST(PindleSkins, EncreIsInkInTheLightPalettesAndCreamInTheDarkOnes)
{
    const QRgb ink = qRgb(10, 10, 12);
    const QRgb cream = qRgb(241, 239, 233);
    const struct {
        QMPalette palette;
        bool dark;
        QRgb expected;
    } cases[] = {
        {QMPalette::warm, false, ink},         {QMPalette::aura, false, ink},
        {QMPalette::standard, false, ink},     {QMPalette::auraDark, true, cream},
        {QMPalette::standard, true, cream},
    };
    for (const auto& c : cases) {
        // Palette number times two plus the dark flag gives each combination its own trace number.
        SCOPED_TRACE(int(c.palette) * 2 + int(c.dark));
        PaletteGuard guard(c.palette, c.dark);
        EXPECT_EQ(PindleSkins::color(ColorId::encre).rgba(), c.expected);
        // The skin colour and the colour token are separate ways to the same value and must not
        // drift apart.
        EXPECT_EQ(QMColor::encre.resolve().rgba(), c.expected);
    }
}

} // namespace
} // namespace quillmar::ui::character::tests
