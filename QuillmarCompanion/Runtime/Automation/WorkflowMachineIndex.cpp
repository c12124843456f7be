#include "QuillmarCompanion/Runtime/Automation/WorkflowMachineIndex.h"

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Workflow/WorkflowMachineCatalog.h"
#include "models/Workflow/WorkflowMachineValidator.h"

#include <exception>

namespace quillmar::runtime {

void WorkflowMachineIndex::replace(const QList<WorkflowMachine>& machines)
{
    QHash<QString, WorkflowMachine> fresh;
    for (const WorkflowMachine& machine : machines) {
        const QList<WorkflowMachineIssue> errors = WorkflowMachineValidator::errors(machine);
        if (!errors.isEmpty()) {
            qCWarning(lcRuntime).noquote() << u"machines: left out workflow machine "
                                                  + (machine.id.isEmpty() ? QStringLiteral("<no id>") : machine.id)
                                                  + u": " + errors.constFirst().description();
            continue;
        }
        fresh.insert(machine.id, machine);
    }
    if (fresh.isEmpty())
        return;
    const std::lock_guard lock(m_lock);
    m_byID.swap(fresh);
}

std::optional<WorkflowMachine> WorkflowMachineIndex::machine(const QString& machineID) const
{
    const std::lock_guard lock(m_lock);
    const auto found = m_byID.constFind(machineID);
    if (found == m_byID.cend())
        return std::nullopt;
    return *found;
}

std::optional<WorkflowMachine> WorkflowMachineIndex::lookupMachine(const QString& machineID) const
{
    if (std::optional<WorkflowMachine> held = machine(machineID))
        return held;
    return WorkflowMachineCatalog::machine(machineID);
}

void WorkflowMachineIndex::fillFromCache(const ICatalogMirror& catalog)
{
    replace(catalog.cachedWorkflowMachines());
}

QCoro::Task<void> WorkflowMachineIndex::refreshLoop(std::weak_ptr<WorkflowMachineIndex> index,
                                                    std::shared_ptr<ICatalogMirror> catalog, const Clock& clock,
                                                    async::CancellationToken stop)
{
    while (!index.expired()) {
        if (catalog) {
            try {
                const QList<WorkflowMachine> machines = co_await catalog->workflowMachines();
                if (const std::shared_ptr<WorkflowMachineIndex> held = index.lock())
                    held->replace(machines);
            } catch (const std::exception& failure) {
                qCWarning(lcRuntime).noquote() << u"machines: refreshing the workflow machines failed: "
                                                      + messageOf(failure);
            }
        }
        if (stop.isCancelled())
            co_return;
        try {
            co_await async::sleepFor(clock, kRefreshInterval, stop);
        } catch (const async::AsyncError&) {
            co_return;
        }
    }
}

} // namespace quillmar::runtime
