#include "QuillmarCompanion/Runtime/Devices/DeviceStartup.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

class RecordingStatus final : public IStatusSink {
public:
    void addStorageWarning(const QString& warning) override { warnings.append(warning); }
    QStringList warnings;
};

class DeviceStartupTest : public tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        tests::PrivateKeyringTest::SetUp();
        (void)tests::runTask(keychain::deleteItem(kService, QString::fromLatin1(transport::TransportIdentityStore::kDefaultTag)));
        startup.setStatus(&status);
    }

    const transport::TransportIdentity& identityOf(const std::shared_ptr<ITransportIdentity>& loaded)
    {
        return dynamic_cast<const StoredTransportIdentity&>(*loaded).identity();
    }

    // A service of the tests' own: the keyring is private, but the name says whose items these are.
    const QString kService = QStringLiteral("com.dallowmere.quillmar.tests");
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    RecordingStatus status;
    DeviceStartup startup{{.clock = clock, .keychainService = kService}};
};

TEST_F(DeviceStartupTest, TheIdentityIsMadeOnceAndLoadedAtEveryLaterStart)
{
    const auto first = tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar")));
    const int generated = transport::TransportIdentityStore::keyGenerations();
    const auto second = tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar")));
    EXPECT_EQ(transport::TransportIdentityStore::keyGenerations(), generated);
    EXPECT_EQ(identityOf(second).spkiHash, identityOf(first).spkiHash);
    EXPECT_TRUE(identityOf(second).stored);
    EXPECT_TRUE(status.warnings.isEmpty());
}

TEST_F(DeviceStartupTest, ALockedKeyringMeansNoQUICThisRunAndAStorageWarning)
{
    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    EXPECT_THROW((void)tests::runTask(startup.loadTransportIdentity(QStringLiteral("Quillmar"))), Error);
    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(status.warnings, QStringList{QString::fromLatin1(transport::TransportIdentityStore::kReadWarning)});
}

} // namespace
} // namespace quillmar::runtime
