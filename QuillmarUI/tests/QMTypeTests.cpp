// Spacing, density and the text roles against their tables.

#include "QuillmarUI/Tokens/QMSpacing.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::ui::tests {
namespace {

// Compares the spacing constants, the density metrics and the fonts of the text roles with literal
// tables. Role fonts are derived from a body font passed in, so the tests supply one of known
// family and pixel size rather than the desktop's. Exact properties are checked at 13 pixels, and
// a second size then checks only the scaling. The choice of fixed-width digits is tested on
// made-up widths, with no font involved.
QFont bodyAt(int pixels)
{
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(pixels);
    return body;
}

TEST(QMSpacing, ScaleAndDensities)
{
    const double scale[] = {QMSpacing::xxs, QMSpacing::xs,    QMSpacing::sm,        QMSpacing::md,
                            QMSpacing::lg,  QMSpacing::xl,    QMSpacing::xxl,       QMSpacing::inset,
                            QMSpacing::gap, QMSpacing::hitTarget, QMSpacing::column, QMSpacing::sheetWidth};
    const double expected[] = {2, 4, 8, 16, 24, 32, 48, 12, 10, 44, 160, 560};
    // The two arrays are matched by position and the loop runs to the length of the first, so a
    // constant added there needs its value at the same place in the second.
    for (size_t i = 0; i < std::size(scale); ++i)
        EXPECT_EQ(scale[i], expected[i]) << i;

    using namespace QMDensityMetrics;
    EXPECT_EQ(rowSpacing(QMDensity::compact), 4);
    EXPECT_EQ(rowVerticalPadding(QMDensity::compact), 8);
    EXPECT_EQ(rowHorizontalPadding(QMDensity::compact), 8);
    EXPECT_EQ(rowSpacing(QMDensity::regular), 8);
    EXPECT_EQ(rowVerticalPadding(QMDensity::regular), 10);
    EXPECT_EQ(rowHorizontalPadding(QMDensity::regular), 16);
}

TEST(QMTypography, RolesAtThirteenPixels)
{
    struct Case {
        QMType role;
        int pixels;
        QFont::Weight weight;
        double tracking;
        bool smallCaps;
        bool fixedPitch;
    };
    // DejaVu Sans sets its digits at one width, so only the fixed-design roles change family.
    const Case cases[] = {
        {QMType::screenTitle, 26, QFont::Bold, -0.4, false, false},
        {QMType::sectionHeader, 13, QFont::Bold, 0, false, false},
        {QMType::workerName, 15, QFont::DemiBold, -0.2, false, false},
        {QMType::body, 13, QFont::Normal, 0, false, false},
        {QMType::eventRow, 11, QFont::Normal, 0, false, false},
        // Small capitals a fifth larger than the footnote, so their small letters can be read.
        {QMType::statusWord, 12, QFont::Medium, 0, true, false},
        {QMType::messagePreview, 10, QFont::Normal, 0, false, false},
        {QMType::metadata, 10, QFont::Normal, 0, false, false},
        {QMType::progressValue, 10, QFont::DemiBold, 0, false, false},
        {QMType::diffCode, 12, QFont::Normal, 0, false, true},
        {QMType::heroNumeric, 26, QFont::Bold, 0, false, false},
        {QMType::provenance, 10, QFont::Normal, 0, false, true},
    };
    // Stops the test if a role has been added without a row here.
    ASSERT_EQ(std::size(cases), kAllTypes.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.role));
        const QFont font = QMTypography::font(c.role, bodyAt(13));
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_EQ(font.weight(), c.weight);
        // For example -0.4 is kept as -26/64 = -0.40625, which is off by 0.00625 and within one
        // step of 0.0156.
        EXPECT_NEAR(font.letterSpacing(), c.tracking, 1.0 / 64); // QFont keeps 1/64 steps
        EXPECT_DOUBLE_EQ(QMTypography::tracking(c.role), c.tracking);
        // A role without tracking leaves the spacing untouched, and percentage is QFont's default
        // type.
        EXPECT_EQ(font.letterSpacingType(), c.tracking != 0 ? QFont::AbsoluteSpacing : QFont::PercentageSpacing);
        EXPECT_EQ(font.capitalization() == QFont::SmallCaps, c.smallCaps);
        // QFontInfo describes the font actually matched, not the one requested.
        EXPECT_EQ(QFontInfo(font).fixedPitch(), c.fixedPitch);
    }
    // Small capitals are drawn for lower-case letters only, so the status word is lowered first.
    EXPECT_EQ(QMTypography::displayText(QMType::statusWord, QStringLiteral("LIVE")), QStringLiteral("live"));
    EXPECT_EQ(QMTypography::displayText(QMType::body, QStringLiteral("LIVE")), QStringLiteral("LIVE"));
}

TEST(QMTypography, SizesFollowTheBodyFont)
{
    for (const QMType role : kAllTypes) {
        SCOPED_TRACE(int(role));
        const int at13 = QMTypography::font(role, bodyAt(13)).pixelSize();
        // The nearest whole pixel is expected: 26 becomes 32, 15 becomes 18 (from 18.46) and 11
        // becomes 14 (from 13.54).
        EXPECT_EQ(QMTypography::font(role, bodyAt(16)).pixelSize(), int(std::lround(at13 * 16.0 / 13.0)));
    }
}

TEST(QMTypography, FixedDigitsOnlyWhenDigitsDiffer)
{
    std::array<qreal, 10> even{};
    even.fill(7.5);
    EXPECT_FALSE(QMTypography::digitsDiffer(even));
    std::array<qreal, 10> narrowOne = even;
    // One narrower digit, here the 1, is enough to make the widths differ.
    narrowOne[1] = 5.0;
    EXPECT_TRUE(QMTypography::digitsDiffer(narrowOne));
}

} // namespace
} // namespace quillmar::ui::tests
