// The operations that execute the bots' reading tools: the limits and the cut marker, the
// worker-log choice, the keyword search over one or several lists, the file-name resolution,
// the JSON result lines, and the carry-over of a finished turn's tool exchange.

#include "QuillmarLLM/Bots/BotToolExecution.h"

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

// Spells out by hand the marker a cut leaves, so the expected strings of the tests check its exact
// wording. The number is what was left out, not what was kept: 1500 characters cut to 1200 expect
// marker(300). Unlike ToolResultPruner's middle marker, this one ends the text, since nothing from
// the end is kept.
QString marker(qint64 omitted)
{
    return u"\n[\u2026 cut here: "_s + QString::number(omitted) + u" more characters not shown]"_s;
}

} // namespace

TEST(BotToolExecutionTest, WorkerLogLimitsAndCuts)
{
    // Without a request the limit is 12; a requested one is held within 1 to 40, so 0 and -3 rise
    // to 1 and 100 falls to 40.
    const std::pair<std::optional<qint64>, qint64> limits[] = {
        {std::nullopt, 12}, {0, 1}, {-3, 1}, {1, 1}, {7, 7}, {40, 40}, {100, 40}};
    // -999 is printed for the case without a request, a value that no other case uses.
    for (const auto& [requested, limit] : limits)
        EXPECT_EQ(BotToolKit::workerLogLimit(requested), limit) << requested.value_or(-999);
    // The tests below have these numbers worked into their texts: 1200 and 12000 in the worker-log
    // tail, 4000 in the carry-over. A change here means recounting them there.
    EXPECT_EQ(BotToolKit::logMessageCharacterLimit, 1200);
    EXPECT_EQ(BotToolKit::logTotalCharacterLimit, 12000);
    EXPECT_EQ(BotToolKit::toolResultCharacterLimit, 4000);
    EXPECT_EQ(BotToolKit::largeReadCharacterLimit, 24000);

    const QString long1500 = letters(1500);
    // A text exactly at the maximum stays whole and gets no marker, and a negative maximum counts
    // as 0, so the marker alone remains. The last text has 4 user-perceived characters in 9 UTF-16
    // units: two accented letters, a flag and an x. Keeping 2 leaves out 2, which neither a count
    // of units nor one of code points would give.
    struct Case {
        const char* name;
        QString text;
        qint64 max;
        QString cut;
    } cases[] = {
        {"1500 to 1200", long1500, 1200, long1500.left(1200) + marker(300)},
        {"1200 to 1200", letters(1200), 1200, letters(1200)},
        {"a maximum of -5", long1500, -5, marker(1500)},
        {"a maximum of 0", u"ab"_s, 0, marker(2)},
        // Two characters of two code points each, and a flag of two: whole characters kept.
        {"characters of several code points", u"e\u0301e\u0301\U0001F1F3\U0001F1F4x"_s, 2, u"e\u0301e\u0301"_s + marker(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotToolKit::cut(c.text, c.max), c.cut);
    }
}

// Each message is cut to its own limit first, and the cut messages are then added up from the
// newest backwards. The result is in the log's order again, oldest first.
TEST(BotToolExecutionTest, TheWorkerLogTailTakesTheNewestMessagesThatFit)
{
    // The newest message is cut to 1200 characters plus the marker.
    const QStringList cutNewest = BotToolKit::workerLogTail({u"older"_s, letters(1500)});
    EXPECT_EQ(cutNewest, (QStringList{u"older"_s, letters(1200) + marker(300)}));

    // Twelve of 1100: ten fit in 12000; the eleventh from the end would make 12100, so it and
    // the oldest (however short) are left out.
    QStringList twelve;
    // With its 16 characters this message would still fit beside the ten that are kept (11000 +
    // 16). Its absence shows that the walk stops at the first message that does not fit, rather
    // than skipping it to look for shorter ones.
    twelve.append(u"short and oldest"_s);
    // Two digits and 1098 letters make 1100 characters, below the 1200 at which a message is cut,
    // so the total alone decides. The digits tell the messages apart.
    for (int i = 1; i < 12; ++i)
        twelve.append(QString::number(i).rightJustified(2, u'0') + letters(1098));
    const QStringList tail = BotToolKit::workerLogTail(twelve);
    // first() and last() need a list that is not empty, so a wrong size has to end the test here.
    ASSERT_EQ(tail.size(), 10);
    EXPECT_EQ(tail.first(), twelve[2]);
    EXPECT_EQ(tail.last(), twelve[11]);

    EXPECT_TRUE(BotToolKit::workerLogTail({}).isEmpty());
}

// A line is a hit when it holds at least one query word, ignoring case and also inside a longer
// word: "deploy" finds "redeployed". Hits keep the order of the lines, and the limit drops the
// oldest of them.
TEST(BotToolExecutionTest, TheKeywordSearchFindsLinesHoldingAQueryWord)
{
    // "Is it on?" is here so that the query "is it on?" would find it if its words were not left
    // out. In the same way "We redeployed the API" would be a false hit for "the lunch" if "the"
    // counted.
    const QStringList lines{u"Is it on?"_s, u"We redeployed the API"_s, u"Staging is down"_s, u"lunch"_s,
                            u"deploy again"_s, u"DEPLOY to prod"_s, u"staging ok"_s};
    struct Case {
        const char* name;
        QString query;
        qint64 limit;
        QStringList hits;
    } cases[] = {
        {"stop words and short words", u"is it on?"_s, 10, {}},
        {"only stop words", u"what did they say about the"_s, 10, {}},
        {"two words, punctuation between",
         u"Deploy, staging!"_s,
         10,
         {u"We redeployed the API"_s, u"Staging is down"_s, u"deploy again"_s, u"DEPLOY to prod"_s, u"staging ok"_s}},
        {"the newest two of five", u"Deploy, staging!"_s, 2, {u"DEPLOY to prod"_s, u"staging ok"_s}},
        {"a limit of 0", u"deploy"_s, 0, {}},
        {"a stop word beside a word", u"the lunch"_s, 10, {u"lunch"_s}},
        {"no hit", u"database"_s, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotToolKit::search(c.query, lines, c.limit), c.hits);
    }
    EXPECT_EQ(BotToolKit::stopWords().size(), 48);
    EXPECT_TRUE(BotToolKit::stopWords().contains(u"want"_s));
}

// The first number limits the hits of one list, the second those of all lists together. The limit
// per list keeps the newest; the total then keeps the earliest of what the lists gave, in list
// order.
TEST(BotToolExecutionTest, TheSearchAcrossNamedListsCarriesTheirNamesWithinTheLimits)
{
    const QList<BotToolKit::NamedLines> lists{
        {u"Scout"_s, {u"deploy 1"_s, u"nothing"_s, u"deploy 2"_s, u"deploy 3"_s, u"deploy 4"_s}},
        {u"Pilot"_s, {u"deploy 5"_s, u"deploy 6"_s}},
        {u"Third"_s, {u"deploy 7"_s}},
    };
    // Scout has four hits and gives its newest three, which leaves room for one more. Pilot's two
    // hits are both within its limit, so the total takes "deploy 5", the first of them, and Third
    // gets no place.
    EXPECT_EQ(BotToolKit::searchAcross(u"deploy"_s, lists, 3, 4),
              (QStringList{u"[Scout] deploy 2"_s, u"[Scout] deploy 3"_s, u"[Scout] deploy 4"_s, u"[Pilot] deploy 5"_s}));
    EXPECT_EQ(BotToolKit::searchAcross(u"deploy"_s, lists, 1, 10),
              (QStringList{u"[Scout] deploy 4"_s, u"[Pilot] deploy 6"_s, u"[Third] deploy 7"_s}));
    EXPECT_TRUE(BotToolKit::searchAcross(u"deploy"_s, lists, 3, 0).isEmpty());
    EXPECT_TRUE(BotToolKit::searchAcross(u"is it on"_s, lists, 3, 4).isEmpty());
}

// An equal name wins over one equal ignoring case, and containment either way comes after both.
// The answer is spelled as in the list, not as in the query: "  Report.MD \n" gives "report.md".
TEST(BotToolExecutionTest, AFileNameResolvesOnlyToANameOfTheList)
{
    const QStringList reports{u"report.md"_s, u"network-report.md"_s};
    const QStringList finals{u"report-final.md"_s, u"report.md"_s};
    // The refused paths would match by containment if separators were let through: "../report.md"
    // holds "report.md", and "/etc/passwd" holds "passwd". The same goes for ".." inside "a..b"
    // and for the name followed by a NUL, which the literal keeps as a tenth character.
    struct Case {
        const char* name;
        QString query;
        QStringList filenames;
        std::optional<QString> resolved;
    } cases[] = {
        {"equal ignoring case, trimmed", u"  Report.MD \n"_s, reports, u"report.md"_s},
        {"contained in a name", u"network"_s, reports, u"network-report.md"_s},
        {"the longer name first", u"report"_s, finals, u"report-final.md"_s},
        {"equal before equal ignoring case", u"report.md"_s, {u"REPORT.md"_s, u"report.md"_s}, u"report.md"_s},
        {"a name contained in the query", u"the report.md file"_s, {u"x.md"_s, u"report.md"_s}, u"report.md"_s},
        {"equal lengths keep their order", u"o"_s, {u"a.md"_s, u"bo.md"_s, u"co.md"_s}, u"bo.md"_s},
        {"blank", u" \t\n"_s, reports, std::nullopt},
        {"no match", u"budget.xlsx"_s, reports, std::nullopt},
        {"an empty name never matches", u"notes"_s, {QString(), u"a.md"_s}, std::nullopt},
        {"a step up", u"../report.md"_s, reports, std::nullopt},
        {"a path", u"docs/report.md"_s, reports, std::nullopt},
        {"an absolute path", u"/etc/passwd"_s, {u"passwd"_s}, std::nullopt},
        {"dots alone", u".."_s, {u"a..b"_s}, std::nullopt},
        {"a NUL", u"report.md\0"_s, reports, std::nullopt},
        {"an empty list", u"report.md"_s, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotToolKit::resolveFilename(c.query, c.filenames), c.resolved);
    }
}

TEST(BotToolExecutionTest, ResultsAndErrorsAreOneLineOfJSON)
{
    EXPECT_EQ(BotToolKit::errorResult(u"No file named x.md."_s), uR"({"error":"No file named x.md."})"_s);
    // The slash is written with a backslash before it, which JSON reads back as a plain slash.
    EXPECT_EQ(BotToolKit::jsonString(u"a/b"_s), uR"("a\/b")"_s);
    EXPECT_EQ(BotToolKit::jsonString(QString()), uR"("")"_s);
    // The members come out sorted by name, not in the order given.
    EXPECT_EQ(BotToolKit::jsonObject({{u"text"_s, u"1"_s}, {u"file"_s, u"2"_s}}), uR"({"file":"2","text":"1"})"_s);
    EXPECT_EQ(BotToolKit::jsonObject({}), u"{}"_s);

    // What a file or a worker wrote comes back whole when the line is parsed.
    const QString hostile = u"line one\nline \"two\"\t\\ </script> \u0001 \u00e9\u2028 \U0001F600 \"},\"x\":\""_s;
    const QString line = BotToolKit::jsonObject({{u"name"_s, u"report.md"_s}, {u"text"_s, hostile}});
    EXPECT_FALSE(line.contains(u'\n'));
    // This checks the escapes up to the control character; the characters after it are left to the
    // parse below.
    EXPECT_TRUE(line.startsWith(uR"({"name":"report.md","text":"line one\nline \"two\"\t\\ <\/script> \u0001 )"_s)) << line.toStdString();
    QJsonParseError error{};
    const QJsonObject parsed = QJsonDocument::fromJson(line.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    // The text ends in a quote, a brace and the start of a member "x". Were that quote not
    // escaped, the line would not parse to exactly these two members.
    EXPECT_EQ(parsed, (QJsonObject{{u"name"_s, u"report.md"_s}, {u"text"_s, hostile}}));
    EXPECT_EQ(QJsonDocument::fromJson(BotToolKit::errorResult(hostile).toUtf8()).object(),
              (QJsonObject{{u"error"_s, hostile}}));
}

// Of a turn's messages, the assistant's calls and their results are carried over; the system
// prompt, the person's message and the closing answer are not.
TEST(BotToolExecutionTest, ACarryOverKeepsTheToolExchangeCutAndPruned)
{
    LLMMessage withText = calling(u"Let me read it."_s, u"call_1"_s, uR"({"filename":"a.md"})"_s);
    const QString result5000 = letters(5000);
    const QList<LLMMessage> turn{message(LLMRole::system, u"persona"_s), message(LLMRole::user, u"read a.md"_s),
                                 withText, result(u"call_1"_s, result5000),
                                 message(LLMRole::assistant, u"Here it is."_s)};
    const QList<LLMMessage> carried = BotToolKit::carryOver(turn);
    ASSERT_EQ(carried.size(), 2);
    // The calling message loses its text but keeps its calls, since a result refers to its call by
    // identifier.
    LLMMessage emptied = withText;
    emptied.content.clear();
    EXPECT_EQ(carried[0], emptied);
    // 5000 characters are cut to 4000, with 1000 left out. With its marker the result stays below
    // the 6000 at which the pruner's defaults cut a middle, so there is no second marker.
    EXPECT_EQ(carried[1], result(u"call_1"_s, result5000.left(4000) + marker(1000)));

    // A turn with two calls: the repeated result points to the first, long arguments are cut,
    // images and identifiers stay.
    LLMMessage twoCalls{LLMRole::assistant,
                        u"Reading both."_s,
                        {QByteArray("png")},
                        {{u"c1"_s, u"read_document"_s, uR"({"filename":"a.md"})"_s},
                         {u"c2"_s, u"recall"_s, letters(1001)}},
                        std::nullopt};
    const QList<LLMMessage> second =
        BotToolKit::carryOver({message(LLMRole::user, u"both"_s), twoCalls, result(u"c1"_s, u"same text"_s),
                               result(u"c2"_s, u"same text"_s), message(LLMRole::assistant, u"Done."_s)});
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[0].content, QString());
    EXPECT_EQ(second[0].images, twoCalls.images);
    ASSERT_EQ(second[0].toolCalls.size(), 2);
    EXPECT_EQ(second[0].toolCalls[0], twoCalls.toolCalls[0]);
    // 1001 characters are one more than the pruner's default allows. This marker names the limit,
    // not the number left out.
    EXPECT_EQ(second[0].toolCalls[1].argumentsJSON,
              letters(1000) + u"\u2026 [arguments truncated to 1000 characters]"_s);
    EXPECT_EQ(second[1], result(u"c1"_s, u"same text"_s));
    // The pointer replaces the content alone: the message still answers c2, so both calls keep a
    // result.
    EXPECT_EQ(second[2], result(u"c2"_s, uR"({"same_as":"c1","note":"identical to that result; not repeated"})"_s));
}
