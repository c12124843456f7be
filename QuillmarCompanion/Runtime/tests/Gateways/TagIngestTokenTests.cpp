// The ingest token read from the keychain, and moved there from the defaults once.

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

// The same key names the defaults entry and the keychain item, which lets the test overwrite the
// moved token directly.
const QString kKey = QStringLiteral("companion.ingestToken");

using IngestToken = quillmar::tests::PrivateKeyringTest;
using NoSessionBusIngestToken = quillmar::tests::NoSessionBusTest;

// The reads share one defaults file and one keychain, so their order matters: nothing stored, then
// moved, then read back.
TEST_F(IngestToken, MovedFromTheDefaultsOnceThenReadFromTheKeychain)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    // Nothing stored anywhere gives nullopt, which is distinct from the stored empty token at the
    // end.
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), std::nullopt);

    defaults.setString(kKey, QStringLiteral("7f3e0c1a-legacy"));
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), QStringLiteral("7f3e0c1a-legacy"));
    EXPECT_FALSE(defaults.contains(kKey));
    // The defaults entry is already gone, so this second read can only be answered by the
    // keychain.
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), QStringLiteral("7f3e0c1a-legacy"));

    // An empty stored token is returned as it is.
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service, kKey, {})).isSuccess());
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), QString());
}

// When the keychain can't take the token, the read still returns it and must leave the defaults
// entry, which is then the only copy.
TEST_F(NoSessionBusIngestToken, WithoutAKeychainTheDefaultsValueStays)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), std::nullopt);
    defaults.setString(kKey, QStringLiteral("kept"));
    EXPECT_EQ(QCoro::waitFor(TagInstall::storedIngestToken(defaults)), QStringLiteral("kept"));
    EXPECT_TRUE(defaults.contains(kKey));
}

} // namespace
