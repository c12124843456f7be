#include "QuillmarLLM/LLMProviderPreset.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::tests;

namespace {

namespace preset = llm_provider_preset;
using Role = LLMProviderSettings::Role;

QString u16(const char16_t* text) { return QString::fromUtf16(text); }

QStringList list(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* text : texts)
        out.append(q(text));
    return out;
}

struct PresetRow {
    LLMProviderPreset preset;
    const char16_t* raw;
    const char16_t* label;
    bool usesAPIKey;
    bool hasModelCatalog;
    const char16_t* placeholder;
    const char16_t* defaultModel;
    const char16_t* firstSuggestion;
    qsizetype suggestionCount;
    std::optional<QString> reasoningEffort;
};

TEST(LLMProviderPreset, FixedDataOfEveryPreset)
{
    const QList<PresetRow> rows = {
        {LLMProviderPreset::onDevice, u"onDevice", u"On-Device (this computer)", false, false, u"API key", u"", u"", 0,
         std::nullopt},
        {LLMProviderPreset::anthropic, u"anthropic", u"Anthropic (Claude)", true, true, u"sk-ant-\u2026",
         u"claude-haiku-4-5", u"claude-opus-5", 5, std::nullopt},
        {LLMProviderPreset::openai, u"openai", u"OpenAI", true, true, u"sk-\u2026", u"gpt-5.4-mini", u"gpt-5.6-sol", 6,
         std::nullopt},
        {LLMProviderPreset::gemini, u"gemini", u"Google Gemini", true, true, u"AIza\u2026 (aistudio key)",
         u"gemini-3.5-flash", u"gemini-3.6-flash", 7, QStringLiteral("low")},
        {LLMProviderPreset::openrouter, u"openrouter", u"OpenRouter (400+ models)", true, true, u"sk-or-\u2026",
         u"anthropic/claude-haiku-4-5", u"openrouter/auto-beta", 6, std::nullopt},
        {LLMProviderPreset::custom, u"custom", u"Custom (OpenAI-compatible)", true, true, u"API key", u"", u"", 0,
         std::nullopt},
        {LLMProviderPreset::thisMac, u"thisMac", u"This computer (local)", false, true, u"No key needed", u"", u"", 0,
         std::nullopt},
    };
    QList<LLMProviderPreset> order;
    for (const PresetRow& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.raw).toStdString());
        order.append(row.preset);
        EXPECT_EQ(preset::id(row.preset), u16(row.raw));
        EXPECT_EQ(preset::fromRawValue(u16(row.raw)), row.preset);
        EXPECT_EQ(preset::label(row.preset), u16(row.label));
        EXPECT_EQ(preset::usesAPIKey(row.preset), row.usesAPIKey);
        EXPECT_EQ(preset::hasModelCatalog(row.preset), row.hasModelCatalog);
        EXPECT_EQ(preset::apiKeyPlaceholder(row.preset), u16(row.placeholder));
        EXPECT_EQ(preset::defaultModelID(row.preset), u16(row.defaultModel));
        EXPECT_EQ(preset::firstSuggestedModelID(row.preset), u16(row.firstSuggestion));
        EXPECT_EQ(preset::modelSuggestions(row.preset).size(), row.suggestionCount);
        EXPECT_EQ(preset::defaultReasoningEffort(row.preset), row.reasoningEffort);
        EXPECT_EQ(toJson(row.preset), QJsonValue(u16(row.raw)));
    }
    EXPECT_EQ(preset::allCases(), order);
}

TEST(LLMProviderPreset, EndpointsAndKeyPages)
{
    // None and the empty text are different answers.
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::onDevice), std::nullopt);
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::custom), QString());
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::thisMac), QString());
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::anthropic), QStringLiteral("https://api.anthropic.com/v1"));
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::openai), QStringLiteral("https://api.openai.com/v1"));
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::gemini),
              QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai"));
    EXPECT_EQ(preset::defaultBaseURL(LLMProviderPreset::openrouter), QStringLiteral("https://openrouter.ai/api/v1"));

    EXPECT_EQ(preset::apiKeyPageURL(LLMProviderPreset::anthropic), QStringLiteral("https://console.anthropic.com/settings/keys"));
    EXPECT_EQ(preset::apiKeyPageURL(LLMProviderPreset::openai), QStringLiteral("https://platform.openai.com/api-keys"));
    EXPECT_EQ(preset::apiKeyPageURL(LLMProviderPreset::gemini), QStringLiteral("https://aistudio.google.com/apikey"));
    EXPECT_EQ(preset::apiKeyPageURL(LLMProviderPreset::openrouter), QStringLiteral("https://openrouter.ai/keys"));
    for (LLMProviderPreset p : {LLMProviderPreset::onDevice, LLMProviderPreset::custom, LLMProviderPreset::thisMac})
        EXPECT_EQ(preset::apiKeyPageURL(p), std::nullopt);
}

