#pragma once
// Creates the catalog mirror: the working copy of the curated catalog, cached in a folder and
// kept in step with the catalog endpoint.

#include "QuillmarCore/Tasks/TaskPlanEmission.h"
#include "models/Capture/CaptureRouter.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Foundation/Date.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Jobs/JobContract.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/Skills/Skill.h"
#include "models/Solutions/Solution.h"
#include "models/Workflow/WorkflowMachine.h"

#include <QList>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar::runtime {

// Which copy of the catalog a mirror holds, as the settings' diagnostics describe it.
struct CatalogSnapshot {
    enum class Source { seed, cache, network };
    // The catalog's version; none for the built-in lists.
    std::optional<qint64> version;
    qsizetype jobContracts = 0;
    Source source = Source::seed;
    // When the network copy was fetched, when known.
    std::optional<Date> fetchedAt;

    friend bool operator==(const CatalogSnapshot&, const CatalogSnapshot&) = default;
};

// What the Solutions panel shows of one copy of the catalog: its version (none for the
// built-in lists), its solutions in catalog order, its worker recipes and its job contracts.
struct CatalogSolutions {
    std::optional<qint64> version;
    QList<Solution> solutions;
    QList<WorkerRecipe> recipes;
    QList<JobContract> jobContracts;
};

class ICatalogMirror {
public:
    virtual ~ICatalogMirror() = default;
    // The catalog's job contract with this id (the catalog is refreshed once on a miss); none
    // when it has none.
    [[nodiscard]] virtual QCoro::Task<std::optional<JobContract>> jobContract(QString id) = 0;
    // The environment variable names the catalog's connector of this id requires; a connector
    // the catalog does not have requires none.
    [[nodiscard]] virtual QCoro::Task<QStringList> requiredEnvVars(QString connectorID);
    // The catalog's solutions after a refresh; a mirror that holds no catalog has none.
    [[nodiscard]] virtual QCoro::Task<QList<Solution>> freshSnapshot();
    // The catalog's solutions, recipes and job contracts after a refresh (a failed refresh
    // answers the copy held); a mirror that holds no catalog has none.
    [[nodiscard]] virtual QCoro::Task<std::optional<CatalogSolutions>> freshCatalog();
    // What a planner may bind its steps to: each job of the catalog's solutions (by solution
    // id, each solution's jobs in their order) with the labels its contract requires, from the
    // copy held (refreshed when stale; a missing contract is not fetched). A mirror that holds
    // no catalog offers none.
    [[nodiscard]] virtual QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> planCapabilities();
    // The catalog's skills after a refresh; a mirror that holds no catalog has none.
    [[nodiscard]] virtual QCoro::Task<QList<Skill>> freshSkills();
    // The catalog's models after a refresh; a mirror that holds no catalog has none.
    [[nodiscard]] virtual QCoro::Task<QList<ModelInfo>> freshModels();
    // The catalog's model routes after a refresh; a mirror that holds no catalog has the
    // built-in routes.
    [[nodiscard]] virtual QCoro::Task<QList<ModelRoute>> modelRoutes();
    // The copy held now; a mirror that holds no catalog holds the built-in lists, never fetched.
    [[nodiscard]] virtual QCoro::Task<CatalogSnapshot> snapshot();
    // The catalog's workflow machines from the copy loaded now, without fetching; a mirror that
    // holds no catalog has none.
    [[nodiscard]] virtual QList<WorkflowMachine> cachedWorkflowMachines() const { return {}; }
    // The catalog's workflow machines after loading the cached copy and refreshing it when
    // stale; a mirror that holds no catalog has none.
    [[nodiscard]] virtual QCoro::Task<QList<WorkflowMachine>> workflowMachines();
    // Loads the cached copy once, then fetches; a failure keeps the copy held. A mirror that
    // holds no catalog returns at once.
    [[nodiscard]] virtual QCoro::Task<void> ensureFresh() { co_return; }
    // A captured page routed through the catalog's capture routes (a stale catalog refreshed
    // first), `hasWords` telling whether the capture carries the user's own words. A mirror
    // that holds no catalog knows no job to route to: no job and no suggestion.
    [[nodiscard]] virtual QCoro::Task<CaptureRouter::Verdict> routeCapture(QString url, bool hasWords);
};

struct CatalogMirrorSetup {
    // The endpoint text; one that does not parse as an address means nothing is fetched.
    QString endpoint;
    // The cache folder (not created by the runtime).
    QString cacheFolder;

    friend bool operator==(const CatalogMirrorSetup&, const CatalogMirrorSetup&) = default;
};

class ICatalogMirrorFactory {
public:
    virtual ~ICatalogMirrorFactory() = default;
    [[nodiscard]] virtual std::shared_ptr<ICatalogMirror> make(const CatalogMirrorSetup& setup) = 0;
};

} // namespace quillmar::runtime
