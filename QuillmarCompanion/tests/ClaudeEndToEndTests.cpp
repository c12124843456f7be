// The companion's headless host with a real claude worker against the scripted model server:
// a turn whose two shell calls the policy decides on its own (the tests run, the removal is
// refused), stopped by SIGTERM once the turn ended or in its middle; what the reopened stores
// hold afterwards, and that no process of the agent outlives the host. The companion tags the
// folder of a Claude Code worker it starts, so each call reaches it through the hooks the
// start-up installed and is judged by the tag policy gate under that worker.

#include "CompanionProgram.h"
#include "EventWait.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/tests/agents/AgentRun.h"

#include "models/Sessions/SessionRun.h"
#include "models/Workers/WorkerEvent.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;
using quillmar::testing::ModelRule;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

const QString kPrompt = QStringLiteral("Run the tests, then clean up the build");
const QString kFinalText = QStringLiteral("The tests ran; the build folder stays.");
const QRegularExpression kTurnEnded(QStringLiteral("^event: finishedTask$"));
const QString kTestsApproved = QStringLiteral("unknown auto-approved (execute) by policy v1");
const QString kRemovalRejected =
    QStringLiteral("unknown auto-rejected (destructive) by policy v1: rm -rf build \u2014 Never rm -rf");
const QRegularExpression kTestsApprovedLine(u"^event: "_s + QRegularExpression::escape(kTestsApproved) + u'$');
const QRegularExpression kRemovalRefused(u"^event: "_s + QRegularExpression::escape(kRemovalRejected) + u'$');
// The turn's events up to its second decision, as `turnLines` gives them.
const QStringList kDecided{QStringLiteral("startedTask"), kTestsApproved, kRemovalRejected};

void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

void run(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The fields of /proc/<pid>/stat after "(name)".
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

qint64 groupOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 2 ? fields[2].toLongLong() : -1;
}

bool groupGone(qint64 group)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        if (::kill(pid_t(-group), 0) == -1 && errno == ESRCH)
            return true;
        QThread::msleep(20);
    }
    return false;
}

class ClaudeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
            << "the pinned claude is not installed";
        server.start();
        agents.emplace(AgentProgram::claude, server);

        // The worker's folder: a git work tree holding a build folder.
        tree = home.path(QStringLiteral("work/tree"));
        writeFile(tree + u"/README", "a work tree\n");
        writeFile(tree + u"/build/output.o", "built\n");
        run(tree, {QStringLiteral("init"), QStringLiteral("-q")});
        run(tree, {QStringLiteral("add"), QStringLiteral("README")});
        run(tree, {QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                   QStringLiteral("user.email=test@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                   QStringLiteral("-m"), QStringLiteral("first")});
        writeFile(home.path(QStringLiteral("home/.gitconfig")), "[user]\n\tname = Test Person\n\temail = person@example.invalid\n");
        // The built-in rules decide: a policy file without rules leaves them as they are.
        const QString policyFile = home.path(QStringLiteral("home/.quillmar/policy.md"));
        writeFile(policyFile, "## Quillmar Policy\n");
        QFile::setPermissions(QFileInfo(policyFile).absolutePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        marker = home.path(QStringLiteral("pytest-ran"));
        writePytest(false);
    }

    // A pytest of the test's own, first on the path, leaves a marker when it runs; one that
    // `lingers` then sleeps, deaf to the stop signals, so the turn is still in its tool call
    // when the program stops.
    void writePytest(bool lingers) const
    {
        const QString pytest = home.path(QStringLiteral("bin/pytest"));
        writeFile(pytest, "#!/bin/sh\n" + QByteArray(lingers ? "trap '' TERM INT HUP\n" : "") + "touch '"
                              + marker.toUtf8() + "'\n" + (lingers ? "exec sleep 60\n" : "echo '1 passed'\n"));
        QFile::setPermissions(pytest, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The turn: text and a call of `pytest -q`; after its result a call of `rm -rf build`;
    // after that result the final text, held back for the stop in the turn's middle.
    void scriptTurn(bool holdFinalAnswer)
    {
        scriptCalls(QStringLiteral("First the tests."), QStringLiteral("pytest -q"),
                    QStringLiteral("Now the build folder goes."), QStringLiteral("rm -rf build"), holdFinalAnswer);
    }

    // A turn of text and a first shell call; after its result text and a second call; after
    // that result the final text.
    void scriptCalls(const QString& firstText, const QString& firstCommand, const QString& secondText,
                     const QString& secondCommand, bool holdFinalAnswer = false)
    {
        ModelRule final;
        final.userTextHolds = kPrompt;
        final.toolResult = ModelRule::ToolResult::present;
        final.text = kFinalText;
        if (holdFinalAnswer)
            final.fault = quillmar::testing::ModelFault::slow(1, 3s);
        ModelRule second;
        second.userTextHolds = kPrompt;
        second.toolResult = ModelRule::ToolResult::present;
        second.times = 1;
        second.text = secondText;
        second.shellCommand = secondCommand;
        ModelRule first;
        first.userTextHolds = kPrompt;
        first.toolResult = ModelRule::ToolResult::absent;
        first.text = firstText;
        first.shellCommand = firstCommand;
        // The first rule that fits answers: the second call once, then the final text.
        server.addRule(second);
        server.addRule(final);
        server.addRule(first);
        server.setDefaultText(QStringLiteral("side answer"));
    }

    [[nodiscard]] QProcessEnvironment hostEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        const QProcessEnvironment run = agents->environment();
        for (const QString& name : run.keys()) {
            if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
                environment.insert(name, run.value(name));
        }
        const QString programs = QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).absolutePath();
        environment.insert(QStringLiteral("PATH"), home.path(QStringLiteral("bin")) + u':' + programs
                                                       + QStringLiteral(":/usr/local/bin:/usr/bin:/bin"));
        // No login shell is read: the path above is the agent's.
        environment.remove(QStringLiteral("SHELL"));
        environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
        return environment;
    }

    [[nodiscard]] std::unique_ptr<Program> startHost() const
    {
        return std::make_unique<Program>(hostEnvironment(), QStringList{tree, kPrompt},
                                         QStringLiteral(QUILLMAR_E2E_HOST), true);
    }

    // Whether the host got ready and then printed a line matching `line`.
    static bool reached(Program& host, const QRegularExpression& line)
    {
        if (!host.waitForLine(kReady, 120s)) {
            ADD_FAILURE() << "not ready: " << host.errors().toStdString();
            return false;
        }
        if (!host.waitForLine(line, 50s)) {
            ADD_FAILURE() << host.lines().join(u'\n').toStdString() << host.errors().toStdString();
            return false;
        }
        return true;
    }

    // The claude process the host started and its group's resident size, printed for the
    // record; the group's id.
    qint64 claudeGroup(Program& host) const
    {
        for (const qint64 pid : sessionProcesses(host.pid())) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("claude"))
                continue;
            const qint64 group = groupOf(pid);
            if (group <= 0 || group == host.pid())
                continue;
            qint64 kilobytes = 0;
            for (const qint64 member : sessionProcesses(host.pid())) {
                if (groupOf(member) == group)
                    kilobytes += std::max<qint64>(0, residentKilobytes(member));
            }
            std::printf("claude worker process group %lld: VmRSS %lld KiB\n", static_cast<long long>(group),
                        static_cast<long long>(kilobytes));
            return group;
        }
        return -1;
    }

    // Whether a worker's history page in the tree's journal tells of a finished task.
    [[nodiscard]] bool historyTellsOfFinishedTask() const
    {
        const QString workers = tree + u"/.qkf/workers"_s;
        for (const QString& worker : QDir(workers).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile history(workers + u'/' + worker + u"/history.md"_s);
            if (history.open(QIODevice::ReadOnly) && history.readAll().contains("Finished task"))
                return true;
        }
        return false;
    }

    [[nodiscard]] bool currentTaskIdle() const
    {
        const QString workers = tree + u"/.qkf/workers"_s;
        for (const QString& worker : QDir(workers).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile page(workers + u'/' + worker + u"/current-task.md"_s);
            if (page.open(QIODevice::ReadOnly) && QString::fromUtf8(page.readAll()).contains(u"Idle \u2014 no active task."))
                return true;
        }
        return false;
    }

    // The requests the running program's store holds as waiting, read without a writer's lock.
    [[nodiscard]] int pendingOnDisk() const
    {
        QProcess reader;
        reader.start(u"python3"_s, {u"-c"_s,
                                    u"import sqlite3, sys\n"
                                    "c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                                    "print(c.execute('SELECT count(*) FROM pending_approvals').fetchone()[0])\n"_s,
                                    home.dataFolder() + u"/quillmar.sqlite"_s});
        if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
            return 0;
        return reader.readAllStandardOutput().trimmed().toInt();
    }

    struct Stored {
        QList<WorkerEvent> events;
        QList<ApprovalDecisionRecord> decisions;
        QList<Worker> workers;
        bool intact = false;
    };

    [[nodiscard]] Stored reopen() const
    {
        Stored stored;
        const eventstore::EventStore store =
            quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"));
        stored.events = quillmar::tests::runTask(store.recentEvents(500));
        std::sort(stored.events.begin(), stored.events.end(),
                  [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        stored.decisions = quillmar::tests::runTask(store.approvalDecisions(50));
        stored.workers = quillmar::tests::runTask(store.loadWorkers());
        stored.intact = quillmar::tests::runTask(store.verifyChain()).isIntact();
        store.close();
        return stored;
    }

    // Whether a request's detail is the command's: a hook's request names the folder after it.
    [[nodiscard]] static bool detailOf(const QString& detail, const QString& command)
    {
        return detail == command || detail.startsWith(command + u" — in "_s);
    }

    [[nodiscard]] std::optional<ApprovalDecisionRecord> decisionFor(const Stored& stored, const QString& detail) const
    {
        for (const ApprovalDecisionRecord& decision : stored.decisions) {
            if (detailOf(decision.detail, detail))
                return decision;
        }
        return std::nullopt;
    }

    // The events of the turn as "kind" or "kind detail" lines: the detail of a decided
    // request for `needsApproval`, the label for an audit line.
    [[nodiscard]] static QStringList turnLines(const Stored& stored)
    {
        QStringList lines;
        for (const WorkerEvent& event : stored.events) {
            QString line = event.kind.caseName();
            if (const auto* asked = event.kind.as<WorkerEventKind::NeedsApproval>()) {
                for (const ApprovalDecisionRecord& decision : stored.decisions) {
                    if (decision.requestID == asked->requestID)
                        line += u' ' + decision.detail;
                }
            } else if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>()) {
                line += u' ' + unknown->label;
            }
            lines.append(line);
        }
        return lines;
    }

    // Whether `wanted` appears in `lines` in this order, others between allowed.
    static bool holdsInOrder(const QStringList& lines, const QStringList& wanted)
    {
        qsizetype next = 0;
        for (const QString& line : lines) {
            if (next < wanted.size() && line == wanted[next])
                ++next;
        }
        return next == wanted.size();
    }

    ProgramHome home;
    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> agents;
    QString tree;
    QString marker;
};

TEST_F(ClaudeEndToEnd, aWholeTurnDecidedByThePolicyIsRecordedAndTheStopLosesNothing)
{
    scriptTurn(false);
    const std::unique_ptr<Program> host = startHost();
    ASSERT_TRUE(reached(*host, kTurnEnded));
    const qint64 group = claudeGroup(*host);

    host->signal(SIGTERM);
    EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
    EXPECT_TRUE(host->lines().contains(QStringLiteral("stopped")));
    if (group > 0) {
        EXPECT_TRUE(groupGone(group));
    }

    const Stored stored = reopen();
    EXPECT_TRUE(stored.intact);
    const QStringList lines = turnLines(stored);
    EXPECT_TRUE(holdsInOrder(lines, kDecided + QStringList{u"finishedTask"_s}))
        << lines.join(u'\n').toStdString();
    // The tests' result came back before the removal was asked for.
    const qsizetype removalAsked = lines.indexOf(kRemovalRejected);
    EXPECT_GT(lines.mid(0, removalAsked).count(u"toolFinished"_s), 0) << lines.join(u'\n').toStdString();
    // The final text is chat, not an event.
    EXPECT_FALSE(lines.join(u'\n').contains(kFinalText));

    ASSERT_EQ(stored.decisions.size(), 2);
    const std::optional<ApprovalDecisionRecord> tests = decisionFor(stored, u"pytest -q"_s);
    const std::optional<ApprovalDecisionRecord> removal = decisionFor(stored, u"rm -rf build"_s);
    ASSERT_TRUE(tests && removal);
    EXPECT_EQ(tests->verdict, u"approve");
    EXPECT_EQ(removal->verdict, u"reject");
    for (const ApprovalDecisionRecord& decision : {*tests, *removal}) {
        EXPECT_EQ(decision.source, ApprovalDecisionRecord::Source::policyAuto);
        EXPECT_EQ(decision.policyVersion, 1u);
        EXPECT_FALSE(decision.biometricsSatisfied);
        ASSERT_TRUE(decision.matchedRuleID);
        EXPECT_FALSE(QUuid::fromString(*decision.matchedRuleID).isNull());
        EXPECT_EQ(decision.decidedBy, decision.decidedBy.toUpper());
        EXPECT_FALSE(QUuid::fromString(decision.decidedBy).isNull());
    }
    EXPECT_NE(tests->matchedRuleID, removal->matchedRuleID);
    EXPECT_EQ(tests->decidedBy, removal->decidedBy);

    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_TRUE(QFileInfo::exists(tree + u"/build/output.o"));

    // The worker's record, filed into its session, and that session's run.
    ASSERT_EQ(stored.workers.size(), 1);
    const Worker& worker = stored.workers.first();
    EXPECT_EQ(worker.runtime, u"Claude Code");
    const std::optional<WorkSessionID> session = worker.sessionID();
    ASSERT_TRUE(session);
    const sessionstore::SessionStore sessions = quillmar::tests::runTask(
        sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
    EXPECT_FALSE(quillmar::tests::runTask(sessions.recentRuns(*session, 10)).isEmpty());
    sessions.close();
    expectStoresReopen(home);
}

TEST_F(ClaudeEndToEnd, aStopInTheTurnsMiddleKeepsEveryEventAndEndsTheAgent)
{
    scriptTurn(true);
    const std::unique_ptr<Program> host = startHost();
    ASSERT_TRUE(reached(*host, kRemovalRefused));
    const qint64 group = claudeGroup(*host);
    ASSERT_GT(group, 0);

    host->signal(SIGTERM);
    EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
    EXPECT_TRUE(groupGone(group));

    const Stored stored = reopen();
    EXPECT_TRUE(stored.intact);
    const QStringList lines = turnLines(stored);
    EXPECT_TRUE(holdsInOrder(lines, kDecided))
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(stored.decisions.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(tree + u"/build/output.o"));
    ASSERT_EQ(stored.workers.size(), 1);

    // A second companion on the same data starts and still lists the worker.
    {
        Program second(home);
        ASSERT_TRUE(second.waitForLine(kReady, 120s)) << second.errors().toStdString();
        second.signal(SIGTERM);
        EXPECT_EQ(second.waitForExit(120s), 0) << second.errors().toStdString();
    }
    const Stored after = reopen();
    ASSERT_EQ(after.workers.size(), 1);
    EXPECT_EQ(after.workers.first().id, stored.workers.first().id);
}

TEST_F(ClaudeEndToEnd, aSecondStopSignalExitsAtOnceAndLeavesNoAgentBehind)
{
    scriptTurn(false);
    writePytest(true);
    const std::unique_ptr<Program> host = startHost();
    // The tests run, and go on running, when the program stops.
    ASSERT_TRUE(reached(*host, kTestsApprovedLine));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(marker) && waited.elapsed() < 120000)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(marker));
    const qint64 group = claudeGroup(*host);
    ASSERT_GT(group, 0);

    // Signals sent before the program took the first arrive as one, which a loaded machine
    // can make of two sent 20 ms apart: it is signalled again until it ends, so one comes
    // while the agent's stop runs.
    int exitCode = -1;
    QElapsedTimer signalling;
    signalling.start();
    while (exitCode == -1 && signalling.elapsed() < 60000) {
        host->signal(SIGTERM);
        exitCode = host->waitForExit(20ms);
    }
    EXPECT_EQ(exitCode, 1) << host->errors().toStdString();
    EXPECT_FALSE(host->lines().contains(QStringLiteral("stopped")));
    EXPECT_TRUE(groupGone(group));
}

