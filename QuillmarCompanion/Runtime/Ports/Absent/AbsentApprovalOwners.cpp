/*
 * Settles approval requests when nobody can be asked. The ask path builds a reject decision
 * stamped with this device and the current time and awaits its delivery to the adapter. The two
 * gateways note their absence and return false, as they hold no call to resolve.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentApprovalOwners.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Clock.h"

#include <exception>

namespace quillmar::runtime {

// The clock is kept by reference and must outlive this object; the identity is shared and must not
// be null, since a refusal reads its device id.
AbsentApprovalAsk::AbsentApprovalAsk(std::shared_ptr<IIdentity> identity, const Clock& clock)
    : m_identity(std::move(identity)), m_clock(clock)
{
}

QCoro::Task<void> AbsentApprovalAsk::askAdapterApproval(ApprovalRequest request, PolicyVerdict,
                                                        std::shared_ptr<IAgentAdapter> adapter)
{
    qCInfo(lcRuntime).noquote() << u"approvals: asked request " + uuidText(request.id)
                                       + u" refused \u2014 approvals not present yet";
    // Without an adapter there is nobody to answer, so the log line above is the only trace.
    if (!adapter)
        co_return;
    ApprovalDecision decision;
    decision.requestID = request.id;
    decision.verdict = ApprovalDecision::Verdict::reject;
    decision.decidedBy = m_identity->deviceID();
    decision.decidedAt = m_clock.now();
    decision.biometricsSatisfied = false;
    // A standard exception from delivery ends here as a warning, so the awaiting caller still
    // completes normally. Only the decision is moved, which leaves the request readable for that
    // warning.
    try {
        co_await adapter->resolveApproval(std::move(decision));
    } catch (const std::exception& error) {
        // The agent ends the request by its own deadline or with its process.
        qCWarning(lcRuntime).noquote() << QStringLiteral("approvals: the refusal of a request of worker %1 was not delivered: %2")
                                              .arg(request.workerID.description(), QString::fromUtf8(error.what()));
    }
}

AbsentBridgeGateway::AbsentBridgeGateway()
    : m_notice(QStringLiteral("approvals"), QStringLiteral("no bridge call held"),
               QStringLiteral("the MCP bridge approval gateway"))
{
}

bool AbsentBridgeGateway::resolve(const QUuid&, ApprovalDecision::Verdict)
{
    m_notice.note();
    return false;
}

AbsentTagGateway::AbsentTagGateway()
    : m_notice(QStringLiteral("approvals"), QStringLiteral("no tagged-session hook held"),
               QStringLiteral("the tag gateway"))
{
}

bool AbsentTagGateway::resolve(const QUuid&, ApprovalDecision::Verdict, std::optional<QString>)
{
    m_notice.note();
    return false;
}

} // namespace quillmar::runtime
