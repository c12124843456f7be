/*
 * Drives the start sheet's model through its launches and checks the answer, the record left by
 * the fakes, and the state the sheet is left in. A LaunchFixture lays fixed placement facts over
 * the runtime and opens the model to its end; a test then sets agent, placement and fields before
 * it asks or launches. Starts on this computer land in `sources->starts`, terminals in
 * `terminals->opened` and box starts in `boxes->recipeSpawns`, so an empty list shows that a
 * refusal stopped the launch. Box starts and image builds answer later: tests hold them, look at
 * the waiting state, release them and wait for the model to settle.
 */
#include "StartSheetFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Runtime/RuntimePack.h"

#include "adapters/Framework/tests/ScriptFolder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace quillmar::workerviews::tests {
namespace {

using Readiness = computeruse::PeekabooHost::Readiness;

// Fills in the facts of one engine, picked by `docker`. An empty `running` means no reading was
// taken, which is not the same as stopped: with the switch off, the refusal table expects the
// stopped sentence for false but the switch's sentence for nullopt.
PlacementFacts factsOf(bool installed, std::optional<bool> running, bool sandboxed, bool ingest, bool docker)
{
    // Each conditional below names a field rather than a value, so the assignment writes straight
    // into the chosen engine's field. The other engine keeps its defaults: factsOf(true, false,
    // true, true, true) sets dockerInstalled to true and dockerRunning to false and leaves both
    // Apple fields alone.
    PlacementFacts facts;
    (docker ? facts.dockerInstalled : facts.appleContainerInstalled) = installed;
    (docker ? facts.dockerRunning : facts.appleContainerRunning) = running;
    facts.sandboxedRuntimesEnabled = sandboxed;
    facts.ingestReady = ingest;
    return facts;
}

// A fixture whose facts and engine detection the test sets before opening.
struct LaunchFixture {
    // The adjusting function drops the facts it is handed and returns the shared ones, so this
    // machine's own engines cannot change a result. Because it reads through the pointer, a later
    // write to `*facts` shows at the next reading. The capture needs `this->facts`, since plain
    // `facts` would name the constructor's parameter.
    explicit LaunchFixture(PlacementFacts facts = {}, bool engineDetected = false, adapters::Environment shell = {})
        : facts(std::make_shared<PlacementFacts>(facts)),
          base([shared = this->facts](PlacementFacts) { return *shared; }, std::move(shell), engineDetected)
    {
        // Opened in the body because the model is built over `base.sources`, which exists once the
        // base's constructor has run. opened() waits up to 60 seconds for the model to report
        // itself open, so tests start from a sheet that has finished loading.
        model = base.opened();
    }

