// The bring-your-own keys in a real Secret Service, and what of them a worker's launch gets.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Catalog/AgentCatalog.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

const QStringList& touchedNames()
{
    static const QStringList names = [] {
        QStringList all = CredentialVault::knownNames();
        all << QStringLiteral("GITHUB_TOKEN") << QStringLiteral("github_token") << QStringLiteral("HCLOUD_TOKEN")
            << QStringLiteral("AWS_ACCESS_KEY_ID") << QStringLiteral("AWS_SECRET_ACCESS_KEY")
            << QStringLiteral("AWS_SESSION_TOKEN");
        return all;
    }();
    return names;
}

// The keyring outlives each test: every item a case may leave is taken out again.
class Vault : public quillmar::tests::PrivateKeyringTest {
protected:
    void TearDown() override
    {
        for (const QString& name : touchedNames())
            (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(name)));
        for (const QString& box : {QStringLiteral("i-1"), QStringLiteral("i-2"), QStringLiteral("i-3")})
            (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service,
                                                      CredentialVault::boxAccount(box)));
    }

    static void storeRaw(const QString& name, const QByteArray& data)
    {
        const keychain::KeychainStatus status =
            QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service, byokAccount(name), data));
        ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
    }
    static std::optional<QByteArray> rawItem(const QString& name)
    {
        const keychain::KeychainReadResult read =
            QCoro::waitFor(keychain::readItem(networking::CompanionIdentityStore::service, byokAccount(name)));
        if (!read.status.isSuccess())
            return std::nullopt;
        return read.data;
    }

    CredentialVault vault;
};

AgentCredential claudeCredential()
{
    AgentOption option;
    option.id = QStringLiteral("claude");
    return *option.credential();
}

AgentCredential routedCredential()
{
    AgentOption option;
    option.id = QStringLiteral("hermes");
    return *option.credential();
}

TEST_F(Vault, SetSecretTrimsTheEndsKeepsTheInsideAndRefusesBreaksWithin)
{
    const QString name = QStringLiteral("OPENAI_API_KEY");
    const struct {
        const char* label;
        QString value;
        VaultWrite result;
        std::optional<QByteArray> item;
    } cases[] = {
        {"a trailing newline and leading spaces go, inner spaces stay", QStringLiteral("  sk-a b\r\n"),
         {.stored = true, .refusal = std::nullopt}, QByteArray("sk-a b")},
        {"a line separator at an end is trimmed", QStringLiteral("sk-c\u2028"), {.stored = true, .refusal = std::nullopt},
         QByteArray("sk-c")},
        {"a line break inside is refused and the stored value kept", QStringLiteral("sk-d\r\nX-Evil: 1"),
         {.stored = false, .refusal = QStringLiteral("a key can't hold a line break or a control character")},
         QByteArray("sk-c")},
        {"a line separator inside is refused", QStringLiteral("sk-d\u2028e"),
         {.stored = false, .refusal = QStringLiteral("a key can't hold a line break or a control character")},
         QByteArray("sk-c")},
        {"spaces and newlines only remove the item", QStringLiteral(" \n\t "), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(QCoro::waitFor(vault.setBYOKSecret(c.value, name)), c.result);
        EXPECT_EQ(rawItem(name), c.item);
    }
}

TEST_F(Vault, OnlyNonEmptyUtf8ItemsOfTheKnownNamesCountAsStored)
{
    storeRaw(QStringLiteral("ANTHROPIC_API_KEY"), " sk-ant-kept as stored ");
    storeRaw(QStringLiteral("OPENAI_API_KEY"), QByteArray());
    storeRaw(QStringLiteral("GEMINI_API_KEY"), "\xff\xfe");
    storeRaw(QStringLiteral("LIVEKIT_API_SECRET"), "room-secret");
    storeRaw(QStringLiteral("GITHUB_TOKEN"), "ghp_x");
    storeRaw(QStringLiteral("AWS_ACCESS_KEY_ID"), "AKIA");

    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("ANTHROPIC_API_KEY"))),
              QStringLiteral(" sk-ant-kept as stored "));
    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("OPENAI_API_KEY"))), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("GEMINI_API_KEY"))), std::nullopt);
    // A name outside the list is still read alone, never walked.
    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("GITHUB_TOKEN"))), QStringLiteral("ghp_x"));

    const QMap<QString, QString> environment = QCoro::waitFor(vault.byokEnvironment());
    EXPECT_EQ(environment, (QMap<QString, QString>{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral(" sk-ant-kept as stored ")},
                                                   {QStringLiteral("LIVEKIT_API_SECRET"), QStringLiteral("room-secret")}}));
    // Keys not stored are no trouble of the keyring's.
    EXPECT_EQ(vault.keyringTrouble(), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(vault.storedBYOKNames()),
              (QSet<QString>{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("LIVEKIT_API_SECRET")}));
    EXPECT_EQ(CredentialVault::forWorkers(environment),
              (QMap<QString, QString>{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral(" sk-ant-kept as stored ")}}));
}

