// The tool result pruner's four passes on small message lists: repeats as pointers, arguments
// cut, long results losing their middle, and the budget pass.

#include "QuillmarLLM/Bots/ToolResultPruner.h"

#include "BotToolsFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::bots;
using namespace quillmar::bots::tests;
using llm::LLMMessage;
using llm::LLMRole;
using namespace Qt::StringLiterals;

namespace {

const QString kPointerToA = uR"({"same_as":"a","note":"identical to that result; not repeated"})"_s;

ToolResultPruner withBudget(qint64 budget)
{
    ToolResultPruner pruner;
    pruner.totalBudget = budget;
    return pruner;
}

QStringList contents(const QList<LLMMessage>& messages)
{
    QStringList out;
    for (const LLMMessage& message : messages)
        out.append(message.content);
    return out;
}

// The text cut as the middle marker says: its first `head` and last `tail` characters (the
// texts here are ASCII), the number between them the characters left out.
QString middleCut(const QString& text, qsizetype head, qsizetype tail)
{
    return text.left(head) + u"\n\u2026 ["_s + QString::number(text.size() - head - tail) +
           u" characters omitted from the middle of this result] \u2026\n"_s + text.right(tail);
}

} // namespace

TEST(ToolResultPrunerTest, DefaultsAndTheStandardPruner)
{
    EXPECT_EQ(ToolResultPruner::standard, (ToolResultPruner{6000, 2400, 1200, 12000, 1000}));
    EXPECT_EQ(ToolResultPruner{}, ToolResultPruner::standard);
    EXPECT_TRUE(ToolResultPruner::standard.prune({}).isEmpty());
}

