#include "QuillmarCompanion/Runtime/Support/McpConfig.h"

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/tests/RuntimeFixture.h"

#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"
#include "models/Catalog/MCPRegistry.h"
#include "models/Coding/Coding.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <toml++/toml.h>

#include <sys/stat.h>

#include <tuple>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::bridgewrap::BridgeWrap::Endpoint;
using quillmar::runtime::tests::RecordingCredentialVault;
using quillmar::runtime::tests::RuntimeLogCapture;
using quillmar::tests::runWithin;

namespace {

const Endpoint kEndpoint{u"/opt/quillmar/quillmar-mcp-bridge"_qs, u"http://127.0.0.1:4100"_qs, u"GATE-TOKEN"_qs,
                         u"swift-otter"_qs};

MCPServer local(const QString& id, QStringList args = {})
{
    MCPServer server;
    server.id = id;
    server.name = id;
    server.command = u"tool-" + id;
    server.args = std::move(args);
    return server;
}

MCPServer remote(const QString& id, const QString& url)
{
    MCPServer server = local(id);
    server.url = url;
    return server;
}

MCPServerLaunch launchOf(const QString& id, const QString& command, QStringList arguments = {},
                         StringMap environment = {})
{
    MCPServerLaunch launch;
    launch.id = id;
    launch.command = command;
    launch.arguments = std::move(arguments);
    launch.environment = std::move(environment);
    return launch;
}

MCPServerLaunch remoteLaunchOf(const QString& id, const QString& url, StringMap headers = {},
                               const QString& transport = u"http"_qs)
{
    MCPServerLaunch launch;
    launch.id = id;
    launch.remote = true;
    launch.url = url;
    launch.transport = transport;
    launch.headers = std::move(headers);
    return launch;
}

QString readConfigText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QJsonObject jsonObject(const QString& text) { return parseJson(text.toUtf8()).toObject(); }

} // namespace

