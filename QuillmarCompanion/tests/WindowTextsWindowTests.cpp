// The program's window under Xvfb (xvfb-run from Debian, scripts/install-deps): six command
// jobs as workers in the Fleet panel with a long command waiting on one, the panel switched to
// dark and back while it shows, the Terminal panel's empty state and a case's plan steps in
// Sessions; every text shows whole and in the look in force (the probe prints each check).
// Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

TEST(WindowTexts, ShownWholeAndInTheLookInForce)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    const QString folder = home.path(QStringLiteral("work/texts"));
    writeFile(folder + u"/README", "the workers' folder\n");
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_WINDOW_TEXTS_PROBE), {folder}), xvfb, true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "fleet panel shown: yes", "roster lists six workers: yes", "roster names whole: yes",
          "roster names whole in the smallest window: yes",
          "the request is pending: yes", "header shows the card: yes",
          "the command shows whole with the inspector open: yes", "roster names whole with the inspector open: yes",
          "roster follows dark at once: yes", "card follows dark: yes", "roster follows light at once: yes",
          "card follows light: yes", "terminal panel shown: yes", "terminal empty state whole: yes",
          "sessions panel shown: yes", "plan drawer shown: yes", "steps box as tall as its steps: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