    // The order of these three members matters. The base's initializer captures `facts`, so that
    // comes first, and the model stands on the base's sources, so it comes last and is destroyed
    // before them.
    std::shared_ptr<PlacementFacts> facts;
    StartSheetFixture base;
    std::unique_ptr<StartWorkerSheetModel> model;
};

// No test creates this folder. It serves where a folder merely has to be chosen and then turn up
// unchanged in a record; the test that opens a real terminal makes folders of its own.
const QString kFolder = QStringLiteral("/tmp/quillmar-sheet-folder");

TEST(StartSheetLaunch, EachVerbIsRefusedWithItsSentence)
{
    // The Apple facts carry no running reading and still count as ready, so the rows that use them
    // also show that an unknown engine state holds nothing up. The Docker facts say it is running.
    const PlacementFacts ready = factsOf(true, std::nullopt, true, true, false);
    const PlacementFacts dockerReady = factsOf(true, true, true, true, true);
    struct Case {
        const char* what;
        WorkerLaunchVerb verb;
        WorkerPlacement placement;
        PlacementFacts facts;
        // Passed on as the fixture's engine detection. The live terminal rows on a box depend on
        // it: with the same ready facts, true allows the terminal and false gives the sentence
        // that it can't run yet.
        bool engine;
        const char* name;
        bool folder;
        const char* agent;
        const char* backend;
        // Null means the verb must be allowed; otherwise this is the exact sentence expected.
        const char* sentence;
    };
    using V = WorkerLaunchVerb;
    using P = WorkerPlacement;
    // Many rows break more than one rule, which pins down which sentence wins. With neither name
    // nor folder, the name is asked for first. With the engine stopped and the switch off, the
    // stopped engine is named. The box rows put a missing engine before a stopped one, then the
    // switch, then the gateway. Keep such double faults when changing a row, or the order is no
    // longer tested.
    const QList<Case> cases = {
        {"mac, no name", V::startWorker, P::mac, {}, false, "", false, "claude", "", "Give it a name."},
        {"mac, no folder", V::startWorker, P::mac, {}, false, "Zed", false, "claude", "", "Choose a working folder."},
        {"mac, both", V::startWorker, P::mac, {}, false, " Zed ", true, "claude", "", nullptr},
        {"apple missing", V::startWorker, P::appleContainer, {}, false, "Zed", false, "claude", "",
         "Apple's container engine isn't available on Linux \u2014 choose Docker for a box."},
        {"docker missing", V::startWorker, P::docker, {}, false, "Zed", false, "claude", "",
         "Docker isn't installed on this computer."},
        {"stopped before the switch", V::startWorker, P::appleContainer, factsOf(true, false, false, true, false), false,
         "Zed", false, "claude", "", "The container engine is stopped \u2014 start it in Runtimes."},
        {"docker stopped", V::startWorker, P::docker, factsOf(true, false, true, true, true), false, "Zed", false,
         "claude", "", "Docker isn't running on this computer \u2014 start its service."},
        {"unknown running passes on", V::startWorker, P::appleContainer, factsOf(true, std::nullopt, false, true, false),
         false, "Zed", false, "claude", "",
         "Turn on \u201cSandboxed runtimes\u201d in Runtimes so a box can reach this computer."},
        {"gateway", V::startWorker, P::appleContainer, factsOf(true, true, true, false, false), false, "Zed", false,
         "claude", "", "The gateway isn't up yet \u2014 try again in a moment."},
        {"box, no name", V::startWorker, P::appleContainer, ready, false, "\t", false, "claude", "", "Give it a name."},
        {"box needs no folder", V::startWorker, P::docker, dockerReady, false, "Zed", false, "claude", "", nullptr},
        {"box runs codex", V::startWorker, P::docker, dockerReady, false, "Zed", false, "codex", "", nullptr},
        {"box runs opencode", V::startWorker, P::docker, dockerReady, false, "Zed", false, "opencode", "", nullptr},
        {"box, an ACP preset the image lacks", V::startWorker, P::appleContainer, ready, false, "Zed", false, "kimi", "",
         "Kimi isn't in the worker image, so it can't run in a box \u2014 start it on this computer instead."},
        {"box, hermes the image lacks", V::startWorker, P::docker, dockerReady, false, "Zed", false, "hermes", "",
         "Hermes isn't in the worker image, so it can't run in a box \u2014 start it on this computer instead."},
        {"mac runs it", V::startWorker, P::mac, {}, false, "Zed", true, "opencode", "", nullptr},
        {"live, mac, no name needed", V::liveTerminal, P::mac, {}, false, "", false, "claude", "",
         "Choose a working folder."},
        {"live, mac", V::liveTerminal, P::mac, {}, false, "", true, "claude", "", nullptr},
        {"live, apple, no engine program", V::liveTerminal, P::appleContainer, ready, false, "", false, "claude", "",
         "A sandboxed terminal can't run on this computer yet."},
        {"live, apple", V::liveTerminal, P::appleContainer, ready, true, "", false, "claude", "", nullptr},
        {"live, docker", V::liveTerminal, P::docker, dockerReady, true, "Zed", true, "claude", "", nullptr},
        {"live, docker, no engine program", V::liveTerminal, P::docker, dockerReady, false, "Zed", true, "claude", "",
         "A sandboxed terminal can't run on this computer yet."},
        {"live, docker missing", V::liveTerminal, P::docker, {}, true, "Zed", true, "claude", "",
         "Docker isn't installed on this computer."},
        {"terminal, backend override", V::openInTerminal, P::mac, {}, false, "Zed", true, "claude", "kimi-k2",
         "Claude Code has no terminal gate \u2014 \u201cStart Worker\u201d supervises it instead."},
        {"terminal, no gate", V::openInTerminal, P::mac, {}, false, "Zed", true, "gemini", "",
         "Gemini CLI has no terminal gate \u2014 \u201cStart Worker\u201d supervises it instead."},
        {"terminal on a box", V::openInTerminal, P::appleContainer, ready, true, "Zed", true, "claude", "",
         "A terminal window opens on this computer \u2014 it can't open onto a container."},
        {"terminal, no folder", V::openInTerminal, P::mac, {}, false, "", false, "codex", "", "Choose a working folder."},
        {"terminal, codex", V::openInTerminal, P::mac, {}, false, "", true, "codex", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture f(c.facts, c.engine);
        StartWorkerSheetModel& model = *f.model;
        // The agent goes first and the name and backend after it, so that the row's own values
        // stand even when they are empty. Other tests here launch with a name or a backend they
        // never set, so the sheet can supply both by itself.
        model.setAgentID(QString::fromUtf8(c.agent));
        model.setPlacement(c.placement);
        model.setName(QString::fromUtf8(c.name));
        model.setDirectory(c.folder ? std::optional(kFolder) : std::nullopt);
        model.setBackend(QString::fromUtf8(c.backend));
        const std::optional<QString> sentence = model.refusalSentence(c.verb);
        if (c.sentence) {
            EXPECT_EQ(sentence, QString::fromUtf8(c.sentence));
            EXPECT_EQ(model.helpText(c.verb), QString::fromUtf8(c.sentence));
        } else {
            EXPECT_EQ(sentence, std::nullopt);
        }
        // The button has to agree with the sentence: it can be pressed exactly when there is no
        // refusal. These sheets are idle; while a launch is running canLaunch is false as well,
        // which the box start test checks.
        EXPECT_EQ(model.canLaunch(c.verb), !c.sentence);
    }
}

// A job whose toolchain no box can install says so before its box is made; on this computer
// it starts.
TEST(StartSheetLaunch, AToolchainNoBoxCanInstallRefusesTheBoxStart)
{
    LaunchFixture f(factsOf(true, true, true, true, true));
    StartWorkerSheetModel& model = *f.model;
    model.chooseRecipe(QStringLiteral("go"));
    model.setAgentID(QStringLiteral("claude"));
    model.setName(QStringLiteral("Zed"));
    model.setPlacement(WorkerPlacement::docker);
    // The job asks for go 1.26.5 and the newest a box can install is 1.19, so the refusal comes
    // from the recipe's toolchain. Docker is installed and running, the switch and ingest are on,
    // and a name is given, so no earlier check can speak instead.
    EXPECT_EQ(model.refusalSentence(WorkerLaunchVerb::startWorker),
              QStringLiteral("\u201cgo@1.26.5\u201d can't be installed in a box: Debian's golang is 1.19, the newest a "
                             "box installs."));
    EXPECT_FALSE(model.canLaunch(WorkerLaunchVerb::startWorker));
    // Changing the job is enough to lift the refusal: agent, name and placement are not set again,
    // so none of them was the cause.
    model.chooseRecipe(QStringLiteral("rust"));
    EXPECT_EQ(model.refusalSentence(WorkerLaunchVerb::startWorker), std::nullopt);
}

TEST(StartSheetLaunch, TheRecipeKeepsItsPackUntilAValueIsChanged)
{
    LaunchFixture f(factsOf(true, std::nullopt, true, true, false));
    StartWorkerSheetModel& model = *f.model;
    model.chooseRecipe(QStringLiteral("invoice-processing"));
    model.setAgentID(QStringLiteral("codex"));
    const WorkerRecipe job = *RecipeCatalog::recipe(u"invoice-processing");
    // Without a pack in the catalog's recipe, the comparison below would hold between two empty
    // values and prove nothing about the pack being kept.
    ASSERT_TRUE(job.packID);
    const WorkerRecipe kept = model.launchRecipe();
    EXPECT_EQ(kept.packID, job.packID);
    EXPECT_EQ(kept.image, job.image);
    // The runtime follows the chosen agent, while pack, image and role stay the recipe's own.
    // Choosing an agent therefore does not count as a change that drops the pack.
    EXPECT_EQ(kept.runtime, AgentCatalog::option(u"codex")->runtime);
    EXPECT_EQ(kept.role, job.role);

    // Resolving the untouched recipe gives the image its pack stands for. Once the pack is dropped
    // the recipe has to name that image itself, so this is the value expected in the rows where no
    // image was typed.
    const ResolvedRuntime resolved = RuntimePackCatalog::resolve(kept, RuntimePackCatalog::all());
    struct Change {
        const char* what;
        std::function<void()> apply;
        QString image;
        qint64 cpus;
        QString memory;
    };
    const int cpus = model.cpus();
    const int memory = model.memoryGB();
    // Each row edits one value and expects the pack gone, with image, cpus and memory all written
    // out. A typed image is trimmed, so "  mine/box:1\t" is sent as "mine/box:1". A blank image
    // also counts as a change: the pack goes, and the resolved image takes the empty field's
    // place.
    const QList<Change> changes = {
        {"image", [&] { model.setImage(QStringLiteral("  mine/box:1\t")); }, QStringLiteral("mine/box:1"), cpus,
         QString::number(memory) + u'g'},
        {"blank image", [&] { model.setImage(QStringLiteral(" ")); }, resolved.image, cpus, QString::number(memory) + u'g'},
        {"cpus", [&] { model.setCpus(cpus + 1); }, resolved.image, cpus + 1, QString::number(memory) + u'g'},
        {"memory", [&] { model.setMemoryGB(1); }, resolved.image, cpus, QStringLiteral("1g")},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Choosing the recipe again undoes the edit of the row before. Without it the memory row
        // would still carry cpus + 1 from the cpus row and fail its own expectation.
        model.chooseRecipe(QStringLiteral("invoice-processing"));
        change.apply();
        const WorkerRecipe sent = model.launchRecipe();
        EXPECT_EQ(sent.packID, std::nullopt);
        EXPECT_EQ(sent.image, change.image);
        EXPECT_EQ(sent.cpus, change.cpus);
        EXPECT_EQ(sent.memory, change.memory);
    }
}

TEST(StartSheetLaunch, PackageTextsKeepOneEntryPerLineAndBoxesRefuseLinesThatAreNotOnePackage)
{
    // Lines are trimmed before they are judged, so the indented "# tools" is dropped as a comment
    // and the \r before a line feed does not stick to "numpy==2.1". Five lines go in and three
    // entries come out.
    EXPECT_EQ(StartWorkerSheetModel::packageList(
                  QStringLiteral("requests\n\n   # tools\n  numpy==2.1 \r\npandas")),
              (QStringList{QStringLiteral("requests"), QStringLiteral("numpy==2.1"), QStringLiteral("pandas")}));
    // Covers the less common line ends: the two Unicode separators, vertical tab, form feed, next
    // line and a lone carriage return. The literal is cut after \x0b and \x0c because a hex escape
    // takes in as many hex digits as follow, so the letters d and e would become part of the
    // character.
    EXPECT_EQ(StartWorkerSheetModel::packageList(QStringLiteral("a\u2028b\u2029c\x0b" "d\x0c" "e\u0085f\rg\n#h")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g")}));
    // Letters keep their case; blanks do not split a line.
    EXPECT_EQ(StartWorkerSheetModel::packageList(QStringLiteral("Flask a b")), QStringList{QStringLiteral("Flask a b")});

    using M = StartWorkerSheetModel::PackageManager;
    struct Case {
        M manager;
        const char* line;
        bool valid;
    };
    // Versions and extras are part of a name, while options, addresses, markers and blanks are
    // not. The rules differ by manager: npm takes a scope such as @scope/pkg, and apt takes an
    // architecture after a colon but no capital letters, so "Curl" fails.
    const QList<Case> cases = {
        {M::pip, "a b", false},          {M::pip, "-e x", false},          {M::pip, "requests>=2", true},
        {M::pip, "uvicorn[standard]==0.30", true}, {M::pip, "pkg @ https://x.example/p.whl", false},
        {M::pip, "pkg;python_version<'3'", false}, {M::npm, "@scope/pkg@1.2", true}, {M::npm, "typescript", true},
        {M::npm, "--global", false},     {M::npm, "https://x.example/p.tgz", false},
        {M::apt, "libssl-dev:amd64", true}, {M::apt, "curl=7.88.1-10", true}, {M::apt, "Curl", false},
        {M::apt, "-o", false},           {M::apt, "a;rm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(StartWorkerSheetModel::isPackageName(c.manager, QString::fromUtf8(c.line)), c.valid);
    }

    LaunchFixture f(factsOf(true, std::nullopt, true, true, false));
    StartWorkerSheetModel& model = *f.model;
    model.setPlacement(WorkerPlacement::appleContainer);
    // Two lines are wrong here, "flask gunicorn" and "-e .". The sentence names the first of them,
    // in the order they were typed, and the comment line between is not held against the text.
    model.setPipText(QStringLiteral("requests\n# pinned below\r\nflask gunicorn\n-e ."));
    const QString sentence =
        QStringLiteral("\u201cflask gunicorn\u201d isn't one pip package \u2014 put one package name on each line.");
    EXPECT_EQ(model.refusalSentence(WorkerLaunchVerb::startWorker), sentence);
    ASSERT_TRUE(model.footerLine());
    EXPECT_EQ(model.footerLine()->text, sentence);
    // The press is made although the button would be off: startWorker has to respect the refusal
    // itself, and no box may be asked for.
    model.startWorker();
    EXPECT_TRUE(f.base.boxes->recipeSpawns.isEmpty());
    // On this computer the lines go nowhere, so they hold nothing up.
    model.setPlacement(WorkerPlacement::mac);
    // A start on this computer needs a folder. Without one the missing folder would be the
    // refusal, and the test could not tell whether the package lines still held the start up.
    model.setDirectory(kFolder);
    EXPECT_EQ(model.refusalSentence(WorkerLaunchVerb::startWorker), std::nullopt);
    model.setPlacement(WorkerPlacement::appleContainer);
    // The closing separator leaves an empty last line and the comment is indented; both are
    // dropped, so "requests" and "flask==3.0" remain and are valid.
    model.setPipText(QStringLiteral("requests\n  # pinned\r\nflask==3.0\u2028"));
    EXPECT_EQ(model.refusalSentence(WorkerLaunchVerb::startWorker), std::nullopt);
}

TEST(StartSheetLaunch, AStartOnThisComputerPassesWhatWasTypedOrSaysWhyNot)
{
    LaunchFixture f;
    StartWorkerSheetModel& model = *f.model;
    QSignalSpy finished(&model, &StartWorkerSheetModel::finished);

    // The codex CLI was not discovered on this machine's run of the start-up.
    model.setAgentID(QStringLiteral("codex"));
    model.setName(QStringLiteral("Nova"));
    model.setDirectory(kFolder);
    model.startWorker();
    // The reason is shown in the sheet, and `finished` stays silent so the sheet remains open. The
    // same model is then used for the next tries, which also shows that a failed start does not
    // use it up.
    EXPECT_EQ(model.failure(), QStringLiteral("The codex CLI isn't installed on this computer."));
    EXPECT_EQ(finished.count(), 0);

    // Computer use with the screen tool not ready: the block's sentence, nothing started.
    model.setAgentID(QStringLiteral("claude"));
    model.setComputerUse(true);
    model.startWorker();
    // The fixture's screen tool answers notInstalled, yet the sentence expected is the one for an
    // unreadable state. Nothing in this test asks for a probe, and before one the sheet has no
    // readiness to go by.
    EXPECT_EQ(model.failure(), runtime::ComputerUseBlock::peekaboo(Readiness::unreadable()).message());
    EXPECT_TRUE(f.base.sources->starts.isEmpty());

    model.setComputerUse(false);
    model.setName(QStringLiteral("  Zedaz\t"));
    model.setRole(QStringLiteral(" Reviewer "));
    model.setPrompt(QStringLiteral("  Fix the build\n"));
    model.setOpenRouterModel(QStringLiteral(" openrouter/auto "));
    model.startWorker();
    EXPECT_EQ(model.failure(), std::nullopt);
    // Only the name is trimmed. Role, prompt and model arrive with the blanks that were typed,
    // which is why the record shows two blanks on each side of "Reviewer": one from the separator
    // and one from the role. The "-" stands for no backend. The failure of the earlier try has
    // been cleared by now.
    EXPECT_EQ(f.base.sources->starts,
              QStringList{u"Zedaz |  Reviewer  | claudeCode | " + kFolder
                          + u" | - | OPENROUTER_MODEL= openrouter/auto  |   Fix the build\n"});
    EXPECT_EQ(finished.count(), 1);
    // The sheet is done: a second press, a held Return, starts nothing more.
    model.startWorker();
    model.openLiveTerminal();
    EXPECT_EQ(f.base.sources->starts.size(), 1);
    EXPECT_TRUE(f.base.terminals->opened.isEmpty());
}

// A tile of an Agent Client Protocol agent starts that agent, never another one in its
// place: Hermes Agent not installed says so and starts nothing; the DeepSeek tile names its
// harness (and its backend, which runs it through Claude Code when the harness is missing).
TEST(StartSheetLaunch, AnACPTileStartsItsOwnAgentOrSaysItIsMissing)
{
    LaunchFixture f;
    StartWorkerSheetModel& model = *f.model;
    model.setAgentID(QStringLiteral("hermes"));
    model.setName(QStringLiteral("Herm"));
    model.setDirectory(kFolder);
    model.startWorker();
    EXPECT_EQ(model.failure(), QStringLiteral("Hermes Agent isn't installed on this computer, so there's nothing to "
                                              "start. Install it (the hermes program), then reopen this sheet."));
    EXPECT_TRUE(f.base.sources->starts.isEmpty());

    model.setAgentID(QStringLiteral("deepseek"));
    model.setName(QStringLiteral("Deep"));
    model.startWorker();
    EXPECT_EQ(model.failure(), std::nullopt);
    // The record reads name, role, provider with its agent, folder, backend, variables and prompt.
    // Here the provider is "acp" with agent "dsh", the backend "deepseek" comes with the tile
    // since the test sets none, and the last two fields are empty. The role is read from the model
    // because it was never typed.
    EXPECT_EQ(f.base.sources->starts, QStringList{u"Deep | " + model.role() + u" | acp dsh | " + kFolder + u" | deepseek |  | "});
}

TEST(StartSheetLaunch, ABoxStartWaitsThenClosesOrShowsWhy)
{
    LaunchFixture f(factsOf(true, true, true, true, true));
    StartWorkerSheetModel& model = *f.model;
    QSignalSpy finished(&model, &StartWorkerSheetModel::finished);
    model.setPlacement(WorkerPlacement::docker);
    model.setName(QStringLiteral(" Box "));
    model.setPrompt(QStringLiteral(" \n "));
    model.setOpenRouterModel(QStringLiteral("x/y"));

    // Holding keeps the start unanswered, so the waiting state can be looked at: the model is
    // launching, the button is off, and a second press adds no second entry to the record.
    f.base.boxes->holding = true;
    model.startWorker();
    EXPECT_TRUE(model.launching());
    EXPECT_FALSE(model.canLaunch(WorkerLaunchVerb::startWorker));
    model.startWorker();
    ASSERT_EQ(f.base.boxes->recipeSpawns.size(), 1);
    // The checks on this entry all come before the next start adds to the list, as a growing list
    // may move what the reference points at.
    const runtime::RecipeSpawn& spawn = f.base.boxes->recipeSpawns.front();
    // The box has a name of its own, shown as typed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Abox-[0-9a-f]{5}\\z")).match(spawn.name.value_or(QString())).hasMatch())
        << spawn.name.value_or(QString()).toStdString();
    // " Box " is used twice: trimmed as the name shown, and in small letters with five hex digits
    // behind it as the box's own name, such as "box-0a1b2". A prompt of nothing but blanks is sent
    // as no prompt at all.
    EXPECT_EQ(spawn.displayName, QStringLiteral("Box"));
    EXPECT_EQ(spawn.prompt, std::nullopt);
    EXPECT_EQ(spawn.engine, sandbox::ContainerEngine::docker);
    // The OpenRouter model typed above does not travel with this box start, whereas a start on
    // this computer passes it as a variable.
    EXPECT_TRUE(spawn.spawnMetadata.isEmpty());
    EXPECT_TRUE(spawn.credentials.isEmpty());
    // The fixture leaves `starts` false, so the released start answers with a failure. No status
    // line was set for it, so the sheet falls back to its general sentence.
    f.base.boxes->holding = false;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !model.launching(); }, 60000));
    EXPECT_EQ(model.failure(), QStringLiteral("Couldn't start the worker."));
    EXPECT_EQ(finished.count(), 0);

    // A retry clears the line while it runs, then shows the runtime's reason.
    f.base.boxes->holding = true;
    // The fixture shows this line in the runtime's status just before the boxes answer, and the
    // model takes it as the reason in place of the general sentence.
    f.base.boxStatus = QStringLiteral("The image couldn't be pulled.");
    model.startWorker();
    EXPECT_EQ(model.failure(), std::nullopt);
    f.base.boxes->holding = false;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !model.launching(); }, 60000));
    EXPECT_EQ(model.failure(), QStringLiteral("The image couldn't be pulled."));

    f.base.boxes->starts = true;
    model.startWorker();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return finished.count() == 1; }, 60000));
    // Each start after a failed one was the same box's new try.
    ASSERT_EQ(f.base.boxes->recipeSpawns.size(), 3);
    for (const runtime::RecipeSpawn& again : f.base.boxes->recipeSpawns)
        EXPECT_EQ(again.name, f.base.boxes->recipeSpawns.front().name);
}

