// Terminal workers inside a local box: the engine's arguments and environment as a recording
// engine program receives them in a real pseudo-terminal, and, with real Podman, a box's
// terminal, its inbox, an extra terminal into the same box and the box's folder listing.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "EventWait.h"
#include "TaskWait.h"
#include "support/RecordingPreviewCentre.h"
#include "support/RecordingWorkspaceLeases.h"

#include "protocol/Messages/Payload.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// The pieces of a NUL-separated file.
QStringList nulSeparated(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList pieces;
    for (const QByteArray& piece : file.readAll().split('\0'))
        pieces.append(QString::fromUtf8(piece));
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

QCoro::Task<std::optional<WorkerID>> attachedAs(WorkerID worker)
{
    co_return worker;
}

// The owner of the terminals with sandbox ports the test decides; the attach step starts
// each handle's terminal and keeps it.
class SandboxTerminalHarness {
public:
    SandboxTerminalHarness()
    {
        service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID& worker) -> std::shared_ptr<IAgentAdapter> {
                Q_UNUSED(worker);
                return nullptr;
            },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = nullptr,
            .preview = preview,
            .renewWorkspaceLease = {},
            .host = nullptr,
            .shell = [] { return std::optional<QString>(u"/bin/sh"_s); },
            .places = {.corrandel = {}, .containerEngine = [this] { return engine ? engine->executablePath : std::nullopt; }},
        });
        service->observeTerminals(TerminalObserver{.changed = {}, .output = [this](const TerminalChunk& chunk) {
                                                       output[chunk.sessionID] += chunk.data;
                                                   }});
        installPorts(std::nullopt);
    }

    // The sandbox ports, the engine's operations run by `runner` (none: the live runner).
    void installPorts(std::optional<process::CommandRunner> runner)
    {
        service->setSandboxTerminals(SandboxTerminalPorts{
            .engine = [this] { return engine; },
            .runner = std::move(runner),
            .credentialEnvironment = {},
            .adHocSession = [this](QString key, QString name) -> std::optional<WorkSessionID> {
                asked.append(u"adHocSession " + key + u" " + name);
                return session;
            },
            .leases = leases,
            .reach = [this](QString box, std::optional<sandbox::ContainerEngine>, StringMap) {
                asked.append(u"reach " + box);
                return reach;
            },
            .sandboxHostAddress = [this] { return hostAddress; },
            .releaseReach = [this](QString box) { asked.append(u"release " + box); },
            .ownerLabels = [] {
                return sandbox::ContainerLabels{{u"io.quillmar.kind"_s, u"worker"_s}, {u"io.quillmar.owner"_s, u"D1"_s}};
            },
            .launchScript = [this](QString command) { return launchScript(std::move(command)); },
            .setStatus = [this](QString line) { status.append(line); },
            .launchAdapter = [this](std::shared_ptr<adapters::AgentAdapter> adapter, SandboxTerminalAttach request) {
                attached.append(request);
                handles.insert(request.workerID, std::dynamic_pointer_cast<terminal::PTYWorkerHandle>(adapter));
                if (const auto driver = std::dynamic_pointer_cast<terminal::TerminalDriver>(adapter))
                    driver->startTerminal();
                return attachedAs(request.workerID);
            },
            .inboxRoot = [this] { return std::optional<QString>(inboxRoot.path()); },
            .temporaryFolder = [] { return u"/tmp/companion-tmp"_s; },
            .homeFolder = {},
        });
    }

    ~SandboxTerminalHarness() { stopTerminals(); }

    // The handles end their engine programs (before a fixture removes what is left).
    void stopTerminals()
    {
        for (const auto& handle : std::as_const(handles)) {
            if (handle)
                runWithin(handle->stop(), std::chrono::seconds(30));
        }
        handles.clear();
    }

    // The terminals run through this computer's Podman, by the docker command's road.
    void usePodman(const QString& podman)
    {
        engine = sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, podman};
        launchScript = [](QString command) { return HostResources::containerShellCommand(command); };
    }

    std::optional<WorkerID> open(SandboxTerminalRequest request)
    {
        return runWithin(service->openContainerTerminalWorker(std::move(request)), std::chrono::seconds(60));
    }

    QTemporaryDir inboxRoot;
    // A marker, so the goldens show where the launch script goes.
    std::function<QString(QString)> launchScript = [](QString command) -> QString { return u"SCRIPT(" + command + u")"; };
    // The containers the hub records kept, for the tests to read back.
    std::shared_ptr<RecordingPreviewCentre> preview = [] {
        auto centre = std::make_shared<RecordingPreviewCentre>();
        centre->recordsContainers = true;
        return centre;
    }();
    // Grants the workspace at `root`, or refuses when there is none; notes each ask.
    std::shared_ptr<RecordingWorkspaceLeases> leases = std::make_shared<RecordingWorkspaceLeases>(std::make_shared<QStringList>());
    std::optional<sandbox::ContainerEngineStatus> engine;
    // What a box may reach: the proxy's variable and the gateway's and the proxy's ports.
    SandboxTerminalReach reach{{{u"HTTPS_PROXY"_s, u"http://quillmar:t0k@host.docker.internal:7002"_s}}, {7001, 7002}};
    // Where the gateway and the proxy listen for boxes.
    QString hostAddress = u"127.0.0.1"_s;
    std::optional<WorkSessionID> session;
    QStringList asked;
    QStringList status;
    QList<SandboxTerminalAttach> attached;
    QHash<WorkerID, std::shared_ptr<terminal::PTYWorkerHandle>> handles;
    QHash<QString, QByteArray> output;
    std::shared_ptr<TerminalService> service;
};

