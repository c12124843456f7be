#pragma once
// What worker launch needs of the gateways: the endpoint through which a worker's gated MCP
// servers are wrapped by the approval bridge; the ingest gateway's address and the tokens it
// accepts from workers; the egress proxy's tokens.

#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/Sandbox/ContainerEngine.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::egress {
struct PinnedEndpoint;
} // namespace quillmar::egress

namespace quillmar::runtime {

class IGateways {
public:
    virtual ~IGateways() = default;
    // The bridge program's path, "http://127.0.0.1:" and the bridge gateway's port, its token
    // and `workerName`; none unless that gateway listens with a port and a token and the
    // bridge program is found. Main thread, no side effect.
    [[nodiscard]] virtual std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(
        const QString& workerName) = 0;
    // The ingest gateway's URL once it listens; none before.
    [[nodiscard]] virtual std::optional<QString> ingestEndpoint() { return std::nullopt; }
    // A token of the worker's own that the ingest gateway accepts on its capability route
    // alone, until `releaseIngestToken` for the same name; none when no token can be made.
    // The token is a secret: never logged or shown.
    [[nodiscard]] virtual std::optional<QString> mintCapabilityToken(const QString& workerName)
    {
        Q_UNUSED(workerName);
        return std::nullopt;
    }
    // The ingest token a worker started elsewhere (a remote host, a box) registers with, its
    // own until `releaseIngestToken`; none while no gateway can mint one. A secret.
    [[nodiscard]] virtual std::optional<QString> mintIngestToken(const QString& workerName)
    {
        Q_UNUSED(workerName);
        return std::nullopt;
    }
    // The gateways stop accepting the worker's tokens.
    virtual void releaseIngestToken(const QString& workerName) { Q_UNUSED(workerName); }
    virtual void releaseEgressToken(const QString& workerName) = 0;
    // The proxy variables of a boxed worker of `engine` (HTTP_PROXY, HTTPS_PROXY, NO_PROXY in
    // both cases), with a new token of the worker's registered with the egress proxy until
    // `releaseEgressToken`, granted `pinned` besides its policy; empty when no egress proxy
    // listens. The variables carry the token: never logged or shown. Main thread.
    [[nodiscard]] virtual QMap<QString, QString> egressProxyEnvironment(
        const QString& workerName, std::optional<sandbox::ContainerEngine> engine,
        const QList<egress::PinnedEndpoint>& pinned)
    {
        (void)workerName;
        (void)engine;
        (void)pinned;
        return {};
    }
    // An image build's way out through the egress proxy: its proxy address as a build reaches
    // it at `hostAddress`, with a new token of the build's registered under `buildName` and
    // allowed `allowedHosts` alone, until `closeImageBuildProxy`; none when no egress proxy
    // listens. A secret: never logged or shown. Main thread.
    [[nodiscard]] virtual std::optional<QString> openImageBuildProxy(const QString& buildName,
                                                                     const QString& hostAddress,
                                                                     const QStringList& allowedHosts)
    {
        (void)buildName;
        (void)hostAddress;
        (void)allowedHosts;
        return std::nullopt;
    }
    // The build's token unregistered; the hosts the proxy refused it, each once.
    virtual QStringList closeImageBuildProxy(const QString& buildName)
    {
        (void)buildName;
        return {};
    }
};

} // namespace quillmar::runtime
