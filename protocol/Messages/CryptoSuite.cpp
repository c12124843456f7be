/*
 * Converts wire numbers to suites and picks the suite for a pairing. Numbers from outside pass
 * through fromWireNumber; negotiate drops those it does not know, while the codec fails on them.
 */
#include "protocol/Messages/CryptoSuite.h"

#include <algorithm>

namespace quillmar {

namespace crypto_suite {

std::optional<CryptoSuite> fromWireNumber(quint16 number)
{
    // A suite added to the enum stays unknown to both callers until this range includes it.
    if (number < 1 || number > 3)
        return std::nullopt;
    return static_cast<CryptoSuite>(number);
}

const QList<CryptoSuite>& all()
{
    static const QList<CryptoSuite> suites{CryptoSuite::classic, CryptoSuite::xwing, CryptoSuite::xwingMLDSA};
    return suites;
}

const QList<CryptoSuite>& macAdvertised()
{
    static const QList<CryptoSuite> suites{CryptoSuite::classic, CryptoSuite::xwing};
    return suites;
}

const QList<CryptoSuite>& negotiable()
{
    static const QList<CryptoSuite> suites{CryptoSuite::classic, CryptoSuite::xwing};
    return suites;
}

QList<quint16> wireNumbers(const QList<CryptoSuite>& suites)
{
    QList<quint16> numbers;
    numbers.reserve(suites.size());
    for (const CryptoSuite suite : suites)
        numbers.append(wireNumber(suite));
    return numbers;
}

CryptoSuite negotiate(const std::optional<QList<quint16>>& peer, const QList<CryptoSuite>& local)
{
    // A missing list counts as classic; a list that is present but empty skips the loop and also
    // ends at classic.
    const QList<quint16> offered = peer.value_or(QList<quint16>{wireNumber(CryptoSuite::classic)});
    std::optional<CryptoSuite> best;
    for (const quint16 number : offered) {
        const auto suite = fromWireNumber(number);
        // The negotiable test holds even if the caller's local list contains xwingMLDSA. With a
        // peer list of 3, 9, 2, 1 and classic and xwing local, 3 and 9 are skipped, 2 becomes best
        // and 1 is lower, giving xwing.
        if (!suite || !local.contains(*suite) || !negotiable().contains(*suite))
            continue;
        if (!best || wireNumber(*suite) > wireNumber(*best))
            best = suite;
    }
    return best.value_or(CryptoSuite::classic);
}

} // namespace crypto_suite

CryptoSuite Codec<CryptoSuite>::decode(const JsonReader& reader)
{
    const quint16 number = Codec<quint16>::decode(reader);
    if (auto suite = crypto_suite::fromWireNumber(number))
        return *suite;
    reader.failCorrupted(u"Cannot initialize CryptoSuite from invalid UInt16 value " + QString::number(number));
}

} // namespace quillmar
