/*
 * Builds, orders and codes tasks, and recognises a goal draft left as spawning made it. `make`,
 * `encode` and `decode` each spell out the whole field list, so a new field has to be added to all
 * three. Tasks refer to one another by id only, and nothing here checks that a parent and its
 * children agree or that a linked task exists.
 */
#include "models/Sessions/WorkTask.h"

#include "models/Coding/Text.h"

namespace quillmar {

// Arguments go by position and some neighbours share a type: `children` and `dependsOn` swapped by
// mistake would still compile.
WorkTask WorkTask::make(WorkTaskID id, WorkSessionID sessionID, std::optional<WorkTaskID> parentID, QString name,
                        std::optional<QString> intent, QList<QString> attachments, std::optional<JobExecutor> executor,
                        WorkTaskStatus status, std::optional<TaskSchedule> schedule, QList<WorkTaskID> children,
                        QList<WorkTaskID> dependsOn, std::optional<QString> createdBy, std::optional<WorkTaskID> runOf,
                        std::optional<Date> occurrence, QList<QString> artifacts, std::optional<double> costUSD,
                        std::optional<WorkerID> workerID, std::optional<QString> error, std::optional<qint64> sortIndex,
                        Date createdAt, std::optional<Date> updatedAt, std::optional<StringMap> metadata)
{
    WorkTask task;
    task.id = id;
    task.sessionID = sessionID;
    task.parentID = parentID;
    task.name = std::move(name);
    task.intent = std::move(intent);
    task.attachments = std::move(attachments);
    task.executor = std::move(executor);
    task.status = status;
    task.schedule = std::move(schedule);
    task.children = std::move(children);
    task.dependsOn = std::move(dependsOn);
    task.createdBy = std::move(createdBy);
    task.runOf = runOf;
    task.occurrence = occurrence;
    task.artifacts = std::move(artifacts);
    task.costUSD = costUSD;
    task.workerID = workerID;
    task.error = std::move(error);
    task.sortIndex = sortIndex;
    task.createdAt = createdAt;
    // `createdAt` stands in when the caller gives no time of change, so the field is set either
    // way.
    task.updatedAt = updatedAt.value_or(createdAt);
    task.metadata = std::move(metadata);
    return task;
}

QString WorkTask::executorLabel() const
{
    // Must come before the executor is dereferenced, which is undefined on an empty optional.
    if (!executor)
        return QStringLiteral("Human");
    return executor->isDeterministic() ? QStringLiteral("Job") : QStringLiteral("AI");
}

bool WorkTask::newestFirst(const WorkTask& a, const WorkTask& b)
{
    const Date left = a.timelineDate();
    const Date right = b.timelineDate();
    // The later date wins. A run created on Monday for an occurrence on Friday is placed at
    // Friday, ahead of a plain task created on Wednesday.
    if (left != right)
        return left > right;
    // Breaks ties so that the order does not depend on how the tasks were listed. Tasks decoded
    // without a creation time all share the epoch and are ordered by this alone, unless they have
    // an occurrence. The comparison is strict, as `std::sort` requires: a task never comes before
    // itself.
    return a.id.description() > b.id.description();
}

bool WorkTask::isUntouchedSpawnDraft(const QString& draftName) const
{
    // An absent origin also differs from "spawn", so a task of unknown origin is never taken for a
    // spawn draft.
    if (createdBy != u"spawn")
        return false;
    // Any link into the tree, an assigned worker or a status past `draft` shows that the task is
    // in use. The checks do not cover every field: a task with an executor, dependencies or other
    // metadata entries can still pass.
    if (parentID || !children.isEmpty() || status != WorkTaskStatus::draft || runOf || workerID)
        return false;
    // The key's presence is enough, even with an empty value.
    if (metadata && metadata->contains(QStringLiteral("jobID")))
        return false;
    if (!attachments.isEmpty() || !artifacts.isEmpty())
        return false;
    // An intent of blanks is still an intent someone wrote.
    if (intent && !intent->isEmpty())
        return false;
    // A schedule holding just a time zone is empty by this test and does not count as a change.
    if (schedule && !schedule->isEmpty())
        return false;
    // A renamed task fails here, but "Café" still matches a draft name of "cafe".
    return text::equalIgnoringCaseAndDiacritics(name, draftName);
}

void WorkTask::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"sessionID", sessionID);
    out.write(u"parentID", parentID);
    out.write(u"name", name);
    out.write(u"intent", intent);
    out.write(u"attachments", attachments);
    out.write(u"executor", executor);
    out.write(u"status", status);
    out.write(u"schedule", schedule);
    out.write(u"children", children);
    out.write(u"dependsOn", dependsOn);
    out.write(u"createdBy", createdBy);
    out.write(u"runOf", runOf);
    out.write(u"occurrence", occurrence);
    out.write(u"artifacts", artifacts);
    out.write(u"costUSD", costUSD);
    out.write(u"workerID", workerID);
    out.write(u"error", error);
    out.write(u"sortIndex", sortIndex);
    out.write(u"createdAt", createdAt);
    out.write(u"updatedAt", updatedAt);
    out.write(u"metadata", metadata);
}

WorkTask WorkTask::decode(const JsonObjectReader& in)
{
    WorkTask task;
    task.id = in.required<WorkTaskID>(u"id");
    task.sessionID = in.required<WorkSessionID>(u"sessionID");
    task.parentID = in.optional<WorkTaskID>(u"parentID");
    task.name = in.defaulted<QString>(u"name", {});
    task.intent = in.optional<QString>(u"intent");
    task.attachments = in.defaulted<QList<QString>>(u"attachments", {});
    // Read by its own lenient rules, which never fail.
    task.executor = in.optional<JobExecutor>(u"executor");
    // A status name that is not known reads as `draft`, so such a task can pass the status check
    // in `isUntouchedSpawnDraft`.
    task.status = in.enumeration<WorkTaskStatus>(u"status", WorkTaskStatus::draft);
    // When the stored rule cannot be read, the schedule itself stays present without it. The task
    // then no longer counts as recurring, and with no instant either, its schedule is empty.
    task.schedule = in.optional<TaskSchedule>(u"schedule");
    task.children = in.defaulted<QList<WorkTaskID>>(u"children", {});
    task.dependsOn = in.defaulted<QList<WorkTaskID>>(u"dependsOn", {});
    task.createdBy = in.optional<QString>(u"createdBy");
    task.runOf = in.optional<WorkTaskID>(u"runOf");
    task.occurrence = in.optional<Date>(u"occurrence");
    task.artifacts = in.defaulted<QList<QString>>(u"artifacts", {});
    task.costUSD = in.optional<double>(u"costUSD");
    task.workerID = in.optional<WorkerID>(u"workerID");
    task.error = in.optional<QString>(u"error");
    task.sortIndex = in.optional<qint64>(u"sortIndex");
    task.createdAt = in.defaulted<Date>(u"createdAt", Date::fromUnixSeconds(0));
    // Depends on `createdAt` having been read on the line before, since that value is the default.
    task.updatedAt = in.defaulted<Date>(u"updatedAt", task.createdAt);
    task.metadata = in.optional<StringMap>(u"metadata");
    return task;
}

// Copies carry the id and the links along unchanged, so a copied task still names the same parent,
// children and session as the one it came from.
WorkTask::WorkTask(const WorkTask& other) = default;
WorkTask::WorkTask(WorkTask&& other) noexcept = default;
WorkTask& WorkTask::operator=(const WorkTask& other) = default;
WorkTask& WorkTask::operator=(WorkTask&& other) noexcept = default;
WorkTask::~WorkTask() = default;

} // namespace quillmar
