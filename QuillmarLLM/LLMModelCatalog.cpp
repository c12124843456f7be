#include "QuillmarLLM/LLMModelCatalog.h"

#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/ProviderHttp.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Date.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace quillmar::llm {

namespace {

constexpr auto kModelListTimeout = std::chrono::seconds(30);
constexpr auto kVendorListTimeout = std::chrono::seconds(20);

struct Fetched {
    int status = 0;
    QByteArray body;
};

// The status and whole body of `request`'s answer, the body capped at the layer's
// whole-body cap (past it: `decoding`, never a part of a list).
QCoro::Task<Fetched> fetch(http::HttpClientRequest request)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<http::HttpResponse> opening = http::HttpClient::open(std::move(request));
        http::HttpResponse response = co_await std::move(opening);
        const int status = response.status();
        QByteArray body = co_await response.readAll();
        co_return Fetched{status, std::move(body)};
    } catch (...) {
        failure = provider_http::asLLMFailure(std::current_exception());
    }
    std::rethrow_exception(failure);
}

[[nodiscard]] bool isSuccess(int status) { return status >= 200 && status <= 299; }

[[nodiscard]] LLMError statusFailure(const Fetched& answer)
{
    return LLMError::http(answer.status, text::fromUtf8Lossy(answer.body));
}

// The array under `key` when it is an array of objects.
[[nodiscard]] std::optional<QJsonArray> objectArray(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

[[nodiscard]] bool containsAnyOf(const QString& id, const QStringList& markers)
{
    const QString lowered = id.toLower();
    return std::any_of(markers.cbegin(), markers.cend(),
                       [&lowered](const QString& marker) { return lowered.contains(marker); });
}

[[nodiscard]] http::HttpClientRequest vendorListRequest(const QString& baseURL, QStringView path,
                                                        QByteArray authorization)
{
    http::HttpClientRequest request;
    request.url = provider_http::endpointURL(baseURL, path);
    request.transferTimeout = kVendorListTimeout;
    request.headers.append(http::HttpHeader{"Accept", "application/json"});
    request.headers.append(http::HttpHeader{"Authorization", std::move(authorization)});
    return request;
}

QCoro::Task<QByteArray> fetchVendorList(http::HttpClientRequest request)
{
    const Fetched answer = co_await fetch(std::move(request));
    if (!isSuccess(answer.status))
        throw statusFailure(answer);
    co_return answer.body;
}

QCoro::Task<QList<LLMModelOption>> loadProviderModels(LLMProviderPreset preset, QString baseURL, QString apiKey,
                                                      QString oauthTokenPrefix)
{
    if (!llm_provider_preset::hasModelCatalog(preset))
        throw LLMError::unavailable(llm_provider_preset::label(preset) + u" has no model catalog to load.");
    if (apiKey.isEmpty() && llm_provider_preset::usesAPIKey(preset))
        throw LLMError::missingAPIKey();
    http::HttpClientRequest request = LLMModelCatalog::modelsRequest(preset, baseURL, apiKey, LLMModelCatalog::AnthropicScheme::fitting, oauthTokenPrefix);
    Fetched answer = co_await fetch(std::move(request));
    if (preset == LLMProviderPreset::anthropic && answer.status == 401) {
        // The same address again, with the key under the other scheme.
        http::HttpClientRequest retry = LLMModelCatalog::modelsRequest(preset, baseURL, apiKey, LLMModelCatalog::AnthropicScheme::other, oauthTokenPrefix);
        answer = co_await fetch(std::move(retry));
    }
    if (!isSuccess(answer.status))
        throw statusFailure(answer);
    QList<LLMModelOption> models = LLMModelCatalog::parseModels(answer.body);
    if (models.isEmpty())
        throw LLMError::decoding(QStringLiteral("the provider listed no chat models."));
    co_return models;
}

} // namespace

const QStringList& LLMModelCatalog::nonChatModelMarkers()
{
    static const QStringList markers{
        QStringLiteral("embed"),      QStringLiteral("whisper"), QStringLiteral("tts"),   QStringLiteral("dall-e"),
        QStringLiteral("moderation"), QStringLiteral("rerank"),  QStringLiteral("transcribe"),
        QStringLiteral("image"),      QStringLiteral("audio"),   QStringLiteral("realtime"), QStringLiteral("veo"),
        QStringLiteral("imagen"),     QStringLiteral("sora"),
    };
    return markers;
}

