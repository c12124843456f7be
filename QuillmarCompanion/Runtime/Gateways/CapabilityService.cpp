/*
 * Answers a worker's capability request: the JSON body is checked, the media are admitted and
 * opened, and the work goes to the speech port or to a language model, whose result is encoded as
 * JSON again. handleJSON wraps handle, which sends speech to transcribe; for other capabilities it
 * decodes the images, asks which providers are configured, resolves a route and builds a client
 * for it. The checks on the request's form come before files are read, and files before the
 * keychain and the model call, so a malformed request ends early. Refusals travel as responses
 * with ok false, not as exceptions.
 */
#include "QuillmarCompanion/Runtime/Gateways/CapabilityService.h"

#include "QuillmarCompanion/Runtime/Gateways/CapabilityImage.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/LLMProviderPreset.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quillmar::runtime {

namespace {

const QString kNoProviderTail = QStringLiteral(
    " Add an AI provider key (Anthropic, OpenAI, or Gemini) or a custom OpenAI-compatible endpoint in the "
    "Companion's AI settings.");

// Compares the name exactly with each policy's raw value. A missing or unknown name falls back to
// balanced and does not fail the request, so a misspelt policy goes unreported.
RoutePolicy capabilityPolicyOf(const std::optional<QString>& name)
{
    if (!name)
        return RoutePolicy::balanced;
    for (const RoutePolicy policy : {RoutePolicy::balanced, RoutePolicy::cost, RoutePolicy::quality, RoutePolicy::latency}) {
        if (rawValue(policy) == *name)
            return policy;
    }
    return RoutePolicy::balanced;
}

// "/app/inbox/…" and "/app/outbox/…" in the worker's box stand for its host folders.
QString hostPathOf(const QString& path, const CapabilityRequester& requester)
{
    // The prefix ends in a slash and is replaced by the folder plus a slash: with the inbox at
    // "/srv/w1/in", "/app/inbox/a/b.png" becomes "/srv/w1/in/a/b.png". An empty folder maps
    // nothing.
    const auto mapped = [&](QStringView prefix, const QString& folder) -> std::optional<QString> {
        if (folder.isEmpty() || !path.startsWith(prefix))
            return std::nullopt;
        return folder + u'/' + path.mid(prefix.size());
    };
    if (const auto inbox = mapped(u"/app/inbox/", requester.inbox))
        return *inbox;
    if (const auto outbox = mapped(u"/app/outbox/", requester.outbox))
        return *outbox;
    // A path with neither prefix is taken as a host path. This step only rewrites text; whether
    // the result may be read is decided in admittedMediaPath.
    return path;
}

// Expects realPath to be canonical already; only the folder is resolved here. Both sides must have
// their links resolved, or the text comparison below would mean nothing.
bool liesInside(const QString& realPath, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    // A folder that does not exist has an empty canonical path. Without this return the root below
    // would become "/", and every absolute path would count as inside.
    if (root.isEmpty())
        return false;
    // The slash after the root keeps sibling folders out: "/data/in" must not admit
    // "/data/in2/x.png". A root that already ends in one, such as "/", gets no second slash.
    return realPath.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// Fields without a value are left out of the object, not written as null, which gives the same
// result when decode reads them back.
QJsonObject capabilityResponseObject(const CapabilityResponse& response)
{
    QJsonObject object{{QStringLiteral("ok"), response.ok}};
    if (response.text)
        object.insert(QStringLiteral("text"), *response.text);
    if (response.error)
        object.insert(QStringLiteral("error"), *response.error);
    if (response.resolved) {
        QJsonObject pick{{QStringLiteral("provider"), response.resolved->provider},
                         {QStringLiteral("model"), response.resolved->model}};
        if (response.resolved->why)
            pick.insert(QStringLiteral("why"), *response.resolved->why);
        object.insert(QStringLiteral("resolved"), pick);
    }
    return object;
}

// A member of another type reads the same as a missing one, so an optional field such as "policy"
// given as a number is ignored.
std::optional<QString> capabilityTextMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A text of the request that must be present, text and not empty.
std::optional<QString> requiredCapabilityText(const QJsonObject& object, const QString& key)
{
    const std::optional<QString> text = capabilityTextMember(object, key);
    return text && !text->isEmpty() ? text : std::nullopt;
}

// The exception arrives as std::exception, so the cast finds out whether it carries the model
// client's own description. An empty description falls back to the general message.
QString modelFailureText(const std::exception& error)
{
    if (const auto* provider = dynamic_cast<const llm::LLMError*>(&error); provider && !provider->errorDescription().isEmpty())
        return provider->errorDescription();
    return messageOf(error);
}

} // namespace

std::optional<CapabilityResponse> CapabilityResponse::decode(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // A missing "ok" yields an undefined value, which is not a Boolean, so this one test covers
    // both the absent and the mistyped key.
    if (!document.isObject() || !document.object().value(QStringLiteral("ok")).isBool())
        return std::nullopt;
    const QJsonObject object = document.object();
    CapabilityResponse response;
    response.ok = object.value(QStringLiteral("ok")).toBool();
    response.text = capabilityTextMember(object, QStringLiteral("text"));
    response.error = capabilityTextMember(object, QStringLiteral("error"));
    if (const QJsonValue pick = object.value(QStringLiteral("resolved")); pick.isObject()) {
        const QJsonObject fields = pick.toObject();
        const auto provider = capabilityTextMember(fields, QStringLiteral("provider"));
        const auto model = capabilityTextMember(fields, QStringLiteral("model"));
        // A pick needs both provider and model. With either missing the pick is dropped, while the
        // rest of the response still stands.
        if (provider && model)
            response.resolved = CapabilityResolvedPick{*provider, *model, capabilityTextMember(fields, QStringLiteral("why"))};
    }
    return response;
}

// The defaults are kept by reference, so they must outlive the service. The routes and the speech
// port are taken over.
CapabilityService::CapabilityService(Deps deps)
    : m_defaults(deps.defaults), m_routes(std::move(deps.routes)), m_speech(std::move(deps.speech))
{
}

QString CapabilityService::encodeResponse(const CapabilityResponse& response)
{
    const QByteArray json = QJsonDocument(capabilityResponseObject(response)).toJson(QJsonDocument::Compact);
    // The fallback is a fixed JSON text with ok false, so the caller still gets an answer it can
    // parse.
    if (json.isEmpty())
        return kEncodeFailure;
    return QString::fromUtf8(json);
}

// Both parameters are taken by value because the coroutine can suspend, and references to the
// caller's objects might not last that long.
QCoro::Task<QString> CapabilityService::handleJSON(QString body, CapabilityRequester requester)
{
    // Malformed text gives a null document, which is no object, so a syntax error and a top-level
    // array end in the same refusal.
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    if (!document.isObject())
        co_return encodeResponse(CapabilityResponse::failure(
            QStringLiteral("Could not parse the capability request as a JSON object.")));
    const QJsonObject object = document.object();
    const std::optional<QString> capability = requiredCapabilityText(object, QStringLiteral("capability"));
    if (!capability)
        co_return encodeResponse(CapabilityResponse::failure(QStringLiteral("Missing required 'capability'.")));
    // Only an empty prompt is refused here; one made of spaces passes and is turned down by
    // handle, which trims it.
    const std::optional<QString> prompt = requiredCapabilityText(object, QStringLiteral("prompt"));
    if (!prompt)
        co_return encodeResponse(CapabilityResponse::failure(QStringLiteral("Missing required 'prompt'.")));
    CapabilityRequest request{.capability = *capability,
                              .policy = capabilityTextMember(object, QStringLiteral("policy")),
                              .prompt = *prompt,
                              .mediaPaths = {},
                              .schemaHint = capabilityTextMember(object, QStringLiteral("schemaHint"))};
    const QJsonValue media = object.value(QStringLiteral("mediaPaths"));
    if (media.isArray()) {
        const QJsonArray paths = media.toArray();
        // The list is taken whole or not at all: ["a.png", 3] leaves mediaPaths empty. A speech
        // request then fails handle's test for exactly one path, and other capabilities go on
        // without images.
        const bool allText = std::all_of(paths.begin(), paths.end(), [](const QJsonValue& path) { return path.isString(); });
        if (allText) {
            for (const QJsonValue& path : paths)
                request.mediaPaths.append(path.toString());
        }
    }
    CapabilityResponse response;
    // Whatever standard exception escapes handle, from the keychain lookups for instance, becomes
    // a failure response here, so the worker still receives JSON.
    try {
        response = co_await handle(std::move(request), std::move(requester));
    } catch (const std::exception& error) {
        response = CapabilityResponse::failure(messageOf(error));
    }
    co_return encodeResponse(response);
}

std::optional<QString> CapabilityService::admittedMediaPath(const QString& path, const CapabilityRequester& requester)
{
    const QFileInfo file(hostPathOf(path, requester));
    // Resolves links and ".." and comes back empty when nothing exists there. "/app/inbox/../x" is
    // therefore judged by where it really ends, not by its prefix.
    const QString real = file.canonicalFilePath();
    // Folders and other things that are not regular files are refused with the same empty result
    // as a missing path.
    if (real.isEmpty() || !QFileInfo(real).isFile())
        return std::nullopt;
    // One folder holding the file is enough. Folders that are empty or do not exist are passed
    // over by liesInside.
    for (const QString& folder : {requester.inbox, requester.outbox, requester.staging}) {
        if (liesInside(real, folder))
            return real;
    }
    return std::nullopt;
}

// The hook lives in a function-local static, built at first use and shared by the whole process,
// because openAdmittedMedia is static and has no object to keep it in.
static std::function<void(const QString&)>& mediaOpenedHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

void CapabilityService::setMediaOpenedHook(std::function<void(const QString&)> hook)
{
    mediaOpenedHook() = std::move(hook);
}

std::optional<CapabilityService::OpenedMedia> CapabilityService::openAdmittedMedia(const QString& path,
                                                                                   const CapabilityRequester& requester)
{
    const std::optional<QString> real = admittedMediaPath(path, requester);
    if (!real)
        return std::nullopt;
    // admittedMediaPath tells only that some folder holds the file, so the search is repeated to
    // learn which one the file must be opened beneath.
    for (const QString& folder : {requester.inbox, requester.outbox, requester.staging}) {
        if (!liesInside(*real, folder))
            continue;
        const QString root = QFileInfo(folder).canonicalFilePath();
        // Cuts the root and its slash off the real path: root "/data/in" has 8 characters, so
        // "/data/in/a/b.png" is cut at 9 and leaves "a/b.png". A root that ends in a slash has
        // none left to skip.
        const QString relative = real->mid(root.endsWith(u'/') ? root.size() : root.size() + 1);
        auto file = std::make_shared<const paths::Descriptor>(paths::openRegularFileBeneath(root, relative));
        // A file that was removed or replaced since its path was resolved can fail here, and the
        // caller sees the same empty result as for a path that was not admitted.
        if (!file->valid())
            return std::nullopt;
        // Called after the open and before the path is handed on, so a test can swap the file on
        // disk and check that the descriptor still decides what is read.
        if (mediaOpenedHook())
            mediaOpenedHook()(*real);
        return OpenedMedia{std::move(file), *real};
    }
    return std::nullopt;
}

// Runs from the cheapest check to the dearest and returns at the first failure. The order also
// keeps the model call last, after the media, provider, route and client have all been settled.
QCoro::Task<CapabilityResponse> CapabilityService::handle(CapabilityRequest request, CapabilityRequester requester)
{
    if (request.prompt.trimmed().isEmpty())
        co_return CapabilityResponse::failure(QStringLiteral("Empty prompt; a capability request must ask for something."));
    const QString speech = kSpeechToText.toString();
    // Everything under "speech." is settled in this branch and never reaches the model routes, so
    // an unknown speech name gets a message that says what is offered.
    if (request.capability.startsWith(u"speech.")) {
        if (request.capability != speech)
            co_return CapabilityResponse::failure(u"Unknown speech capability '" + request.capability
                                                  + u"'; this host offers '" + speech + u"'.");
        // transcribe takes the first path without looking at the count, so this test must stay
        // ahead of it.
        if (request.mediaPaths.size() != 1)
            co_return CapabilityResponse::failure(u"'" + speech
                                                  + u"' takes exactly one media path (an audio or video file).");
        co_return co_await transcribe(std::move(request), std::move(requester));
    }

    // The count is checked before any file is opened, so a long list costs no disk reads or
    // decoding.
    if (request.mediaPaths.size() > kMaxMediaFiles)
        co_return CapabilityResponse::failure(u"Too many media files (" + QString::number(request.mediaPaths.size())
                                              + u"); the host caps a request at " + QString::number(kMaxMediaFiles)
                                              + u".");
    // Files are read and decoded one after another in request order. The first that fails ends the
    // whole request, so the model is not asked about only some of the images.
    QList<QByteArray> images;
    for (const QString& path : std::as_const(request.mediaPaths)) {
        const std::optional<OpenedMedia> admitted = openAdmittedMedia(path, requester);
        if (!admitted)
            co_return CapabilityResponse::failure(u"Media not found: " + path);
        // The descriptor opened and checked is what is read.
        QFile file;
        // The descriptor belongs to admitted->file, which closes it later. Without DontCloseHandle
        // the QFile would close it too, and the number might by then belong to another open file.
        if (!file.open(admitted->file->fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            co_return CapabilityResponse::failure(u"Could not read media: " + path);
        // At most one byte over the cap is read, so a huge file costs no memory.
        const QByteArray bytes = file.read(kMaxMediaBytes + 1);
        if (bytes.size() > kMaxMediaBytes) {
            // The reported size is the larger of the file's current size and what was read. With
            // the cap at 16777216, a read of 16777217 bytes already proves the excess, even if the
            // file shrinks before its size is asked.
            const qint64 size = std::max<qint64>(file.size(), bytes.size());
            co_return CapabilityResponse::failure(u"Media too large (" + QString::number(size) + u" bytes): " + path
                                                  + u". Hand the host a downscaled frame.");
        }
        QString unavailable;
        const std::optional<QByteArray> png = CapabilityImage::firstFrameAsPNG(bytes, &unavailable);
        // The reason is filled in only when the images module is not to be had. That case must be
        // told apart from a bad file, since another image would not help.
        if (!png && !unavailable.isEmpty())
            co_return CapabilityResponse::failure(u"Images cannot be decoded here: " + unavailable);
        if (!png)
            co_return CapabilityResponse::failure(u"Unsupported or corrupt image: " + path);
        images.append(*png);
    }

    // Asked afresh for each request, so a key added or removed in the settings counts from the
    // next request on.
    const QSet<QString> providers = co_await configuredProviders();
    if (providers.isEmpty())
        co_return CapabilityResponse::failure(
            (images.isEmpty() ? QStringLiteral("No AI provider is configured.")
                              : QStringLiteral("No vision-capable provider is configured."))
            + kNoProviderTail);

    const RoutePolicy policy = capabilityPolicyOf(request.policy);
    // The user's pinned vision model is looked up only for capabilities under "vision."; others
    // are resolved without a pin.
    const std::optional<RoutePick> pin =
        request.capability.startsWith(u"vision.") ? VisionModelPin::load(m_defaults) : std::nullopt;
    const std::optional<RoutePick> pick =
        ModelRouteResolver::resolve(request.capability, policy, std::nullopt, pin, m_routes, providers);
    if (!pick) {
        // A QSet has no fixed order, so the names are sorted to keep the message the same from one
        // request to the next.
        QStringList names(providers.begin(), providers.end());
        names.sort();
        co_return CapabilityResponse::failure(u"No model route resolves capability '" + request.capability
                                              + u"' to an available provider. Configured providers: "
                                              + names.join(u", ") + u".");
    }
    const std::optional<llm::OpenAICompatibleClient> client = co_await makeClient(*pick);
    // The providers were found configured earlier, but makeClient reads the key and settings again
    // and also needs a model name, so it can still come back empty.
    if (!client)
        co_return CapabilityResponse::failure(u"Resolved " + pick->provider + u'/' + pick->model
                                              + u" but could not build a client for it (missing key or base URL).");

    QString text = request.prompt;
    // A hint of nothing but spaces counts as none, and the prompt then goes out unchanged.
    const QString hint = request.schemaHint.value_or(QString()).trimmed();
    if (!hint.isEmpty())
        text += u"\n\nReturn your answer conforming to this shape: " + hint;
    const QList<llm::LLMMessage> messages{
        llm::LLMMessage{.role = llm::LLMRole::user, .content = text, .images = images, .toolCalls = {}, .toolCallID = {}}};
    try {
        const QString model = pick->model;
        // Nothing here cancels this token, so the call runs until the client finishes or throws.
        const async::CancellationToken never;
        QString reply = co_await client->completeByStreaming(messages, model, never);
        co_return CapabilityResponse{true, std::move(reply), CapabilityResolvedPick{pick->provider, pick->model, pick->why},
                                     std::nullopt};
    } catch (const std::exception& error) {
        // Names the provider and model in the message, since the worker asked for a capability and
        // does not know which model was chosen.
        co_return CapabilityResponse::failure(u"The capability model call failed (" + pick->provider + u'/' + pick->model
                                              + u"): " + modelFailureText(error));
    }
}

QCoro::Task<CapabilityResponse> CapabilityService::transcribe(CapabilityRequest request, CapabilityRequester requester)
{
    // Relies on handle having checked that there is exactly one path; constFirst on an empty list
    // is undefined.
    const QString path = request.mediaPaths.constFirst();
    std::optional<OpenedMedia> admitted = openAdmittedMedia(path, requester);
    if (!admitted)
        co_return CapabilityResponse::failure(u"Media not found: " + path);
    // Without a speech port this default outcome stands and goes through the same checks as a real
    // one.
    ISpeech::Outcome outcome;
    // The descriptor is moved to the speech port, so admitted->file must not be used afterwards.
    // The name passed along is that of the real file, not of a link that led to it.
    if (m_speech)
        outcome = co_await m_speech->transcribe(std::move(admitted->file), QFileInfo(admitted->realPath).fileName(),
                                                request.prompt, capabilityPolicyOf(request.policy));
    const QString tried = outcome.tried.join(u" \u00b7 ");
    if (!outcome.transcript)
        co_return CapabilityResponse::failure(u"No transcriber succeeded. " + tried);
    // The transcript's JSON goes into the text field. Attempts listed in tried are kept as the
    // reason for the pick: "a" and "b" give "after: a · b", and an empty list gives no reason.
    co_return CapabilityResponse{
        true, outcome.transcript->jsonText(),
        CapabilityResolvedPick{outcome.transcript->provider, outcome.transcript->model,
                               tried.isEmpty() ? std::nullopt : std::optional<QString>(u"after: " + tried)},
        std::nullopt};
}

QCoro::Task<QSet<QString>> CapabilityService::configuredProviders()
{
    QSet<QString> configured;
    for (const llm::LLMProviderPreset preset :
         {llm::LLMProviderPreset::anthropic, llm::LLMProviderPreset::openai, llm::LLMProviderPreset::gemini}) {
        const std::optional<QString> account = llm::KeychainService::llmAccount(preset);
        // A preset without a keychain account cannot have a stored key, so it is passed over.
        if (!account)
            continue;
        const bool stored = co_await llm::KeychainService::contains(*account);
        if (stored)
            configured.insert(rawValue(preset));
    }
    const llm::LLMProviderSettings settings = llm::LLMProviderSettings::load(m_defaults);
    // A custom endpoint counts without a key, matching makeClient, which lets only that provider
    // go without one. A base URL of spaces counts as missing.
    if (settings.preset == llm::LLMProviderPreset::custom && !settings.resolvedBaseURL().trimmed().isEmpty())
        configured.insert(rawValue(llm::LLMProviderPreset::custom));
    co_return configured;
}

QCoro::Task<std::optional<llm::OpenAICompatibleClient>> CapabilityService::makeClient(RoutePick pick)
{
    using llm::LLMProviderPreset;
    // An unknown provider name in a route gives no preset. Together with the two presets this
    // service builds no client for, it ends as an empty result, which handle reports.
    const std::optional<LLMProviderPreset> preset = llm::llm_provider_preset::fromRawValue(pick.provider);
    if (!preset || *preset == LLMProviderPreset::onDevice || *preset == LLMProviderPreset::thisMac)
        co_return std::nullopt;
    QString key;
    if (const std::optional<QString> account = llm::KeychainService::llmAccount(*preset)) {
        const std::optional<QString> stored = co_await llm::KeychainService::read(*account);
        // A key that is not there becomes an empty text, and the branches below decide whether
        // that matters for this provider.
        key = stored.value_or(QString());
    }
    QString baseURL;
    if (*preset == LLMProviderPreset::custom) {
        baseURL = llm::LLMProviderSettings::load(m_defaults).resolvedBaseURL();
    } else {
        baseURL = llm::llm_provider_preset::defaultBaseURL(*preset).value_or(QString());
        // The built-in providers need a key; a custom endpoint may run without one and so skips
        // this test.
        if (key.isEmpty())
            co_return std::nullopt;
    }
    if (baseURL.isEmpty() || pick.model.isEmpty())
        co_return std::nullopt;
    // An empty key is passed as none, which can happen only for the custom provider at this point.
    co_return llm::OpenAICompatibleClient(baseURL, key.isEmpty() ? std::nullopt : std::optional<QString>(key),
                                          m_defaults.stringValue(kRefererKey.toString(), kDefaultReferer), kAppTitle,
                                          llm::llm_provider_preset::defaultReasoningEffort(*preset), kMaxOutputTokens, {});
}

} // namespace quillmar::runtime
