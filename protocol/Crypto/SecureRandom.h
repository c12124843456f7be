#pragma once
// Random bytes and tokens from the kernel's secure random generator (getrandom).

#include <QByteArray>
#include <QString>


namespace quillmar::crypto {

class SecureRandom {
public:
    // `count` random bytes. A failing generator throws CryptoError(randomSourceFailed)
    // (logged once per process) instead of handing out a zero-filled buffer. A count below 1
    // gives no bytes.
    [[nodiscard]] static QByteArray bytes(qsizetype count);
    // `count` random bytes as base64url without padding: 32 bytes give 43 characters of
    // letters, digits, "-" and "_".
    [[nodiscard]] static QString token(qsizetype count);
    // `count` random bytes at `buffer` for a value sent in the clear, such as a nonce: drawn
    // from a pool of this thread's that the generator refills a few kilobytes at a time, as the
    // generator's cost is mostly per call. A forked child never hands out what its parent
    // drew. Fails as bytes() does.
    static void publicBytes(unsigned char* buffer, int count);
};

} // namespace quillmar::crypto
