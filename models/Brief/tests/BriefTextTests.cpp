// The brief's text rules (words, clipping, tags) and the rules of its history.

#include "models/Brief/BriefText.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(BriefText, clipsToWholeWordsAndSentenceEnds)
{
    struct Case {
        const char* text;
        int maximum;
        const char* clipped;
    };
    // A text within the limit is trimmed at its ends but keeps its inner white space. A longer one
    // is cut to the maximum number of words, joined by single spaces, and then cut back to the
    // last word that ends a sentence. With a limit of 3, "one two. three four! five six" becomes
    // "one two. three" and then "one two."; without such a word an ellipsis is added. A limit of
    // zero or less gives an empty text.
    const Case cases[] = {
        {"  one  two\nthree \n", 3, "one  two\nthree"},
        {"one two three four five", 3, "one two three\u2026"},
        {"one two. three four! five six", 4, "one two. three four!"},
        {"one two. three four! five six", 3, "one two."},
        {"Why? because\tit\nis", 1, "Why?"},
        {"one\u2028two\u0085three four", 3, "one two three\u2026"},
        // Only the very last character ends a sentence.
        {"said \"so.\" and (this.) went on", 4, "said \"so.\" and (this.)\u2026"},
        {"one two three", 0, ""},
        {"one two three", -1, ""},
        {" \n\t ", 5, ""},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(BriefText::clipped(q(entry.text), entry.maximum), q(entry.clipped)) << entry.text << " " << entry.maximum;
}

TEST(BriefText, countsRunsOfCharactersBetweenWhiteSpace)
{
    struct Case {
        const char* text;
        int words;
    };
    // Line and paragraph breaks, the no-break space and the ideographic space all separate words.
    // The zero width space does not, so the last case counts as one word.
    const Case cases[] = {
        {"", 0},
        {" \n\r\n\t ", 0},
        {"  one  two\n\nthree  ", 3},
        {"one\u2028two\u0085three\u00A0four\u3000five", 5},
        // Combining marks stay with their letter; a space with a mark on it is still a space.
        {"cafe\u0301 cre\u0300me", 2},
        {"a \u0301b", 2},
        {"a\u200Bb", 1},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(BriefText::wordCount(q(entry.text)), entry.words) << entry.text;
    // The words are returned as views, which own no characters. The text is kept in a named
    // variable so that it outlives the list; views into a temporary string would dangle.
    const QString text = q("  cafe\u0301 \u2028ok ");
    const QList<QStringView> words = BriefText::words(text);
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[0], q("cafe\u0301"));
    EXPECT_EQ(words[1], u"ok");
}

TEST(BriefText, findsEachTagOnceInOrder)
{
    struct Case {
        const char* text;
        QStringList tags;
    };
    // A tag is # followed by eight lower-case hexadecimal digits, and nothing needs to separate it
    // from what follows: "#1a2b3c4d9e" gives its first eight digits and drops "9e". In
    // "##1a2b3c4d" the first # fails and the search goes on at the second. "#1a2b3c4g" has seven
    // digits before the g and gives nothing.
    const Case cases[] = {
        {"see #1a2b3c4d, #00ff00aa and #1a2b3c4d again, not #1A2B3C4D", {q("#1a2b3c4d"), q("#00ff00aa")}},
        {"ends #1a2b3c4", {}},
        {"##1a2b3c4d", {q("#1a2b3c4d")}},
        {"#1a2b3c4d9e", {q("#1a2b3c4d")}},
        {"#12345678#abcdef01", {q("#12345678"), q("#abcdef01")}},
        {"#1a2b3c4g #1a2b 3c4d", {}},
        // Fullwidth digits and letters count; a digit carrying a mark is no digit.
        {"#\uFF11\uFF41\uFF12\uFF42\uFF13\uFF43\uFF14\uFF44", {q("#\uFF11\uFF41\uFF12\uFF42\uFF13\uFF43\uFF14\uFF44")}},
        {"#\uFF21bcdef01", {}},
        {"#1234567a\u0301", {}},
        {"", {}},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(BriefText::referenceTokens(q(entry.text)), entry.tags) << entry.text;
}

TEST(BriefText, chapterWordsAndEmptiness)
{
    BriefChapter chapter{sampleUuid(1), BriefChapter::Kind::topic, q("one two three four five six seven eight nine ten"),
                         q("two words"),
                         {BriefItem{sampleUuid(2), q("three words here"), {}}, BriefItem{sampleUuid(3), q("and three more"), {}}}};
    // The summary has two words and the items have three each, which makes 8. The ten words of the
    // title are not counted; with them the result would be 18.
    EXPECT_EQ(chapter.wordCount(), 8);
    EXPECT_FALSE(chapter.isEmpty());
    chapter.summary = q(" \n\u2028 ");
    chapter.items.clear();
    // The title is still set at this point, so a chapter with a title alone is empty, and a
    // summary of pure white space counts as none.
    EXPECT_TRUE(chapter.isEmpty());
    chapter.summary.clear();
    chapter.items = {BriefItem{sampleUuid(2), QString(), {}}};
    // One item is enough to make the chapter count as filled, even when its text is empty.
    EXPECT_FALSE(chapter.isEmpty());
}

// Brief::quiet() gives a new id each time, so the id is overwritten to make briefs comparable
// between runs. The headline carries the number for numbers() to read back. A failed status set
// here comes without a failure text.
Brief stamped(int n, std::int64_t seconds, Brief::Status status = Brief::Status::ready)
{
    Brief brief = Brief::quiet(QStringLiteral("Brief %1").arg(n), sampleDate(seconds), sampleDate(seconds), sampleDate(seconds));
    brief.id = sampleUuid(n);
    brief.status = status;
    return brief;
}

// The history as brief numbers, newest first.
QList<int> numbers(const QList<Brief>& history)
{
    QList<int> out;
    // Skips the six characters of "Brief ". A headline in another form would give 0, since toInt()
    // returns 0 for text that is no number.
    for (const Brief& brief : history)
        out.append(brief.headline.mid(6).toInt());
    return out;
}

TEST(BriefHistory, keepsTheNewestFourteenOnePerBrief)
{
    QList<Brief> history;
    for (int n = 1; n <= 14; ++n)
        history = BriefHistory::recording(stamped(n, n * 60), history);
    ASSERT_EQ(history.size(), 14);
    EXPECT_EQ(numbers(history).first(), 14);
    EXPECT_EQ(numbers(history).last(), 1);

    // Recorded again under its id, a brief replaces its entry wherever it stood.
    Brief again = stamped(7, 7 * 60);
    again.headline = QStringLiteral("Brief 7");
    again.status = Brief::Status::failed;
    const QList<Brief> replaced = BriefHistory::recording(again, history);
    EXPECT_EQ(replaced.size(), 14);
    // The history runs from 14 down to 1, so brief 7 stands at index 14 - 7 = 7. Its time is
    // unchanged, and so is its place.
    EXPECT_EQ(replaced[7].status, Brief::Status::failed);

    // A newer fifteenth drops the oldest; an older one is itself dropped.
    EXPECT_EQ(numbers(BriefHistory::recording(stamped(15, 15 * 60), history)).last(), 2);
    // Brief 1 has the time 60, so a brief at 0 sorts behind it as the fifteenth and is cut off
    // again. Recording can thus leave the history as it was.
    EXPECT_EQ(BriefHistory::recording(stamped(15, 0), history), history);

    // With equal times the new brief comes after the ones already there.
    const QList<Brief> tied = BriefHistory::recording(stamped(20, 14 * 60), history);
    // Both briefs have the time 840. The pair 14, 20 shows that an entry already there keeps its
    // place ahead of a newcomer.
    EXPECT_EQ(numbers(tied).mid(0, 2), (QList<int>{14, 20}));
}

TEST(BriefHistory, restoringMarksInterruptedBriefsAndCutsToFourteen)
{
    Brief interrupted = stamped(1, 300, Brief::Status::generating);
    interrupted.headline = QStringLiteral("Brief 1");
    Brief failed = stamped(2, 200, Brief::Status::failed);
    failed.failure = QStringLiteral("No model.");
    // The entries go in with the times 200, 300 and 100, so restoring also has to sort them newest
    // first.
    const QList<Brief> restored = BriefHistory::restored({failed, interrupted, stamped(3, 100)});
    ASSERT_EQ(numbers(restored), (QList<int>{1, 2, 3}));
    // A brief still marked as generating can't be finished after a restart, so it becomes failed
    // with a reason. Its headline stays, unlike with Brief::failed(), which sets a fixed one, and
    // a brief that had already failed keeps its own reason.
    EXPECT_EQ(restored[0].status, Brief::Status::failed);
    EXPECT_EQ(restored[0].failure, q("Generation was interrupted."));
    EXPECT_EQ(restored[0].headline, u"Brief 1");
    EXPECT_EQ(restored[1].failure, q("No model."));

    // Thirty entries of one time keep their order; the first fourteen remain, shared ids and all.
    QList<Brief> thirty;
    // Every even n gets the id 2, so seven of the first fourteen entries share it. recording()
    // replaces by id, but restoring must not merge entries. The equal times make the outcome
    // depend on a stable sort.
    for (int n = 1; n <= 30; ++n)
        thirty.append(stamped(n % 2 == 0 ? 2 : n, 60));
    const QList<Brief> cut = BriefHistory::restored(thirty);
    ASSERT_EQ(cut.size(), 14);
    EXPECT_EQ(cut, thirty.first(14));
}

TEST(BriefHistory, latestDeliveredSkipsFailedAndGenerating)
{
    const QList<Brief> history{stamped(1, 300, Brief::Status::failed), stamped(2, 200, Brief::Status::quiet),
                               stamped(3, 100)};
    // The newest entry failed and is passed over. A quiet brief counts as delivered although it
    // has no chapters. The result is an optional and is unset when nothing qualifies, so callers
    // have to check it before using it.
    EXPECT_EQ(BriefHistory::latestDelivered(history)->id, sampleUuid(2));
    EXPECT_EQ(BriefHistory::latestDelivered({stamped(1, 300, Brief::Status::failed),
                                             stamped(2, 200, Brief::Status::generating)}),
              std::nullopt);
    EXPECT_EQ(BriefHistory::latestDelivered({}), std::nullopt);
}

} // namespace