// A box whose pack image is not built: the footer names the build and the terminal command,
// "Build image" builds it once (the status line the footer's progress), then the box starts.
// A failed build says why and offers it again; one built, or with no Dockerfile, offers none.
TEST(StartSheetLaunch, ABoxsUnbuiltPackImageIsBuiltFromTheSheetThenStarts)
{
    LaunchFixture f(factsOf(true, true, true, true, true));
    StartWorkerSheetModel& model = *f.model;
    const QString image = QStringLiteral("quillmar/agent:gstack");
    f.base.boxes->images.insert(image, runtime::PackImageState::buildable);
    f.base.boxes->holdingPackBuild = true;
    // The recorded boxes build nothing, so the test supplies the status lines of a build: one when
    // it is asked for and one when it ends, worded by its outcome. The footer is expected to
    // repeat them word for word.
    f.base.boxes->whenPackBuildAsked = [&](const QString& built) {
        f.base.runtime->status().setStatusMessage(u"Setting up the " + built + u" runtime image (one-time)\u2026");
    };
    f.base.boxes->whenPackBuildEnds = [&](const QString& built, bool ok) {
        f.base.runtime->status().setStatusMessage(ok ? QString(built + u" runtime ready.")
                                                        : QString(u"Couldn't build the " + built + u" runtime: no space"));
    };
    model.chooseRecipe(QStringLiteral("software-engineering"));
    model.setAgentID(QStringLiteral("claude"));
    EXPECT_FALSE(model.offersImageBuild());
    model.setPlacement(WorkerPlacement::docker);
    // The image's state arrives some time after the placement changes, so the offer is waited for.
    // Going to this computer withdraws it at once, and coming back to the box brings it up again.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return model.offersImageBuild(); }, 10000));
    EXPECT_EQ(model.packImage(), image);
    ASSERT_TRUE(model.footerLine());
    EXPECT_EQ(model.footerLine()->text,
              u"The \u201cquillmar/agent:gstack\u201d runtime image isn't built on this computer yet. Build image builds it "
              u"once here (a few minutes, over the sandbox image), or build it in a terminal \u2014 podman build -t "
              u"quillmar/agent:gstack \u2014 then launch.");
    EXPECT_FALSE(model.footerLine()->isFailure);
    // On this computer there is no box image to build.
    model.setPlacement(WorkerPlacement::mac);
    EXPECT_FALSE(model.offersImageBuild());
    model.setPlacement(WorkerPlacement::docker);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return model.offersImageBuild(); }, 10000));

    model.buildImage();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !f.base.boxes->packBuilds.isEmpty(); }, 10000));
    EXPECT_TRUE(model.buildingImage());
    EXPECT_TRUE(model.offersImageBuild());
    EXPECT_EQ(model.footerLine()->text, u"Setting up the quillmar/agent:gstack runtime image (one-time)\u2026");
    // A second press while the build is held. The list of builds, checked once it has ended, must
    // hold this image a single time.
    model.buildImage();
    f.base.boxes->holdingPackBuild = false;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !model.buildingImage() && !model.offersImageBuild(); }, 10000));
    EXPECT_EQ(f.base.boxes->packBuilds, QStringList{image});
    EXPECT_EQ(model.packImageState(), runtime::PackImageState::built);
    EXPECT_EQ(model.footerLine()->text, u"quillmar/agent:gstack runtime ready.");
    // A finished build does not start the worker by itself; that takes a press of its own.
    EXPECT_TRUE(f.base.boxes->recipeSpawns.isEmpty());
    f.base.boxes->starts = true;
    model.startWorker();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return f.base.boxes->recipeSpawns.size() == 1; }, 10000));
    EXPECT_EQ(f.base.boxes->recipeSpawns.front().recipe.packID, QStringLiteral("quillmar.rireza"));

    for (const runtime::PackImageState state : {runtime::PackImageState::unbuildable, runtime::PackImageState::noEngine}) {
        LaunchFixture other(factsOf(true, true, true, true, true));
        other.base.boxes->images.insert(image, state);
        other.model->chooseRecipe(QStringLiteral("software-engineering"));
        other.model->setPlacement(WorkerPlacement::docker);
        // Waiting for the state to be read gives the next check its meaning: before that there
        // would be no offer either, whatever the state. Pressing build anyway must leave the list
        // of builds empty.
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return other.model->packImageState() == state; }, 10000));
        EXPECT_FALSE(other.model->offersImageBuild());
        other.model->buildImage();
        EXPECT_TRUE(other.base.boxes->packBuilds.isEmpty());
    }
    LaunchFixture failing(factsOf(true, true, true, true, true));
    failing.base.boxes->images.insert(image, runtime::PackImageState::buildable);
    failing.base.boxes->packBuildSucceeds = false;
    failing.base.boxes->whenPackBuildEnds = [&](const QString& built, bool) {
        failing.base.runtime->status().setStatusMessage(u"Couldn't build the " + built + u" runtime: no space");
    };
    failing.model->chooseRecipe(QStringLiteral("software-engineering"));
    failing.model->setPlacement(WorkerPlacement::docker);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return failing.model->offersImageBuild(); }, 10000));
    failing.model->buildImage();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !failing.model->buildingImage(); }, 10000));
    EXPECT_EQ(failing.model->failure(), u"Couldn't build the quillmar/agent:gstack runtime: no space");
    // After the failure the offer has to come back, so that the build can be tried again from the
    // same sheet.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return failing.model->offersImageBuild(); }, 10000));
}

