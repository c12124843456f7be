/*
 * Builds one chat-completions request per call and turns the streamed answer into text pieces or
 * events. The `stream` overloads and `streamWithTools` run `makeRequest` first and hand its result
 * to `produceText` or `produceEvents`; both drive `readResponse`, which pulls payloads through
 * `provider_http` until the body ends or "[DONE]" arrives. Text goes out as it is read, while tool
 * calls and usage are gathered in a `ResponseReading` and released only after the response has
 * ended properly. An error in building the request reaches the caller as a stream that has already
 * failed, not as an exception.
 */
#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarLLM/ProviderHttp.h"
#include "QuillmarLLM/ToolCallAccumulator.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QJsonArray>
#include <QJsonDocument>


namespace quillmar::llm {

namespace {

// The first choice of a chunk when "choices" is a non-empty array of objects.
[[nodiscard]] std::optional<QJsonObject> firstChoice(const QJsonObject& chunk)
{
    const QJsonValue choices = chunk.value(u"choices");
    if (!choices.isArray())
        return std::nullopt;
    const QJsonArray array = choices.toArray();
    if (array.isEmpty())
        return std::nullopt;
    // Each element is checked although only the first is returned: a list such as [{}, 1] counts
    // as having no choice.
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array.first().toObject();
}

// Tries "delta" before "message", so both a streamed piece and a whole message can be read. An
// empty or non-string content does not end the search: with an empty delta and a message content
// of "Hi", the result is "Hi".
[[nodiscard]] std::optional<QString> chunkText(const QJsonObject& chunk)
{
    const std::optional<QJsonObject> choice = firstChoice(chunk);
    if (!choice)
        return std::nullopt;
    for (const QStringView member : {u"delta", u"message"}) {
        const QJsonValue part = choice->value(member);
        if (!part.isObject())
            continue;
        const QJsonValue content = part.toObject().value(u"content");
        if (content.isString() && !content.toString().isEmpty())
            return content.toString();
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<Usage> chunkUsage(const QJsonObject& chunk)
{
    const QJsonValue value = chunk.value(u"usage");
    // A null or empty usage counts as none, so it cannot replace a real one that `readResponse`
    // has already kept.
    if (!value.isObject() || value.toObject().isEmpty())
        return std::nullopt;
    const QJsonObject usage = value.toObject();
    const QJsonValue details = usage.value(u"prompt_tokens_details");
    const qint64 cached = details.isObject()
        ? OpenAICompatibleClient::intValue(details.toObject(), QStringLiteral("cached_tokens"))
        : 0;
    Usage out;
    // The prompt count of this API includes the tokens read from the cache, which are reported
    // separately here. With prompt_tokens 1000 and cached_tokens 800, `promptTokens` is 200 and
    // `cacheReadTokens` is 800; the total stays as the server sent it.
    out.promptTokens = OpenAICompatibleClient::intValue(usage, QStringLiteral("prompt_tokens")) - cached;
    out.completionTokens = OpenAICompatibleClient::intValue(usage, QStringLiteral("completion_tokens"));
    out.totalTokens = OpenAICompatibleClient::intValue(usage, QStringLiteral("total_tokens"));
    out.cacheReadTokens = cached;
    out.cacheWriteTokens = 0;
    return out;
}

// Why the response finished, when the chunk's first choice says so: what follows is only
// usage. Empty otherwise.
[[nodiscard]] QString finishReason(const QJsonObject& chunk)
{
    const std::optional<QJsonObject> choice = firstChoice(chunk);
    // A null or missing reason turns into an empty string, so chunks in the middle of an answer do
    // not count as finished.
    return choice ? choice->value(u"finish_reason").toString() : QString();
}

// What one response's reading keeps until its end.
struct ResponseReading {
    // The last non-empty usage wins; an earlier one is overwritten, not added to.
    std::optional<Usage> usage;
    ToolCallAccumulator calls;
};

// With `text`, tool-call fragments are ignored; with `events`, each parsed chunk is also fed to
// the accumulator.
enum class Reading { text, events };

// Sends `request` and reads its event stream: each text piece to `onText`, tool-call
// fragments and the last usage into `reading`. Throws `LLMError` (or a transport error of
// the HTTP layer unchanged).
QCoro::Task<> readResponse(http::HttpClientRequest request, async::CancellationToken token, Reading mode,
                           OpenAICompatibleClient::ContentFilter contentFilter,
                           std::function<void(const QString&)> onText, ResponseReading* reading)
{
    // An error status throws here, before any text has been passed on.
    http::HttpResponse response = co_await provider_http::open(std::move(request), token);
    bool sawDone = false;
    bool sawFinishReason = false;
    while (const std::optional<QByteArray> payload = co_await provider_http::nextData(response, token)) {
        // Must be tested before parsing: the marker is not JSON, so `parseObject` would return
        // none and the loop would skip it without noting the end.
        if (*payload == "[DONE]") {
            sawDone = true;
            break;
        }
        const std::optional<QJsonObject> chunk = provider_http::parseObject(*payload);
        if (!chunk)
            continue;
        // Text is passed on before the finish reason is looked at, so a piece in the same chunk as
        // a refusal still reaches the reader.
        if (const std::optional<QString> piece = chunkText(*chunk))
            onText(*piece);
        if (mode == Reading::events)
            reading->calls.ingest(*chunk);
        if (std::optional<Usage> usage = chunkUsage(*chunk))
            reading->usage = usage;
        const QString reason = finishReason(*chunk);
        // Throwing here leaves the loop at once, so neither tool calls nor usage are delivered for
        // a refused answer.
        if (reason == u"content_filter" && contentFilter == OpenAICompatibleClient::ContentFilter::refuses)
            throw LLMError::refused();
        // The loop goes on after a finish reason, because the chunk with the usage may still
        // follow. The flag stays set once any chunk has given a reason, which lets a body without
        // "[DONE]" count as complete.
        sawFinishReason = sawFinishReason || !reason.isEmpty();
    }
    // A body that stops before the server said it was done is a cut answer, not a
    // complete one.
    if (!sawDone && !sawFinishReason)
        throw LLMError::decoding(QStringLiteral("the response ended early"));
}

QCoro::Task<> produceText(async::StreamWriter<QString>& out, http::HttpClientRequest request,
                          OpenAICompatibleClient::ContentFilter contentFilter,
                          OpenAICompatibleClient::UsageCallback onUsage)
{
    // `readResponse` gets a pointer to this local. It stays valid because the frame of this
    // coroutine lives until the `co_await` below is over.
    ResponseReading reading;
    std::function<void(const QString&)> sink = [&out](const QString& piece) { out.yield(piece); };
    const async::CancellationToken token = out.token();
    co_await readResponse(std::move(request), token, Reading::text, contentFilter, sink, &reading);
    // Reached only when the reading returned normally; a cut, refused or cancelled response throws
    // first and reports no usage, even if one was read.
    if (reading.usage && onUsage)
        onUsage(*reading.usage);
}

// Text events go out while the response is being read, but tool calls wait for its end, since a
// call may arrive spread over several chunks. A response that fails midway therefore never yields
// half-gathered calls.
QCoro::Task<> produceEvents(async::StreamWriter<LLMStreamEvent>& out, http::HttpClientRequest request,
                            OpenAICompatibleClient::ContentFilter contentFilter,
                            OpenAICompatibleClient::UsageCallback onUsage)
{
    ResponseReading reading;
    std::function<void(const QString&)> sink = [&out](const QString& piece) { out.yield(LLMStreamEvent::text(piece)); };
    const async::CancellationToken token = out.token();
    co_await readResponse(std::move(request), token, Reading::events, contentFilter, sink, &reading);
    provider_http::yieldCallsAndUsage(out, reading.calls.finish(), reading.usage, onUsage);
}

} // namespace

// Nothing is checked here: the base URL and the key are examined in `makeRequest` for every call.
// `oauthTokenPrefix` and `contentFilter` are not parameters and keep their defaults until the
// owner sets them.
OpenAICompatibleClient::OpenAICompatibleClient(QString baseURL, std::optional<QString> apiKey, QString referer,
                                               QString appTitle, std::optional<QString> reasoningEffort,
                                               qint64 maxTokens, UsageCallback onUsage)
    : referer(std::move(referer)),
      appTitle(std::move(appTitle)),
      reasoningEffort(std::move(reasoningEffort)),
      maxTokens(maxTokens),
      onUsage(std::move(onUsage)),
      m_baseURL(std::move(baseURL)),
      m_apiKey(std::move(apiKey))
{
}

http::HttpClientRequest OpenAICompatibleClient::makeRequest(const QList<LLMMessage>& messages, const QString& model,
                                                            const std::optional<QJsonObject>& responseFormat,
                                                            const QList<LLMToolSpec>& tools) const
{
    const QUrl url = provider_http::endpointURL(m_baseURL, u"/chat/completions");

    http::HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.transferTimeout = provider_http::kTransferTimeout;
    request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
    // An empty key is treated like no key, and no "Authorization" header is sent.
    if (m_apiKey && !m_apiKey->isEmpty()) {
        request.headers.append(http::HttpHeader{"Authorization", "Bearer " + m_apiKey->toUtf8()});
        // An empty prefix turns the extra header off. Without that test each key would match,
        // because every string starts with the empty one.
        if (!oauthTokenPrefix.isEmpty() && m_apiKey->startsWith(oauthTokenPrefix))
            request.headers.append(http::HttpHeader{"anthropic-beta", kAnthropicOAuthBeta.toByteArray()});
    }
    request.headers.append(http::HttpHeader{"HTTP-Referer", provider_http::headerValue(referer)});
    request.headers.append(http::HttpHeader{"X-Title", provider_http::headerValue(appTitle)});
    // Placed after the URL and headers are set, because the check is given the request itself. The
    // throw ends the call before anything is sent.
    if (!http::credentialTransportAllowed(request))
        throw LLMError::notConfigured(http::HttpClientError::insecureCredential().message());

    QJsonArray wireMessages;
    for (const LLMMessage& message : messages)
        wireMessages.append(wireMessage(message));
    // Without "include_usage" a streaming server of this API sends no usage chunk, and `onUsage`
    // would have nothing to receive.
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), wireMessages},
        {QStringLiteral("stream"), true},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}}},
    };
    // Optional members are left out when unset instead of being sent as null.
    if (responseFormat)
        body.insert(QStringLiteral("response_format"), *responseFormat);
    if (reasoningEffort)
        body.insert(QStringLiteral("reasoning_effort"), *reasoningEffort);
    // "tools" and "tool_choice" go together: with an empty list neither is sent, so the body
    // equals that of a plain text request.
    if (!tools.isEmpty()) {
        QJsonArray wireTools;
        for (const LLMToolSpec& tool : tools)
            wireTools.append(tool.functionObject());
        body.insert(QStringLiteral("tools"), wireTools);
        body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// The first matching case decides the shape: a tool result, then a message with tool calls, then
// plain text, then text with images. Images are thus sent only for messages that fall through to
// the last case.
QJsonObject OpenAICompatibleClient::wireMessage(const LLMMessage& message)
{
    const QString role = rawValue(message.role);
    if (message.role == LLMRole::tool) {
        // The id ties the result to the call it answers; an absent one is sent as an empty string.
        return {{QStringLiteral("role"), role},
                {QStringLiteral("tool_call_id"), message.toolCallID.value_or(QString())},
                {QStringLiteral("content"), message.content}};
    }
    if (!message.toolCalls.isEmpty()) {
        QJsonArray calls;
        for (const LLMToolCall& call : message.toolCalls)
            calls.append(wireToolCall(call));
        // Empty content beside tool calls goes out as null, not as an empty string.
        return {{QStringLiteral("role"), role},
                {QStringLiteral("content"), message.content.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                      : QJsonValue(message.content)},
                {QStringLiteral("tool_calls"), calls}};
    }
    if (message.images.isEmpty())
        return {{QStringLiteral("role"), role}, {QStringLiteral("content"), message.content}};
    QJsonArray parts;
    // The text part precedes the images, and is omitted when empty, so a message may consist of
    // images alone.
    if (!message.content.isEmpty())
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("text"), message.content}});
    for (const QByteArray& image : message.images) {
        // The media type is fixed and nothing is converted, so the bytes have to be PNG data.
        const QString url = u"data:image/png;base64," + QString::fromLatin1(image.toBase64());
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                 {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), url}}}});
    }
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), parts}};
}