// An engine program that records its arguments and its environment, NUL-separated, and ends.
class SandboxTerminalTest : public ::testing::Test, protected SandboxTerminalHarness {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(records.isValid());
        // Named as Podman's program: the box is made and confined through `boxes`, and the
        // terminal runs this program to attach to it.
        const QString program = records.filePath(u"podman"_s);
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + records.filePath(u"args.part"_s).toUtf8()
                     + "'\n/usr/bin/env -0 > '" + records.filePath(u"env"_s).toUtf8() + "'\nmv '"
                     + records.filePath(u"args.part"_s).toUtf8() + "' '" + records.filePath(u"args"_s).toUtf8()
                     + "'\n");
        script.close();
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        engine = sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, program};
    }

    // What the engine program was given, once it ran.
    QStringList engineArguments()
    {
        const QString path = records.filePath(u"args"_s);
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }, 60000));
        return nulSeparated(path);
    }
    QStringList engineEnvironment() { return nulSeparated(records.filePath(u"env"_s)); }

    QTemporaryDir records;
};

const QString kSession = u"5E551000-0000-4000-8000-00000000000A"_s;

TEST_F(SandboxTerminalTest, theBoxIsMadeConfinedWithItsVariablesMountsImageAndScriptThenAttached)
{
    const QString workspace = inboxRoot.filePath(u"workspace"_s);
    struct Row {
        const char* name;
        QString workerID;
        QString command;
        StringMap credentials;
        bool sessionManager;
        // The leased workspace's root; none: the lease is refused.
        std::optional<QString> leaseRoot;
        // The box's creation after its name and network: "<scratch>" stands for the terminal's
        // scratch inbox.
        QStringList tail;
        QStringList status;
    };
    const QStringList head{u"create"_s, u"--interactive"_s, u"--tty"_s, u"--rm"_s, u"--name"_s};
    // Its ports, and the owner labels the quit and the janitors find this computer's boxes by.
    const QStringList network{u"--label"_s, u"com.quillmar.box.hostPorts=7001,7002"_s, u"--label"_s,
                              u"io.quillmar.kind=worker"_s,         u"--label"_s, u"io.quillmar.owner=D1"_s};
    const QList<Row> rows{
        {"a leased workspace",
         u"3F2A9C10-1111-4000-8000-000000000001"_s,
         u"claude --resume"_s,
         {{u"ANTHROPIC_API_KEY"_s, u"sk-live-1"_s}, {u"EMPTY_KEY"_s, QString()}, {u"HOST"_s, u"laptop"_s}},
         true,
         workspace,
         {u"quillmar-preview-3f2a9c10"_s, u"-v"_s, workspace + u"/work:/app/work"_s, u"-v"_s,
          workspace + u"/inbox:/app/inbox"_s, u"-v"_s, workspace + u"/outbox:/app/outbox"_s, u"--entrypoint"_s, u"/bin/sh"_s, u"box:1"_s, u"-lc"_s,
          u"SCRIPT(claude --resume)"_s},
         {}},
        {"no session manager and a login shell",
         u"00000000-0000-4000-8000-0000000000B2"_s,
         QString(),
         {},
         false,
         workspace,
         {u"quillmar-preview-00000000"_s, u"-v"_s, u"<scratch>:/inbox"_s, u"--entrypoint"_s, u"/bin/sh"_s, u"box:1"_s, u"-lc"_s, u"exec bash -l 2>/dev/null || exec sh -l"_s},
         {sandboxterminals::kNoWorkspaceLine}},
        {"a refused lease and no key for the agent",
         u"ABCDEF12-0000-4000-8000-0000000000C3"_s,
         u"codex"_s,
         {},
         true,
         std::nullopt,
         {u"quillmar-preview-abcdef12"_s, u"-v"_s, u"<scratch>:/inbox"_s, u"--entrypoint"_s, u"/bin/sh"_s, u"box:1"_s, u"-lc"_s, u"SCRIPT(codex)"_s},
         {sandboxterminals::missingKeyLine(u"codex"_s), sandboxterminals::kNoWorkspaceLine}},
        {"a workspace whose path a volume argument cannot carry",
         u"D0D0D0D0-0000-4000-8000-0000000000D4"_s,
         u"sh"_s,
         {{u"OPENAI_API_KEY"_s, u"sk-2"_s}},
         true,
         inboxRoot.filePath(u"a:b"_s),
         {u"quillmar-preview-d0d0d0d0"_s, u"-v"_s, u"<scratch>:/inbox"_s, u"--entrypoint"_s, u"/bin/sh"_s, u"box:1"_s, u"-lc"_s,
          u"SCRIPT(sh)"_s},
         {sandboxterminals::kNoWorkspaceLine}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(records.filePath(u"args"_s));
        status.clear();
        asked.clear();
        leases->log->clear();
        attached.clear();
        leases->root = row.leaseRoot;
        session = row.sessionManager ? WorkSessionID::fromString(kSession) : std::nullopt;
        const WorkerID worker = WorkerID::fromString(row.workerID).value();
        // Made, initialised, every rule set.
        const quillmar::tests::ScriptedEngine boxes({quillmar::tests::ok()});
        installPorts(boxes.runner());

        const std::optional<WorkerID> opened = open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                                                           .workerID = worker,
                                                                           .title = u"My box"_s,
                                                                           .command = row.command,
                                                                           .image = u"box:1"_s,
                                                                           .credentials = row.credentials,
                                                                           .agentID = row.command.section(u' ', 0, 0)});
        ASSERT_EQ(opened, worker);

        const QString box = row.tail.first();
        const QString scratch = inboxRoot.filePath(worker.description());
        QStringList expected = head + row.tail.mid(0, 1) + sandbox::ContainerCommands::podman().privilegeFlags + network
                               + sandbox::ContainerCommands::podman().boxNetworkFlags + row.tail.mid(1);
        expected.replaceInStrings(u"<scratch>"_s, scratch);
        // The box is made on the box network held to the two ports, and confined before the
        // terminal attaches to it; its variables in the env file.
        const QList<quillmar::tests::Call> calls = boxes.calls();
        ASSERT_GE(calls.size(), 4);
        QStringList created = calls[0].arguments;
        for (const QString& flag : {u"--ulimit"_s, u"--env-file"_s, u"--pidfile"_s}) {
            for (qsizetype at = created.indexOf(flag); at >= 0; at = created.indexOf(flag))
                created.remove(at, 2);
        }
        EXPECT_EQ(created, expected);
        EXPECT_EQ(calls[1].arguments, (QStringList{u"init"_s, box}));
        EXPECT_TRUE(calls.last().arguments.contains(u"--noflush"_s));
        EXPECT_TRUE(calls.last().standardInput.value_or(QByteArray())
                        .endsWith("\n-A OUTPUT -j REJECT --reject-with icmp6-port-unreachable\nCOMMIT\n"));
        const QString envFile = QString::fromUtf8(calls[0].envFileText.value_or(QByteArray()));
        EXPECT_TRUE(envFile.contains(u"HOST=0.0.0.0\n"_s)) << envFile.toStdString();
        EXPECT_TRUE(envFile.contains(u"TERM=xterm-256color\n"_s));
        EXPECT_TRUE(envFile.contains(u"HTTPS_PROXY=http://quillmar:t0k@host.docker.internal:7002\n"_s));
        EXPECT_FALSE(envFile.contains(u"EMPTY_KEY"_s));
        const QStringList arguments = engineArguments();
        EXPECT_EQ(arguments, (QStringList{u"start"_s, u"--attach"_s, u"--interactive"_s, box}));
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(preview->containerName(worker), box);
        if (row.sessionManager) {
            EXPECT_EQ(asked, (QStringList{u"adHocSession " + box + u" My box", u"reach " + box}));
            EXPECT_EQ(*leases->log, QStringList(u"lease " + kSession + u" " + box + u" " + worker.description()));
        } else {
            EXPECT_TRUE(leases->log->isEmpty());
        }
        if (expected.contains(scratch + u":/inbox"_s)) {
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(scratch).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }

        // The values reach the box through its env file, never a command line nor the attaching
        // program's environment.
        const QStringList environment = engineEnvironment();
        for (auto credential = row.credentials.cbegin(); credential != row.credentials.cend(); ++credential) {
            if (credential.value().isEmpty() || credential.key() == u"HOST")
                continue;
            EXPECT_TRUE(envFile.contains(credential.key() + u'=' + credential.value() + u'\n'));
            for (const QString& argument : calls[0].arguments + arguments)
                EXPECT_FALSE(argument.contains(credential.value())) << argument.toStdString();
            EXPECT_FALSE(environment.join(u'\n').contains(credential.value()));
        }

        ASSERT_EQ(attached.size(), 1);
        const SandboxTerminalAttach& attach = attached.first();
        EXPECT_EQ(attach.name, u"My box"_s);
        EXPECT_EQ(attach.role, u"Terminal"_s);
        EXPECT_EQ(attach.folder, u"/tmp/companion-tmp"_s);
        EXPECT_EQ(attach.backend, u"sandbox:local"_s);
        EXPECT_EQ(attach.metadata.value(u"terminal"_s), u"pty"_s);
        EXPECT_EQ(attach.metadata.value(u"host"_s), u"container"_s);
        EXPECT_EQ(attach.metadata.value(u"containerName"_s), box);
        EXPECT_EQ(attach.metadata.contains(u"terminalAgent"_s), !row.command.isEmpty());
        EXPECT_EQ(attach.metadata.value(u"sessionID"_s), row.sessionManager ? kSession : QString());
        // The box's inbox takes files: scratch, or the workspace's own inbox.
        const auto handle = handles.value(worker);
        ASSERT_TRUE(handle);
        const std::optional<terminal::TerminalInbox::Location> inbox = handle->files().location();
        ASSERT_TRUE(inbox);
        if (expected.contains(scratch + u":/inbox"_s))
            EXPECT_EQ(*inbox, (terminal::TerminalInbox::Location{scratch, u"/inbox"_s, true}));
        else
            EXPECT_EQ(*inbox, (terminal::TerminalInbox::Location{workspace + u"/inbox"_s, u"/app/inbox"_s, false}));
        EXPECT_EQ(handle->rootDirectory(), std::nullopt);
        // The worker is "My box"; its runtime is the program it runs, or the shell.
        EXPECT_EQ(handle->manifest().name, row.command.isEmpty() ? u"Shell"_s : row.command.section(u' ', 0, 0));
    }
}

