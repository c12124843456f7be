// Session trees on the supervisor's box with real git: the worker mounts by the lease, a
// member's own tree (made after the work folder becomes a repository, re-attached to a branch
// it kept, refused), each failure's line, and the release that keeps the branch and deletes
// only inside "members".

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspaces.h"

#include "QuillmarSupervisorKit/Runtime/tests/TestGitTool.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::tests {
namespace workspaces_tests {

using supervisor::SupervisorWorkspaces;
using supervisor::WorkerMounts;
using workspaces::MemberWorkspace::Realization;
namespace probe = supervisor::SupervisorHostProbe;

// The first group of the id returns in branch names: 1A2B3C4D gives
// quillmar/crew-1A2B3C4D-reviewer-2.
const WorkSessionID kSession(QUuid(QStringLiteral("1A2B3C4D-0000-4000-8000-000000000001")));

// Each `realize` or `release` goes to a newly made SupervisorWorkspaces, so what one call leaves
// for the next must be on disk or in the Realization handed over, not in the object.
class SupervisorWorkspacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The root is only named here, not made, and git's home lies beside it, so whatever a test
        // finds under the root was put there by the calls it makes.
        m_root = m_folder.filePath(QStringLiteral("workspace"));
        m_git = testGitTool(m_folder.filePath(QStringLiteral("home")));
    }

    SupervisorWorkspaces workspaces()
    {
        // The callbacks capture copies of the shared pointers rather than `this`. The grant is
        // copied as it stands, so a test must set `m_grant` before it calls this; a later change
        // does not reach an object already made.
        auto lines = m_lines;
        auto asked = m_asked;
        const bool grant = m_grant;
        return SupervisorWorkspaces(
            m_root,
            [asked, grant](WorkSessionID session, QString holder) -> QCoro::Task<bool> {
                // Noted before the answer is given, so a refused request counts as well.
                asked->append({session, holder});
                co_return grant;
            },
            [lines](const QString& line) { lines->append(line); }, m_git);
    }

    QString work() const { return m_root + QStringLiteral("/Quillmar/Workspaces/") + kSession.description() + QStringLiteral("/work"); }
    QString members() const
    {
        return m_root + QStringLiteral("/Quillmar/Workspaces/") + kSession.description() + QStringLiteral("/members");
    }

    probe::GitResult git(const QStringList& arguments, const QString& folder)
    {
        // Uses the same tool as the code under test, so a commit made by a test has the fixed
        // identity and needs no user settings.
        return runWithin(probe::git(m_git, arguments, folder), std::chrono::seconds(60));
    }

    std::optional<Realization> realize(const QString& role, qint64 ordinal)
    {
        // The temporary object lives until the end of the full expression, so it outlasts the
        // wait. Keeping the task and waiting for it in a later statement would leave it without
        // its object.
        return runWithin(workspaces().realizeMemberWorkspace(kSession, role, ordinal), std::chrono::seconds(60));
    }

    void release(const Realization& realization)
    {
        runWithin(workspaces().releaseMemberWorkspace(realization), std::chrono::seconds(60));
    }

    QTemporaryDir m_folder;
    QString m_root;
    probe::GitTool m_git;
    bool m_grant = true;
    std::shared_ptr<QStringList> m_lines = std::make_shared<QStringList>();
    std::shared_ptr<QList<std::pair<WorkSessionID, QString>>> m_asked =
        std::make_shared<QList<std::pair<WorkSessionID, QString>>>();
};

TEST_F(SupervisorWorkspacesTest, TheWorkTreeIsWritableOnlyUnderTheLease)
{
    const QString session = m_root + QStringLiteral("/Quillmar/Workspaces/") + kSession.description();
    for (const bool grant : {true, false}) {
        m_grant = grant;
        // The first list holds the writable mounts, the second the read-only ones. Without the
        // grant the same work entry moves to the second list, with no change to its text, while
        // inbox and outbox stay writable.
        const WorkerMounts mounts = runWithin(workspaces().workerMounts(kSession, QStringLiteral("Build Bot")));
        const QString inbox = session + QStringLiteral("/inbox:/app/inbox");
        const QString outbox = session + QStringLiteral("/outbox:/app/outbox");
        const QString work = session + QStringLiteral("/work:/app/work");
        if (grant)
            EXPECT_EQ(mounts, (WorkerMounts{{inbox, outbox, work}, {}}));
        else
            EXPECT_EQ(mounts, (WorkerMounts{{inbox, outbox}, {work}}));
    }
    // Two calls, two requests: the lease is asked for each time and not remembered. The size must
    // hold before `at(0)` may be read.
    ASSERT_EQ(m_asked->size(), 2);
    EXPECT_EQ(m_asked->at(0), std::pair(kSession, QStringLiteral("Build Bot")));
    // memory and brief are made too, though no mount names them.
    for (const char* folder : {"work", "inbox", "outbox", "memory", "brief"})
        EXPECT_TRUE(QFileInfo(session + u'/' + QLatin1String(folder)).isDir()) << folder;
}

