#pragma once
// The catalog lists the program works from, and the rule that applies a catalog document
// over them. They start as the built-in lists (`seed`); each document is applied over what
// is held, never over the seed again, so a row a later document leaves out stays as the
// earlier one left it.
//
// Applying is a pure function of the held lists and the document (it only logs): the
// catalog mirror that owns the held lists serialises the calls. Rows that would reach a
// command line are checked first: a recipe or runtime pack row that fails the checks of
// CatalogRowChecks.h is dropped and logged by id with the reason, a workflow machine with
// validation errors is refused and logged, and a job contract or workflow machine that
// brings a new or changed command is kept and logged with its id and program.

#include "models/RemoteCatalog/RemoteCatalog.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct CatalogContents {
    QList<JobContract> jobContracts;
    QList<Integration> integrations;
    QList<WorkerRecipe> recipes;
    QList<ModelRoute> modelRoutes;
    std::optional<qint64> modelRoutesVersion;
    QList<ModelInfo> models;
    ProviderModelLists providerModels;
    QList<RuntimePack> packs;
    QList<DocumentSchema> schemas;
    QList<Skill> skills;
    QList<Solution> solutions;
    QList<WorkflowMachine> workflowMachines;
    QList<CaptureRoute> captureRoutes;

    // The built-in job contracts, recipes, model routes, models, workflow machines and
    // capture routes; the other lists empty.
    [[nodiscard]] static CatalogContents seed();

    QUILLMAR_RECORD_FIELDS(CatalogContents, jobContracts, integrations, recipes, modelRoutes, modelRoutesVersion,
                           models, providerModels, packs, schemas, skills, solutions, workflowMachines, captureRoutes)
};

// What applying one document gives.
struct CatalogUpdate {
    CatalogContents contents;
    // The document's version when it is 1 or more: the catalog's version from now on.
    std::optional<qint64> version;
    // The document counts as applied: it carried a version of 1 or more, or entries for at
    // least one list. One that does not may still have replaced provider model lists and
    // the route-table version.
    bool applied = false;
};

namespace catalogapply {

// `document` over `held`, key by key.
[[nodiscard]] CatalogUpdate apply(const CatalogContents& held, const RemoteCatalog& document);

// The same from the document's bytes; none (nothing held changes) when they are not JSON or
// not a JSON object.
[[nodiscard]] std::optional<CatalogUpdate> apply(const CatalogContents& held, QByteArrayView documentBytes);

// The machines of `incoming` without validation errors, in order; each refused one is
// logged with its id and first three errors.
[[nodiscard]] QList<WorkflowMachine> admitWorkflowMachines(const QList<WorkflowMachine>& incoming);

} // namespace catalogapply

} // namespace quillmar