// A box whose rule cannot be set is removed before any terminal opens, the rule named on the
// status line, and what it was given to reach let go.
TEST_F(SandboxTerminalTest, aBoxThatCannotBeConfinedOpensNoTerminal)
{
    const quillmar::tests::ScriptedEngine boxes(
        {quillmar::tests::ok(), quillmar::tests::ok(),
         quillmar::tests::failed(u"iptables-restore v1.8.9 (nf_tables): Couldn't load match `conntrack':No such file or "
                                 u"directory\n\nError occurred at line: 3\n"_s),
         quillmar::tests::ok()});
    installPorts(boxes.runner());
    const WorkerID worker = WorkerID::fromString(u"0BADF00D-0000-4000-8000-0000000000E5"_s).value();
    EXPECT_EQ(open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                          .workerID = worker,
                                          .title = u"Shell"_s,
                                          .command = QString(),
                                          .image = u"box:1"_s,
                                          .credentials = {},
                                          .agentID = std::nullopt}),
              std::nullopt);
    const QString box = u"quillmar-preview-0badf00d"_s;
    ASSERT_FALSE(boxes.calls().isEmpty());
    EXPECT_EQ(boxes.calls().last().arguments, (QStringList{u"rm"_s, u"--force"_s, box}));
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last(),
              sandboxterminals::boxFailureLine(
                  u"container run failed: the box network could not be confined: the rule \"iptables -A OUTPUT -m "
                  u"conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT\" was refused: iptables-restore v1.8.9 "
                  u"(nf_tables): Couldn't load match `conntrack':No such file or directory"_s));
    EXPECT_EQ(asked.filter(u"release "_s), QStringList(u"release " + box));
    EXPECT_EQ(preview->containerName(worker), std::nullopt);
    EXPECT_TRUE(attached.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(records.filePath(u"args"_s)));
}

