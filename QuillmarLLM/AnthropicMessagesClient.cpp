#include "QuillmarLLM/AnthropicMessagesClient.h"

#include "QuillmarLLM/AnthropicWire.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/ProviderHttp.h"

#include <QJsonDocument>

#include <algorithm>

namespace quillmar::llm {

namespace {

QCoro::Task<> produceMessageEvents(async::StreamWriter<LLMStreamEvent>& out, http::HttpClientRequest request,
                            AnthropicMessagesClient::UsageCallback onUsage)
{
    co_await AnthropicMessagesClient::runRequest(std::move(request), out, std::move(onUsage));
}

// The text events of `events`; cancelling the text stream cancels `events`, and with it its
// request.
QCoro::Task<> forwardText(async::StreamWriter<QString>& out, EventStream events)
{
    events.cancelWhen(out.token());
    while (const std::optional<LLMStreamEvent> event = co_await events.next()) {
        if (const auto* text = std::get_if<LLMStreamEvent::Text>(&event->value))
            out.yield(text->text);
    }
}

} // namespace

AnthropicMessagesClient::AnthropicMessagesClient(QString baseURL, QString apiKey, qint64 maxTokens,
                                                 UsageCallback onUsage)
    : onUsage(std::move(onUsage)), m_baseURL(std::move(baseURL)), m_apiKey(std::move(apiKey)), m_maxTokens(maxTokens)
{
}

http::HttpClientRequest AnthropicMessagesClient::makeRequest(const QList<LLMMessage>& messages, const QString& model,
                                                             const QList<LLMToolSpec>& tools) const
{
    http::HttpClientRequest request;
    request.url = provider_http::endpointURL(m_baseURL, u"/messages");
    if (m_apiKey.isEmpty())
        throw LLMError::missingAPIKey();
    request.method = "POST";
    request.transferTimeout = provider_http::kTransferTimeout;
    request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
    request.headers.append(http::HttpHeader{"anthropic-version", "2023-06-01"});
    if (!oauthTokenPrefix.isEmpty() && m_apiKey.startsWith(oauthTokenPrefix)) {
        request.headers.append(http::HttpHeader{"Authorization", "Bearer " + m_apiKey.toUtf8()});
        request.headers.append(http::HttpHeader{"anthropic-beta", kAnthropicOAuthBeta.toByteArray()});
    } else {
        request.headers.append(http::HttpHeader{"x-api-key", m_apiKey.toUtf8()});
    }
    if (!http::credentialTransportAllowed(request))
        throw LLMError::notConfigured(http::HttpClientError::insecureCredential().message());
    request.body = QJsonDocument(AnthropicWire::requestBody(messages, model, tools, m_maxTokens))
                       .toJson(QJsonDocument::Compact);
    return request;
}

QCoro::Task<> AnthropicMessagesClient::runRequest(http::HttpClientRequest request,
                                                  async::StreamWriter<LLMStreamEvent>& out, UsageCallback onUsage)
{
    const async::CancellationToken token = out.token();
    http::HttpResponse response = co_await provider_http::open(std::move(request), token);
    AnthropicStreamAccumulator reading;
    while (const std::optional<QByteArray> payload = co_await provider_http::nextData(response, token)) {
        const std::optional<QJsonObject> event = provider_http::parseObject(*payload);
        if (!event)
            continue;
        if (std::optional<QString> piece = reading.consume(*event))
            out.yield(LLMStreamEvent::text(std::move(*piece)));
    }
    // A body that stops before the server said the message is over is a cut answer, not a
    // complete one.
    if (!reading.complete)
        throw LLMError::decoding(QStringLiteral("the response ended early"));
    provider_http::yieldCallsAndUsage(out, reading.finishedCalls(), reading.usage, onUsage);
    if (reading.refusal)
        throw LLMError::unavailable(*reading.refusal);
}

EventStream AnthropicMessagesClient::streamWithTools(const QList<LLMMessage>& messages, const QString& model,
                                                     const QList<LLMToolSpec>& tools) const
{
    try {
        return produceStream<LLMStreamEvent>(produceMessageEvents, makeRequest(messages, model, tools), onUsage);
    } catch (...) {
        return provider_http::failedStream<LLMStreamEvent>(std::current_exception());
    }
}

TextStream AnthropicMessagesClient::stream(const QList<LLMMessage>& messages, const QString& model) const
{
    EventStream events = streamWithTools(messages, model, {});
    return produceStream<QString>(forwardText, std::move(events));
}

QCoro::Task<QString> AnthropicMessagesClient::completeJSON(QList<LLMMessage> messages, QString model,
                                                           QJsonObject responseFormat,
                                                           async::CancellationToken cancellation) const
{
    const QString instruction = AnthropicWire::jsonInstruction(responseFormat);
    const auto system = std::find_if(messages.begin(), messages.end(),
                                     [](const LLMMessage& message) { return message.role == LLMRole::system; });
    if (system != messages.end())
        *system = LLMMessage{LLMRole::system, system->content + u"\n\n" + instruction, {}, {}, std::nullopt};
    else
        messages.prepend(LLMMessage{LLMRole::system, instruction, {}, {}, std::nullopt});
    // Opened before the first suspension: the client may be gone after it.
    TextStream pieces = stream(messages, model);
    pieces.cancelWhen(cancellation);
    const QString reply = co_await collectText(std::move(pieces));
    co_return AnthropicWire::extractJSON(reply);
}

} // namespace quillmar::llm
