/*
 * Builds a whole-reply call on top of a client's own stream: completeByStreaming opens it, ties it
 * to the token and moves it into collectText, which joins the pieces.
 */
#include "QuillmarLLM/LLMClient.h"

#include "QuillmarLLM/LLMError.h"

namespace quillmar::llm {

std::exception_ptr cancelledFailure() { return std::make_exception_ptr(LLMError::cancelled()); }

QCoro::Task<QString> LLMClient::completeByStreaming(const QList<LLMMessage>& messages, const QString& model,
                                                    const async::CancellationToken& cancellation) const
{
    // Opened before the first suspension; the coroutine below owns the stream alone.
    TextStream pieces = stream(messages, model);
    pieces.cancelWhen(cancellation);
    return collectText(std::move(pieces));
}

QCoro::Task<QString> collectText(TextStream stream)
{
    QString text;
    // Only an empty optional ends the loop; an empty piece does not.
    while (const std::optional<QString> piece = co_await stream.next())
        text += *piece;
    co_return text;
}

} // namespace quillmar::llm