TEST_F(Vault, CloudProvidersGetTheirStoredVariablesByTheirExactIdentifier)
{
    using Map = QMap<QString, QString>;
    const auto environment = [this](const QString& provider) {
        return QCoro::waitFor(vault.cloudProviderEnvironment(provider));
    };
    storeRaw(QStringLiteral("AWS_ACCESS_KEY_ID"), "AKIA");
    storeRaw(QStringLiteral("AWS_SECRET_ACCESS_KEY"), "secret");
    storeRaw(QStringLiteral("AWS_SESSION_TOKEN"), QByteArray());
    EXPECT_EQ(environment(QStringLiteral("aws")), (Map{{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AKIA")},
                                                       {QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("secret")}}));
    storeRaw(QStringLiteral("AWS_SESSION_TOKEN"), "session");
    EXPECT_EQ(environment(QStringLiteral("aws")).value(QStringLiteral("AWS_SESSION_TOKEN")), QStringLiteral("session"));
    EXPECT_EQ(environment(QStringLiteral("hetzner")), Map{});
    storeRaw(QStringLiteral("HCLOUD_TOKEN"), "hc");
    EXPECT_EQ(environment(QStringLiteral("hetzner")), (Map{{QStringLiteral("HCLOUD_TOKEN"), QStringLiteral("hc")}}));
    for (const QString& other : {QStringLiteral("AWS"), QStringLiteral("Hetzner"), QStringLiteral("gcp"), QString()})
        EXPECT_EQ(environment(other), Map{}) << other.toStdString();
    EXPECT_FALSE(QCoro::waitFor(vault.byokEnvironment()).contains(QStringLiteral("AWS_ACCESS_KEY_ID")));

    // Variable names are kept apart by case.
    ASSERT_TRUE(QCoro::waitFor(vault.setBYOKSecret(QStringLiteral("upper"), QStringLiteral("GITHUB_TOKEN"))).stored);
    ASSERT_TRUE(QCoro::waitFor(vault.setBYOKSecret(QStringLiteral("lower"), QStringLiteral("github_token"))).stored);
    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("GITHUB_TOKEN"))), QStringLiteral("upper"));
}

TEST_F(Vault, BoxSecretsAreKeptAsGivenUnderTheBoxName)
{
    const auto boxItem = [](const QString& box) -> std::optional<QByteArray> {
        const keychain::KeychainReadResult read = QCoro::waitFor(
            keychain::readItem(networking::CompanionIdentityStore::service, CredentialVault::boxAccount(box)));
        return read.status.isSuccess() ? std::optional<QByteArray>(read.data) : std::nullopt;
    };
    const QString key = QStringLiteral("-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
    EXPECT_EQ(QCoro::waitFor(vault.setBoxSecret(key, QStringLiteral("i-1"))), (VaultWrite{.stored = true, .refusal = {}}));
    EXPECT_EQ(boxItem(QStringLiteral("i-1")), key.toUtf8()) << "stored untrimmed";
    EXPECT_EQ(QCoro::waitFor(vault.boxSecret(QStringLiteral("i-1"))), key);

    // An empty name or value stores nothing and removes nothing.
    EXPECT_EQ(QCoro::waitFor(vault.setBoxSecret(QString(), QStringLiteral("i-1"))), VaultWrite{});
    EXPECT_EQ(QCoro::waitFor(vault.setBoxSecret(key, QString())), VaultWrite{});
    EXPECT_EQ(boxItem(QStringLiteral("i-1")), key.toUtf8());
    EXPECT_EQ(boxItem(QString()), std::nullopt);

    // An item of no text or of bytes that are not UTF-8 reads as none; a box never written too.
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service,
                                                   CredentialVault::boxAccount(QStringLiteral("i-2")), "\xff\xfe"))
                    .isSuccess());
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service,
                                                   CredentialVault::boxAccount(QStringLiteral("i-3")), QByteArray()))
                    .isSuccess());
    for (const QString& box : {QStringLiteral("i-2"), QStringLiteral("i-3"), QStringLiteral("i-4")})
        EXPECT_EQ(QCoro::waitFor(vault.boxSecret(box)), std::nullopt) << box.toStdString();
}

