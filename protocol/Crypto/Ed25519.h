#pragma once
// Pure Ed25519 (RFC 8032, no pre-hash, no context) over OpenSSL's EVP interface.

#include "protocol/Crypto/CryptoError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_pkey_st;

namespace quillmar::crypto {

class Ed25519PrivateKey {
public:
    static constexpr qsizetype kRawSize = 32;
    static constexpr qsizetype kSignatureSize = 64;

    // The key of these 32 raw bytes (e.g. the identity's stored signing key); throws
    // CryptoError(badKey) for any other length.
    [[nodiscard]] static Ed25519PrivateKey fromRaw(QByteArrayView raw);
    // A new key from the system's secure random source; throws CryptoError(randomSourceFailed).
    [[nodiscard]] static Ed25519PrivateKey generate();

    // The 32-byte public key.
    [[nodiscard]] QByteArray publicKey() const;
    // The 64-byte signature of `message`; throws CryptoError(signingFailed).
    [[nodiscard]] QByteArray sign(QByteArrayView message) const;

private:
    explicit Ed25519PrivateKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

// Sets OpenSSL up (its configuration, its providers and the Ed25519 and X25519 key types), as
// the first key made otherwise does: about 2 ms, which a program can spend on a thread of its
// own while it starts. Safe from any thread; does nothing more once done.
void prepareKeyTypes();

// True when `signature` is a valid Ed25519 signature of `message` under the 32-byte public
// key. A key or signature of any other length is simply not valid.
[[nodiscard]] bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

} // namespace quillmar::crypto
