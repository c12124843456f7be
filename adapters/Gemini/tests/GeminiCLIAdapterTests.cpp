/*
 * Runs the adapter from start to stop against the real agent program, with a scripted model server
 * giving the model's answers. The fixture puts a shell wrapper in front of the agent that logs its
 * arguments and standard input, and the tests read these logs back to learn what the adapter sent.
 * Events and callbacks are gathered in two logs while the adapter runs. Several cases compare the
 * worker folder with a snapshot taken before the start, since stopping must leave no trace of the
 * adapter in it.
 */
#include "adapters/Gemini/GeminiCLIAdapter.h"

#include "GeminiHookFolder.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace quillmar;
using namespace quillmar::gemini;
using namespace quillmar::tests;

namespace {

const QString kPrompt = QStringLiteral("Make the marker file");

} // namespace

// A "gemini" first on the PATH that records its arguments and what it is sent, and runs the
// real gemini in its place; the worker folder's name has a space.
class GeminiCLI : public ProgramFolderTest {
protected:
    // The server has to be running before the AgentRun is built from it, which is why `run` is an
    // optional filled in here.
    void SetUp() override
    {
        server.start();
        run.emplace(AgentProgram::gemini, server);
        ProgramFolderTest::SetUp();
        environment.set("GEMINI_MODEL", AgentRun::modelFor(AgentProgram::gemini));
        // Left unset, so that a value from the shell that runs the tests cannot decide whether the
        // agent trusts the folder.
        environment.set("GEMINI_CLI_TRUST_WORKSPACE", std::nullopt);
        environment.set("QM_GEMINI_ARGS", scripts.filePath(QStringLiteral("gemini-args")));
        environment.set("QM_STDIN_LOG", scripts.filePath(QStringLiteral("stdin.jsonl")));
        // The wrapper starts the agent by this path; a plain "gemini" would find the wrapper
        // itself on the PATH again.
        environment.set("QM_AGENT", quillmar::testing::agentProgramPath(AgentProgram::gemini));
        marker = markChildren(environment);
        gemini = installGemini(QStringLiteral("path/gemini"));
        work = scripts.filePath(QStringLiteral("work dir"));
        QDir().mkpath(work);
        records = scripts.filePath(QStringLiteral("records"));
    }

    // The version query is answered by the script and exits before anything is logged, so
    // discovery does not disturb the recorded arguments. Each real run overwrites the argument
    // file but appends to the input log. "$*" joins the arguments with spaces, giving one line
    // such as "-m gemini-2.5-flash --acp".
    QString installGemini(const QString& where)
    {
        return scripts.write(where, "case \"$1\" in --version) echo '0.72.0'; exit 0;; esac\n"
                                    "printf '%s\\n' \"$*\" > \"$QM_GEMINI_ARGS\"\n"
                                    "tee -a \"$QM_STDIN_LOG\" | \"$QM_AGENT\" \"$@\"\n");
    }

    QString recordedArguments() const
    {
        return QString::fromUtf8(readAll(scripts.filePath(QStringLiteral("gemini-args")))).trimmed();
    }

    // Callbacks and log are attached before the start, so that nothing the start itself emits is
    // missed. `follow` is false for a test that must set its own approval handler before the log
    // begins reading.
    std::shared_ptr<GeminiCLIAdapter> startAdapter(bool follow = true)
    {
        adapter = GeminiCLIAdapter::create(SystemClock::shared(), records);
        QMap<QString, QString> extra = environmentMap(run->environment());
        // These two keep the values the fixture gave them. With the run's own PATH the adapter
        // could start an agent other than the wrapper, and the logs would stay empty.
        extra.remove(QStringLiteral("PATH"));
        extra.remove(QStringLiteral("QUILLMAR_TEST_MARK"));
        adapter->setExtraEnvironment(extra);
        callbacks.attach(*adapter);
        if (follow)
            log.follow(adapter->events());
        runWithin(adapter->start(testWorker(), work), kTaskLimit);
        return adapter;
    }

