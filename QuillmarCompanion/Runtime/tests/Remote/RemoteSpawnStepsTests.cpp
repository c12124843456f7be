// The runtime's side of a remote start: the container's environment over a launch service
// with a host environment and git home of the test's own (credentials, agent and setup
// variables, the staged files by runtime), and the knowledge gathered for the workspace from
// the case's and the linked solutions' pages with the memory file.

#include "QuillmarCompanion/Runtime/Hub/RemoteSpawnSteps.h"

#include "QuillmarCompanion/Runtime/Launch/GitOps.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Skills/SkillStaging.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCredentialVault.h"
#include "support/RecordingMemoryContext.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RecordingCredentialVault;
using quillmar::runtime::tests::RecordingMemoryContext;
using namespace Qt::StringLiterals;

namespace {

MCPServer stepsServer(const QString& id, const QString& headerVariable)
{
    MCPServer server;
    server.id = id;
    server.name = id;
    server.url = u"https://" + id + u".example/mcp";
    if (!headerVariable.isEmpty())
        server.headers = {{u"Authorization"_s, headerVariable}};
    return server;
}

class RemoteSpawnStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath(u"defaults.ini"_s));
        const QString home = folder.filePath(u"home"_s);
        ASSERT_TRUE(QDir().mkpath(home));
        GitSettings git;
        git.home = home;
        adapters::HostEnvironment::Setup setup;
        setup.processEnvironment = [] {
            return QMap<QString, QString>{{u"PATH"_s, u"/usr/bin"_s},
                                          {u"SHELL"_s, u"/bin/false"_s},
                                          {u"HOST_ONLY_SECRET"_s, u"never-on-the-host"_s},
                                          {u"ANTHROPIC_API_KEY"_s, u"sk-here"_s},
                                          {u"ANTHROPIC_BASE_URL"_s, u"http://127.0.0.1:4321"_s},
                                          {u"OPENAI_BASE_URL"_s, u"https://models.example/v1"_s}};
        };
        launch = std::make_unique<LaunchService>(LaunchService::Deps{
            .basics = {clock, *defaults},
            .host = std::make_shared<adapters::HostEnvironment>(setup),
            .git = std::make_shared<GitOps>(git),
        });
        auto vault = std::make_shared<RecordingCredentialVault>();
        vault->keys = {{u"ANTHROPIC_API_KEY"_s, u"sk-stored"_s}};
        launch->ports().vault.bind(vault);
        steps = std::make_unique<RemoteSpawnSteps>(RemoteSpawnSteps::Deps{
            .defaults = defaults.get(),
            .launch = launch.get(),
            .memory = memory,
            .solutionPages =
                [this](const QString& id) {
                    asked.append(id);
                    return pages.value(id);
                },
        });
    }

    StringMap environment(RemoteEnvironmentRequest request)
    {
        QCoro::Task<StringMap> task = steps->remoteWorkerEnvironment(std::move(request));
        return quillmar::tests::runTask(task);
    }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'767'000'000.0)};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LaunchService> launch;
    std::shared_ptr<RecordingMemoryContext> memory = std::make_shared<RecordingMemoryContext>();
    QHash<QString, QList<QPair<QString, QString>>> pages;
    QStringList asked;
    std::unique_ptr<RemoteSpawnSteps> steps;
};

