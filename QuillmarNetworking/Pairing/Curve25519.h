#pragma once
// Ed25519 signing keys and X25519 key-agreement keys over OpenSSL's EVP interface, held in
// their raw 32-byte forms. A private key's bytes leave these types only through
// `rawRepresentation()`, for the keychain record; nothing here logs or prints them.

#include "models/Foundation/Error.h"

#include <QByteArray>

#include <memory>
#include <optional>

struct evp_pkey_st;

namespace quillmar::networking {

enum class CryptoErrorCode { randomUnavailable };

// The system's secure random generator or the key generator failed.
class CryptoError : public ErrorWithCode<CryptoErrorCode> {
public:
    explicit CryptoError(CryptoErrorCode code);
};

// Bytes from the system's secure random generator (throws CryptoError).
[[nodiscard]] QByteArray secureRandomBytes(qsizetype count);

struct PrivateKeyDeleter {
    void operator()(evp_pkey_st* key) const;
};
using PrivateKeyHandle = std::unique_ptr<evp_pkey_st, PrivateKeyDeleter>;

class Ed25519PrivateKey {
public:
    static constexpr qsizetype kRawSize = 32;

    // A new key (throws CryptoError).
    [[nodiscard]] static Ed25519PrivateKey generate();
    // None unless `raw` is a 32-byte Ed25519 private key.
    [[nodiscard]] static std::optional<Ed25519PrivateKey> fromRaw(const QByteArray& raw);

    [[nodiscard]] QByteArray rawRepresentation() const;
    [[nodiscard]] QByteArray publicKeyRaw() const;
    // The 64-byte signature of `message`; empty when OpenSSL fails.
    [[nodiscard]] QByteArray sign(const QByteArray& message) const;

private:
    explicit Ed25519PrivateKey(PrivateKeyHandle key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

// True when `signature` is a valid Ed25519 signature of `message` by the raw public key.
[[nodiscard]] bool verifyEd25519(const QByteArray& publicKeyRaw, const QByteArray& message, const QByteArray& signature);

class X25519PrivateKey {
public:
    static constexpr qsizetype kRawSize = 32;

    // A new key (throws CryptoError).
    [[nodiscard]] static X25519PrivateKey generate();
    // None unless `raw` is a 32-byte X25519 private key.
    [[nodiscard]] static std::optional<X25519PrivateKey> fromRaw(const QByteArray& raw);

    [[nodiscard]] QByteArray rawRepresentation() const;
    [[nodiscard]] QByteArray publicKeyRaw() const;
    // The 32-byte shared secret with the peer's raw public key; none when it is no key or
    // the agreement fails.
    [[nodiscard]] std::optional<QByteArray> sharedSecret(const QByteArray& peerPublicKeyRaw) const;

private:
    explicit X25519PrivateKey(PrivateKeyHandle key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

} // namespace quillmar::networking
