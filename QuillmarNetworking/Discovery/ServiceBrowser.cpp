/*
 * Turns Avahi's browse and resolve callbacks into one list of services, which is handed out whole
 * at a change. The constructor opens a client on a Qt-driven poll and starts one browse; a newly
 * seen service gets an entry with a resolver of its own and is listed once that resolver has
 * answered, found or not. The first failure ends the browse: it silences further lists at once,
 * while the Avahi objects are freed by a queued call.
 */
#include "QuillmarNetworking/Discovery/ServiceBrowser.h"

#include "QuillmarNetworking/Discovery/AvahiModule.h"
#include "QuillmarNetworking/Discovery/AvahiQtPoll.h"
#include "QuillmarNetworking/Discovery/AvahiSupport.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <atomic>
#include <list>
#include <set>

namespace quillmar::discovery {

namespace {
// One count for the whole process, which browsers on different threads may change at the same
// time.
std::atomic<int> s_live{0};
} // namespace

// One service on one interface, from its first sighting until it is gone over the last protocol.
// Its address is the userdata of its resolver, so an entry must not move, and must not go before
// that resolver is freed.
struct ServiceBrowser::Entry {
    ServiceBrowser* owner = nullptr;
    DiscoveredService service;
    // The protocols the service is seen over; it leaves the list with the last one.
    std::set<int> protocols;
    AvahiServiceResolver* resolver = nullptr;
    // Set once the resolver has answered, even with a failure, or could not be made; until then
    // the entry is left out of the list.
    bool resolved = false;
};

// The poll is a member, so it outlives the client, which the destructor's body frees before any
// member goes.
struct ServiceBrowser::Avahi {
    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // A list: the resolvers hold pointers to their entries.
    std::list<Entry> entries;

    // Frees the resolvers before the entries they point to, and leaves the client alone. It can
    // run twice: after a failure the list is empty and the browser null, so the destructor's call
    // finds nothing more to free.
    void clear()
    {
        for (Entry& entry : entries)
            if (entry.resolver)
                avahiCalls()->service_resolver_free(entry.resolver);
        entries.clear();
        if (browser)
            avahiCalls()->service_browser_free(browser);
        browser = nullptr;
    }
    ~Avahi()
    {
        clear();
        // Last, because freeing a client also frees what is still attached to it; a browser or
        // resolver freed after it would be freed twice.
        if (client)
            avahiCalls()->client_free(client);
    }
};

struct ServiceBrowser::Callbacks {
    // Avahi can call this from inside client_new, before m_avahi->client is set, so the error is
    // read from the client passed in.
    static void client(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<ServiceBrowser*>(userdata);
        if (state == AVAHI_CLIENT_FAILURE)
            self->fail(avahiErrorText(avahiCalls()->client_errno(client)));
    }

    static void browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<ServiceBrowser*>(userdata);
        Avahi& avahi = *self->m_avahi;
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            const QString serviceName = QString::fromUtf8(name);
            for (Entry& entry : avahi.entries) {
                // The protocol is not part of the identity: a service seen over IPv4 and then IPv6
                // gets a second protocol here, but no second entry, resolver or signal.
                if (entry.service.interfaceIndex == interface && entry.service.name == serviceName &&
                    entry.service.type == QString::fromUtf8(type) && entry.service.domain == QString::fromUtf8(domain)) {
                    entry.protocols.insert(protocol);
                    return;
                }
            }
            Entry& entry = avahi.entries.emplace_back();
            entry.owner = self;
            entry.service = {serviceName, QString::fromUtf8(type), QString::fromUtf8(domain), interface, {}, 0, {}, {}};
            entry.protocols.insert(protocol);
            // Kept while the service is seen: the daemon reports a changed TXT record through it.
            entry.resolver = avahiCalls()->service_resolver_new(avahi.client, interface, protocol, name, type, domain,
                                                        AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolve, &entry);
            // No answer will ever come for this entry, so it is listed now with only what the
            // browse told.
            if (!entry.resolver) {
                entry.resolved = true;
                self->publishList();
            }
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const QString serviceName = QString::fromUtf8(name);
            for (auto entry = avahi.entries.begin(); entry != avahi.entries.end(); ++entry) {
                if (entry->service.interfaceIndex != interface || entry->service.name != serviceName ||
                    entry->service.type != QString::fromUtf8(type) || entry->service.domain != QString::fromUtf8(domain))
                    continue;
                // With two protocols the first removal stops at the check below, and the second
                // takes the entry away.
                entry->protocols.erase(protocol);
                if (!entry->protocols.empty())
                    return;
                // An entry that goes before its resolver answered was in no published list, so
                // there is no change to report. Read now, as the entry is erased before the test.
                const bool listed = entry->resolved;
                if (entry->resolver)
                    avahiCalls()->service_resolver_free(entry->resolver);
                avahi.entries.erase(entry);
                if (listed)
                    self->publishList();
                return;
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            self->fail(avahiErrorText(avahiCalls()->client_errno(avahi.client)));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
        }
    }

