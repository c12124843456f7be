/*
 * Checks that byte counts are written in powers of 1000, with more fraction digits for larger
 * units and the decimal sign of the locale.
 */
#include "QuillmarCore/Bots/FileSizeText.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::bots {
namespace {

TEST(FileSizeText, WritesDecimalUnitsWithTheirFractionDigits)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Rounding can move a value to the next unit: 999,500 bytes become 1 MB, not 1000 KB, and
    // 999.96 MB become 1 GB. Trailing zeros are dropped. The smallest std::int64_t has no positive
    // counterpart, so its sign cannot simply be flipped.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1 KB"},
        {1'499, "1 KB"},
        {1'500, "2 KB"},
        {12'000, "12 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {2'000'000, "2 MB"},
        {999'960'000, "1 GB"},
        {2'250'000'000, "2.25 GB"},
        {3'100'000'000'000, "3.1 TB"},
        {-12'000, "-12 KB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fileSizeText(c.bytes, english), QString::fromUtf8(c.text));
    }
}

TEST(FileSizeText, WritesTheNumberInTheLocale)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(fileSizeText(1'500'000, german), QStringLiteral("1,5 MB"));
    EXPECT_EQ(fileSizeText(2'050'000'000, german), QStringLiteral("2,05 GB"));
    EXPECT_EQ(fileSizeText(2'000'000, german), QStringLiteral("2 MB"));
}

} // namespace
} // namespace quillmar::bots
