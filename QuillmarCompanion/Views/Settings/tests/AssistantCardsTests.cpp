// The cards of this computer's assistant offscreen, with a key store of the test's own that can
// refuse or lose a write and a hub that records the vision pin's steps: the connection test and
// Load models against scripted providers on loopback, the key blocks, the voice menus, the vision
// pin, the catalogue browser, the hand-off of the catalogue's model lists, and the two cards
// reading each other's writes.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/ModelsSettingsCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/LLMModelCatalog.h"

#include "models/Catalog/ModelCatalog.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/UserDefaults.h"

#include "VisibleChild.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::assistanttests {
namespace {

using namespace Qt::StringLiterals;
using llm::LLMProviderPreset;
using llm::LLMProviderSettings;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using KeychainStatus = llm::KeychainService::KeychainStatus;

// Keys in a map; a write may be refused (the old key stays) or lost (reported stored, then gone).
class MemoryKeyStore final : public AssistantKeyStore {
public:
    QCoro::Task<std::optional<QString>> read(QString account) override
    {
        co_return keys.contains(account) ? std::optional(keys.value(account)) : std::nullopt;
    }
    QCoro::Task<bool> contains(QString account) override
    {
        looked.append(account);
        if (lookupTime.count() > 0)
            co_await QCoro::sleepFor(lookupTime);
        co_return keys.contains(account);
    }
    QCoro::Task<KeychainStatus> save(QString key, QString account) override
    {
        writes.append(account);
        if (refuse)
            co_return KeychainStatus::failure(keychain::KeychainCode::accessDenied, u"The keyring is locked"_s);
        if (!loseWrites)
            keys.insert(account, key);
        co_return KeychainStatus::success();
    }
    QCoro::Task<KeychainStatus> deleteItem(QString account) override
    {
        keys.remove(account);
        co_return KeychainStatus::success();
    }

    QMap<QString, QString> keys;
    QStringList writes;
    QStringList looked;
    // How long a presence lookup takes, as the keyring's do.
    std::chrono::milliseconds lookupTime{0};
    bool refuse = false;
    bool loseWrites = false;
};

// The vision pin as the runtime would hold it, each step recorded with what was stored then.
class PinHub final : public SettingsHub {
public:
    explicit PinHub(UserDefaults& defaults) : m_defaults(defaults) {}
    QString statusText() const override { return {}; }
    std::optional<quint16> listeningPort() const override { return std::nullopt; }
    int connectedDeviceCount() const override { return 0; }
    int workerCount() const override { return 0; }
    int pendingApprovalCount() const override { return 0; }
    QString schedulerStatusText() const override { return {}; }
    std::optional<QString> ingestEndpoint() const override { return std::nullopt; }
    std::optional<QString> statusMessage() const override { return std::nullopt; }
    void setStatusMessage(QString) override {}
    int pairedDeviceCount() const override { return 0; }
    QList<PairedDeviceRow> pairedDevices() const override { return {}; }
    std::optional<QString> pairingPayloadJSON() const override { return std::nullopt; }
    std::optional<QString> pairingPayloadURL() const override { return std::nullopt; }
    QCoro::Task<void> startPairing() override { co_return; }
    QCoro::Task<void> unpair(DeviceID) override { co_return; }
    bool hasStopQUICListener() const override { return false; }
    QCoro::Task<void> stopQUICListener() override { co_return; }
    QString relayURLString() const override { return {}; }
    void setRelayURLString(QString) override {}
    QCoro::Task<relay::RelayHealth::Result> checkRelay(QString) override { co_return relay::RelayHealth::Result::ok(); }
    QCoro::Task<std::optional<runtime::CatalogSnapshot>> catalogSnapshot() override { co_return std::nullopt; }
    QCoro::Task<std::optional<runtime::CatalogSnapshot>> refreshCatalog() override { co_return std::nullopt; }
    QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> catalogProviderModels() override { co_return {}; }
    QCoro::Task<QList<ModelInfo>> freshModels() override
    {
        ++loads;
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(catalogModels);
    }
    std::optional<RoutePick> visionPin() const override { return pin; }
    QCoro::Task<void> publishVisionPin(std::optional<RoutePick> next) override
    {
        steps.append(u"set with stored "_s +
                     (m_defaults.contains(u"companion.visionPin"_s) ? u"pin"_s : u"none"_s));
        pin = std::move(next);
        Q_EMIT visionPinChanged();
        steps.append(u"broadcast "_s + (pin ? pin->provider + u'/' + pin->model : u"none"_s));
        co_return;
    }
    QCoro::Task<std::optional<eventstore::EventStore::StorageCounts>> storageCounts() override { co_return std::nullopt; }
    QCoro::Task<void> clearApprovalDecisions() override { co_return; }
    qint64 tagLogBytes() const override { return 0; }
    void clearTagLogs() override {}
    QCoro::Task<void> clearEventHistory() override { co_return; }
    QCoro::Task<void> clearAllData() override { co_return; }
    bool terminalServerAvailable() const override { return false; }
    QCoro::Task<void> setRelayWorkers(bool) override { co_return; }
    QList<runtime::CloudBoxRow> workerCloudBoxes() const override { return {}; }
    QCoro::Task<void> sealCloudBoxNow(QString) override { co_return; }
    QCoro::Task<void> reopenCloudBoxDoor(QString) override { co_return; }
    QCoro::Task<QSet<QString>> storedKeyNames() override { co_return {}; }
    QCoro::Task<QSet<QString>> shellKeyNames(QStringList) override { co_return {}; }
    QCoro::Task<QSet<QString>> storedNames(QStringList) override { co_return {}; }
    QCoro::Task<runtime::VaultWrite> storeAgentKey(QString, AgentCredential) override { co_return runtime::VaultWrite{}; }
    QCoro::Task<void> removeAgentKey(AgentCredential) override { co_return; }
    QCoro::Task<runtime::VaultWrite> storeToken(QString, QString) override { co_return runtime::VaultWrite{}; }
    QCoro::Task<void> removeToken(QString) override { co_return; }
    void openInTerminal(QString, QString) override {}