// Closing the sheet while its box starts cancels that launch; what it ends with changes nothing.
TEST(StartSheetLaunch, ClosingWhileABoxStartsCancelsItsLaunch)
{
    LaunchFixture f(factsOf(true, true, true, true, false));
    StartWorkerSheetModel& model = *f.model;
    model.setPlacement(WorkerPlacement::appleContainer);
    f.base.boxes->holding = true;
    model.startWorker();
    ASSERT_EQ(f.base.boxes->recipeSpawns.size(), 1);
    // Taken while the start is held, so the same token can be looked at before and after the sheet
    // closes. It must be one that can be cancelled at all, or closing could not reach the launch.
    const async::CancellationToken launch = f.base.boxes->recipeSpawns.front().cancellation;
    EXPECT_TRUE(launch.canBeCancelled());
    EXPECT_FALSE(launch.isCancelled());
    model.close();
    EXPECT_TRUE(launch.isCancelled());
    // The boxes now answer the cancelled start, and with `starts` still false that answer is a
    // failure. The short wait lets it reach the model, which must not show it.
    f.base.boxes->holding = false;
    QTest::qWait(50);
    EXPECT_EQ(model.failure(), std::nullopt);
}

TEST(StartSheetLaunch, LiveTerminalsOpenOnTheFolderOrTheBoxImage)
{
    struct Case {
        const char* what;
        WorkerPlacement placement;
        const char* image;
        const char* agent;
        const char* opened;
    };
    // A blank image falls back to the agent's own, "quillmar/agent:claude", and a typed one is
    // trimmed, so " mine:2 " opens as "mine:2". No name is set in this test, so Zedaz, Nova and
    // Worker are names the sheet supplied.
    const QList<Case> cases = {
        {"blank image", WorkerPlacement::appleContainer, " \t", "claude",
         "box quillmar/agent:claude | claude | Zedaz | claude-code | -"},
        {"typed image", WorkerPlacement::appleContainer, " mine:2 ", "codex", "box mine:2 | codex | Nova | codex | -"},
        {"this computer", WorkerPlacement::mac, "", "claude",
         "folder /tmp/quillmar-sheet-folder | claude | Zedaz | claude-code | -"},
        // Hermes Agent's tile runs Hermes there, not a shell.
        {"hermes", WorkerPlacement::mac, "", "hermes", "folder /tmp/quillmar-sheet-folder | hermes | Worker | hermes | -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture f(factsOf(true, std::nullopt, true, true, false), true);
        StartWorkerSheetModel& model = *f.model;
        QSignalSpy finished(&model, &StartWorkerSheetModel::finished);
        model.setAgentID(QString::fromUtf8(c.agent));
        model.setPlacement(c.placement);
        model.setImage(QString::fromUtf8(c.image));
        // The folder is set in the box cases too. The record prints the image whenever the host
        // has one and the folder otherwise, so a box line does not tell whether a folder went
        // along.
        model.setDirectory(kFolder);
        model.openLiveTerminal();
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !f.base.terminals->opened.isEmpty(); }, 60000));
        EXPECT_EQ(f.base.terminals->opened, QStringList{QString::fromUtf8(c.opened)});
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST(StartSheetLaunch, OpenInTerminalTagsTheResolvedFolderAndRunsTheAgentThere)
{
    quillmar::tests::ScriptFolder scripts;
    quillmar::tests::EnvironmentOverride variables;
    const QString home = scripts.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // HOME and PATH are replaced before the fixture is built, so the runtime starts up with the
    // test's values.
    variables.set("HOME", home);
    // The terminal launcher records its arguments and the script it was handed.
    const QString record = scripts.filePath(QStringLiteral("launched"));
    scripts.write(QStringLiteral("bin/x-terminal-emulator"),
                  "printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\ncat \"$3\" >> '" + record.toUtf8() + "'\n");
    // The test's folder comes first so that its launcher is found before an installed one; the
    // system folders stay on the path because the script needs cat.
    variables.set("PATH", scripts.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    const QString real = scripts.filePath(QStringLiteral("work/project"));
    QDir().mkpath(real);
    const QString link = scripts.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(real, link));
    // The sheet is given the link, but flag, preferred name and script must use the real path. It
    // is taken in canonical form because the temporary folder may itself lie behind a link, and
    // after the folder is made because Qt returns an empty string for a path that does not exist.
    const QString resolved = QFileInfo(real).canonicalFilePath();

    LaunchFixture f;
    StartWorkerSheetModel& model = *f.model;
    model.setName(QStringLiteral(" Zedaz "));
    model.setDirectory(link);
    model.openInTerminal();

    // "project" is the last part of the resolved path; had the link been used as typed, the
    // sentence would say "linked".
    EXPECT_EQ(f.base.runtime->statusMessage(),
              QStringLiteral("Opened claude in Terminal \u2014 approvals from project route to your phone"));
    QFile flag(runtime::NativeStarts::tagFlagURL(resolved));
    ASSERT_TRUE(flag.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(flag.readAll()), resolved + u'\n');
    EXPECT_EQ(f.base.runtime->gateways().tagPreferredNames().value(resolved), QStringLiteral("Zedaz"));
    // The launcher runs detached: its record is complete once the script's last line is in.
    QString text;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] {
        QFile launched(record);
        text = launched.open(QIODevice::ReadOnly) ? QString::fromUtf8(launched.readAll()) : QString();
        return text.contains(u"exec ");
    }, 60000));
    EXPECT_TRUE(text.startsWith(QStringLiteral("-e\nsh\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"cd '" + resolved + u"' || exit 1\nexec claude\n")) << text.toStdString();

    // Other providers only hear why not; no launcher on the path is a failure, said as one.
    f.base.runtime->openAgentInTerminal(AgentProvider::geminiCLI, QStringLiteral("G"), real);
    EXPECT_EQ(f.base.runtime->statusMessage(),
              QStringLiteral("Gemini CLI: supervised terminal isn't wired \u2014 use \u201cStart Worker\u201d to "
                             "supervise it through its adapter."));
    // A folder that was never made is now the whole path, so no launcher can be found, the test's
    // own included.
    variables.set("PATH", scripts.filePath(QStringLiteral("nothing")));
    EXPECT_FALSE(f.base.runtime->openAgentInTerminal(AgentProvider::codexCLI, QString(), real));
    EXPECT_TRUE(f.base.runtime->statusMessage()->startsWith(
        QStringLiteral("The terminal (x-terminal-emulator) could not be started.")));

    // From the sheet, the refusal is said in it and the sheet stays open for another try.
    LaunchFixture again;
    again.model->setDirectory(real);
    again.model->openInTerminal();
    EXPECT_FALSE(again.model->isClosed());
    ASSERT_TRUE(again.model->failure().has_value());
    EXPECT_TRUE(again.model->failure()->startsWith(QStringLiteral("The terminal (x-terminal-emulator) could not be started.")))
        << again.model->failure()->toStdString();
}

TEST(StartSheetLaunch, ComputerUseProbesUntilReadyAndKeepsTheSwitchAcrossAgents)
{
    LaunchFixture f;
    StartWorkerSheetModel& model = *f.model;
    // Opening the sheet does not probe the screen tool. Support depends on the agent and is known
    // at once, while being available also needs the tool to be ready.
    EXPECT_EQ(model.screenToolReadiness(), std::nullopt);
    EXPECT_TRUE(model.computerUseSupported());
    EXPECT_FALSE(model.computerUseAvailable());
    model.computerUseShown();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return model.screenToolReadiness().has_value(); }, 60000));
    EXPECT_EQ(model.screenToolReadiness(), Readiness::notInstalled());

    f.base.screenTool->readiness = Readiness::ready();
    model.checkScreenToolAgain();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return model.computerUseAvailable(); }, 60000));
    // Known ready: the section coming back does not probe again.
    const int probes = f.base.screenTool->probes;
    model.computerUseShown();
    // Gives a probe started by mistake the time to be counted before the numbers are compared.
    QTest::qWait(20);
    EXPECT_EQ(f.base.screenTool->probes, probes);

    model.setComputerUse(true);
    model.setAgentID(QStringLiteral("opencode"));
    EXPECT_FALSE(model.computerUseSupported());
    EXPECT_FALSE(model.computerUseAvailable());
    // The switch stays on though this agent cannot use it, so the choice is still there when a
    // supporting agent is picked again.
    EXPECT_TRUE(model.computerUse());
}