TEST(MCPResolution, EachServerAsThisWorkerGetsIt)
{
    MCPServer gated = local(u"gh"_qs, {u"serve"_qs});
    gated.gated = true;
    MCPServer peekaboo = *MCPRegistry::server(u"peekaboo");
    MCPServer keyed = local(u"keyed"_qs);
    keyed.requiredCredentials = {u"KEY"_qs};
    MCPServer mapped = local(u"mapped"_qs, {u"run"_qs});
    mapped.env = {{u"API_KEY"_qs, u"KEY"_qs}, {u"OTHER"_qs, u"ABSENT"_qs}};
    mapped.appendWorkdir = true;
    mapped.appendEnvArg = u"ARG"_qs;
    MCPServer notes = remote(u"notes"_qs, u"https://notes.example.com/mcp?x=1"_qs);
    notes.originEnvVar = u"ORIGIN"_qs;
    notes.headers = {{u"Authorization"_qs, u"NOTES_AUTH"_qs}, {u"X-Missing"_qs, u"ABSENT"_qs}};
    const MCPCredentialScope notesScope{{u"ORIGIN"_qs, u"NOTES_AUTH"_qs, u"ABSENT"_qs}};

    struct Case {
        const char* name;
        MCPServer server;
        StringMap environment;
        bool onHost;
        std::optional<Endpoint> endpoint;
        MCPCredentialScope scope;
        std::optional<MCPServerLaunch> expected;
        QStringList logLines;
    };
    const QList<Case> cases = {
        {"no requirements, no flags", local(u"plain"_qs, {u"-y"_qs}), {}, false, std::nullopt, {},
         launchOf(u"plain"_qs, u"tool-plain"_qs, {u"-y"_qs}), {}},
        {"gated without a gateway", gated, {}, true, std::nullopt, {}, std::nullopt,
         {u"info mcp: gh omitted \u2014 noGateAvailable"_qs}},
        {"gated with a gateway", gated, {}, false, kEndpoint, {},
         launchOf(u"gh"_qs, kEndpoint.binaryPath,
                  {u"--gateway"_qs, kEndpoint.gatewayOrigin, u"--worker-name"_qs, kEndpoint.workerName, u"--"_qs,
                   u"tool-gh"_qs, u"serve"_qs},
                  {{u"QUILLMAR_GATEWAY_TOKEN"_qs, kEndpoint.token}}),
         {}},
        {"screen control on this computer", peekaboo, {}, true, kEndpoint, {},
         launchOf(u"peekaboo"_qs, kEndpoint.binaryPath,
                  {u"--gateway"_qs, kEndpoint.gatewayOrigin, u"--worker-name"_qs, kEndpoint.workerName,
                   u"--provider"_qs, u"computerUse"_qs, u"--"_qs, u"peekaboo"_qs, u"mcp"_qs},
                  {{u"QUILLMAR_GATEWAY_TOKEN"_qs, kEndpoint.token}}),
         {}},
        {"screen control in a container", peekaboo, {}, false, kEndpoint, {}, std::nullopt,
         {u"info mcp: peekaboo omitted \u2014 notOnHost"_qs}},
        {"missing credential of an ungated server is silent", keyed, {{u"KEY"_qs, QString()}}, true, kEndpoint,
         {{u"KEY"_qs}}, std::nullopt, {}},
        {"credentials outside the scope", mapped, {{u"KEY"_qs, u"k"_qs}}, true, std::nullopt, {}, std::nullopt,
         {u"info mcp: mapped omitted \u2014 notGranted"_qs}},
        {"environment entries and appended arguments", mapped, {{u"KEY"_qs, u"k"_qs}, {u"ARG"_qs, u"--deep"_qs}}, true,
         std::nullopt, {{u"KEY"_qs, u"ABSENT"_qs, u"ARG"_qs}},
         launchOf(u"mapped"_qs, u"tool-mapped"_qs, {u"run"_qs, u"/home/me/work"_qs, u"--deep"_qs},
                  {{u"API_KEY"_qs, u"k"_qs}}),
         {}},
        {"remote without transport and origin", notes, {{u"NOTES_AUTH"_qs, QString()}}, false, std::nullopt,
         notesScope, remoteLaunchOf(u"notes"_qs, u"https://notes.example.com/mcp?x=1"_qs, {{u"Authorization"_qs, QString()}}),
         {}},
        {"origin a bare host", notes, {{u"ORIGIN"_qs, u"notes.lan:8443"_qs}}, false, std::nullopt, notesScope,
         remoteLaunchOf(u"notes"_qs, u"https://notes.lan:8443/mcp?x=1"_qs),
         {u"info mcp: notes \u2192 own instance https://notes.lan:8443/mcp?x=1"_qs}},
        {"origin with user and password", notes, {{u"ORIGIN"_qs, u"https://me:secret@own.example"_qs}}, false,
         std::nullopt, notesScope, remoteLaunchOf(u"notes"_qs, u"https://own.example/mcp?x=1"_qs),
         {u"info mcp: notes \u2192 own instance https://own.example/mcp?x=1"_qs}},
        {"origin of another scheme", notes, {{u"ORIGIN"_qs, u"ftp://files.example"_qs}}, false, std::nullopt,
         notesScope, remoteLaunchOf(u"notes"_qs, u"https://notes.example.com/mcp?x=1"_qs), {}},
        {"origin to plain http elsewhere", notes, {{u"ORIGIN"_qs, u"http://notes.lan"_qs}}, false, std::nullopt,
         notesScope, std::nullopt, {u"info mcp: notes omitted \u2014 insecureURL"_qs}},
    };
    for (const Case& c : cases) {
        RuntimeLogCapture log;
        const QString workdir = c.onHost ? u"/home/me/work"_qs : u"${QUILLMAR_WORKSPACE}"_qs;
        const std::optional<MCPServerLaunch> launch =
            resolveMCPServers(c.server, c.environment, c.onHost, c.endpoint, workdir, c.scope);
        EXPECT_EQ(launch.has_value(), c.expected.has_value()) << c.name;
        if (launch && c.expected) {
            EXPECT_TRUE(*launch == *c.expected) << c.name << ": " << launch->command.toStdString() << " "
                                                << launch->arguments.join(u' ').toStdString() << " "
                                                << launch->url.toStdString();
        }
        EXPECT_EQ(log.lines, c.logLines) << c.name;
    }
}

