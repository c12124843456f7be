#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

using MailEnvironment = quillmar::tests::PrivateKeyringTest;

void storeSecret(const QString& variable, const QByteArray& data)
{
    const keychain::KeychainStatus status = QCoro::waitFor(
        keychain::writeItem(networking::CompanionIdentityStore::service, byokAccount(variable), data));
    ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
}

TEST_F(MailEnvironment, OnlyStoredNonEmptyTextIsPassedOnUnchanged)
{
    EXPECT_EQ(QCoro::waitFor(storedMailEnvironment()), AgentEnvironment{});
    storeSecret(QStringLiteral("IMAP_HOST"), " imap.example.org ");
    storeSecret(QStringLiteral("SMTP_PORT"), QByteArray());
    storeSecret(QStringLiteral("IMAP_USER"), "\xff\xfe");
    storeSecret(QStringLiteral("SMTP_FROM"), "me@example.org");
    // A key of another kind is not a mail setting.
    storeSecret(QStringLiteral("ANTHROPIC_API_KEY"), "k");
    EXPECT_EQ(QCoro::waitFor(storedMailEnvironment()),
              (AgentEnvironment{{QStringLiteral("IMAP_HOST"), QStringLiteral(" imap.example.org ")},
                                {QStringLiteral("SMTP_FROM"), QStringLiteral("me@example.org")}}));
}

} // namespace
