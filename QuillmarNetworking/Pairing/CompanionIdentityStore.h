#pragma once
// Loads this machine's companion identity and relay token from the keychain, creating them
// on the first start, so that phones paired once keep trusting this machine.
//
// Only the keychain's "no such item" answer leads to a new identity. Any other failure to
// read (a locked keyring, a Secret Service that does not answer) gives an identity for this
// run only: nothing is written, so the stored identity survives until the keychain answers
// again. Such an identity, and one whose save failed, carries a storage warning for the
// status line.
//
// The operations are awaited Secret Service exchanges (QuillmarCore/Keychain/Keychain.h):
// call them from the main thread, one at a time. Nothing here logs a key byte.

#include "QuillmarNetworking/Pairing/CompanionIdentity.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "models/Foundation/UserDefaults.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillmar::networking::CompanionIdentityStore {

// The keychain service of every item here.
inline const QString service = QStringLiteral("com.dallowmere.quillmar");

namespace Account {
inline const QString identity = QStringLiteral("companion.identity");
inline const QString relayToken = QStringLiteral("companion.relayToken");
// A copy of an identity item that did not decode, taken before a new identity replaces it.
inline const QString unreadableIdentity = QStringLiteral("companion.identity.unreadable");
} // namespace Account

// Where earlier versions kept the identity, in plain text; read only to migrate it.
namespace LegacyDefaultsKey {
inline const QString machineID = QStringLiteral("com.dallowmere.quillmar.companion.machineID");
inline const QString deviceID = QStringLiteral("com.dallowmere.quillmar.companion.deviceID");
inline const QString signingKeyRaw = QStringLiteral("com.dallowmere.quillmar.companion.signingKeyRaw");
} // namespace LegacyDefaultsKey

enum class IdentitySource {
    stored,            // the keychain's record, unchanged
    agreementKeyAdded, // the keychain's record, with an agreement key added now
    migrated,          // the legacy defaults, with an agreement key added now
    created,           // new ids and keys
    runOnly,           // new ids and keys because the keychain could not be read
};

struct IdentityLoad {
    CompanionIdentity identity;
    IdentitySource source = IdentitySource::created;
    // Set when the identity is not (wholly) in the keychain and will not survive a restart.
    std::optional<QString> storageWarning;
};

// The sentence for the status line when the identity lives for this run only.
inline const QString storageWarningText = QStringLiteral(
    "The companion identity could not be saved in the keyring: paired devices and session authority will not "
    "survive a restart.");

struct IdentitySaveResult {
    bool saved = false;
    // Why the record is not in the keychain exactly as written; empty when saved.
    QString failure;
};

// Writes the record and reads it back: saved only when the bytes read equal those written.
[[nodiscard]] QCoro::Task<IdentitySaveResult> saveIdentityRecord(IdentityRecord record);

// The stored identity; else one migrated from the legacy defaults; else a new one. Never
// fails except when the secure random generator does (crypto::CryptoError). `machineName` is the
// host's display name (hostMachineName()).
[[nodiscard]] QCoro::Task<IdentityLoad> loadOrCreateIdentity(UserDefaults& defaults, QString machineName);

// The relay token: 43 characters of base64url, minted and stored on first use. Every call
// reads the keychain. When the keychain cannot be read (other than "no such item") a token
// for this run only is answered and nothing is written.
[[nodiscard]] QCoro::Task<QString> loadOrCreateRelayToken();

} // namespace quillmar::networking::CompanionIdentityStore
