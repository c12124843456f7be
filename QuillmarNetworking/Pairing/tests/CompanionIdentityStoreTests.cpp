/*
 * Checks how the companion's identity and relay token are created, stored, migrated and reloaded,
 * against a real keyring and without a session bus. The fixture clears the items these cases use
 * and gives each case its own defaults file, then each case puts the keyring or the defaults into
 * a given state, loads, and compares the result with what is stored. Loading a second time is the
 * usual proof that the first load saved what it returned. The remaining cases show that when the
 * keyring cannot be used, the identity lasts for the run only and what is stored stays as it was.
 */
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::networking;
namespace store = quillmar::networking::CompanionIdentityStore;
using crypto::verifyEd25519;
using keychain::KeychainCode;
using keychain::KeychainReadResult;
using store::IdentityLoad;
using store::IdentitySource;

namespace {

const QString kName = QStringLiteral("Test Host");

KeychainReadResult readItem(const QString& account)
{
    // Returns the whole result and not just the data, so that cases can tell a refused read from a
    // missing item.
    return tests::runTask(keychain::readItem(store::service, account));
}

void writeItem(const QString& account, const QByteArray& data)
{
    // A failed ASSERT returns from this helper only; the calling test goes on. It also needs the
    // helper to return void.
    ASSERT_TRUE(tests::runTask(keychain::writeItem(store::service, account, data)).isSuccess());
}

QString relayToken() { return tests::runTask(store::loadOrCreateRelayToken()); }

void expectIdentityOfRecord(const CompanionIdentity& identity, const IdentityRecord& record)
{
    EXPECT_EQ(identity.machineID, record.machineID);
    EXPECT_EQ(identity.deviceID.rawValue(), record.deviceID);
    EXPECT_EQ(identity.signer.rawRepresentation, record.signingKeyRaw);
    // The record's agreement key is optional, and an absent one equals no value, so a stored
    // record still lacking its key fails here.
    EXPECT_EQ(identity.agreementPrivateRaw, record.agreementKeyRaw);
    // The name is not part of the record: it is the one passed to the load.
    EXPECT_EQ(identity.machineName, kName);
}

// The keychain cases share one keyring per process: each starts without the items here.
class CompanionIdentityStore : public tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        // The base class sets up the keyring, so it must run before the deletes. Their results are
        // dropped because an item may well not exist.
        tests::PrivateKeyringTest::SetUp();
        for (const QString& account : {store::Account::identity, store::Account::unreadableIdentity, store::Account::relayToken})
            (void)tests::runTask(keychain::deleteItem(store::service, account));
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    }

    // The alias `store` is needed because inside this namespace the fixture's own name hides the
    // namespace it tests.
    IdentityLoad load() { return tests::runTask(store::loadOrCreateIdentity(*defaults, kName)); }

    IdentityRecord storedRecord()
    {
        const KeychainReadResult item = readItem(store::Account::identity);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failed read the decoding below still runs.
        EXPECT_TRUE(item.status.isSuccess()) << item.status.code;
        return decodeJson<IdentityRecord>(item.data);
    }

    // Writes the values unchecked, so that cases can also plant malformed ones.
    void setLegacy(const QString& machine, const QString& device, const QByteArray& signing)
    {
        defaults->setString(store::LegacyDefaultsKey::machineID, machine);
        defaults->setString(store::LegacyDefaultsKey::deviceID, device);
        defaults->setData(store::LegacyDefaultsKey::signingKeyRaw, signing);
    }

    // Declared before `defaults` and so destroyed after it: the defaults object is gone before its
    // directory is deleted.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
};

TEST_F(CompanionIdentityStore, AFreshKeyringGetsANewIdentityThatLaterStartsLoad)
{
    const IdentityLoad first = load();
    EXPECT_EQ(first.source, IdentitySource::created);
    EXPECT_EQ(first.storageWarning, std::nullopt);
    EXPECT_EQ(first.identity.signingPublicKey.size(), 32);
    EXPECT_EQ(first.identity.agreementPublicKey.size(), 32);
    // The machine and the device must get separate ids, not one shared value.
    EXPECT_NE(first.identity.machineID, first.identity.deviceID.rawValue());
    expectIdentityOfRecord(first.identity, storedRecord());

    const IdentityLoad second = load();
    EXPECT_EQ(second.source, IdentitySource::stored);
    EXPECT_EQ(second.storageWarning, std::nullopt);
    EXPECT_EQ(second.identity, first.identity);

    // The reloaded private key signs and the public key of the first load verifies, which shows
    // that the stored key is a working pair with the public one and not just equal bytes.
    const auto signer = second.identity.signer.signingKey();
    ASSERT_TRUE(signer.has_value());
    EXPECT_TRUE(verifyEd25519(first.identity.signingPublicKey, "hello", signer->sign("hello")));
}

