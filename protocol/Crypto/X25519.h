#pragma once
// X25519 key agreement (RFC 7748) over OpenSSL's EVP interface, with keys in their raw
// 32-byte forms.

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_pkey_st;

namespace quillmar::crypto {

class X25519PublicKey {
public:
    static constexpr qsizetype kRawSize = 32;

    // Throws CryptoError(badKey) unless `raw` has 32 bytes.
    [[nodiscard]] static X25519PublicKey fromRaw(QByteArrayView raw);
    [[nodiscard]] QByteArray rawRepresentation() const;

private:
    friend class X25519PrivateKey;
    explicit X25519PublicKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

class X25519PrivateKey {
public:
    static constexpr qsizetype kRawSize = 32;

    // Throws CryptoError(badKey) unless `raw` has 32 bytes. The bytes are not kept here.
    [[nodiscard]] static X25519PrivateKey fromRaw(QByteArrayView raw);
    // A new key; throws CryptoError(randomSourceFailed).
    [[nodiscard]] static X25519PrivateKey generate();

    [[nodiscard]] X25519PublicKey publicKey() const;
    // The 32-byte shared secret with the peer. Throws CryptoError(agreementFailed) when there
    // is none, e.g. for a low-order peer key, whose secret would be all zeros.
    [[nodiscard]] SecureBytes derive(const X25519PublicKey& peer) const;

private:
    explicit X25519PrivateKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

// X25519(own private key, peer public key) straight from the raw 32-byte forms, for a key
// schedule that needs only the secret: the own public key is never computed. Throws
// CryptoError(badKey) for a key that is not 32 bytes and CryptoError(agreementFailed) as
// `derive` does.
[[nodiscard]] SecureBytes deriveX25519(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey);

} // namespace quillmar::crypto
