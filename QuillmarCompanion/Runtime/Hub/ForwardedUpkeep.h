#pragma once
// The one owner of the start-up's upkeep loops: each loop's pass goes to the service that
// does its work while that service lives; a loop whose service is gone ends with it.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QPointer>

namespace quillmar::runtime {

class ApprovalService;
class GatewayService;
class SandboxService;
class SessionService;
class SupervisionService;

class ForwardedUpkeep final : public IStartupUpkeep {
public:
    struct Owners {
        // The runtime health check.
        QPointer<SupervisionService> health;
        // The container idle-park sweep.
        QPointer<SandboxService> idlePark;
        // The policy file's watch.
        QPointer<ApprovalService> policyFile;
        // The approval expiry sweep.
        QPointer<ApprovalService> expiry;
        // The audit retention pass; its loop ends for good with no event store open.
        QPointer<ApprovalService> retention;
        // The workspace reclamation sweep.
        QPointer<SessionService> reclamation;
        // The maintenance pass: execution hygiene, then the usage-limit check.
        QPointer<SupervisionService> maintenance;
        // The tagged-session idle sweep.
        QPointer<GatewayService> tagIdle;
    };

    explicit ForwardedUpkeep(Owners owners) : m_owners(std::move(owners)) {}

    QCoro::Task<StartupLoopNext> runLoopPass(StartupLoop loop) override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
