// Workers on registered hosts through the remote and cloud service: the host a requested
// place means and the starts there over a real host registry (its health records read back),
// with recording fakes of the remote and sandboxed starts and the status line; the relay
// switch and forgetting a relay worker against a recording adoption centre; and the preview
// centre's hooks over a real worker directory and defaults file.

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/PreviewHooks.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingRemoteSpawn.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingSupervisors.h"
#include "support/RecordingStatusLine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

VerifiedRuntimeHost hostSpawnHost(const QString& name, const QString& keyFile, bool ready = true)
{
    VerifiedRuntimeHost host;
    host.address = u"127.0.0.1"_s;
    host.user = u"dev"_s;
    host.port = 2222;
    host.identityFile = keyFile;
    host.manifest.host = name;
    host.manifest.capabilities = {u"terminal"_s, u"node"_s};
    host.ok = ready;
    if (!ready)
        host.failures = {u"docker is missing"_s};
    return host;
}

struct HostSpawnsTest : ::testing::Test {
    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults{folder.filePath(u"d.ini"_s)};
    QString key = folder.filePath(u"id_ed25519"_s);
    QString keyText = u"-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n-----END OPENSSH PRIVATE KEY-----\n"_s;
    std::shared_ptr<RuntimeHostRegistry> registry = std::make_shared<RuntimeHostRegistry>(RuntimeHostRegistry::Deps{
        .defaults = defaults,
        .runner = process::CommandRunner::live(),
        .clock = clock,
        .sshProgram = u"/usr/bin/ssh"_s,
        .scriptPath = {},
        .homeFolder = folder.filePath(u"home"_s),
    });
    std::shared_ptr<RecordingRemoteSpawn> remote = std::make_shared<RecordingRemoteSpawn>();
    std::shared_ptr<RecordingSandboxSpawn> sandbox = std::make_shared<RecordingSandboxSpawn>();
    std::shared_ptr<RecordingStatusLine> status = std::make_shared<RecordingStatusLine>();
    std::unique_ptr<RemoteCloudService> service = makeService();

    HostSpawnsTest()
    {
        // Every host start comes down to the start on the server, with the key's text read by
        // the caller.
        remote->serverStartsOnly = true;
        writeKey(keyText.toUtf8());
        registry->setHosts({hostSpawnHost(u"flaky"_s, key, false), hostSpawnHost(u"lab-a"_s, key),
                            hostSpawnHost(u"lab-b"_s, key)});
    }

