/*
 * Runs the Grok Build adapter against a small shell script named grok, placed in a temporary
 * program folder, which hands over to a real agent process talking to a scripted model server. The
 * fixture prepares the server, the environment and the script; each test then creates an adapter,
 * drives it through start, send, approval and stop, and reads the outcome from the event log, the
 * callback log and the file where the script leaves its arguments. The tests cover the command
 * line built from XAI_MODEL, one full turn with an approval, and the search for the program.
 */
#include "adapters/ACP/GrokBuildAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::acp;
using namespace quillmar::tests;

namespace {

// A "grok" first on the PATH that records its arguments and runs the real claude-agent-acp
// in its place, with the environment of a run against the scripted model server.
class GrokBuild : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        // The server has to be running before the run is built from it, since the run's
        // environment is what leads the agent to that server.
        server.start();
        run.emplace(AgentProgram::claudeAgentAcp, server);
        const QProcessEnvironment agentEnvironment = run->environment();
        // The run's variables go in first, so the settings further down replace any of the same
        // name.
        for (const QString& name : agentEnvironment.keys())
            environment.set(name.toUtf8().constData(), agentEnvironment.value(name));
        ProgramFolderTest::SetUp();
        environment.set("IS_SANDBOX", QStringLiteral("1"));
        // Cleared so that a model set in the developer's own shell can't add a --model option to
        // the recorded command line.
        environment.set("XAI_MODEL", std::nullopt);
        environment.set("QM_GROK_ARGS", scripts.filePath(QStringLiteral("grok-args")));
        environment.set("QM_AGENT", quillmar::testing::agentProgramPath(AgentProgram::claudeAgentAcp));
        marker = markChildren(environment);
        grok = installGrok(QStringLiteral("path/grok"));
    }

    QString installGrok(const QString& where)
    {
        // The version branch exits before the printf, so a version probe never overwrites the
        // arguments recorded for a real launch. "$*" joins the arguments with spaces, giving for
        // example "agent stdio". The exec keeps the same process and its pipes, so the adapter
        // speaks directly to the agent, which itself receives no arguments.
        return scripts.write(where, "case \"$1\" in --version) echo 'grok 0.9.1'; exit 0;; esac\n"
                                    "printf '%s\\n' \"$*\" > \"$QM_GROK_ARGS\"\n"
                                    "exec \"$QM_AGENT\"\n");
    }

    QString recordedArguments() const
    {
        QFile file(scripts.filePath(QStringLiteral("grok-args")));
        // A file that isn't there yet reads as empty text, which lets callers poll until the
        // script has written it.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    std::shared_ptr<GrokBuildAdapter> startAdapter()
    {
        adapter = GrokBuildAdapter::create();
        // Both logs are connected before start, so that nothing reported during the start is
        // missed.
        callbacks.attach(*adapter);
        log.follow(adapter->events());
        runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
        return adapter;
    }

    void stopAndCheck() { stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::unknown); }

    quillmar::testing::ScriptedModelServer server;
    // Optional because it can only be built in SetUp, once the server runs. Declared after the
    // server, it is destroyed before it.
    std::optional<AgentRun> run;
    QByteArray marker;
    QString grok;
    std::shared_ptr<GrokBuildAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
};

TEST_F(GrokBuild, TheModelComesFromXaiModel)
{
    // White space around the model is cut, so " m1\n" gives "--model m1", and a value of nothing
    // but white space counts as unset.
    const struct {
        std::optional<QString> model;
        const char* arguments;
    } rows[] = {
        {std::nullopt, "agent stdio"},
        {QStringLiteral(" m1\n"), "--model m1 agent stdio"},
        {QStringLiteral(" \t"), "agent stdio"},
    };
    for (const auto& row : rows) {
        environment.set("XAI_MODEL", row.model);
        // Without this the wait below would be satisfied at once by the arguments of the row
        // before.
        QFile::remove(scripts.filePath(QStringLiteral("grok-args")));
        log = EventLog();
        startAdapter();
        EXPECT_TRUE(waitUntil([this] { return !recordedArguments().isEmpty(); }, 60000));
        EXPECT_EQ(recordedArguments(), QString::fromLatin1(row.arguments));
        EXPECT_EQ(adapter->manifest().runtimeVersion, QStringLiteral("grok 0.9.1"));
        stopAndCheck();
    }
}

TEST_F(GrokBuild, WholeTurnThroughTheWrapper)
{
    scriptMarkerTurn(server);
    // An adapter that was never started reports unknown, the same health that stopAndCheck expects
    // after the end.
    EXPECT_EQ(runWithin(GrokBuildAdapter::create()->health(), kTaskLimit), RuntimeHealth::unknown);
    startAdapter();
    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    // Fatal on failure, because the steps below answer the first recorded request and would have
    // nothing to approve.
    ASSERT_TRUE(callbacks.waitForApproval()) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::busy);
    runWithin(adapter->resolveApproval(decisionFor(callbacks.approvalRequests().value(0), ApprovalDecision::Verdict::approve)),
              kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    EXPECT_TRUE(log.all<WorkerEventKind::FinishedTask>().value(0).success);
    // The file shows that the approved command really ran in the work folder, not merely that the
    // events were reported.
    EXPECT_TRUE(QFileInfo::exists(QDir(run->workFolder()).filePath(QStringLiteral("marker.txt"))));
    // Only the first three kinds are compared; what follows the approval may vary without failing
    // the test.
    EXPECT_EQ(log.kinds().mid(0, 3),
              (QStringList{QStringLiteral("startedTask"), QStringLiteral("toolInvoked"), QStringLiteral("needsApproval")}));
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("The marker file is in place.")));
    const RuntimeManifest manifest = adapter->manifest();
    EXPECT_EQ(manifest.name, QStringLiteral("Grok Build"));
    EXPECT_EQ(manifest.provider, AgentProvider::grok);
    stopAndCheck();
}

TEST_F(GrokBuild, FoundInItsHomeFolderButThePathWins)
{
    const QString inHome = installGrok(QStringLiteral("home/.grok/bin/grok"));
    EXPECT_EQ(runWithin(GrokBuildAdapter::locateBinary(), kTaskLimit), grok);
    // With the copy on the PATH gone, the same call has to fall back to the one under .grok/bin in
    // the home folder.
    QFile::remove(grok);
    EXPECT_EQ(runWithin(GrokBuildAdapter::locateBinary(), kTaskLimit), inHome);
    const auto found = runWithin(GrokBuildAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (adapters::DiscoveredAgent{AgentProvider::grok, inHome, QStringLiteral("grok 0.9.1")}));

    QFile::remove(inHome);
    EXPECT_EQ(runWithin(GrokBuildAdapter::discover(), kTaskLimit), std::nullopt);
    adapter = GrokBuildAdapter::create();
    // Caught by hand instead of with EXPECT_THROW, so that the error's value can be compared and
    // not just its type.
    try {
        runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
        ADD_FAILURE() << "started without a program";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::binaryNotFound(AgentProvider::grok));
    }
    // After the failed start, send is an error, while an answer to an approval nobody asked for is
    // quietly accepted.
    EXPECT_THROW(runWithin(adapter->send(QStringLiteral("x")), kTaskLimit), adapters::AdapterError);
    EXPECT_NO_THROW(runWithin(adapter->resolveApproval(ApprovalDecision{}), kTaskLimit));
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
}

} // namespace
