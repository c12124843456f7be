/*
 * Holds secret bytes in a heap buffer that is cleansed before it is freed. Destruction and both
 * assignments go through release(), and an empty object has a null buffer and size 0.
 */
#include "protocol/Crypto/SecureBytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace quillmar::crypto {

// make_unique zeroes the array; a zero or negative size allocates nothing.
SecureBytes::SecureBytes(qsizetype size)
    : m_data(size > 0 ? std::make_unique<unsigned char[]>(static_cast<size_t>(size)) : nullptr), m_size(size > 0 ? size : 0)
{
}

SecureBytes::SecureBytes(QByteArrayView bytes) : SecureBytes(bytes.size())
{
    if (m_size > 0)
        std::memcpy(m_data.get(), bytes.data(), static_cast<size_t>(m_size));
}

SecureBytes::~SecureBytes() { release(); }

SecureBytes::SecureBytes(const SecureBytes& other) : SecureBytes(other.view()) {}

SecureBytes& SecureBytes::operator=(const SecureBytes& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves the old secret in place; the move
        // then wipes it.
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : m_data(std::move(other.m_data)), m_size(other.m_size)
{
    // Moving the pointer leaves it null but not the size, which would otherwise describe a buffer
    // that is gone.
    other.m_size = 0;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

void SecureBytes::release() noexcept
{
    if (m_data)
        OPENSSL_cleanse(m_data.get(), static_cast<size_t>(m_size));
    m_data.reset();
    m_size = 0;
}

QByteArrayView SecureBytes::view() const noexcept
{
    return QByteArrayView(reinterpret_cast<const char*>(m_data.get()), m_size);
}

QByteArray SecureBytes::toByteArray() const { return view().toByteArray(); }

bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept
{
    return a.m_size == b.m_size && (a.m_size == 0 || CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.m_size)) == 0);
}

} // namespace quillmar::crypto
