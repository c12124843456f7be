/*
 * Holds what the start-a-worker form shows and turns it into one of three launches: a supervised
 * worker, a live terminal or a terminal window. open() runs a one-time opening that settles
 * placement, agent, defaults, keys and models; after that setters store edits and emit changed.
 * Refusals, tooltips, the footer and the launch guards are computed from the current fields on
 * demand, so they agree with each other. Slow work is handed to StartSheetSources as coroutines,
 * which check after an await that the model still exists. Once m_closed is set, no launch begins
 * and pending results are dropped.
 */
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "models/Catalog/AgentRuntimeKeys.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"
#include "models/Runtime/RuntimePack.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace quillmar::workerviews {

namespace {

const QString kCheckingScreenTool = QStringLiteral("Checking the screen tool");

// What the form pre-fills for an agent: the live terminal's command and the name suggested for the
// default job.
struct AgentDefaults {
    QString command;
    QString name;
};

// Several catalogue ids can share one program: deepseek, glm and kimi get the claude command and
// name, and differ by the backend that applyRecipeDefaults fills in. An id not listed gets an
// empty command and the name "Worker".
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
    // Hermes Agent's own program, so its tile's live terminal runs Hermes, never a bare shell
    // in its place (one not installed is refused as not found).
    if (id == u"hermes")
        return {QStringLiteral("hermes"), QStringLiteral("Worker")};
    // The generic tile stands for no single program, so its command stays empty.
    if (id == u"acp")
        return {QString(), QStringLiteral("Ada")};
    return {QString(), QStringLiteral("Worker")};
}

// The agent programs the start-up looks for, by the runtime that needs them, with the
// sentence for one it did not find.
struct ProgramCheck {
    // Compared with the lower-cased runtime of the selected agent, so a row must be written in
    // lower case.
    QStringView runtime;
    runtime::StartupAgent agent;
    QStringView missing;
};

// A runtime without a row, such as claude, passes agentMissingMessage without a check. Each
// runtime has one row, so the order of the rows does not matter.
constexpr ProgramCheck kProgramChecks[] = {
    {u"pi", runtime::StartupAgent::pi,
     u"pi isn't installed on this computer, so there's nothing to start. Install it, then reopen this sheet."},
    {u"codex", runtime::StartupAgent::codex, u"The codex CLI isn't installed on this computer."},
    {u"gemini", runtime::StartupAgent::gemini, u"The gemini CLI isn't installed on this computer."},
    {u"grok", runtime::StartupAgent::grok, u"The grok CLI isn't installed on this computer."},
    {u"opencode", runtime::StartupAgent::openCode, u"OpenCode isn't installed on this computer."},
    {u"acp", runtime::StartupAgent::acp, u"No ACP agent is installed on this computer."},
    {u"hermes", runtime::StartupAgent::hermes,
     u"Hermes Agent isn't installed on this computer, so there's nothing to start. Install it (the hermes program), "
     u"then reopen this sheet."},
};

} // namespace

// Only the shell is asked about these particular names; saved keys are read as a whole. A key
// variable absent from this list is therefore not seen as ready when it is set in the shell alone.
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

// The sizes normally offered. setMemoryGB does not hold the value to them, and memoryEntries adds
// a size that is not among them.
const QList<int>& StartWorkerSheetModel::memoryChoices()
{
    static const QList<int> choices = {1, 2, 4, 8};
    return choices;
}

// The wiring order matters. A change in the sources first becomes the model's own changed, whose
// followPackImage finds the same key and does nothing; the later connection then clears the key
// and forces a fresh reading.
StartWorkerSheetModel::StartWorkerSheetModel(StartSheetSources& sources, Preselection preselection, QObject* parent)
    : QObject(parent), m_sources(sources), m_preselection(std::move(preselection))
{
    connect(&m_sources, &StartSheetSources::changed, this, &StartWorkerSheetModel::changed);
    connect(this, &StartWorkerSheetModel::changed, this, &StartWorkerSheetModel::followPackImage);
    // A new engine picture may answer differently for the same image.
    connect(&m_sources, &StartSheetSources::changed, this, [this] {
        // Without this the unchanged key would make followPackImage return early and keep the
        // earlier engine's answer.
        m_packImageKey.clear();
        followPackImage();
    });
    // Status messages are general to the sources, so they are taken over as build progress only
    // while this sheet builds an image. Empty and repeated ones are dropped to spare a redraw.
    connect(&m_sources, &StartSheetSources::statusMessageChanged, this, [this] {
        const std::optional<QString> status = m_sources.statusMessage();
        if (!m_buildingImage || !status || status->isEmpty() || status == m_imageLine)
            return;
        m_imageLine = *status;
        Q_EMIT changed();
    });
}

