// The whole road of a tagged session: the pinned claude in a tagged folder of the runtime's
// home, its hooks reaching the runtime's own tag gateway, the user deciding on this computer.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "QtPrinters.h"
#include "StartupFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using namespace quillmar::testing;
using Source = ApprovalDecisionRecord::Source;

// Runs the real claude program against a composed runtime whose tag home is a temporary folder,
// with a scripted server in the model's place. The fixture prepares the environment, the test
// composes the hub from it, and the helpers then read the hub's store, so they need a started hub.
// Each session takes one path: tag the work folder, start a turn there, then wait on the process
// or on the approval request. Outcomes are read from three places: the files the command left, the
// program's output and the stored records.
struct TaggedRuntime : StartupFixture {
    QString home = folder.filePath(u"home with space"_s);
    ScriptedModelServer server;
    // Null until the test composes it, and declared last so that it is destroyed before the server
    // and the home path.
    std::unique_ptr<CompanionRuntime> hub;

    TaggedRuntime()
    {
        QDir().mkpath(home);
        // The prompts in the test hold these words. "touch made.txt" leaves a file behind, so
        // whether the command ran can be seen from outside the process; "ls" changes nothing.
        for (const auto& [asked, command] : {std::pair{u"Make the file"_s, u"touch made.txt"_s},
                                             std::pair{u"List the files"_s, u"ls"_s}})
            server.addShellCallTurn(asked, command, u"On it."_s, u"All done here."_s);
        server.start();
        // The lambda holds this fixture's address, so the fixture must stay where it was built. It
        // is set before the test calls composeStartup().
        adjustEnvironment = [this](Environment& environment) {
            environment.tagHome = home;
            environment.startup.owners.approvals = nullptr;
        };
    }
    ~TaggedRuntime()
    {
        // A test that stopped early may leave no hub or no registry to shut down. Otherwise
        // shutdown is waited for while the members are still alive.
        if (hub && hub->stores().registry())
            runWithin(hub->startup().shutDown());
    }

    void tag(const QString& folder) const
    {
        // The flag's name is the SHA-1 of the resolved path, so a path through a link would give
        // another name. canonicalFilePath() is empty for a missing folder: the folder must exist
        // first.
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        const QByteArray digest = QCryptographicHash::hash(resolved.toUtf8(), QCryptographicHash::Sha1).toHex();
        QFile flag(TagInstall::tagFolder(home) + u'/' + QString::fromLatin1(digest) + u".on");
        // Opening a file makes no folders, so the tag folder must be there already. A failed
        // assertion leaves this method but not its caller.
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        flag.write(resolved.toUtf8() + "\n");
    }

    // Starts one turn in the run's folder; the runtime answers while the test waits.
    std::unique_ptr<QProcess> startTurn(const AgentRun& run, const QString& prompt) const
    {
        QProcessEnvironment environment = run.environment();
        environment.insert(u"HOME"_s, home);
        // These variables would take precedence over the places derived from HOME and lead the
        // program out of the test's home.
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(variable));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(run.workFolder());
        process->start(agentProgramPath(AgentProgram::claude),
                       {u"-p"_s, prompt, u"--output-format"_s, u"stream-json"_s, u"--verbose"_s});
        // The prompt is an argument; closing the input lets a program that reads it see its end.
        process->closeWriteChannel();
        return process;
    }
    static QByteArray finish(QProcess& process)
    {
        // The runtime lives in this process and must answer the hooks that claude waits for, so
        // the wait has to keep the event loop turning. A blocking waitForFinished() here would
        // hold up both sides.
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 90000)) {
            process.kill();
            process.waitForFinished(5000);
            ADD_FAILURE() << "claude did not finish";
        }
        return process.readAllStandardOutput();
    }

    [[nodiscard]] QStringList eventLines() const
    {
        QList<WorkerEvent> events = runWithin(hub->stores().store()->recentEvents(300));
        // Oldest first, whatever order the store gives: ordinals 7, 5, 6 become 5, 6, 7, so
        // callers can take constLast() as the newest line.
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        QStringList lines;
        for (const WorkerEvent& event : std::as_const(events)) {
            // Events of other kinds are left out, so "last" means last among these two. A finished
            // task without a summary reads "finished: -".
            if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>())
                lines.append(unknown->label);
            else if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>())
                lines.append(u"finished: "_s + finished->summary.value_or(u"-"_s));
        }
        return lines;
    }
    [[nodiscard]] std::optional<ApprovalDecisionRecord> decisionOf(const QUuid& request) const
    {
        const QList<ApprovalDecisionRecord> rows = runWithin(hub->stores().store()->approvalDecisions(100));
        for (const ApprovalDecisionRecord& row : rows) {
            if (row.requestID == request)
                return row;
        }
        return std::nullopt;
    }
};

