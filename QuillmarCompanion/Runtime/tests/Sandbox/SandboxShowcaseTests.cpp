// The sandboxed spawn for real: a started runtime over real stores with sandboxes on, its own
// ingest gateway and egress proxy on loopback, real Podman with the test's store, and the
// worker image built from the tree's build context over the small base with stand-in `claude`
// and `leafmill` programs; a knowledge job's box given its solution's knowledge and kept
// sources; a moved worker frozen in its box and landed in a new one; a box of the real claude
// reaching the scripted model server through the egress proxy, whose failed step's Retry
// hands it the key saved since; and the same for a box of the real claude started on a
// loopback SSH host, through its tunnel.

#include "SandboxShowcaseBase.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/RemoteMounts.h"

#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"
#include "adapters/Framework/tests/ScriptFolder.h"
#include "adapters/Remote/VPSRuntimeProvider.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Workers/ModelCallTrouble.h"
#include "models/Sessions/SpawnAttachment.h"
#include "models/Runtime/MountSpec.h"

#include "LoopbackSshd.h"
#include "RemovalFixture.h"
#include "RuntimeFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingKnowledgeStaging.h"
#include "support/RecordingKnowledgeStores.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Where the worker image, once built by a spawn, is saved for the program's later tests.
QString showcaseSavedAgentImage()
{
    static QTemporaryDir folder;
    return folder.filePath(u"agent.tar"_s);
}

// Copies a folder of the tree (files only, recursively) into `destination`.
void copyShowcaseTree(const QString& from, const QString& destination)
{
    QDir().mkpath(destination);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = destination + u'/' + entry.fileName();
        if (entry.isDir())
            copyShowcaseTree(entry.filePath(), target);
        else
            ASSERT_TRUE(QFile::copy(entry.filePath(), target)) << entry.filePath().toStdString();
    }
}

class SandboxShowcaseTest : public PodmanRuntimeTest {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(u"/usr/bin/slirp4netns"_s).isExecutable())
            GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
        if (!QFileInfo(u"/usr/bin/node"_s).isExecutable())
            GTEST_SKIP() << "node is not installed";
        const QString& base = showcaseBaseTarball();
        ASSERT_FALSE(base.isEmpty());
        const auto [imported, importError] = podman({u"import"_s, base, kShowcaseBaseImage}, 120000);
        ASSERT_EQ(imported, 0) << importError.toStdString();

        ASSERT_TRUE(QDir().mkpath(folder.filePath(u"projects/sol"_s)));
        // The real gateways, and knowledge staged by the recording fake.
        adjustEnvironment = [this, removal = adjustEnvironment](Environment& environment) {
            if (removal)
                removal(environment);
            environment.gateways = nullptr;
            environment.knowledgeStores = knowledgeStores;
            environment.knowledgeStaging = knowledgeStaging;
        };
        defaults->setBool(u"companion.sandboxRuntimesEnabled"_s, true);
        engines.live = true;
        ASSERT_TRUE(startHub());
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setDockerEngine(engine);
        sandbox().setContainerEngine(engine);
        runWithin(hub->gateways().startIngestGateway(), std::chrono::seconds(20));
        runWithin(hub->gateways().startEgressProxy(), std::chrono::seconds(20));
        ASSERT_TRUE(hub->gateways().ingestHostURL()) << statusLine().toStdString();
        ASSERT_TRUE(hub->gateways().ingestHostURL()->startsWith(u"http://host.docker.internal:"_s))
            << hub->gateways().ingestHostURL()->toStdString();
        ASSERT_TRUE(hub->gateways().egressProxyURL());

        // The build context a bundle carries: the folders the worker image needs.
        const QString context = folder.filePath(u"context"_s);
        for (const QString& sub : BuildContext::workerImageSubPaths())
            copyShowcaseTree(QStringLiteral(QUILLMAR_SOURCE_ROOT) + u'/' + sub, context + u'/' + sub);
        if (HasFatalFailure())
            return;
        sandbox().ports().agentBuildContext = context;
    }

    void TearDown() override
    {
        if (m_imported)
            podman({u"rmi"_s, u"--force"_s, kShowcaseAgentImage, kShowcaseBaseImage}, 60000);
        hub.reset();
        PodmanRuntimeTest::TearDown();
    }

    SandboxService& sandbox() const { return hub->sandbox(); }
    LaunchService& launch() const { return hub->launch(); }
    [[nodiscard]] QString statusLine() const { return hub->status().statusMessage().value_or(u"(none)"_s); }

    static WorkerRecipe claudeRecipe()
    {
        WorkerRecipe recipe;
        recipe.id = u"reader"_s;
        recipe.role = u"Reader of reports"_s;
        recipe.runtime = u"claude-code"_s;
        return recipe;
    }

    // The image the first test built, when it ran; else the next spawn builds it once.
    void loadSavedAgentImage()
    {
        if (!QFileInfo::exists(showcaseSavedAgentImage()))
            return;
        const auto [loaded, error] = podman({u"load"_s, u"-i"_s, showcaseSavedAgentImage()}, 120000);
        ASSERT_EQ(loaded, 0) << error.toStdString();
        sandbox().markAgentImageEnsured(sandbox::ContainerEngine::docker);
    }

    static RecipeSpawn claudeSpawn(const QString& name)
    {
        RecipeSpawn request;
        request.recipe = claudeRecipe();
        request.name = name;
        request.engine = sandbox::ContainerEngine::docker;
        return request;
    }

    bool spawnFromRecipe(RecipeSpawn request)
    {
        return runWithin(sandbox().spawnFromRecipe(std::move(request)), std::chrono::seconds(90));
    }

    // The host folder mounted at `target` in the box.
    [[nodiscard]] QString mountSource(const QString& box, const QString& target) const
    {
        const auto [code, out] = podmanOutput(
            {u"inspect"_s, u"--format"_s, u"{{range .Mounts}}{{.Destination}}={{.Source}}\n{{end}}"_s, box});
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            if (line.section(u'=', 0, 0) == target)
                return line.section(u'=', 1);
        return {};
    }

    [[nodiscard]] std::optional<Worker> listedWorker(const QString& name) const
    {
        for (const Worker& worker : hub->stores().registry()->snapshot().workers)
            if (worker.name == name)
                return worker;
        return std::nullopt;
    }

    [[nodiscard]] QList<WorkerEvent> storedEvents(const WorkerID& worker) const
    {
        QList<WorkerEvent> events = runWithin(hub->stores().store()->recentEvents(300));
        events.removeIf([&](const WorkerEvent& event) { return event.workerID != worker; });
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        return events;
    }

    // Waits for the worker's task to end well in the chain; whether it did (the chain and the
    // box's log noted when not).
    bool waitForFinish(const WorkerID& worker, const QString& box)
    {
        QStringList kinds;
        const bool finished = waitUntil(
            [&] {
                kinds.clear();
                bool succeeded = false;
                for (const WorkerEvent& event : storedEvents(worker)) {
                    kinds.append(event.kind.caseName());
                    if (const auto* end = event.kind.as<WorkerEventKind::FinishedTask>())
                        succeeded = end->success;
                }
                return succeeded && kinds.contains(u"startedTask"_s);
            },
            30000);
        if (!finished)
            ADD_FAILURE() << kinds.join(u' ').toStdString() << "\n" << boxLogs(box).toStdString();
        return finished;
    }

    [[nodiscard]] QString boxLogs(const QString& box) const
    {
        QProcess logs;
        logs.start(m_podman, {u"logs"_s, box});
        logs.waitForFinished(10000);
        return QString::fromUtf8(logs.readAllStandardOutput() + logs.readAllStandardError());
    }

    static QByteArray readShowcaseFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // A solution's project folder is its id under "projects", and no store holds pages.
    std::shared_ptr<RecordingKnowledgeStores> knowledgeStores = std::make_shared<RecordingKnowledgeStores>(folder.path());
    // Stages no knowledge; a rebuild writes its source names into the box's inbox.
    std::shared_ptr<RecordingKnowledgeStaging> knowledgeStaging = [] {
        auto staging = std::make_shared<RecordingKnowledgeStaging>();
        staging->stagesKnowledge = false;
        staging->rebuildNames = {u"notes.md"_s};
        return staging;
    }();
};