// The store-and-notify step behind most setters. An equal value emits nothing, which keeps a view
// that writes back what it was just told from looping. The field is written before the signal, so
// listeners read the new value.
template <typename T>
void StartWorkerSheetModel::assign(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

// Showing the sheet again does nothing: the flag is set once and stays on, and it also tells
// setAgentID that pre-filling has begun.
void StartWorkerSheetModel::open()
{
    if (m_opening)
        return;
    // Must come before runOpening() is called, because a QCoro task runs at once up to its first
    // suspension.
    m_opening = true;
    m_sources.launch(QStringLiteral("Opening the sheet"), runOpening());
}

// The steps depend on each other: engines before placement, agent before defaults, and keys before
// models, since loadCatalogModels does nothing without an OpenRouter key.
QCoro::Task<void> StartWorkerSheetModel::runOpening()
{
    // The sheet may close while an await is pending; then nothing after it runs.
    QPointer<StartWorkerSheetModel> self(this);
    co_await m_sources.redetectContainerEngines();
    if (!self)
        co_return;
    // The requested placement is only a wish; the rule settles it against the facts as they stand
    // after detection.
    assign(m_placement, WorkerPlacementRule::resolvedPlacement(m_preselection.placement, m_sources.placementFacts()));
    QString agent = m_agentID;
    // An exact id wins if the catalogue knows it. Otherwise a preselected provider picks the first
    // sheet option with that provider, or the default agent when none has it. With neither, the
    // current agent stays.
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
    // Needed even after setAgentID, which returns early when the opening keeps the agent already
    // selected; the form would then have no image, sizes or name.
    applyRecipeDefaults();
    co_await refreshKeyVars();
    if (!self)
        co_return;
    co_await loadCatalogModels();
    if (!self)
        co_return;
    // Until here followPackImage ignores the signals the opening causes, so half-filled settings
    // start no image reading. That is why it is called by hand below, after the flag is on.
    m_opened = true;
    Q_EMIT openingEnded();
    followPackImage();
}

// Publishes the saved names before it asks the shell, so a key found in the first store counts
// while the second is still being read.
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

// Selecting the same agent again is ignored, so it does not wipe edits to the box settings.
void StartWorkerSheetModel::setAgentID(const QString& id)
{
    if (id == m_agentID)
        return;
    m_agentID = id;
    // Before the opening only the id is kept; runOpening applies the defaults once placement and
    // agent are settled.
    if (m_opening)
        applyRecipeDefaults();
    Q_EMIT changed();
    // The opening loads the list itself; a later change of agent may need it.
    if (m_opened)
        m_sources.launch(QStringLiteral("Reading the models"), loadCatalogModels());
}

// Goes beyond storing the value: changed also leads to followPackImage, which looks up the image
// again for the new engine.
void StartWorkerSheetModel::setPlacement(WorkerPlacement placement) { assign(m_placement, placement); }
void StartWorkerSheetModel::setBrowsingJobs(bool browsing) { assign(m_browsingJobs, browsing); }

// Unlike setAgentID it has no check for the same id, so picking the current job again resets the
// image, sizes, packages, backend and command to their defaults.
void StartWorkerSheetModel::chooseRecipe(const QString& id)
{
    m_recipeID = id;
    applyRecipeDefaults();
    // applyRecipeDefaults has already emitted changed with the catalogue still showing, so going
    // back to the form needs the second signal.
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
// A number outside the range moves to the nearest bound and is not refused.
void StartWorkerSheetModel::setCpus(int cpus) { assign(m_cpus, std::clamp(cpus, kMinimumCpus, kMaximumCpus)); }
void StartWorkerSheetModel::setMemoryGB(int gigabytes) { assign(m_memoryGB, gigabytes); }
void StartWorkerSheetModel::setPipText(const QString& text) { assign(m_pipText, text); }
void StartWorkerSheetModel::setNpmText(const QString& text) { assign(m_npmText, text); }
void StartWorkerSheetModel::setAptText(const QString& text) { assign(m_aptText, text); }
void StartWorkerSheetModel::setCommand(const QString& command) { assign(m_command, command); }

// An id the catalogue does not know gives its first recipe, so callers need not handle a missing
// one. This relies on the catalogue holding at least one recipe. m_recipeID itself is left as it
// is.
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

// Falls back to the default runtime for an unknown agent. The case is passed on as the catalogue
// has it, which is why comparisons elsewhere lower it first.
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

// None means no override: a field that is empty or holds only spaces and tabs counts as unset.
std::optional<QString> StartWorkerSheetModel::trimmedBackend() const
{
    const QString trimmed = text::trimmedSpacesAndTabs(m_backend);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Only two providers have a gate, and any text in the backend field takes it away, even for them.
bool StartWorkerSheetModel::runtimeHasTerminalGate() const
{
    const AgentProvider provider = agentProvider();
    return (provider == AgentProvider::claudeCode || provider == AgentProvider::codexCLI) && !trimmedBackend();
}

// Gathers everything WorkerLaunchRule judges by. It is built anew for each question, so a launch
// is measured against the fields and engine facts of that moment. A name made of blanks counts as
// no name.
LaunchFacts StartWorkerSheetModel::launchFacts() const
{
    return {.placement = m_placement,
            .placementFacts = m_sources.placementFacts(),
            .hasName = !text::trimmedSpacesAndTabs(m_name).isEmpty(),
            .hasFolder = m_directory.has_value(),
            .runtimeHasTerminalGate = runtimeHasTerminalGate(),
            .containerTerminalAvailable = m_sources.containerEngineDetected(),
            .runtimeRunsInBox = AgentCatalog::boxRuntimes().contains(agentRuntime().toLower())};
}

QString StartWorkerSheetModel::dockerEngineName() const
{
    return m_sources.placementFacts().dockerEngineName;
}

QList<PlacementOffer> StartWorkerSheetModel::offers() const
{
    return WorkerPlacementRule::offers(m_sources.placementFacts());
}

// None means the program was found or its runtime has no row in the table. "Not found" and "not
// searched for yet" are kept apart, so that a search still under way does not tell the user to
// install something. Only a start on this computer asks.
std::optional<QString> StartWorkerSheetModel::agentMissingMessage() const
{
    const QString runtime = agentRuntime().toLower();
    for (const ProgramCheck& check : kProgramChecks) {
        if (runtime != check.runtime || m_sources.agentDiscovered(check.agent))
            continue;
        // Started in the program's first seconds, the search may not have reached it yet.
        if (!m_sources.agentLookedFor(check.agent))
            return kStillLooking.toString();
        return check.missing.toString();
    }
    return std::nullopt;
}

// Works on a copy, so the shared choices stay as they are. With 3 GB set the entries become 1, 2,
// 3, 4, 8, and the picker can show the current value.
QList<int> StartWorkerSheetModel::memoryEntries() const
{
    QList<int> entries = memoryChoices();
    if (!entries.contains(m_memoryGB)) {
        entries.append(m_memoryGB);
        std::sort(entries.begin(), entries.end());
    }
    return entries;
}

// Which key the launch needs. The agent's own credential holds when the backend field is blank,
// names the agent's own backend in any case, or matches no known family. Otherwise the typed
// backend decides: "moonshot" typed for an agent with another backend asks for the kimi
// credential.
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

// An agent that needs no credential is ready. The saved names and the shell names are tested
// separately, so a credential must be satisfied by one of the two stores and not by a mix of both.
bool StartWorkerSheetModel::keyReady() const
{
    const auto credential = requiredCredential();
    return !credential || credential->isConfigured(m_savedKeyVars) || credential->isConfigured(m_shellKeyVars);
}

// Finds the family by a word anywhere in the name, in any case, so "Google-Flash" leads to the
// gemini agent's credential.
std::optional<AgentCredential> StartWorkerSheetModel::credentialForBackend(const QString& name)
{
    struct Family {
        QStringList words;
        QStringView agentID;
    };
    // Order decides when a name holds words of two families: "grok-openai" meets grok first and
    // never reaches codex.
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
            // The first matching family ends the search, even if the catalogue has no such agent
            // or the agent has no credential; the caller then falls back to the agent's own.
            const auto option = AgentCatalog::option(family.agentID);
            return option ? option->credential() : std::nullopt;
        }
    }
    return std::nullopt;
}

// One blocker can need two sentences, because the remedy for a missing or stopped engine depends
// on which container placement was chosen. The name and folder blockers read the same for every
// placement.
QString StartWorkerSheetModel::blockerText(PlacementBlocker blocker, WorkerPlacement placement,
                                           const QString& dockerName)
{
    const bool docker = placement == WorkerPlacement::docker;
    switch (blocker) {
    case PlacementBlocker::engineNotInstalled:
        return docker ? QStringLiteral("Docker isn't installed on this computer.")
                      : QStringLiteral("Apple's container engine isn't available on Linux — choose Docker for a box.");
    case PlacementBlocker::engineStopped:
        return docker ? dockerName + QStringLiteral(" isn't running on this computer — start its service.")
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

QString StartWorkerSheetModel::placementTitle(WorkerPlacement placement, const QString& dockerName)
{
    switch (placement) {
    case WorkerPlacement::mac:
        return QStringLiteral("This computer");
    case WorkerPlacement::appleContainer:
        return QStringLiteral("Container · Apple");
    case WorkerPlacement::docker:
        return QStringLiteral("Container · ") + dockerName;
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
        // Its dev servers are previewed on the ports the box publishes; Live Terminal opens the
        // engine's box terminal.
        return QStringLiteral("Isolated box with the job's toolchain. Live Terminal and Preview work here.");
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

// Looks for a folder literally called "Desktop" in the home folder. Where it is missing, or is a
// plain file, the chooser opens at home.
QString StartWorkerSheetModel::chooserStartFolder()
{
    const QString home = QDir::homePath();
    const QString desktop = QDir(home).filePath(QStringLiteral("Desktop"));
    return QFileInfo(desktop).isDir() ? desktop : home;
}

// Turns a recipe's memory text into the form's whole number: "4g" and "4G" both give 4. Text that
// does not parse, or a number too large for int, gives 2.
int StartWorkerSheetModel::memoryGigabytes(const QString& memory)
{
    QString digits = memory.toLower();
    digits.remove(u'g');
    const std::optional<qint64> value = stringmap::parseDecimal(digits);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return 2;
    return int(*value);
}

// Refills the box settings from the selected job and agent, overwriting edits to them; role,
// folder and first task are left alone. The fields are written directly, not through assign, so
// that one signal at the end shows them all together.
void StartWorkerSheetModel::applyRecipeDefaults()
{
    const WorkerRecipe recipe = selectedRecipe();
    const auto option = selectedOption();
    // The pack is resolved for the job as run by this agent, so the same job can get another image
    // or size when the agent changes.
    const WorkerRecipe copy = recipe.withRuntime(option ? option->runtime : WorkerRecipe::kDefaultRuntime.toString(),
                                                 option ? option->backend : std::nullopt);
    const ResolvedRuntime resolved = RuntimePackCatalog::resolve(copy, RuntimePackCatalog::all());
    m_image = resolved.image;
    m_cpus = int(resolved.cpus);
    m_memoryGB = memoryGigabytes(resolved.memory);
    // Packages come from the job alone, one per line, the form in which packageList reads them
    // back.
    m_pipText = recipe.pipPackages.join(u'\n');
    m_npmText = recipe.npmPackages.join(u'\n');
    m_aptText = recipe.aptPackages.join(u'\n');
    m_backend = option ? option->backend.value_or(QString()) : QString();
    m_command = agentDefaults(m_agentID).command;
    // The default job says little about the worker, so the agent's name is suggested there; other
    // jobs suggest their short role.
    const QString suggestion =
        m_sources.freshName(m_recipeID == kDefaultRecipeID ? agentDefaults(m_agentID).name : recipe.shortRole());
    // Only a name the user has not changed is replaced. If "Nova" was suggested and still stands,
    // choosing another agent swaps it; a typed "Docs helper" stays.
    if (m_name.isEmpty() || m_name == m_suggestedName)
        m_name = suggestion;
    // Stored after the comparison, which needs the previous suggestion to tell an untouched name
    // from a typed one.
    m_suggestedName = suggestion;
    Q_EMIT changed();
}

// --- Launch

namespace {

const QString kOpenRouterKey = QStringLiteral("OPENROUTER_API_KEY");
const QString kOpenRouterModelVariable = QStringLiteral("OPENROUTER_MODEL");

QString packageManagerName(StartWorkerSheetModel::PackageManager manager)
{
    switch (manager) {
    case StartWorkerSheetModel::PackageManager::apt:
        return QStringLiteral("apt");
    case StartWorkerSheetModel::PackageManager::pip:
        return QStringLiteral("pip");
    case StartWorkerSheetModel::PackageManager::npm:
        return QStringLiteral("npm");
    }
    return {};
}

} // namespace

// The sheet went away without a launch from here. Setting the flag makes pending image and start
// coroutines return without touching the form; unlike end(), it does not emit finished.
void StartWorkerSheetModel::close()
{
    m_closed = true;
    // A box still being started from here is not started.
    if (m_launching)
        m_boxLaunch.cancel();
}

// The launch succeeded or was handed over. The flag goes on before the signal, so a listener that
// calls back in finds the model already closed.
void StartWorkerSheetModel::end()
{
    m_closed = true;
    Q_EMIT finished();
}

// None clears the line. A failure hides all other footer text, so a new attempt must clear it for
// its progress to be seen.
void StartWorkerSheetModel::setFailure(std::optional<QString> failure)
{
    assign(m_failure, std::move(failure));
}

std::optional<LaunchRefusal> StartWorkerSheetModel::refusal(WorkerLaunchVerb verb) const
{
    return WorkerLaunchRule::refusal(verb, launchFacts());
}

QString StartWorkerSheetModel::agentDisplayName() const
{
    return displayName(agentProvider());
}

// Puts a refusal into words for the current placement and agent, so it should be asked for right
// after refusal() and not kept across an edit.
QString StartWorkerSheetModel::refusalText(const LaunchRefusal& refusal) const
{
    switch (refusal.kind) {
    case LaunchRefusal::Kind::place:
        // A placement refusal that carries no blocker is worded as an engine that is not
        // installed.
        return blockerText(refusal.blocker.value_or(PlacementBlocker::engineNotInstalled), m_placement,
                           dockerEngineName());
    case LaunchRefusal::Kind::terminalIsMacOnly:
        return QStringLiteral("A terminal window opens on this computer \u2014 it can't open onto a container.");
    case LaunchRefusal::Kind::terminalGateMissing:
        return agentDisplayName() + u" has no terminal gate \u2014 \u201cStart Worker\u201d supervises it instead.";
    case LaunchRefusal::Kind::containerTerminalUnavailable:
        return QStringLiteral("A sandboxed terminal can't run on this computer yet.");
    case LaunchRefusal::Kind::runtimeNotInBox: {
        const auto option = selectedOption();
        return (option ? option->name : agentDisplayName())
            + u" isn't in the worker image, so it can't run in a box \u2014 start it on this computer instead.";
    }
    }
    return {};
}

// Reports one line at a time, in the order pip, npm, apt. A pip line "requests flask" is quoted
// back because it holds a blank; empty lines and "#" lines never get here, as packageList drops
// them.
std::optional<QString> StartWorkerSheetModel::packageProblem() const
{
    const std::pair<PackageManager, const QString*> texts[] = {
        {PackageManager::pip, &m_pipText}, {PackageManager::npm, &m_npmText}, {PackageManager::apt, &m_aptText}};
    for (const auto& [manager, lines] : texts) {
        for (const QString& line : packageList(*lines)) {
            if (!isPackageName(manager, line))
                return u"\u201c" + line + u"\u201d isn't one " + packageManagerName(manager)
                    + u" package \u2014 put one package name on each line.";
        }
    }
    return std::nullopt;
}

// The single answer to "why not", used by the buttons, their tooltips, the footer and the launch
// methods. The placement rule comes first; packages and toolchain are looked at only once it has
// nothing to object to.
std::optional<QString> StartWorkerSheetModel::refusalSentence(WorkerLaunchVerb verb) const
{
    if (const auto refused = refusal(verb))
        return refusalText(*refused);
    // Package lines reach the box's package managers as they are, so a box start waits for
    // lines that each name one package.
    if (verb == WorkerLaunchVerb::startWorker && m_placement != WorkerPlacement::mac) {
        if (std::optional<QString> problem = packageProblem())
            return problem;
        // A toolchain the box cannot install is said before the box is made, not by its setup.
        return selectedRecipe().toolchainProblem();
    }
    return std::nullopt;
}

// One line is shown, by rank: a failure, the progress of a running build, what keeps Start Worker
// off, the note on an unbuilt image, then the result of the last build. The flag is true only for
// a failure.
std::optional<StartWorkerSheetModel::FooterLine> StartWorkerSheetModel::footerLine() const
{
    if (m_failure)
        return FooterLine{*m_failure, true};
    if (m_buildingImage && m_imageLine)
        return FooterLine{*m_imageLine, false};
    if (const auto sentence = refusalSentence(WorkerLaunchVerb::startWorker))
        return FooterLine{*sentence, false};
    if (offersImageBuild() && m_packImageNote)
        return FooterLine{*m_packImageNote, false};
    // The same text as above, but with the build over: "ready" gives way to a refusal, while
    // progress does not.
    if (m_imageLine)
        return FooterLine{*m_imageLine, false};
    return std::nullopt;
}

// The second half of the test keeps the offer up during a build, when the state is no longer
// buildable. True also guarantees that m_packImage holds a value, which buildImage relies on.
bool StartWorkerSheetModel::offersImageBuild() const
{
    return m_packImage && m_placement != WorkerPlacement::mac
           && (m_packImageState == runtime::PackImageState::buildable || m_buildingImage);
}

// Runs after every changed, so it must be cheap and must settle. It works out which pack image the
// box would use, and starts a reading only if that image or the engine differs from the last one
// asked about.
void StartWorkerSheetModel::followPackImage()
{
    if (!m_opened || m_closed)
        return;
    std::optional<QString> image;
    if (m_placement != WorkerPlacement::mac) {
        const QString resolved = RuntimePackCatalog::resolve(launchRecipe(), RuntimePackCatalog::all()).image;
        // Only the app's own agent images qualify, and not the default one. Any other image typed
        // into the form leaves nothing to build from here.
        if (resolved.startsWith(u"quillmar/agent:") && resolved != WorkerRecipe::kDefaultImage)
            image = resolved;
    }
    const bool docker = m_placement == WorkerPlacement::docker;
    // The engine is part of the key, since an image built for one engine says nothing about the
    // other. Switching between Docker and Apple therefore reads again.
    const QString key = image ? QString((docker ? u"docker|" : u"apple|") + *image) : QString();
    if (key == m_packImageKey)
        return;
    // Recorded before the reading starts. The changed that readPackImage emits leads back here and
    // stops at the comparison above; without the key it would go round again.
    m_packImageKey = key;
    if (!image) {
        // A running build keeps its image and state, even if the user moves to this computer
        // meanwhile; its end clears the key and brings the state up to date.
        if (m_packImage && !m_buildingImage) {
            m_packImage.reset();
            m_packImageState = runtime::PackImageState::notPack;
            m_packImageNote.reset();
            Q_EMIT changed();
        }
        return;
    }
    m_sources.launch(QStringLiteral("Reading the box's image"), readPackImage(key, *image, docker));
}

// The arguments are taken by value because the coroutine outlives followPackImage, whose local key
// and image are gone by the time the answer arrives.
QCoro::Task<void> StartWorkerSheetModel::readPackImage(QString key, QString image, bool docker)
{
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    const runtime::PackImageState state = co_await sources->packImageState(image, docker);
    // A later read, or a build of this sheet's, speaks for the image now.
    if (!self || self->m_closed || self->m_packImageKey != key || self->m_buildingImage)
        co_return;
    m_packImage = image;
    m_packImageState = state;
    // The note explains a build that is still to be done, so any other state clears it.
    m_packImageNote = state == runtime::PackImageState::buildable ? m_sources.unbuiltImageNote(image, docker)
                                                                  : std::nullopt;
    Q_EMIT changed();
}

// Refuses a second build while one runs. The flag, state and progress line are all set before the
// first signal, so no redraw shows the button in a half-changed state.
void StartWorkerSheetModel::buildImage()
{
    if (m_closed || m_buildingImage || !offersImageBuild())
        return;
    m_buildingImage = true;
    m_packImageState = runtime::PackImageState::building;
    m_imageLine = u"Building the \u201c" + *m_packImage + u"\u201d runtime image\u2026";
    // An old failure outranks progress in footerLine and would hide it.
    setFailure(std::nullopt);
    Q_EMIT changed();
    m_sources.launch(QStringLiteral("Building the box's image"),
                     runImageBuild(*m_packImage, m_placement == WorkerPlacement::docker));
}

// Closing the sheet does not cancel the build from here; only its result goes unreported.
QCoro::Task<void> StartWorkerSheetModel::runImageBuild(QString image, bool docker)
{
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    const bool built = co_await sources->buildPackImage(image, docker);
    if (!self || self->m_closed)
        co_return;
    // Must go off before followPackImage below, because readPackImage drops its answer while a
    // build is marked as running.
    m_buildingImage = false;
    const QString status = m_sources.statusMessage().value_or(QString());
    if (built) {
        m_imageLine = status.isEmpty() ? image + u" runtime ready." : status;
    } else {
        // The last progress text would otherwise come back in the footer once the failure is
        // cleared.
        m_imageLine.reset();
        setFailure(status.isEmpty() ? u"Couldn't build " + image + u'.' : status);
    }
    // Read afresh: built, or still to be built.
    m_packImageKey.clear();
    followPackImage();
    Q_EMIT changed();
}

// All three launches are off while one is pending, whichever of them it was.
bool StartWorkerSheetModel::canLaunch(WorkerLaunchVerb verb) const
{
    return !m_launching && !m_closed && !refusalSentence(verb);
}

// A disabled button explains itself: the refusal takes the place of the description.
QString StartWorkerSheetModel::helpText(WorkerLaunchVerb verb) const
{
    if (const auto sentence = refusalSentence(verb))
        return *sentence;
    switch (verb) {
    case WorkerLaunchVerb::openInTerminal:
        return u"Run " + agentDisplayName() + u" in Terminal and gate its approvals on your phone.";
    case WorkerLaunchVerb::liveTerminal:
        return QStringLiteral("Run it under a terminal Quillmar owns and stream it to your phone.");
    case WorkerLaunchVerb::startWorker:
        return m_placement == WorkerPlacement::mac
            ? QStringLiteral("Start a supervised agent on this computer. You can chat with it from your phone.")
            : QStringLiteral("Start a supervised agent in an isolated box. You can chat with it from your phone.");
    }
    return {};
}

// The recipe as the form now describes it. Image, cores and memory are compared with what the pack
// gives: if the pack says 2 cores and "4g" and the user picks 4 cores, all three are written into
// the recipe and its pack is dropped. Left untouched, the recipe keeps its pack.
WorkerRecipe StartWorkerSheetModel::launchRecipe() const
{
    WorkerRecipe recipe = selectedRecipe().withRuntime(agentRuntime(), trimmedBackend());
    const ResolvedRuntime resolved = RuntimePackCatalog::resolve(recipe, RuntimePackCatalog::all());
    const QString image = text::trimmedSpacesAndTabs(m_image);
    // Compared as text below, so it has to be written the way packs write it, as in "4g".
    const QString memory = QString::number(m_memoryGB) + u'g';
    const bool untouched = image == resolved.image && m_cpus == resolved.cpus && memory == resolved.memory;
    if (!untouched) {
        recipe.image = image.isEmpty() ? resolved.image : image;
        // With the pack still set, the edited values would compete with the ones it supplies.
        recipe.packID.reset();
        recipe.cpus = m_cpus;
        recipe.memory = memory;
    }
    // The package fields count whether or not the sizes were touched; emptying one removes the
    // job's own packages.
    recipe.aptPackages = packageList(m_aptText);
    recipe.pipPackages = packageList(m_pipText);
    recipe.npmPackages = packageList(m_npmText);
    return recipe;
}

// Splits at line breaks, trims each piece and keeps those that are neither empty nor a "#"
// comment. For "ruff", an empty line, "# later" and " black" the result is "ruff" and "black".
QStringList StartWorkerSheetModel::packageList(const QString& text)
{
    QStringList kept;
    qsizetype start = 0;
    // Runs one past the end, so that the end of the text closes the last line as a break would;
    // otherwise a list without a final break would lose its last package.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text::isLineBreak(text.at(i)))
            continue;
        const QString line = text::trimmedSpacesAndTabs(text.mid(start, i - start));
        if (!line.isEmpty() && !line.startsWith(u'#'))
            kept.append(line);
        start = i + 1;
    }
    return kept;
}

// The patterns cover the whole line, so a valid name followed by more text fails. They check the
// form only, not whether the package exists.
bool StartWorkerSheetModel::isPackageName(PackageManager manager, const QString& line)
{
    // apt: name[:arch][=version]; pip: a PEP 508 name, extras and version clauses without
    // blanks, markers or URLs; npm: [@scope/]name[@version]. None begins with "-".
    static const QRegularExpression apt(QStringLiteral(
        R"(\A[a-z0-9][a-z0-9+.\-]+(:[a-z0-9\-]+)?(=[A-Za-z0-9.+~:\-]+)?\z)"));
    // "uvicorn[standard]>=0.20,<1" passes: name, one extra, two version clauses joined by a comma.
    // With a blank after the comma it fails.
    static const QRegularExpression pip(QStringLiteral(
        R"(\A[A-Za-z0-9](?:[A-Za-z0-9._\-]*[A-Za-z0-9])?(?:\[[A-Za-z0-9._\-]+(?:,[A-Za-z0-9._\-]+)*\])?)"
        R"((?:(?:===|==|~=|!=|<=|>=|<|>)[A-Za-z0-9.*+!_\-]+(?:,(?:===|==|~=|!=|<=|>=|<|>)[A-Za-z0-9.*+!_\-]+)*)?\z)"));
    // "@types/node@20" passes as scope, name and version. Capitals are accepted in the version
    // only.
    static const QRegularExpression npm(QStringLiteral(
        R"(\A(?:@[a-z0-9][a-z0-9._~\-]*/)?[a-z0-9][a-z0-9._~\-]*(?:@[A-Za-z0-9.^~*+_<>=\-]+)?\z)"));
    if (line.startsWith(u'-'))
        return false;
    switch (manager) {
    case PackageManager::apt:
        return apt.match(line).hasMatch();
    case PackageManager::pip:
        return pip.match(line).hasMatch();
    case PackageManager::npm:
        return npm.match(line).hasMatch();
    }
    return false;
}

// Two quite different paths. A box start is awaited with the sheet open, so a failure can be shown
// in it; a start on this computer closes the sheet at once. The guards are repeated here so that a
// call not made through an enabled button is refused as well.
void StartWorkerSheetModel::startWorker()
{
    if (m_closed || m_launching || refusalSentence(WorkerLaunchVerb::startWorker))
        return;
    setFailure(std::nullopt);
    const QString name = text::trimmedSpacesAndTabs(m_name);
    if (m_placement != WorkerPlacement::mac) {
        const WorkerRecipe recipe = launchRecipe();
        const QString prompt = text::trimmed(m_prompt);
        // Set before runBoxStart is called: the coroutine begins at once, and if it finished
        // without suspending, setting the flag afterwards would leave it on.
        assign(m_launching, true);
        m_sources.launch(QStringLiteral("Starting the worker"),
                         runBoxStart(recipe, name, prompt.isEmpty() ? std::nullopt : std::optional(prompt),
                                     m_placement == WorkerPlacement::docker));
        return;
    }
    // The folder is dereferenced below, so its presence is checked here and not left to the rule.
    if (!m_directory)
        return;
    // Comes before the computer-use step, so nothing is staged in the folder for an agent that
    // cannot start.
    if (const auto missing = agentMissingMessage()) {
        setFailure(*missing);
        return;
    }
    if (m_computerUse) {
        // A returned block means the staging did not succeed; the worker is not started without
        // it, and the sheet stays open with the reason.
        if (const auto block = m_sources.stageComputerUse(*m_directory, name, agentRuntime())) {
            setFailure(block->message());
            return;
        }
    }
    runtime::AgentEnvironment environment;
    if (!m_openRouterModel.isEmpty())
        environment.insert(kOpenRouterModelVariable, m_openRouterModel);
    // The tile's own ACP agent (Hermes Agent, the DeepSeek harness, …), never another one in
    // its place; the generic ACP tile takes the first one installed.
    std::optional<QString> acpAgent;
    if (agentProvider() == AgentProvider::acp && agentRuntime().toLower() != u"acp")
        acpAgent = agentRuntime();
    // Not awaited: the runtime reports how the start went.
    m_sources.launch(QStringLiteral("Starting the worker"),
                     m_sources.startOnThisComputer(name, m_role, agentProvider(), acpAgent, *m_directory,
                                                   trimmedBackend(), environment, m_prompt));
    // From here on the sheet has no part in the start, which is why no result is written to the
    // footer.
    end();
}

// Takes its arguments by value and moves them on, since startWorker's locals do not live as long
// as the box start.
QCoro::Task<void> StartWorkerSheetModel::runBoxStart(WorkerRecipe recipe, QString name, std::optional<QString> prompt,
                                                     bool docker)
{
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    // Each attempt gets its own source; close() cancels through it, so it has to be in place
    // before the token is handed out.
    m_boxLaunch = async::CancellationSource();
    const bool started = co_await sources->spawnInBox(std::move(recipe), std::move(name), std::move(prompt), docker,
                                                      m_boxLaunch.token());
    // A sheet closed meanwhile shows nothing of it.
    if (!self || self->m_closed)
        co_return;
    // Released before the result is looked at, so that after a failure the buttons work again and
    // the user can retry.
    assign(m_launching, false);
    if (started) {
        end();
        co_return;
    }
    const QString status = m_sources.statusMessage().value_or(QString());
    setFailure(status.isEmpty() ? QStringLiteral("Couldn't start the worker.") : status);
}

// The placement picks the host: the chosen folder on this computer, or the image for a box.
// Package lines and toolchain do not hold this launch back, as refusalSentence asks about them
// only for Start Worker.
void StartWorkerSheetModel::openLiveTerminal()
{
    if (m_closed || m_launching || refusalSentence(WorkerLaunchVerb::liveTerminal))
        return;
    runtime::TerminalHost host;
    switch (m_placement) {
    case WorkerPlacement::mac:
        if (!m_directory)
            return;
        host = runtime::TerminalHost::folder(*m_directory);
        break;
    // On this computer the Docker family (Podman or Docker) stands in for Apple Container: its
    // box terminal is opened the same way.
    case WorkerPlacement::appleContainer:
    case WorkerPlacement::docker: {
        // Uses the image as typed, not the resolved recipe; a blank field means the default worker
        // image.
        const QString image = text::trimmedSpacesAndTabs(m_image);
        host = runtime::TerminalHost::container(image.isEmpty() ? WorkerRecipe::kDefaultImage.toString() : image);
        break;
    }
    }
    const auto option = selectedOption();
    m_sources.launch(QStringLiteral("Opening the live terminal"),
                     runTerminalStart(host, option ? std::optional(option->runtime) : std::nullopt));
}

// Sets the launching flag itself. The task runs at once up to its first suspension, so the flag is
// on before openLiveTerminal returns and a second press is refused.
QCoro::Task<void> StartWorkerSheetModel::runTerminalStart(runtime::TerminalHost host, std::optional<QString> agentRuntime)
{
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    assign(m_launching, true);
    // The command goes over exactly as it stands in the field, while blanks around name and
    // backend are taken off.
    const bool opened = co_await sources->openTerminalWorker(std::move(host), m_command,
                                                             text::trimmedSpacesAndTabs(m_name), std::move(agentRuntime),
                                                             trimmedBackend(), {}, agentProvider());
    if (!self || self->m_closed)
        co_return;
    assign(m_launching, false);
    if (opened)
        end();
    else
        failWithStatus(QStringLiteral("Couldn't open the terminal."));
}

void StartWorkerSheetModel::failWithStatus(const QString& fallback)
{
    // The runtime's reason is shown where the user looks: in the sheet, which stays open.
    const QString status = m_sources.statusMessage().value_or(QString());
    // An absent message and an empty one are treated alike, so the footer never shows a blank
    // failure.
    setFailure(status.isEmpty() ? fallback : status);
}

// The call answers straight away, so this launch needs neither the launching flag nor a coroutine.
void StartWorkerSheetModel::openInTerminal()
{
    if (m_closed || m_launching || refusalSentence(WorkerLaunchVerb::openInTerminal) || !m_directory)
        return;
    if (m_sources.openAgentInTerminal(agentProvider(), text::trimmedSpacesAndTabs(m_name), *m_directory))
        end();
    else
        failWithStatus(QStringLiteral("Couldn't open the terminal."));
}

// --- Computer use and model

void StartWorkerSheetModel::setComputerUse(bool on) { assign(m_computerUse, on); }

// Depends on the agent's runtime alone; whether the screen tool is ready is a separate question.
bool StartWorkerSheetModel::computerUseSupported() const
{
    return AgentCatalog::computerUseRuntimes().contains(agentRuntime().toLower());
}

std::optional<computeruse::PeekabooHost::Readiness> StartWorkerSheetModel::screenToolReadiness() const
{
    return m_sources.screenToolReadiness();
}

// A readiness not yet known counts as not available, so this stays false until a probe has
// answered.
bool StartWorkerSheetModel::computerUseAvailable() const
{
    const auto readiness = screenToolReadiness();
    return readiness && readiness->isReady() && computerUseSupported();
}

// Probes when the section comes on screen, but not if the tool is already known to be ready.
void StartWorkerSheetModel::computerUseShown()
{
    const auto readiness = screenToolReadiness();
    if (m_closed || (readiness && readiness->isReady()))
        return;
    m_sources.launch(kCheckingScreenTool, m_sources.probeScreenTool());
}

// Asks again whatever the last answer was, so a permission that has since been granted or
// withdrawn is noticed.
void StartWorkerSheetModel::checkScreenToolAgain()
{
    m_sources.launch(kCheckingScreenTool, m_sources.probeScreenTool());
}

void StartWorkerSheetModel::setOpenRouterModel(const QString& id) { assign(m_openRouterModel, id); }

// Either store will do, unlike the general keyReady, which depends on the selected agent's
// credential.
bool StartWorkerSheetModel::hasOpenRouterKey() const
{
    return m_savedKeyVars.contains(kOpenRouterKey) || m_shellKeyVars.contains(kOpenRouterKey);
}

bool StartWorkerSheetModel::showsModelSection() const
{
    return agentRuntime().toLower() == AgentRuntimeKeys::kPi && hasOpenRouterKey();
}

// Keeps text and router models, routers first, then by rising price percentile. The sort is
// stable, so models that tie keep the catalogue's order.
QList<ModelInfo> StartWorkerSheetModel::routable(const QList<ModelInfo>& models)
{
    QList<ModelInfo> kept;
    for (const ModelInfo& model : models) {
        if (model.category == ModelCategory::text || model.category == ModelCategory::router)
            kept.append(model);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ModelInfo& a, const ModelInfo& b) {
        if (a.isRouter() != b.isRouter())
            return a.isRouter();
        // A model without a percentile counts as 2.0: of 0.6, none and 0.1, the order becomes 0.1,
        // 0.6, none.
        return a.pricePercentile.value_or(2.0) < b.pricePercentile.value_or(2.0);
    });
    return kept;
}

QList<ModelInfo> StartWorkerSheetModel::routableModels() const
{
    return routable(m_catalogModels);
}

// Does nothing if the list is already there, the agent is not pi, or there is no OpenRouter key.
// An empty answer is not remembered as loaded, so the next change of agent to pi tries again.
QCoro::Task<void> StartWorkerSheetModel::loadCatalogModels()
{
    if (!m_catalogModels.isEmpty() || agentRuntime().toLower() != AgentRuntimeKeys::kPi || !hasOpenRouterKey())
        co_return;
    QPointer<StartWorkerSheetModel> self(this);
    StartSheetSources* sources = &m_sources;
    QList<ModelInfo> models = co_await sources->catalogModels();
    if (!self)
        co_return;
    assign(m_catalogModels, std::move(models));
}

} // namespace quillmar::workerviews

#include "moc_StartWorkerSheetModel.cpp"