TEST_F(SandboxTerminalTest, withoutAnEngineOrWithAnImageTakenForAnOptionNothingRuns)
{
    struct Row {
        const char* name;
        std::optional<sandbox::ContainerEngineStatus> engine;
        QString image;
        QString line;
    };
    const QList<Row> rows{
        {"no engine", std::nullopt, u"box:1"_s, sandboxterminals::kNoEngineLine},
        {"an engine without its program", sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, std::nullopt},
         u"box:1"_s, sandboxterminals::kNoEngineLine},
        {"an image read as an option", engine, u"-v"_s, sandboxterminals::kRefusedImageLine},
        {"an empty image", engine, QString(), sandboxterminals::kRefusedImageLine},
    };
    session = WorkSessionID::fromString(kSession);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = row.engine;
        status.clear();
        const WorkerID worker = WorkerID::random();
        EXPECT_EQ(open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                              .workerID = worker,
                                              .title = u"Shell"_s,
                                              .command = QString(),
                                              .image = row.image,
                                              .credentials = {},
                                              .agentID = std::nullopt}),
                  std::nullopt);
        EXPECT_EQ(status, QStringList(row.line));
    }
    EXPECT_TRUE(preview->containers.isEmpty());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(attached.isEmpty());
    EXPECT_TRUE(QDir(inboxRoot.path()).isEmpty());
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(records.filePath(u"args"_s)));
}

TEST_F(SandboxTerminalTest, aDockerBoxWithTheGatewayOnTheLoopbackIsRefusedBeforeAnythingStarts)
{
    const quillmar::tests::ScriptedEngine boxes({quillmar::tests::ok()});
    installPorts(boxes.runner());
    session = WorkSessionID::fromString(kSession);
    struct Row {
        const char* name;
        sandbox::ContainerEngine engine;
        QString address;
    };
    const QList<Row> rows{
        {"docker on 127.0.0.1", sandbox::ContainerEngine::docker, u"127.0.0.1"_s},
        {"docker on ::1", sandbox::ContainerEngine::docker, u"::1"_s},
        {"colima on localhost", sandbox::ContainerEngine::colima, u"localhost"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = sandbox::ContainerEngineStatus{row.engine, records.filePath(u"docker"_s)};
        hostAddress = row.address;
        status.clear();
        EXPECT_EQ(open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                              .workerID = WorkerID::random(),
                                              .title = u"Shell"_s,
                                              .command = QString(),
                                              .image = u"box:1"_s,
                                              .credentials = {},
                                              .agentID = std::nullopt}),
                  std::nullopt);
        EXPECT_EQ(status, QStringList(HostResources::kDockerOnLoopback.toString()));
    }
    EXPECT_TRUE(boxes.calls().isEmpty());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(preview->containers.isEmpty());
    EXPECT_TRUE(attached.isEmpty());
    EXPECT_TRUE(QDir(inboxRoot.path()).isEmpty());

    // With the gateway on the bridge's address the box is made.
    engine = sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, records.filePath(u"docker"_s)};
    hostAddress = u"172.17.0.1"_s;
    status.clear();
    Q_UNUSED(open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                         .workerID = WorkerID::random(),
                                         .title = u"Shell"_s,
                                         .command = QString(),
                                         .image = u"box:1"_s,
                                         .credentials = {},
                                         .agentID = std::nullopt}));
    EXPECT_FALSE(status.contains(HostResources::kDockerOnLoopback.toString()));
    ASSERT_FALSE(boxes.calls().isEmpty());
    EXPECT_EQ(boxes.calls().first().arguments.value(0), u"create"_s);
}