    // The option the adapter picked for the agent's permission request.
    QString pickedOption() const
    {
        // Lines without result.outcome give an empty object and are passed over. A line
        // {"result":{"outcome":{"outcome":"selected","optionId":"cancel"}}} yields "cancel". The
        // first answer in the log wins.
        for (const QJsonObject& line : jsonLines(scripts.filePath(QStringLiteral("stdin.jsonl")))) {
            const QJsonObject outcome = line.value(QStringLiteral("result")).toObject().value(QStringLiteral("outcome")).toObject();
            if (outcome.contains(QStringLiteral("optionId")))
                return outcome.value(QStringLiteral("optionId")).toString();
            // A cancelled outcome names no option, so it is reported under a word of its own.
            if (outcome.value(QStringLiteral("outcome")).toString() == QStringLiteral("cancelled"))
                return QStringLiteral("cancelled");
        }
        // Empty means that no permission request has been answered yet.
        return {};
    }

    // The health expected after a stop is unknown, even when the worker counted as crashed before
    // it.
    void stopAndCheck() { stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::unknown); }

    // Runs the marker turn up to the agent's permission request.
    ApprovalRequest turnUpToApproval()
    {
        scriptMarkerTurn(server);
        startAdapter();
        // The send has to complete while the turn is still open, because the approval that the
        // turn waits for is given only after this method returns.
        runWithin(adapter->send(kPrompt), kTaskLimit);
        EXPECT_TRUE(callbacks.waitForApproval()) << log.kinds().join(u' ').toStdString();
        // After a timeout this is a default-made request with a null id. ASSERT cannot be used in
        // a method that returns a value, so callers check the id themselves.
        return callbacks.approvalRequests().value(0);
    }

    // Declared before `run`, and so destroyed after it, as the run is built from the server.
    quillmar::testing::ScriptedModelServer server;
    std::optional<AgentRun> run;
    QByteArray marker;
    QString gemini;
    QString work;
    QString records;
    std::shared_ptr<GeminiCLIAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
};

namespace {

bool accepts(quint16 port)
{
    return quillmar::testing::RawHttpClient(port).connected();
}

QString markerFile(const QString& work)
{
    return QDir(work).filePath(QStringLiteral("marker.txt"));
}

// Plays the agent's part: takes the command from the installed settings, runs it and feeds it one
// tool call. Closing the write channel ends the payload for a script that reads to the end of its
// input. The process is returned still running, because the gateway needs this thread's event loop
// to answer it; callers poll with waitUntil instead of blocking.
std::unique_ptr<QProcess> runHookScript(const GeminiHookConfig::Installation& installation, const QString& folder)
{
    const QJsonObject settings = QJsonDocument::fromJson(readAll(installation.settingsPath)).object();
    const QString command = settings[QStringLiteral("hooks")][QStringLiteral("BeforeTool")][0][QStringLiteral("hooks")][0]
                                [QStringLiteral("command")]
                                    .toString();
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    process->waitForStarted();
    process->write(R"({"tool_name":"run_shell_command","tool_input":{"command":"touch hooked.txt"},"cwd":"/w"})");
    process->closeWriteChannel();
    return process;
}

} // namespace

TEST_F(GeminiCLI, WholeTurnThroughThePermissionRequestAndTheFolderComesBack)
{
    const auto before = snapshot(work);
    const ApprovalRequest request = turnUpToApproval();
    ASSERT_FALSE(request.id.isNull());

    // The gate is in place and the gateway listens, though the agent in this mode never asks it.
    const auto installation = adapter->installation();
    ASSERT_TRUE(installation);
    EXPECT_TRUE(readAll(installation->settingsPath).contains("quillmar-gate"));
    ASSERT_TRUE(adapter->gatewayPort());
    EXPECT_TRUE(accepts(*adapter->gatewayPort()));
    EXPECT_EQ(recordedArguments(), QStringLiteral("-m gemini-2.5-flash --acp"));

    EXPECT_TRUE(log.waitFor<WorkerEventKind::NeedsApproval>());
    EXPECT_EQ(log.all<WorkerEventKind::NeedsApproval>().value(0).requestID, request.id);
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    // Approving one request must pick the option for a single call, not a lasting permission.
    EXPECT_EQ(pickedOption(), QStringLiteral("proceed_once"));
    EXPECT_TRUE(QFileInfo::exists(markerFile(work)));
    ASSERT_FALSE(log.all<WorkerEventKind::ToolFinished>().isEmpty());
    EXPECT_TRUE(log.all<WorkerEventKind::ToolFinished>().last().success);
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0), finishedTask(true));
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("The marker file is in place.")))
        << callbacks.chatTexts().join(u'|').toStdString();
    const RuntimeManifest manifest = adapter->manifest();
    EXPECT_EQ(manifest.provider, AgentProvider::geminiCLI);
    EXPECT_EQ(manifest.runtimeVersion, QStringLiteral("0.72.0"));
    EXPECT_EQ(manifest.supportedProtocols.size(), 2);

    stopAndCheck();
    // The agent made this file, not the adapter, so it is removed before the folders are compared.
    QFile::remove(markerFile(work));
    EXPECT_EQ(snapshot(work), before);
    // Either outcome will do: no port is reported any more, or the reported one refuses
    // connections.
    EXPECT_FALSE(adapter->gatewayPort() && accepts(*adapter->gatewayPort()));
}

