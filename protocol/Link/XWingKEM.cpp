/*
 * Wraps the X-Wing primitives for pairing: one side generates a pair and decapsulates, the other
 * encapsulates, and both feed the shared secret to `derivePairwiseRootKey`.
 */
#include "protocol/Link/XWingKEM.h"

#include "protocol/Crypto/Hkdf.h"
#include "protocol/Crypto/XWing.h"

namespace quillmar::link {

XWingKEM::Unavailable::Unavailable()
    : Error(0, QStringLiteral("X-Wing (ML-KEM-768 + X25519) is unavailable on this platform"))
{
}

XWingKEM::EphemeralKeyPair XWingKEM::EphemeralKeyPair::generate()
{
    crypto::xwing::KeyPair pair = crypto::xwing::generate();
    return EphemeralKeyPair(std::move(pair.publicKey), std::move(pair.privateKey));
}

crypto::SecureBytes XWingKEM::EphemeralKeyPair::decapsulate(QByteArrayView ciphertext) const
{
    return crypto::xwing::decapsulate(m_privateKey, ciphertext);
}

XWingKEM::Encapsulation XWingKEM::encapsulate(QByteArrayView publicKeyData)
{
    crypto::xwing::Encapsulation result = crypto::xwing::encapsulate(publicKeyData);
    return {std::move(result.sharedSecret), std::move(result.ciphertext)};
}

QByteArrayView XWingKEM::pairwiseLabel() { return QByteArrayView("quillmar-pairwise-v2"); }

crypto::SecureBytes XWingKEM::derivePairwiseRootKey(QByteArrayView sharedSecret, QByteArrayView transcriptHash)
{
    // The transcript hash is the salt, so two sides that saw different transcripts derive
    // different root keys even from one shared secret. Changing the label would part this side
    // from peers that still use the old one.
    return crypto::hkdfSha256(sharedSecret, transcriptHash, pairwiseLabel(), 32);
}

} // namespace quillmar::link