TEST(MCPResolution, OmissionLinesShowIdsOnlyAsLoggableText)
{
    MCPServer hostile = local(u"evil\nmcp: forged line"_qs);
    hostile.gated = true;
    RuntimeLogCapture log;
    EXPECT_FALSE(resolveMCPServers(hostile, {}, true, std::nullopt, u"/w"_qs));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_FALSE(log.lines[0].contains(u'\n'));
    EXPECT_TRUE(log.lines[0].endsWith(u"omitted \u2014 noGateAvailable"));
}

TEST(MCPResolution, OAuthTokensFillOnlyEmptyHeaderVariablesOnce)
{
    MCPServer first = remote(u"first"_qs, u"https://a.example/mcp"_qs);
    first.headers = {{u"Authorization"_qs, u"SHARED"_qs}, {u"X-Own"_qs, u"SET"_qs}};
    MCPServer second = remote(u"second"_qs, u"https://b.example/mcp"_qs);
    second.headers = {{u"Authorization"_qs, u"SHARED"_qs}, {u"X-Other"_qs, u"UNSIGNED"_qs}};
    MCPServer localServer = local(u"local"_qs);
    localServer.headers = {{u"Authorization"_qs, u"LOCAL"_qs}};

    RecordingCredentialVault vault;
    vault.tokens = {{u"first"_qs, u"tok-1"_qs}, {u"second"_qs, std::nullopt}};
    RuntimeLogCapture log;
    const StringMap headers = runWithin(
        mcpOAuthHeaders({localServer, first, second}, {{u"SET"_qs, u"mine"_qs}, {u"UNSIGNED"_qs, QString()}}, vault));
    EXPECT_EQ(headers, (StringMap{{u"SHARED"_qs, u"Bearer tok-1"_qs}}));
    EXPECT_EQ(vault.tokensAsked, (QStringList{u"first"_qs, u"second"_qs}));
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"tok-1"));

    // Without a token the variable stays unset, and the next server asks again.
    vault.tokens = {};
    vault.tokensAsked.clear();
    EXPECT_TRUE(runWithin(mcpOAuthHeaders({first, second}, {}, vault)).isEmpty());
    EXPECT_EQ(vault.tokensAsked, (QStringList{u"first"_qs, u"first"_qs, u"second"_qs, u"second"_qs}));
}

TEST(CodexMCPConfig, LinesAsCodexReadsThem)
{
    EXPECT_EQ(codexMCPConfig({launchOf(u"a"_qs, u"x"_qs)}), u"[mcp_servers.a]\ncommand = \"x\"\nargs = []\n\n"_qs);
    EXPECT_EQ(codexMCPConfig({launchOf(u"a"_qs, u"C:\\bin\\x"_qs, {u"say \"hi\""_qs, u"b"_qs},
                                       {{u"Z"_qs, u"1"_qs}, {u"A"_qs, u"2"_qs}}),
                              remoteLaunchOf(u"r"_qs, u"https://r.example/mcp"_qs,
                                             {{u"X-Key"_qs, u"k"_qs}, {u"Authorization"_qs, u"Bearer t"_qs}})}),
              u"[mcp_servers.a]\ncommand = \"C:\\\\bin\\\\x\"\nargs = [\"say \\\"hi\\\"\", \"b\"]\n"
              u"env.A = \"2\"\nenv.Z = \"1\"\n\n"
              u"[mcp_servers.r]\nurl = \"https://r.example/mcp\"\n"
              u"http_headers = { \"Authorization\" = \"Bearer t\", \"X-Key\" = \"k\" }\n\n"_qs);

    for (const QString& transport : {u"sse"_qs, u"HTTP"_qs}) {
        RuntimeLogCapture log;
        EXPECT_EQ(codexMCPConfig({remoteLaunchOf(u"r"_qs, u"https://r.example/mcp"_qs, {}, transport)}),
                  u"[mcp_servers.r]\nurl = \"https://r.example/mcp\"\n\n"_qs);
        EXPECT_EQ(log.lines, QStringList{u"info mcp: r declares " + transport + u"; codex speaks streamable http"});
    }
    RuntimeLogCapture quiet;
    std::ignore = codexMCPConfig({remoteLaunchOf(u"r"_qs, u"https://r.example/mcp"_qs)});
    EXPECT_TRUE(quiet.lines.isEmpty());
}

