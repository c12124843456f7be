#pragma once
// Which models the user can pick for a provider: lists fetched from the provider's own API
// (chat models only, newest first), curated lists kept in memory per provider, and the menu
// options built from them and the preset's suggestions, with fast models first for voice.
//
// The loaders are stateless and may run at once. The curated lists live in the catalog
// object its owner creates and passes to whoever needs it; one mutex guards them, held only
// for one read, merge or clear, so the cache operations may be called from any thread.
// Nothing is written to disk.

#include "QuillmarLLM/AnthropicEndpoint.h"
#include "QuillmarLLM/LLMModelOption.h"
#include "QuillmarLLM/LLMProviderPreset.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <QHash>
#include <QJsonObject>

#include <mutex>

namespace quillmar::llm {

// The hosts of the Cursor and DeepSeek model lists: the defaults of their settings.
inline constexpr QStringView kCursorAPIBaseURL = u"https://api.cursor.com";
inline constexpr QStringView kDeepSeekAPIBaseURL = u"https://api.deepseek.com";

class LLMModelCatalog {
public:
    // Which authentication scheme an Anthropic model-list request uses.
    enum class AnthropicScheme {
        // x-api-key for a console key, a bearer token for an OAuth access token.
        fitting,
        // The other one: tried once after a 401.
        other,
    };

    LLMModelCatalog() = default;
    LLMModelCatalog(const LLMModelCatalog&) = delete;
    LLMModelCatalog& operator=(const LLMModelCatalog&) = delete;

    // Substrings of a lowercased id that mark a model as not a chat model.
    [[nodiscard]] static const QStringList& nonChatModelMarkers();
    // What marks a fast model where it begins a word of the lowercased id (no letter before
    // it, so "mini" inside "gemini" does not count).
    [[nodiscard]] static const QStringList& fastModelMarkers();

    // The provider's chat models, never empty. Throws `LLMError`: `unavailable` for
    // `onDevice`, `missingAPIKey`, `invalidURL`, `http` (after one retry with the other
    // scheme for an Anthropic 401), `decoding` when no chat model is listed or the body is
    // past the whole-body cap; `notConfigured` for a key that would cross the network in the
    // clear; a transport failure of the HTTP layer unchanged.
    [[nodiscard]] static QCoro::Task<QList<LLMModelOption>> loadModels(
        LLMProviderPreset preset, QString baseURL, QString apiKey,
        QString oauthTokenPrefix = kAnthropicOAuthTokenPrefix.toString());
    // Cursor's models (possibly none) under the key trimmed, sent as a Basic user.
    [[nodiscard]] static QCoro::Task<QList<LLMModelOption>> loadCursorModels(
        QString apiKey, QString baseURL = kCursorAPIBaseURL.toString());
    // DeepSeek's models (possibly none) under the key trimmed, sent as a bearer token.
    [[nodiscard]] static QCoro::Task<QList<LLMModelOption>> loadDeepSeekModels(
        QString apiKey, QString baseURL = kDeepSeekAPIBaseURL.toString());

    // The GET of a provider's model list. Throws `LLMError::invalidURL()`.
    [[nodiscard]] static http::HttpClientRequest modelsRequest(LLMProviderPreset preset, const QString& baseURL,
                                                               const QString& apiKey, AnthropicScheme scheme,
                                                               const QString& oauthTokenPrefix);
    // The chat models of a list answer ("data" or "models"), newest first when any is dated;
    // never fails.
    [[nodiscard]] static QList<LLMModelOption> parseModels(const QByteArray& body);
    // The chat models of Cursor's answer ("items"), in its order; never fails.
    [[nodiscard]] static QList<LLMModelOption> parseCursorModels(const QByteArray& body);
    // Seconds since 1970 from "created" or "created_at"; 0 when there is neither.
    [[nodiscard]] static double createdTimestamp(const QJsonObject& entry);
    [[nodiscard]] static bool isChatModel(const QString& id);

    // `loaded` when not empty, else the curated list of the preset, else its suggestions.
    [[nodiscard]] QList<LLMModelOption> pickerOptions(const QList<LLMModelOption>& loaded,
                                                      LLMProviderPreset preset) const;
    // The picker options with the fast models moved to the front, each group in its order.
    [[nodiscard]] QList<LLMModelOption> fastFirstOptions(const QList<LLMModelOption>& loaded,
                                                         LLMProviderPreset preset) const;
    // The curated list under `key` when not empty, else `suggestions` as options.
    [[nodiscard]] QList<LLMModelOption> optionsForKey(const QString& key,
                                                      const QList<LLMModelSuggestion>& suggestions) const;
    [[nodiscard]] QList<LLMModelOption> optionsFromLoaded(const QList<LLMModelOption>& loaded, const QString& key,
                                                          const QList<LLMModelSuggestion>& suggestions) const;

    // Each non-empty list replaces the curated list of its key; empty lists change nothing.
    void remember(const QHash<QString, QList<LLMModelOption>>& lists);
    void clearCache();
    [[nodiscard]] bool hasCachedModels(LLMProviderPreset preset) const;
    [[nodiscard]] QList<LLMModelOption> cachedModels(const QString& key) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QList<LLMModelOption>> m_cache;
};

} // namespace quillmar::llm