TEST(SandboxListingRules, thePathIsCleanedOrRefusedBeforeItReachesTheShell)
{
    const auto command = [](const QString& path) -> QString {
        return u"cd \"${QUILLMAR_WORKSPACE:-/app}\" && find \"./"_s + path
               + u"\" -maxdepth 1 -mindepth 1 -printf '%y\\t%s\\t%f\\n' 2>/dev/null"_s;
    };
    const QList<std::pair<QString, std::optional<QString>>> rows{
        {QString(), command(QString())},
        {u"src/lib"_s, command(u"src/lib"_s)},
        {u"a\"b;c$(d)`e`"_s, command(u"abcde"_s)},
        {u"my folder/\u00e9t\u00e9_1-2"_s, command(u"my folder/\u00e9t\u00e9_1-2"_s)},
        {u"b\n"_s, command(u"b"_s)},
        {u"../x"_s, std::nullopt},
        {u"a/../b"_s, std::nullopt},
        {u"a/..;/b"_s, std::nullopt},
        {u".../b"_s, command(u".../b"_s)},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(sandboxterminals::listingCommand(path), expected);
    }
}

TEST(SandboxListingRules, listingLinesBecomeEntriesFoldersFirstByNameIgnoringCase)
{
    const QString output = u"f\t5\tc.txt\n"
                           u"d\t4096\tb\n"
                           u"f\t0\t.DS_Store\n"
                           u"\n"
                           u"l\t7\tlink\n"
                           u"f\tbig\tA.txt\n"
                           u"f\t3\tname\twith tab\n"
                           u"short\tline\n"
                           u"d\t4096\tZ"_s;
    const QList<TerminalTreeEntry> expected{
        {u"b"_s, true, 4096},    {u"Z"_s, true, 4096},   {u"A.txt"_s, false, 0},
        {u"c.txt"_s, false, 5}, {u"link"_s, false, 7}, {u"name\twith tab"_s, false, 3},
    };
    EXPECT_EQ(sandboxterminals::parseListing(output), expected);
}

// ---------------------------------------------------------------------------------------
// Real Podman: an image of busybox with the host's bash and GNU find, and a workspace
// folder at /app to list.

class BoxImageFixture : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString bash = QFileInfo(u"/bin/bash"_s).canonicalFilePath();
        const QString find = QFileInfo(u"/usr/bin/find"_s).canonicalFilePath();
        if (!QFileInfo(bash).isExecutable() || !QFileInfo(find).isExecutable())
            GTEST_SKIP() << "bash and GNU find are needed for the test image";
        // Named with the fixture's clean-up suffix, so it goes with the fixture's image.
        m_boxImage = m_image + u"-built"_s;
        const QString root = m_work.filePath(u"box-root"_s);
        sandboxtest::buildRootFileSystem(
            root, {.applets = {u"echo"_s, u"cat"_s, u"ls"_s, u"sleep"_s, u"env"_s},
                   .programs = {bash, find},
                   .folders = {},
                   .files = {{u"/app/b/keep"_s, "k"},
                             {u"/app/A.txt"_s, "alpha"},
                             {u"/app/c.txt"_s, "gamma!"},
                             {u"/app/.DS_Store"_s, "x"},
                             {u"/app/abcd/inside"_s, "i"},
                             {u"/tmp/run"_s, m_run.toUtf8()}}});
        if (HasFatalFailure())
            return;
        if (bash != u"/bin/bash") {
            ASSERT_TRUE(QFile::link(bash, root + u"/bin/bash"_s));
        }
        // The box's sh is bash: busybox's sh would run its own find applet in place of GNU find.
        ASSERT_TRUE(QFile::link(u"bash"_s, root + u"/bin/sh"_s));
        ASSERT_TRUE(QFile::link(u"b"_s, root + u"/app/lnk"_s));
        const QString tarball = m_work.filePath(u"box-root.tar"_s);
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [code, error] = podman(
            {u"import"_s, u"--change"_s,
             uR"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])"_s, tarball, m_boxImage},
            60000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    [[nodiscard]] bool boxExists(const QString& name, bool running = false) const
    {
        QStringList arguments{u"ps"_s, u"--quiet"_s, u"--filter"_s, u"name=^"_s + name + u"$"_s};
        if (!running)
            arguments.append(u"--all"_s);
        const auto [code, out] = podmanOutput(arguments);
        return code == 0 && !out.trimmed().isEmpty();
    }

    QString m_boxImage;
};

class SandboxTerminalPodmanTest : public BoxImageFixture, protected SandboxTerminalHarness {
protected:
    void SetUp() override
    {
        BoxImageFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        usePodman(m_podman);
    }

    void TearDown() override
    {
        stopTerminals();
        BoxImageFixture::TearDown();
    }

    [[nodiscard]] bool shows(const QString& terminal, const QByteArray& text, int limitMs = 60000)
    {
        return waitUntil([&] { return output.value(terminal).contains(text); }, limitMs);
    }
};

