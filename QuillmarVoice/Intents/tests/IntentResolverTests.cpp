/*
 * Checks how a chain of resolvers picks its answer and how the rule table turns a transcript into
 * an intent. Scripted members stand in for models: each gives a fixed result or throws, and
 * records what it was asked. The chain is run to its end on them, then the result is compared with
 * the member expected to have won, and the call counts show who was left alone. The rule table is
 * called directly, without a task, except where it sits inside a chain.
 */
#include "QuillmarVoice/Intents/IntentResolver.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace {

// Answers what it was given (or fails with none), counting its calls and keeping what it saw.
class ScriptedResolver final : public IntentResolver {
public:
    explicit ScriptedResolver(std::optional<ResolutionResult> answer) : m_answer(std::move(answer)) {}

    QCoro::Task<ResolutionResult> resolve(QString transcript, QList<WorkerSummary> workers,
                                          VoiceContext context) const override
    {
        // Recorded before the possible throw, so a failing member still shows that it was asked
        // and with what.
        ++calls;
        seen = {transcript, workers, context};
        if (!m_answer)
            throw std::runtime_error("model unreachable");
        co_return std::as_const(*m_answer);
    }

    struct Seen {
        QString transcript;
        QList<WorkerSummary> workers;
        VoiceContext context;
    };
    // Mutable because resolve() is const in the interface, yet the tests need to see its calls.
    mutable int calls = 0;
    mutable std::optional<Seen> seen;

private:
    std::optional<ResolutionResult> m_answer;
};

ResolutionResult result(ResolvedIntent intent, ResolverSource source, std::optional<double> confidence = std::nullopt)
{
    return ResolutionResult{std::move(intent), source, confidence};
}

std::shared_ptr<ScriptedResolver> answering(std::optional<ResolutionResult> answer)
{
    // Shared ownership lets a test keep its own handle and read the counters after the chain has
    // used the member.
    return std::make_shared<ScriptedResolver>(std::move(answer));
}

ResolutionResult runChain(const QList<std::shared_ptr<ScriptedResolver>>& members)
{
    QList<std::shared_ptr<const IntentResolver>> resolvers(members.cbegin(), members.cend());
    const ResolverChain chain(resolvers);
    // The chain and the task are both named locals, so they stay alive until runTask has finished
    // with them.
    auto task = chain.resolve(u"Zedaz, pause"_s, {}, {});
    return runTask(task, std::chrono::seconds(10));
}

void expectResult(const ResolutionResult& actual, const ResolutionResult& expected)
{
    EXPECT_EQ(actual.intent, expected.intent);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.advisoryConfidence, expected.advisoryConfidence);
}

} // namespace

TEST(ResolverChain, AcceptsTheFirstUnderstandingAndAbsorbsFailures)
{
    // Each result differs in source or confidence, so a comparison shows which member's answer
    // came through.
    const ResolutionResult unclearOnDevice = result(ResolvedIntent::unclear(), ResolverSource::onDevice, 0.2);
    const ResolutionResult unclearCloud = result(ResolvedIntent::unclear(), ResolverSource::cloud, 0.9);
    const ResolutionResult none = result(ResolvedIntent::unclear(), ResolverSource::ruleTable);
    const ResolutionResult unsupported = result(ResolvedIntent::unsupported(), ResolverSource::cloud, 0.1);

    // An unclear answer does not end the search but is kept, and the latest one wins: on-device at
    // 0.2 replaces cloud at 0.9, so confidence plays no part. A failure after an unclear answer
    // does not erase it. With no answer at all, the chain gives unclear under the rule table's
    // source.
    expectResult(runChain({}), none);
    expectResult(runChain({answering(std::nullopt), answering(unclearOnDevice)}), unclearOnDevice);
    expectResult(runChain({answering(unclearCloud), answering(std::nullopt)}), unclearCloud);
    expectResult(runChain({answering(unclearCloud), answering(unclearOnDevice)}), unclearOnDevice);
    expectResult(runChain({answering(std::nullopt), answering(std::nullopt)}), none);

    const auto second = answering(unclearCloud);
    // Unsupported counts as understood, even at confidence 0.1, so the second member is not asked.
    expectResult(runChain({answering(unsupported), second}), unsupported);
    EXPECT_EQ(second->calls, 0);
}

TEST(ResolverChain, PassesItsArgumentsToEachMemberInOrder)
{
    const auto failing = answering(std::nullopt);
    const auto rules = std::make_shared<RuleBasedResolver>();
    const auto behind = answering(result(ResolvedIntent::unsupported(), ResolverSource::cloud));
    const ResolverChain chain({failing, rules, behind});
    const QList<WorkerSummary> workers{{WorkerID(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")), u"Zedaz"_s}};
    const VoiceContext context{workers.first().id};

    auto task = chain.resolve(u"Zedaz, pause"_s, workers, context);
    const ResolutionResult answer = runTask(task, std::chrono::seconds(10));

    // The name comes back in lower case from the rule table, while the failing member before it
    // saw the transcript as spoken.
    expectResult(answer, result({ResolvedIntent::Pause{WorkerRef{u"zedaz"_s}}}, ResolverSource::ruleTable));
    ASSERT_TRUE(failing->seen);
    EXPECT_EQ(failing->seen->transcript, u"Zedaz, pause"_s);
    EXPECT_EQ(failing->seen->workers, workers);
    EXPECT_EQ(failing->seen->context, context);
    // Nothing after the rule table is asked: it always understands.
    EXPECT_EQ(behind->calls, 0);
}

TEST(RuleBasedResolver, MapsEachReadingOntoItsIntent)
{
    const WorkerRef zedaz{u"zedaz"_s};
    // Words that match no command become freeform, with the worker's name taken off the prompt.
    // Even an empty transcript gives an empty freeform rather than unclear, which is why a chain
    // stops at this resolver.
    const std::pair<QString, ResolvedIntent> cases[] = {
        {u"Zedaz, pause"_s, {ResolvedIntent::Pause{zedaz}}},
        {u"status zedaz"_s, {ResolvedIntent::Status{zedaz}}},
        {u"keep going"_s, {ResolvedIntent::Resume{}}},
        {u"try again"_s, {ResolvedIntent::Retry{}}},
        {u"halt"_s, {ResolvedIntent::Stop{}}},
        {u"recap"_s, {ResolvedIntent::Summarize{}}},
        {u"explain yourself"_s, {ResolvedIntent::Why{}}},
        {u"yes"_s, {ResolvedIntent::Approve{}}},
        {u"zedaz decline"_s, {ResolvedIntent::Reject{zedaz}}},
        {u"keep that local"_s, {ResolvedIntent::KeepLocal{}}},
        {QString(), ResolvedIntent::freeform(QString())},
        {u"Zedaz, open the logs"_s, ResolvedIntent::freeform(u"open the logs"_s, zedaz)},
    };
    const RuleBasedResolver rules;
    for (const auto& [transcript, intent] : cases) {
        const ResolutionResult answer = rules.resolve(transcript);
        EXPECT_EQ(answer.intent, intent) << transcript.toStdString();
        EXPECT_EQ(answer.source, ResolverSource::ruleTable);
        EXPECT_EQ(answer.advisoryConfidence, std::nullopt);
    }

    // The verdicts the parser never gives have no intent of their own.
    for (const auto verdict : {ApprovalDecision::Verdict::later, ApprovalDecision::Verdict::askWhy,
                               ApprovalDecision::Verdict::pauseWorker})
        EXPECT_EQ(RuleBasedResolver::intent({ParsedUtterance::Approval{verdict, u"zedaz"_s}}), ResolvedIntent::unsupported());
}
