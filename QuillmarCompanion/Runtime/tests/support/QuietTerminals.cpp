/*
 * Answers each terminal call with nothing: a null driver, no sessions, no new worker, an empty
 * listing, or a task that completes without doing anything. No state is kept, so calls may come in
 * any order.
 */
#include "QuietTerminals.h"

namespace quillmar::runtime::tests {

std::shared_ptr<terminal::TerminalDriver> QuietTerminals::terminalDriver(WorkerID, QString)
{
    return nullptr;
}

std::optional<QList<TerminalSession>> QuietTerminals::containerSessions(WorkerID) const
{
    // Answers none rather than an empty list, which a caller can tell apart.
    return std::nullopt;
}

QCoro::Task<void> QuietTerminals::openWorkerTerminal(WorkerID, QString, std::optional<QString>)
{
    co_return;
}

QCoro::Task<void> QuietTerminals::closeWorkerTerminal(WorkerID, QString)
{
    co_return;
}

QCoro::Task<void> QuietTerminals::closeContainerTerminals(WorkerID)
{
    co_return;
}

QCoro::Task<void> QuietTerminals::publishTerminalSessions(WorkerID)
{
    co_return;
}

QCoro::Task<std::optional<WorkerID>> QuietTerminals::openTerminalWorker(AgentProvider, QString, QString, TerminalHost,
                                                                        std::optional<QString>, std::optional<QString>,
                                                                        StringMap)
{
    // The empty optional means no worker was opened, so there is no id to follow up.
    co_return std::nullopt;
}

QCoro::Task<QList<TerminalTreeEntry>> QuietTerminals::containerWorkspaceListing(QString, QString)
{
    co_return {};
}

} // namespace quillmar::runtime::tests
