/*
 * Turns address text into octets and tests those octets against constant prefix tables. Input is
 * trimmed and unwrapped, then inet_pton decides whether it is an address; the result holds 4 or 16
 * raw octets, which the prefix test compares bit by bit. The tables are built by the same parser,
 * so both sides of a comparison have the same byte layout. A v6 address can also yield a second,
 * v4 address, which the caller has to test by itself.
 */
#include "QuillmarCore/Egress/EgressIP.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace quillmar::egress {
namespace {

// Tab is a control character in Unicode, not a space separator, so it needs its own test.
[[nodiscard]] bool isTrimmedSpace(QChar ch)
{
    return ch == u'\t' || ch.category() == QChar::Separator_Space;
}

// A literal that does not parse ends the process, since a table lacking an entry would silently
// match less. The prefix is not checked here; `contains` matches nothing when it is out of range.
[[nodiscard]] EgressCIDR range(const char* literal, int prefix)
{
    const std::optional<IPAddress> address = IPAddress::parse(QString::fromLatin1(literal));
    if (!address)
        qFatal("EgressCIDR: invalid network literal %s", literal);
    return EgressCIDR{address->family, address->bytes, prefix};
}

} // namespace

// The result is a view into the caller's text and is valid only as long as that text.
QStringView trimEgressSpace(QStringView text)
{
    while (!text.isEmpty() && isTrimmedSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isTrimmedSpace(text.back()))
        text.chop(1);
    return text;
}

std::optional<IPAddress> IPAddress::parse(QStringView text)
{
    QStringView rest = trimEgressSpace(text);
    if (rest.size() >= 2 && rest.front() == u'[' && rest.back() == u']')
        rest = rest.sliced(1, rest.size() - 2);
    // Cut after the brackets are gone, so "[fe80::1%en0]" becomes "fe80::1".
    if (const qsizetype zone = rest.indexOf(u'%'); zone >= 0)
        rest = rest.first(zone);
    // inet_pton reads a C string: a NUL inside would end the text early, and nothing but
    // printable ASCII can be an address anyway.
    if (rest.isEmpty() || rest.size() > 64)
        return std::nullopt;
    // Zero-filled and one longer than the 64 characters accepted, so the text always ends in a
    // NUL.
    std::array<char, 65> ascii{};
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t ch = rest[i].unicode();
        if (ch <= 0x20 || ch >= 0x7f)
            return std::nullopt;
        ascii[static_cast<std::size_t>(i)] = static_cast<char>(ch >= u'A' && ch <= u'Z' ? ch + 0x20 : ch);
    }

    std::array<unsigned char, 16> octets{};
    if (inet_pton(AF_INET, ascii.data(), octets.data()) == 1)
        return IPAddress{Family::v4, QByteArray(reinterpret_cast<const char*>(octets.data()), 4)};
    if (inet_pton(AF_INET6, ascii.data(), octets.data()) != 1)
        return std::nullopt;
    const bool mapped = std::all_of(octets.begin(), octets.begin() + 10, [](unsigned char b) { return b == 0; })
                        && octets[10] == 0xff && octets[11] == 0xff;
    if (mapped)
        return IPAddress{Family::v4, QByteArray(reinterpret_cast<const char*>(octets.data()) + 12, 4)};
    return IPAddress{Family::v6, QByteArray(reinterpret_cast<const char*>(octets.data()), 16)};
}

QString IPAddress::canonicalText() const
{
    std::array<char, INET6_ADDRSTRLEN> out{};
    const int af = family == Family::v4 ? AF_INET : AF_INET6;
    // inet_ntop takes no input length and reads 4 or 16 octets by family, so a record whose bytes
    // do not fit its family gives an empty text instead.
    if (bytes.size() != (family == Family::v4 ? 4 : 16) || !inet_ntop(af, bytes.constData(), out.data(), out.size()))
        return QString();
    return QString::fromLatin1(out.data());
}

std::optional<IPAddress> IPAddress::embeddedIPv4() const
{
    if (family != Family::v6 || bytes.size() != 16)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto zeroes = [b](int from, int to) { return std::all_of(b + from, b + to, [](unsigned char x) { return x == 0; }); };
    const auto tail = [this] { return IPAddress{Family::v4, bytes.right(4)}; };
    if (zeroes(0, 12)) {
        // :: and ::1 are entries of the blocked table in their own right.
        if (zeroes(12, 15) && b[15] <= 1)
            return std::nullopt;
        return tail();
    }
    // 64:ff9b::a9fe:a9fe ends in a9 fe a9 fe, so it yields 169.254.169.254.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeroes(4, 12))
        return tail();
    // 6to4 puts the IPv4 address straight after its 16-bit prefix, in octets 2 to 5, not at the
    // end.
    if (b[0] == 0x20 && b[1] == 0x02)
        return IPAddress{Family::v4, bytes.mid(2, 4)};
    return std::nullopt;
}

bool EgressCIDR::contains(const IPAddress& address) const
{
    // The size and prefix checks keep the loop's index inside both byte arrays.
    if (address.family != family || address.bytes.size() != network.size() || prefix < 0 || prefix > network.size() * 8)
        return false;
    int remaining = prefix;
    for (qsizetype i = 0; remaining > 0; ++i) {
        const auto have = static_cast<unsigned char>(address.bytes[i]);
        const auto want = static_cast<unsigned char>(network[i]);
        if (remaining >= 8) {
            if (have != want)
                return false;
            remaining -= 8;
        } else {
            // For fe80::/10 two bits remain at the second octet, so the mask is 0xc0: 0xbf gives
            // 0x80 and matches, 0xc0 stays 0xc0 and does not.
            const auto mask = static_cast<unsigned char>(0xff << (8 - remaining));
            return (have & mask) == (want & mask);
        }
    }
    // Reached when the prefix is a whole number of octets; prefix 0 holds every address of its
    // family.
    return true;
}

bool EgressCIDR::anyContains(const QList<EgressCIDR>& ranges, const IPAddress& address)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const EgressCIDR& r) { return r.contains(address); });
}

const QList<EgressCIDR>& EgressCIDR::metadataRanges()
{
    static const QList<EgressCIDR> ranges = {
        range("169.254.0.0", 16),
        range("fe80::", 10),
        range("fd00:ec2::254", 128),
    };
    return ranges;
}

const QList<EgressCIDR>& EgressCIDR::blockedRanges()
{
    // Entries may overlap the metadata table, as link-local does. 64:ff9b:1::/48 is listed because
    // `embeddedIPv4` unwraps only 64:ff9b::/96.
    static const QList<EgressCIDR> ranges = {
        range("0.0.0.0", 8),        range("10.0.0.0", 8),       range("100.64.0.0", 10),
        range("127.0.0.0", 8),      range("169.254.0.0", 16),   range("172.16.0.0", 12),
        range("192.0.0.0", 24),     range("192.0.2.0", 24),     range("192.168.0.0", 16),
        range("198.18.0.0", 15),    range("198.51.100.0", 24),  range("203.0.113.0", 24),
        range("224.0.0.0", 4),      range("240.0.0.0", 4),      range("::", 128),
        range("::1", 128),          range("64:ff9b:1::", 48),   range("fc00::", 7),
        range("fec0::", 10),        range("fe80::", 10),        range("ff00::", 8),
        range("2001:db8::", 32),
    };
    return ranges;
}

} // namespace quillmar::egress