const QStringList& LLMModelCatalog::fastModelMarkers()
{
    static const QStringList markers{
        QStringLiteral("haiku"), QStringLiteral("mini"),  QStringLiteral("nano"),  QStringLiteral("flash"),
        QStringLiteral("lite"),  QStringLiteral("small"), QStringLiteral("turbo"), QStringLiteral("fast"),
    };
    return markers;
}

QCoro::Task<QList<LLMModelOption>> LLMModelCatalog::loadModels(LLMProviderPreset preset, QString baseURL,
                                                               QString apiKey, QString oauthTokenPrefix)
{
    return loadProviderModels(preset, std::move(baseURL), std::move(apiKey), std::move(oauthTokenPrefix));
}

QCoro::Task<QList<LLMModelOption>> LLMModelCatalog::loadCursorModels(QString apiKey, QString baseURL)
{
    const QString key = text::trimmed(apiKey);
    if (key.isEmpty())
        throw LLMError::missingAPIKey();
    const QByteArray credential = QByteArray(key.toUtf8() + ':').toBase64();
    http::HttpClientRequest request = vendorListRequest(baseURL, u"/v1/models", "Basic " + credential);
    const QByteArray body = co_await fetchVendorList(std::move(request));
    co_return parseCursorModels(body);
}

QCoro::Task<QList<LLMModelOption>> LLMModelCatalog::loadDeepSeekModels(QString apiKey, QString baseURL)
{
    const QString key = text::trimmed(apiKey);
    if (key.isEmpty())
        throw LLMError::missingAPIKey();
    http::HttpClientRequest request = vendorListRequest(baseURL, u"/models", "Bearer " + key.toUtf8());
    const QByteArray body = co_await fetchVendorList(std::move(request));
    co_return parseModels(body);
}

http::HttpClientRequest LLMModelCatalog::modelsRequest(LLMProviderPreset preset, const QString& baseURL,
                                                       const QString& apiKey, AnthropicScheme scheme,
                                                       const QString& oauthTokenPrefix)
{
    const bool anthropic = preset == LLMProviderPreset::anthropic;
    http::HttpClientRequest request;
    request.url = provider_http::endpointURL(baseURL, anthropic ? u"/models?limit=100" : u"/models");
    request.transferTimeout = kModelListTimeout;
    request.headers.append(http::HttpHeader{"Accept", "application/json"});
    const QByteArray bearer = "Bearer " + apiKey.toUtf8();
    if (!anthropic) {
        request.headers.append(http::HttpHeader{"Authorization", bearer});
        return request;
    }
    request.headers.append(http::HttpHeader{"anthropic-version", "2023-06-01"});
    const bool token = !oauthTokenPrefix.isEmpty() && apiKey.startsWith(oauthTokenPrefix);
    if (token != (scheme == AnthropicScheme::other)) {
        request.headers.append(http::HttpHeader{"Authorization", bearer});
        request.headers.append(http::HttpHeader{"anthropic-beta", kAnthropicOAuthBeta.toByteArray()});
    } else {
        request.headers.append(http::HttpHeader{"x-api-key", apiKey.toUtf8()});
    }
    return request;
}

QList<LLMModelOption> LLMModelCatalog::parseModels(const QByteArray& body)
{
    const std::optional<QJsonObject> top = provider_http::parseObject(body);
    if (!top)
        return {};
    std::optional<QJsonArray> entries = objectArray(*top, u"data");
    if (!entries)
        entries = objectArray(*top, u"models");
    if (!entries)
        return {};

    struct Dated {
        LLMModelOption option;
        double created = 0;
    };
    QList<Dated> kept;
    QSet<QString> seen;
    for (const QJsonValue& value : *entries) {
        const QJsonObject entry = value.toObject();
        QJsonValue idValue = entry.value(u"id");
        if (!idValue.isString())
            idValue = entry.value(u"name");
        if (!idValue.isString())
            continue;
        QString id = text::trimmedSpacesAndTabs(idValue.toString());
        if (id.startsWith(u"models/"))
            id.remove(0, 7);
        if (id.isEmpty() || !isChatModel(id) || seen.contains(id))
            continue;
        seen.insert(id);
        QString label = id;
        if (entry.value(u"display_name").isString())
            label = entry.value(u"display_name").toString();
        else if (entry.value(u"displayName").isString())
            label = entry.value(u"displayName").toString();
        kept.append({{id, label}, createdTimestamp(entry)});
    }
    if (std::any_of(kept.cbegin(), kept.cend(), [](const Dated& d) { return d.created > 0; })) {
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Dated& a, const Dated& b) { return a.created > b.created; });
    }
    QList<LLMModelOption> out;
    out.reserve(kept.size());
    for (const Dated& d : kept)
        out.append(d.option);
    return out;
}