QJsonObject OpenAICompatibleClient::wireToolCall(const LLMToolCall& call)
{
    // The API carries arguments as a string holding JSON, not as a nested object. A call without
    // arguments sends "{}" so that the string still parses as an object.
    const QString arguments = call.argumentsJSON.isEmpty() ? QStringLiteral("{}") : call.argumentsJSON;
    return {{QStringLiteral("id"), call.id},
            {QStringLiteral("type"), QStringLiteral("function")},
            {QStringLiteral("function"),
             QJsonObject{{QStringLiteral("name"), call.name}, {QStringLiteral("arguments"), arguments}}}};
}

// Expects the payload without its "data:" prefix. Bytes that are not a JSON object, "[DONE]" among
// them, give none.
std::optional<QString> OpenAICompatibleClient::textDelta(const QByteArray& chunk)
{
    const std::optional<QJsonObject> object = provider_http::parseObject(chunk);
    return object ? chunkText(*object) : std::nullopt;
}

std::optional<Usage> OpenAICompatibleClient::parseUsage(const QByteArray& chunk)
{
    const std::optional<QJsonObject> object = provider_http::parseObject(chunk);
    return object ? chunkUsage(*object) : std::nullopt;
}

qint64 OpenAICompatibleClient::intValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A number in quotes is not converted: "12" gives 0, while 12.7 gives 12. A number for which
    // `integerPart` has no result also gives 0.
    if (!value.isDouble())
        return 0;
    return integerPart(value).value_or(0);
}