    std::optional<RoutePick> pin;
    QStringList steps;
    QList<ModelInfo> catalogModels;
    int loads = 0;

private:
    UserDefaults& m_defaults;
};

struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<AssistantServices> services = [this] {
        auto made = std::make_shared<AssistantServices>();
        made->catalog = std::make_shared<llm::LLMModelCatalog>();
        made->notifier = std::make_shared<llm::LLMProviderSettingsNotifier>();
        made->keys = keys;
        return made;
    }();
    std::shared_ptr<PinHub> hub = std::make_shared<PinHub>(defaults);

    void store(LLMProviderPreset preset, const QString& baseURL = {}, const QString& model = {})
    {
        LLMProviderSettings settings;
        settings.preset = preset;
        settings.baseURL = baseURL;
        settings.modelId = model;
        settings.save(defaults, *services->notifier);
    }

    std::unique_ptr<VoiceAISettingsCard> voice()
    {
        auto card = std::make_unique<VoiceAISettingsCard>(services, defaults);
        card->resize(640, 1200);
        card->show();
        EXPECT_TRUE(waitUntil([&] { return !card->isBusy(); }));
        return card;
    }
    std::unique_ptr<ModelsSettingsCard> models()
    {
        auto card = std::make_unique<ModelsSettingsCard>(hub, services, defaults);
        card->resize(640, 1600);
        card->show();
        EXPECT_TRUE(waitUntil([&] { return !card->isBusy(); }));
        return card;
    }
};

template <typename T = QWidget>
T* find(QWidget* root, const QString& path)
{
    QApplication::processEvents();
    return testsupport::visibleAt<T>(root, path);
}

QString shownText(QWidget* root, const QString& path)
{
    auto* label = find<QLabel>(root, path);
    return label ? label->text() : u"(no "_s + path + u')';
}

testing::ModelRule rule(const QString& text, std::optional<testing::ModelFault> fault = std::nullopt)
{
    testing::ModelRule made;
    made.times = 1;
    made.text = text;
    made.fault = std::move(fault);
    return made;
}

// "checked", "unchecked" or "none": the check symbol of a catalogue row (ids hold '/').
QString rowCheck(QWidget* card, const QString& id)
{
    QApplication::processEvents();
    for (QWidget* row : card->findChildren<QWidget*>(u"row."_s + id))
        if (row->isVisibleTo(card)) {
            if (row->findChild<QWidget*>(u"checked"_s))
                return u"checked"_s;
            return row->findChild<QWidget*>(u"unchecked"_s) ? u"unchecked"_s : u"none"_s;
        }
    return u"(no row)"_s;
}

QStringList labelsOf(const QList<llm::LLMModelOption>& options)
{
    QStringList labels;
    for (const llm::LLMModelOption& option : options)
        labels.append(option.label);
    return labels;
}

// ---------------------------------------------------------------------------------------
// The connection test

TEST(ConnectionTest, AnswersInTheOrderOfItsChecksAndWordsTheProvidersReply)
{
    testing::ScriptedModelServer server;
    server.start();
    server.addRule(rule(u"ok"_s));
    Fixture f;
    f.keys->keys.insert(u"quillmar.llm.custom.apiKey"_s, u"sk-stored"_s);
    const QString root = server.url(u"/v1"_s).toString();

    const auto settings = [](LLMProviderPreset preset, QString baseURL, QString model) {
        LLMProviderSettings made;
        made.preset = preset;
        made.baseURL = std::move(baseURL);
        made.modelId = std::move(model);
        return made;
    };
    const struct {
        LLMProviderSettings settings;
        QString draft;
        QString stored;
        ConnectionTestOutcome expected;
    } cases[] = {
        {settings(LLMProviderPreset::thisMac, {}, u"m"_s), u"typed"_s, {}, {u"This provider needs no key."_s, true}},
        {settings(LLMProviderPreset::custom, root, u"m"_s), {}, {}, {u"Add an API key first."_s, true}},
        {settings(LLMProviderPreset::custom, {}, u"m"_s), u"sk-typed"_s, {}, {u"Set a base URL first."_s, true}},
        {settings(LLMProviderPreset::custom, root, {}), u"sk-typed"_s, {}, {u"Choose a model ID first."_s, true}},
        // The typed key wins over the stored one; the stored one stands in for an empty field.
        {settings(LLMProviderPreset::custom, root, u"scripted-model"_s), u"sk-typed"_s, u"sk-stored"_s,
         {u"Connected \u2014 scripted-model replied."_s, false}},
        {settings(LLMProviderPreset::custom, root, u"scripted-model"_s), {}, u"sk-stored"_s,
         {u"Connected \u2014 scripted-model replied."_s, false}},
    };
    for (const auto& c : cases) {
        if (c.stored.isEmpty())
            f.keys->keys.clear();
        else
            f.keys->keys.insert(u"quillmar.llm.custom.apiKey"_s, c.stored);
        EXPECT_EQ(runWithin(runConnectionTest(c.settings, c.draft, f.services)), c.expected) << c.draft.toStdString();
    }
    const QList<testing::RecordedRequest> sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("authorization"), std::optional<QByteArray>("Bearer sk-typed"));
    EXPECT_EQ(sent[1].header("authorization"), std::optional<QByteArray>("Bearer sk-stored"));
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"scripted-model"_s);
    EXPECT_EQ(body.value(u"messages"_s).toArray().at(0).toObject().value(u"content"_s).toString(),
              u"Reply with the single word: ok"_s);
}

TEST(ConnectionTest, AnthropicWithNoModelAsksItsFastModelAndAnEmptyReplyStillConnects)
{
    testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(QString());
    Fixture f;
    f.services->baseURL = [&](const LLMProviderSettings&) { return server.url(u"/v1"_s).toString(); };
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::anthropic;
    EXPECT_EQ(runWithin(runConnectionTest(settings, u"sk-ant-typed"_s, f.services)),
              (ConnectionTestOutcome{u"Connected (claude-haiku-4-5)."_s, false}));
    const QList<testing::RecordedRequest> sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent[0].body).object().value(u"model"_s).toString(), u"claude-haiku-4-5"_s);
}

