#include "protocol/Crypto/Ed25519.h"

#include "protocol/Crypto/OpenSslHandles.h"

namespace quillmar::crypto {

Ed25519PrivateKey Ed25519PrivateKey::fromRaw(QByteArrayView raw)
{
    if (raw.size() != kRawSize)
        throw CryptoError(CryptoErrorCode::badKey);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(raw), static_cast<size_t>(raw.size()));
    if (!key)
        throw CryptoError(CryptoErrorCode::badKey);
    return Ed25519PrivateKey(std::shared_ptr<EVP_PKEY>(key, PkeyFree{}));
}

Ed25519PrivateKey Ed25519PrivateKey::generate()
{
    PkeyContextHandle context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1 || !key)
        throw CryptoError(CryptoErrorCode::randomSourceFailed);
    return Ed25519PrivateKey(std::shared_ptr<EVP_PKEY>(key, PkeyFree{}));
}

QByteArray Ed25519PrivateKey::publicKey() const
{
    QByteArray raw(kRawSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), bytesOf(raw), &length) != 1 || length != static_cast<size_t>(kRawSize))
        throw CryptoError(CryptoErrorCode::badKey);
    return raw;
}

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
