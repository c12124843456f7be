// The sandboxed spawn over a started runtime with real stores and folders, a recording engine
// (every run noted, its env file read while it runs, images and failures as the test says),
// gateways that mint tokens and note what is released, and the boot watchdog on the manual
// clock: the refusals before any state, the mounts and staging of a started box, the image
// step's cases, a failing start, the engine check's reuse and the watchdog's give-up.

#include "AttachFixture.h"


#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/StartSheetSurface.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "protocol/Messages/Payload.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sandbox/RecipeImageBake.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sandbox/RecipeInstallManifest.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Sessions/SpawnAttachment.h"

#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingKnowledgeStaging.h"
#include "support/RecordingKnowledgeStores.h"
#include "support/LaunchOwnerFakes.h"
#include "support/RecordingCurationMemory.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTcpSocket>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::LogCapture;
using quillmar::tests::runWithin;
using Engine = sandbox::ContainerEngine;

constexpr const char* kSpawnLogCategory = "com.quillmar.companion.runtime";
const QString kSpawnHostURL = u"http://host.docker.internal:47110"_s;
const QString kBridgeGateway = u"172.17.0.1"_s;

// Mints "token-<name>" for the ingest gateway and notes every release.
std::shared_ptr<RecordingGateways> mintingGateways()
{
    auto gateways = std::make_shared<RecordingGateways>();
    gateways->ingestTokenPrefix = u"token-"_s;
    return gateways;
}

// The engine's program: "info", "image inspect", "build" and "run" (or "create") as the test
// sets them; a box's process and its network's gateway for its confinement.
struct SpawnEngine {
    QStringList runs;
    QSet<QString> images;
    // The boxes `ps` lists as carrying the owner label, each stopped.
    QStringList ownedBoxes;
    std::optional<QString> refuseRun;
    bool failBuilds = false;
    // Runs while a build runs (the user cancelling a launch, say).
    std::function<void()> onBuild;
    // Sees every command noted in `runs`, as it runs.
    std::function<void(const QStringList&)> onCommand;
    // Runs while a box is being made.
    std::function<void()> onRun;
    // The env file of the last run, as it was while the run ran.
    QMap<QString, QString> environment;
    QStringList lastRun;
    // The reading end of the last box's gate.
    int gate = -1;
    ~SpawnEngine()
    {
        if (gate >= 0)
            ::close(gate);
    }

    process::CommandRunner runner()
    {
        return process::CommandRunner([this](QString, QStringList arguments, double,
                                             async::CancellationToken) -> QCoro::Task<process::CommandResult> {
            process::CommandResult result;
            // Docker's box runs behind its gate, which stands in for the image's entrypoint: the
            // image store tells its entrypoint and command, apart from the runs noted.
            if (arguments.value(0) == u"image" && arguments.value(1) == u"inspect" && arguments.value(2) == u"--format") {
                result.stdout = u"null\t[\"/bin/sh\"]\n"_s;
                co_return result;
            }
            runs.append(arguments.join(u' '));
            if (onCommand)
                onCommand(arguments);
            if (arguments.value(0) == u"ps") {
                for (const QString& box : ownedBoxes)
                    result.stdout += box + u"\tquillmar/agent:claude\tExited (0) 1 minute ago\n"_s;
            } else if (arguments.value(0) == u"image" && arguments.value(1) == u"inspect") {
                result.exitCode = images.contains(arguments.value(2)) ? 0 : 1;
            } else if (arguments.value(0) == u"build" || arguments.value(0) == u"exec") {
                // Docker's builds run their steps in a holder box: a step run there is the build's.
                if (onBuild)
                    onBuild();
                result.exitCode = failBuilds ? 1 : 0;
                if (failBuilds)
                    result.stderr = u"step 2 failed"_s;
            } else if (arguments.value(0) == u"inspect" && arguments.value(2) == u"{{.State.Pid}}") {
                result.stdout = u"4242\n"_s;
            } else if (arguments.value(0) == u"network" && arguments.value(1) == u"inspect") {
                result.stdout = u"172.17.0.1 \n"_s;
            } else if (arguments.value(0) == u"run" || arguments.value(0) == u"create") {
                if (onRun)
                    onRun();
                // A box held to its ports is created, confined, then started: its creation
                // stands for its run.
                lastRun = arguments;
                environment.clear();
                const qsizetype at = arguments.indexOf(u"--env-file"_s);
                QFile file(arguments.value(at + 1));
                if (at >= 0 && file.open(QIODevice::ReadOnly)) {
                    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
                        environment.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
                }
                if (refuseRun) {
                    result.exitCode = 125;
                    result.stderr = *refuseRun;
                } else {
                    result.stdout = u"c0ffee\n"_s;
                    // The box's entry reads its gate once the box runs.
                    static const QRegularExpression gateMount(u"^type=bind,source=(.*),target=/run/quillmar/gate,readonly$"_s);
                    for (const QString& argument : std::as_const(arguments)) {
                        const QRegularExpressionMatch match = gateMount.match(argument);
                        if (match.hasMatch() && arguments.value(0) == u"create") {
                            if (gate >= 0)
                                ::close(gate);
                            gate = ::open(QFile::encodeName(match.captured(1) + u"/go"_s).constData(),
                                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        }
                    }
                }
            }
            co_return result;
        });
    }
    [[nodiscard]] qsizetype count(const QString& prefix) const
    {
        return std::count_if(runs.cbegin(), runs.cend(), [&](const QString& run) { return run.startsWith(prefix); });
    }
    // The boxes made ("run" or "create"), a build's holder left out.
    [[nodiscard]] qsizetype boxesMade() const
    {
        return std::count_if(runs.cbegin(), runs.cend(), [](const QString& run) {
            return (run.startsWith(u"run"_s) || run.startsWith(u"create"_s)) && !run.contains(u" quillmar-build-"_s);
        });
    }
};

// A started runtime whose sandbox service runs its engine through `runner` and knows `status`
// as its one engine; sandboxes on, with a gateway address for boxes.
struct SpawnRuntime : AttachFixture {
    void startSpawnRuntime(process::CommandRunner runner, const sandbox::ContainerEngineStatus& status)
    {
        ASSERT_TRUE(QDir().mkpath(folder.filePath(u"projects/sol"_s)));
        adjustEnvironment = [this, runner, attach = adjustEnvironment](Environment& environment) {
            if (attach)
                attach(environment);
            environment.gateways = tokens;
            environment.engineRunner = runner;
            environment.engineSearchFolders = QStringList{};
            environment.runtimeFacts = nullptr;
            environment.knowledgeStores = knowledgeStores;
            environment.knowledgeStaging = knowledgeStaging;
            environment.curationMemory = curation;
        };
        ASSERT_TRUE(startHub());
        docker = status;
        sandbox().setDockerEngine(docker);
        sandbox().setContainerEngine(docker);
        sandbox().ports().ingestMainToken = [] { return u"main-token"_s; };
        hub->gateways().setIngestHostURL(kSpawnHostURL);
        // Docker proper's boxes reach this computer at its bridge's gateway, where the user
        // has the gateway listen.
        defaults->setString(u"companion.sandboxHostAddress"_s, kBridgeGateway);
        // The build context: the agent Dockerfile, one pack with a Dockerfile, a fixed version.
        for (const QString& file : {u"containers/agent-shim/Dockerfile"_s, u"containers/agent-b/Dockerfile"_s})
            writeFile(context() + u'/' + file, "FROM quillmar/test-base\nRUN true\n");
        writeFile(context() + u"/.context-version"_s, "v1");
        sandbox().ports().agentBuildContext = context();
    }

