// The credential names answered to the phone, over a real Secret Service.

#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"
#include "QuillmarCompanion/Runtime/Launch/AgentEnvironment.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

// The mail items are taken out again: the keyring outlives each test.
class CredentialAvailability : public quillmar::tests::PrivateKeyringTest {
protected:
    // Deletes the item of each mail variable whether or not the test stored it, and ignores the
    // status because most of them will not be there.
    void TearDown() override
    {
        for (const QString& name : mailVariableNames())
            (void)QCoro::waitFor(keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(name)));
    }
};

// Writes under the same service and account names that TearDown deletes. A failed assertion leaves
// only this helper; the calling test goes on.
void store(const QString& variable, const QByteArray& data)
{
    const keychain::KeychainStatus status = QCoro::waitFor(
        keychain::writeItem(networking::CompanionIdentityStore::service, byokAccount(variable), data));
    ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
}

TEST_F(CredentialAvailability, OnlyNamesOfNonEmptyTextSettingsAreAnswered)
{
    // The answer comes from the keyring alone, so the other ports can stay null.
    PhoneForwards forwards({.launch = nullptr, .devices = nullptr, .preview = nullptr, .tossbin = nullptr});
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()), QStringList());
    store(QStringLiteral("SMTP_HOST"), "smtp.example.org");
    store(QStringLiteral("SMTP_PORT"), QByteArray());
    // The bytes ff fe are not valid UTF-8, so this item exists but holds no text. With the empty
    // port before it, two of the three stored names are left out.
    store(QStringLiteral("IMAP_USER"), "\xff\xfe");
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()), QStringList{QStringLiteral("SMTP_HOST")});
    store(QStringLiteral("IMAP_HOST"), "imap.example.org");
    // Sorted, and never a value.
    EXPECT_EQ(QCoro::waitFor(forwards.credentialAvailability()),
              (QStringList{QStringLiteral("IMAP_HOST"), QStringLiteral("SMTP_HOST")}));
}

} // namespace
