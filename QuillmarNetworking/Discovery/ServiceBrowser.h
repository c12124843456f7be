#pragma once
// A DNS-SD browse through the machine's avahi-daemon, on the thread that made the browser:
// every change of the services seen is reported as the whole current list, each service
// resolved for its TXT record first. A service seen over several protocols on one interface
// is listed once. The browse ends with `failed` (no daemon, the daemon gone, a browse the
// daemon refuses); destroying the browser cancels it.

#include "QuillmarNetworking/Discovery/DiscoveryRecords.h"

#include <QObject>

#include <memory>

namespace quillmar::discovery {

class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    // Starts browsing for `type` in `domain` at once; a failure to start is reported through
    // `failed` from the event loop.
    ServiceBrowser(const QString& type, const QString& domain, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    // The services seen now, in the order they appeared.
    [[nodiscard]] QList<DiscoveredService> services() const;

    // Browsers that exist in this process, for tests.
    [[nodiscard]] static int liveCount();

Q_SIGNALS:
    void servicesChanged(const QList<DiscoveredService>& services);
    void failed(const QString& reason);

private:
    struct Avahi;
    struct Entry;
    struct Callbacks;

    void fail(const QString& reason);
    void publishList();

    std::unique_ptr<Avahi> m_avahi;
    bool m_failed = false;
};

} // namespace quillmar::discovery
