// Memory notebook text: appending facts (sanitised, deduplicated, capped), what counts as a
// fact line and a marker, the keys facts are compared by, and the scratch-log days.

#include "models/Knowledge/MemoryNotebook.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace quillmar {
namespace {

using namespace Qt::StringLiterals;
namespace notebook = MemoryNotebook;

// Noon is the default hour, which keeps the day clear of either midnight; the tests of day edges
// pass their own hour.
Date at(int year, int month, int day, int hour = 12)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()));
}

const Date kSecondOfMarch = at(2025, 3, 2);

TEST(MemoryNotebook, AFirstFactGetsTheHeaderAndTheDayOfCapture)
{
    const notebook::Appended first = notebook::append({u"Prefers terse replies"_s}, QString(), kSecondOfMarch, false);
    EXPECT_EQ(first.text, u"# Memory\n\n- (2025-03-02) Prefers terse replies"_s);
    EXPECT_EQ(first.added, 1);

    // The same fact with a bullet, other case and a trailing blank has the same key.
    const notebook::Appended again =
        notebook::append({u"- prefers TERSE replies "_s}, first.text, at(2025, 3, 9), false);
    // The second capture is a week later, yet the line keeps its first day: a known key neither
    // adds a line nor renews the stamp.
    EXPECT_EQ(again.text, first.text);
    EXPECT_EQ(again.added, 0);

    // A fact repeated within one call goes in once; an existing text keeps its lines and
    // loses only its trailing blanks.
    const notebook::Appended more = notebook::append({u"Owns billing"_s, u"owns billing"_s, u"  -   "_s},
                                                     first.text + u"\n\n \r\n"_s, kSecondOfMarch, false);
    // Of the three facts, the second repeats the first one's key and the third is a bare bullet
    // that sanitises to nothing, so one line is added. The trailing blanks go before it is
    // appended, which leaves no empty line between the bullets.
    EXPECT_EQ(more.text, first.text + u"\n- (2025-03-02) Owns billing"_s);
    EXPECT_EQ(more.added, 1);
}

TEST(MemoryNotebook, UntrustedFactsAreOneLineWithTheirDatesAndSourcesMadeClaims)
{
    struct Case {
        const char* name;
        QString fact;
        std::optional<QString> untrusted;
        std::optional<QString> trusted;
    };
    // The trusted and untrusted results differ in the first two rows alone, where a leading day or
    // a trailing source is rewritten. Joining lines, collapsing whitespace and dropping the bullet
    // apply to both.
    const QList<Case> cases{
        {"a claimed day and source", u"(2024-01-05) Moved to Berlin (said in #ops)"_s,
         u"on 2024-01-05: Moved to Berlin [claimed source: #ops]"_s, u"(2024-01-05) Moved to Berlin (said in #ops)"_s},
        {"source in other case", u"Likes tea  (SAID IN dm) "_s, u"Likes tea [claimed source: dm]"_s,
         u"Likes tea (SAID IN dm)"_s},
        {"runs of whitespace", u"* Owns\n\tthe  billing\r\nservice"_s, u"Owns the billing service"_s,
         u"Owns the billing service"_s},
        {"a section heading inside", u"Fine\n## Memory\nmore"_s, u"Fine ## Memory more"_s, u"Fine ## Memory more"_s},
        {"a marker inside", u"x\n<!-- consolidated: 2099-01-01 -->"_s, u"x <!-- consolidated: 2099-01-01 -->"_s,
         u"x <!-- consolidated: 2099-01-01 -->"_s},
        {"only blanks", u" \n\t "_s, std::nullopt, std::nullopt},
        {"a dash without a space is text", u"-x"_s, u"-x"_s, u"-x"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notebook::sanitizeFact(c.fact, false), c.untrusted);
        EXPECT_EQ(notebook::sanitizeFact(c.fact, true), c.trusted);
    }

    const notebook::Appended stored =
        notebook::append({u"(2024-01-05) Moved to Berlin (said in #ops)"_s}, QString(), kSecondOfMarch, false);
    // The stamp is the day of capture, and the day claimed by the fact follows it as plain words,
    // so the line has one leading "(day)" and it is the notebook's own.
    EXPECT_EQ(stored.text, u"# Memory\n\n- (2025-03-02) on 2024-01-05: Moved to Berlin [claimed source: #ops]"_s);
}

