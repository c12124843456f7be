#pragma once
// Secret bytes (keys, shared secrets, seeds) in a buffer of their own that is wiped with
// OPENSSL_cleanse when it is released or overwritten. A copy is a deep copy that wipes its
// own buffer. There is deliberately no printer, no QDebug operator and no implicit
// conversion: the bytes leave only through `view()` or an explicit `toByteArray()`.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace quillmar::crypto {

class SecureBytes {
public:
    SecureBytes() = default;
    // `size` zero bytes.
    explicit SecureBytes(qsizetype size);
    explicit SecureBytes(QByteArrayView bytes);
    ~SecureBytes();
    SecureBytes(const SecureBytes& other);
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    [[nodiscard]] qsizetype size() const noexcept { return m_size; }
    [[nodiscard]] bool isEmpty() const noexcept { return m_size == 0; }
    [[nodiscard]] unsigned char* data() noexcept { return m_data.get(); }
    [[nodiscard]] const unsigned char* data() const noexcept { return m_data.get(); }
    [[nodiscard]] QByteArrayView view() const noexcept;
    // A plain copy, for an interface that hands the secret on as ordinary bytes; the copy is
    // the caller's to keep out of logs.
    [[nodiscard]] QByteArray toByteArray() const;

    // Compares in time independent of the contents (the sizes are not secret).
    friend bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept;

private:
    void release() noexcept;

    std::unique_ptr<unsigned char[]> m_data;
    qsizetype m_size = 0;
};

} // namespace quillmar::crypto