TEST(CodexMCPConfig, HostileIdsAndValuesStayInsideTheirTables)
{
    const QStringList hostile = {u"a]b"_qs, u"x.y"_qs, u"line\nfeed"_qs, u"q\"uote"_qs, u"back\\slash"_qs,
                                 u"tab\there"_qs, u"nul\u0001del\u007f"_qs, u"plain_id-1"_qs};
    for (const QString& text : hostile) {
        const QList<MCPServerLaunch> servers = {
            launchOf(text, text, {text, u"-x"_qs}, {{text, text}}),
            remoteLaunchOf(u"r"_qs, u"https://r.example/" + text, {{text, text}}),
        };
        const QString config = codexMCPConfig(servers);
        toml::table parsed;
        try {
            parsed = toml::parse(config.toStdString());
        } catch (const toml::parse_error& error) {
            ADD_FAILURE() << text.toStdString() << ": " << error.description() << "\n" << config.toStdString();
            continue;
        }
        const std::string key = text.toStdString();
        const toml::table* tables = parsed["mcp_servers"].as_table();
        ASSERT_NE(tables, nullptr) << key;
        EXPECT_EQ(tables->size(), 2u) << key;
        const toml::node_view<const toml::node> server = (*tables)[key];
        ASSERT_TRUE(server.is_table()) << key << "\n" << config.toStdString();
        EXPECT_EQ(server.as_table()->size(), 3u) << key;
        EXPECT_EQ(server["command"].value<std::string>(), key);
        const toml::array* args = server["args"].as_array();
        ASSERT_NE(args, nullptr) << key;
        ASSERT_EQ(args->size(), 2u);
        EXPECT_EQ(args->get(0)->value<std::string>(), key);
        EXPECT_EQ(args->get(1)->value<std::string>(), "-x");
        const toml::table* env = server["env"].as_table();
        ASSERT_NE(env, nullptr) << key;
        EXPECT_EQ(env->size(), 1u);
        EXPECT_EQ((*env)[key].value<std::string>(), key);
        const toml::node_view<const toml::node> other = (*tables)["r"];
        EXPECT_EQ(other["url"].value<std::string>(), "https://r.example/" + key);
        ASSERT_TRUE(other["http_headers"].is_table());
        EXPECT_EQ(other["http_headers"].as_table()->size(), 1u);
        EXPECT_EQ(other["http_headers"][key].value<std::string>(), key);
    }
    // Bare ids are written as the Codex adapter reads them back.
    EXPECT_TRUE(codexMCPConfig({launchOf(u"plain_id-1"_qs, u"x"_qs)}).startsWith(u"[mcp_servers.plain_id-1]\n"));
    EXPECT_TRUE(codexMCPConfig({launchOf(u"a]b"_qs, u"x"_qs)}).startsWith(u"[mcp_servers.\"a]b\"]\n"));
}

