/*
 * Runs session-level edit commands (rename, status, variables, create, delete) and checks their
 * effects from two sides. One side is the ordered list of calls the recorder collected, the other
 * is the session as it reads back afterwards. Without a session argument, run acts on the
 * fixture's sessionID; passing another id covers fresh and unknown sessions. The call list keeps
 * growing, so a test clears it before a step whose calls it compares exactly.
 */
#include "SessionCommandFixture.h"

namespace quillmar::sessioncommands::tests {
namespace {

class SessionEditCommandTest : public SessionCommandTest {};

TEST_F(SessionEditCommandTest, RenameTrimsAndPublishesOnceEvenWhenTheNameIsTheSame)
{
    // Trimming gives "Case", the name the session already has. The command still publishes, but
    // updatedAt stays at kStart because nothing in the session changed.
    EXPECT_EQ(run(A::Rename{QStringLiteral("  Case \n")}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("sessionsDidChange")});
    EXPECT_EQ(storedSession(sessionID)->updatedAt, kStart);

    calls().clear();
    run(A::Rename{QStringLiteral("\t Renamed case\n")});
    // Kept as a full copy, so the refused renames below can be compared with every field and not
    // just the name.
    const WorkSession renamed = *storedSession(sessionID);
    EXPECT_EQ(renamed.name, QStringLiteral("Renamed case"));
    EXPECT_EQ(renamed.updatedAt, kNow);

    // Blank names and unknown sessions: nothing changes and nobody is told.
    calls().clear();
    EXPECT_EQ(run(A::Rename{QStringLiteral(" \n\t")}), Outcome::handled());
    EXPECT_EQ(run(A::Rename{QStringLiteral("Ghost")}, {}, WorkSessionID::random()), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());
    EXPECT_EQ(storedSession(sessionID), renamed);
}

TEST_F(SessionEditCommandTest, StatusRevokesGrantsUnlessActiveAndReleasesTheWorkspaceWhenArchived)
{
    struct Case {
        const char* what;
        WorkSessionStatus before;
        WorkSessionStatus requested;
        // Compared as a whole list, so a changed order or an extra call fails as well as a missing
        // one.
        QStringList calls;
    };
    // The "again" rows show that the side effects follow the requested status and not a change of
    // status: paused to paused still revokes. The failed row shows that revoking alone does not
    // release the workspace.
    const std::vector<Case> cases = {
        {"paused again", WorkSessionStatus::paused, WorkSessionStatus::paused,
         {QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("sessionsDidChange")}},
        {"active", WorkSessionStatus::paused, WorkSessionStatus::active, {QStringLiteral("sessionsDidChange")}},
        {"archived again", WorkSessionStatus::archived, WorkSessionStatus::archived,
         {QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("releaseWorkspace(S, archived)"),
          QStringLiteral("sessionsDidChange")}},
        {"failed", WorkSessionStatus::active, WorkSessionStatus::failed,
         {QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("sessionsDidChange")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager().setSessionStatus(sessionID, c.before, kStart);
        // Cleared after the starting status is set, so that only the command's own calls are
        // compared.
        calls().clear();
        EXPECT_EQ(run(A::SetStatus{c.requested}), Outcome::handled());
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(storedSession(sessionID)->status, c.requested);
    }

    // An unknown session still has its grants revoked and its workspace released, but
    // nothing is published.
    const WorkSessionID ghost = name(WorkSessionID::random(), "Ghost");
    calls().clear();
    run(A::SetStatus{WorkSessionStatus::archived}, {}, ghost);
    EXPECT_EQ(calls(), QStringList({QStringLiteral("revokeStandingGrants(Ghost)"),
                                    QStringLiteral("releaseWorkspace(Ghost, archived)")}));
}

TEST_F(SessionEditCommandTest, VariableKeysAreTrimmedWhenSetButNotWhenRemoved)
{
    // Differs from the time of the first command, so updatedAt can show that the removal itself
    // moved it.
    const Date later = kNow.addingSeconds(60);
    // The key is stored as "target", while the value keeps its outer spaces.
    run(A::SetVariable{QStringLiteral(" target \n"), QStringLiteral("  value kept as sent ")});
    EXPECT_EQ(calls(), QStringList({QStringLiteral("sessionVariablesDidChange(S)"), QStringLiteral("sessionsDidChange")}));

    calls().clear();
    // The key is looked up as sent, so " target \n" does not match the stored "target". Nothing is
    // removed, yet updatedAt moves and both notifications go out.
    run(A::RemoveVariable{QStringLiteral(" target \n")}, {}, std::nullopt, later);
    const WorkSession afterRemoval = *storedSession(sessionID);
    EXPECT_EQ(afterRemoval.variables, (StringMap{{QStringLiteral("region"), QStringLiteral("eu")},
                                                 {QStringLiteral("target"), QStringLiteral("  value kept as sent ")}}));
    EXPECT_EQ(afterRemoval.updatedAt, later);
    EXPECT_EQ(calls(), QStringList({QStringLiteral("sessionVariablesDidChange(S)"), QStringLiteral("sessionsDidChange")}));

    calls().clear();
    run(A::RemoveVariable{QStringLiteral("target")});
    EXPECT_FALSE(storedSession(sessionID)->variables.contains(QStringLiteral("target")));

    calls().clear();
    // A key that is blank after trimming is dropped without any notification, even though the
    // value is not empty.
    EXPECT_EQ(run(A::SetVariable{QStringLiteral("  "), QStringLiteral("v")}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(SessionEditCommandTest, CreateSessionMakesACaseWithItsGoalAndLeavesAnExistingOneAlone)
{
    const WorkSessionID fresh = name(WorkSessionID::random(), "New");
    EXPECT_EQ(run(A::CreateSession{QStringLiteral("  Quarterly report \n")}, {}, fresh), Outcome::handled());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("sessionsDidChange")});
    // plannedSteps is taken from the created session itself, so this comparison pins every other
    // field but says nothing about that one.
    EXPECT_EQ(*storedSession(fresh),
              WorkSession::make(fresh, QStringLiteral("Quarterly report"), owner, kNow, kNow,
                                WorkSessionStatus::active, std::nullopt, {}, {}, {},
                                manager().session(fresh)->plannedSteps, std::nullopt));
    const QList<WorkTask> goal = manager().sessionTasks(fresh);
    // Has to be an ASSERT: it ends the test before first() is called on an empty list.
    ASSERT_EQ(goal.size(), 1);
    EXPECT_EQ(goal.first().name, QStringLiteral("Quarterly report"));
    EXPECT_EQ(goal.first().status, WorkTaskStatus::draft);
    EXPECT_EQ(goal.first().createdBy, QStringLiteral("spawn"));

    // An existing case keeps its name and owner and gets no second goal.
    calls().clear();
    const WorkSession before = *manager().session(sessionID);
    EXPECT_EQ(run(A::CreateSession{QStringLiteral("Something else")}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("sessionsDidChange")});
    EXPECT_EQ(storedSession(sessionID), before);
    // The one task is the fixture's own; a second goal would make the count two.
    EXPECT_EQ(manager().sessionTasks(sessionID).size(), 1);

    calls().clear();
    const WorkSessionID blank = WorkSessionID::random();
    EXPECT_EQ(run(A::CreateSession{QStringLiteral(" \n")}, {}, blank), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());
    // A blank name must not leave an unnamed session behind under the requested id.
    EXPECT_FALSE(storedSession(blank));
}

TEST_F(SessionEditCommandTest, DeleteLetsGoOfEverythingInOrderAndLogsAStrandedWorktree)
{
    // The note the recorder hands back on release; it is what makes the logError call below
    // appear.
    recorder->releaseNote = QStringLiteral("uncommitted changes");
    EXPECT_EQ(run(A::Delete{}), Outcome::handled());
    // Release comes before revoking here, the reverse of archiving. The log line carries the raw
    // id in upper case without braces, not the label S, so it is built from sessionID.
    EXPECT_EQ(calls(), QStringList({QStringLiteral("releaseWorkspace(S, deleted)"),
                                    QStringLiteral("logError(workspace: deleting session ")
                                        + sessionID.rawValue().toString(QUuid::WithoutBraces).toUpper()
                                        + QStringLiteral(" strands its worktree: uncommitted changes)"),
                                    QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("removeWorker(W1)"),
                                    QStringLiteral("removeWorker(W2)"), QStringLiteral("sessionsDidChange")}));
    // Read through a reopened manager, so the deletion must have reached storage. The session's
    // task goes with it and its id stays behind as a tombstone, while the other session's task
    // survives.
    const auto& reopened = machine.restarted();
    EXPECT_FALSE(reopened->session(sessionID));
    EXPECT_FALSE(reopened->task(taskID));
    EXPECT_TRUE(quillmar::tests::runTask(reopened->tombstonedSessionIDs()).contains(sessionID));
    EXPECT_TRUE(reopened->task(foreignTaskID));

    // An unknown session: no workers, yet released, revoked and broadcast.
    const WorkSessionID ghost = name(WorkSessionID::random(), "Ghost");
    recorder->releaseNote.reset();
    calls().clear();
    run(A::Delete{}, {}, ghost);
    // Without a release note there is no logError line. Unlike archiving an unknown session,
    // deleting one does publish.
    EXPECT_EQ(calls(), QStringList({QStringLiteral("releaseWorkspace(Ghost, deleted)"),
                                    QStringLiteral("revokeStandingGrants(Ghost)"), QStringLiteral("sessionsDidChange")}));
}

} // namespace
} // namespace quillmar::sessioncommands::tests
