#include "models/Workers/WorkerEvent.h"

namespace quillmar {

void WorkerEvent::encode(JsonObjectWriter& out) const
{
    // In key order: the text writer then appends each member where it ends up.
    out.write(u"id", id);
    out.write(u"kind", kind);
    out.write(u"ordinal", ordinal);
    out.write(u"taskID", taskID);
    out.write(u"timestamp", timestamp);
    out.write(u"workerID", workerID);
}

WorkerEvent WorkerEvent::decode(const JsonObjectReader& in)
{
    WorkerEvent e;
    e.id = in.required<QUuid>(u"id");
    e.workerID = in.required<WorkerID>(u"workerID");
    e.taskID = in.optional<TaskID>(u"taskID");
    e.kind = in.required<WorkerEventKind>(u"kind");
    e.timestamp = in.required<Date>(u"timestamp");
    e.ordinal = in.required<quint64>(u"ordinal");
    return e;
}

} // namespace quillmar