TextStream OpenAICompatibleClient::stream(const QList<LLMMessage>& messages, const QString& model) const
{
    // `makeRequest` runs inside the try, so a bad URL or a refused key arrives through the
    // returned stream and callers need only one place to handle errors.
    try {
        return produceStream<QString>(produceText, makeRequest(messages, model, std::nullopt, {}), contentFilter,
                                        onUsage);
    } catch (...) {
        return provider_http::failedStream<QString>(std::current_exception());
    }
}

TextStream OpenAICompatibleClient::stream(const QList<LLMMessage>& messages, const QString& model,
                                          const QJsonObject& responseFormat) const
{
    try {
        return produceStream<QString>(produceText, makeRequest(messages, model, responseFormat, {}),
                                        contentFilter, onUsage);
    } catch (...) {
        return provider_http::failedStream<QString>(std::current_exception());
    }
}

EventStream OpenAICompatibleClient::streamWithTools(const QList<LLMMessage>& messages, const QString& model,
                                                    const QList<LLMToolSpec>& tools) const
{
    // Tools are converted while the request is built, so a malformed schema fails the whole stream
    // before anything is sent.
    try {
        return produceStream<LLMStreamEvent>(produceEvents, makeRequest(messages, model, std::nullopt, tools),
                                             contentFilter, onUsage);
    } catch (...) {
        return provider_http::failedStream<LLMStreamEvent>(std::current_exception());
    }
}

QCoro::Task<QString> OpenAICompatibleClient::completeJSON(QList<LLMMessage> messages, QString model,
                                                          QJsonObject responseFormat,
                                                          async::CancellationToken cancellation) const
{
    // The stream holds copies of everything it needs; the client may be gone once this returns.
    TextStream pieces = stream(messages, model, responseFormat);
    // Has to be tied to the token before the stream is moved into `collectText`.
    pieces.cancelWhen(cancellation);
    return collectText(std::move(pieces));
}

} // namespace quillmar::llm
