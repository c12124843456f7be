// The native starts through a started runtime: real agent programs against the scripted
// model server in git work trees of the test's own, the capability environment over a
// recording gateway, the expiry of pending spawns on the manual clock, and the tag flags.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"

#include "QuillmarCore/Bots/BotSoul.h"

#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using quillmar::testing::AgentProgram;

// --- Claude Code in a folder

class ClaudeInFolderTest : public ScriptedClaudeTest<NativeStartsTest> {};

// The folder is given as a link, which separates two uses of it: the status line speaks of "link",
// the last part of the path as given, while the tag flag and the tag map use the resolved target.
// The blank name and role must fall back to "Zedaz" and "Engineer".
TEST_F(ClaudeInFolderTest, aFolderStartAnswersItsPromptAndTagsTheLinksTarget)
{
    // Added before the start because the first prompt travels with it. The rule is keyed by "Say
    // hello", while the call passes the prompt with spaces and a line feed around it.
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello from the scripted model.")));
    const QString tree = gitWorkTree();
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(tree, link));
    ASSERT_TRUE(startHub());

    runWithin(starts().startWorkerInFolder(QStringLiteral("  "), QStringLiteral(" \n"), AgentProvider::claudeCode, link,
                                           std::nullopt, {}, std::nullopt, QStringLiteral("  Say hello\n")),
              kStartLimit);

    const std::optional<Worker> worker = listedWorker(QStringLiteral("Zedaz"));
    ASSERT_TRUE(worker) << statusLine().value_or(QString()).toStdString();
    EXPECT_EQ(worker->role, QStringLiteral("Engineer"));
    EXPECT_EQ(statusLine(), QStringLiteral("Claude Code worker started in link"));
    // The kinds are read after the turn has ended, as the agent works in a process of its own and
    // its events arrive after the start has returned.
    ASSERT_TRUE(turnEnded(worker->id)) << storedKinds(worker->id).join(u' ').toStdString();
    // The task is stored ahead of what the agent reports, so the prompt opens the worker's part of
    // the event chain.
    EXPECT_EQ(storedKinds(worker->id).first(), QStringLiteral("startedTask"));
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello from the scripted model.")));

    // The process: a spawned session with the home's git identity, and no capability route
    // while the gateway has no endpoint.
    const QList<qint64> processes = processesIn(tree, "RIREZA_SPAWNED_SESSION=1");
    ASSERT_FALSE(processes.isEmpty());
    const QList<QByteArray> environment = environmentOf(processes.first());
    EXPECT_TRUE(environment.contains("GIT_AUTHOR_NAME=Test Person"));
    EXPECT_TRUE(environment.contains("GIT_COMMITTER_EMAIL=person@example.invalid"));
    // Looks for the variable by name with any value: a variable set to an empty text would be
    // wrong here too, not just a wrong address.
    EXPECT_FALSE(holdsVariable(environment, "QUILLMAR_CAPABILITY_URL"));
    EXPECT_FALSE(holdsVariable(environment, "QUILLMAR_INGEST_TOKEN"));

    // The flag and the tag map name the link's target.
    const QString target = QFileInfo(tree).canonicalFilePath();
    // The flag's content is the target's path and one line feed, and its file name is derived from
    // the same path. A reader that resolved the link therefore finds both in agreement.
    EXPECT_EQ(quillmar::tests::readFile(NativeStarts::tagFlagURL(target)), (target + u'\n').toUtf8());
    EXPECT_FALSE(QFileInfo::exists(NativeStarts::tagFlagURL(link)));
    // Compared as a whole map, so a second entry under the link's own path would fail the test.
    EXPECT_EQ(hub->gateways().tagLaunchedWorkers(), (GatewayService::WorkersByFolder{{target, worker->id}}));
}

TEST_F(ClaudeInFolderTest, aWorkerGetsATokenOfItsOwnWhichGoesWithTheWorker)
{
    // The path "/ingest" is there to be dropped: the worker must get the same port, 48123, with
    // the path of the capability route.
    gateways->endpoint = QStringLiteral("http://127.0.0.1:48123/ingest");
    gateways->token = QStringLiteral("worker-token-1");
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());

    const std::optional<WorkerID> id =
        runWithin(starts().startClaudeCode(QStringLiteral("Scribe"), QStringLiteral("Writer"), tree, std::nullopt, {},
                                           std::nullopt, std::nullopt),
                  kStartLimit);
    ASSERT_TRUE(id) << statusLine().value_or(QString()).toStdString();
    // The start may return before the process shows up in the list, so the test waits for it
    // before it reads the environment of the first one.
    ASSERT_TRUE(waitUntil([&] { return !processesIn(tree, "RIREZA_SPAWNED_SESSION=1").isEmpty(); }, 30000));
    const QList<QByteArray> environment = environmentOf(processesIn(tree, "RIREZA_SPAWNED_SESSION=1").first());
    EXPECT_TRUE(environment.contains("QUILLMAR_CAPABILITY_URL=http://127.0.0.1:48123/v1/host/capability"));
    EXPECT_TRUE(environment.contains("QUILLMAR_INGEST_TOKEN=worker-token-1"));
    // The filter catches minting and releasing alike. One entry means that the token was minted
    // once and has not been given back while the worker runs.
    EXPECT_EQ(calls->filter(QStringLiteral("Token")), QStringList{QStringLiteral("mintCapabilityToken Scribe")});

    // Emptied so that the release found below must come from the removal.
    calls->clear();
    runWithin(hub->stopAndRemoveWorker(*id), std::chrono::seconds(30));
    EXPECT_TRUE(calls->contains(QStringLiteral("releaseIngestToken Scribe")));
    // The tag entry has to go with the worker, or the folder would stay assigned to a worker that
    // is no longer there.
    EXPECT_TRUE(hub->gateways().tagLaunchedWorkers().isEmpty());
}

// --- The ACP harness

class ACPHarnessTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    // The model server must be running before a test builds an agent run from it, as the run's
    // settings lead the agent to this server.
    void SetUp() override { server.start(); }

    // Hermes standing in as claude-agent-acp under its name, and the solution "sol-1" whose bot
    // Ledger helps with `helpsWith`.
    void useHermesForLedger(const QString& helpsWith)
    {
        hermesRun.emplace(AgentProgram::claudeAgentAcp, server);
        useAgentRun(*hermesRun, AgentProgram::claudeAgentAcp);
        // The script answers the version question itself and otherwise replaces its shell with
        // claude-agent-acp. Because of exec the process keeps the environment it was started with,
        // so HERMES_HOME can be read from it. The arguments are not passed on.
        scripts.write(QStringLiteral("path/hermes"),
                      "case \"$1\" in --version) echo 1.2.0; exit 0;; esac\nexec claude-agent-acp\n");
        Solution solution;
        solution.id = QStringLiteral("sol-1");
        solution.name = QStringLiteral("Ledger");
        solution.tagline = QStringLiteral("Keeps the books");
        Solution::BotProfile bot;
        // This text reaches the profile by way of the soul: with "bookkeeping" the recorded call
        // reads "soul Ledger | bookkeeping".
        bot.helpsWith = helpsWith;
        solution.bot = bot;
        mirrors->mirror->solutions = {solution};
    }

    quillmar::testing::ScriptedModelServer server;
    // Held as a member because the agent uses the run for the length of the test, and declared
    // after the server so that it is destroyed before the server it refers to.
    std::optional<quillmar::testing::AgentRun> hermesRun;
};

TEST_F(ACPHarnessTest, anInstalledPresetRunsARealTextTurn)
{
    const quillmar::testing::AgentRun run(AgentProgram::claudeAgentAcp, server);
    useAgentRun(run, AgentProgram::claudeAgentAcp);
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello over ACP.")));
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    RuntimeLogCapture log;

    // The runtime is given in mixed case and the log line below names the preset in lower case, so
    // the lookup does not depend on the spelling of the request.
    const std::optional<WorkerID> id =
        runWithin(starts().startACPHarness(QStringLiteral("Ada"), QStringLiteral("Engineer"), tree, std::nullopt,
                                           QStringLiteral("Claude-Agent-ACP"), std::nullopt, {}, std::nullopt),
                  kStartLimit);
    ASSERT_TRUE(id) << statusLine().value_or(QString()).toStdString();
    EXPECT_EQ(listedWorker(QStringLiteral("Ada"))->provider, AgentProvider::acp);
    // One line, not merely some: a second one would mean that the harness was started twice.
    EXPECT_TRUE(log.lines.filter(QStringLiteral("spawn: starting claude-agent-acp worker Ada with ")).size() == 1)
        << log.lines.join(u'\n').toStdString();
    // The turn begins with this send through the attached adapter. The rule for "Say hello" was
    // added before the start, so the server is ready for it.
    runWithin(attached(*id)->send(QStringLiteral("Say hello")), std::chrono::seconds(30));
    ASSERT_TRUE(turnEnded(*id)) << storedKinds(*id).join(u' ').toStdString();
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello over ACP.")));
}

TEST_F(ACPHarnessTest, aMissingHarnessWithItsBackendRunsThroughClaudeCode)
{
    // Only claude is made available here. The harness dsh is missing, which is the condition for
    // the fallback.
    const quillmar::testing::AgentRun run(AgentProgram::claude, server);
    useAgentRun(run, AgentProgram::claude);
    // Only the DeepSeek route reaches the scripted server.
    variables.set("ANTHROPIC_BASE_URL", std::nullopt);
    variables.set("ANTHROPIC_API_KEY", std::nullopt);
    // The endpoint is read from the settings, so storing the scripted server's address under the
    // DeepSeek key is enough to lead that route to it.
    defaults->setString(sandbox::SandboxCredentials::EndpointURLs::deepseekKey, server.url().toString());
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello through DeepSeek.")));
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    RuntimeLogCapture log;

    const std::optional<WorkerID> id = runWithin(
        starts().startACPHarness(QStringLiteral("Deep"), QStringLiteral("Engineer"), tree, std::nullopt,
                                 QStringLiteral("dsh"), QStringLiteral("deepseek"),
                                 {{QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("dummy")}}, std::nullopt),
        kStartLimit);
    ASSERT_TRUE(id);
    // The worker is listed as what really runs, Claude Code, and not as the harness that was asked
    // for.
    EXPECT_EQ(listedWorker(QStringLiteral("Deep"))->provider, AgentProvider::claudeCode);
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("info own-harness fallback: dsh missing; using claude-code with backend deepseek")));
    // The status line of the fallback was replaced by the attach step's; the log keeps it.
    runWithin(attached(*id)->send(QStringLiteral("Say hello")), std::chrono::seconds(30));
    ASSERT_TRUE(turnEnded(*id)) << storedKinds(*id).join(u' ').toStdString();
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello through DeepSeek.")));
    // The reply alone would not show which route was taken. The model name in the body of the last
    // request does.
    EXPECT_TRUE(server.requests().last().body.contains("deepseek-flash"));
    // The fallback goes through the Claude Code start, so its folder gets the same tag flag as a
    // direct start.
    EXPECT_TRUE(QFileInfo::exists(NativeStarts::tagFlagURL(QFileInfo(tree).canonicalFilePath())));
}

TEST_F(ACPHarnessTest, theFallbackSentenceIsShownBeforeTheClaudeStart)
{
    // No claude on the path: the fallback's own sentence is followed by the launch's failure.
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    QStringList lines;
    // Connected after the runtime has started and before the harness start, so the first line
    // collected belongs to this request. Reading the status afterwards would show just the last
    // line, which is the failure of the launch.
    QObject::connect(&hub->status(), &StatusService::statusMessageChanged, &hub->status(),
                     [&] { lines.append(hub->status().statusMessage().value_or(QString())); });

    // "DSH" in capitals must select the same harness as "dsh", and the credentials stay empty
    // because the sentence is due before the launch needs them.
    const std::optional<WorkerID> id =
        runWithin(starts().startACPHarness(QStringLiteral("Deep"), QString(), tree, std::nullopt, QStringLiteral("DSH"),
                                           QStringLiteral("deepseek"), {}, std::nullopt),
                  kStartLimit);
    EXPECT_FALSE(id);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("DeepSeek's own harness (dsh) isn't installed on this computer \u2014 running "
                                            "DeepSeek through Claude Code instead."));
}

