// The start-a-worker sheet's box placement in the program's window under Xvfb (xvfb-run from
// Debian, scripts/install-deps), sandboxes on: Podman over the test's own store, its
// configuration in the program's environment, with the small base and its stand-in claude
// imported beforehand; the program's first box start builds the worker image from the tree's
// build context. The probe picks the box placement, types a name and a first task and presses
// Start Worker; the box runs, its worker is listed by the runtime and in the Fleet panel, and
// its first turn ends well. Then, from this side: the box on the box network with the owner
// labels, and the typed task in what the box's claude was given. Skipped, saying why, without
// xvfb-run, Podman, busybox, slirp4netns or node. Without the base, the sheet says why the box
// did not start, and its start leaves no case behind (none in Sessions). Live
// Terminal on the box placement opens a terminal in a box of the base image. A box worker whose
// request waited on the user at the quit tells, after the restart, that it was not approved.

#include "SandboxWindowFixture.h"

#include "models/Foundation/UserDefaults.h"

#include <QRegularExpression>

namespace quillmar::companion::tests {
namespace {

class SandboxStartSheetWindow : public SandboxWindowFixture {};

TEST_F(SandboxStartSheetWindow, theBoxPlacementStartsABoxWorkerTheFleetLists)
{
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-sheet");
    const QString prompt = QStringLiteral("Compare the two reports");

    Program probe(programEnvironment(home),
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE), {QStringLiteral("box"), name, prompt}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "sheet opened by Ctrl+N: yes", "agent is Claude: yes", "box placement offered: yes",
          "box placement chosen: yes", "name typed: yes", "task typed: yes", "start enabled: yes", "sheet closed: yes",
          "runtime lists the box worker: yes", "backend is docker:local: yes", "fleet lists the box worker: yes",
          "turn finished: yes", "turn succeeded: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // The box the sheet started, named after the name typed with a suffix of its own: on the box
    // network, not privileged, the program's worker.
    QString box;
    const auto [named, names] =
        podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")});
    const QRegularExpression own(QStringLiteral("\\A") + QRegularExpression::escape(name) + QStringLiteral("-[0-9a-f]{5}\\z"));
    for (const QString& listed : names.split(u'\n', Qt::SkipEmptyParts)) {
        if (own.match(listed).hasMatch())
            box = listed;
    }
    const auto [inspected, fields] = podmanOutput(
        {QStringLiteral("inspect"), QStringLiteral("--format"),
         QStringLiteral("{{.HostConfig.NetworkMode}} {{.HostConfig.Privileged}} {{.ImageName}} "
                        "{{index .Config.Labels \"io.quillmar.kind\"}}"),
         box});
    if (inspected != 0) {
        // What the store holds instead, and what the program did with its boxes.
        const auto [listed, boxes] = podmanOutput(
            {QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("{{.Names}} {{.State}}")});
        FAIL() << "no box named after " << name.toStdString() << ": " << fields.toStdString() << "\nboxes (" << listed
               << "): " << boxes.toStdString() << "\n" << probe.errors().toStdString();
    }
    const QStringList facts = fields.trimmed().split(u' ');
    ASSERT_EQ(facts.size(), 4) << fields.toStdString();
    EXPECT_TRUE(facts.at(0).startsWith(u"slirp4netns")) << facts.at(0).toStdString();
    EXPECT_EQ(facts.at(1), u"false");
    EXPECT_TRUE(facts.at(2).endsWith(kShowcaseAgentImage)) << facts.at(2).toStdString();
    EXPECT_EQ(facts.at(3), u"worker");

    // The task typed in the sheet reached the box's claude as its first prompt.
    const auto [mounted, mounts] = podmanOutput(
        {QStringLiteral("inspect"), QStringLiteral("--format"),
         QStringLiteral("{{range .Mounts}}{{.Destination}}={{.Source}}\n{{end}}"), box});
    ASSERT_EQ(mounted, 0);
    QString inbox;
    for (const QString& line : mounts.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.section(u'=', 0, 0) == u"/app/inbox")
            inbox = line.section(u'=', 1);
    }
    ASSERT_FALSE(inbox.isEmpty()) << mounts.toStdString();
    QFile given(inbox + QStringLiteral("/.claude-prompt"));
    ASSERT_TRUE(given.open(QIODevice::ReadOnly)) << given.fileName().toStdString();
    EXPECT_TRUE(QString::fromUtf8(given.readAll()).contains(prompt));
}

// The Software Engineer job in a box, its pack image not built: the sheet's "Build image" has
// the program build the tree's own gstack Dockerfile over the agent image it builds over the
// small base (whose apt-get is a stand-in, so nothing is downloaded), once for two presses;
// then Start Worker starts the box on that image.
TEST_F(SandboxStartSheetWindow, theSheetBuildsABoxsPackImageFromBuildImageThenStartsTheBoxOnIt)
{
    const QString image = QStringLiteral("quillmar/agent:gstack");
    ASSERT_NE(podman({QStringLiteral("image"), QStringLiteral("exists"), image}, 30000).first, 0);
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-pack");
    QProcessEnvironment environment = programEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);
    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                     {QStringLiteral("box-pack"), name, QStringLiteral("Review the change")}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(200000));
    const QString output = probe.lines().join(u'\n');
    const QString log = probe.errors();
    for (const char* fact :
         {"box placement chosen: yes", "the sheet offers Build image: yes", "its footer names the terminal command: yes",
          "the button is off while the image builds: yes", "the image is built: yes",
          "the first-build status line was the footer: yes", "the footer says the image is ready: yes",
          "Build image is offered no more: yes", "start enabled: yes", "sheet closed: yes",
          "runtime lists the box worker: yes", "turn finished: yes", "turn succeeded: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << log.toStdString();
    EXPECT_EQ(log.count(u"image: building the " + image + u" pack image"), 1) << log.toStdString();

    QString box;
    const auto [named, names] =
        podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")});
    const QRegularExpression own(QStringLiteral("\\A") + QRegularExpression::escape(name) + QStringLiteral("-[0-9a-f]{5}\\z"));
    for (const QString& listed : names.split(u'\n', Qt::SkipEmptyParts))
        if (own.match(listed).hasMatch())
            box = listed;
    ASSERT_FALSE(box.isEmpty()) << names.toStdString() << output.toStdString() << log.toStdString();
    const auto [inspected, booted] =
        podmanOutput({QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.ImageName}}"), box});
    EXPECT_EQ(inspected, 0);
    EXPECT_TRUE(booted.trimmed().endsWith(image)) << booted.toStdString();
    podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), box});
    podman({QStringLiteral("rmi"), QStringLiteral("--force"), image}, 60000);
}

