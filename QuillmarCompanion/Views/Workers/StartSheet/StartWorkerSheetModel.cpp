#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include "models/Catalog/AgentRuntimeKeys.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"
#include "models/Runtime/RuntimePack.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace quillmar::workerviews {

namespace {

struct AgentDefaults {
    QString command;
    QString name;
};

AgentDefaults agentDefaults(const QString& id)
{
    if (id == u"claude" || id == u"deepseek" || id == u"glm" || id == u"kimi")
        return {QStringLiteral("claude"), QStringLiteral("Zedaz")};
    if (id == u"codex")
        return {QStringLiteral("codex"), QStringLiteral("Nova")};
    if (id == u"gemini")
        return {QStringLiteral("gemini"), QStringLiteral("Iris")};
    if (id == u"opencode")
        return {QStringLiteral("opencode"), QStringLiteral("Sage")};
    if (id == u"grok")
        return {QStringLiteral("grok"), QStringLiteral("Rex")};
    if (id == u"pi")
        return {QStringLiteral("pi"), QStringLiteral("Pi")};
    if (id == u"acp")
        return {QString(), QStringLiteral("Ada")};
    return {QString(), QStringLiteral("Worker")};
}

// The agent programs the start-up looks for, by the runtime that needs them, with the
// sentence for one it did not find.
struct ProgramCheck {
    QStringView runtime;
    runtime::StartupAgent agent;
    QStringView missing;
};

constexpr ProgramCheck kProgramChecks[] = {
    {u"pi", runtime::StartupAgent::pi,
     u"pi isn't installed on this computer, so there's nothing to start. Install it, then reopen this sheet."},
    {u"codex", runtime::StartupAgent::codex, u"The codex CLI isn't installed on this computer."},
    {u"gemini", runtime::StartupAgent::gemini, u"The gemini CLI isn't installed on this computer."},
    {u"grok", runtime::StartupAgent::grok, u"The grok CLI isn't installed on this computer."},
    {u"opencode", runtime::StartupAgent::openCode, u"OpenCode isn't installed on this computer."},
    {u"acp", runtime::StartupAgent::acp, u"No ACP agent is installed on this computer."},
};

} // namespace

const QStringList& StartWorkerSheetModel::knownKeyVariables()
{
    static const QStringList names = {
        QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"),
        QStringLiteral("OPENAI_API_KEY"),    QStringLiteral("GEMINI_API_KEY"),
        QStringLiteral("ZHIPUAI_API_KEY"),   QStringLiteral("DEEPSEEK_API_KEY"),
        QStringLiteral("MOONSHOT_API_KEY"),  QStringLiteral("XAI_API_KEY"),
        QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("LIVEKIT_URL"),
        QStringLiteral("LIVEKIT_API_KEY"),   QStringLiteral("LIVEKIT_API_SECRET"),
    };
    return names;
}

const QList<int>& StartWorkerSheetModel::memoryChoices()
{
    static const QList<int> choices = {1, 2, 4, 8};
    return choices;
}

StartWorkerSheetModel::StartWorkerSheetModel(StartSheetSources& sources, Preselection preselection, QObject* parent)
    : QObject(parent), m_sources(sources), m_preselection(std::move(preselection))
{
    connect(&m_sources, &StartSheetSources::changed, this, &StartWorkerSheetModel::changed);
}