TEST_F(ACPHarnessTest, aMissingHarnessWithoutItsBackendIsRefused)
{
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    struct Case {
        QString runtime;
        std::optional<QString> backend;
        QString status;
    };
    // The fallback needs the harness's own backend, so dsh with "openrouter" is refused although a
    // backend is named. A missing backend and a null text are treated alike, and the sentence
    // names the harness in lower case even for "Kimi".
    const QList<Case> cases{
        {QStringLiteral("dsh"), QStringLiteral("openrouter"),
         QStringLiteral("dsh isn't installed on this computer, so this worker can't start here.")},
        {QStringLiteral("Kimi"), std::nullopt,
         QStringLiteral("kimi isn't installed on this computer, so this worker can't start here.")},
        {QStringLiteral("kimi"), QString(), QStringLiteral("kimi isn't installed on this computer, so this worker can't start here.")},
    };
    for (const Case& c : cases) {
        const std::optional<WorkerID> id =
            runWithin(starts().startACPHarness(QStringLiteral("Ada"), QString(), tree, std::nullopt, c.runtime, c.backend,
                                               {}, std::nullopt),
                      kStartLimit);
        EXPECT_FALSE(id) << c.runtime.toStdString();
        EXPECT_EQ(statusLine(), c.status);
    }
    // The refusal comes before a worker is registered or an adapter attached, so after three
    // attempts there is nothing to take away.
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());
    EXPECT_TRUE(hub->directory().workers().isEmpty());
}

TEST_F(ACPHarnessTest, noPresetInstalledUsesTheAgentKeyOfTheRequest)
{
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    struct Case {
        std::optional<QString> runtime;
        QString agent;
    };
    // Without a runtime the agent key is "acp". An unknown runtime becomes its own key in lower
    // case: "Other-Agent" is looked up as "other-agent".
    const QList<Case> cases{{std::nullopt, QStringLiteral("acp")},
                            {QStringLiteral("Other-Agent"), QStringLiteral("other-agent")}};
    for (const Case& c : cases) {
        // A capture for each case, so the count of 1 covers this start and the line of the first
        // case can't satisfy the second.
        RuntimeLogCapture log;
        const std::optional<WorkerID> id =
            runWithin(starts().startACPHarness(QStringLiteral("Ada"), QString(), tree, std::nullopt, c.runtime,
                                               std::nullopt, {}, std::nullopt),
                      kStartLimit);
        EXPECT_FALSE(id);
        EXPECT_EQ(log.lines.filter(u"spawn: starting " + c.agent + u" worker Ada").size(), 1)
            << log.lines.join(u'\n').toStdString();
        // Only the front is compared, as the rest tells why the launch failed and depends on the
        // agent key.
        EXPECT_TRUE(statusLine().value_or(QString()).startsWith(QStringLiteral("Couldn't start ACP Agent worker: ")))
            << statusLine().value_or(QString()).toStdString();
    }
}

TEST_F(ACPHarnessTest, aHermesWorkerForASolutionGetsItsProfileFolder)
{
    // Both the program on the path and the solution in the mirror are prepared before the runtime
    // starts.
    useHermesForLedger(QStringLiteral("bookkeeping"));
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());

    // Spaces are no solution: no profile.
    std::optional<WorkerID> id = runWithin(
        starts().startACPHarness(QStringLiteral("Herm"), QString(), tree, StringMap{{QStringLiteral("solutionID"), QStringLiteral("  ")}},
                                 QStringLiteral("hermes"), std::nullopt, {}, std::nullopt),
        kStartLimit);
    ASSERT_TRUE(id) << statusLine().value_or(QString()).toStdString();
    EXPECT_TRUE(calls->filter(QStringLiteral("soul")).isEmpty());
    EXPECT_TRUE(calls->filter(QStringLiteral("prepareProfile")).isEmpty());
    // The next start uses the same name. The first worker is removed so that the checks after it
    // concern one worker called Herm.
    runWithin(hub->stopAndRemoveWorker(*id), std::chrono::seconds(30));

    // A work tree of its own keeps the process search at the end from finding a process of the
    // first start.
    const QString second = gitWorkTree(QStringLiteral("second"));
    id = runWithin(starts().startACPHarness(QStringLiteral("Herm"), QString(), second,
                                            StringMap{{QStringLiteral("solutionID"), QStringLiteral("sol-1")}},
                                            QStringLiteral("hermes"), std::nullopt, {}, std::nullopt),
                   kStartLimit);
    ASSERT_TRUE(id);
    // The two records show the flow: the solution's name and help text make the soul, and the
    // resulting "You are Ledger." is handed to the profile together with the solution's id.
    EXPECT_EQ(calls->filter(QStringLiteral("soul")), QStringList{QStringLiteral("soul Ledger | bookkeeping")});
    EXPECT_EQ(calls->filter(QStringLiteral("prepareProfile")),
              QStringList{QStringLiteral("prepareProfile sol-1 | You are Ledger. | -")});
    // The profile folder is named after the solution's id, sol-1, and is handed to the agent
    // through its environment. It also serves as the mark by which the process is found, so the
    // check fails if the variable is absent.
    const QByteArray expected = "HERMES_HOME=" + (hermes->profiles + u"/sol-1").toUtf8();
    EXPECT_TRUE(waitUntil([&] { return !processesIn(second, expected).isEmpty(); }, 30000));
}

