#pragma once
// The working copy of the curated catalog: the built-in lists (the seed), overlaid with the
// copy cached on disk, kept in step with the catalog endpoint. Readers get copies.
//
// Freshness: a lookup by id that misses loads the cached copy and refreshes at most once per
// 30 s (the miss gate); the collection reads load the cached copy and refresh when the last
// answer of the endpoint is 900 s old or more, or there was none (the staleness gate).
//
// Synchronisation: a conditional GET of one JSON document ("If-None-Match" with the tag of
// the copy in hand, "x-quillmar-catalog: lazy-skills"), merged over what is held; the body
// and its tag are cached as "catalog-mirror.json" and "catalog-mirror.etag". Skills served
// without their body are withheld from snapshots until the body is fetched and verified.
//
// The endpoint is fetched only over https or from this computer; any other address fetches
// nothing, as if none were set. A catalog body is read up to `http::kMaxWholeBodyBytes`; the
// cache files are read only as regular files (no link followed) under the same cap.
//
// Thread: the main thread. Owned through a shared pointer (`make`): a refresh in flight keeps
// the mirror alive. Calls are re-entrant at their awaits and there is no single-flight: two
// stale readers each start a refresh.

#include "QuillmarCore/CatalogMirror/SkillBodyResolver.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"
#include "models/Capture/CaptureRouter.h"
#include "models/Foundation/Clock.h"
#include "models/RemoteCatalog/CatalogContents.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::catalogmirror {

class CatalogMirror : public std::enable_shared_from_this<CatalogMirror> {
public:
    enum class Source { seed, cache, network };

    struct Snapshot {
        std::optional<qint64> version;
        std::optional<Date> fetchedAt;
        Source source = Source::seed;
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
    };

    struct JobMatch {
        SolutionJob job;
        Solution solution;
    };

    // The user-defaults key of the endpoint.
    static constexpr QStringView endpointKey = u"QUILLMAR_CATALOG_URL";
    // A copy older than this is stale.
    static constexpr double refreshInterval = 900;
    // A lookup miss reaches the network only this long after the previous attempt.
    static constexpr double missRefreshFloor = 30;
    // The catalog request's time-out.
    static constexpr std::chrono::seconds requestTimeout{15};
    // Pending skill bodies fetched at once.
    static constexpr int bodyConcurrency = 6;

    // "catalog-mirror.json", "catalog-mirror.etag" and "skill-bodies" inside `cacheFolder`
    // (none without one). Nothing is read or fetched here.
    [[nodiscard]] static std::shared_ptr<CatalogMirror> make(const QString& endpoint,
                                                            std::optional<QString> cacheFolder, const Clock& clock);

    // "QUILLMAR_CATALOG_URL" trimmed, when that leaves something; else `defaultEndpoint`, the
    // deployment's endpoint.
    [[nodiscard]] static QString configuredEndpoint(const UserDefaults& defaults, const QString& defaultEndpoint);

    // The endpoint as fetched; none when it did not parse or may not be fetched.
    [[nodiscard]] const std::optional<QUrl>& catalogURL() const { return m_catalogURL; }
    [[nodiscard]] const SkillBodyResolver& bodyResolver() const { return m_bodyResolver; }

    // Lookups by exact id, behind the miss gate.
    [[nodiscard]] QCoro::Task<std::optional<JobContract>> jobContract(QString id);
    [[nodiscard]] QCoro::Task<std::optional<WorkerRecipe>> recipe(QString id);
    [[nodiscard]] QCoro::Task<std::optional<Integration>> integration(QString id);
    // The variables of the integration's required fields, in field order; none for an
    // unknown integration.
    [[nodiscard]] QCoro::Task<QStringList> requiredEnvVars(QString integrationID);

    // "solution/job" (the job id is everything after the first "/") or a bare job id that
    // exactly one solution holds; spaces and tabs around the reference are ignored. Never
    // loads or fetches.
    [[nodiscard]] std::optional<JobMatch> resolveJob(const QString& reference) const;
    // The same, behind the miss gate.
    [[nodiscard]] QCoro::Task<std::optional<JobMatch>> resolveJobRefreshing(QString reference);

    // Behind the staleness gate.
    [[nodiscard]] QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> planCapabilities();
    [[nodiscard]] QCoro::Task<QList<WorkflowMachine>> workflowMachines();
    [[nodiscard]] QCoro::Task<QList<ModelRoute>> modelRoutes();
    [[nodiscard]] QCoro::Task<QList<CaptureRoute>> captureRoutes();
    // The capture routed over the catalog's routes; a job counts as usable when it resolves
    // and its recipe is in the catalog.
    [[nodiscard]] QCoro::Task<CaptureRouter::Verdict> routeCapture(QString url, bool hasWords);
    [[nodiscard]] QCoro::Task<Snapshot> freshSnapshot();

    // The cached copy (loaded once), never the network; sorted by id.
    [[nodiscard]] QList<WorkflowMachine> cachedWorkflowMachines();
    // What is held now: skills with a pending body left out, machines sorted by id.
    [[nodiscard]] Snapshot snapshot() const;
    // The cached copy, then always a refresh.
    [[nodiscard]] QCoro::Task<void> ensureFresh();

    // Synchronisation steps.
    void loadCacheOnce();
    [[nodiscard]] QCoro::Task<void> refresh();
    // The document merged over the held lists; whether it counts as applied.
    bool apply(QByteArrayView payload);
    [[nodiscard]] QCoro::Task<void> resolveSkillBodies();

private:
    CatalogMirror(const QString& endpoint, std::optional<QString> cacheFolder, const Clock& clock);

    template <typename Row>
    QCoro::Task<std::optional<Row>> lookUp(QList<Row> CatalogContents::* rows, QString id);
    QCoro::Task<void> missGate();
    QCoro::Task<void> stalenessGate();
    [[nodiscard]] bool jobUsable(const QString& reference) const;

    std::optional<QUrl> m_catalogURL;
    std::optional<QString> m_cacheFile;
    std::optional<QString> m_etagFile;
    const Clock* m_clock;
    SkillBodyResolver m_bodyResolver;
    CatalogContents m_decoded;
    std::optional<qint64> m_version;
    std::optional<QString> m_etag;
    std::optional<Date> m_fetchedAt;
    std::optional<Date> m_lastAttempt;
    Source m_source = Source::seed;
    bool m_loadedFromDisk = false;
};

// "seed", "cache", "network".
[[nodiscard]] QString sourceName(CatalogMirror::Source source);

} // namespace quillmar::catalogmirror
