#pragma once
// Stand-ins for the owners the approval evaluation hands on to, until the ask path, the
// gateways that hold calls and the reasoning provider are built.
//
// The ask path fails closed: an asked request is answered with a rejection decided by this
// computer, so an agent neither waits for an answer that cannot come nor runs the action.
// Nothing is recorded for it: no one decided it. Each refusal is its own log line.
//
// Without the gateways no call is held, so none is answered; without a reasoning provider no
// request is reviewed (the review can only raise a request, never approve it).

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"

#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class AbsentApprovalAsk final : public IApprovalAsk {
public:
    AbsentApprovalAsk(std::shared_ptr<IIdentity> identity, const Clock& clock);
    QCoro::Task<void> askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                         std::shared_ptr<IAgentAdapter> adapter) override;

private:
    std::shared_ptr<IIdentity> m_identity;
    const Clock& m_clock;
};

class AbsentBridgeGateway final : public IBridgeGateway {
public:
    AbsentBridgeGateway();
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) override;

private:
    AbsentNotice m_notice;
};

class AbsentTagGateway final : public ITagGateway {
public:
    AbsentTagGateway();
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict, std::optional<QString> reason) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
