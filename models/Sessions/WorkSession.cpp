/*
 * Builds, changes and codes a session and its planned steps. `make` and `decode` both let the time
 * of the last change fall back on the creation time, and afterwards only attaching or detaching a
 * worker moves it here, to the time the caller passes in. The methods read no clock of their own.
 */
#include "models/Sessions/WorkSession.h"


namespace quillmar {

void SessionPlanStep::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
}

SessionPlanStep SessionPlanStep::decode(const JsonObjectReader& in)
{
    // Neither member has a default, so a step lacking its id or its name fails to decode.
    return SessionPlanStep{in.required<QString>(u"id"), in.required<QString>(u"name")};
}

WorkSession WorkSession::make(WorkSessionID id, QString name, DeviceID owner, Date createdAt,
                              std::optional<Date> updatedAt, WorkSessionStatus status, std::optional<QString> solutionID,
                              QList<WorkerID> workerIDs, StringMap variables, QList<QString> tags,
                              std::optional<QList<SessionPlanStep>> plannedSteps, std::optional<StringMap> metadata)
{
    WorkSession session;
    session.id = id;
    // The larger parameters arrive by value and are moved on, so a caller that hands over a
    // temporary pays for no copy.
    session.name = std::move(name);
    session.owner = owner;
    session.createdAt = createdAt;
    session.updatedAt = updatedAt.value_or(createdAt);
    session.status = status;
    session.solutionID = std::move(solutionID);
    session.workerIDs = std::move(workerIDs);
    session.variables = std::move(variables);
    session.tags = std::move(tags);
    session.plannedSteps = std::move(plannedSteps);
    session.metadata = std::move(metadata);
    return session;
}

void WorkSession::attachWorker(const WorkerID& worker, Date now)
{
    // Attaching B to [A, B] leaves the list and its order alone, yet still counts as a change to
    // the session.
    if (!workerIDs.contains(worker))
        workerIDs.append(worker);
    updatedAt = now;
}

void WorkSession::detachWorker(const WorkerID& worker, Date now)
{
    // A decoded list may hold repeats; only the first goes.
    if (workerIDs.removeOne(worker))
        updatedAt = now;
}

void WorkSession::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"owner", owner);
    out.write(u"createdAt", createdAt);
    out.write(u"updatedAt", updatedAt);
    out.write(u"status", status);
    out.write(u"solutionID", solutionID);
    out.write(u"workerIDs", workerIDs);
    out.write(u"variables", variables);
    out.write(u"tags", tags);
    out.write(u"plannedSteps", plannedSteps);
    out.write(u"metadata", metadata);
}

WorkSession WorkSession::decode(const JsonObjectReader& in)
{
    WorkSession session;
    session.id = in.required<WorkSessionID>(u"id");
    session.name = in.defaulted<QString>(u"name", {});
    session.owner = in.required<DeviceID>(u"owner");
    session.createdAt = in.defaulted<Date>(u"createdAt", Date::fromUnixSeconds(0));
    // Has to follow the read of `createdAt`, which is its default; read earlier, it would fall
    // back on a value not yet loaded.
    session.updatedAt = in.defaulted<Date>(u"updatedAt", session.createdAt);
    // A status name this code does not know reads as `active`, so such a session counts as open.
    session.status = in.enumeration<WorkSessionStatus>(u"status", WorkSessionStatus::active);
    session.solutionID = in.optional<QString>(u"solutionID");
    session.workerIDs = in.defaulted<QList<WorkerID>>(u"workerIDs", {});
    session.variables = in.defaulted<StringMap>(u"variables", {});
    session.tags = in.defaulted<QList<QString>>(u"tags", {});
    // Read as optional, not defaulted to an empty list, so that a session without a plan stays
    // distinct from one whose plan has no steps.
    session.plannedSteps = in.optional<QList<SessionPlanStep>>(u"plannedSteps");
    session.metadata = in.optional<StringMap>(u"metadata");
    return session;
}

// These defaulted definitions work member by member, so a new field is carried along without a
// change here, while `make`, `encode` and `decode` each need it added by hand. The `noexcept`
// moves let a container such as `std::vector` move sessions instead of copying them when it grows.
WorkSession::WorkSession(const WorkSession& other) = default;
WorkSession::WorkSession(WorkSession&& other) noexcept = default;
WorkSession& WorkSession::operator=(const WorkSession& other) = default;
WorkSession& WorkSession::operator=(WorkSession&& other) noexcept = default;
WorkSession::~WorkSession() = default;

} // namespace quillmar