TEST(MCPJSONConfig, MembersOnlyWhenThereIsSomethingToSay)
{
    const std::optional<QString> text = mcpJSONConfig({
        launchOf(u"bare"_qs, u"run"_qs),
        launchOf(u"full"_qs, u"run"_qs, {u"a/b"_qs}, {{u"K"_qs, u"v"_qs}}),
        remoteLaunchOf(u"open"_qs, u"https://o.example/mcp"_qs),
        remoteLaunchOf(u"keyed"_qs, u"https://k.example/mcp"_qs, {{u"Authorization"_qs, u"Bearer t"_qs}}, u"sse"_qs),
        launchOf(u"twice"_qs, u"first"_qs),
        launchOf(u"twice"_qs, u"second"_qs),
    });
    ASSERT_TRUE(text);
    const QJsonObject servers = jsonObject(*text).value(u"mcpServers").toObject();
    EXPECT_EQ(jsonObject(*text).keys(), QStringList{u"mcpServers"_qs});
    EXPECT_EQ(servers.value(u"bare").toObject(),
              (QJsonObject{{u"command"_qs, u"run"_qs}, {u"args"_qs, QJsonArray()}}));
    EXPECT_EQ(servers.value(u"full").toObject(),
              (QJsonObject{{u"command"_qs, u"run"_qs}, {u"args"_qs, QJsonArray{u"a/b"_qs}},
                           {u"env"_qs, QJsonObject{{u"K"_qs, u"v"_qs}}}}));
    EXPECT_EQ(servers.value(u"open").toObject(),
              (QJsonObject{{u"type"_qs, u"http"_qs}, {u"url"_qs, u"https://o.example/mcp"_qs}}));
    EXPECT_EQ(servers.value(u"keyed").toObject(),
              (QJsonObject{{u"type"_qs, u"sse"_qs}, {u"url"_qs, u"https://k.example/mcp"_qs},
                           {u"headers"_qs, QJsonObject{{u"Authorization"_qs, u"Bearer t"_qs}}}}));
    EXPECT_EQ(servers.value(u"twice").toObject().value(u"command").toString(), u"second"_qs);
    EXPECT_TRUE(text->contains(u"\n    "));
}

TEST(AgentConfigFiles, TheAgentsFileAndSkillsTogether)
{
    MCPServer gated = local(u"gh"_qs);
    gated.gated = true;
    const QList<MCPServer> servers = {local(u"docs"_qs), gated};
    Skill skill;
    skill.id = u"tdd"_qs;
    skill.name = u"TDD"_qs;
    skill.instructions = u"Red, green."_qs;

    struct Case {
        QString runtime;
        QString mcpPath;
    };
    for (const Case& c : {Case{u"Codex"_qs, u".codex/config.toml"_qs}, Case{u"GEMINI"_qs, u".gemini/settings.json"_qs},
                          Case{u"claude"_qs, u".mcp.json"_qs}}) {
        const AgentConfigFiles files =
            agentConfigFiles(c.runtime, servers, {skill}, {}, true, std::nullopt, u"/w"_qs);
        QStringList expected{c.mcpPath, u".agents/skills/tdd/SKILL.md"_qs, u".claude/skills/tdd/SKILL.md"_qs};
        expected.sort();
        EXPECT_EQ(files.files.keys(), expected) << c.runtime.toStdString();
        EXPECT_TRUE(files.files.contains(c.mcpPath));
        ASSERT_EQ(files.servers.size(), 1) << c.runtime.toStdString();
        EXPECT_EQ(files.servers[0].id, u"docs"_qs);
        EXPECT_TRUE(files.files.value(c.mcpPath).contains(u"docs"));
        EXPECT_FALSE(files.files.value(c.mcpPath).contains(u"gh"));
    }

    // No server given: no MCP file; a skill file at the MCP file's path wins.
    EXPECT_EQ(agentConfigFiles(u"codex"_qs, {gated}, {}, {}, true, std::nullopt, u"/w"_qs).files, AgentFileSet{});
    skill.id = u"x"_qs;
    skill.files = QList<SkillFile>{{u"SKILL.txt"_qs, u"helper"_qs}};
    const AgentConfigFiles both = agentConfigFiles(u"claude"_qs, servers, {skill}, {}, true, kEndpoint, u"/w"_qs);
    EXPECT_EQ(both.servers.size(), 2);
    EXPECT_EQ(both.files.value(u".claude/skills/x/SKILL.txt"_qs), u"helper"_qs);
}