TEST(TagRuntimeClaude, ATaggedSessionIsAskedDecidedAndFinished)
{
    TaggedRuntime t;
    t.hub = t.composeStartup();
    ASSERT_TRUE(TaggedRuntime::startAndSettle(*t.hub));
    ASSERT_TRUE(t.hub->gateways().tagGateway() && t.hub->gateways().tagGateway()->isListening());
    ApprovalService& approvals = t.hub->approvals();

    struct Case {
        const char* name;
        bool approve;
    };
    // Both cases share one runtime, but each has its own work folder, so a made.txt from the
    // approved case cannot be found in the rejected one.
    for (const Case c : {Case{"approved", true}, Case{"rejected", false}}) {
        SCOPED_TRACE(c.name);
        const AgentRun run(AgentProgram::claude, t.server);
        t.tag(run.workFolder());
        // The broadcaster keeps the requests of earlier cases: the first case goes from 0 to 1,
        // the second from 1 to 2.
        const qsizetype asked = t.broadcaster->approvalRequests.size();
        const std::unique_ptr<QProcess> turn = t.startTurn(run, u"Make the file, please."_s);
        // The send to the phones comes last, after the pending row, the listing and the event.
        ASSERT_TRUE(waitUntil([&] { return t.broadcaster->approvalRequests.size() > asked; }, 90000));
        ASSERT_EQ(approvals.pendingApprovalIndex().size(), 1);
        // A copy, because the id is still needed after the decision. The size check before it
        // keeps cbegin() off an empty index.
        const ApprovalRequest pending = approvals.pendingApprovalIndex().cbegin().value();
        ASSERT_EQ(t.broadcaster->approvalRequests.size(), asked + 1);
        EXPECT_EQ(t.broadcaster->approvalRequests.constLast().id, pending.id);
        // The session's worker: made, listed and filed into a case.
        const WorkerID worker = pending.workerID;
        EXPECT_TRUE(t.hub->fleet().directory().contains(worker));
        const QList<WorkSession> cases = t.hub->fleet().workSessions();
        EXPECT_TRUE(std::any_of(cases.cbegin(), cases.cend(), [&](const WorkSession& s) { return s.workerIDs.contains(worker); }));
        // Read while the hook is still held, so the line was stored before any decision.
        const QStringList asking = t.eventLines();
        EXPECT_TRUE(std::any_of(asking.cbegin(), asking.cend(),
                                [](const QString& line) { return line.startsWith(u"asked (execute) by policy v"_s); }))
            << asking.join(u'\n').toStdString();
        const QList<PendingApprovalRecord> rows = runWithin(t.hub->stores().store()->pendingApprovals());
        EXPECT_TRUE(std::any_of(rows.cbegin(), rows.cend(), [&](const PendingApprovalRecord& r) { return r.request.id == pending.id; }));

        runWithin(approvals.decideApproval(pending.id, c.approve));
        const QByteArray out = TaggedRuntime::finish(*turn);
        EXPECT_EQ(QFileInfo::exists(run.workFolder() + u"/made.txt"_s), c.approve) << out.constData();
        if (!c.approve) {
            EXPECT_TRUE(out.contains("PreToolUse:Bash hook error: Denied from Quillmar")) << out.constData();
        }
        const std::optional<ApprovalDecisionRecord> decided = t.decisionOf(pending.id);
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->verdict, c.approve ? u"approve"_s : u"reject"_s);
        EXPECT_EQ(decided->source, Source::macLocal);
        // The Stop hook closed the session's turn with the transcript's last words.
        ASSERT_TRUE(waitUntil([&] { return t.eventLines().constLast().startsWith(u"finished: "_s); }, 60000))
            << t.eventLines().join(u'\n').toStdString();
        EXPECT_NE(t.eventLines().constLast(), u"finished: Session finished"_s);
        EXPECT_TRUE(t.hub->gateways().tagPolicyGate().sessions().isEmpty());
    }

    // A read is approved by the ladder at once.
    const AgentRun run(AgentProgram::claude, t.server);
    t.tag(run.workFolder());
    // Nobody decides here; a request left pending would run into finish()'s 90 seconds.
    const std::unique_ptr<QProcess> turn = t.startTurn(run, u"List the files, please."_s);
    const QByteArray out = TaggedRuntime::finish(*turn);
    EXPECT_FALSE(out.contains("hook error")) << out.constData();
    const QStringList lines = t.eventLines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString& line) { return line.startsWith(u"auto-approved (read) by policy v"_s); }))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(approvals.pendingApprovalIndex().isEmpty());
    EXPECT_TRUE(runWithin(t.hub->stores().store()->verifyChain()).isIntact());
}

} // namespace
} // namespace quillmar::runtime::tests
