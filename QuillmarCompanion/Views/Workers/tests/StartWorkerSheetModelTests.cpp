/*
 * Checks how StartWorkerSheetModel turns an opening request, later edits and the facts of the
 * computer into what the sheet shows. Most tests build a StartSheetFixture, let it finish opening
 * a model, then call setters and read back the derived values, so the order of the setters
 * matters: an agent or job change overwrites fields set before it. The two tests that need the
 * opening stopped halfway, or a search not yet made, put HeldSources between the model and the
 * fixture's sources. The last test calls static text functions and needs no model.
 */
#include "StartSheetFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Runtime/RuntimePack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <QTimer>

namespace quillmar::workerviews::tests {
namespace {

using Preselection = StartWorkerSheetModel::Preselection;

// An agent is picked in three steps: a known agent id wins, then the first fallback is the
// provider, then claude. The wanted placement holds only if its facts allow it, otherwise the
// sheet opens on mac.
TEST(StartWorkerSheetModel, OpenersPlacementAndAgent)
{
    struct Case {
        const char* what;
        Preselection preselection;
        bool appleFactsReady;
        WorkerPlacement placement;
        const char* agentID;
    };
    // Two rows trace the fallback: id "nope" matches no option, so provider pi gives "pi", while
    // provider aider with no id matches no option either and ends at "claude". In the "agent id"
    // row the id codex beats the provider pi.
    const QList<Case> cases = {
        {"new-worker command", {}, false, WorkerPlacement::mac, "claude"},
        {"home panel: Apple Container is never here", {WorkerPlacement::appleContainer, std::nullopt, std::nullopt}, false, WorkerPlacement::mac, "claude"},
        {"home panel with a ready engine", {WorkerPlacement::appleContainer, std::nullopt, std::nullopt}, true, WorkerPlacement::appleContainer, "claude"},
        {"computer-use panel", {WorkerPlacement::mac, std::nullopt, std::nullopt}, true, WorkerPlacement::mac, "claude"},
        {"agent id", {std::nullopt, AgentProvider::pi, QStringLiteral("codex")}, false, WorkerPlacement::mac, "codex"},
        {"unknown id, provider", {std::nullopt, AgentProvider::pi, QStringLiteral("nope")}, false, WorkerPlacement::mac, "pi"},
        {"provider no option has", {std::nullopt, AgentProvider::aider, std::nullopt}, false, WorkerPlacement::mac, "claude"},
        {"found but not listed", {std::nullopt, std::nullopt, QStringLiteral("cursor")}, false, WorkerPlacement::mac, "cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own fixture, so no facts or choices carry over to the next. The empty
        // function is spelled with its full type because a conditional expression cannot take a
        // bare {} as an arm.
        StartSheetFixture fixture(c.appleFactsReady ? appleReady : std::function<PlacementFacts(PlacementFacts)>{});
        const auto model = fixture.opened(c.preselection);
        EXPECT_EQ(model->placement(), c.placement);
        EXPECT_EQ(model->agentID(), QString::fromUtf8(c.agentID));
    }
}

// The name field follows a suggestion until the user types something else. The steps share one
// model, and each expectation depends on the agent, job and name left by the steps before it.
TEST(StartWorkerSheetModel, DefaultsAndTheNameThatFollows)
{
    StartSheetFixture fixture;
    const auto model = fixture.opened();
    EXPECT_EQ(model->placement(), WorkerPlacement::mac);
    EXPECT_EQ(model->agentID(), QStringLiteral("claude"));
    EXPECT_EQ(model->recipeID(), QStringLiteral("general"));
    EXPECT_EQ(model->name(), QStringLiteral("Zedaz"));
    EXPECT_EQ(model->role(), QStringLiteral("Engineer"));
    EXPECT_EQ(model->cpus(), 2);
    EXPECT_EQ(model->memoryGB(), 2);
    EXPECT_EQ(model->command(), QStringLiteral("claude"));
    EXPECT_FALSE(model->browsingJobs());
    EXPECT_FALSE(model->directory());

    // The name still equals the suggestion, so it moves with the agent from Zedaz to Nova.
    model->setAgentID(QStringLiteral("codex"));
    EXPECT_EQ(model->name(), QStringLiteral("Nova"));
    // A typed name stops the following. The suggestion itself keeps moving underneath, so after
    // the change to gemini the name is still Bob while suggestedName is already Iris.
    model->setName(QStringLiteral("Bob"));
    model->setAgentID(QStringLiteral("gemini"));
    EXPECT_EQ(model->name(), QStringLiteral("Bob"));
    EXPECT_EQ(model->suggestedName(), QStringLiteral("Iris"));
    // Clearing the field hands the name back to the suggestion, so the next agent change fills it
    // again.
    model->setName(QString());
    model->setAgentID(QStringLiteral("opencode"));
    EXPECT_EQ(model->name(), QStringLiteral("Sage"));
    // A specific job names the worker after itself and outranks the agent's name. Going back to
    // "general" brings back Sage, because the agent is still opencode.
    model->chooseRecipe(QStringLiteral("nextjs"));
    EXPECT_EQ(model->name(), QStringLiteral("Next.js"));
    model->chooseRecipe(QStringLiteral("general"));
    EXPECT_EQ(model->name(), QStringLiteral("Sage"));
    // Typing the last suggestion exactly follows again.
    model->setName(QStringLiteral("Sage"));
    model->setAgentID(QStringLiteral("grok"));
    EXPECT_EQ(model->name(), QStringLiteral("Rex"));
}

// The name offered is none of a listed worker's (in any letter case) nor of an open case's: a
// box's folder follows its worker's name, so a repeated name would share it. A completed
// case's name is free again.
TEST(StartWorkerSheetModel, TheOfferedNameIsNotInUse)
{
    StartSheetFixture fixture;
    // Workers and sessions get random ids, so the entries differ by id and only their names can
    // collide.
    const auto named = [](const QString& name) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = name;
        worker.status = WorkerStatus::idle;
        return worker;
    };
    const auto session = [](const QString& name, WorkSessionStatus status) {
        WorkSession out;
        out.id = WorkSessionID::random();
        out.name = name;
        out.status = status;
        return out;
    };
    RegistrySnapshot snapshot;
    snapshot.workers = {named(QStringLiteral("zedaz")), named(QStringLiteral("Zedaz 2"))};
    snapshot.sessions = {session(QStringLiteral("Nova"), WorkSessionStatus::active),
                         session(QStringLiteral("Iris"), WorkSessionStatus::archived)};
    // The snapshot has to be in place before the model opens, since the first name is already
    // offered by the time opened() returns.
    fixture.runtime->fleet().applySnapshot(snapshot);

    const auto model = fixture.opened();
    // "zedaz" takes Zedaz despite the letter case and "Zedaz 2" takes the next number, so counting
    // stops at 3. Below, the active session turns Nova into Nova 2, while the archived one leaves
    // Iris free.
    EXPECT_EQ(model->name(), QStringLiteral("Zedaz 3"));
    model->setAgentID(QStringLiteral("codex"));
    EXPECT_EQ(model->name(), QStringLiteral("Nova 2"));
    model->setAgentID(QStringLiteral("gemini"));
    EXPECT_EQ(model->name(), QStringLiteral("Iris"));
    // A name the user typed is theirs, taken or not.
    model->setName(QStringLiteral("Zedaz"));
    model->setAgentID(QStringLiteral("claude"));
    EXPECT_EQ(model->name(), QStringLiteral("Zedaz"));
}

// Changing the agent or the job fills image, sizes, packages, backend and command afresh, even
// over the user's edits. Role and prompt are not part of that and must survive.
TEST(StartWorkerSheetModel, AJobOrAgentChangeReplacesTheBoxSettings)
{
    StartSheetFixture fixture;
    const auto model = fixture.opened();
    // Puts a user value in each field, so that one the next change fails to replace shows up in
    // expectDefaults as the edited value.
    const auto edit = [&] {
        model->setImage(QStringLiteral("mine:latest"));
        model->setCpus(9);
        model->setMemoryGB(8);
        model->setPipText(QStringLiteral("numpy"));
        model->setNpmText(QStringLiteral("left-pad"));
        model->setAptText(QStringLiteral("jq"));
        model->setBackend(QStringLiteral("gpt-5"));
        model->setCommand(QStringLiteral("bash"));
        model->setRole(QStringLiteral("Reviewer"));
        model->setPrompt(QStringLiteral("Fix it"));
    };
    // Works out the expected values from the catalogs instead of fixed text, so it stays right
    // when a recipe changes. It reads the recipe from the model when called, so call it after the
    // change under test. The agent must be a catalog id, because the option is dereferenced.
    const auto expectDefaults = [&](const char* agent) {
        const WorkerRecipe recipe = model->selectedRecipe();
        const auto option = AgentCatalog::option(QString::fromUtf8(agent));
        // Image, cpus and memory come from resolving the recipe together with the agent against
        // the runtime packs. The package lists below come from the recipe alone.
        const ResolvedRuntime resolved = RuntimePackCatalog::resolve(recipe.withAgent(*option), RuntimePackCatalog::all());
        EXPECT_EQ(model->image(), resolved.image);
        EXPECT_EQ(model->cpus(), resolved.cpus);
        EXPECT_EQ(model->memoryGB(), StartWorkerSheetModel::memoryGigabytes(resolved.memory));
        EXPECT_EQ(model->pipText(), recipe.pipPackages.join(u'\n'));
        EXPECT_EQ(model->npmText(), recipe.npmPackages.join(u'\n'));
        EXPECT_EQ(model->aptText(), recipe.aptPackages.join(u'\n'));
        EXPECT_EQ(model->backend(), option->backend.value_or(QString()));
        // What the pre-filling leaves alone.
        EXPECT_EQ(model->role(), QStringLiteral("Reviewer"));
        EXPECT_EQ(model->prompt(), QStringLiteral("Fix it"));
    };
    edit();
    model->setAgentID(QStringLiteral("deepseek"));
    expectDefaults("deepseek");
    // The edited "bash" is gone, and the deepseek agent is started with the claude command.
    EXPECT_EQ(model->command(), QStringLiteral("claude"));
    // The agent change has just restored the defaults, so without a second edit the job change
    // would have nothing to overwrite.
    edit();
    model->chooseRecipe(QStringLiteral("web-scraping"));
    expectDefaults("deepseek");
    EXPECT_EQ(model->pipText(), RecipeCatalog::recipe(u"web-scraping")->pipPackages.join(u'\n'));
    EXPECT_FALSE(model->browsingJobs());
    // Cpus are clamped to 1 through 16 rather than refused: 0 becomes 1 and 17 becomes 16.
    model->setCpus(0);
    EXPECT_EQ(model->cpus(), 1);
    model->setCpus(17);
    EXPECT_EQ(model->cpus(), 16);
}

TEST(StartWorkerSheetModel, UnknownIdsAndMemoryStrings)
{
    StartSheetFixture fixture;
    const auto model = fixture.opened();
    // An unknown job id falls back to the first recipe in the catalog, and the offered name is
    // that recipe's short role.
    model->chooseRecipe(QStringLiteral("no-such-job"));
    EXPECT_EQ(model->selectedRecipe(), RecipeCatalog::recipes().front());
    EXPECT_EQ(model->name(), RecipeCatalog::recipes().front().shortRole());
    // Back to the general job, so that the name checked further down depends on the agent again.
    model->chooseRecipe(QStringLiteral("general"));

    struct Agent {
        const char* id;
        const char* runtime;
        AgentProvider provider;
    };
    // An id with no option behaves as claude-code. Cursor and qwen are known but share the
    // external provider, so only their runtime strings tell them apart.
    for (const Agent& a : {Agent{"no-such-agent", "claude-code", AgentProvider::claudeCode},
                           Agent{"cursor", "cursor-agent", AgentProvider::external},
                           Agent{"qwen", "qwen", AgentProvider::external}}) {
        model->setAgentID(QString::fromUtf8(a.id));
        EXPECT_EQ(model->agentRuntime(), QString::fromUtf8(a.runtime)) << a.id;
        EXPECT_EQ(model->agentProvider(), a.provider) << a.id;
    }
    // The loop ended on qwen, so the unknown agent is set again. It needs no credential, which
    // makes keyReady true without any key, and its name is the plain "Worker".
    model->setAgentID(QStringLiteral("no-such-agent"));
    EXPECT_EQ(model->requiredCredential(), std::nullopt);
    EXPECT_TRUE(model->keyReady());
    EXPECT_EQ(model->name(), QStringLiteral("Worker"));

    struct Memory {
        const char* text;
        int gigabytes;
    };
    // Only a whole number directly followed by g or G is read, with a leading plus allowed.
    // Everything else gives 2: "512m" is not converted, "1 g" fails on the space, and 99999999999
    // does not fit an int.
    for (const Memory& m : {Memory{"4G", 4}, Memory{"2g", 2}, Memory{"512m", 2}, Memory{"", 2}, Memory{"+3g", 3},
                            Memory{"1 g", 2}, Memory{"99999999999g", 2}})
        EXPECT_EQ(StartWorkerSheetModel::memoryGigabytes(QString::fromUtf8(m.text)), m.gigabytes) << m.text;

    // A size outside the standard choices is added to the list in order, so the current value can
    // still be shown: 3 lands between 2 and 4. With 4 the list is just the standard choices.
    model->setMemoryGB(3);
    EXPECT_EQ(model->memoryEntries(), (QList<int>{1, 2, 3, 4, 8}));
    model->setMemoryGB(4);
    EXPECT_EQ(model->memoryEntries(), StartWorkerSheetModel::memoryChoices());
}

TEST(StartWorkerSheetModel, MissingProgramsAndTheTerminalGate)
{
    // The start-up has not run: no agent program is discovered.
    StartSheetFixture fixture;
    const auto model = fixture.opened();
    struct Case {
        const char* agent;
        const char* message;
    };
    // A null message means the agent must report nothing, even though no program has been found.
    // For pi and hermes the text also says there is nothing to start, which the codex, OpenCode
    // and ACP texts do not.
    for (const Case& c : {Case{"codex", "The codex CLI isn't installed on this computer."},
                          Case{"pi", "pi isn't installed on this computer, so there's nothing to start. Install it, then "
                                     "reopen this sheet."},
                          Case{"opencode", "OpenCode isn't installed on this computer."},
                          Case{"acp", "No ACP agent is installed on this computer."},
                          Case{"claude", nullptr}, Case{"glm", nullptr}, Case{"deepseek", nullptr},
                          Case{"hermes", "Hermes Agent isn't installed on this computer, so there's nothing to start. "
                                         "Install it (the hermes program), then reopen this sheet."},
                          Case{"kimi", nullptr}, Case{"qwen", nullptr}}) {
        model->setAgentID(QString::fromUtf8(c.agent));
        // The null case needs its own branch: fromUtf8 of a null pointer would give an empty
        // string inside a filled optional, and that is not equal to nullopt.
        EXPECT_EQ(model->agentMissingMessage(), c.message ? std::optional(QString::fromUtf8(c.message)) : std::nullopt)
            << c.agent;
    }

    // Codex has the terminal gate only while no backend is named. Spaces and tabs count as no
    // backend, while " o3 " trims to "o3" and lifts the gate.
    model->setAgentID(QStringLiteral("codex"));
    EXPECT_TRUE(model->runtimeHasTerminalGate());
    model->setBackend(QStringLiteral(" \t"));
    EXPECT_TRUE(model->runtimeHasTerminalGate());
    model->setBackend(QStringLiteral(" o3 "));
    EXPECT_EQ(model->trimmedBackend(), QStringLiteral("o3"));
    EXPECT_FALSE(model->runtimeHasTerminalGate());
    model->setAgentID(QStringLiteral("glm"));
    EXPECT_FALSE(model->runtimeHasTerminalGate());

    // A name of blanks only does not count as a name for launching.
    model->setName(QStringLiteral("  "));
    EXPECT_FALSE(model->launchFacts().hasName);
    model->setDirectory(QStringLiteral("/tmp"));
    EXPECT_TRUE(model->launchFacts().hasFolder);
    EXPECT_EQ(model->launchFacts().placementFacts, fixture.sources->placementFacts());
}

TEST(StartWorkerSheetModel, KeyNamesAndTheNeededCredential)
{
    // Only names travel: a shell key set to nothing does not count.
    StartSheetFixture fixture({}, {{QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("sk-shell-only")},
                                   {QStringLiteral("OPENAI_API_KEY"), QString()},
                                   {QStringLiteral("UNRELATED_TOKEN"), QStringLiteral("x")}});
    const auto model = fixture.opened();
    // Of the three shell variables one remains: OPENAI_API_KEY is empty, and UNRELATED_TOKEN is
    // not a key name the model looks for.
    EXPECT_EQ(model->shellKeyVars(), (QSet<QString>{QStringLiteral("DEEPSEEK_API_KEY")}));
    EXPECT_TRUE(model->savedKeyVars().isEmpty());

    // Lets a row say whose key is expected by agent id, so the table need not repeat the
    // credentials. The id must be in the catalog, because the option is dereferenced.
    const auto credentialOf = [](const char* id) { return AgentCatalog::option(QString::fromUtf8(id))->credential(); };
    struct Case {
        const char* agent;
        const char* backend;
        const char* credentialOf;
    };
    // The backend decides first and the agent second. "GPT-5" under claude needs the codex key,
    // with letter case ignored, and "Google/Gemma" needs gemini's. An empty backend or "llama-3"
    // matches nothing, so claude's own key is needed.
    for (const Case& c : {Case{"claude", "", "claude"}, Case{"claude", "deepseek-chat", "deepseek"},
                          Case{"claude", "GPT-5", "codex"}, Case{"claude", "Google/Gemma", "gemini"},
                          Case{"claude", "llama-3", "claude"}, Case{"claude", "Moonshot-v1", "kimi"},
                          Case{"glm", "GLM", "glm"}, Case{"deepseek", "DeepSeek", "deepseek"},
                          Case{"codex", "grok-4", "grok"}}) {
        SCOPED_TRACE(std::string(c.agent) + " " + c.backend);
        // Agent first, backend second: an agent change refills the backend, so the other order
        // could lose the row's value.
        model->setAgentID(QString::fromUtf8(c.agent));
        model->setBackend(QString::fromUtf8(c.backend));
        EXPECT_EQ(model->requiredCredential(), credentialOf(c.credentialOf));
    }
    // The lookup by backend alone has no fallback; falling back to the agent's key happens in
    // requiredCredential.
    EXPECT_EQ(StartWorkerSheetModel::credentialForBackend(QStringLiteral("mistral")), std::nullopt);

    // This also clears "grok-4" left by the last row, which would otherwise ask for grok's key.
    // The shell's DEEPSEEK_API_KEY is enough to be ready, while gemini has neither a saved nor a
    // shell key.
    model->setAgentID(QStringLiteral("deepseek"));
    EXPECT_TRUE(model->keyReady());
    model->setAgentID(QStringLiteral("gemini"));
    EXPECT_FALSE(model->keyReady());
}

// The real sources, with the detection held until the test lets it go.
class HeldSources final : public StartSheetSources {
public:
    // Keeps a reference only, so the real sources must outlive this object. Single shot makes one
    // start of the gate release one round of detection; a repeating timer would go on firing and
    // let later rounds through.
    explicit HeldSources(StartSheetSources& real) : real(real) { gate.setSingleShot(true); }
    void launch(QString action, QCoro::Task<void> task) override { real.launch(std::move(action), std::move(task)); }
    QCoro::Task<void> redetectContainerEngines() override
    {
        // Waits for the next timeout, and one that fired earlier is not remembered, so the
        // detection must get here before the gate fires. The members are used after the wait, so
        // this object must still exist then.
        co_await qCoro(&gate, &QTimer::timeout);
        co_await real.redetectContainerEngines();
        // Set only after the real detection has finished, so a test waiting on it knows the whole
        // held call is over.
        detected = true;
    }
    PlacementFacts placementFacts() const override { return real.placementFacts(); }
    bool containerEngineDetected() const override { return real.containerEngineDetected(); }
    bool agentDiscovered(runtime::StartupAgent agent) const override { return real.agentDiscovered(agent); }
    // The flag can only turn the answer to false; when it is true the real sources decide.
    bool agentLookedFor(runtime::StartupAgent agent) const override { return lookedFor && real.agentLookedFor(agent); }
    QCoro::Task<QSet<QString>> storedKeyNames() override
    {
        // This is a plain function and not a coroutine, so a read is counted as soon as it is
        // requested, even if the returned task is never awaited.
        ++keyReads;
        return real.storedKeyNames();
    }
    QCoro::Task<QSet<QString>> shellVariableNames(QStringList candidates) override
    {
        ++keyReads;
        return real.shellVariableNames(std::move(candidates));
    }
    std::optional<computeruse::PeekabooHost::Readiness> screenToolReadiness() const override
    {
        return real.screenToolReadiness();
    }
    QCoro::Task<void> probeScreenTool() override { return real.probeScreenTool(); }
    QCoro::Task<QList<ModelInfo>> catalogModels() override { return real.catalogModels(); }
    QCoro::Task<bool> spawnInBox(WorkerRecipe recipe, QString name, std::optional<QString> prompt, bool docker,
                                 async::CancellationToken cancellation) override
    {
        return real.spawnInBox(std::move(recipe), std::move(name), std::move(prompt), docker, std::move(cancellation));
    }
    std::optional<QString> statusMessage() const override { return real.statusMessage(); }
    QCoro::Task<void> startOnThisComputer(QString name, QString role, AgentProvider provider,
                                          std::optional<QString> acpAgent, QString folder,
                                          std::optional<QString> backend, runtime::AgentEnvironment environment,
                                          QString prompt) override
    {
        return real.startOnThisComputer(std::move(name), std::move(role), provider, std::move(acpAgent),
                                        std::move(folder), std::move(backend), std::move(environment),
                                        std::move(prompt));
    }
    QCoro::Task<bool> openTerminalWorker(runtime::TerminalHost host, QString command, QString name,
                                         std::optional<QString> agentRuntime, std::optional<QString> backend,
                                         runtime::AgentEnvironment environment, AgentProvider provider) override
    {
        return real.openTerminalWorker(std::move(host), std::move(command), std::move(name), std::move(agentRuntime),
                                       std::move(backend), std::move(environment), provider);
    }
    bool openAgentInTerminal(AgentProvider provider, QString name, QString folder) override
    {
        return real.openAgentInTerminal(provider, std::move(name), std::move(folder));
    }
    std::optional<runtime::ComputerUseBlock> stageComputerUse(QString folder, QString name, QString agentRuntime) override
    {
        return real.stageComputerUse(std::move(folder), std::move(name), std::move(agentRuntime));
    }

