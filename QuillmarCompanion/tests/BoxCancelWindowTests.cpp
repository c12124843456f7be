// A box start cancelled from its case in the program's window under Xvfb (xvfb-run), sandboxes
// on over Podman with the test's own store: the probe asks the runtime for a box of the test's
// image, whose worker never registers, as a launch without the start sheet does, and cancels it
// from the case's row in the rail, then, started again, from the case's menu in the Sessions
// roster. Each time the engine lists no container of the box afterwards, and the next start
// runs one. Skipped, saying why, without xvfb-run, Podman, busybox, slirp4netns or node.

#include "SandboxWindowFixture.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::companion::tests {
namespace {

class BoxCancelWindow : public SandboxWindowFixture {};

TEST_F(BoxCancelWindow, aBoxBeingStartedIsCancelledFromTheRailAndTheRosterAndLeavesNoContainer)
{
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    const QString name = m_run + QStringLiteral("-cancel");
    QProcessEnvironment environment = programEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);

    Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_BOX_CANCEL_PROBE), {m_image, name}), m_xvfb,
                  true);
    const int code = probe.waitForExit(milliseconds(240000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "the rail is shown: yes", "the engine is found: yes", "the box runs, its worker not registered: yes",
          "the rail lists its case: yes", "the row's menu offers Cancel Launch: yes",
          "the row's cancel gives the start up and removes the container: yes", "the case leaves the rail: yes",
          "a later start runs the box: yes", "the rail opens Sessions: yes", "the roster lists its case: yes",
          "the roster's menu leads with Cancel Launch: yes",
          "the roster's cancel gives the start up and removes the container: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    const auto [listed, boxes] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"),
                                               QStringLiteral("{{.Names}}")});
    EXPECT_EQ(listed, 0);
    EXPECT_FALSE(boxes.split(u'\n').contains(name)) << boxes.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
