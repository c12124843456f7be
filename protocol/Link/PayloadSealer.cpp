/*
 * Makes sealers from three kinds of key material and runs payloads through them. The factories
 * settle the suite, the key and any associated data, which then stay fixed. Sealing renders a
 * payload to JSON, boxes the bytes and wraps the box in a sealed case; opening takes the same
 * steps backwards, so both peers must have derived the same key and associated data.
 */
#include "protocol/Link/PayloadSealer.h"

#include "protocol/Crypto/SealedBox.h"
#include "protocol/Crypto/SealingKeys.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Messages/LenientPayload.h"

namespace quillmar::link {

PayloadSealer PayloadSealer::initClassic(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey, const QString& salt)
{
    return {CryptoSuite::classic, crypto::sealing::classicKey(ownPrivateKey, peerPublicKey, salt), std::nullopt};
}

PayloadSealer PayloadSealer::initAgreementKeys(const crypto::X25519PrivateKey& own, const crypto::X25519PublicKey& peer,
                                               const QString& salt)
{
    return {CryptoSuite::classic, crypto::sealing::classicKey(own, peer, salt), std::nullopt};
}

PayloadSealer PayloadSealer::initSymmetricKey(QByteArrayView key)
{
    // Checked here because the bytes become the key as they are, with no derivation to bring them
    // to length.
    if (key.size() != crypto::box::kKeySize)
        throw ProtocolError::badKeyLength();
    return {CryptoSuite::classic, crypto::SecureBytes(key), std::nullopt};
}

PayloadSealer PayloadSealer::initXWing(QByteArrayView sharedSecret, const QString& salt, QByteArrayView context)
{
    return {CryptoSuite::xwing, crypto::sealing::xwingKey(sharedSecret, salt),
            crypto::sealing::xwingAssociatedData(context)};
}

QByteArray PayloadSealer::sealData(QByteArrayView plaintext) const
{
    // Without associated data an empty view is passed, and `openData` does the same, so the two
    // stay in step.
    return crypto::box::seal(m_key.view(), plaintext, m_aad ? QByteArrayView(*m_aad) : QByteArrayView());
}

QByteArray PayloadSealer::openData(QByteArrayView box) const
{
    return crypto::box::open(m_key.view(), box, m_aad ? QByteArrayView(*m_aad) : QByteArrayView());
}

QByteArray PayloadSealer::plaintext(const Payload& payload)
{
    // `open` takes off one layer only, so a box inside a box would come out still sealed.
    if (payload.as<Payload::SealedCase>())
        throw ProtocolError::alreadySealed();
    return encodeJson(payload);
}

Payload PayloadSealer::sealPlaintext(QByteArrayView plaintext) const { return Payload::SealedCase{sealData(plaintext)}; }

Payload PayloadSealer::seal(const Payload& payload) const { return sealPlaintext(plaintext(payload)); }

Payload PayloadSealer::open(const Payload& payload) const
{
    const auto* sealed = payload.as<Payload::SealedCase>();
    if (!sealed)
        return payload;
    // `openData` throws before the JSON reader sees a byte, so only authenticated text is parsed.
    return decodeJson<LenientPayload>(openData(sealed->ciphertext)).payload;
}

} // namespace quillmar::link