// The Hermes tile's start: Hermes Agent where its program is found, as the start-up finds
// it; where it is not, nothing starts, not even the ACP agent that is installed.
TEST_F(ACPHarnessTest, theHermesStartRunsHermesOrNothing)
{
    using namespace Qt::StringLiterals;
    const quillmar::testing::AgentRun run(AgentProgram::claudeAgentAcp, server);
    useAgentRun(run, AgentProgram::claudeAgentAcp);
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    // The same request is made twice, once without and once with the program on the path, so the
    // difference in outcome comes from the program alone.
    const auto startHermes = [&] {
        runWithin(starts().startWorkerInFolder(u"Herm"_s, QString(), AgentProvider::acp, tree, std::nullopt, {},
                                               u"hermes"_s, std::nullopt),
                  kStartLimit);
    };
    // Makes sure that the machine running the test has no hermes that could be found. With one
    // installed, the refusal below would fail for a reason outside the code.
    EXPECT_EQ(runWithin(discoverAgentProgram(StartupAgent::hermes), kStartLimit), std::nullopt);
    startHermes();
    EXPECT_TRUE(hub->directory().workers().isEmpty());
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());
    EXPECT_EQ(statusLine(), u"hermes isn't installed on this computer, so this worker can't start here."_s);

    // A stand-in hermes that notes how it was started, then speaks as the installed agent.
    const QString noted = scripts.filePath(u"hermes-started"_s);
    // The version question is answered before the arguments are noted, so a discovery that asks
    // for the version leaves no trace in the file and what it holds comes from real starts.
    scripts.write(u"path/hermes"_s, "case \"$1\" in --version) echo 1.2.0; exit 0;; esac\necho \"$@\" >> '"
                                        + noted.toUtf8() + "'\nexec claude-agent-acp\n");
    const std::optional<adapters::DiscoveredAgent> found =
        runWithin(discoverAgentProgram(StartupAgent::hermes), kStartLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executablePath, scripts.filePath(u"path/hermes"_s));
    RuntimeLogCapture log;
    // The runtime was started before the script existed. That it is found now shows that the
    // program is looked for at each start and not remembered from the start-up.
    startHermes();
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    EXPECT_EQ(log.lines.filter(u"spawn: starting hermes worker Herm"_s).size(), 1) << log.lines.join(u'\n').toStdString();
    // The file is written by the started process, so it may appear after the start has returned.
    // Its size is 0 while it does not exist.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(noted).size() > 0; }, 30000));
    QFile started(noted);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // One line with one word: the program was started once, with "acp" as its single argument.
    EXPECT_EQ(started.readAll(), "acp\n");
}

// The program's own Hermes profiles in place of the recording ones.
class OwnHermesProfilesTest : public ACPHarnessTest {
protected:
    OwnHermesProfilesTest()
    {
        // The capture copies the earlier function before the member is overwritten, so the new one
        // can call it. It must run first: anything it sets would otherwise replace the null put
        // here, and the runtime would not fall back to its own profiles.
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.hermesHome = nullptr;
        };
    }
};

TEST_F(OwnHermesProfilesTest, aHermesWorkerForASolutionStartsWithItsWrittenProfile)
{
    useHermesForLedger(QStringLiteral("Keeps the books of the shop."));
    // The local model server Hermes would be pointed at; nothing listens there.
    variables.set("QUILLMAR_LOCAL_MODEL_URL", QStringLiteral("http://127.0.0.1:9/v1"));
    const QString tree = gitWorkTree();
    // Opened before the runtime starts, because the last check also covers what the start-up logs
    // about hermes.
    RuntimeLogCapture log;
    ASSERT_TRUE(startHub());

    const std::optional<WorkerID> id = runWithin(
        starts().startACPHarness(QStringLiteral("Herm"), QString(), tree,
                                 StringMap{{QStringLiteral("solutionID"), QStringLiteral("sol-1")}},
                                 QStringLiteral("hermes"), std::nullopt, {}, std::nullopt),
        kStartLimit);
    ASSERT_TRUE(id) << statusLine().value_or(QString()).toStdString();
    const QString profile = folder.filePath(QStringLiteral("home/.hermes/profiles/sol-1"));
    QFile soul(profile + u"/SOUL.md");
    ASSERT_TRUE(soul.open(QIODevice::ReadOnly));
    // The file must be the rendered soul with one line feed added. The expected text is made by
    // the same renderer, so this checks what is handed in and written, not the wording.
    EXPECT_EQ(QString::fromUtf8(soul.readAll()),
              *bots::BotSoul::render(QStringLiteral("Ledger"), QStringLiteral("Keeps the books of the shop."), {})
                  + u'\n');
    QFile config(profile + u"/config.yaml");
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    // The configuration is compared byte for byte: the address from the variable set above has to
    // arrive as the base_url of a custom provider.
    EXPECT_EQ(config.readAll(), QByteArray("model:\n  provider: \"custom\"\n  base_url: \"http://127.0.0.1:9/v1\"\n"));
    // The profile that was written has to be the one the agent uses, so the variable is compared
    // with the same folder that the two files were read from.
    EXPECT_TRUE(waitUntil([&] { return !processesIn(tree, "HERMES_HOME=" + profile.toUtf8()).isEmpty(); }, 30000));
    EXPECT_TRUE(log.lines.filter(QStringLiteral("not present yet")).filter(QStringLiteral("hermes")).isEmpty())
        << log.lines.join(u'\n').toStdString();
}

// --- Provider rows, folder starts

class ProviderRowsTest : public ::testing::Test, protected NativeStartsFixture {};

TEST_F(ProviderRowsTest, providersWithoutANativeStartStartNothing)
{
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    // A known text is set first, so the check after the loop can tell that these calls left the
    // status line alone.
    hub->status().setStatusMessage(QStringLiteral("before"));
    for (const AgentProvider provider :
         {AgentProvider::aider, AgentProvider::localLLM, AgentProvider::external, AgentProvider::deterministic}) {
        // A valid catalog entry with just the provider exchanged. The refusal must then follow
        // from the provider and can't come from an incomplete option.
        AgentOption option = *AgentCatalog::option(u"claude");
        option.provider = provider;
        const std::optional<WorkerID> id = runWithin(
            starts().startNativeAdapter(option, QStringLiteral("Any"), QString(), tree, {}, WorkerID::random()));
        EXPECT_FALSE(id) << rawValue(provider).toStdString();
    }
    EXPECT_EQ(statusLine(), QStringLiteral("before"));
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());

    // A folder start of such a provider says so.
    struct Case {
        AgentProvider provider;
        QString status;
    };
    // The sentence uses the provider's display name, which may differ from its identifier:
    // deterministic is shown as "Pipeline". The silent refusal above belongs to the native start,
    // this spoken one to the folder start.
    for (const Case& c : {Case{AgentProvider::aider, QStringLiteral("Aider can't be started from here.")},
                          Case{AgentProvider::deterministic, QStringLiteral("Pipeline can't be started from here.")}}) {
        runWithin(starts().startWorkerInFolder(QString(), QString(), c.provider, tree, std::nullopt, {}, std::nullopt,
                                               QStringLiteral("hello")));
        EXPECT_EQ(statusLine(), c.status);
    }
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());
}

// Codex, OpenCode and pi, each through its catalog option: one scripted turn, the backend
// the launch records, and none of the caller's entries where the provider takes none.
class RealProviderTest : public ::testing::TestWithParam<AgentProgram>, protected NativeStartsFixture {
protected:
    void SetUp() override { server.start(); }