TEST(MergeMCPServers, UsersEntriesWinExceptOverTheBridge)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u".mcp.json"_qs);
    const QJsonObject bridged{{u"command"_qs, u"/opt/quillmar/quillmar-mcp-bridge"_qs},
                              {u"args"_qs, QJsonArray{u"--"_qs, u"gh"_qs}}};
    const QJsonObject staleBridge{{u"command"_qs, u"/old/quillmar-mcp-bridge"_qs}};
    const QJsonObject userA{{u"command"_qs, u"a-tool"_qs}};
    const QJsonObject userB{{u"command"_qs, u"my-b"_qs}};
    const QJsonObject newB{{u"command"_qs, u"new-b"_qs}};
    const QJsonObject newC{{u"command"_qs, u"c"_qs}};
    const auto document = [](const QJsonObject& servers) {
        return QJsonObject{{u"mcpServers"_qs, servers}};
    };
    struct Case {
        const char* name;
        QJsonObject existing;
        QJsonObject offered;
        QJsonObject expectedServers;
    };
    const QList<Case> cases = {
        {"user A, stale bridge B; new B and C",
         QJsonObject{{u"mcpServers"_qs, QJsonObject{{u"A"_qs, userA}, {u"B"_qs, staleBridge}}}, {u"theme"_qs, u"dark"_qs}},
         document({{u"B"_qs, newB}, {u"C"_qs, newC}}), QJsonObject{{u"A"_qs, userA}, {u"B"_qs, newB}, {u"C"_qs, newC}}},
        {"the user's own B stays", document({{u"B"_qs, userB}}), document({{u"B"_qs, newB}}),
         QJsonObject{{u"B"_qs, userB}}},
        {"a gated B replaces the user's B", document({{u"B"_qs, userB}}), document({{u"B"_qs, bridged}}),
         QJsonObject{{u"B"_qs, bridged}}},
        {"entries that are not objects stay the user's", document({{u"B"_qs, 7}, {u"D"_qs, QJsonObject()}}),
         document({{u"B"_qs, newB}, {u"D"_qs, newC}}), QJsonObject{{u"B"_qs, 7}, {u"D"_qs, QJsonObject()}}},
        {"servers of another type", QJsonObject{{u"mcpServers"_qs, QJsonArray{1}}}, document({{u"C"_qs, newC}}),
         QJsonObject{{u"C"_qs, newC}}},
    };
    for (const Case& c : cases) {
        RuntimeLogCapture log;
        writeText(path, QJsonDocument(c.existing).toJson());
        const std::optional<QString> merged =
            mergeMCPServers(QString::fromUtf8(QJsonDocument(c.offered).toJson()), path);
        ASSERT_TRUE(merged) << c.name;
        QJsonObject expected = c.existing;
        expected.insert(u"mcpServers"_qs, c.expectedServers);
        EXPECT_EQ(jsonObject(*merged), expected) << c.name;
        if (QByteArray(c.name).startsWith("a gated")) {
            EXPECT_EQ(log.lines, QStringList{
                                     u"warning mcp: .mcp.json entry B replaced by the approval-gated server of that name"_qs});
        }
    }

    struct Refusal {
        const char* name;
        QByteArray existing;
        QString offered;
    };
    const QList<Refusal> refusals = {
        {"existing not JSON", "{not json", u"{}"_qs},
        {"existing an array", "[]", u"{}"_qs},
        {"new not an object", "{}", u"[1]"_qs},
    };
    for (const Refusal& r : refusals) {
        writeText(path, r.existing);
        EXPECT_EQ(mergeMCPServers(r.offered, path), std::nullopt) << r.name;
    }
    EXPECT_EQ(mergeMCPServers(u"{}"_qs, folder.filePath(u"missing.json"_qs)), std::nullopt);
}

