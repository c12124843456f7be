#include "QuillmarLLM/KeychainService.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace quillmar;
using namespace quillmar::llm;
namespace ks = quillmar::llm::KeychainService;
using keychain::KeychainCode;
using keychain::KeychainStatus;

namespace {

std::optional<QString> read(const QString& account) { return QCoro::waitFor(ks::read(account)); }
bool contains(const QString& account) { return QCoro::waitFor(ks::contains(account)); }
KeychainStatus save(const QString& key, const QString& account) { return QCoro::waitFor(ks::save(key, account)); }
KeychainStatus remove(const QString& account) { return QCoro::waitFor(ks::deleteItem(account)); }

const QString kAccount = QStringLiteral("quillmar.llm.anthropic.apiKey");

TEST(KeychainServiceNames, AccountsOfThePresets)
{
    EXPECT_EQ(ks::keyService, QStringLiteral("com.quillmar.apikeys"));
    EXPECT_EQ(ks::Account::elevenLabs, QStringLiteral("quillmar.tts.elevenlabs.apiKey"));
    const struct {
        LLMProviderPreset preset;
        std::optional<QString> account;
    } rows[] = {
        {LLMProviderPreset::onDevice, std::nullopt},
        {LLMProviderPreset::anthropic, QStringLiteral("quillmar.llm.anthropic.apiKey")},
        {LLMProviderPreset::openai, QStringLiteral("quillmar.llm.openai.apiKey")},
        {LLMProviderPreset::gemini, QStringLiteral("quillmar.llm.gemini.apiKey")},
        {LLMProviderPreset::openrouter, QStringLiteral("quillmar.llm.openrouter.apiKey")},
        {LLMProviderPreset::custom, QStringLiteral("quillmar.llm.custom.apiKey")},
        {LLMProviderPreset::thisMac, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ks::llmAccount(row.preset), row.account) << rawValue(row.preset).toStdString();
}

TEST(KeychainServiceNames, ErrorMessagesSayWhatTheKeyringDid)
{
    const struct {
        KeychainCode code;
        QString said;
        QString shown;
    } rows[] = {
        {KeychainCode::otherError, {}, QStringLiteral("The keyring refused")},
        {KeychainCode::accessDenied, QStringLiteral("Cannot create an item in a locked collection"),
         QStringLiteral("The keyring is locked: Cannot create an item in a locked collection")},
        {KeychainCode::noBackendAvailable, QStringLiteral("there is no session bus"),
         QStringLiteral("No keyring answers on the session bus: there is no session bus")},
        {KeychainCode::accessDeniedByUser, {}, QStringLiteral("The keyring's unlock was dismissed")},
        // The Secret Service's message is not said twice when it begins with the headline itself.
        {KeychainCode::accessDenied, QStringLiteral("the keyring is locked"), QStringLiteral("The keyring is locked")},
        {KeychainCode::accessDenied, QStringLiteral("the keyring is locked or does not say whether it is"),
         QStringLiteral("The keyring is locked or does not say whether it is")},
    };
    for (const auto& row : rows) {
        const QString shown = ks::errorMessage(KeychainStatus::failure(row.code, row.said));
        EXPECT_EQ(shown, row.shown);
        EXPECT_FALSE(shown.contains(u"OSStatus") || shown.contains(u"Keychain")) << shown.toStdString();
    }
    EXPECT_EQ(ks::errorMessage(KeychainStatus::success()), QString());
}

using KeychainService = tests::PrivateKeyringTest;

TEST_F(KeychainService, SavedKeysReadBackExactly)
{
    const QList<QString> keys = {
        QStringLiteral("sk-ant-api03-abc"),
        QStringLiteral("  key with spaces  "),
        QStringLiteral("line one\nline two\r\n"),
        QStringLiteral("ключ-鍵-clé-🔑"),
        QStringLiteral("\ufeffstarts with a byte-order mark"),
    };
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        const KeychainStatus status = save(key, kAccount);
        ASSERT_TRUE(status.isSuccess()) << ks::errorMessage(status).toStdString();
        EXPECT_TRUE(contains(kAccount));
        EXPECT_EQ(read(kAccount), key);
    }
}

TEST_F(KeychainService, ASecondKeyReplacesTheFirstAndAccountsStayApart)
{
    const QString openai = *ks::llmAccount(LLMProviderPreset::openai);
    ASSERT_TRUE(save(QStringLiteral("first"), kAccount).isSuccess());
    ASSERT_TRUE(save(QStringLiteral("other"), openai).isSuccess());
    ASSERT_TRUE(save(QStringLiteral("second"), kAccount).isSuccess());
    EXPECT_EQ(read(kAccount), QStringLiteral("second"));
    EXPECT_EQ(read(openai), QStringLiteral("other"));
}

TEST_F(KeychainService, AnEmptyKeyRemovesTheItemAndRemovingNothingSucceeds)
{
    ASSERT_TRUE(save(QStringLiteral("to be removed"), ks::Account::elevenLabs).isSuccess());
    EXPECT_TRUE(save(QString(), ks::Account::elevenLabs).isSuccess());
    EXPECT_FALSE(contains(ks::Account::elevenLabs));
    EXPECT_EQ(read(ks::Account::elevenLabs), std::nullopt);

    EXPECT_TRUE(save(QString(), ks::Account::elevenLabs).isSuccess()) << "nothing stored";
    EXPECT_TRUE(remove(ks::Account::elevenLabs).isSuccess()) << "nothing stored";

    ASSERT_TRUE(save(QStringLiteral("again"), ks::Account::elevenLabs).isSuccess());
    EXPECT_TRUE(remove(ks::Account::elevenLabs).isSuccess());
    EXPECT_FALSE(contains(ks::Account::elevenLabs));
}

TEST_F(KeychainService, StoredBytesThatAreNotUtf8ReadAsNone)
{
    const QString account = QStringLiteral("quillmar.llm.custom.apiKey");
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(ks::keyService, account, QByteArray("\xc3\x28 key", 6))).isSuccess());
    EXPECT_EQ(read(account), std::nullopt);
}