TEST_F(CompanionIdentityStore, SavingWritesAndReadsTheRecordBack)
{
    const IdentityRecord record{QUuid::createUuid(), QUuid::createUuid(), QByteArray(32, 's'), QByteArray(32, 'a')};
    const store::IdentitySaveResult saved = tests::runTask(store::saveIdentityRecord(record));
    EXPECT_TRUE(saved.saved) << saved.failure.toStdString();
    // Compares the raw item with the encoder's output, which fixes the stored format. Other cases
    // rely on it when they plant a record with `encodeJson`.
    EXPECT_EQ(readItem(store::Account::identity).data, encodeJson(record));
}

TEST_F(CompanionIdentityStore, ARecordWithoutAnAgreementKeyGainsOneOnce)
{
    // The signing key is random but has a valid length, so the absent agreement key is the only
    // thing the load has to mend.
    const IdentityRecord older{QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32), std::nullopt};
    writeItem(store::Account::identity, encodeJson(older));

    const IdentityLoad first = load();
    EXPECT_EQ(first.source, IdentitySource::agreementKeyAdded);
    EXPECT_EQ(first.storageWarning, std::nullopt);
    EXPECT_EQ(first.identity.machineID, older.machineID);
    EXPECT_EQ(first.identity.deviceID.rawValue(), older.deviceID);
    EXPECT_EQ(first.identity.signer.rawRepresentation, older.signingKeyRaw);
    // The public key is not in the record; it has to follow from the stored private key.
    EXPECT_EQ(first.identity.signingPublicKey, crypto::Ed25519PrivateKey::fromRaw(older.signingKeyRaw).publicKey());
    EXPECT_EQ(first.identity.agreementPrivateRaw.size(), 32);
    expectIdentityOfRecord(first.identity, storedRecord());

    // The source is now `stored`, so the added key was written back. Were it made anew at each
    // start, the identities would differ.
    const IdentityLoad second = load();
    EXPECT_EQ(second.source, IdentitySource::stored);
    EXPECT_EQ(second.identity, first.identity);
}

TEST_F(CompanionIdentityStore, AnItemThatDoesNotDecodeIsCopiedAsideAndReplaced)
{
    // Well-formed JSON with valid ids, where only the key is bad: 31 bytes in place of 32. The
    // absent agreement key is no fault, as the case above shows.
    const QByteArray shortKey = "{\"deviceID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\",\"machineID\":"
                                "\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"signingKeyRaw\":\""
                                + QByteArray(31, 'k').toBase64() + "\"}";
    // Three depths of failure: a key of the wrong length, an id that does not parse, and bytes
    // that are not JSON.
    const QByteArray rows[] = {shortKey, "{\"machineID\":\"not a uuid\"}", "\x01\x02 not json"};
    for (const QByteArray& unreadable : rows) {
        // The copy set aside is deleted in each round, because an existing copy is not
        // overwritten; otherwise the second row would still find the first row's bytes.
        SCOPED_TRACE(unreadable.toStdString());
        (void)tests::runTask(keychain::deleteItem(store::service, store::Account::unreadableIdentity));
        writeItem(store::Account::identity, unreadable);

        const IdentityLoad loaded = load();
        EXPECT_EQ(loaded.source, IdentitySource::created);
        EXPECT_EQ(loaded.storageWarning, std::nullopt);
        EXPECT_EQ(readItem(store::Account::unreadableIdentity).data, unreadable);
        expectIdentityOfRecord(loaded.identity, storedRecord());
    }

    // A second bad item leaves the first copy alone.
    writeItem(store::Account::identity, "second bad item");
    EXPECT_EQ(load().source, IdentitySource::created);
    // The copy is still the last row of the loop, although the identity item has been replaced
    // since.
    EXPECT_EQ(readItem(store::Account::unreadableIdentity).data, rows[2]);
}

