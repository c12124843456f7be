// The assistant's keys in a real Secret Service (a private one under scripts/with-keyring):
// a stored provider key is what the connection test sends when nothing is typed, the usable
// vision providers follow the stored keys, and with no Secret Service at all nothing counts as
// stored and no request goes out. The key block of the Voice & AI card says in the keyring's
// words why a save failed, with the keyring locked and with no session bus.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/LLMModelCatalog.h"

#include "models/Foundation/UserDefaults.h"

#include "VisibleChild.h"
#include "EventWait.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::keyringtests {
namespace {

using namespace Qt::StringLiterals;
using llm::LLMProviderPreset;
using llm::LLMProviderSettings;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// A member is initialised in the order it stands here, so `folder` has to come before `defaults`,
// whose path is taken from it. Destruction runs the other way, and the settings file is let go
// before its folder is deleted. The key store is a real one, so what it can reach depends on the
// keyring that the test's base class sets up.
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

// Pending events run first, so that a block the card has just queued for showing is there to be
// found. The result is null when nothing visible answers to the path, and callers must check it.
template <typename T = QWidget>
T* find(QWidget* root, const QString& path)
{
    QApplication::processEvents();
    return testsupport::visibleAt<T>(root, path);
}

// Types a key into the Voice & AI card and saves it; the notice the card then shows, and its
// picture where QUILLMAR_PROBE_SCREENSHOTS names a folder.
QString refusedSave(Fixture& f, const QString& picture)
{
    // The preset is saved before the card is built, because the card is handed the same defaults
    // and is expected to offer a key field from the start.
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::openai;
    settings.save(f.defaults, *f.services->notifier);
    VoiceAISettingsCard card(f.services, f.defaults);
    card.resize(640, 900);
    card.show();
    // Checks in this function are non-fatal: a fatal gtest assertion can't stand in a function
    // that returns a value.
    EXPECT_TRUE(waitUntil([&] { return !card.isBusy(); }));
    auto* field = find<QLineEdit>(&card, u"voice.key/field"_s);
    if (!field)
        return u"(no key field)"_s;
    field->setText(u"sk-typed-while-refused"_s);
    card.saveKey();
    // The save is still under way when saveKey() returns; its refusal arrives later as the notice.
    EXPECT_TRUE(waitUntil([&] { return card.keyNotice().has_value(); }));
    auto* shown = find<QLabel>(&card, u"voice.key/failed/text"_s);
    const QString folder = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!folder.isEmpty())
        card.grab().save(QDir(folder).filePath(picture + u".png"_s));
    // The next comparison falls back to an empty string on both sides, so it would pass with
    // neither label nor notice. This check catches the missing label.
    EXPECT_NE(shown, nullptr) << "the refusal is on the card";
    EXPECT_EQ(shown ? shown->text() : QString(), card.keyNotice() ? card.keyNotice()->text : QString());
    return card.keyNotice() ? card.keyNotice()->text : QString();
}

using AssistantKeyring = quillmar::tests::PrivateKeyringTest;

TEST_F(AssistantKeyring, ALockedKeyringIsSaidInItsOwnWordsOnTheCard)
{
    Fixture f;
    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    const QString shown = refusedSave(f, u"voice-key-locked-keyring"_s);
    // The keyring is unlocked before the wording is judged, so a wrong sentence doesn't leave it
    // locked. An empty string from either control means it worked.
    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_TRUE(shown.startsWith(u"Couldn't save the key: The keyring is locked"_s)) << shown.toStdString();
    // OSStatus and Keychain are macOS terms, which a Linux user should not meet here.
    EXPECT_FALSE(shown.contains(u"OSStatus"_s) || shown.contains(u"Keychain"_s)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"sk-typed"_s));
}

TEST_F(AssistantKeyring, AStoredKeyIsSentWhenNoneIsTypedAndCountsForVision)
{
    testing::ScriptedModelServer server;
    server.start();
    Fixture f;
    AssistantKeyStore& keys = *f.services->keys;
    // The two stored keys differ, so the authorization header checked below shows which account
    // was read.
    ASSERT_TRUE(runWithin(keys.save(u"sk-stored-custom"_s, u"quillmar.llm.custom.apiKey"_s)).isSuccess());
    ASSERT_TRUE(runWithin(keys.save(u"sk-openai"_s, u"quillmar.llm.openai.apiKey"_s)).isSuccess());

    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::custom;
    settings.baseURL = server.url(u"/v1"_s).toString();
    settings.modelId = u"scripted-model"_s;
    settings.save(f.defaults, *f.services->notifier);
    // The empty string stands for the key field with nothing typed in it. The outcome's flag is
    // false here and true when the test is refused for want of a key.
    EXPECT_EQ(runWithin(runConnectionTest(settings, QString(), f.services)),
              (ConnectionTestOutcome{u"Connected \u2014 scripted-model replied."_s, false}));
    const QList<testing::RecordedRequest> sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), std::optional<QByteArray>("Bearer sk-stored-custom"));

    // openai counts although custom is the chosen preset, so a stored key is enough for it.
    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)),
              (QSet<QString>{u"openai"_s, u"custom"_s}));
    ASSERT_TRUE(runWithin(keys.deleteItem(u"quillmar.llm.openai.apiKey"_s)).isSuccess());
    settings.preset = LLMProviderPreset::anthropic;
    settings.save(f.defaults, *f.services->notifier);
    // The custom key is still in the keyring, yet the set is empty. custom counted above while it
    // was the saved preset, and stops counting once anthropic, which has no key, is saved in its
    // place.
    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)), QSet<QString>{});
    EXPECT_FALSE(runWithin(keys.contains(u"quillmar.llm.openai.apiKey"_s)));
}

using NoSessionBusAssistantKeyring = quillmar::tests::NoSessionBusTest;

TEST_F(NoSessionBusAssistantKeyring, NothingIsStoredAndNoRequestGoesOut)
{
    testing::ScriptedModelServer server;
    server.start();
    Fixture f;
    // The failed save comes back as a status, not as an exception, so the test can go on to ask
    // what counts as stored.
    EXPECT_FALSE(runWithin(f.services->keys->save(u"sk-x"_s, u"quillmar.llm.custom.apiKey"_s)).isSuccess());
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::custom;
    settings.baseURL = server.url(u"/v1"_s).toString();
    settings.modelId = u"scripted-model"_s;
    // The settings match those of the stored-key test, so the missing key alone makes the
    // difference. The server is running and would have recorded a request.
    EXPECT_EQ(runWithin(runConnectionTest(settings, QString(), f.services)),
              (ConnectionTestOutcome{u"Add an API key first."_s, true}));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(runWithin(availableVisionProviders(f.services->keys, f.defaults)), QSet<QString>{});
}

TEST_F(NoSessionBusAssistantKeyring, TheCardSaysNoKeyringAnswers)
{
    Fixture f;
    EXPECT_EQ(refusedSave(f, u"voice-key-no-session-bus"_s),
              u"Couldn't save the key: No keyring answers on the session bus: there is no session bus"_s);
}

} // namespace
} // namespace quillmar::settingsviews::keyringtests
