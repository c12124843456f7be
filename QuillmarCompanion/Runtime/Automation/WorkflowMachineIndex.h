#pragma once
// The workflow machines the automation centre's runner executes, by id: filled from the
// catalog mirror at start-up and every 30 seconds afterwards. Its content only ever changes by
// whole replacement, and a catalog that gives nothing (an empty list, a failure, only rows
// that fail validation) leaves it as it was. A machine the catalog never delivered is still
// found among the built-in machines, so without a catalog the built-in ones alone are there.
//
// One mutex guards the map: the runner reads it through the machine provider while the main
// thread may replace it; a lookup holds the lock only for the map read. The refresh loop runs
// on the main thread and holds the index weakly.

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Workflow/WorkflowMachine.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class ICatalogMirror;

class WorkflowMachineIndex {
public:
    static constexpr std::chrono::seconds kRefreshInterval{30};

    // Puts the machines in place of the held ones, a later machine replacing an earlier one of
    // the same id; a machine the validator refuses is left out (and logged). Nothing changes
    // when none remains.
    void replace(const QList<WorkflowMachine>& machines);
    [[nodiscard]] std::optional<WorkflowMachine> machine(const QString& machineID) const;
    // The index's machine, else the built-in one of that id.
    [[nodiscard]] std::optional<WorkflowMachine> lookupMachine(const QString& machineID) const;

    // Fills the index from the catalog's loaded copy, without fetching.
    void fillFromCache(const ICatalogMirror& catalog);
    // The refresh task: the catalog's machines (refreshed when stale) now and every
    // `kRefreshInterval` on `clock`'s continuous time, until `stop` is cancelled or the index is
    // gone. A failed refresh is logged and the index kept. Never throws.
    [[nodiscard]] static QCoro::Task<void> refreshLoop(std::weak_ptr<WorkflowMachineIndex> index,
                                                       std::shared_ptr<ICatalogMirror> catalog, const Clock& clock,
                                                       async::CancellationToken stop);

private:
    mutable std::mutex m_lock;
    QHash<QString, WorkflowMachine> m_byID;
};

} // namespace quillmar::runtime
