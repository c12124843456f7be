/*
 * Builds run records from given values or from JSON, and writes them back out. Both ways of
 * building raise an attempt below 1 to 1, while encoding writes the fields as they stand. Decoding
 * insists on the four identifying strings and the start time; the other fields may be missing.
 */
#include "models/Automation/ExecutionRecord.h"


#include <algorithm>

namespace quillmar {

// The first four parameters are all strings, so the compiler won't notice two swapped arguments;
// keep call sites in the declared order. Strings and lists come in by value and are moved into the
// record.
ExecutionRecord ExecutionRecord::make(QString id, QString automationID, QString automationName, QString eventID,
                                      Date startedAt, std::optional<Date> finishedAt, std::optional<RunVerdict> verdict,
                                      QString runtime, std::optional<WorkerID> workerID, std::optional<double> costUSD,
                                      QList<StepCheckpoint> steps, std::optional<QString> error, qint64 attempt,
                                      std::optional<QString> retryOf)
{
    ExecutionRecord record;
    record.id = std::move(id);
    record.automationID = std::move(automationID);
    record.automationName = std::move(automationName);
    record.eventID = std::move(eventID);
    record.startedAt = startedAt;
    record.finishedAt = finishedAt;
    record.verdict = std::move(verdict);
    record.runtime = std::move(runtime);
    record.workerID = workerID;
    record.costUSD = costUSD;
    record.steps = std::move(steps);
    record.error = std::move(error);
    // An attempt of 0 or -3 becomes 1, and 4 stays 4.
    record.attempt = std::max<qint64>(attempt, 1);
    record.retryOf = std::move(retryOf);
    return record;
}

void ExecutionRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"automationID", automationID);
    out.write(u"automationName", automationName);
    out.write(u"eventID", eventID);
    out.write(u"startedAt", startedAt);
    out.write(u"finishedAt", finishedAt);
    out.write(u"verdict", verdict);
    out.write(u"runtime", runtime);
    out.write(u"workerID", workerID);
    out.write(u"costUSD", costUSD);
    out.write(u"steps", steps);
    out.write(u"error", error);
    out.write(u"attempt", attempt);
    out.write(u"retryOf", retryOf);
}

ExecutionRecord ExecutionRecord::decode(const JsonObjectReader& in)
{
    ExecutionRecord record;
    record.id = in.required<QString>(u"id");
    record.automationID = in.required<QString>(u"automationID");
    record.automationName = in.required<QString>(u"automationName");
    record.eventID = in.required<QString>(u"eventID");
    record.startedAt = in.required<Date>(u"startedAt");
    record.finishedAt = in.optional<Date>(u"finishedAt");
    // A verdict this version cannot read (a case it does not have) leaves the run without one.
    record.verdict = in.tolerant<RunVerdict>(u"verdict");
    // Repeats the default that the struct gives this field, so change both together or decoded and
    // freshly made records will differ.
    record.runtime = in.defaulted<QString>(u"runtime", QStringLiteral("container"));
    record.workerID = in.optional<WorkerID>(u"workerID");
    record.costUSD = in.optional<double>(u"costUSD");
    record.steps = in.defaulted<QList<StepCheckpoint>>(u"steps", {});
    record.error = in.optional<QString>(u"error");
    // The default covers a missing key and the maximum covers a stored number that is too low: no
    // key gives 1, a stored 0 gives 1, a stored 3 stays 3.
    record.attempt = std::max<qint64>(in.defaulted<qint64>(u"attempt", 1), 1);
    record.retryOf = in.optional<QString>(u"retryOf");
    return record;
}


} // namespace quillmar