TEST_F(SandboxTerminalPodmanTest, aBoxTerminalKeepsItsCredentialOffTheCommandLineTakesFilesAndEndsWithItsBox)
{
    // The box's name starts with the run's prefix only through the worker id: make one that does not
    // collide with other runs, and remove it by name at the end.
    const WorkerID worker = WorkerID::random();
    const std::optional<WorkerID> opened = open(SandboxTerminalRequest{
        .provider = AgentProvider::external,
        .workerID = worker,
        .title = u"Box"_s,
        .command = u"sh"_s,
        .image = m_boxImage,
        .credentials = {{u"QM_TEST_TOKEN"_s, u"tok-5e3c91"_s}},
        .agentID = std::nullopt,
    });
    ASSERT_EQ(opened, worker);
    const QString box = sandboxterminals::containerName(worker);
    const auto handle = handles.value(worker);
    ASSERT_TRUE(handle);
    const auto cleanup = qScopeGuard([&] { podman({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, box}, 60000); });

    handle->writeInput("echo \"host=$HOST tok=$QM_TEST_TOKEN\"\r");
    ASSERT_TRUE(shows(u"main"_s, "host=0.0.0.0 tok=tok-5e3c91")) << output.value(u"main"_s).toStdString();

    // The engine program's command line and environment name neither the variable's value.
    const std::optional<qint64> pid = handle->processID();
    ASSERT_TRUE(pid);
    for (const char* part : {"cmdline", "environ"}) {
        QFile file(u"/proc/%1/"_s.arg(*pid) + QLatin1String(part));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("tok-5e3c91")) << part;
    }

    // A file the phone sends lands in the scratch inbox, which the box sees at /inbox.
    const QUuid transfer = QUuid::createUuid();
    ASSERT_TRUE(handle->beginFile(transfer, u"note.txt"_s));
    handle->appendFile(transfer, "from the phone\n");
    const std::optional<QString> typed = handle->finishFile(transfer);
    EXPECT_EQ(typed, u"/inbox/note.txt"_s);
    handle->writeInput("cat " + typed.value_or(QString()).toUtf8() + " \r");
    EXPECT_TRUE(shows(u"main"_s, "from the phone")) << output.value(u"main"_s).toStdString();

    // An extra terminal is a login bash inside the same box.
    runWithin(service->openWorkerTerminal(worker, u"t2"_s, std::nullopt), std::chrono::seconds(30));
    const std::shared_ptr<terminal::TerminalDriver> extra = service->terminalDriver(worker, u"t2"_s);
    ASSERT_TRUE(extra);
    extra->writeInput("echo \"shell=$0\"; cat /inbox/note.txt; ls /app\r");
    EXPECT_TRUE(shows(u"t2"_s, "shell=bash")) << output.value(u"t2"_s).toStdString();
    EXPECT_TRUE(shows(u"t2"_s, "from the phone"));
    EXPECT_TRUE(shows(u"t2"_s, "A.txt"));
    runWithin(service->closeContainerTerminals(worker), std::chrono::seconds(30));

    // Leaving the box's shell ends the engine program, and "--rm" takes the box with it.
    EXPECT_TRUE(boxExists(box));
    handle->writeInput("exit\r");
    EXPECT_TRUE(waitUntil([&] { return !handle->processID(); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !boxExists(box); }, 60000));
}

TEST_F(SandboxTerminalPodmanTest, theBoxsWorkspaceIsListedThroughTheEngine)
{
    const QString box = m_run + u"-list"_s;
    const auto [code, error] = podman({u"run"_s, u"-d"_s, u"--name"_s, box, m_boxImage}, 60000);
    ASSERT_EQ(code, 0) << error.toStdString();

    const auto names = [](const QList<TerminalTreeEntry>& entries) {
        QStringList listed;
        for (const TerminalTreeEntry& entry : entries)
            listed.append(entry.name + (entry.isDirectory ? u"/"_s : QString()));
        return listed;
    };
    const QList<std::pair<QString, QStringList>> rows{
        {QString(), {u"abcd/"_s, u"b/"_s, u"A.txt"_s, u"c.txt"_s, u"lnk"_s}},
        {u"/b/"_s, {u"keep"_s}},
        {u"a\"b;c$(d)"_s, {u"inside"_s}},
        {u"../x"_s, {}},
        {u"b/../../etc"_s, {}},
        {u"missing"_s, {}},
        {u"A.txt"_s, {}},
        {u"`ls`"_s, {}},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(names(runWithin(service->containerWorkspaceListing(box, path), std::chrono::seconds(40))), expected);
    }
    const QList<TerminalTreeEntry> top = runWithin(service->containerWorkspaceListing(box, QString()),
                                                   std::chrono::seconds(40));
    ASSERT_EQ(top.size(), 5);
    EXPECT_EQ(top[3], (TerminalTreeEntry{u"c.txt"_s, false, 6}));

    // A box that is gone, and no engine at all, list nothing.
    EXPECT_TRUE(runWithin(service->containerWorkspaceListing(m_run + u"-gone"_s, QString()), std::chrono::seconds(40))
                    .isEmpty());
    engine.reset();
    EXPECT_TRUE(runWithin(service->containerWorkspaceListing(box, QString()), std::chrono::seconds(40)).isEmpty());
}

