// The bot tool catalogue: which tools a bot is offered and in which order, the schemas' texts,
// the read-only set, and how an "ask_question" call becomes a question or is refused.

#include "QuillmarLLM/Bots/BotToolKit.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::bots;
using llm::LLMToolCall;
using llm::LLMToolSpec;
using namespace Qt::StringLiterals;

namespace {

QStringList namesOf(const QList<LLMToolSpec>& tools)
{
    QStringList names;
    for (const LLMToolSpec& tool : tools)
        names.append(tool.name);
    return names;
}

// Gives the "run_job" tool. With the switches off nothing comes before it, so it is the first;
// with an empty job list the first would be "ask_question" instead, so `jobs` must hold a name.
LLMToolSpec runJob(const QStringList& jobs)
{
    return BotToolKit::specs(jobs, false, false, false, false, false).at(0);
}

LLMToolCall askCall(const QString& arguments)
{
    return {u"call_1"_s, BotToolKit::Name::askQuestion.toString(), arguments};
}

} // namespace

TEST(BotToolKitTest, TheToolsOfferedFollowTheSwitchesInTheirFixedOrder)
{
    // The two tools without a switch show up in each row, "ask_question" in the middle of the
    // order and "recall" at its end. "run_job" has no switch either: it depends on the job list.
    struct Case {
        const char* name;
        QStringList jobs;
        bool readDocument, readWorkerLog, searchHistory, searchWork, proposeRule;
        QStringList offered;
    } cases[] = {
        {"nothing on", {}, false, false, false, false, false, {u"ask_question"_s, u"recall"_s}},
        {"everything on",
         {u"report"_s},
         true,
         true,
         true,
         true,
         true,
         {u"read_document"_s, u"read_worker_log"_s, u"run_job"_s, u"ask_question"_s, u"search_history"_s,
          u"search_work"_s, u"propose_rule"_s, u"recall"_s}},
        {"jobs alone", {u"report"_s}, false, false, false, false, false,
         {u"run_job"_s, u"ask_question"_s, u"recall"_s}},
        {"some switches", {}, false, true, false, true, false,
         {u"read_worker_log"_s, u"ask_question"_s, u"search_work"_s, u"recall"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<LLMToolSpec> tools =
            BotToolKit::specs(c.jobs, c.readDocument, c.readWorkerLog, c.searchHistory, c.searchWork, c.proposeRule);
        // Comparing whole lists checks the order as well as the choice of tools.
        EXPECT_EQ(namesOf(tools), c.offered);
        for (const LLMToolSpec& tool : tools) {
            SCOPED_TRACE(tool.name.toStdString());
            // Every schema is one compact line that the clients take as an object.
            EXPECT_NO_THROW((void)tool.parameters());
            // The start and the end are compared as raw text, so a space after a colon or a
            // different order of members fails.
            EXPECT_TRUE(tool.parametersJSON.startsWith(uR"({"type":"object","properties":{)"_s));
            EXPECT_FALSE(tool.parametersJSON.contains(u'\n'));
            EXPECT_TRUE(tool.parametersJSON.endsWith(uR"("additionalProperties":false})"_s));
        }
    }
}

// The schemas are compared as text, not as parsed JSON, because QJsonObject sorts its members by
// name and would hide a changed order. Built through it, a schema would start with
// "additionalProperties" instead of "type".
TEST(BotToolKitTest, TheSchemaTextsAreWrittenMemberByMemberInOrder)
{
    // The names appear twice: in the description for the model to read, and in the "enum" that
    // lists the values "job" can take.
    const LLMToolSpec job = runJob({u"nightly-backup"_s, u"report"_s});
    EXPECT_TRUE(job.description.endsWith(uR"(Your jobs: "nightly-backup", "report".)"_s));
    EXPECT_EQ(job.parametersJSON,
              uR"({"type":"object","properties":{"job":{"type":"string","enum":["nightly-backup","report"],)"
              uR"("description":"Which job to offer."},"when":{"type":"string","description":"Optional. A )"
              uR"(plain-English time to run it on a schedule instead of now, e.g. \"every Friday at 6\" or )"
              uR"(\"tomorrow at 9\". Omit to offer it now."}},"required":["job"],"additionalProperties":false})"_s);

    // With everything on, the positions are fixed: 1 is "read_worker_log", 3 "ask_question", 4
    // "search_history", 5 "search_work" and 7 "recall".
    const QList<LLMToolSpec> all = BotToolKit::specs({u"report"_s}, true, true, true, true, true);
    EXPECT_EQ(all[3].parametersJSON,
              uR"({"type":"object","properties":{"question":{"type":"string","description":"The question, with )"
              uR"(no options listed in it."},"choices":{"type":"array","items":{"type":"string"},"minItems":2,)"
              uR"("maxItems":4,"description":"What they can pick, the recommended one first."},"multi_select":)"
              uR"({"type":"boolean","description":"True when several answers can be picked at once. Default )"
              uR"(false."}},"required":["question","choices"],"additionalProperties":false})"_s);
    // The limit is optional, so this schema has no "required" member. The 12 and 40 in its text
    // are the numbers workerLogLimit works with and have to change together with it.
    EXPECT_EQ(all[1].parametersJSON,
              uR"({"type":"object","properties":{"limit":{"type":"integer","description":"How many of its most )"
              uR"(recent messages to read. Default 12, max 40."}},"additionalProperties":false})"_s);
    // The two searches and "recall" share this schema to the letter.
    const QString query = uR"({"type":"object","properties":{"query":{"type":"string","description":"Words to )"
                          uR"(look for."}},"required":["query"],"additionalProperties":false})"_s;
    EXPECT_EQ(all[4].parametersJSON, query);
    EXPECT_EQ(all[5].parametersJSON, query);
    EXPECT_EQ(all[7].parametersJSON, query);
    // The 2 to 4 in this sentence repeat the schema's "minItems" and "maxItems", so the three
    // places must agree.
    EXPECT_TRUE(all[3].description.contains(u"Give 2 to 4 choices, the one you recommend FIRST \u2014 the app marks "
                                            u"it and adds its own \"Something else\" row"_s));
}

