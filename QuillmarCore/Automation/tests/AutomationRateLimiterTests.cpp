/*
 * Tables of timed events are played against a limiter that applies two rules per automation: no
 * repeated key within a window, and no more than a set number of events in a minute. Time is
 * passed in with each check, so nothing sleeps and edges can be hit exactly. A limiter remembers
 * the events it allowed, so the order of checks within a case matters, and each case starts with a
 * new one.
 */
#include "QuillmarCore/Automation/AutomationRateLimiter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::automation {
namespace {

struct Check {
    const char16_t* automation;
    const char16_t* key;
    double at;
    // Empty: allowed.
    const char16_t* refusal;
};

// A zero in either number switches that rule off, which lets a case study the other one alone.
struct Case {
    const char* name;
    qint64 maxPerMinute;
    qint64 dedupeWindow;
    std::vector<Check> checks;
};

constexpr const char16_t* kAllowed = u"";
// The text carries the window length, so it fits only cases whose dedupeWindow is 30.
constexpr const char16_t* kDuplicate = u"duplicate within 30s dedupe window";

TEST(AutomationRateLimiterTest, DecidesEachCheckInTurn)
{
    // In the first case the key allowed at 30 blocks 45, but the refusal at 45 does not renew it:
    // 61 is 31 s after 30 and passes. In the second, at 60.001 the event from 0 has left and only
    // the one from 10 counts, so one more fits; 61 is then refused, and 70.001 passes once the
    // event from 10 is over 60 s old. In the fourth, both rules would refuse at 20, and the
    // duplicate is the one named.
    const std::vector<Case> cases = {
        {"dedupe key within, at and past the window; another key apart",
         0,
         30,
         {{u"A1", u"a", 0, kAllowed},
          {u"A1", u"b", 1, kAllowed},
          {u"A1", u"a", 29.9, kDuplicate},
          {u"A1", u"a", 30, kAllowed},
          {u"A1", u"a", 45, kDuplicate},
          {u"A1", u"a", 61, kAllowed}}},
        {"the event exactly 60 s old still counts, the 61st second frees it",
         2,
         0,
         {{u"A1", u"x", 0, kAllowed},
          {u"A1", u"y", 10, kAllowed},
          {u"A1", u"z", 30, u"rate limit 2/min exceeded"},
          {u"A1", u"z", 60, u"rate limit 2/min exceeded"},
          {u"A1", u"z", 60.001, kAllowed},
          {u"A1", u"z", 61, u"rate limit 2/min exceeded"},
          {u"A1", u"z", 70.001, kAllowed}}},
        {"refused events do not extend the window",
         1,
         0,
         {{u"A1", u"x", 0, kAllowed},
          {u"A1", u"x", 30, u"rate limit 1/min exceeded"},
          {u"A1", u"x", 60, u"rate limit 1/min exceeded"},
          {u"A1", u"x", 90, kAllowed}}},
        {"the duplicate rule first, and a per-minute refusal records no key",
         1,
         30,
         {{u"A1", u"a", 0, kAllowed},
          {u"A1", u"b", 10, u"rate limit 1/min exceeded"},
          {u"A1", u"a", 20, kDuplicate},
          {u"A1", u"b", 61, kAllowed}}},
        {"two automations apart",
         1,
         30,
         {{u"A1", u"a", 0, kAllowed},
          {u"A2", u"a", 1, kAllowed},
          {u"A2", u"b", 2, u"rate limit 1/min exceeded"},
          {u"A1", u"a", 3, kDuplicate}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationRateLimiter limiter;
        for (const Check& check : c.checks) {
            SCOPED_TRACE(check.at);
            const auto decision = limiter.check(QString::fromUtf16(check.automation), c.maxPerMinute, c.dedupeWindow,
                                                QString::fromUtf16(check.key), Date::fromUnixSeconds(check.at));
            // An allowed check has no refusal, which value_or turns into the empty text that
            // kAllowed stands for.
            EXPECT_EQ(decision.refusal.value_or(QString()), QString::fromUtf16(check.refusal));
        }
    }
}

TEST(AutomationRateLimiterTest, ForgetClearsBothRules)
{
    AutomationRateLimiter limiter;
    const Date start = Date::fromUnixSeconds(0);
    ASSERT_TRUE(limiter.check(QStringLiteral("A1"), 1, 30, QStringLiteral("a"), start).allowed());
    ASSERT_FALSE(limiter.check(QStringLiteral("A1"), 1, 30, QStringLiteral("a"), start.addingSeconds(1)).allowed());
    limiter.forget(QStringLiteral("A1"));
    // Only 2 s after the first event, a leftover key or a leftover count would each be enough to
    // refuse this check.
    EXPECT_TRUE(limiter.check(QStringLiteral("A1"), 1, 30, QStringLiteral("a"), start.addingSeconds(2)).allowed());
}

} // namespace
} // namespace quillmar::automation