TEST_F(GeminiCLI, RejectingCancelsAndNoFileAppears)
{
    const ApprovalRequest request = turnUpToApproval();
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::reject)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    // This is the id of an option the agent offered, unlike "cancelled", which pickedOption gives
    // for an outcome without an option.
    EXPECT_EQ(pickedOption(), QStringLiteral("cancel"));
    EXPECT_FALSE(QFileInfo::exists(markerFile(work)));
    stopAndCheck();
}

TEST_F(GeminiCLI, TheModelComesFromThisProcesssGeminiModel)
{
    // White space around the model name is dropped, so the first row gives "-m gemini-2.5-flash".
    // A value of white space alone counts as no model, and the -m option is left out altogether.
    const struct {
        QString model;
        const char* arguments;
    } rows[] = {
        {QStringLiteral(" gemini-2.5-flash\n"), "-m gemini-2.5-flash --acp"},
        {QStringLiteral(" \t\n"), "--acp"},
    };
    for (const auto& row : rows) {
        environment.set("GEMINI_MODEL", row.model);
        // Without this the wait below would be satisfied by the arguments of the row before.
        QFile::remove(scripts.filePath(QStringLiteral("gemini-args")));
        log = EventLog();
        startAdapter();
        EXPECT_TRUE(waitUntil([this] { return !recordedArguments().isEmpty(); }, 60000));
        EXPECT_EQ(recordedArguments(), QString::fromLatin1(row.arguments));
        stopAndCheck();
    }
}

TEST_F(GeminiCLI, TheAdaptersOwnHookAsksTheOwnerAndStopDeniesWhatIsHeld)
{
    const auto before = snapshot(work);
    bool announcedFirst = false;
    // The handler set below takes the place of the attached one, so it passes requests on to this
    // one to keep `callbacks` filled.
    adapters::ApprovalRequestHandler record = callbacks.approvals();
    startAdapter(false);
    // await_ready tells whether an event can be had at once, without waiting for it. The event is
    // not used up by this: the log still receives it as its first.
    adapter->setOnApprovalRequest([&](const ApprovalRequest& request) {
        // The event is already in the stream when the owner is told.
        announcedFirst = adapter->events()->next().await_ready();
        record(request);
    });
    log.follow(adapter->events());
    const auto installation = adapter->installation();
    ASSERT_TRUE(installation);

    auto approved = runHookScript(*installation, work);
    ASSERT_TRUE(callbacks.waitForApproval(60000));
    EXPECT_TRUE(announcedFirst);
    const ApprovalRequest request = callbacks.approvalRequests().value(0);
    EXPECT_EQ(request.title, QStringLiteral("touch hooked.txt"));
    EXPECT_EQ(adapter->policyInput(request.id), adapters::PolicyInput::command(QStringLiteral("touch hooked.txt")));
    ASSERT_TRUE(log.waitFor<WorkerEventKind::NeedsApproval>(60000));
    const WorkerEvent announced = log.events().value(0);
    EXPECT_EQ(announced.kind, WorkerEventKind::needsApproval(request.id));
    // The hook was run by hand with no prompt sent, so the event belongs to no task.
    EXPECT_EQ(announced.taskID, std::nullopt);
    EXPECT_EQ(announced.ordinal, 0u);
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(waitUntil([&] { return approved->state() == QProcess::NotRunning; }, 60000));
    // The gateway's allow also carries a proof, but the script prints only the decision for the
    // agent.
    EXPECT_EQ(approved->readAllStandardOutput(), QByteArray(R"({"decision":"allow"})"));

    auto held = runHookScript(*installation, work);
    // The first, approved request is still in the list, so two means that the second hook is now
    // held.
    ASSERT_TRUE(waitUntil([&] { return callbacks.approvalRequests().size() == 2; }, 60000));
    stopAndCheck();
    ASSERT_TRUE(waitUntil([&] { return held->state() == QProcess::NotRunning; }, 60000));
    // A denial is a normal exit too; the decision travels in the printed JSON, not in the exit
    // code.
    EXPECT_EQ(held->exitCode(), 0);
    EXPECT_EQ(held->readAllStandardOutput(),
              QByteArray(R"({"decision":"deny","reason":"Quillmar detaching; denying by policy (fail-closed)."})"));
    // The hook only asks about the command and never runs it, so even the approved call leaves no
    // hooked.txt.
    EXPECT_EQ(snapshot(work), before);
}

