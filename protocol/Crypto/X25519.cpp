#include "protocol/Crypto/X25519.h"

#include "protocol/Crypto/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>

namespace quillmar::crypto {

namespace {

// X25519(own, peer); OpenSSL refuses an all-zero result (a low-order peer key). Kept out of
// line: the constant-time check's suppression of that refusal names this function.
[[gnu::noinline]] SecureBytes agree(EVP_PKEY* own, EVP_PKEY* peer)
{
    PkeyContextHandle context(EVP_PKEY_CTX_new(own, nullptr));
    SecureBytes secret(32);
    size_t length = static_cast<size_t>(secret.size());
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer) != 1
        || EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != 32)
        throw CryptoError(CryptoErrorCode::agreementFailed);
    return secret;
}

} // namespace

X25519PublicKey X25519PublicKey::fromRaw(QByteArrayView raw)
{
    return X25519PublicKey(importRawKey(EVP_PKEY_X25519, KeyHalf::publicKey, raw));
}

QByteArray X25519PublicKey::rawRepresentation() const { return rawPublicKey(m_key.get()); }

X25519PrivateKey X25519PrivateKey::fromRaw(QByteArrayView raw)
{
    return X25519PrivateKey(importRawKey(EVP_PKEY_X25519, KeyHalf::privateKey, raw));
}

X25519PrivateKey X25519PrivateKey::generate() { return X25519PrivateKey(generateKey(EVP_PKEY_X25519)); }

X25519PublicKey X25519PrivateKey::publicKey() const { return X25519PublicKey::fromRaw(rawPublicKey(m_key.get())); }

SecureBytes X25519PrivateKey::derive(const X25519PublicKey& peer) const { return agree(m_key.get(), peer.m_key.get()); }

SecureBytes deriveX25519(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey)
{
    if (ownPrivateKey.size() != X25519PrivateKey::kRawSize || peerPublicKey.size() != X25519PublicKey::kRawSize)
        throw CryptoError(CryptoErrorCode::badKey);
    // OpenSSL computes the public half of an imported private key unless it is given one;
    // the derive reads only the private half, so the own key object (which stays here) gets
    // the peer's public key in that place instead of a scalar multiplication.
    unsigned char peerBytes[32];
    std::copy(peerPublicKey.begin(), peerPublicKey.end(), peerBytes);
    const OSSL_PARAM ownParameters[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<unsigned char*>(bytesOf(ownPrivateKey)), 32),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, peerBytes, sizeof peerBytes), OSSL_PARAM_construct_end()};
    const OSSL_PARAM peerParameters[] = {OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, peerBytes, sizeof peerBytes),
                                         OSSL_PARAM_construct_end()};
    // One import context per thread, so the key management is looked up once.
    thread_local const PkeyContextHandle importer = [] {
        PkeyContextHandle made(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (made && EVP_PKEY_fromdata_init(made.get()) != 1)
            made.reset();
        return made;
    }();
    EVP_PKEY* ownKey = nullptr;
    EVP_PKEY* peerKey = nullptr;
    const bool imported =
        importer && EVP_PKEY_fromdata(importer.get(), &ownKey, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(ownParameters)) == 1
        && EVP_PKEY_fromdata(importer.get(), &peerKey, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(peerParameters)) == 1;
    const PkeyHandle own(ownKey);
    const PkeyHandle peer(peerKey);
    if (!imported || !own || !peer)
        throw CryptoError(CryptoErrorCode::badKey);
    return agree(own.get(), peer.get());
}

} // namespace quillmar::crypto