    StartSheetSources& real;
    // Starting it with 0 lets the waiting detection go on at the next turn of the event loop.
    QTimer gate;
    bool detected = false;
    int keyReads = 0;
    bool lookedFor = true;
};

// Start pressed before the start-up's search came to the agent's program says so, not that
// the program is missing; once searched for, a program not found is missing.
TEST(StartWorkerSheetModel, AnAgentNotYetSearchedForIsNotCalledMissing)
{
    StartSheetFixture fixture;
    // Declaration order matters: locals are destroyed in reverse, so the model goes first, then
    // the wrapper, then the fixture that owns the real sources.
    HeldSources held(*fixture.sources);
    held.lookedFor = false;
    StartWorkerSheetModel model(held, {});
    model.setAgentID(QStringLiteral("pi"));
    EXPECT_EQ(model.agentMissingMessage(), StartWorkerSheetModel::kStillLooking.toString());
    // Claude gives no message even while the search is still outstanding, so only agents that
    // could be reported missing get the still-looking text.
    model.setAgentID(QStringLiteral("claude"));
    EXPECT_EQ(model.agentMissingMessage(), std::nullopt);
    held.lookedFor = true;
    model.setAgentID(QStringLiteral("pi"));
    EXPECT_EQ(model.agentMissingMessage(),
              QStringLiteral("pi isn't installed on this computer, so there's nothing to start. Install it, then "
                             "reopen this sheet."));
}

// Destroys a model while its opening is suspended in the detection, then checks that the opening
// does not carry on to the key reads.
TEST(StartWorkerSheetModel, AModelGoneDuringTheOpeningRunsNothingMore)
{
    StartSheetFixture fixture;
    HeldSources held(*fixture.sources);
    auto model = std::make_unique<StartWorkerSheetModel>(held, Preselection{std::nullopt, std::nullopt, QStringLiteral("codex")});
    model->open();
    // The opening is held at the detection and the preselected codex has not been applied yet, so
    // the agent is still the default.
    EXPECT_EQ(model->agentID(), QStringLiteral("claude"));
    // The model must go before the gate is started, so that the detection resumes with its caller
    // already gone.
    model.reset();
    held.gate.start(0);
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return held.detected; }, 60000));
    // The wait ends once the detection is done. One more round of events gives a wrongly surviving
    // opening the chance to read keys before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(held.keyReads, 0);

    // Left open, the same opening reads the keys once it resumes.
    auto kept = std::make_unique<StartWorkerSheetModel>(held, Preselection{});
    held.detected = false;
    kept->open();
    // Started only after open(), so the second opening is already on its way to the gate when the
    // timer fires.
    held.gate.start(0);
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return kept->isOpened(); }, 60000));
    // One read of the stored names and one of the shell names. The first opening added none, so
    // the count needs no reset.
    EXPECT_EQ(held.keyReads, 2);
}

