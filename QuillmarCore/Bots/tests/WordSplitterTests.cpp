/*
 * Compares the splitter's whole result with a table of texts and their words, so a lost, extra or
 * reordered word fails, and checks the stopword set by its size together with words that must and
 * must not be in it.
 */
#include "QuillmarCore/Bots/WordSplitter.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

struct SplitCase {
    QString text;
    QStringList words;
};

TEST(WordSplitter, SplitsAtEveryCharacterThatIsNeitherLetterNorNumber)
{
    // Words are expected in text order with their case kept ("Hello", "NEAR"), and digits count as
    // word characters, so "42x" stays one word.
    const QList<SplitCase> cases = {
        {QString(), {}},
        {QStringLiteral("  ,.;!  "), {}},
        {QStringLiteral("Hello, world!"), {QStringLiteral("Hello"), QStringLiteral("world")}},
        {QStringLiteral("don't stop-me_now"),
         {QStringLiteral("don"), QStringLiteral("t"), QStringLiteral("stop"), QStringLiteral("me"), QStringLiteral("now")}},
        {QStringLiteral("v2 build 42x"), {QStringLiteral("v2"), QStringLiteral("build"), QStringLiteral("42x")}},
        // A letter with a combining mark is one character and stays whole.
        {QStringLiteral("cafe\u0301 cr\u00e8me"), {QStringLiteral("cafe\u0301"), QStringLiteral("cr\u00e8me")}},
        {QStringLiteral("東京タワー、大阪"), {QStringLiteral("東京タワー"), QStringLiteral("大阪")}},
        // Emoji and FTS operators separate like punctuation.
        {QStringLiteral("ship\U0001F680it NEAR(a b) col:x ^y*"),
         {QStringLiteral("ship"), QStringLiteral("it"), QStringLiteral("NEAR"), QStringLiteral("a"),
          QStringLiteral("b"), QStringLiteral("col"), QStringLiteral("x"), QStringLiteral("y")}},
        {QStringLiteral("line\nbreak\ttab"), {QStringLiteral("line"), QStringLiteral("break"), QStringLiteral("tab")}},
    };
    // EXPECT_EQ does not end the test, so one run reports each differing case; the streamed text
    // tells which one it was.
    for (const SplitCase& c : cases)
        EXPECT_EQ(wordSplitter(c.text), c.words) << c.text.toStdString();
}

TEST(WordSplitter, StopwordsAreTheFortyEightCommonWords)
{
    const QSet<QString>& words = searchStopwords();
    EXPECT_EQ(words.size(), 48);
    for (const char16_t* word : {u"the", u"and", u"yours", u"about", u"want", u"him"})
        EXPECT_TRUE(words.contains(QString::fromUtf16(word)));
    // Lookups are case-sensitive: "the" is in the set and "The" is not, so a word must be
    // lower-cased before it is looked up.
    for (const char16_t* word : {u"The", u"a", u"is", u"build"})
        EXPECT_FALSE(words.contains(QString::fromUtf16(word)));
}

} // namespace
} // namespace quillmar::bots
