// Engine control over real engine programs: Podman where it is installed, and shell scripts
// written by the test as "docker", "colima" and Apple Container's "container" in a folder of
// its own (the command lookup finds nothing else): the refresh and its broadcast, a stale
// refresh, the probe limit, the panel's start and stop lines, the start when needed, and its
// roads from the phone and the start-up.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "models/Foundation/UserDefaults.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using Engine = sandbox::ContainerEngine;

QCoro::Task<process::CommandResult> lookupFindsNothing()
{
    co_return process::CommandResult{QString(), QString(), 1};
}

// A folder of engine programs written by the test, and a runner that runs them for real and
// notes each run as "<program> <arguments>". The command lookup finds nothing, so this folder
// is all the machine has.
class EngineFolder {
public:
    EngineFolder() { QDir().mkpath(bin()); }

    [[nodiscard]] QString bin() const { return m_root.filePath(u"bin"_s); }
    [[nodiscard]] QString path(const QString& name) const { return bin() + u'/' + name; }

    QString program(const QString& name, const QByteArray& body, const QByteArray& interpreter = "/bin/sh",
                    bool executable = true) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!" + interpreter + "\n" + body + "\n"));
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return path(name);
    }

    // Apple Container's program: "system status" answers from a marker file, "system start"
    // runs `start` and "system stop" clears the marker.
    QString appleContainer(const QByteArray& start) const
    {
        return program(u"container"_s, QByteArray("case \"$2\" in\n"
                                       "status) if [ -e \"$0.up\" ]; then echo 'apiserver is running'; exit 0; fi\n"
                                       "        echo 'apiserver is not running'; exit 1;;\n"
                                       "start) " + start + ";;\n"
                                       "stop) rm -f \"$0.up\"; exit 0;;\n"
                                       "esac\nexit 2"));
    }

    [[nodiscard]] process::CommandRunner runner() const
    {
        return process::CommandRunner(process::CommandRunner::RunFunction(
            [runs = runs](QString executable, QStringList arguments, double timeout, async::CancellationToken cancellation) {
                if (executable == u"/usr/bin/which"_s)
                    return lookupFindsNothing();
                runs->append((QStringList{QFileInfo(executable).fileName()} + arguments).join(u' '));
                return process::CommandRunner::live().run(std::move(executable), std::move(arguments), timeout,
                                                          std::move(cancellation));
            }));
    }

    CallLog runs = std::make_shared<QStringList>();

private:
    QTemporaryDir m_root;
};

// One sandbox service over the engine folder, with the real status service and a recording
// broadcaster.
struct EngineBench {
    explicit EngineBench(std::chrono::milliseconds probeLimit = SandboxService::kProbeLimit)
        : sandbox(deps(probeLimit))
    {
        sandbox.ports().broadcaster.bind(broadcaster);
        sandbox.ports().status.bind(status);
        sandbox.ports().gateways.bind(gateways);
        status.ports().runtimeFacts.bind(
            std::make_shared<ForwardedRuntimeFacts>(&sandbox, std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>()));
    }

    SandboxService::Deps deps(std::chrono::milliseconds probeLimit)
    {
        SandboxService::Deps made;
        made.runner = engines.runner();
        made.searchFolders = QStringList{engines.bin()};
        made.basics.emplace(ServiceBasics{clock, defaults});
        made.probeLimit = probeLimit;
        return made;
    }

    [[nodiscard]] QString statusLine() const { return status.statusMessage().value_or(u"(none)"_s); }
    void sandboxesOn() { defaults.setBool(u"companion.sandboxRuntimesEnabled"_s, true); }

    EngineFolder engines;
    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    CallLog calls = std::make_shared<QStringList>();
    std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>(calls);
    StatusService status{StatusService::Deps{.basics = {clock, defaults}}};
    GatewayService gateways;
    SandboxService sandbox;
};

