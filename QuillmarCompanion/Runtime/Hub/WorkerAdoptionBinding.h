#pragma once
// The worker adoption the ingest gateway starts once its start was tried: it makes the worker
// adoption centre once, for this computer's identity from the pairing centre, over the
// gateway's adopted sessions, with the status line, the relay URL of the pairing centre and
// the workers' persisted records, and opens the channels of those records.
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"

#include <QPointer>

#include <memory>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class IAdoptedSessions;
class IPairingCentre;
class IStatusLine;
class WorkerAdoptionCenter;

class WorkerAdoptionBinding final : public IAdoption {
public:
    struct Deps {
        std::shared_ptr<IPairingCentre> pairing;
        // Outlive the binding.
        IStatusLine* status = nullptr;
        IAdoptedSessions* sessions = nullptr;
        const Clock* clock = nullptr;
        // The keychain service of the records; empty: the centre's own.
        QString keychainService;
    };

    explicit WorkerAdoptionBinding(Deps deps);
    ~WorkerAdoptionBinding() override;

    // Makes the centre on the first call; none is made while the pairing centre has no
    // identity, and a later call tries again.
    QCoro::Task<void> startWorkerAdoption() override;

    // The centre; none before the first start that had an identity.
    [[nodiscard]] WorkerAdoptionCenter* center() const { return m_center.get(); }

private:
    Deps m_deps;
    std::unique_ptr<WorkerAdoptionCenter> m_center;
    bool m_starting = false;
};

} // namespace quillmar::runtime
