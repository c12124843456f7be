// How worker events, ages, countdowns, clocks and initials read; the status words; the colours
// of a case's activity and a task's status.

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "QuillmarUI/Workers/SessionTints.h"
#include "models/Workers/WorkerStatusLabel.h"

#include "QtPrinters.h"
#include "WorkerTestEnv.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::ui::tests {
namespace {

using Kind = WorkerEventKind;

// A null tint stands for an event expected to carry no tint at all, which a token value in the row
// could not express.
struct KindRow {
    Kind kind;
    const char* title;
    const char* symbol;
    const QMColorToken* tint;
};

// One representative payload for each kind pins title, symbol and tint together, so a change in
// wording or icon shows up here first.
TEST(QMEventPresentation, EveryKind)
{
    SessionInfo session;
    // The reset lies 3 h 20 min ahead, so the expected "≈3h" also shows that the countdown drops
    // the remainder instead of rounding it or adding minutes.
    session.resetAt = kNow.addingSeconds(3 * 3600 + 20 * 60);
    // Some payloads are chosen for what the title must leave out or compute. "Session started"
    // gets no second "Started" in front, the tool's "3 hits" does not appear, the token total is
    // 1200 + 34 = 1234 without the 500 and 600, and 50 of 200 gives 25%.
    const KindRow rows[] = {
        {Kind::startedTask(QStringLiteral("Refactor parser")), "Started Refactor parser", "play.circle.fill", nullptr},
        {Kind::startedTask(QStringLiteral("Session started")), "Session started", "play.circle.fill", nullptr},
        {Kind::finishedTask(true, QStringLiteral("all green")), "Finished — all green", "checkmark.circle.fill", nullptr},
        {Kind::needsApproval(QUuid::createUuid()), "Needs approval", "hand.raised.fill", &QMColor::caution},
        {Kind::needsClarification(QStringLiteral("Which branch?")), "Needs input: Which branch?",
         "questionmark.bubble.fill", &QMColor::caution},
        {Kind::searching(QStringLiteral("build")), "Searching “build”", "magnifyingglass.circle", nullptr},
        {Kind::deploying(QStringLiteral("staging")), "Deploying staging", "shippingbox.fill", nullptr},
        {Kind::reviewProgress(40), "Reviewing 40%", "eye", nullptr},
        {Kind::reviewComplete(2), "Review complete — 2 issues", "eye.circle.fill", nullptr},
        {Kind::screenshotAvailable(QStringLiteral("shot-1")), "Screenshot available", "photo.on.rectangle", nullptr},
        {Kind::progress(50), "50% done", "chart.bar.fill", nullptr},
        {Kind::error(QStringLiteral("disk full")), "disk full", "exclamationmark.triangle.fill", &QMColor::negative},
        {Kind::unknown(QStringLiteral("runtime restarted")), "runtime restarted", "questionmark.circle", nullptr},
        {Kind::toolInvoked(QStringLiteral("t1"), QStringLiteral("grep")), "Asked to run grep", "wrench.and.screwdriver.fill",
         nullptr},
        {Kind::toolFinished(QStringLiteral("t1"), QStringLiteral("grep"), true, QStringLiteral("3 hits")),
         "grep finished", "checkmark.seal", nullptr},
        {Kind::usageUpdated({1200, 34, 500, 600, std::nullopt, std::nullopt}), "1234 tokens", "dollarsign.circle",
         nullptr},
        {Kind::contextChanged(50, 200), "Context 25%", "chart.pie", nullptr},
        {Kind::sessionUpdated(session), "Session resets ≈3h", "clock.arrow.circlepath", nullptr},
        {Kind::paused(), "Paused", "pause.circle", nullptr},
        {Kind::resumed(), "Resumed", "play.circle", nullptr},
        {Kind::idle(), "Idle", "moon.zzz.fill", nullptr},
    };
    for (const KindRow& row : rows) {
        // The fixed kNow is passed as the present moment, so the session countdown does not depend
        // on when the test runs.
        const QMEventPresentation p = QMEventPresentation::of(row.kind, kNow);
        SCOPED_TRACE(row.kind.caseName().toStdString());
        // Titles contain dashes, curly quotes and "≈" and have to be read as UTF-8; the symbol
        // names are plain ASCII.
        EXPECT_EQ(p.title, QString::fromUtf8(row.title));
        EXPECT_EQ(p.symbol, QLatin1String(row.symbol));
        EXPECT_EQ(p.tint.has_value(), row.tint != nullptr);
        // A mismatch in presence is already reported by the check before, which does not stop the
        // test. This guard keeps the comparison from dereferencing an empty optional or a null
        // pointer.
        if (row.tint && p.tint) {
            EXPECT_EQ(*p.tint, *row.tint);
        }
    }
}

// Covers plural forms, rounding, missing payloads and numbers at the ends of their range, then the
// failure and approval variants, whose symbol depends on more than the kind.
TEST(QMEventPresentation, PayloadEdges)
{
    SessionInfo soon;
    soon.resetAt = kNow.addingSeconds(45);
    // The cost has more than two decimals on purpose: 0.0449 must read as $0.04.
    WorkerUsage usage{1200, 34, 0, 0, 0.0449, std::nullopt};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Percentages do not all round alike. Context drops the fraction, so 199 of 200 (99.5) reads
    // 99%, while progress turns 12.5 into 13% and review progress turns 99.5 into 100%. Context
    // may exceed 100%, and a limit of 0 gives a text without a number instead of a division.
    // Results beyond 64 bits stop at the largest or smallest value, and NaN counts as 0. A message
    // or query that is passed but null differs from one left out: progress then has an empty
    // title, and searching shows empty quotes.
    const std::pair<Kind, const char*> rows[] = {
        {Kind::reviewComplete(0), "Review complete — no issues"},
        {Kind::reviewComplete(1), "Review complete — 1 issue"},
        {Kind::reviewComplete(-3), "Review complete — -3 issues"},
        {Kind::usageUpdated(usage), "1234 tokens · $0.04"},
        {Kind::contextChanged(199, 200), "Context 99%"},
        {Kind::contextChanged(250, 200), "Context 125%"},
        {Kind::contextChanged(10, 0), "Context updated"},
        {Kind::contextChanged(std::numeric_limits<qint64>::max(), 1), "Context 9223372036854775807%"},
        {Kind::progress(12.5), "13% done"},
        {Kind::progress(12.5, QString()), ""},
        {Kind::progress(nan), "0% done"},
        {Kind::progress(std::numeric_limits<double>::infinity()), "9223372036854775807% done"},
        {Kind::reviewProgress(99.5), "Reviewing 100%"},
        {Kind::reviewProgress(-0.5, QStringLiteral("Checking tests")), "Checking tests"},
        {Kind::searching(), "Searching"},
        {Kind::searching(QString()), "Searching “”"},
        {Kind::toolInvoked(QStringLiteral("t"), QStringLiteral("grep"), QStringLiteral("TODO in src")),
         "grep — TODO in src"},
        {Kind::sessionUpdated(SessionInfo{}), "Session updated"},
        {Kind::sessionUpdated(soon), "Session resets soon"},
        {Kind::usageUpdated({std::numeric_limits<qint64>::max(), 5, 0, 0, std::nullopt, std::nullopt}),
         "9223372036854775807 tokens"},
        {Kind::usageUpdated({std::numeric_limits<qint64>::min(), -5, 0, 0, std::nullopt, std::nullopt}),
         "-9223372036854775808 tokens"},
    };
    for (const auto& [kind, title] : rows)
        EXPECT_EQ(QMEventPresentation::of(kind, kNow).title, QString::fromUtf8(title)) << title;

    // Without a tool name the title falls back to the generic word "Tool".
    const QMEventPresentation toolFailed =
        QMEventPresentation::of(Kind::toolFinished(QStringLiteral("t"), std::nullopt, false, QStringLiteral("stack")), kNow);
    EXPECT_EQ(toolFailed.title, QStringLiteral("Tool failed")) << "the output summary is never shown";
    EXPECT_EQ(toolFailed.symbol, QStringLiteral("xmark.octagon.fill")) << "a failed tool call has no check mark";
    // Approval notices arrive as unknown events, so only their text can select the shield. Both
    // wordings, "Approval ..." and "auto-...", are covered for each verdict, and the last row
    // shows that other text keeps the question mark.
    for (const auto& [notice, symbol] : {std::pair{"Approval approve: Run ls", "checkmark.shield"},
                                         std::pair{"auto-approved: test", "checkmark.shield"},
                                         std::pair{"Approval reject: Run rm", "xmark.shield.fill"},
                                         std::pair{"Approval rejected (expired): Edit", "xmark.shield.fill"},
                                         std::pair{"auto-rejected: never sudo", "xmark.shield.fill"},
                                         std::pair{"stream_event", "questionmark.circle"}})
        EXPECT_EQ(QMEventPresentation::of(Kind::unknown(QString::fromUtf8(notice)), kNow).symbol, QString::fromUtf8(symbol))
            << notice;
    // ASSERT ends the test here when the tint is missing, because the next line dereferences it.
    ASSERT_TRUE(toolFailed.tint);
    EXPECT_EQ(*toolFailed.tint, QMColor::negative);

    // With no summary given, the title is the bare word, without the dash that joins a summary in
    // the successful case.
    const QMEventPresentation failed = QMEventPresentation::of(Kind::finishedTask(false), kNow);
    EXPECT_EQ(failed.title, QStringLiteral("Failed"));
    EXPECT_EQ(failed.symbol, QStringLiteral("xmark.octagon.fill")) << "a failed turn has no check mark";
    ASSERT_TRUE(failed.tint);
    EXPECT_EQ(*failed.tint, QMColor::negative);
}

TEST(QMRelativeTime, Elapsed)
{
    // The date form takes its month name and order from the default locale, so "Mar 4" needs US
    // English. The setting is process-wide and is not put back afterwards.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Values sit on both sides of each change of unit, and a unit is counted only when complete:
    // 86399 s is one second short of 24 hours and reads "23h", 604799 s reads "6d". Under 5 s, in
    // the future or NaN, the text is "now".
    const std::pair<double, const char*> rows[] = {
        {4.9, "now"},   {5, "5s"},        {59.9, "59s"},     {60, "1m"},    {3599, "59m"},
        {3600, "1h"},   {86399, "23h"},   {86400, "1d"},     {604799, "6d"}, {-30, "now"},
        {-1e9, "now"},  {std::numeric_limits<double>::quiet_NaN(), "now"},
    };
    // The sign is turned around, so a positive number is an age and -30 is a moment 30 s in the
    // future.
    for (const auto& [ago, text] : rows)
        EXPECT_EQ(QMRelativeTime::elapsed(kNow.addingSeconds(-ago), kNow), QString::fromUtf8(text)) << ago;
    // Noon UTC a week back reads the same day in every zone within eleven hours of UTC.
    EXPECT_EQ(QMRelativeTime::elapsed(kNow.addingSeconds(-604800), kNow), QStringLiteral("Mar 4"));
}

TEST(QMRelativeTime, CountdownAndClock)
{
    // The 60 s limit itself still belongs to "soon", so 61 is the first value with a number: 61 /
    // 60 gives one whole minute. Moments already past read "soon" too.
    const std::pair<double, const char*> countdowns[] = {
        {60, "soon"}, {61, "≈1m"}, {3599, "≈59m"}, {3600, "≈1h"}, {86400, "≈1d"}, {-10, "soon"},
    };
    for (const auto& [ahead, text] : countdowns)
        EXPECT_EQ(QMRelativeTime::countdown(kNow.addingSeconds(ahead), kNow), QString::fromUtf8(text)) << ahead;

    // The clock rounds up to the next whole second, unlike the ages: 0.2 shows 0:01, and 59.5
    // becomes 60 and carries into 1:00. Minutes are not folded into hours, so 3725 = 62 * 60 + 5
    // reads 62:05. Negative values and NaN show zero.
    const std::pair<double, const char*> clocks[] = {
        {0, "0:00"},  {-1, "0:00"},   {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {0.2, "0:01"}, {59.5, "1:00"}, {3725, "62:05"}, {29.4, "0:30"},
    };
    for (const auto& [seconds, text] : clocks)
        EXPECT_EQ(QMRelativeTime::clock(seconds), QString::fromUtf8(text)) << seconds;
    // Infinity only has to produce some text; its wording is deliberately left open.
    EXPECT_FALSE(QMRelativeTime::clock(std::numeric_limits<double>::infinity()).isEmpty());
}

TEST(Initials, Names)
{
    // The first characters of the first two words are used, in capitals; runs of spaces count as
    // one gap, and a blank name gives a bullet. A tab does not separate words, hence the single
    // "T". In the last row the whole multi-byte symbol must survive uncut. Its expected literal is
    // split before "C" because C is a hex digit and would otherwise be read into the escape.
    const std::pair<const char*, const char*> rows[] = {
        {"build runner", "BR"}, {"solo", "S"},      {"one two three", "OT"}, {"   ", "•"},
        {"", "•"},              {"  ada  lovelace ", "AL"}, {"tab\there", "T"},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB coder", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "C"},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(initials(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

TEST(WorkerStatus, DisplayLabels)
{
    // The words are matched to the statuses by position, so they must follow the order in which
    // allCases lists them.
    const char* const words[] = {"Idle",     "Working",           "Searching",   "Deploying", "Reviewing",
                                 "Awaiting approval", "Needs input", "Paused",    "Offline",   "Error"};
    const QList<WorkerStatus> statuses = allCases<WorkerStatus>();
    // The loop indexes the words by the number of statuses, so a differing count has to stop the
    // test before it reads past the array. Adding a status therefore means adding its word here.
    ASSERT_EQ(statuses.size(), 10);
    for (int i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(displayLabel(statuses[i]), QLatin1String(words[i]));
}

TEST(SessionTints, ActivitiesAndTaskStatuses)
{
    using SessionTints::tint;
    // Compares what two tokens look like, not how they are built: they are the same when they
    // resolve to equal colours in all four palettes, light and dark, eight combinations in total.
    const auto same = [](const QMColorToken& a, const QMColorToken& b) {
        for (const QMPalette palette : {QMPalette::standard, QMPalette::warm, QMPalette::aura, QMPalette::auraDark}) {
            for (const bool dark : {false, true}) {
                if (a.resolve(palette, dark) != b.resolve(palette, dark))
                    return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same(tint(SessionActivity::error), QMColor::negative));
    EXPECT_TRUE(same(tint(SessionActivity::needsInput), QMColor::caution));
    EXPECT_TRUE(same(tint(SessionActivity::waitingApproval), QMColor::caution));
    EXPECT_TRUE(same(tint(SessionActivity::paused), QMColor::muted));
    EXPECT_TRUE(same(tint(SessionActivity::completed), QMColor::positive));
    // The violet of queued cases and planning tasks is one token.
    EXPECT_TRUE(same(tint(SessionActivity::queued), tint(WorkTaskStatus::planning)));
    // The comparison above would still pass if both tokens changed together, so the actual light
    // and dark colours are pinned as well.
    EXPECT_EQ(tint(SessionActivity::queued).resolve(QMPalette::standard, false), QColor(143, 121, 196));
    EXPECT_EQ(tint(SessionActivity::queued).resolve(QMPalette::standard, true), QColor(155, 123, 255));
    EXPECT_TRUE(same(tint(WorkTaskStatus::queued), tint(WorkTaskStatus::draft)));
    EXPECT_TRUE(same(tint(WorkTaskStatus::cancelled), QMColor::mutedFaint));
    // Planning takes the tertiary ink of the palette in force: warm's is its own.
    const QMPalette before = QMTheme::palette;
    // The palette is switched before tint is called, and the same palette is handed to resolve, so
    // both agree on which one applies.
    QMTheme::palette = QMPalette::warm;
    EXPECT_EQ(tint(SessionActivity::planning).resolve(QMPalette::warm, false), QColor(156, 144, 129));
    QMTheme::palette = QMPalette::standard;
    // The same activity under another palette must not give warm's ink, which shows that the
    // colour follows the switch.
    EXPECT_NE(tint(SessionActivity::planning).resolve(QMPalette::standard, false), QColor(156, 144, 129));
    EXPECT_TRUE(same(tint(SessionActivity::planning), tint(WorkTaskStatus::draft)));
    // Reached even when a check above fails, since EXPECT carries on; an ASSERT between the switch
    // and this line would leave the changed palette to later tests.
    QMTheme::palette = before;
}

} // namespace
} // namespace quillmar::ui::tests
