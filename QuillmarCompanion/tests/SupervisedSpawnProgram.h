#pragma once
// The loopback SSH host of the remote spawns with relay workers on, the relay a TestRelay of the
// test's, and a stand-in supervisor image in the test's Podman store that prints three log lines
// and then its pairing blob after two seconds: for the real program's supervised spawns.

#include "RemoteHostProgram.h"

#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/tests/SupervisorTestImage.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "TaskWait.h"

#include <QFileInfo>

namespace quillmar::companion::tests {

inline constexpr QStringView kSuperviseNextWorker = u"companion.superviseNextWorker";

class SupervisedSpawnProgram : public RemoteHostProgram {
protected:
    void SetUp() override
    {
        RemoteHostProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_temporary.isValid());
        shareHostNamespacesWithContainers();
        if (HasFatalFailure())
            return;
        const std::optional<QString> refused = importSupervisor(quillmar::tests::supervisorAnnouncing(3, 2));
        ASSERT_FALSE(refused) << refused->toStdString();
        ASSERT_NE(m_relay.start(), 0);
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(QStringLiteral("companion.relayURL"), m_relay.url().toString());
        defaults.setBool(QStringLiteral("companion.relayWorkers"), true);
    }

    // The stand-in of `script` as the supervisor image, labelled with the version of the build
    // context beside the program, so the program takes it for its own image; Podman's
    // complaint when that fails.
    std::optional<QString> importSupervisor(const QByteArray& script)
    {
        const std::optional<QString> version = quillmar::tests::runTask(runtime::BuildContext::supervisorContextVersion(
            QFileInfo(QStringLiteral(QUILLMAR_COMPANION_PROGRAM)).absolutePath()
            + QStringLiteral("/../share/quillmar/build-context")));
        if (!version)
            return QStringLiteral("the build context beside the program has no version");
        return quillmar::tests::importTestSupervisor(m_podman, m_work.path(), script, m_blob,
                                                     QStringLiteral("localhost/quillmar/supervisor"), version);
    }

    void TearDown() override
    {
        RemoteHostProgram::TearDown();
        podman({QStringLiteral("rmi"), QStringLiteral("--force"), QStringLiteral("localhost/quillmar/supervisor")}, 60000);
    }

    // The program runs in a mount namespace of its own, where the network namespace Podman
    // mounts for a container it starts would stay, out of this test's sight and reach: the
    // containers of this test's store take the host's network and IPC namespaces instead, so
    // the supervisor container the program starts is seen and removed from here.
    void shareHostNamespacesWithContainers()
    {
        QFile conf(qEnvironmentVariable("CONTAINERS_CONF"));
        ASSERT_TRUE(conf.open(QIODevice::ReadOnly)) << conf.fileName().toStdString();
        QByteArray text = conf.readAll();
        conf.close();
        ASSERT_TRUE(text.contains("[containers]\n"));
        text.replace("[containers]\n", "[containers]\nnetns = \"host\"\nipcns = \"host\"\n");
        QFile shared(m_work.filePath(QStringLiteral("containers-host-namespaces.conf")));
        ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
        ASSERT_EQ(shared.write(text), text.size());
        shared.close();
        qputenv("CONTAINERS_CONF", shared.fileName().toLocal8Bit());
    }

    // A phone paired with the program just started.
    std::unique_ptr<PhonePairing> pairedPhone(const PairingRun& running, const QString& name)
    {
        auto phone = std::make_unique<PhonePairing>(SystemClock::shared(), name);
        EXPECT_TRUE(running.program && running.port != 0);
        if (!running.program || running.port == 0 || !phone->connectTo(running.payload)
            || !phone->pair(running.payload, false))
            return nullptr;
        return phone;
    }

    // The phone's sealed request.
    template <typename Case>
    static void sendSealed(PhonePairing& phone, const Case& request)
    {
        quillmar::testing::runOwned(phone.peer().send(phone.sealer()->seal(request), phone.sealer()->suite()),
                                    kRemoteSpawnSendWait);
    }

    void sendSpawn(PhonePairing& phone, const QString& name) { sendSealed(phone, spawnOnTheHost(name, m_sshd->port())); }

    // The supervisor named `name` in a snapshot, asked for every few seconds; a failed start
    // of the worker ends the wait.
    std::optional<SupervisorSummary> supervisorListed(PhonePairing& phone, const QString& name, std::chrono::seconds limit,
                                                      std::optional<QString>& failure)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto asked = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(3)) {
                sendSealed(phone, Payload::SyncRequestCase{0});
                asked = std::chrono::steady_clock::now();
            }
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                continue;
            if (const auto* snapshot = payload->as<Payload::SnapshotCase>()) {
                for (const SupervisorSummary& summary : snapshot->_0.supervisors.value_or(QList<SupervisorSummary>()))
                    if (summary.name == name)
                        return summary;
            } else if (const auto* event = payload->as<Payload::EventCase>()) {
                const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->_0.kind.value);
                if (finished && !finished->success) {
                    failure = finished->summary.value_or(QString());
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    const QString m_blob = quillmar::tests::testSupervisorBlob();
    relay::testing::TestRelay m_relay;
};

} // namespace quillmar::companion::tests