    // Each program of the parameter list gets a server of its own, as the fixture is built anew
    // for each of them, so rules and requests don't mix.
    quillmar::testing::ScriptedModelServer server;
};

TEST_P(RealProviderTest, aCatalogOptionStartsItsAgentForOneTurn)
{
    const AgentProgram program = GetParam();
    const quillmar::testing::AgentRun run(program, server);
    useAgentRun(run, program);
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello from the scripted model.")));
    const QString tree = gitWorkTree();
    // Stays without a value for codex and pi, which means that their workers must carry no backend
    // entry at all.
    std::optional<QString> backend;
    QString optionID;
    switch (program) {
    case AgentProgram::codex:
        optionID = QStringLiteral("codex");
        break;
    case AgentProgram::openCode: {
        optionID = QStringLiteral("opencode");
        // The folder's own configuration names the scripted provider.
        const QString configHome = run.environment().value(QStringLiteral("XDG_CONFIG_HOME"),
                                                           run.environment().value(QStringLiteral("HOME")) + u"/.config");
        quillmar::tests::writeFile(tree + u"/opencode.json",
                                   quillmar::tests::readFile(configHome + u"/opencode/opencode.json"));
        // The launch records the provider's name and its address, so with the copied configuration
        // the expected text is "scripted @ " followed by the server's address and "/v1".
        backend = u"scripted @ " + server.url().toString() + u"/v1";
        break;
    }
    // Stands for pi. A program added to the suite below without a case here would be started as
    // pi.
    default:
        optionID = QStringLiteral("pi");
        break;
    }
    ASSERT_TRUE(startHub());
    const AgentOption option = *AgentCatalog::option(optionID);
    // The caller chooses the id in advance. The start has to return this same id, since the caller
    // may already have used it elsewhere.
    const WorkerID given = WorkerID::random();

    const std::optional<WorkerID> id = runWithin(
        starts().startNativeAdapter(option, QStringLiteral("Runner"), QStringLiteral("Engineer"), tree,
                                    {{QStringLiteral("QM_CALLER_ENTRY"), QStringLiteral("1")}}, given),
        kStartLimit);
    ASSERT_EQ(id, given) << statusLine().value_or(QString()).toStdString();
    const std::optional<Worker> worker = listedWorker(QStringLiteral("Runner"));
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->provider, option.provider);
    const StringMap metadata = worker->metadata.value_or(StringMap{});
    // Searched with constFind and not value(), because a missing entry and an entry with an empty
    // text would look the same otherwise.
    const auto recorded = metadata.constFind(QStringLiteral("backend"));
    EXPECT_EQ(recorded == metadata.cend() ? std::nullopt : std::optional(*recorded), backend);

    runWithin(attached(*id)->send(QStringLiteral("Say hello")), std::chrono::seconds(30));
    ASSERT_TRUE(turnEnded(*id)) << storedKinds(*id).join(u' ').toStdString();
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello from the scripted model.")));
    // The caller's entries reach none of them: codex and opencode take none, pi only its
    // credentials.
    EXPECT_TRUE(quillmar::tests::processesMarkedWith("QM_CALLER_ENTRY=1").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Agents, RealProviderTest,
                         ::testing::Values(AgentProgram::codex, AgentProgram::openCode, AgentProgram::pi),
                         [](const ::testing::TestParamInfo<AgentProgram>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // among the three and made of characters that GoogleTest accepts
                             // there.
                             return quillmar::testing::agentProgramName(info.param).toStdString();
                         });

TEST(NativeStartNames, defaultWorkerNamesByProvider)
{
    // A missing name marks a provider for which there is no default, such as aider and external.
    // The same table explains the names in the other tests: a blank name gives "Zedaz" for Claude
    // Code and "Pi" for pi.
    const QList<std::pair<AgentProvider, std::optional<QString>>> cases{
        {AgentProvider::claudeCode, QStringLiteral("Zedaz")}, {AgentProvider::codexCLI, QStringLiteral("Nova")},
        {AgentProvider::acp, QStringLiteral("Ada")},          {AgentProvider::openCode, QStringLiteral("Sage")},
        {AgentProvider::geminiCLI, QStringLiteral("Iris")},   {AgentProvider::grok, QStringLiteral("Rex")},
        {AgentProvider::pi, QStringLiteral("Pi")},            {AgentProvider::aider, std::nullopt},
        {AgentProvider::external, std::nullopt},
    };
    for (const auto& [provider, name] : cases)
        EXPECT_EQ(NativeStarts::defaultWorkerName(provider), name) << rawValue(provider).toStdString();
}

TEST_F(ProviderRowsTest, aFirstPromptThatCannotBeSentWithdrawsItsExpectedTurn)
{
    // A pi that answers its version and is gone when the prompt is to run.
    const QString pi = scripts.write(QStringLiteral("path/pi"), "echo 0.9.0\n");
    // The earlier adjustment is copied and called first, then the folder preparation is replaced
    // by one that removes the script. The program is therefore found by the search and missing by
    // the time the prompt needs it.
    adjustEnvironment = [inner = adjustEnvironment, pi](Environment& environment) {
        inner(environment);
        environment.workerFolderPrep = RecordingFolderPrep::removing(pi);
    };
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    // The expected turns are counted in this store. Without it the check for 0 could not be made.
    ASSERT_TRUE(hub->stores().sessions());
    RuntimeLogCapture log;

    runWithin(starts().startWorkerInFolder(QString(), QStringLiteral(" Tester "), AgentProvider::pi, tree,
                                           QStringLiteral("openrouter"), {}, std::nullopt, QStringLiteral("Run it")),
              kStartLimit);

    const std::optional<Worker> worker = listedWorker(QStringLiteral("Pi"));
    ASSERT_TRUE(worker) << statusLine().value_or(QString()).toStdString();
    EXPECT_EQ(worker->role, QStringLiteral("Tester"));
    EXPECT_EQ(worker->metadata.value_or(StringMap{}).value(QStringLiteral("backend")), QStringLiteral("openrouter"));
    // The turn is announced before the prompt is sent. If the failed sending did not take it back,
    // the count would stay at 1 for a turn that can't come.
    EXPECT_EQ(hub->stores().sessions()->expectedTurnCount(worker->id), 0);
    // One warning with the worker's id, up to the colon. The cause behind it is left open, as it
    // comes from the system.
    EXPECT_EQ(log.lines.filter(u"warning spawn: the first prompt to worker " + worker->id.description()
                               + u" could not be sent: ")
                  .size(),
              1)
        << log.lines.join(u'\n').toStdString();
    // A prompt that could not be sent does not undo the start: the worker stays attached and can
    // be given another one.
    EXPECT_TRUE(hub->fleet().adapters().contains(worker->id));
}

