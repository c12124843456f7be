// An automation's container worker over the runtime's own catalog mirror and a scripted
// catalog endpoint: the job's solution names skills the catalog serves without their body;
// the bodies are fetched from the endpoint, and only one whose content matches the hash the
// catalog declares reaches the worker and its folder. Without a folder for the catalog the
// worker starts all the same, with the skills the program ships.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"

#include "QuillmarCore/CatalogMirror/tests/CatalogTestSupport.h"

#include "models/AutomationRules/Automation.h"
#include "models/RemoteCatalog/CatalogContents.h"
#include "models/Skills/SkillStaging.h"

#include "TaskWait.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using catalogmirror::testsupport::bodyBytes;
using catalogmirror::testsupport::fullSkill;
using catalogmirror::testsupport::ids;
using catalogmirror::testsupport::jsonReply;
using catalogmirror::testsupport::lazySkill;
using quillmar::testing::ScriptedHttpServer;
using quillmar::tests::runWithin;

const QString kStyle = QStringLiteral("Write in the house style: short sentences, no jargon.");

Automation intakeAutomation(const WorkerRecipe& recipe)
{
    Automation automation;
    automation.id = QStringLiteral("intake-notes");
    automation.action.jobID = QStringLiteral("acme/intake");
    automation.action.solutionID = QStringLiteral("acme");
    automation.action.recipe = recipe;
    return automation;
}

void spawnWorker(CompanionRuntime& runtime, const Automation& automation)
{
    runWithin(runtime.automation().spawnAutomationWorker(
                  automation, QStringLiteral("intake-1"), std::make_shared<const QString>(QStringLiteral("File it")),
                  std::make_shared<const QStringList>(), sandbox::ContainerEngine::docker),
              std::chrono::seconds(20));
}

TEST(AutomationCatalogSkills, TheWorkerGetsTheLazilyServedSkillWhoseBodyMatchesItsHash)
{
    const Skill style = fullSkill(QStringLiteral("acme-style"), kStyle);
    const Skill checked = fullSkill(QStringLiteral("acme-checked"), QStringLiteral("Check every figure twice."));
    const WorkerRecipe recipe = CatalogContents::seed().recipes.first();
    ScriptedHttpServer server;
    server.start();
    server.script("GET", "/catalog",
                  jsonReply(QStringLiteral(R"({"version":4,
                      "solutions":[{"id":"acme","name":"Acme","skillIDs":["acme-style","acme-checked"],
                                    "jobs":[{"id":"intake","name":"Intake desk","recipeID":"%1"}]}],
                      "skills":[%2,%3]})")
                                .arg(recipe.id,
                                     QString::fromUtf8(bodyBytes(lazySkill(style, QStringLiteral("skills/style.json")))),
                                     QString::fromUtf8(bodyBytes(lazySkill(checked, QStringLiteral("skills/checked.json")))))
                                .toUtf8()));
    server.script("GET", "/catalog/skills/style.json", jsonReply(bodyBytes(style)));
    // Served with other instructions than the ones the catalog's hash was taken of.
    server.script("GET", "/catalog/skills/checked.json",
                  jsonReply(bodyBytes(fullSkill(QStringLiteral("acme-checked"), QStringLiteral("Skip the checks.")))));

    RuntimeFixture fixture;
    fixture.defaults->setString(QStringLiteral("QUILLMAR_CATALOG_URL"), server.url(QStringLiteral("/catalog")).toString());
    const auto spawns = std::make_shared<RecordingSandboxSpawn>();
    Environment environment{.basics = {fixture.clock, *fixture.defaults},
                            .applicationSupport = fixture.folder.filePath(QStringLiteral("support"))};
    environment.sandboxSpawn = spawns;
    auto runtime = quillmar::runtime::tests::composeHosted(std::move(environment));

    spawnWorker(*runtime, intakeAutomation(recipe));

    ASSERT_EQ(spawns->spawns.size(), 1);
    const QList<Skill>& given = spawns->spawns.first().skills;
    EXPECT_EQ(ids(given), (QStringList{QStringLiteral("acme-style"), QStringLiteral("quillmar-result")}));
    for (const Skill& skill : given)
        EXPECT_FALSE(skill.instructions.isEmpty()) << skill.id.toStdString();
    // Each body was asked for once, after the catalog.
    EXPECT_EQ(server.requestLines().mid(0, 1), QStringList{QStringLiteral("GET /catalog")});
    EXPECT_EQ(server.requestLines().count(QStringLiteral("GET /catalog/skills/style.json")), 1);
    EXPECT_EQ(server.requestLines().count(QStringLiteral("GET /catalog/skills/checked.json")), 1);

    // The worker's folder holds the verified body as the skill's SKILL.md, and nothing of the other.
    const QString folder = fixture.folder.filePath(QStringLiteral("worker"));
    QDir().mkpath(folder);
    writeAgentConfigFiles(agentConfigFiles(recipe.runtime, {}, spawns->spawns.first().skills, {}, false, std::nullopt,
                                           folder)
                              .files,
                          folder);
    const QString root = folder + u'/' + SkillStaging::skillsRoot(recipe.runtime);
    QFile written(root + QStringLiteral("/acme-style/SKILL.md"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << written.fileName().toStdString();
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(kStyle));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/acme-checked")));
}

TEST(AutomationCatalogSkills, WithoutAFolderForTheCatalogTheWorkerStartsWithTheShippedSkills)
{
    RuntimeFixture fixture;
    const auto spawns = std::make_shared<RecordingSandboxSpawn>();
    Environment environment{.basics = {fixture.clock, *fixture.defaults}, .applicationSupport = QString()};
    // The composition has its temporary folder; it is gone by the time the catalog is first made.
    auto gone = std::make_shared<bool>(false);
    environment.temporaryFolder = [gone, path = fixture.folder.filePath(QStringLiteral("temporary"))]() -> QString {
        if (*gone)
            throw PathError(PathErrorCode::noApplicationSupport, QStringLiteral("There is no Application Support folder."));
        return path;
    };
    environment.sandboxSpawn = spawns;
    auto runtime = quillmar::runtime::tests::composeHosted(std::move(environment));
    *gone = true;

    EXPECT_EQ(ids(runWithin(runtime->launch().catalogSkills({QStringLiteral("quillmar-result"),
                                                                  QStringLiteral("acme-style")}))),
              QStringList{QStringLiteral("quillmar-result")});
    spawnWorker(*runtime, intakeAutomation(CatalogContents::seed().recipes.first()));
    ASSERT_EQ(spawns->spawns.size(), 1);
    EXPECT_EQ(ids(spawns->spawns.first().skills), QStringList{QStringLiteral("quillmar-result")});
}

} // namespace
} // namespace quillmar::runtime::tests