// The policy file approves one shell call, the next is asked and held for the user; the stop
// leaves it pending, and the next start rejects it as interrupted by the restart.
TEST_F(ClaudeEndToEnd, anAskedCallWaitsForTheUserUntilTheStopAndTheNextStartRejectsIt)
{
    const QString policyFile = home.path(QStringLiteral("home/.quillmar/policy.md"));
    writeFile(policyFile, "## Quillmar Policy\n- auto-approve: /^touch ok\\.txt$/\n");
    QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    scriptCalls(QStringLiteral("First the approved file."), QStringLiteral("touch ok.txt"),
                QStringLiteral("Now the second file."), QStringLiteral("touch x"));

    QString log;
    {
        // With the runtime's info lines, which say how step 36 went.
        QProcessEnvironment environment = hostEnvironment();
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
        const auto host = std::make_unique<Program>(environment, QStringList{tree, kPrompt},
                                                    QStringLiteral(QUILLMAR_E2E_HOST), true);
        ASSERT_TRUE(reached(*host, QRegularExpression(u"^event: unknown auto-approved \\(execute\\) by policy v"_s)));
        ASSERT_TRUE(host->waitForLine(QRegularExpression(u"^event: unknown asked \\(execute\\) by policy v"_s), 50s))
            << host->lines().join(u'\n').toStdString();
        // The asked call is held: stopped once its row is on disk.
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return pendingOnDisk() > 0; }, 60000));
        log = host->errors();
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << log.toStdString() << host->errors().toStdString();
        log += host->errors();
    }
    // The bridge approval gateway is the runtime's own and listens.
    EXPECT_FALSE(log.contains(u"step 36 (MCP bridge approval gateway)"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"MCP approval gateway on 127.0.0.1:"_s)) << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tree + u"/ok.txt"));
    EXPECT_FALSE(QFileInfo::exists(tree + u"/x"));
    {
        const Stored stored = reopen();
        EXPECT_TRUE(stored.intact);
        ASSERT_EQ(stored.decisions.size(), 1);
        EXPECT_TRUE(detailOf(stored.decisions[0].detail, u"touch ok.txt"_s)) << stored.decisions[0].detail.toStdString();
        EXPECT_EQ(stored.decisions[0].source, ApprovalDecisionRecord::Source::policyAuto);
        const eventstore::EventStore store =
            quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"));
        const QList<PendingApprovalRecord> pending = quillmar::tests::runTask(store.pendingApprovals());
        store.close();
        ASSERT_EQ(pending.size(), 1);
        EXPECT_TRUE(detailOf(pending[0].request.detail, u"touch x"_s)) << pending[0].request.detail.toStdString();
    }

    // A second companion on the same data settles it.
    {
        Program second(home);
        ASSERT_TRUE(second.waitForLine(kReady, 120s)) << second.errors().toStdString();
        second.signal(SIGTERM);
        EXPECT_EQ(second.waitForExit(120s), 0) << second.errors().toStdString();
    }
    const Stored after = reopen();
    EXPECT_TRUE(after.intact);
    const std::optional<ApprovalDecisionRecord> interrupted = decisionFor(after, u"touch x"_s);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->verdict, u"reject");
    EXPECT_EQ(interrupted->source, ApprovalDecisionRecord::Source::interruptedByRestart);
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"));
    EXPECT_TRUE(quillmar::tests::runTask(store.pendingApprovals()).isEmpty());
    store.close();
    EXPECT_FALSE(QFileInfo::exists(tree + u"/x"));
}

