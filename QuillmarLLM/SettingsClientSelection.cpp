#include "QuillmarLLM/SettingsClientSelection.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Foundation/UserDefaults.h"

#include <QUrl>

namespace quillmar::llm::SettingsClientSelection {

namespace {

QString refererOf(const UserDefaults& defaults)
{
    const QString given = defaults.stringValue(kRefererKey, kDefaultReferer);
    const QUrl url(given, QUrl::StrictMode);
    const bool origin = url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty()
        && (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment();
    return origin ? given : kDefaultReferer;
}

} // namespace

KeyReader keychainReader()
{
    return [](QString account) { return KeychainService::read(std::move(account)); };
}

QCoro::Task<std::optional<SettingsClient>> select(const UserDefaults& defaults, KeyReader readKey)
{
    const LLMProviderSettings settings = LLMProviderSettings::load(defaults);
    if (settings.preset == LLMProviderPreset::onDevice)
        co_return std::nullopt;
    // Everything read from the defaults is read before the key store is awaited.
    const QString referer = refererOf(defaults);
    QString key;
    if (const std::optional<QString> account = KeychainService::llmAccount(settings.preset)) {
        QCoro::Task<std::optional<QString>> reading = readKey(*account);
        key = (co_await std::move(reading)).value_or(QString());
    }
    if (settings.preset != LLMProviderPreset::custom && key.isEmpty())
        co_return std::nullopt;
    const QString baseURL = settings.resolvedBaseURL();
    if (baseURL.trimmed().isEmpty())
        co_return std::nullopt;
    const QString model = settings.resolvedModelId();
    if (model.isEmpty())
        co_return std::nullopt;
    co_return SettingsClient{
        OpenAICompatibleClient(baseURL, key.isEmpty() ? std::nullopt : std::optional<QString>(key), referer,
                               kAppTitle, llm_provider_preset::defaultReasoningEffort(settings.preset), kMaxTokens, {}),
        model,
    };
}

} // namespace quillmar::llm::SettingsClientSelection