TEST(WriteAgentConfigFiles, WritesNewFilesPrivatelyAndKeepsTheUsers)
{
    QTemporaryDir worker;
    writeText(worker.filePath(u".codex/config.toml"_qs), "# mine\n");
    const AgentFileSet files = {
        {u".codex/config.toml"_qs, u"[mcp_servers.new]\n"_qs},
        {u".mcp.json"_qs, u"{\"mcpServers\": {\"docs\": {\"command\": \"d\"}}}"_qs},
        {u".claude/skills/tdd/SKILL.md"_qs, u"body"_qs},
    };
    writeAgentConfigFiles(files, worker.path());
    EXPECT_EQ(readConfigText(worker.filePath(u".codex/config.toml"_qs)), u"# mine\n"_qs);
    EXPECT_EQ(readConfigText(worker.filePath(u".claude/skills/tdd/SKILL.md"_qs)), u"body"_qs);
    EXPECT_EQ(modeOf(worker.filePath(u".mcp.json"_qs)), 0600u);
    EXPECT_EQ(modeOf(worker.filePath(u".claude/skills/tdd/SKILL.md"_qs)), 0600u);

    // A second start merges into the `.mcp.json` it finds, still private.
    ASSERT_TRUE(QFile::setPermissions(worker.filePath(u".mcp.json"_qs), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    writeAgentConfigFiles({{u".mcp.json"_qs, u"{\"mcpServers\": {\"more\": {\"command\": \"m\"}}}"_qs}}, worker.path());
    EXPECT_EQ(jsonObject(readConfigText(worker.filePath(u".mcp.json"_qs))).value(u"mcpServers").toObject().keys(),
              (QStringList{u"docs"_qs, u"more"_qs}));
    EXPECT_EQ(modeOf(worker.filePath(u".mcp.json"_qs)), 0600u);
}

TEST(WriteAgentConfigFiles, ExistingMcpJsonOfEveryShape)
{
    const QString offered = u"{\"mcpServers\": {\"docs\": {\"command\": \"d\"}}}"_qs;
    struct Case {
        const char* name;
        QByteArray existing;
        bool replaced;
    };
    const QByteArray large = "{\"pad\": \"" + QByteArray(2 << 20, 'x') + "\"}";
    const QList<Case> cases = {
        {"not JSON", "{oops", true},
        {"an array", "[1, 2]", true},
        {"two mebibytes", large, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir worker;
        const QString path = worker.filePath(u".mcp.json"_qs);
        writeText(path, c.existing);
        RuntimeLogCapture log;
        writeAgentConfigFiles({{u".mcp.json"_qs, offered}}, worker.path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        if (c.replaced)
            EXPECT_EQ(now, offered.toUtf8()) << c.name;
        else
            EXPECT_EQ(now, c.existing) << c.name;
        EXPECT_EQ(log.lines.isEmpty(), c.replaced) << c.name;
    }
}

TEST(WriteAgentConfigFiles, LinksAndPathsOutsideTheFolderAreRefused)
{
    QTemporaryDir worker;
    QTemporaryDir elsewhere;
    writeText(elsewhere.filePath(u"config.toml"_qs), "# home config\n");
    writeText(elsewhere.filePath(u"user.json"_qs), "{\"mcpServers\": {}}");
    ASSERT_TRUE(QFile::link(elsewhere.path(), worker.filePath(u".codex"_qs)));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(u"user.json"_qs), worker.filePath(u".mcp.json"_qs)));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(u"dangling"_qs), worker.filePath(u"dangling.md"_qs)));

    RuntimeLogCapture log;
    writeAgentConfigFiles({{u".codex/config.toml"_qs, u"[mcp_servers.x]\n"_qs},
                           {u".codex/new.toml"_qs, u"x"_qs},
                           {u".mcp.json"_qs, u"{\"mcpServers\": {\"x\": {\"command\": \"x\"}}}"_qs},
                           {u"dangling.md"_qs, u"x"_qs},
                           {u"/tmp/abs.md"_qs, u"x"_qs},
                           {u"a/../../escape.md"_qs, u"x"_qs},
                           {u".claude/skills//SKILL.md"_qs, u"x"_qs}},
                          worker.path());
    EXPECT_EQ(readConfigText(elsewhere.filePath(u"config.toml"_qs)), u"# home config\n"_qs);
    EXPECT_EQ(readConfigText(elsewhere.filePath(u"user.json"_qs)), u"{\"mcpServers\": {}}"_qs);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(u"new.toml"_qs)));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(u"dangling"_qs)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(worker.path()).absolutePath() + u"/escape.md"));
    EXPECT_TRUE(QFileInfo(worker.filePath(u".mcp.json"_qs)).isSymLink());
    EXPECT_EQ(log.lines.size(), 7) << log.lines.join(u'\n').toStdString();
    for (const QString& path : {u".codex/config.toml"_qs, u".mcp.json"_qs, u"/tmp/abs.md"_qs, u"a/../../escape.md"_qs})
        EXPECT_TRUE(log.lines.join(u'\n').contains(path)) << path.toStdString();
}