TEST_F(SandboxShowcaseTest, aClaudeRecipeBoxRegistersAnswersItsFirstPromptAndGoesWithItsWorker)
{
    const QString name = m_run + u"-reader"_s;
    launch().editPendingAttachmentsByName([&](LaunchService::AttachmentsByName& byName) {
        byName.insert(Worker::nameSlug(name),
                      {SpawnAttachment{u"report.pdf"_s, "first"}, SpawnAttachment{u"report.pdf"_s, "second"}});
    });
    RecipeSpawn request = claudeSpawn(name);
    request.prompt = u"Compare the two reports."_s;
    ASSERT_TRUE(spawnFromRecipe(request)) << statusLine().toStdString();
    // Saved for the program's later tests, which need not build it again.
    (void)podman({u"save"_s, u"-o"_s, showcaseSavedAgentImage(), kShowcaseAgentImage}, 120000);

    const auto [code, inspected] = podmanOutput(
        {u"inspect"_s, u"--format"_s,
         u"{{.State.Running}} {{.HostConfig.NetworkMode}} {{.HostConfig.Privileged}} {{.ImageName}} "
         u"{{index .Config.Labels \"io.quillmar.kind\"}} {{index .Config.Labels \"io.quillmar.owner\"}}"_s,
         name});
    ASSERT_EQ(code, 0);
    const QStringList fields = inspected.trimmed().split(u' ');
    ASSERT_EQ(fields.size(), 6) << inspected.toStdString();
    EXPECT_EQ(fields.at(0), u"true"_s);
    EXPECT_TRUE(fields.at(1).startsWith(u"slirp4netns"_s)) << fields.at(1).toStdString();
    EXPECT_EQ(fields.at(2), u"false"_s);
    EXPECT_TRUE(fields.at(3).endsWith(kShowcaseAgentImage)) << fields.at(3).toStdString();
    EXPECT_EQ(fields.at(4), u"worker"_s);
    EXPECT_EQ(fields.at(5), identity->id.description());

    // The box reaches the gateway by host.docker.internal and everything else by the proxy.
    const QString environment = podmanOutput({u"exec"_s, name, u"env"_s}).second;
    EXPECT_TRUE(environment.contains(u"QUILLMAR_INGEST_URL="_s + *hub->gateways().ingestHostURL()))
        << environment.toStdString();
    EXPECT_TRUE(environment.contains(u"HTTPS_PROXY=http://quillmar:"_s)) << environment.toStdString();
    EXPECT_TRUE(environment.contains(QRegularExpression(u"NO_PROXY=[^\\n]*host\\.docker\\.internal"_s)))
        << environment.toStdString();

    // The shim registers through host.docker.internal, and the worker is listed in its box.
    std::optional<Worker> worker;
    const bool registered = waitUntil([&] { return (worker = listedWorker(name)).has_value(); }, 30000);
    ASSERT_TRUE(registered) << "the box said: " << boxLogs(name).toStdString();
    ASSERT_TRUE(worker->metadata);
    EXPECT_EQ(worker->metadata->value(u"backend"_s), u"docker:local"_s);
    EXPECT_FALSE(sandbox().pendingSandboxNames().contains(name));

    // The first prompt, with the note of the input files, reaches the stand-in claude, and
    // its answer's events land in the chain.
    const QString inbox = mountSource(name, u"/app/inbox"_s);
    ASSERT_FALSE(inbox.isEmpty());
    // The stand-in writes the file with the line it read: the wait is for that line's end.
    ASSERT_TRUE(waitUntil([&] { return readShowcaseFile(inbox + u"/.claude-prompt"_s).endsWith('\n'); }, 90000))
        << boxLogs(name).toStdString();
    const QString prompt = QString::fromUtf8(readShowcaseFile(inbox + u"/.claude-prompt"_s));
    EXPECT_TRUE(prompt.contains(u"Compare the two reports."_s)) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(u"report.pdf"_s) && prompt.contains(u"report-1.pdf"_s)) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(u"/app/inbox"_s)) << prompt.toStdString();
    EXPECT_TRUE(waitForFinish(worker->id, name));
    const auto answered = [&](const QList<ChatMessage>& messages) {
        return std::any_of(messages.cbegin(), messages.cend(), [](const ChatMessage& message) {
            const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
            return text && text->text.contains(kShowcaseAnswer);
        });
    };
    EXPECT_TRUE(answered(messaging->chat) || answered(messaging->recorded));

    // Both attachments, the second under the next free name.
    EXPECT_EQ(readShowcaseFile(inbox + u"/report.pdf"_s), QByteArray("first"));
    EXPECT_EQ(readShowcaseFile(inbox + u"/report-1.pdf"_s), QByteArray("second"));

    // Removing the worker removes its box.
    runWithin(hub->supervision().removeWorker(worker->id), std::chrono::seconds(90));
    const auto [listed, names] =
        podmanOutput({u"ps"_s, u"-a"_s, u"--filter"_s, u"name="_s + name, u"--format"_s, u"{{.Names}}"_s});
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(names.trimmed(), QString());
    EXPECT_FALSE(listedWorker(name));
}

