// The Sessions panel in the program's window under Xvfb (xvfb-run from Debian,
// scripts/install-deps): two cases of the runtime's store, a command job attached as the worker
// of one; the panel lists them from the rail, shows the job's events and its run, and renames,
// pauses and deletes through its menus and dialogs (the probe prints each check). Skipped,
// saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

TEST(SessionsWindow, TheCasesOfTheRuntimeListedFollowedAndEditedFromThePanel)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    const QString folder = home.path(QStringLiteral("work/release"));
    writeFile(folder + u"/README", "the release's files\n");
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_SESSIONS_WINDOW_PROBE), {folder}), xvfb,
                  true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "session store open: yes", "cases made: yes", "rail offers Sessions: yes",
          "sessions panel shown: yes", "both cases under Active while the job runs: yes",
          "the job's case is listed: yes", "the job's case is picked: yes", "activity rows arrive: yes",
          "the case moves to Completed when the job ends: yes", "history shows its run: yes",
          "rename alert open: yes", "rename shows in the roster: yes", "rename shows in the rail: yes",
          "pause moves it to Paused: yes", "delete asks first: yes", "delete removes the case and its worker: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
