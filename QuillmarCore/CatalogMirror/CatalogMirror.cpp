/*
 * Answers questions about the catalog contents held in memory and decides when an answer must
 * first wait for a refresh. Lookups by id try the held rows and pass through missGate() only when
 * nothing is found, while lists and capture routing pass through stalenessGate() first. Both gates
 * load the cache before they look at the times. The coroutines keep a shared pointer to the mirror
 * while suspended, and they read m_decoded again after each wait because a refresh may have
 * replaced it.
 */
#include "QuillmarCore/CatalogMirror/CatalogMirror.h"

#include "models/Foundation/UserDefaults.h"

#include <QDir>

#include <algorithm>

namespace quillmar::catalogmirror {

namespace {

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028)
           || c == QChar(0x2029);
}

// Trimmed of white space other than line breaks.
QString trimmedInline(const QString& text)
{
    // Line breaks count as space for QChar, so they are excluded here. " a/b\n" becomes "a/b\n":
    // the line break stays, and the reference then does not match a job whose id is "b".
    const auto blank = [](QChar c) { return c.isSpace() && !isLineBreak(c); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Returns a pointer into the list, valid only while that list is unchanged, so it must not be kept
// across a co_await. With duplicate ids the first row wins.
template <typename Row>
const Row* firstWithID(const QList<Row>& rows, const QString& id)
{
    const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const Row& row) { return row.id == id; });
    return found == rows.cend() ? nullptr : &*found;
}

// Sorts its own copy and leaves the held order alone. The comparison is by code unit, not by
// language ("B" comes before "a"), and rows with equal ids keep their order.
template <typename Row>
QList<Row> sortedByID(QList<Row> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    return rows;
}

} // namespace

QString sourceName(CatalogMirror::Source source)
{
    switch (source) {
    case CatalogMirror::Source::seed:
        return QStringLiteral("seed");
    case CatalogMirror::Source::cache:
        return QStringLiteral("cache");
    case CatalogMirror::Source::network:
        return QStringLiteral("network");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new source is not handled.
    return QStringLiteral("seed");
}

QString CatalogMirror::configuredEndpoint(const UserDefaults& defaults, const QString& defaultEndpoint)
{
    // A setting of white space alone counts as not set.
    const QString configured = defaults.stringValue(endpointKey.toString()).trimmed();
    return configured.isEmpty() ? defaultEndpoint : configured;
}

std::shared_ptr<CatalogMirror> CatalogMirror::make(const QString& endpoint, std::optional<QString> cacheFolder,
                                                   const Clock& clock)
{
    // The coroutines call shared_from_this(), which throws unless a shared pointer already owns
    // the object.
    return std::shared_ptr<CatalogMirror>(new CatalogMirror(endpoint, std::move(cacheFolder), clock));
}

std::optional<CatalogMirror::JobMatch> CatalogMirror::resolveJob(const QString& reference) const
{
    const QString text = trimmedInline(reference);
    if (text.isEmpty())
        return std::nullopt;
    // Splits at the first slash only: "a/b/c" means job "b/c" in solution "a".
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0) {
        const Solution* solution = firstWithID(m_decoded.solutions, text.left(slash));
        if (!solution)
            return std::nullopt;
        const SolutionJob* job = firstWithID(solution->jobs, text.mid(slash + 1));
        if (!job)
            return std::nullopt;
        return JobMatch{*job, *solution};
    }
    std::optional<JobMatch> match;
    for (const Solution& solution : m_decoded.solutions) {
        if (const SolutionJob* job = firstWithID(solution.jobs, text)) {
            // A bare job id must belong to a single solution. A second one makes it ambiguous, and
            // the answer is none rather than the first found.
            if (match)
                return std::nullopt;
            match = JobMatch{*job, solution};
        }
    }
    return match;
}

// Resolving is not enough: the job's recipe must be among the held recipes too.
bool CatalogMirror::jobUsable(const QString& reference) const
{
    const std::optional<JobMatch> match = resolveJob(reference);
    return match && firstWithID(m_decoded.recipes, match->job.recipeID) != nullptr;
}

QCoro::Task<void> CatalogMirror::missGate()
{
    const auto keep = shared_from_this();
    loadCacheOnce();
    // Exactly at the floor a refresh is allowed. With no attempt on record it runs at once, and
    // within the floor a miss is answered from what is held.
    if (!m_lastAttempt || m_clock->now().secondsSince(*m_lastAttempt) >= missRefreshFloor)
        co_await refresh();
}

QCoro::Task<void> CatalogMirror::stalenessGate()
{
    const auto keep = shared_from_this();
    loadCacheOnce();
    if (!m_fetchedAt || m_clock->now().secondsSince(*m_fetchedAt) >= refreshInterval)
        co_await refresh();
}

// The list is named by a member pointer, so the second look reads the current m_decoded and not a
// list from before the wait. A hit on the first look costs neither a cache load nor a refresh.
template <typename Row>
QCoro::Task<std::optional<Row>> CatalogMirror::lookUp(QList<Row> CatalogContents::* rows, QString id)
{
    const auto keep = shared_from_this();
    // Copies: a task's co_return moves from the lvalue it is given, which would empty the
    // held row.
    if (const Row* row = firstWithID(m_decoded.*rows, id))
        co_return std::optional<Row>(*row);
    co_await missGate();
    if (const Row* row = firstWithID(m_decoded.*rows, id))
        co_return std::optional<Row>(*row);
    co_return std::nullopt;
}

