/*
 * Keeps one service advertised through Avahi while daemons come and go and names collide.
 * `publish()` stores the wanted service and `commit()` brings the daemon in line with it, doing
 * nothing until a client is running. Avahi's callbacks arrive in `clientChanged()` and
 * `groupChanged()`, which clear `m_committed` when the records no longer stand and lead back to
 * `commit()`. The wanted name stays in `m_service`, while `m_nameInUse` is the name really sent,
 * which a collision changes.
 */
#include "QuillmarNetworking/Discovery/ServiceAdvertiser.h"

#include "QuillmarNetworking/Discovery/AvahiModule.h"
#include "QuillmarNetworking/Discovery/AvahiQtPoll.h"
#include "QuillmarNetworking/Discovery/AvahiSupport.h"

namespace quillmar::discovery {

struct ServiceAdvertiser::Avahi {
    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    // The group goes with the client; a new client starts without one.
    void dropClient()
    {
        // Freeing the client also frees its entry group, so the group pointer is only cleared,
        // never freed separately.
        if (client)
            avahiCalls()->client_free(client);
        client = nullptr;
        group = nullptr;
    }
    // The body runs before the members are destroyed, so the client is gone before the poll it was
    // made on.
    ~Avahi() { dropClient(); }
};

// Plain functions with the signatures Avahi's C interface wants; the user pointer is the
// advertiser given when the client or group was made.
struct ServiceAdvertiser::Callbacks {
    static void client(AvahiClient*, AvahiClientState state, void* advertiser)
    {
        static_cast<ServiceAdvertiser*>(advertiser)->clientChanged(state);
    }
    static void group(AvahiEntryGroup*, AvahiEntryGroupState state, void* advertiser)
    {
        static_cast<ServiceAdvertiser*>(advertiser)->groupChanged(state);
    }
};

ServiceAdvertiser::ServiceAdvertiser(QObject* parent) : QObject(parent), m_avahi(std::make_unique<Avahi>())
{
    connectClient();
}

// Defined here, where `Avahi` is a complete type, as its `unique_ptr` needs for deletion.
ServiceAdvertiser::~ServiceAdvertiser() = default;

bool ServiceAdvertiser::daemonRunning() const
{
    return m_avahi->client && avahiCalls()->client_get_state(m_avahi->client) == AVAHI_CLIENT_S_RUNNING;
}

void ServiceAdvertiser::connectClient()
{
    QString missing;
    // Without the module no client is ever set, so `commit()` returns early and `daemonRunning()`
    // stays false.
    if (!avahiCalls(&missing)) {
        qCWarning(lcDiscovery).noquote() << "advert: no Avahi client:" << missing << "- the service is not advertised";
        return;
    }
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one, and the advert is published once it
    // appears.
    AvahiClient* client = avahiCalls()->client_new(m_avahi->poll.api(), AVAHI_CLIENT_NO_FAIL, Callbacks::client, this, &error);
    if (!client) {
        qCWarning(lcDiscovery).noquote() << "advert: no Avahi client:" << avahiErrorText(error)
                                         << "- the service is not advertised";
        return;
    }
    m_avahi->client = client;
    // Avahi may call back while `client_new` is still running, when `m_avahi->client` is not set
    // and `commit()` does nothing; this call makes up for it.
    commit();
}

void ServiceAdvertiser::publish(AdvertisedService service)
{
    // Only a new wanted name resets the name in use. If "Desk" had to become "Desk #2", publishing
    // "Desk" again with another port stays with "Desk #2".
    if (!m_service || m_service->name != service.name)
        m_nameInUse = service.name;
    m_service = std::move(service);
    commit();
}

void ServiceAdvertiser::withdraw()
{
    // Cleared so that a daemon starting later finds nothing to publish. The group itself is kept,
    // emptied, for the next service.
    m_service.reset();
    m_committed.reset();
    m_establishedName.clear();
    if (m_avahi->group)
        avahiCalls()->entry_group_reset(m_avahi->group);
}

void ServiceAdvertiser::commit()
{
    AvahiClient* client = m_avahi->client;
    if (!m_service || !client || avahiCalls()->client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
        return;
    // The daemon has already been given exactly this service, so publishing the same one twice
    // sends nothing.
    if (m_committed == m_service)
        return;
    // Made at first need and then reused for as long as this client lasts.
    if (!m_avahi->group) {
        m_avahi->group = avahiCalls()->entry_group_new(client, Callbacks::group, this);
        if (!m_avahi->group) {
            qCWarning(lcDiscovery).noquote() << "advert: no entry group:" << avahiErrorText(avahiCalls()->client_errno(client));
            return;
        }
    }
    AvahiEntryGroup* group = m_avahi->group;
    const AdvertisedService& service = *m_service;
    const QByteArray name = m_nameInUse.toUtf8();
    const QByteArray type = service.type.toUtf8();
    AvahiStringList* txt = service.txt ? toStringList(*service.txt) : nullptr;
    int result = 0;
    // A changed TXT record alone is updated in place, without withdrawing the service. That needs
    // a group that still holds entries and the same name, type and port; otherwise everything is
    // published anew.
    const bool onlyTXTChanged = m_committed && !avahiCalls()->entry_group_is_empty(group) && m_committed->name == service.name &&
                                m_committed->type == service.type && m_committed->port == service.port;
    if (onlyTXTChanged) {
        result = avahiCalls()->entry_group_update_service_txt_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                             name.constData(), type.constData(), nullptr, txt);
    } else {
        // Empties the group first, so that entries of an earlier service are not left beside the
        // new one.
        avahiCalls()->entry_group_reset(group);
        result = avahiCalls()->entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      name.constData(), type.constData(), nullptr, nullptr,
                                                      service.port, txt);
        if (result == AVAHI_OK)
            result = avahiCalls()->entry_group_commit(group);
    }
    // Freed before the result is looked at, so none of the returns below leaks it.
    avahiCalls()->string_list_free(txt);
    // A collision can be reported straight from the call as well as by the group's callback; both
    // take the same path to another name.
    if (result == AVAHI_ERR_COLLISION) {
        groupChanged(AVAHI_ENTRY_GROUP_COLLISION);
        return;
    }
    if (result != AVAHI_OK) {
        qCWarning(lcDiscovery).noquote() << "advert: the service could not be published:" << avahiErrorText(result);
        return;
    }
    m_committed = m_service;
    // An update in place is announced here; a full publish waits for the group to report that it
    // is established.
    if (onlyTXTChanged) {
        m_establishedName = m_nameInUse;
        Q_EMIT established(m_establishedName);
    }
}

