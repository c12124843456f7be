/*
 * Answers prompts with a model server on this computer, either as one JSON value or as a stream of
 * text with tool calls. Both paths first await `availability` and throw its error unless the model
 * is available, then build a client and a conversation for that one request. The streamed path
 * hands its rounds to `AgentLoop::run`, which gets the model turn, the tool execution and the text
 * output as callbacks. The coroutine helpers take their inputs by value, so a returned task does
 * not depend on the `OnDeviceLLM` that started it.
 */
#include "QuillmarLLM/OnDeviceLLM.h"

#include "QuillmarLLM/AgentLoop.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"
#include "QuillmarLLM/ProviderHttp.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonDocument>

#include <algorithm>

namespace quillmar::llm {

namespace {

// A model server on this computer answers its model list at once or not at all.
constexpr auto kProbeTimeout = std::chrono::seconds(5);

QCoro::Task<OnDeviceAvailability> probe(OnDeviceEndpoint endpoint)
{
    // Checked before a request is built, so an address elsewhere is never contacted by the probe.
    if (!endpoint.isOnThisComputer())
        co_return OnDeviceAvailability::deviceNotEligible;
    http::HttpClientRequest request;
    request.url = provider_http::endpointURL(endpoint.baseURL, u"/models");
    request.transferTimeout = kProbeTimeout;
    request.headers.append(http::HttpHeader{"Accept", "application/json"});
    // Zero lies outside the success range, so a request that throws before a status is read ends
    // as `modelNotReady`. A 204 counts as available, a 404 as not ready.
    int status = 0;
    try {
        QCoro::Task<http::HttpResponse> opening = http::HttpClient::open(std::move(request));
        const http::HttpResponse response = co_await std::move(opening);
        status = response.status();
    } catch (const quillmar::Error&) {
        // Not answering (yet): the model is not ready.
    }
    co_return (status >= 200 && status <= 299) ? OnDeviceAvailability::available : OnDeviceAvailability::modelNotReady;
}

[[nodiscard]] OpenAICompatibleClient clientFor(const OnDeviceEndpoint& endpoint)
{
    OpenAICompatibleClient client(text::trimmedSpacesAndTabs(endpoint.baseURL), std::nullopt, {}, {}, std::nullopt,
                                  OnDeviceLLM::kMaxTokens, {});
    // Makes an answer stopped by the model's filter surface as the `refused` error that
    // `generateJSON` and `stream` promise.
    client.contentFilter = OpenAICompatibleClient::ContentFilter::refuses;
    return client;
}

[[nodiscard]] QList<LLMMessage> conversation(const std::optional<QString>& instructions, const QString& prompt)
{
    QList<LLMMessage> messages;
    // Tests only whether instructions are set: an empty string that is set still produces a system
    // message. The system message has to precede the prompt.
    if (instructions)
        messages.append(LLMMessage{LLMRole::system, *instructions, {}, {}, std::nullopt});
    messages.append(LLMMessage{LLMRole::user, prompt, {}, {}, std::nullopt});
    return messages;
}

QCoro::Task<QJsonValue> generateOnDevice(OnDeviceLLM model, QString prompt, QJsonObject schema)
{
    const OnDeviceAvailability state = co_await model.availability();
    if (state != OnDeviceAvailability::available)
        throw OnDeviceLLM::unavailableError(state);
    const QJsonObject format{
        {QStringLiteral("type"), QStringLiteral("json_schema")},
        {QStringLiteral("json_schema"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("response")},
                     {QStringLiteral("strict"), true},
                     {QStringLiteral("schema"), schema}}},
    };
    // The client is a local of this coroutine and so stays alive while its answer is awaited.
    const OpenAICompatibleClient client = clientFor(model.endpoint);
    QList<LLMMessage> messages = conversation(model.instructions, prompt);
    QCoro::Task<QString> answer = client.completeJSON(std::move(messages), model.endpoint.model, format, {});
    const QString reply = co_await std::move(answer);
    // The schema in the request does not replace this check, since the reply arrives as plain text
    // and may still fail to parse.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw LLMError::decoding(QStringLiteral("the reply is not JSON."));
    // A parsed document holds either an object or an array at its top level, so everything that is
    // not an object is returned as an array.
    co_return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QCoro::Task<QString> runTool(QList<OnDeviceTool> tools, LLMToolCall call)
{
    // When two tools share a name, the first in the list gets the call. The iterator points into
    // this coroutine's own copy of `tools`, which keeps the handler alive until its task finishes.
    const auto tool = std::find_if(tools.cbegin(), tools.cend(),
                                   [&call](const OnDeviceTool& candidate) { return candidate.name == call.name; });
    // An unknown name is answered with text instead of an exception, so it comes back as the
    // result of the call and does not end the run.
    if (tool == tools.cend())
        co_return u"No tool is named " + call.name + u'.';
    // Arguments that are not a JSON object reach the handler as an empty object.
    // `OnDeviceTool::call` gives the call a new id, so the handler does not see the id in `call`.
    QCoro::Task<QString> result = tool->call(call.arguments());
    co_return co_await std::move(result);
}

QCoro::Task<> streamOnDevice(async::StreamWriter<QString>& out, OnDeviceLLM model, QString prompt,
                             QList<OnDeviceTool> tools)
{
    const OnDeviceAvailability state = co_await model.availability();
    if (state != OnDeviceAvailability::available)
        throw OnDeviceLLM::unavailableError(state);
    // The loop takes schemas as text, while an `OnDeviceTool` holds an object, so each one is
    // serialised here.
    QList<LLMToolSpec> specs;
    for (const OnDeviceTool& tool : tools) {
        specs.append({tool.name, tool.description,
                      QString::fromUtf8(QJsonDocument(tool.parameters).toJson(QJsonDocument::Compact))});
    }
    const OpenAICompatibleClient client = clientFor(model.endpoint);
    const QString modelID = model.endpoint.model;
    // Runs one model turn. The client and model id are captured by value, so the function does not
    // depend on this frame's locals.
    AgentLoop::StreamFunction turn = [client, modelID](const QList<LLMMessage>& messages,
                                                       const QList<LLMToolSpec>& offered) {
        return client.streamWithTools(messages, modelID, offered);
    };
    AgentLoop::ExecuteFunction execute = [tools](LLMToolCall call) { return runTool(tools, std::move(call)); };
    // Declares no call safe to run beside another, whatever the tool.
    AgentLoop::ParallelSafeFunction oneAtATime = [](const LLMToolCall&) { return false; };
    // Captures the writer by reference, which holds because the run is awaited inside this
    // coroutine. Pieces go out as they arrive, so text sent before a later failure has already
    // been handed over.
    AgentLoop::TextCallback onText = [&out](const QString& piece) { out.yield(piece); };
    AgentLoop::ToolCallCallback onToolCall = [](const LLMToolCall&) {};
    QCoro::Task<AgentLoop::Outcome> run =
        AgentLoop::run(conversation(model.instructions, prompt), specs, OnDeviceLLM::kToolRounds, std::move(turn),
                       std::move(execute), std::move(oneAtATime), std::move(onText), std::move(onToolCall),
                       out.token());
    (void)co_await std::move(run);
}

} // namespace

OnDeviceEndpoint OnDeviceEndpoint::load(const UserDefaults& defaults)
{
    return {defaults.stringValue(kBaseURLKey), defaults.stringValue(kModelKey)};
}

bool OnDeviceEndpoint::isOnThisComputer() const
{
    // The model id is tested as stored, without trimming, while the address is trimmed first, as
    // in `clientFor`.
    if (model.isEmpty())
        return false;
    const QUrl url(text::trimmedSpacesAndTabs(baseURL), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The address needs its scheme: "localhost" alone has none, and "localhost:8080" is read as
    // having the scheme "localhost", so both are turned down.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && http::isLoopbackHost(url.host());
}

std::optional<QString> OnDeviceLLM::unavailableSentence(OnDeviceAvailability availability)
{
    // `probe` reports only `available`, `deviceNotEligible` or `modelNotReady`; the other states
    // have sentences for callers that pass them in.
    switch (availability) {
    case OnDeviceAvailability::available:
        return std::nullopt;
    case OnDeviceAvailability::deviceNotEligible:
        return QStringLiteral("No on-device model is set up on this computer.");
    case OnDeviceAvailability::appleIntelligenceNotEnabled:
        return QStringLiteral("The on-device model is turned off on this computer.");
    case OnDeviceAvailability::modelNotReady:
        return QStringLiteral("The on-device model is still downloading. Try again shortly.");
    case OnDeviceAvailability::unavailableOther:
        break;
    }
    return QStringLiteral("The on-device model is unavailable right now.");
}

LLMError OnDeviceLLM::unavailableError(OnDeviceAvailability availability)
{
    return LLMError::unavailable(
        unavailableSentence(availability).value_or(QStringLiteral("On-device model unavailable.")));
}

QCoro::Task<OnDeviceAvailability> OnDeviceLLM::availability() const { return probe(endpoint); }

QCoro::Task<bool> OnDeviceLLM::isAvailable() const
{
    const OnDeviceAvailability state = co_await probe(endpoint);
    co_return state == OnDeviceAvailability::available;
}

QCoro::Task<std::optional<QString>> OnDeviceLLM::unavailableReason() const
{
    const OnDeviceAvailability state = co_await probe(endpoint);
    co_return unavailableSentence(state);
}

QCoro::Task<QJsonValue> OnDeviceLLM::generateJSON(QString prompt, QJsonObject schema) const
{
    return generateOnDevice(*this, std::move(prompt), std::move(schema));
}

TextStream OnDeviceLLM::stream(QString prompt, QList<OnDeviceTool> tools) const
{
    return produceStream<QString>(streamOnDevice, *this, std::move(prompt), std::move(tools));
}

std::optional<QString> OnDeviceLLM::snapshotPiece(const QString& kept, const QString& snapshot)
{
    const qsizetype keptCharacters = text::characterCount(kept);
    const QList<QStringView> characters = text::characters(snapshot);
    // Only lengths are compared, not contents, so a snapshot that rewrites earlier text without
    // growing gives no piece.
    if (characters.size() <= keptCharacters)
        return std::nullopt;
    // The views point into `snapshot`, so the pointer difference is an offset in UTF-16 units,
    // which `mid` needs. If `kept` is one emoji of two units and the snapshot is that emoji plus
    // "ok", the count is 1, the offset 2 and the piece "ok".
    return snapshot.mid(characters.at(keptCharacters).data() - snapshot.constData());
}

} // namespace quillmar::llm
