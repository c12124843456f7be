#pragma once
// One DNS-SD service advertised through the machine's avahi-daemon, on the thread that made
// the advertiser.
//
// Advertising never fails its caller: without a daemon there is one log line and no advert,
// and a daemon that starts (or restarts) later gets the advert then. A name another host
// already uses is replaced by Avahi's alternative ("Name #2"), logged once. A change of the
// TXT record alone is sent as an update of the advert already published.

#include "QuillmarNetworking/Discovery/DiscoveryRecords.h"

#include <QObject>

#include <memory>
#include <optional>

namespace quillmar::discovery {

struct AdvertisedService {
    QString name;
    QString type;
    quint16 port = 0;
    // None: the service carries no TXT record.
    std::optional<TXTRecord> txt;

    friend bool operator==(const AdvertisedService&, const AdvertisedService&) = default;
};

class ServiceAdvertiser : public QObject {
    Q_OBJECT
public:
    explicit ServiceAdvertiser(QObject* parent = nullptr);
    ~ServiceAdvertiser() override;

    // Publishes `service` in the default domain on every interface, in place of the one
    // published before.
    void publish(AdvertisedService service);
    // Takes the advert down; nothing is published until the next `publish`.
    void withdraw();

    // What was asked for last; none after `withdraw`.
    [[nodiscard]] const std::optional<AdvertisedService>& service() const { return m_service; }
    // The name the advert holds on the network once established (the asked name or its
    // alternative); empty while nothing is established.
    [[nodiscard]] const QString& establishedName() const { return m_establishedName; }
    // Whether a daemon serves this advertiser now (the machine's host name is then on the
    // network as well); false while none runs.
    [[nodiscard]] bool daemonRunning() const;

Q_SIGNALS:
    // The daemon has published the advert, or its last change, under `name`.
    void established(const QString& name);

private:
    struct Avahi;
    struct Callbacks;

    void connectClient();
    void commit();
    void clientChanged(int state);
    void groupChanged(int state);

    std::unique_ptr<Avahi> m_avahi;
    std::optional<AdvertisedService> m_service;
    // The name asked of the daemon: the service's own, or the alternative after a collision.
    QString m_nameInUse;
    std::optional<AdvertisedService> m_committed;
    QString m_establishedName;
    bool m_loggedNoDaemon = false;
    bool m_loggedCollision = false;
};

} // namespace quillmar::discovery
