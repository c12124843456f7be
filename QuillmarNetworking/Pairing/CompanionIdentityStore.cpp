/*
 * Loads the machine's identity and relay token from the keyring, or creates and stores them. An
 * identity comes from the first source that works: the keyring record, the older settings file, or
 * fresh random keys. The rule behind the branches is that a stored item is replaced only when the
 * keyring has answered: a failed read leads to values for this run only, and nothing is written.
 * Saving is confirmed by reading back, and the settings copy is deleted only after that. An
 * identity that could not be saved is still returned, with a warning.
 */
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "protocol/Crypto/SecureRandom.h"

#include "models/Foundation/Logging.h"

#include <QStringDecoder>

#include <QCoroSignal>

namespace quillmar::networking::CompanionIdentityStore {

using keychain::KeychainCode;
using keychain::KeychainReadResult;
using keychain::KeychainStatus;

namespace {

// Any 32 random bytes are an Ed25519 private key, and an X25519 one (the agreement clamps
// them): new keys are drawn as bytes, the form the keychain record keeps.
QByteArray newKeyBytes()
{
    return crypto::SecureRandom::bytes(32);
}

QUILLMAR_LOGGING_CATEGORY(lcIdentity, QUILLMAR_LOG_NETWORKING, "pairing")

QString describe(const KeychainStatus& status)
{
    return keychain::failureText(status);
}

// A read whose "no such item" is trusted: the keychain layer reports an item of a locked
// keyring as a failure to read, never as missing.
QCoro::Task<KeychainReadResult> readConfirmingAbsence(QString account)
{
    // The account is taken by value, so it lives in the coroutine frame while the read is
    // suspended.
    co_return co_await keychain::readItem(service, std::move(account));
}

// Covers only the record's form. Signing bytes that form no key still decode, so the caller tests
// them separately.
std::optional<IdentityRecord> decodeRecord(const QByteArray& data)
{
    try {
        return decodeJson<IdentityRecord>(data);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void reportNotSaved(const QString& reason)
{
    qCCritical(lcIdentity).noquote()
        << u"identity: not saved in the keyring — paired devices and session authority will not survive a restart: "
               + reason;
}

// Keeps a copy of an item that does not decode before a new identity replaces it; a copy
// taken earlier is kept. False when no copy could be made (the item must then stay).
QCoro::Task<bool> keepUnreadableCopy(QByteArray data)
{
    const KeychainReadResult existing = co_await readConfirmingAbsence(Account::unreadableIdentity);
    if (existing.status.isSuccess()) {
        qCWarning(lcIdentity) << "identity: the stored record does not decode; an earlier copy is kept under"
                              << Account::unreadableIdentity;
        co_return true;
    }
    // Any other failure leaves open whether an earlier copy exists, and writing now could
    // overwrite it.
    if (!existing.status.is(KeychainCode::entryNotFound)) {
        qCCritical(lcIdentity).noquote() << u"identity: cannot keep a copy of the record that does not decode: "
                                                + describe(existing.status);
        co_return false;
    }
    const KeychainStatus written = co_await keychain::writeItem(service, Account::unreadableIdentity, std::move(data));
    if (!written.isSuccess()) {
        qCCritical(lcIdentity).noquote() << u"identity: cannot keep a copy of the record that does not decode: "
                                                + describe(written);
        co_return false;
    }
    qCWarning(lcIdentity) << "identity: the stored record does not decode; a copy is kept under"
                          << Account::unreadableIdentity;
    co_return true;
}

// A complete identity that is never saved. The item in the keyring stays as it was, so a later
// start that can read it gets the stored identity back.
IdentityLoad runOnlyIdentity(const QString& machineName)
{
    IdentityLoad load;
    load.identity = makeCompanionIdentity(randomUuid(), randomUuid(), newKeyBytes(), newKeyBytes(), machineName);
    load.source = IdentitySource::runOnly;
    load.storageWarning = storageWarningText;
    return load;
}

// The older form has no agreement key; one is drawn when the values move to the keyring.
struct LegacyIdentity {
    QUuid machineID;
    QUuid deviceID;
    QByteArray signingKeyRaw;
};

// All or nothing: both identifiers must parse and the signing bytes must form a key. A partial set
// counts as no earlier identity, since mixing old and new values would give an identity that no
// peer knows.
std::optional<LegacyIdentity> readLegacyIdentity(const UserDefaults& defaults)
{
    const auto machineText = defaults.string(LegacyDefaultsKey::machineID);
    const auto deviceText = defaults.string(LegacyDefaultsKey::deviceID);
    if (!machineText || !deviceText)
        return std::nullopt;
    const auto machineID = parseUuid(*machineText);
    const auto deviceID = parseUuid(*deviceText);
    const RawSigningKey signer{defaults.data(LegacyDefaultsKey::signingKeyRaw)};
    if (!machineID || !deviceID || !signer.signingKey())
        return std::nullopt;
    return LegacyIdentity{*machineID, *deviceID, signer.rawRepresentation};
}

QString mintRelayToken()
{
    return crypto::SecureRandom::token(32);
}

} // namespace

QCoro::Task<IdentitySaveResult> saveIdentityRecord(IdentityRecord record)
{
    QByteArray encoded;
    try {
        encoded = encodeJson(record);
    } catch (const EncodingError& error) {
        co_return IdentitySaveResult{false, error.message()};
    }
    const KeychainStatus written = co_await keychain::writeItem(service, Account::identity, encoded);
    if (!written.isSuccess())
        co_return IdentitySaveResult{false, describe(written)};
    // A write that reports success is not enough, because the migration deletes its only other
    // copy of the signing key on the strength of this result. The item is read again and compared
    // byte for byte with what was encoded.
    const KeychainReadResult readBack = co_await keychain::readItem(service, Account::identity);
    if (!readBack.status.isSuccess())
        co_return IdentitySaveResult{false, u"read back: " + describe(readBack.status)};
    if (readBack.data != encoded)
        co_return IdentitySaveResult{false, QStringLiteral("the item read back differs from the record written")};
    co_return IdentitySaveResult{true, QString()};
}

namespace {

// The loaders run here, in this file's own namespace, so that their coroutine frames may
// hold its file-local types.
QCoro::Task<IdentityLoad> loadIdentity(UserDefaults& defaults, QString machineName)
{
    const KeychainReadResult stored = co_await readConfirmingAbsence(Account::identity);
    if (stored.status.isSuccess()) {
        const std::optional<IdentityRecord> record = decodeRecord(stored.data);
        // The signing key is tested here because makeCompanionIdentity throws on bytes that form
        // none. A record that fails either test is treated as unreadable below.
        if (record && RawSigningKey{record->signingKeyRaw}.signingKey()) {
            IdentityLoad load;
            if (record->agreementKeyRaw) {
                load.identity = makeCompanionIdentity(record->machineID, record->deviceID, record->signingKeyRaw,
                                                      *record->agreementKeyRaw, machineName);
                load.source = IdentitySource::stored;
                co_return load;
            }
            // Both identifiers and the signing key are carried over, so existing pairings keep
            // recognising this machine; only the agreement key is new. If saving fails, this run
            // still uses the new key, and the next start finds the old record and draws another.
            IdentityRecord completed = *record;
            completed.agreementKeyRaw = newKeyBytes();
            const IdentitySaveResult saved = co_await saveIdentityRecord(completed);
            if (saved.saved) {
                qCInfo(lcIdentity) << "identity: added an X25519 agreement key to the companion identity in the keyring";
            } else {
                reportNotSaved(saved.failure);
                load.storageWarning = storageWarningText;
            }
            load.identity = makeCompanionIdentity(completed.machineID, completed.deviceID, completed.signingKeyRaw,
                                                  *completed.agreementKeyRaw, machineName);
            load.source = IdentitySource::agreementKeyAdded;
            co_return load;
        }
        // An item exists but cannot be used. Once a copy is kept, control falls through to the
        // migration or creation below, which overwrites the item; without a copy the item must not
        // be touched.
        if (!(co_await keepUnreadableCopy(stored.data))) {
            qCCritical(lcIdentity) << "identity: the stored record is left in place; using an identity for this run only";
            co_return runOnlyIdentity(machineName);
        }
    } else if (!stored.status.is(KeychainCode::entryNotFound)) {
        // A locked keyring or a Secret Service that does not answer says nothing about
        // whether an identity is stored: replacing it would cost every pairing.
        qCCritical(lcIdentity).noquote()
            << u"identity: cannot read the keyring — using an identity for this run only, nothing was written: "
                   + describe(stored.status);
        co_return runOnlyIdentity(machineName);
    }

    // Reached only when the keyring has no usable identity: the item is absent, or it was
    // unreadable and a copy is kept.
    if (std::optional<LegacyIdentity> legacy = readLegacyIdentity(defaults)) {
        IdentityRecord record;
        record.machineID = legacy->machineID;
        record.deviceID = legacy->deviceID;
        record.signingKeyRaw = legacy->signingKeyRaw;
        record.agreementKeyRaw = newKeyBytes();
        const IdentitySaveResult saved = co_await saveIdentityRecord(record);
        IdentityLoad load;
        if (saved.saved) {
            // The order matters: the settings are removed only after the keyring copy is
            // confirmed. After a failed save they remain, and the next start tries the move again
            // with the same identifiers and signing key.
            defaults.remove(LegacyDefaultsKey::machineID);
            defaults.remove(LegacyDefaultsKey::deviceID);
            defaults.remove(LegacyDefaultsKey::signingKeyRaw);
            defaults.sync();
            qCInfo(lcIdentity).noquote() << u"identity: moved the companion identity from the settings file into the keyring, as "
                                            + Account::identity;
        } else {
            reportNotSaved(saved.failure);
            qCWarning(lcIdentity) << "identity: the earlier identity stays in the settings file, signing key in plain text,"
                                     " until it can be moved into the keyring";
            load.storageWarning = storageWarningText;
        }
        load.identity = makeCompanionIdentity(record.machineID, record.deviceID, record.signingKeyRaw,
                                              *record.agreementKeyRaw, machineName);
        load.source = IdentitySource::migrated;
        co_return load;
    }

    IdentityRecord record;
    record.machineID = randomUuid();
    record.deviceID = randomUuid();
    record.signingKeyRaw = newKeyBytes();
    record.agreementKeyRaw = newKeyBytes();
    const IdentitySaveResult saved = co_await saveIdentityRecord(record);
    IdentityLoad load;
    // The identity is returned even if it was not saved. The next start then finds nothing and
    // creates a different one, which is why the warning goes along with it.
    if (!saved.saved) {
        reportNotSaved(saved.failure);
        load.storageWarning = storageWarningText;
    }
    load.identity =
        makeCompanionIdentity(record.machineID, record.deviceID, record.signingKeyRaw, *record.agreementKeyRaw, machineName);
    load.source = IdentitySource::created;
    co_return load;
}

QCoro::Task<QString> loadRelayToken()
{
    const KeychainReadResult stored = co_await readConfirmingAbsence(Account::relayToken);
    if (stored.status.isSuccess()) {
        // The flag keeps a leading byte order mark as a character instead of dropping it, so the
        // text stands for all the stored bytes.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        // The decoder works lazily: the conversion to QString is what runs it, so hasError() has a
        // meaning only after this line.
        QString token = decoder(stored.data);
        // A token that is empty or not valid UTF-8 falls through to the code below, which replaces
        // it; unlike the identity, no copy is kept.
        if (!decoder.hasError() && !token.isEmpty())
            co_return token;
    } else if (!stored.status.is(KeychainCode::entryNotFound)) {
        // As with the identity: a token minted now must not replace one the keychain hides.
        qCCritical(lcIdentity).noquote()
            << u"relay token: cannot read the keyring — using a token for this run only, nothing was written: "
                   + describe(stored.status);
        co_return mintRelayToken();
    }
    QString token = mintRelayToken();
    const QByteArray bytes = token.toUtf8();
    // A failed write is only logged. The caller still gets a working token, but the next start
    // will mint another.
    const KeychainStatus written = co_await keychain::writeItem(service, Account::relayToken, bytes);
    if (!written.isSuccess())
        qCWarning(lcIdentity).noquote() << u"relay token: not saved in the keyring: " + describe(written);
    co_return token;
}

} // namespace

// The settings are held by reference while the task is suspended, so the caller must keep them
// alive until it finishes. The name is moved into the task.
QCoro::Task<IdentityLoad> loadOrCreateIdentity(UserDefaults& defaults, QString machineName)
{
    co_return co_await loadIdentity(defaults, std::move(machineName));
}

QCoro::Task<QString> loadOrCreateRelayToken()
{
    co_return co_await loadRelayToken();
}

} // namespace quillmar::networking::CompanionIdentityStore