TEST(LLMProviderPreset, SuggestionListsInOrder)
{
    const auto modelIds = [](LLMProviderPreset p) {
        QStringList out;
        for (const LLMModelSuggestion& s : preset::modelSuggestions(p))
            out.append(s.modelId);
        return out;
    };
    EXPECT_EQ(modelIds(LLMProviderPreset::anthropic),
              list({"claude-opus-5", "claude-sonnet-5", "claude-fable-5", "claude-opus-4-8", "claude-haiku-4-5"}));
    EXPECT_EQ(modelIds(LLMProviderPreset::openai),
              list({"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna", "gpt-5.5-pro", "gpt-5.5", "gpt-5.4-mini"}));
    EXPECT_EQ(modelIds(LLMProviderPreset::gemini),
              list({"gemini-3.6-flash", "gemini-3.5-flash", "gemini-3.5-flash-lite", "gemini-3.1-pro-preview",
                           "gemini-3.1-flash-lite", "gemini-2.5-pro", "gemini-2.5-flash"}));
    EXPECT_EQ(modelIds(LLMProviderPreset::openrouter),
              list({"openrouter/auto-beta", "openrouter/pareto-code", "anthropic/claude-opus-5",
                           "anthropic/claude-sonnet-5", "openai/gpt-5.6-sol", "google/gemini-3.6-flash"}));

    const QList<LLMModelSuggestion> expectedOpenRouter = {
        {q("Auto"), q("openrouter/auto-beta")},         {q("Auto (Coding)"), q("openrouter/pareto-code")},
        {q("Claude Opus 5"), q("anthropic/claude-opus-5")}, {q("Claude Sonnet 5"), q("anthropic/claude-sonnet-5")},
        {q("GPT-5.6 Sol"), q("openai/gpt-5.6-sol")},    {q("Gemini 3.6 Flash"), q("google/gemini-3.6-flash")},
    };
    EXPECT_EQ(preset::modelSuggestions(LLMProviderPreset::openrouter), expectedOpenRouter);
    EXPECT_EQ(preset::modelSuggestions(LLMProviderPreset::gemini).at(3),
              (LLMModelSuggestion{q("Gemini 3.1 Pro"), q("gemini-3.1-pro-preview")}));
    EXPECT_EQ(preset::modelSuggestions(LLMProviderPreset::anthropic).at(2), (LLMModelSuggestion{q("Fable 5"), q("claude-fable-5")}));
    EXPECT_EQ(preset::modelSuggestions(LLMProviderPreset::openai).at(5), (LLMModelSuggestion{q("GPT-5.4 mini"), q("gpt-5.4-mini")}));
}

TEST(LLMProviderPreset, FromRawValueIsExact)
{
    for (const char16_t* text : {u"Gemini", u"OPENAI", u"on_device", u" gemini", u"gemini ", u""})
        EXPECT_EQ(preset::fromRawValue(u16(text)), std::nullopt) << QString::fromUtf16(text).toStdString();
    EXPECT_THROW((void)fromJson<LLMProviderPreset>(QJsonValue(QStringLiteral("Gemini"))), DecodingError);
    EXPECT_THROW((void)fromJson<LLMProviderPreset>(QJsonValue(3)), DecodingError);
}

// ---------------------------------------------------------------------------------------
// Settings

class ProviderSettingsStore : public ::testing::Test {
protected:
    UserDefaults store{QDir::homePath() + u"/provider-settings-" + QString::fromStdString(
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name()) + u".ini"};
    LLMProviderSettingsNotifier notifier;

    void storeBytes(const QByteArray& bytes) { store.setData(LLMProviderSettings::kStorageKey, bytes); }
    [[nodiscard]] QByteArray storedBytes() const { return store.data(LLMProviderSettings::kStorageKey); }
};

TEST_F(ProviderSettingsStore, NothingStoredLoadsTheDefaults)
{
    const LLMProviderSettings loaded = LLMProviderSettings::load(store);
    EXPECT_EQ(loaded, LLMProviderSettings::defaults());
    EXPECT_EQ(loaded.preset, LLMProviderPreset::onDevice);
    EXPECT_TRUE(loaded.preferOnDevice);
    EXPECT_TRUE(loaded.liveVoiceEnabled);
    for (const QString* text : {&loaded.modelId, &loaded.baseURL, &loaded.voiceModelId, &loaded.briefModelId,
                                &loaded.listenModelId, &loaded.curationModelId, &loaded.briefReasoningEffort,
                                &loaded.liveVoice})
        EXPECT_TRUE(text->isEmpty());
}

