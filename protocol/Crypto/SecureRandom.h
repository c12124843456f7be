#pragma once
// Random bytes and tokens from OpenSSL's secure random generator (seeded by the operating
// system).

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
};

} // namespace quillmar::crypto