// Sets PATH, the command lookup's folders, for the life of the object.
class ScopedPath {
public:
    explicit ScopedPath(const QString& value) : m_saved(qgetenv("PATH")) { qputenv("PATH", value.toLocal8Bit()); }
    ~ScopedPath() { qputenv("PATH", m_saved); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    QByteArray m_saved;
};

TEST_F(PodmanRuntimeTest, eachRefreshAsksPodmanOnceAndTellsThePhonesOnce)
{
    // Podman alone on the lookup's path: nothing else is weighed against it.
    const QStringList systemFolders{u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s};
    if (!QStandardPaths::findExecutable(u"docker"_s, systemFolders).isEmpty())
        GTEST_SKIP() << "a docker program sits beside Podman in the system folders";
    QTemporaryDir lookup;
    ASSERT_TRUE(QFile::link(m_podman, lookup.filePath(u"podman"_s)));
    const ScopedPath path(lookup.path() + u':' + systemFolders.join(u':'));

    calls->clear();
    for (int refresh = 0; refresh < 2; ++refresh)
        runWithin(hub->sandbox().refreshContainerEngines(), std::chrono::seconds(60));

    QStringList seen;
    for (const QString& call : std::as_const(*calls)) {
        if (call.startsWith(u"run "_s) || call == u"runtimeStatus"_s)
            seen.append(call);
    }
    const QStringList one{u"run which docker"_s, u"run which podman"_s, u"run podman info"_s, u"runtimeStatus"_s};
    EXPECT_EQ(seen, one + one);
    const SandboxService& picture = hub->sandbox();
    const sandbox::ContainerEngineStatus podman{Engine::docker, lookup.filePath(u"podman"_s)};
    EXPECT_EQ(picture.containerEngine(), podman);
    EXPECT_EQ(picture.dockerEngine(), podman);
    EXPECT_EQ(picture.containerEngineRunning(), true);
    EXPECT_EQ(picture.dockerEngineRunning(), true);
    EXPECT_FALSE(picture.hasDockerBesideAppleContainer());
    ASSERT_FALSE(broadcaster->statuses.isEmpty());
    const MacRuntimeStatus& status = broadcaster->statuses.last();
    EXPECT_EQ(status.containerEngineInstalled, true);
    EXPECT_TRUE(status.containerEngineRunning);
    EXPECT_EQ(status.dockerEngineAvailable, false);
}

TEST(EngineRefresh, whatTheProbeMakesOfEachEngineProgram)
{
    const struct Case {
        const char* name;
        QByteArray body;
        QByteArray interpreter = "/bin/sh";
        bool executable = true;
        bool folder = false;
        bool found = true;
        std::optional<bool> running;
    } cases[] = {
        {"answers", "exit 0", "/bin/sh", true, false, true, true},
        {"daemon down", "echo 'Cannot connect to the Docker daemon' >&2; exit 1", "/bin/sh", true, false, true, false},
        // Only the exit code is read: bytes that are no text say nothing.
        {"garbage on both streams", "printf '\\377\\376{{\\001'; printf '\\033[2J\\377' >&2; exit 0", "/bin/sh", true,
         false, true, true},
        {"hangs past the limit", "/bin/sleep 30", "/bin/sh", true, false, true, std::nullopt},
        {"cannot be run", "exit 0", "/nonexistent/interpreter", true, false, true, std::nullopt},
        {"not executable", "exit 0", "/bin/sh", false, false, false, std::nullopt},
        {"a folder", {}, "/bin/sh", true, true, false, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EngineBench bench(std::chrono::milliseconds(400));
        if (test.folder)
            ASSERT_TRUE(QDir().mkpath(bench.engines.path(u"docker"_s)));
        else
            bench.engines.program(u"docker"_s, test.body, test.interpreter, test.executable);
        runWithin(bench.sandbox.refreshContainerEngines(), std::chrono::seconds(30));

        const std::optional<sandbox::ContainerEngineStatus> docker =
            test.found ? std::optional(sandbox::ContainerEngineStatus{Engine::docker, bench.engines.path(u"docker"_s)})
                       : std::nullopt;
        EXPECT_EQ(bench.sandbox.containerEngine(), docker);
        EXPECT_EQ(bench.sandbox.dockerEngine(), docker);
        EXPECT_EQ(bench.sandbox.placementFacts().dockerEngineName, u"Docker"_s);
        // Unknown is never taken for stopped.
        EXPECT_EQ(bench.sandbox.containerEngineRunning(), test.running);
        EXPECT_EQ(bench.sandbox.dockerEngineRunning(), test.running);
        EXPECT_EQ(*bench.engines.runs, test.found ? QStringList{u"docker info"_s} : QStringList{});
        EXPECT_EQ(*bench.calls, QStringList{u"runtimeStatus"_s});
    }
}

TEST(EngineRefresh, aRefreshBegunBeforeTheLastWriteChangesNothing)
{
    EngineBench bench;
    // The docker program is slow and says "stopped"; while it runs it is replaced by a podman
    // that says "running" at once, so the later refresh asks another program.
    bench.engines.program(u"docker"_s, ": > \"$0.seen\"\n/bin/sleep 1\nexit 1");
    QCoro::Task<void> slow = bench.sandbox.refreshContainerEngines();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(bench.engines.path(u"docker.seen"_s)); }, 60000));
    ASSERT_TRUE(QFile::rename(bench.engines.path(u"docker"_s), bench.engines.path(u"docker.gone"_s)));
    bench.engines.program(u"podman"_s, "exit 0");
    runWithin(bench.sandbox.refreshContainerEngines());
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    runWithin(std::move(slow));

    const sandbox::ContainerEngineStatus podman{Engine::docker, bench.engines.path(u"podman"_s)};
    EXPECT_EQ(bench.sandbox.containerEngine(), podman);
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    EXPECT_EQ(bench.sandbox.dockerEngineRunning(), true);
    // The box the start sheet offers is named after the engine that answered.
    EXPECT_EQ(bench.sandbox.placementFacts().dockerEngineName, u"Podman"_s);
    EXPECT_EQ(*bench.engines.runs, (QStringList{u"docker info"_s, u"podman info"_s}));
    EXPECT_EQ(*bench.calls, QStringList{u"runtimeStatus"_s});
}