TEST_F(CompanionIdentityStore, ValidLegacyDefaultsMigrateAndAreRemoved)
{
    const QByteArray key = crypto::SecureRandom::bytes(32);
    const QUuid machine = QUuid::createUuid();
    const QUuid device = QUuid::createUuid();
    // Lower case, as earlier versions may have written it.
    setLegacy(machine.toString(QUuid::WithoutBraces).toLower(), uuidText(device), key);

    const IdentityLoad loaded = load();
    EXPECT_EQ(loaded.source, IdentitySource::migrated);
    EXPECT_EQ(loaded.storageWarning, std::nullopt);
    // Compared as UUIDs, so the lower-case text must have been parsed and not matched as a string.
    EXPECT_EQ(loaded.identity.machineID, machine);
    EXPECT_EQ(loaded.identity.deviceID.rawValue(), device);
    EXPECT_EQ(loaded.identity.signer.rawRepresentation, key);
    EXPECT_EQ(loaded.identity.agreementPublicKey.size(), 32);
    expectIdentityOfRecord(loaded.identity, storedRecord());
    for (const QString& legacyKey : {store::LegacyDefaultsKey::machineID, store::LegacyDefaultsKey::deviceID,
                                     store::LegacyDefaultsKey::signingKeyRaw})
        EXPECT_FALSE(defaults->contains(legacyKey)) << legacyKey.toStdString();

    // With the old defaults gone, the same identity can only come from the record in the keyring.
    EXPECT_EQ(load().identity, loaded.identity);
}

TEST_F(CompanionIdentityStore, IncompleteLegacyDefaultsAreLeftAndAFreshIdentityIsMade)
{
    const QString machine = uuidText(QUuid::createUuid());
    const QString device = uuidText(QUuid::createUuid());
    const QByteArray key = crypto::SecureRandom::bytes(32);
    // Each row spoils one of the three values and keeps the other two valid, so a failure names
    // the check that is missing.
    const struct {
        const char* what;
        QString machine;
        QString device;
        QByteArray key;
    } rows[] = {
        {"no signing key", machine, device, QByteArray()},
        {"31-byte signing key", machine, device, key.left(31)},
        {"machine id not a UUID", QStringLiteral("mac-1"), device, key},
        {"device id empty", machine, QString(), key},
    };
    for (const auto& row : rows) {
        // The identity made in the round before is deleted first; otherwise the load would find it
        // and never look at the defaults.
        SCOPED_TRACE(row.what);
        (void)tests::runTask(keychain::deleteItem(store::service, store::Account::identity));
        setLegacy(row.machine, row.device, row.key);

        const IdentityLoad loaded = load();
        EXPECT_EQ(loaded.source, IdentitySource::created);
        EXPECT_NE(loaded.identity.machineID.toString(QUuid::WithoutBraces).toUpper(), row.machine);
        // The unusable values must stay exactly as they were: nothing was migrated, so nothing may
        // be removed.
        EXPECT_EQ(defaults->string(store::LegacyDefaultsKey::machineID), row.machine);
        EXPECT_EQ(defaults->string(store::LegacyDefaultsKey::deviceID), row.device);
        EXPECT_EQ(defaults->data(store::LegacyDefaultsKey::signingKeyRaw), row.key);
    }
}

TEST_F(CompanionIdentityStore, ALockedKeyringNeverReplacesTheStoredIdentity)
{
    // The identity and the token are made while the keyring is open, so there is something to hide
    // and to compare with later.
    const IdentityLoad original = load();
    ASSERT_EQ(original.source, IdentitySource::created);
    const QByteArray storedBytes = readItem(store::Account::identity).data;
    const QString token = relayToken();
    // Legacy defaults would otherwise be migrated over the hidden record.
    setLegacy(uuidText(QUuid::createUuid()), uuidText(QUuid::createUuid()), crypto::SecureRandom::bytes(32));

    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    ASSERT_TRUE(tests::PrivateKeyringControl::loginIsLocked());
    // The Secret Service hides the items of a locked keyring; the keychain layer reports the
    // read as refused, never as "no such item".
    EXPECT_TRUE(readItem(store::Account::identity).status.is(KeychainCode::accessDenied));

    const IdentityLoad locked = load();
    EXPECT_EQ(locked.source, IdentitySource::runOnly);
    EXPECT_EQ(locked.storageWarning, store::storageWarningText);
    // The temporary identity must be a new one, sharing neither machine id nor signing key with
    // the hidden record.
    EXPECT_NE(locked.identity.machineID, original.identity.machineID);
    EXPECT_NE(locked.identity.signer, original.identity.signer);
    EXPECT_EQ(locked.identity.signingPublicKey.size(), 32);
    // The relay token follows the same rule: a usable token for the run that differs from the
    // stored one.
    const QString runToken = relayToken();
    EXPECT_EQ(runToken.size(), 43);
    EXPECT_NE(runToken, token);
    // The old defaults are valid here, yet they stay: removing them without a stored record would
    // lose their key.
    EXPECT_TRUE(defaults->contains(store::LegacyDefaultsKey::signingKeyRaw));
    const IdentityRecord other{QUuid::createUuid(), QUuid::createUuid(), QByteArray(32, 's'), QByteArray(32, 'a')};
    // An explicit save must fail and report why, not appear to have worked.
    const store::IdentitySaveResult refused = tests::runTask(store::saveIdentityRecord(other));
    EXPECT_FALSE(refused.saved);
    EXPECT_EQ(refused.failure, QStringLiteral("The keyring is locked: Cannot create an item in a locked collection"));

    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    // Byte for byte what was there before the lock, so neither the load nor the refused save wrote
    // over it.
    EXPECT_EQ(readItem(store::Account::identity).data, storedBytes);
    // No copy was set aside either: a refused read must not be handled like an item that does not
    // decode.
    EXPECT_EQ(readItem(store::Account::unreadableIdentity).status.code, static_cast<qint32>(KeychainCode::entryNotFound));
    const IdentityLoad reloaded = load();
    // Also shows that the stored record wins over the valid old defaults still present.
    EXPECT_EQ(reloaded.source, IdentitySource::stored);
    EXPECT_EQ(reloaded.identity, original.identity);
    EXPECT_EQ(relayToken(), token);
}