// A terminal's box on real Podman is held as every worker's box is: from its shell the
// gateway's and the proxy's ports of this computer answer, and another of its ports and an
// address beyond it are refused at once, nothing reaching their listener.
class SandboxTerminalReachTest : public sandboxtest::CurlBoxFixture, protected SandboxTerminalHarness {
protected:
    void SetUp() override
    {
        CurlBoxFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        usePodman(m_podman);
    }

    void TearDown() override
    {
        stopTerminals();
        CurlBoxFixture::TearDown();
    }
};

TEST_F(SandboxTerminalReachTest, itsShellReachesTheGatewayAndTheProxyAndIsRefusedElsewhere)
{
    quillmar::testing::ScriptedHttpServer gateway;
    quillmar::testing::ScriptedHttpServer proxy;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 gatewayPort = gateway.start();
    const quint16 proxyPort = proxy.start();
    const quint16 otherPort = other.start();
    for (quillmar::testing::ScriptedHttpServer* server : {&gateway, &proxy, &other})
        server->script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    reach = SandboxTerminalReach{{}, {gatewayPort, proxyPort}};

    const WorkerID worker = WorkerID::random();
    ASSERT_EQ(open(SandboxTerminalRequest{.provider = AgentProvider::external,
                                          .workerID = worker,
                                          .title = u"Box"_s,
                                          .command = u"sh"_s,
                                          .image = curlImage(),
                                          .credentials = {},
                                          .agentID = std::nullopt}),
              worker);
    const QString box = sandboxterminals::containerName(worker);
    const auto cleanup = qScopeGuard([&] { podmanSettled({u"rm"_s, u"--force"_s, box}); });
    const auto handle = handles.value(worker);
    ASSERT_TRUE(handle);

    // Each row prints its name and curl's exit status: 0 reached, 7 refused at once (a refusal
    // left to time out would be 28). The typed line shows "$?", the answer its number.
    const QString host = u"http://host.docker.internal:"_s;
    const QList<std::pair<QString, QString>> rows{
        {u"gateway"_s, host + QString::number(gatewayPort) + u"/ping"_s},
        {u"proxy"_s, host + QString::number(proxyPort) + u"/ping"_s},
        {u"other-port"_s, host + QString::number(otherPort) + u"/ping"_s},
        {u"beyond"_s, u"http://203.0.113.1/"_s},
    };
    QString line;
    for (const auto& [name, target] : rows)
        line += u"curl -sS --max-time 20 -o /dev/null "_s + target + u" 2>/dev/null; echo \""_s + name + u" $?\"; "_s;
    handle->writeInput((line + u"echo \"all\"\"-done\"\r"_s).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return output.value(u"main"_s).contains("all-done"); }, 90000))
        << output.value(u"main"_s).toStdString();
    const QByteArray seen = output.value(u"main"_s);
    for (const char* expected : {"gateway 0", "proxy 0", "other-port 7", "beyond 7"})
        EXPECT_TRUE(seen.contains(expected)) << expected << "\n" << seen.toStdString();
    EXPECT_EQ(gateway.requests().size(), 1);
    EXPECT_EQ(proxy.requests().size(), 1);
    EXPECT_TRUE(other.requests().isEmpty());
}

// The same box opened through a started runtime: its engine, session, workspace lease and
// attach step are the runtime's own, and the phone's file and tree requests reach the box.
class ComposedSandboxTerminalTest : public BoxImageFixture, protected AttachFixture {
protected:
    QList<Payload> inbound(Payload payload)
    {
        QList<Payload> replies;
        runWithin(hub->handleInbound(std::move(payload), device,
                                     [&](Payload answer) -> QCoro::Task<void> {
                                         replies.append(std::move(answer));
                                         co_return;
                                     }),
                  std::chrono::seconds(60));
        return replies;
    }

    const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000002"_s).value();
};

