// A supervisor for a worker's box, through the hub over the loopback SSH host whose docker is the
// real CLI over a Podman service of the test's: the supervisor image built there from a build
// context whose Dockerfile starts from a stand-in supervisor (busybox printing log lines and
// then its pairing blob), the container started with its identity in an env file that does not
// outlive the start, the supervisor a paired device and listed; a build that fails on the host
// leaves no channel, trust record, peer or container. Skipped without Podman, the docker CLI,
// node or sshd.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/tests/PodmanSshHost.h"
#include "QuillmarCompanion/Runtime/tests/SupervisorTestImage.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/WorkerChannel/RelayIdentity.h"

#include "StartupFixture.h"
#include "TaskWait.h"
#include "support/SupervisedHubFakes.h"

#include <QDirIterator>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class SupervisorOnBoxTest : public quillmar::tests::PodmanSshHostTest {
protected:
    void SetUp() override
    {
        PodmanSshHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_context.isValid());
        ASSERT_TRUE(QDir(m_context.path()).mkpath(u"containers/supervisor"_s));
        const std::optional<QString> refused = quillmar::tests::importTestSupervisor(
            m_podman, m_work.path(), quillmar::tests::supervisorAnnouncing(3, 1), m_blob, standIn());
        ASSERT_FALSE(refused) << refused->toStdString();
    }

    void TearDown() override
    {
        m_supervisors.reset();
        m_hub.reset();
        podman({u"rmi"_s, u"--force"_s, u"localhost/quillmar/supervisor"_s, standIn()}, 60000);
        PodmanSshHostTest::TearDown();
    }

    // The host's daemon socket is the test's Podman service's: the `docker` its sessions find
    // first maps the conventional socket path the supervisor is given onto it.
    void adjustHostOptions(quillmar::tests::LoopbackSshd::Options& options) override
    {
        const QString programs = m_hostFolder.filePath(u"programs"_s);
        QDir().mkpath(programs);
        QFile docker(programs + u"/docker"_s);
        if (docker.open(QIODevice::WriteOnly)) {
            docker.write("#!/bin/sh\nn=$#\nfor word in \"$@\"; do\n"
                         "  [ \"$word\" = /var/run/docker.sock:/var/run/docker.sock ] && word="
                         + m_hostFolder.filePath(u"podman.sock"_s).toUtf8()
                         + ":/var/run/docker.sock\n  set -- \"$@\" \"$word\"\ndone\nshift $n\nexec "
                         + m_docker.toUtf8() + " \"$@\"\n");
            docker.close();
            docker.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        options.pathPrefix = programs + u':' + options.pathPrefix;
    }

    [[nodiscard]] QString standIn() const { return u"localhost/"_s + m_run + u"-supervisor"_s; }

    void writeDockerfile(const QByteArray& text) const
    {
        QFile file(m_context.filePath(u"containers/supervisor/Dockerfile"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The hub with this computer's identity and relay, its ingest gateway started, and its
    // supervisors' port over the test's build context.
    void compose()
    {
        const networking::CompanionIdentity identity =
            networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                              crypto::SecureRandom::bytes(32), u"Desk"_s);
        m_pairing = std::make_shared<tests::IdentifiedPairing>(identity, QUrl(u"wss://relay.example/"_s),
                                                               u"relay-token-0123456789"_s);
        m_peers = std::make_shared<tests::KnownPeers>(identity.machineID);
        m_fixture.adjustEnvironment = [this](Environment& environment) {
            environment.pairing = m_pairing;
            environment.peerTrust = m_peers;
        };
        m_hub = m_fixture.composeStartup();
        ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*m_hub));
        runWithin(m_hub->gateways().startIngestGateway());
        m_supervisors = tests::supervisorsOverContext(*m_hub, m_pairing, m_peers, m_fixture.clock, m_context.path());
        ASSERT_NE(m_supervisors->center(), nullptr);
    }

    [[nodiscard]] RemoteHost host() const
    {
        return RemoteHost{u"127.0.0.1"_s, m_sshd->port(), m_sshd->user(), m_sshd->identityFile(),
                          m_hostFolder.filePath(u"known_hosts"_s)};
    }

    [[nodiscard]] bool containerExists(const QString& name) const
    {
        const auto [code, out] = podmanOutput({u"ps"_s, u"--all"_s, u"--quiet"_s, u"--filter"_s, u"name=^"_s + name + u'$'});
        return code == 0 && !out.trimmed().isEmpty();
    }

    // The env files left in the host's supervisor folder.
    [[nodiscard]] QStringList hostEnvFiles() const
    {
        QStringList left;
        for (QDirIterator found(m_hostFolder.filePath(u"home"_s), {u"*.env"_s}, QDir::Files, QDirIterator::Subdirectories);
             found.hasNext();)
            left.append(found.next());
        return left;
    }

    const QString m_blob = quillmar::tests::testSupervisorBlob();
    QTemporaryDir m_context;
    runtime::tests::StartupFixture m_fixture;
    std::shared_ptr<tests::IdentifiedPairing> m_pairing;
    std::shared_ptr<tests::KnownPeers> m_peers;
    std::unique_ptr<CompanionRuntime> m_hub;
    std::shared_ptr<HubSupervisors> m_supervisors;
};

