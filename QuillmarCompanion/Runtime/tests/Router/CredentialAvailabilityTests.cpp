// The credential names answered to the phone, over a real Secret Service.

#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RecordingCredentialVault;

namespace {

// The mail items are taken out again: the keyring outlives each test.
class CredentialAvailability : public quillmar::tests::PrivateKeyringTest {
protected:
    // Walks the whole list of mail names rather than what a test stored, so a test that stops half
    // way still leaves nothing behind for the next one. The delete status is discarded because a
    // name the test never wrote has no item to delete.
    void TearDown() override
    {
        for (const QString& name : mailVariableNames())
            (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(name)));
    }
};

// Writes under the same service and byokAccount() name that TearDown deletes. ASSERT_TRUE needs a
// function returning void, and on failure it leaves only this helper: the calling test runs on and
// fails at its own expectations.
void store(const QString& variable, const QByteArray& data)
{
    const keychain::KeychainStatus status = QCoro::waitFor(
        keychain::writeItem(networking::CompanionIdentityStore::service, byokAccount(variable), data));
    ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
}

// Asks the same PhoneForwards again after each change to the keyring, so the answer has to be read
// afresh each time and not kept from the first call.
TEST_F(CredentialAvailability, OnlyNamesOfNonEmptyTextSettingsAreAnswered)
{
    // With a null launch service there is no environment to consult, so the names asked for here
    // can come from the keyring alone.
    PhoneForwards forwards({.launch = nullptr, .devices = nullptr, .preview = nullptr, .tossbin = nullptr});
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()), QStringList());
    store(QStringLiteral("SMTP_HOST"), "smtp.example.org");
    store(QStringLiteral("SMTP_PORT"), QByteArray());
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this item exists and is not empty but
    // cannot be read as text.
    store(QStringLiteral("IMAP_USER"), "\xff\xfe");
    // Three items are stored by now and one name comes back: SMTP_PORT is empty and IMAP_USER is
    // not text.
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()), QStringList{QStringLiteral("SMTP_HOST")});
    store(QStringLiteral("IMAP_HOST"), "imap.example.org");
    // Sorted, and never a value.
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()),
              (QStringList{QStringLiteral("IMAP_HOST"), QStringLiteral("SMTP_HOST")}));
}

TEST_F(CredentialAvailability, AgentCredentialsAreNamedWhenTheLaunchEnvironmentHoldsThemNonEmpty)
{
    using Variables = QMap<QString, QString>;
    // `host` becomes the process environment, `stored` the keys in the vault, and `names` the
    // exact sorted answer. In the second row XAI_API_KEY is "xai-host" in the host and empty in
    // the vault, and is still named; GEMINI_API_KEY is empty and SOME_TOKEN is no known
    // credential, so both stay out.
    const struct {
        const char* label;
        Variables host;
        Variables stored;
        QStringList names;
    } cases[] = {
        {"no agent credential anywhere, only the mail name",
         {{QStringLiteral("PATH"), QStringLiteral("/usr/bin")}, {QStringLiteral("ANTHROPIC_API_KEY"), QString()}},
         {},
         {QStringLiteral("SMTP_HOST")}},
        {"an alternative variable, a stored key, a host key an empty stored one leaves alone",
         {{QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("oauth-token")},
          {QStringLiteral("XAI_API_KEY"), QStringLiteral("xai-host")},
          {QStringLiteral("GEMINI_API_KEY"), QString()},
          {QStringLiteral("SOME_TOKEN"), QStringLiteral("not a credential")}},
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-stored")}, {QStringLiteral("XAI_API_KEY"), QString()}},
         {QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("OPENAI_API_KEY"), QStringLiteral("SMTP_HOST"),
          QStringLiteral("XAI_API_KEY")}},
    };
    // Stored once before the loop, and TearDown runs only after it, so SMTP_HOST belongs to the
    // expected names of both rows.
    store(QStringLiteral("SMTP_HOST"), "smtp.example.org");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
        const SystemClock clock;
        // Only these variables: the login shell prints nothing.
        adapters::HostEnvironment::Setup setup;
        // The map is captured by value, and copied again inside because a captured value is const
        // in a lambda that is not mutable. SHELL is inserted last, so it would replace one given
        // by a row.
        setup.processEnvironment = [host = c.host] {
            Variables own = host;
            own.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/false"));
            return own;
        };
        // Declared after the folder, defaults and clock it is built on, and so destroyed before
        // them.
        LaunchService launch({.basics = {clock, defaults}, .host = std::make_shared<adapters::HostEnvironment>(setup)});
        const auto vault = std::make_shared<RecordingCredentialVault>();
        vault->keys = c.stored;
        launch.ports().vault.bind(vault);
        PhoneForwards forwards({.launch = &launch, .devices = nullptr, .preview = nullptr, .tossbin = nullptr});

        // The merged answer is sorted as a whole: in the second row the mail name SMTP_HOST lands
        // between OPENAI_API_KEY and XAI_API_KEY.
        const QStringList names = QCoro::waitFor(forwards.credentialAvailability());
        EXPECT_EQ(names, c.names);
        // Names only: no value of the environment is among them.
        for (const QString& value : c.host.values() + c.stored.values())
            EXPECT_TRUE(value.isEmpty() || !names.contains(value));
    }
}

} // namespace
