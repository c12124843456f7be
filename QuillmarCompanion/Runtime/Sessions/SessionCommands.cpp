#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionCommandHost.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"

#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

QCoro::Task<void> SessionService::performSessionCommand(SessionCommand command)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    if (const auto* status = command.action.as<SessionCommand::Action::TaskSetStatus>();
        status && status->status == WorkTaskStatus::cancelled)
        (void)m_deps.macJobs->cancelRunningMacJob(status->taskID);

    const std::shared_ptr<ISessionCommandHost> host = m_deps.capabilities.shared();
    // No workflow task projector runs in this runtime: the machines provider stays empty.
    const sessioncommands::SessionCommandExecutor executor(manager, m_deps.identity->deviceID(), host->executorHost(),
                                                           host->capabilities());
    const Date now = m_deps.basics.clock.now();
    const sessioncommands::Outcome outcome = co_await executor.execute(std::move(command), now);
    Q_UNUSED(outcome);
}

} // namespace quillmar::runtime