TEST_F(SupervisorWorkspacesTest, AMemberGetsItsOwnTreeAfterTheWorkFolderBecomesARepository)
{
    const std::optional<Realization> made = realize(QStringLiteral("reviewer"), 2);
    ASSERT_TRUE(made.has_value()) << m_lines->join(u'\n').toStdString();
    // The ordinal 2 becomes the suffix "-2" of both folder and branch. Ordinal 1 adds none to the
    // folder: "tester" with 1 lands on members/tester.
    const QString tree = members() + QStringLiteral("/reviewer-2");
    const QString branch = QStringLiteral("quillmar/crew-1A2B3C4D-reviewer-2");
    EXPECT_EQ(made->kind, WorkspaceRealization::gitWorktree());
    EXPECT_EQ(made->path, tree);
    EXPECT_EQ(made->branch, branch);
    // The member's tree is linked to the work folder's repository, which is why its commits and
    // branch can be read from work/ even after the tree is gone.
    EXPECT_EQ(made->gitCommonDir, work() + QStringLiteral("/.git"));
    EXPECT_EQ(*m_lines, QStringList{u"reviewer has its own tree at " + tree + u" on " + branch});

    // The whole log is compared, so the work folder must hold exactly one commit. A second would
    // add a line.
    EXPECT_EQ(git({QStringLiteral("log"), QStringLiteral("--format=%s")}, work()).output.trimmed(),
              workspaces::MemberWorkspace::kFirstCommitMessage.toString());
    // A detached HEAD would print "HEAD" here, so this also shows that the branch is checked out.
    EXPECT_EQ(git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, tree).output.trimmed(),
              branch);
}

TEST_F(SupervisorWorkspacesTest, ARoleNamesAFolderInsideMembersOnly)
{
    // The roles try climbing out, nesting and looking like an option. Followed as written from
    // members, the first would end at Quillmar/escape, above the session's folder.
    for (const QString& role : {QStringLiteral("../../../escape"), QStringLiteral("a/b"), QStringLiteral("-rf")}) {
        const std::optional<Realization> made = realize(role, 1);
        ASSERT_TRUE(made.has_value()) << role.toStdString();
        // `path()` is the parent as text: a tree at members/a/b would give members/a and fail, so
        // each tree must sit directly in members.
        EXPECT_EQ(QFileInfo(made->path).path(), members()) << made->path.toStdString();
        EXPECT_TRUE(QFileInfo(made->path).isDir());
    }
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Quillmar")});
}

TEST_F(SupervisorWorkspacesTest, AReleasedMemberReattachesToTheBranchItKept)
{
    const std::optional<Realization> first = realize(QStringLiteral("builder"), 1);
    ASSERT_TRUE(first.has_value());
    // An empty commit is enough to tell the member's branch from the first commit it grew from.
    ASSERT_EQ(git({QStringLiteral("commit"), QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("member work")},
                  first->path)
                  .status,
              0);
    m_lines->clear();
    release(*first);
    EXPECT_FALSE(QFileInfo::exists(first->path));
    EXPECT_EQ(*m_lines, QStringList{u"released " + first->path + u"; " + first->branch + u" stays to be merged"});
    EXPECT_EQ(git({QStringLiteral("log"), QStringLiteral("--format=%s"), QStringLiteral("-1"), first->branch}, work()).output.trimmed(),
              QStringLiteral("member work"));

    m_lines->clear();
    const std::optional<Realization> again = realize(QStringLiteral("builder"), 1);
    ASSERT_TRUE(again.has_value());
    // The same role and ordinal must give back the same path, branch and common folder.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(*m_lines, QStringList{u"builder re-attached to " + first->branch + u" on this box"});
    // The tip is the member's commit, so the new tree continues the kept branch instead of
    // starting again.
    EXPECT_EQ(git({QStringLiteral("log"), QStringLiteral("--format=%s"), QStringLiteral("-1")}, again->path).output.trimmed(),
              QStringLiteral("member work"));
}

