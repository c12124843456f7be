/*
 * Supplies the Avahi-backed form of bulk discovery: one function publishes a service, the other
 * browses until a service of the wanted name has a usable address. The browser's signals drive the
 * look-up, which reports one result, found or failed, and then ignores later signals. Each handle
 * owns its advert or look-up, so the caller must keep it for as long as the work should run.
 */
#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include "QuillmarNetworking/Discovery/ServiceAdvertiser.h"
#include "QuillmarNetworking/Discovery/ServiceBrowser.h"

namespace quillmar::bulk {

namespace {

// The endpoint of a resolved service; none while its address is unknown. A link-local IPv6
// address is only reachable through the interface it was seen on.
std::optional<BulkEndpoint> endpointOf(const discovery::DiscoveredService& service)
{
    QHostAddress address(service.address);
    // Text that doesn't parse as an address leaves it null, so it is treated like one not yet
    // resolved.
    if (address.isNull() || service.port == 0)
        return std::nullopt;
    // For example, fe80::1 seen on interface 3 becomes fe80::1%3. Without a positive index the
    // address is returned unscoped.
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() && service.interfaceIndex > 0)
        address.setScopeId(QString::number(service.interfaceIndex));
    return BulkEndpoint{address, service.port};
}

class AvahiLookup final : public QObject {
public:
    AvahiLookup(const QString& name, BulkDiscovery::Found found, BulkDiscovery::Failed failed)
        : m_name(name), m_found(std::move(found)), m_failed(std::move(failed)),
          m_browser(QString::fromLatin1(P2PBulk::kServiceType), QString::fromLatin1(P2PBulk::kDomain), this)
    {
        connect(&m_browser, &discovery::ServiceBrowser::servicesChanged, this, &AvahiLookup::changed);
        connect(&m_browser, &discovery::ServiceBrowser::failed, this, [this](const QString& reason) {
            // Drops a failure that comes after a result, or a second failure.
            if (std::exchange(m_done, true))
                return;
            m_failed(reason);
        });
    }

private:
    void changed(const QList<discovery::DiscoveredService>& services)
    {
        if (m_done)
            return;
        // The first match in the list's own order wins; names are compared exactly.
        for (const discovery::DiscoveredService& service : services) {
            if (service.name != m_name)
                continue;
            // A matching service without an address or port is passed over, and the look-up stays
            // open for a later change of the list.
            if (const std::optional<BulkEndpoint> endpoint = endpointOf(service)) {
                // Marked done before the callback, which may lead back into this object; nothing
                // of the object is used after the callback returns.
                m_done = true;
                m_found(*endpoint);
                return;
            }
        }
    }

    QString m_name;
    BulkDiscovery::Found m_found;
    BulkDiscovery::Failed m_failed;
    discovery::ServiceBrowser m_browser;
    bool m_done = false;
};

} // namespace

BulkDiscovery BulkDiscovery::avahi()
{
    BulkDiscovery discovery;
    // Neither function captures anything, so the returned value can be copied, and each call
    // starts an advert or browse of its own.
    discovery.advertise = [](const QString& name, quint16 port) -> DiscoveryHandle {
        auto advertiser = std::make_unique<discovery::ServiceAdvertiser>();
        advertiser->publish({name, QString::fromLatin1(P2PBulk::kServiceType), port, std::nullopt});
        return advertiser;
    };
    discovery.lookup = [](const QString& name, Found found, Failed failed) -> DiscoveryHandle {
        return std::make_unique<AvahiLookup>(name, std::move(found), std::move(failed));
    };
    return discovery;
}

void disposeLater(DiscoveryHandle& handle)
{
    // Releasing empties the caller's handle, so the object isn't deleted twice; an empty handle is
    // left as it is. Until the event loop deletes the object, an unfinished look-up can still call
    // back.
    if (QObject* object = handle.release())
        object->deleteLater();
}

} // namespace quillmar::bulk
