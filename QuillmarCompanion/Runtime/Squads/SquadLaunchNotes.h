#pragma once
// The launch notes a crew member's start leaves under the member's worker name until the
// worker registers: the case it joins (`pendingSessionByName`, kept by the messaging service)
// and the step its first turn belongs to (`pendingDispatchTaskByName`, a registration note of
// the launch service). Registration takes both; a start that fails drops them.
//
// Main thread only; the services are held weakly, and a note for a service gone is dropped.

#include "models/Coding/TypedID.h"

#include <QPointer>
#include <QString>

namespace quillmar::runtime {

class LaunchService;
class MessagingService;

class ISquadLaunchNotes {
public:
    virtual ~ISquadLaunchNotes() = default;
    virtual void setPendingSession(const QString& name, const WorkSessionID& session) = 0;
    virtual void dropPendingSession(const QString& name) = 0;
    virtual void setPendingDispatchTask(const QString& name, const WorkTaskID& task) = 0;
    virtual void dropPendingDispatchTask(const QString& name) = 0;
    // Some worker being started, under any name, is started for this step.
    [[nodiscard]] virtual bool isStepBeingStarted(const WorkTaskID& task) const = 0;
    // A worker started under this name for a step has not registered yet.
    [[nodiscard]] virtual bool isDispatchPending(const QString& name) const = 0;
};

class SquadLaunchNotes final : public ISquadLaunchNotes {
public:
    SquadLaunchNotes(QPointer<LaunchService> launch, QPointer<MessagingService> messaging);

    void setPendingSession(const QString& name, const WorkSessionID& session) override;
    void dropPendingSession(const QString& name) override;
    void setPendingDispatchTask(const QString& name, const WorkTaskID& task) override;
    void dropPendingDispatchTask(const QString& name) override;
    [[nodiscard]] bool isStepBeingStarted(const WorkTaskID& task) const override;
    [[nodiscard]] bool isDispatchPending(const QString& name) const override;

private:
    QPointer<LaunchService> m_launch;
    QPointer<MessagingService> m_messaging;
};

} // namespace quillmar::runtime
