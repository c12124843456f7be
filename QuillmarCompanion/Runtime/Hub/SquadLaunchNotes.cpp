/*
 * Keeps a crew's launch notes in two services: pending sessions with messaging, pending dispatch
 * tasks with launch. Nothing is stored here, so these calls and the services' own code work on the
 * same notes. Either service may go without affecting the other's notes.
 */
#include "QuillmarCompanion/Runtime/Hub/SquadLaunchNotes.h"

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include <utility>

namespace quillmar::runtime {

SquadLaunchNotes::SquadLaunchNotes(QPointer<LaunchService> launch, QPointer<MessagingService> messaging)
    : m_launch(std::move(launch)), m_messaging(std::move(messaging))
{
}

void SquadLaunchNotes::setPendingSession(const QString& name, const WorkSessionID& session)
{
    if (m_messaging)
        m_messaging->setPendingSession(name, session);
}

void SquadLaunchNotes::dropPendingSession(const QString& name)
{
    // Dropping a note is taking it and throwing the result away.
    if (m_messaging)
        (void)m_messaging->takePendingSession(name);
}

void SquadLaunchNotes::setPendingDispatchTask(const QString& name, const WorkTaskID& task)
{
    if (m_launch)
        m_launch->registrationNotes().dispatchTask.set(name, task);
}

void SquadLaunchNotes::dropPendingDispatchTask(const QString& name)
{
    if (m_launch)
        (void)m_launch->registrationNotes().dispatchTask.take(name);
}

bool SquadLaunchNotes::isStepBeingStarted(const WorkTaskID& task) const
{
    // Searches by the note's value, the task, whereas `isDispatchPending` searches by its key, the
    // name. Without the launch service both answer false.
    return m_launch && m_launch->registrationNotes().dispatchTask.holdsValue(task);
}

bool SquadLaunchNotes::isDispatchPending(const QString& name) const
{
    return m_launch && m_launch->registrationNotes().dispatchTask.contains(name);
}

} // namespace quillmar::runtime
