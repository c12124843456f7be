/*
 * Supplies the solutions panel with its list, text lines, image states and launch note, and runs
 * the launches and image builds behind it. Reads answer from the built-in catalogs until load()
 * stores a snapshot, then from that snapshot. Launches and builds mark themselves in a set, hand a
 * coroutine to the surface, and clear the mark when the awaited call returns. Image states go
 * through readImages(), which runs after a load, a build, a start and a change of engines. Views
 * learn of changes through the catalog, selection, launch and images signals.
 */
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelModel.h"

#include "QuillmarCompanion/Runtime/Hub/SolutionsSurface.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Solutions/SolutionCatalog.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>

namespace quillmar::solutionviews {

namespace {

using namespace Qt::StringLiterals;

constexpr QStringView kRecipeIDKey = u"recipeID";
// The base agent image and the prefix of the pack images beside it.
constexpr QStringView kBaseImage = u"quillmar/agent:claude";
constexpr QStringView kPackImagePrefix = u"quillmar/agent:";

QString launchKey(const Solution& solution, const SolutionJob& job)
{
    // The solution's id is part of the key, so equal job ids in two solutions launch
    // independently: "a/run" and "b/run" are separate entries.
    return solution.id + u'/' + job.id;
}

const WorkerRecipe* findRecipe(const QString& id, const QList<WorkerRecipe>& recipes)
{
    const auto found = std::find_if(recipes.cbegin(), recipes.cend(),
                                    [&id](const WorkerRecipe& recipe) { return recipe.id == id; });
    // The pointer leads into the caller's list, so it holds only while that list lives unchanged;
    // launch() copies the recipe before any coroutine can suspend.
    return found == recipes.cend() ? nullptr : &*found;
}

} // namespace

SolutionsPanelModel::SolutionsPanelModel(runtime::SolutionsSurface& surface, QLocale locale, QObject* parent)
    : QObject(parent), m_surface(surface), m_locale(std::move(locale))
{
    // While a build runs, its progress is the status line.
    connect(&m_surface, &runtime::SolutionsSurface::statusMessageChanged, this, [this] {
        // The surface's status also changes for work other than builds, so it is ignored unless
        // this model has a build running.
        if (m_buildingImages.isEmpty())
            return;
        const std::optional<QString> status = m_surface.statusMessage();
        // An unchanged text is dropped here, which spares the views a launchChanged with nothing
        // new.
        if (status && !status->isEmpty() && status != m_launchNote)
            setNote(*status);
    });
    // An engine found after the load answers for the images it could not.
    connect(&m_surface, &runtime::SolutionsSurface::enginesChanged, this,
            [this] { m_surface.launch(u"Reading the runtime images"_s, readImages()); });
}

SolutionsPanelModel::~SolutionsPanelModel() = default;

QList<Solution> SolutionsPanelModel::solutions() const
{
    QList<Solution> list = m_snapshot ? m_snapshot->solutions : SolutionCatalog::all();
    QCollator collator(m_locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Featured solutions come first, then names in locale order without regard to case: a featured
    // "Zeta" precedes a plain "alpha". The stable sort leaves equal names in catalog order.
    std::stable_sort(list.begin(), list.end(), [&collator](const Solution& a, const Solution& b) {
        if (a.featured != b.featured)
            return a.featured;
        return collator.compare(a.name, b.name) < 0;
    });
    return list;
}

std::optional<Solution> SolutionsPanelModel::selectedSolution() const
{
    const QList<Solution> list = solutions();
    if (list.isEmpty())
        return std::nullopt;
    // A selected id that is not in the current list falls through to the first solution. The
    // selection itself is kept, so it applies again if a later catalog holds that id.
    if (m_selection)
        for (const Solution& solution : list)
            if (solution.id == *m_selection)
                return solution;
    return list.first();
}

QString SolutionsPanelModel::subline() const
{
    const qsizetype count = solutions().size();
    // Gives "1 solution" but "0 solutions" and "3 solutions"; a snapshot with version 7 extends
    // the last to "3 solutions · catalog v7".
    QString line = QString::number(count) + u" solution"_s + (count == 1 ? QString() : u"s"_s);
    if (m_snapshot && m_snapshot->version)
        line += u" \u00B7 catalog v"_s + QString::number(*m_snapshot->version);
    return line;
}

const QList<WorkerRecipe>& SolutionsPanelModel::recipes() const
{
    return m_snapshot ? m_snapshot->recipes : RecipeCatalog::recipes();
}

QList<JobContract> SolutionsPanelModel::contracts() const
{
    return m_snapshot ? m_snapshot->jobContracts : QList<JobContract>{};
}

bool SolutionsPanelModel::canLaunch(const SolutionJob& job, const QList<WorkerRecipe>& recipes)
{
    return findRecipe(job.recipeID, recipes) != nullptr;
}

std::optional<JobContract> SolutionsPanelModel::contract(const SolutionJob& job) const
{
    // There are no built-in contracts to fall back on, so a job has none before a snapshot
    // arrives, even when it names one.
    if (!job.contractID || !m_snapshot)
        return std::nullopt;
    for (const JobContract& contract : m_snapshot->jobContracts)
        if (contract.id == *job.contractID)
            return contract;
    return std::nullopt;
}

bool SolutionsPanelModel::isLaunching(const Solution& solution, const SolutionJob& job) const
{
    return m_launching.contains(launchKey(solution, job));
}

std::optional<QString> SolutionsPanelModel::needsLine(const Solution& solution)
{
    if (!solution.machineRequirements || solution.machineRequirements->isEmpty())
        return std::nullopt;
    return u"Needs  "_s + solution.machineRequirements->join(u" \u00B7 "_s);
}

std::optional<QString> SolutionsPanelModel::usageLine(const Solution& solution) const
{
    const auto found = m_usage.constFind(solution.id);
    // A solution with no recorded runs gets no line at all, the same as one missing from the
    // rollups.
    if (found == m_usage.cend() || found->runCount < 1)
        return std::nullopt;
    return found->summary();
}

std::optional<QString> SolutionsPanelModel::packImage(const SolutionJob& job, const QList<WorkerRecipe>& recipes)
{
    const WorkerRecipe* recipe = findRecipe(job.recipeID, recipes);
    if (!recipe || !recipe->packID)
        return std::nullopt;
    const QString image = RuntimePackCatalog::resolve(*recipe, RuntimePackCatalog::all()).image;
    // The base image carries the pack prefix too, so the prefix test alone would let it through as
    // a pack image; the second test excludes it.
    if (!image.startsWith(kPackImagePrefix) || image == kBaseImage)
        return std::nullopt;
    return image;
}

runtime::PackImageState SolutionsPanelModel::imageState(const QString& image) const
{
    // An image that has not been read yet answers notPack, so a caller cannot tell it from one
    // read as notPack.
    return m_images.value(image, runtime::PackImageState::notPack);
}

std::optional<QString> SolutionsPanelModel::imageNote(const QString& image) const
{
    return m_surface.unbuiltImageNote(image);
}

void SolutionsPanelModel::buildImage(const QString& image)
{
    // Two checks are needed: the set knows the builds of this model, while the state can also
    // report a build the surface found under way.
    if (m_buildingImages.contains(image) || imageState(image) == runtime::PackImageState::building)
        return;
    // Both entries are made before the coroutine is launched, so a second tap is refused at once
    // and status messages already count as build progress.
    m_buildingImages.insert(image);
    m_images.insert(image, runtime::PackImageState::building);
    m_launchNote = u"Building the \u201c"_s + image + u"\u201d runtime image\u2026"_s;
    Q_EMIT imagesChanged();
    Q_EMIT launchChanged();
    m_surface.launch(u"Building "_s + image, runBuild(image));
}

QCoro::Task<void> SolutionsPanelModel::runBuild(QString image)
{
    // Either object can be destroyed while the coroutine is suspended, so both are tracked and
    // tested after the wait before any member is touched.
    const QPointer<SolutionsPanelModel> self(this);
    const QPointer<runtime::SolutionsSurface> surface(&m_surface);
    const bool built = co_await surface->buildPackImage(image);
    if (!self || !surface)
        co_return;
    // The mark must go before readImages() below, which would otherwise keep showing the image as
    // building whatever the surface answers.
    m_buildingImages.remove(image);
    const std::optional<QString> status = surface->statusMessage();
    // A message from the surface wins over the fixed texts, for a successful build as well as a
    // failed one.
    if (status && !status->isEmpty())
        m_launchNote = *status;
    else
        m_launchNote = built ? QString(image + u" runtime ready."_s) : QString(u"Couldn't build "_s + image + u'.');
    Q_EMIT launchChanged();
    co_await readImages(image);
}

QCoro::Task<void> SolutionsPanelModel::readImages(std::optional<QString> only)
{
    const QPointer<SolutionsPanelModel> self(this);
    const QPointer<runtime::SolutionsSurface> surface(&m_surface);
    QStringList images;
    if (only) {
        images.append(*only);
    } else {
        // Several jobs can share one pack image; each distinct image is collected once and so
        // asked for once per pass.
        const QList<WorkerRecipe> list = recipes();
        for (const Solution& solution : solutions())
            for (const SolutionJob& job : solution.jobs)
                if (const std::optional<QString> image = packImage(job, list); image && !images.contains(*image))
                    images.append(*image);
    }
    bool changed = false;
    for (const QString& image : std::as_const(images)) {
        const runtime::PackImageState state = co_await surface->packImageState(image);
        if (!self || !surface)
            co_return;
        // A build this model runs stays shown as building until it ends.
        const runtime::PackImageState shown =
            m_buildingImages.contains(image) ? runtime::PackImageState::building : state;
        // The contains test matters for a first answer of notPack: it equals the default, yet must
        // be stored and announced. The same answer on the next pass changes nothing.
        if (m_images.value(image, runtime::PackImageState::notPack) != shown || !m_images.contains(image)) {
            m_images.insert(image, shown);
            changed = true;
        }
    }
    if (changed)
        Q_EMIT imagesChanged();
}

void SolutionsPanelModel::select(const QString& solutionID)
{
    // Selecting the same id again is silent. The id is not checked against the list here;
    // selectedSolution() deals with an unknown one.
    if (m_selection == solutionID)
        return;
    m_selection = solutionID;
    Q_EMIT selectionChanged();
}

QCoro::Task<void> SolutionsPanelModel::load()
{
    const QPointer<SolutionsPanelModel> self(this);
    const QPointer<runtime::SolutionsSurface> surface(&m_surface);
    std::optional<runtime::CatalogSolutions> catalog = co_await surface->freshCatalog();
    if (!self || !surface)
        co_return;
    // A runtime that holds no catalog leaves the built-in lists standing.
    if (catalog)
    {
        m_snapshot = std::move(catalog);
        // Announced before the usage is fetched, so the new catalog can be drawn without waiting
        // for it; the second signal below brings in the usage lines.
        Q_EMIT catalogChanged();
    }
    UsageRollups usage = co_await surface->solutionUsage();
    if (!self)
        co_return;
    m_usage = std::move(usage);
    Q_EMIT catalogChanged();
    // Comes last because the images to ask for are derived from the solutions and recipes just
    // stored.
    co_await readImages();
}

void SolutionsPanelModel::launch(const SolutionJob& job, const Solution& solution, const QList<WorkerRecipe>& recipes)
{
    const WorkerRecipe* recipe = findRecipe(job.recipeID, recipes);
    if (!recipe)
    {
        // This is the same test as canLaunch(); here it leaves a note and returns before any
        // launch is marked.
        setNote(kMissingRecipe.toString());
        return;
    }
    const QString key = launchKey(solution, job);
    // A repeated tap is ignored until start() removes the key, which it does whether the worker
    // started or not.
    if (m_launching.contains(key))
        return;
    m_launching.insert(key);
    // The start carries no repository: none is attached from here.
    m_launchNote = u"Starting "_s + job.name
                   + (job.needsRepo ? u" \u2014 no repository is attached from here yet; use the phone's launcher to pick one."_s
                                    : u"\u2026"_s);
    Q_EMIT launchChanged();
    m_surface.launch(u"Launching "_s + job.name, start(key, job, solution, *recipe));
}

// The parameters are taken by value because the coroutine outlives the call to launch(), whose
// references may be gone after the first suspension.
QCoro::Task<void> SolutionsPanelModel::start(QString key, SolutionJob job, Solution solution, WorkerRecipe recipe)
{
    const QPointer<SolutionsPanelModel> self(this);
    const QPointer<runtime::SolutionsSurface> surface(&m_surface);
    QList<Skill> skills = co_await surface->catalogSkills(solution.skillIDs);
    if (!self || !surface)
        co_return;

    // The recipe's packages reach the box only through the spawn's own checks.
    runtime::SandboxedSpawn spawn = runtime::SandboxedSpawn::fromRecipe(recipe.shortRole(), recipe);
    spawn.engine = sandbox::ContainerEngine::docker;
    spawn.skills = std::move(skills);
    spawn.solutionID = solution.id;
    spawn.prompt = job.prompt;
    spawn.displayName = job.name;
    spawn.metadata.insert(kRecipeIDKey.toString(), recipe.id);
    const bool started = co_await surface->spawnSandboxedWorker(std::move(spawn));
    if (!self)
        co_return;
    // Cleared before launchChanged goes out, so a view that asks isLaunching() on the signal can
    // offer the job again.
    m_launching.remove(key);
    if (started)
        m_launchNote = job.name + u" is starting. Watch it in Sessions."_s;
    else if (const std::optional<QString> status = surface ? surface->statusMessage() : std::nullopt;
             status && !status->isEmpty())
        m_launchNote = *status;
    else
        m_launchNote = u"Couldn't start "_s + job.name + u'.';
    Q_EMIT launchChanged();
    // A launch may have built the image, or found it gone.
    if (const std::optional<QString> image = packImage(job, {recipe}))
        co_await readImages(*image);
}

void SolutionsPanelModel::setNote(QString note)
{
    // For notes that stand alone; paths that change launch or build marks too write the note
    // themselves and emit once for both.
    m_launchNote = std::move(note);
    Q_EMIT launchChanged();
}

} // namespace quillmar::solutionviews

#include "moc_SolutionsPanelModel.cpp"
