/*
 * Writes a decision to JSON and reads it back under the same seven keys, so a key changed in
 * encode must change in decode too.
 */
#include "models/Approvals/ApprovalDecision.h"


namespace quillmar {

void ApprovalDecision::encode(JsonObjectWriter& out) const
{
    out.write(u"requestID", requestID);
    out.write(u"verdict", verdict);
    out.write(u"decidedBy", decidedBy);
    out.write(u"decidedAt", decidedAt);
    out.write(u"biometricsSatisfied", biometricsSatisfied);
    out.write(u"grantScope", grantScope);
    out.write(u"alwaysAllow", alwaysAllow);
}

ApprovalDecision ApprovalDecision::decode(const JsonObjectReader& in)
{
    ApprovalDecision decision;
    decision.requestID = in.required<QUuid>(u"requestID");
    decision.verdict = in.required<Verdict>(u"verdict");
    decision.decidedBy = in.required<DeviceID>(u"decidedBy");
    decision.decidedAt = in.required<Date>(u"decidedAt");
    decision.biometricsSatisfied = in.required<bool>(u"biometricsSatisfied");
    // Only this field and the next are read as optional, so an alwaysAllow that was not given
    // stays distinct from an explicit false.
    decision.grantScope = in.optional<GrantScope>(u"grantScope");
    decision.alwaysAllow = in.optional<bool>(u"alwaysAllow");
    return decision;
}


} // namespace quillmar