template <typename T>
void StartWorkerSheetModel::assign(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

void StartWorkerSheetModel::open()
{
    if (m_opening)
        return;
    m_opening = true;
    runOpening();
}

QCoro::Task<void> StartWorkerSheetModel::runOpening()
{
    // The sheet may close while an await is pending; then nothing after it runs.
    QPointer<StartWorkerSheetModel> self(this);
    co_await m_sources.redetectContainerEngines();
    if (!self)
        co_return;
    assign(m_placement, WorkerPlacementRule::resolvedPlacement(m_preselection.placement, m_sources.placementFacts()));
    QString agent = m_agentID;
    if (m_preselection.agentID && AgentCatalog::option(*m_preselection.agentID)) {
        agent = *m_preselection.agentID;
    } else if (m_preselection.agent) {
        agent = AgentCatalog::defaultID();
        for (const AgentOption& option : AgentCatalog::sheetOptions()) {
            if (option.provider == *m_preselection.agent) {
                agent = option.id;
                break;
            }
        }
    }
    // The agent's own change pre-fills once more, as a change from the picker does.
    setAgentID(agent);
    applyRecipeDefaults();
    co_await refreshKeyVars();
    if (!self)
        co_return;
    m_opened = true;
    Q_EMIT openingEnded();
}

QCoro::Task<void> StartWorkerSheetModel::refreshKeyVars()
{
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    const QSet<QString> saved = co_await sources->storedKeyNames();
    if (!self)
        co_return;
    assign(m_savedKeyVars, saved);
    const QSet<QString> shell = co_await sources->shellVariableNames(knownKeyVariables());
    if (!self)
        co_return;
    assign(m_shellKeyVars, shell);
}

void StartWorkerSheetModel::setAgentID(const QString& id)
{
    if (id == m_agentID)
        return;
    m_agentID = id;
    if (m_opening)
        applyRecipeDefaults();
    Q_EMIT changed();
}

void StartWorkerSheetModel::setPlacement(WorkerPlacement placement) { assign(m_placement, placement); }
void StartWorkerSheetModel::setBrowsingJobs(bool browsing) { assign(m_browsingJobs, browsing); }

void StartWorkerSheetModel::chooseRecipe(const QString& id)
{
    m_recipeID = id;
    applyRecipeDefaults();
    m_browsingJobs = false;
    Q_EMIT changed();
}

void StartWorkerSheetModel::setName(const QString& name) { assign(m_name, name); }
void StartWorkerSheetModel::setRole(const QString& role) { assign(m_role, role); }
void StartWorkerSheetModel::setDirectory(std::optional<QString> directory) { assign(m_directory, std::move(directory)); }
void StartWorkerSheetModel::setPrompt(const QString& prompt) { assign(m_prompt, prompt); }
void StartWorkerSheetModel::setShowingAdvanced(bool showing) { assign(m_showingAdvanced, showing); }
void StartWorkerSheetModel::setImage(const QString& image) { assign(m_image, image); }
void StartWorkerSheetModel::setBackend(const QString& backend) { assign(m_backend, backend); }
void StartWorkerSheetModel::setCpus(int cpus) { assign(m_cpus, std::clamp(cpus, kMinimumCpus, kMaximumCpus)); }
void StartWorkerSheetModel::setMemoryGB(int gigabytes) { assign(m_memoryGB, gigabytes); }
void StartWorkerSheetModel::setPipText(const QString& text) { assign(m_pipText, text); }
void StartWorkerSheetModel::setNpmText(const QString& text) { assign(m_npmText, text); }
void StartWorkerSheetModel::setAptText(const QString& text) { assign(m_aptText, text); }
void StartWorkerSheetModel::setCommand(const QString& command) { assign(m_command, command); }

WorkerRecipe StartWorkerSheetModel::selectedRecipe() const
{
    if (auto recipe = RecipeCatalog::recipe(m_recipeID))
        return *recipe;
    return RecipeCatalog::recipes().front();
}

std::optional<AgentOption> StartWorkerSheetModel::selectedOption() const
{
    return AgentCatalog::option(m_agentID);
}

QString StartWorkerSheetModel::agentRuntime() const
{
    const auto option = selectedOption();
    return option ? option->runtime : WorkerRecipe::kDefaultRuntime.toString();
}

AgentProvider StartWorkerSheetModel::agentProvider() const
{
    const auto option = selectedOption();
    return option ? option->provider : AgentProvider::claudeCode;
}

std::optional<QString> StartWorkerSheetModel::trimmedBackend() const
{
    const QString trimmed = text::trimmedSpacesAndTabs(m_backend);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool StartWorkerSheetModel::runtimeHasTerminalGate() const
{
    const AgentProvider provider = agentProvider();
    return (provider == AgentProvider::claudeCode || provider == AgentProvider::codexCLI) && !trimmedBackend();
}

LaunchFacts StartWorkerSheetModel::launchFacts() const
{
    return {.placement = m_placement,
            .placementFacts = m_sources.placementFacts(),
            .hasName = !text::trimmedSpacesAndTabs(m_name).isEmpty(),
            .hasFolder = m_directory.has_value(),
            .runtimeHasTerminalGate = runtimeHasTerminalGate(),
            .containerTerminalAvailable = m_sources.containerEngineDetected()};
}

QList<PlacementOffer> StartWorkerSheetModel::offers() const
{
    return WorkerPlacementRule::offers(m_sources.placementFacts());
}

std::optional<QString> StartWorkerSheetModel::agentMissingMessage() const
{
    const QString runtime = agentRuntime().toLower();
    for (const ProgramCheck& check : kProgramChecks) {
        if (runtime == check.runtime)
            return m_sources.agentDiscovered(check.agent) ? std::nullopt : std::optional(check.missing.toString());
    }
    return std::nullopt;
}

QList<int> StartWorkerSheetModel::memoryEntries() const
{
    QList<int> entries = memoryChoices();
    if (!entries.contains(m_memoryGB)) {
        entries.append(m_memoryGB);
        std::sort(entries.begin(), entries.end());
    }
    return entries;
}

std::optional<AgentCredential> StartWorkerSheetModel::requiredCredential() const
{
    const auto option = selectedOption();
    const std::optional<AgentCredential> own = option ? option->credential() : std::nullopt;
    const auto override = trimmedBackend();
    if (!override)
        return own;
    const QString ownBackend = option ? option->backend.value_or(QString()) : QString();
    if (override->toLower() == ownBackend.toLower())
        return own;
    if (auto other = credentialForBackend(*override))
        return other;
    return own;
}

bool StartWorkerSheetModel::keyReady() const
{
    const auto credential = requiredCredential();
    return !credential || credential->isConfigured(m_savedKeyVars) || credential->isConfigured(m_shellKeyVars);
}

std::optional<AgentCredential> StartWorkerSheetModel::credentialForBackend(const QString& name)
{
    struct Family {
        QStringList words;
        QStringView agentID;
    };
    static const QList<Family> families = {
        {{QStringLiteral("kimi"), QStringLiteral("moonshot")}, u"kimi"},
        {{QStringLiteral("glm"), QStringLiteral("zhipu")}, u"glm"},
        {{QStringLiteral("deepseek")}, u"deepseek"},
        {{QStringLiteral("grok"), QStringLiteral("xai")}, u"grok"},
        {{QStringLiteral("gemini"), QStringLiteral("google")}, u"gemini"},
        {{QStringLiteral("gpt"), QStringLiteral("openai")}, u"codex"},
    };
    const QString lower = name.toLower();
    for (const Family& family : families) {
        if (std::any_of(family.words.begin(), family.words.end(), [&](const QString& word) { return lower.contains(word); })) {
            const auto option = AgentCatalog::option(family.agentID);
            return option ? option->credential() : std::nullopt;
        }
    }
    return std::nullopt;
}

QString StartWorkerSheetModel::blockerText(PlacementBlocker blocker, WorkerPlacement placement)
{
    const bool docker = placement == WorkerPlacement::docker;
    switch (blocker) {
    case PlacementBlocker::engineNotInstalled:
        return docker ? QStringLiteral("Docker isn't installed on this computer.")
                      : QStringLiteral("Apple Container isn't installed on this computer.");
    case PlacementBlocker::engineStopped:
        return docker ? QStringLiteral("Docker isn't running — start Docker Desktop.")
                      : QStringLiteral("The container engine is stopped — start it in Runtimes.");
    case PlacementBlocker::sandboxedRuntimesOff:
        return QStringLiteral("Turn on “Sandboxed runtimes” in Runtimes so a box can reach this computer.");
    case PlacementBlocker::gatewayNotReady:
        return QStringLiteral("The gateway isn't up yet — try again in a moment.");
    case PlacementBlocker::needsName:
        return QStringLiteral("Give it a name.");
    case PlacementBlocker::needsFolder:
        return QStringLiteral("Choose a working folder.");
    }
    return {};
}

QString StartWorkerSheetModel::placementTitle(WorkerPlacement placement)
{
    switch (placement) {
    case WorkerPlacement::mac:
        return QStringLiteral("This computer");
    case WorkerPlacement::appleContainer:
        return QStringLiteral("Container · Apple");
    case WorkerPlacement::docker:
        return QStringLiteral("Container · Docker");
    }
    return {};
}

QString StartWorkerSheetModel::placementDescription(WorkerPlacement placement)
{
    switch (placement) {
    case WorkerPlacement::mac:
        return QStringLiteral("Runs on this computer with your tools, in a folder you pick.");
    case WorkerPlacement::appleContainer:
        return QStringLiteral("Isolated box with the job's toolchain. Live Terminal and Preview work here.");
    case WorkerPlacement::docker:
        return QStringLiteral("Isolated box with the job's toolchain. Chat only for now — no Live Terminal or Preview.");
    }
    return {};
}

QString StartWorkerSheetModel::placementSymbol(WorkerPlacement placement)
{
    switch (placement) {
    case WorkerPlacement::mac:
        return QStringLiteral("desktopcomputer");
    case WorkerPlacement::appleContainer:
        return QStringLiteral("cube.transparent");
    case WorkerPlacement::docker:
        return QStringLiteral("shippingbox");
    }
    return {};
}

QString StartWorkerSheetModel::chooserStartFolder()
{
    const QString home = QDir::homePath();
    const QString desktop = QDir(home).filePath(QStringLiteral("Desktop"));
    return QFileInfo(desktop).isDir() ? desktop : home;
}

int StartWorkerSheetModel::memoryGigabytes(const QString& memory)
{
    QString digits = memory.toLower();
    digits.remove(u'g');
    const std::optional<qint64> value = stringmap::parseDecimal(digits);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return 2;
    return int(*value);
}

void StartWorkerSheetModel::applyRecipeDefaults()
{
    const WorkerRecipe recipe = selectedRecipe();
    const auto option = selectedOption();
    const WorkerRecipe copy = recipe.withRuntime(option ? option->runtime : WorkerRecipe::kDefaultRuntime.toString(),
                                                 option ? option->backend : std::nullopt);
    const ResolvedRuntime resolved = RuntimePackCatalog::resolve(copy, RuntimePackCatalog::all());
    m_image = resolved.image;
    m_cpus = int(resolved.cpus);
    m_memoryGB = memoryGigabytes(resolved.memory);
    m_pipText = recipe.pipPackages.join(u'\n');
    m_npmText = recipe.npmPackages.join(u'\n');
    m_aptText = recipe.aptPackages.join(u'\n');
    m_backend = option ? option->backend.value_or(QString()) : QString();
    m_command = agentDefaults(m_agentID).command;
    const QString suggestion = m_recipeID == kDefaultRecipeID ? agentDefaults(m_agentID).name : recipe.shortRole();
    if (m_name.isEmpty() || m_name == m_suggestedName)
        m_name = suggestion;
    m_suggestedName = suggestion;
    Q_EMIT changed();
}

} // namespace quillmar::workerviews