TEST_F(ProviderSettingsStore, MissingAndNullKeysTakeTheirDefaultsAndUnknownKeysAreIgnored)
{
    storeBytes(R"({"preset":"gemini"})");
    LLMProviderSettings expected;
    expected.preset = LLMProviderPreset::gemini;
    EXPECT_EQ(LLMProviderSettings::load(store), expected);

    storeBytes(R"({"preset":"custom","modelId":null,"preferOnDevice":false,"liveVoiceEnabled":null,"baseURL":"http://127.0.0.1:8080/v1","future":[1,2]})");
    expected.preset = LLMProviderPreset::custom;
    expected.preferOnDevice = false;
    expected.baseURL = QStringLiteral("http://127.0.0.1:8080/v1");
    EXPECT_EQ(LLMProviderSettings::load(store), expected);
}

TEST_F(ProviderSettingsStore, AnythingUnreadableLoadsTheWholeDefaultRecordAndStaysStored)
{
    const QList<QByteArray> unreadable = {
        "not json",
        R"({"preset":"gemini",)",
        R"(["preset","gemini"])",
        R"({"preset":"Gemini","modelId":"gemini-2.5-pro"})",
        R"({"preset":"gemini","modelId":5})",
        R"({"preset":"gemini","preferOnDevice":"yes"})",
        R"({"preset":1})",
        "\xff\xfe{}",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        storeBytes(bytes);
        EXPECT_EQ(LLMProviderSettings::load(store), LLMProviderSettings::defaults());
        EXPECT_EQ(storedBytes(), bytes);
    }
}

TEST_F(ProviderSettingsStore, SaveThenLoadGivesAnEqualRecordWithOneSignalPerSave)
{
    int changes = 0;
    QObject::connect(&notifier, &LLMProviderSettingsNotifier::didChange, &notifier, [&changes] { ++changes; });
    const LLMProviderSettings settings{LLMProviderPreset::openrouter, QStringLiteral("anthropic/claude-opus-5"),
                                       QStringLiteral("https://example.invalid/v1"), false, QStringLiteral("voice-model"),
                                       QStringLiteral(" brief-model "), QStringLiteral("listen-model"),
                                       QStringLiteral("curation-model"), QStringLiteral("high"), false,
                                       QStringLiteral("alloy")};
    settings.save(store, notifier);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(LLMProviderSettings::load(store), settings);
    {
        UserDefaults reopened(store.filePath());
        store.sync();
        EXPECT_EQ(LLMProviderSettings::load(reopened), settings);
    }

    // All eleven keys are written, empty texts included.
    LLMProviderSettings::defaults().save(store, notifier);
    EXPECT_EQ(changes, 2);
    const QJsonObject stored = parseJson(storedBytes()).toObject();
    EXPECT_EQ(stored.keys(), list({"baseURL", "briefModelId", "briefReasoningEffort", "curationModelId",
                                          "listenModelId", "liveVoice", "liveVoiceEnabled", "modelId",
                                          "preferOnDevice", "preset", "voiceModelId"}));
    EXPECT_EQ(LLMProviderSettings::load(store), LLMProviderSettings::defaults());

    LLMProviderSettings::notifyDidChange(notifier);
    EXPECT_EQ(changes, 3);
}

TEST(LLMProviderSettings, EveryFieldCountsForEqualityAndCoding)
{
    checkFieldChanges<LLMProviderSettings>(LLMProviderSettings::defaults(), {
        {"preset", [](LLMProviderSettings& s) { s.preset = LLMProviderPreset::thisMac; }},
        {"modelId", [](LLMProviderSettings& s) { s.modelId = QStringLiteral("m"); }},
        {"baseURL", [](LLMProviderSettings& s) { s.baseURL = QStringLiteral("http://127.0.0.1:1"); }},
        {"preferOnDevice", [](LLMProviderSettings& s) { s.preferOnDevice = false; }},
        {"voiceModelId", [](LLMProviderSettings& s) { s.voiceModelId = QStringLiteral("v"); }},
        {"briefModelId", [](LLMProviderSettings& s) { s.briefModelId = QStringLiteral("b"); }},
        {"listenModelId", [](LLMProviderSettings& s) { s.listenModelId = QStringLiteral("l"); }},
        {"curationModelId", [](LLMProviderSettings& s) { s.curationModelId = QStringLiteral("c"); }},
        {"briefReasoningEffort", [](LLMProviderSettings& s) { s.briefReasoningEffort = QStringLiteral("high"); }},
        {"liveVoiceEnabled", [](LLMProviderSettings& s) { s.liveVoiceEnabled = false; }},
        {"liveVoice", [](LLMProviderSettings& s) { s.liveVoice = QStringLiteral("alloy"); }},
    });
}

TEST(LLMProviderSettings, ResolvedBaseURLPerPreset)
{
    const QString typed = QStringLiteral("  http://127.0.0.1:11434/v1 ");
    const struct {
        LLMProviderPreset preset;
        QString expected;
    } rows[] = {
        {LLMProviderPreset::openai, QStringLiteral("https://api.openai.com/v1")},
        {LLMProviderPreset::anthropic, QStringLiteral("https://api.anthropic.com/v1")},
        {LLMProviderPreset::gemini, QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai")},
        {LLMProviderPreset::openrouter, QStringLiteral("https://openrouter.ai/api/v1")},
        {LLMProviderPreset::thisMac, QString()},
        {LLMProviderPreset::custom, typed},
        {LLMProviderPreset::onDevice, typed},
    };
    for (const auto& row : rows) {
        LLMProviderSettings settings;
        settings.preset = row.preset;
        settings.baseURL = typed;
        EXPECT_EQ(settings.resolvedBaseURL(), row.expected) << preset::id(row.preset).toStdString();
    }
    LLMProviderSettings custom;
    custom.preset = LLMProviderPreset::custom;
    EXPECT_EQ(custom.resolvedBaseURL(), QString());
}

TEST(LLMProviderSettings, ModelsFallBackFromVoiceToChatToTheFirstSuggestion)
{
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::anthropic;
    EXPECT_EQ(settings.resolvedModelId(), QStringLiteral("claude-opus-5"));
    EXPECT_EQ(settings.resolvedVoiceModelId(), QStringLiteral("claude-opus-5"));
    settings.modelId = QStringLiteral("claude-sonnet-5");
    EXPECT_EQ(settings.resolvedModelId(), QStringLiteral("claude-sonnet-5"));
    EXPECT_EQ(settings.resolvedVoiceModelId(), QStringLiteral("claude-sonnet-5"));
    settings.voiceModelId = QStringLiteral("claude-haiku-4-5");
    EXPECT_EQ(settings.resolvedVoiceModelId(), QStringLiteral("claude-haiku-4-5"));
    settings.modelId = QStringLiteral("  ");
    EXPECT_EQ(settings.resolvedModelId(), QStringLiteral("  ")) << "spaces are a model id, not empty";

    LLMProviderSettings custom;
    custom.preset = LLMProviderPreset::custom;
    EXPECT_EQ(custom.resolvedModelId(), QString());
    EXPECT_EQ(custom.resolvedVoiceModelId(), QString());
}

TEST(LLMProviderSettings, RoleModelsAndReasoningEfforts)
{
    LLMProviderSettings settings;
    settings.modelId = QStringLiteral(" chat-model ");
    settings.briefModelId = QStringLiteral(" \t\u00a0");
    settings.listenModelId = QStringLiteral("\u2003listen-model\t");
    settings.curationModelId = QStringLiteral("\ncuration-model");

    EXPECT_EQ(settings.roleModelOverride(Role::chat), QString());
    EXPECT_EQ(settings.modelIdForRole(Role::chat), QStringLiteral(" chat-model "));
    EXPECT_EQ(settings.roleModelOverride(Role::brief), QString());
    EXPECT_EQ(settings.modelIdForRole(Role::brief), QStringLiteral(" chat-model ")) << "untrimmed fallback";
    EXPECT_EQ(settings.modelIdForRole(Role::listenScript), QStringLiteral("listen-model"));
    EXPECT_EQ(settings.modelIdForRole(Role::curation), QStringLiteral("\ncuration-model")) << "line breaks stay";

    for (Role role : LLMProviderSettings::allRoles())
        EXPECT_EQ(settings.reasoningEffortForRole(role), QStringLiteral("low"));
    settings.briefReasoningEffort = QStringLiteral(" high\t");
    EXPECT_EQ(settings.reasoningEffortForRole(Role::brief), QStringLiteral("high"));
    EXPECT_EQ(settings.reasoningEffortForRole(Role::listenScript), QStringLiteral("high"));
    EXPECT_EQ(settings.reasoningEffortForRole(Role::chat), QStringLiteral("low"));
    EXPECT_EQ(settings.reasoningEffortForRole(Role::curation), QStringLiteral("low"));
}

TEST(LLMProviderSettings, Roles)
{
    EXPECT_EQ(LLMProviderSettings::allRoles(), (QList<Role>{Role::chat, Role::brief, Role::listenScript, Role::curation}));
    QStringList raw;
    QStringList labels;
    for (Role role : LLMProviderSettings::allRoles()) {
        raw.append(rawValue(role));
        labels.append(LLMProviderSettings::label(role));
    }
    EXPECT_EQ(raw, list({"chat", "brief", "listenScript", "curation"}));
    EXPECT_EQ(labels, list({"Chat", "Brief", "Listen script", "Curation"}));
}

} // namespace
