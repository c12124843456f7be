// Approvals end to end through the runtime's own intake. The runtime's own approval steps run,
// so the tag gateway is up and its hooks are installed in the test's home, but every worker
// here is attached in an untagged folder: the calls checked come through the adapter's
// intake path (codex) or the bridge gateway (the MCP calls), never the tag policy gate. The
// real codex against the scripted model server, its shell call asked and then approved or
// declined by this Mac's decision; the user's policy file judging the whole command text, not
// the card's cut detail; and the npm MCP client's calls to the npm filesystem server through
// the real bridge program, asked of the runtime's gateway, run only when allowed and denied
// on every failure. Every test ends with the chain intact.

#include "ApprovalRows.h"
#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/SkillPackGit/PluginReader.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using Source = ApprovalDecisionRecord::Source;

// The approval steps of the start-up are the runtime's own, so the policy file is read.
class ApprovalRoadsFixture : public AttachFixture {
protected:
    ApprovalRoadsFixture()
    {
        adjustEnvironment = [attach = adjustEnvironment](Environment& environment) {
            attach(environment);
            environment.startup.owners.approvals = nullptr;
        };
    }

    eventstore::EventStore store() const { return *hub->stores().store(); }
    std::optional<ApprovalDecisionRecord> rowOf(const QUuid& id) const { return decisionRowOf(store(), id); }
    QList<QUuid> pendingRows() const { return pendingRowIDs(store()); }
    void verifyChainAtEnd() const
    {
        if (hub && hub->stores().store()) {
            EXPECT_TRUE(runWithin(store().verifyChain()).isIntact());
        }
    }
};

class CodexApprovalRoadTest : public ::testing::Test, protected ApprovalRoadsFixture {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override { verifyChainAtEnd(); }

    quillmar::testing::ScriptedModelServer server;
};

TEST_F(CodexApprovalRoadTest, anAskedShellCallRunsOnlyWhenThisMacApprovesIt)
{
    quillmar::tests::scriptMarkerTurn(server);
    // Found on the path as the runtime's own lookup finds it.
    quillmar::tests::EnvironmentOverride program;
    program.set("OPENAI_API_KEY", u"dummy"_s);
    program.set("PATH", QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::codex)).absolutePath()
                            + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(startHub());
    struct Case {
        const char* name;
        bool approve;
    };
    const Case cases[] = {{"approved", true}, {"declined", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::codex, server);
        quillmar::tests::EnvironmentOverride environment;
        environment.set("CODEX_HOME", run.environment().value(u"CODEX_HOME"_s));
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const auto adapter = codex::CodexCLIAdapter::create(SystemClock::shared(), settings);
        const std::optional<WorkerID> worker =
            launch(adapter, {.name = QString::fromLatin1(test.name), .folder = run.workFolder()});
        ASSERT_TRUE(worker) << hub->status().statusMessage().value_or(QString()).toStdString();
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();
        runWithin(adapter->send(u"Make the marker file"_s), std::chrono::seconds(30));

        ASSERT_TRUE(waitUntil([&] { return hub->approvals().pendingApprovals().size() == 1; }, 60000))
            << storedKinds(*worker).join(u' ').toStdString();
        const ApprovalRequest asked = hub->approvals().pendingApprovals().constFirst();
        EXPECT_EQ(asked.workerID, *worker);
        // Sent to the phones last of all, after the stored row and the registry entry.
        ASSERT_TRUE(waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
        EXPECT_EQ(broadcaster->approvalRequests.last().id, asked.id);
        EXPECT_TRUE(pendingRows().contains(asked.id));
        EXPECT_EQ(hub->stores().registry()->snapshot().pendingApprovals.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(run.workFolder() + u"/marker.txt"));

        runWithin(hub->approvals().decideApproval(asked.id, test.approve));
        ASSERT_TRUE(waitUntil([&] { return storedKinds(*worker).contains(u"finishedTask"_s); }, 60000))
            << storedKinds(*worker).join(u' ').toStdString();
        EXPECT_EQ(QFileInfo::exists(run.workFolder() + u"/marker.txt"), test.approve);
        const std::optional<ApprovalDecisionRecord> row = rowOf(asked.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->verdict, test.approve ? u"approve"_s : u"reject"_s);
        EXPECT_EQ(row->source, Source::macLocal);
        EXPECT_TRUE(storedKinds(*worker).contains(u"needsApproval"_s));
        EXPECT_TRUE(hub->approvals().pendingApprovals().isEmpty());
        EXPECT_FALSE(pendingRows().contains(asked.id));
        runWithin(adapter->stop(), std::chrono::seconds(30));
    }
}

