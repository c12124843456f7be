/*
 * Computes the SHA-256 value that ties one audit event to the one before it, and converts hashes
 * between raw bytes and hexadecimal text. A LinkHasher acquires its OpenSSL objects once; each
 * entryHash call then restarts the same context, feeds it the fields in a fixed order and returns
 * 32 raw bytes. hexText gives their text form and decodeHex goes back. An OpenSSL failure, in
 * construction or in hashing, surfaces as EventChainError.
 */
#include "QuillmarCore/EventStore/EventChainHash.h"

#include "models/Coding/Text.h"

#include <openssl/evp.h>

namespace quillmar::eventstore {

EventChainError::EventChainError()
    : ErrorWithCode(EventChainErrorCode::hashingUnavailable,
                    QStringLiteral("The audit log could not compute a SHA-256 hash. The audit log was not changed."))
{
}

} // namespace quillmar::eventstore

namespace quillmar::eventstore::chain {

namespace {

constexpr char kChainHexDigits[] = "0123456789abcdef";

} // namespace

QByteArrayView genesisText()
{
    static constexpr char kGenesis[] = "0000000000000000000000000000000000000000000000000000000000000000";
    // The explicit 64 keeps the literal's terminating null out of the view.
    return QByteArrayView(kGenesis, 64);
}

QByteArray hexText(QByteArrayView bytes)
{
    QByteArray out(bytes.size() * 2, Qt::Uninitialized);
    char* data = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte such as 0xF0 would be negative without this cast and would
        // index before the digit table.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        data[2 * i] = kChainHexDigits[byte >> 4];
        data[2 * i + 1] = kChainHexDigits[byte & 0xF];
    }
    return out;
}

HexDigest hexText(const Digest& digest)
{
    HexDigest out{};
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kChainHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kChainHexDigits[digest[i] & 0xF];
    }
    return out;
}

std::optional<QByteArray> decodeHex(QByteArrayView text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = text::hexDigitValue(static_cast<unsigned char>(text[2 * i]));
        const int low = text::hexDigitValue(static_cast<unsigned char>(text[2 * i + 1]));
        // One bad digit rejects the whole text; otherwise "4f" gives high 4 and low 15, joined as
        // 0x4F.
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

LinkHasher::LinkHasher() : m_context(EVP_MD_CTX_new()), m_sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr))
{
    // A throwing constructor never reaches the destructor, so whichever object was acquired is
    // released here; both free functions accept null.
    if (!m_context || !m_sha256) {
        EVP_MD_free(m_sha256);
        EVP_MD_CTX_free(m_context);
        throw EventChainError();
    }
}

LinkHasher::~LinkHasher()
{
    EVP_MD_free(m_sha256);
    EVP_MD_CTX_free(m_context);
}

Digest LinkHasher::entryHash(QByteArrayView previous, QByteArrayView id, QByteArrayView workerID,
                             QByteArrayView taskID, QByteArrayView kind, std::int64_t milliseconds)
{
    std::array<unsigned char, 8> time{};
    auto bits = static_cast<std::uint64_t>(milliseconds);
    // Fills from the last byte backwards, so the result is big-endian on any platform: 258 ends in
    // the bytes 1, 2 after six zeros, and -1 gives eight 0xFF bytes.
    for (int i = 7; i >= 0; --i) {
        time[static_cast<size_t>(i)] = static_cast<unsigned char>(bits & 0xFF);
        bits >>= 8;
    }
    Digest digest{};
    unsigned int size = 0;
    const bool ok = EVP_DigestInit_ex2(m_context, m_sha256, nullptr)
        && EVP_DigestUpdate(m_context, previous.data(), static_cast<size_t>(previous.size()))
        && EVP_DigestUpdate(m_context, id.data(), static_cast<size_t>(id.size()))
        && EVP_DigestUpdate(m_context, workerID.data(), static_cast<size_t>(workerID.size()))
        && EVP_DigestUpdate(m_context, taskID.data(), static_cast<size_t>(taskID.size()))
        && EVP_DigestUpdate(m_context, kind.data(), static_cast<size_t>(kind.size()))
        && EVP_DigestUpdate(m_context, time.data(), time.size())
        && EVP_DigestFinal_ex(m_context, digest.data(), &size);
    if (!ok || size != digest.size())
        throw EventChainError();
    return digest;
}

} // namespace quillmar::eventstore::chain
