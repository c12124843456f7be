/*
 * Turns 32-byte raw keys into OpenSSL key objects and back, and generates new ones; the key
 * objects are shared, and PkeyFree releases each with its last owner.
 */
#include "protocol/Crypto/OpenSslHandles.h"

#include "protocol/Crypto/CryptoError.h"

namespace quillmar::crypto {

std::shared_ptr<EVP_PKEY> importRawKey(int type, KeyHalf half, QByteArrayView raw)
{
    if (raw.size() != 32)
        throw CryptoError(CryptoErrorCode::badKey);
    const auto import = half == KeyHalf::privateKey ? EVP_PKEY_new_raw_private_key : EVP_PKEY_new_raw_public_key;
    EVP_PKEY* key = import(type, nullptr, bytesOf(raw), static_cast<size_t>(raw.size()));
    if (!key)
        throw CryptoError(CryptoErrorCode::badKey);
    return std::shared_ptr<EVP_PKEY>(key, PkeyFree{});
}

std::shared_ptr<EVP_PKEY> generateKey(int type)
{
    PkeyContextHandle context(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1 || !key)
        throw CryptoError(CryptoErrorCode::randomSourceFailed);
    return std::shared_ptr<EVP_PKEY>(key, PkeyFree{});
}

QByteArray rawPublicKey(EVP_PKEY* key)
{
    QByteArray raw(32, Qt::Uninitialized);
    // The length goes in as the buffer's capacity and comes back as the bytes written, so a key
    // whose raw public half is not 32 bytes is refused instead of being returned half filled.
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key, bytesOf(raw), &length) != 1 || length != 32)
        throw CryptoError(CryptoErrorCode::badKey);
    return raw;
}

} // namespace quillmar::crypto