// An agent whose requests carry the command text a test gives them, as an adapter's whole
// policy input beside the card's cut detail.
class CommandGivingAgent final : public StubAgent {
public:
    std::optional<adapters::PolicyInput> policyInput(const QUuid& request) const override
    {
        if (const auto found = inputs.constFind(request); found != inputs.cend())
            return *found;
        return std::nullopt;
    }
    QHash<QUuid, adapters::PolicyInput> inputs;
};

class PolicyFileRoadTest : public ::testing::Test, protected ApprovalRoadsFixture {
protected:
    void SetUp() override
    {
        const QString home = QDir::homePath() + u"/.quillmar"_s;
        QDir(home).removeRecursively();
        ASSERT_EQ(::mkdir(QFile::encodeName(home).constData(), 0700), 0);
        QFile policy(home + u"/policy.md"_s);
        ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
        policy.write("## Quillmar Policy\n- auto-approve: /^echo /\n");
        policy.close();
        ::chmod(QFile::encodeName(policy.fileName()).constData(), 0600);
    }
    void TearDown() override
    {
        verifyChainAtEnd();
        QDir(QDir::homePath() + u"/.quillmar"_s).removeRecursively();
    }
};

TEST_F(PolicyFileRoadTest, anEchoRuleDoesNotApproveALongEchoThatGoesOnToAnotherCommand)
{
    ASSERT_TRUE(startHub());
    const WorkerID alpha =
        launch(std::make_shared<ScriptedAgent>(), {.name = u"Alpha"_s, .folder = folder.path()}).value_or(WorkerID());
    ASSERT_FALSE(alpha.isNull());
    std::optional<QUuid> echoRule;
    for (const PolicyRule& rule : hub->approvals().policy().rules()) {
        if (rule.matcher.commandRegex == u"^echo ")
            echoRule = rule.id;
    }
    ASSERT_TRUE(echoRule) << "the policy file was not loaded";

    struct Case {
        const char* name;
        QString command;
        bool autoApproved;
    };
    // The card shows the first 160 characters, all of them echo; the rest runs another command.
    const QString longEcho = u"echo "_s + QString(165, u'a');
    const Case cases[] = {
        {"a plain echo", u"echo hello"_s, true},
        {"170 characters of echo, then touch", longEcho + u"; touch y"_s, false},
    };
    const auto agent = std::make_shared<CommandGivingAgent>();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ApprovalRequest request;
        request.id = QUuid::createUuid();
        request.workerID = alpha;
        request.title = u"Allow Bash?"_s;
        request.detail = test.command.left(160);
        request.risk = RiskLevel::caution;
        request.createdAt = clock.now();
        agent->inputs.insert(request.id, adapters::PolicyInput::command(test.command));
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();

        runWithin(hub->approvals().handleAdapterApproval(request, agent));

        if (test.autoApproved) {
            ASSERT_TRUE(waitUntil([&] { return rowOf(request.id).has_value(); }, 60000));
            const ApprovalDecisionRecord row = *rowOf(request.id);
            EXPECT_EQ(row.source, Source::policyAuto);
            EXPECT_EQ(row.verdict, u"approve"_s);
            EXPECT_EQ(row.matchedRuleID, uuidText(*echoRule));
            EXPECT_EQ(broadcaster->approvalRequests.size(), broadcastsBefore);
            continue;
        }
        ASSERT_TRUE(hub->approvals().pendingApprovalIndex().contains(request.id));
        EXPECT_TRUE(pendingRows().contains(request.id));
        EXPECT_TRUE(waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
        EXPECT_FALSE(rowOf(request.id).has_value());
        runWithin(hub->approvals().decideApproval(request.id, false));
        EXPECT_EQ(rowOf(request.id).value_or(ApprovalDecisionRecord()).verdict, u"reject"_s);
    }
}

