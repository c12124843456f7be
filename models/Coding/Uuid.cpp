/*
 * Writes a UUID as its 36-character text, reads that text back, and makes new ids, either random
 * or hashed from names. Reading and writing share one layout: hyphens stand at offsets 8, 13, 18
 * and 23, and the bytes follow most significant first. Random ids are cut from a block kept for
 * each thread; a counter shared by the threads and raised in a forked child tells a thread when
 * its block is stale.
 */
#include "models/Coding/Uuid.h"

#include "models/Coding/Text.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace quillmar {

namespace {

constexpr std::array<int, 4> kHyphens{8, 13, 18, 23};

} // namespace

QString uuidText(const QUuid& uuid)
{
    // From the fields, without the bytes of `toRfc4122`.
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // Shifting the fields apart gives the same byte order on any machine: data1 0x6BA7B810 yields
    // 6B, A7, B8, 10.
    const std::array<quint8, 16> bytes{
        quint8(uuid.data1 >> 24), quint8(uuid.data1 >> 16), quint8(uuid.data1 >> 8), quint8(uuid.data1),
        quint8(uuid.data2 >> 8),  quint8(uuid.data2),       quint8(uuid.data3 >> 8), quint8(uuid.data3),
        uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3],
        uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]};
    QString out(36, Qt::Uninitialized);
    QChar* data = out.data();
    int pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
            data[pos++] = QChar(u'-');
        data[pos++] = QChar(kDigits[bytes[i] >> 4]);
        data[pos++] = QChar(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

namespace {

// The value of each ASCII hexadecimal digit, -1 for any other character.
constexpr std::array<signed char, 128> kUuidDigitValues = [] {
    std::array<signed char, 128> values{};
    for (char32_t c = 0; c < 128; ++c)
        values[c] = static_cast<signed char>(text::hexDigitValue(c));
    return values;
}();

// Where each byte's two digits start in the 36 characters.
constexpr std::array<int, 16> kByteDigits{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

int uuidDigitValue(char16_t c)
{
    return c < 128 ? kUuidDigitValues[c] : -1;
}

template <typename Text>
std::optional<QUuid> parseUuidText(Text text)
{
    // The length comes first, because the fixed offsets read below are valid only in a text of 36
    // characters.
    if (text.size() != 36)
        return std::nullopt;
    for (const int hyphen : kHyphens) {
        if (QChar(text[hyphen]).unicode() != u'-')
            return std::nullopt;
    }
    std::array<char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = uuidDigitValue(QChar(text[kByteDigits[i]]).unicode());
        const int low = uuidDigitValue(QChar(text[kByteDigits[i] + 1]).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

} // namespace

QString lowerCaseUuidText(const QUuid& uuid) { return uuidText(uuid).toLower(); }

std::optional<QUuid> parseUuid(QStringView text)
{
    return parseUuidText(text);
}

std::optional<QUuid> parseUuid(QLatin1StringView text)
{
    return parseUuidText(text);
}

QUuid randomUuid()
{
    // Version 4 from the system's random bytes, as `QUuid::createUuid` makes it, but taken from
    // the kernel a block at a time: one call to it for each identifier was most of what making
    // one cost. A forked child starts a block of its own, so it never repeats its parent's.
    static std::atomic<quint64> forks{0};
    static std::once_flag watched;
    // The handler is registered once per process and runs in the child after a fork, where the
    // raised count no longer matches the one held by the copied pool.
    std::call_once(watched, [] { ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
    struct Pool {
        std::array<quint32, 256> words{};
        std::size_t used = 256;
        quint64 fork = 0;
    };
    thread_local Pool pool;
    const quint64 fork = forks.load(std::memory_order_relaxed);
    // A new pool starts with `used` at 256, so the first call fills it; a block of 256 words then
    // serves 64 ids of four words each.
    if (pool.used + 4 > pool.words.size() || pool.fork != fork) {
        QRandomGenerator::system()->fillRange(pool.words.data(), qsizetype(pool.words.size()));
        pool.used = 0;
        pool.fork = fork;
    }
    QUuid uuid;
    static_assert(sizeof(QUuid) == 4 * sizeof(quint32));
    std::memcpy(reinterpret_cast<char*>(&uuid), pool.words.data() + pool.used, sizeof(QUuid));
    // The words handed out are wiped, so the pool keeps no copy of an id in use.
    std::memset(pool.words.data() + pool.used, 0, sizeof(QUuid));
    pool.used += 4;
    // Variant bits 10 and version nibble 4: 0xFF here becomes 0xBF, and 0xFFFF in data3 becomes
    // 0x4FFF.
    uuid.data4[0] = (uuid.data4[0] & 0x3F) | 0x80;
    uuid.data3 = (uuid.data3 & 0x0FFF) | 0x4000;
    return uuid;
}

QUuid nameBasedUuid(QStringView namespaceText, const QStringList& inputs, NameBasedUuidBits bits)
{
    QString text = namespaceText.toString();
    for (const QString& input : inputs) {
        // The separator keeps the inputs apart: "ab", "c" and "a", "bc" would otherwise hash
        // alike.
        text += QChar(u'\u0001');
        text += input;
    }
    QByteArray bytes = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16);
    if (bits == NameBasedUuidBits::version4) {
        // Byte 6 is the high byte of data3 in RFC 4122 order, so its upper nibble is the version.
        bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
        bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
    }
    return QUuid::fromRfc4122(bytes);
}

} // namespace quillmar