TEST_F(ComposedSandboxTerminalTest, thePhonesFilesAndTreeRequestsReachTheSandboxWorkersBox)
{
    // A model server on this computer's loopback, as the user's settings name it for the
    // native workers.
    qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:45999");
    const auto unset = qScopeGuard([] { qunsetenv("ANTHROPIC_BASE_URL"); });
    ASSERT_TRUE(startHub());
    hub->sandbox().setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, m_podman});
    // The start-up's egress proxy step, as sandboxes switched on run it, and the ingest
    // gateway's address.
    runWithin(hub->gateways().startEgressProxy());
    hub->gateways().setIngestHostURL(u"http://127.0.0.1:45678"_s);
    ASSERT_TRUE(hub->gateways().egressProxyURL());
    const std::shared_ptr<IWorkerTerminals> terminals = hub->router().ports().terminals.shared();
    const std::optional<WorkerID> worker =
        runWithin(terminals->openTerminalWorker(AgentProvider::external, u"  sh "_s, QString(),
                                                TerminalHost::container(m_boxImage), std::nullopt, std::nullopt, {}),
                  std::chrono::seconds(90));
    ASSERT_TRUE(worker);
    const QString box = sandboxterminals::containerName(*worker);
    const auto cleanup = qScopeGuard([&] { podman({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, box}, 60000); });
    ASSERT_TRUE(waitUntil([&] { return boxExists(box, true); }, 60000));

    std::optional<Worker> listed;
    for (const Worker& known : hub->fleet().directory().workers()) {
        if (known.id == *worker)
            listed = known;
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, u"sh"_s);
    EXPECT_EQ(listed->metadata.value_or(StringMap{}).value(u"containerName"_s), box);
    EXPECT_EQ(listed->backend(), u"sandbox:local"_s);
    // The session's workspace is leased to the box and mounted at /app/work, /app/inbox, /app/outbox.
    ASSERT_TRUE(hub->launch().heldWorkspaceByName().contains(box));
    // Held to the runtime's ingest gateway's and egress proxy's ports, the proxy's token its own.
    QStringList ports;
    for (const std::optional<QString>& address : {hub->gateways().ingestHostURL(), hub->gateways().egressProxyURL()}) {
        if (address && QUrl(*address).port() > 0)
            ports.append(QString::number(QUrl(*address).port()));
    }
    EXPECT_EQ(ports.size(), 2);
    const auto [inspected, label] = podmanOutput(
        {u"inspect"_s, u"--format"_s, u"{{index .Config.Labels \"com.quillmar.box.hostPorts\"}}"_s, box});
    EXPECT_EQ(inspected, 0);
    EXPECT_EQ(label.trimmed(), ports.join(u','));
    EXPECT_TRUE(hub->gateways().egressProxyTokens().contains(box));
    // The model server is granted through the proxy under the name a worker's box is given for it.
    const auto [printed, modelURL] =
        podmanOutput({u"exec"_s, box, u"sh"_s, u"-c"_s, u"echo \"$ANTHROPIC_BASE_URL\""_s});
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(modelURL.trimmed(), QString(u"http://"_s + HostResources::kBoxModelHostName.toString() + u":45999"_s));

    const QUuid transfer = QUuid::createUuid();
    inbound(Payload::TerminalFileBeginMessageCase{TerminalFileBegin{*worker, transfer, u"photo.txt"_s, 6}});
    inbound(Payload::TerminalFileChunkCase{*worker, transfer, "pixels"_ba});
    inbound(Payload::TerminalFileEndCase{*worker, transfer, false});
    const auto [code, inside] = podmanOutput({u"exec"_s, box, u"cat"_s, u"/app/inbox/photo.txt"_s});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(inside, u"pixels"_s);

    const auto tree = [&](const QString& path) {
        QStringList names;
        for (const Payload& reply : inbound(Payload::TerminalTreeRequestCase{*worker, path})) {
            if (const auto* answer = std::get_if<Payload::TerminalTreeCase>(&reply.value)) {
                for (const TerminalTreeEntry& entry : answer->entries)
                    names.append(entry.name + (entry.isDirectory ? u"/"_s : QString()));
            }
        }
        return names;
    };
    EXPECT_EQ(tree(QString()), (QStringList{u"abcd/"_s, u"b/"_s, u"inbox/"_s, u"outbox/"_s, u"work/"_s, u"A.txt"_s,
                                            u"c.txt"_s, u"lnk"_s}));
    EXPECT_EQ(tree(u"inbox"_s), QStringList(u"photo.txt"_s));

    // Removing the worker while its shell runs tears its box down: it is a local box by its
    // backend and container name.
    runWithin(hub->supervision().removeWorker(*worker), std::chrono::seconds(60));
    EXPECT_TRUE(waitUntil([&] { return !boxExists(box); }, 60000));
}

// A terminal's box carries this computer's owner labels as a worker's box does: the orphan
// reaper leaves it while its terminal lives, and the quit stops it (and so removes it).
TEST_F(ComposedSandboxTerminalTest, theQuitAndTheJanitorsSeeATerminalsBox)
{
    ASSERT_TRUE(startHub());
    hub->sandbox().setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, m_podman});
    runWithin(hub->gateways().startEgressProxy());
    hub->gateways().setIngestHostURL(u"http://127.0.0.1:45678"_s);
    const std::shared_ptr<IWorkerTerminals> terminals = hub->router().ports().terminals.shared();
    const std::optional<WorkerID> worker =
        runWithin(terminals->openTerminalWorker(AgentProvider::external, u"  sh "_s, QString(),
                                                TerminalHost::container(m_boxImage), std::nullopt, std::nullopt, {}),
                  std::chrono::seconds(90));
    ASSERT_TRUE(worker);
    const QString box = sandboxterminals::containerName(*worker);
    const auto cleanup = qScopeGuard([&] { podman({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, box}, 60000); });
    ASSERT_TRUE(waitUntil([&] { return boxExists(box, true); }, 60000));

    const sandbox::ContainerLabels owned = hub->sandbox().ownerLabels(SandboxService::OwnedKind::worker);
    const auto [inspected, labels] = podmanOutput(
        {u"inspect"_s, u"--format"_s,
         u"{{index .Config.Labels \"io.quillmar.owner\"}} {{index .Config.Labels \"io.quillmar.kind\"}}"_s, box});
    EXPECT_EQ(inspected, 0);
    EXPECT_EQ(labels.trimmed(), owned.value(u"io.quillmar.owner"_s) + u" worker"_s);

    runWithin(hub->sandbox().reapOrphanContainers(ISandboxJanitors::Sweep::forced), std::chrono::seconds(60));
    EXPECT_TRUE(boxExists(box, true));
    runWithin(hub->sandbox().stopBoxesAtQuit(), std::chrono::seconds(90));
    EXPECT_TRUE(waitUntil([&] { return !boxExists(box); }, 60000));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