// The npm MCP client, over its stdio transport, listing the tools and then calling write_file
// once for each of the given files on the npm filesystem server wrapped in the real bridge program; it prints each
// call's result, or its error text, as one JSON object.
class BridgeRoadTest : public ::testing::Test, protected ApprovalRoadsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(serverScript())) << "run scripts/install-agents";
        ASSERT_TRUE(startHub());
        alpha = launch(std::make_shared<ScriptedAgent>(), {.name = u"Alpha"_s, .folder = folder.path()})
                    .value_or(WorkerID());
        ASSERT_FALSE(alpha.isNull());
        files = QDir(work.path()).canonicalPath();
    }
    void TearDown() override
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        verifyChainAtEnd();
    }

    static QString agentsFolder() { return QStringLiteral(QUILLMAR_AGENTS_FOLDER); }
    static QString serverScript()
    {
        return agentsFolder() + u"/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js"_s;
    }

    // Starts the client; `token` in place of the gateway's, `bridgeOptions` before the wrapped
    // server.
    // The filesystem server of the test's folder wrapped in the bridge for the worker named
    // `workerName`, as the runtime wraps a gated server.
    bridgewrap::BridgeWrap::Launch wrappedServer(const QString& workerName, const StringMap& environment,
                                                 std::optional<QString> token = std::nullopt) const
    {
        const bridgewrap::BridgeWrap::Endpoint endpoint{
            .binaryPath = QStringLiteral(QUILLMAR_BRIDGE_PROGRAM),
            .gatewayOrigin = u"http://127.0.0.1:"_s + QString::number(hub->gateways().bridgeGateway()->port().value_or(0)),
            .token = token.value_or(hub->gateways().bridgeGatewayToken().value_or(QString())),
            .workerName = workerName};
        return bridgewrap::BridgeWrap::wrap(u"node"_s, {serverScript(), files}, environment, endpoint, u"claudeCode"_s);
    }

    void startClient(const QStringList& names, std::optional<QString> token = std::nullopt,
                     const QStringList& bridgeOptions = {})
    {
        startClientOn(wrappedServer(u"Alpha"_s, systemEnvironment(), std::move(token)), names, bridgeOptions);
    }

    static StringMap systemEnvironment()
    {
        StringMap environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& name : system.keys())
            environment.insert(name, system.value(name));
        return environment;
    }

    // The client on the server `launch` starts.
    void startClientOn(const bridgewrap::BridgeWrap::Launch& launch, const QStringList& names,
                       const QStringList& bridgeOptions = {})
    {
        QJsonObject launchEnvironment;
        for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
            launchEnvironment.insert(it.key(), it.value());
        QJsonArray paths;
        for (const QString& name : names)
            paths.append(QString(files + u'/' + name));
        const QJsonObject spec{{u"command"_s, launch.command},
                               {u"args"_s, QJsonArray::fromStringList(bridgeOptions + launch.arguments)},
                               {u"env"_s, launchEnvironment},
                               {u"paths"_s, paths}};
        const QString script = uR"JS(
const path = require("path");
const [agents, specText] = process.argv.slice(1);
const spec = JSON.parse(specText);
const sdk = (p) => require(path.join(agents, "node_modules/@modelcontextprotocol/sdk/dist/cjs", p));
const { Client } = sdk("client/index.js");
const { StdioClientTransport } = sdk("client/stdio.js");
const { CallToolResultSchema } = sdk("types.js");
(async () => {
  const out = {};
  const transport = new StdioClientTransport({ command: spec.command, args: spec.args, env: spec.env, stderr: "inherit" });
  const client = new Client({ name: "quillmar-test", version: "1.0.0" });
  await client.connect(transport);
  // As every agent does first: the bridge learns each tool's floor from its annotations.
  await client.listTools();
  for (const file of spec.paths) {
    try {
      out[path.basename(file)] = await client.callTool({ name: "write_file", arguments: { path: file, content: "hello" } },
        CallToolResultSchema, { timeout: 60000 });
    } catch (e) {
      out[path.basename(file)] = { error: String(e) };
    }
  }
  await client.close();
  process.stdout.write(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
)JS"_s;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(u"node"_s, {u"-e"_s, script, agentsFolder(), QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
        ASSERT_TRUE(client.waitForStarted(60000));
    }

    // The client's results by file name, once it has ended.
    QJsonObject clientResults()
    {
        EXPECT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 90000));
        EXPECT_EQ(client.exitCode(), 0);
        return QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    }

    static QString textOf(const QJsonValue& result)
    {
        return result.toObject().value(u"content"_s).toArray().first().toObject().value(u"text"_s).toString();
    }

    // The one pending approval, once the intake holds it and the phones were told.
    std::optional<ApprovalRequest> nextAsked(qsizetype broadcasts)
    {
        if (!waitUntil([&] { return broadcaster->approvalRequests.size() == broadcasts + 1; }, 60000)
            || hub->approvals().pendingApprovals().size() != 1)
            return std::nullopt;
        return hub->approvals().pendingApprovals().constFirst();
    }

    bool anyApproval() const
    {
        for (const ApprovalDecisionRecord& row : runWithin(store().approvalDecisions(200))) {
            if (row.verdict == u"approve")
                return true;
        }
        return false;
    }

    WorkerID alpha;
    QTemporaryDir work;
    QString files;
    QProcess client;
};