// --- Capability environment

class CapabilityEnvironmentTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    // The runtime is composed but not started, which is enough for asking it for the environment.
    void SetUp() override { hub = composeStartup(); }
};

TEST_F(CapabilityEnvironmentTest, theRouteIsOnLoopbackAtTheGatewaysPortWithTheWorkersOwnToken)
{
    struct Case {
        std::optional<QString> endpoint;
        std::optional<QString> token;
        AgentEnvironment expected;
        QStringList calls;
    };
    const QString url = QStringLiteral("QUILLMAR_CAPABILITY_URL");
    const QString token = QStringLiteral("QUILLMAR_INGEST_TOKEN");
    const QStringList minted{QStringLiteral("mintCapabilityToken Scribe")};
    const QList<Case> cases{
        {QStringLiteral("http://127.0.0.1:41234/"), QStringLiteral("tok"),
         {{url, QStringLiteral("http://127.0.0.1:41234/v1/host/capability")}, {token, QStringLiteral("tok")}}, minted},
        {QStringLiteral("http://ingest.example:9000/x"), QStringLiteral("tok"),
         {{url, QStringLiteral("http://127.0.0.1:9000/v1/host/capability")}, {token, QStringLiteral("tok")}}, minted},
        {QStringLiteral("http://127.0.0.1/"), QStringLiteral("tok"), {}, {}},
        {QStringLiteral("not a url at all ::"), QStringLiteral("tok"), {}, {}},
        {std::nullopt, QStringLiteral("tok"), {}, {}},
        {QStringLiteral("http://127.0.0.1:41234/"), std::nullopt, {}, minted},
        {QStringLiteral("http://127.0.0.1:41234/"), QString(), {}, minted},
    };
    for (const Case& c : cases) {
        gateways->endpoint = c.endpoint;
        gateways->token = c.token;
        // Emptied for each case, so the calls can be compared exactly. They show the order: a
        // usable port is looked for first, and without one no token is minted that would then
        // belong to nobody.
        calls->clear();
        EXPECT_EQ(starts().hostCapabilityEnvironment(QStringLiteral("Scribe")), c.expected)
            << c.endpoint.value_or(QStringLiteral("none")).toStdString();
        EXPECT_EQ(*calls, c.calls);
    }
}

TEST_F(CapabilityEnvironmentTest, aMissingTokenIsLoggedOnceAndNothingSecretIsLogged)
{
    RuntimeLogCapture log;
    gateways->endpoint = QStringLiteral("http://127.0.0.1:41234/");
    EXPECT_TRUE(starts().hostCapabilityEnvironment(QStringLiteral("A")).isEmpty());
    EXPECT_TRUE(starts().hostCapabilityEnvironment(QStringLiteral("B")).isEmpty());
    // Two workers went without a token and one line was written, so the notice is given once and
    // not for each worker.
    EXPECT_EQ(log.lines.filter(QStringLiteral("capability: ")).size(), 1);
    gateways->token = QStringLiteral("s3cret-token");
    // A token that turns up later is used at once. The earlier misses are not remembered, apart
    // from the notice.
    EXPECT_FALSE(starts().hostCapabilityEnvironment(QStringLiteral("C")).isEmpty());
    EXPECT_TRUE(log.lines.filter(QStringLiteral("s3cret-token")).isEmpty());
}

// --- Pending spawns

class PendingSpawnTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    void SetUp() override { hub = composeStartup(); }

    // Moves the clock by one wait and lets the woken expiry run.
    void passOneWait()
    {
        clock.advanceSeconds(180);
        // The condition is never met, so this simply lets the event loop run for 50 milliseconds.
        // Moving the manual clock makes the waiting task due, and it needs the loop to continue.
        waitUntil([] { return false; }, 50);
    }

    static RemoteBootProgress boot(const QString& name, RemoteBootStage stage, Date updatedAt)
    {
        RemoteBootProgress progress;
        progress.workerName = name;
        progress.stage = stage;
        progress.updatedAt = updatedAt;
        return progress;
    }
};

TEST_F(PendingSpawnTest, anUnregisteredSpawnIsReleasedAfterItsWait)
{
    // The part that both placements share, in the order in which it is given back. Taking the name
    // off the pending list comes before it and differs between sandboxed and remote.
    const QStringList released{QStringLiteral("releaseIngestToken box"), QStringLiteral("releaseEgressToken box"),
                               QStringLiteral("removeRemoteTunnelPort box")};
    boots->sandboxes.insert(QStringLiteral("box"), sandbox::ContainerEngine::docker);
    // The task runs up to its first wait when it is called, so the wait is already measured from
    // here when the clock is moved in the next step.
    QCoro::Task<void> sandboxed = starts().expirePendingSpawn(QStringLiteral("box"), NativeStarts::Placement::sandboxed);
    // One second short of the wait of 180 seconds. Nothing may be released yet, and the single
    // second added afterwards must be enough.
    clock.advanceSeconds(179);
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(calls->isEmpty());
    clock.advanceSeconds(1);
    runWithin(std::move(sandboxed));
    EXPECT_EQ(*calls, QStringList{QStringLiteral("removePendingSandboxName box")} + released);

    struct Case {
        QString what;
        std::optional<RemoteBootStage> stage;
        double ageSeconds;
    };
    // Neither a finished boot nor a missing progress record earns more time, even though the
    // "ready" record is as fresh as it can be. Both are given up after a single wait.
    for (const Case& c : {Case{QStringLiteral("ready"), RemoteBootStage::ready, 0},
                          Case{QStringLiteral("no progress"), std::nullopt, 0}}) {
        calls->clear();
        // Put back for each case, as the expiry before it has taken the name away.
        boots->remotes = {QStringLiteral("box")};
        boots->boots.clear();
        if (c.stage)
            boots->boots.insert(QStringLiteral("box"), boot(QStringLiteral("box"), *c.stage, clock.now()));
        QCoro::Task<void> remote = starts().expirePendingSpawn(QStringLiteral("box"), NativeStarts::Placement::remote);
        passOneWait();
        runWithin(std::move(remote));
        EXPECT_EQ(*calls, QStringList{QStringLiteral("removePendingRemoteName box")} + released) << c.what.toStdString();
    }
}

