/*
 * Reads dotted quads and ranges into packed 32-bit numbers and compares them under a prefix. All
 * digits go through `digitsValue`; text that breaks a rule yields no value, which `contains` and
 * `isSingleAddress` turn into false.
 */
#include "QuillmarCore/Reachability/IPv4CIDR.h"

#include <QList>

namespace quillmar::reachability::IPv4CIDR {

namespace {

// Decimal digits only, so neither a sign nor a base prefix can slip through the integer
// reading.
[[nodiscard]] std::optional<quint32> digitsValue(QStringView text, qsizetype maxDigits)
{
    // The length cap also rules out overflow: three digits reach at most 999.
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint32 result = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        result = result * 10 + static_cast<quint32>(c.unicode() - u'0');
    }
    return result;
}

} // namespace

std::optional<quint32> value(QStringView text)
{
    // Empty parts are kept, so `1..2.3` has four parts and is refused for its empty one.
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 packed = 0;
    for (const QStringView part : parts) {
        const std::optional<quint32> octet = digitsValue(part, 3);
        if (!octet || *octet > 255)
            return std::nullopt;
        packed = (packed << 8) | *octet;
    }
    return packed;
}

std::optional<Range> parse(QStringView text)
{
    const QList<QStringView> parts = text.split(u'/');
    if (parts.size() > 2)
        return std::nullopt;
    const std::optional<quint32> address = value(parts.front());
    if (!address)
        return std::nullopt;
    if (parts.size() == 1)
        return Range{*address, 32};
    const std::optional<quint32> prefix = digitsValue(parts.back(), 2);
    if (!prefix || *prefix > 32)
        return std::nullopt;
    return Range{*address, static_cast<int>(*prefix)};
}

bool isSingleAddress(QStringView text)
{
    const std::optional<Range> range = parse(text);
    return range && range->prefix == 32;
}

bool contains(QStringView cidr, QStringView address)
{
    const std::optional<Range> range = parse(cidr);
    const std::optional<Range> host = parse(address);
    if (!range || !host)
        return false;
    if (range->prefix <= 0)
        return true;
    // The mask is built by shifting at most 31 places: a shift by 32 is undefined.
    const quint32 hostBits = range->prefix >= 32 ? 0U : (0xFFFFFFFFU >> range->prefix);
    return ((range->address ^ host->address) & ~hostBits) == 0;
}

} // namespace quillmar::reachability::IPv4CIDR
