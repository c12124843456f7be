/*
 * Checks that a transport identity is generated at most once and then loaded again, and that a
 * locked keyring makes the load throw and leaves a storage warning. Each test drives the startup
 * object through runTask, and the fixture's status line records the warnings. The fixture deletes
 * the stored item before each test, so a load never starts from an identity an earlier test left
 * behind.
 */
#include "QuillmarCompanion/Runtime/Devices/DeviceStartup.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"
#include "TaskWait.h"
#include "support/RecordingStatusLine.h"

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

class DeviceStartupTest : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        quillmar::tests::PrivateKeyringTest::SetUp();
        (void)quillmar::tests::runTask(keychain::deleteItem(kService, QString::fromLatin1(transport::TransportIdentityStore::kDefaultTag)));
        startup.setStatus(&status);
    }

    const transport::TransportIdentity& identityOf(const std::shared_ptr<ITransportIdentity>& loaded)
    {
        // The reference cast throws std::bad_cast for any other implementation. The result points
        // into the loaded object, so the caller must keep its shared_ptr.
        return dynamic_cast<const StoredTransportIdentity&>(*loaded).identity();
    }

    // A service of the tests' own: the keyring is private, but the name says whose items these are.
    const QString kService = QStringLiteral("com.dallowmere.quillmar.tests");
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    tests::RecordingStatusLine status;
    // Built from clock and kService, so it must stay declared below them.
    DeviceStartup startup{{.clock = clock, .keychainService = kService}};
};

TEST_F(DeviceStartupTest, TheIdentityIsMadeOnceAndLoadedAtEveryLaterStart)
{
    const auto first = quillmar::tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar")));
    // Read after the first load, so only a generation during the second one changes the count.
    const int generated = transport::TransportIdentityStore::keyGenerations();
    const auto second = quillmar::tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar")));
    EXPECT_EQ(transport::TransportIdentityStore::keyGenerations(), generated);
    EXPECT_EQ(identityOf(second).spkiHash, identityOf(first).spkiHash);
    EXPECT_TRUE(identityOf(second).stored);
    EXPECT_TRUE(status.storageWarnings.isEmpty());
}

TEST_F(DeviceStartupTest, ALockedKeyringMeansNoQUICThisRunAndAStorageWarning)
{
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::lockLogin(), QString());
    EXPECT_THROW((void)quillmar::tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar"))), Error);
    // EXPECT_THROW doesn't end the test, so the unlock is reached even when that expectation
    // fails.
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(status.storageWarnings, QStringList{QString::fromLatin1(transport::TransportIdentityStore::kReadWarning)});
}

} // namespace
} // namespace quillmar::runtime
