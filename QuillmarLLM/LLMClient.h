#pragma once
// The two interfaces through which the application asks a model for text, tool calls or a
// JSON reply. Provider clients are value records holding their settings; every operation may
// be called from any task, also at once on copies.
//
// A stream is made without doing anything that can fail: failures arrive through it as
// `LLMError`. Its consumer cancels it by dropping it, by `cancel()` or with `cancelWhen`; a
// consumer still reading then gets `LLMError::cancelled()`.

#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMStreamEvent.h"
#include "QuillmarLLM/LLMToolSpec.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/Stream.h"

#include <qcorotask.h>

namespace quillmar::llm {

using TextStream = async::Stream<QString>;
using EventStream = async::Stream<LLMStreamEvent>;

// What a provider stream throws at its consumer once it is cancelled.
[[nodiscard]] std::exception_ptr cancelledFailure();

// A provider stream fed by `producer(writer, args...)` (see `async::produce`), which reads
// as `LLMError::cancelled()` once cancelled.
template <typename T, typename Producer, typename... Args>
[[nodiscard]] async::Stream<T> produceStream(Producer producer, Args... args)
{
    return async::produce<T>(cancelledFailure(), std::move(producer), std::move(args)...);
}

class LLMClient {
public:
    virtual ~LLMClient() = default;

    // The pieces of the model's reply text, in order.
    [[nodiscard]] virtual TextStream stream(const QList<LLMMessage>& messages, const QString& model) const = 0;

    // The whole reply text: every piece joined. A failure of the stream is thrown unchanged
    // and the partial text dropped; cancelling `cancellation` cancels the stream.
    [[nodiscard]] QCoro::Task<QString> completeByStreaming(const QList<LLMMessage>& messages, const QString& model,
                                                          const async::CancellationToken& cancellation = {}) const;

protected:
    LLMClient() = default;
    LLMClient(const LLMClient&) = default;
    LLMClient& operator=(const LLMClient&) = default;
};

class LLMToolClient : public LLMClient {
public:
    // The events of a reply that may call `tools` (which may be empty).
    [[nodiscard]] virtual EventStream streamWithTools(const QList<LLMMessage>& messages, const QString& model,
                                                      const QList<LLMToolSpec>& tools) const = 0;

    // The whole reply text under `responseFormat` (a chat-completions "response_format"
    // object), for the caller to parse as JSON. Implementations copy what they need before
    // their first suspension: the client may be gone by then.
    [[nodiscard]] virtual QCoro::Task<QString> completeJSON(QList<LLMMessage> messages, QString model,
                                                           QJsonObject responseFormat,
                                                           async::CancellationToken cancellation) const = 0;
};

// The whole text of a stream: its pieces joined.
[[nodiscard]] QCoro::Task<QString> collectText(TextStream stream);

} // namespace quillmar::llm
