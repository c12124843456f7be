#pragma once
// What DNS-SD advertising and browsing pass around: a TXT record as its entries in order, and
// one service a browse has seen.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::discovery {

// Key and value of each entry, in the order written. A key given without "=" reads with an
// empty value.
using TXTRecord = QList<std::pair<QString, QByteArray>>;

struct DiscoveredService {
    // The service instance name, as advertised.
    QString name;
    QString type;
    QString domain;
    // The network interface the service was seen on.
    int interfaceIndex = -1;
    QString hostName;
    quint16 port = 0;
    // None when the service has no TXT record (or only the empty one) or could not be resolved.
    std::optional<TXTRecord> txt;
    // The host's address as resolved, in text ("192.168.1.20", "fe80::1"); empty when the
    // service could not be resolved.
    QString address;

    friend bool operator==(const DiscoveredService&, const DiscoveredService&) = default;
};

} // namespace quillmar::discovery
