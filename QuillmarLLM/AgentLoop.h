#pragma once
// A bounded conversation in which the model may call tools the application runs: ask for a
// turn, run its tool calls, feed the results back as tool messages, and ask again, until the
// model answers without calling a tool or the round budget is spent (then one closing turn
// is asked without tools). The caller chooses the provider and model through `stream`.
//
// The run, every callback and the start of every tool call happen on the thread that runs
// it (the main thread); tool calls of one batch interleave while their `execute` waits.

#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMToolCall.h"
#include "QuillmarLLM/LLMToolSpec.h"
#include "QuillmarLLM/Usage.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Coding/Hashing.h"

#include <qcorotask.h>

#include <functional>

namespace quillmar::llm::AgentLoop {

// The most parallel-safe calls that run at once.
inline constexpr int parallelBatchSize = 4;

struct Outcome {
    // Model turns made (requests sent), the closing turn included.
    int rounds = 0;
    // The name of every tool call the model made, in order, repeats included.
    QList<QString> called;
    // The budget was spent and the closing turn without tools was made.
    bool hitBudget = false;
    // Per tool round: the assistant message with its calls, then one tool message per call.
    QList<LLMMessage> appended;
    // The sum of every turn's reported usage; absent when no turn reported one.
    std::optional<Usage> usage;

    QUILLMAR_RECORD_FIELDS(Outcome, rounds, called, hitBudget, appended, usage)
};

// What one model turn produced: its text pieces joined, its last list of tool calls and its
// last usage. Used inside a run; kept here because the run's coroutine frame holds it.
struct Turn {
    QString text;
    QList<LLMToolCall> calls;
    std::optional<Usage> usage;
};

// Opens one model turn over the conversation with the tools offered.
using StreamFunction = std::function<EventStream(const QList<LLMMessage>& messages, const QList<LLMToolSpec>& tools)>;
// Runs one call and gives its result text; a tool reports its own failure in that text.
using ExecuteFunction = std::function<QCoro::Task<QString>(LLMToolCall call)>;
using ParallelSafeFunction = std::function<bool(const LLMToolCall& call)>;
using TextCallback = std::function<void(const QString& piece)>;
using ToolCallCallback = std::function<void(const LLMToolCall& call)>;

// Runs the loop over a copy of `messages`. `maxRounds` is the most turns in which tools are
// offered and run (below 1 counts as 1). Throws the first failure of a turn's stream,
// unchanged. Cancelling `cancellation` cancels the current turn's stream and starts no
// further tool call or turn: calls already running finish and are awaited, then the run
// throws `LLMError::cancelled()`.
[[nodiscard]] QCoro::Task<Outcome> run(QList<LLMMessage> messages, QList<LLMToolSpec> tools, int maxRounds,
                                       StreamFunction stream, ExecuteFunction execute,
                                       ParallelSafeFunction isParallelSafe, TextCallback onText,
                                       ToolCallCallback onToolCall, async::CancellationToken cancellation = {});

} // namespace quillmar::llm::AgentLoop
