/*
 * Hashes a list of byte ranges as one message with SHA-3 or SHAKE. hash() takes the calling
 * thread's context and the shared algorithm object, feeds the ranges in order and writes the
 * result to the caller's buffer. Since the context outlives the call, it is initialized on entry
 * and again before leaving.
 */
#include "protocol/Crypto/Sha3.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/OpenSslHandles.h"

namespace quillmar::crypto::sha3 {

namespace {

struct DigestFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using DigestHandle = std::unique_ptr<EVP_MD, DigestFree>;

// The fetched algorithms, made once and shared between threads.
const EVP_MD* digest(Function function)
{
    static const DigestHandle sha256(EVP_MD_fetch(nullptr, "SHA3-256", nullptr));
    static const DigestHandle sha512(EVP_MD_fetch(nullptr, "SHA3-512", nullptr));
    static const DigestHandle shake128(EVP_MD_fetch(nullptr, "SHAKE128", nullptr));
    static const DigestHandle shake256(EVP_MD_fetch(nullptr, "SHAKE256", nullptr));
    switch (function) {
    case Function::sha3_256:
        return sha256.get();
    case Function::sha3_512:
        return sha512.get();
    case Function::shake128:
        return shake128.get();
    case Function::shake256:
        return shake256.get();
    }
    // Reached for a value outside the enumeration; hash() treats the null as a failure.
    return nullptr;
}

// One context per thread, reused across calls; OpenSSL keeps the algorithm's state in it.
EVP_MD_CTX* threadContext()
{
    thread_local const DigestContextHandle context(EVP_MD_CTX_new());
    return context.get();
}

} // namespace

void hash(Function function, std::initializer_list<Bytes> message, std::uint8_t* out, std::size_t size)
{
    EVP_MD_CTX* context = threadContext();
    const EVP_MD* md = digest(function);
    bool ok = context && md && EVP_DigestInit_ex2(context, md, nullptr) == 1;
    for (const Bytes& part : message)
        ok = ok && EVP_DigestUpdate(context, part.data, part.size) == 1;
    // The SHAKE functions give as many bytes as asked. The fixed ones write their whole digest
    // whatever the buffer's size, so the size must match first: 32 for SHA3-256, 64 for SHA3-512.
    if (function == Function::shake128 || function == Function::shake256)
        ok = ok && EVP_DigestFinalXOF(context, out, size) == 1;
    else
        ok = ok && size == static_cast<std::size_t>(EVP_MD_get_size(md)) && EVP_DigestFinal_ex(context, out, nullptr) == 1;
    // Starting again clears the sponge state, which holds what was hashed.
    if (context && md)
        EVP_DigestInit_ex2(context, md, nullptr);
    // Thrown after the reset, so a failed hash does not leave its input in the context either.
    if (!ok)
        throw CryptoError(CryptoErrorCode::badLength);
}

} // namespace quillmar::crypto::sha3
