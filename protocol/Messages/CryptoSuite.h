#pragma once
// The phone link's cipher suites with their 16-bit wire numbers, the rule by which two peers
// agree on one at pairing, and the key-algorithm names.

#include "models/Coding/Coding.h"

#include <QList>
#include <QtGlobal>

#include <optional>

namespace quillmar {

// Wire form: the number. Ordered by wire number.
enum class CryptoSuite : quint16 {
    // X25519 agreement and Ed25519 signatures.
    classic = 1,
    // As classic, plus an X-Wing key encapsulation at pairing.
    xwing = 2,
    // As xwing, plus ML-DSA-65 keys; recognised everywhere, never negotiated.
    xwingMLDSA = 3,
};

namespace crypto_suite {

// Nothing for a number outside 1-3.
[[nodiscard]] std::optional<CryptoSuite> fromWireNumber(quint16 number);
[[nodiscard]] constexpr quint16 wireNumber(CryptoSuite suite) { return static_cast<quint16>(suite); }
// classic, xwing, xwingMLDSA.
[[nodiscard]] const QList<CryptoSuite>& all();
// What this computer offers and accepts at pairing: classic, xwing.
[[nodiscard]] const QList<CryptoSuite>& macAdvertised();
// What negotiation may ever choose: classic, xwing.
[[nodiscard]] const QList<CryptoSuite>& negotiable();
// The wire numbers of a list of suites, in order.
[[nodiscard]] QList<quint16> wireNumbers(const QList<CryptoSuite>& suites);
// The suite two peers use: the highest suite in the peer's list (classic alone when it sent
// none) that is also local and negotiable; classic when none is. Order and repeats do not
// matter, unknown numbers are dropped; it never fails.
[[nodiscard]] CryptoSuite negotiate(const std::optional<QList<quint16>>& peer, const QList<CryptoSuite>& local);

} // namespace crypto_suite

template <>
struct Codec<CryptoSuite> {
    static QStringView typeName() { return u"CryptoSuite"; }
    static QJsonValue encode(CryptoSuite suite, const CodingContext&, const CodingPathNode*)
    {
        return static_cast<qint64>(crypto_suite::wireNumber(suite));
    }
    static CryptoSuite decode(const JsonReader& reader);
};

// Wire form: the name; names compare exactly.
QUILLMAR_ENUM(KeyAlgorithm, ed25519, x25519, xwingMLKEM768X25519, mlDSA65)

} // namespace quillmar
