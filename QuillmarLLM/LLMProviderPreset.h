#pragma once
// The kinds of language-model provider the application's own assistant features can use,
// with what is fixed about each: its label, whether it needs an API key and has a model list,
// its endpoint, where a key is made, a light default model, suggested models and a default
// reasoning effort. Coded as its case name; any other text does not decode.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::llm {

QUILLMAR_ENUM(LLMProviderPreset, onDevice, anthropic, openai, gemini, openrouter, custom, thisMac)

// One suggested model of a preset, as the settings card lists it.
struct LLMModelSuggestion {
    QString label;
    QString modelId;

    QUILLMAR_RECORD_FIELDS(LLMModelSuggestion, label, modelId)
};

namespace llm_provider_preset {

// The raw value.
[[nodiscard]] QString id(LLMProviderPreset preset);
[[nodiscard]] QString label(LLMProviderPreset preset);
[[nodiscard]] bool usesAPIKey(LLMProviderPreset preset);
[[nodiscard]] bool hasModelCatalog(LLMProviderPreset preset);
// None for `onDevice`; the empty text for `custom` and `thisMac`.
[[nodiscard]] std::optional<QString> defaultBaseURL(LLMProviderPreset preset);
// The vendor's page where a key is made; none for presets without a vendor.
[[nodiscard]] std::optional<QString> apiKeyPageURL(LLMProviderPreset preset);
[[nodiscard]] QString apiKeyPlaceholder(LLMProviderPreset preset);
// A light model for the four vendor presets; `firstSuggestedModelID` for the others.
[[nodiscard]] QString defaultModelID(LLMProviderPreset preset);
[[nodiscard]] std::optional<QString> defaultReasoningEffort(LLMProviderPreset preset);
[[nodiscard]] const QList<LLMModelSuggestion>& modelSuggestions(LLMProviderPreset preset);
// The first suggestion's model id, or the empty text when there is none.
[[nodiscard]] QString firstSuggestedModelID(LLMProviderPreset preset);

// The seven presets in declaration order.
[[nodiscard]] QList<LLMProviderPreset> allCases();
// Exact, case-sensitive match of a raw value; none for any other text.
[[nodiscard]] std::optional<LLMProviderPreset> fromRawValue(QStringView text);

} // namespace llm_provider_preset

} // namespace quillmar::llm
