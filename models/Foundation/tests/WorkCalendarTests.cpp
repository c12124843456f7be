/*
 * Checks how a number of seconds is turned into a short text, at the points where rounding changes
 * the unit.
 */
#include "models/Foundation/WorkCalendar.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using quillmar::WorkCalendar::durationText;

TEST(WorkCalendar, DurationTextRoundsIntoSecondsMinutesAndHours)
{
    // Rounding comes before the choice of unit: 59.5 rounds to 60 seconds and reads 1m, and 119.5
    // minutes rounds to 120 and reads 2h. Minutes run on to 119m.
    const std::pair<double, const char*> cases[] = {
        {0, "1s"},        {0.4, "1s"},       {0.5, "1s"},      {1.5, "2s"},       {42, "42s"},
        {59.4, "59s"},    {59.5, "1m"},      {60, "1m"},       {89.9, "1m"},      {90, "2m"},
        {7 * 60, "7m"},   {119 * 60, "119m"}, {119.5 * 60, "2h"}, {120 * 60, "2h"}, {125 * 60, "2h 5m"},
        {-3, "1s"},       {26 * 3600 + 59 * 60 + 40, "27h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(durationText(seconds), QString::fromUtf8(text)) << seconds;
    // Nothing a caller can give ends the program or reads as a short run.
    EXPECT_TRUE(durationText(std::numeric_limits<double>::infinity()).contains(u"h"));
    // NaN compares false with everything, so plain range checks would let it through.
    EXPECT_TRUE(durationText(std::numeric_limits<double>::quiet_NaN()).contains(u"h"));
}

} // namespace