TEST_F(BridgeRoadTest, aWriteIsAskedAndRunsOnlyWhenApproved)
{
    startClient({u"approved.txt"_s, u"denied.txt"_s});
    struct Step {
        const char* name;
        QString file;
        bool approve;
    };
    const Step steps[] = {{"approved", u"approved.txt"_s, true}, {"denied", u"denied.txt"_s, false}};
    QList<QUuid> asked;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::optional<ApprovalRequest> pending = nextAsked(asked.size());
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->risk, RiskLevel::critical);
        EXPECT_EQ(pending->workerID, alpha);
        EXPECT_TRUE(pendingRows().contains(pending->id));
        ASSERT_TRUE(hub->approvals().materialOf(pending->id));
        EXPECT_TRUE(hub->approvals().materialOf(pending->id)->policyText.contains(files + u'/' + step.file));
        EXPECT_FALSE(QFile::exists(files + u'/' + step.file));
        asked.append(pending->id);
        runWithin(hub->approvals().decideApproval(pending->id, step.approve));
    }
    const QJsonObject results = clientResults();
    EXPECT_FALSE(results.value(u"approved.txt"_s).toObject().value(u"isError"_s).toBool()) << textOf(results.value(u"approved.txt"_s)).toStdString();
    QFile approved(files + u"/approved.txt"_s);
    ASSERT_TRUE(approved.open(QIODevice::ReadOnly));
    EXPECT_EQ(approved.readAll(), "hello");
    const QJsonObject denied = results.value(u"denied.txt"_s).toObject();
    EXPECT_TRUE(denied.value(u"isError"_s).toBool());
    EXPECT_TRUE(textOf(denied).contains(gateways::BridgeApprovalGateway::kDeniedText)) << textOf(denied).toStdString();
    EXPECT_FALSE(QFile::exists(files + u"/denied.txt"_s));
    for (qsizetype at = 0; at < asked.size(); ++at) {
        const std::optional<ApprovalDecisionRecord> row = rowOf(asked[at]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->verdict, at == 0 ? u"approve"_s : u"reject"_s);
        EXPECT_EQ(row->source, Source::macLocal);
    }
}

