#include "QuillmarLLM/AgentLoop.h"
#include "QuillmarLLM/LLMError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <chrono>
#include <variant>

using namespace quillmar;
using namespace quillmar::llm;
using namespace std::chrono_literals;

namespace llm_agent_loop_tests {

// One turn of the event loop inside a scripted stream.
struct Pause {};
using Step = std::variant<LLMStreamEvent, Pause>;

// One model turn: its steps, then its end or a failure.
struct ScriptedTurn {
    QList<Step> steps;
    std::optional<LLMError> failure;
};

LLMStreamEvent textEvent(const char* piece) { return LLMStreamEvent::text(QString::fromUtf8(piece)); }

LLMToolCall call(const QString& name, const QString& id = {})
{
    return {id.isEmpty() ? u"id-" + name : id, name, QStringLiteral("{}")};
}

LLMStreamEvent calls(const QStringList& names)
{
    QList<LLMToolCall> list;
    for (const QString& name : names)
        list.append(call(name));
    return LLMStreamEvent::toolCalls(list);
}

QCoro::Task<> playTurn(async::StreamWriter<LLMStreamEvent>& out, ScriptedTurn turn, int number, QStringList* log)
{
    for (const Step& step : turn.steps) {
        if (std::holds_alternative<Pause>(step)) {
            co_await QCoro::sleepFor(0ms);
            if (out.isCancelled()) {
                *log << QStringLiteral("turn %1 stopped").arg(number);
                co_return;
            }
        } else {
            out.yield(std::get<LLMStreamEvent>(step));
        }
    }
    if (turn.failure)
        throw *turn.failure;
}

// Runs one tool: logs its start, waits `pauses` turns of the event loop (cancelling
// `cancelAfter` first when given), logs its end.
QCoro::Task<QString> playTool(LLMToolCall call, int pauses, async::CancellationSource* cancelAfter, QStringList* log)
{
    *log << u"start " + call.name;
    for (int i = 0; i < pauses; ++i)
        co_await QCoro::sleepFor(0ms);
    if (cancelAfter)
        cancelAfter->cancel();
    *log << u"end " + call.name;
    co_return u"result of " + call.name;
}

// The scripted model and tools of one run, with everything they were told in one log.
struct Harness {
    QList<ScriptedTurn> turns;
    QSet<QString> serialTools;
    QHash<QString, int> pauses;
    QString cancellingTool;
    async::CancellationSource cancellation;
    QStringList log;
    int opened = 0;

    AgentLoop::StreamFunction streamFunction()
    {
        return [this](const QList<LLMMessage>& messages, const QList<LLMToolSpec>& tools) {
            ++opened;
            log << QStringLiteral("turn %1: %2 messages, %3 tools").arg(opened).arg(messages.size()).arg(tools.size());
            if (opened > turns.size()) {
                ADD_FAILURE() << "more turns than scripted";
                return produceStream<LLMStreamEvent>(&playTurn, ScriptedTurn{}, opened, &log);
            }
            return produceStream<LLMStreamEvent>(&playTurn, turns.at(opened - 1), opened, &log);
        };
    }