    std::unique_ptr<RemoteCloudService> makeService()
    {
        RemoteCloudService::Deps deps{.basics = ServiceBasics{.clock = clock, .defaults = defaults}};
        deps.hostSpawns = RemoteCloudService::HostSpawnPorts{
            .hosts = registry, .remote = remote, .sandbox = sandbox, .status = status, .supervisors = nullptr,
            .showSupervisedWorkers = nullptr};
        return std::make_unique<RemoteCloudService>(std::move(deps));
    }
    void writeKey(const QByteArray& bytes, const QString& path = {})
    {
        QFile file(path.isEmpty() ? key : path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    [[nodiscard]] std::optional<QString> hostFor(const RuntimePreference& target) const
    {
        const std::optional<VerifiedRuntimeHost> host = service->remoteHostForTarget(target);
        return host ? std::optional<QString>(host->name()) : std::nullopt;
    }
    HostRecipeSpawn recipeOn(const QString& hostName)
    {
        HostRecipeSpawn spawn;
        spawn.host = *registry->host(hostName);
        spawn.recipe.id = u"general"_s;
        spawn.recipe.role = u"General"_s;
        spawn.name = u"nova-1a2b3"_s;
        spawn.credentials = StringMap{{u"ANTHROPIC_API_KEY"_s, u"sk-test"_s}};
        spawn.prompt = u"look around"_s;
        return spawn;
    }
};

TEST_F(HostSpawnsTest, TheHostARequestedPlaceMeans)
{
    const struct {
        const char* name;
        RuntimePreference target;
        std::optional<QString> host;
    } cases[] = {
        {"cloud without an id: the first ready host", RuntimePreference::cloud(), u"lab-a"_s},
        {"cloud with an empty id: the same", RuntimePreference::cloud(QString()), u"lab-a"_s},
        {"cloud naming a ready host", RuntimePreference::cloud(u"lab-b"_s), u"lab-b"_s},
        {"cloud naming a host that verified with failures", RuntimePreference::cloud(u"flaky"_s), std::nullopt},
        {"cloud naming an unknown host", RuntimePreference::cloud(u"nowhere"_s), std::nullopt},
        {"this computer", RuntimePreference::mac(), std::nullopt},
        {"automatic", RuntimePreference::automatic(), std::nullopt},
        {"a container", RuntimePreference::container(), std::nullopt},
        {"a Docker container", RuntimePreference::dockerContainer(), std::nullopt},
        {"the worker already running", RuntimePreference::existingWorker(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostFor(c.target), c.host) << c.name;

    // A host that failed since is no longer ready; with none ready, cloud means none.
    registry->record(u"lab-a"_s, RuntimeHostSignal::failed(u"ssh timed out"_s), clock.now());
    registry->setHosts({hostSpawnHost(u"flaky"_s, key, false)});
    EXPECT_EQ(hostFor(RuntimePreference::cloud()), std::nullopt);
}

TEST_F(HostSpawnsTest, AStartOnAHostIsRecordedInItsHealth)
{
    const struct {
        const char* name;
        bool starts;
        std::optional<QString> clause;
        std::optional<QString> failure;
    } cases[] = {
        {"started", true, std::nullopt, std::nullopt},
        {"failed with the diagnosis clause", false, u"ssh couldn't reach 127.0.0.1 on port 2222"_s,
         u"ssh couldn't reach 127.0.0.1 on port 2222"_s},
        {"failed without a clause", false, std::nullopt, u"it couldn't start a worker"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remote->starts = c.starts;
        remote->failureClause = c.clause;
        clock.advanceSeconds(60);
        EXPECT_EQ(runWithin(service->spawnOnRuntimeHost(recipeOn(u"lab-b"_s))), c.starts);
        ASSERT_FALSE(remote->serverStarts.isEmpty());
        const RemoteWorkerStart& there = remote->serverStarts.last();
        EXPECT_EQ(there.name, u"nova-1a2b3"_s);
        EXPECT_EQ(there.prompt, u"look around"_s);
        EXPECT_EQ(there.runtimeHostID, u"lab-b"_s);
        EXPECT_EQ(there.server, (RemoteServerConfig{u"127.0.0.1"_s, 2222, u"dev"_s, keyText}));
        EXPECT_TRUE(there.mounts.isEmpty() && !there.cloudBox);
        // The clause was taken from the start and is left for this start's caller alone.
        EXPECT_EQ(remote->clause, std::nullopt);
        EXPECT_EQ(service->takeLastRemoteFailureClause(), c.clause);
        EXPECT_EQ(service->takeLastRemoteFailureClause(), std::nullopt);
        const std::optional<RuntimeHostHealth> health = registry->health(u"lab-b"_s);
        ASSERT_TRUE(health);
        if (c.failure) {
            EXPECT_EQ(health->lastFailureReason, c.failure);
            EXPECT_EQ(health->lastFailure, clock.now());
        } else {
            EXPECT_EQ(health->lastLaunch, clock.now());
        }
    }
    EXPECT_TRUE(status->lines.isEmpty());
}

TEST_F(HostSpawnsTest, AKeyThatIsNotAPlainFileOfAtMost64KiBStartsNothing)
{
    const QString link = folder.filePath(u"linked_key"_s);
    ASSERT_TRUE(QFile::link(key, link));
    const QString large = folder.filePath(u"large_key"_s);
    writeKey(QByteArray(RemoteCloudService::kMaxIdentityFileBytes + 1, 'k'), large);
    const QString empty = folder.filePath(u"empty_key"_s);
    writeKey(QByteArray(), empty);
    const QString limit = folder.filePath(u"limit_key"_s);
    writeKey(QByteArray(RemoteCloudService::kMaxIdentityFileBytes, 'k'), limit);

    const struct {
        const char* name;
        QString path;
        bool read;
    } cases[] = {
        {"an empty file", empty, false},
        {"a missing file", folder.filePath(u"missing"_s), false},
        {"a link to the key", link, false},
        {"a folder", folder.path(), false},
        {"one byte past 64 KiB", large, false},
        {"exactly 64 KiB", limit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteCloudService::readHostKey(c.path).has_value(), c.read);
        if (c.read)
            continue;
        status->lines.clear();
        const qsizetype before = remote->serverStarts.size();
        HostRecipeSpawn spawn = recipeOn(u"lab-a"_s);
        spawn.host.identityFile = c.path;
        EXPECT_FALSE(runWithin(service->spawnOnRuntimeHost(std::move(spawn))));
        EXPECT_EQ(status->lines, QStringList{u"Couldn't read the SSH key at "_s + c.path + u'.'});
        EXPECT_EQ(remote->serverStarts.size(), before);
    }
    EXPECT_EQ(registry->health(u"lab-a"_s), std::nullopt);
}

TEST_F(HostSpawnsTest, TheWatcherRunsOnTheNamedHostOrFallsBackToThisComputer)
{
    const QString fallback = u"lab-a didn't answer \u2014 the watcher started on this computer instead."_s;
    const QString keySentence = u"Couldn't read the SSH key at "_s + key + u'.';
    const StringMap credentials{{u"GEMINI_API_KEY"_s, u"g-test"_s}};
    const struct {
        const char* name;
        RuntimePreference target;
        QByteArray keyText;
        bool remoteStarts;
        std::optional<QString> clause;
        int remoteSpawns;
        QStringList statusLines;
        std::optional<sandbox::ContainerEngine> hereOn;
        std::optional<QString> failure;
    } cases[] = {
        {"on the first ready host", RuntimePreference::cloud(), "key", true, std::nullopt, 1, {}, std::nullopt,
         std::nullopt},
        {"a host that verified with failures: here, without the fallback sentence",
         RuntimePreference::cloud(u"flaky"_s), "key", true, std::nullopt, 0, {},
         sandbox::ContainerEngine::appleContainer, std::nullopt},
        {"this computer", RuntimePreference::mac(), "key", true, std::nullopt, 0, {},
         sandbox::ContainerEngine::appleContainer, std::nullopt},
        {"a Docker container here", RuntimePreference::dockerContainer(), "key", true, std::nullopt, 0, {},
         sandbox::ContainerEngine::docker, std::nullopt},
        {"an empty key: the key sentence, then the fallback", RuntimePreference::cloud(u"lab-a"_s), "", true,
         std::nullopt, 0, {keySentence, fallback}, sandbox::ContainerEngine::appleContainer, std::nullopt},
        {"ssh cannot reach the host: its health fails with the clause", RuntimePreference::cloud(u"lab-a"_s), "key",
         false, u"ssh couldn't reach 127.0.0.1 on port 2222"_s, 1, {fallback},
         sandbox::ContainerEngine::appleContainer, u"ssh couldn't reach 127.0.0.1 on port 2222"_s},
    };
    const WorkSessionID session = WorkSessionID::random();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeKey(c.keyText);
        remote->serverStarts.clear();
        sandbox->spawns.clear();
        status->lines.clear();
        remote->starts = c.remoteStarts;
        remote->failureClause = c.clause;
        clock.advanceSeconds(60);
        runWithin(service->startLiveVisionWatcher(session, c.target, credentials));

        ASSERT_EQ(remote->serverStarts.size(), c.remoteSpawns);
        if (c.remoteSpawns) {
            const RemoteWorkerStart& there = remote->serverStarts[0];
            EXPECT_EQ(there.runtimeHostID, u"lab-a"_s);
            EXPECT_EQ(there.server.privateKey, QString::fromUtf8(c.keyText));
            EXPECT_EQ(there.recipe.id, u"live-vision"_s);
            EXPECT_EQ(there.name, u"live-vision"_s);
            EXPECT_EQ(there.credentials, credentials);
            EXPECT_EQ(there.prompt, std::nullopt);
            EXPECT_TRUE(there.mcpServers.isEmpty() && there.skills.isEmpty());
            const std::optional<RuntimeHostHealth> health = registry->health(u"lab-a"_s);
            ASSERT_TRUE(health);
            if (c.failure)
                EXPECT_EQ(health->lastFailureReason, c.failure);
            else
                EXPECT_EQ(health->lastLaunch, clock.now());
        }
        EXPECT_EQ(status->lines, c.statusLines);
        ASSERT_EQ(sandbox->spawns.size(), c.hereOn ? 1 : 0);
        if (c.hereOn) {
            const SandboxedSpawn& here = sandbox->spawns[0];
            EXPECT_EQ(here.name, u"Live"_s);
            EXPECT_EQ(here.displayName, u"Live Vision"_s);
            EXPECT_EQ(here.recipeID, u"live-vision"_s);
            EXPECT_EQ(here.engine, *c.hereOn);
            EXPECT_EQ(here.credentials, credentials);
            EXPECT_EQ(here.launchIntent, std::nullopt);
            EXPECT_EQ(here.metadata, (StringMap{{u"sessionID"_s, session.rawValue().toString(QUuid::WithoutBraces).toUpper()},
                                                {u"recipeID"_s, u"live-vision"_s}}));
        }
    }
}

TEST_F(HostSpawnsTest, AWatcherWhoseServiceWentDuringTheStartDoesNothingMore)
{
    remote->starts = false;
    remote->during = [this] { service.reset(); };
    RemoteCloudService* const watching = service.get();
    runWithin(watching->startLiveVisionWatcher(WorkSessionID::random(), RuntimePreference::cloud(), {}));
    EXPECT_EQ(remote->serverStarts.size(), 1);
    EXPECT_TRUE(sandbox->spawns.isEmpty());
    EXPECT_TRUE(status->lines.isEmpty());
    EXPECT_EQ(registry->health(u"lab-a"_s), std::nullopt);
}

TEST_F(HostSpawnsTest, TheRelaySwitchAndForgettingARelayWorker)
{
    // The adoption centre's trust store and channels, recording each call; before worker
    // adoption has started it lists nothing.
    auto adoption = std::make_shared<RecordingSupervisors>(std::make_shared<QStringList>());
    adoption->channels = QSet<QString>{};
    QList<SupervisedWorker> trusted;
    for (const QString& name : {u"box-a"_s, u"box-a2"_s})
        trusted.append(SupervisedWorker{.name = name, .supervision = {}});
    QList<QStringList> shown;
    service->ports().hostSpawns.supervisors = adoption;
    service->ports().hostSpawns.showSupervisedWorkers = [&shown](QList<SupervisedWorker> workers) {
        QStringList names;
        for (const SupervisedWorker& worker : workers)
            names.append(worker.name);
        shown.append(names);
    };
    const QString relayKey = RemoteCloudService::kRelayWorkersKey.toString();

    // Before worker adoption has started only the setting is stored; forgetting only shows
    // the (empty) list again.
    runWithin(service->setRelayWorkers(true));
    EXPECT_TRUE(defaults.boolValue(relayKey, false));
    runWithin(service->forgetSupervisedWorker(u"box-a"_s));
    EXPECT_EQ(*adoption->log, QStringList{u"supervisedWorkers"_s});
    EXPECT_EQ(shown, QList<QStringList>{QStringList{}});

    adoption->adoption = true;
    adoption->workers = trusted;
    adoption->log->clear();
    shown.clear();
    runWithin(service->setRelayWorkers(true));
    runWithin(service->setRelayWorkers(false));
    EXPECT_FALSE(defaults.boolValue(relayKey, true));
    // Each switch closes or reopens every channel and shows the list again.
    EXPECT_EQ(*adoption->log, (QStringList{
                                  u"reopenRelayChannels"_s,
                                  u"supervisedWorkers"_s,
                                  u"closeRelayChannels relay workers turned off"_s,
                                  u"supervisedWorkers"_s,
                               }));
    EXPECT_EQ(shown.size(), 2);
    shown.clear();

    // Forgetting removes only that exact name's record; an unknown name changes nothing but
    // the list shown.
    adoption->log->clear();
    runWithin(service->forgetSupervisedWorker(u"box-a"_s));
    runWithin(service->forgetSupervisedWorker(u"BOX-A2"_s));
    EXPECT_EQ(*adoption->log, (QStringList{
                                  u"dropChannel box-a | worker deleted | none held"_s,
                                  u"removeTrustRecord box-a"_s,
                                  u"persistTrustStore"_s,
                                  u"supervisedWorkers"_s,
                                  u"dropChannel BOX-A2 | worker deleted | none held"_s,
                                  u"removeTrustRecord BOX-A2"_s,
                                  u"persistTrustStore"_s,
                                  u"supervisedWorkers"_s,
                               }));
    EXPECT_EQ(shown, (QList<QStringList>{{u"box-a2"_s}, {u"box-a2"_s}}));
}

TEST_F(HostSpawnsTest, ThePreviewHooksAnswerFromTheWorkerRecordTheEngineAndTheOneAddressSetting)
{
    auto directory = std::make_unique<WorkerDirectory>();
    QList<Worker> workers;
    const struct {
        const char* text;
        std::optional<qint64> port;
    } ports[] = {
        {"3000", 3000}, {"+3000", 3000}, {"3000a", std::nullopt}, {"-1", -1}, {"70000", 70000}, {"", std::nullopt},
    };
    for (const auto& p : ports) {
        Worker worker = makeWorker(QString::fromLatin1(p.text));
        worker.metadata = StringMap{{u"previewPort"_s, QString::fromLatin1(p.text)}};
        workers.append(worker);
    }
    Worker bare = makeWorker(u"bare"_s);
    bare.metadata = std::nullopt;
    workers.append(bare);
    directory->setWorkers(workers);
    std::optional<QString> program = u"/usr/bin/podman"_s;
    const PreviewHooks hooks =
        PreviewHooks::over(QPointer<const WorkerDirectory>(directory.get()), [&program] { return program; }, defaults);

    for (qsizetype i = 0; i < qsizetype(std::size(ports)); ++i)
        EXPECT_EQ(hooks.stampedPreviewPort(workers[i].id), ports[i].port) << ports[i].text;
    EXPECT_EQ(hooks.stampedPreviewPort(bare.id), std::nullopt);
    EXPECT_EQ(hooks.stampedPreviewPort(WorkerID::random()), std::nullopt);

    EXPECT_EQ(hooks.containerCLIPath(), u"/usr/bin/podman"_s);
    program = std::nullopt;
    EXPECT_EQ(hooks.containerCLIPath(), std::nullopt);

    // Read on every call: the default, an empty stored text, a stored address.
    EXPECT_EQ(hooks.sandboxHostAddress(), u"127.0.0.1"_s);
    defaults.setString(u"companion.sandboxHostAddress"_s, QString());
    EXPECT_EQ(hooks.sandboxHostAddress(), QString());
    defaults.setString(u"companion.sandboxHostAddress"_s, u"10.0.2.2"_s);
    EXPECT_EQ(hooks.sandboxHostAddress(), u"10.0.2.2"_s);

    // Once the runtime is gone: none, none and the empty text.
    program = u"/usr/bin/podman"_s;
    directory.reset();
    EXPECT_EQ(hooks.stampedPreviewPort(workers[0].id), std::nullopt);
    EXPECT_EQ(hooks.containerCLIPath(), std::nullopt);
    EXPECT_EQ(hooks.sandboxHostAddress(), QString());
}

} // namespace
} // namespace quillmar::runtime::tests
