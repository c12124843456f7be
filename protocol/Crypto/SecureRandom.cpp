/*
 * Draws random bytes from getrandom, or from an overriding source while one is set. bytes() and
 * token() ask the generator on each call, whereas publicBytes() normally serves small requests
 * from a pool per thread. Bytes handed out of a pool are not erased from it, so the pool suits
 * values that are sent in the clear and not keys. A failed draw is logged once and thrown as an
 * error.
 */
#include "protocol/Crypto/SecureRandom.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/OpenSslHandles.h"
#include "protocol/Crypto/SecureRandomSource.h"

#include "models/Foundation/Logging.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sys/random.h>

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
    // The kernel's generator, which OpenSSL's own seeds itself from: a thread's first draw
    // then sets up no generator of OpenSSL's (the primary one, the thread's own and their
    // cipher, about 0.5 ms at the start).
    for (int filled = 0; filled < count;) {
        // getrandom may return fewer bytes than asked: if 300 of 4096 arrive, the next round asks
        // for 3796 at offset 300.
        const ssize_t got = ::getrandom(buffer + filled, static_cast<size_t>(count - filled), 0);
        if (got < 0) {
            // A signal that interrupts the call is no failure, so the same range is asked for
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<int>(got);
    }
    return true;
}

void reportFailure()
{
    static std::atomic_bool reported = false;
    // exchange returns the old value, so one thread alone sees false and logs, even when several
    // fail together.
    if (!reported.exchange(true))
        qCCritical(lcSecureRandom) << "random: the secure random generator failed; no random bytes were handed out";
}

// Bumped in a forked child, so that the pools it inherited are drawn again.
std::atomic<unsigned> g_forkGeneration = 0;

struct PublicPool {
    static constexpr int kSize = 4096;
    unsigned char bytes[kSize];
    // Starts as fully used, which makes a thread's first request fill the pool.
    int used = kSize;
    unsigned generation = 0;
};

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

void SecureRandom::publicBytes(unsigned char* buffer, int count)
{
    if (count < 1)
        return;
    // An overriding source bypasses the pool, so that it sees each request and none of its bytes
    // linger for later callers. A request larger than the pool could not be served from it.
    if (overridingSource() || count > PublicPool::kSize) {
        if (!fill(buffer, count)) {
            OPENSSL_cleanse(buffer, static_cast<size_t>(count));
            reportFailure();
            throw CryptoError(CryptoErrorCode::randomSourceFailed);
        }
        return;
    }
    static std::once_flag atFork;
    // Registered once per process; the handler runs in the child after a fork.
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); }); });
    thread_local PublicPool pool;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    // With 4090 bytes used, a request for 12 finds 6 left, drops them and refills.
    if (pool.generation != generation || PublicPool::kSize - pool.used < count) {
        // Marked as used up before the refill, so that after a failure the next call tries again
        // instead of serving what the buffer holds.
        pool.used = PublicPool::kSize;
        if (!fill(pool.bytes, PublicPool::kSize)) {
            reportFailure();
            throw CryptoError(CryptoErrorCode::randomSourceFailed);
        }
        pool.used = 0;
        pool.generation = generation;
    }
    std::memcpy(buffer, pool.bytes + pool.used, static_cast<size_t>(count));
    pool.used += count;
}

QString SecureRandom::token(qsizetype count)
{
    return QString::fromLatin1(bytes(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace quillmar::crypto
