#include "protocol/Crypto/Hkdf.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <vector>

namespace quillmar::crypto {

namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// The fetched algorithm, made once and shared (EVP_KDF objects are safe to share).
EVP_KDF* hkdf()
{
    static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return kdf.get();
}

// OpenSSL takes an empty key or salt as missing; a single zero byte stands in for the
// pointer, with length 0.
void* parameterBytes(QByteArrayView bytes)
{
    static unsigned char empty = 0;
    return bytes.isEmpty() ? &empty : const_cast<unsigned char*>(bytesOf(bytes));
}

} // namespace

SecureBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    if (length < 1 || length > 255 * 32)
        throw CryptoError(CryptoErrorCode::badLength);
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> parameters{
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, parameterBytes(inputKey), static_cast<size_t>(inputKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, parameterBytes(salt), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, parameterBytes(info), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end()};
    SecureBytes output(length);
    if (!context || EVP_KDF_derive(context.get(), output.data(), static_cast<size_t>(length), parameters.data()) != 1)
        throw CryptoError(CryptoErrorCode::badLength);
    return output;
}

} // namespace quillmar::crypto
