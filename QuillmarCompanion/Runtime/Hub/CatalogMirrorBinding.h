#pragma once
// The runtime's catalog: one core catalog mirror per process behind every catalog port.
//
// `MirrorCatalog` answers the mirror, job, recipe and automation ports over one
// `catalogmirror::CatalogMirror`, each member through the mirror's read with its gate: lookups
// by id and job references behind the miss gate, the collections behind the staleness gate,
// `snapshot` and `cachedWorkflowMachines` without the network. Names a view shows (models,
// solutions, jobs) come without control or bidirectional control characters.
//
// `CatalogMirrorFactory` makes it for the stores bag from the endpoint and cache folder the
// stores name. `StoresCatalogPorts` reaches the stores' mirror on every call for the ports
// bound before any mirror exists: when the stores cannot make one (no base folder) or hold a
// mirror that is not this adapter, it answers as no catalog: no job, no recipe, no solution.
//
// Main thread, as the mirror.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::catalogmirror {
class CatalogMirror;
}

namespace quillmar::runtime {

class MirrorCatalog final : public ICatalogMirror,
                            public ICatalogJobs,
                            public ICatalogRecipes,
                            public IAutomationJobs {
public:
    explicit MirrorCatalog(std::shared_ptr<catalogmirror::CatalogMirror> mirror);
    ~MirrorCatalog() override;

    [[nodiscard]] const std::shared_ptr<catalogmirror::CatalogMirror>& mirror() const { return m_mirror; }

    QCoro::Task<std::optional<JobContract>> jobContract(QString id) override;
    QCoro::Task<QStringList> requiredEnvVars(QString connectorID) override;
    // The solutions of a fresh snapshot, in catalog order.
    QCoro::Task<QList<Solution>> freshSnapshot() override;
    // The version, solutions, recipes and job contracts of a fresh snapshot; none while the
    // mirror holds only its seed (no cached or fetched copy).
    QCoro::Task<std::optional<CatalogSolutions>> freshCatalog() override;
    // The skills of a fresh snapshot: those whose body is still pending are left out.
    QCoro::Task<QList<Skill>> freshSkills() override;
    QCoro::Task<QList<ModelInfo>> freshModels() override;
    // The mirror's own list, its names as the window shows them.
    QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> planCapabilities() override;
    // Each provider's suggested models from a fresh snapshot, by provider.
    [[nodiscard]] QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> freshProviderModels();
    QCoro::Task<QList<ModelRoute>> modelRoutes() override;
    QCoro::Task<CatalogSnapshot> snapshot() override;
    QList<WorkflowMachine> cachedWorkflowMachines() const override;
    QCoro::Task<QList<WorkflowMachine>> workflowMachines() override;
    QCoro::Task<void> ensureFresh() override;
    QCoro::Task<CaptureRouter::Verdict> routeCapture(QString url, bool hasWords) override;

    // The referenced job (refreshed once on a miss).
    QCoro::Task<std::optional<SolutionJob>> resolveJobRefreshing(QString reference) override;
    QCoro::Task<std::optional<WorkerRecipe>> recipe(QString id) override;
    // The solution of the referenced job; none for a bare id two solutions share.
    QCoro::Task<std::optional<Solution>> solutionOfJob(QString jobID) override;

private:
    std::shared_ptr<catalogmirror::CatalogMirror> m_mirror;
};

class CatalogMirrorFactory final : public ICatalogMirrorFactory {
public:
    // `clock` outlives every mirror made.
    explicit CatalogMirrorFactory(const Clock& clock);
    [[nodiscard]] std::shared_ptr<ICatalogMirror> make(const CatalogMirrorSetup& setup) override;

private:
    const Clock* m_clock;
};

class StoresCatalogPorts final : public ICatalogJobs, public ICatalogRecipes, public IAutomationJobs {
public:
    // The stores' mirror; may throw, as the stores do without a base folder.
    explicit StoresCatalogPorts(std::function<std::shared_ptr<ICatalogMirror>()> catalog);

    QCoro::Task<std::optional<SolutionJob>> resolveJobRefreshing(QString reference) override;
    QCoro::Task<std::optional<WorkerRecipe>> recipe(QString id) override;
    QCoro::Task<std::optional<Solution>> solutionOfJob(QString jobID) override;

private:
    [[nodiscard]] std::shared_ptr<MirrorCatalog> catalog() const;

    std::function<std::shared_ptr<ICatalogMirror>()> m_catalog;
};

} // namespace quillmar::runtime
