#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"

namespace quillmar::runtime {

// The answers of a mirror that holds no catalog. They are coroutines: defined here, each
// task's storage is built once and not in every source that sees the port.

QCoro::Task<QStringList> ICatalogMirror::requiredEnvVars(QString connectorID)
{
    Q_UNUSED(connectorID);
    co_return QStringList{};
}

QCoro::Task<QList<Solution>> ICatalogMirror::freshSnapshot()
{
    co_return QList<Solution>{};
}

QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> ICatalogMirror::planCapabilities()
{
    co_return QList<tasks::TaskPlanEmission::Capability>{};
}

QCoro::Task<std::optional<CatalogSolutions>> ICatalogMirror::freshCatalog()
{
    co_return std::nullopt;
}

QCoro::Task<QList<Skill>> ICatalogMirror::freshSkills()
{
    co_return QList<Skill>{};
}

QCoro::Task<QList<ModelInfo>> ICatalogMirror::freshModels()
{
    co_return QList<ModelInfo>{};
}

QCoro::Task<QList<ModelRoute>> ICatalogMirror::modelRoutes()
{
    co_return ModelRouteCatalog::routes();
}

QCoro::Task<CatalogSnapshot> ICatalogMirror::snapshot()
{
    co_return CatalogSnapshot{.version = std::nullopt,
                              .jobContracts = JobContractCatalog::all().size(),
                              .source = CatalogSnapshot::Source::seed,
                              .fetchedAt = std::nullopt};
}

QCoro::Task<QList<WorkflowMachine>> ICatalogMirror::workflowMachines()
{
    co_return QList<WorkflowMachine>{};
}

QCoro::Task<CaptureRouter::Verdict> ICatalogMirror::routeCapture(QString url, bool hasWords)
{
    Q_UNUSED(url);
    Q_UNUSED(hasWords);
    co_return CaptureRouter::Verdict::none();
}

} // namespace quillmar::runtime