TEST_F(GeminiCLI, AGatewayThatStopsListeningMakesTheWorkerCrashed)
{
    startAdapter();
    EXPECT_NE(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::crashed);
    adapter->failGatewayListener();
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::crashed);
    stopAndCheck();
}

TEST_F(GeminiCLI, DiscoveryPrefersThePathAndWithoutAProgramNothingIsWritten)
{
    // A second copy under the home folder, to be found only once the one on the PATH is gone.
    const QString inHome = installGemini(QStringLiteral("home/.local/bin/gemini"));
    EXPECT_EQ(runWithin(GeminiCLIAdapter::locateBinary(), kTaskLimit), gemini);
    QFile::remove(gemini);
    const auto found = runWithin(GeminiCLIAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (adapters::DiscoveredAgent{AgentProvider::geminiCLI, inHome, QStringLiteral("0.72.0")}));

    QFile::remove(inHome);
    const auto before = snapshot(work);
    adapter = GeminiCLIAdapter::create(SystemClock::shared(), records);
    try {
        runWithin(adapter->start(testWorker(), work), kTaskLimit);
        ADD_FAILURE() << "started without a program";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::binaryNotFound(AgentProvider::geminiCLI));
    }
    // The missing program must be noticed before the hook is installed or the gateway started.
    EXPECT_EQ(snapshot(work), before);
    EXPECT_FALSE(adapter->gatewayPort());
    EXPECT_THROW(runWithin(adapter->send(QStringLiteral("x")), kTaskLimit), adapters::AdapterError);
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
}

TEST_F(GeminiCLI, ASecondStopChangesNothing)
{
    startAdapter();
    stopAndCheck();
    // Stands for settings that someone wrote after the worker ended. A second restore would
    // overwrite or delete them.
    const QString settings = QDir(work).filePath(QStringLiteral(".gemini/settings.json"));
    QDir().mkpath(QFileInfo(settings).path());
    writeAll(settings, "{\"written\":\"later\"}");
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_EQ(readAll(settings), QByteArray("{\"written\":\"later\"}"));
}

TEST_F(GeminiCLI, ARestoreThatFailsKeepsItsRecordForTheNextSweep)
{
    const auto before = snapshot(work);
    startAdapter();
    const QString hookFolder = QDir(work).filePath(QStringLiteral(".gemini"));
    const QString moved = scripts.filePath(QStringLiteral("moved"));
    // The hook folder is swapped for a link to its moved self, and the restore is expected to fail
    // on it and keep its record.
    ASSERT_TRUE(QFile::rename(hookFolder, moved));
    ASSERT_TRUE(QFile::link(moved, hookFolder));
    stopAndCheck();
    EXPECT_EQ(QDir(records).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);

    // Removing the link leaves the folder it points to untouched, so the rename can put the real
    // one back for the sweep.
    ASSERT_TRUE(QFile::remove(hookFolder));
    ASSERT_TRUE(QFile::rename(moved, hookFolder));
    EXPECT_EQ(GeminiHookConfig::restoreRecorded(records), 1);
    EXPECT_EQ(snapshot(work), before);
}
