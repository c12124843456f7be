// The client chosen from the saved assistant settings and keys: each preset with and without
// its key, a custom endpoint with and without a key, model or address, this computer's agent
// and the on-device model, and the referer setting.

#include "QuillmarLLM/SettingsClientSelection.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::llm;
using namespace Qt::StringLiterals;
namespace preset_info = quillmar::llm::llm_provider_preset;

namespace {

// Gives each test its own settings file, key store and log of key reads, so nothing carries over
// from one test to the next. A test writes settings with `save()`, fills `keys` by account, and
// calls `select()`, which runs the real selection against both.
class SettingsClientSelectionTest : public ::testing::Test {
protected:
    // Declared ahead of `defaults`, whose initializer asks this folder for its path; members are
    // built in declaration order.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    LLMProviderSettingsNotifier notifier;
    // The stored keys by account, and every account read.
    QMap<QString, QString> keys;
    QStringList read;

    // Builds a new settings value each time, so a model id or address left out is written as empty
    // instead of keeping what an earlier call saved.
    void save(LLMProviderPreset preset, const QString& modelId = {}, const QString& baseURL = {})
    {
        LLMProviderSettings settings;
        settings.preset = preset;
        settings.modelId = modelId;
        settings.baseURL = baseURL;
        settings.save(defaults, notifier);
    }

    // Runs the selection with a reader that logs the account it is asked for and answers from
    // `keys`. An absent account gives no value, while an account stored with an empty string gives
    // that empty string, so tests can tell the two apart.
    std::optional<SettingsClient> select()
    {
        // Not itself a coroutine: it logs at the moment it is called and hands the answer to
        // `answer()`, whether or not the returned task is awaited later.
        SettingsClientSelection::KeyReader reader = [this](QString account) -> QCoro::Task<std::optional<QString>> {
            read.append(account);
            return answer(keys.contains(account) ? std::optional<QString>(keys.value(account)) : std::nullopt);
        };
        return quillmar::tests::runWithin(SettingsClientSelection::select(defaults, reader));
    }

    // Takes the key by value, so the coroutine's frame owns it and refers to nothing in the reader
    // that called it.
    static QCoro::Task<std::optional<QString>> answer(std::optional<QString> key) { co_return key; }
};

// Takes four presets through no key, an empty key, a key with no model saved, and a key with a
// chosen model.
TEST_F(SettingsClientSelectionTest, EachPresetWithAndWithoutItsKey)
{
    // `effort` is the reasoning effort the client should carry; only the Gemini row expects one,
    // "low".
    struct Row {
        LLMProviderPreset preset;
        std::optional<QString> effort;
    };
    for (const Row& row : {Row{LLMProviderPreset::anthropic, std::nullopt}, Row{LLMProviderPreset::openai, std::nullopt},
                           Row{LLMProviderPreset::gemini, u"low"_s}, Row{LLMProviderPreset::openrouter, std::nullopt}}) {
        SCOPED_TRACE(preset_info::id(row.preset).toStdString());
        // Dereferenced unchecked, so each preset in the table must have a key account.
        const QString account = *KeychainService::llmAccount(row.preset);
        save(row.preset);
        // Removes the key of the preset before, so the first check of each row starts with nothing
        // stored at all.
        keys.clear();
        EXPECT_FALSE(select()) << "no stored key";
        keys.insert(account, QString());
        EXPECT_FALSE(select()) << "an empty key";

        keys.insert(account, u"sk-test"_s);
        const std::optional<SettingsClient> chosen = select();
        // An assertion, not an expectation: the lines below dereference `chosen`.
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->client.baseURL(), *preset_info::defaultBaseURL(row.preset));
        EXPECT_EQ(chosen->client.apiKey(), u"sk-test"_s);
        // No model was saved, so the first suggested one is expected; the save further down shows
        // that a chosen id takes its place.
        EXPECT_EQ(chosen->model, preset_info::firstSuggestedModelID(row.preset));
        EXPECT_EQ(chosen->client.reasoningEffort, row.effort);
        EXPECT_EQ(chosen->client.maxTokens, 16384);
        EXPECT_EQ(chosen->client.appTitle, u"Quillmar"_s);
        EXPECT_EQ(chosen->client.referer, u"https://quillmar.app"_s);

        save(row.preset, u"chosen-model"_s);
        EXPECT_EQ(select()->model, u"chosen-model"_s);
        // `read` grows over the whole loop, so its last entry belongs to the selection just made.
        EXPECT_EQ(read.constLast(), account);
    }
}

