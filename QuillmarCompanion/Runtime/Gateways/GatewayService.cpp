/*
 * Keeps which worker and which preferred name belong to a tagged folder, and hands hook and
 * discovery-file work to TagInstall with the user's home. The maps sit in Tracked wrappers whose
 * callbacks emit the change signals. The gateway token is made on first request and then reused.
 */
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <iterator>

namespace quillmar::runtime {

GatewayService::GatewayService(QObject* parent) : QObject(parent) {}

void GatewayService::setTagLaunchedWorker(const QString& resolvedFolder, const WorkerID& worker)
{
    m_tagLaunchedWorkers.edit([&](WorkersByFolder& map) { map.insert(resolvedFolder, worker); });
}

void GatewayService::setTagPreferredName(const QString& resolvedFolder, const QString& name)
{
    // An absent folder also reads as an empty name, so contains() lets a first empty name be
    // stored.
    if (m_tagPreferredNames->value(resolvedFolder) == name && m_tagPreferredNames->contains(resolvedFolder))
        return;
    m_tagPreferredNames.edit([&](NamesByFolder& map) { map.insert(resolvedFolder, name); });
}

// Pending adoptions, asks, the inbox and the gateway token are left as they are.
void GatewayService::forgetTagSessions()
{
    (void)m_tagWorkers.set({});
    (void)m_tagWorkerLastSeen.set({});
    (void)m_tagLaunchedWorkers.set({});
    (void)m_tagPreferredNames.set({});
}

void GatewayService::forgetTagLaunchedWorker(const WorkerID& worker)
{
    // Returning before edit() keeps an unknown worker from causing a change signal.
    if (std::none_of(m_tagLaunchedWorkers->cbegin(), m_tagLaunchedWorkers->cend(),
                     [&](const WorkerID& id) { return id == worker; }))
        return;
    // One worker may hold several folders; erase() already yields the next entry, so only kept
    // entries are stepped over.
    m_tagLaunchedWorkers.edit([&](WorkersByFolder& map) {
        for (auto entry = map.begin(); entry != map.end();)
            entry = entry.value() == worker ? map.erase(entry) : std::next(entry);
    });
}

QString GatewayService::tagGatewayToken()
{
    if (m_tagGatewayToken.isEmpty())
        m_tagGatewayToken = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    return m_tagGatewayToken;
}

void GatewayService::installTagHooks() const
{
    TagInstall::installTagHooks(QDir::homePath());
}

// Not const, because asking for the token may create it.
bool GatewayService::writeTagGatewayDiscovery(quint16 port)
{
    return TagInstall::writeTagGatewayDiscovery(QDir::homePath(), port, tagGatewayToken());
}

void GatewayService::removeTagGatewayDiscovery() const
{
    TagInstall::removeTagGatewayDiscovery(QDir::homePath());
}

} // namespace quillmar::runtime

#include "moc_GatewayService.cpp"
