/*
 * Passes worker launch's gateway calls to the gateway service through a `QPointer`, which turns
 * null by itself when the service is destroyed. Each member therefore tests the pointer anew
 * before using it, and a service that is gone yields an empty optional, map or list, or a release
 * that does nothing. The test holds only if the service is not destroyed on another thread between
 * the check and the call.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedGateways.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

namespace quillmar::runtime {

std::optional<bridgewrap::BridgeWrap::Endpoint> ForwardedGateways::bridgeWrapEndpoint(const QString& workerName)
{
    if (!m_owners.bridge)
        return std::nullopt;
    return m_owners.bridge->bridgeWrapEndpoint(workerName);
}

// An empty result has two possible sources, the service being gone or the service's own answer,
// and the caller can't tell them apart.
std::optional<QString> ForwardedGateways::ingestEndpoint()
{
    if (!m_owners.bridge)
        return std::nullopt;
    return m_owners.bridge->ingestEndpoint();
}

std::optional<QString> ForwardedGateways::mintCapabilityToken(const QString& workerName)
{
    if (!m_owners.bridge)
        return std::nullopt;
    return m_owners.bridge->mintCapabilityToken(workerName);
}

std::optional<QString> ForwardedGateways::mintIngestToken(const QString& workerName)
{
    if (!m_owners.bridge)
        return std::nullopt;
    return m_owners.bridge->mintIngestToken(workerName);
}

// Releasing after the service has gone is a silent no-op, so teardown may call this and the next
// member in either order with the service's end.
void ForwardedGateways::releaseIngestToken(const QString& workerName)
{
    if (m_owners.bridge)
        m_owners.bridge->releaseIngestToken(workerName);
}

void ForwardedGateways::releaseEgressToken(const QString& workerName)
{
    if (m_owners.bridge)
        m_owners.bridge->releaseEgressToken(workerName);
}

// With no service the map is empty, so it adds no variables; `engine` and `pinned` go on as given.
QMap<QString, QString> ForwardedGateways::egressProxyEnvironment(const QString& workerName,
                                                                 std::optional<sandbox::ContainerEngine> engine,
                                                                 const QList<egress::PinnedEndpoint>& pinned)
{
    if (!m_owners.bridge)
        return {};
    return m_owners.bridge->egressProxyEnvironment(workerName, engine, pinned);
}

std::optional<QString> ForwardedGateways::openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                                             const QStringList& allowedHosts)
{
    if (!m_owners.bridge)
        return std::nullopt;
    return m_owners.bridge->openImageBuildProxy(buildName, hostAddress, allowedHosts);
}

// An empty list also comes back when the service is gone, so it doesn't prove that a proxy was
// closed.
QStringList ForwardedGateways::closeImageBuildProxy(const QString& buildName)
{
    if (!m_owners.bridge)
        return {};
    return m_owners.bridge->closeImageBuildProxy(buildName);
}

} // namespace quillmar::runtime
