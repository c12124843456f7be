#include "protocol/Crypto/X25519.h"

#include "protocol/Crypto/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>

namespace quillmar::crypto {

X25519PublicKey X25519PublicKey::fromRaw(QByteArrayView raw)
{
    if (raw.size() != kRawSize)
        throw CryptoError(CryptoErrorCode::badKey);
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(raw), static_cast<size_t>(raw.size()));
    if (!key)
        throw CryptoError(CryptoErrorCode::badKey);
    return X25519PublicKey(std::shared_ptr<EVP_PKEY>(key, PkeyFree{}));
}

QByteArray X25519PublicKey::rawRepresentation() const
{
    QByteArray raw(kRawSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), bytesOf(raw), &length) != 1 || length != static_cast<size_t>(kRawSize))
        throw CryptoError(CryptoErrorCode::badKey);
    return raw;
}

X25519PrivateKey X25519PrivateKey::fromRaw(QByteArrayView raw)
{
    if (raw.size() != kRawSize)
        throw CryptoError(CryptoErrorCode::badKey);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(raw), static_cast<size_t>(raw.size()));
    if (!key)
        throw CryptoError(CryptoErrorCode::badKey);
    return X25519PrivateKey(std::shared_ptr<EVP_PKEY>(key, PkeyFree{}));
}

X25519PrivateKey X25519PrivateKey::generate()
{
    PkeyContextHandle context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1 || !key)
        throw CryptoError(CryptoErrorCode::randomSourceFailed);
    return X25519PrivateKey(std::shared_ptr<EVP_PKEY>(key, PkeyFree{}));
}

X25519PublicKey X25519PrivateKey::publicKey() const
{
    QByteArray raw(kRawSize, Qt::Uninitialized);
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key.get(), bytesOf(raw), &length) != 1 || length != static_cast<size_t>(kRawSize))
        throw CryptoError(CryptoErrorCode::badKey);
    return X25519PublicKey::fromRaw(raw);
}

SecureBytes X25519PrivateKey::derive(const X25519PublicKey& peer) const
{
    PkeyContextHandle context(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    SecureBytes secret(32);
    size_t length = static_cast<size_t>(secret.size());
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.m_key.get()) != 1
        || EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != 32)
        throw CryptoError(CryptoErrorCode::agreementFailed);
    return secret;
}

SecureBytes deriveX25519(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey)
{
    if (ownPrivateKey.size() != X25519PrivateKey::kRawSize)
        throw CryptoError(CryptoErrorCode::badKey);
    const X25519PublicKey peer = X25519PublicKey::fromRaw(peerPublicKey);
    // OpenSSL computes the public half of an imported private key unless it is given one;
    // the derive reads only the private half, so the key object (which stays here) gets the
    // peer's public key in that place instead of a scalar multiplication.
    unsigned char placeholder[32];
    std::copy(peerPublicKey.begin(), peerPublicKey.end(), placeholder);
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<unsigned char*>(bytesOf(ownPrivateKey)), 32),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, placeholder, sizeof placeholder),
        OSSL_PARAM_construct_end()};
    PkeyContextHandle import(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!import || EVP_PKEY_fromdata_init(import.get()) != 1
        || EVP_PKEY_fromdata(import.get(), &raw, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(parameters)) != 1 || !raw)
        throw CryptoError(CryptoErrorCode::badKey);
    const PkeyHandle own(raw);
    PkeyContextHandle context(EVP_PKEY_CTX_new(own.get(), nullptr));
    SecureBytes secret(32);
    size_t length = static_cast<size_t>(secret.size());
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.m_key.get()) != 1
        || EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != 32)
        throw CryptoError(CryptoErrorCode::agreementFailed);
    return secret;
}

} // namespace quillmar::crypto
