#pragma once
// The one owner of what worker launch needs of the gateways: the MCP bridge endpoint, the
// ingest gateway's address and tokens, and the egress proxy's variables and tokens come from
// the gateway service while it lives (none after).

#include "QuillmarCompanion/Runtime/Ports/IGateways.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class GatewayService;

class ForwardedGateways final : public IGateways {
public:
    struct Owners {
        QPointer<GatewayService> bridge;
    };

    explicit ForwardedGateways(Owners owners) : m_owners(std::move(owners)) {}

    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) override;
    std::optional<QString> ingestEndpoint() override;
    std::optional<QString> mintCapabilityToken(const QString& workerName) override;
    std::optional<QString> mintIngestToken(const QString& workerName) override;
    void releaseIngestToken(const QString& workerName) override;
    void releaseEgressToken(const QString& workerName) override;
    QMap<QString, QString> egressProxyEnvironment(const QString& workerName,
                                                  std::optional<sandbox::ContainerEngine> engine,
                                                  const QList<egress::PinnedEndpoint>& pinned) override;
    std::optional<QString> openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                               const QStringList& allowedHosts) override;
    QStringList closeImageBuildProxy(const QString& buildName) override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