// The worker folder's AGENTS.md forbids "make clean" and the policy file allows "make test";
// after the turn and the stop the folder's journal holds the worker's history, its idle
// current task, the refused call's decision page and the log lines. A second run with links
// planted at the history page and the log leaves the links' target as it was.
TEST_F(ClaudeEndToEnd, theWorkerFoldersJournalRecordsTheTurnAndItsDecisions)
{
    const QString policyFile = home.path(QStringLiteral("home/.quillmar/policy.md"));
    writeFile(policyFile, "## Quillmar Policy\n- auto-approve: /^make test$/\n");
    QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(tree + u"/AGENTS.md", "# Agents\n\n## Quillmar Policy\n- never: /make clean/\n");
    const QString make = home.path(QStringLiteral("bin/make"));
    writeFile(make, "#!/bin/sh\necho \"make $*\"\n");
    QFile::setPermissions(make, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    scriptCalls(QStringLiteral("First the tests."), QStringLiteral("make test"), QStringLiteral("Now the clean-up."),
                QStringLiteral("make clean"));

    QStringList lines;
    {
        const std::unique_ptr<Program> host = startHost();
        ASSERT_TRUE(reached(*host, kTurnEnded));
        // The refresh after the turn's end writes the pages: stopped once the history tells of the
        // finished task and the current task's page, written after it, reads idle.
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return historyTellsOfFinishedTask() && currentTaskIdle(); }, 60000));
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
        lines = host->lines();
    }
    EXPECT_TRUE(lines.contains(u"status: Picked up 1 policy rule(s) from AGENTS.md"_s)) << lines.join(u'\n').toStdString();

    const Stored stored = reopen();
    const std::optional<ApprovalDecisionRecord> cleanRow = decisionFor(stored, u"make clean"_s);
    ASSERT_TRUE(cleanRow);
    EXPECT_EQ(cleanRow->verdict, u"reject");
    ASSERT_TRUE(cleanRow->matchedRuleID);
    const std::optional<ApprovalDecisionRecord> testsRow = decisionFor(stored, u"make test"_s);
    ASSERT_TRUE(testsRow);
    EXPECT_EQ(testsRow->verdict, u"approve");

    const QString qkf = tree + u"/.qkf"_s;
    const QStringList workers = QDir(qkf + u"/workers"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(workers.size(), 1);
    const QString pages = qkf + u"/workers/"_s + workers.first();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString history = read(pages + u"/history.md"_s);
    EXPECT_TRUE(history.contains(u"make test"_s)) << history.toStdString();
    EXPECT_TRUE(history.contains(u"make clean"_s)) << history.toStdString();
    EXPECT_TRUE(history.contains(u"Finished task \u2014 success"_s)) << history.toStdString();
    EXPECT_TRUE(read(pages + u"/current-task.md"_s).contains(u"Idle \u2014 no active task."_s));
    EXPECT_TRUE(QFileInfo(pages + u"/memory.md"_s).isFile());
    const QStringList decisions = QDir(qkf + u"/projects/tree/decisions"_s).entryList({u"*.md"_s}, QDir::Files);
    EXPECT_FALSE(decisions.isEmpty());
    bool cleanPage = false;
    for (const QString& page : decisions) {
        const QString text = read(qkf + u"/projects/tree/decisions/"_s + page);
        if (text.contains(u"make clean"_s) && text.contains(u"- Matched rule: "_s + *cleanRow->matchedRuleID))
            cleanPage = true;
    }
    EXPECT_TRUE(cleanPage) << decisions.join(u' ').toStdString();
    const QString log = read(qkf + u"/log.md"_s);
    EXPECT_TRUE(log.contains(u"**Update**"_s) && log.contains(u"**Creation**"_s)) << log.toStdString();

    // Again with the first worker's history page and the journal's log links to a file
    // outside: the second run's worker writes its own pages and logs them, and the file stays
    // as it was.
    const QString outside = home.path(QStringLiteral("outside.md"));
    writeFile(outside, "left alone\n");
    for (const QString& planted : QStringList{pages + u"/history.md"_s, qkf + u"/log.md"_s}) {
        ASSERT_TRUE(QFile::remove(planted));
        ASSERT_TRUE(QFile::link(outside, planted));
    }
    {
        const auto host = std::make_unique<Program>(hostEnvironment(), QStringList{tree, u"Say hello"_s},
                                                    QStringLiteral(QUILLMAR_E2E_HOST), true);
        ASSERT_TRUE(reached(*host, kTurnEnded));
        // The new worker's history is written just before its line goes to the log.
        const auto secondHistory = [&] {
            for (const QString& worker : QDir(qkf + u"/workers"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (worker != workers.first() && read(qkf + u"/workers/"_s + worker + u"/history.md"_s).contains(u"Finished task"))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(quillmar::tests::waitUntil(secondHistory, 60000));
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
    }
    EXPECT_EQ(read(outside), u"left alone\n"_s);
    EXPECT_TRUE(QFileInfo(pages + u"/history.md"_s).isSymLink());
    EXPECT_TRUE(QFileInfo(qkf + u"/log.md"_s).isSymLink());
}

// A command with a bearer key in it, approved by the policy file and then refused by the
// folder's rule, each judged whole: the decisions table keeps each with the key taken out, and
// nothing under the worker folder's ".qkf" holds the key: no page, no file name, no log line.
TEST_F(ClaudeEndToEnd, aCommandsKeyReachesNoFileOfTheWorkerFoldersJournal)
{
    const QString key = u"sk-ant-api03-Zq8WvT4nR2pL6mK0sJ9hG3fD7aX1cV5bN8"_s;
    // The agent's own Bash tool refuses curl itself; the fake make takes the header instead.
    const QString approved = u"make fetch HEADER=\"Authorization: Bearer "_s + key + u"\" ok"_s;
    const QString refused = u"make fetch HEADER=\"Authorization: Bearer "_s + key + u"\" nope"_s;
    const QString policyFile = home.path(QStringLiteral("home/.quillmar/policy.md"));
    writeFile(policyFile, "## Quillmar Policy\n- auto-approve: /ok$/\n");
    QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(tree + u"/AGENTS.md", "# Agents\n\n## Quillmar Policy\n- never: /nope$/\n");
    const QString make = home.path(QStringLiteral("bin/make"));
    writeFile(make, "#!/bin/sh\necho fetched\n");
    QFile::setPermissions(make, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    scriptCalls(QStringLiteral("First the allowed fetch."), approved, QStringLiteral("Now the other."), refused);
    QStringList lines;
    {
        const std::unique_ptr<Program> host = startHost();
        ASSERT_TRUE(reached(*host, kTurnEnded));
        // The refresh after the turn's end writes the worker's pages: stopped once they tell of
        // the finished task.
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return historyTellsOfFinishedTask(); }, 60000));
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
        lines = host->lines();
    }
    const Stored stored = reopen();
    const std::optional<ApprovalDecisionRecord> allowed = decisionFor(stored, policy::CredentialRedactor::redact(approved));
    const std::optional<ApprovalDecisionRecord> denied = decisionFor(stored, policy::CredentialRedactor::redact(refused));
    QStringList rows;
    for (const ApprovalDecisionRecord& decision : stored.decisions)
        rows.append(decision.verdict + u' ' + decision.title + u" | " + decision.detail);
    ASSERT_TRUE(allowed && denied) << rows.join(u'\n').toStdString() << "\n" << lines.join(u'\n').toStdString();
    EXPECT_EQ(allowed->verdict, u"approve");
    EXPECT_EQ(denied->verdict, u"reject");

    const QString qkf = tree + u"/.qkf"_s;
    QString everything;
    qsizetype decisionPages = 0;
    QDirIterator entries(qkf, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        QFile file(path);
        everything += path + u'\n' + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        if (path.contains(u"/decisions/"_s) && path.endsWith(u".md"_s))
            ++decisionPages;
    }
    EXPECT_EQ(decisionPages, 2) << everything.toStdString();
    EXPECT_TRUE(everything.contains(u"make fetch"_s)) << everything.toStdString();
    EXPECT_FALSE(everything.contains(u"Zq8WvT4nR2pL6mK0sJ9hG3fD7aX1cV5bN8"_s)) << everything.toStdString();
}

// The runs in the data folder's usage ledger file, by id; empty while it is missing.
QJsonObject usageRuns(const ProgramHome& home)
{
    QFile file(home.dataFolder() + u"/usage-runs.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(u"runs"_s).toObject();
}

// The input and output tokens the runs accrued.
std::pair<qint64, qint64> accruedTokens(const QJsonObject& runs)
{
    std::pair<qint64, qint64> tokens;
    for (const QJsonValue run : runs) {
        const QJsonObject accrued = run.toObject().value(u"accrued"_s).toObject();
        tokens.first += accrued.value(u"inputTokens"_s).toInteger();
        tokens.second += accrued.value(u"outputTokens"_s).toInteger();
    }
    return tokens;
}

// Waits for the ledger file's runs to have accrued `tokens` in a closed run or more; the runs.
QJsonObject bookedRuns(const ProgramHome& home, std::pair<qint64, qint64> tokens)
{
    QElapsedTimer waited;
    waited.start();
    QJsonObject runs;
    do {
        runs = usageRuns(home);
        const bool closed = std::any_of(runs.begin(), runs.end(),
                                        [](const QJsonValue& run) { return run.toObject().contains(u"endedAt"_s); });
        if (closed && accruedTokens(runs) == tokens)
            break;
        QThread::msleep(50);
    } while (waited.elapsed() < 60000);
    return runs;
}

TEST_F(ClaudeEndToEnd, aTurnsUsageIsBookedInTheLedgerFileThatTheNextStartKeeps)
{
    ModelRule answer;
    answer.userTextHolds = kPrompt;
    answer.text = kFinalText;
    answer.usage = quillmar::testing::ModelUsage{.inputTokens = 1200, .outputTokens = 300};
    server.addRule(answer);
    server.setDefaultText(QStringLiteral("side answer"));

    QJsonObject first;
    {
        const std::unique_ptr<Program> host = startHost();
        ASSERT_TRUE(reached(*host, kTurnEnded));
        (void)bookedRuns(home, {1200, 300});
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
    }
    first = usageRuns(home);
    const QString runs = QString::fromUtf8(QJsonDocument(first).toJson());
    EXPECT_EQ(accruedTokens(first), (std::pair<qint64, qint64>{1200, 300})) << runs.toStdString();
    const Stored stored = reopen();
    ASSERT_EQ(stored.workers.size(), 1);
    for (const QJsonValue value : first) {
        const QJsonObject run = value.toObject();
        EXPECT_EQ(run.value(u"workerID"_s).toString(), stored.workers.first().id.description()) << runs.toStdString();
        EXPECT_EQ(run.value(u"attribution"_s).toObject().value(u"provider"_s).toString(), u"claudeCode"_s);
    }

    // The next start loads the runs; its worker's turn is booked beside them.
    {
        const std::unique_ptr<Program> host = startHost();
        ASSERT_TRUE(reached(*host, kTurnEnded));
        (void)bookedRuns(home, {2400, 600});
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitForExit(120s), 0) << host->errors().toStdString();
    }
    const QJsonObject both = usageRuns(home);
    EXPECT_EQ(accruedTokens(both), (std::pair<qint64, qint64>{2400, 600}))
        << QJsonDocument(both).toJson().toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.dataFolder() + u"/usage-runs.json.unreadable"_s));
    // Every run of the first start is still there, a closed one as it was.
    for (auto it = first.begin(); it != first.end(); ++it) {
        ASSERT_TRUE(both.contains(it.key())) << it.key().toStdString() << QJsonDocument(first).toJson().toStdString()
                                             << QJsonDocument(both).toJson().toStdString();
        if (it.value().toObject().contains(u"endedAt"_s)) {
            EXPECT_EQ(both.value(it.key()), it.value()) << it.key().toStdString();
        }
    }
}
} // namespace
} // namespace quillmar::companion::tests
