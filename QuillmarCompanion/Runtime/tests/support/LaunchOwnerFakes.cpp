/*
 * Stands in for the gateways, the pending remote boots and the folder preparation that a worker's
 * start and removal reach. A test fills the public fields first, the code under test calls the
 * methods, and the test then reads the fields and the log. Objects given the same log write into
 * one list, so the order of calls across them can be checked. The gateways and the folder
 * preparation accept a null log, while the remote boots append without a check and so need a real
 * one when a name is removed.
 */
#include "LaunchOwnerFakes.h"

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {

RecordingGateways::RecordingGateways() = default;
RecordingGateways::RecordingGateways(CallLog log) : log(std::move(log)) {}
RecordingGateways::~RecordingGateways() = default;

void RecordingGateways::note(const QString& line) const
{
    if (log)
        log->append(line);
}

std::optional<bridgewrap::BridgeWrap::Endpoint> RecordingGateways::bridgeWrapEndpoint(const QString& workerName)
{
    if (!bridge)
        return std::nullopt;
    // Works on a copy so that `bridge` stays as the test set it and each worker's answer carries
    // its own name.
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
    note(u"mintCapabilityToken " + workerName);
    return token;
}

std::optional<QString> RecordingGateways::mintIngestToken(const QString& workerName)
{
    // Noted before a token is chosen, so a request that ends with no token is still counted.
    ingestMints.append(workerName);
    // The fixed token wins over the prefix. With no fixed token and the prefix "tok-", worker "w1"
    // gets "tok-w1", which lets a test tell workers apart by token.
    if (ingestToken)
        return ingestToken;
    if (ingestTokenPrefix)
        return *ingestTokenPrefix + workerName;
    return std::nullopt;
}

void RecordingGateways::releaseIngestToken(const QString& workerName)
{
    note(u"releaseIngestToken " + workerName);
    ingestReleases.append(workerName);
}

void RecordingGateways::releaseEgressToken(const QString& workerName)
{
    note(u"releaseEgressToken " + workerName);
    egressReleases.append(workerName);
}

QMap<QString, QString> RecordingGateways::egressProxyEnvironment(const QString& workerName,
                                                                 std::optional<sandbox::ContainerEngine>,
                                                                 const QList<egress::PinnedEndpoint>& pinned)
{
    if (!egressProxy)
        return {};
    // Recorded past the `egressProxy` check, so a worker missing here was given no proxy
    // variables. A second call for the same name replaces the earlier list.
    egressPinned.insert(workerName, pinned);
    const QString url = u"http://" + workerName + u":proxy-secret@host.docker.internal:" + QString::number(egressProxyPort);
    const QString local = QStringLiteral("host.docker.internal");
    // Both spellings are set because programs differ in which one they read. The no-proxy pair
    // keeps requests to the host itself from going through the proxy.
    return {{QStringLiteral("HTTP_PROXY"), url}, {QStringLiteral("HTTPS_PROXY"), url},
            {QStringLiteral("http_proxy"), url}, {QStringLiteral("https_proxy"), url},
            {QStringLiteral("NO_PROXY"), local}, {QStringLiteral("no_proxy"), local}};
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
    // The null log is why `prepareWorkerFolder` checks `log` before it writes.
    auto prep = std::make_shared<RecordingFolderPrep>(nullptr);
    prep->removes = std::move(program);
    return prep;
}

QCoro::Task<void> RecordingFolderPrep::prepareWorkerFolder(Worker worker, QString folder)
{
    // The last part of the path is logged, so "/tmp/run/w1" gives "w1" and the line does not
    // depend on where the test's folder lies.
    if (log)
        log->append(u"prepareWorkerFolder " + worker.name + u" " + QFileInfo(folder).fileName());
    // `removes` stays set, so each preparation tries the deletion again; the result is ignored,
    // and a file already gone changes nothing.
    if (removes)
        QFile::remove(*removes);
    co_return;
}

} // namespace quillmar::runtime::tests