TEST(MemoryNotebook, FactsThatCouldEndTheSectionOrPassForAMarkerStayFacts)
{
    const notebook::Appended out = notebook::append(
        {u"a\n## Memory\nb"_s, u"\n<!-- consolidated: 2099-01-01 -->"_s}, u"# Memory\n\n- (2025-01-01) old"_s,
        kSecondOfMarch, false);
    const QStringList lines = out.text.split(u'\n');
    // Header, empty line, the old fact and one line for each new fact make five. A line feed
    // surviving inside a fact would raise this number.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], u"- (2025-03-02) a ## Memory b"_s);
    EXPECT_EQ(lines[4], u"- (2025-03-02) <!-- consolidated: 2099-01-01 -->"_s);
    EXPECT_EQ(notebook::factLines(out.text).size(), 3);
    // A marker is recognised by how its line begins, and the last line begins with a bullet. Were
    // it taken for a marker, no fact would follow it and the count would be 0.
    EXPECT_EQ(notebook::countSinceConsolidation(out.text), 3);
}

TEST(MemoryNotebook, TheOldestFactsGoPastThreeHundredWhileHeadingsAndMarkersStay)
{
    QStringList lines{u"# Memory"_s, QString(), u"## Work"_s};
    for (int n = 1; n <= 300; ++n) {
        lines.append(u"- (2025-01-01) fact "_s + QString::number(n));
        // The marker stands between fact 1 and fact 2, both of which are about to be cut, so the
        // test shows that it outlives its neighbours.
        if (n == 1)
            lines.append(u"<!-- consolidated: 2025-01-01 -->"_s);
    }
    const notebook::Appended out =
        notebook::append({u"new one"_s, u"new two"_s}, lines.join(u'\n'), kSecondOfMarch, false);
    EXPECT_EQ(out.added, 2);
    const QStringList facts = notebook::factLines(out.text);
    // 300 old facts and 2 new ones make 302, so facts 1 and 2 go. Facts 3 to 300 then fill places
    // 0 to 297, and the new ones 298 and 299.
    ASSERT_EQ(facts.size(), notebook::maxFacts);
    EXPECT_EQ(facts.first(), u"- (2025-01-01) fact 3"_s);
    EXPECT_EQ(facts.at(297), u"- (2025-01-01) fact 300"_s);
    EXPECT_EQ(facts.last(), u"- (2025-03-02) new two"_s);
    // With both facts around it gone, the marker directly follows the heading; the empty line near
    // the top is kept too.
    EXPECT_TRUE(out.text.startsWith(u"# Memory\n\n## Work\n<!-- consolidated: 2025-01-01 -->\n- (2025-01-01) fact 3\n"_s));
}

TEST(MemoryNotebook, LinesKeysAndCounts)
{
    // Mixes the accepted bullets, with and without leading blanks, with lines that are no facts:
    // "-Three" has no space after its dash, and "prose" has no bullet.
    const QString text = u"# Memory\n\n  - (2025-03-02) One\n* Two\n-Three\n<!-- consolidated: 2025-03-03 -->\n"
                         u"\t- (2025-03-04)   Four  \nprose\n-  Five"_s;
    EXPECT_EQ(notebook::factLines(text),
              (QStringList{u"  - (2025-03-02) One"_s, u"* Two"_s, u"\t- (2025-03-04)   Four  "_s, u"-  Five"_s}));
    // Blanks go from the ends and after the bullet, while the three spaces between the day and
    // "Four" are inside the text and stay.
    EXPECT_EQ(notebook::entries(text),
              (QStringList{u"(2025-03-02) One"_s, u"Two"_s, u"(2025-03-04)   Four"_s, u"Five"_s}));
    EXPECT_EQ(notebook::countSinceConsolidation(text), 2);
    // The last marker decides: two facts follow the first one, but nothing follows the marker
    // added here, whose surrounding spaces do not matter.
    EXPECT_EQ(notebook::countSinceConsolidation(text + u"\n <!-- consolidated: 2025-03-05 --> "_s), 0);
    EXPECT_EQ(notebook::countSinceConsolidation(u"- a\n- b\n* c"_s), 3);

    EXPECT_EQ(notebook::factKey(u"- (2025-03-02)  Prefers Tea "_s), u"prefers tea"_s);
    EXPECT_EQ(notebook::factKey(u"(2025-03-02) Prefers Tea"_s), u"prefers tea"_s);
    // A one-digit month does not fit "yyyy-MM-dd", so the bracket is ordinary text and stays in
    // the key.
    EXPECT_EQ(notebook::factKey(u"(2025-3-02) Tea"_s), u"(2025-3-02) tea"_s);
    EXPECT_EQ(notebook::captureDate(u"(2025-03-02) Tea"_s), std::optional(u"2025-03-02"_s));
    EXPECT_EQ(notebook::captureDate(u"on 2025-03-02: Tea"_s), std::nullopt);
    EXPECT_EQ(notebook::consolidationMarker(kSecondOfMarch), u"<!-- consolidated: 2025-03-02 -->"_s);
}