// A marketplace plugin's command server, as the plugin reader makes it and the runtime stages
// it for a worker: given through the bridge, its write waits for this computer's decision.
TEST_F(BridgeRoadTest, aPluginsCommandServerIsBridgedAndItsWriteWaitsForTheDecision)
{
    QTemporaryDir plugin;
    const QJsonObject declared{
        {u"mcpServers"_s,
         QJsonObject{{u"files"_s, QJsonObject{{u"command"_s, u"node"_s},
                                              {u"args"_s, QJsonArray{serverScript(), files}}}}}}};
    QFile manifest(plugin.filePath(u".mcp.json"_s));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(QJsonDocument(declared).toJson());
    manifest.close();
    const QList<MCPServer> servers = skillpackgit::PluginReader(skillpackgit::PluginReader::kApplicationCaps)
                                         .read(plugin.path(), u"Kit"_s, std::nullopt, u"A kit"_s)
                                         .mcpServers;
    ASSERT_EQ(servers.size(), 1);
    ASSERT_TRUE(servers.constFirst().gated);

    const bridgewrap::BridgeWrap::Endpoint endpoint{
        .binaryPath = QStringLiteral(QUILLMAR_BRIDGE_PROGRAM),
        .gatewayOrigin = u"http://127.0.0.1:"_s + QString::number(hub->gateways().bridgeGateway()->port().value_or(0)),
        .token = hub->gateways().bridgeGatewayToken().value_or(QString()),
        .workerName = u"Alpha"_s};
    const std::optional<MCPServerLaunch> staged =
        resolveMCPServers(servers.constFirst(), {}, true, endpoint, folder.path());
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->command, QStringLiteral(QUILLMAR_BRIDGE_PROGRAM));
    StringMap environment = systemEnvironment();
    environment.insert(staged->environment);
    startClientOn({.command = staged->command, .arguments = staged->arguments, .environment = environment},
                  {u"plugin.txt"_s});

    const std::optional<ApprovalRequest> pending = nextAsked(0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->workerID, alpha);
    EXPECT_FALSE(QFile::exists(files + u"/plugin.txt"_s)) << "the write ran before it was decided";
    runWithin(hub->approvals().decideApproval(pending->id, false));
    const QJsonObject results = clientResults();
    EXPECT_TRUE(results.value(u"plugin.txt"_s).toObject().value(u"isError"_s).toBool());
    EXPECT_FALSE(QFile::exists(files + u"/plugin.txt"_s));
}

