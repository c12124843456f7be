// The spawn-time reservations of a remote worker: its ingest token, its reverse-tunnel port,
// its pending name and boot progress, and its boot watchdog.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Crypto/SecureRandom.h"

#include <QHostAddress>
#include <QTcpServer>

#include <cstring>

namespace quillmar::runtime {

std::optional<QString> RemoteCloudService::mintIngestToken(const QString& workerName)
{
    return m_deps.gateways->mintIngestToken(workerName);
}

void RemoteCloudService::releaseIngestToken(const QString& workerName)
{
    m_deps.gateways->releaseIngestToken(workerName);
}

quint32 RemoteCloudService::drawBelow(quint32 bound) const
{
    if (m_deps.uniformBelow)
        return m_deps.uniformBelow(bound) % bound;
    // Draws above the largest multiple of the bound are drawn again, so no value is favoured.
    const quint64 span = quint64(1) << 32;
    const quint64 limit = span - span % bound;
    for (;;) {
        const QByteArray bytes = crypto::SecureRandom::bytes(4);
        quint32 value = 0;
        std::memcpy(&value, bytes.constData(), sizeof value);
        if (value < limit)
            return value % bound;
    }
}

bool RemoteCloudService::portIsFree(int port) const
{
    if (m_deps.portIsFree)
        return m_deps.portIsFree(port);
    QTcpServer probe;
    const bool listening = probe.listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
    probe.close();
    return listening;
}

std::optional<int> RemoteCloudService::allocateTunnelPort(const QString& workerName)
{
    QSet<int> held;
    for (const int port : m_tunnelPorts.get())
        held.insert(port);
    QList<int> candidates;
    candidates.reserve(kLastTunnelPort - kFirstTunnelPort + 1 - held.size());
    for (int port = kFirstTunnelPort; port <= kLastTunnelPort; ++port) {
        if (!held.contains(port))
            candidates.append(port);
    }
    // Uniform over the ports no worker holds; one found busy here is dropped and the draw
    // repeated, so every port is tried at most once.
    while (!candidates.isEmpty()) {
        const qsizetype index = qsizetype(drawBelow(quint32(candidates.size())));
        const int port = candidates.at(index);
        if (portIsFree(port)) {
            m_tunnelPorts.edit([&](QHash<QString, int>& byName) { byName.insert(workerName, port); });
            return port;
        }
        candidates[index] = candidates.constLast();
        candidates.removeLast();
    }
    qCWarning(lcRuntime).noquote() << u"remote: no tunnel port is free for " + loggable(workerName);
    return std::nullopt;
}

QString RemoteCloudService::egressTunnelKey(const QString& workerName)
{
    // A unit separator: no worker name holds one.
    return workerName + u"\u001Fegress";
}

void RemoteCloudService::removeRemoteTunnelPort(const QString& workerName)
{
    const QString egress = egressTunnelKey(workerName);
    if (m_tunnelPorts->contains(workerName) || m_tunnelPorts->contains(egress))
        m_tunnelPorts.edit([&](QHash<QString, int>& byName) {
            byName.remove(workerName);
            byName.remove(egress);
        });
}

void RemoteCloudService::addPendingRemoteName(const QString& workerName)
{
    if (!m_pendingRemoteNames->contains(workerName))
        m_pendingRemoteNames.edit([&](QSet<QString>& names) { names.insert(workerName); });
}

void RemoteCloudService::removePendingRemoteName(const QString& workerName)
{
    if (m_pendingRemoteNames->contains(workerName))
        m_pendingRemoteNames.edit([&](QSet<QString>& names) { names.remove(workerName); });
}

void RemoteCloudService::setRemoteBoot(RemoteBootProgress progress)
{
    m_remoteBoots.edit([&](QHash<QString, RemoteBootProgress>& byName) {
        byName.insert(progress.workerName, std::move(progress));
    });
}

void RemoteCloudService::removeRemoteBoot(const QString& workerName)
{
    if (m_remoteBoots->contains(workerName))
        m_remoteBoots.edit([&](QHash<QString, RemoteBootProgress>& byName) { byName.remove(workerName); });
}

void RemoteCloudService::watchRemoteBoot(const QString& workerName)
{
    m_deps.bootWatch->watchBoot(workerName, BootPlacement::remote);
}

} // namespace quillmar::runtime
