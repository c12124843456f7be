#pragma once
// The catalog document the catalog service publishes: recipes, skills, solutions,
// integrations, job contracts, runtime packs, document schemas, models and their routes,
// provider model lists, workflow machines, workflow and automation templates and capture
// routes, extending and correcting what the program carries built in.
//
// Reading never rejects the document for a missing, unknown, wrong-typed or unreadable key
// or row: each list is read row by row (`LenientRow`) and keeps the rows that decode, an
// unreadable list or map counts as absent and an unreadable version as 0. Only data that is
// not JSON, or whose top level is not an object, fails.
//
// Immutable values; decoding, encoding and merging are pure and may run on any thread.

#include "models/AutomationRules/AutomationTemplate.h"
#include "models/AutomationRules/WorkflowTemplate.h"
#include "models/Capture/CaptureRoute.h"
#include "models/Capture/DocumentSchema.h"
#include "models/Catalog/CatalogMerge.h"
#include "models/Catalog/Integration.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Skills/Skill.h"
#include "models/Solutions/Solution.h"
#include "models/Workflow/WorkflowMachine.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

// One row of a lenient list: the decoded row, or nothing when it did not decode for any
// reason (a missing key, a wrong type, not an object at all). Decoding it never fails.
template <typename Row>
struct LenientRow {
    std::optional<Row> value;
};

template <typename Row>
struct Codec<LenientRow<Row>> {
    static QStringView typeName() { return Codec<Row>::typeName(); }
    static QJsonValue encode(const LenientRow<Row>& row, const CodingContext& context, const CodingPathNode* path)
    {
        return Codec<std::optional<Row>>::encode(row.value, context, path);
    }
    static LenientRow<Row> decode(const JsonReader& reader)
    {
        try {
            return LenientRow<Row>{Codec<Row>::decode(reader)};
        } catch (const DecodingError&) {
            return LenientRow<Row>{};
        }
    }
};

// The identity a catalog row is merged by: its `id`, a model route's capability.
template <typename Row>
[[nodiscard]] const QString& catalogRowID(const Row& row)
{
    return row.id;
}
[[nodiscard]] inline const QString& catalogRowID(const ModelRoute& route)
{
    return route.capability;
}

using ProviderModelLists = QMap<QString, QList<ProviderModelSeed>>;

struct RemoteCatalog {
    // How many rows of each list key were dropped while reading, by key, in document key
    // order; an unreadable "providerModels" map counts as one under its key.
    using DroppedRows = QList<std::pair<QString, qsizetype>>;

    // The document's number; 0 stands for none.
    qint64 version = 0;
    std::optional<QList<WorkerRecipe>> recipes;
    std::optional<QList<MCPServer>> mcpServers;
    std::optional<QList<Skill>> skills;
    std::optional<QList<Solution>> solutions;
    std::optional<QList<Integration>> integrations;
    std::optional<QList<JobContract>> jobContracts;
    std::optional<QList<RuntimePack>> packs;
    std::optional<QList<DocumentSchema>> schemas;
    std::optional<QList<ModelInfo>> models;
    std::optional<QList<ModelRoute>> modelRoutes;
    // Numbers the route table; may come without it.
    std::optional<qint64> modelRoutesVersion;
    std::optional<ProviderModelLists> providerModels;
    std::optional<QList<WorkflowMachine>> workflowMachines;
    std::optional<QList<WorkflowTemplate>> workflows;
    std::optional<QList<AutomationTemplate>> templates;
    std::optional<QList<CaptureRoute>> captureRoutes;

    // `overlay` over `base` by row id: an empty overlay leaves the base as it is; otherwise
    // the first base row of each id keeps its place, an overlay row replaces the row of its
    // id (the later of two overlay rows with one id wins, at the place of the first), and
    // new ids follow in overlay order.
    template <typename Row>
    [[nodiscard]] static QList<Row> mergeByID(const QList<Row>& base, const QList<Row>& overlay)
    {
        return ::quillmar::mergeByID(base, overlay, [](const Row& row) -> const QString& { return catalogRowID(row); });
    }

    // Reads a document from its bytes; throws DecodingError when they are not JSON or not a
    // JSON object. Logs one info line counting the rows it dropped, by key, when it dropped any.
    [[nodiscard]] static RemoteCatalog fromDocument(QByteArrayView bytes);
    // The same, without logging, handing back the counts.
    [[nodiscard]] static RemoteCatalog fromDocument(QByteArrayView bytes, DroppedRows& dropped);

    void encode(JsonObjectWriter& out) const;
    static RemoteCatalog decode(const JsonObjectReader& in);
    static RemoteCatalog decode(const JsonObjectReader& in, DroppedRows& dropped);

    QUILLMAR_RECORD_FIELDS(RemoteCatalog, version, recipes, mcpServers, skills, solutions, integrations, jobContracts,
                           packs, schemas, models, modelRoutes, modelRoutesVersion, providerModels, workflowMachines,
                           workflows, templates, captureRoutes)
};

} // namespace quillmar