QList<LLMModelOption> LLMModelCatalog::parseCursorModels(const QByteArray& body)
{
    const std::optional<QJsonObject> top = provider_http::parseObject(body);
    const std::optional<QJsonArray> items = top ? objectArray(*top, u"items") : std::nullopt;
    if (!items)
        return {};
    QList<LLMModelOption> out;
    QSet<QString> seen;
    for (const QJsonValue& value : *items) {
        const QJsonObject item = value.toObject();
        const QString id = text::trimmedSpacesAndTabs(item.value(u"id").toString());
        if (id.isEmpty() || !isChatModel(id) || seen.contains(id))
            continue;
        seen.insert(id);
        const QString label = text::trimmedSpacesAndTabs(item.value(u"displayName").toString());
        out.append({id, label.isEmpty() ? id : label});
    }
    return out;
}

double LLMModelCatalog::createdTimestamp(const QJsonObject& entry)
{
    const QJsonValue created = entry.value(u"created");
    if (created.isDouble())
        return created.toDouble();
    const QJsonValue createdAt = entry.value(u"created_at");
    if (!createdAt.isString())
        return 0;
    const std::optional<Date> date = dates::parseIso8601(createdAt.toString());
    return date ? date->unixSeconds() : 0;
}

bool LLMModelCatalog::isChatModel(const QString& id) { return !containsAnyOf(id, nonChatModelMarkers()); }

QList<LLMModelOption> LLMModelCatalog::pickerOptions(const QList<LLMModelOption>& loaded,
                                                     LLMProviderPreset preset) const
{
    return optionsFromLoaded(loaded, llm_provider_preset::id(preset), llm_provider_preset::modelSuggestions(preset));
}

namespace {

// A fast marker that begins a word of the id: "gpt-5.4-mini" and "x-flash-lite" name fast
// models, while "gemini-2.5-pro" holds "mini" only inside the vendor's name.
bool namesFastModel(const QString& id)
{
    const QString lowered = id.toLower();
    for (const QString& marker : LLMModelCatalog::fastModelMarkers()) {
        for (qsizetype at = lowered.indexOf(marker); at >= 0; at = lowered.indexOf(marker, at + 1)) {
            if (at == 0 || !lowered.at(at - 1).isLetter())
                return true;
        }
    }
    return false;
}

} // namespace

QList<LLMModelOption> LLMModelCatalog::fastFirstOptions(const QList<LLMModelOption>& loaded,
                                                        LLMProviderPreset preset) const
{
    const QList<LLMModelOption> base = pickerOptions(loaded, preset);
    QList<LLMModelOption> fast;
    for (const LLMModelOption& option : base) {
        if (namesFastModel(option.id))
            fast.append(option);
    }
    QList<LLMModelOption> ordered = fast;
    for (const LLMModelOption& option : base) {
        if (!fast.contains(option))
            ordered.append(option);
    }
    return ordered;
}

QList<LLMModelOption> LLMModelCatalog::optionsForKey(const QString& key,
                                                     const QList<LLMModelSuggestion>& suggestions) const
{
    QList<LLMModelOption> cached = cachedModels(key);
    if (!cached.isEmpty())
        return cached;
    QList<LLMModelOption> out;
    out.reserve(suggestions.size());
    for (const LLMModelSuggestion& suggestion : suggestions)
        out.append({suggestion.modelId, suggestion.label});
    return out;
}

QList<LLMModelOption> LLMModelCatalog::optionsFromLoaded(const QList<LLMModelOption>& loaded, const QString& key,
                                                         const QList<LLMModelSuggestion>& suggestions) const
{
    return loaded.isEmpty() ? optionsForKey(key, suggestions) : loaded;
}

void LLMModelCatalog::remember(const QHash<QString, QList<LLMModelOption>>& lists)
{
    const std::lock_guard lock(m_mutex);
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        if (!it.value().isEmpty())
            m_cache.insert(it.key(), it.value());
    }
}

void LLMModelCatalog::clearCache()
{
    const std::lock_guard lock(m_mutex);
    m_cache.clear();
}

bool LLMModelCatalog::hasCachedModels(LLMProviderPreset preset) const
{
    return !cachedModels(llm_provider_preset::id(preset)).isEmpty();
}

QList<LLMModelOption> LLMModelCatalog::cachedModels(const QString& key) const
{
    const std::lock_guard lock(m_mutex);
    return m_cache.value(key);
}

} // namespace quillmar::llm
