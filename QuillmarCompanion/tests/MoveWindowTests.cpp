// A case moved to a runtime host from the program's window under Xvfb (xvfb-run from Debian,
// scripts/install-deps): the loopback SSH host over Podman and the case of MoveHostFixture.h
// seeded into the home, the probe opens Sessions, picks the case, chooses the host under
// "Move to…", reads the plan's steps and ship count on the move sheet, presses Move and follows
// the progress to "Running on <host>." (the probe prints each check). Then, as the phone's move
// leaves it: the frozen commit on the case's branch, the host's clone at it with the inbox and
// memory files, the worker's container on that work tree and the lease naming the host. The
// probe's screenshots of the sheet over the window, at the plan and at the end, are kept in
// "test-artefacts" beside the test executable. Skipped, saying why, without xvfb-run, Podman, the docker CLI, node, sshd or a
// mount namespace of its own.

#include "MoveHostFixture.h"
#include "WindowProbeRun.h"

#include <QDir>
#include <QImage>
#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

class MoveWindow : public MoveHostFixture {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        MoveHostFixture::SetUp();
    }

    QString m_xvfb;
};

TEST_F(MoveWindow, aCaseMovedToTheHostFromItsSheetRunsThereWithItsWorkTreeAndLease)
{
    SeededCase seeded;
    seedCase(seeded);
    if (HasFatalFailure())
        return;
    const QString shots = QStringLiteral(QUILLMAR_TEST_ARTEFACTS);
    QDir().mkpath(shots);
    const QStringList names{QStringLiteral("move-window-plan.png"), QStringLiteral("move-window-running-on-host.png")};
    for (const QString& name : names)
        QFile::remove(QDir(shots).filePath(name));

    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Program probe(environment,
                  namespaced(m_xvfb, xvfbProbeArguments(QStringLiteral(QUILLMAR_MOVE_WINDOW_PROBE),
                                                        {seeded.session.description(),
                                                         seeded.worker.id.description(), kHostName, shots})),
                  QStringLiteral("unshare"), true);
    const int code = probe.waitForExit(milliseconds(200000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "rail offers Sessions: yes", "sessions panel shown: yes", "the case is listed: yes",
          "the case is picked: yes", "move to offers the host: yes", "the move sheet opens: yes",
          "the panel holds the move: yes", "the header names the case and the host: yes",
          "the preflight admits a plan: yes", "the plan lists its six steps in order with their marks: yes",
          "the plan shows its ship count and each shipped path: yes", "the inbox file and the memory travel: yes",
          "screenshot move-window-plan.png saved: yes",
          "move enabled with its tooltip: yes", "move turns both buttons off at once, cancel kept: yes",
          "escape leaves the running sheet open: yes", "the move ended: yes",
          "the progress counts up to the last step: yes", "the sheet drew the progress: yes",
          "running on the host shows: yes", "done and no move afterwards: yes",
          "screenshot move-window-running-on-host.png saved: yes", "done closes the sheet and clears the move: yes",
          "the worker record names the host: yes", "the case says where it runs: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // What the window's move left on the host, as the phone's does.
    expectWorkTreeOnHost(seeded);
    expectLeaseOnHost(seeded);
    for (const QString& name : names)
        EXPECT_GE(QImage(QDir(shots).filePath(name)).width(), 800) << name.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