TEST(BotToolKitTest, JobNamesWithQuotesOrCommasLeaveTheSchemaWhole)
{
    // A quote, a comma and a backslash: the first and last need escaping inside a JSON string, and
    // the comma must not split a name in two.
    const QStringList jobs{u"say \"hi\""_s, u"back up, then report"_s, u"a\\b"_s};
    const LLMToolSpec job = runJob(jobs);
    // The description is plain text for the model, so names stand in it unescaped, even where
    // quotes end up inside quotes.
    EXPECT_TRUE(job.description.endsWith(uR"(Your jobs: "say "hi"", "back up, then report", "a\b".)"_s));
    // Reading the names back through the parsed schema shows that they were escaped there and that
    // each is still one entry.
    const QJsonArray listed =
        job.parameters().value(u"properties").toObject().value(u"job").toObject().value(u"enum").toArray();
    EXPECT_EQ(listed, QJsonArray::fromStringList(jobs));
}

TEST(BotToolKitTest, OnlyTheFiveReadingToolsAreReadOnly)
{
    for (const QStringView name : {BotToolKit::Name::readDocument, BotToolKit::Name::readWorkerLog,
                                   BotToolKit::Name::recall, BotToolKit::Name::searchHistory,
                                   BotToolKit::Name::searchWork})
        EXPECT_TRUE(BotToolKit::isReadOnly(name)) << name.toString().toStdString();
    // The three tools that put up a card are not read-only, and neither is a name outside the
    // catalogue. "Recall" shows that case counts, and an empty name is refused too.
    for (const QStringView name : {BotToolKit::Name::runJob, BotToolKit::Name::askQuestion,
                                   BotToolKit::Name::proposeRule, QStringView(u"bash"), QStringView(u"Recall"),
                                   QStringView()})
        EXPECT_FALSE(BotToolKit::isReadOnly(name)) << name.toString().toStdString();
}

TEST(BotToolKitTest, AnAskQuestionCallBecomesAQuestionOrARefusal)
{
    // The question loses the spaces around it, while 1 and null are skipped among the choices. The
    // two texts left are just enough for a question.
    const auto asked = BotToolKit::question(
        askCall(uR"({"question":" Which region? ","choices":[1,"eu-west",null,"us-east"],"multi_select":true})"_s));
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(asked));
    const BotQuestion& question = std::get<BotQuestion>(asked);
    EXPECT_EQ(question.text, u"Which region?"_s);
    EXPECT_EQ(question.choices, (QStringList{u"eu-west"_s, u"us-east"_s}));
    EXPECT_TRUE(question.multiSelect);

    // "yes" is a text, not a boolean, so it counts as false; the question itself still stands.
    const auto single = BotToolKit::question(askCall(uR"({"question":"Q","choices":["a","b"],"multi_select":"yes"})"_s));
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(single));
    EXPECT_FALSE(std::get<BotQuestion>(single).multiSelect);

    // Arguments that cannot be read as an object have neither a question nor choices, and the
    // missing text is the reason reported. With [1,"a",2] one text remains, fewer than the two
    // needed, and "a, b" is not split into choices.
    struct Case {
        const char* name;
        QString arguments;
        BotQuestion::Refusal refusal;
    } cases[] = {
        {"no question", uR"({"choices":["a","b"]})"_s, BotQuestion::Refusal::noText},
        {"a question that is no text", uR"({"question":7,"choices":["a","b"]})"_s, BotQuestion::Refusal::noText},
        {"arguments that are not JSON", uR"({"question":"Q","choices":["a","b")"_s, BotQuestion::Refusal::noText},
        {"arguments that are a list", uR"(["Q",["a","b"]])"_s, BotQuestion::Refusal::noText},
        {"one text among numbers", uR"({"question":"Q","choices":[1,"a",2]})"_s, BotQuestion::Refusal::tooFewChoices},
        {"choices that are no list", uR"({"question":"Q","choices":"a, b"})"_s, BotQuestion::Refusal::tooFewChoices},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = BotToolKit::question(askCall(c.arguments));
        // std::get throws when the variant holds the other type, so this has to be an ASSERT. It
        // ends the whole test, and the cases after a failing one do not run.
        ASSERT_TRUE(std::holds_alternative<BotQuestion::Refusal>(read));
        EXPECT_EQ(std::get<BotQuestion::Refusal>(read), c.refusal);
    }
}