TEST(ConnectionTest, ProviderFaultsAndUnsafeAddressesAreOnePlainFailureLine)
{
    testing::ScriptedModelServer server;
    server.start();
    server.addRule(rule({}, testing::ModelFault::httpStatus(401, {{u"error"_s, u"bad key\n\u0007here"_s}})));
    server.addRule(rule({}, testing::ModelFault::httpStatus(500, {{u"error"_s, u"boom"_s}})));
    server.addRule(rule(u"a long enough answer to cut"_s, testing::ModelFault::cut()));
    Fixture f;
    LLMProviderSettings settings;
    settings.preset = LLMProviderPreset::custom;
    settings.modelId = u"m"_s;
    settings.baseURL = server.url(u"/v1"_s).toString();

    const ConnectionTestOutcome refused = runWithin(runConnectionTest(settings, u"sk-x"_s, f.services));
    EXPECT_TRUE(refused.failed);
    EXPECT_TRUE(refused.text.startsWith(u"m: Provider error (401)"_s)) << refused.text.toStdString();
    EXPECT_FALSE(refused.text.contains(u'\n') || refused.text.contains(QChar(7))) << refused.text.toStdString();
    const ConnectionTestOutcome failed = runWithin(runConnectionTest(settings, u"sk-x"_s, f.services));
    EXPECT_TRUE(failed.text.startsWith(u"m: Provider error (500)"_s)) << failed.text.toStdString();
    const ConnectionTestOutcome cut = runWithin(runConnectionTest(settings, u"sk-x"_s, f.services));
    EXPECT_TRUE(cut.failed);
    EXPECT_TRUE(cut.text.startsWith(u"m: "_s)) << cut.text.toStdString();
    EXPECT_FALSE(cut.text.contains(u"sk-x"_s));

    // A key is never sent in the clear off this computer, nor to an address that isn't http(s).
    const qsizetype before = server.requests().size();
    for (const QString& address : {u"http://example.com/v1"_s, u"ftp://x"_s}) {
        settings.baseURL = address;
        const ConnectionTestOutcome outcome = runWithin(runConnectionTest(settings, u"sk-x"_s, f.services));
        EXPECT_TRUE(outcome.failed) << address.toStdString();
        EXPECT_TRUE(outcome.text.startsWith(u"m: "_s)) << outcome.text.toStdString();
        EXPECT_FALSE(outcome.text.contains(u"sk-x"_s)) << outcome.text.toStdString();
    }
    EXPECT_EQ(server.requests().size(), before);
}

// ---------------------------------------------------------------------------------------
// The chat and voice card

TEST(VoiceAISettingsCard, TheOnDevicePresetShowsItsReadinessAndNoKeyOrModelFields)
{
    Fixture f;
    auto card = f.voice();
    EXPECT_EQ(card->settings(), LLMProviderSettings::defaults());
    EXPECT_NE(find(card.get(), u"voice.onDevice/readiness"_s), nullptr);
    EXPECT_EQ(shownText(card.get(), u"voice.onDevice/readiness/text"_s),
              u"No on-device model is set up on this computer."_s);
    EXPECT_EQ(find(card.get(), u"voice.key"_s), nullptr);
    EXPECT_EQ(find(card.get(), u"voice.model"_s), nullptr);
    auto* picker = find<QComboBox>(card.get(), u"voice.provider/picker"_s);
    ASSERT_NE(picker, nullptr);
    QStringList labels;
    for (int index = 0; index < picker->count(); ++index)
        labels.append(picker->itemText(index));
    EXPECT_EQ(labels, (QStringList{u"On-device (local model server)"_s, u"Anthropic (Claude)"_s, u"OpenAI"_s,
                                   u"Google Gemini"_s, u"OpenRouter (400+ models)"_s, u"Custom (OpenAI-compatible)"_s,
                                   u"This computer (local)"_s}));
}

TEST(VoiceAISettingsCard, SaveKeyStoresAsTypedAndSaysWhatTheKeyringDid)
{
    Fixture f;
    f.store(LLMProviderPreset::openai);
    auto card = f.voice();
    auto* field = find<QLineEdit>(card.get(), u"voice.key/field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), u"sk-\u2026"_s);

    // No key saved yet for a provider that needs one: the card says the safety review is off.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(shownText(card.get(), u"voice.key/review/reviewOff/text"_s),
              u"Safety review off: with no key saved, the commands your agents ask to run reach you unchecked."_s);

    field->setText(u" sk-new "_s);
    card->saveKey();
    ASSERT_TRUE(waitUntil([&] { return card->keyNotice().has_value(); }));
    EXPECT_EQ(find(card.get(), u"voice.key/review/reviewOff"_s), nullptr);
    EXPECT_EQ(f.keys->keys.value(u"quillmar.llm.openai.apiKey"_s), u" sk-new "_s);
    EXPECT_EQ(card->apiKeyDraft(), QString());
    EXPECT_EQ(shownText(card.get(), u"voice.key/saved/text"_s), u"Key saved on this computer."_s);
    EXPECT_EQ(field->placeholderText(), u"Key saved \u2014 enter a new one to replace"_s);
    EXPECT_NE(find(card.get(), u"voice.key/remove"_s), nullptr);

    // A refused write keeps the old key and the draft, and names the keyring's reason only.
    f.keys->refuse = true;
    field->setText(u"sk-refused"_s);
    card->saveKey();
    ASSERT_TRUE(waitUntil([&] { return !card->keyNotice()->saved; }));
    EXPECT_EQ(card->keyNotice()->text, u"Couldn't save the key: The keyring is locked"_s);
    EXPECT_EQ(f.keys->keys.value(u"quillmar.llm.openai.apiKey"_s), u" sk-new "_s);
    EXPECT_EQ(card->apiKeyDraft(), u"sk-refused"_s);

    // A write the keyring reports done and then doesn't hold.
    f.keys->refuse = false;
    f.keys->loseWrites = true;
    f.keys->keys.clear();
    card->refreshKeyPresence();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !card->hasStoredKey(); }));
    card->saveKey();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(card->keyNotice()->text, u"The keyring accepted the key but doesn't report it back. Try again."_s);
    EXPECT_EQ(card->apiKeyDraft(), u"sk-refused"_s);

    // Remove clears the notice and the draft.
    f.keys->loseWrites = false;
    f.keys->keys.insert(u"quillmar.llm.openai.apiKey"_s, u"sk-old"_s);
    card->removeKey();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !card->keyNotice(); }));
    EXPECT_FALSE(card->hasStoredKey());
    EXPECT_EQ(f.keys->keys, (QMap<QString, QString>{}));
    EXPECT_EQ(find(card.get(), u"voice.key/remove"_s), nullptr);
    EXPECT_EQ(field->placeholderText(), u"sk-\u2026"_s);
}