    QCoro::Task<AgentLoop::Outcome> run(int maxRounds)
    {
        const QList<LLMMessage> messages{{LLMRole::user, QStringLiteral("go"), {}, {}, std::nullopt}};
        const QList<LLMToolSpec> tools{LLMToolSpec::withoutParameters(QStringLiteral("tool"), QStringLiteral("A tool."))};
        return AgentLoop::run(
            messages, tools, maxRounds, streamFunction(),
            [this](LLMToolCall c) {
                const int n = pauses.value(c.name, 1);
                async::CancellationSource* cancels = c.name == cancellingTool ? &cancellation : nullptr;
                return playTool(std::move(c), n, cancels, &log);
            },
            [this](const LLMToolCall& c) { return !serialTools.contains(c.name); },
            [this](const QString& piece) { log << u"text " + piece; },
            [this](const LLMToolCall& c) { log << u"call " + c.name; }, cancellation.token());
    }
};

// The run's outcome, or the failure's code and sentence.
struct Result {
    std::optional<AgentLoop::Outcome> outcome;
    std::optional<LLMErrorCode> error;
    QString sentence;
};

QCoro::Task<Result> runCatching(Harness* harness, int maxRounds)
{
    Result result;
    try {
        result.outcome = co_await harness->run(maxRounds);
    } catch (const LLMError& error) {
        result.error = error.code();
        result.sentence = error.errorDescription();
    }
    co_return result;
}

Result runHarness(Harness& harness, int maxRounds)
{
    return QCoro::waitFor(runCatching(&harness, maxRounds));
}

LLMMessage assistant(const QString& content, const QStringList& names)
{
    QList<LLMToolCall> list;
    for (const QString& name : names)
        list.append(call(name));
    return {LLMRole::assistant, content, {}, list, std::nullopt};
}

LLMMessage result(const QString& name) { return LLMMessage::toolResult(u"id-" + name, u"result of " + name); }

QStringList lines(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

} // namespace llm_agent_loop_tests

using namespace llm_agent_loop_tests;

TEST(AgentLoop, AnswerWithoutToolCallsEndsAfterOneTurn)
{
    Harness harness;
    harness.turns = {{{textEvent("Hel"), Pause{}, LLMStreamEvent::usage({3, 2, 5, 0, 0}), textEvent("lo")}, std::nullopt}};
    const Result r = runHarness(harness, 3);
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(*r.outcome, (AgentLoop::Outcome{1, {}, false, {}, Usage{3, 2, 5, 0, 0}}));
    EXPECT_EQ(harness.log, lines({"turn 1: 1 messages, 1 tools", "text Hel", "text lo"}));
}

TEST(AgentLoop, BudgetBoundsTheToolRoundsThenClosesWithoutTools)
{
    struct Case {
        int budget;
        int toolRounds;
    };
    for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 1}, Case{-1, 1}}) {
        Harness harness;
        // A model that always calls the tool, the closing turn included.
        for (int i = 0; i <= c.toolRounds; ++i)
            harness.turns.append({{Pause{}, calls({QStringLiteral("t")})}, std::nullopt});
        const Result r = runHarness(harness, c.budget);
        ASSERT_TRUE(r.outcome) << c.budget;

        AgentLoop::Outcome expected{c.toolRounds + 1, {}, true, {}, std::nullopt};
        QStringList expectedLog;
        for (int i = 0; i < c.toolRounds; ++i) {
            expected.called << QStringLiteral("t");
            expected.appended << assistant({}, {QStringLiteral("t")}) << result(QStringLiteral("t"));
            expectedLog << QStringLiteral("turn %1: %2 messages, 1 tools").arg(i + 1).arg(1 + 2 * i)
                        << QStringLiteral("call t") << QStringLiteral("start t") << QStringLiteral("end t");
        }
        expectedLog << QStringLiteral("turn %1: %2 messages, 0 tools").arg(c.toolRounds + 1).arg(1 + 2 * c.toolRounds);
        EXPECT_EQ(*r.outcome, expected) << c.budget;
        EXPECT_EQ(harness.log, expectedLog) << c.budget;
    }
}

TEST(AgentLoop, ParallelSafeCallsRunInBatchesBeforeTheOthers)
{
    Harness harness;
    harness.serialTools = {QStringLiteral("A")};
    // Shorter pauses later in the batch, so the calls of one batch visibly overlap.
    harness.pauses = {{QStringLiteral("B"), 4}, {QStringLiteral("C"), 3}, {QStringLiteral("D"), 2},
                      {QStringLiteral("E"), 1}, {QStringLiteral("F"), 1}, {QStringLiteral("A"), 1}};
    const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                            QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F")};
    harness.turns = {
        {{textEvent("Let me look."), calls(names)}, std::nullopt},
        {{textEvent("Done.")}, std::nullopt},
    };
    const Result r = runHarness(harness, 5);
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(harness.log, lines({"turn 1: 1 messages, 1 tools", "text Let me look.", "call A", "call B", "call C",
                                  "call D", "call E", "call F", "start B", "start C", "start D", "start E", "end E",
                                  "end D", "end C", "end B", "start F", "end F", "start A", "end A",
                                  "turn 2: 8 messages, 1 tools", "text Done."}));
    QList<LLMMessage> appended{assistant(QStringLiteral("Let me look."), names)};
    for (const QString& name : names)
        appended << result(name);
    EXPECT_EQ(*r.outcome, (AgentLoop::Outcome{2, names, false, appended, std::nullopt}));
}