QCoro::Task<std::optional<JobContract>> CatalogMirror::jobContract(QString id)
{
    return lookUp(&CatalogContents::jobContracts, std::move(id));
}

QCoro::Task<std::optional<WorkerRecipe>> CatalogMirror::recipe(QString id)
{
    return lookUp(&CatalogContents::recipes, std::move(id));
}

QCoro::Task<std::optional<Integration>> CatalogMirror::integration(QString id)
{
    return lookUp(&CatalogContents::integrations, std::move(id));
}

// An unknown integration and one without required fields both give an empty list; callers cannot
// tell them apart here.
QCoro::Task<QStringList> CatalogMirror::requiredEnvVars(QString integrationID)
{
    const auto keep = shared_from_this();
    const std::optional<Integration> found = co_await integration(std::move(integrationID));
    QStringList out;
    if (found) {
        for (const IntegrationField& field : found->fields) {
            if (!field.optional)
                out.append(field.envVar);
        }
    }
    co_return out;
}

QCoro::Task<std::optional<CatalogMirror::JobMatch>> CatalogMirror::resolveJobRefreshing(QString reference)
{
    const auto keep = shared_from_this();
    if (std::optional<JobMatch> match = resolveJob(reference))
        co_return match;
    // An ambiguous bare id counts as a miss as well, so it can also lead to a refresh.
    co_await missGate();
    co_return resolveJob(reference);
}

QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> CatalogMirror::planCapabilities()
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    QList<tasks::TaskPlanEmission::Capability> out;
    for (const Solution& solution : sortedByID(m_decoded.solutions)) {
        for (const SolutionJob& job : solution.jobs) {
            tasks::TaskPlanEmission::Capability capability;
            // The id has the "solution/job" form that resolveJob() splits, so it stays distinct
            // when two solutions use the same job id.
            capability.id = solution.id + u'/' + job.id;
            capability.name = job.name;
            capability.solution = solution.name;
            if (!job.capabilities.isEmpty())
                capability.purpose = job.capabilities.first();
            // A contract that is not held leaves the requirements empty; the job is listed all the
            // same.
            if (job.contractID) {
                if (const JobContract* contract = firstWithID(m_decoded.jobContracts, *job.contractID)) {
                    for (const JobContract::Slot& slot : contract->inputs) {
                        if (slot.required)
                            capability.requirements.append(slot.label);
                    }
                }
            }
            out.append(std::move(capability));
        }
    }
    co_return out;
}

QCoro::Task<QList<WorkflowMachine>> CatalogMirror::workflowMachines()
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    co_return sortedByID(m_decoded.workflowMachines);
}

// Loads the cache if needed but does not refresh, so the caller gets an answer without waiting,
// however old it is.
QList<WorkflowMachine> CatalogMirror::cachedWorkflowMachines()
{
    loadCacheOnce();
    return sortedByID(m_decoded.workflowMachines);
}

QCoro::Task<QList<ModelRoute>> CatalogMirror::modelRoutes()
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    // An explicit copy for the reason given in lookUp(): the held list must not be moved from.
    co_return QList<ModelRoute>(m_decoded.modelRoutes);
}

QCoro::Task<QList<CaptureRoute>> CatalogMirror::captureRoutes()
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    co_return QList<CaptureRoute>(m_decoded.captureRoutes);
}

QCoro::Task<CaptureRouter::Verdict> CatalogMirror::routeCapture(QString url, bool hasWords)
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    // Nothing suspends between the gate and this call, so the routes and the job check see the
    // same contents.
    co_return CaptureRouter::route(std::optional<QString>(url), hasWords, m_decoded.captureRoutes,
                                   [this](const QString& job) { return jobUsable(job); });
}

CatalogMirror::Snapshot CatalogMirror::snapshot() const
{
    Snapshot out;
    out.version = m_version;
    out.fetchedAt = m_fetchedAt;
    out.source = m_source;
    out.jobContracts = m_decoded.jobContracts;
    out.integrations = m_decoded.integrations;
    out.recipes = m_decoded.recipes;
    out.modelRoutes = m_decoded.modelRoutes;
    out.modelRoutesVersion = m_decoded.modelRoutesVersion;
    out.models = m_decoded.models;
    out.providerModels = m_decoded.providerModels;
    out.packs = m_decoded.packs;
    out.schemas = m_decoded.schemas;
    // Skills that still need their body are left out, so the snapshot can list fewer than are
    // held.
    for (const Skill& skill : m_decoded.skills) {
        if (!skill.needsBody())
            out.skills.append(skill);
    }
    out.solutions = m_decoded.solutions;
    out.workflowMachines = sortedByID(m_decoded.workflowMachines);
    out.captureRoutes = m_decoded.captureRoutes;
    return out;
}

QCoro::Task<CatalogMirror::Snapshot> CatalogMirror::freshSnapshot()
{
    const auto keep = shared_from_this();
    co_await stalenessGate();
    co_return snapshot();
}

// Calls refresh() whatever the age of the held contents, unlike stalenessGate().
QCoro::Task<void> CatalogMirror::ensureFresh()
{
    const auto keep = shared_from_this();
    loadCacheOnce();
    co_await refresh();
}

} // namespace quillmar::catalogmirror
