#include "protocol/Crypto/SecureRandom.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/OpenSslHandles.h"
#include "protocol/Crypto/SecureRandomSource.h"

#include "models/Foundation/Logging.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>

QUILLMAR_LOGGING_CATEGORY(lcSecureRandom, QUILLMAR_LOG_NETWORKING, "secure-random")

namespace quillmar::crypto {

namespace {

RandomSource& overridingSource()
{
    static RandomSource source;
    return source;
}

bool fill(unsigned char* buffer, int count)
{
    if (const RandomSource& source = overridingSource())
        return source(buffer, count);
    return RAND_bytes(buffer, count) == 1;
}

void reportFailure()
{
    static std::atomic_bool reported = false;
    if (!reported.exchange(true))
        qCCritical(lcSecureRandom) << "random: the secure random generator failed; no random bytes were handed out";
}

} // namespace

RandomSourceOverride::RandomSourceOverride(RandomSource source) { overridingSource() = std::move(source); }
RandomSourceOverride::~RandomSourceOverride() { overridingSource() = nullptr; }

QByteArray SecureRandom::bytes(qsizetype count)
{
    if (count < 1)
        return {};
    if (count > INT_MAX)
        throw CryptoError(CryptoErrorCode::badLength);
    QByteArray buffer(count, '\0');
    if (!fill(bytesOf(buffer), static_cast<int>(count))) {
        OPENSSL_cleanse(buffer.data(), static_cast<size_t>(buffer.size()));
        reportFailure();
        throw CryptoError(CryptoErrorCode::randomSourceFailed);
    }
    return buffer;
}

QString SecureRandom::token(qsizetype count)
{
    return QString::fromLatin1(bytes(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace quillmar::crypto
