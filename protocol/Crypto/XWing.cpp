/*
 * Runs ML-KEM-768 and X25519 side by side and hashes their two secrets into one. The 32-byte
 * private key is a seed that is expanded again for each public-key computation and decapsulation.
 * The entry points that draw randomness pass it to the derandomised ones, so the known-answer
 * tests exercise the same path. In public keys and ciphertexts the ML-KEM part comes first and
 * X25519 takes the last 32 bytes.
 */
#include "protocol/Crypto/XWing.h"

#include "protocol/Crypto/Declassify.h"
#include "protocol/Crypto/MlKem768Derandomized.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/Sha3.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Crypto/XWingDerandomized.h"

#include <openssl/crypto.h>

#include <cstdint>

namespace quillmar::crypto::xwing {

namespace {

// Offsets of the X25519 halves: 1184 + 32 = 1216 bytes of public key, 1088 + 32 = 1120 of
// ciphertext.
constexpr qsizetype mlkemPublicKeySize = mlkem768::kEncapsulationKeySize;
constexpr qsizetype mlkemCiphertextSize = mlkem768::kCiphertextSize;

const std::uint8_t* octets(QByteArrayView view) { return reinterpret_cast<const std::uint8_t*>(view.data()); }

// The private key's expansion: d (32) ‖ z (32) ‖ X25519 private key (32).
struct ExpandedKey {
    mlkem768::KeyPair mlkem;
    SecureBytes x25519Private;
    QByteArray x25519Public;
};

ExpandedKey expand(const SecureBytes& privateKey)
{
    // The hash below reads 32 bytes through a bare pointer, so another length has to stop here.
    if (privateKey.size() != kPrivateKeySize)
        throw CryptoError(CryptoErrorCode::badKey);
    SecureBytes expanded(96);
    sha3::hash(sha3::Function::shake256, {{privateKey.data(), 32}}, expanded.data(), 96);
    ExpandedKey key{mlkem768::generate(expanded.view().first(32), expanded.view().sliced(32, 32)),
                    SecureBytes(expanded.view().sliced(64, 32)), {}};
    // Decapsulation hashes pk_X too, and its caller holds only the seed, so the public half is
    // recomputed here.
    key.x25519Public = X25519PrivateKey::fromRaw(key.x25519Private.view()).publicKey().rawRepresentation();
    declassify(key.x25519Public.constData(), 32);
    return key;
}

// SHA3-256(ss_M ‖ ss_X ‖ ct_X ‖ pk_X ‖ "\.//^\").
SecureBytes combine(const SecureBytes& mlkemSecret, const SecureBytes& x25519Secret, QByteArrayView x25519Ciphertext,
                    QByteArrayView x25519PublicKey)
{
    static constexpr std::uint8_t label[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};
    SecureBytes secret(kSharedSecretSize);
    // Both X25519 views are read as 32 bytes without a check; callers must have settled their
    // lengths.
    sha3::hash(sha3::Function::sha3_256,
               {{mlkemSecret.data(), 32}, {x25519Secret.data(), 32}, {octets(x25519Ciphertext), 32}, {octets(x25519PublicKey), 32},
                {label, sizeof label}},
               secret.data(), 32);
    return secret;
}

} // namespace

QByteArray publicKey(const SecureBytes& privateKey)
{
    const ExpandedKey key = expand(privateKey);
    return key.mlkem.encapsulationKey + key.x25519Public;
}

Encapsulation encapsulate(QByteArrayView publicKey, QByteArrayView eseed)
{
    if (eseed.size() != 64)
        throw CryptoError(CryptoErrorCode::badLength);
    // The length test must stay first: first() needs that many bytes, and || skips it for a
    // shorter key.
    if (publicKey.size() != kPublicKeySize || !mlkem768::isValidEncapsulationKey(publicKey.first(mlkemPublicKeySize)))
        throw CryptoError(CryptoErrorCode::badKey);
    const QByteArrayView peerX25519 = publicKey.sliced(mlkemPublicKeySize);
    const auto ephemeral = X25519PrivateKey::fromRaw(eseed.sliced(32));
    QByteArray x25519Ciphertext = ephemeral.publicKey().rawRepresentation();
    declassify(x25519Ciphertext.constData(), 32);
    const SecureBytes x25519Secret = ephemeral.derive(X25519PublicKey::fromRaw(peerX25519));
    mlkem768::Encapsulation mlkem = mlkem768::encapsulate(publicKey.first(mlkemPublicKeySize), eseed.first(32));
    return {combine(mlkem.sharedSecret, x25519Secret, x25519Ciphertext, peerX25519), mlkem.ciphertext + x25519Ciphertext};
}

KeyPair generate()
{
    QByteArray random = SecureRandom::bytes(kPrivateKeySize);
    KeyPair pair{SecureBytes(random), {}};
    // The wipe has to follow the construction of the SecureBytes, which reads these bytes.
    OPENSSL_cleanse(random.data(), static_cast<std::size_t>(random.size()));
    pair.publicKey = publicKey(pair.privateKey);
    return pair;
}

Encapsulation encapsulate(QByteArrayView publicKey)
{
    QByteArray random = SecureRandom::bytes(64);
    const SecureBytes eseed(random);
    OPENSSL_cleanse(random.data(), static_cast<std::size_t>(random.size()));
    return encapsulate(publicKey, eseed.view());
}

SecureBytes decapsulate(const SecureBytes& privateKey, QByteArrayView ciphertext)
{
    // Checked before the key, so a wrong ciphertext length gives badCiphertext even when the
    // private key is bad as well.
    if (ciphertext.size() != kCiphertextSize)
        throw CryptoError(CryptoErrorCode::badCiphertext);
    const ExpandedKey key = expand(privateKey);
    const QByteArrayView x25519Ciphertext = ciphertext.sliced(mlkemCiphertextSize);
    const SecureBytes mlkemSecret = mlkem768::decapsulate(key.mlkem.decapsulationKey.view(), ciphertext.first(mlkemCiphertextSize));
    const SecureBytes x25519Secret = deriveX25519(key.x25519Private.view(), x25519Ciphertext);
    // The receiver's own public key goes in here, the same bytes the sender hashed as peerX25519;
    // otherwise the two secrets would differ.
    return combine(mlkemSecret, x25519Secret, x25519Ciphertext, key.x25519Public);
}

} // namespace quillmar::crypto::xwing