TEST(VoiceAISettingsCard, ThisComputerTakesNoKeyAndAProviderChangeResetsTheCardsState)
{
    Fixture f;
    f.store(LLMProviderPreset::custom, u"https://models.example/v1"_s, u"kept-model"_s);
    f.keys->keys.insert(u"quillmar.llm.custom.apiKey"_s, u"sk-custom"_s);
    auto card = f.voice();
    EXPECT_TRUE(card->hasStoredKey());
    card->selectPreset(LLMProviderPreset::thisMac);
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_FALSE(card->hasStoredKey());
    EXPECT_EQ(card->settings().baseURL, QString());
    EXPECT_EQ(card->settings().modelId, u"kept-model"_s);
    EXPECT_EQ(LLMProviderSettings::load(f.defaults).preset, LLMProviderPreset::thisMac);
    auto* field = find<QLineEdit>(card.get(), u"voice.key/field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), u"No key needed"_s);
    field->setText(u"anything"_s);
    card->saveKey();
    ASSERT_TRUE(waitUntil([&] { return card->keyNotice().has_value(); }));
    EXPECT_EQ(card->keyNotice()->text, u"This computer (local) takes no key."_s);
    EXPECT_EQ(f.keys->writes, QStringList{});
    card->testConnection();
    ASSERT_TRUE(waitUntil([&] { return card->test().kind == VoiceAISettingsCard::ConnectionTestState::Kind::failure; }));
    EXPECT_EQ(shownText(card.get(), u"voice.key/failure/text"_s), u"This provider needs no key."_s);

    // Back on custom the stored base URL is gone and the field starts empty.
    card->selectPreset(LLMProviderPreset::custom);
    EXPECT_EQ(card->test().kind, VoiceAISettingsCard::ConnectionTestState::Kind::idle);
    EXPECT_EQ(card->apiKeyDraft(), QString());
    EXPECT_FALSE(card->keyNotice());
    auto* baseURL = find<QLineEdit>(card.get(), u"voice.key/baseURL"_s);
    ASSERT_NE(baseURL, nullptr);
    EXPECT_EQ(baseURL->text(), QString());
}

TEST(VoiceAISettingsCard, LoadModelsCountsTheListAndDropsALateOneForAnotherProvider)
{
    testing::ScriptedHttpServer server;
    server.start();
    const auto list = [](int count) {
        QJsonArray data;
        for (int index = 0; index < count; ++index)
            data.append(QJsonObject{{u"id"_s, QString(u"model-"_s + QString::number(index))}});
        return testing::ScriptedReply::json(200, {{u"data"_s, data}});
    };
    // The first answer comes late, in two pieces.
    testing::ScriptedReply slow = testing::ScriptedReply::text(200, {});
    slow.kind = testing::ScriptedReply::Kind::pieces;
    const QByteArray one = QJsonDocument(QJsonObject{{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"solo"_s}}}}})
                               .toJson(QJsonDocument::Compact);
    slow.headers = {{"content-type", "application/json"}};
    slow.pieces = {{one.left(5), std::chrono::milliseconds(0)}, {one.mid(5), std::chrono::milliseconds(600)}};
    server.script("GET", "/v1/models", slow);
    server.script("GET", "/v1/models", list(3));
    Fixture f;
    f.store(LLMProviderPreset::custom, server.url(u"/v1"_s).toString());
    f.keys->keys.insert(u"quillmar.llm.custom.apiKey"_s, u"sk-stored"_s);
    auto card = f.voice();
    EXPECT_EQ(find(card.get(), u"voice.model/modelMenu"_s), nullptr);

    // Switched away while the list is on its way: the line goes at once and the list is dropped.
    card->loadModels();
    ASSERT_TRUE(server.waitForRequests(1));
    card->selectPreset(LLMProviderPreset::openai);
    EXPECT_EQ(card->modelLoad().kind, VoiceAISettingsCard::ModelLoadState::Kind::idle);
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(card->loadedModels(), QList<llm::LLMModelOption>{});
    EXPECT_EQ(card->modelMenuTitle(), u"Suggestions"_s);

    // The typed key goes with the list request; a singular line for one model.
    card->selectPreset(LLMProviderPreset::custom);
    auto* baseURL = find<QLineEdit>(card.get(), u"voice.key/baseURL"_s);
    ASSERT_NE(baseURL, nullptr);
    baseURL->setText(server.url(u"/v1"_s).toString());
    Q_EMIT baseURL->textEdited(baseURL->text());
    find<QLineEdit>(card.get(), u"voice.key/field"_s)->setText(u"sk-typed"_s);
    card->loadModels();
    ASSERT_TRUE(waitUntil([&] { return card->modelLoad().kind == VoiceAISettingsCard::ModelLoadState::Kind::loaded; }));
    EXPECT_EQ(card->modelStatusText(), u"3 models from Custom (OpenAI-compatible)."_s);
    EXPECT_EQ(card->modelMenuTitle(), u"Models"_s);
    EXPECT_EQ(server.requests().last().header("authorization"), std::optional<QByteArray>("Bearer sk-typed"));

    // Choosing from the menu writes the record at once.
    auto* menu = find<QPushButton>(card.get(), u"voice.model/modelMenu"_s);
    ASSERT_NE(menu, nullptr);
    Q_EMIT menu->menu()->aboutToShow();
    ASSERT_EQ(menu->menu()->actions().size(), 3);
    menu->menu()->actions().at(1)->trigger();
    EXPECT_EQ(LLMProviderSettings::load(f.defaults).modelId, u"model-1"_s);
    EXPECT_EQ(find<QLineEdit>(card.get(), u"voice.model/modelId"_s)->text(), u"model-1"_s);
}

