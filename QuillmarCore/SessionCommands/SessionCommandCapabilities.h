#pragma once
// The optional providers the session command executor asks for whatever needs the machine
// itself: workspaces and workers, issue trackers, dropped files, workflows, the catalog,
// session authority, task dispatch, planning, workflow machines, hand-offs and document
// rendering. A command whose provider is absent is declined. The runtime hub provides all
// but `machines` (the workflow task projector); the headless supervisor provides files,
// dispatch and hand-off. Every requirement is awaited and is expected not to fail.

#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace quillmar::sessioncommands {

// The workflow task projector's answer to a status change requested on a task.
class WorkflowTaskAnswer {
public:
    // The status cannot be taken; the sentence is for the user.
    struct Refused {
        QString sentence;
        QUILLMAR_RECORD_FIELDS(Refused, sentence)
    };
    // The task mirrors no workflow run.
    struct NotProjected {
        QUILLMAR_RECORD_FIELDS(NotProjected)
    };
    // The run was told and will move the task itself.
    struct Answered {
        QUILLMAR_RECORD_FIELDS(Answered)
    };
    using Value = std::variant<Refused, NotProjected, Answered>;

    WorkflowTaskAnswer() : m_value(NotProjected{}) {}
    [[nodiscard]] static WorkflowTaskAnswer refused(QString sentence)
    {
        return WorkflowTaskAnswer(Refused{std::move(sentence)});
    }
    [[nodiscard]] static WorkflowTaskAnswer notProjected() { return WorkflowTaskAnswer(NotProjected{}); }
    [[nodiscard]] static WorkflowTaskAnswer answered() { return WorkflowTaskAnswer(Answered{}); }

    [[nodiscard]] const Value& value() const { return m_value; }
    template <typename Case>
    [[nodiscard]] const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }

    QUILLMAR_RECORD_FIELDS(WorkflowTaskAnswer, m_value)

private:
    explicit WorkflowTaskAnswer(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

class SessionInfrastructureCapability {
public:
    virtual ~SessionInfrastructureCapability() = default;
    // Gives back the session's leased workspace; a note when its worktree was not given back.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> releaseWorkspace(WorkSessionID sessionID,
                                                                              QString reason) = 0;
    [[nodiscard]] virtual QCoro::Task<void> removeWorker(WorkerID workerID) = 0;
    [[nodiscard]] virtual QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now) = 0;
};

class SessionTrackerCapability {
public:
    virtual ~SessionTrackerCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> syncTracker(WorkSessionID sessionID) = 0;
};

class SessionFileCapability {
public:
    virtual ~SessionFileCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID,
                                                       Date now) = 0;
};

class SessionWorkflowCapability {
public:
    virtual ~SessionWorkflowCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID,
                                                           Date now) = 0;
};

class SessionCatalogCapability {
public:
    virtual ~SessionCatalogCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID,
                                                    std::optional<QString> contractID, Date now) = 0;
};

class SessionAuthorityCapability {
public:
    virtual ~SessionAuthorityCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID,
                                                              Date now) = 0;
};

class SessionDispatchCapability {
public:
    virtual ~SessionDispatchCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) = 0;
};

class SessionPlanningCapability {
public:
    virtual ~SessionPlanningCapability() = default;
    [[nodiscard]] virtual QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) = 0;
};

class SessionMachineCapability {
public:
    virtual ~SessionMachineCapability() = default;
    [[nodiscard]] virtual QCoro::Task<WorkflowTaskAnswer> answer(WorkTaskID taskID, WorkTaskStatus status) = 0;
};

class SessionHandoffCapability {
public:
    virtual ~SessionHandoffCapability() = default;
    // `credentials` are secret: never logged or shown.
    [[nodiscard]] virtual QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials,
                                                          WorkSessionID sessionID, Date now) = 0;
};

class SessionRenderCapability {
public:
    virtual ~SessionRenderCapability() = default;
    // A sentence for the status line, when the provider has one.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> restyleDocument(WorkSessionID sessionID,
                                                                             QString templateName, Date now) = 0;
};

// Each provider is shared with whoever made it (the hub usually gives itself several times);
// an empty pointer is an absent provider.
struct SessionCommandCapabilities {
    std::shared_ptr<SessionInfrastructureCapability> infrastructure;
    std::shared_ptr<SessionTrackerCapability> tracker;
    std::shared_ptr<SessionFileCapability> files;
    std::shared_ptr<SessionWorkflowCapability> workflow;
    std::shared_ptr<SessionCatalogCapability> catalog;
    std::shared_ptr<SessionAuthorityCapability> authority;
    std::shared_ptr<SessionDispatchCapability> dispatch;
    std::shared_ptr<SessionPlanningCapability> planning;
    std::shared_ptr<SessionMachineCapability> machines;
    std::shared_ptr<SessionHandoffCapability> handoff;
    std::shared_ptr<SessionRenderCapability> render;
};

} // namespace quillmar::sessioncommands
