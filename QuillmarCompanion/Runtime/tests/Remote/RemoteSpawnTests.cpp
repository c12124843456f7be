// A worker started on a host reached over SSH: the remote service against a loopback SSH host
// whose `docker` is a script (it keeps the env file it was given), with recording fakes of
// the runtime's side of the steps (knowledge, environment, image, boot progress), of the
// gateways and of the supervisors. The ssh runs, the reverse tunnel and the staged key are
// real.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IBootWatch.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IPendingLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteWorkerFiles.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Ingest/ExternalRuntimeGateway.h"
#include "adapters/Ingest/tests/IngestGatewayFixture.h"
#include "adapters/Remote/VPSRuntimeProvider.h"

#include "EventWait.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Foundation/UserDefaults.h"

#include "HubFixture.h"
#include "LoopbackSshd.h"
#include "PlacementFakes.h"
#include "PodmanSshHost.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/LaunchOwnerFakes.h"
#include "support/RecordingAutomationJobs.h"
#include "support/RecordingRemoteSpawnSteps.h"
#include "support/RecordingSkillCatalog.h"
#include "support/RecordingSupervisors.h"
#include "support/RecordingStatusLine.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <thread>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::runtime::tests;
using quillmar::tests::LoopbackSshd;

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

constexpr std::chrono::seconds kSpawnWait{60};

// A `docker` for the host: "info" answers; "run" keeps a copy of its env file and fails when
// $HOME/run-fails exists.
constexpr char kSpawnDocker[] = R"(#!/bin/sh
echo "$*" >> "$HOME/docker.log"
case "$1" in
run)
  while [ $# -gt 0 ]; do
    if [ "$1" = --env-file ]; then cp "$2" "$HOME/env-seen"; fi
    shift
  done
  if [ -f "$HOME/run-fails" ]; then echo "no such image" >&2; exit 125; fi
  echo 0123abcd; exit 0 ;;
*) exit 0 ;;
esac
)";

// Mints "ingest-<name>" for the ingest gateway.
std::shared_ptr<RecordingGateways> spawnGateways()
{
    auto gateways = std::make_shared<RecordingGateways>();
    gateways->ingestTokenPrefix = u"ingest-"_s;
    return gateways;
}

class SpawnNotes final : public IPendingLaunchNotes {
public:
    void notePendingRemoteLaunch(const QString& name, const PendingRemoteLaunch&) override { noted.append(name); }
    void notePendingRuntimeHost(const QString& name, const QString& host) override { hosts.insert(name, host); }
    void notePendingRuntime(const QString& name, const QString& runtime) override { runtimes.insert(name, runtime); }
    void notePendingPrompt(const QString& name, const std::optional<QString>& prompt) override
    {
        if (prompt)
            prompts.insert(name, *prompt);
        else
            prompts.remove(name);
    }
    void forgetPendingRemoteLaunch(const QString& name) override { forgotten.append(name); }
    QHash<QString, QString> prompts;
    QStringList noted;
    QStringList forgotten;
    QHash<QString, QString> hosts;
    QHash<QString, QString> runtimes;
};

class SpawnWatch final : public IBootWatch {
public:
    void watchBoot(const QString& name, BootPlacement) override { watched.append(name); }
    QStringList watched;
};

void writeSpawnProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString readSpawnFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class RemoteSpawnTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        for (const char* folder : {"home/case", "programs", "control"})
            ASSERT_TRUE(QDir(m_work.path()).mkpath(QString::fromLatin1(folder)));
        writeSpawnProgram(path("programs/docker"), kSpawnDocker);
        LoopbackSshd::Options options;
        options.pathPrefix = path("programs");
        m_sshd = std::make_unique<LoopbackSshd>(path("home"), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();

        runtime = composeRuntime(hubEnvironment());
        gateways->endpoint = u"http://127.0.0.1:%1"_s.arg(LoopbackSshd::freePort());
        RemoteCloudService::Deps deps{.basics = {clock, *defaults}};
        m_service = std::make_unique<RemoteCloudService>(std::move(deps));
        RemoteCloudService::Deps& ports = m_service->ports();
        ports.fleet.bind(runtime->fleet());
        ports.vault.bind(runtime->launch().ports().vault.shared());
        // The diagnosis's address lookup finds nobody.
        defaults->setString(RemoteCloudService::kPublicAddressEndpointKey.toString(),
                            u"http://127.0.0.1:%1/ip"_s.arg(LoopbackSshd::freePort()));
        ports.gateways.bind(gateways);
        ports.launchNotes.bind(notes);
        ports.bootWatch.bind(watch);
        ports.status.bind(status);
        ports.spawnSteps.bind(steps);
        ports.supervisors = supervisors;
        ports.sshPath = m_sshd->ssh();
        ports.scpPath = m_sshd->scp();
        ports.controlDirectory = path("control");
        ports.runner = process::CommandRunner(
            [runs = m_runs](QString executable, QStringList arguments, double timeout, process::CommandOptions options,
                            async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
                runs->append(QStringList{executable} + arguments);
                co_return co_await process::CommandRunner::live().run(executable, arguments, timeout, options,
                                                                      cancellation);
            });
    }

    void TearDown() override
    {
        // A started worker's reverse tunnel ends with the test.
        if (m_sshd && m_sshd->started() && !m_started.isEmpty()) {
            remote::VPSRuntimeProvider provider{
                RemoteHost{u"127.0.0.1"_s, m_sshd->port(), m_sshd->user(), m_sshd->identityFile()},
                process::CommandRunner::live()};
            provider.sshPath = m_sshd->ssh();
            provider.controlDirectory = path("control");
            for (const QString& name : std::as_const(m_started)) {
                try {
                    QCoro::Task<> closing = provider.closeTunnels(name);
                    quillmar::tests::runTask(closing, kSpawnWait);
                } catch (...) {
                }
            }
        }
        m_service.reset();
    }

    [[nodiscard]] QString path(const char* relative) const { return m_work.filePath(QString::fromLatin1(relative)); }

    [[nodiscard]] RemoteWorkerStart start(const QString& host = u"127.0.0.1"_s) const
    {
        RemoteWorkerStart start;
        start.server = RemoteServerConfig{host, m_sshd->port(), m_sshd->user(), readSpawnFile(m_sshd->identityFile())};
        start.recipe.role = u"Research assistant"_s;
        start.recipe.runtime = u"claude"_s;
        start.recipe.image = u"localhost/worker:1"_s;
        start.name = u"Nova"_s;
        return start;
    }

    bool spawn(RemoteWorkerStart start)
    {
        const QString name = start.name.value_or(start.recipe.shortRole());
        QCoro::Task<bool> task = m_service->spawnOnServer(std::move(start));
        const bool started = quillmar::tests::runTask(task, kSpawnWait);
        if (started)
            m_started.append(name);
        return started;
    }

    // ssh runs only (scp copies left out).
    [[nodiscard]] QStringList sshDestinations() const
    {
        QStringList destinations;
        for (const QStringList& run : *m_runs) {
            if (run.first().endsWith(u"/ssh")) {
                for (const QString& argument : run) {
                    if (argument.contains(u'@'))
                        destinations.append(argument);
                }
            }
        }
        return destinations;
    }

    // Nothing of the name is held any more.
    void expectNothingHeld(const QString& name) const
    {
        EXPECT_FALSE(m_service->pendingRemoteNames().contains(name));
        EXPECT_FALSE(m_service->remoteTunnelPorts().contains(name));
        EXPECT_FALSE(m_service->remoteBootsByName().contains(name));
        EXPECT_FALSE(m_service->pendingPromptByName().contains(name));
        EXPECT_FALSE(steps->boots.contains(name));
        EXPECT_FALSE(QFile::exists(SpawnKeys::spawnKeyPath(name)));
    }

    QTemporaryDir m_work{QDir::tempPath() + u"/qm-rspawn-XXXXXX"_s};
    std::unique_ptr<LoopbackSshd> m_sshd;
    std::shared_ptr<QList<QStringList>> m_runs = std::make_shared<QList<QStringList>>();
    std::shared_ptr<RecordingGateways> gateways = spawnGateways();
    std::shared_ptr<SpawnNotes> notes = std::make_shared<SpawnNotes>();
    std::shared_ptr<SpawnWatch> watch = std::make_shared<SpawnWatch>();
    std::shared_ptr<RecordingStatusLine> status = std::make_shared<RecordingStatusLine>();
    std::shared_ptr<RecordingRemoteSpawnSteps> steps = std::make_shared<RecordingRemoteSpawnSteps>();
    // An adoption centre whose supervised starts hand over an identity.
    std::shared_ptr<RecordingSupervisors> supervisors = [] {
        auto adoption = std::make_shared<RecordingSupervisors>(std::make_shared<QStringList>());
        adoption->adoption = true;
        adoption->supervised = SpawnIdentity{{{u"QUILLMAR_RELAY_IDENTITY"_s, u"held"_s}}};
        return adoption;
    }();
    std::unique_ptr<RemoteCloudService> m_service;
    QStringList m_started;
};

TEST_F(RemoteSpawnTest, StartsOverTheTunnelWithTheSecretsInTheEnvFileAndTheKeyGone)
{
    RemoteWorkerStart request = start(u" 127.0.0.1\t"_s);
    request.name = std::nullopt;
    request.prompt = u"Find the outage"_s;
    request.runtimeHostID = u"lab-1"_s;
    request.mounts = {MountSpec{path("home/case"), u"/app/work"_s, false}};
    steps->knowledge.memoryNote = u"Read your memory."_s;
    steps->knowledge.files = {{u"knowledge/a.md"_s, u"page a"_s}, {u"knowledge/b.md"_s, u"page b"_s}};
    steps->knowledge.pageOrder = {u"knowledge/a.md"_s, u"knowledge/b.md"_s};
    request.workspaceFiles = {{u"knowledge/a.md"_s, u"mine"_s}};

    ASSERT_TRUE(spawn(request));

    // The caller's file at a page's path wins, and is no page the cap may leave out.
    ASSERT_EQ(steps->requests.size(), 1);
    const QMap<QString, QString>& staged = steps->requests.first().workspaceFiles;
    EXPECT_EQ(staged.keys(), (QStringList{u"knowledge/a.md"_s, u"knowledge/b.md"_s}));
    EXPECT_EQ(staged.values(), (QStringList{u"mine"_s, u"page b"_s}));
    EXPECT_EQ(steps->requests.first().knowledgePages, QStringList{u"knowledge/b.md"_s});

    // The role's first word names the worker; ssh got the trimmed host, the phones the host as given.
    const QString name = u"Research"_s;
    EXPECT_TRUE(m_service->pendingRemoteNames().contains(name));
    EXPECT_TRUE(m_service->remoteTunnelPorts().contains(name));
    EXPECT_EQ(m_service->pendingPromptByName().value(name), u"Find the outage\n\nRead your memory."_s);
    // The registration's notes hold it, for the registration to send.
    EXPECT_EQ(notes->prompts.value(name), u"Find the outage\n\nRead your memory."_s);
    EXPECT_EQ(notes->hosts.value(name), u"lab-1"_s);
    EXPECT_EQ(notes->runtimes.value(name), u"claude"_s);
    EXPECT_EQ(watch->watched, QStringList{name});
    for (const QString& destination : sshDestinations())
        EXPECT_EQ(destination, m_sshd->user() + u"@127.0.0.1"_s);
    EXPECT_EQ(steps->stages, (QStringList{name + u" contacting"_s, name + u" starting"_s, name + u" started"_s}));
    const RemoteBootProgress boot = steps->boots.value(name);
    EXPECT_EQ(boot.hostLabel, u" 127.0.0.1"_s);
    EXPECT_EQ(boot.workspaceSource, WorkspaceSource::remoteMounted);
    EXPECT_EQ(m_service->remoteBootsByName().value(name).stage, RemoteBootStage::started);
    EXPECT_EQ(steps->images, QStringList{u"localhost/worker:1 |  127.0.0.1\t | Research"_s});
    EXPECT_EQ(status->statusMessage(), std::optional<QString>(u"Provisioning claude on  127.0.0.1…"_s));
    EXPECT_FALSE(QFile::exists(SpawnKeys::spawnKeyPath(name)));

    // The key and the ingest token reached the container through its env file alone.
    const QString envFile = readSpawnFile(path("home/env-seen"));
    EXPECT_TRUE(envFile.contains(u"ANTHROPIC_API_KEY=sk-secret-remote"_s)) << envFile.toStdString();
    EXPECT_TRUE(envFile.contains(u"ingest-Research"_s)) << envFile.toStdString();
    const QString dockerLog = readSpawnFile(path("home/docker.log"));
    EXPECT_TRUE(dockerLog.contains(u"--name Research"_s) || dockerLog.contains(u"--name 'Research'"_s))
        << dockerLog.toStdString();
    EXPECT_FALSE(dockerLog.contains(u"sk-secret"_s));
    for (const QStringList& run : *m_runs)
        EXPECT_FALSE(run.join(u' ').contains(u"sk-secret"_s));
}