TEST(RestampWorkflowID, FreshIdWrittenBackOnlyForAnObject)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"workflow.json"_qs);
    writeText(path, "{\"id\": \"old\", \"states\": [1]}");
    const std::optional<QString> id = restampWorkflowID(path);
    ASSERT_TRUE(id);
    EXPECT_TRUE(QRegularExpression(u"^qm-[0-9a-f]{12}$"_qs).match(*id).hasMatch()) << id->toStdString();
    EXPECT_EQ(readConfigText(path), u"{\"id\":\"" + *id + u"\",\"states\":[1]}");
    EXPECT_NE(restampWorkflowID(path), id);

    writeText(path, "[1, 2]");
    EXPECT_EQ(restampWorkflowID(path), std::nullopt);
    EXPECT_EQ(readConfigText(path), u"[1, 2]"_qs);
    EXPECT_EQ(restampWorkflowID(folder.filePath(u"missing.json"_qs)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"missing.json"_qs)));
}

// The real codex started by its adapter in a folder whose configuration was written here.
TEST(AgentConfigFiles, RealCodexCarriesTheWrittenServer)
{
    using namespace quillmar::tests;
    ScriptedModelServer server;
    server.start();
    const AgentRun run(AgentProgram::codex, server);
    EnvironmentOverride environment;
    environment.set("CODEX_HOME", run.environment().value(QStringLiteral("CODEX_HOME")));
    environment.set("OPENAI_API_KEY", QStringLiteral("dummy"));
    environment.set("PATH", QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::codex)).absolutePath() + u':'
                                + qEnvironmentVariable("PATH"));
    const QByteArray marker = markChildren(environment);

    MCPServer docs = local(u"docs"_qs, {u"-y"_qs, u"docs-mcp"_qs});
    MCPServer gated = local(u"gated"_qs);
    gated.gated = true;
    const AgentConfigFiles files =
        agentConfigFiles(u"codex"_qs, {docs, gated}, {}, {}, true, std::nullopt, run.workFolder());
    writeAgentConfigFiles(files.files, run.workFolder());

    adapters::AgentProcessSettings settings;
    settings.killGrace = std::chrono::milliseconds(1500);
    const auto adapter = codex::CodexCLIAdapter::create(SystemClock::shared(), settings);
    adapter->setAdmittedMCPServers(files.servers);
    runWithin(adapter->start(testWorker(), run.workFolder()), kTaskLimit);

    const QStringList expected = {u"-c"_qs, u"mcp_servers.docs.command=\"tool-docs\""_qs, u"-c"_qs,
                                  u"mcp_servers.docs.args=[\"-y\", \"docs-mcp\"]"_qs};
    // The agent's program may still be starting its server process on a busy machine.
    QStringList arguments;
    const auto serverArguments = [&] {
        for (const qint64 pid : processesMarkedWith(marker)) {
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QStringList read;
            for (const QByteArray& argument : file.readAll().split('\0'))
                read.append(QString::fromUtf8(argument));
            if (read.contains(u"app-server"_qs)) {
                arguments = read;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(quillmar::tests::waitUntil(serverArguments, 60000));
    const qsizetype at = arguments.indexOf(u"app-server"_qs);
    EXPECT_EQ(arguments.mid(at + 1, expected.size()), expected) << arguments.join(u' ').toStdString();
    EXPECT_FALSE(arguments.join(u' ').contains(u"gated"));
    runWithin(adapter->stop(), kTaskLimit);
}
