// The real program's start-up sweep of the Workspaces folder over a prepared data folder: the
// orphaned folders that hold work get their sessions back (named from their contract, or
// "Recovered work"), an empty one is removed, a deleted session's folder is only tallied, and
// the status line says what was done.

#include "CompanionProgram.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {

using quillmar::tests::runTask;

class WorkspaceSweepProgram : public quillmar::tests::PrivateKeyringTest {};

// Runs git in `folder` with a fixed identity; false when it failed.
bool git(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // The -c options must stand before the subcommand. They supply the identity a commit needs, so
    // the test does not depend on the git configuration of the machine.
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                                                     QStringLiteral("-c"), QStringLiteral("user.email=test@example.invalid")}
                                             + arguments);
    // False covers a git that could not be started, ran longer than a minute, crashed or returned
    // an error code.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST_F(WorkspaceSweepProgram, orphansWithWorkComeBackAnEmptyOneGoesAndTheStatusLineSaysSo)
{
    ProgramHome home;
    // The folder has to exist before the session store is opened inside it.
    QDir().mkpath(home.dataFolder());
    const QString sessionsPath = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    const SystemClock clock;
    WorkSessionID live;
    WorkSessionID deleted;
    {
        // The manager lives only in this block, so it is released before the program opens the
        // same store.
        const std::shared_ptr<sessions::SessionManager> manager =
            runTask(sessions::SessionManager::open(sessionsPath, QUuid::createUuid()));
        live = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Live"), DeviceID::random(),
                                        std::nullopt, {}, clock.now()).id;
        deleted = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Gone"), DeviceID::random(),
                                           std::nullopt, {}, clock.now()).id;
        // Deleting leaves the store a record of this session, which is how the sweep can tell its
        // folder from that of a session it has never heard of.
        ASSERT_TRUE(manager->deleteSession(deleted));
        // Everything must be on disk before the program starts, as that is where it reads the
        // sessions from.
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }
    const QString workspaces = home.path(QStringLiteral("data/Quillmar/Workspaces/"));
    // These three ids are never given to the manager, so their folders are the orphans the sweep
    // has to judge.
    const WorkSessionID withReport = WorkSessionID::random();
    const WorkSessionID withCommits = WorkSessionID::random();
    const WorkSessionID empty = WorkSessionID::random();
    writeFile(workspaces + live.description() + u"/outbox/draft.md", "draft");
    writeFile(workspaces + deleted.description() + u"/outbox/report.md", "report");
    writeFile(workspaces + withReport.description() + u"/outbox/summary.md", "summary");
    // The contract supplies the name and the solution of the restored session: "Market scan" comes
    // back as "Market scan (recovered)" with the solution "bot-market".
    writeFile(workspaces + withReport.description() + u"/inbox/_contract.json",
              R"({"definition": {"name": "Market scan"}, "solution": "bot-market"})");
    // This orphan has no outbox and no contract: its only work is a git repository with a commit
    // that was never pushed, so it must come back under the fallback name.
    const QString work = workspaces + withCommits.description() + u"/work";
    writeFile(work + u"/main.c", "int main(void) { return 0; }\n");
    ASSERT_TRUE(git(work, {QStringLiteral("init"), QStringLiteral("-q")}));
    ASSERT_TRUE(git(work, {QStringLiteral("add"), QStringLiteral(".")}));
    ASSERT_TRUE(git(work, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("unpushed")}));
    // An outbox folder without a file in it does not count as work, so this orphan is the one to
    // be removed.
    QDir().mkpath(workspaces + empty.description() + u"/outbox");
    // The name is not a session id, so the sweep must neither count this folder nor remove it.
    QDir().mkpath(workspaces + u"not-a-session");

    QProcessEnvironment environment = home.environment();
    // Turns on the runtime's info messages, because the tally of deleted sessions is looked for in
    // the log below.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    // The result is only asserted after the program has stopped, so a missing status line still
    // leads to a clean stop and a failure message with the whole log.
    const std::optional<QString> status = program.waitForLine(
        QRegularExpression(QStringLiteral("^status: Workspaces: ")), milliseconds(20000));
    QString log = program.errors();
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    log += program.errors();
    ASSERT_TRUE(status) << log.toStdString();
    // Restored are the folder with the report and the one with the commit; cleaned up is the empty
    // one. The live session, the deleted one and the folder with the foreign name add to neither
    // number.
    EXPECT_EQ(*status, u"status: Workspaces: restored 2, cleaned up 1."_qs);
    EXPECT_TRUE(log.contains(u"workspace: 1 tombstoned \u2014 1 hold 1 deliverable (kept indefinitely, see Outbox), "
                             u"0 awaiting reclamation"))
        << log.toStdString();

    EXPECT_FALSE(QFileInfo::exists(workspaces + empty.description()));
    EXPECT_TRUE(QFileInfo::exists(workspaces + u"not-a-session"));
    EXPECT_TRUE(QFileInfo::exists(workspaces + deleted.description() + u"/outbox/report.md"));
    // Succeeds only if the repository and its commit are still readable after the sweep.
    EXPECT_TRUE(git(work, {QStringLiteral("log"), QStringLiteral("-1")}));
    expectStoresReopen(home);
    // Opened afresh after the program has exited, so the checks below see what the sweep wrote to
    // disk.
    const std::shared_ptr<sessions::SessionManager> manager =
        runTask(sessions::SessionManager::open(sessionsPath, QUuid::createUuid()));
    const std::optional<WorkSession> report = manager->session(withReport);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->name, u"Market scan (recovered)"_qs);
    EXPECT_EQ(report->solutionID, u"bot-market"_qs);
    const std::optional<WorkSession> commits = manager->session(withCommits);
    ASSERT_TRUE(commits);
    EXPECT_EQ(commits->name, u"Recovered work"_qs);
    // The live session keeps its plain name, so it was not taken for an orphan.
    EXPECT_EQ(manager->session(live)->name, u"Live"_qs);
    // The deleted session stays deleted although its folder still holds a report.
    EXPECT_FALSE(manager->session(deleted));
    EXPECT_FALSE(manager->session(empty));
}

} // namespace
} // namespace quillmar::companion::tests