// A box worker whose first task waits on the user's approval when the program stops: after the
// restart its chat says, in the audit's words, that the request was not approved and nothing
// was done, and its case has ended with it.
class SandboxRestartWindow : public SandboxWindowFixture {};

TEST_F(SandboxRestartWindow, aBoxWaitingOnAnApprovalAtTheQuitSaysSoInItsChatAfterTheRestart)
{
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-asks");
    const QString prompt = QStringLiteral("Ask first, then compare the two reports");
    const auto run = [&](const QString& probe, const QStringList& arguments, const QList<const char*>& facts) {
        Program started(programEnvironment(home), xvfbProbeArguments(probe, arguments), m_xvfb, true);
        const int code = started.waitForExit(milliseconds(150000));
        const QString output = started.lines().join(u'\n');
        for (const char* fact : facts)
            EXPECT_TRUE(output.contains(QLatin1StringView(fact) + u": yes")) << fact << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << started.errors().toStdString();
    };
    run(QStringLiteral(QUILLMAR_START_SHEET_PROBE), {QStringLiteral("box-asking"), name, prompt},
        {"box placement chosen", "sheet closed", "runtime lists the box worker", "the approval waits",
         "the waiting request is on disk"});
    if (HasFailure())
        return;
    run(QStringLiteral(QUILLMAR_CONVERSATION_WINDOW_PROBE),
        {QStringLiteral("asked"), home.path(QStringLiteral("")), QStringLiteral("box"), prompt, name},
        {"window shown", "the worker of the last run is listed", "it is listed as ended", "worker picked",
         "the conversation says the request was not approved", "worker has a case", "its case is listed",
         "the case reads Ended"});
}