void ServiceAdvertiser::clientChanged(int state)
{
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        m_loggedNoDaemon = false;
        commit();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being settled again; the daemon withdraws the records meanwhile.
        if (m_avahi->group)
            avahiCalls()->entry_group_reset(m_avahi->group);
        // Makes the next running state publish in full; otherwise `commit()` would take the
        // withdrawn service for one still in place.
        m_committed.reset();
        m_establishedName.clear();
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!m_loggedNoDaemon)
            qCInfo(lcDiscovery).noquote() << "advert: no Avahi daemon; the service is advertised once one runs";
        m_loggedNoDaemon = true;
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = m_avahi->client ? avahiCalls()->client_errno(m_avahi->client) : AVAHI_ERR_DISCONNECTED;
        // Must come before `connectClient()`, whose own `commit()` would skip a service still
        // marked as committed.
        m_committed.reset();
        m_establishedName.clear();
        // The daemon went away: a new client waits for the next one. Freeing the client here,
        // inside its own callback, is what Avahi's examples do.
        m_avahi->dropClient();
        // Only a lost connection leads to a new client; after another error none is left, and
        // nothing is advertised.
        if (error == AVAHI_ERR_DISCONNECTED) {
            connectClient();
        } else {
            qCWarning(lcDiscovery).noquote() << "advert: the Avahi client failed:" << avahiErrorText(error);
        }
        break;
    }
    }
}

void ServiceAdvertiser::groupChanged(int state)
{
    switch (AvahiEntryGroupState(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        m_establishedName = m_nameInUse;
        Q_EMIT established(m_establishedName);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        char* alternative = avahiCalls()->alternative_service_name(m_nameInUse.toUtf8().constData());
        // Copied into a `QString` before Avahi's string is freed on the next line.
        const QString next = QString::fromUtf8(alternative);
        avahiCalls()->free(alternative);
        if (!m_loggedCollision)
            qCInfo(lcDiscovery).noquote() << "advert: the name" << m_nameInUse << "is taken; advertising as" << next;
        m_loggedCollision = true;
        m_nameInUse = next;
        // The wanted service has not changed, so without this the queued `commit()` would find
        // nothing to do and the new name would never be sent.
        m_committed.reset();
        m_establishedName.clear();
        // Not from inside the group's own callback: the next turn of the event loop.
        QMetaObject::invokeMethod(this, [this] { commit(); }, Qt::QueuedConnection);
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        qCWarning(lcDiscovery).noquote() << "advert: the service could not be published:"
                                         << avahiErrorText(avahiCalls()->client_errno(m_avahi->client));
        // Nothing is retried here, but a later `commit()` will no longer take the service as
        // published.
        m_committed.reset();
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

} // namespace quillmar::discovery

#include "moc_ServiceAdvertiser.cpp"