TEST_F(SandboxShowcaseTest, aRebuildBoxRunsTheIngestToolAsAJobAndGetsNoPrompt)
{
    loadSavedAgentImage();
    if (HasFatalFailure())
        return;
    const QString name = m_run + u"-rebuild"_s;
    RecipeSpawn request = claudeSpawn(name);
    request.solutionID = u"sol"_s;
    request.spawnMetadata = {{u"rebuildFromStore"_s, u"true"_s}};
    request.prompt = u"Never to be sent."_s;
    ASSERT_TRUE(spawnFromRecipe(request)) << statusLine().toStdString();
    EXPECT_TRUE(sandbox().deterministicSpawnNames().contains(name));
    EXPECT_EQ(knowledgeStaging->rebuilt, QStringList{u"sol"_s});

    const QString inbox = mountSource(name, u"/app/inbox"_s);
    ASSERT_FALSE(inbox.isEmpty());
    std::optional<Worker> worker;
    ASSERT_TRUE(waitUntil([&] { return (worker = listedWorker(name)).has_value(); }, 30000))
        << "the box said: " << boxLogs(name).toStdString();
    EXPECT_TRUE(waitForFinish(worker->id, name));

    // leafmill ran over the staged source; claude never started, so no prompt reached it.
    const QString calls = QString::fromUtf8(readShowcaseFile(inbox + u"/.standin-calls"_s));
    EXPECT_TRUE(calls.startsWith(u"leafmill "_s)) << calls.toStdString();
    EXPECT_TRUE(calls.contains(u"/app/inbox/notes.md"_s)) << calls.toStdString();
    EXPECT_FALSE(calls.contains(u"claude"_s)) << calls.toStdString();
    EXPECT_FALSE(QFileInfo::exists(inbox + u"/.claude-prompt"_s));
}

// The same boxes with the runtime's own knowledge staging in place of the recording one.
class SandboxKnowledgeShowcaseTest : public SandboxShowcaseTest {
protected:
    SandboxKnowledgeShowcaseTest() { knowledgeStaging = nullptr; }