TEST(EngineRefresh, theDetectionsAnswersStandAndOverlappingRefreshesShareTheirChecks)
{
    EngineBench bench;
    // A docker client without its daemon beside a Podman that answers, each taking a moment.
    bench.engines.program(u"docker"_s, "/bin/sleep 0.2; exit 1");
    bench.engines.program(u"podman"_s, "/bin/sleep 0.2; exit 0");
    const QStringList oneRefresh{u"docker info"_s, u"podman info"_s};

    // Detection asked both; the picture takes Podman's answer without asking it again.
    runWithin(bench.sandbox.refreshContainerEngines());
    EXPECT_EQ(*bench.engines.runs, oneRefresh);
    const sandbox::ContainerEngineStatus podman{Engine::docker, bench.engines.path(u"podman"_s)};
    EXPECT_EQ(bench.sandbox.containerEngine(), podman);
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    EXPECT_EQ(bench.sandbox.dockerEngineRunning(), true);

    // Two refreshes at once (start-up's and a panel's) run each check once and draw the same
    // picture; each tells the phones.
    bench.engines.runs->clear();
    bench.calls->clear();
    QCoro::Task<void> first = bench.sandbox.refreshContainerEngines();
    QCoro::Task<void> second = bench.sandbox.refreshContainerEngines();
    runWithin(std::move(second));
    runWithin(std::move(first));
    EXPECT_EQ(*bench.engines.runs, oneRefresh);
    EXPECT_EQ(bench.sandbox.containerEngine(), podman);
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    EXPECT_EQ(*bench.calls, (QStringList{u"runtimeStatus"_s, u"runtimeStatus"_s}));

    // A refresh after those ended asks again.
    runWithin(bench.sandbox.refreshContainerEngines());
    EXPECT_EQ(*bench.engines.runs, oneRefresh + oneRefresh);
}

// 2 000 characters and more of coloured text on standard error.
QByteArray loudFailure()
{
    return "i=0; while [ $i -lt 200 ]; do printf '\\033[31merror %03d\\033[0m ' $i >&2; i=$((i+1)); done; exit 1";
}

QString loudFailureCleaned()
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += u"[31merror "_s + QString::number(i).rightJustified(3, u'0') + u"[0m "_s;
    return text.trimmed().left(300);
}

