#include "LaunchOwnerFakes.h"

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {

RecordingGateways::RecordingGateways(CallLog log) : log(std::move(log)) {}
RecordingGateways::~RecordingGateways() = default;

std::optional<bridgewrap::BridgeWrap::Endpoint> RecordingGateways::bridgeWrapEndpoint(const QString& workerName)
{
    if (!bridge)
        return std::nullopt;
    bridgewrap::BridgeWrap::Endpoint answer = *bridge;
    answer.workerName = workerName;
    return answer;
}

std::optional<QString> RecordingGateways::ingestEndpoint()
{
    return endpoint;
}

std::optional<QString> RecordingGateways::mintCapabilityToken(const QString& workerName)
{
    log->append(u"mintCapabilityToken " + workerName);
    return token;
}

void RecordingGateways::releaseIngestToken(const QString& workerName)
{
    log->append(u"releaseIngestToken " + workerName);
}

void RecordingGateways::releaseEgressToken(const QString& workerName)
{
    log->append(u"releaseEgressToken " + workerName);
}

RecordingRemoteBoots::RecordingRemoteBoots(CallLog log) : log(std::move(log)) {}
RecordingRemoteBoots::~RecordingRemoteBoots() = default;

QHash<QString, sandbox::ContainerEngine> RecordingRemoteBoots::pendingSandboxNames() const
{
    return sandboxes;
}

QSet<QString> RecordingRemoteBoots::pendingRemoteNames() const
{
    return remotes;
}

QHash<QString, RemoteBootProgress> RecordingRemoteBoots::remoteBootsByName() const
{
    return boots;
}

QHash<QString, int> RecordingRemoteBoots::remoteTunnelPorts() const
{
    return ports;
}

void RecordingRemoteBoots::removePendingSandboxName(const QString& name)
{
    log->append(u"removePendingSandboxName " + name);
    sandboxes.remove(name);
}

void RecordingRemoteBoots::removePendingRemoteName(const QString& name)
{
    log->append(u"removePendingRemoteName " + name);
    remotes.remove(name);
}

void RecordingRemoteBoots::removeRemoteTunnelPort(const QString& name)
{
    log->append(u"removeRemoteTunnelPort " + name);
    ports.remove(name);
}

RecordingFolderPrep::RecordingFolderPrep(CallLog log) : log(std::move(log)) {}
RecordingFolderPrep::~RecordingFolderPrep() = default;

std::shared_ptr<RecordingFolderPrep> RecordingFolderPrep::removing(QString program)
{
    auto prep = std::make_shared<RecordingFolderPrep>(nullptr);
    prep->removes = std::move(program);
    return prep;
}

QCoro::Task<void> RecordingFolderPrep::prepareWorkerFolder(Worker worker, QString folder)
{
    if (log)
        log->append(u"prepareWorkerFolder " + worker.name + u" " + QFileInfo(folder).fileName());
    if (removes)
        QFile::remove(*removes);
    co_return;
}

} // namespace quillmar::runtime::tests
