// A boxed worker's proxy variables and its egress token (`GatewayService`).

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include "models/Foundation/UserDefaults.h"

#include <QMutexLocker>
#include <QUrl>
#include <QUuid>

namespace quillmar::runtime {

QMap<QString, QString> GatewayService::egressProxyEnvironment(const QString& workerName,
                                                              std::optional<sandbox::ContainerEngine> engine,
                                                              const QList<egress::PinnedEndpoint>& pinned)
{
    const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get();
    const std::optional<QString> url = m_egressProxyURL.get();
    if (!proxy || !url || !m_ingressPorts.defaults)
        return {};
    const UserDefaults& defaults = *m_ingressPorts.defaults;
    const QString address = HostResources::rewriteSandboxHostURL(*url, engine, defaults);

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QHash<QString, QString> tokens = m_egressProxyTokens.get();
    // A second spawn of the same name leaves no earlier token of it accepted.
    if (const auto earlier = tokens.constFind(workerName); earlier != tokens.constEnd())
        proxy->unregisterWorker(*earlier);
    tokens.insert(workerName, token);
    m_egressProxyTokens.set(std::move(tokens));
    // A box reaches the internet through the proxy, never this computer's loopback services,
    // the local network or the private ranges; the ingest gateway is reached directly.
    egress::EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    proxy->registerWorker(token, workerName, policy, pinned);

    const qsizetype scheme = address.indexOf(u"://");
    if (scheme < 0)
        return {};
    const QString proxyURL = address.first(scheme + 3) + u"quillmar:" + token + u'@' + address.sliced(scheme + 3);
    const QString noProxy = u"127.0.0.1,localhost," + HostResources::sandboxHostAddress(defaults) + u','
                            + HostResources::kBoxHostName;
    QMap<QString, QString> environment;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        environment.insert(QString::fromLatin1(name), proxyURL);
    environment.insert(QStringLiteral("NO_PROXY"), noProxy);
    environment.insert(QStringLiteral("no_proxy"), noProxy);
    return environment;
}

void GatewayService::releaseEgressToken(const QString& workerName)
{
    QHash<QString, QString> tokens = m_egressProxyTokens.get();
    const auto found = tokens.constFind(workerName);
    if (found == tokens.constEnd())
        return;
    const QString token = *found;
    tokens.erase(found);
    m_egressProxyTokens.set(std::move(tokens));
    if (const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get())
        proxy->unregisterWorker(token);
}

std::optional<QString> GatewayService::openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                                          const QStringList& allowedHosts)
{
    const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get();
    const std::optional<QString> url = m_egressProxyURL.get();
    // An empty allow list would allow every host.
    if (!proxy || !url || hostAddress.isEmpty() || allowedHosts.isEmpty())
        return std::nullopt;
    const int port = QUrl(*url).port();
    if (port <= 0 || port > 65535)
        return std::nullopt;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (const auto earlier = m_imageBuildTokens.constFind(buildName); earlier != m_imageBuildTokens.constEnd())
        proxy->unregisterWorker(*earlier);
    m_imageBuildTokens.insert(buildName, token);
    {
        QMutexLocker lock(&m_imageBuildRefusals->mutex);
        m_imageBuildRefusals->hostsByBuild.insert(buildName, {});
    }
    // Only the package hosts the build needs, and never this computer or the local network.
    egress::EgressPolicy policy;
    policy.allowedHosts = allowedHosts;
    policy.denyPrivateNetworks = true;
    proxy->registerWorker(token, buildName, policy, {});
    return u"http://quillmar:" + token + u'@' + hostAddress + u':' + QString::number(port);
}

QStringList GatewayService::closeImageBuildProxy(const QString& buildName)
{
    if (const auto found = m_imageBuildTokens.constFind(buildName); found != m_imageBuildTokens.constEnd()) {
        if (const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get())
            proxy->unregisterWorker(*found);
        m_imageBuildTokens.erase(found);
    }
    QMutexLocker lock(&m_imageBuildRefusals->mutex);
    return m_imageBuildRefusals->hostsByBuild.take(buildName);
}

} // namespace quillmar::runtime
