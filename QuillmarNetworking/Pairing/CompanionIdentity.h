#pragma once
// This machine's long-lived identity towards paired phones, supervisors and the relay: a
// machine identifier, a device identifier on the phone link, an Ed25519 signing key and an
// X25519 key-agreement key. `IdentityRecord` is the form the keychain holds.
//
// Private key bytes are never logged, printed or written anywhere but the keychain item.

#include "protocol/Crypto/Ed25519.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::networking {

// An Ed25519 signing key kept as its raw 32 bytes; the key itself is rebuilt on each use.
struct RawSigningKey {
    QByteArray rawRepresentation;

    // The Ed25519 private key; none when the bytes do not form one.
    [[nodiscard]] std::optional<crypto::Ed25519PrivateKey> signingKey() const;

    QUILLMAR_RECORD_FIELDS(RawSigningKey, rawRepresentation)
};

// Kept in memory only, never coded.
struct CompanionIdentity {
    QUuid machineID;
    QString machineName;
    DeviceID deviceID;
    RawSigningKey signer;
    QByteArray signingPublicKey;
    // Empty when `agreementPrivateRaw` forms no X25519 key.
    QByteArray agreementPublicKey;
    QByteArray agreementPrivateRaw;

    QUILLMAR_RECORD_FIELDS(CompanionIdentity, machineID, machineName, deviceID, signer, signingPublicKey,
                           agreementPublicKey, agreementPrivateRaw)
};

// The keychain item "companion.identity", coded with the wire coder (keys sorted, upper-case
// UUIDs, standard base64). Decoding is strict; whether the signing bytes form a key is the
// loader's check.
struct IdentityRecord {
    QUuid machineID;
    QUuid deviceID;
    QByteArray signingKeyRaw;
    // Absent in records written before the agreement key existed.
    std::optional<QByteArray> agreementKeyRaw;

    void encode(JsonObjectWriter& out) const;
    static IdentityRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(IdentityRecord, machineID, deviceID, signingKeyRaw, agreementKeyRaw)
};

// Assembles the identity from loaded values: the signing public key from the 32 signing key
// bytes (throws crypto::CryptoError for any other length), the agreement public key from the
// agreement bytes (empty when they form no key).
[[nodiscard]] CompanionIdentity makeCompanionIdentity(const QUuid& machineID, const QUuid& deviceID,
                                                      const QByteArray& signingKeyRaw,
                                                      const QByteArray& agreementPrivateRaw, const QString& machineName);

// The first non-empty of the host's pretty name and its host name, else "Mac".
[[nodiscard]] QString machineNameFrom(const QString& prettyName, const QString& hostName);

// The PRETTY_HOSTNAME of a machine-info file ("/etc/machine-info"); empty when there is none.
[[nodiscard]] QString prettyHostName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));

// This host's display name: its pretty name, else its host name, else "Mac".
[[nodiscard]] QString hostMachineName();

} // namespace quillmar::networking
