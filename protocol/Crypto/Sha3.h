#pragma once
// SHA3-256, SHA3-512, SHAKE128 and SHAKE256 over OpenSSL's EVP interface, on byte ranges
// that are hashed in turn as one message.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace quillmar::crypto::sha3 {

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
};

enum class Function { sha3_256, sha3_512, shake128, shake256 };

// Hashes the concatenation of `message` into `size` bytes at `out` (the digest length for
// the fixed-length functions). Throws CryptoError(badLength) when OpenSSL fails.
void hash(Function function, std::initializer_list<Bytes> message, std::uint8_t* out, std::size_t size);

} // namespace quillmar::crypto::sha3
