/*
 * Plays the catalog from values a test sets, most of them answered as copies so that the same
 * value can be asked for again. Contracts and solutions are shared: `planCapabilities` joins both
 * into one list. Two methods differ from plain reads: `jobContract` can be held back, and
 * `workflowMachines` uses up a queue of answers.
 */
#include "RecordingCatalogMirror.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingCatalogMirror::RecordingCatalogMirror() = default;
RecordingCatalogMirror::~RecordingCatalogMirror() = default;

QCoro::Task<std::optional<JobContract>> RecordingCatalogMirror::jobContract(QString id)
{
    contractsAsked.append(id);
    // Polled every 5 ms rather than signalled, so the answer may come slightly after `holding` is
    // cleared. The event loop must run meanwhile.
    while (holding)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    // Searched only once the hold ends, so a contract added during it is found.
    const auto found = contracts.constFind(id);
    if (found == contracts.cend())
        co_return std::nullopt;
    // A copy: the held contract stays for the next ask.
    co_return std::optional<JobContract>(*found);
}

QCoro::Task<QStringList> RecordingCatalogMirror::requiredEnvVars(QString connectorID)
{
    connectorsAsked.append(connectorID);
    co_return requiredEnv.value(connectorID);
}

QCoro::Task<QList<Solution>> RecordingCatalogMirror::freshSnapshot()
{
    ++snapshots;
    // A copy: returning the member itself would move it out.
    QList<Solution> copy = solutions;
    co_return copy;
}

QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> RecordingCatalogMirror::planCapabilities()
{
    ++snapshots;
    // Sorting a copy leaves `solutions` in the test's order for `freshSnapshot`.
    QList<Solution> sorted = solutions;
    // Ids compare as text, so "a10" comes before "a2"; solutions with equal ids keep their given
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Solution& a, const Solution& b) { return a.id < b.id; });
    QList<tasks::TaskPlanEmission::Capability> capabilities;
    for (const Solution& solution : sorted) {
        for (const SolutionJob& job : solution.jobs) {
            tasks::TaskPlanEmission::Capability capability;
            // Job "send" of solution "mail" becomes "mail/send", so equal job ids in different
            // solutions stay apart.
            capability.id = solution.id + u'/' + job.id;
            capability.name = job.name;
            capability.solution = solution.name;
            if (!job.capabilities.isEmpty())
                capability.purpose = job.capabilities.first();
            if (job.contractID) {
                // Read straight from `contracts`, so `holding` does not delay it. A job whose
                // contract is not held is still listed, without requirements.
                if (const auto found = contracts.constFind(*job.contractID); found != contracts.cend()) {
                    for (const JobContract::Slot& slot : found->inputs) {
                        if (slot.required)
                            capability.requirements.append(slot.label);
                    }
                }
            }
            capabilities.append(std::move(capability));
        }
    }
    co_return capabilities;
}

QCoro::Task<std::optional<CatalogSolutions>> RecordingCatalogMirror::freshCatalog()
{
    ++catalogReads;
    std::optional<CatalogSolutions> copy = catalog;
    co_return copy;
}

QCoro::Task<QList<Skill>> RecordingCatalogMirror::freshSkills()
{
    QList<Skill> copy = skills;
    co_return copy;
}

QCoro::Task<QList<ModelInfo>> RecordingCatalogMirror::freshModels()
{
    ++modelLoads;
    QList<ModelInfo> copy = models;
    co_return copy;
}

QCoro::Task<QList<ModelRoute>> RecordingCatalogMirror::modelRoutes()
{
    // A list that is set but empty is answered as empty; only an unset one falls back.
    QList<ModelRoute> answer = routes.value_or(ModelRouteCatalog::routes());
    co_return answer;
}

QList<WorkflowMachine> RecordingCatalogMirror::cachedWorkflowMachines() const
{
    return cachedMachines;
}

QCoro::Task<QList<WorkflowMachine>> RecordingCatalogMirror::workflowMachines()
{
    ++machineRefreshes;
    // Starts as an empty list, which is the answer once the queue runs out. A queued nullopt
    // replaces it and leads to the throw, so the queue {nullopt, {m}} throws first, then gives m,
    // then nothing.
    std::optional<QList<WorkflowMachine>> answer = QList<WorkflowMachine>{};
    if (!machineAnswers.empty()) {
        answer = std::move(machineAnswers.front());
        machineAnswers.pop_front();
    }
    if (!answer)
        throw std::runtime_error("the catalog is offline");
    co_return *std::move(answer);
}

QCoro::Task<CaptureRouter::Verdict> RecordingCatalogMirror::routeCapture(QString url, bool hasWords)
{
    capturesAsked.append({url, hasWords});
    CaptureRouter::Verdict answer = verdict;
    co_return answer;
}

RecordingCatalogMirrorFactory::RecordingCatalogMirrorFactory() = default;
RecordingCatalogMirrorFactory::~RecordingCatalogMirrorFactory() = default;

std::shared_ptr<ICatalogMirror> RecordingCatalogMirrorFactory::make(const CatalogMirrorSetup& setup)
{
    calls.append(u"make " + setup.endpoint + u" | " + setup.cacheFolder);
    // The same mirror whatever the setup, so its counts and lists run on across makes.
    return mirror;
}

} // namespace quillmar::runtime::tests