    SandboxService& sandbox() const { return hub->sandbox(); }
    LaunchService& launch() const { return hub->launch(); }
    [[nodiscard]] QString context() const { return folder.filePath(u"context"_s); }
    [[nodiscard]] QString staging(const QString& name) const { return sandbox().stagingRoot() + u'/' + name; }
    [[nodiscard]] QString statusLine() const { return hub->status().statusMessage().value_or(u"(none)"_s); }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // A worker of a registry image (booted unchecked) unless the test changes it.
    static SandboxedSpawn spawnOf(const QString& name, const QString& image = u"docker.io/library/busybox:1.36"_s)
    {
        WorkerRecipe recipe;
        recipe.id = u"writer"_s;
        recipe.role = u"Writer of things"_s;
        recipe.runtime = u"claude-code"_s;
        recipe.image = image;
        SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, recipe);
        spawn.resolved.image = image;
        spawn.engine = Engine::docker;
        spawn.prompt = u"Summarise the inputs."_s;
        return spawn;
    }
    // A session left for the name by its launcher; its durable workspace.
    workspaces::SessionWorkspace sessionFor(const QString& name)
    {
        const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
        const std::optional<WorkSession> session = manager->adHocSession(std::nullopt, identity->id, name, name, clock.now());
        EXPECT_TRUE(session);
        launch().editPendingSessionHintByName([&](LaunchService::SessionHintsByName& byName) {
            byName.insert(Worker::normalizedName(name), PendingSessionHint{.sessionID = session->id, .name = std::nullopt});
        });
        return workspaces::SessionWorkspace::make(session->id, sandbox().ports().applicationSupport);
    }
    bool spawn(SandboxedSpawn request, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return runWithin(sandbox().spawnSandboxedWorker(std::move(request)), limit);
    }
    void attach(const QString& name, QList<SpawnAttachment> attachments)
    {
        launch().editPendingAttachmentsByName(
            [&](LaunchService::AttachmentsByName& byName) { byName.insert(Worker::nameSlug(name), attachments); });
    }
    // The values following each "-v" and "--mount" of the last run.
    // The values of `flag` in the last run; the box's gate, which every Docker box has, left out.
    [[nodiscard]] QStringList runValues(const QString& flag) const
    {
        QStringList values;
        for (qsizetype i = 0; i + 1 < engine.lastRun.size(); ++i)
            if (engine.lastRun.at(i) == flag && !engine.lastRun.at(i + 1).endsWith(u",target=/run/quillmar/gate,readonly"_s))
                values.append(engine.lastRun.at(i + 1));
        return values;
    }

    // The image the last run booted: the word before the box's own argv, which its gate's entry
    // is given after "--".
    [[nodiscard]] QString bootedImage() const
    {
        const QStringList& run = engine.lastRun;
        EXPECT_EQ(run.value(run.indexOf(u"--entrypoint"_s) + 1), u"/run/quillmar/gate/entry"_s);
        return run.value(run.indexOf(u"--"_s) - 1);
    }

    std::shared_ptr<RecordingGateways> tokens = mintingGateways();
    // A solution's project folder is its id under "projects", and no store holds pages.
    std::shared_ptr<RecordingKnowledgeStores> knowledgeStores = std::make_shared<RecordingKnowledgeStores>(folder.path());
    // Stages no knowledge; a rebuild is noted.
    std::shared_ptr<RecordingKnowledgeStaging> knowledgeStaging = [] {
        auto staging = std::make_shared<RecordingKnowledgeStaging>();
        staging->stagesKnowledge = false;
        return staging;
    }();
    std::shared_ptr<RecordingCurationMemory> curation = std::make_shared<RecordingCurationMemory>();
    SpawnEngine engine;
    sandbox::ContainerEngineStatus docker;
};

class SandboxSpawnTest : public ::testing::Test, protected SpawnRuntime {
protected:
    void SetUp() override
    {
        startSpawnRuntime(engine.runner(), sandbox::ContainerEngineStatus{Engine::docker, u"/usr/bin/docker"_s});
    }
};

// Every refusal of the preflight leaves nothing behind: no pending name, no token, no
// folder, no engine run, and the attachments still waiting.
TEST_F(SandboxSpawnTest, refusalsBeforeAnyStateLeaveNothingBehind)
{
    struct Case {
        const char* what;
        QString name;
        std::optional<sandbox::ContainerEngineStatus> docker;
        std::optional<sandbox::ContainerEngineStatus> container;
        Engine preferred;
        bool gateway;
        QString line;
    };
    const sandbox::ContainerEngineStatus pathless{Engine::docker, std::nullopt};
    const QString invalid = sandboxspawn::kInvalidName.toString();
    const QList<Case> cases = {
        {"empty name", u""_s, docker, docker, Engine::docker, true, invalid},
        {"option-like name", u"-x"_s, docker, docker, Engine::docker, true, invalid},
        {"path name", u"a/b"_s, docker, docker, Engine::docker, true, invalid},
        {"dot-dot name", u".."_s, docker, docker, Engine::docker, true, invalid},
        {"65 characters", QString(65, u'a'), docker, docker, Engine::docker, true, invalid},
        {"docker status without a path", u"w1"_s, pathless, std::nullopt, Engine::docker, true,
         sandboxspawn::kNoDocker.toString()},
        {"no engine, Apple Container asked", u"w2"_s, std::nullopt, std::nullopt, Engine::appleContainer, true,
         sandboxspawn::kNoAppleContainer.toString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox().setDockerEngine(c.docker);
        sandbox().setContainerEngine(c.container);
        hub->gateways().setIngestHostURL(c.gateway ? std::optional<QString>(kSpawnHostURL) : std::nullopt);
        if (!c.name.isEmpty() && BoxFolder::isChildName(c.name))
            attach(c.name, {SpawnAttachment{u"a.txt"_s, "a"}});
        SandboxedSpawn request = spawnOf(c.name);
        request.engine = c.preferred;
        EXPECT_FALSE(spawn(request));
        EXPECT_EQ(statusLine(), c.line);
        EXPECT_TRUE(sandbox().pendingSandboxNames().isEmpty());
        EXPECT_TRUE(tokens->ingestMints.isEmpty());
        EXPECT_TRUE(engine.runs.isEmpty()) << engine.runs.join(u" | ").toStdString();
        if (!c.name.isEmpty() && BoxFolder::isChildName(c.name)) {
            EXPECT_FALSE(QFileInfo::exists(staging(c.name)));
            EXPECT_TRUE(launch().pendingAttachmentsByName().contains(Worker::nameSlug(c.name)));
        }
    }

    // Docker proper with the gateway on this computer's loopback, which its boxes never reach:
    // refused, saying what to set.
    for (const QString& address : {u"127.0.0.1"_s, u""_s}) {
        SCOPED_TRACE(address.toStdString());
        defaults->setString(u"companion.sandboxHostAddress"_s, address);
        sandbox().setDockerEngine(docker);
        hub->gateways().setIngestHostURL(kSpawnHostURL);
        EXPECT_FALSE(spawn(spawnOf(u"w4"_s)));
        EXPECT_EQ(statusLine(), sandboxspawn::kDockerOnLoopback.toString());
        EXPECT_TRUE(sandbox().pendingSandboxNames().isEmpty());
        EXPECT_TRUE(tokens->ingestMints.isEmpty());
        EXPECT_TRUE(engine.runs.isEmpty()) << engine.runs.join(u" | ").toStdString();
    }
    defaults->setString(u"companion.sandboxHostAddress"_s, kBridgeGateway);

    // Without the gateway: the sheet's words, where the switch is while sandboxed runtimes are
    // off, a moment's wait while they are on.
    sandbox().setDockerEngine(docker);
    hub->gateways().setIngestHostURL(std::nullopt);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "sandboxed runtimes on" : "sandboxed runtimes off");
        runWithin(sandbox().setSandboxRuntimesEnabled(enabled));
        hub->gateways().setIngestHostURL(std::nullopt);
        EXPECT_FALSE(spawn(spawnOf(u"w3"_s)));
        EXPECT_EQ(statusLine(), (enabled ? sandboxspawn::kGatewayNotUp : sandboxspawn::kNoGateway).toString());
        EXPECT_TRUE(sandbox().pendingSandboxNames().isEmpty());
        EXPECT_TRUE(engine.runs.isEmpty());
    }
}