    void writeProject(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = folder.filePath(u"projects/sol/"_s + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
    }
};

TEST_F(SandboxKnowledgeShowcaseTest, aKnowledgeJobsBoxGetsItsSolutionsKnowledgeAndARebuildItsKeptSources)
{
    loadSavedAgentImage();
    if (HasFatalFailure())
        return;
    // The index was built before the report came in: stale.
    const QString report = u"ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34"_s;
    writeProject(u"knowledge/notes.md"_s, "---\ntitle: Notes\n---\n\nWhat the reports say.\n");
    writeProject(u"index/manifest.json"_s, R"({"builtAt": "2024-06-01T10:00:00Z", "sourceHashes": []})");
    writeProject(u"index/vectors.bin"_s, "vectors");
    writeProject(u"sources/manifest.json"_s,
                 R"({"sources": [{"file": "docs/report.pdf", "sha256": ")" + report.toUpper().toUtf8() + R"("}]})");
    writeProject(u"sources/files/"_s + report + u".pdf"_s, "the report");
    if (HasFatalFailure())
        return;

    const QString name = m_run + u"-knower"_s;
    launch().editPendingAttachmentsByName([&](LaunchService::AttachmentsByName& byName) {
        byName.insert(Worker::nameSlug(name),
                      {SpawnAttachment{u"_contract.json"_s,
                                       R"({"job": "j-1", "definition": {"id": "report-reader",
                                                                         "inputs": [{"kind": "document"}, {"kind": "Knowledge"}]}})"}});
    });
    RecipeSpawn request = claudeSpawn(name);
    request.solutionID = u"sol"_s;
    request.spawnMetadata = {{u"rebuildFromStore"_s, u"true"_s}};
    RuntimeLogCapture log;
    ASSERT_TRUE(spawnFromRecipe(request)) << statusLine().toStdString();
    EXPECT_EQ(log.lines.filter(u"not present yet"_s).filter(u"staging"_s), QStringList());
    EXPECT_EQ(log.lines.filter(u"staged knowledge for sol is stale"_s).size(), 1) << log.lines.join(u'\n').toStdString();

    // The pages, index and sources under the box's knowledge folder, with the notice; the
    // kept source in its inbox under its recorded name.
    const QString inbox = mountSource(name, u"/app/inbox"_s);
    ASSERT_FALSE(inbox.isEmpty());
    EXPECT_EQ(readShowcaseFile(inbox + u"/knowledge/knowledge/notes.md"_s),
              QByteArray("---\ntitle: Notes\n---\n\nWhat the reports say.\n"));
    EXPECT_EQ(readShowcaseFile(inbox + u"/knowledge/index/vectors.bin"_s), QByteArray("vectors"));
    EXPECT_TRUE(QFileInfo::exists(inbox + u"/knowledge/index/manifest.json"_s));
    EXPECT_TRUE(QFileInfo::exists(inbox + u"/knowledge/sources/manifest.json"_s));
    EXPECT_EQ(readShowcaseFile(inbox + u"/knowledge/sources/files/"_s + report + u".pdf"_s), QByteArray("the report"));
    EXPECT_EQ(readShowcaseFile(inbox + u"/knowledge/STALE.md"_s), knowledge::KnowledgeStaging::staleNotice.toUtf8());
    EXPECT_EQ(readShowcaseFile(inbox + u"/report.pdf"_s), QByteArray("the report"));

    // The rebuild runs over the source as the box sees it.
    std::optional<Worker> worker;
    ASSERT_TRUE(waitUntil([&] { return (worker = listedWorker(name)).has_value(); }, 30000))
        << "the box said: " << boxLogs(name).toStdString();
    EXPECT_TRUE(waitForFinish(worker->id, name));
    const QString calls = QString::fromUtf8(readShowcaseFile(inbox + u"/.standin-calls"_s));
    EXPECT_TRUE(calls.startsWith(u"leafmill "_s)) << calls.toStdString();
    EXPECT_TRUE(calls.contains(u"/app/inbox/report.pdf"_s)) << calls.toStdString();
}

TEST_F(SandboxShowcaseTest, aMovedWorkerIsFrozenAndLandsInANewBoxOnThisComputerUnderItsOwnId)
{
    loadSavedAgentImage();
    if (HasFatalFailure())
        return;
    // The worker of a case, as a phone's spawn into one starts it.
    const QString name = m_run + u"-mover"_s;
    const WorkSessionID session = WorkSessionID::random();
    hub->stores().sessions()->sessionOrCreate(session, u"Move me"_s, DeviceID::random(), std::nullopt, {},
                                              SystemClock::shared().now());
    hub->messaging().setPendingSession(name, session);
    RecipeSpawn request = claudeSpawn(name);
    request.prompt = u"Compare the two reports."_s;
    ASSERT_TRUE(spawnFromRecipe(request)) << statusLine().toStdString();
    std::optional<Worker> before;
    ASSERT_TRUE(waitUntil([&] { return (before = listedWorker(name)).has_value(); }, 30000))
        << "the box said: " << boxLogs(name).toStdString();
    ASSERT_EQ(before->sessionID(), session);
    const QString inbox = mountSource(name, u"/app/inbox"_s);
    const QString work = mountSource(name, u"/app/work"_s);
    ASSERT_FALSE(inbox.isEmpty());
    ASSERT_TRUE(waitForFinish(before->id, name));
    const auto finishedTurns = [&] {
        const QList<WorkerEvent> events = storedEvents(before->id);
        return std::count_if(events.cbegin(), events.cend(),
                             [](const WorkerEvent& event) { return event.kind.as<WorkerEventKind::FinishedTask>(); });
    };
    const auto firstTurns = finishedTurns();

    // Frozen: the box is gone, the record stays.
    IMoveLanding& landing = *hub->moves().ports().landing;
    runWithin(landing.freezeInstance(before->id, std::nullopt), std::chrono::seconds(60));
    const auto boxes = [&] {
        return podmanOutput({u"ps"_s, u"-a"_s, u"--filter"_s, u"name=^"_s + name + u"$"_s, u"--format"_s,
                             u"{{.Names}}"_s})
            .second.trimmed();
    };
    EXPECT_EQ(boxes(), QString());
    EXPECT_TRUE(listedWorker(name));
    ASSERT_TRUE(QFile::remove(inbox + u"/.claude-prompt"_s));

    // The mounts a runtime host's layout asks for are for that host; a box on this computer
    // mounts the case's own folders and never those paths.
    workspaces::RemoteWorkspaceLayout layout;
    layout.root = folder.filePath(u"remote-case"_s);
    layout.hasInbox = true;
    layout.hasBrief = true;
    const std::optional<QList<MountSpec>> remoteMounts = workspaces::RemoteMounts::decide(layout).mounts();
    ASSERT_TRUE(remoteMounts && !remoteMounts->isEmpty());
    ASSERT_TRUE(runWithin(landing.rebindWorker(before->id, u"mac-local"_s)));
    const QString resume = u"Read /app/brief/CONTINUITY.md and carry on."_s;
    EXPECT_EQ(runWithin(landing.spawnOnTarget(before->id, MoveDestination::mac(), *remoteMounts, resume),
                        std::chrono::seconds(90)),
              std::nullopt)
        << statusLine().toStdString();
    EXPECT_EQ(boxes(), name);
    EXPECT_EQ(podmanOutput({u"inspect"_s, u"--format"_s, u"{{.State.Running}}"_s, name}).second.trimmed(), u"true"_s);
    EXPECT_EQ(mountSource(name, u"/app/inbox"_s), inbox);
    EXPECT_EQ(mountSource(name, u"/app/work"_s), work);
    const QString mounts = podmanOutput({u"inspect"_s, u"--format"_s, u"{{range .Mounts}}{{.Source}} {{end}}"_s, name}).second;
    EXPECT_FALSE(mounts.contains(layout.root)) << mounts.toStdString();

    // The new box gets the resume prompt, and its worker comes back as the same worker in
    // the same case.
    // Generous deadlines: on a machine of two cores running other tests, the new box's turn
    // once took more than 30 s.
    // The inbox is the first box's too, whose stand-in left its own prompt in the file: the
    // wait is for the file to hold the resume prompt, which the new box's stand-in writes when
    // it reads its first line.
    ASSERT_TRUE(waitUntil([&] { return readShowcaseFile(inbox + u"/.claude-prompt"_s).contains(resume.toUtf8()); },
                          90000))
        << readShowcaseFile(inbox + u"/.claude-prompt"_s).toStdString() << boxLogs(name).toStdString();
    EXPECT_TRUE(waitUntil([&] { return finishedTurns() > firstTurns; }, 90000)) << boxLogs(name).toStdString();
    const QList<Worker> listed = hub->stores().registry()->snapshot().workers;
    EXPECT_EQ(std::count_if(listed.cbegin(), listed.cend(), [&](const Worker& worker) { return worker.name == name; }), 1);
    const std::optional<Worker> after = listedWorker(name);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->metadata.value_or(StringMap{}).value(u"runtimeHost"_s), u"mac-local"_s);
    EXPECT_EQ(after->sessionID(), session);
    EXPECT_EQ(after->backend(), u"docker:local"_s);
}

