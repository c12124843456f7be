// The start-a-worker sheet's box placement in the program's window under Xvfb (xvfb-run from
// Debian, scripts/install-deps), sandboxes on: Podman over the test's own store, its
// configuration in the program's environment, with the small base and its stand-in claude
// imported beforehand; the program's first box start builds the worker image from the tree's
// build context. The probe picks the box placement, types a name and a first task and presses
// Start Worker; the box runs, its worker is listed by the runtime and in the Fleet panel, and
// its first turn ends well. Then, from this side: the box on the box network with the owner
// labels, and the typed task in what the box's claude was given. Skipped, saying why, without
// xvfb-run, Podman, busybox, slirp4netns or node. Without the base, the sheet says why the box
// did not start, and the case its start made is listed in Sessions as needing attention. Live
// Terminal on the box placement opens a terminal in a box of the base image.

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

TEST_F(SandboxStartSheetWindow, aBoxThatNeverStartedLeavesItsCaseNeedingAttention)
{
    const auto [removed, removeError] = podman({QStringLiteral("rmi"), QStringLiteral("--force"), kShowcaseBaseImage}, 60000);
    ASSERT_EQ(removed, 0) << removeError.toStdString();
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-unbuilt");

    Program probe(programEnvironment(home),
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                     {QStringLiteral("box-unbuilt"), name, QStringLiteral("Compare the two reports")}),
                  m_xvfb, true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"box placement chosen: yes", "start enabled: yes", "the sheet says the start failed: yes",
                             "sheet closed: yes", "the case needs attention: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    const auto [listed, boxes] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"),
                                               QStringLiteral("{{.Names}}")});
    EXPECT_FALSE(boxes.contains(name)) << boxes.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
