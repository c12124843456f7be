#pragma once
// The key schedules of the phone link's sealed boxes: the classic schedule (X25519 agreement
// stretched by HKDF-SHA256) and the X-Wing schedule (the pairwise root key stretched by
// HKDF-SHA256, with associated data binding the suite and the pairing transcript).

#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Crypto/X25519.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quillmar::crypto::sealing {

// "quillmar-relay-v1" (17 bytes): HKDF info of the classic schedule.
[[nodiscard]] QByteArrayView classicLabel();
// "quillmar-relay-v2" (17 bytes): HKDF info of the X-Wing schedule.
[[nodiscard]] QByteArrayView xwingLabel();
// "quillmar-aad" (12 bytes): the first bytes of the X-Wing associated data.
[[nodiscard]] QByteArrayView associatedDataLabel();

// HKDF-SHA256(X25519(own, peer), salt as UTF-8, classic label, 32). The raw keys are turned
// into key objects and not kept; the shared secret is wiped once the key is made. Throws
// CryptoError(badKey) for a key that is not 32 bytes and CryptoError(agreementFailed) when
// the agreement gives no secret (a low-order peer key).
[[nodiscard]] SecureBytes classicKey(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey, const QString& salt);
[[nodiscard]] SecureBytes classicKey(const X25519PrivateKey& own, const X25519PublicKey& peer, const QString& salt);

// HKDF-SHA256(shared secret, salt as UTF-8, X-Wing label, 32); never fails.
[[nodiscard]] SecureBytes xwingKey(QByteArrayView sharedSecret, const QString& salt);

// "quillmar-aad" ‖ 00 02 (the xwing suite's raw value, big-endian) ‖ context.
[[nodiscard]] QByteArray xwingAssociatedData(QByteArrayView context);

} // namespace quillmar::crypto::sealing
