/*
 * Exercises the identity store against a real keyring, through one store driven by a manual clock.
 * Keychain calls are asynchronous tasks, and runTask runs each to its result, so every step
 * finishes before the next begins. The cases cover first creation, reload, replacement, an item
 * that does not decode and a locked keyring. Each compares hashes, raw item bytes or the key
 * generation count.
 */
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::transport {
namespace {

const QString kService = QString::fromLatin1(TransportIdentityStore::kService);
const QString kTag = QString::fromLatin1(TransportIdentityStore::kDefaultTag);
const QString kUnreadable = kTag + QLatin1StringView(TransportIdentityStore::kUnreadableSuffix);

// The keychain cases share one keyring per process: each starts without the items here.
class TransportIdentityStoreTest : public tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        // The base setup comes first, then the deletions. Their results are dropped, so an account
        // with no item does not fail the setup.
        tests::PrivateKeyringTest::SetUp();
        for (const QString& account : {kTag, kUnreadable})
            (void)tests::runTask(keychain::deleteItem(kService, account));
    }

    TransportIdentity loadOrCreate() { return tests::runTask(store.loadOrCreate(kTag, QStringLiteral("Quillmar"))); }
    keychain::KeychainReadResult read(const QString& account) { return tests::runTask(keychain::readItem(kService, account)); }

    // Must stay above store: members are built in declaration order, and store is constructed from
    // clock.
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    TransportIdentityStore store{clock};
};

TEST_F(TransportIdentityStoreTest, TheFirstStartCreatesAndLaterStartsLoadWithoutGenerating)
{
    const TransportIdentity first = loadOrCreate();
    EXPECT_TRUE(first.stored);
    EXPECT_EQ(first.spkiHash.size(), 32);
    EXPECT_EQ(read(kTag).data, TransportIdentityStore::encodeItem(first));

    // The count belongs to the class, not to one store, so earlier cases may have raised it. Only
    // the difference across the second load says anything.
    const int generated = TransportIdentityStore::keyGenerations();
    const TransportIdentity second = loadOrCreate();
    EXPECT_EQ(TransportIdentityStore::keyGenerations(), generated);
    EXPECT_EQ(second.spkiHash, first.spkiHash);
    EXPECT_EQ(second.certificateDer, first.certificateDer);

    // A second create replaces the one item.
    const TransportIdentity replaced = tests::runTask(store.create(kTag, QStringLiteral("Quillmar")));
    EXPECT_NE(replaced.spkiHash, first.spkiHash);
    EXPECT_EQ(tests::runTask(store.load(kTag)).spkiHash, replaced.spkiHash);
}

TEST_F(TransportIdentityStoreTest, AnItemThatDoesNotDecodeIsCopiedAsideAndReplaced)
{
    // This is readable JSON with a certificate field but no key, so the read succeeds and the
    // decoding is what fails.
    ASSERT_TRUE(tests::runTask(keychain::writeItem(kService, kTag, QByteArray("{\"certificate\":\"AAAA\"}"))).isSuccess());
    const TransportIdentity identity = loadOrCreate();
    EXPECT_EQ(read(kUnreadable).data, QByteArray("{\"certificate\":\"AAAA\"}"));
    EXPECT_EQ(tests::runTask(store.load(kTag)).spkiHash, identity.spkiHash);
}

// A keychain that cannot be read is no reason for a new identity: phones pinned the old one.
TEST_F(TransportIdentityStoreTest, ALockedKeyringKeepsTheItemAndGeneratesNothing)
{
    const TransportIdentity stored = loadOrCreate();
    // An empty string means the lock took effect; other text would show up in the failure message.
    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    const int generated = TransportIdentityStore::keyGenerations();
    try {
        (void)loadOrCreate();
        ADD_FAILURE() << "a locked keyring gave an identity";
    } catch (const TransportIdentityFailure& failure) {
        EXPECT_EQ(failure.code(), TransportIdentityFailureCode::identityUnavailable);
        EXPECT_EQ(failure.message(), QString::fromLatin1(TransportIdentityStore::kReadWarning));
    }
    EXPECT_EQ(TransportIdentityStore::keyGenerations(), generated);
    // Unlock before reading back, because the item is compared byte for byte and the keyring is
    // shared with later cases.
    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(read(kTag).data, TransportIdentityStore::encodeItem(stored));
}

} // namespace
} // namespace quillmar::transport
