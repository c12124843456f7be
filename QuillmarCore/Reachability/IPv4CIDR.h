#pragma once
// IPv4 addresses and ranges as firewall rules and address services write them: dotted
// quads of decimal digits only, and an optional "/prefix" of 0 to 32.

#include <QString>

#include <optional>

namespace quillmar::reachability::IPv4CIDR {

struct Range {
    quint32 address = 0;
    int prefix = 32;
    friend bool operator==(const Range&, const Range&) = default;
};

// Four parts of one to three decimal digits, each at most 255, packed first part highest.
// Leading zeros are allowed; signs, hex and anything else are not.
[[nodiscard]] std::optional<quint32> value(QStringView text);
// An address alone (prefix 32) or an address, "/" and a prefix of decimal digits up to 32.
[[nodiscard]] std::optional<Range> parse(QStringView text);
[[nodiscard]] bool isSingleAddress(QStringView text);
// False unless both parse; host bits set in the range's own address are ignored.
[[nodiscard]] bool contains(QStringView cidr, QStringView address);

} // namespace quillmar::reachability::IPv4CIDR
