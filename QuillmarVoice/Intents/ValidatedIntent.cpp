/*
 * Writes and reads the payload of each validated intent case. The two directions of a case use the
 * same member names and have to be changed together; the case name itself is not written here but
 * held in each struct's `kCaseName`.
 */
#include "QuillmarVoice/Intents/ValidatedIntent.h"

namespace quillmar::voice {

void ValidatedIntent::Command::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"workerID", workerID);
}

ValidatedIntent::Command ValidatedIntent::Command::decode(const JsonObjectReader& in)
{
    return Command{in.required<QuickCommandKind>(u"kind"), in.required<WorkerID>(u"workerID")};
}

void ValidatedIntent::Approval::encode(JsonObjectWriter& out) const
{
    out.write(u"approvalID", approvalID);
    out.write(u"workerID", workerID);
    out.write(u"verdict", verdict);
    out.write(u"requiresBiometrics", requiresBiometrics);
}

ValidatedIntent::Approval ValidatedIntent::Approval::decode(const JsonObjectReader& in)
{
    // All four members are asked for as required, the biometric flag included, so the defaults in
    // the struct do not stand in for a value here.
    return Approval{in.required<QUuid>(u"approvalID"), in.required<WorkerID>(u"workerID"),
                    in.required<ApprovalDecision::Verdict>(u"verdict"), in.required<bool>(u"requiresBiometrics")};
}

void ValidatedIntent::Freeform::encode(JsonObjectWriter& out) const
{
    out.write(u"prompt", prompt);
    out.write(u"workerID", workerID);
}

ValidatedIntent::Freeform ValidatedIntent::Freeform::decode(const JsonObjectReader& in)
{
    // The worker is the one optional member, since a prompt may be passed on without an identified
    // worker.
    return Freeform{in.required<QString>(u"prompt"), in.optional<WorkerID>(u"workerID")};
}

void ValidatedIntent::KeepLocal::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
}

ValidatedIntent::KeepLocal ValidatedIntent::KeepLocal::decode(const JsonObjectReader& in)
{
    return KeepLocal{in.required<WorkerID>(u"workerID")};
}

} // namespace quillmar::voice
