#include "QuillmarLLM/AgentLoop.h"

#include "QuillmarLLM/LLMError.h"

#include <vector>

namespace quillmar::llm::AgentLoop {

namespace {

void throwIfCancelled(const async::CancellationToken& cancellation)
{
    if (cancellation.isCancelled())
        throw LLMError::cancelled();
}

EventStream openTurn(const StreamFunction& stream, const QList<LLMMessage>& conversation,
                     const QList<LLMToolSpec>& tools, const async::CancellationToken& cancellation)
{
    throwIfCancelled(cancellation);
    EventStream events = stream(conversation, tools);
    events.cancelWhen(cancellation);
    return events;
}

QCoro::Task<Turn> collectTurn(EventStream events, TextCallback onText)
{
    Turn turn;
    while (std::optional<LLMStreamEvent> event = co_await events.next()) {
        if (const auto* text = std::get_if<LLMStreamEvent::Text>(&event->value)) {
            turn.text += text->text;
            onText(text->text);
        } else if (const auto* calls = std::get_if<LLMStreamEvent::ToolCalls>(&event->value)) {
            turn.calls = calls->calls;
        } else if (const auto* report = std::get_if<LLMStreamEvent::UsageReport>(&event->value)) {
            turn.usage = report->usage;
        }
    }
    co_return turn;
}

void foldUsage(std::optional<Usage>& total, const std::optional<Usage>& turn)
{
    if (!turn)
        return;
    total = total ? *total + *turn : *turn;
}

// Parallel-safe calls first, in batches whose calls run together, then the others one at a
// time; the results come back in the calls' order.
QCoro::Task<QList<QString>> runTools(QList<LLMToolCall> calls, ExecuteFunction execute,
                                     ParallelSafeFunction isParallelSafe, async::CancellationToken cancellation)
{
    QList<qsizetype> parallel;
    QList<qsizetype> serial;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (isParallelSafe(calls.at(i)))
            parallel.append(i);
    }
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (!isParallelSafe(calls.at(i)))
            serial.append(i);
    }

    QList<QString> results(calls.size());
    for (qsizetype start = 0; start < parallel.size(); start += parallelBatchSize) {
        const qsizetype end = std::min(start + parallelBatchSize, parallel.size());
        std::vector<std::pair<qsizetype, QCoro::Task<QString>>> running;
        for (qsizetype k = start; k < end && !cancellation.isCancelled(); ++k)
            running.emplace_back(parallel.at(k), execute(calls.at(parallel.at(k))));
        // Calls already started are awaited to their end, cancelled or not.
        for (auto& [position, task] : running)
            results[position] = co_await task;
        throwIfCancelled(cancellation);
    }
    for (const qsizetype position : serial) {
        throwIfCancelled(cancellation);
        results[position] = co_await execute(calls.at(position));
    }
    co_return results;
}

} // namespace

QCoro::Task<Outcome> run(QList<LLMMessage> messages, QList<LLMToolSpec> tools, int maxRounds, StreamFunction stream,
                         ExecuteFunction execute, ParallelSafeFunction isParallelSafe, TextCallback onText,
                         ToolCallCallback onToolCall, async::CancellationToken cancellation)
{
    QList<LLMMessage> conversation = std::move(messages);
    Outcome outcome;
    int round = 0;
    while (true) {
        const Turn turn = co_await collectTurn(openTurn(stream, conversation, tools, cancellation), onText);
        foldUsage(outcome.usage, turn.usage);
        if (turn.calls.isEmpty()) {
            outcome.rounds = round + 1;
            co_return outcome;
        }

        const LLMMessage assistant{LLMRole::assistant, turn.text, {}, turn.calls, std::nullopt};
        conversation.append(assistant);
        outcome.appended.append(assistant);
        for (const LLMToolCall& call : turn.calls) {
            onToolCall(call);
            outcome.called.append(call.name);
        }

        const QList<QString> results = co_await runTools(turn.calls, execute, isParallelSafe, cancellation);
        for (qsizetype i = 0; i < turn.calls.size(); ++i) {
            const LLMMessage result = LLMMessage::toolResult(turn.calls.at(i).id, results.at(i));
            conversation.append(result);
            outcome.appended.append(result);
        }

        ++round;
        if (maxRounds < 1 || round >= maxRounds)
            break;
    }

    // The budget is spent: one closing turn without tools; calls it still makes are ignored.
    const Turn closing = co_await collectTurn(openTurn(stream, conversation, {}, cancellation), onText);
    foldUsage(outcome.usage, closing.usage);
    outcome.rounds = round + 1;
    outcome.hitBudget = true;
    co_return outcome;
}

} // namespace quillmar::llm::AgentLoop