    // Works on a copy, so that the answer can be compared with what is listed. A failure after an
    // earlier success leaves the copy equal to the entry: the known host, port and TXT record
    // stay, and nothing is signalled.
    static void resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                        const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* entry = static_cast<Entry*>(userdata);
        DiscoveredService service = entry->service;
        if (event == AVAHI_RESOLVER_FOUND) {
            service.hostName = QString::fromUtf8(hostName);
            service.port = port;
            service.txt = fromStringList(txt);
            if (address) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                service.address = QString::fromLatin1(avahiCalls()->address_snprint(text, sizeof text, address));
            }
        } else {
            // Listed all the same, without what the resolve would have told.
            qCInfo(lcDiscovery).noquote() << "browse: the service" << service.name << "could not be resolved";
        }
        // The first answer passes even if it adds nothing, since it is what puts the entry on the
        // list.
        if (entry->resolved && service == entry->service)
            return;
        entry->service = std::move(service);
        entry->resolved = true;
        entry->owner->publishList();
    }
};

ServiceBrowser::ServiceBrowser(const QString& type, const QString& domain, QObject* parent)
    : QObject(parent), m_avahi(std::make_unique<Avahi>())
{
    ++s_live;
    QString missing;
    if (!avahiCalls(&missing)) {
        // The signal is only queued here, so a slot connected after construction still receives
        // it.
        fail(missing);
        return;
    }
    int error = 0;
    m_avahi->client = avahiCalls()->client_new(m_avahi->poll.api(), AvahiClientFlags(0), Callbacks::client, this, &error);
    if (!m_avahi->client) {
        fail(avahiErrorText(error));
        return;
    }
    m_avahi->browser = avahiCalls()->service_browser_new(m_avahi->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 type.toUtf8().constData(), domain.toUtf8().constData(),
                                                 AvahiLookupFlags(0), Callbacks::browse, this);
    if (!m_avahi->browser) {
        fail(avahiErrorText(avahiCalls()->client_errno(m_avahi->client)));
    }
}

// Defined here because the unique_ptr needs the complete Avahi type; destroying that frees the
// resolvers, the browser and the client.
ServiceBrowser::~ServiceBrowser()
{
    --s_live;
}

int ServiceBrowser::liveCount()
{
    return s_live.load();
}

QList<DiscoveredService> ServiceBrowser::services() const
{
    QList<DiscoveredService> list;
    for (const Entry& entry : m_avahi->entries)
        if (entry.resolved)
            list.append(entry.service);
    return list;
}

void ServiceBrowser::publishList()
{
    // Between a failure and the queued clear the entries still exist, but no list is sent for
    // them.
    if (!m_failed)
        Q_EMIT servicesChanged(services());
}

void ServiceBrowser::fail(const QString& reason)
{
    // Later reasons are dropped, so `failed` is emitted at most once for a browser.
    if (m_failed)
        return;
    // Set before the queued call, so callbacks arriving in between publish nothing. As `this` is
    // the context of that call, Qt drops it if the browser is destroyed first.
    m_failed = true;
    qCInfo(lcDiscovery).noquote() << "browse: ended:" << reason;
    // Not from inside Avahi's callback (nor the constructor): the browser and the resolvers
    // go on the next turn.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            m_avahi->clear();
            Q_EMIT failed(reason);
        },
        Qt::QueuedConnection);
}

} // namespace quillmar::discovery

#include "moc_ServiceBrowser.cpp"
