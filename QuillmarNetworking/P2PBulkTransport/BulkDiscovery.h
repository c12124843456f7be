#pragma once
// How the two ends of a bulk transfer find each other: the receiver advertises the
// transfer's service, the sender looks it up by its exact name. The real form goes through
// the machine's avahi-daemon; tests may hand in their own.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quillmar::bulk {

struct BulkEndpoint {
    QHostAddress address;
    quint16 port = 0;

    friend bool operator==(const BulkEndpoint&, const BulkEndpoint&) = default;
};

// A running advert or look-up; destroying it ends it. Destroy it later (`deleteLater`) when
// inside one of its own callbacks.
using DiscoveryHandle = std::unique_ptr<QObject>;

struct BulkDiscovery {
    using Found = std::function<void(BulkEndpoint)>;
    using Failed = std::function<void(QString)>;

    // Publishes the service `name` of the bulk type on `port`, with no TXT record, while the
    // handle lives.
    std::function<DiscoveryHandle(const QString& name, quint16 port)> advertise;
    // Looks for the bulk service named exactly `name` (letter case counts). Calls `found` at
    // most once, or `failed` with the reason when the look-up itself ends; either may come
    // from inside the look-up's own callbacks.
    std::function<DiscoveryHandle(const QString& name, Found found, Failed failed)> lookup;

    // Through Avahi: advertised in the default domain, browsed in "local.".
    [[nodiscard]] static BulkDiscovery avahi();
};

// Ends `handle` on a later turn of the event loop; safe inside its own callbacks.
void disposeLater(DiscoveryHandle& handle);

} // namespace quillmar::bulk
