// The Solutions panel in the program's window under Xvfb, sandboxes on, over Podman with the
// test's own store: the small base imported and the agent image of the second built-in
// solution's job built over it from this tree beforehand (nothing is pulled). The probe opens
// Solutions from the rail, sees the built-in list and its subline, selects the second solution
// and presses a job's "Launch"; the card says the job is starting, and the runtime and the
// Sessions panel list the worker (the probe prints each check). Then, from this side: the box
// of that worker with the owner labels. Skipped as the other box window tests are.

#include "SandboxWindowFixture.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Solutions/SolutionCatalog.h"

#include <algorithm>

namespace quillmar::companion::tests {
namespace {

class SolutionsWindow : public SandboxWindowFixture {};

// The image the second solution of the list (featured first, then by name) launches its first
// job in.
QString secondSolutionImage()
{
    QList<Solution> list = SolutionCatalog::all();
    std::stable_sort(list.begin(), list.end(), [](const Solution& a, const Solution& b) {
        return a.featured != b.featured ? a.featured : a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    if (list.size() < 2 || list[1].jobs.isEmpty())
        return {};
    const std::optional<WorkerRecipe> recipe = RecipeCatalog::recipe(list[1].jobs.first().recipeID);
    return recipe ? RuntimePackCatalog::resolve(*recipe, RuntimePackCatalog::all()).image : QString();
}

TEST_F(SolutionsWindow, AJobOfTheSecondSolutionLaunchesIntoABoxSessionsLists)
{
    // The job's own image, built from the tree over the base as the program builds its agent
    // image; the program then finds it and builds nothing.
    const QString image = secondSolutionImage();
    ASSERT_FALSE(image.isEmpty());
    const auto [built, buildError] =
        podman({QStringLiteral("build"), QStringLiteral("-f"),
                QStringLiteral(QUILLMAR_SOURCE_TREE "/containers/agent-shim/Dockerfile"), QStringLiteral("-t"), image,
                QStringLiteral(QUILLMAR_SOURCE_TREE)},
               100000);
    ASSERT_EQ(built, 0) << buildError.toStdString();

    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    Program probe(programEnvironment(home), xvfbProbeArguments(QStringLiteral(QUILLMAR_SOLUTIONS_WINDOW_PROBE), {}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "the rail opens Solutions: yes", "the built-in solutions are listed: yes",
          "the subline counts them: yes", "the second solution is shown: yes", "a job can launch: yes",
          "the engine is detected: yes", "its button is disabled while it launches: yes", "the card says the job is starting: yes",
          "the runtime lists the worker: yes", "the worker shows the job's name: yes", "Sessions lists the worker: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    QString worker;
    for (const QString& line : probe.lines())
        if (line.startsWith(u"box: "))
            worker = line.mid(5);
    ASSERT_FALSE(worker.isEmpty()) << output.toStdString();
    const auto [inspected, fields] = podmanOutput(
        {QStringLiteral("inspect"), QStringLiteral("--format"),
         QStringLiteral("{{.ImageName}} {{index .Config.Labels \"io.quillmar.kind\"}} "
                        "{{index .Config.Labels \"io.quillmar.owner\"}}"),
         worker});
    ASSERT_EQ(inspected, 0) << fields.toStdString();
    const QStringList facts = fields.trimmed().split(u' ');
    ASSERT_EQ(facts.size(), 3) << fields.toStdString();
    EXPECT_TRUE(facts.at(0).endsWith(image)) << facts.at(0).toStdString();
    EXPECT_EQ(facts.at(1), u"worker");
    EXPECT_FALSE(facts.at(2).isEmpty());
    podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), worker});
    podman({QStringLiteral("rmi"), QStringLiteral("--force"), image}, 60000);
}

// The resume pack's own Dockerfile from this tree, built by the program over the agent image it
// builds over the small base (whose apt-get is a stand-in, so its install step downloads
// nothing), from the job card's "Build image" as the user presses it.
TEST_F(SolutionsWindow, AnUnbuiltPackImageIsBuiltFromItsButtonOnceAndItsJobThenLaunches)
{
    const QString image = QStringLiteral("quillmar/agent:resume");
    ASSERT_NE(podman({QStringLiteral("image"), QStringLiteral("exists"), image}, 30000).first, 0);
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    QProcessEnvironment environment = programEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);
    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_SOLUTIONS_WINDOW_PROBE), {QStringLiteral("build")}), m_xvfb,
                  true);
    const int code = probe.waitForExit(milliseconds(250000));
    const QString output = probe.lines().join(u'\n');
    const QString log = probe.errors();
    for (const char* fact :
         {"window shown: yes", "the rail opens Solutions: yes", "the engine is detected: yes",
          "Resume Studio is listed: yes", "its job offers Build image: yes", "the sentence names the terminal command: yes",
          "its button spins, disabled, while the image builds: yes", "the image is built: yes",
          "the first-build status line was the note: yes", "the note says the image is ready: yes",
          "the button reads Launch again: yes", "the keyboard is back on the button: yes", "the job then launches: yes",
          "the runtime lists the worker: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << log.toStdString();
    // Three asks, one build.
    EXPECT_EQ(log.count(u"image: building the " + image + u" pack image"), 1) << log.toStdString();

    // The image carries the owner labels, and the job's box runs on it.
    const auto [labelled, owner] = podmanOutput(
        {QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
         QStringLiteral("{{index .Labels \"io.quillmar.owner\"}}"), image});
    EXPECT_EQ(labelled, 0);
    EXPECT_FALSE(owner.trimmed().isEmpty());
    QString box;
    for (const QString& line : probe.lines())
        if (line.startsWith(u"box: "))
            box = line.mid(5);
    ASSERT_FALSE(box.isEmpty()) << output.toStdString();
    const auto [inspected, booted] =
        podmanOutput({QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.ImageName}}"), box});
    EXPECT_EQ(inspected, 0) << booted.toStdString();
    EXPECT_TRUE(booted.trimmed().endsWith(image)) << booted.toStdString();
    podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), box});
    podman({QStringLiteral("rmi"), QStringLiteral("--force"), image, kShowcaseAgentImage}, 60000);
}

} // namespace
} // namespace quillmar::companion::tests
