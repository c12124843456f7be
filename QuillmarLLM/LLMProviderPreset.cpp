#include "QuillmarLLM/LLMProviderPreset.h"

#include <array>

namespace quillmar::llm::llm_provider_preset {

namespace {

// The vendors' published endpoints, key pages and API-key prefixes.
constexpr QStringView kAnthropicBaseURL = u"https://api.anthropic.com/v1";
constexpr QStringView kAnthropicKeyPage = u"https://console.anthropic.com/settings/keys";
constexpr QStringView kAnthropicKeyPrefix = u"sk-ant-";
constexpr QStringView kOpenAIBaseURL = u"https://api.openai.com/v1";
constexpr QStringView kOpenAIKeyPage = u"https://platform.openai.com/api-keys";
constexpr QStringView kOpenAIKeyPrefix = u"sk-";
constexpr QStringView kGeminiBaseURL = u"https://generativelanguage.googleapis.com/v1beta/openai";
constexpr QStringView kGeminiKeyPage = u"https://aistudio.google.com/apikey";
constexpr QStringView kGeminiKeyPrefix = u"AIza";
constexpr QStringView kOpenRouterBaseURL = u"https://openrouter.ai/api/v1";
constexpr QStringView kOpenRouterKeyPage = u"https://openrouter.ai/keys";
constexpr QStringView kOpenRouterKeyPrefix = u"sk-or-";

struct PresetData {
    QString label;
    bool usesAPIKey = false;
    bool hasModelCatalog = false;
    std::optional<QString> defaultBaseURL;
    std::optional<QString> apiKeyPageURL;
    QString apiKeyPlaceholder;
    // The vendor presets' own light model; the others fall back to the first suggestion.
    std::optional<QString> defaultModelID;
    std::optional<QString> defaultReasoningEffort;
    QList<LLMModelSuggestion> modelSuggestions;
};

QList<LLMModelSuggestion> suggestions(std::initializer_list<std::pair<QStringView, QStringView>> pairs)
{
    QList<LLMModelSuggestion> out;
    for (const auto& [label, modelId] : pairs)
        out.append({label.toString(), modelId.toString()});
    return out;
}

using PresetTable = std::array<PresetData, 7>;

PresetTable makeTable()
{
    const QString ellipsis = QStringLiteral("\u2026");
    PresetTable table;
    table[static_cast<std::size_t>(LLMProviderPreset::onDevice)] = {
        QStringLiteral("On-Device (this computer)"), false, false, std::nullopt, std::nullopt,
        QStringLiteral("API key"), std::nullopt, std::nullopt, {}};
    table[static_cast<std::size_t>(LLMProviderPreset::anthropic)] = {
        QStringLiteral("Anthropic (Claude)"), true, true, kAnthropicBaseURL.toString(), kAnthropicKeyPage.toString(),
        kAnthropicKeyPrefix + ellipsis, QStringLiteral("claude-haiku-4-5"), std::nullopt,
        suggestions({{u"Opus 5", u"claude-opus-5"},
                     {u"Sonnet 5", u"claude-sonnet-5"},
                     {u"Fable 5", u"claude-fable-5"},
                     {u"Opus 4.8", u"claude-opus-4-8"},
                     {u"Haiku 4.5", u"claude-haiku-4-5"}})};
    table[static_cast<std::size_t>(LLMProviderPreset::openai)] = {
        QStringLiteral("OpenAI"), true, true, kOpenAIBaseURL.toString(), kOpenAIKeyPage.toString(),
        kOpenAIKeyPrefix + ellipsis, QStringLiteral("gpt-5.4-mini"), std::nullopt,
        suggestions({{u"GPT-5.6 Sol", u"gpt-5.6-sol"},
                     {u"GPT-5.6 Terra", u"gpt-5.6-terra"},
                     {u"GPT-5.6 Luna", u"gpt-5.6-luna"},
                     {u"GPT-5.5 Pro", u"gpt-5.5-pro"},
                     {u"GPT-5.5", u"gpt-5.5"},
                     {u"GPT-5.4 mini", u"gpt-5.4-mini"}})};
    table[static_cast<std::size_t>(LLMProviderPreset::gemini)] = {
        QStringLiteral("Google Gemini"), true, true, kGeminiBaseURL.toString(), kGeminiKeyPage.toString(),
        kGeminiKeyPrefix + ellipsis + u" (aistudio key)", QStringLiteral("gemini-3.5-flash"), QStringLiteral("low"),
        suggestions({{u"Gemini 3.6 Flash", u"gemini-3.6-flash"},
                     {u"Gemini 3.5 Flash", u"gemini-3.5-flash"},
                     {u"Gemini 3.5 Flash Lite", u"gemini-3.5-flash-lite"},
                     {u"Gemini 3.1 Pro", u"gemini-3.1-pro-preview"},
                     {u"Gemini 3.1 Flash Lite", u"gemini-3.1-flash-lite"},
                     {u"Gemini 2.5 Pro", u"gemini-2.5-pro"},
                     {u"Gemini 2.5 Flash", u"gemini-2.5-flash"}})};
    table[static_cast<std::size_t>(LLMProviderPreset::openrouter)] = {
        QStringLiteral("OpenRouter (400+ models)"), true, true, kOpenRouterBaseURL.toString(),
        kOpenRouterKeyPage.toString(), kOpenRouterKeyPrefix + ellipsis, QStringLiteral("anthropic/claude-haiku-4-5"),
        std::nullopt,
        suggestions({{u"Auto", u"openrouter/auto-beta"},
                     {u"Auto (Coding)", u"openrouter/pareto-code"},
                     {u"Claude Opus 5", u"anthropic/claude-opus-5"},
                     {u"Claude Sonnet 5", u"anthropic/claude-sonnet-5"},
                     {u"GPT-5.6 Sol", u"openai/gpt-5.6-sol"},
                     {u"Gemini 3.6 Flash", u"google/gemini-3.6-flash"}})};
    table[static_cast<std::size_t>(LLMProviderPreset::custom)] = {
        QStringLiteral("Custom (OpenAI-compatible)"), true, true, QString(), std::nullopt, QStringLiteral("API key"),
        std::nullopt, std::nullopt, {}};
    table[static_cast<std::size_t>(LLMProviderPreset::thisMac)] = {
        QStringLiteral("This computer (local)"), false, true, QString(), std::nullopt, QStringLiteral("No key needed"),
        std::nullopt, std::nullopt, {}};
    return table;
}

// Built once, on first use (safe under concurrent first use).
const PresetData& data(LLMProviderPreset preset)
{
    static const PresetTable table = makeTable();
    return table.at(static_cast<std::size_t>(preset));
}

} // namespace

QString id(LLMProviderPreset preset) { return rawValue(preset); }
QString label(LLMProviderPreset preset) { return data(preset).label; }
bool usesAPIKey(LLMProviderPreset preset) { return data(preset).usesAPIKey; }
bool hasModelCatalog(LLMProviderPreset preset) { return data(preset).hasModelCatalog; }
std::optional<QString> defaultBaseURL(LLMProviderPreset preset) { return data(preset).defaultBaseURL; }
std::optional<QString> apiKeyPageURL(LLMProviderPreset preset) { return data(preset).apiKeyPageURL; }
QString apiKeyPlaceholder(LLMProviderPreset preset) { return data(preset).apiKeyPlaceholder; }
std::optional<QString> defaultReasoningEffort(LLMProviderPreset preset) { return data(preset).defaultReasoningEffort; }
const QList<LLMModelSuggestion>& modelSuggestions(LLMProviderPreset preset) { return data(preset).modelSuggestions; }

QString defaultModelID(LLMProviderPreset preset)
{
    return data(preset).defaultModelID.value_or(firstSuggestedModelID(preset));
}

QString firstSuggestedModelID(LLMProviderPreset preset)
{
    const QList<LLMModelSuggestion>& list = modelSuggestions(preset);
    return list.isEmpty() ? QString() : list.constFirst().modelId;
}

QList<LLMProviderPreset> allCases() { return quillmar::allCases<LLMProviderPreset>(); }

std::optional<LLMProviderPreset> fromRawValue(QStringView text) { return enumFromRawValue<LLMProviderPreset>(text); }

} // namespace quillmar::llm::llm_provider_preset
