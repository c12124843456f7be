/*
 * Derives 32-byte box keys with HKDF-SHA256 and builds the associated data of the X-Wing schedule.
 * The two schedules pass different labels as HKDF info, so the same secret and salt give unrelated
 * keys.
 */
#include "protocol/Crypto/SealingKeys.h"

#include "protocol/Crypto/Hkdf.h"

namespace quillmar::crypto::sealing {

QByteArrayView classicLabel() { return QByteArrayView("quillmar-relay-v1"); }
QByteArrayView xwingLabel() { return QByteArrayView("quillmar-relay-v2"); }
QByteArrayView associatedDataLabel() { return QByteArrayView("quillmar-aad"); }

SecureBytes classicKey(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey, const QString& salt)
{
    const SecureBytes shared = deriveX25519(ownPrivateKey, peerPublicKey);
    return hkdfSha256(shared.view(), salt.toUtf8(), classicLabel(), 32);
}

SecureBytes classicKey(const X25519PrivateKey& own, const X25519PublicKey& peer, const QString& salt)
{
    const SecureBytes shared = own.derive(peer);
    return hkdfSha256(shared.view(), salt.toUtf8(), classicLabel(), 32);
}

SecureBytes xwingKey(QByteArrayView sharedSecret, const QString& salt)
{
    return hkdfSha256(sharedSecret, salt.toUtf8(), xwingLabel(), 32);
}

QByteArray xwingAssociatedData(QByteArrayView context)
{
    QByteArray data;
    // The label's 12 bytes, 2 for the suite and the context: a 32-byte context gives 46.
    data.reserve(associatedDataLabel().size() + 2 + context.size());
    data.append(associatedDataLabel());
    // Appended as single characters, since a zero byte would end a C string.
    data.append('\x00');
    data.append('\x02');
    data.append(context);
    return data;
}

} // namespace quillmar::crypto::sealing