TEST(VoiceAISettingsCard, ALateListForTheProviderChosenAgainApplies)
{
    testing::ScriptedHttpServer server;
    server.start();
    testing::ScriptedReply slow = testing::ScriptedReply::text(200, {});
    slow.kind = testing::ScriptedReply::Kind::pieces;
    const QByteArray one = QJsonDocument(QJsonObject{{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"solo"_s}}}}})
                               .toJson(QJsonDocument::Compact);
    slow.headers = {{"content-type", "application/json"}};
    slow.pieces = {{one.left(5), std::chrono::milliseconds(0)}, {one.mid(5), std::chrono::milliseconds(600)}};
    server.script("GET", "/v1/models", slow);
    Fixture f;
    f.services->baseURL = [&](const LLMProviderSettings&) { return server.url(u"/v1"_s).toString(); };
    f.store(LLMProviderPreset::openai);
    f.keys->keys.insert(u"quillmar.llm.openai.apiKey"_s, u"sk-openai"_s);
    auto card = f.voice();
    card->loadModels();
    ASSERT_TRUE(server.waitForRequests(1));
    card->selectPreset(LLMProviderPreset::gemini);
    card->selectPreset(LLMProviderPreset::openai);
    ASSERT_TRUE(waitUntil([&] { return card->modelLoad().kind == VoiceAISettingsCard::ModelLoadState::Kind::loaded; }));
    EXPECT_EQ(card->modelStatusText(), u"1 model from OpenAI."_s);
    EXPECT_EQ(labelsOf(card->modelOptions()), QStringList{u"solo"_s});
}

TEST(VoiceAISettingsCard, ListFaultsAndBadListsEndInOneCautionLineAndKeepTheLoadedList)
{
    testing::ScriptedHttpServer server;
    server.start();
    QJsonArray many;
    for (int index = 0; index < 5000; ++index)
        many.append(QJsonObject{{u"id"_s, QString(u"m"_s + QString::number(index))}});
    server.script("GET", "/v1/models", testing::ScriptedReply::json(200, {{u"data"_s, many}}));
    server.script("GET", "/v1/models", testing::ScriptedReply::json(401, {{u"error"_s, u"invalid key"_s}}));
    server.script("GET", "/v1/models", testing::ScriptedReply::json(500, {{u"error"_s, u"down"_s}}));
    server.script("GET", "/v1/models", testing::ScriptedReply::cut(200, R"({"data":[{"id":"a"},{"id":"b"}]})", 9));
    server.script("GET", "/v1/models", testing::ScriptedReply::text(200, "not json"));
    server.script("GET", "/v1/models", testing::ScriptedReply::json(200, {{u"object"_s, u"list"_s}}));
    Fixture f;
    f.store(LLMProviderPreset::custom, server.url(u"/v1"_s).toString());
    f.keys->keys.insert(u"quillmar.llm.custom.apiKey"_s, u"sk-stored"_s);
    auto card = f.voice();
    const auto load = [&] {
        card->loadModels();
        EXPECT_TRUE(waitUntil([&] { return card->modelLoad().kind != VoiceAISettingsCard::ModelLoadState::Kind::loading; }));
        return card->modelLoad();
    };
    EXPECT_EQ(load().count, 5000);
    EXPECT_EQ(card->modelStatusText(), u"5000 models from Custom (OpenAI-compatible)."_s);
    const QString lead = u"Couldn't load models \u2014 "_s;
    for (const QString& expected : QStringList{lead + u"Provider error (401)"_s, lead + u"Provider error (500)"_s, lead,
                                    lead + u"Could not read the model response: the provider listed no chat models."_s,
                                    lead + u"Could not read the model response: the provider listed no chat models."_s}) {
        const VoiceAISettingsCard::ModelLoadState state = load();
        EXPECT_EQ(state.kind, VoiceAISettingsCard::ModelLoadState::Kind::failure);
        EXPECT_TRUE(state.text.startsWith(expected)) << state.text.toStdString();
        EXPECT_EQ(card->loadedModels().size(), 5000);
        EXPECT_EQ(card->modelMenuTitle(), u"Models"_s);
        EXPECT_TRUE(shownText(card.get(), u"voice.model/status/failure/text"_s).startsWith(lead));
    }
    // Without a key nothing is asked.
    f.keys->keys.clear();
    const qsizetype asked = server.requests().size();
    EXPECT_EQ(load().text, lead + u"Add an API key in Settings \u2192 Voice & AI to use this provider."_s);
    EXPECT_EQ(server.requests().size(), asked);
}