TEST_F(SupervisorWorkspacesTest, EachFailureLeavesTheMemberOnTheSharedTreeWithItsLine)
{
    // Git refuses both a new tree and a re-attached one where a stray folder holds the path.
    ASSERT_TRUE(QDir().mkpath(members() + QStringLiteral("/tester")));
    // The file matters: git accepts an existing empty folder for a worktree and refuses one with
    // content.
    QFile stray(members() + QStringLiteral("/tester/stray.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    EXPECT_EQ(realize(QStringLiteral("tester"), 1), std::nullopt);
    // `value(0)` gives an empty string when nothing was logged, so the check fails without an
    // index error.
    EXPECT_EQ(m_lines->value(0),
              QStringLiteral("git refused a worktree for tester on this box, so it shares the session tree read-only"));

    // A work folder git cannot make a repository of.
    m_lines->clear();
    // The first case already made work/ a repository, so it has to go before a broken one can take
    // its place.
    ASSERT_TRUE(QDir(work()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(work()));
    QFile junk(work() + QStringLiteral("/.git"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Git reads a plain .git file as a pointer starting with "gitdir:", so this text makes it
    // fail.
    junk.write("junk\n");
    junk.close();
    EXPECT_EQ(realize(QStringLiteral("tester"), 1), std::nullopt);
    EXPECT_EQ(*m_lines, QStringList{QStringLiteral("could not make this session's work/ a repository, so tester shares it read-only")});

    // No git on the search path.
    m_lines->clear();
    // The home folder holds no git program. The broken .git is still there, so the line expected
    // below also shows that missing git is reported first.
    m_git.searchPath = m_git.homeFolder;
    EXPECT_EQ(realize(QStringLiteral("tester"), 1), std::nullopt);
    EXPECT_EQ(*m_lines, QStringList{QStringLiteral("no git on this box, so tester shares the session tree instead of getting its own")});
}

TEST_F(SupervisorWorkspacesTest, ReleasingADeletedTreeStillPrunesTheLeadsList)
{
    const std::optional<Realization> made = realize(QStringLiteral("reviewer"), 1);
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(QDir(made->path).removeRecursively());
    // Git goes on listing a worktree whose folder was deleted by hand, until it is pruned. Without
    // this check the one after the release would prove little.
    EXPECT_TRUE(git({QStringLiteral("worktree"), QStringLiteral("list")}, work()).output.contains(made->path));
    m_lines->clear();
    release(*made);
    EXPECT_FALSE(git({QStringLiteral("worktree"), QStringLiteral("list")}, work()).output.contains(made->path));
    EXPECT_EQ(*m_lines, QStringList{u"released " + made->path + u"; " + made->branch + u" stays to be merged"});
}

TEST_F(SupervisorWorkspacesTest, ReleaseDeletesNothingOutsideThisRootsMemberFolders)
{
    // Shaped just like a member's folder but under another root, so matching the folder names
    // alone would not spare it.
    const QString outside = m_folder.filePath(QStringLiteral("elsewhere/Quillmar/Workspaces/X/members/keep"));
    // Begins with this root's own members path, then five steps up reach the temporary folder and
    // lead to `outside`, so comparing prefixes would not be enough.
    const QString stepping = members() + QStringLiteral("/../../../../../elsewhere/Quillmar/Workspaces/X/members/keep");
    ASSERT_TRUE(QDir().mkpath(outside));
    // The last path is a parent of `outside`, so checking that one folder covers all three
    // releases.
    for (const QString& path : {outside, stepping, m_folder.filePath(QStringLiteral("elsewhere"))}) {
        release(Realization{WorkspaceRealization::gitWorktree(), path, QStringLiteral("b"), std::nullopt});
        EXPECT_TRUE(QFileInfo(outside).isDir()) << path.toStdString();
    }
    const SupervisorWorkspaces own = workspaces();
    // No such folder was made here: the answer comes from the path, not from what exists.
    EXPECT_TRUE(own.ownsMemberTree(members() + QStringLiteral("/keep")));
    EXPECT_FALSE(own.ownsMemberTree(members()));
    // Names the same folder as the accepted path, yet is refused: a path with "." steps does not
    // count as owned.
    EXPECT_FALSE(own.ownsMemberTree(members() + QStringLiteral("/./keep")));
}

} // namespace workspaces_tests
} // namespace quillmar::tests
