// The memory curator over the real chat-completions client and a scripted model server: the
// system and user texts each step sends, what it makes of the answers, and that a failed
// request gives no facts and no notebook instead of an error.

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarCore/Knowledge/MemoryCurator.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <chrono>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace quillmar::llm;
using namespace quillmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A fixed moment, so that dates the curator writes can be compared as literal text: 2025-03-09
// here, and 2025-03-10 once 86400 seconds are added.
const Date kToday = Date::fromDateTime(QDateTime(QDate(2025, 3, 9), QTime(8, 0), QTimeZone::utc()));

// The completion the curation service makes of a provider: a system and a user message, the
// reply joined.
QCoro::Task<QString> complete(OpenAICompatibleClient client, QString system, QString user)
{
    const QList<LLMMessage> messages{LLMMessage{LLMRole::system, std::move(system), {}, {}, {}},
                                     LLMMessage{LLMRole::user, std::move(user), {}, {}, {}}};
    // Client and texts are parameters taken by value, so they live in the coroutine frame until
    // the reply is complete. References could dangle once the coroutine is suspended.
    co_return co_await client.completeByStreaming(messages, u"curator"_s);
}

// The rule is tied to a piece of the user text, so each test picks words that occur in just one
// kind of its requests.
ModelRule answer(const QString& holds, const QString& text)
{
    ModelRule rule;
    rule.userTextHolds = holds;
    rule.text = text;
    return rule;
}

// The reply text is a valid bullet on purpose: if text from a failed request were used, extract
// would return a fact and the test would notice.
ModelRule failing(const QString& holds, ModelFault fault)
{
    ModelRule rule = answer(holds, u"- Never seen"_s);
    rule.fault = std::move(fault);
    return rule;
}

// Blocks the test until the task ends, with a limit of 20 seconds.
template <typename T>
T run(QCoro::Task<T> task)
{
    return quillmar::tests::runTask(task, 20s);
}

class MemoryCuratorOverClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        // Built after the server has started, because the client needs its address.
        const OpenAICompatibleClient client(server.url(u"/v1"_s).toString(), std::nullopt, {}, {}, std::nullopt, 256, {});
        // The lambda is not a coroutine itself. It passes a copy of the client to complete, so the
        // returned task does not depend on the lambda's captures.
        curator.llm = [client](QString system, QString user) { return complete(client, std::move(system), std::move(user)); };
    }

    // The system and user texts of the recorded requests, in order.
    QList<std::pair<QString, QString>> sent() const
    {
        QList<std::pair<QString, QString>> out;
        for (const RecordedRequest& request : server.requests("/v1/chat/completions")) {
            // Relies on the system message coming first and the user message second. A body that
            // does not parse gives two empty texts, which then fail the comparison in the test.
            const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages").toArray();
            out.append({messages.at(0).toObject().value(u"content").toString(),
                        messages.at(1).toObject().value(u"content").toString()});
        }
        return out;
    }

    // Declared before the curator, so it is destroyed after it.
    ScriptedModelServer server;
    // Has no model call until SetUp assigns llm.
    MemoryCurator curator{{}, 10};
};

TEST_F(MemoryCuratorOverClientTest, ExtractionSendsTheTurnsUnderThePromptAndTakesTheBullets)
{
    // Only lines starting with "-" or "*" become facts; the opening sentence and the numbered line
    // are dropped.
    server.addRule(answer(u"billing"_s, u"Here is what I found:\n- Owns the billing service\n* Prefers terse replies\n"
                                        u"1. Not a fact"_s));
    // NONE is recognised despite the spaces around it and gives an empty list.
    server.addRule(answer(u"nightly"_s, u" NONE "_s));
    const QList<TurnPair> turns{{u"I own billing."_s, u"Noted."_s}, {u"Keep it short."_s, u"Will do."_s}};
    EXPECT_EQ(run(curator.extract(turns, false)),
              (QStringList{u"Owns the billing service"_s, u"Prefers terse replies"_s}));
    EXPECT_TRUE(run(curator.extract({{u"(autonomous run completed)"_s, u"The nightly sync ran."_s}}, true)).isEmpty());
    // Without turns no request is made, which is why two requests are expected below and not
    // three.
    EXPECT_TRUE(run(curator.extract({}, false)).isEmpty());

    const QList<std::pair<QString, QString>> requests = sent();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].first, MemoryCurator::extractionPrompt());
    EXPECT_EQ(requests[0].second, u"User said:\nI own billing.\n\nAssistant replied:\nNoted.\n\n---\n\n"
                                  u"User said:\nKeep it short.\n\nAssistant replied:\nWill do."_s);
    // The flag for an autonomous run only adds to the system text, after a blank line; the user
    // text keeps its usual form.
    EXPECT_EQ(requests[1].first, MemoryCurator::extractionPrompt() + u"\n\n"_s + MemoryCurator::autonomousAddendum());
    EXPECT_EQ(requests[1].second,
              u"User said:\n(autonomous run completed)\n\nAssistant replied:\nThe nightly sync ran."_s);
}

