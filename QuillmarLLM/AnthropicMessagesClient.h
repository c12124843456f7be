#pragma once
// The client of the Anthropic Messages API in its own protocol: every call is one streamed
// POST to "<base URL>/messages", whose server-sent events are read into text pieces, the
// finished tool calls and the token usage. A JSON reply is asked for by an instruction in
// the system prompt and cut out of the reply text. No state between calls, no retries.
//
// A value record: copies are independent and usable from any task at once. Each stream
// reads its response in a task of its own on the thread that opened it; `onUsage` is called
// there. The key never reaches a log, and goes only over https or to this computer.

#include "QuillmarLLM/AnthropicEndpoint.h"
#include "QuillmarLLM/AnthropicStreamAccumulator.h"
#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/Usage.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <functional>

namespace quillmar::llm {

class AnthropicMessagesClient : public LLMToolClient {
public:
    using UsageCallback = std::function<void(const Usage& usage)>;

    // The Anthropic API's public endpoint.
    [[nodiscard]] static QString defaultBaseURL() { return kAnthropicDefaultBaseURL.toString(); }

    // `apiKey` is a console API key or an Anthropic OAuth access token, used as stored.
    AnthropicMessagesClient(QString baseURL, QString apiKey, qint64 maxTokens, UsageCallback onUsage);

    [[nodiscard]] const QString& baseURL() const { return m_baseURL; }
    [[nodiscard]] const QString& apiKey() const { return m_apiKey; }
    [[nodiscard]] qint64 maxTokens() const { return m_maxTokens; }

    // Told the usage of each response that reported one.
    UsageCallback onUsage;
    // A key starting with this is an OAuth access token: sent as a bearer token.
    QString oauthTokenPrefix = kAnthropicOAuthTokenPrefix.toString();

    // The text of a request without tools; dropping the stream cancels the request.
    [[nodiscard]] TextStream stream(const QList<LLMMessage>& messages, const QString& model) const override;
    [[nodiscard]] EventStream streamWithTools(const QList<LLMMessage>& messages, const QString& model,
                                              const QList<LLMToolSpec>& tools) const override;
    // The response format is not sent: its schema goes into the system prompt, and the
    // reply is cut down to its JSON object.
    [[nodiscard]] QCoro::Task<QString> completeJSON(QList<LLMMessage> messages, QString model,
                                                   QJsonObject responseFormat,
                                                   async::CancellationToken cancellation) const override;

    // The request of one call. Throws `LLMError`: `invalidURL`, then `missingAPIKey`,
    // `notConfigured` for a key that would cross the network in the clear or a tool with a
    // malformed schema.
    [[nodiscard]] http::HttpClientRequest makeRequest(const QList<LLMMessage>& messages, const QString& model,
                                                      const QList<LLMToolSpec>& tools) const;

    // Sends `request` and feeds `out` with its events: text as it arrives, then at most one
    // tool-calls event and one usage event (which also goes to `onUsage`). Throws what ends
    // the stream: `LLMError` (a status, an "error" event, a refusal, a cut body,
    // cancellation) or a transport error of the HTTP layer.
    static QCoro::Task<> runRequest(http::HttpClientRequest request, async::StreamWriter<LLMStreamEvent>& out,
                                    UsageCallback onUsage);

private:
    QString m_baseURL;
    QString m_apiKey;
    qint64 m_maxTokens = 0;
};

} // namespace quillmar::llm