// Fixes the exact user-facing wording, so a change of text has to be made here too.
TEST(StartWorkerSheetModel, BlockerSentencesAndTitlesByPlacement)
{
    using B = PlacementBlocker;
    using P = WorkerPlacement;
    // The engine name shows up only for the docker placement. The Apple rows pass Docker and
    // Podman as the engine, yet their sentences do not change with it.
    const struct {
        B blocker;
        P placement;
        const char* engine;
        const char* sentence;
    } sentences[] = {
        {B::engineNotInstalled, P::appleContainer, "Docker",
         "Apple's container engine isn't available on Linux — choose Docker for a box."},
        {B::engineNotInstalled, P::docker, "Docker", "Docker isn't installed on this computer."},
        {B::engineStopped, P::appleContainer, "Podman", "The container engine is stopped — start it in Runtimes."},
        {B::engineStopped, P::docker, "Docker", "Docker isn't running on this computer — start its service."},
        {B::engineStopped, P::docker, "Podman", "Podman isn't running on this computer — start its service."},
        {B::sandboxedRuntimesOff, P::docker, "Podman",
         "Turn on “Sandboxed runtimes” in Runtimes so a box can reach this computer."},
        {B::gatewayNotReady, P::docker, "Docker", "The gateway isn't up yet — try again in a moment."},
    };
    // The sentences contain curly quotes and long dashes, so both sides are compared as decoded
    // UTF-8.
    for (const auto& row : sentences)
        EXPECT_EQ(StartWorkerSheetModel::blockerText(row.blocker, row.placement, QString::fromUtf8(row.engine)),
                  QString::fromUtf8(row.sentence))
            << row.engine << ' ' << row.sentence;

    // Again only the docker placement names its engine: Podman is passed for the first two rows
    // and must not appear in their titles.
    const struct {
        P placement;
        const char* engine;
        const char* title;
    } titles[] = {
        {P::mac, "Podman", "This computer"},
        {P::appleContainer, "Podman", "Container · Apple"},
        {P::docker, "Docker", "Container · Docker"},
        {P::docker, "Podman", "Container · Podman"},
    };
    for (const auto& row : titles)
        EXPECT_EQ(StartWorkerSheetModel::placementTitle(row.placement, QString::fromUtf8(row.engine)),
                  QString::fromUtf8(row.title))
            << row.engine << ' ' << row.title;
}

} // namespace
} // namespace quillmar::workerviews::tests
