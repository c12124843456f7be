/*
 * Passes each verdict to a real gateway or a preset answer, and records it with the result.
 */
#include "RecordingBridgeGateway.h"

#include "adapters/Gateways/BridgeApprovalGateway.h"

#include "models/Coding/Uuid.h"

namespace quillmar::runtime::tests {

RecordingBridgeGateway::RecordingBridgeGateway() = default;
RecordingBridgeGateway::~RecordingBridgeGateway() = default;

bool RecordingBridgeGateway::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    // Asked first because the line below includes the result; `holds` is not read while a gateway
    // is set.
    const bool held = gateway ? gateway->resolve(requestID, verdict) : holds;
    passed.append(requestID);
    answers.append(u"bridge " + uuidText(requestID) + u' ' + rawValue(verdict) + (held ? u" held" : u""));
    return held;
}

} // namespace quillmar::runtime::tests