TEST_F(KeychainService, TextWithoutAUtf8FormIsRefusedAndTheOldKeyStays)
{
    ASSERT_TRUE(save(QStringLiteral("kept"), kAccount).isSuccess());
    const QString loneHigh = QStringLiteral("sk-") + QChar(0xd800);
    const QString loneLow = QStringLiteral("sk-") + QChar(0xdc00) + QStringLiteral("abc");
    for (const QString& key : {loneHigh, loneLow}) {
        const KeychainStatus status = save(key, kAccount);
        EXPECT_FALSE(status.isSuccess());
        EXPECT_EQ(ks::errorMessage(status), QStringLiteral("The keyring refused"));
        EXPECT_EQ(read(kAccount), QStringLiteral("kept"));
    }
}

TEST_F(KeychainService, ASaveTheKeyringRefusesLeavesTheOldKey)
{
    ASSERT_TRUE(save(QStringLiteral("old key"), kAccount).isSuccess());
    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());

    const KeychainStatus refused = save(QStringLiteral("new key"), kAccount);
    EXPECT_TRUE(refused.is(KeychainCode::accessDenied)) << refused.code;
    EXPECT_EQ(ks::errorMessage(refused), QStringLiteral("The keyring is locked: Cannot create an item in a locked collection"));
    EXPECT_EQ(read(kAccount), std::nullopt) << "a locked keyring shows nothing";

    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(read(kAccount), QStringLiteral("old key"));
}

using NoSessionBus = tests::NoSessionBusTest;

TEST_F(NoSessionBus, SavingFailsWithASentenceAndTheKeyGoesNowhere)
{
    const QString key = QStringLiteral("sk-or-v1-no-bus-9d2e41");
    const KeychainStatus status = save(key, kAccount);
    EXPECT_FALSE(status.isSuccess());
    const QString message = ks::errorMessage(status);
    EXPECT_FALSE(status.errorText.isEmpty());
    EXPECT_EQ(message, QStringLiteral("No keyring answers on the session bus: there is no session bus"));
    EXPECT_FALSE(message.contains(key));

    EXPECT_EQ(read(kAccount), std::nullopt);
    EXPECT_FALSE(contains(kAccount));
    EXPECT_FALSE(remove(kAccount).isSuccess());
    EXPECT_EQ(tests::filesContaining(QDir::homePath(), key.toUtf8()), QStringList());
    EXPECT_EQ(tests::filesContaining(QDir::homePath(), key.toUtf8().toBase64()), QStringList());
}

} // namespace