TEST(VoiceAISettingsCard, ShowsNoControlForAVoiceSettingNothingReadsAndKeepsTheStoredValues)
{
    Fixture f;
    f.store(LLMProviderPreset::openai);
    f.defaults.setString(VoiceKeys::resolverLevel, u"cloud"_s);
    f.defaults.setString(VoiceKeys::ttsEngine, u"elevenlabs"_s);
    f.defaults.setString(VoiceKeys::voiceId, u"voice-7"_s);
    LLMProviderSettings stored = LLMProviderSettings::load(f.defaults);
    stored.voiceModelId = u"gpt-5.4-mini"_s;
    stored.save(f.defaults, *f.services->notifier);
    auto card = f.voice();
    // The voice model, the resolver level, the spoken replies and the voice ID have no control.
    for (const QString& path : {u"voice.model/voiceModel"_s, u"voice.resolver"_s, u"voice.speech/segments"_s,
                                u"voice.speech/systemVoice"_s, u"voice.speech/eleven/voiceId"_s})
        EXPECT_EQ(find(card.get(), path), nullptr) << path.toStdString();
    for (const QString& text : {u"Voice model"_s, u"Voice resolver level"_s, u"Spoken replies"_s, u"Voice ID"_s}) {
        for (const QLabel* label : card->findChildren<QLabel*>())
            EXPECT_NE(label->text(), text);
    }

    // The ElevenLabs key, which transcription reads, is kept whatever the stored engine.
    auto* elevenKey = find<QLineEdit>(card.get(), u"voice.speech/eleven/field"_s);
    ASSERT_NE(elevenKey, nullptr);
    elevenKey->setText(u"  "_s);
    card->saveElevenKey();
    ASSERT_TRUE(waitUntil([&] { return card->hasElevenKey(); }));
    EXPECT_EQ(f.keys->keys.value(u"quillmar.tts.elevenlabs.apiKey"_s), u"  "_s);
    EXPECT_EQ(elevenKey->text(), QString());
    EXPECT_EQ(elevenKey->placeholderText(), u"Key saved \u2014 enter a new one to replace"_s);
    card->removeElevenKey();
    ASSERT_TRUE(waitUntil([&] { return !card->hasElevenKey(); }));

    // A save of the provider record leaves the stored voice values as they were.
    card->chooseModel(u"gpt-5.5"_s);
    EXPECT_EQ(LLMProviderSettings::load(f.defaults).voiceModelId, u"gpt-5.4-mini"_s);
    EXPECT_EQ(f.defaults.stringValue(VoiceKeys::resolverLevel), u"cloud"_s);
    EXPECT_EQ(f.defaults.stringValue(VoiceKeys::ttsEngine), u"elevenlabs"_s);
    EXPECT_EQ(f.defaults.stringValue(VoiceKeys::voiceId), u"voice-7"_s);
}

// ---------------------------------------------------------------------------------------
// The catalogue's lists, the browser's texts and the vision pin's words

TEST(CatalogModelSuggestions, MergeOnlyNonEmptyListsInTheirOrder)
{
    llm::LLMModelCatalog catalog;
    const QList<ProviderModelSeed> two = {{u"claude-a"_s, u"A"_s}, {u"claude-b"_s, u"B"_s}};
    applyCatalogModelSuggestions({{u"openai"_s, {{u"gpt-x"_s, u"X"_s}}}}, catalog);
    applyCatalogModelSuggestions({}, catalog);
    applyCatalogModelSuggestions({{u"anthropic"_s, two}, {u"openai"_s, {}}, {u"OpenAI"_s, {{u"caps"_s, u"Caps"_s}}}},
                                 catalog);
    applyCatalogModelSuggestions({{u"anthropic"_s, two}}, catalog);
    EXPECT_EQ(labelsOf(catalog.pickerOptions({}, LLMProviderPreset::anthropic)), (QStringList{u"A"_s, u"B"_s}));
    EXPECT_EQ(labelsOf(catalog.pickerOptions({}, LLMProviderPreset::openai)), QStringList{u"X"_s});
    // Filed under a name no preset uses: kept, offered nowhere.
    EXPECT_EQ(catalog.cachedModels(u"OpenAI"_s).size(), 1);
    EXPECT_EQ(labelsOf(catalog.pickerOptions({}, LLMProviderPreset::gemini)).first(), u"Gemini 3.6 Flash"_s);
}

