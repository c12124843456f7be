#pragma once
// The crew's launch notes over the launch and messaging services (`ISquadLaunchNotes`). Main
// thread only; the services are held weakly, and a note for a service gone is dropped.

#include "QuillmarCompanion/Runtime/Squads/SquadLaunchNotes.h"

#include <QPointer>

namespace quillmar::runtime {

class LaunchService;
class MessagingService;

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