TEST_F(SupervisorOnBoxTest, ASupervisorBuiltAndStartedOnTheBoxBecomesAPairedDeviceAndAFailedBuildLeavesNothing)
{
    compose();
    if (HasFatalFailure())
        return;
    WorkerAdoptionCenter* const center = m_supervisors->center();
    const QString worker = m_run + u"-nova"_s;
    const QString container = SupervisorHostCenter::containerName(worker);

    {
        SCOPED_TRACE("the image cannot be built on the host");
        writeDockerfile("FROM localhost/" + m_run.toUtf8() + "-missing\n");
        const SupervisedStart started =
            runWithin(m_supervisors->startSupervisorOnBox(worker, host(), u"box"_s, u"127.0.0.1"_s), std::chrono::seconds(50));
        ASSERT_TRUE(std::holds_alternative<HandoverFailure>(started));
        EXPECT_TRUE(std::get<HandoverFailure>(started).description.startsWith(
            u"The supervisor image couldn't be prepared on that server: "))
            << std::get<HandoverFailure>(started).description.toStdString();
        EXPECT_FALSE(center->trust().worker(worker).has_value());
        EXPECT_FALSE(center->channelState(worker).has_value());
        EXPECT_TRUE(m_peers->added.isEmpty());
        EXPECT_TRUE(m_hub->supervisedWorkers().isEmpty());
        EXPECT_EQ(m_hub->supervisorHosts()->blob(), std::nullopt);
        EXPECT_FALSE(containerExists(container));
    }

    SCOPED_TRACE("the image built from the stand-in");
    writeDockerfile("FROM " + standIn().toUtf8() + "\n");
    const SupervisedStart started =
        runWithin(m_supervisors->startSupervisorOnBox(worker, host(), u"box"_s, u"127.0.0.1"_s), std::chrono::seconds(60));
    ASSERT_TRUE(std::holds_alternative<SpawnIdentity>(started))
        << std::get<HandoverFailure>(started).description.toStdString();
    EXPECT_TRUE(std::get<SpawnIdentity>(started).environment.contains(RelayEnv::identity.toString()));
    ASSERT_EQ(m_peers->added.size(), 1);
    EXPECT_EQ(m_peers->added.first().name, u"Supervisor \u00b7 box"_s);
    ASSERT_EQ(m_hub->supervisedWorkers().size(), 1);
    const SupervisedWorker held = m_hub->supervisedWorkers().first();
    EXPECT_EQ(held.name, worker);
    EXPECT_EQ(held.supervision.containerName, container);
    EXPECT_EQ(held.supervision.deviceID, m_peers->added.first().deviceID.rawValue());
    // The blob is the one Settings reads, and the identity's env file is gone from the host.
    EXPECT_EQ(m_hub->supervisorHosts()->blob(), m_blob);
    EXPECT_EQ(m_hub->supervisorHosts()->pairingBlobContainer(), container);
    EXPECT_TRUE(containerExists(container));
    EXPECT_EQ(hostEnvFiles(), QStringList());

    runWithin(m_supervisors->removeRemoteSupervisor(container, host()), std::chrono::seconds(20));
    EXPECT_FALSE(containerExists(container));
    EXPECT_EQ(m_hub->supervisorHosts()->blob(), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime
