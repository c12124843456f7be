/*
 * Writes an approval decision to a JSON object and reads it back. Both directions spell out the
 * same thirteen keys, so a key renamed or added on one side alone breaks the round trip. Key order
 * matters only for the written text, as reading goes by name.
 */
#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"

namespace quillmar {

void ApprovalDecisionRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"requestID", requestID);
    out.write(u"verdict", verdict);
    out.write(u"decidedBy", decidedBy);
    out.write(u"decidedAt", decidedAt);
    out.write(u"biometricsSatisfied", biometricsSatisfied);
    out.write(u"source", source);
    out.write(u"workerID", workerID);
    out.write(u"taskID", taskID);
    out.write(u"title", title);
    out.write(u"detail", detail);
    out.write(u"risk", risk);
    out.write(u"policyVersion", policyVersion);
    out.write(u"matchedRuleID", matchedRuleID);
}

ApprovalDecisionRecord ApprovalDecisionRecord::decode(const JsonObjectReader& in)
{
    // Every member is assigned below, so no default, such as Source::device, survives into the
    // returned record.
    ApprovalDecisionRecord record;
    record.requestID = in.required<QUuid>(u"requestID");
    record.verdict = in.required<QString>(u"verdict");
    record.decidedBy = in.required<QString>(u"decidedBy");
    record.decidedAt = in.required<Date>(u"decidedAt");
    record.biometricsSatisfied = in.required<bool>(u"biometricsSatisfied");
    record.source = in.required<Source>(u"source");
    record.workerID = in.required<QString>(u"workerID");
    // taskID and matchedRuleID are the only std::optional members, hence the only two reads that
    // allow for no value.
    record.taskID = in.optional<QString>(u"taskID");
    record.title = in.required<QString>(u"title");
    record.detail = in.required<QString>(u"detail");
    record.risk = in.required<QString>(u"risk");
    record.policyVersion = in.required<std::uint64_t>(u"policyVersion");
    record.matchedRuleID = in.optional<QString>(u"matchedRuleID");
    return record;
}

} // namespace quillmar
