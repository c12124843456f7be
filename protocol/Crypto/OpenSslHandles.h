#pragma once
// Owning handles for OpenSSL objects and byte-pointer views of Qt buffers, shared by the
// sources of this library (its headers only forward-declare OpenSSL's types).

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/evp.h>

#include <memory>

namespace quillmar::crypto {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using CipherContextHandle = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

inline const unsigned char* bytesOf(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}
inline unsigned char* bytesOf(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

enum class KeyHalf { privateKey, publicKey };

// The key of type `type` (EVP_PKEY_ED25519, EVP_PKEY_X25519) from its 32 raw bytes; throws
// CryptoError(badKey) for another length or a refused key.
[[nodiscard]] std::shared_ptr<EVP_PKEY> importRawKey(int type, KeyHalf half, QByteArrayView raw);
// A new key of that type; throws CryptoError(randomSourceFailed).
[[nodiscard]] std::shared_ptr<EVP_PKEY> generateKey(int type);
// The key's 32-byte raw public half; throws CryptoError(badKey).
[[nodiscard]] QByteArray rawPublicKey(EVP_PKEY* key);

} // namespace quillmar::crypto
