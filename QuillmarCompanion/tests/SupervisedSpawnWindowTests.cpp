// The window mode under Xvfb and the private keyring, relay workers on and "Hand the next cloud
// worker to a supervisor" on: a paired phone's worker on the loopback SSH host is handed to the
// stand-in supervisor in a container on this computer's Podman, and the pairing blob it prints
// is what the Settings hub holds and what the Settings panel shows. The window is saved under
// $QUILLMAR_PROBE_SCREENSHOTS when it is set. Skipped, saying why, without xvfb-run, Podman, the
// docker CLI, node or sshd.

#include "SupervisedSpawnProgram.h"
#include "WindowProbeRun.h"

namespace quillmar::companion::tests {
namespace {

class SupervisedSpawnWindow : public SupervisedSpawnProgram {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        SupervisedSpawnProgram::SetUp();
    }

    QString m_xvfb;
};

TEST_F(SupervisedSpawnWindow, theStartedSupervisorsPairingBlobIsWhatSettingsShows)
{
    UserDefaults(home.defaultsFile()).setBool(kSuperviseNextWorker.toString(), true);
    const QString blobFile = home.path(QStringLiteral("blob"));
    {
        QFile file(blobFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_blob.toUtf8());
    }
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    const QString screenshot =
        (shots.isEmpty() ? temporary() : shots) + QStringLiteral("/supervisor-blob-settings.png");

    const std::unique_ptr<Program> probe = startUnderPrivateHome(
        windowProbeEnvironment(home),
        QStringList{m_xvfb} + xvfbProbeArguments(QStringLiteral(QUILLMAR_SUPERVISOR_BLOB_PROBE), {blobFile, screenshot}),
        true);
    const std::optional<QString> link = lineWhileRunning(*probe, kPairing, 60000);
    ASSERT_TRUE(link) << probe->lines().join(u'\n').toStdString() << probe->errors().toStdString();
    const std::optional<networking::PairingQRPayload> payload =
        networking::PairingQRPayload::fromLink(kPairing.match(*link).captured(1));
    ASSERT_TRUE(payload);
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    ASSERT_TRUE(phone.connectTo(*payload));
    ASSERT_TRUE(phone.pair(*payload, false));
    m_name = m_run + QStringLiteral("-vega");
    sendSpawn(phone, m_name);

    (void)lineWhileRunning(*probe, QRegularExpression(QStringLiteral("^all: ")), 220000);
    const int code = probe->waitForExit(milliseconds(30000));
    const QString output = probe->lines().join(u'\n');
    for (const char* fact : {"stand-in blob read: yes", "window shown: yes", "settings opened by Ctrl+,: yes",
                             "settings hub reached: yes", "settings hub has the supervisor's blob: yes",
                             "settings shows the blob: yes", "the switch shows off once the worker was handed: yes",
                             "settings still shows the blob: yes", "the blob is on screen: yes", "window saved: yes", "all: yes"})
        EXPECT_TRUE(output.contains(QLatin1String(fact))) << fact << "\n" << output.toStdString() << "\n"
                                                          << probe->errors().toStdString();
    EXPECT_EQ(code, 0) << probe->errors().toStdString();
    // Only the next worker was supervised.
    EXPECT_FALSE(UserDefaults(home.defaultsFile()).boolValue(kSuperviseNextWorker.toString(), true));
}

} // namespace
} // namespace quillmar::companion::tests