// A move asks before it stops anything whether the worker could be given its model servers
// there: a server only the proxy reaches, with no proxy here, is the one thing that says no.
TEST_F(RemoteSpawnTest, AMoveAsksFirstWhetherTheModelServerCanBeForwarded)
{
    const auto problem = [&] {
        QCoro::Task<std::optional<QString>> asked = m_service->modelServerForwardingProblem(WorkerRecipe{}, u" lab-1 "_s);
        return quillmar::tests::runTask(asked, kSpawnWait);
    };
    EXPECT_EQ(problem(), std::nullopt) << "no model server of this computer's";
    const RemoteModelServer server{u"ANTHROPIC_BASE_URL"_s,       u"http://127.0.0.1:4321"_s,
                                   u"http://models.quillmar.internal:4321"_s, u"models.quillmar.internal"_s,
                                   4321,                          u"127.0.0.1"_s};
    steps->environment.insert(server.variable, server.original);
    steps->modelServers = {server};
    EXPECT_EQ(problem(), std::optional<QString>(u"Its worker would reach its model server at http://127.0.0.1:4321 on "
                                                u"this computer through the egress proxy, which isn\u2019t running here, so "
                                                u"it couldn't start on lab-1. Start the egress proxy (turn on sandboxed "
                                                u"runtimes in Settings), then move it."_s));
    gateways->egressProxy = true;
    EXPECT_EQ(problem(), std::nullopt);
    // The look registered no token that stays.
    EXPECT_EQ(gateways->egressReleases.count(u"quillmar-move-check"_s), 2);
    EXPECT_FALSE(QFile::exists(path("home/docker.log")));
}

