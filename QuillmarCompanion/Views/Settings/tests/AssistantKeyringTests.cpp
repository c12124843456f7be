// The assistant's keys in a real Secret Service (a private one under scripts/with-keyring):
// a stored provider key is what the connection test sends when nothing is typed, the usable
// vision providers follow the stored keys, and with no Secret Service at all nothing counts as
// stored and no request goes out.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/LLMModelCatalog.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::keyringtests {
namespace {

using namespace Qt::StringLiterals;
using llm::LLMProviderPreset;
using llm::LLMProviderSettings;
using quillmar::tests::runWithin;

struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    std::shared_ptr<AssistantServices> services = [] {
        auto made = std::make_shared<AssistantServices>();
        made->catalog = std::make_shared<llm::LLMModelCatalog>();
        made->notifier = std::make_shared<llm::LLMProviderSettingsNotifier>();
        made->keys = std::make_shared<AssistantKeyStore>();
        return made;
    }();
};

using AssistantKeyring = quillmar::tests::PrivateKeyringTest;

TEST_F(AssistantKeyring, AStoredKeyIsSentWhenNoneIsTypedAndCountsForVision)
{
    testing::ScriptedModelServer server;
    server.start();
    Fixture f;
    AssistantKeyStore& keys = *f.services->keys;
    ASSERT_TRUE(runWithin(keys.save(u"sk-stored-custom"_s, u"quillmar.llm.custom.apiKey"_s)).isSuccess());
    ASSERT_TRUE(runWithin(keys.save(u"sk-openai"_s, u"quillmar.llm.openai.apiKey"_s)).isSuccess());

    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::custom;
    settings.baseURL = server.url(u"/v1"_s).toString();
    settings.modelId = u"scripted-model"_s;
    settings.save(f.defaults, *f.services->notifier);
    EXPECT_EQ(runWithin(runConnectionTest(settings, QString(), f.services)),
              (ConnectionTestOutcome{u"Connected \u2014 scripted-model replied."_s, false}));
    const QList<testing::RecordedRequest> sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), std::optional<QByteArray>("Bearer sk-stored-custom"));

    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)),
              (QSet<QString>{u"openai"_s, u"custom"_s}));
    ASSERT_TRUE(runWithin(keys.deleteItem(u"quillmar.llm.openai.apiKey"_s)).isSuccess());
    settings.preset = LLMProviderPreset::anthropic;
    settings.save(f.defaults, *f.services->notifier);
    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)), QSet<QString>{});
    EXPECT_FALSE(runWithin(keys.contains(u"quillmar.llm.openai.apiKey"_s)));
}

using NoSessionBusAssistantKeyring = quillmar::tests::NoSessionBusTest;

TEST_F(NoSessionBusAssistantKeyring, NothingIsStoredAndNoRequestGoesOut)
{
    testing::ScriptedModelServer server;
    server.start();
    Fixture f;
    EXPECT_FALSE(runWithin(f.services->keys->save(u"sk-x"_s, u"quillmar.llm.custom.apiKey"_s)).isSuccess());
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::custom;
    settings.baseURL = server.url(u"/v1"_s).toString();
    settings.modelId = u"scripted-model"_s;
    EXPECT_EQ(runWithin(runConnectionTest(settings, QString(), f.services)),
              (ConnectionTestOutcome{u"Add an API key first."_s, true}));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)), QSet<QString>{});
}

} // namespace
} // namespace quillmar::settingsviews::keyringtests