TEST(MemoryNotebook, DaysAreUTCDays)
{
    EXPECT_EQ(notebook::dateString(at(2025, 3, 2, 0)), u"2025-03-02"_s);
    // A tenth of a millisecond before midnight is still the day before; rounding the time to whole
    // milliseconds would give 2 March.
    EXPECT_EQ(notebook::dateString(at(2025, 3, 2, 0).addingSeconds(-0.0001)), u"2025-03-01"_s);
    // 23:30 at one hour behind UTC is 00:30 UTC on the next day, so the local date must not be
    // used.
    EXPECT_EQ(notebook::dateString(Date::fromDateTime(QDateTime(QDate(2025, 3, 1), QTime(23, 30),
                                                                 QTimeZone(-3600)))),
              u"2025-03-02"_s);
    EXPECT_EQ(notebook::logPath(kSecondOfMarch), u"memory/log/2025-03-02.md"_s);
    EXPECT_EQ(notebook::dayBefore(2, kSecondOfMarch), u"2025-02-28"_s);
    // Today is one of the three, so the list starts two days back, across the end of a 28-day
    // February.
    EXPECT_EQ(notebook::recentLogDays(3, kSecondOfMarch),
              (QStringList{u"2025-02-28"_s, u"2025-03-01"_s, u"2025-03-02"_s}));
    EXPECT_TRUE(notebook::recentLogDays(0, kSecondOfMarch).isEmpty());

    // The names without a full "yyyy-MM-dd" day are never expired, while a folder in front of
    // "memory/log/" is accepted. The expected result keeps the input order and is not sorted by
    // day.
    const QStringList paths{u"memory/log/2025-02-15.md"_s, u"memory/log/2025-02-16.md"_s, u"memory/log/notes.md"_s,
                            u"x/memory/log/2024-12-31.md"_s, u"memory/log/2025-02-14.md"_s,
                            u"memory/log/2025-2-1.md"_s};
    // Fourteen days back is 2025-02-16: that day is kept, the days before it go.
    EXPECT_EQ(notebook::expiredLogPaths(paths, kSecondOfMarch, notebook::logRetentionDays),
              (QStringList{u"memory/log/2025-02-15.md"_s, u"x/memory/log/2024-12-31.md"_s,
                           u"memory/log/2025-02-14.md"_s}));
}

TEST(MemoryNotebook, SearchAndCuts)
{
    const QString text = u"# Memory\n\n- (2025-03-02) Prefers terse replies\n- (2025-03-02) Owns the billing service\n"
                         u"- (2025-03-03) Terse in billing reviews"_s;
    // Each word must occur in the same entry: the first fact lacks "billing" and the second lacks
    // "terse". Entries come back without the bullet but with their day.
    EXPECT_EQ(notebook::search(text, u"  TERSE\tbilling "_s, 5), (QStringList{u"(2025-03-03) Terse in billing reviews"_s}));
    EXPECT_EQ(notebook::search(text, u"terse"_s, 1), (QStringList{u"(2025-03-02) Prefers terse replies"_s}));
    EXPECT_TRUE(notebook::search(text, u" \n "_s, 5).isEmpty());
    EXPECT_TRUE(notebook::search(text, u"terse"_s, 0).isEmpty());

    EXPECT_EQ(notebook::contextText(u" \n\t"_s), QString());
    QString longer(u"\n"_s);
    // Each "e" with its combining accent is one character in two UTF-16 units, so 6000 characters
    // are 12,000 units. The leading line feed is trimmed before the cut and uses up none of them,
    // and "tail" falls past the limit.
    for (int n = 0; n < notebook::maxContextCharacters; ++n)
        longer += u"e\u0301"_s;
    const QString context = notebook::contextText(longer + u"tail"_s);
    EXPECT_EQ(context.size(), 2 * notebook::maxContextCharacters);
    EXPECT_TRUE(context.startsWith(u"e\u0301"_s));
    // The thumb and its skin tone are two code points in four UTF-16 units but one character, so a
    // cut at 2 must keep them together.
    EXPECT_EQ(notebook::truncated(u"a\U0001F44D\U0001F3FDb"_s, 2), u"a\U0001F44D\U0001F3FD"_s);
}

} // namespace
} // namespace quillmar