TEST(StartSheetLaunch, PiWithAnOpenRouterKeyListsRoutersThenTextModelsByPrice)
{
    const auto model = [](QString id, ModelCategory category, std::optional<double> percentile) {
        ModelInfo info;
        info.id = id;
        info.name = id.toUpper();
        info.category = category;
        info.pricePercentile = percentile;
        return info;
    };
    const QList<ModelInfo> catalog = {
        model(QStringLiteral("text-a"), ModelCategory::text, std::nullopt),
        model(QStringLiteral("router-b"), ModelCategory::router, 0.5),
        model(QStringLiteral("image-c"), ModelCategory::image, 0.0),
        model(QStringLiteral("text-d"), ModelCategory::text, 0.1),
        model(QStringLiteral("embed-e"), ModelCategory::embedding, 0.0),
        model(QStringLiteral("router-f"), ModelCategory::router, 0.3),
    };
    QStringList order;
    for (const ModelInfo& info : StartWorkerSheetModel::routable(catalog))
        order.append(info.id);
    // Routers come before text models, each group from cheap to dear: 0.3 before 0.5, then 0.1. A
    // model without a price goes last in its group. Image and embedding models are left out even
    // at 0.0, the lowest price in the list.
    EXPECT_EQ(order, (QStringList{QStringLiteral("router-f"), QStringLiteral("router-b"), QStringLiteral("text-d"),
                                  QStringLiteral("text-a")}));

    {
        // No key: no section and no load.
        LaunchFixture f;
        f.model->setAgentID(QStringLiteral("pi"));
        EXPECT_FALSE(f.model->showsModelSection());
        QTest::qWait(20);
        EXPECT_EQ(f.base.catalog->modelLoads, 0);
    }
    LaunchFixture f({}, false, {{QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-or-1")}});
    // Set before the agent is chosen, because choosing pi with a key present is what loads the
    // models.
    f.base.catalog->models = catalog;
    EXPECT_TRUE(f.model->catalogModels().isEmpty());
    f.model->setAgentID(QStringLiteral("pi"));
    EXPECT_TRUE(f.model->showsModelSection());
    // The size is that of the whole list, six models, so the model keeps what was loaded; leaving
    // out and sorting is done by routable().
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return f.model->catalogModels().size() == catalog.size(); }, 60000));
    // Loaded once per opening.
    f.model->setAgentID(QStringLiteral("claude"));
    f.model->setAgentID(QStringLiteral("pi"));
    QTest::qWait(20);
    EXPECT_EQ(f.base.catalog->modelLoads, 1);
    EXPECT_FALSE(f.model->computerUse());
}

} // namespace
} // namespace quillmar::workerviews::tests
