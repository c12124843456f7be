#pragma once
// The ingest gateway the runtime makes at start-up and again at each sandbox switch: the
// adapters' `ExternalRuntimeGateway` behind the runtime's port, on the runtime's clock. It
// lives on the thread that makes it (the main thread).

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class IngestGateways final : public IIngestGateways {
public:
    // `clock` outlives every gateway made.
    explicit IngestGateways(const Clock& clock) : m_clock(clock) {}

    std::shared_ptr<IIngestGateway> create(const QString& token, std::chrono::seconds approvalDeadline) override;

private:
    const Clock& m_clock;
};

} // namespace quillmar::runtime