// Starts from a complete endpoint without a key, adds a key, then takes away the model and the
// address in turn.
TEST_F(SettingsClientSelectionTest, CustomEndpointNeedsAnAddressAndAModelButNoKey)
{
    const QString account = *KeychainService::llmAccount(LLMProviderPreset::custom);
    save(LLMProviderPreset::custom, u"vision-1"_s, u"http://127.0.0.1:8080/v1"_s);
    std::optional<SettingsClient> chosen = select();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->client.baseURL(), u"http://127.0.0.1:8080/v1"_s);
    // No value, as distinct from an empty key.
    EXPECT_EQ(chosen->client.apiKey(), std::nullopt);
    EXPECT_EQ(chosen->model, u"vision-1"_s);
    EXPECT_EQ(chosen->client.reasoningEffort, std::nullopt);

    keys.insert(account, u"custom-key"_s);
    chosen = select();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->client.apiKey(), u"custom-key"_s);

    // The key is still stored here, so only the missing model can be the reason for getting no
    // client.
    save(LLMProviderPreset::custom, QString(), u"http://127.0.0.1:8080/v1"_s);
    EXPECT_FALSE(select()) << "an empty model id";
    // Two spaces stand for an address that is blank without being empty.
    save(LLMProviderPreset::custom, u"vision-1"_s, u"  "_s);
    EXPECT_FALSE(select()) << "no address";
}

TEST_F(SettingsClientSelectionTest, ThisComputersAgentAndTheOnDeviceModelGiveNone)
{
    save(LLMProviderPreset::thisMac, u"some-model"_s);
    EXPECT_FALSE(select());
    EXPECT_TRUE(read.isEmpty()) << "this computer's agent has no key to read";

    // The on-device model server is not a client of this choice, set up or not.
    save(LLMProviderPreset::onDevice, u"local"_s, u"http://127.0.0.1:11434/v1"_s);
    // The model and address saved with the preset are both filled in, so it is the preset that
    // rules the client out.
    EXPECT_FALSE(select());
    defaults.setString(u"companion.onDeviceBaseURL"_s, u"http://127.0.0.1:11434/v1"_s);
    defaults.setString(u"companion.onDeviceModel"_s, u"llava"_s);
    EXPECT_FALSE(select());
    // Covers all three selections of this test, since `read` is never cleared.
    EXPECT_TRUE(read.isEmpty());
}

// The given address is sent only in the first row; plain http, a path with a query, and text that
// is no URL each fall back to the default referer.
TEST_F(SettingsClientSelectionTest, RefererSettingMustBeAnHttpsOrigin)
{
    // With a key stored every selection below yields a client, which the loop relies on when it
    // dereferences the result.
    keys.insert(*KeychainService::llmAccount(LLMProviderPreset::openai), u"sk-test"_s);
    save(LLMProviderPreset::openai);
    for (const auto& [given, sent] : {std::pair{u"https://example.org"_s, u"https://example.org"_s},
                                      std::pair{u"http://example.org"_s, u"https://quillmar.app"_s},
                                      std::pair{u"https://example.org/path?q=1"_s, u"https://quillmar.app"_s},
                                      std::pair{u"not a url"_s, u"https://quillmar.app"_s}}) {
        defaults.setString(u"companion.productWebAddress"_s, given);
        EXPECT_EQ(select()->client.referer, sent) << given.toStdString();
    }
}

} // namespace
