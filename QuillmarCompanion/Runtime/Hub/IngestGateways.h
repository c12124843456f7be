#pragma once
// The ingest gateway the runtime makes at start-up and again at each sandbox switch: the
// adapters' `ExternalRuntimeGateway` behind the runtime's port, on the runtime's clock. A
// capability request comes from the worker its token was minted for, with the host folders the
// fleet recorded for that worker. It lives on the thread that makes it (the main thread).

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include <functional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class WorkerDirectory;

class IngestGateways final : public IIngestGateways {
public:
    // The requester of a capability request by the worker's name, on the main thread.
    using Requesters = std::function<CapabilityRequester(const QString& workerName)>;

    // `clock` outlives every gateway made. Without `requesters` a requester has no folders.
    explicit IngestGateways(const Clock& clock, Requesters requesters = {})
        : m_clock(clock), m_requesters(std::move(requesters))
    {
    }

    std::shared_ptr<IIngestGateway> create(const QString& token, std::chrono::seconds approvalDeadline) override;

    // The worker of that name with the inbox and outbox folders recorded for it: a worker on
    // this computer's own folders, a boxed worker's host side of its mounts (its staging
    // folder and that folder's outbox). No folders for a name no listed worker has, or more
    // than one has.
    [[nodiscard]] static CapabilityRequester requesterIn(const WorkerDirectory& directory, const QString& workerName);

private:
    const Clock& m_clock;
    Requesters m_requesters;
};

} // namespace quillmar::runtime