TEST(AgentLoop, UsageIsSummedOverTurnsAndTheLastToolCallsEventWins)
{
    Harness harness;
    harness.turns = {
        {{textEvent("a"), calls({QStringLiteral("X")}), textEvent("b"), LLMStreamEvent::usage({1, 1, 1, 1, 1}),
          calls({QStringLiteral("Y")}), LLMStreamEvent::usage({10, 0, 0, 0, 0}), textEvent("c")},
         std::nullopt},
        {{textEvent("no usage here")}, std::nullopt},
        {{LLMStreamEvent::usage({5, 1, 6, 2, 3})}, std::nullopt},
    };
    harness.turns[1].steps.append(calls({QStringLiteral("Z")}));
    const Result r = runHarness(harness, 2);
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(r.outcome->called, QStringList({QStringLiteral("Y"), QStringLiteral("Z")}));
    EXPECT_EQ(r.outcome->appended.first(), assistant(QStringLiteral("abc"), {QStringLiteral("Y")}));
    EXPECT_EQ(r.outcome->usage, (Usage{15, 1, 6, 2, 3}));
    EXPECT_EQ(r.outcome->rounds, 3);

    Harness silent;
    silent.turns = {{{calls({QStringLiteral("X")})}, std::nullopt}, {{textEvent("ok")}, std::nullopt}};
    const Result quiet = runHarness(silent, 2);
    ASSERT_TRUE(quiet.outcome);
    EXPECT_EQ(quiet.outcome->usage, std::nullopt);
    EXPECT_EQ(quiet.outcome->appended.first().content, QString());
}

TEST(AgentLoop, FailureOfALaterTurnFailsTheRunAfterToolsRan)
{
    Harness harness;
    harness.turns = {
        {{calls({QStringLiteral("X")})}, std::nullopt},
        {{textEvent("par"), Pause{}}, LLMError::http(500, QStringLiteral("upstream"))},
    };
    const Result r = runHarness(harness, 3);
    EXPECT_FALSE(r.outcome);
    EXPECT_EQ(r.error, LLMErrorCode::http);
    EXPECT_EQ(r.sentence, QStringLiteral("Provider error (500): upstream"));
    EXPECT_EQ(harness.log, lines({"turn 1: 1 messages, 1 tools", "call X", "start X", "end X",
                                  "turn 2: 3 messages, 1 tools", "text par"}));
}

TEST(AgentLoop, CancellingDuringABatchLetsItFinishAndStartsNothingMore)
{
    Harness harness;
    harness.serialTools = {QStringLiteral("A")};
    harness.cancellingTool = QStringLiteral("C");
    harness.pauses = {{QStringLiteral("B"), 3}, {QStringLiteral("C"), 1}};
    harness.turns = {
        {{calls({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                 QStringLiteral("E"), QStringLiteral("F")})},
         std::nullopt},
        {{textEvent("never asked")}, std::nullopt},
    };
    const Result r = runHarness(harness, 3);
    EXPECT_FALSE(r.outcome);
    EXPECT_EQ(r.error, LLMErrorCode::cancelled);
    EXPECT_EQ(harness.log, lines({"turn 1: 1 messages, 1 tools", "call A", "call B", "call C", "call D", "call E",
                                  "call F", "start B", "start C", "start D", "start E", "end C", "end D", "end E",
                                  "end B"}));
}

TEST(AgentLoop, CancellingDuringATurnStopsItsStream)
{
    Harness harness;
    harness.turns = {{{textEvent("a"), Pause{}, Pause{}, textEvent("never")}, std::nullopt}};
    QTimer::singleShot(0, [&harness] { harness.cancellation.cancel(); });
    const Result r = runHarness(harness, 3);
    EXPECT_EQ(r.error, LLMErrorCode::cancelled);
    EXPECT_EQ(r.sentence, QStringLiteral("Request cancelled."));
    QCoro::waitFor(QCoro::sleepFor(0ms));
    QCoro::waitFor(QCoro::sleepFor(0ms));
    EXPECT_EQ(harness.log, lines({"turn 1: 1 messages, 1 tools", "text a", "turn 1 stopped"}));
}
