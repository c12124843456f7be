#pragma once
// What the sandboxes reach of the gateways (`GatewayService` owns them): the address and main
// token a boxed worker registers at the ingest gateway with, and the ingest gateway and egress
// proxy made again by the sandbox switch. The token is a secret: never logged or shown. Main
// thread only.

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ISandboxGateways {
public:
    virtual ~ISandboxGateways() = default;
    // The ingest gateway's address as boxes reach it; none before it listens.
    [[nodiscard]] virtual const std::optional<QString>& ingestHostURL() const = 0;
    // The ingest gateway's main token of this launch; empty before the gateway step.
    [[nodiscard]] virtual const QString& ingestToken() const = 0;
    // The ingest gateway stopped and forgotten with its addresses, and made and started again.
    virtual void stopIngestGateway() = 0;
    virtual QCoro::Task<void> startIngestGateway() = 0;
    // The egress proxy stopped and forgotten with every worker's proxy token, and made and
    // started again.
    virtual void stopEgressProxy() = 0;
    virtual QCoro::Task<void> startEgressProxy() = 0;
};

} // namespace quillmar::runtime