// Each failure on the way to the runtime's verdict denies the call and runs nothing.
TEST_F(BridgeRoadTest, aCallTheGatewayCannotAllowInTimeOrTrustIsDenied)
{
    struct Case {
        const char* name;
        std::optional<QString> token;
        QStringList bridgeOptions;
        // Whether the intake holds the call while the bridge waits.
        bool asked;
    };
    const Case cases[] = {
        {"wrong token", u"00000000-0000-4000-8000-000000000000"_s, {}, false},
        // Last: its late approval below leaves an allow row.
        {"the deadline passed", std::nullopt, {u"--deadline"_s, u"1"_s}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const qsizetype broadcasts = broadcaster->approvalRequests.size();
        const QString file = QString::fromLatin1(test.name).replace(u' ', u'-') + u".txt"_s;
        startClient({file}, test.token, test.bridgeOptions);
        const QJsonObject results = clientResults();
        const QJsonObject result = results.value(file).toObject();
        EXPECT_TRUE(result.value(u"isError"_s).toBool()) << QJsonDocument(results).toJson().toStdString();
        EXPECT_FALSE(QFile::exists(files + u'/' + file));
        EXPECT_EQ(broadcaster->approvalRequests.size(), broadcasts + (test.asked ? 1 : 0));
        EXPECT_FALSE(anyApproval());
        // A late approval of what the intake still holds runs nothing: the bridge has answered.
        for (const ApprovalRequest& pending : hub->approvals().pendingApprovals())
            runWithin(hub->approvals().decideApproval(pending.id, true));
        EXPECT_FALSE(QFile::exists(files + u'/' + file));
    }
}

// The runtime going away while a call is held closes the gateway: the bridge denies, nothing
// runs, and the next start records no allow.
TEST_F(BridgeRoadTest, aCallHeldWhenTheRuntimeStopsIsDenied)
{
    startClient({u"held.txt"_s});
    const std::optional<ApprovalRequest> pending = nextAsked(0);
    ASSERT_TRUE(pending);
    runWithin(hub->startup().shutDown());
    hub.reset();
    const QJsonObject results = clientResults();
    EXPECT_TRUE(results.value(u"held.txt"_s).toObject().value(u"isError"_s).toBool())
        << QJsonDocument(results).toJson().toStdString();
    EXPECT_FALSE(QFile::exists(files + u"/held.txt"_s));
    ASSERT_TRUE(startHub());
    EXPECT_FALSE(anyApproval());
    EXPECT_FALSE(pendingRows().contains(pending->id));
}

// The same road with the real claude as the MCP client: the scripted model calls the wrapped
// server's write_file, claude runs it without asking (its tools are allowed at launch), and
// the bridge asks the runtime.
TEST_F(BridgeRoadTest, claudesWriteThroughTheBridgeIsAskedAndRunsOnlyWhenApproved)
{
    quillmar::testing::ScriptedModelServer model;
    model.start();
    struct Case {
        const char* name;
        bool approve;
    };
    const Case cases[] = {{"approved", true}, {"denied", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString prompt = u"Write the note "_s + QString::fromLatin1(test.name);
        const quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::claude, model);
        // Claude gives the server its work folder as the root it may write in.
        const QString file = QDir(run.workFolder()).canonicalPath() + u"/note.txt"_s;
        quillmar::testing::ModelRule after;
        after.userTextHolds = prompt;
        after.toolResult = quillmar::testing::ModelRule::ToolResult::present;
        after.text = u"The note is written."_s;
        model.addRule(after);
        quillmar::testing::ModelRule call;
        call.userTextHolds = prompt;
        call.toolResult = quillmar::testing::ModelRule::ToolResult::absent;
        call.text = u"Writing the note."_s;
        call.toolName = u"mcp__files__write_file"_s;
        call.toolArguments = {{u"path"_s, file}, {u"content"_s, u"hello"_s}};
        model.addRule(call);
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const auto adapter = claude::ClaudeCodeAdapter::create(
            quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude), SystemClock::shared(), settings);
        adapter->setExtraEnvironment(quillmar::tests::environmentMap(run.environment()));
        const QString name = u"Writer "_s + QString::fromLatin1(test.name);
        const bridgewrap::BridgeWrap::Launch wrapped = wrappedServer(name, {});
        MCPServerLaunch server;
        server.id = u"files"_s;
        server.command = wrapped.command;
        server.arguments = wrapped.arguments;
        server.environment = wrapped.environment;
        adapter->setAdmittedMCPServers({server});
        const std::optional<WorkerID> worker = launch(adapter, {.name = name, .folder = run.workFolder()});
        ASSERT_TRUE(worker);
        const qsizetype broadcasts = broadcaster->approvalRequests.size();
        runWithin(adapter->send(prompt), std::chrono::seconds(30));

        const std::optional<ApprovalRequest> pending = nextAsked(broadcasts);
        ASSERT_TRUE(pending) << storedKinds(*worker).join(u' ').toStdString();
        EXPECT_EQ(pending->workerID, *worker);
        EXPECT_EQ(pending->risk, RiskLevel::critical);
        // Asked by the bridge: its whole arguments are kept for the review.
        ASSERT_TRUE(hub->approvals().materialOf(pending->id));
        EXPECT_TRUE(hub->approvals().materialOf(pending->id)->policyText.contains(file));
        EXPECT_FALSE(QFile::exists(file));
        runWithin(hub->approvals().decideApproval(pending->id, test.approve));
        ASSERT_TRUE(waitUntil([&] { return storedKinds(*worker).contains(u"finishedTask"_s); }, 60000))
            << storedKinds(*worker).join(u' ').toStdString();
        // What the model was told of the call.
        QByteArray toolResult;
        for (const quillmar::testing::RecordedRequest& request : model.requests()) {
            if (const qsizetype at = request.body.lastIndexOf("\"tool_result\""); at >= 0)
                toolResult = request.body.mid(at, 400);
        }
        EXPECT_EQ(QFile::exists(file), test.approve) << toolResult.constData();
        EXPECT_EQ(toolResult.contains(gateways::BridgeApprovalGateway::kDeniedText.toUtf8()), !test.approve)
            << toolResult.constData();
        const std::optional<ApprovalDecisionRecord> row = rowOf(pending->id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->verdict, test.approve ? u"approve"_s : u"reject"_s);
        runWithin(adapter->stop(), std::chrono::seconds(30));
    }
}

} // namespace
} // namespace quillmar::runtime::tests