TEST(EngineButton, startAndStopLines)
{
    enum class Press { start, stop };
    const struct Case {
        const char* name;
        Press press;
        // Scripts of the Docker family, found by a refresh first.
        QList<std::pair<QString, QByteArray>> dockerFamily;
        // Apple Container's start, its picture set by the test; none: not installed.
        std::optional<QByteArray> appleStart;
        QString line;
        QStringList runs;
        qsizetype broadcasts;
    } cases[] = {
        {"start without an engine", Press::start, {}, {}, u"No container engine installed."_s, {}, 0},
        {"stop without an engine", Press::stop, {}, {}, u"(none)"_s, {}, 0},
        {"start with docker and colima", Press::start, {{u"docker"_s, "exit 0"}, {u"colima"_s, "exit 0"}}, {},
         u"Colima is managed externally."_s, {u"docker info"_s}, 1},
        {"start docker", Press::start, {{u"docker"_s, "exit 1"}}, {}, u"Docker is managed externally."_s, {u"docker info"_s}, 1},
        {"stop docker", Press::stop, {{u"docker"_s, "exit 0"}}, {}, QString(), {u"docker info"_s}, 1},
        {"Apple Container starts", Press::start, {}, QByteArray(": > \"$0.up\"; exit 0"), u"Apple Container started."_s,
         {u"container system start"_s}, 1},
        {"Apple Container fails loudly", Press::start, {}, loudFailure(),
         u"Failed to start container engine: "_s + loudFailureCleaned(), {u"container system start"_s}, 1},
        {"Apple Container stops", Press::stop, {}, QByteArray("exit 0"), u"Apple Container stopped."_s,
         {u"container system stop"_s}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EngineBench bench;
        for (const auto& [name, body] : test.dockerFamily)
            bench.engines.program(name, body);
        if (!test.dockerFamily.isEmpty()) {
            runWithin(bench.sandbox.refreshContainerEngines());
            bench.engines.runs->clear();
            bench.calls->clear();
        }
        if (test.appleStart)
            bench.sandbox.setContainerEngine(
                sandbox::ContainerEngineStatus{Engine::appleContainer, bench.engines.appleContainer(*test.appleStart)});
        if (test.dockerFamily.size() == 2) {
            EXPECT_EQ(bench.sandbox.containerEngine(),
                      (sandbox::ContainerEngineStatus{Engine::colima, bench.engines.path(u"docker"_s)}));
        }

        runWithin(test.press == Press::start ? bench.sandbox.startContainerEngine() : bench.sandbox.stopContainerEngine());
        EXPECT_EQ(bench.statusLine(), test.line);
        EXPECT_LE(bench.statusLine().size(), 34 + 300);
        EXPECT_FALSE(bench.statusLine().contains(QChar(0x1b)));
        EXPECT_EQ(*bench.engines.runs, test.runs);
        EXPECT_EQ(bench.calls->size(), test.broadcasts);
    }
}

TEST(EngineStartWhenNeeded, theSwitchAsStoredDecidesWhetherAnythingRuns)
{
    const struct Case {
        std::optional<QString> stored;
        bool on;
    } cases[] = {
        {std::nullopt, false}, {u"true"_s, true}, {u"YES"_s, true}, {u"1"_s, true},
        {u"false"_s, false},   {u"2"_s, false},   {u"on"_s, false}, {u""_s, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stored.value_or(u"(unset)"_s).toStdString());
        EngineBench bench;
        if (test.stored)
            bench.defaults.setString(u"companion.sandboxRuntimesEnabled"_s, *test.stored);
        bench.sandbox.setContainerEngine(
            sandbox::ContainerEngineStatus{Engine::appleContainer, bench.engines.appleContainer(": > \"$0.up\"; exit 0")});
        EXPECT_EQ(bench.sandbox.placementFacts().sandboxedRuntimesEnabled, test.on);
        runWithin(bench.sandbox.startContainerEngineIfNeeded());
        // Off: a stopped engine is left alone and nothing is asked.
        EXPECT_EQ(*bench.engines.runs,
                  test.on ? (QStringList{u"container system status"_s, u"container system start"_s,
                                         u"container system status"_s})
                          : QStringList{});
        EXPECT_EQ(bench.sandbox.containerEngineRunning(), test.on ? std::optional(true) : std::nullopt);
        EXPECT_TRUE(bench.calls->isEmpty());
    }
}

TEST(EngineStartWhenNeeded, callsArrivingWhileOneRunsJoinIt)
{
    EngineBench bench;
    bench.sandboxesOn();
    bench.sandbox.setContainerEngine(sandbox::ContainerEngineStatus{
        Engine::appleContainer, bench.engines.appleContainer("/bin/sleep 0.3; : > \"$0.up\"; exit 0")});
    QCoro::Task<void> first = bench.sandbox.startContainerEngineIfNeeded();
    QCoro::Task<void> second = bench.sandbox.startContainerEngineIfNeeded();
    runWithin(std::move(second));
    // The joined call ends with the start it joined, not before.
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    runWithin(std::move(first));
    EXPECT_EQ(*bench.engines.runs,
              (QStringList{u"container system status"_s, u"container system start"_s, u"container system status"_s}));

    // Once it ended, the next call asks afresh and finds the engine running.
    runWithin(bench.sandbox.startContainerEngineIfNeeded());
    EXPECT_EQ(bench.engines.runs->size(), 4);
    EXPECT_EQ(bench.engines.runs->last(), u"container system status"_s);
}

TEST(EngineStartWhenNeeded, aLineOnlyWhenTheStartFailedAndTheEngineStillDoesNotRun)
{
    const struct Case {
        const char* name;
        QByteArray start;
        std::optional<bool> runningAfter;
        QString line;
    } cases[] = {
        {"fails, then runs", "echo 'already starting' >&2; : > \"$0.up\"; exit 1", true, u"(none)"_s},
        {"fails, still stopped", "printf '\\033[1mno such service\\033[0m\\n' >&2; exit 1", false,
         u"Couldn't start the container engine: [1mno such service[0m"_s},
        {"succeeds, still stopped", "exit 0", false, u"(none)"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EngineBench bench;
        bench.sandboxesOn();
        bench.sandbox.setContainerEngine(
            sandbox::ContainerEngineStatus{Engine::appleContainer, bench.engines.appleContainer(test.start)});
        runWithin(bench.sandbox.startContainerEngineIfNeeded());
        EXPECT_EQ(bench.sandbox.containerEngineRunning(), test.runningAfter);
        EXPECT_EQ(bench.statusLine(), test.line);
    }
}

TEST(EngineStartWhenNeeded, withoutAPictureItRefreshesFirstAndKeepsBothFlagsOfOneEngineAlike)
{
    EngineBench bench;
    bench.sandboxesOn();
    // Stopped when first asked, running from then on.
    bench.engines.program(u"docker"_s, "if [ -e \"$0.seen\" ]; then exit 0; fi\n: > \"$0.seen\"\nexit 1");
    runWithin(bench.sandbox.startContainerEngineIfNeeded());
    // The refresh said stopped; the start's own probes then found it running.
    EXPECT_EQ(*bench.engines.runs, (QStringList{u"docker info"_s, u"docker info"_s}));
    EXPECT_EQ(bench.sandbox.containerEngineRunning(), true);
    EXPECT_EQ(bench.sandbox.dockerEngineRunning(), true);
    EXPECT_EQ(*bench.calls, QStringList{u"runtimeStatus"_s});
    ASSERT_EQ(bench.broadcaster->statuses.size(), 1);
    EXPECT_FALSE(bench.broadcaster->statuses.first().containerEngineRunning);
}

// A start asked for before the start-up's detection wrote a picture looks for the engines
// itself: it is not told that none is installed while one is, and looks only once.
TEST(EngineRefresh, aStartAskedBeforeTheFirstPictureLooksForTheEnginesFirst)
{
    {
        EngineBench bench;
        bench.engines.program(u"docker"_s, "exit 0");
        EXPECT_FALSE(runWithin(bench.sandbox.buildPackImage(u"quillmar/agent:nosuchpack"_s, Engine::docker)));
        EXPECT_EQ(bench.sandbox.dockerEngine(),
                  std::optional(sandbox::ContainerEngineStatus{Engine::docker, bench.engines.path(u"docker"_s)}));
        EXPECT_EQ(bench.engines.runs->count(u"docker info"_s), 1);
        // The pack has no Dockerfile: that is what it is told, naming the engine found.
        EXPECT_NE(bench.statusLine(), sandboxspawn::kNoDocker.toString());
        EXPECT_TRUE(bench.statusLine().contains(u"docker build -t quillmar/agent:nosuchpack"_s))
            << bench.statusLine().toStdString();
        EXPECT_FALSE(runWithin(bench.sandbox.buildPackImage(u"quillmar/agent:nosuchpack"_s, Engine::docker)));
        EXPECT_EQ(bench.engines.runs->count(u"docker info"_s), 1);
    }
    {
        // Nothing installed: said once it was looked for.
        EngineBench bench;
        EXPECT_FALSE(runWithin(bench.sandbox.buildPackImage(u"quillmar/agent:nosuchpack"_s, Engine::docker)));
        EXPECT_EQ(bench.statusLine(), sandboxspawn::kNoDocker.toString());
        EXPECT_EQ(*bench.calls, QStringList{u"runtimeStatus"_s});
    }
}

TEST(EnginePicture, dockerBesideAppleContainer)
{
    const sandbox::ContainerEngineStatus apple{Engine::appleContainer, u"/usr/local/bin/container"_s};
    const sandbox::ContainerEngineStatus docker{Engine::docker, u"/usr/bin/docker"_s};
    const struct Case {
        const char* name;
        std::optional<sandbox::ContainerEngineStatus> engine;
        std::optional<sandbox::ContainerEngineStatus> dockerFamily;
        bool beside;
    } cases[] = {
        {"Apple Container and Docker", apple, docker, true},
        {"Docker alone", docker, docker, false},
        {"Apple Container alone", apple, std::nullopt, false},
        {"Docker without its program", apple, sandbox::ContainerEngineStatus{Engine::docker, std::nullopt}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EngineBench bench;
        bench.sandbox.setContainerEngine(test.engine);
        bench.sandbox.setDockerEngine(test.dockerFamily);
        EXPECT_EQ(bench.sandbox.hasDockerBesideAppleContainer(), test.beside);
        EXPECT_EQ(bench.status.macRuntimeStatus().dockerEngineAvailable, std::optional(test.beside));
    }
}

// A started runtime whose engine programs are the test's scripts.
struct ScriptedEngineHubBase : RemovalFixture {
    ScriptedEngineHubBase()
    {
        adjustEnvironment = [this, removal = adjustEnvironment](Environment& environment) {
            removal(environment);
            environment.engineRunner = scripts.runner();
            environment.engineSearchFolders = QStringList{scripts.bin()};
        };
    }

    EngineFolder scripts;
};

class ScriptedEngineHub : public ::testing::Test, public ScriptedEngineHubBase {};

TEST_F(ScriptedEngineHub, aRuntimeStatusRequestStartsTheEngineAndAnswersWithWhatItFound)
{
    defaults->setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    ASSERT_TRUE(startHub());
    hub->sandbox().setContainerEngine(
        sandbox::ContainerEngineStatus{Engine::appleContainer, scripts.appleContainer(": > \"$0.up\"; exit 0")});
    scripts.runs->clear();

    QList<Payload> replies;
    runWithin(hub->handleInbound(Payload::RuntimeStatusRequestCase{}, identity->id,
                                 [&replies](Payload answer) -> QCoro::Task<void> {
                                     replies.append(std::move(answer));
                                     co_return;
                                 }));
    ASSERT_TRUE(waitUntil([&] { return !replies.isEmpty(); }, 60000));

    EXPECT_EQ(*scripts.runs,
              (QStringList{u"container system status"_s, u"container system start"_s, u"container system status"_s}));
    ASSERT_EQ(replies.size(), 1);
    const auto* status = replies.first().as<Payload::RuntimeStatusCase>();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->_0.sandboxedRuntimesEnabled);
    EXPECT_TRUE(status->_0.containerEngineRunning);
    EXPECT_EQ(status->_0.containerEngineInstalled, true);
}

// Step 32 after the refresh of step 31, with an engine that is stopped when the refresh asks
// and running once the start when needed asks.
void checkStepThirtyTwo(ScriptedEngineHubBase& fixture, bool sandboxesOn)
{
    fixture.scripts.program(u"docker"_s, "if [ -e \"$0.seen\" ]; then exit 0; fi\n: > \"$0.seen\"\nexit 1");
    fixture.defaults->setBool(u"companion.sandboxRuntimesEnabled"_s, sandboxesOn);
    RuntimeLogCapture log;
    ASSERT_TRUE(fixture.startHub());

    // The engine's checks; the janitors' listings, which follow the engines, are not counted.
    const QStringList checks = fixture.scripts.runs->filter(QRegularExpression(u"^docker info$"_s));
    EXPECT_EQ(checks, sandboxesOn ? (QStringList{u"docker info"_s, u"docker info"_s}) : QStringList{u"docker info"_s});
    EXPECT_EQ(fixture.hub->sandbox().containerEngineRunning(), sandboxesOn);
    EXPECT_EQ(fixture.hub->sandbox().dockerEngineRunning(), sandboxesOn);
    EXPECT_TRUE(log.lines.filter(u"container engine"_s).filter(u"not present yet"_s).isEmpty())
        << log.lines.join(u'\n').toStdString();
}

TEST_F(ScriptedEngineHub, stepThirtyTwoStartsAStoppedEngineWhenSandboxesAreOn)
{
    checkStepThirtyTwo(*this, true);
}

TEST_F(ScriptedEngineHub, stepThirtyTwoLeavesTheEngineAloneWhenSandboxesAreOff)
{
    checkStepThirtyTwo(*this, false);
}

} // namespace
} // namespace quillmar::runtime::tests