// On a computer whose hard open-file limit is far below Podman's own default for a box, the box
// starts within the program's limits and its worker answers its first turn: the program under
// prlimit, Podman on its own settings (no default limits of the test's).
TEST_F(SandboxStartSheetWindow, aBoxStartsUnderALowHardOpenFileLimit)
{
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        GTEST_SKIP() << "prlimit is not installed (util-linux)";
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-low");
    QFile conf(m_work.filePath(QStringLiteral("containers-runc.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[engine]\nruntime = \"runc\"\n");
    conf.close();
    QProcessEnvironment environment = programEnvironment(home);
    environment.insert(QStringLiteral("CONTAINERS_CONF"), conf.fileName());

    Program probe(environment,
                  QStringList{QStringLiteral("--nofile=1024:4096"), QStringLiteral("--"), m_xvfb}
                      + xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                           {QStringLiteral("box"), name, QStringLiteral("Compare the two reports")}),
                  prlimit, true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"box placement chosen: yes", "start enabled: yes", "sheet closed: yes",
                             "runtime lists the box worker: yes", "turn finished: yes", "turn succeeded: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // The box got the program's own hard limit, not the engine's default.
    const auto [listed, names] =
        podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")});
    QString box;
    for (const QString& one : names.split(u'\n', Qt::SkipEmptyParts)) {
        if (one.startsWith(name))
            box = one;
    }
    ASSERT_FALSE(box.isEmpty()) << names.toStdString();
    const auto [inspected, limits] = podmanOutput(
        {QStringLiteral("inspect"), QStringLiteral("--format"),
         QStringLiteral("{{range .HostConfig.Ulimits}}{{.Name}}={{.Soft}}:{{.Hard}} {{end}}"), box});
    ASSERT_EQ(inspected, 0) << limits.toStdString();
    // The program raises its own soft limit to its hard one as it starts.
    const QRegularExpressionMatch files = QRegularExpression(QStringLiteral("NOFILE=([0-9]+):4096\\b")).match(limits);
    ASSERT_TRUE(files.hasMatch()) << limits.toStdString();
    EXPECT_LE(files.captured(1).toInt(), 4096);
}

// Live Terminal on the box placement opens a terminal in a Podman box, as on Apple Container.
TEST_F(SandboxStartSheetWindow, liveTerminalOnTheBoxPlacementOpensATerminalInABox)
{
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    QProcessEnvironment environment = programEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);
    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                     {QStringLiteral("box-live"), m_run + QStringLiteral("-live"), kShowcaseBaseImage}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"window shown: yes", "box placement chosen: yes", "live terminal enabled: yes",
                             "sheet closed: yes", "runtime lists the terminal worker: yes",
                             "the engine runs a box of the image: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
}

TEST_F(SandboxStartSheetWindow, aBoxThatNeverStartedLeavesNoCase)
{
    const auto [removed, removeError] = podman({QStringLiteral("rmi"), QStringLiteral("--force"), kShowcaseBaseImage}, 60000);
    ASSERT_EQ(removed, 0) << removeError.toStdString();
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-unbuilt");
    QProcessEnvironment environment = programEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);

    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                     {QStringLiteral("box-unbuilt"), name, QStringLiteral("Compare the two reports")}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"box placement chosen: yes", "start enabled: yes", "the sheet says the start failed: yes",
                             "the start left no case: yes", "sheet closed: yes",
                             "Sessions lists no case of the box: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    const auto [listed, boxes] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"),
                                               QStringLiteral("{{.Names}}")});
    EXPECT_FALSE(boxes.contains(name)) << boxes.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