TEST_F(SandboxSpawnTest, aStartedBoxRunsOnTheBoxNetworkWithItsMountsStagingAndToken)
{
    // An earlier box left links where this one's attachment and memory land.
    const workspaces::SessionWorkspace workspace = sessionFor(u"scribe"_s);
    const QString target = folder.filePath(u"outside.txt"_s);
    writeFile(target, "untouched");
    ASSERT_TRUE(QDir().mkpath(workspace.inboxFolder()));
    ASSERT_TRUE(QDir().mkpath(workspace.memoryFolder()));
    ASSERT_TRUE(QFile::link(target, workspace.inboxFolder() + u"/report.pdf"_s));
    ASSERT_TRUE(QFile::link(target, workspace.memoryFolder() + u"/MEMORY.md"_s));
    curation->text = u""_s;
    attach(u"scribe"_s, {SpawnAttachment{u"report.pdf"_s, "one"}, SpawnAttachment{u"report.pdf"_s, "two"},
                         SpawnAttachment{u"../../x"_s, "climb"}});

    SandboxedSpawn request = spawnOf(u"scribe"_s);
    request.extraMounts = {u"/srv/npm-cache:/root/.npm"_s};
    request.resolved.cpus = 99;
    request.resolved.memory = u"lots"_s;
    LogCapture log(kSpawnLogCategory);
    ASSERT_TRUE(spawn(request)) << statusLine().toStdString();

    EXPECT_EQ(statusLine(), u"Sandboxed claude-code starting in Docker\u2026"_s);
    EXPECT_EQ(sandbox().pendingSandboxNames(), (QHash<QString, Engine>{{u"scribe"_s, Engine::docker}}));
    // The registry image is booted unchecked; the engine was checked once.
    EXPECT_EQ(engine.count(u"image inspect"_s), 0);
    EXPECT_EQ(engine.count(u"info"_s), 1);
    const QStringList& run = engine.lastRun;
    EXPECT_EQ(run.value(run.indexOf(u"--name"_s) + 1), u"scribe"_s);
    EXPECT_EQ(bootedImage(), u"docker.io/library/busybox:1.36"_s);
    EXPECT_TRUE(run.contains(u"host.docker.internal:host-gateway"_s));
    for (const QString& forbidden : {u"--privileged"_s, u"--cpus"_s, u"--memory"_s})
        EXPECT_FALSE(run.contains(forbidden)) << forbidden.toStdString();
    // Every capability dropped but the few apt-get and dpkg need, and none to be gained.
    EXPECT_EQ(runValues(u"--cap-drop"_s), QStringList(u"ALL"_s));
    EXPECT_EQ(runValues(u"--cap-add"_s),
              (QStringList{u"CHOWN"_s, u"DAC_OVERRIDE"_s, u"FOWNER"_s, u"FSETID"_s, u"SETUID"_s, u"SETGID"_s}));
    EXPECT_EQ(runValues(u"--security-opt"_s), QStringList(u"no-new-privileges"_s));
    const QStringList labels = runValues(u"--label"_s);
    EXPECT_TRUE(labels.contains(u"io.quillmar.kind=worker"_s)) << labels.join(u' ').toStdString();
    EXPECT_TRUE(labels.contains(u"io.quillmar.owner="_s + identity->id.description())) << labels.join(u' ').toStdString();

    // The caller's npm mount stands; the other six caches, the inbox and the outbox follow.
    const QString cache = sandbox().workerCacheRoot();
    EXPECT_EQ(runValues(u"-v"_s),
              (QStringList{u"/srv/npm-cache:/root/.npm"_s, cache + u"/ms-playwright:/root/.cache/ms-playwright"_s,
                           cache + u"/uv:/root/.cache/uv"_s, cache + u"/uv-python:/root/.local/share/uv/python"_s,
                           cache + u"/huggingface:/root/.cache/huggingface"_s,
                           cache + u"/cargo-registry:/usr/local/cargo/registry"_s, cache + u"/go-mod:/root/go/pkg/mod"_s,
                           workspace.workFolder() + u":/app/work"_s, workspace.inboxFolder() + u":/app/inbox"_s,
                           workspace.outboxFolder() + u":/app/outbox"_s}));
    // A link where MEMORY.md goes is never written through: nothing is staged there and the
    // box gets no memory mount.
    EXPECT_TRUE(runValues(u"--mount"_s).isEmpty()) << runValues(u"--mount"_s).join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo(workspace.memoryFolder() + u"/MEMORY.md"_s).isSymLink());
    EXPECT_EQ(log.lines.filter(u"critical couldn't stage MEMORY.md for scribe"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(readFile(target), "untouched");

    // The linked name is skipped: the two reports take the next numbers; the climbing name stays inside.
    EXPECT_TRUE(QFileInfo(workspace.inboxFolder() + u"/report.pdf"_s).isSymLink());
    EXPECT_EQ(readFile(workspace.inboxFolder() + u"/report-1.pdf"_s), "one");
    EXPECT_EQ(readFile(workspace.inboxFolder() + u"/report-2.pdf"_s), "two");
    EXPECT_EQ(readFile(workspace.inboxFolder() + u"/x"_s), "climb");
    EXPECT_FALSE(launch().pendingAttachmentsByName().contains(u"scribe"_s));
    const std::optional<QString> prompt = launch().registrationNotes().prompt.take(u"scribe"_s);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->contains(u"report-1.pdf, report-2.pdf, x"_s)) << prompt->toStdString();

    // The box reaches the gateway with its own token; the limits were left out and logged.
    EXPECT_EQ(engine.environment.value(u"QUILLMAR_INGEST_TOKEN"_s), u"token-scribe"_s);
    // The box is told this computer's address as the bridge has it.
    EXPECT_EQ(engine.environment.value(u"QUILLMAR_INGEST_URL"_s), u"http://"_s + kBridgeGateway + u":47110"_s);
    EXPECT_EQ(engine.environment.value(u"QUILLMAR_WORKER_NAME"_s), u"scribe"_s);
    EXPECT_TRUE(log.lines.filter(u"CPU count 99 is outside 1-64"_s).size() == 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.filter(u"memory limit lots is no engine memory limit"_s).size() == 1);
    // The leased workspace is the box's: neither no-workspace line is written.
    EXPECT_TRUE(log.lines.filter(u"workspace: scribe"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(launch().heldWorkspaceByName().value(u"scribe"_s), workspace.sessionID);
    EXPECT_TRUE(log.lines.contains(u"info spawn scribe: started on docker.io/library/busybox:1.36 (installs at boot)"_s))
        << log.lines.join(u'\n').toStdString();

    // A second spawn of the pending name is refused and starts nothing.
    const qsizetype runsBefore = engine.runs.size();
    EXPECT_FALSE(spawn(spawnOf(u"scribe"_s)));
    EXPECT_EQ(statusLine(), u"A worker named \u201cscribe\u201d is already starting."_s);
    EXPECT_EQ(engine.runs.size(), runsBefore);
    EXPECT_EQ(tokens->ingestMints, QStringList{u"scribe"_s});
}

// The image step and the start, each case on a fresh name.
// A toolchain no box can install refuses the launch before any image is looked at or any box
// made, whatever road the launch came by; the pending name and its token are given back.
TEST_F(SandboxSpawnTest, aToolchainNoBoxCanInstallRefusesTheLaunchBeforeAnythingRuns)
{
    SandboxedSpawn request = spawnOf(u"gopher"_s, u"quillmar/agent:claude"_s);
    request.toolchains = {Toolchain{Toolchain::Kind::rust, u"1.90"_s}, Toolchain{Toolchain::Kind::go, u"1.26"_s}};
    const qsizetype before = engine.runs.size();
    LogCapture log(kSpawnLogCategory);
    EXPECT_FALSE(spawn(request));
    EXPECT_EQ(statusLine(), u"\u201cgo@1.26\u201d can't be installed in a box: Debian's golang is 1.19, the newest a box installs."_s);
    EXPECT_TRUE(log.lines.filter(u"refused at toolchain go@1.26"_s).size() == 1) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(engine.count(u"build"_s) + engine.count(u"run"_s) + engine.count(u"create"_s), 0);
    EXPECT_TRUE(engine.runs.mid(before).filter(u"image inspect"_s).isEmpty()) << engine.runs.join(u" | ").toStdString();
    EXPECT_FALSE(sandbox().pendingSandboxNames().contains(u"gopher"_s));
    EXPECT_TRUE(tokens->ingestReleases.contains(u"gopher"_s));
}

TEST_F(SandboxSpawnTest, theImageStepBootsWaitsOrRefusesAndAFailedStartGivesEverythingBack)
{
    sandbox().markAgentImageEnsured(Engine::docker);
    SandboxedSpawn recipe = spawnOf(u"base"_s, u"quillmar/agent:claude"_s);
    recipe.recipeID = u"web"_s;
    recipe.aptPackages = {u"ripgrep"_s};
    const sandboxrules::RecipeInstallManifest manifest({u"ripgrep"_s}, {}, {}, {});
    const std::optional<sandboxrules::DerivedRecipeImage> derived =
        sandboxrules::RecipeImageBake::derivedImage(u"web"_s, manifest, u"quillmar/agent:claude"_s, u"v1"_s);
    ASSERT_TRUE(derived);

    struct Case {
        const char* what;
        QString name;
        QString image;
        std::function<void()> arrange;
        bool started;
        QString bootedOrStage;
        QString line;
    };
    const QList<Case> cases = {
        {"baked recipe image", u"baked"_s, u"quillmar/agent:claude"_s,
         [&] {
             engine.images.insert(derived->tag);
             ASSERT_TRUE(sandbox().writeBakeStamp(derived->tag, Engine::docker, derived->stamp));
         },
         true, derived->tag + u" (tools baked in)"_s, u"Sandboxed claude-code starting in Docker\u2026"_s},
        {"bake failing", u"booting"_s, u"quillmar/agent:claude"_s,
         [&] {
             engine.images.remove(derived->tag);
             (void)QFile::remove(sandbox().bakeStampFile(derived->tag, Engine::docker));
             engine.failBuilds = true;
         },
         true, u"quillmar/agent:claude (installs at boot)"_s, u""_s},
        // The sentence names where the Dockerfile is looked for and the engine's own command.
        {"missing pack without a Dockerfile", u"math"_s, u"quillmar/agent:math"_s, [] {}, false,
         u"unbuildable image quillmar/agent:math"_s,
         u"The \u201cquillmar/agent:math\u201d runtime image isn't built on this computer yet, and its build context has "
         u"no containers/agent-math/Dockerfile to build it from. Put one there and launch again to have it built, or "
         u"build it in a terminal \u2014 docker build -t quillmar/agent:math -f "_s + context()
             + u"/containers/agent-math/Dockerfile "_s + context() + u" \u2014 then spawn again."_s},
        {"pack build failing", u"packed"_s, u"quillmar/agent:b"_s, [&] { engine.failBuilds = true; }, false,
         u"pack image quillmar/agent:b"_s, u""_s},
        {"engine refusing the run", u"refused"_s, u"docker.io/library/busybox:1.36"_s,
         [&] { engine.refuseRun = u"no space left on device"_s; }, false, u"container start"_s, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.failBuilds = false;
        engine.refuseRun.reset();
        c.arrange();
        SandboxedSpawn request = recipe;
        request.name = c.name;
        request.resolved.image = c.image;
        LogCapture log(kSpawnLogCategory);
        EXPECT_EQ(spawn(request), c.started) << statusLine().toStdString();
        if (!c.line.isEmpty()) {
            EXPECT_EQ(statusLine(), c.line);
        }
        if (c.started) {
            EXPECT_TRUE(log.lines.contains(u"info spawn "_s + c.name + u": started on "_s + c.bootedOrStage))
                << log.lines.join(u'\n').toStdString();
            EXPECT_EQ(bootedImage(), c.bootedOrStage.section(u' ', 0, 0));
            // Installing at boot hands the recipe's lists to the box; a baked image needs none.
            EXPECT_EQ(engine.environment.value(u"QUILLMAR_SETUP_APT"_s),
                      c.bootedOrStage.contains(u"installs"_s) ? u"ripgrep"_s : QString());
            EXPECT_TRUE(sandbox().pendingSandboxNames().contains(c.name));
        } else {
            EXPECT_EQ(log.lines.filter(u"critical spawn "_s + c.name + u": refused at "_s + c.bootedOrStage + u" \u2014 "_s)
                          .size(),
                      1)
                << log.lines.join(u'\n').toStdString();
            EXPECT_FALSE(sandbox().pendingSandboxNames().contains(c.name));
            EXPECT_TRUE(tokens->ingestReleases.contains(c.name));
        }
    }
    // The engine's refusal is said as what it is.
    EXPECT_EQ(statusLine(), u"The container could not start: no space left on device"_s);
    EXPECT_TRUE(tokens->egressReleases.contains(u"refused"_s));
}

// A launch refused at the image step, or cancelled by its caller while the image builds,
// starts no box and lets go of its workspace lease and its hold on the session at once.
TEST_F(SandboxSpawnTest, aLaunchRefusedOrCancelledAtTheImageStepStartsNothingAndFreesItsLease)
{
    struct Case {
        const char* what;
        bool cancel;
        QString stage;
        QString line;
    };
    const QList<Case> cases = {
        {"the base image failing", false, u"base image"_s, u"Couldn't build the sandbox image: RUN true failed (exit code 1): step 2 failed"_s},
        {"cancelled while the image builds", true, u"container start (launch cancelled)"_s,
         u"The launch was cancelled \u2014 its box was not started."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.cancel ? u"cancelled"_s : u"unbuilt"_s;
        const workspaces::SessionWorkspace workspace = sessionFor(name);
        const async::CancellationSource cancel;
        engine.failBuilds = !c.cancel;
        engine.onBuild = [&] {
            // The lease is held while the image step runs.
            EXPECT_EQ(runWithin(hub->stores().sessions()->lease(workspace.sessionID)), name);
            if (c.cancel)
                cancel.cancel();
        };
        SandboxedSpawn request = spawnOf(name, u"quillmar/agent:claude"_s);
        request.cancellation = cancel.token();
        LogCapture log(kSpawnLogCategory);
        EXPECT_FALSE(spawn(request));
        EXPECT_GE(engine.count(u"exec"_s), 1);
        EXPECT_EQ(engine.boxesMade(), 0);
        EXPECT_EQ(statusLine(), c.line);
        EXPECT_EQ(log.lines.filter(u"critical spawn "_s + name + u": refused at "_s + c.stage + u" \u2014 "_s).size(), 1)
            << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(runWithin(hub->stores().sessions()->lease(workspace.sessionID)), std::nullopt);
        EXPECT_FALSE(launch().heldWorkspaceByName().contains(name));
        EXPECT_FALSE(sandbox().pendingSandboxNames().contains(name));
        EXPECT_TRUE(tokens->ingestReleases.contains(name));
        engine.runs.clear();
    }
}

// A box start cancelled from its case (its row in the rail, the Sessions roster): while its
// image builds, no box runs; while its container is being made, or once it is made and before
// its worker registers, its tokens go first and then its container. Either way the case's lease is free, nothing of the
// start is pending, and the case's next start runs its box.
TEST_F(SandboxSpawnTest, aBoxStartCancelledFromItsCaseLeavesNoBoxAndALaterStartRunsOne)
{
    enum class When { building, making, made };
    struct Case {
        const char* what;
        When when;
        QString line;
    };
    const QList<Case> cases = {
        {"while its image builds", When::building, u"The launch was cancelled \u2014 its box was not started."_s},
        {"while its container is made", When::making, u"The launch was cancelled \u2014 its box was removed."_s},
        {"once its container is made", When::made, u"The launch was cancelled \u2014 its box was removed."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.when == When::building ? u"building"_s : c.when == When::making ? u"making"_s : u"made"_s;
        const WorkSessionID id = sessionFor(name).sessionID;
        bool cancelled = false;
        engine.runs.clear();
        const auto cancel = [&] {
            EXPECT_EQ(sandbox().startingBoxOf(id), std::optional(name));
            cancelled = runWithin(sandbox().cancelBoxLaunch(id));
        };
        engine.onBuild = [&] {
            if (c.when == When::building)
                cancel();
        };
        engine.onRun = [&] {
            if (c.when == When::making)
                cancel();
        };
        const bool made = c.when == When::made;
        EXPECT_EQ(spawn(spawnOf(name, u"quillmar/agent:claude"_s)), made) << statusLine().toStdString();
        if (c.when == When::making) {
            EXPECT_EQ(engine.runs.filter(QRegularExpression(u"^rm .*\\b"_s + name + u"$"_s)).size(), 1)
                << engine.runs.join(u'\n').toStdString();
        } else if (made) {
            EXPECT_EQ(engine.count(u"run"_s) + engine.count(u"create"_s), 1);
            EXPECT_EQ(sandbox().startingBoxOf(id), std::optional(name));
            tokens->ingestReleases.clear();
            engine.runs.clear();
            cancelled = runWithin(sandbox().cancelBoxLaunch(id));
            EXPECT_EQ(engine.runs.filter(QRegularExpression(u"^rm .*\\b"_s + name + u"$"_s)).size(), 1)
                << engine.runs.join(u'\n').toStdString();
        } else {
            // The image's own build runs in a holder box of its own; the worker's box is never made.
            EXPECT_TRUE(engine.runs.filter(QRegularExpression(u"^(run|create) .*--name "_s + name + u"( |$)"_s)).isEmpty())
                << engine.runs.join(u'\n').toStdString();
        }
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(statusLine(), c.line);
        EXPECT_EQ(sandbox().startingBoxOf(id), std::nullopt);
        EXPECT_FALSE(sandbox().pendingSandboxNames().contains(name));
        EXPECT_TRUE(tokens->ingestReleases.contains(name));
        EXPECT_EQ(runWithin(hub->stores().sessions()->lease(id)), std::nullopt);
        // Nothing is being started for it any more.
        EXPECT_FALSE(runWithin(sandbox().cancelBoxLaunch(id)));

        engine.onBuild = nullptr;
        engine.onRun = nullptr;
        engine.runs.clear();
        ASSERT_TRUE(spawn(spawnOf(name, u"quillmar/agent:claude"_s))) << statusLine().toStdString();
        EXPECT_EQ(engine.count(u"run"_s) + engine.count(u"create"_s), 1);
        EXPECT_EQ(sandbox().startingBoxOf(id), std::optional(name));
    }
}

TEST_F(SandboxSpawnTest, aRebuildRunsTheIngestToolAsADeterministicJobWithoutAPrompt)
{
    knowledgeStaging->rebuildNames = {u"a.md"_s, u"b.pdf"_s};
    struct Case {
        const char* what;
        QString name;
        QString flag;
        std::optional<QString> solution;
        bool rebuild;
    };
    const QList<Case> cases = {
        {"upper-case flag", u"upper"_s, u"TRUE"_s, u"sol"_s, false},
        {"no solution", u"nosolution"_s, u"true"_s, u""_s, false},
        {"rebuild", u"rebuild"_s, u"true"_s, u"sol"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        knowledgeStaging->rebuilt.clear();
        knowledgeStaging->rebuildCaps.clear();
        SandboxedSpawn request = spawnOf(c.name);
        request.metadata.insert(u"rebuildFromStore"_s, c.flag);
        request.solutionID = c.solution;
        ASSERT_TRUE(spawn(request)) << statusLine().toStdString();
        EXPECT_EQ(knowledgeStaging->rebuilt, c.rebuild ? QStringList{u"sol"_s} : QStringList{});
        EXPECT_EQ(knowledgeStaging->rebuildCaps, c.rebuild ? QList<qint64>{2'147'483'648} : QList<qint64>{});
        EXPECT_EQ(sandbox().deterministicSpawnNames().contains(c.name), c.rebuild);
        EXPECT_EQ(engine.environment.value(u"QUILLMAR_RUNTIME_CMD"_s), c.rebuild ? u"leafmill"_s : QString());
        EXPECT_EQ(launch().registrationNotes().prompt.contains(c.name), !c.rebuild);
        if (c.rebuild) {
            EXPECT_TRUE(engine.environment.value(u"QUILLMAR_RUNTIME_ARGS"_s).contains(u"/app/inbox/b.pdf"_s));
        }
    }
}

TEST_F(SandboxSpawnTest, verifyGatesReachTheBoxOnlyFromAContractThatIsNotDeterministic)
{
    const QByteArray gates = R"("verify":[{"label":"tests","command":"make test"},{"label":"empty","command":""}])";
    struct Case {
        const char* what;
        QString name;
        QByteArray contract;
        bool gatesExpected;
    };
    const QList<Case> cases = {
        {"agent contract", u"agent"_s, R"({"job":"j1","definition":{"executor":{"type":"agent"},)" + gates + "}}", true},
        {"deterministic contract", u"job"_s,
         R"({"job":"j2","definition":{"executor":{"type":"deterministic"},)" + gates + "}}", false},
        {"no contract", u"plain"_s, QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const workspaces::SessionWorkspace workspace = sessionFor(c.name);
        if (!c.contract.isEmpty())
            writeFile(workspace.inboxFolder() + u"/_contract.json"_s, c.contract);
        ASSERT_TRUE(spawn(spawnOf(c.name))) << statusLine().toStdString();
        const QString sent = engine.environment.value(u"QUILLMAR_VERIFY_GATES"_s);
        EXPECT_EQ(!sent.isEmpty(), c.gatesExpected) << sent.toStdString();
        if (c.gatesExpected) {
            EXPECT_TRUE(sent.contains(u"make test"_s));
            EXPECT_FALSE(sent.contains(u"empty"_s));
        }
    }
}

// Where the box works when it gets no lease of its own: a crew member's tree, or a read-only
// view of a session another live worker holds; its inbox and outbox come from the staging root.
TEST_F(SandboxSpawnTest, withoutItsOwnLeaseTheBoxWorksInItsTreeOrReadsTheHeldWorkspace)
{
    // "holder" is a box being made, so the census keeps its lease live.
    const workspaces::SessionWorkspace held = sessionFor(u"reader"_s);
    sandbox().pendingSandboxNames().insert(u"holder"_s, Engine::docker);
    ASSERT_TRUE(runWithin(sandbox().leaseWorkspace(held.sessionID, u"holder"_s, std::nullopt)));
    const QString tree = gitWorkTree(u"members/coder"_s);

    struct Case {
        const char* what;
        QString name;
        bool member;
        QStringList work;
        QStringList readOnly;
        QString logLine;
    };
    const QList<Case> cases = {
        {"lease held elsewhere", u"reader"_s, false, {}, {u"type=bind,source="_s + held.workFolder() + u",target=/app/work,readonly"_s},
         u"critical workspace: reader named session "_s + held.sessionID.description() + u" but got NO durable workspace"_s},
        {"crew member", u"coder"_s, true, {tree + u":/app/work"_s}, {}, u"info workspace: coder works in its own tree "_s + tree + u" on crew/coder"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxedSpawn request = spawnOf(c.name);
        if (c.member)
            request.memberWorkspace = workspaces::MemberWorkspace::Realization{WorkspaceRealization::directory(), tree,
                                                                                u"crew/coder"_s, std::nullopt};
        LogCapture log(kSpawnLogCategory);
        ASSERT_TRUE(spawn(request)) << statusLine().toStdString();
        const QStringList volumes = runValues(u"-v"_s);
        EXPECT_EQ(volumes.filter(u":/app/work"_s), c.work);
        EXPECT_TRUE(volumes.contains(staging(c.name) + u":/app/inbox"_s)) << volumes.join(u' ').toStdString();
        EXPECT_TRUE(volumes.contains(staging(c.name) + u"__outbox:/app/outbox"_s));
        EXPECT_EQ(runValues(u"--mount"_s).filter(u"/app/work"_s), c.readOnly);
        EXPECT_EQ(log.lines.filter(c.logLine).size(), 1) << log.lines.join(u'\n').toStdString();
        EXPECT_FALSE(launch().heldWorkspaceByName().contains(c.name));
    }
}

TEST_F(SandboxSpawnTest, aRecentRunningStateStandsInForTheEngineCheck)
{
    ASSERT_TRUE(spawn(spawnOf(u"first"_s)));
    clock.advanceSeconds(20);
    ASSERT_TRUE(spawn(spawnOf(u"second"_s)));
    EXPECT_EQ(engine.count(u"info"_s), 1);
    clock.advanceSeconds(31);
    ASSERT_TRUE(spawn(spawnOf(u"third"_s)));
    EXPECT_EQ(engine.count(u"info"_s), 2);
}

TEST_F(SandboxSpawnTest, aBoxThatNeverRegistersIsGivenUpAfterItsWait)
{
    ASSERT_TRUE(spawn(spawnOf(u"silent"_s)));
    clock.advanceSeconds(179);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sandbox().pendingSandboxNames().contains(u"silent"_s));
    clock.advanceSeconds(2);
    EXPECT_TRUE(waitUntil([&] { return !sandbox().pendingSandboxNames().contains(u"silent"_s); }, 60000));
    EXPECT_TRUE(waitUntil([&] {
        return tokens->ingestReleases.contains(u"silent"_s) && tokens->egressReleases.contains(u"silent"_s);
    }, 60000)) << QString(tokens->ingestReleases.join(u", ") + u" | " + tokens->egressReleases.join(u", ")).toStdString();
}

// A box the engine refuses leaves no case of its own: the case its start made goes again (its
// caller says why). A box its boot watchdog gives up leaves none either when nothing joined its
// case, the status line saying why; once a task joined it, the case asks for attention, its
// open task failed with the reason; a case that was there before the start is failed, not
// removed; a session its launcher left is not the spawn's to fail; the same name started again
// is active anew.
TEST_F(SandboxSpawnTest, aBoxThatNeverStartedLeavesNoEmptyCaseAndNoneRunning)
{
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    const auto statusOf = [&](const QString& name) {
        const std::optional<WorkSession> session = manager->session(sessions::SessionManager::adHocSessionID(name));
        return session ? std::optional<WorkSessionStatus>(session->status) : std::nullopt;
    };

    engine.refuseRun = u"Error: short-name resolution failed"_s;
    ASSERT_FALSE(spawn(spawnOf(u"refused"_s)));
    EXPECT_EQ(statusOf(u"refused"_s), std::nullopt);
    EXPECT_EQ(statusLine(), u"The container could not start: short-name resolution failed"_s);
    ASSERT_FALSE(spawn(spawnOf(u"refused"_s)));
    EXPECT_EQ(statusOf(u"refused"_s), std::nullopt);

    (void)sessionFor(u"launched"_s);
    ASSERT_FALSE(spawn(spawnOf(u"launched"_s)));
    EXPECT_EQ(statusOf(u"launched"_s), WorkSessionStatus::active);

    engine.refuseRun.reset();
    ASSERT_TRUE(spawn(spawnOf(u"quiet"_s)));
    EXPECT_EQ(statusOf(u"quiet"_s), WorkSessionStatus::active);
    ASSERT_TRUE(spawn(spawnOf(u"refused"_s)));
    EXPECT_EQ(statusOf(u"refused"_s), WorkSessionStatus::active);
    const std::optional<WorkTask> made =
        manager->seedSpawnTask(sessions::SessionManager::adHocSessionID(u"refused"_s), u"Summarise"_s, clock.now());
    ASSERT_TRUE(made);
    clock.advanceSeconds(181);
    EXPECT_TRUE(waitUntil([&] { return statusOf(u"refused"_s) == WorkSessionStatus::failed; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !statusOf(u"quiet"_s); }, 60000));
    EXPECT_TRUE(statusLine().endsWith(u" never reported back to the companion, so its start was given up."_s))
        << statusLine().toStdString();
    const std::optional<WorkTask> task = manager->task(made->id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, WorkTaskStatus::failed);

    // Taken again and refused: the case was there before, and stays, failed.
    engine.refuseRun = u"Error: short-name resolution failed"_s;
    ASSERT_FALSE(spawn(spawnOf(u"refused"_s)));
    EXPECT_EQ(statusOf(u"refused"_s), WorkSessionStatus::failed);
}

// A request the runtime's egress proxy refuses a listed worker joins that worker's events, its
// host and the reason said; one for a box that has not registered yet joins the events of the id
// its registration will take, the box named; one for no registered token stays a log line.
TEST_F(SandboxSpawnTest, anEgressRefusalJoinsTheEventsOfTheWorkerItWasMadeFor)
{
    // The start-up's egress proxy step, as sandboxes switched on run it.
    runWithin(hub->gateways().startEgressProxy());
    const std::optional<QString> proxyURL = hub->gateways().egressProxyURL();
    ASSERT_TRUE(proxyURL) << statusLine().toStdString();
    const auto id = AttachPieces::launch(sleepingJob(), {.name = u"Boxy"_s, .folder = gitWorkTree()});
    ASSERT_TRUE(id);
    const auto refusedFor = [&](const QString& name, std::optional<QString> token = std::nullopt) {
        if (!token) {
            const QMap<QString, QString> proxy =
                hub->gateways().egressProxyEnvironment(name, sandbox::ContainerEngine::docker, {});
            token = QUrl(proxy.value(u"HTTPS_PROXY"_s)).password();
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(*proxyURL).port()));
        EXPECT_TRUE(socket.waitForConnected(60000));
        socket.write("CONNECT 169.254.169.254:80 HTTP/1.1\r\nProxy-Authorization: Basic "
                     + QByteArray("quillmar:" + token->toUtf8()).toBase64() + "\r\n\r\n");
        EXPECT_TRUE(waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState; }));
        return QString::fromUtf8(socket.readAll());
    };
    EXPECT_TRUE(refusedFor(u"Boxy"_s).startsWith(u"HTTP/1.1 403"_s));
    const QString expected = u"The egress proxy refused 169.254.169.254: host blocked by policy."_s;
    const auto labels = [&](std::optional<WorkerID> of = std::nullopt) {
        QStringList found;
        for (const WorkerEvent& event : runWithin(hub->stores().store()->recentEvents(300)))
            if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>();
                unknown && (!of || event.workerID == *of))
                found.append(unknown->label);
        return found;
    };
    EXPECT_TRUE(waitUntil([&] { return labels(*id).contains(expected); })) << labels().join(u'|').toStdString();

    // A box not listed yet: kept under the id its registration will be given.
    EXPECT_TRUE(refusedFor(u"box-pending"_s).startsWith(u"HTTP/1.1 403"_s));
    const QString pending =
        u"The egress proxy refused 169.254.169.254 for the box \u201cbox-pending\u201d: host blocked by policy."_s;
    EXPECT_TRUE(waitUntil([&] { return labels().contains(pending); })) << labels().join(u'|').toStdString();
    const std::optional<WorkerID> reserved = hub->fleet().reattachIndex()->lookup(u"box-pending"_s);
    ASSERT_TRUE(reserved);
    EXPECT_EQ(labels(*reserved), QStringList(pending));

    // A token no box holds: a log line only.
    EXPECT_TRUE(refusedFor(u"nobody"_s, u"0000-not-a-token"_s).startsWith(u"HTTP/1.1 403"_s));
    EXPECT_TRUE(refusedFor(u"Boxy"_s).startsWith(u"HTTP/1.1 403"_s));
    EXPECT_TRUE(waitUntil([&] { return labels(*id).count(expected) == 2; }));
    EXPECT_TRUE(labels().filter(u"unknown proxy token"_s).isEmpty()) << labels().join(u'|').toStdString();
    EXPECT_EQ(labels().count(pending), 1);
}

TEST_F(SandboxSpawnTest, aRecipeSpawnKeepsItsRecipeIDRunsUnderTheRoleAndStagesAnEmptyMemory)
{
    WorkerRecipe recipe;
    recipe.id = u"analyst"_s;
    recipe.role = u"Analyst of numbers"_s;
    recipe.runtime = u"claude-code"_s;
    recipe.image = u"docker.io/library/busybox:1.36"_s;
    RecipeSpawn request;
    request.recipe = recipe;
    request.engine = Engine::docker;
    request.spawnMetadata = {{u"recipeID"_s, u"kept"_s}};
    curation->text = u""_s;
    ASSERT_TRUE(runWithin(sandbox().spawnFromRecipe(request))) << statusLine().toStdString();
    // An empty memory text counts: it is staged and mounted read-only.
    const QStringList mounts = runValues(u"--mount"_s);
    ASSERT_EQ(mounts.size(), 1);
    EXPECT_TRUE(mounts.first().endsWith(u"/memory,target=/app/memory,readonly"_s)) << mounts.first().toStdString();
    const QString memoryFolder = mounts.first().section(u',', 1, 1).mid(QStringLiteral("source=").size());
    EXPECT_EQ(readFile(memoryFolder + u"/MEMORY.md"_s), QByteArray());
    EXPECT_EQ(engine.lastRun.value(engine.lastRun.indexOf(u"--name"_s) + 1), u"Analyst"_s);
    const std::optional<StringMap> metadata = launch().registrationNotes().spawnMetadata.take(u"Analyst"_s);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value(u"recipeID"_s), u"kept"_s);
}

// The start sheet's box start under one typed name: a start that failed is tried again as the
// same box, in its case; two started boxes have a name, a case and folders each, and both are
// shown under the name typed.
TEST_F(SandboxSpawnTest, aNameTypedAgainForABoxSharesNoFolderWithAnEarlierBox)
{
    RuntimeStartSheetSources sources({.runtime = *hub});
    WorkerRecipe recipe;
    recipe.id = u"general"_s;
    recipe.role = u"General"_s;
    recipe.runtime = u"claude-code"_s;
    recipe.image = u"docker.io/library/busybox:1.36"_s;
    const auto start = [&] { return runWithin(sources.spawnInBox(recipe, u"Zedaz"_s, std::nullopt, true, {})); };
    const auto lastName = [&] { return engine.lastRun.value(engine.lastRun.indexOf(u"--name"_s) + 1); };
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();

    engine.refuseRun = u"no space left on device"_s;
    ASSERT_FALSE(start());
    const QString failed = lastName();
    static const QRegularExpression unique(u"\\Azedaz-[0-9a-f]{5}\\z"_s);
    EXPECT_TRUE(unique.match(failed).hasMatch()) << failed.toStdString();
    engine.refuseRun.reset();

    QStringList names;
    QSet<QString> folders;
    for (int started = 0; started < 2; ++started) {
        ASSERT_TRUE(start()) << statusLine().toStdString();
        const QString name = lastName();
        EXPECT_TRUE(unique.match(name).hasMatch()) << name.toStdString();
        names.append(name);
        EXPECT_EQ(launch().registrationNotes().displayName.take(name), std::optional(u"Zedaz"_s));
        for (const QString& mount : runValues(u"-v"_s)) {
            const QString host = mount.section(u':', 0, 0);
            if (!mount.endsWith(u":/app/work"_s) && !mount.endsWith(u":/app/inbox"_s) && !mount.endsWith(u":/app/outbox"_s))
                continue;
            EXPECT_TRUE(QFileInfo(host).isDir()) << host.toStdString();
            EXPECT_FALSE(folders.contains(host)) << host.toStdString();
            folders.insert(host);
        }
    }
    EXPECT_EQ(names.first(), failed);
    EXPECT_NE(names.first(), names.last());
    EXPECT_EQ(folders.size(), 6);
    // The failed start's case is the first box's again; the second box has one of its own.
    const std::optional<WorkSession> firstCase = manager->session(sessions::SessionManager::adHocSessionID(failed));
    ASSERT_TRUE(firstCase);
    EXPECT_EQ(firstCase->status, WorkSessionStatus::active);
    EXPECT_EQ(manager->allSessions().size(), 2);
}

// A box that takes the place of an earlier one of its name (a case's step started again) ends
// that box first: the name's tokens are refused at the gateway, which ends the session they
// registered, and its container is removed, both before the new box is given its token and
// made. A box of a name of its own does neither.
TEST_F(SandboxSpawnTest, aBoxReplacingAnEarlierOneOfItsNameEndsItsSessionAndContainerFirst)
{
    for (const bool replaces : {true, false}) {
        SCOPED_TRACE(replaces ? "replacing" : "a name of its own");
        const QString name = replaces ? u"sorter-ab12"_s : u"counter-cd34"_s;
        engine.ownedBoxes = {name};
        engine.runs.clear();
        tokens->ingestMints.clear();
        tokens->ingestReleases.clear();
        // What the gateway had been told when the engine was asked to remove the name's box.
        std::optional<std::pair<QStringList, QStringList>> atRemoval;
        engine.onCommand = [&](const QStringList& arguments) {
            if (arguments.value(0) == u"rm" && arguments.contains(name) && !atRemoval)
                atRemoval = {tokens->ingestReleases, tokens->ingestMints};
        };
        SandboxedSpawn request = spawnOf(name);
        request.replacesEarlierBox = replaces;
        ASSERT_TRUE(spawn(request)) << statusLine().toStdString();
        engine.onCommand = nullptr;
        EXPECT_EQ(tokens->ingestMints, QStringList{name});
        if (!replaces) {
            EXPECT_TRUE(tokens->ingestReleases.isEmpty());
            EXPECT_FALSE(atRemoval);
            continue;
        }
        EXPECT_EQ(tokens->ingestReleases, QStringList{name});
        ASSERT_TRUE(atRemoval);
        EXPECT_EQ(atRemoval->first, QStringList{name});
        EXPECT_TRUE(atRemoval->second.isEmpty());
        const auto removed = std::find_if(engine.runs.cbegin(), engine.runs.cend(),
                                          [](const QString& run) { return run.startsWith(u"rm "_s); });
        const auto made = std::find_if(engine.runs.cbegin(), engine.runs.cend(), [](const QString& run) {
            return run.startsWith(u"create "_s) || run.startsWith(u"run "_s);
        });
        ASSERT_NE(made, engine.runs.cend());
        EXPECT_LT(removed, made) << engine.runs.join(u'\n').toStdString();
    }

    // A container of the name that carries no owner label is not the program's: left alone.
    engine.ownedBoxes.clear();
    engine.runs.clear();
    SandboxedSpawn stranger = spawnOf(u"stranger-ef56"_s);
    stranger.replacesEarlierBox = true;
    ASSERT_TRUE(spawn(stranger)) << statusLine().toStdString();
    EXPECT_TRUE(engine.runs.filter(QRegularExpression(u"^rm .*stranger-ef56"_s)).isEmpty())
        << engine.runs.join(u'\n').toStdString();
}

// The same spawn on real Podman with the test's own store and image.
class PodmanSpawnTest : public sandboxtest::PodmanFixture, protected SpawnRuntime {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(u"/usr/bin/slirp4netns"_s).isExecutable())
            GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
        startSpawnRuntime(process::CommandRunner::live(), sandbox::ContainerEngineStatus{Engine::docker, m_podman});
    }
};

TEST_F(PodmanSpawnTest, theBoxRunsOnTheBoxNetworkWithTheOwnerLabelsItsInboxAndItsToken)
{
    const QString name = m_run + u"-box"_s;
    attach(name, {SpawnAttachment{u"report.pdf"_s, "one"}, SpawnAttachment{u"report.pdf"_s, "two"}});
    ASSERT_TRUE(spawn(spawnOf(name, m_image), std::chrono::seconds(60))) << statusLine().toStdString();

    const auto [code, inspected] = podmanOutput(
        {u"inspect"_s, u"--format"_s,
         u"{{.State.Running}} {{.HostConfig.NetworkMode}} {{.HostConfig.Privileged}} "
         u"{{index .Config.Labels \"io.quillmar.kind\"}} {{index .Config.Labels \"io.quillmar.owner\"}}"_s,
         name});
    ASSERT_EQ(code, 0);
    const QStringList fields = inspected.trimmed().split(u' ');
    ASSERT_EQ(fields.size(), 5) << inspected.toStdString();
    EXPECT_EQ(fields.at(0), u"true"_s);
    EXPECT_TRUE(fields.at(1).startsWith(u"slirp4netns"_s)) << fields.at(1).toStdString();
    EXPECT_EQ(fields.at(2), u"false"_s);
    EXPECT_EQ(fields.at(3), u"worker"_s);
    EXPECT_EQ(fields.at(4), identity->id.description());
    // Held to the ports of its run on this computer's loopback: the ingest gateway's (and the
    // egress proxy's, when there is one).
    const QString held = podmanOutput({u"inspect"_s, u"--format"_s,
                                       u"{{index .Config.Labels \"com.quillmar.box.hostPorts\"}}"_s, name})
                             .second.trimmed();
    EXPECT_TRUE(QRegularExpression(u"^[0-9]+(,[0-9]+)?$"_s).match(held).hasMatch()) << held.toStdString();

    // The box sees both attachments in its inbox and carries its own token.
    EXPECT_EQ(podmanOutput({u"exec"_s, name, u"cat"_s, u"/app/inbox/report.pdf"_s, u"/app/inbox/report-1.pdf"_s}).second,
              u"onetwo"_s);
    const QString environment = podmanOutput({u"exec"_s, name, u"env"_s}).second;
    EXPECT_TRUE(environment.contains(u"QUILLMAR_INGEST_TOKEN=token-"_s + name)) << environment.toStdString();
    EXPECT_TRUE(environment.contains(u"QUILLMAR_WORKER_NAME="_s + name));

    // The census counts it while its worker has not registered.
    const ContainerCensus census = runWithin(sandbox().containerCensus(), std::chrono::seconds(60));
    ASSERT_TRUE(census.runningNames);
    EXPECT_TRUE(census.runningNames->contains(name));
    EXPECT_TRUE(census.protectedNames.contains(name));
}

// A launch cancelled before its box starts leaves no container in the store and its workspace
// lease free.
TEST_F(PodmanSpawnTest, aCancelledLaunchLeavesNoContainerAndItsLeaseFree)
{
    const QString name = m_run + u"-cancelled"_s;
    const workspaces::SessionWorkspace workspace = sessionFor(name);
    const async::CancellationSource cancel;
    SandboxedSpawn request = spawnOf(name, m_image);
    request.cancellation = cancel.token();
    cancel.cancel();
    EXPECT_FALSE(spawn(request, std::chrono::seconds(60)));
    EXPECT_EQ(statusLine(), u"The launch was cancelled \u2014 its box was not started."_s);
    const auto [listed, boxes] = podmanOutput({u"ps"_s, u"--all"_s, u"--format"_s, u"{{.Names}}"_s});
    ASSERT_EQ(listed, 0);
    EXPECT_FALSE(boxes.contains(name)) << boxes.toStdString();
    EXPECT_EQ(runWithin(hub->stores().sessions()->lease(workspace.sessionID)), std::nullopt);
}

// A box started on Podman whose worker has not registered yet, cancelled from its case: its
// container leaves the engine's list and its lease is free; the case's next start runs a box.
TEST_F(PodmanSpawnTest, aBoxCancelledFromItsCaseLeavesNoContainerAndALaterStartRunsOne)
{
    const QString name = m_run + u"-case-cancelled"_s;
    const workspaces::SessionWorkspace workspace = sessionFor(name);
    const auto listed = [&] {
        const auto [code, boxes] = podmanOutput({u"ps"_s, u"--all"_s, u"--format"_s, u"{{.Names}}"_s});
        EXPECT_EQ(code, 0);
        return boxes.split(u'\n', Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(spawn(spawnOf(name, m_image), std::chrono::seconds(60))) << statusLine().toStdString();
    ASSERT_TRUE(listed().contains(name));
    ASSERT_EQ(sandbox().startingBoxOf(workspace.sessionID), std::optional(name));

    EXPECT_TRUE(runWithin(sandbox().cancelBoxLaunch(workspace.sessionID), std::chrono::seconds(60)));
    EXPECT_EQ(statusLine(), u"The launch was cancelled \u2014 its box was removed."_s);
    EXPECT_FALSE(listed().contains(name));
    EXPECT_FALSE(sandbox().pendingSandboxNames().contains(name));
    EXPECT_EQ(runWithin(hub->stores().sessions()->lease(workspace.sessionID)), std::nullopt);

    ASSERT_TRUE(spawn(spawnOf(name, m_image), std::chrono::seconds(60))) << statusLine().toStdString();
    EXPECT_TRUE(listed().contains(name));
}

// A box's dev server answers the preview on the port the engine publishes on 127.0.0.1, and
// none of the box's published ports listens on any other address.
TEST_F(PodmanSpawnTest, aBoxsDevServerIsPreviewedOnItsLoopbackPublishOnly)
{
    const QString name = m_run + u"-preview"_s;
    ASSERT_TRUE(spawn(spawnOf(name, m_image), std::chrono::seconds(60))) << statusLine().toStdString();
    ASSERT_EQ(podman({u"exec"_s, name, u"/bin/busybox"_s, u"sh"_s, u"-c"_s,
                      u"mkdir -p /tmp/www && echo 'box page' > /tmp/www/index.html"_s},
                     30000)
                  .first,
              0);
    ASSERT_EQ(podman({u"exec"_s, u"-d"_s, name, u"/bin/busybox"_s, u"httpd"_s, u"-f"_s, u"-p"_s, u"5173"_s, u"-h"_s,
                      u"/tmp/www"_s},
                     30000)
                  .first,
              0);

    // Every port the preview offers is published, each on 127.0.0.1 only.
    const auto [listed, published] = podmanOutput({u"port"_s, name});
    ASSERT_EQ(listed, 0);
    QList<int> hostPorts;
    for (const QString& line : published.split(u'\n', Qt::SkipEmptyParts)) {
        const QString address = line.section(u" -> "_s, 1).trimmed();
        EXPECT_TRUE(address.startsWith(u"127.0.0.1:"_s)) << line.toStdString();
        hostPorts.append(address.section(u':', -1).toInt());
    }
    EXPECT_EQ(hostPorts.size(), sandbox::devServerPorts().size()) << published.toStdString();
    QProcess sockets;
    sockets.start(u"ss"_s, {u"-ltnH"_s});
    ASSERT_TRUE(sockets.waitForFinished(60000));
    const QStringList listening = QString::fromUtf8(sockets.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const int port : hostPorts) {
        const QString suffix = u':' + QString::number(port);
        for (const QString& line : listening) {
            const QString local = line.simplified().section(u' ', 3, 3);
            if (local.endsWith(suffix)) {
                EXPECT_EQ(local, u"127.0.0.1"_s + suffix) << line.toStdString();
            }
        }
    }

    // The box's worker as registration names it; its server announces itself.
    const std::shared_ptr<IPreviewCentre> preview = hub->router().ports().preview.shared();
    ASSERT_NE(preview, nullptr);
    const WorkerID worker = WorkerID::random();
    preview->setContainerName(worker, name);
    preview->sniffPort(worker, "  Local:   http://localhost:5173/\r\n");
    auto answer = std::make_shared<QStringList>();
    const DeviceReply reply([answer](Payload payload) -> QCoro::Task<void> {
        if (const auto* head = payload.as<Payload::PreviewResponseHeadCase>()) {
            answer->append(u"head %1"_s.arg(head->status));
        } else if (const auto* chunk = payload.as<Payload::PreviewResponseChunkCase>()) {
            answer->append(QString::fromUtf8(chunk->data).trimmed());
        } else if (const auto* end = payload.as<Payload::PreviewResponseEndCase>()) {
            answer->append(end->error ? u"end: "_s + *end->error : u"end"_s);
        }
        co_return;
    });
    // httpd may take a moment to listen: a refusal is asked again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        answer->clear();
        runWithin(preview->handle(PreviewRequest{QUuid::createUuid(), worker, u"GET"_s, u"/index.html"_s, {}, {}},
                                  reply),
                  std::chrono::seconds(30));
        if (answer->value(0) == u"head 200")
            break;
        QThread::msleep(250);
    }
    EXPECT_EQ(*answer, (QStringList{u"head 200"_s, u"box page"_s, u"end"_s}));
}

} // namespace
} // namespace quillmar::runtime::tests