// --- The real claude in a box, its model server reached through the egress proxy.

// Where the box sees claude's package, and the program the image runs as `claude`.
const QString kClaudeInBox = u"/opt/claude-code"_s;

// The base the worker image is built over for the real claude: busybox, bash and this
// machine's node, `claude` starting the pinned package mounted into the box (with `launcher`,
// a shell's variable assignments, before it), and a home.
QString realClaudeBaseTarball(const QString& folder, const QByteArray& launcher = {})
{
    const QString root = folder + u"/claude-root"_s;
    QList<std::pair<QString, QByteArray>> files{
        {u"/etc/nsswitch.conf"_s, "hosts: files\n"},
        {u"/etc/passwd"_s, "root:x:0:0:root:/root:/bin/bash\n"},
        {u"/root/.keep"_s, {}},
        {u"/tmp/.keep"_s, {}},
        {u"/usr/bin/claude"_s, "#!/bin/sh\n" + launcher + "exec " + kClaudeInBox.toUtf8() + "/bin/claude.exe \"$@\"\n"}};
    sandboxtest::buildRootFileSystem(
        root, {.applets = {u"sh"_s, u"mkdir"_s, u"echo"_s, u"printf"_s, u"cat"_s, u"true"_s, u"env"_s, u"sleep"_s,
                           u"basename"_s, u"dirname"_s, u"ls"_s, u"rm"_s, u"uname"_s, u"which"_s},
               .programs = {u"/usr/bin/node"_s, u"/bin/bash"_s},
               .folders = {},
               .files = files});
    if (::testing::Test::HasFatalFailure())
        return {};
    // The libraries claude's own binary needs beyond node's.
    for (const char* library : {"/lib/x86_64-linux-gnu/librt.so.1", "/lib/x86_64-linux-gnu/libpthread.so.0",
                                "/lib/x86_64-linux-gnu/libdl.so.2"}) {
        const QString path = QString::fromLatin1(library);
        if (QFileInfo::exists(path) && !QFileInfo::exists(root + path)) {
            QDir().mkpath(QFileInfo(root + path).path());
            if (!QFile::copy(path, root + path))
                ADD_FAILURE() << library;
        }
    }
    QFile::setPermissions(root + u"/usr/bin/claude"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QString packed = folder + u"/claude-base.tar"_s;
    sandboxtest::packRootFileSystem(root, packed);
    return ::testing::Test::HasFatalFailure() ? QString() : packed;
}

// The showcase's runtime over the program's own keyring vault and this process's variables,
// the scripted model server on loopback as the model server of this computer's agents, and
// the worker image built over the real claude's base.
class SandboxClaudeKeyTest : public SandboxShowcaseTest {
protected:
    SandboxClaudeKeyTest()
    {
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            if (inner)
                inner(environment);
            environment.credentialVault = std::make_shared<CredentialVault>();
            adapters::HostEnvironment::Setup host;
            host.processEnvironment = [] {
                adapters::Environment current = adapters::HostEnvironment::processEnvironment();
                current.remove(u"SHELL"_s);
                return current;
            };
            environment.hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host));
        };
    }

    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR"))
            GTEST_SKIP() << "run under scripts/with-keyring";
        if (!QFileInfo(claudePackage() + u"/bin/claude.exe"_s).isExecutable())
            GTEST_SKIP() << "the pinned agent programs are not installed (scripts/install-deps)";
        if (!QFileInfo(u"/bin/bash"_s).isExecutable())
            GTEST_SKIP() << "bash is not installed";
        server.start();
        variables.set("ANTHROPIC_BASE_URL", server.url().toString());
        variables.set("ANTHROPIC_API_KEY", QString::fromUtf8(kWrongKey));
        SandboxShowcaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString base = realClaudeBaseTarball(m_work.path(), claudeLauncher());
        ASSERT_FALSE(base.isEmpty());
        const auto [imported, importError] = podman({u"import"_s, base, kShowcaseBaseImage}, 120000);
        ASSERT_EQ(imported, 0) << importError.toStdString();
    }

    // What the image's `claude` sets before it starts the pinned package.
    [[nodiscard]] virtual QByteArray claudeLauncher() const { return {}; }

    static QString claudePackage()
    {
        return QFileInfo(QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude))
                             .canonicalFilePath())
            .absolutePath()
            .section(u'/', 0, -2);
    }

    [[nodiscard]] WorkerStatus statusOf(const WorkerID& worker) const
    {
        for (const Worker& listed : hub->directory().workers()) {
            if (listed.id == worker)
                return listed.status;
        }
        return WorkerStatus::offline;
    }

    [[nodiscard]] QString lastError(const WorkerID& worker) const
    {
        const QList<WorkerEvent>& recent = hub->fleet().recentEvents();
        for (auto at = recent.crbegin(); at != recent.crend(); ++at) {
            if (const auto* error = at->kind.as<WorkerEventKind::Error>(); error && at->workerID == worker)
                return error->message;
        }
        return {};
    }

    static constexpr QByteArrayView kWrongKey = "sk-ant-api03-the-box-started-with-this";
    quillmar::testing::ScriptedModelServer server;
    quillmar::tests::EnvironmentOverride variables;
};

