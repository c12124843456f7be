#pragma once
// Marks bytes that become public by design (ρ, a public key, a ciphertext, a compared
// result) as such for the constant-time check, which runs the key-encapsulation code under
// valgrind's memcheck with every secret input marked undefined: a branch or a table index on
// an undefined byte is then reported. In every other build this does nothing.

#include <cstddef>

#ifdef QUILLMAR_CONSTANT_TIME_CHECK
#include <valgrind/memcheck.h>
#endif

namespace quillmar::crypto {

inline void declassify([[maybe_unused]] const void* bytes, [[maybe_unused]] std::size_t size)
{
#ifdef QUILLMAR_CONSTANT_TIME_CHECK
    VALGRIND_MAKE_MEM_DEFINED(bytes, size);
#endif
}

} // namespace quillmar::crypto
