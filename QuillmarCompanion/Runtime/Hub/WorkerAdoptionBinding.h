#pragma once
// The worker adoption the ingest gateway starts once its start was tried: it makes the worker
// adoption centre once, for this computer's identity from the pairing centre, over the
// gateway's adopted sessions, with the status line, the relay URL of the pairing centre and
// the workers' persisted records, and opens the channels of those records when relay workers
// are on ("companion.relayWorkers"; off when unset).
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"

#include "models/Coding/TypedID.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>

#include <memory>

namespace quillmar {
class Clock;
class UserDefaults;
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
        // The object behind `status`, when it may go before the binding.
        QObject* statusOwner = nullptr;
        IAdoptedSessions* sessions = nullptr;
        // The object behind `sessions`: once it is destroyed the centre no longer reaches them
        // (the binding may outlive it).
        QObject* sessionsOwner = nullptr;
        const Clock* clock = nullptr;
        // The keychain service of the records; empty: the centre's own.
        QString keychainService;
        // Outlives the binding; none: relay workers are off.
        UserDefaults* defaults = nullptr;
    };
    // What the hub adds once the centre is made: where the centre's lines about a worker go,
    // and what runs once the records are loaded, before any channel opens.
    struct Hooks {
        std::function<QCoro::Task<void>(WorkerID, QString, std::optional<QString>)> journal;
        std::function<QCoro::Task<void>()> started;
    };

    explicit WorkerAdoptionBinding(Deps deps);
    ~WorkerAdoptionBinding() override;

    // Before the first start.
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The handling of a worker's confirmed authority hand-over, given to the centre when it is
    // made (and at once to a centre made already).
    using AuthorityPinned = std::function<QCoro::Task<void>(QString workerName, WorkerID worker, QUuid tenure)>;
    void setAuthorityPinned(AuthorityPinned handler);

    // Makes the centre on the first call; none is made while the pairing centre has no
    // identity, and a later call tries again.
    QCoro::Task<void> startWorkerAdoption() override;

    // The centre; none before the first start that had an identity.
    [[nodiscard]] WorkerAdoptionCenter* center() const { return m_center.get(); }

private:
    Deps m_deps;
    Hooks m_hooks;
    AuthorityPinned m_authorityPinned;
    std::unique_ptr<WorkerAdoptionCenter> m_center;
    bool m_starting = false;
};

} // namespace quillmar::runtime
