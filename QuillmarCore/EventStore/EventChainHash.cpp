#include "QuillmarCore/EventStore/EventChainHash.h"

#include <openssl/evp.h>

namespace quillmar {

EventChainError::EventChainError()
    : ErrorWithCode(EventChainErrorCode::hashingUnavailable,
                    QStringLiteral("The audit log could not compute a SHA-256 hash. The audit log was not changed."))
{
}

} // namespace quillmar

namespace quillmar::event_chain {

namespace {

constexpr char kChainHexDigits[] = "0123456789abcdef";

int chainHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t chainDaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool chainDigits(QByteArrayView text, qsizetype at, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

QByteArrayView genesisText()
{
    static constexpr char kGenesis[] = "0000000000000000000000000000000000000000000000000000000000000000";
    return QByteArrayView(kGenesis, 64);
}

QByteArray hexText(QByteArrayView bytes)
{
    QByteArray out(bytes.size() * 2, Qt::Uninitialized);
    char* data = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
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
        const int high = chainHexValue(text[2 * i]);
        const int low = chainHexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

std::optional<std::int64_t> storedMilliseconds(QByteArrayView text)
{
    // 0123456789012345678901234
    // yyyy-MM-dd HH:mm:ss.SSS
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!chainDigits(text, 0, 4, year) || !chainDigits(text, 5, 2, month) || !chainDigits(text, 8, 2, day)
        || !chainDigits(text, 11, 2, hour) || !chainDigits(text, 14, 2, minute) || !chainDigits(text, 17, 2, second)
        || !chainDigits(text, 20, 3, millis))
        return std::nullopt;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)
        || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t days = chainDaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return ((days * 86400 + hour * 3600 + minute * 60 + second) * 1000) + millis;
}

LinkHasher::LinkHasher() : m_context(EVP_MD_CTX_new()), m_sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr))
{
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

} // namespace quillmar::event_chain