TEST_F(CompanionIdentityStore, TheRelayTokenIsMintedOnceInBase64url)
{
    const QString token = relayToken();
    // 43 characters are what 32 bytes take in base64url without padding: 30 bytes give 40
    // characters and the last two give 3.
    ASSERT_EQ(token.size(), 43);
    for (const QChar c : token)
        EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            << token.toStdString();
    // The item holds the token's text, not the bytes it encodes.
    EXPECT_EQ(readItem(store::Account::relayToken).data, token.toUtf8());
    EXPECT_EQ(relayToken(), token);
    EXPECT_EQ(relayToken(), token);

    // An empty item or bytes that are not UTF-8 are replaced by a new token.
    for (const QByteArray& bad : {QByteArray(), QByteArray("\xff\xfe\x80")}) {
        writeItem(store::Account::relayToken, bad);
        const QString replaced = relayToken();
        EXPECT_EQ(replaced.size(), 43);
        EXPECT_NE(replaced, token);
        EXPECT_EQ(readItem(store::Account::relayToken).data, replaced.toUtf8());
    }
    // Any non-empty UTF-8 text is not necessarily of the minted form: this one has 13 characters
    // and is still returned unchanged, so a stored token is not measured against the length of a
    // new one.
    writeItem(store::Account::relayToken, "kept-as-it-is");
    EXPECT_EQ(relayToken(), QStringLiteral("kept-as-it-is"));
}

using NoSessionBus = tests::NoSessionBusTest;

TEST_F(NoSessionBus, TheIdentityLivesForThisRunOnlyAndNoKeyReachesAFile)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    const IdentityLoad loaded = tests::runTask(store::loadOrCreateIdentity(defaults, kName));
    EXPECT_EQ(loaded.source, IdentitySource::runOnly);
    EXPECT_EQ(loaded.storageWarning, store::storageWarningText);
    // The run-only identity must still be complete, with keys of full length.
    EXPECT_EQ(loaded.identity.signer.rawRepresentation.size(), 32);
    EXPECT_EQ(loaded.identity.agreementPublicKey.size(), 32);

    const QString token = tests::runTask(store::loadOrCreateRelayToken());
    EXPECT_EQ(token.size(), 43);
    // Writes pending defaults to disk first, so that the search below sees what would have been
    // left there.
    defaults.sync();
    // Both private keys are looked for under the home directory as raw bytes and as base64, the
    // form a JSON record would give them.
    for (const QByteArray& secret : {loaded.identity.signer.rawRepresentation, loaded.identity.agreementPrivateRaw}) {
        EXPECT_EQ(tests::filesContaining(QDir::homePath(), secret), QStringList());
        EXPECT_EQ(tests::filesContaining(QDir::homePath(), secret.toBase64()), QStringList());
        EXPECT_EQ(tests::filesContaining(dir.path(), secret), QStringList());
    }
    EXPECT_EQ(tests::filesContaining(QDir::homePath(), token.toUtf8()), QStringList());
}

} // namespace
