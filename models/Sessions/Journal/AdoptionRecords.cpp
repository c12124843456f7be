/*
 * Writes and reads the two record bodies field by field; the key names in a record's encode and
 * decode must stay the same, or written bodies no longer decode.
 */
#include "models/Sessions/Journal/AdoptionRecords.h"

namespace quillmar {

void AdoptionRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"workerName", workerName);
    out.write(u"runtime", runtime);
}

AdoptionRecord AdoptionRecord::decode(const JsonObjectReader& in)
{
    // Values are matched to fields by position; workerName and runtime are both strings, so
    // swapping them would still compile.
    return AdoptionRecord{in.required<WorkerID>(u"workerID"), in.required<QString>(u"workerName"),
                          in.required<QString>(u"runtime")};
}

ReleaseRecord ReleaseRecord::authorityGranted(const WorkerID& worker, const QUuid& machine)
{
    return ReleaseRecord{worker, u"authority granted to " + uuidText(machine)};
}

void ReleaseRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"reason", reason);
}

ReleaseRecord ReleaseRecord::decode(const JsonObjectReader& in)
{
    return ReleaseRecord{in.required<WorkerID>(u"workerID"), in.required<QString>(u"reason")};
}

} // namespace quillmar