TEST_F(SandboxClaudeKeyTest, aBoxsRetriedStepGetsTheKeySavedAfterTheModelServerRefusedItsOwn)
{
    const QString saved = u"sk-ant-api03-saved-after-the-box-was-refused"_s;
    quillmar::testing::ModelRule refused;
    refused.userTextHolds = u"Tidy the release notes"_s;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        401, QJsonObject{{u"type"_s, u"error"_s},
                         {u"error"_s, QJsonObject{{u"type"_s, u"authentication_error"_s},
                                                  {u"message"_s, u"invalid x-api-key"_s}}}});
    server.addRule(refused);
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello from the box."_s));

    // A box of the real claude, greeted first, so the step's run finds it between turns.
    const QString name = m_run + u"-keyed"_s;
    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, claudeRecipe());
    spawn.engine = sandbox::ContainerEngine::docker;
    spawn.prompt = u"Say hello"_s;
    spawn.extraMounts = {claudePackage() + u':' + kClaudeInBox};
    // One refusal ends the turn at once; nothing else leaves the box.
    spawn.credentials = StringMap{{u"CLAUDE_CODE_MAX_RETRIES"_s, u"0"_s},
                                  {u"DISABLE_AUTOUPDATER"_s, u"1"_s},
                                  {u"DISABLE_TELEMETRY"_s, u"1"_s},
                                  {u"DISABLE_ERROR_REPORTING"_s, u"1"_s},
                                  {u"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"_s, u"1"_s}};
    ASSERT_TRUE(runWithin(sandbox().spawnSandboxedWorker(std::move(spawn)), std::chrono::seconds(200)))
        << statusLine().toStdString();
    std::optional<Worker> listed;
    ASSERT_TRUE(waitUntil([&] { return (listed = listedWorker(name)).has_value(); }, 60000))
        << "the box said: " << boxLogs(name).toStdString();
    const WorkerID worker = listed->id;
    ASSERT_TRUE(waitForFinish(worker, name));
    // The box reached the model server by the proxy's name for it, never by this loopback.
    const QList<quillmar::testing::RecordedRequest> greeted = server.requests("/v1/messages");
    ASSERT_FALSE(greeted.isEmpty());
    EXPECT_EQ(greeted.last().header("x-api-key"), std::optional<QByteArray>(kWrongKey.toByteArray()));
    const QString environment = podmanOutput({u"exec"_s, name, u"env"_s}).second;
    EXPECT_TRUE(environment.contains(u"ANTHROPIC_BASE_URL=http://models.quillmar.internal:"_s))
        << environment.toStdString();

    // The step, in a case the worker works in, fails on the key the box started with.
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID session = WorkSessionID::random();
    manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, {worker},
                             SystemClock::shared().now());
    Worker filed = *listedWorker(name);
    filed.setSessionID(session);
    FleetService::RegistryChange file = [filed](registry::WorkerRegistry& registry) {
        registry.upsertWorker(filed);
        return true;
    };
    ASSERT_TRUE(runWithin(hub->fleet().updateRegistry(true, std::move(file)), std::chrono::seconds(30)));
    const WorkTaskID task = WorkTaskID::random();
    ASSERT_TRUE(manager->createTask(task, session, std::nullopt, u"Tidy the release notes"_s, std::nullopt, {},
                                    JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                    std::nullopt, SystemClock::shared().now()));
    ASSERT_TRUE(waitUntil([&] { return statusOf(worker) == WorkerStatus::idle; }, 30000))
        << rawValue(statusOf(worker)).toStdString();
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(30));
    // Failed, and its refusal told: the line that leads to Agent keys can come after the failure.
    ASSERT_TRUE(waitUntil([&] {
        return statusOf(worker) == WorkerStatus::error && lastError(worker).contains(u"Agent keys"_s);
    }, 90000)) << rawValue(statusOf(worker)).toStdString() << "\n" << lastError(worker).toStdString() << "\n"
               << boxLogs(name).toStdString();

    // Saved as the card saves it, the key reaches the box by the step's Retry.
    RuntimeSettingsHub settings(*hub);
    ASSERT_TRUE(
        runWithin(settings.storeAgentKey(saved, *AgentCatalog::option(u"claude"_s)->credential()), std::chrono::seconds(30))
            .stored);
    EXPECT_TRUE(waitUntil([&] { return lastError(worker) == ModelCallTrouble::kKeySavedRetry; }, 30000))
        << lastError(worker).toStdString();
    const qsizetype seen = server.requests().size();
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return !server.messagesHolding("Tidy the release notes", seen).isEmpty(); }, 90000))
        << statusLine().toStdString() << "\n" << boxLogs(name).toStdString();
    for (const QByteArray& key : server.headerValues("x-api-key", seen))
        EXPECT_EQ(key, saved.toUtf8());
    // The same box under the same worker, and the key on no command line and in no log line.
    EXPECT_EQ(listedWorker(name)->id, worker);
    EXPECT_EQ(hub->directory().workers().size(), 1);
    EXPECT_EQ(podmanOutput({u"inspect"_s, u"--format"_s, u"{{.State.Running}}"_s, name}).second.trimmed(), u"true"_s);
    const QString commandLines = podmanOutput({u"exec"_s, name, u"sh"_s, u"-c"_s, u"cat /proc/[0-9]*/cmdline"_s}).second;
    EXPECT_FALSE(commandLines.contains(saved));
    EXPECT_FALSE(boxLogs(name).contains(saved));

    // A Retry with nothing saved since runs on the box's agent as it is.
    ASSERT_TRUE(waitUntil([&] { return statusOf(worker) == WorkerStatus::error; }, 90000));
    RuntimeLogCapture log;
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(60));
    EXPECT_TRUE(log.lines.filter(u"its agent starts again"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
    runWithin(hub->launch().ports().vault.shared()->setBYOKSecret(QString(), u"ANTHROPIC_API_KEY"_s),
              std::chrono::seconds(30));
}

// --- The real claude in a box on a runtime host reached over SSH.

// The worker images on a host, built through the ssh and scp programs the test's host gives
// once it runs (the runtime is made before the host starts).
class LaterSshProvisioning final : public IRemoteImageProvisioning {
public:
    QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host, RemoteImageBuildRequest request) override
    {
        const std::shared_ptr<RemoteImageProvisioning> held = inner;
        co_return co_await held->readiness(std::move(host), std::move(request));
    }
    QCoro::Task<RemoteImageEnsureOutcome> ensure(RemoteHost host, RemoteImageBuildRequest request, QString contextRoot,
                                                 PhaseReport phase) override
    {
        const std::shared_ptr<RemoteImageProvisioning> held = inner;
        co_return co_await held->ensure(std::move(host), std::move(request), std::move(contextRoot), std::move(phase));
    }

    std::shared_ptr<RemoteImageProvisioning> inner = std::make_shared<RemoteImageProvisioning>();
};

