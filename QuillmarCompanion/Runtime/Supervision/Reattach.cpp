// Settling the open runs of local-container workers after a restart, from what the workers
// left in their folders on this Mac, and the workers a supervisor on another machine holds.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/LocalContainerBackend.h"
#include "models/Jobs/JobCompletion.h"

#include <QFileInfo>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// The resumed step is written just before a run is finished as succeeded. The incomplete step
// carries the missing labels as its note and leaves the run open.
const QString kResumedStep = QStringLiteral("recovery:resumed");
const QString kResumedNote = QStringLiteral("all required deliverables present");
const QString kIncompleteStep = QStringLiteral("recovery:incomplete");

// The worker's name names its staging folder and its outbox beside it; a name that would
// leave the staging root, or name it, names neither.
bool namesAFolder(const QString& name)
{
    // The name is appended to the staging root as one path component, so "a/b" or ".." is refused
    // while "ada" or ".ada" passes.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

// Returns a copy, so the caller can keep using the worker across a suspension even if the
// directory changes meanwhile. An unlisted id gives nullopt.
std::optional<Worker> workerListedIn(const IFleet& fleet, const WorkerID& id)
{
    for (const Worker& worker : fleet.directory().workers())
        if (worker.id == id)
            return worker;
    return std::nullopt;
}

// Whether anything, a link included, is at the path.
bool somethingAt(const QString& path)
{
    // exists() follows links and is false for one whose target is gone, so isSymLink() is needed
    // to count a dangling link as something there.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Takes the runs by value because the coroutine's frame must own them across its suspensions. A
// run is finished only when its contract has required outputs and the outbox satisfies them; each
// skipped run is left as it was.
QCoro::Task<void> SupervisionService::reattachFromHostArtifacts(QList<SessionRun> runs, Date at)
{
    const QPointer<SupervisionService> self(this);
    if (m_deps.applicationSupport.isEmpty())
        co_return;
    const QString staging = SandboxPaths::stagingRoot(m_deps.applicationSupport);
    for (const SessionRun& run : runs) {
        if (!self)
            co_return;
        if (!run.workerID)
            continue;
        const WorkerID workerID = *run.workerID;
        const std::optional<Worker> worker = workerListedIn(*m_deps.fleet, workerID);
        // Only a local placement leaves its folders on this Mac; for other workers, a missing
        // outbox here would say nothing about their work.
        if (!worker || !sandbox::LocalContainerBackend::isLocalPlacement(worker->backend()))
            continue;
        const QString name = worker->name;
        if (!namesAFolder(name)) {
            qCWarning(lcRuntime).noquote() << u"reattach: skipped the run of a worker whose name names no folder ("
                                                  + loggable(name) + u')';
            continue;
        }
        // For a worker named "ada" these are "<staging>/ada" and, beside it rather than inside it,
        // "<staging>/ada__outbox".
        const QString stagingFolder = staging + u'/' + name;
        const QString outbox = stagingFolder + u"__outbox";
        if (!somethingAt(outbox))
            continue;

        // Done before the contract is read, so the outbox is surfaced even for a worker whose
        // contract is absent or asks for nothing.
        m_deps.fleet->directory().setOutbox(outbox, workerID);
        IOutboxSurfacing& surfacing = *m_deps.surfacing;
        co_await surfacing.surfaceOutbox(workerID);
        // The service may be destroyed during the wait, and m_deps is read again below.
        if (!self)
            co_return;

        const std::optional<ContractTraits> contract = readContractDefinition(stagingFolder);
        if (!contract)
            continue;
        // False for an empty list as well as for one with only optional slots. Neither can show
        // that the work was finished, so such a run is not judged.
        const bool anyRequired = std::any_of(contract->outputs.begin(), contract->outputs.end(),
                                             [](const JobContract::Slot& slot) { return slot.required; });
        if (!anyRequired)
            continue;
        // Judged from the file stems in the outbox alone; the other two inputs are left empty.
        const JobCompletion completion = JobCompletionEngine::evaluate(contract->outputs, fileStems(outbox), {}, {});

        RuntimeStores& stores = *m_deps.stores;
        const std::shared_ptr<sessions::SessionManager> manager = stores.sessions();
        if (completion.isComplete()) {
            if (manager) {
                // The checkpoint goes in ahead of the finish, both stamped with the same time, so
                // the run's record shows why it was closed.
                manager->appendCheckpoint(run.id, kResumedStep, kResumedNote, at);
                manager->finishRun(run.id, RunVerdict::succeeded(), std::nullopt, std::nullopt, at);
            }
            // Independent of the session manager: the worker is marked finished even when there is
            // no manager to close the run.
            if (const std::shared_ptr<registry::WorkerRegistry> registry = stores.registry())
                registry->markFinished(workerID);
            qCInfo(lcRuntime).noquote() << u"reattach: resumed " + loggable(name)
                                                  + u" from host artifacts \u2014 deliverables complete";
        } else {
            // Two missing slots labelled "Report" and "Summary" give the note "Report, Summary".
            QStringList labels;
            for (const JobContract::Slot& slot : completion.missing)
                labels.append(slot.label);
            if (manager)
                manager->appendCheckpoint(run.id, kIncompleteStep, labels.join(u", "), at);
            qCInfo(lcRuntime).noquote() << u"reattach: " + loggable(name) + u" left "
                                                  + QString::number(completion.missing.size())
                                                  + u" deliverable(s) unfinished";
        }
    }
}

// Matches the supervisor's workers to the listed ones by container name, since its answer is not
// keyed by the ids used here.
QCoro::Task<QSet<WorkerID>> SupervisionService::supervisorHeldWorkerIDs()
{
    const QPointer<SupervisionService> self(this);
    ISupervisors& supervisors = *m_deps.supervisors;
    const std::optional<QList<SupervisedWorker>> supervised = co_await supervisors.supervisedWorkers();
    // No answer and an empty answer both give an empty set, so a caller cannot tell them apart.
    // The self check comes first because the directory is read through m_deps below.
    if (!self || !supervised || supervised->isEmpty())
        co_return QSet<WorkerID>{};
    QSet<QString> names;
    for (const SupervisedWorker& worker : *supervised)
        names.insert(worker.name);
    QSet<WorkerID> held;
    // The directory is read after the wait, so the match uses the workers listed now. A supervised
    // name that no listed worker bears adds nothing.
    for (const Worker& worker : m_deps.fleet->directory().workers())
        if (names.contains(worker.containerName()))
            held.insert(worker.id);
    co_return held;
}

} // namespace quillmar::runtime
