/*
 * Runs one vision completion on a private copy of the chat client, so one call's usage callback
 * never reaches `m_client` or another call.
 */
#include "QuillmarCompanion/Runtime/Capture/Field/FieldVisionClient.h"

namespace quillmar::runtime {

namespace {

// Parameters taken by value live in the coroutine's frame, keeping the client alive until its
// stream ends.
QCoro::Task<QString> completeOn(llm::OpenAICompatibleClient client, QList<llm::LLMMessage> messages, QString model,
                                async::CancellationToken cancellation)
{
    co_return co_await client.completeByStreaming(messages, model, cancellation);
}

} // namespace

QCoro::Task<QString> ChatFieldVisionClient::complete(QList<llm::LLMMessage> messages, QString model,
                                                     UsageCallback onUsage, async::CancellationToken cancellation) const
{
    llm::OpenAICompatibleClient client = m_client;
    client.onUsage = std::move(onUsage);
    return completeOn(std::move(client), std::move(messages), std::move(model), std::move(cancellation));
}

} // namespace quillmar::runtime
