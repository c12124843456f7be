#pragma once
// The owners that do the work behind the session capabilities the runtime provides, one
// narrow port each. The capability host hands every argument on unchanged and gives back
// what the owner answers.

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkSession.h"

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::runtime {

// Standing approval grants.
class IApprovalGrants {
public:
    virtual ~IApprovalGrants() = default;
    // Drops the standing grants tied to the session.
    [[nodiscard]] virtual QCoro::Task<void> revokeSessionGrants(WorkSessionID session) = 0;
};

// Tasks of a case: dropped items, workflows, jobs, dispatch, planning and the issue tracker.
class ITaskActions {
public:
    virtual ~ITaskActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID,
                                                              Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID,
                                                           Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID,
                                                    Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> syncTracker(WorkSessionID sessionID) = 0;
};

// What workers know: shared notebooks and which chat messages travel with a session.
class IKnowledgeActions {
public:
    virtual ~IKnowledgeActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> refreshSessionNotebooks(WorkSession session) = 0;
    [[nodiscard]] virtual QCoro::Task<void> applyMessagePortability(QSet<QUuid> messageIDs, bool portable) = 0;
};

// Where a session lives: moves between hosts, its authority and its workspace lease.
class IMoveActions {
public:
    virtual ~IMoveActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now) = 0;
    [[nodiscard]] virtual QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID,
                                                              Date now) = 0;
    // A note when the workspace was not given back whole.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID sessionID,
                                                                                   QString reason) = 0;
};

// Workers for good.
class ISupervisionActions {
public:
    virtual ~ISupervisionActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> removeWorker(WorkerID workerID) = 0;
};

// A case's rendered document.
class ICaptureDocuments {
public:
    virtual ~ICaptureDocuments() = default;
    // A refusal for the status line, or none.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> rerenderCaseDocument(WorkSessionID sessionID,
                                                                                  QString templateName, Date now) = 0;
};

// A worker's work handed to another agent. The credentials are secret: never logged or shown.
class IHandoffActions {
public:
    virtual ~IHandoffActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials,
                                                          WorkSessionID sessionID, Date now) = 0;
};

} // namespace quillmar::runtime