// The key test's runtime with a loopback SSH host whose docker is the real CLI over a Podman
// service of the test's own store, so the box the runtime starts there is built over the real
// claude's base and reaches this computer through its reverse tunnel. The image's `claude`
// gives up on a refused key at once (a box on a host is handed no variables of the caller's).
class HostClaudeKeyTest : public SandboxClaudeKeyTest {
protected:
    HostClaudeKeyTest()
    {
        adjustEnvironment = [this, inner = adjustEnvironment](Environment& environment) {
            if (inner)
                inner(environment);
            environment.remoteImages = provisioning;
            // The remote spawns' own pending names, so a registration through the tunnel is
            // placed on the host.
            environment.remoteBoots = nullptr;
        };
    }

    [[nodiscard]] QByteArray claudeLauncher() const override
    {
        return "export CLAUDE_CODE_MAX_RETRIES=0 DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 "
               "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n";
    }

    void SetUp() override
    {
        SandboxClaudeKeyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString docker = QStandardPaths::findExecutable(u"docker"_s);
        if (docker.isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(hostFolder.isValid());
        ASSERT_TRUE(QDir(hostFolder.path()).mkpath(u"home"_s));
        ASSERT_TRUE(QDir(hostFolder.path()).mkpath(u"control"_s));
        const QString socket = hostFolder.filePath(u"podman.sock"_s);
        service.start(m_podman, {u"system"_s, u"service"_s, u"--time=0"_s, u"unix://"_s + socket});
        ASSERT_TRUE(service.waitForStarted(60000));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 30000))
            << "the Podman service did not open its socket";
        quillmar::tests::LoopbackSshd::Options options;
        options.dockerHost = u"unix://"_s + socket;
        options.pathPrefix = QFileInfo(docker).absolutePath();
        options.startInHome = true;
        sshd = std::make_unique<quillmar::tests::LoopbackSshd>(hostFolder.filePath(u"home"_s), options);
        if (!sshd->started())
            GTEST_SKIP() << sshd->problem().toStdString();
        provisioning->inner =
            std::make_shared<RemoteImageProvisioning>(process::CommandRunner::live(), sshd->ssh(), sshd->scp());
        RemoteCloudService::Deps& remote = hub->remoteCloud().ports();
        remote.sshPath = sshd->ssh();
        remote.scpPath = sshd->scp();
        remote.controlDirectory = hostFolder.filePath(u"control"_s);
    }

    void TearDown() override
    {
        hub.reset();
        if (sshd && sshd->started() && !box.isEmpty()) {
            remote::VPSRuntimeProvider provider{
                RemoteHost{u"127.0.0.1"_s, sshd->port(), sshd->user(), sshd->identityFile()},
                process::CommandRunner::live()};
            provider.sshPath = sshd->ssh();
            provider.controlDirectory = hostFolder.filePath(u"control"_s);
            try {
                QCoro::Task<> closing = provider.closeTunnels(box);
                (void)runWithin(std::move(closing), std::chrono::seconds(30));
            } catch (...) {
            }
        }
        sshd.reset();
        if (!box.isEmpty())
            podmanSettled({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, box});
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            if (!service.waitForFinished(10000)) {
                service.kill();
                service.waitForFinished(5000);
            }
        }
        SandboxClaudeKeyTest::TearDown();
    }

    [[nodiscard]] QString boxID() const
    {
        const auto [code, id] = podmanOutput({u"inspect"_s, u"--format"_s, u"{{.Id}}"_s, box});
        return code == 0 ? id.trimmed() : QString();
    }

    std::shared_ptr<LaterSshProvisioning> provisioning = std::make_shared<LaterSshProvisioning>();
    QTemporaryDir hostFolder{u"/tmp/qmhk-XXXXXX"_s};
    QProcess service;
    std::unique_ptr<quillmar::tests::LoopbackSshd> sshd;
    // The worker's box on the host.
    QString box;
};

