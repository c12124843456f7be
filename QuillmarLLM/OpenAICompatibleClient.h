#pragma once
// The client of OpenAI-compatible chat completions (OpenAI, Gemini's compatible API,
// OpenRouter, a custom or local server, the Anthropic API). Every request streams
// server-sent events and asks for the usage in the last chunk; a completed response's usage
// goes to `onUsage`. No state between calls, no retries.
//
// A value record: copies are independent and usable from any task at once. Each stream
// reads its response in a task of its own on the thread that opened it; `onUsage` is called
// there. The key never reaches a log, and goes only over https or to this computer.

#include "QuillmarLLM/AnthropicEndpoint.h"
#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/Usage.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <QJsonObject>

#include <functional>
#include <optional>

namespace quillmar::llm {

class OpenAICompatibleClient : public LLMToolClient {
public:
    using UsageCallback = std::function<void(const Usage& usage)>;

    // What a "content_filter" finish reason does to the stream.
    enum class ContentFilter {
        // Ends it like any other finish reason.
        passes,
        // Ends it with `LLMError::refused()`: the model's guardrails stopped the answer.
        refuses,
    };

    OpenAICompatibleClient(QString baseURL, std::optional<QString> apiKey, QString referer, QString appTitle,
                           std::optional<QString> reasoningEffort, qint64 maxTokens, UsageCallback onUsage);

    [[nodiscard]] const QString& baseURL() const { return m_baseURL; }
    [[nodiscard]] const std::optional<QString>& apiKey() const { return m_apiKey; }

    QString referer;
    QString appTitle;
    std::optional<QString> reasoningEffort;
    qint64 maxTokens = 0;
    UsageCallback onUsage;
    // A key starting with this is an Anthropic OAuth access token and gets the
    // "anthropic-beta" header.
    QString oauthTokenPrefix = kAnthropicOAuthTokenPrefix.toString();
    ContentFilter contentFilter = ContentFilter::passes;

    [[nodiscard]] TextStream stream(const QList<LLMMessage>& messages, const QString& model) const override;
    // The same under a chat-completions "response_format" object.
    [[nodiscard]] TextStream stream(const QList<LLMMessage>& messages, const QString& model,
                                    const QJsonObject& responseFormat) const;
    [[nodiscard]] EventStream streamWithTools(const QList<LLMMessage>& messages, const QString& model,
                                              const QList<LLMToolSpec>& tools) const override;
    [[nodiscard]] QCoro::Task<QString> completeJSON(QList<LLMMessage> messages, QString model,
                                                   QJsonObject responseFormat,
                                                   async::CancellationToken cancellation) const override;

    // The request of one call. Throws `LLMError`: `invalidURL`, `notConfigured` for a tool
    // with a malformed schema or a key that would cross the network in the clear.
    [[nodiscard]] http::HttpClientRequest makeRequest(const QList<LLMMessage>& messages, const QString& model,
                                                      const std::optional<QJsonObject>& responseFormat,
                                                      const QList<LLMToolSpec>& tools) const;

    [[nodiscard]] static QJsonObject wireMessage(const LLMMessage& message);
    [[nodiscard]] static QJsonObject wireToolCall(const LLMToolCall& call);
    // The text of one chunk, or none.
    [[nodiscard]] static std::optional<QString> textDelta(const QByteArray& chunk);
    // The usage of one chunk, or none.
    [[nodiscard]] static std::optional<Usage> parseUsage(const QByteArray& chunk);
    // An integer member: integers as they are, other numbers truncated, anything else 0.
    [[nodiscard]] static qint64 intValue(const QJsonObject& object, const QString& key);

private:
    QString m_baseURL;
    std::optional<QString> m_apiKey;
};

} // namespace quillmar::llm
