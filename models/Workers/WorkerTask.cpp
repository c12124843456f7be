/*
 * Writes a worker task to a JSON object and reads it back under the same keys, taking the values
 * over without checking that progress stays within 0 to 1 or that finishedAt follows startedAt.
 */
#include "models/Workers/WorkerTask.h"

namespace quillmar {

void WorkerTask::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"title", title);
    out.write(u"detail", detail);
    out.write(u"progress", progress);
    out.write(u"currentFile", currentFile);
    out.write(u"startedAt", startedAt);
    out.write(u"finishedAt", finishedAt);
    out.write(u"etaSeconds", etaSeconds);
    out.write(u"riskLevel", riskLevel);
}

WorkerTask WorkerTask::decode(const JsonObjectReader& in)
{
    WorkerTask t;
    t.id = in.required<TaskID>(u"id");
    t.workerID = in.required<WorkerID>(u"workerID");
    t.title = in.required<QString>(u"title");
    t.detail = in.optional<QString>(u"detail");
    t.progress = in.optional<double>(u"progress");
    t.currentFile = in.optional<QString>(u"currentFile");
    t.startedAt = in.required<Date>(u"startedAt");
    t.finishedAt = in.optional<Date>(u"finishedAt");
    t.etaSeconds = in.optional<qint64>(u"etaSeconds");
    // Read as required like the other non-optional members, although the struct itself starts it
    // at safe.
    t.riskLevel = in.required<RiskLevel>(u"riskLevel");
    return t;
}

} // namespace quillmar