TEST_F(HostClaudeKeyTest, aHostBoxsRetriedStepGetsTheKeySavedAfterTheModelServerRefusedItsOwn)
{
    const QString saved = u"sk-ant-api03-saved-after-the-host-box-was-refused"_s;
    quillmar::testing::ModelRule refused;
    refused.userTextHolds = u"Tidy the release notes"_s;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        401, QJsonObject{{u"type"_s, u"error"_s},
                         {u"error"_s, QJsonObject{{u"type"_s, u"authentication_error"_s},
                                                  {u"message"_s, u"invalid x-api-key"_s}}}});
    server.addRule(refused);
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello from the host."_s));

    // A box of the real claude on the host, greeted first, so the step's run finds it between
    // turns; the pinned package is mounted from this machine, which is the host's too.
    box = m_run + u"-hostkeyed"_s;
    RemoteWorkerStart start;
    start.server = RemoteServerConfig{u"127.0.0.1"_s, sshd->port(), sshd->user(),
                                      QString::fromUtf8(readShowcaseFile(sshd->identityFile()))};
    start.recipe = claudeRecipe();
    start.name = box;
    start.prompt = u"Say hello"_s;
    start.mounts = {MountSpec{claudePackage(), kClaudeInBox, true}};
    ASSERT_TRUE(runWithin(hub->remoteCloud().spawnOnServer(std::move(start)), std::chrono::seconds(300)))
        << statusLine().toStdString();
    std::optional<Worker> listed;
    ASSERT_TRUE(waitUntil([&] { return (listed = listedWorker(box)).has_value(); }, 60000))
        << "the box said: " << boxLogs(box).toStdString();
    EXPECT_EQ(listed->backend(), u"remote:cloud"_s);
    const WorkerID worker = listed->id;
    ASSERT_TRUE(waitForFinish(worker, box));
    const QList<quillmar::testing::RecordedRequest> greeted = server.requests("/v1/messages");
    ASSERT_FALSE(greeted.isEmpty());
    EXPECT_EQ(greeted.last().header("x-api-key"), std::optional<QByteArray>(kWrongKey.toByteArray()));
    const QString firstBox = boxID();
    ASSERT_FALSE(firstBox.isEmpty());

    // The step, in a case the worker works in, fails on the key the box started with.
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID session = WorkSessionID::random();
    manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, {worker},
                             SystemClock::shared().now());
    Worker filed = *listedWorker(box);
    filed.setSessionID(session);
    FleetService::RegistryChange file = [filed](registry::WorkerRegistry& registry) {
        registry.upsertWorker(filed);
        return true;
    };
    ASSERT_TRUE(runWithin(hub->fleet().updateRegistry(true, std::move(file)), std::chrono::seconds(30)));
    const WorkTaskID task = WorkTaskID::random();
    ASSERT_TRUE(manager->createTask(task, session, std::nullopt, u"Tidy the release notes"_s, std::nullopt, {},
                                    JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                    std::nullopt, SystemClock::shared().now()));
    ASSERT_TRUE(waitUntil([&] { return statusOf(worker) == WorkerStatus::idle; }, 30000))
        << rawValue(statusOf(worker)).toStdString();
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(30));
    ASSERT_TRUE(waitUntil([&] {
        return statusOf(worker) == WorkerStatus::error && lastError(worker).contains(u"Agent keys"_s);
    }, 90000)) << rawValue(statusOf(worker)).toStdString() << "\n" << lastError(worker).toStdString() << "\n"
               << boxLogs(box).toStdString();

    // Saved as the card saves it: the worker's line says to retry, and the step's Retry hands
    // the key to the same box on the host through its tunnel.
    RuntimeSettingsHub settings(*hub);
    ASSERT_TRUE(
        runWithin(settings.storeAgentKey(saved, *AgentCatalog::option(u"claude"_s)->credential()), std::chrono::seconds(30))
            .stored);
    EXPECT_TRUE(waitUntil([&] { return lastError(worker) == ModelCallTrouble::kKeySavedRetry; }, 30000))
        << lastError(worker).toStdString();
    const qsizetype seen = server.requests().size();
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return !server.messagesHolding("Tidy the release notes", seen).isEmpty(); }, 90000))
        << statusLine().toStdString() << "\n" << boxLogs(box).toStdString();
    for (const QByteArray& key : server.headerValues("x-api-key", seen))
        EXPECT_EQ(key, saved.toUtf8());
    EXPECT_EQ(listedWorker(box)->id, worker);
    EXPECT_EQ(hub->directory().workers().size(), 1);
    EXPECT_EQ(boxID(), firstBox);
    EXPECT_FALSE(boxLogs(box).contains(saved));

    // A Retry with nothing saved since runs on the box's agent as it is.
    ASSERT_TRUE(waitUntil([&] { return statusOf(worker) == WorkerStatus::error; }, 90000));
    RuntimeLogCapture log;
    const qsizetype asked = server.requests().size();
    runWithin(hub->capabilityHost()->runTask(task, session, SystemClock::shared().now()), std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return !server.messagesHolding("Tidy the release notes", asked).isEmpty(); }, 90000));
    EXPECT_TRUE(log.lines.filter(u"its agent starts again"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
    runWithin(hub->launch().ports().vault.shared()->setBYOKSecret(QString(), u"ANTHROPIC_API_KEY"_s),
              std::chrono::seconds(30));
}

} // namespace
} // namespace quillmar::runtime::tests