TEST(ModelBrowser, PricesContextsOrderAndOverflowReadAsShown)
{
    const auto priced = [](std::optional<double> prompt, std::optional<double> completion) {
        ModelInfo model;
        model.pricing.prompt = prompt;
        model.pricing.completion = completion;
        return ModelBrowser::priceText(model);
    };
    EXPECT_EQ(priced(0.00000015, 0.0000006), u"$0.15 in \u00b7 $0.60 out / 1M"_s);
    EXPECT_EQ(priced(0.000003, 0.000015), u"$3 in \u00b7 $15 out / 1M"_s);
    EXPECT_TRUE(priced(0.0000025, 0.00001).startsWith(u"$2 in"_s));
    EXPECT_EQ(priced(0, 0), u"Free"_s);
    EXPECT_EQ(priced(std::nullopt, std::nullopt), u"\u2014"_s);
    EXPECT_EQ(priced(0, 0.000001), u"$0.00 in \u00b7 $1 out / 1M"_s);
    EXPECT_EQ(priced(std::nullopt, 0.000001), u"\u2014 in \u00b7 $1 out / 1M"_s);
    for (const auto& [tokens, text] : {std::pair{999, u"999"_s}, {1000, u"1K"_s}, {999'999, u"999K"_s},
                                       {1'000'000, u"1M"_s}, {1'048'576, u"1M"_s}, {131'072, u"131K"_s}})
        EXPECT_EQ(ModelBrowser::contextText(tokens), text);
    EXPECT_EQ(ModelBrowser::overflowText(18, ModelCategory::text), std::nullopt);
    EXPECT_EQ(ModelBrowser::overflowText(25, ModelCategory::text), u"+7 more text models"_s);
    EXPECT_EQ(ModelBrowser::overflowText(20, ModelCategory::router), u"+2 more auto models"_s);

    QList<ModelInfo> models;
    for (const auto& [id, percentile] : {std::pair<QString, std::optional<double>>{u"a"_s, 0.9},
                                         {u"b"_s, std::nullopt}, {u"c"_s, 0.1}, {u"d"_s, 2.0}, {u"e"_s, std::nullopt}}) {
        ModelInfo model;
        model.id = id;
        model.pricePercentile = percentile;
        models.append(model);
    }
    QStringList order;
    for (const ModelInfo& model : ModelBrowser::visibleModels(models, ModelCategory::text))
        order.append(model.id);
    EXPECT_EQ(order, (QStringList{u"c"_s, u"a"_s, u"b"_s, u"d"_s, u"e"_s}));
    models.append(ModelCatalog::routers().first());
    EXPECT_EQ(ModelBrowser::presentCategories(models), (QList<ModelCategory>{ModelCategory::router, ModelCategory::text}));
}

TEST(VisionPinText, TheCaptionFollowsThePinAndTheUsableProviders)
{
    const RoutePick custom{u"openai"_s, u"gpt-5-mini"_s, {}, {}, {}, {}};
    const RoutePick onDevice{u"onDevice"_s, u"local"_s, {}, {}, {}, {}};
    const struct {
        std::optional<RoutePick> pin;
        QSet<QString> usable;
        QString expected;
    } cases[] = {
        {std::nullopt, {}, u"Auto. Add an Anthropic, OpenAI or Gemini key (or a custom endpoint) before any job can "
                           u"look at pixels."_s},
        {std::nullopt, {u"openai"_s, u"anthropic"_s},
         u"Auto: the catalog route picks among the providers with a key here (anthropic, openai)."_s},
        {custom, {u"openai"_s}, u"Every job that looks at pixels (invoice capture, panel review, imagery to assets) "
                                u"uses OpenAI \u00b7 gpt-5-mini. Set here or on your phone."_s},
        {custom, {}, u"Pinned to OpenAI \u00b7 gpt-5-mini, but this computer has no OpenAI key, so the route decides "
                     u"until one is added."_s},
        {onDevice, {u"onDevice"_s, u"openai"_s}, u"Every job that looks at pixels (invoice capture, panel review, "
                                                 u"imagery to assets) uses onDevice \u00b7 local. Set here or on your "
                                                 u"phone."_s},
        {onDevice, {}, u"Pinned to onDevice \u00b7 local, but this computer has no onDevice key, so the route decides "
                       u"until one is added."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisionPinText::explanation(c.pin, c.usable), c.expected);
}

// ---------------------------------------------------------------------------------------
// The models card

TEST(ModelsSettingsCard, TheVisionPinIsStoredSetAndBroadcastInThatOrder)
{
    Fixture f;
    f.defaults.setString(u"companion.visionPin"_s, u"{not json"_s);
    f.keys->keys.insert(u"quillmar.llm.gemini.apiKey"_s, u"AIza-x"_s);
    auto card = f.models();
    EXPECT_EQ(card->visionSelection(), u"auto"_s);
    EXPECT_EQ(card->usableVisionProviders(), QSet<QString>{u"gemini"_s});
    const QList<RoutePick> candidates = ModelsSettingsCard::visionCandidates();
    ASSERT_FALSE(candidates.isEmpty());
    QSet<QString> seen;
    for (const RoutePick& candidate : candidates) {
        EXPECT_FALSE(seen.contains(VisionPinText::key(candidate))) << VisionPinText::key(candidate).toStdString();
        seen.insert(VisionPinText::key(candidate));
    }

    // "Custom…" from Auto changes nothing.
    card->selectVision(u"custom"_s);
    EXPECT_EQ(f.hub->steps, QStringList{});
    EXPECT_EQ(find(card.get(), u"models.vision/custom"_s), nullptr);

    // A candidate is stored whole, then set, then told to the phones.
    const RoutePick first = candidates.first();
    card->selectVision(VisionPinText::key(first));
    ASSERT_TRUE(waitUntil([&] { return f.hub->steps.size() == 2; }));
    EXPECT_EQ(f.hub->steps, (QStringList{u"set with stored pin"_s, u"broadcast "_s + VisionPinText::key(first)}));
    EXPECT_EQ(VisionModelPin::load(f.defaults), first);
    EXPECT_EQ(card->visionSelection(), VisionPinText::key(first));

    // A pin from the phone outside the list shows the editor with its fields when shown again.
    f.hub->pin = RoutePick{u"anthropic"_s, u"claude-eyes"_s, {}, {}, {}, {}};
    Q_EMIT f.hub->visionPinChanged();
    EXPECT_EQ(card->visionSelection(), u"custom"_s);
    EXPECT_NE(find(card.get(), u"models.vision/custom"_s), nullptr);
    card->hide();
    card->show();
    EXPECT_EQ(find<QLineEdit>(card.get(), u"models.vision/custom/model"_s)->text(), u"claude-eyes"_s);

    // "Use" trims spaces and tabs and stores only the provider and the model.
    f.hub->steps.clear();
    card->setVisionCustom(u"openai"_s, u" \tgpt-5-mini  "_s);
    card->useCustomVisionModel();
    ASSERT_TRUE(waitUntil([&] { return f.hub->steps.size() == 2; }));
    const QJsonObject stored = QJsonDocument::fromJson(f.defaults.data(u"companion.visionPin"_s)).object();
    EXPECT_EQ(stored, (QJsonObject{{u"provider"_s, u"openai"_s}, {u"model"_s, u"gpt-5-mini"_s}}));
    EXPECT_EQ(shownText(card.get(), u"models.vision/caption/text"_s),
              u"Pinned to OpenAI \u00b7 gpt-5-mini, but this computer has no OpenAI key, so the route decides until "
              u"one is added."_s);

    // Auto removes the stored pin and tells the phones there is none.
    f.hub->steps.clear();
    card->selectVision(u"auto"_s);
    ASSERT_TRUE(waitUntil([&] { return f.hub->steps.size() == 2; }));
    EXPECT_EQ(f.hub->steps, (QStringList{u"set with stored none"_s, u"broadcast none"_s}));
    EXPECT_FALSE(f.defaults.contains(u"companion.visionPin"_s));
}

TEST(ModelsSettingsCard, TheBrowserListsTheCatalogueAndPicksOnlyForOpenRouter)
{
    Fixture f;
    auto card = f.models();
    // No catalogue: the built-in routers stay, without the spinner once loaded.
    EXPECT_TRUE(card->loaded());
    EXPECT_EQ(card->models(), ModelCatalog::routers());
    EXPECT_EQ(shownText(card.get(), u"models.browser/section/header"_s), u"Auto routing"_s);
    EXPECT_EQ(find(card.get(), u"models.browser/section/spinner"_s), nullptr);
    EXPECT_EQ(find(card.get(), u"models.browser/chipScroller"_s), nullptr);
    EXPECT_EQ(find(card.get(), u"models.key"_s), nullptr);
    EXPECT_TRUE(shownText(card.get(), u"subtitle/text"_s).startsWith(u"Which models are available"_s));
    EXPECT_EQ(rowCheck(card.get(), u"openrouter/auto-beta"_s), u"none"_s);

    QList<ModelInfo> catalogue = ModelCatalog::routers();
    for (int index = 0; index < 19; ++index) {
        ModelInfo model;
        model.id = u"text-"_s + QString::number(index);
        model.name = model.id;
        model.provider = u"acme"_s;
        model.category = ModelCategory::text;
        model.contextLength = 128'000;
        catalogue.append(model);
    }
    f.hub->catalogModels = catalogue;
    f.store(LLMProviderPreset::openrouter, {}, u"openrouter/free"_s);
    f.keys->keys.insert(u"quillmar.llm.openrouter.apiKey"_s, u"sk-or-x"_s);
    card = f.models();
    EXPECT_EQ(card->models(), catalogue);
    EXPECT_EQ(card->category(), ModelCategory::router);
    EXPECT_NE(find(card.get(), u"models.browser/chipScroller"_s), nullptr);
    EXPECT_EQ(shownText(card.get(), u"models.key/status/saved/text"_s), u"OpenRouter key saved"_s);
    EXPECT_TRUE(shownText(card.get(), u"subtitle/text"_s).startsWith(u"What's available"_s));
    EXPECT_EQ(rowCheck(card.get(), u"openrouter/free"_s), u"checked"_s);
    card->pick(ModelCatalog::routers().first());
    EXPECT_EQ(LLMProviderSettings::load(f.defaults).modelId, u"openrouter/auto-beta"_s);
    EXPECT_EQ(rowCheck(card.get(), u"openrouter/auto-beta"_s), u"checked"_s);
    EXPECT_EQ(rowCheck(card.get(), u"openrouter/free"_s), u"unchecked"_s);

    card->setCategory(ModelCategory::text);
    EXPECT_EQ(shownText(card.get(), u"models.browser/section/overflow"_s), u"+1 more text models"_s);
    EXPECT_EQ(shownText(card.get(), u"models.browser/section/row.text-0/detail"_s), u"acme \u00b7 128K ctx"_s);

    // The key block: Save stores as typed and empties the field; Remove takes it away.
    auto* field = find<QLineEdit>(card.get(), u"models.key/field"_s);
    ASSERT_NE(field, nullptr);
    field->setText(u" \t"_s);
    EXPECT_FALSE(find(card.get(), u"models.key/save"_s)->isEnabled());
    field->setText(u" sk-or-new"_s);
    card->saveKey();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && field->text().isEmpty(); }));
    EXPECT_EQ(f.keys->keys.value(u"quillmar.llm.openrouter.apiKey"_s), u" sk-or-new"_s);
    EXPECT_EQ(field->placeholderText(), u"Enter a new key to replace"_s);
    card->removeKey();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !card->hasStoredKey(); }));
    EXPECT_EQ(shownText(card.get(), u"models.key/status/needed/text"_s), u"OpenRouter key needed"_s);
    EXPECT_EQ(find(card.get(), u"models.key/remove"_s), nullptr);
}

