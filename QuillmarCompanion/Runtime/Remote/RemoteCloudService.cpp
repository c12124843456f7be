/*
 * Sets the service up from its saved cloud state and keeps the records of boxes whose workers have
 * not registered yet. The constructor loads the open door groups and the left boxes, so both lists
 * are filled before a caller can ask for them. A record is filed under its worker's name and
 * handed out once by takePendingCloudInstance, and cloudWorkerMetadata turns such a record into
 * plain text entries.
 */
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCrewCapacity.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

// m_crew reads m_deps.crew and not deps.crew, as deps has been moved from by then. This relies on
// m_deps being declared before m_crew in the class.
RemoteCloudService::RemoteCloudService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_crew(m_deps.crew ? m_deps.crew : std::make_shared<AbsentCrewCapacity>())
{
    // The doors open on the user's request; a name stored twice counts once.
    const QStringList doors = m_deps.basics.defaults.stringList(kOpenCloudBoxDoorsKey.toString());
    m_openCloudDoorGroups.set(QSet<QString>(doors.begin(), doors.end()));
    loadLeftCloudBoxes();
}

RemoteCloudService::~RemoteCloudService() = default;

QStringList RemoteCloudService::unboundPorts() const
{
    return unboundNames(m_deps.vault, m_deps.fleet, m_deps.events, m_deps.gateways, m_deps.launchNotes,
                        m_deps.bootWatch);
}

void RemoteCloudService::setPendingCloudInstance(const QString& workerName, PendingCloudInstance instance)
{
    m_pendingCloudInstances.edit(
        [&](QHash<QString, PendingCloudInstance>& byName) { byName.insert(workerName, std::move(instance)); });
}

void RemoteCloudService::removePendingCloudInstance(const QString& workerName)
{
    // An unknown name does nothing, so callers may remove without checking first.
    if (m_pendingCloudInstances->contains(workerName))
        m_pendingCloudInstances.edit([&](QHash<QString, PendingCloudInstance>& byName) { byName.remove(workerName); });
}

std::optional<PendingCloudInstance> RemoteCloudService::takePendingCloudInstance(const QString& workerName)
{
    const auto found = m_pendingCloudInstances->constFind(workerName);
    if (found == m_pendingCloudInstances->cend())
        return std::nullopt;
    // Copied out before the removal, which invalidates the iterator found. A second take for the
    // same name gives none.
    std::optional<PendingCloudInstance> taken = *found;
    removePendingCloudInstance(workerName);
    return taken;
}

StringMap RemoteCloudService::cloudWorkerMetadata(const PendingCloudInstance& instance)
{
    StringMap metadata;
    metadata.insert(CloudWorkerKeys::kProvider.toString(), instance.provider);
    metadata.insert(CloudWorkerKeys::kInstanceID.toString(), instance.instanceID);
    metadata.insert(CloudWorkerKeys::kRegion.toString(), instance.region);
    // Without a door both keys are absent rather than empty.
    if (instance.door) {
        metadata.insert(CloudWorkerKeys::kDoorGroup.toString(), instance.door->groupID);
        metadata.insert(CloudWorkerKeys::kDoorName.toString(), instance.door->groupName);
    }
    return metadata;
}

} // namespace quillmar::runtime

#include "moc_RemoteCloudService.cpp"
