#pragma once
// A work session, shown to the user as a case: one piece of work for one owner with its
// workers, variables, tags, planned steps and a metadata map in which other parts keep
// well-known entries ("workspace.*", "resume.*", "knowledge.alsoKnows").
//
// Decoded tolerantly: only "id" and "owner" are required; a missing or null member takes its
// default (empty text and lists, the Unix epoch for `createdAt`, `createdAt` for `updatedAt`,
// `active` for a status that is missing or names no status), while a present value of the
// wrong type fails the whole record. `id` and `createdAt` are fixed once the session exists.

#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkSessionStatus.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// One planned step of a session: it mirrors a task of the session's tree (its id as text and
// its name). Both members are required.
struct SessionPlanStep {
    QString id;
    QString name;

    void encode(JsonObjectWriter& out) const;
    static SessionPlanStep decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(SessionPlanStep, id, name)
};

struct WorkSession {
    WorkSessionID id;
    QString name;
    DeviceID owner;
    Date createdAt;
    Date updatedAt;
    WorkSessionStatus status = WorkSessionStatus::active;
    std::optional<QString> solutionID;
    // In order of attachment.
    QList<WorkerID> workerIDs;
    StringMap variables;
    QList<QString> tags;
    // Absent and empty are different states.
    std::optional<QList<SessionPlanStep>> plannedSteps;
    std::optional<StringMap> metadata;

    WorkSession() = default;
    // Out of line (WorkSession.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a session.
    WorkSession(const WorkSession& other);
    WorkSession(WorkSession&& other) noexcept;
    WorkSession& operator=(const WorkSession& other);
    WorkSession& operator=(WorkSession&& other) noexcept;
    ~WorkSession();

    // Every field in order; without `updatedAt` the session is last changed when created.
    [[nodiscard]] static WorkSession make(WorkSessionID id, QString name, DeviceID owner, Date createdAt,
                                          std::optional<Date> updatedAt, WorkSessionStatus status,
                                          std::optional<QString> solutionID, QList<WorkerID> workerIDs,
                                          StringMap variables, QList<QString> tags,
                                          std::optional<QList<SessionPlanStep>> plannedSteps,
                                          std::optional<StringMap> metadata);

    [[nodiscard]] bool isOpen() const { return quillmar::isOpen(status); }

    // Appends the worker unless it is already attached; `updatedAt` moves either way.
    void attachWorker(const WorkerID& worker, Date now);
    // Removes the first entry of the worker and moves `updatedAt`; a worker that is not
    // attached changes nothing.
    void detachWorker(const WorkerID& worker, Date now);

    void encode(JsonObjectWriter& out) const;
    static WorkSession decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkSession, id, name, owner, createdAt, updatedAt, status, solutionID, workerIDs, variables,
                           tags, plannedSteps, metadata)
};

} // namespace quillmar
