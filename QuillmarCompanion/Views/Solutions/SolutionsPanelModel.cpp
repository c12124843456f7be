#include "QuillmarCompanion/Views/Solutions/SolutionsPanelModel.h"

#include "QuillmarCompanion/Runtime/Hub/SolutionsSurface.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Solutions/SolutionCatalog.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>

namespace quillmar::solutionviews {

namespace {

using namespace Qt::StringLiterals;

constexpr QStringView kRecipeIDKey = u"recipeID";

QString launchKey(const Solution& solution, const SolutionJob& job)
{
    return solution.id + u'/' + job.id;
}

const WorkerRecipe* findRecipe(const QString& id, const QList<WorkerRecipe>& recipes)
{
    const auto found = std::find_if(recipes.cbegin(), recipes.cend(),
                                    [&id](const WorkerRecipe& recipe) { return recipe.id == id; });
    return found == recipes.cend() ? nullptr : &*found;
}

} // namespace

SolutionsPanelModel::SolutionsPanelModel(runtime::SolutionsSurface& surface, QLocale locale, QObject* parent)
    : QObject(parent), m_surface(surface), m_locale(std::move(locale))
{
}

SolutionsPanelModel::~SolutionsPanelModel() = default;

QList<Solution> SolutionsPanelModel::solutions() const
{
    QList<Solution> list = m_snapshot ? m_snapshot->solutions : SolutionCatalog::all();
    QCollator collator(m_locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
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
    if (m_selection)
        for (const Solution& solution : list)
            if (solution.id == *m_selection)
                return solution;
    return list.first();
}

QString SolutionsPanelModel::subline() const
{
    const qsizetype count = solutions().size();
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
    if (found == m_usage.cend() || found->runCount < 1)
        return std::nullopt;
    return found->summary();
}

void SolutionsPanelModel::select(const QString& solutionID)
{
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
        Q_EMIT catalogChanged();
    }
    UsageRollups usage = co_await surface->solutionUsage();
    if (!self)
        co_return;
    m_usage = std::move(usage);
    Q_EMIT catalogChanged();
}

void SolutionsPanelModel::launch(const SolutionJob& job, const Solution& solution, const QList<WorkerRecipe>& recipes)
{
    const WorkerRecipe* recipe = findRecipe(job.recipeID, recipes);
    if (!recipe)
    {
        setNote(kMissingRecipe.toString());
        return;
    }
    const QString key = launchKey(solution, job);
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
    m_launching.remove(key);
    if (started)
        m_launchNote = job.name + u" is starting. Watch it in Sessions."_s;
    else if (const std::optional<QString> status = surface ? surface->statusMessage() : std::nullopt;
             status && !status->isEmpty())
        m_launchNote = *status;
    else
        m_launchNote = u"Couldn't start "_s + job.name + u'.';
    Q_EMIT launchChanged();
}

void SolutionsPanelModel::setNote(QString note)
{
    m_launchNote = std::move(note);
    Q_EMIT launchChanged();
}

} // namespace quillmar::solutionviews

#include "moc_SolutionsPanelModel.cpp"