TEST_F(PendingSpawnTest, aRegisteredSpawnKeepsWhatItHolds)
{
    boots->sandboxes.insert(QStringLiteral("box"), sandbox::ContainerEngine::docker);
    boots->remotes = {QStringLiteral("far")};
    QCoro::Task<void> sandboxed = starts().expirePendingSpawn(QStringLiteral("box"), NativeStarts::Placement::sandboxed);
    QCoro::Task<void> remote = starts().expirePendingSpawn(QStringLiteral("far"), NativeStarts::Placement::remote);
    // Both register within the wait.
    clock.advanceSeconds(100);
    // Taking the names off the pending lists is what a registration looks like to the expiry. It
    // has to check the lists after the wait and not trust what it saw at the beginning.
    boots->sandboxes.clear();
    boots->remotes.clear();
    // Brings the clock to 280 seconds, past the end of both waits, so both tasks can finish and
    // the absence of calls is not due to a check still to come.
    passOneWait();
    runWithin(std::move(sandboxed));
    runWithin(std::move(remote));
    EXPECT_TRUE(calls->isEmpty()) << calls->join(u'\n').toStdString();
}

TEST_F(PendingSpawnTest, aRemoteBootWithRecentProgressWaitsAgain)
{
    // Seven minutes old at the start: 10 and 13 minutes at the first two checks, 16 at the
    // third, which gives up.
    boots->remotes = {QStringLiteral("far")};
    boots->boots.insert(QStringLiteral("far"), boot(QStringLiteral("far"), RemoteBootStage::buildingImage,
                                                    clock.now().addingSeconds(-7 * 60)));
    QCoro::Task<void> remote = starts().expirePendingSpawn(QStringLiteral("far"), NativeStarts::Placement::remote);
    passOneWait();
    EXPECT_TRUE(calls->isEmpty());
    passOneWait();
    EXPECT_TRUE(calls->isEmpty());
    passOneWait();
    // Waits for the task to end. A boot that was given another round would still be waiting here,
    // as the clock does not move by itself.
    runWithin(std::move(remote));
    EXPECT_EQ(calls->value(0), QStringLiteral("removePendingRemoteName far"));
    // The removal of the name and the three releases, once. The two checks that granted more time
    // have added nothing.
    EXPECT_EQ(calls->size(), 4);

    // Fifteen minutes old at a check is old enough.
    calls->clear();
    boots->remotes = {QStringLiteral("far")};
    // Twelve minutes at the start and a wait of three make exactly fifteen at the first check, so
    // the limit itself already counts as too old.
    boots->boots.insert(QStringLiteral("far"), boot(QStringLiteral("far"), RemoteBootStage::buildingImage,
                                                    clock.now().addingSeconds(-12 * 60)));
    QCoro::Task<void> again = starts().expirePendingSpawn(QStringLiteral("far"), NativeStarts::Placement::remote);
    passOneWait();
    runWithin(std::move(again));
    EXPECT_EQ(calls->value(0), QStringLiteral("removePendingRemoteName far"));
}

// --- Tag flags

TEST_F(ProviderRowsTest, tagFlagsAreNamedByTheDigestOfThePathAndRemovedOnce)
{
    // Letters outside ASCII and a space show that the digest is taken over the UTF-8 bytes of the
    // path and that the path's own characters do not appear in the file name.
    const QString path = QStringLiteral("/srv/Projekte/Übersicht 日本");
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(NativeStarts::tagFlagURL(path), QDir::homePath() + u"/.claude/quillmar-tag/" + digest + u".on");
    // SHA-1 gives 20 bytes, which are 40 hexadecimal digits.
    EXPECT_EQ(digest.size(), 40);
    // The text of the path is not tidied first: a slash at the end gives another flag. Whoever
    // writes and whoever removes a flag must use the path in the same form.
    EXPECT_NE(NativeStarts::tagFlagURL(path + u'/'), NativeStarts::tagFlagURL(path));

    // Removing a flag that isn't there is an error and not a silent success, both before it was
    // written and after it was removed once.
    EXPECT_THROW(NativeStarts::removeTagFlag(path), Error);
    quillmar::tests::writeFile(NativeStarts::tagFlagURL(path), (path + u'\n').toUtf8());
    NativeStarts::removeTagFlag(path);
    EXPECT_FALSE(QFileInfo::exists(NativeStarts::tagFlagURL(path)));
    EXPECT_THROW(NativeStarts::removeTagFlag(path), Error);
}

TEST_F(ProviderRowsTest, aFlagThatIsASymbolicLinkIsNotWrittenThrough)
{
    const QString tree = gitWorkTree();
    // The flag is named after the resolved folder. The link has to be placed under that name, or
    // the start would write an ordinary file next to it and the test would prove nothing.
    const QString target = QFileInfo(tree).canonicalFilePath();
    const QString outside = folder.filePath(QStringLiteral("outside.txt"));
    quillmar::tests::writeFile(outside, "keep\n");
    const QString flag = NativeStarts::tagFlagURL(target);
    // The folder of the flags does not exist yet in this home, and a link can't be made in a
    // missing folder.
    QDir().mkpath(QFileInfo(flag).absolutePath());
    ASSERT_TRUE(QFile::link(outside, flag));
    ASSERT_TRUE(startHub());
    RuntimeLogCapture log;

    // No claude on the path: the start fails after the flag step.
    const std::optional<WorkerID> id = runWithin(starts().startClaudeCode(
        QStringLiteral("Scribe"), QString(), tree, std::nullopt, {}, std::nullopt, std::nullopt), kStartLimit);
    EXPECT_FALSE(id);
    EXPECT_EQ(quillmar::tests::readFile(outside), QByteArray("keep\n"));
    // The link stays where it is: it is neither followed nor replaced by a file. The log line
    // below is what tells that the step was skipped.
    EXPECT_TRUE(QFileInfo(flag).isSymLink());
    EXPECT_EQ(log.lines.filter(QStringLiteral("is a symbolic link")).size(), 1);
    // The failed worker left the registry again, and its folder's entry with it.
    EXPECT_TRUE(hub->gateways().tagLaunchedWorkers().isEmpty());
}


// --- The phone's local worker request, end to end

class LocalWorkerShowcaseTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    void SetUp() override
    {
        auto nativeSetup = adjustEnvironment;
        // Runs the fixture's own adjustment first and then puts in the recording terminals, so the
        // test can show that a request with terminal set to false opens none.
        adjustEnvironment = [this, nativeSetup](Environment& environment) {
            nativeSetup(environment);
            environment.workerTerminals = terminals;
        };
        server.start();
        run.emplace(AgentProgram::claude, server);
        useAgentRun(*run, AgentProgram::claude);
    }

    // The words of the process's command line.
    static QStringList commandLine(qint64 pid)
    {
        // Linux shows the arguments of a process in this file, separated by NUL bytes. The list
        // stays empty if the process is gone, and the NUL after the last argument adds an empty
        // word at the end, which a search by index does not mind.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QStringList words;
        if (!file.open(QIODevice::ReadOnly))
            return words;
        for (const QByteArray& word : file.readAll().split('\0'))
            words.append(QString::fromUtf8(word));
        return words;
    }

    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> run;
    std::shared_ptr<RecordingTerminals> terminals = std::make_shared<RecordingTerminals>();
};

TEST_F(LocalWorkerShowcaseTest, aClaudeWorkerStartsInItsClonedTreeWithItsServerAndAnswers)
{
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello from the scripted model.")));
    GitDaemon daemon(folder.filePath(QStringLiteral("git")));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(startHub());
    RuntimeLogCapture log;
    QStringList lines;
    QObject::connect(&hub->status(), &StatusService::statusMessageChanged, &hub->status(),
                     [&] { lines.append(hub->status().statusMessage().value_or(QString())); });

    MCPServer notes;
    notes.id = QStringLiteral("notes");
    notes.name = QStringLiteral("Notes");
    notes.command = QStringLiteral("quillmar-test-notes");
    notes.args = {QStringLiteral("--serve")};
    // Name, address and server are given, the other choices are left open. The role must then
    // become "Engineer" and the folder must follow from the repository's name.
    const Payload::SpawnLocalWorkerCase request{.runtime = QStringLiteral("claude-code"),
                                                .backend = std::nullopt,
                                                .name = QStringLiteral("Toolsmith"),
                                                .role = std::nullopt,
                                                .credentials = std::nullopt,
                                                .path = std::nullopt,
                                                .terminal = false,
                                                .gitURL = daemon.url(),
                                                .mcpServers = {notes},
                                                .skills = {}};
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    // The request takes the phone's way in through the inbound handling, unlike the tests that
    // call the launch service directly.
    runWithin(hub->handleInbound(request, DeviceID::random(), noReply), kStartLimit);

    // The handler may return before the clone and the start are done, so the worker is waited for.
    // On a timeout the collected status lines show how far the request came.
    ASSERT_TRUE(waitUntil([&] { return listedWorker(QStringLiteral("Toolsmith")).has_value(); }, 90000))
        << lines.join(u'\n').toStdString();
    const Worker worker = *listedWorker(QStringLiteral("Toolsmith"));
    EXPECT_EQ(worker.role, QStringLiteral("Engineer"));
    EXPECT_EQ(worker.provider, AgentProvider::claudeCode);
    // The attach step sets its line once the worker is listed.
    EXPECT_TRUE(waitUntil([&] { return lines.size() >= 2; }, 30000)) << lines.join(u'\n').toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Cloning tool\u2026"));
    EXPECT_EQ(lines.last(), QStringLiteral("Claude Code worker started in tool"));
    EXPECT_TRUE(terminals->opened.isEmpty());

    // The work tree holds both commits and the server; so does the file claude was given.
    const QString tree = QDir::homePath() + u"/Quillmar/tool";
    EXPECT_EQ(commitSubjects(tree), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_TRUE(quillmar::tests::readFile(tree + u"/.mcp.json").contains("quillmar-test-notes"));
    // The cast is needed to ask for the path of the server configuration, which belongs to the
    // Claude Code adapter and not to the general one.
    const auto claude = std::dynamic_pointer_cast<claude::ClaudeCodeAdapter>(attached(worker.id)->agent());
    ASSERT_TRUE(claude);
    const std::optional<QString> config = claude->mcpConfigPath();
    ASSERT_TRUE(config);
    // The server must be in two files: the one in the tree and the one handed to claude. Checking
    // the first alone would miss an agent that was started without it.
    EXPECT_TRUE(quillmar::tests::readFile(*config).contains("quillmar-test-notes"));
    ASSERT_TRUE(waitUntil([&] { return !processesIn(tree, "RIREZA_SPAWNED_SESSION=1").isEmpty(); }, 30000));
    const qint64 pid = processesIn(tree, "RIREZA_SPAWNED_SESSION=1").first();
    const QStringList words = commandLine(pid);
    // The word after the option must be the adapter's file, which ties the running process to the
    // configuration read above.
    const qsizetype flag = words.indexOf(QStringLiteral("--mcp-config"));
    ASSERT_GE(flag, 0) << words.join(u' ').toStdString();
    EXPECT_EQ(words.value(flag + 1), *config);

    // A prompt through the attached adapter: the scripted reply reaches the chain and the registry.
    runWithin(attached(worker.id)->send(QStringLiteral("Say hello")), std::chrono::seconds(30));
    ASSERT_TRUE(turnEnded(worker.id)) << storedKinds(worker.id).join(u' ').toStdString();
    EXPECT_TRUE(chatArrived(QStringLiteral("Hello from the scripted model.")));
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
    EXPECT_TRUE(hub->stores().registry()->worker(worker.id).has_value());

    // Removal ends the agent's whole process group.
    const qint64 group = ::getpgid(pid_t(pid));
    ASSERT_GT(group, 0);
    // The agent must lead a group apart from the test's own. Otherwise ending the group would end
    // the test program, and the group could not be gone while the test still runs.
    ASSERT_NE(group, qint64(::getpgrp()));
    runWithin(hub->stopAndRemoveWorker(worker.id), std::chrono::seconds(30));
    // Checks the group and not just the one process, so helpers started by the agent, such as tool
    // servers, are covered as long as they stay in the group.
    EXPECT_TRUE(groupGone(group));
    EXPECT_FALSE(listed(worker.id));
    EXPECT_TRUE(log.lines.filter(QStringLiteral("spawn: no worker started")).isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