// A model server on this computer's loopback: the box is given the proxy's name for it and the
// egress proxy at its tunnel's end on the host, the worker is granted that server alone, and
// the worker's tunnel carries the proxy's port; with no proxy here nothing starts.
TEST_F(RemoteSpawnTest, AModelServerHereIsReachedThroughTheEgressProxyOnTheWorkersTunnel)
{
    const RemoteModelServer server{u"ANTHROPIC_BASE_URL"_s,       u"http://127.0.0.1:4321"_s,
                                   u"http://models.quillmar.internal:4321"_s, u"models.quillmar.internal"_s,
                                   4321,                          u"127.0.0.1"_s};
    steps->environment.insert(server.variable, server.original);
    steps->modelServers = {server};

    ASSERT_FALSE(spawn(start()));
    EXPECT_EQ(status->statusMessage(),
              std::optional<QString>(u"Remote start failed: Nova would reach its model server at http://127.0.0.1:4321 "
                                     u"on this computer through the egress proxy, which isn’t running here. Nothing was "
                                     u"started on 127.0.0.1."_s));
    EXPECT_FALSE(QFile::exists(path("home/docker.log")));
    EXPECT_TRUE(gateways->egressReleases.contains(u"Nova"_s));
    expectNothingHeld(u"Nova"_s);

    gateways->egressProxy = true;
    ASSERT_TRUE(spawn(start())) << status->statusMessage().value_or(QString()).toStdString();
    const int hostPort = m_service->remoteTunnelPorts().value(RemoteCloudService::egressTunnelKey(u"Nova"_s));
    ASSERT_GT(hostPort, 0);
    EXPECT_NE(hostPort, m_service->remoteTunnelPorts().value(u"Nova"_s));
    const QString envFile = readSpawnFile(path("home/env-seen"));
    EXPECT_TRUE(envFile.contains(u"ANTHROPIC_BASE_URL=http://models.quillmar.internal:4321\n"_s)) << envFile.toStdString();
    for (const char* variable : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        EXPECT_TRUE(envFile.contains(QString::fromLatin1(variable) + u"=http://Nova:proxy-secret@127.0.0.1:"_s
                                     + QString::number(hostPort) + u'\n'))
            << variable << "\n" << envFile.toStdString();
    EXPECT_EQ(gateways->egressPinned.value(u"Nova"_s),
              (QList<egress::PinnedEndpoint>{{u"models.quillmar.internal"_s, 4321, u"127.0.0.1"_s}}));
    bool forwarded = false;
    for (const QStringList& run : *m_runs)
        forwarded = forwarded || run.contains(QString::number(hostPort) + u":127.0.0.1:9000"_s);
    EXPECT_TRUE(forwarded);
    // Undone with the worker, the port of its proxy forward goes too.
    m_service->removeRemoteTunnelPort(u"Nova"_s);
    EXPECT_TRUE(m_service->remoteTunnelPorts().isEmpty());
}

TEST_F(RemoteSpawnTest, RefusalsBeforeAnythingRuns)
{
    struct Case {
        const char* label;
        std::optional<QString> endpoint;
        QString host;
        QString user;
        QString sentence;
    };
    const QString endpoint = *gateways->endpoint;
    const QString notReady = u"The ingest gateway isn't ready yet — try again in a moment."_s;
    const QList<Case> cases{
        {"no endpoint", std::nullopt, u"127.0.0.1"_s, QString(), notReady},
        {"endpoint without a port", u"http://127.0.0.1/"_s, u"127.0.0.1"_s, QString(), notReady},
        {"user read as an option", endpoint, u"127.0.0.1"_s, u"-x"_s,
         u"Remote start failed: The ssh user contains a character SSH can’t be given safely — check it for stray "
         u"whitespace or line breaks."_s},
        {"host read as an option", endpoint, u" -oProxyCommand=touch"_s, QString(),
         u"Remote start failed: The ssh host contains a character SSH can’t be given safely — check it for stray "
         u"whitespace or line breaks."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        gateways->endpoint = c.endpoint;
        RemoteWorkerStart request = start(c.host);
        if (!c.user.isEmpty())
            request.server.user = c.user;
        EXPECT_FALSE(spawn(request));
        EXPECT_EQ(status->statusMessage(), std::optional<QString>(c.sentence));
        expectNothingHeld(u"Nova"_s);
    }
    EXPECT_TRUE(m_runs->isEmpty());
    EXPECT_TRUE(steps->requests.isEmpty());
    EXPECT_TRUE(gateways->ingestMints.isEmpty());
}

TEST_F(RemoteSpawnTest, ARegisteredHostsKeyIsReadFromItsFileAndItsIDBoundToTheWorker)
{
    VerifiedRuntimeHost host;
    host.address = u"127.0.0.1"_s;
    host.user = m_sshd->user();
    host.port = m_sshd->port();
    host.manifest.host = u"lab-2"_s;
    HostRecipeSpawn spawn;
    spawn.recipe = start().recipe;
    spawn.name = u"Nova"_s;

    // An empty key file: nothing runs.
    host.identityFile = path("home/empty.key");
    QFile(host.identityFile).open(QIODevice::WriteOnly);
    spawn.host = host;
    QCoro::Task<bool> refused = m_service->spawnRecipeOnHost(spawn);
    EXPECT_FALSE(quillmar::tests::runTask(refused, kSpawnWait));
    EXPECT_EQ(status->statusMessage(), std::optional<QString>(u"Couldn't read the SSH key at "_s + host.identityFile + u'.'));
    EXPECT_TRUE(m_runs->isEmpty());

    host.identityFile = m_sshd->identityFile();
    spawn.host = host;
    QCoro::Task<bool> starting = m_service->spawnRecipeOnHost(spawn);
    ASSERT_TRUE(quillmar::tests::runTask(starting, kSpawnWait));
    m_started.append(u"Nova"_s);
    EXPECT_EQ(notes->hosts.value(u"Nova"_s), u"lab-2"_s);
}

TEST_F(RemoteSpawnTest, AnImageFailureUndoesEverythingAndRemovesTheBoxSupervisor)
{
    defaults->setBool(u"companion.relayWorkers"_s, true);
    defaults->setBool(u"companion.superviseNextWorker"_s, true);
    steps->imageFailure = u"The image can't be built here."_s;
    RemoteWorkerStart request = start();
    request.cloudBox = true;
    request.prompt = u"Go"_s;

    EXPECT_FALSE(spawn(request));

    EXPECT_EQ(status->statusMessage(), std::optional<QString>(u"The image can't be built here."_s));
    EXPECT_EQ(*supervisors->log, (QStringList{u"startSupervisorOnBox Nova as 127.0.0.1"_s, u"removeRemoteSupervisor supervisor-Nova"_s}));
    // A supervised start that succeeded is the one supervised worker.
    EXPECT_FALSE(defaults->boolValue(u"companion.superviseNextWorker"_s, true));
    // The supervisor's identity reached the environment; a relay worker takes no tunnel port.
    EXPECT_EQ(gateways->ingestReleases, QStringList{u"Nova"_s});
    EXPECT_EQ(notes->forgotten, QStringList{u"Nova"_s});
    EXPECT_FALSE(notes->prompts.contains(u"Nova"_s));
    expectNothingHeld(u"Nova"_s);
}

TEST_F(RemoteSpawnTest, ASupervisedStartThatFailsLeavesNothingHeld)
{
    defaults->setBool(u"companion.relayWorkers"_s, true);
    defaults->setBool(u"companion.superviseNextWorker"_s, true);
    supervisors->supervised = HandoverFailure{u"Supervised workers need a relay URL — set one in Settings first."_s};

    EXPECT_FALSE(spawn(start()));

    EXPECT_EQ(status->statusMessage(),
              std::optional<QString>(
                  u"Supervised workers need a relay URL — set one in Settings first. Nova was not started."_s));
    EXPECT_EQ(*supervisors->log, QStringList{u"startSupervisorOnThisMac Nova"_s});
    EXPECT_TRUE(m_runs->isEmpty());
    EXPECT_TRUE(gateways->ingestMints.isEmpty());
    expectNothingHeld(u"Nova"_s);
}

TEST_F(RemoteSpawnTest, RelayWorkersDialTheRelayOrFallBackToTheTunnel)
{
    defaults->setBool(u"companion.relayWorkers"_s, true);

    // No relay URL: the tunnel, and a sentence saying so on the way.
    ASSERT_TRUE(spawn(start()));
    EXPECT_TRUE(status->lines.contains(
        u"Relay workers are on, but no relay URL is configured — using the tunnel for Nova."_s));
    EXPECT_TRUE(m_service->remoteTunnelPorts().contains(u"Nova"_s));
    EXPECT_EQ(status->statusMessage(), std::optional<QString>(u"Provisioning claude on 127.0.0.1…"_s));

    // An identity: no tunnel port, the channel opened, its variables in the env file.
    supervisors->minted = SpawnIdentity{{{u"QUILLMAR_RELAY_IDENTITY"_s, u"minted"_s}}};
    RemoteWorkerStart relayed = start();
    relayed.name = u"Vega"_s;
    ASSERT_TRUE(spawn(relayed));
    EXPECT_FALSE(m_service->remoteTunnelPorts().contains(u"Vega"_s));
    EXPECT_TRUE(supervisors->log->contains(u"openSpawnChannel Vega"_s));
    EXPECT_TRUE(readSpawnFile(path("home/env-seen")).contains(u"QUILLMAR_RELAY_IDENTITY=minted"_s));
    EXPECT_EQ(status->statusMessage(),
              std::optional<QString>(u"Provisioning claude on 127.0.0.1 (relay rendezvous)…"_s));
}

// Without an owner of relay workers the switch changes nothing, and the start says so once.
TEST_F(RemoteSpawnTest, TheRelaySwitchWithoutAnAdoptionCentreSaysTheTunnelIsUsed)
{
    defaults->setBool(u"companion.relayWorkers"_s, true);
    m_service->ports().supervisors = nullptr;
    ASSERT_TRUE(spawn(start()));
    const QString said = u"Relay workers are on, but nothing on this computer adopts a relay worker yet, so the relay "_s
                         u"isn’t used for Nova — it reaches this computer through its SSH tunnel."_s;
    EXPECT_EQ(status->lines.count(said), 1) << status->lines.join(u'\n').toStdString();
    EXPECT_TRUE(m_service->remoteTunnelPorts().contains(u"Nova"_s));
    EXPECT_EQ(status->statusMessage(), std::optional<QString>(u"Provisioning claude on 127.0.0.1…"_s));
}

// The install pin is read from the settings and refused there when it cannot be used.
TEST_F(RemoteSpawnTest, ADockerInstallPinThatCannotBeUsedIsRefusedBeforeAnythingRuns)
{
    const struct {
        const char* label;
        QString key;
        QString value;
        QString setting;
    } cases[] = {
        {"short pin", u"dockerInstallScriptSHA256"_s, QString(63, u'a'), u"dockerInstallScriptSHA256"_s},
        {"not hexadecimal", u"dockerInstallScriptSHA256"_s, QString(64, u'z'), u"dockerInstallScriptSHA256"_s},
        {"plain http", u"dockerInstallScriptURL"_s, u"http://get.docker.com"_s, u"dockerInstallScriptURL"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        defaults->setString(c.key, c.value);
        EXPECT_FALSE(spawn(start()));
        const QString said = status->statusMessage().value_or(QString());
        EXPECT_TRUE(said.startsWith(u"Remote start failed: The setting “"_s + c.setting + u"”"_s)) << said.toStdString();
        defaults->remove(c.key);
        expectNothingHeld(u"Nova"_s);
    }
    EXPECT_TRUE(m_runs->isEmpty());
}

TEST_F(RemoteSpawnTest, AFailedContainerStartIsUndoneWithTheStartSentence)
{
    QFile(path("home/run-fails")).open(QIODevice::WriteOnly);

    EXPECT_FALSE(spawn(start()));

    EXPECT_TRUE(status->statusMessage()->startsWith(u"Remote start failed: "_s)) << status->statusMessage()->toStdString();
    EXPECT_FALSE(m_service->takeLastRemoteFailureClause());
    EXPECT_EQ(gateways->ingestReleases, QStringList{u"Nova"_s});
    expectNothingHeld(u"Nova"_s);
}

TEST_F(RemoteSpawnTest, AnUnreachableHostGivesTheDiagnosisAndItsClause)
{
    // A port nothing listens on, as a host whose sshd stopped.
    RemoteWorkerStart request = start();
    request.server.port = LoopbackSshd::freePort();

    EXPECT_FALSE(spawn(request));

    // The diagnosis of a refused connection, as the service gives it for that host and user.
    QCoro::Task<reachability::RemoteDiagnosis> diagnosing = m_service->diagnoseUnreachableBox(
        reachability::SSHFailureSignature::connectionRefused, u"127.0.0.1"_s, request.server.port, m_sshd->user(),
        std::nullopt);
    const reachability::RemoteDiagnosis expected = quillmar::tests::runTask(diagnosing, kSpawnWait);
    EXPECT_FALSE(expected.sentence.startsWith(u"Remote start failed"_s));
    EXPECT_EQ(status->statusMessage(), std::optional<QString>(expected.sentence));
    EXPECT_EQ(m_service->takeLastRemoteFailureClause(), std::optional<QString>(expected.clause));
    EXPECT_FALSE(m_service->takeLastRemoteFailureClause());
    EXPECT_TRUE(steps->images.isEmpty());
    expectNothingHeld(u"Nova"_s);
}


// The whole road on a real host: the loopback SSH host's docker is the real CLI over a Podman
// service of the test's own; the worker image is built there from the tree's build context
// over a small base of busybox and this machine's node, and the container's shim, with 127 KiB
// of knowledge pages staged, registers with a real ingest gateway on this computer through the
// reverse tunnel.
class RemoteSpawnOnPodmanTest : public quillmar::tests::PodmanSshHostTest {
protected:
    void SetUp() override
    {
        PodmanSshHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The build context this app carries: the two folders the worker image needs.
        for (const QString& sub : BuildContext::workerImageSubPaths())
            copySpawnTree(QStringLiteral(QUILLMAR_SOURCE_ROOT) + u'/' + sub, m_context.filePath(sub));
        if (HasFatalFailure())
            return;
    }

    void TearDown() override
    {
        if (m_sshd && m_sshd->started()) {
            remote::VPSRuntimeProvider provider{
                RemoteHost{u"127.0.0.1"_s, m_sshd->port(), m_sshd->user(), m_sshd->identityFile()},
                process::CommandRunner::live()};
            provider.sshPath = m_sshd->ssh();
            provider.controlDirectory = m_hostFolder.filePath(u"control"_s);
            try {
                QCoro::Task<> closing = provider.closeTunnels(m_name);
                quillmar::tests::runTask(closing, kSpawnWait);
            } catch (...) {
            }
        }
        PodmanSshHostTest::TearDown();
    }

    static void copySpawnTree(const QString& from, const QString& destination)
    {
        QDir().mkpath(destination);
        for (const QFileInfo& entry :
             QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString target = destination + u'/' + entry.fileName();
            if (entry.isDir())
                copySpawnTree(entry.filePath(), target);
            else
                ASSERT_TRUE(QFile::copy(entry.filePath(), target)) << entry.filePath().toStdString();
        }
    }

    // The ingest gateway on this computer accepting the worker's token, the image step over
    // the build context and the host's provisioner, a status line, and the remote service.
    void buildRoad()
    {
        m_defaults = std::make_unique<UserDefaults>(m_defaultsFolder.filePath(u"defaults.ini"_s));
        m_gateway = ingest::ExternalRuntimeGateway::create(ingest::fixture::kGatewayToken, std::chrono::seconds(300),
                                                           m_clock);
        m_gateway->setOnRuntimeRegistered([this](std::shared_ptr<ingest::ExternalWorkerHandle> handle, const QString&) {
            m_registered.append(handle);
            if (m_onRegistered)
                m_onRegistered(*handle);
        });
        const quint16 port = m_gateway->start(std::nullopt, ingest::ExternalRuntimeGateway::BindHost::loopback());

        SandboxService::Deps sandboxDeps;
        sandboxDeps.agentBuildContext = m_context.path();
        m_sandbox = std::make_shared<SandboxService>(std::move(sandboxDeps));
        m_status = std::make_unique<StatusService>(StatusService::Deps{.basics = {m_clock, *m_defaults}});
        m_status->ports().runtimeFacts.bind(std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>());
        RemoteWorkerImages::Deps imageDeps;
        imageDeps.sandbox.bind(m_sandbox);
        imageDeps.status.bind(*m_status);
        imageDeps.provisioning =
            std::make_shared<RemoteImageProvisioning>(process::CommandRunner::live(), m_sshd->ssh(), m_sshd->scp());
        imageDeps.clock = &m_clock;
        m_images = std::make_unique<RemoteWorkerImages>(std::move(imageDeps));
        // The real image step; the given variables and the staged files under their cap.
        m_steps = std::make_shared<RecordingRemoteSpawnSteps>(*m_images);
        m_steps->stagesFiles = true;
        m_steps->environment = {{u"QUILLMAR_RUNTIME_CMD"_s, u"/bin/echo"_s}, {u"QUILLMAR_RUNTIME_ARGS"_s, u"[\"done\"]"_s}};

        m_gateways->endpoint = u"http://127.0.0.1:%1"_s.arg(port);
        m_gateways->ingestToken = ingest::fixture::kGatewayToken;
        m_service = std::make_unique<RemoteCloudService>(RemoteCloudService::Deps{.basics = {m_clock, *m_defaults}});
        m_service->ports().gateways.bind(m_gateways);
        m_service->ports().launchNotes.bind(std::make_shared<SpawnNotes>());
        m_service->ports().bootWatch.bind(std::make_shared<SpawnWatch>());
        m_service->ports().status.bind(*m_status);
        m_service->ports().spawnSteps.bind(m_steps);
        m_service->ports().sshPath = m_sshd->ssh();
        m_service->ports().scpPath = m_sshd->scp();
        m_service->ports().controlDirectory = m_hostFolder.filePath(u"control"_s);
    }

    [[nodiscard]] bool waitForRegistration()
    {
        if (quillmar::tests::waitUntil([&] { return !m_registered.isEmpty(); }, 30000))
            return true;
        const auto [code, logs] = podmanOutput({u"logs"_s, m_name});
        ADD_FAILURE() << "no registration; the container said: " << logs.toStdString();
        return false;
    }

    QTemporaryDir m_context;
    ManualClock m_clock;
    QTemporaryDir m_defaultsFolder;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<ingest::ExternalRuntimeGateway> m_gateway;
    QList<std::shared_ptr<ingest::ExternalWorkerHandle>> m_registered;
    std::function<void(ingest::ExternalWorkerHandle&)> m_onRegistered;
    std::shared_ptr<SandboxService> m_sandbox;
    std::unique_ptr<StatusService> m_status;
    std::unique_ptr<RemoteWorkerImages> m_images;
    std::shared_ptr<RecordingRemoteSpawnSteps> m_steps;
    std::unique_ptr<RemoteCloudService> m_service;
    std::shared_ptr<RecordingGateways> m_gateways = spawnGateways();
};

TEST_F(RemoteSpawnOnPodmanTest, TheWorkerImageIsBuiltThereAndTheShimRegistersThroughTheTunnel)
{
    buildRoad();
    // 127 KiB of knowledge pages: the variable is cut under the docker CLI's 64 KiB env file
    // line (a longer one fails the start with "token too long"), so the container starts.
    for (const char* page : {"knowledge/a.md", "knowledge/b.md", "knowledge/c.md", "knowledge/d.md"}) {
        m_steps->knowledge.files.insert(QString::fromLatin1(page), QString(32512, u'k'));
        m_steps->knowledge.pageOrder.append(QString::fromLatin1(page));
    }

    m_name = m_run + u"-nova"_s;
    RemoteWorkerStart start;
    start.server = RemoteServerConfig{u"127.0.0.1"_s, m_sshd->port(), m_sshd->user(), readSpawnFile(m_sshd->identityFile())};
    start.recipe.role = u"Research assistant"_s;
    start.recipe.runtime = u"claude"_s;
    start.recipe.image = u"quillmar/agent:claude"_s;
    start.name = m_name;
    QCoro::Task<bool> spawning = m_service->spawnOnServer(std::move(start));
    const bool started = quillmar::tests::runTask(spawning, std::chrono::seconds(240));
    ASSERT_TRUE(started) << m_status->statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(m_steps->stages, (QStringList{m_name + u" contacting"_s, m_name + u" starting"_s, m_name + u" started"_s}));
    EXPECT_FALSE(QFile::exists(SpawnKeys::spawnKeyPath(m_name)));

    if (!waitForRegistration())
        return;
    EXPECT_EQ(m_registered.front()->workerName(), m_name);
    EXPECT_EQ(m_steps->leftOut, (QStringList{u"knowledge/a.md"_s, u"knowledge/b.md"_s, u"knowledge/c.md"_s}));
}

// A worker on the host whose model server is this computer's: its box's request goes to the
// egress proxy here through the worker's tunnel, and the proxy takes it to the model server.
TEST_F(RemoteSpawnOnPodmanTest, ABoxOnTheHostReachesTheModelServerHereThroughTheEgressProxy)
{
    buildRoad();
    quillmar::testing::ScriptedModelServer models;
    const quint16 modelPort = models.start();
    ASSERT_NE(modelPort, 0);
    egressproxy::EgressProxy proxy;
    const quint16 proxyPort = proxy.start(u"127.0.0.1"_s);
    m_name = m_run + u"-vega"_s;
    const egress::PinnedEndpoint pinned{u"models.quillmar.internal"_s, modelPort, u"127.0.0.1"_s};
    proxy.registerToken(u"proxy-secret"_s, {.workerName = m_name, .policy = std::nullopt, .pinned = {pinned}});
    m_gateways->egressProxy = true;
    m_gateways->egressProxyPort = proxyPort;

    // The box's one command: a request to its model server through its proxy, as an agent's
    // client makes it (the server's own host in its Host line), the reply's status and body
    // printed.
    const QString request = uR"(const p=new URL(process.env.HTTP_PROXY);)"
                            uR"(const a='Basic '+Buffer.from(decodeURIComponent(p.username)+':'+decodeURIComponent(p.password)).toString('base64');)"
                            uR"(require('http').request({host:p.hostname,port:p.port,method:'POST',)"
                            uR"(path:process.env.ANTHROPIC_BASE_URL+'/v1/messages',headers:{'Proxy-Authorization':a,'Host':new URL(process.env.ANTHROPIC_BASE_URL).host,'Content-Type':'application/json'}},)"
                            uR"(r=>{let b='';r.on('data',d=>b+=d);r.on('end',()=>console.log(r.statusCode,b));}).end(JSON.stringify()"
                            uR"({model:'m',max_tokens:16,messages:[{role:'user',content:'Totals?'}]}));)"_s;
    const QString original = u"http://127.0.0.1:%1"_s.arg(modelPort);
    m_steps->environment = {{u"QUILLMAR_RUNTIME_CMD"_s, u"/usr/bin/node"_s},
                            {u"QUILLMAR_RUNTIME_ARGS"_s,
                             QString::fromUtf8(QJsonDocument(QJsonArray{u"-e"_s, request}).toJson(QJsonDocument::Compact))},
                            {u"ANTHROPIC_BASE_URL"_s, original}};
    m_steps->modelServers = {{u"ANTHROPIC_BASE_URL"_s, original, u"http://models.quillmar.internal:%1"_s.arg(modelPort),
                              pinned.host, pinned.port, pinned.address}};

    RemoteWorkerStart start;
    start.server = RemoteServerConfig{u"127.0.0.1"_s, m_sshd->port(), m_sshd->user(), readSpawnFile(m_sshd->identityFile())};
    start.recipe.role = u"Research assistant"_s;
    start.recipe.runtime = u"claude"_s;
    start.recipe.image = u"quillmar/agent:claude"_s;
    start.name = m_name;
    QCoro::Task<bool> spawning = m_service->spawnOnServer(std::move(start));
    ASSERT_TRUE(quillmar::tests::runTask(spawning, std::chrono::seconds(240)))
        << m_status->statusMessage().value_or(QString()).toStdString();

    const bool reached = quillmar::tests::waitUntil([&] { return !models.requests("/v1/messages").isEmpty(); }, 60000);
    const auto [code, logs] = podmanOutput({u"logs"_s, m_name});
    ASSERT_TRUE(reached) << "the model server heard nothing; the box said: " << logs.toStdString();
    EXPECT_TRUE(models.requests("/v1/messages").first().body.contains("Totals?"));
    ASSERT_TRUE(waitForRegistration());
}

// An automation run's worker on the loopback host, chosen as the one worker-ready host: the
// dispatch starts it through the remote spawn with its trigger file inline, the shim
// registers through the tunnel, and the registration's answer is the dispatch's.
TEST_F(RemoteSpawnOnPodmanTest, AnAutomationRunsWorkerStartsOnTheHostAndItsRegistrationAnswersTheDispatch)
{
    buildRoad();
    const PlacementLog log = std::make_shared<QStringList>();
    const auto hosts = std::make_shared<RecordingRuntimeHosts>(log);
    VerifiedRuntimeHost host;
    host.address = u"127.0.0.1"_s;
    host.port = m_sshd->port();
    host.user = m_sshd->user();
    host.identityFile = m_sshd->identityFile();
    host.manifest.host = u"loopback"_s;
    hosts->ready = {host};
    async::LaunchedTasks tasks;
    m_service->ports().launch = [&tasks](QString name, QCoro::Task<void> task) {
        tasks.launch(std::move(name), std::move(task));
    };
    m_service->ports().hostSpawns = RemoteCloudService::HostSpawnPorts{
        .hosts = hosts,
        .remote = std::shared_ptr<IRemoteSpawn>(std::shared_ptr<IRemoteSpawn>{}, m_service.get()),
        .sandbox = nullptr,
        .status = std::shared_ptr<IStatusLine>(std::shared_ptr<IStatusLine>{}, m_status.get())};
    // The automation runs with the registration's side of the attach step.
    AutomationService runs(AutomationService::Deps{.basics = {m_clock, *m_defaults}});
    m_service->automationCloudPorts() = RemoteCloudService::AutomationCloudPorts{
        .recordRun = [&runs](const QString& name, const QString& automationID,
                             const QString& runID) { runs.recordPendingAutomation(name, {automationID, runID}); },
        .forgetRun = [&runs](const QString& name) { (void)runs.takeAutomationRunMetadata(name); },
        .storeWait = [&runs](const QString& name, std::shared_ptr<AutomationSpawnContinuation> wait) {
            runs.storeAutomationContinuation(name, std::move(wait));
        },
        .takeWait = [&runs](const QString& name) { return runs.takeAutomationContinuation(name); },
        .jobs = std::make_shared<RecordingAutomationJobs>(),
        .skills = std::make_shared<RecordingSkillCatalog>(),
    };
    StringMap marks;
    m_onRegistered = [&](ingest::ExternalWorkerHandle& handle) {
        marks = runs.takeAutomationRunMetadata(handle.workerName());
        runs.answerAutomationRegistration(handle.workerName(), handle.workerID());
    };

    Automation automation;
    automation.id = u"auto-1"_s;
    automation.action.jobName = m_run;
    automation.action.recipe.role = u"Research assistant"_s;
    automation.action.recipe.runtime = u"claude"_s;
    automation.action.recipe.image = u"quillmar/agent:claude"_s;
    QTemporaryDir spool;
    QFile note(spool.filePath(u"note.txt"_s));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("the trigger's text");
    note.close();
    AutomationEvent event;
    event.type = u"fs.file.added"_s;
    EventAttachment attached;
    attached.name = u"note.txt"_s;
    attached.spoolPath = note.fileName();
    event.attachments = {attached};
    const QString runID = u"Ab12-cd34"_s;
    m_name = RemoteCloudService::automationCloudWorkerName(m_run, runID);

    QCoro::Task<WorkerID> dispatching =
        m_service->dispatchAutomationCloud(automation, event, runID, u"Read the note"_s, std::nullopt);
    const WorkerID worker = quillmar::tests::runTask(dispatching, std::chrono::seconds(270));

    ASSERT_EQ(m_registered.size(), 1);
    EXPECT_EQ(worker, m_registered.front()->workerID());
    EXPECT_EQ(m_registered.front()->workerName(), m_name);
    EXPECT_EQ(marks, (StringMap{{u"automationID"_s, u"auto-1"_s}, {u"runID"_s, runID}}));
    // The host's record follows the start's own end, which can come after the registration.
    EXPECT_TRUE(quillmar::tests::waitUntil([&log] { return !log->isEmpty(); }, 60000));
    EXPECT_EQ(*log, QStringList{u"record loopback launched"_s});
    EXPECT_TRUE(runs.pendingAutomationWorkerID().isEmpty());
    EXPECT_EQ(m_service->pendingPromptByName().value(m_name), u"Read the note"_s);
    // The trigger file reached the worker's inbox.
    const auto [code, inbox] = podmanOutput({u"exec"_s, m_name, u"cat"_s, u"/app/inbox/note.txt"_s});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(inbox, u"the trigger's text"_s);
    m_service.reset();
    quillmar::tests::waitUntil([&tasks] { return tasks.running() == 0; }, 5000);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