TEST(AssistantCards, EachCardReadsTheOthersWritesSoNeitherWritesThemBack)
{
    Fixture f;
    f.store(LLMProviderPreset::openrouter, {}, u"openrouter/free"_s);
    auto voice = f.voice();
    auto models = f.models();
    models->pick(ModelCatalog::routers().at(1));
    EXPECT_EQ(voice->settings().modelId, u"openrouter/pareto-code"_s);
    EXPECT_EQ(find<QLineEdit>(voice.get(), u"voice.model/modelId"_s)->text(), u"openrouter/pareto-code"_s);
    // A later edit in the chat card keeps the model the other card picked.
    auto* baseURL = voice->findChild<QLineEdit*>(u"baseURL"_s);
    ASSERT_NE(baseURL, nullptr);
    QTest::keyClicks(baseURL, u"http://127.0.0.1:9/v1"_s);
    const LLMProviderSettings stored = LLMProviderSettings::load(f.defaults);
    EXPECT_EQ(stored.modelId, u"openrouter/pareto-code"_s);
    EXPECT_EQ(stored.baseURL, u"http://127.0.0.1:9/v1"_s);
    // A provider change in the chat card reaches the models card.
    voice->selectPreset(LLMProviderPreset::anthropic);
    EXPECT_EQ(models->settings().preset, LLMProviderPreset::anthropic);
    EXPECT_EQ(find(models.get(), u"models.key"_s), nullptr);
}

// The chat card saves its record at each keystroke of a typed address: the models card takes
// the record in at once, but reads the keyring at most once more after a reading under way,
// instead of queueing a full round of lookups per keystroke ahead of the user's own.
TEST(AssistantCards, TypingAnAddressAsksTheKeyringOnlyAFewTimes)
{
    Fixture f;
    f.store(LLMProviderPreset::custom);
    auto voice = f.voice();
    auto models = f.models();
    MemoryKeyStore& keys = *f.keys;
    keys.looked.clear();
    keys.lookupTime = std::chrono::milliseconds(30);
    auto* baseURL = find<QLineEdit>(voice.get(), u"baseURL"_s);
    ASSERT_NE(baseURL, nullptr);
    const QString typed = u"http://127.0.0.1:8080/v1"_s;
    QTest::keyClicks(baseURL, typed);
    EXPECT_EQ(LLMProviderSettings::load(f.defaults).baseURL, typed);
    ASSERT_TRUE(waitUntil([&] { return !models->isBusy(); }));
    EXPECT_EQ(models->settings().baseURL, typed);
    const auto openAILookups = keys.looked.count(u"quillmar.llm.openai.apiKey"_s);
    EXPECT_GE(openAILookups, 1);
    EXPECT_LE(openAILookups, 2) << keys.looked.size() << " lookups for " << typed.size() << " keystrokes";
}

} // namespace
} // namespace quillmar::settingsviews::assistanttests
