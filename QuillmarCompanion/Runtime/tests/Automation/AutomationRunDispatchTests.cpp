/*
 * Drives AutomationRunDispatch down its routes (boxed, existing worker, native and cloud) with the
 * outside world replaced by recorders, then checks the sentence or worker a run ends with and what
 * it left on disk. The fixture composes a runtime around a recording sandbox and text recogniser,
 * builds a dispatch over it and binds the dispatch's ports; a test fills in an Automation, starts
 * it through outcome() and reads the recorders. Tables of cases share one fixture, so each loop
 * resets the recorders and folders before its next case. Later tests build dispatches of their own
 * to put another pack gate in the way or to outlive the dispatch. The last ones need no runtime:
 * they check the result block parser and the facts about the host that decide whether a box can
 * start.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingHostOCR.h"
#include "support/RecordingSandboxSpawn.h"

#include "QuillmarCore/Documents/tests/TextPdfBytes.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using automationkit::SelectedRuntime;
using quillmar::tests::runWithin;

// Makes the parent folders first, since QFile creates none. The ASSERT leaves just this helper
// when the file can't be opened; the calling test goes on with a recorded failure. An existing
// file is truncated, so writing the same path twice keeps the later bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The marker text keeps a missing file apart from an empty one, so a comparison with the expected
// bytes fails visibly when nothing was written.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Hidden is needed for names such as .mcp.json, and System makes QDir list links whose target is
// gone, so a dangling link in a staging folder would show up. Folders are left out, a missing
// folder gives an empty list, and the order is by name, not by the order of staging.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The sentence a dispatch failed with, or "ok <worker id prefix>".
template <typename Start>
QString outcome(Start&& start)
{
    // start() is called inside the try block, so a sentence thrown while the task is made is
    // caught as well as one thrown while it is awaited. Other exception types pass through and
    // fail the test.
    try {
        const WorkerID worker = runWithin(start(), std::chrono::seconds(10));
        // Eight characters of the ID are enough to tell workers apart, and callers build their
        // expected text with the same left(8).
        return u"ok " + worker.description().left(8);
    } catch (const AutomationEngineError& error) {
        return error.message();
    }
}

// A native launch side that writes nothing but a marker file and records each start.
// A pack gate that lets every run through.
class PassingGate final : public IAutomationPackGate {
public:
    QCoro::Task<void> requireHealthyPack(Automation) override { co_return; }
};

// Tests steer it through base, failing and onStart and read starts afterwards. The dispatch shares
// it through a shared_ptr, so changes made between runs take effect on the next one.
class RecordingNativeStarts final : public INativeAutomationStarts {
public:
    QString nativeWorkspaceBase() const override { return base; }
    // A runtime name other than aider and codex falls through to Claude Code. Aider is there for
    // the case of a provider that has no native start.
    AgentProvider providerFor(const QString& runtime, const std::optional<QString>&) const override
    {
        if (runtime == u"aider")
            return AgentProvider::aider;
        if (runtime == u"codex")
            return AgentProvider::codexCLI;
        return AgentProvider::claudeCode;
    }
    QList<Skill> skillsForStaging(const QList<Skill>& skills, const QString&) override { return skills; }
    // The marker shows that a run got as far as writing its agent files, even when no start
    // follows. writeFile() makes the folder too if it isn't there yet.
    QCoro::Task<QList<MCPServerLaunch>> writeAgentFiles(QString, QList<MCPServer>, QList<Skill>, QString,
                                                       QString folder) override
    {
        writeFile(folder + u"/.mcp.json", "{}");
        co_return QList<MCPServerLaunch>{};
    }
    QCoro::Task<std::optional<WorkerID>> start(NativeAutomationStart start) override
    {
        // Recorded before failing is looked at, so a launch that fails still counts as an attempt
        // in starts.
        starts.append(start);
        std::optional<WorkerID> id;
        if (!failing) {
            id = WorkerID::random();
            // Runs before the ID is handed back, which gives a test the moment to attach an
            // adapter for the new worker before the dispatch can prompt it.
            if (onStart)
                onStart(*id);
        }
        // An empty optional is how a failed launch is reported; the dispatch turns it into "native
        // worker spawn failed (see status)".
        co_return id;
    }
    QString base;
    bool failing = false;
    std::function<void(const WorkerID&)> onStart;
    QList<NativeAutomationStart> starts;
};

// An attached worker that records its prompts, or refuses them.
class PromptedAdapter final : public StubAgent {
public:
    // A refusal throws before the prompt is recorded, so prompts holds accepted ones alone. As
    // this is a coroutine, the exception reaches the caller when the task is awaited.
    QCoro::Task<> send(QString prompt) override
    {
        if (refuses)
            throw std::runtime_error("the agent is busy");
        prompts.append(prompt);
        co_return;
    }
    bool refuses = false;
    QStringList prompts;
};

Skill resultSkill()
{
    Skill skill;
    skill.id = QStringLiteral("quillmar-result");
    skill.name = skill.id;
    return skill;
}

// HubFixture supplies folder, clock, defaults, runtime and the service accessors; this class adds
// the recorders and the dispatch under test. Base classes and default member initialisers are done
// before the constructor's body runs, so the paths and recorders below already exist when the body
// uses them.
class AutomationRunDispatchTest : public ::testing::Test, public HubFixture {
protected:
    AutomationRunDispatchTest() : AutomationRunDispatchTest(TextRecognition::recorded) {}

    // The host's text recognition of the composition itself, or the recording one.
    enum class TextRecognition { host, recorded };
    explicit AutomationRunDispatchTest(TextRecognition recognition)
    {
        Environment environment = hubEnvironment();
        // The doubles have to be in the environment before composeRuntime() takes it over by move;
        // setting them afterwards would change nothing in the runtime.
        environment.sandboxSpawn = sandbox;
        if (recognition == TextRecognition::recorded)
            environment.hostOCR = ocr;
        runtime = composeRuntime(std::move(environment));
        openStores();
        // Each boxed worker it starts registers at once.
        sandbox->whenStarted = [this](const SandboxedSpawn& spawn) {
            // The registration is answered under the name the box was started with, which is also
            // the name the run waits under. A test that replaces this callback has to answer the
            // registration itself, or its run gets no worker from here.
            runtime->automation().answerAutomationRegistration(spawn.name, registeredWorker);
        };
        native->base = folder.filePath(QStringLiteral("native"));
        // The spool is made up front, while the staging folder is not: a test further down relies
        // on staging being absent until a run creates it.
        QDir().mkpath(spool);
        dispatch = std::make_unique<AutomationRunDispatch>(AutomationRunDispatch::Deps{
            .basics = ServiceBasics{clock, *defaults},
            .service = &runtime->automation(),
            .cloud = [this](Automation, AutomationEvent, QString runID, std::optional<QString>,
                            std::optional<QString> serverID) -> QCoro::Task<WorkerID> {
                // "absent" marks a call without a server ID, so that a missing ID can't be
                // mistaken for an empty one.
                cloudCalls.append(runID + u" server " + serverID.value_or(QStringLiteral("absent")));
                co_return cloudWorker;
            },
            .spoolFolder = [this] { return spool; },
            .stagingRoot = staging,
        });
        // The ports are bound after construction and before the first run. Tests that build
        // another dispatch repeat these bindings with a gate of their own.
        dispatch->ports().fleet.bind(fleet());
        dispatch->ports().stores.bind(stores());
        dispatch->ports().status.bind(status());
        dispatch->ports().native.bind(native);
        dispatch->ports().packGate.bind(packGate);
    }

    // The IDs set here come back in assertions: auto-1 and sol-1 are expected in the metadata of a
    // native start, and "Invoice intake" gives both the folder invoice-intake and the box name
    // prefix. Callers get a copy and are free to change it.
    Automation automation(QString jobName = QStringLiteral("Invoice intake"))
    {
        Automation made;
        made.id = QStringLiteral("auto-1");
        made.action.jobName = std::move(jobName);
        made.action.solutionID = QStringLiteral("sol-1");
        made.action.recipe.id = QStringLiteral("recipe-1");
        made.action.recipe.runtime = QStringLiteral("claude-code");
        return made;
    }

    // A spooled copy named `name`, with the attachment that names it.
    EventAttachment spooled(const QString& name, const QByteArray& bytes = "pdf bytes")
    {
        // The prefix makes the file's name differ from the attachment's, so a staged report.pdf
        // shows that the name came from the attachment and not from ABCD1234-report.pdf on disk.
        // Calling this twice with one name writes the same file twice.
        const QString path = spool + u"/ABCD1234-" + name;
        writeFile(path, bytes);
        return EventAttachment{name, path, bytes.size(), std::nullopt};
    }

    // Takes the boxed worker's name, for example invoice-intake-3f2a9, not a worker ID.
    QString stagingOf(const QString& worker) const { return staging + u'/' + worker; }

    std::optional<QString> statusLine() const { return status().statusMessage(); }

    // A listed worker with `adapter` attached.
    WorkerID attachedWorker(std::shared_ptr<IAgentAdapter> adapter)
    {
        // The worker is both listed in the directory and given an adapter. setWorkers() is handed
        // a whole list, so the new worker is appended to a copy of the present one to keep those
        // already there.
        const Worker worker = makeWorker(QStringLiteral("helper"));
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker.id, AttachedRuntime{.adapter = std::move(adapter)});
        });
        return worker.id;
    }

    // Both folders sit side by side under support/Quillmar/Automation. The depth matters to the
    // test that climbs out of the spool with "..": four steps up from here is the fixture's
    // folder.
    QString spool = folder.filePath(QStringLiteral("support/Quillmar/Automation/spool"));
    QString staging = folder.filePath(QStringLiteral("support/Quillmar/Automation/staging"));
    std::shared_ptr<RecordingSandboxSpawn> sandbox = std::make_shared<RecordingSandboxSpawn>();
    // The ID with which the sandbox's callback answers, and so the one a successful boxed run
    // returns.
    WorkerID registeredWorker = WorkerID::random();
    std::shared_ptr<RecordingHostOCR> ocr = std::make_shared<RecordingHostOCR>();
    std::shared_ptr<RecordingNativeStarts> native = std::make_shared<RecordingNativeStarts>();
    std::shared_ptr<PassingGate> packGate = std::make_shared<PassingGate>();
    std::unique_ptr<AutomationRunDispatch> dispatch;
    QStringList cloudCalls;
    WorkerID cloudWorker = WorkerID::random();
};

TEST_F(AutomationRunDispatchTest, BoxedWorkerNamesKeyTheLaunchAndTheStagingFolder)
{
    struct Case {
        QString jobName;
        QString runID;
        QString name;
    };
    // The name is a slug of the job name, a hyphen and up to five characters of the run ID,
    // lower-cased with its hyphens dropped. A-B-C-D-E-F gives abcde, so hyphens go before the cut,
    // and AB1 is shorter than five and stays whole. A job name with nothing usable becomes "job".
    // Since the result names a folder under staging, neither the dots nor the slashes of ../../etc
    // may survive in it.
    const QList<Case> cases{
        {QStringLiteral("Invoice intake"), QStringLiteral("3F2A9C1B-77D0-4C1E-9A1B-000000000001"),
         QStringLiteral("invoice-intake-3f2a9")},
        {QStringLiteral("!!!"), QStringLiteral("AB1"), QStringLiteral("job-ab1")},
        {QStringLiteral("../../etc"), QStringLiteral("A-B-C-D-E-F"), QStringLiteral("etc-abcde")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutomationRunDispatch::boxedWorkerName(c.jobName, c.runID), c.name) << c.jobName.toStdString();
}

TEST_F(AutomationRunDispatchTest, BoxedRunsStageTheirFilesAndPlanAndWaitForTheirWorker)
{
    // The first five characters of this ID, in lower case, end the name on the next line. The
    // cases share both, which is why the loop clears the staging folder each time.
    const QString runID = QStringLiteral("3F2A9C1B-77D0-4C1E-9A1B-000000000001");
    const QString name = QStringLiteral("invoice-intake-3f2a9");
    SessionPlan plan;
    plan.name = QStringLiteral("Two steps");

    struct Case {
        QString label;
        QList<EventAttachment> attachments;
        bool withPlan = false;
        // Without a prompt the job name stands in, but just when there are files to point at: the
        // first case launches with "Invoice intake" and the file list, while the Flow without
        // files launches with no prompt at all.
        std::optional<QString> prompt;
        // What the box is started with and what lies in the staging folder.
        std::optional<QString> launchedPrompt;
        // Files and plan share one folder, so a box gets one mount at most, and none when nothing
        // could be staged.
        QStringList mounts;
        // Listed by name, as filesIn() sorts them: _plan.json comes before notes.txt because an
        // underscore sorts before small letters.
        QStringList staged;
        std::optional<QString> statusLine;
        // One inner list for each request to the recogniser. The PDF is asked for; notes.txt and
        // the plan are not.
        QList<QStringList> recognised;
    };
    // Lies inside the spool but is never written, so the copy fails because the file is absent and
    // not because of where it points.
    const EventAttachment missing{QStringLiteral("gone.csv"), spool + u"/ABCD1234-gone.csv", 3, std::nullopt};
    // The spooled() calls run while this table is built, so the files are in place before the
    // first case. The loop empties the staging folder and leaves the spool alone.
    const QList<Case> cases{
        {QStringLiteral("one of two files is missing"),
         {spooled(QStringLiteral("report.pdf")), missing},
         false,
         std::nullopt,
         QStringLiteral("Invoice intake\n\nThe triggering file(s) are in /app/inbox/: report.pdf"),
         {stagingOf(name) + u":/app/inbox"},
         {QStringLiteral("report.pdf")},
         QStringLiteral("Automation attachment could not be staged: gone.csv"),
         {{QStringLiteral("report.pdf")}}},
        {QStringLiteral("no file can be copied"),
         {missing},
         false,
         QStringLiteral("Read it"),
         QStringLiteral("Read it"),
         {},
         {},
         QStringLiteral("Automation attachment could not be staged: gone.csv"),
         {}},
        {QStringLiteral("a Flow without files is mounted for its plan"),
         {},
         true,
         std::nullopt,
         std::nullopt,
         {stagingOf(name) + u":/app/inbox"},
         {QStringLiteral("_plan.json")},
         std::nullopt,
         {}},
        {QStringLiteral("a Flow with files has one mount"),
         {spooled(QStringLiteral("notes.txt"))},
         true,
         QStringLiteral("Go"),
         QStringLiteral("Go\n\nThe triggering file(s) are in /app/inbox/: notes.txt"),
         {stagingOf(name) + u":/app/inbox"},
         {QStringLiteral("_plan.json"), QStringLiteral("notes.txt")},
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Leftovers of the previous case would appear in the staged list, since the box name is
        // the same each time.
        QDir(staging).removeRecursively();
        status().setStatusMessage(std::nullopt);
        sandbox->spawns.clear();
        ocr->asked.clear();
        // The local variable hides the fixture's method of the same name from its own declaration
        // on, hence this->.
        Automation automation = this->automation();
        if (c.withPlan)
            automation.action.plan = plan;
        AutomationEvent event;
        event.attachments = c.attachments;

        // A file that can't be staged doesn't fail the run: the worker still starts, and the loss
        // is told in the status line.
        EXPECT_EQ(outcome([&] {
                      return dispatch->spawnAutomationJob(automation, event, runID, c.prompt,
                                                          SelectedRuntime::dockerContainer());
                  }),
                  u"ok " + registeredWorker.description().left(8));
        // The reference taken next is valid only for a non-empty list, so the test must stop here
        // if no box was started.
        ASSERT_EQ(sandbox->spawns.size(), 1);
        const SandboxedSpawn& spawn = sandbox->spawns.first();
        EXPECT_EQ(spawn.name, name);
        EXPECT_EQ(spawn.engine, sandbox::ContainerEngine::docker);
        EXPECT_EQ(spawn.prompt, c.launchedPrompt);
        EXPECT_EQ(spawn.extraMounts, c.mounts);
        EXPECT_EQ(filesIn(stagingOf(name)), c.staged);
        EXPECT_EQ(statusLine(), c.statusLine);
        EXPECT_EQ(ocr->asked, c.recognised);
        // The run waits under the worker's name for its registration to take it, with the
        // digest of the plan as written here, which the worker's plan must match.
        StringMap marks{{QStringLiteral("automationID"), QStringLiteral("auto-1")}, {QStringLiteral("runID"), runID}};
        if (c.withPlan) {
            // The file has to hold exactly the bytes the digest below is taken over. Any other
            // encoding of the same plan, even one with different spacing, would give another
            // SHA-256.
            EXPECT_EQ(readFile(stagingOf(name) + u"/_plan.json"), encodeJson(plan));
            marks.insert(QStringLiteral("planDigest"),
                         QString::fromLatin1(QCryptographicHash::hash(encodeJson(plan), QCryptographicHash::Sha256).toHex()));
        }
        // The whole map is compared, so a run without a plan must carry no planDigest entry.
        EXPECT_EQ(runtime->automation().takeAutomationRunMetadata(name), marks);
    }

    // The local engine, a start that fails.
    sandbox->starts = false;
    // Cleared so that the count below belongs to the failing start alone.
    sandbox->spawns.clear();
    EXPECT_EQ(outcome([&] {
                  return dispatch->spawnAutomationJob(automation(), AutomationEvent{}, runID, QStringLiteral("x"),
                                                      SelectedRuntime::container());
              }),
              u"worker spawn failed (see status)");
    ASSERT_EQ(sandbox->spawns.size(), 1);
    // container() selects the Apple container engine here, where dockerContainer() selected Docker
    // in the cases above.
    EXPECT_EQ(sandbox->spawns.first().engine, sandbox::ContainerEngine::appleContainer);
    // A start that failed must not leave its run waiting under this name, or a later registration
    // with the same name could pick up the wrong run.
    EXPECT_FALSE(runtime->automation().pendingAutomationByName().contains(name));
}

// Over the composition's own text recognition: Tesseract on the host reads a boxed run's PDF.
class AutomationHostTextRecognitionTest : public AutomationRunDispatchTest {
protected:
    // With host chosen, the base constructor leaves hostOCR as hubEnvironment() set it and the
    // recorder isn't installed.
    AutomationHostTextRecognitionTest() : AutomationRunDispatchTest(TextRecognition::host) {}
};

TEST_F(AutomationHostTextRecognitionTest, ABoxedRunsPdfIsReadOnTheHostBeforeItsBoxStarts)
{
    // A page whose text layer is too short to trust is recognised from its picture, and the
    // sidecar lies beside the PDF in the box's inbox before the box is started.
    const QByteArray pdf =
        quillmar::tests::textPdf({{.text = "HARBOUR LEDGER", .fontSize = 40, .points = {595, 300}}});
    AutomationEvent event;
    event.attachments = {spooled(QStringLiteral("scan.pdf"), pdf)};
    const QString name = QStringLiteral("invoice-intake-3f2a9");
    // Filled inside the start callback, so it holds what lay in the folder at that moment. Listing
    // the folder after the run couldn't show that the sidecar was there before the box.
    QStringList stagedAtStart;
    // Replaces the fixture's callback, so it also takes over answering the registration that the
    // run is waiting for.
    sandbox->whenStarted = [&](const SandboxedSpawn& spawn) {
        stagedAtStart = filesIn(stagingOf(spawn.name));
        runtime->automation().answerAutomationRegistration(spawn.name, registeredWorker);
    };
    // Awaited directly instead of through outcome(), whose limit of ten seconds is short for real
    // recognition.
    const WorkerID started = runWithin(
        dispatch->spawnAutomationJob(automation(), event, QStringLiteral("3F2A9C1B-77D0-4C1E-9A1B-000000000001"),
                                     std::nullopt, SelectedRuntime::dockerContainer()),
        std::chrono::seconds(120));
    EXPECT_EQ(started, registeredWorker);
    // In name order: "scan.ocr.json" sorts before "scan.pdf" because o comes before p.
    EXPECT_EQ(stagedAtStart, (QStringList{QStringLiteral("scan.ocr.json"), QStringLiteral("scan.pdf")}));
    QFile sidecar(stagingOf(name) + u"/scan.ocr.json");
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject read = QJsonDocument::fromJson(sidecar.readAll()).object();
    EXPECT_EQ(read[u"source"_s].toString(), u"scan.pdf"_s);
    EXPECT_EQ(read[u"engine"_s].toString(), u"tesseract"_s);
    QStringList words;
    // Follows pages, first page, items, text. Indexing a QJsonValue of the wrong shape yields an
    // undefined value and then an empty array, so an unexpected sidecar leaves words empty and
    // fails the last check instead of crashing. The items are joined with spaces because the two
    // words may arrive as separate items.
    for (const QJsonValue& item : read[u"pages"_s][0][u"items"_s].toArray())
        words.append(item[u"text"_s].toString());
    EXPECT_TRUE(words.join(u' ').contains(u"HARBOUR LEDGER"_s)) << words.join(u' ').toStdString();
}

TEST_F(AutomationRunDispatchTest, OnlyFilesOfTheSpoolReachTheStagingFolderUnderASafeName)
{
    // Again five characters of the run ID end the box name: 11111111-2222 gives 11111.
    const QString runID = QStringLiteral("11111111-2222");
    const QString name = QStringLiteral("invoice-intake-11111");
    // A file of the user's outside the spool, one a name could climb to from the staging
    // folder, and a link in the spool that points out of it.
    const QString secret = folder.filePath(QStringLiteral("home/.ssh/id_ed25519"));
    writeFile(secret, "private key");
    const QString climbed = folder.filePath(QStringLiteral("support/Quillmar/victim"));
    writeFile(climbed, "keep me");
    // QFile::link() fails when the link's folder is missing; the fixture's constructor has made
    // the spool. The link itself lies inside the spool, so a check of the path's text alone would
    // let it pass.
    ASSERT_TRUE(QFile::link(secret, spool + u"/ABCD1234-link.txt"));

    AutomationEvent event;
    // Two of the seven get through. The third starts with the spool's path yet resolves to the
    // key: four steps up pass Automation, Quillmar and support and reach the fixture's folder, and
    // home/.ssh follows. The fourth is a real spool file whose name, "..", can't name a file. The
    // fifth has good bytes and a climbing name, of which the last part is kept. The last one
    // carries a transfer address in place of a file path.
    event.attachments = {
        EventAttachment{QStringLiteral("id_ed25519"), secret, 11, std::nullopt},
        EventAttachment{QStringLiteral("link.txt"), spool + u"/ABCD1234-link.txt", 11, std::nullopt},
        EventAttachment{QStringLiteral("escape"), spool + u"/../../../../home/.ssh/id_ed25519", 11, std::nullopt},
        spooled(QStringLiteral("..")),
        EventAttachment{QStringLiteral("../../victim"), spooled(QStringLiteral("victim"), "from the box's side").spoolPath,
                        19, std::nullopt},
        EventAttachment{QStringLiteral("good.csv"), spooled(QStringLiteral("good.csv"), "a,b").spoolPath, 3, std::nullopt},
        EventAttachment{QStringLiteral("capture"), QStringLiteral("capture-transfer://6B1F0C6E-0000-0000-0000-000000000000"), 1,
                        std::nullopt},
    };
    EXPECT_EQ(outcome([&] {
                  return dispatch->dispatchAutomationContainer(automation(), event, runID, QStringLiteral("Go"), true);
              }),
              u"ok " + registeredWorker.description().left(8));

    // "../../victim" is staged as "victim" inside the folder; nothing outside it was touched.
    EXPECT_EQ(filesIn(stagingOf(name)), (QStringList{QStringLiteral("good.csv"), QStringLiteral("victim")}));
    EXPECT_EQ(readFile(stagingOf(name) + u"/good.csv"), "a,b");
    EXPECT_EQ(readFile(stagingOf(name) + u"/victim"), "from the box's side");
    // The bytes of the outside files are read back because a copy that followed the climbing name
    // would have replaced them.
    EXPECT_EQ(readFile(climbed), "keep me");
    EXPECT_EQ(readFile(secret), "private key");
    // There is one status message, and the one left standing names the last attachment of the list
    // that couldn't be staged.
    EXPECT_EQ(statusLine(), u"Automation attachment could not be staged: capture");
    ASSERT_EQ(sandbox->spawns.size(), 1);
    // The prompt names files in the order of the attachments, victim first, while the folder
    // listing above is sorted by name.
    EXPECT_EQ(sandbox->spawns.first().prompt,
              u"Go\n\nThe triggering file(s) are in /app/inbox/: victim, good.csv");
    // Refused attachments must be missing from this list as well as from the folder, so that the
    // box isn't told of a file it can't find.
    EXPECT_EQ(sandbox->spawns.first().stagedInputs, (QStringList{QStringLiteral("victim"), QStringLiteral("good.csv")}));

    // A second run with the same good file stages it once, over what the first left.
    sandbox->spawns.clear();
    AutomationEvent again;
    // Both attachments point at one spool file. List elements are evaluated from left to right, so
    // that file holds "newer" by the time the run starts. The staging folder still has "a,b" from
    // the first run, which shows that the copy replaces an existing file.
    again.attachments = {spooled(QStringLiteral("good.csv"), "new"), spooled(QStringLiteral("good.csv"), "newer")};
    (void)outcome([&] { return dispatch->dispatchAutomationContainer(automation(), again, runID, std::nullopt, true); });
    EXPECT_EQ(readFile(stagingOf(name) + u"/good.csv"), "newer");
    ASSERT_EQ(sandbox->spawns.size(), 1);
    // Two attachments of one name end up as one entry.
    EXPECT_EQ(sandbox->spawns.first().stagedInputs, QStringList{QStringLiteral("good.csv")});
}

TEST_F(AutomationRunDispatchTest, ExistingWorkerSentencesAndItsExpectedTurn)
{
    const auto adapter = std::make_shared<PromptedAdapter>();
    const WorkerID worker = attachedWorker(adapter);
    // Reads the count afresh at each call. A prompt that was delivered leaves one expected turn; a
    // blank or refused one must leave none, or the session would wait for an answer that isn't
    // coming.
    const auto queued = [&] { return sessions->expectedTurnCount(worker); };

    struct Case {
        QString label;
        std::optional<QString> prompt;
        std::optional<QString> promptTemplate;
        QString jobName;
        bool refuses = false;
        QString result;
        QStringList prompts;
        qsizetype expectedTurns = 0;
    };
    // The task is the prompt, else the template, else the job name, and the choice falls on the
    // first one present, before trimming. "  Do it\n" is sent as "Do it". A template of three
    // spaces is present, so it is chosen, trims to nothing and ends in the "no task" sentence
    // although the job name "Job" would have been usable.
    const QList<Case> cases{
        {QStringLiteral("the prompt, trimmed"), QStringLiteral("  Do it\n"), QStringLiteral("t"), QStringLiteral("j"),
         false, u"ok " + worker.description().left(8), {QStringLiteral("Do it")}, 1},
        {QStringLiteral("the template before the job name"), std::nullopt, QStringLiteral("From the template"),
         QStringLiteral("j"), false, u"ok " + worker.description().left(8), {QStringLiteral("From the template")}, 1},
        {QStringLiteral("a template of spaces does not fall through"), std::nullopt, QStringLiteral("   "),
         QStringLiteral("Job"), false, QStringLiteral("no task to send to the existing worker"), {}, 0},
        {QStringLiteral("everything blank"), std::nullopt, std::nullopt, QStringLiteral(" \n"), false,
         QStringLiteral("no task to send to the existing worker"), {}, 0},
        {QStringLiteral("the adapter refuses"), QStringLiteral("Do it"), std::nullopt, QStringLiteral("j"), true,
         QStringLiteral("couldn't task the existing worker: the agent is busy"), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // The worker is shared by the cases, so turns queued by an earlier success are dropped
        // before the next count.
        while (queued() > 0)
            sessions->dropLastExpectedTurn(worker);
        adapter->prompts.clear();
        adapter->refuses = c.refuses;
        Automation automation = this->automation(c.jobName);
        automation.action.promptTemplate = c.promptTemplate;
        EXPECT_EQ(outcome([&] {
                      return dispatch->spawnAutomationJob(automation, AutomationEvent{}, QStringLiteral("run"), c.prompt,
                                                          SelectedRuntime::existingWorker(worker));
                  }),
                  c.result);
        EXPECT_EQ(adapter->prompts, c.prompts);
        EXPECT_EQ(queued(), c.expectedTurns);
    }

    // A random ID is neither listed in the directory nor has an adapter.
    EXPECT_EQ(outcome([&] {
                  return dispatch->spawnAutomationJob(automation(), AutomationEvent{}, QStringLiteral("run"),
                                                      QStringLiteral("x"),
                                                      SelectedRuntime::existingWorker(WorkerID::random()));
              }),
              u"the selected worker is no longer available");
}

TEST_F(AutomationRunDispatchTest, NativeRunsSentencesAndWhatTheyLeave)
{
    const auto adapter = std::make_shared<PromptedAdapter>();
    // The adapter is attached while the launch is still in progress, so it is already there when
    // the dispatch has a worker ID to send the first prompt to.
    native->onStart = [&](const WorkerID& id) {
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(id, AttachedRuntime{.adapter = adapter});
        });
    };
    const QString runID = QStringLiteral("RUN-1");

    struct Case {
        QString label;
        QString jobName;
        QString runtimeName;
        bool withPlan = false;
        bool failing = false;
        std::optional<QString> prompt;
        // The outcome's start ("ok" for a worker), the folder made and the first prompt.
        QString result;
        // Empty means the run was turned away before a folder was made. An empty workerName with a
        // folder set means that it got as far as the agent files but was never launched.
        std::optional<QString> folder;
        QString workerName;
        QStringList prompts;
    };
    // The order of the steps shows in what is left behind. The plan is refused first, with no
    // folder made. Aider is refused after the folder and its files exist but before a launch. The
    // failing launch is recorded in starts but gets no prompt. A blank job name takes the
    // runtime's name for worker and folder alike, and, unlike the task for an existing worker, a
    // missing prompt is not replaced by the job name.
    const QList<Case> cases{
        {QStringLiteral("a plain run"), QStringLiteral("Invoice intake"), QStringLiteral("claude-code"), false, false,
         QStringLiteral("Read the mail"), QStringLiteral("ok"), QStringLiteral("invoice-intake/RUN-1"),
         QStringLiteral("Invoice intake"), {QStringLiteral("Read the mail")}},
        {QStringLiteral("a Flow with a plan"), QStringLiteral("Flow"), QStringLiteral("claude-code"), true, false,
         QStringLiteral("x"),
         QStringLiteral("this Flow has more than one step, and steps only hand off to each other in a sandboxed box "
                        "today \u2014 set this automation to Automatic or the sandbox"),
         std::nullopt, QString(), {}},
        {QStringLiteral("a blank job name runs under the runtime's name, with no prompt"), QStringLiteral("  "),
         QStringLiteral("codex"), false, false, std::nullopt, QStringLiteral("ok"), QStringLiteral("codex/RUN-1"),
         QStringLiteral("codex"), {}},
        {QStringLiteral("a name with slashes keeps them, its folder does not"), QStringLiteral("../Mail/In"),
         QStringLiteral("claude-code"), false, false, QStringLiteral("Go"), QStringLiteral("ok"),
         QStringLiteral("mail-in/RUN-1"), QStringLiteral("../Mail/In"), {QStringLiteral("Go")}},
        {QStringLiteral("a provider without a native start"), QStringLiteral("Aider job"), QStringLiteral("aider"),
         false, false, QStringLiteral("Go"), QStringLiteral("aider can't be launched natively on this computer"),
         QStringLiteral("aider-job/RUN-1"), QString(), {}},
        {QStringLiteral("the launch fails"), QStringLiteral("Failing"), QStringLiteral("claude-code"), false, true,
         QStringLiteral("Go"), QStringLiteral("native worker spawn failed (see status)"), QStringLiteral("failing/RUN-1"),
         QStringLiteral("Failing"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Removed so that a folder found below was made by this case.
        QDir(native->base).removeRecursively();
        native->starts.clear();
        native->failing = c.failing;
        adapter->prompts.clear();
        Automation automation = this->automation(c.jobName);
        automation.action.recipe.runtime = c.runtimeName;
        automation.action.skills = {resultSkill()};
        if (c.withPlan)
            automation.action.plan = SessionPlan{};
        const QString result = outcome([&] {
            return dispatch->spawnAutomationJob(automation, AutomationEvent{}, runID, c.prompt, SelectedRuntime::mac());
        });
        // A started worker has a random ID, so "ok 1a2b3c4d" is cut down to "ok". A failure
        // sentence is compared whole.
        EXPECT_EQ(result.section(u' ', 0, 0) == u"ok" ? QStringLiteral("ok") : result, c.result);
        if (!c.folder) {
            EXPECT_FALSE(QFileInfo::exists(native->base));
            EXPECT_TRUE(native->starts.isEmpty());
            continue;
        }
        const QString folder = native->base + u'/' + *c.folder;
        // The marker from writeAgentFiles() has to be the folder's sole file.
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral(".mcp.json")});
        EXPECT_EQ(adapter->prompts, c.prompts);
        if (c.workerName.isEmpty()) {
            EXPECT_TRUE(native->starts.isEmpty());
            continue;
        }
        ASSERT_EQ(native->starts.size(), 1);
        const NativeAutomationStart& start = native->starts.first();
        EXPECT_EQ(start.name, c.workerName);
        EXPECT_EQ(start.role, u"Automation");
        EXPECT_EQ(start.folder, folder);
        // Compared as a whole map, so these three entries are all that a native start may carry
        // here.
        EXPECT_EQ(start.metadata, (StringMap{{QStringLiteral("automationID"), QStringLiteral("auto-1")},
                                             {QStringLiteral("runID"), runID},
                                             {QStringLiteral("solutionID"), QStringLiteral("sol-1")}}));
    }

    // A Flow set to Automatic or the sandbox came here because no box could start: the
    // sentence names what is missing; set to this computer, it says where to set it.
    native->starts.clear();
    // Set on the port after the dispatch was built. The loop below runs with this answer in place
    // for every preference.
    dispatch->ports().boxUnavailable = [] { return std::optional<QString>(QStringLiteral("no engine here")); };
    const QString noBox = QStringLiteral("this Flow has more than one step, and its steps hand off to each other "
                                         "only in a sandboxed box, which can't start on this computer now: no engine here");
    // The selected runtime is native in all three rounds and only the automation's own preference
    // differs. With mac() the missing engine isn't mentioned, because the user's setting and not
    // the engine is what keeps the Flow out of a box; the sentence is then the one of the second
    // case above.
    for (const auto& [preference, expected] : QList<std::pair<RuntimePreference, QString>>{
             {RuntimePreference::automatic(), noBox},
             {RuntimePreference::container(), noBox},
             {RuntimePreference::mac(), cases.at(1).result}}) {
        SCOPED_TRACE(preference.shortForm().toStdString());
        Automation flow = automation(QStringLiteral("Flow"));
        flow.action.plan = SessionPlan{};
        flow.runtime = preference;
        EXPECT_EQ(outcome([&] {
                      return dispatch->spawnAutomationJob(flow, AutomationEvent{}, runID, QStringLiteral("x"),
                                                          SelectedRuntime::mac());
                  }),
                  expected);
    }
    EXPECT_TRUE(native->starts.isEmpty());
    // Taken away again so that the run below starts from the fixture's usual ports.
    dispatch->ports().boxUnavailable = nullptr;

    // A first prompt the worker refuses: the run still has its worker, the turn is withdrawn.
    native->failing = false;
    // From here on send() throws, so the launch succeeds and just the first prompt fails.
    adapter->refuses = true;
    WorkerID started;
    native->onStart = [&](const WorkerID& id) {
        // outcome() gives back a prefix of the ID, and the turn count below needs the whole one,
        // so it is kept here. This callback replaces the one set at the top and must therefore
        // attach the adapter too.
        started = id;
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(id, AttachedRuntime{.adapter = adapter});
        });
    };
    const QString refused = outcome([&] {
        return dispatch->spawnAutomationJob(automation(), AutomationEvent{}, runID, QStringLiteral("Go"),
                                            SelectedRuntime::mac());
    });
    // Differs from the existing-worker route, where the same refusal fails the run with a
    // sentence.
    EXPECT_EQ(refused, u"ok " + started.description().left(8));
    EXPECT_EQ(sessions->expectedTurnCount(started), 0);
}

TEST_F(AutomationRunDispatchTest, TwoRunsOfOneJobAtOnceGetAFolderEach)
{
    const auto adapter = std::make_shared<PromptedAdapter>();
    // Both tasks exist before either is awaited, and a QCoro::Task begins to run when it is
    // created, so the second run starts without waiting for the first to be collected.
    QCoro::Task<WorkerID> first = dispatch->dispatchAutomationNative(automation(), QStringLiteral("RUN-A"), QStringLiteral("a"));
    QCoro::Task<WorkerID> second = dispatch->dispatchAutomationNative(automation(), QStringLiteral("RUN-B"), QStringLiteral("b"));
    const WorkerID a = runWithin(std::move(first));
    const WorkerID b = runWithin(std::move(second));
    EXPECT_NE(a, b);
    ASSERT_EQ(native->starts.size(), 2);
    // The run ID is the last part of the path. Without it both runs would share invoice-intake and
    // overwrite each other's agent files.
    EXPECT_EQ(native->starts[0].folder, native->base + u"/invoice-intake/RUN-A");
    EXPECT_EQ(native->starts[1].folder, native->base + u"/invoice-intake/RUN-B");
}

TEST_F(AutomationRunDispatchTest, TheCloudPathAndThePackGate)
{
    // The cloud callback's worker ID comes back unchanged as the run's result.
    EXPECT_EQ(outcome([&] {
                  return dispatch->spawnAutomationJob(automation(), AutomationEvent{}, QStringLiteral("run-1"),
                                                      std::nullopt, SelectedRuntime::cloud(std::nullopt));
              }),
              u"ok " + cloudWorker.description().left(8));
    (void)outcome([&] {
        // The result is dropped because this second call is made for its record in cloudCalls,
        // where the chosen server must appear.
        return dispatch->spawnAutomationJob(automation(), AutomationEvent{}, QStringLiteral("run-2"), std::nullopt,
                                            SelectedRuntime::cloud(QStringLiteral("host-a")));
    });
    EXPECT_EQ(cloudCalls, (QStringList{QStringLiteral("run-1 server absent"), QStringLiteral("run-2 server host-a")}));
}

// A pack gate that refuses: nothing is started.
class RefusingPackGate final : public IAutomationPackGate {
public:
    // The co_return after the throw is never reached, but it makes the function a coroutine. The
    // exception is therefore stored in the task and comes out where the gate is awaited, not from
    // the call itself.
    QCoro::Task<void> requireHealthyPack(Automation) override
    {
        throw AutomationEngineError::invalid(QStringLiteral("The Docs runtime pack is unhealthy"));
        co_return;
    }
};

TEST_F(AutomationRunDispatchTest, AnUnhealthyPackStopsTheStartBeforeAnythingIsMade)
{
    // Neither the cloud callback nor the spool folder is set, since the box and native runs tried
    // below carry no attachments and don't go to the cloud.
    AutomationRunDispatch refusing(AutomationRunDispatch::Deps{
        .basics = ServiceBasics{clock, *defaults},
        .service = &runtime->automation(),
        .stagingRoot = staging,
    });
    refusing.ports().fleet.bind(fleet());
    refusing.ports().stores.bind(stores());
    refusing.ports().status.bind(status());
    refusing.ports().native.bind(native);
    refusing.ports().packGate.bind(std::make_shared<RefusingPackGate>());
    // One boxed and one native selection, because each route would leave traces of its own: a
    // staging folder and a spawn, or a workspace folder and a start.
    for (const SelectedRuntime& selected : {SelectedRuntime::dockerContainer(), SelectedRuntime::mac()}) {
        EXPECT_EQ(outcome([&] {
                      return refusing.spawnAutomationJob(automation(), AutomationEvent{}, QStringLiteral("run"),
                                                         QStringLiteral("x"), selected);
                  }),
                  u"The Docs runtime pack is unhealthy");
    }
    EXPECT_TRUE(sandbox->spawns.isEmpty());
    EXPECT_TRUE(native->starts.isEmpty());
    // These two checks hold only as long as the fixture itself creates neither folder.
    EXPECT_FALSE(QFileInfo::exists(native->base));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(AutomationRunDispatchTest, TheSkillPackCentreRefusesOnlyARunWhosePackIsRememberedUnhealthy)
{
    // Health is remembered under the pack's image, so the record has to be written with this key
    // to be found for the automation's pack ID set below.
    const QString image = RuntimePackCatalog::docs().image;
    const QString healthFile = folder.filePath(QStringLiteral("support/Quillmar/PackHealth/health.json"));
    struct Case {
        PackHealth::Status status;
        QString outcome;
    };
    // Unknown is let through like healthy: a run is refused on a remembered failure, not for want
    // of a check. The record's note appears word for word in the middle of the refusal.
    for (const Case& given :
         {Case{PackHealth::Status::unhealthy,
               u"The quillmar.docs runtime pack is unhealthy and can't process documents. OCR engine missing. "
               u"Open the Solution's Settings to check the pack."_s},
          Case{PackHealth::Status::healthy, u"ok "_s + cloudWorker.description().left(8)},
          Case{PackHealth::Status::unknown, u"ok "_s + cloudWorker.description().left(8)}}) {
        PackHealthRecord record;
        record.health.status = given.status;
        // The note is the same in every case, which leaves the status as the one thing that can
        // change the outcome.
        record.health.notes = {u"OCR engine missing."_s};
        record.checkedAt = clock.now();
        QDir().mkpath(QFileInfo(healthFile).path());
        QFile file(healthFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(encodeJson(QMap<QString, PackHealthRecord>{{image, record}}, DateForm::platformDefault));
        // Closing flushes the bytes; the service made next gets this path as its store and must
        // find the complete record.
        file.close();
        // Built anew for each case, so no health held in memory by an earlier centre can answer
        // for the file just written.
        const auto centre = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
            .packHealth = std::make_shared<PackHealthService>(
                PackHealthService::Deps{.runner = process::CommandRunner::live(), .clock = clock, .storeURL = healthFile})});
        // The callback below holds a reference to this list, so it is declared before the dispatch
        // and outlives it.
        QStringList clouds;
        AutomationRunDispatch gated(AutomationRunDispatch::Deps{
            .basics = ServiceBasics{clock, *defaults},
            .service = &runtime->automation(),
            .cloud = [&clouds, this](Automation, AutomationEvent, QString runID, std::optional<QString>,
                                     std::optional<QString>) -> QCoro::Task<WorkerID> {
                clouds.append(runID);
                co_return cloudWorker;
            },
            .stagingRoot = staging,
        });
        gated.ports().fleet.bind(fleet());
        gated.ports().stores.bind(stores());
        gated.ports().status.bind(status());
        gated.ports().native.bind(native);
        gated.ports().packGate.bind(centre);
        Automation withPack = automation();
        withPack.action.recipe.packID = RuntimePackCatalog::docs().id;
        EXPECT_EQ(outcome([&] {
                      return gated.spawnAutomationJob(withPack, AutomationEvent{}, QStringLiteral("run"), std::nullopt,
                                                      SelectedRuntime::cloud(QStringLiteral("host-a")));
                  }),
                  given.outcome);
        // Checks the callback and not just the sentence: a refused run must not have reached the
        // cloud at all.
        EXPECT_EQ(clouds.size(), given.status == PackHealth::Status::unhealthy ? 0 : 1);
    }
    EXPECT_TRUE(sandbox->spawns.isEmpty());
    EXPECT_TRUE(native->starts.isEmpty());
}

TEST_F(AutomationRunDispatchTest, TheJobStarterOfAGoneDispatchSaysTheRuntimeIsUnavailable)
{
    // Made with new so that the test can destroy it at a chosen moment. No port is bound, since
    // the dispatch is gone before a run is asked for.
    auto* owned = new AutomationRunDispatch(AutomationRunDispatch::Deps{.basics = ServiceBasics{clock, *defaults}});
    // A QPointer turns null when its object is deleted. That is what lets the returned starter
    // notice the loss and answer with a sentence where a plain pointer would dangle.
    const auto start = spawnJobThrough(QPointer<AutomationRunDispatch>(owned));
    delete owned;
    EXPECT_EQ(outcome([&] {
                  return start(automation(), AutomationEvent{}, QStringLiteral("run"), std::nullopt,
                               SelectedRuntime::mac());
              }),
              u"Companion runtime is unavailable");
}

TEST_F(AutomationRunDispatchTest, AGateIsPendingWithTheAuthorityOriginUntilItIsWithdrawn)
{
    // The presenter is taken from the automation centre of the composed runtime, so this also
    // shows that composition has put one there.
    const std::shared_ptr<IAutomationGatePresenter> presenter = runtime->automation().center()->gatePresenter;
    ASSERT_TRUE(presenter);
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = WorkerID::random();
    request.title = QStringLiteral("Automation gate: Invoice intake");
    request.risk = WorkerTask::RiskLevel::critical;
    request.createdAt = clock.now();

    (void)runWithin(presenter->presentGate(request));
    // A presented gate shows in three places: the index in memory, the store and the broadcast to
    // clients. The checks that follow go through them in turn.
    EXPECT_TRUE(runtime->approvals().pendingApprovalIndex().contains(request.id));
    const QList<PendingApprovalRecord> stored = runWithin(stores().store()->pendingApprovals());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().request.id, request.id);
    EXPECT_EQ(stored.first().origin, PendingApprovalRecord::Origin::authority);
    // The gate belongs to no session, so the stored record must leave the field empty.
    EXPECT_FALSE(stored.first().sessionID);
    ASSERT_EQ(broadcaster->approvalRequests.size(), 1);
    EXPECT_EQ(broadcaster->approvalRequests.first().id, request.id);

    runWithin(presenter->clearGate(request.id));
    // Withdrawing has to reach both the index and the store; a record left in the store would
    // still list the gate as pending.
    EXPECT_FALSE(runtime->approvals().pendingApprovalIndex().contains(request.id));
    EXPECT_TRUE(runWithin(stores().store()->pendingApprovals()).isEmpty());
}

TEST(AutomationResultBlock, TheLastClosedBlockOfTheFinalText)
{
    struct Case {
        QString text;
        std::optional<QString> body;
    };
    // Of two closed blocks the last one wins, so the second text gives {"b": 2}. A closed block
    // with no lines gives an empty body, which is not the same as no block. Without a closing
    // fence there is no result, and the fence's word must match in full: quillmar-results doesn't
    // count.
    const QList<Case> cases{
        {u"Done.\n\n```quillmar-result\n{\"schema\": \"note@1\"}\n```\n"_s, u"{\"schema\": \"note@1\"}"_s},
        {u"```quillmar-result\n{\"a\": 1}\n```\nthen\n```quillmar-result\n{\"b\": 2}\n```"_s, u"{\"b\": 2}"_s},
        {u"```quillmar-result\n```"_s, QString()},
        {u"```quillmar-result\n{\"open\": true}"_s, std::nullopt},
        {u"```quillmar-results\n{}\n```"_s, std::nullopt},
        {u"```json\n{}\n```"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutomationService::resultBlockOf(c.text), c.body) << c.text.toStdString();
    // Blocks are counted closed and whole: a fence inside a block's body opens nothing.
    EXPECT_EQ(AutomationService::resultBlockCount(cases.at(1).text), 2);
    EXPECT_EQ(AutomationService::resultBlockCount(cases.at(3).text), 0);
    // The second fence line is taken as the first block's body and the bare fence closes it, so
    // three fence lines make one block.
    EXPECT_EQ(AutomationService::resultBlockCount(u"```quillmar-result\n```quillmar-result\n```"_s), 1);
}

// What keeps a box from starting is named one thing at a time, in the order the user mends it.
TEST(AutomationHostFacts, WhatKeepsABoxFromStarting)
{
    // Podman is reported under the docker engine kind; what differs is the path of its program.
    const sandbox::ContainerEngineStatus podman{sandbox::ContainerEngine::docker, QStringLiteral("/usr/bin/podman")};
    struct Case {
        QString label;
        bool engine;
        bool switchedOn;
        bool hostURL;
        bool token;
        std::optional<QString> reason;
    };
    const QString noGateway = QStringLiteral("the ingest gateway boxes report to isn't up yet");
    // The second case lacks everything and still names the engine alone, which fixes the order:
    // engine, then switch, then gateway. A missing address and a missing token share one sentence,
    // as the user can't act on them separately.
    const QList<Case> cases{
        {QStringLiteral("all there"), true, true, true, true, std::nullopt},
        {QStringLiteral("no engine, whatever else"), false, false, false, false,
         QStringLiteral("no container engine was found on this computer (install Podman or Docker)")},
        {QStringLiteral("the switch off"), true, false, true, true,
         QStringLiteral("\u201CSandboxed runtimes\u201D is off in Runtimes")},
        {QStringLiteral("no gateway address"), true, true, false, true, noGateway},
        {QStringLiteral("no gateway token"), true, true, true, false, noGateway},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        HostFactInputs inputs;
        if (c.engine)
            inputs.dockerEngine = podman;
        inputs.sandboxRuntimesEnabled = c.switchedOn;
        if (c.hostURL)
            inputs.ingestHostURL = QStringLiteral("http://10.0.2.2:7777");
        inputs.ingestTokenHeld = c.token;
        EXPECT_EQ(boxUnavailableReason(inputs), c.reason);
        // The reason and the readiness flag come from two functions and must agree: a box counts
        // as ready exactly when there is no reason against it.
        EXPECT_EQ(hostRuntimeFacts(inputs).containerReady(), !c.reason.has_value());
    }
}

TEST(AutomationHostFacts, EnginesIngestSettingsAndWorkers)
{
    using sandbox::ContainerEngine;
    using sandbox::ContainerEngineStatus;
    struct Case {
        QString label;
        std::optional<ContainerEngineStatus> container;
        std::optional<ContainerEngineStatus> docker;
        bool containerAvailable;
        bool dockerAvailable;
    };
    const ContainerEngineStatus dockerFound{ContainerEngine::docker, QStringLiteral("/usr/bin/docker")};
    // An engine counts when both its kind and its program are known. Docker found in its own slot
    // also makes containerEngineAvailable true, even though the container slot is empty.
    const QList<Case> cases{
        {QStringLiteral("Docker alone counts as a container engine"), std::nullopt, dockerFound, true, true},
        {QStringLiteral("an engine without its program does not count"),
         ContainerEngineStatus{ContainerEngine::colima, std::nullopt}, std::nullopt, false, false},
        {QStringLiteral("a program without its engine does not count"), std::nullopt,
         ContainerEngineStatus{std::nullopt, QStringLiteral("/usr/bin/docker")}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        HostFactInputs inputs;
        inputs.containerEngine = c.container;
        inputs.dockerEngine = c.docker;
        const automationkit::HostRuntimeFacts facts = hostRuntimeFacts(inputs);
        EXPECT_EQ(facts.containerEngineAvailable, c.containerAvailable);
        EXPECT_EQ(facts.dockerEngineAvailable, c.dockerAvailable);
        EXPECT_TRUE(facts.cloudServerIDs.isEmpty());
        // The number of native runtimes doesn't depend on the engines given in these cases.
        EXPECT_EQ(facts.nativeRuntimes.size(), 7);
    }

    // An idle worker of the Solution without an attached runtime is not offered; one with is.
    Worker detached = makeWorker(QStringLiteral("detached"));
    // The solution ID reaches the facts through the worker's metadata, and the automation at the
    // end carries the same one, so the match on it can't be what separates the two workers.
    detached.metadata = StringMap{{QStringLiteral("solutionID"), QStringLiteral("sol")}};
    Worker live = makeWorker(QStringLiteral("live"));
    live.metadata = detached.metadata;
    HostFactInputs inputs;
    inputs.workers = {detached, live};
    // Only live is named here; this set is the single difference that matters between the two.
    inputs.attached = {live.id};
    inputs.ingestHostURL = QStringLiteral("http://10.0.2.2:7777");
    inputs.ingestTokenHeld = true;
    const automationkit::HostRuntimeFacts facts = hostRuntimeFacts(inputs);
    // The order of the input is kept, which lets the checks below address the workers by index.
    ASSERT_EQ(facts.workers.size(), 2);
    EXPECT_FALSE(facts.workers[0].hasLiveAdapter);
    EXPECT_TRUE(facts.workers[1].hasLiveAdapter);
    EXPECT_EQ(facts.workers[1].solutionID, u"sol");
    EXPECT_TRUE(facts.ingestHostConfigured);
    EXPECT_TRUE(facts.ingestTokenConfigured);
    Automation automation;
    automation.action.solutionID = QStringLiteral("sol");
    const RuntimeAvailability availability = automationkit::RuntimeAvailabilityRule::availability(automation, facts);
    // Both workers belong to the Solution, but a run needs an adapter to send its task to, so
    // detached has to be missing from the offer.
    EXPECT_EQ(availability.idleSolutionWorkers, QList<WorkerID>{live.id});
}

} // namespace
} // namespace quillmar::runtime::tests