TEST_F(MemoryCuratorOverClientTest, AFailedRequestGivesNoFactsAndNoNotebook)
{
    server.addRule(failing(u"status"_s, ModelFault::httpStatus(500, QJsonObject{{u"error"_s, u"overloaded"_s}})));
    server.addRule(failing(u"cut"_s, ModelFault::cut()));
    // Each word is placed in the turn, the notebook and the log in turn, so all three calls meet
    // the same fault.
    for (const QString& word : {u"status"_s, u"cut"_s}) {
        SCOPED_TRACE(word.toStdString());
        EXPECT_TRUE(run(curator.extract({{word, u"reply"_s}}, false)).isEmpty());
        EXPECT_EQ(run(curator.consolidate(u"- (2025-03-01) "_s + word, kToday)), std::nullopt);
        EXPECT_EQ(run(curator.rewrite(QString(), {{u"2025-03-09"_s, word}})), std::nullopt);
    }
    // Two faults times three calls: each request is sent once and not repeated after a failure.
    EXPECT_EQ(sent().size(), 6);

    // A curator without a model call fails no differently.
    const MemoryCurator unset{{}, 10};
    EXPECT_TRUE(run(unset.extract({{u"a"_s, u"b"_s}}, false)).isEmpty());
    EXPECT_EQ(run(unset.consolidate(u"- a"_s, kToday)), std::nullopt);
}

TEST_F(MemoryCuratorOverClientTest, ConsolidationSendsTheNumberedFactsAndAppliesTheActions)
{
    // The old marker stands between the facts and the last fact has no date and a different
    // bullet, to show that neither upsets the numbering.
    const QString notebook = u"# Memory\n\n- (2025-03-01) Likes tea\n<!-- consolidated: 2025-03-01 -->\n"
                             u"- (2025-03-02) Lives in Oslo\n* Likes tea a lot"_s;
    // Action words work in either case. Fact 3 is already deleted when its update comes, so that
    // update has no effect, and the prose line is skipped.
    server.addRule(answer(u"Lives in Oslo"_s, u"delete 3\nupdate 2: Lives in Bergen\nUPDATE 3: ignored\nADD: Has a cat\n"
                                              u"Some prose."_s));
    const std::optional<QString> consolidated = run(curator.consolidate(notebook, kToday));
    // The updated fact keeps its own date, 2025-03-02, while the added one gets today's. The
    // heading stays, and the marker moves to the end with the new date.
    EXPECT_EQ(consolidated, u"# Memory\n\n- (2025-03-01) Likes tea\n- (2025-03-02) Lives in Bergen\n"
                            u"- (2025-03-09) Has a cat\n\n<!-- consolidated: 2025-03-09 -->"_s);
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0].first, MemoryCurator::consolidationPrompt());
    EXPECT_EQ(sent()[0].second, u"1. (2025-03-01) Likes tea\n2. (2025-03-02) Lives in Oslo\n3. Likes tea a lot"_s);

    // A notebook without facts is not sent; an answer of NONE only resets the count.
    EXPECT_EQ(run(curator.consolidate(u"# Memory\n\n## Work"_s, kToday)), std::nullopt);
    // The value is dereferenced below, so the test has to stop here if it is empty.
    ASSERT_TRUE(consolidated);
    // The first rule no longer matches, since the new notebook says Bergen and not Oslo.
    server.addRule(answer(u"Bergen"_s, u"NONE"_s));
    const std::optional<QString> unchanged = run(curator.consolidate(*consolidated, kToday.addingSeconds(86400)));
    // chopped(6) removes "09 -->", so the marker's day is the one thing allowed to change.
    EXPECT_EQ(unchanged, QString(consolidated->chopped(6) + u"10 -->"_s));
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(curator.needsConsolidation(*unchanged));
    EXPECT_EQ(sent().size(), 2);
}

TEST_F(MemoryCuratorOverClientTest, ARewriteSendsTheNotebookAndLogAndTakesTheWholeAnswer)
{
    server.addRule(answer(u"ferry"_s, u"\n# Memory\n\n- (2025-03-09) Commutes by ferry\n\n"_s));
    // Lower case and surrounding spaces still count as NONE, which for a rewrite means that there
    // is no new notebook.
    server.addRule(answer(u"trivia"_s, u" none "_s));
    const QList<MemoryCurator::ScratchLogEntry> entries{{u"2025-03-08"_s, u"- Took the ferry"_s},
                                                        {u"2025-03-09"_s, u"- Took the ferry again"_s}};
    // A notebook of mere spaces is sent as "(empty)", and blank lines around the answer are
    // trimmed.
    EXPECT_EQ(run(curator.rewrite(u"  "_s, entries)), u"# Memory\n\n- (2025-03-09) Commutes by ferry"_s);
    EXPECT_EQ(run(curator.rewrite(u"- (2025-03-01) x"_s, {{u"2025-03-09"_s, u"trivia"_s}})), std::nullopt);
    // With no log entries nothing is sent, as the count of two below confirms.
    EXPECT_EQ(run(curator.rewrite(u"- (2025-03-01) x"_s, {})), std::nullopt);

    const QList<std::pair<QString, QString>> requests = sent();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].first, MemoryCurator::rewritePrompt());
    EXPECT_EQ(requests[0].second, u"Current notebook:\n(empty)\n\nScratch log:\n## 2025-03-08\n- Took the ferry\n\n"
                                  u"## 2025-03-09\n- Took the ferry again"_s);
}

} // namespace