TEST_F(RemoteSpawnStepsTest, TheEnvironmentAndTheStagedFilesByRuntime)
{
    Skill skill;
    skill.id = u"report"_s;
    skill.name = u"Report"_s;
    skill.blurb = u"Writes the report."_s;
    skill.instructions = u"Write it."_s;
    struct Case {
        const char* label;
        QString runtime;
        QList<MCPServer> servers;
        QList<Skill> skills;
        QMap<QString, QString> files;
        // The variable's paths besides the skill's; none: no variable.
        std::optional<QStringList> paths;
    };
    const QList<Case> cases{
        {"nothing to stage", u"claude-code"_s, {}, {}, {}, std::nullopt},
        {"a server that resolves to nothing, one skill", u"claude-code"_s, {stepsServer(u"linear"_s, u"LINEAR_AUTH"_s)},
         {skill}, {}, QStringList{}},
        {"Codex with a capital C", u"Codex"_s, {stepsServer(u"docs"_s, {})}, {}, {}, QStringList{u".codex/config.toml"_s}},
        {"gemini", u"gemini"_s, {stepsServer(u"docs"_s, {})}, {}, {}, QStringList{u".gemini/settings.json"_s}},
        {"any other runtime, with the caller's file", u"opencode"_s, {stepsServer(u"docs"_s, {})}, {},
         {{u"notes/plan.md"_s, u"plan"_s}}, QStringList{u".mcp.json"_s, u"notes/plan.md"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RemoteEnvironmentRequest request;
        request.workerName = u"Nova"_s;
        request.recipe.runtime = c.runtime;
        request.mcpServers = c.servers;
        request.skills = c.skills;
        request.workspaceFiles = c.files;
        const StringMap variables = environment(request);
        const auto text = variables.constFind(u"QUILLMAR_WORKSPACE_FILES"_s);
        if (!c.paths) {
            EXPECT_EQ(text, variables.cend());
            continue;
        }
        ASSERT_NE(text, variables.cend());
        QStringList expected = *c.paths;
        expected += SkillStaging::files(c.skills, c.runtime, SkillStaging::defaultBudget).keys();
        expected.sort();
        EXPECT_EQ(QJsonDocument::fromJson(text->toUtf8()).object().keys(), expected);
    }

    // The stored key wins over this computer's and the caller's over both; nothing else of its
    // environment goes; the recipe's lists become the setup variables.
    RemoteEnvironmentRequest request;
    request.recipe.runtime = u"claude-code"_s;
    request.recipe.aptPackages = {u"git"_s, u"jq"_s};
    request.credentials = {{u"ANTHROPIC_API_KEY"_s, u"sk-callers"_s}};
    EXPECT_EQ(environment(RemoteEnvironmentRequest{.recipe = request.recipe}).value(u"ANTHROPIC_API_KEY"_s),
              u"sk-stored"_s);
    const StringMap variables = environment(request);
    EXPECT_EQ(variables.value(u"ANTHROPIC_API_KEY"_s), u"sk-callers"_s);
    EXPECT_EQ(variables.value(u"QUILLMAR_SETUP_APT"_s), u"git jq"_s);
    EXPECT_FALSE(variables.contains(u"QUILLMAR_SETUP_PIP"_s));
    EXPECT_FALSE(variables.contains(u"HOST_ONLY_SECRET"_s));
    EXPECT_FALSE(variables.contains(u"PATH"_s));
}

// The model servers this computer's workers are pointed at reach the box as a local box gets
// them; only one of this computer's own needs the egress proxy, under the proxy's name for it.
TEST_F(RemoteSpawnStepsTest, TheModelServersOfThisComputerTravelAndOnlyThoseHereNeedTheProxy)
{
    RemoteEnvironmentRequest request;
    request.recipe.runtime = u"claude-code"_s;
    const StringMap variables = environment(request);
    EXPECT_EQ(variables.value(u"ANTHROPIC_BASE_URL"_s), u"http://127.0.0.1:4321"_s);
    EXPECT_EQ(variables.value(u"OPENAI_BASE_URL"_s), u"https://models.example/v1"_s);
    const QList<RemoteModelServer> servers = steps->proxiedModelServers(variables);
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers.first().variable, u"ANTHROPIC_BASE_URL"_s);
    EXPECT_EQ(servers.first().original, u"http://127.0.0.1:4321"_s);
    EXPECT_EQ(servers.first().boxValue, u"http://models.quillmar.internal:4321"_s);
    EXPECT_EQ(servers.first().host, u"models.quillmar.internal"_s);
    EXPECT_EQ(servers.first().port, 4321);
    EXPECT_EQ(servers.first().address, u"127.0.0.1"_s);
}

TEST_F(RemoteSpawnStepsTest, KnowledgeOfTheCaseAndItsLinkedSolutionsWithTheMemoryFile)
{
    pages.insert(u"own"_s, {{u"a.md"_s, u"own page"_s}});
    pages.insert(u"ops"_s, {{u"runbook.md"_s, u"ops page"_s}});
    memory->text = u"Remember the outage."_s;
    memory->names = {{u"ops"_s, u"OPS"_s}};
    const StringMap metadata{{u"knowledge.alsoKnows"_s, u" ops, own ,ops,,"_s}};

    QCoro::Task<RemoteKnowledge> task = steps->remoteKnowledgeFiles(u"own"_s, metadata);
    const RemoteKnowledge knowledge = quillmar::tests::runTask(task);

    EXPECT_EQ(knowledge.files.keys(), (QStringList{u"MEMORY.md"_s, u"knowledge/a.md"_s,
                                                   u"knowledge/shared/README.md"_s,
                                                   u"knowledge/shared/ops/runbook.md"_s}));
    EXPECT_EQ(knowledge.pageOrder, (QStringList{u"knowledge/a.md"_s, u"knowledge/shared/ops/runbook.md"_s}));
    EXPECT_TRUE(knowledge.files.value(u"knowledge/shared/README.md"_s).endsWith(u"- **OPS** — `shared/ops/` (1 page(s))"_s));
    EXPECT_EQ(knowledge.files.value(u"MEMORY.md"_s), u"Remember the outage."_s);
    ASSERT_TRUE(knowledge.memoryNote);
    EXPECT_TRUE(knowledge.memoryNote->contains(u"/app/inbox/MEMORY.md"_s));
    EXPECT_EQ(asked, (QStringList{u"own"_s, u"ops"_s}));

    // No solution, no links, no memory: nothing at all.
    memory->text = std::nullopt;
    QCoro::Task<RemoteKnowledge> none = steps->remoteKnowledgeFiles(std::nullopt, std::nullopt);
    const RemoteKnowledge empty = quillmar::tests::runTask(none);
    EXPECT_TRUE(empty.files.isEmpty());
    EXPECT_FALSE(empty.memoryNote);
}

} // namespace
