#include "protocol/Crypto/Ed25519.h"

#include "protocol/Crypto/OpenSslHandles.h"

namespace quillmar::crypto {

void prepareKeyTypes()
{
    // A key of fixed bytes, made and dropped: only the library's set-up it causes is kept.
    const QByteArray raw(32, '\x01');
    try {
        (void)rawPublicKey(importRawKey(EVP_PKEY_ED25519, KeyHalf::privateKey, raw).get());
        (void)rawPublicKey(importRawKey(EVP_PKEY_X25519, KeyHalf::privateKey, raw).get());
    } catch (const CryptoError&) { // NOLINT(bugprone-empty-catch): the real first key says what failed
    }
}

Ed25519PrivateKey Ed25519PrivateKey::fromRaw(QByteArrayView raw)
{
    return Ed25519PrivateKey(importRawKey(EVP_PKEY_ED25519, KeyHalf::privateKey, raw));
}

Ed25519PrivateKey Ed25519PrivateKey::generate() { return Ed25519PrivateKey(generateKey(EVP_PKEY_ED25519)); }

QByteArray Ed25519PrivateKey::publicKey() const { return rawPublicKey(m_key.get()); }

QByteArray Ed25519PrivateKey::sign(QByteArrayView message) const
{
    DigestContextHandle context(EVP_MD_CTX_new());
    QByteArray signature(kSignatureSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(message), static_cast<size_t>(message.size())) != 1
        || length != static_cast<size_t>(kSignatureSize))
        throw CryptoError(CryptoErrorCode::signingFailed);
    return signature;
}

bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    if (publicKey.size() != Ed25519PrivateKey::kRawSize || signature.size() != Ed25519PrivateKey::kSignatureSize)
        return false;
    PkeyHandle key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), static_cast<size_t>(publicKey.size())));
    DigestContextHandle context(EVP_MD_CTX_new());
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), bytesOf(signature), static_cast<size_t>(signature.size()), bytesOf(message),
                               static_cast<size_t>(message.size()))
                  == 1;
}

} // namespace quillmar::crypto
