// The real program running an automation end to end: a folder automation on this computer,
// written into its store before the start, fires when a file lands in the watched folder; the
// real claude, against the scripted model server, answers the run's task with a result block;
// after SIGTERM the reopened store holds the run as succeeded, with the result's handler step.

#include "CompanionProgram.h"

#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/AutomationRules/Automation.h"
#include "models/AutomationRules/AutomationSourceDescriptor.h"
#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/RunVerdict.h"
#include "models/Automation/StepCheckpoint.h"

#include "PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::AgentProgram;
using quillmar::testing::AgentRun;
using quillmar::testing::ModelRule;
using quillmar::testing::ScriptedModelServer;

const QString kTask = u"Summarise the new scan"_s;
const QString kAnswer = u"Summarised.\n\n```quillmar-result\n{\"schema\": \"scan-note@1\", \"pages\": 2}\n```"_s;

class AutomationProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable());
        ModelRule rule;
        rule.userTextHolds = kTask;
        rule.text = kAnswer;
        server.addRule(rule);
        server.start();
        claudeRun.emplace(AgentProgram::claude, server);
    }

    // The private home, claude's settings for the scripted server, claude first on the path.
    [[nodiscard]] QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        const QProcessEnvironment agent = claudeRun->environment();
        for (const QString& name : agent.keys()) {
            if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
                environment.insert(name, agent.value(name));
        }
        const QString programs = QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).absolutePath();
        environment.insert(u"PATH"_s, programs + u":/usr/local/bin:/usr/bin:/bin"_s);
        environment.remove(u"SHELL"_s);
        environment.insert(u"CLAUDE_CODE_MAX_RETRIES"_s, u"0"_s);
        environment.insert(u"IS_SANDBOX"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
        return environment;
    }

    // The automation store the program opens, under its data home.
    [[nodiscard]] QString storePath() const { return home.path(u"data/Quillmar/Automation/automation.db"_s); }

    // A folder automation on this computer whose notification needs the result's schema.
    [[nodiscard]] Automation scanAutomation() const
    {
        Automation automation;
        automation.id = u"scan-notes"_s;
        automation.name = u"Scan notes"_s;
        automation.trigger.eventType = u"fs.file.added"_s;
        automation.trigger.sourceGlob =
            AutomationSourceDescriptor::forEventType(u"fs.file.added"_s)->canonicalSource(watched(), automation.id);
        automation.action.jobID = u"scan-job"_s;
        automation.action.jobName = u"Scan notes"_s;
        automation.action.recipe.id = u"claude"_s;
        automation.action.recipe.runtime = u"claude-code"_s;
        automation.action.promptTemplate = kTask + u", please."_s;
        automation.runtime = RuntimePreference::mac();
        automation.resultHandlers = {ResultHandler::notify(
            u"Scan noted"_s, Condition::field(u"schema"_s, Condition::Op::eq, JSONValue(u"scan-note@1"_s)))};
        return automation;
    }

    [[nodiscard]] QString watched() const { return home.path(u"home/Scans"_s); }

    ProgramHome home;
    ScriptedModelServer server;
    std::optional<AgentRun> claudeRun;
};

TEST_F(AutomationProgram, AFileInTheWatchedFolderRunsClaudeOnThisComputerToASucceededRun)
{
    QDir().mkpath(watched());
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    {
        const automation::AutomationRunStore store =
            quillmar::tests::runTask(automation::AutomationRunStore::open(storePath()));
        quillmar::tests::runTask(store.saveAutomation(scanAutomation()));
        store.close();
    }

    qint64 session = -1;
    {
        Program program(programEnvironment(), {u"--headless"_s}, QStringLiteral(QUILLMAR_COMPANION_PROGRAM), true);
        session = program.pid();
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        // The watcher arms once the centre is configured, late in the start-up; only a file that
        // lands after that fires it. On a loaded machine running other program tests beside this
        // one, that took more than a minute once.
        QString log;
        QElapsedTimer armed;
        armed.start();
        const QRegularExpression never(u"(?!)"_s);
        while (!log.contains(u"automation: watching the folder Scans") && armed.elapsed() < 120000) {
            // Waiting on the output pulls both pipes, the log's among them.
            (void)program.waitForLine(never, milliseconds(100));
            log += program.errors();
        }
        ASSERT_TRUE(log.contains(u"automation: watching the folder Scans")) << log.toStdString();
        writeFile(watched() + u"/scan-0042.pdf"_s, "%PDF-1.4 two pages");
        const std::optional<QString> noted =
            program.waitForLine(QRegularExpression(u"^status: Scan noted: Run completed\\.$"_s), milliseconds(120000));
        EXPECT_TRUE(noted) << program.lines().join(u'\n').toStdString() << QString(log + program.errors()).toStdString();
        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    }

    // No claude of the run outlives the program.
    QList<qint64> left = sessionProcesses(session);
    for (int i = 0; i < 50 && !left.isEmpty(); ++i) {
        QThread::msleep(100);
        left = sessionProcesses(session);
    }
    EXPECT_TRUE(left.isEmpty()) << "processes left: " << left.size();

    // The task reached claude, and the run's file was spooled.
    EXPECT_TRUE(std::any_of(server.requests().cbegin(), server.requests().cend(),
                            [](const quillmar::testing::RecordedRequest& request) {
                                return QString::fromUtf8(request.body).contains(kTask);
                            }));
    const QStringList spooled =
        QDir(home.path(u"data/Quillmar/Automation/spool"_s)).entryList({u"*-scan-0042.pdf"_s}, QDir::Files);
    EXPECT_EQ(spooled.size(), 1);

    const automation::AutomationRunStore store =
        quillmar::tests::runTask(automation::AutomationRunStore::open(storePath()));
    const QList<ExecutionRecord> runs = quillmar::tests::runTask(store.recentRuns(u"scan-notes"_s, 10));
    store.close();
    ASSERT_EQ(runs.size(), 1);
    const ExecutionRecord& run = runs.first();
    ASSERT_TRUE(run.verdict);
    EXPECT_EQ(run.verdict->kind(), RunVerdict::Kind::succeeded);
    EXPECT_EQ(run.runtime, u"mac");
    ASSERT_TRUE(run.workerID);
    QStringList steps;
    for (const StepCheckpoint& step : run.steps)
        steps.append(step.note ? step.step + u": " + *step.note : step.step);
    // The notification ran: its condition read the schema of the structured output, which the
    // result block of claude's last text gave.
    EXPECT_TRUE(steps.contains(u"handler:notify"_s)) << steps.join(u'\n').toStdString();
    EXPECT_TRUE(steps.contains(u"dispatch: runtime=mac"_s)) << steps.join(u'\n').toStdString();
    EXPECT_TRUE(std::any_of(steps.cbegin(), steps.cend(), [](const QString& step) { return step.startsWith(u"finished"); }))
        << steps.join(u'\n').toStdString();

    // The run worked in a folder of its own under the native base.
    EXPECT_TRUE(QFileInfo(home.path(u"home/Quillmar/scan-notes/"_s) + run.id).isDir())
        << QDir(home.path(u"home/Quillmar/scan-notes"_s)).entryList().join(u", "_s).toStdString();
    expectStoresReopen(home);
}

} // namespace
} // namespace quillmar::companion::tests
