// A case cut off from its runtime host, as the program's window shows it under Xvfb (xvfb-run
// from Debian, scripts/install-deps): the loopback SSH host over Podman and the case of
// MoveHostFixture.h, moved there by a paired phone of the headless program, its worker's
// first message answered through the tunnel by the scripted model server; then the run ends
// without its stop, the step the worker was taking left running. The window probe starts the
// program's window mode on that home: the case reads "Cut off from <host> — …" with Retry in
// its header, pressed from the keyboard, says it is starting the worker there again, and the
// case reads "Running · runs on <host>" again, the step and the next message typed into the
// chat answered through the new tunnel, the chat opening with its first line throughout
// (the probe prints each check). The old box on the host was removed and a new one runs there;
// the program's stop left no tunnel. The probe's screenshots are kept in "test-artefacts"
// beside the test executable. Skipped, saying why, without xvfb-run, Podman, the docker CLI,
// node, sshd or a mount namespace of its own.

#include "MoveHostRestart.h"
#include "WindowProbeRun.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;

class HostRetryWindow : public MoveHostRestartFixture {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        MoveHostRestartFixture::SetUp();
    }

    QString m_xvfb;
};

TEST_F(HostRetryWindow, aCaseCutOffFromItsHostIsStartedThereAgainFromTheRetryInItsHeader)
{
    model.start();
    model.setDefaultText(u"Noted."_s);
    model.addRule(answer(u"first figures"_s, u"The first figures are in."_s));
    model.addRule(answer(u"totals"_s, u"The totals are up to date."_s));
    model.addRule(answer(u"second figures"_s, u"The second figures are in too."_s));
    SeededCase seeded;
    seedCase(seeded);
    if (HasFatalFailure())
        return;
    const QString first = u"Here are the first figures for the quarter."_s;
    WorkTaskID step;
    moveAnswerAndCutOff(seeded, first, u"Bring the quarter's totals up to date"_s, step);
    if (HasFatalFailure())
        return;
    const QString oldBox = containerID();

    const QString shots = QStringLiteral(QUILLMAR_TEST_ARTEFACTS);
    QDir().mkpath(shots);
    const QStringList names{u"host-retry-cut-off.png"_s, u"host-retry-starting.png"_s, u"host-retry-running.png"_s,
                            u"host-retry-answered.png"_s};
    for (const QString& name : names)
        QFile::remove(QDir(shots).filePath(name));

    QProcessEnvironment environment = programEnvironment();
    environment.insert(u"ANTHROPIC_BASE_URL"_s, model.url().toString());
    environment.insert(u"PATH"_s, u"/usr/local/bin:/usr/bin:/bin"_s);
    environment.remove(u"SHELL"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    Program probe(environment,
                  namespaced(m_xvfb, xvfbProbeArguments(QStringLiteral(QUILLMAR_HOST_RETRY_WINDOW_PROBE),
                                                        {seeded.session.description(), kHostName, shots, first,
                                                         u"The totals are up to date."_s, u"And the second figures?"_s,
                                                         u"The second figures are in too."_s})),
                  u"unshare"_s, true);
    // The model server answers from this thread's event loop.
    (void)lineWhileRunning(probe, QRegularExpression(u"^all: "_s), 330000);
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "sessions panel shown: yes", "the case is listed: yes", "the case is picked: yes",
          "the case reads cut off from the host: yes", "the step it was taking reads cut off: yes",
          "the header offers Retry where the window shows it: yes",
          "the chat holds the first message: yes", "screenshot host-retry-cut-off.png saved: yes",
          "retry takes the keyboard focus: yes", "retry says its worker is being started there again: yes",
          "screenshot host-retry-starting.png saved: yes", "screenshot host-retry-running.png saved: yes",
          "the case reads running on the host again: yes", "the step's answer is in the chat: yes",
          "retry and its sentence are gone: yes", "the focus is on the case's actions, not the pane's close button: yes",
          "the chat's composer is there: yes",
          "the next message is answered: yes",
          "the chat still opens with its first line and holds the first message: yes",
          "the case no longer reads cut off: yes", "screenshot host-retry-answered.png saved: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // The step and the next message reached the model through the new tunnel.
    EXPECT_GT(modelRequestsHolding(u"Bring the quarter's totals up to date"_s), 0);
    EXPECT_GT(modelRequestsHolding(u"And the second figures?"_s), 0);
    // The old box was removed there, and the program's stop ended the new one's session.
    EXPECT_NE(containerID(), oldBox);
    EXPECT_EQ(tunnelsLeft(), QStringList());
    for (const QString& name : names)
        EXPECT_GE(QImage(QDir(shots).filePath(name)).width(), 800) << name.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
