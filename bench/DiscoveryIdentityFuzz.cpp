// Bad input for the local link's discovery records and the QUIC identity's keychain item, for
// a bounded time: random TXT records (the two keys and others, values of digits, signs,
// blanks, base64 of every length, garbage) decoded by `decodeTXT` and compared with a plain
// reading of the rules; and stored items (a real one mutated, JSON with random certificate
// and key bytes, random bytes) read by `decodeItem`, which must refuse them with its own
// errors or give an identity whose hash is its certificate's.
// Not a test: run by hand, bounded in time; clean under -DQUILLMAR_SANITIZE=ON.
//
//   quillmar_discoveryidentityfuzz [--seconds N] [--seed S]
//
// Prints the number of records and items read; exits 1 on any disagreement or foreign error.

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include "QuillmarNetworking/Transport/QuillmarService.h"
#include "QuillmarNetworking/Transport/TransportCertificate.h"
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <utility>

using namespace quillmar;
using namespace quillmar::transport;

namespace {

class Random : public bench::ByteMutator<QRandomGenerator64> {
public:
    using ByteMutator::ByteMutator;

    QByteArray mutate(QByteArray text)
    {
        return ByteMutator::mutate(std::move(text), 1 + pick(4), 5, [this](QByteArray& text, int at, int) {
            // A base64 character for another: the JSON stays whole, the DER changes.
            text[at] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="[pick(65)];
        });
    }

    QByteArray portText()
    {
        static const char* const pieces[] = {"+", "-", " ", "0", "00", "443", "65535", "65536", "99999999999", "abc", "\t", ""};
        QByteArray text;
        const int count = pick(4);
        for (int i = 0; i < count; ++i)
            text += pick(3) == 0 ? QByteArray::number(pick(70000)) : QByteArray(pieces[pick(12)]);
        return text;
    }

    QByteArray hashText()
    {
        switch (pick(4)) {
        case 0:
            return bytes(28 + pick(8)).toBase64();
        case 1:
            return mutate(bytes(32).toBase64());
        case 2:
            return bytes(32).toBase64(QByteArray::Base64UrlEncoding);
        default:
            return bytes(pick(50));
        }
    }

};

// The rules read plainly: digits with an optional "+", 1 to 65535.
std::optional<quint16> expectedPort(const QByteArray& text)
{
    QByteArray digits = text.startsWith('+') ? text.mid(1) : text;
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    if (digits.size() > 5)
        return std::nullopt;
    const uint value = digits.toUInt();
    if (value == 0 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<QByteArray> expectedHash(const QByteArray& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    const int seconds = options.seconds;
    const quint64 seed = options.seed;
    Random random(seed);

    const TransportIdentity real = TransportIdentityStore::generate(QStringLiteral("Quillmar"), Date::fromUnixSeconds(1'765'000'000.0));
    const QByteArray realItem = TransportIdentityStore::encodeItem(real);

    QElapsedTimer timer;
    timer.start();
    quint64 records = 0;
    quint64 items = 0;
    int failures = 0;
    while (timer.elapsed() < seconds * 1000LL) {
        // A TXT record.
        std::optional<QuillmarService::TXTRecord> txt;
        if (random.pick(8) != 0) {
            txt.emplace();
            if (random.pick(4) != 0)
                txt->insert(QStringLiteral("quic"), random.portText());
            if (random.pick(4) != 0)
                txt->insert(QStringLiteral("spki"), random.hashText());
            if (random.pick(3) == 0)
                txt->insert(QString::fromLatin1(random.bytes(1 + random.pick(6)).toHex()), random.bytes(random.pick(10)));
        }
        const auto [port, hash] = QuillmarService::decodeTXT(txt);
        const auto wantedPort = txt && txt->contains(QStringLiteral("quic")) ? expectedPort(txt->value(QStringLiteral("quic")))
                                                                               : std::nullopt;
        const auto wantedHash = txt && txt->contains(QStringLiteral("spki")) ? expectedHash(txt->value(QStringLiteral("spki")))
                                                                               : std::nullopt;
        if (port != wantedPort || hash != wantedHash) {
            ++failures;
            std::printf("decodeTXT disagrees on quic=\"%s\" spki=\"%s\"\n", txt ? txt->value(QStringLiteral("quic")).toHex().constData() : "",
                        txt ? txt->value(QStringLiteral("spki")).toHex().constData() : "");
        }
        ++records;

        // A stored item.
        QByteArray item;
        switch (random.pick(3)) {
        case 0:
            item = random.mutate(realItem);
            break;
        case 1:
            item = "{\"certificate\":\"" + random.mutate(real.certificateDer).toBase64() + "\",\"privateKey\":\"" +
                   (random.pick(2) == 0 ? real.privateKeyPkcs8.toByteArray() : random.bytes(random.pick(200))).toBase64() + "\"}";
            break;
        default:
            item = random.bytes(random.pick(300));
            break;
        }
        try {
            const TransportIdentity read = TransportIdentityStore::decodeItem(item);
            if (read.spkiHash.size() != 32 || spkiHash(read.certificateDer) != read.spkiHash) {
                ++failures;
                std::printf("an item read to an identity whose hash is not its certificate's\n");
            }
        } catch (const Error&) {
            // Refused, as it should be.
        } catch (const std::exception& other) {
            ++failures;
            std::printf("decodeItem threw a foreign error: %s\n", other.what());
        }
        ++items;
    }
    std::printf("TXT records decoded: %llu, items read: %llu\n", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(items));
    return failures == 0 ? 0 : 1;
}
