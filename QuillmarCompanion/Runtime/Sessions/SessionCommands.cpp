/*
 * Carries out session commands and builds the projector that they consult. Each command gets an
 * executor of its own, made from the session manager, this device's ID and the command host, and
 * runs at the clock's current time. Both methods return early without a session manager. The
 * projector reaches a command through the host's capabilities, so commands performed before
 * createWorkflowProjector has succeeded pass a null one. What the projector changes is announced
 * through the same host, as sessionsDidChange.
 */
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionCommandHost.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjector.h"

#include "models/Foundation/Clock.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include <QPointer>

namespace quillmar::runtime {

QCoro::Task<void> SessionService::performSessionCommand(SessionCommand command)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // `status` points into `command`, which is moved into the executor below, so it has to be read
    // here. The cancel result is dropped: the command goes on whether or not a job was stopped.
    if (const auto* status = command.action.as<SessionCommand::Action::TaskSetStatus>();
        status && status->status == WorkTaskStatus::cancelled)
        (void)m_deps.macJobs->cancelRunningMacJob(status->taskID);

    const std::shared_ptr<ISessionCommandHost> host = m_deps.capabilities.shared();
    // The projector is asked first about every status a task is given.
    const sessioncommands::SessionCommandExecutor executor(manager, m_deps.identity->deviceID(), host->executorHost(),
                                                           host->capabilities(m_projector));
    const Date now = m_deps.basics.clock.now();
    const sessioncommands::Outcome outcome = co_await executor.execute(std::move(command), now);
    Q_UNUSED(outcome);
}

void SessionService::createWorkflowProjector(DeviceID owner)
{
    // The first projector stays for good; a later call with another owner changes nothing.
    if (m_projector)
        return;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager) {
        qCWarning(lcRuntime).noquote() << "startup: no session manager, so no workflow task projector";
        return;
    }
    // The projector's time source keeps a reference to this clock, not a copy, so the clock must
    // outlive the projector.
    const Clock& clock = m_deps.basics.clock;
    m_projector = std::make_shared<workflow::WorkflowTaskProjector>(
        manager, std::move(owner), [](const QString& machineID) { return WorkflowMachineCatalog::machine(machineID); },
        [&clock] { return clock.now(); });
    // The projector is shared and may outlive the service, hence the weak guard instead of a plain
    // `this`.
    m_projector->setOnProjected([guard = QPointer<SessionService>(this)]() -> QCoro::Task<> {
        if (!guard || !guard->m_deps.capabilities.isBound())
            co_return;
        const std::shared_ptr<ISessionCommandHost> host = guard->m_deps.capabilities.shared();
        // Held by the coroutine itself, so the host survives the await even if the service is
        // destroyed meanwhile.
        const std::shared_ptr<sessioncommands::SessionCommandHost> executorHost = host->executorHost();
        co_await executorHost->sessionsDidChange();
    });
}

} // namespace quillmar::runtime
