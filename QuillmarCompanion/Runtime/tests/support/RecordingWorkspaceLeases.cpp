/*
 * Grants or refuses workspace leases by whether `root` is set, keeping the asks for the test to
 * inspect.
 */
#include "RecordingWorkspaceLeases.h"

namespace quillmar::runtime::tests {

RecordingWorkspaceLeases::RecordingWorkspaceLeases() = default;
RecordingWorkspaceLeases::RecordingWorkspaceLeases(CallLog log) : log(std::move(log)) {}
RecordingWorkspaceLeases::~RecordingWorkspaceLeases() = default;

QCoro::Task<std::optional<workspaces::SessionWorkspace>>
RecordingWorkspaceLeases::leaseWorkspace(WorkSessionID sessionID, QString holder, std::optional<WorkerID> worker)
{
    if (log) {
        log->append(u"lease " + sessionID.description() + u' ' + holder + u' '
                    + (worker ? worker->description() : QStringLiteral("-")));
    }
    // Kept before the root is looked at, so refused asks are recorded too, and repeated asks each
    // add an entry.
    asked.append({sessionID, holder, worker});
    if (!root)
        co_return std::nullopt;
    co_return workspaces::SessionWorkspace{sessionID, *root};
}

} // namespace quillmar::runtime::tests
