#pragma once
// IP addresses as the egress rules judge them, and the two constant address ranges: the
// metadata ranges (always refused) and the blocked ranges (refused under the private-network
// check). Address text goes through libc's inet_pton and inet_ntop, so a text is an address
// exactly when the platform's own connect path would read it as one.
//
// Thread: plain values; the range tables are built once on first use and never change.

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::egress {

// The white space the egress rules trim from both ends of a text: space separators and tab,
// never line breaks.
[[nodiscard]] QStringView trimEgressSpace(QStringView text);

struct IPAddress {
    enum class Family { v4, v6 };

    Family family = Family::v4;
    // The octets in network order: 4 for v4, 16 for v6. An IPv4-mapped IPv6 address
    // (::ffff:a.b.c.d) is always held as its v4 address.
    QByteArray bytes;

    // White space (space separators and tab) trimmed at both ends, one enclosing pair of
    // brackets and a zone ("%en0") dropped; none for anything inet_pton does not take.
    [[nodiscard]] static std::optional<IPAddress> parse(QStringView text);
    // inet_ntop's form: dotted decimal, or compressed lower-case hexadecimal.
    [[nodiscard]] QString canonicalText() const;
    // The IPv4 address a v6 address carries where the range tables do not look: the
    // IPv4-compatible block ::/96 (but :: and ::1, which the tables hold themselves), the
    // NAT64 well-known prefix 64:ff9b::/96 and 6to4's 2002::/16.
    [[nodiscard]] std::optional<IPAddress> embeddedIPv4() const;

    QUILLMAR_RECORD_FIELDS(IPAddress, family, bytes)
};

struct EgressCIDR {
    IPAddress::Family family = IPAddress::Family::v4;
    QByteArray network;
    int prefix = 0;

    [[nodiscard]] bool contains(const IPAddress& address) const;
    // Whether any range of `ranges` holds the address.
    [[nodiscard]] static bool anyContains(const QList<EgressCIDR>& ranges, const IPAddress& address);

    // Refused whatever the policy: link-local addresses and the cloud metadata service.
    [[nodiscard]] static const QList<EgressCIDR>& metadataRanges();
    // Refused under the private-network check: private, loopback, shared, reserved,
    // documentation and multicast ranges of both families.
    [[nodiscard]] static const QList<EgressCIDR>& blockedRanges();

    QUILLMAR_RECORD_FIELDS(EgressCIDR, family, network, prefix)
};

} // namespace quillmar::egress