TEST_F(Vault, AnAgentKeyIsKeptUnderTheOneVariableItsPrefixSelects)
{
    const AgentCredential claude = claudeCredential();
    const AgentCredential routed = routedCredential();
    const struct {
        const char* label;
        const AgentCredential& credential;
        QString pasted;
        QSet<QString> stored;
    } cases[] = {
        {"an API key goes under the main variable", claude, QStringLiteral("sk-ant-api03-one\n"),
         {QStringLiteral("ANTHROPIC_API_KEY")}},
        {"a subscription token moves to the alternative and the key goes", claude, QStringLiteral(" sk-ant-oat01-two"),
         {QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN")}},
        {"a blank paste changes nothing", claude, QStringLiteral("   "), {QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN")}},
        {"a route's prefix selects its variable and clears the others", routed, QStringLiteral("xai-three"),
         {QStringLiteral("XAI_API_KEY")}},
        {"a plain key moves back to the main variable", routed, QStringLiteral("sk-or-four"),
         {QStringLiteral("OPENROUTER_API_KEY")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        (void)QCoro::waitFor(vault.storeAgentCredential(c.pasted, c.credential));
        EXPECT_EQ(QCoro::waitFor(vault.storedBYOKNames()), c.stored);
    }
    EXPECT_EQ(QCoro::waitFor(vault.byokSecret(QStringLiteral("OPENROUTER_API_KEY"))), QStringLiteral("sk-or-four"));

    storeRaw(QStringLiteral("ANTHROPIC_API_KEY"), "a");
    storeRaw(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), "b");
    QCoro::waitFor(vault.removeAgentCredential(claude));
    EXPECT_EQ(rawItem(QStringLiteral("ANTHROPIC_API_KEY")), std::nullopt);
    EXPECT_EQ(rawItem(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN")), std::nullopt);
    EXPECT_EQ(rawItem(QStringLiteral("OPENROUTER_API_KEY")), QByteArray("sk-or-four"));
}

TEST_F(Vault, AWorkerLaunchGetsTheStoredKeysOverTheHostsButNeverTheVoiceRoomOnes)
{
    (void)QCoro::waitFor(vault.setBYOKSecret(QStringLiteral("sk-ant-stored"), QStringLiteral("ANTHROPIC_API_KEY")));
    for (const QString& name : CredentialVault::withheldFromWorkers())
        (void)QCoro::waitFor(vault.setBYOKSecret(u"value-of-" + name, name));
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    const SystemClock clock;
    adapters::HostEnvironment::Setup setup;
    setup.processEnvironment = [] {
        return QMap<QString, QString>{{QStringLiteral("SHELL"), QStringLiteral("/bin/false")},
                                      {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-shell")}};
    };
    LaunchService launch({.basics = {clock, defaults}, .host = std::make_shared<adapters::HostEnvironment>(setup)});
    launch.ports().vault.bind(std::make_shared<CredentialVault>());

    const AgentEnvironment environment = QCoro::waitFor(launch.workerLaunchEnvironment());
    EXPECT_EQ(environment.value(QStringLiteral("ANTHROPIC_API_KEY")), QStringLiteral("sk-ant-stored"));
    for (const QString& name : CredentialVault::withheldFromWorkers())
        EXPECT_FALSE(environment.contains(name)) << name.toStdString();
}

using NoSessionBusVault = quillmar::tests::NoSessionBusTest;

TEST_F(NoSessionBusVault, WithoutASecretServiceNothingIsStoredAndTheSaveSaysWhy)
{
    CredentialVault vault;
    const VaultWrite write = QCoro::waitFor(vault.setBYOKSecret(QStringLiteral("sk-x"), QStringLiteral("OPENAI_API_KEY")));
    EXPECT_FALSE(write.stored);
    ASSERT_TRUE(write.refusal);
    EXPECT_FALSE(write.refusal->contains(QStringLiteral("sk-x")));
    EXPECT_FALSE(QCoro::waitFor(vault.storeAgentCredential(QStringLiteral("sk-ant-y"), claudeCredential())).stored);
    EXPECT_EQ(vault.keyringTrouble(), std::nullopt) << "nothing read yet";
    EXPECT_EQ(QCoro::waitFor(vault.byokEnvironment()), (QMap<QString, QString>{}));
    // The pass that read nothing says why, in the keyring's words.
    ASSERT_TRUE(vault.keyringTrouble());
    EXPECT_EQ(*vault.keyringTrouble(), QStringLiteral("No keyring answers on the session bus: there is no session bus"));
    EXPECT_EQ(QCoro::waitFor(vault.storedBYOKNames()), QSet<QString>{});
}

} // namespace
