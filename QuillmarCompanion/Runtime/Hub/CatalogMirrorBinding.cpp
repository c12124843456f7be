/*
 * Forwards catalog port calls to one shared core mirror and reshapes the answers: a single list is
 * cut out of a snapshot, shown names go through shownPlain, and a job match is narrowed to its job
 * or its solution. MirrorCatalog keeps no state but its shared pointer to the mirror.
 * StoresCatalogPorts stands in front for early-bound callers: it looks the adapter up again on
 * each call, waits on the adapter's method of the same name, and answers with an empty optional
 * when there is no adapter.
 */
#include "QuillmarCompanion/Runtime/Hub/CatalogMirrorBinding.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/ShownPlain.h"

#include "QuillmarCore/CatalogMirror/CatalogMirror.h"


namespace quillmar::runtime {

namespace {

using catalogmirror::CatalogMirror;

// Works on its own copy of the list, so the holder of the original sees no change. Order and
// length stay as they were, and ids are left alone, so lookups by id still match after the names
// are cleaned.
QList<Solution> plainSolutions(QList<Solution> solutions)
{
    for (Solution& solution : solutions) {
        solution.name = shownPlain(solution.name);
        for (SolutionJob& job : solution.jobs)
            job.name = shownPlain(job.name);
    }
    return solutions;
}

CatalogSnapshot::Source portSource(CatalogMirror::Source source)
{
    switch (source) {
    case CatalogMirror::Source::seed:
        return CatalogSnapshot::Source::seed;
    case CatalogMirror::Source::cache:
        return CatalogSnapshot::Source::cache;
    case CatalogMirror::Source::network:
        return CatalogSnapshot::Source::network;
    }
    // Reached only by a value outside the three named cases; it counts as the seed, the source
    // that freshCatalog treats as no catalog.
    return CatalogSnapshot::Source::seed;
}

} // namespace

MirrorCatalog::MirrorCatalog(std::shared_ptr<CatalogMirror> mirror) : m_mirror(std::move(mirror)) {}

MirrorCatalog::~MirrorCatalog() = default;

QCoro::Task<std::optional<JobContract>> MirrorCatalog::jobContract(QString id)
{
    // The local copy keeps the mirror alive in the coroutine's frame while it waits, even if this
    // adapter is destroyed meanwhile. The other waiting methods take the same copy before their
    // first co_await and do not touch members after it.
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->jobContract(std::move(id));
}

QCoro::Task<QStringList> MirrorCatalog::requiredEnvVars(QString connectorID)
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->requiredEnvVars(std::move(connectorID));
}

QCoro::Task<QList<Solution>> MirrorCatalog::freshSnapshot()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    CatalogMirror::Snapshot fresh = co_await mirror->freshSnapshot();
    co_return plainSolutions(std::move(fresh.solutions));
}

QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> MirrorCatalog::planCapabilities()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    // Both shown texts are cleaned in this method's own list, the capability's name and the
    // solution it names.
    QList<tasks::TaskPlanEmission::Capability> capabilities = co_await mirror->planCapabilities();
    for (tasks::TaskPlanEmission::Capability& capability : capabilities) {
        capability.name = shownPlain(capability.name);
        capability.solution = shownPlain(capability.solution);
    }
    co_return capabilities;
}

QCoro::Task<std::optional<CatalogSolutions>> MirrorCatalog::freshCatalog()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    CatalogMirror::Snapshot fresh = co_await mirror->freshSnapshot();
    // The seed is no catalog read: its readers keep their built-in lists.
    if (fresh.source == CatalogMirror::Source::seed)
        co_return std::nullopt;
    // Only the solutions are cleaned here; recipes and job contracts are handed on as the mirror
    // gave them.
    co_return CatalogSolutions{.version = fresh.version,
                               .solutions = plainSolutions(std::move(fresh.solutions)),
                               .recipes = std::move(fresh.recipes),
                               .jobContracts = std::move(fresh.jobContracts)};
}

QCoro::Task<QList<Skill>> MirrorCatalog::freshSkills()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    CatalogMirror::Snapshot fresh = co_await mirror->freshSnapshot();
    // The explicit move is needed because a member of a local is not moved by co_return on its
    // own; without it the list would be copied.
    co_return std::move(fresh.skills);
}

QCoro::Task<QList<ModelInfo>> MirrorCatalog::freshModels()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    CatalogMirror::Snapshot fresh = co_await mirror->freshSnapshot();
    for (ModelInfo& model : fresh.models)
        model.name = shownPlain(model.name);
    co_return std::move(fresh.models);
}

QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> MirrorCatalog::freshProviderModels()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    CatalogMirror::Snapshot fresh = co_await mirror->freshSnapshot();
    QMap<QString, QList<ProviderModelSeed>> lists;
    for (auto entry = fresh.providerModels.cbegin(); entry != fresh.providerModels.cend(); ++entry) {
        // The map is walked with const iterators, so the labels are changed in a copy of the list
        // and that copy is inserted. A provider with an empty list keeps its key in the result.
        QList<ProviderModelSeed> seeds = entry.value();
        for (ProviderModelSeed& seed : seeds)
            seed.label = shownPlain(seed.label);
        lists.insert(entry.key(), seeds);
    }
    co_return lists;
}

QCoro::Task<QList<ModelRoute>> MirrorCatalog::modelRoutes()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->modelRoutes();
}

QCoro::Task<CatalogSnapshot> MirrorCatalog::snapshot()
{
    // Nothing is awaited in this body, so the member is read directly. The contracts are reduced
    // to their number: a snapshot with 12 of them reports 12.
    const CatalogMirror::Snapshot held = m_mirror->snapshot();
    co_return CatalogSnapshot{.version = held.version,
                              .jobContracts = held.jobContracts.size(),
                              .source = portSource(held.source),
                              .fetchedAt = held.fetchedAt};
}

QList<WorkflowMachine> MirrorCatalog::cachedWorkflowMachines() const
{
    return m_mirror->cachedWorkflowMachines();
}

QCoro::Task<QList<WorkflowMachine>> MirrorCatalog::workflowMachines()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->workflowMachines();
}

QCoro::Task<void> MirrorCatalog::ensureFresh()
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_await mirror->ensureFresh();
}

QCoro::Task<CaptureRouter::Verdict> MirrorCatalog::routeCapture(QString url, bool hasWords)
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->routeCapture(std::move(url), hasWords);
}

QCoro::Task<std::optional<SolutionJob>> MirrorCatalog::resolveJobRefreshing(QString reference)
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    std::optional<CatalogMirror::JobMatch> match = co_await mirror->resolveJobRefreshing(std::move(reference));
    if (!match)
        co_return std::nullopt;
    // The match also carries the job's solution; only the job leaves here, so only its name is
    // cleaned.
    match->job.name = shownPlain(match->job.name);
    co_return std::move(match->job);
}

QCoro::Task<std::optional<WorkerRecipe>> MirrorCatalog::recipe(QString id)
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    co_return co_await mirror->recipe(std::move(id));
}

QCoro::Task<std::optional<Solution>> MirrorCatalog::solutionOfJob(QString jobID)
{
    const std::shared_ptr<CatalogMirror> mirror = m_mirror;
    std::optional<CatalogMirror::JobMatch> match = co_await mirror->resolveJobRefreshing(std::move(jobID));
    if (!match)
        co_return std::nullopt;
    // The solution is wrapped in a list of one so that the same helper cleans its name and its
    // jobs' names. first() needs a non-empty list, which this is by construction.
    co_return plainSolutions({std::move(match->solution)}).first();
}

CatalogMirrorFactory::CatalogMirrorFactory(const Clock& clock) : m_clock(&clock) {}

std::shared_ptr<ICatalogMirror> CatalogMirrorFactory::make(const CatalogMirrorSetup& setup)
{
    return std::make_shared<MirrorCatalog>(CatalogMirror::make(setup.endpoint, setup.cacheFolder, *m_clock));
}

StoresCatalogPorts::StoresCatalogPorts(std::function<std::shared_ptr<ICatalogMirror>()> catalog)
    : m_catalog(std::move(catalog))
{
}

std::shared_ptr<MirrorCatalog> StoresCatalogPorts::catalog() const
{
    // Null comes back in three cases: no function was given, the function threw a std::exception,
    // or the mirror is of another type. The cast is needed because the callers use job and recipe
    // methods that belong to other interfaces than ICatalogMirror. Nothing is cached, so a mirror
    // made after a failed call is found by the next one.
    std::shared_ptr<ICatalogMirror> held;
    try {
        held = m_catalog ? m_catalog() : nullptr;
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"catalog: no mirror: " + QString::fromUtf8(failure.what());
        return nullptr;
    }
    return std::dynamic_pointer_cast<MirrorCatalog>(held);
}

QCoro::Task<std::optional<SolutionJob>> StoresCatalogPorts::resolveJobRefreshing(QString reference)
{
    // The local pointer keeps the adapter alive until its coroutine has finished, even if the
    // stores drop it during the wait.
    const std::shared_ptr<MirrorCatalog> held = catalog();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->resolveJobRefreshing(std::move(reference));
}

QCoro::Task<std::optional<WorkerRecipe>> StoresCatalogPorts::recipe(QString id)
{
    const std::shared_ptr<MirrorCatalog> held = catalog();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->recipe(std::move(id));
}

QCoro::Task<std::optional<Solution>> StoresCatalogPorts::solutionOfJob(QString jobID)
{
    const std::shared_ptr<MirrorCatalog> held = catalog();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->solutionOfJob(std::move(jobID));
}

} // namespace quillmar::runtime