TEST(ToolResultPrunerTest, RepeatedResultsPointToTheEarliestThatNamesItsCall)
{
    const QString same = u"the same file"_s;
    const LLMMessage user = message(LLMRole::user, same);
    const LLMMessage system = message(LLMRole::system, same);
    const LLMMessage assistant = message(LLMRole::assistant, same);
    struct Case {
        const char* name;
        QList<LLMMessage> in;
        QStringList out;
    } cases[] = {
        {"three with identifiers", {result(u"a"_s, same), result(u"b"_s, same), result(u"c"_s, same)},
         {same, kPointerToA, kPointerToA}},
        {"the first without one", {result(std::nullopt, same), result(u"b"_s, same), result(u"c"_s, same)},
         {same, same, uR"({"same_as":"b","note":"identical to that result; not repeated"})"_s}},
        {"empty results", {result(u"a"_s, {}), result(u"b"_s, {}), result(u"c"_s, {})}, {{}, {}, {}}},
        {"other roles", {user, system, assistant, result(u"a"_s, same), user}, {same, same, same, same, same}},
        {"a pointer after other roles", {result(u"a"_s, same), user, assistant, result(u"b"_s, same)},
         {same, same, same, kPointerToA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<LLMMessage> pruned = ToolResultPruner::standard.prune(c.in);
        EXPECT_EQ(contents(pruned), c.out);
        ASSERT_EQ(pruned.size(), c.in.size());
        for (qsizetype i = 0; i < pruned.size(); ++i) {
            EXPECT_EQ(pruned[i].role, c.in[i].role);
            EXPECT_EQ(pruned[i].toolCallID, c.in[i].toolCallID);
        }
    }

    // An identifier that holds a quote still points through one valid object.
    const QList<LLMMessage> quoted =
        ToolResultPruner::standard.prune({result(u"x\"y"_s, same), result(u"z"_s, same)});
    const QJsonObject pointer = QJsonDocument::fromJson(quoted[1].content.toUtf8()).object();
    EXPECT_EQ(pointer.value(u"same_as").toString(), u"x\"y"_s);
    EXPECT_EQ(pointer.value(u"note").toString(), u"identical to that result; not repeated"_s);
}

TEST(ToolResultPrunerTest, ArgumentsLongerThanTheLimitAreCutInEveryRole)
{
    const QString exact = letters(1000);
    const QString over = letters(1001);
    LLMMessage user = message(LLMRole::user, u"hi"_s);
    user.toolCalls = {{u"u"_s, u"recall"_s, over}};
    const QList<LLMMessage> pruned =
        ToolResultPruner::standard.prune({calling(u"text"_s, u"a"_s, exact), calling({}, u"b"_s, over), user});

    EXPECT_EQ(pruned[0].toolCalls[0].argumentsJSON, exact);
    const QString cut = over.left(1000) + u"\u2026 [arguments truncated to 1000 characters]"_s;
    EXPECT_EQ(pruned[1].toolCalls[0].argumentsJSON, cut);
    EXPECT_EQ(cut.size(), 1042);
    EXPECT_EQ(pruned[2].toolCalls[0].argumentsJSON, cut);
    EXPECT_EQ(pruned[1].toolCalls[0].id, u"b"_s);
    EXPECT_EQ(pruned[1].toolCalls[0].name, u"read_document"_s);
    EXPECT_EQ(pruned[0].content, u"text"_s);
}

TEST(ToolResultPrunerTest, LongResultsLoseTheirMiddle)
{
    const QString whole = letters(6000);
    const QString over = letters(6001);
    const QList<LLMMessage> pruned =
        withBudget(100000).prune({result(u"a"_s, whole), result(u"b"_s, over), message(LLMRole::user, over)});
    EXPECT_EQ(pruned[0].content, whole);
    EXPECT_EQ(pruned[1].content, middleCut(over, 2400, 1200));
    EXPECT_EQ(pruned[1].content.size(), 3662);
    EXPECT_TRUE(pruned[1].content.contains(u"[2401 characters omitted"_s));
    EXPECT_EQ(pruned[2].content, over);

    // A threshold below what a cut keeps leaves the results between the two whole.
    ToolResultPruner low = withBudget(100000);
    low.digestOver = 1000;
    EXPECT_EQ(low.prune({result(u"a"_s, letters(3660))})[0].content, letters(3660));
    EXPECT_EQ(low.prune({result(u"a"_s, letters(3661))})[0].content, middleCut(letters(3661), 2400, 1200));
}

TEST(ToolResultPrunerTest, CutMiddleKeepsWholeCharactersAndCountsThem)
{
    EXPECT_EQ(ToolResultPruner::cutMiddle(letters(90), 20, 10), letters(90));
    EXPECT_EQ(ToolResultPruner::cutMiddle(letters(91), 20, 10), middleCut(letters(91), 20, 10));

    // 100 characters of two code points each: the ends keep whole characters and the number
    // counts characters, not code units.
    QString accented;
    for (int i = 0; i < 100; ++i)
        accented += u"e\u0301"_s;
    const QString cut = ToolResultPruner::cutMiddle(accented, 20, 10);
    EXPECT_EQ(cut, accented.left(40) + u"\n\u2026 [70 characters omitted from the middle of this result] \u2026\n"_s +
                       accented.right(20));

    // A negative end keeps nothing of that end, and the number is still what was left out.
    EXPECT_EQ(ToolResultPruner::cutMiddle(letters(100), -5, 10),
              u"\n\u2026 [90 characters omitted from the middle of this result] \u2026\n"_s + letters(100).right(10));
}

TEST(ToolResultPrunerTest, TheBudgetPassCutsTheLongestResultsOneAtATime)
{
    struct Case {
        const char* name;
        qint64 budget;
        QList<qsizetype> lengths;
        QList<qsizetype> prunedLengths;
    } cases[] = {
        // 3000: the first 1000 and the last 500 with the marker.
        {"a 3000-character result", 2000, {3000}, {1562}},
        // 450: the first 200 and the last 100 with the marker.
        {"a 450-character result", 400, {450}, {361}},
        // Cut again and again until it is 400 characters or fewer.
        {"a budget of 0", 0, {3000}, {361}},
        // Nothing longer than 400: the pass stops over the budget.
        {"short results", 100, {400, 390}, {400, 390}},
        // The longest first, the earliest of equal ones; it stops once the list fits.
        {"the earliest longest", 2500, {900, 1000, 1000}, {900, 560, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Distinct texts, so that no result reads as a repeat.
        QList<LLMMessage> messages;
        for (qsizetype length : c.lengths) {
            const QString index = QString::number(messages.size());
            messages.append(result(index, index + letters(length - 1)));
        }
        QList<qsizetype> lengths;
        for (const LLMMessage& m : withBudget(c.budget).prune(messages))
            lengths.append(m.content.size());
        EXPECT_EQ(lengths, c.prunedLengths);
    }

    const QString cut = withBudget(2000).prune({result(u"a"_s, letters(3000))})[0].content;
    EXPECT_EQ(cut, middleCut(letters(3000), 1000, 500));
}

TEST(ToolResultPrunerTest, TheBudgetPassStopsAfterSixtyFourCutsAndSparesArgumentsWithoutResults)
{
    // A hundred distinct results of 500 characters: each cut takes one to 361, and the pass
    // ends after the sixty-fourth over the budget.
    QList<LLMMessage> many;
    for (int i = 0; i < 100; ++i)
        many.append(result(QString::number(i), QString::number(i).rightJustified(3, u'0') + letters(497)));
    const QList<LLMMessage> pruned = withBudget(0).prune(many);
    qsizetype cuts = 0;
    for (const LLMMessage& m : pruned)
        cuts += m.content.size() == 361 ? 1 : 0;
    EXPECT_EQ(cuts, 64);
    EXPECT_EQ(pruned[63].content.size(), 361);
    EXPECT_EQ(pruned[64].content.size(), 500);

    // Without tool results only the arguments are cut, and long texts of other roles stay.
    const QList<LLMMessage> noResults{message(LLMRole::user, letters(20000)), calling(letters(5000), u"a"_s, letters(1200))};
    const QList<LLMMessage> kept = withBudget(0).prune(noResults);
    EXPECT_EQ(contents(kept), contents(noResults));
    EXPECT_EQ(kept[1].toolCalls[0].argumentsJSON.size(), 1042);
}

TEST(ToolResultPrunerTest, TotalCharactersCountsContentAndArgumentsOfEveryRole)
{
    LLMMessage withImage = message(LLMRole::user, u"e\u0301x"_s);
    withImage.images = {QByteArray(500, 'i')};
    EXPECT_EQ(ToolResultPruner::totalCharacters({withImage, calling(u"abc"_s, u"a"_s, u"{}"_s), result(u"a"_s, u"r"_s)}),
              2 + 3 + 2 + 1);
}
