/*
 * Checks how a crew member's workspace is planned, named, recorded and released. The table tests
 * compare computed paths, mounts, names and metadata with literal values and need no disk. The
 * fixture at the end runs the planned git commands in a temporary session workspace, to show that
 * the lists work in the order initialize, create, release, reattach. Both halves use one fixed
 * session, so the branch names can be written out.
 */
#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "QtPrinters.h"
#include "TestGit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::workspaces::MemberWorkspace::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::testGit;

// The first eight digits, in upper case, are the "3F2A9C1D" found in the expected branch names.
const WorkSessionID kCrewSession(QUuid::fromString(u"3f2a9c1d-0000-4000-8000-00000000abcd"_s));

// `extraMount` is the one mount expected after the tree's own; none means that the tree is mounted
// alone.
struct MountCase {
    const char* label;
    std::optional<QString> gitCommonDir;
    std::optional<QString> extraMount;
};

// A shared folder gets its own mount only when it is absolute and lies outside the tree, since the
// tree's mount already covers what is inside it.
TEST(MemberWorkspace, MountsTheTreeAtWorkThenAnOutsideSharedGitFolder)
{
    // "/ws/members/dev2/.git" begins with the text "/ws/members/dev" but is not inside that
    // folder, so a plain prefix comparison would wrongly drop its mount.
    const MountCase cases[] = {
        {"no shared folder", std::nullopt, std::nullopt},
        {"the lead's git folder", u"/ws/work/.git"_s, u"/ws/work/.git"_s},
        {"spaces and a trailing slash", u"  /ws/work/.git/ "_s, u"/ws/work/.git"_s},
        {"inside the tree", u"/ws/members/dev/.git"_s, std::nullopt},
        {"the tree itself", u"/ws/members/dev/"_s, std::nullopt},
        {"relative", u"ws/work/.git"_s, std::nullopt},
        {"a sibling sharing the prefix", u"/ws/members/dev2/.git"_s, u"/ws/members/dev2/.git"_s},
    };
    for (const MountCase& c : cases) {
        const Realization realization{WorkspaceRealization::gitWorktree(), u"/ws/members/dev"_s,
                                      u"quillmar/crew-3F2A9C1D-dev"_s, c.gitCommonDir};
        QList<Mount> expected{{u"/ws/members/dev"_s, u"/app/work"_s, false}};
        // The extra mount uses the same path on both sides, and the list comparison also fixes the
        // order: tree first.
        if (c.extraMount)
            expected.append({*c.extraMount, *c.extraMount, false});
        EXPECT_EQ(realization.mounts(), expected) << c.label;
    }
}

struct NameCase {
    QString role;
    qint64 ordinal;
    QString folder;
};

// The branch has to end in exactly the folder name, so the two can be matched with each other.
TEST(MemberWorkspace, FolderAndBranchFollowTheRoleSlugAndOrdinal)
{
    const QString shortID = sessionShortID(kCrewSession);
    EXPECT_EQ(shortID, u"3F2A9C1D"_s);
    // Ordinals 0 and 1 add nothing, and 2 and above add "-2", "-3" and so on. A role with no
    // usable character becomes "role", and 70 characters are cut to 64.
    const NameCase cases[] = {
        {u"Code Reviewer"_s, 1, u"Code-Reviewer"_s},
        {u"Code Reviewer"_s, 2, u"Code-Reviewer-2"_s},
        {u"Code Reviewer"_s, 0, u"Code-Reviewer"_s},
        {u"qa_lead-1"_s, 1, u"qa_lead-1"_s},
        {u"Prüfer"_s, 3, u"Prüfer-3"_s},
        {u"!?."_s, 1, u"role"_s},
        {u"../x"_s, 2, u"x-2"_s},
        {QString(), 1, u"role"_s},
        {QString(), 2, u"role-2"_s},
        {QString(70, u'x'), 1, QString(64, u'x')},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(memberFolderName(c.role, c.ordinal), c.folder) << c.role.toStdString();
        EXPECT_EQ(branchName(shortID, c.role, c.ordinal), u"quillmar/crew-3F2A9C1D-"_s + c.folder)
            << c.role.toStdString();
    }
}

// The three spellings of the root must give the same paths, since the paths are later compared as
// text.
TEST(MemberWorkspace, PlanPathsComeFromTheTidiedRoot)
{
    for (const QString& root : {u"/ws"_s, u"/ws/"_s, u" /ws//\n"_s}) {
        const Plan p = plan(root, u"dev"_s, 1, u"3F2A9C1D"_s, true, WorkspaceRealization::Kind::gitWorktree, std::nullopt);
        EXPECT_EQ(p.path, u"/ws/members/dev"_s) << root.toStdString();
        EXPECT_EQ(p.gitCommonDir, u"/ws/work/.git"_s);
        EXPECT_EQ(membersRoot(root), u"/ws/members"_s);
        // Stops the test here if the list has another size, because the next line reads its first
        // element.
        ASSERT_EQ(p.create.size(), 1);
        EXPECT_EQ(p.create[0].workingDirectory, u"/ws/work"_s);
    }
    // The root "/" must keep its meaning without producing "//members/dev". This is a plain
    // directory, so no shared git folder is expected.
    const Plan top = plan(u"/"_s, u"dev"_s, 1, u"3F2A9C1D"_s, false, WorkspaceRealization::Kind::directory, std::nullopt);
    EXPECT_EQ(top.path, u"/members/dev"_s);
    EXPECT_EQ(top.initialize[0].workingDirectory, u"/work"_s);
    EXPECT_EQ(top.gitCommonDir, std::nullopt);
    // A shared folder the host reported wins over the lead's own, tidied.
    EXPECT_EQ(plan(u"/ws"_s, u"dev"_s, 1, u"3F2A9C1D"_s, true, WorkspaceRealization::Kind::burrowkit, u" /repo/.git/ "_s)
                  .gitCommonDir,
              u"/repo/.git"_s);
}

// The role is free text, so the test feeds it climbing, absolute and multi-line values and expects
// a single folder directly under "members" each time.
TEST(MemberWorkspace, NoRoleALeadChoosesNamesAPathOutsideMembers)
{
    const QString root = u"/ws"_s;
    for (const QString& role : {u".."_s, u"."_s, u"../../etc"_s, u"/"_s, u"/etc/passwd"_s, u"a/../../b"_s,
                                u"..\\.."_s, u"~"_s, u" .. "_s, u"x\n.."_s}) {
        for (const qint64 ordinal : {1, 2}) {
            // The short ID is a climbing value here as well, so the branch check below covers that
            // part of the name too.
            const Plan p = plan(root, role, ordinal, u"../.."_s, true, WorkspaceRealization::Kind::gitWorktree,
                                std::nullopt);
            const QString name = memberFolderName(role, ordinal);
            EXPECT_EQ(p.path, u"/ws/members/"_s + name) << role.toStdString();
            EXPECT_FALSE(name.contains(u'/') || name == u"." || name == u"..") << name.toStdString();
            // Cleaning the path applies any ".." it holds, so a name that climbed would show up as
            // a different parent.
            EXPECT_EQ(QFileInfo(QDir::cleanPath(p.path)).path(), u"/ws/members"_s) << p.path.toStdString();
            // Going back from the member's path must reach the same lead folder that the plan
            // started from.
            EXPECT_EQ(leadWorkPath(p.path), u"/ws/work"_s);
            EXPECT_FALSE(p.branch.contains(u".."_s)) << p.branch.toStdString();
        }
    }
}

struct LeadCase {
    QString memberPath;
    std::optional<QString> lead;
};

// The lead's folder is worked out from the member's path alone, so a path of another shape must
// give none and not a guess.
TEST(MemberWorkspace, LeadWorkPathOnlyForATreeInAMembersFolder)
{
    // "/members/dev" and "members/dev" do have a "members" folder, but no workspace root is named
    // before it, so no lead is expected.
    const LeadCase cases[] = {
        {u"/Users/u/ws/members/dev"_s, u"/Users/u/ws/work"_s},
        {u" /ws/members/dev/ "_s, u"/ws/work"_s},
        {u"ws/members/dev"_s, u"ws/work"_s},
        {u"/members/dev"_s, std::nullopt},
        {u"members/dev"_s, std::nullopt},
        {u"/ws/others/dev"_s, std::nullopt},
        {u"/ws/members"_s, std::nullopt},
        {u"/"_s, std::nullopt},
    };
    for (const LeadCase& c : cases)
        EXPECT_EQ(leadWorkPath(c.memberPath), c.lead) << c.memberPath.toStdString();
}

// Metadata is the only record that `fromMetadata` gets, so whatever a realization holds must
// survive the trip or be derivable from it.
TEST(MemberWorkspace, RealizationsRoundTripThroughWorkerMetadata)
{
    const Plan worktree = plan(u"/ws"_s, u"dev"_s, 1, u"3F2A9C1D"_s, true, WorkspaceRealization::Kind::gitWorktree,
                               std::nullopt);
    const Plan leased = plan(u"/ws"_s, u"dev"_s, 1, u"3F2A9C1D"_s, true, WorkspaceRealization::Kind::burrowkit,
                             std::nullopt);
    const Plan cloned = plan(u"/ws"_s, u"dev"_s, 1, u"3F2A9C1D"_s, true, WorkspaceRealization::Kind::directory,
                             std::nullopt);
    // The directory realization is handed a lease as well, and must still read back equal to what
    // was made.
    for (const Realization& made : {worktree.realization(std::nullopt), leased.realization(u"lease-7"_s),
                                    cloned.realization(u"ignored"_s)}) {
        const std::optional<Realization> read = Realization::fromMetadata(made.metadata());
        EXPECT_EQ(read, made) << made.path.toStdString();
    }
    // The whole map is compared, which shows that the shared git folder is not stored; reading
    // back has to derive it from the member's path.
    EXPECT_EQ(leased.realization(u"lease-7"_s).metadata(),
              (StringMap{{u"memberWorkspace"_s, u"burrowkit"_s},
                         {u"memberWorkspacePath"_s, u"/ws/members/dev"_s},
                         {u"memberBranch"_s, u"quillmar/crew-3F2A9C1D-dev"_s},
                         {u"memberWorkspaceLease"_s, u"lease-7"_s}}));
    // A lease plan carried out without a lease identifier made a plain directory.
    EXPECT_EQ(leased.realization(std::nullopt).kind, WorkspaceRealization::directory());
    // A lease without text counts as no lease, and the metadata must then not carry the key at
    // all.
    EXPECT_EQ(leased.realization(QString()).kind, WorkspaceRealization::directory());
    EXPECT_FALSE(leased.realization(QString()).metadata().contains(u"memberWorkspaceLease"_s));
}

struct ReadCase {
    const char* label;
    StringMap metadata;
    std::optional<Realization> expected;
};

// Without a path and a branch there is nothing to read back. With both, a kind that is absent,
// unknown or lacks its lease falls back to a directory.
TEST(MemberWorkspace, ReadingBackTrimsAndFallsBackToADirectory)
{
    const QString path = u"/ws/members/dev"_s;
    const QString branch = u"quillmar/crew-3F2A9C1D-dev"_s;
    // Path and branch are padded with white space here, so each case built by this helper also
    // tests the trimming.
    const auto entries = [&](std::optional<QString> kind, std::optional<QString> lease = std::nullopt) {
        StringMap map{{u"memberWorkspacePath"_s, u" "_s + path + u"\n"_s}, {u"memberBranch"_s, u"\t"_s + branch}};
        // Inserted only when given, so that a missing key and a blank value stay separate cases.
        if (kind)
            map.insert(u"memberWorkspace"_s, *kind);
        if (lease)
            map.insert(u"memberWorkspaceLease"_s, *lease);
        return map;
    };
    // The kind is matched with its case, so "GitWorktree" is unknown. A work tree at "/ws/dev"
    // keeps its kind but gets no shared folder, because no lead can be derived from that path.
    const ReadCase cases[] = {
        {"empty", {}, std::nullopt},
        {"no path", {{u"memberBranch"_s, branch}}, std::nullopt},
        {"blank path", {{u"memberWorkspacePath"_s, u" \n"_s}, {u"memberBranch"_s, branch}}, std::nullopt},
        {"blank branch", {{u"memberWorkspacePath"_s, path}, {u"memberBranch"_s, u"  "_s}}, std::nullopt},
        {"no kind", entries(std::nullopt), Realization{WorkspaceRealization::directory(), path, branch, std::nullopt}},
        {"unknown kind", entries(u"GitWorktree"_s),
         Realization{WorkspaceRealization::directory(), path, branch, std::nullopt}},
        {"worktree", entries(u"gitWorktree"_s),
         Realization{WorkspaceRealization::gitWorktree(), path, branch, u"/ws/work/.git"_s}},
        {"burrowkit with lease", entries(u"burrowkit"_s, u" L1 "_s),
         Realization{WorkspaceRealization::burrowkit(u"L1"_s), path, branch, u"/ws/work/.git"_s}},
        {"burrowkit with blank lease", entries(u"burrowkit"_s, u"  "_s),
         Realization{WorkspaceRealization::directory(), path, branch, std::nullopt}},
        {"burrowkit without lease", entries(u"burrowkit"_s),
         Realization{WorkspaceRealization::directory(), path, branch, std::nullopt}},
        {"worktree outside members",
         {{u"memberWorkspace"_s, u"gitWorktree"_s}, {u"memberWorkspacePath"_s, u"/ws/dev"_s}, {u"memberBranch"_s, branch}},
         Realization{WorkspaceRealization::gitWorktree(), u"/ws/dev"_s, branch, std::nullopt}},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(Realization::fromMetadata(c.metadata), c.expected) << c.label;
}

// Release forces a removal, so it must yield commands only for a linked tree whose lead folder is
// known.
TEST(MemberWorkspace, ReleaseOnlyForALinkedTreeInAMembersFolder)
{
    const QString branch = u"quillmar/crew-3F2A9C1D-dev"_s;
    // No shared git folder is set, yet "/ws/work" is expected as the working directory, so it has
    // to come from the member's path.
    const Realization linked{WorkspaceRealization::burrowkit(u"L1"_s), u"/ws/members/dev"_s, branch, std::nullopt};
    EXPECT_EQ(linked.releaseCommands(),
              (QList<Command>{{{u"worktree"_s, u"remove"_s, u"--force"_s, u"/ws/members/dev"_s}, u"/ws/work"_s}}));
    // A plain directory is no linked work tree, so there is nothing for git to detach.
    EXPECT_TRUE((Realization{WorkspaceRealization::directory(), u"/ws/members/dev"_s, branch, std::nullopt})
                    .releaseCommands()
                    .isEmpty());
    EXPECT_TRUE((Realization{WorkspaceRealization::gitWorktree(), u"/ws/dev"_s, branch, std::nullopt})
                    .releaseCommands()
                    .isEmpty());
}

// The real git runs the plans' command lists in a session workspace of a temporary folder.
class MemberWorkspaceGit : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no git command runs without a
    // valid temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        workspace = workspaces::SessionWorkspace::make(kCrewSession, base.path());
        // The commands use the work folder as their working directory, so it has to exist before
        // the first one runs.
        workspace.createFolders();
    }

    // Runs the list in its order, each command in the directory it names, since later commands
    // build on earlier ones.
    static void run(const QList<Command>& commands)
    {
        for (const Command& command : commands)
            testGit(command.workingDirectory, command.arguments);
    }
    [[nodiscard]] static QString branchOf(const QString& tree)
    {
        return testGit(tree, {u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s});
    }
    // Short names, one to a line, let a test look for a branch by its exact name.
    [[nodiscard]] QStringList leadBranches() const
    {
        return testGit(workspace.workFolder(), {u"branch"_s, u"--list"_s, u"--format=%(refname:short)"_s}).split(u'\n');
    }

    // Each test has its own fixture object and so its own folder, which is removed when the object
    // is destroyed.
    QTemporaryDir base;
    workspaces::SessionWorkspace workspace;
};

// Follows a linked tree through its life: made, committed to, released, then attached again with
// the commit still on its branch.
TEST_F(MemberWorkspaceGit, LinkedTreeIsMadeReleasedKeepingItsBranchAndMadeAgain)
{
    const QString shortID = sessionShortID(kCrewSession);
    // The `false` goes with a work folder that is no repository yet, so this plan has initialize
    // commands to run.
    const Plan p = plan(workspace.root, u"Code Reviewer"_s, 2, shortID, false, WorkspaceRealization::Kind::gitWorktree,
                        std::nullopt);
    // Must come before create, which adds the linked tree to the repository made here.
    run(p.initialize);
    // The log has to equal one message, so it also shows that there is just one commit.
    EXPECT_EQ(testGit(workspace.workFolder(), {u"log"_s, u"--format=%s"_s}), kFirstCommitMessage.toString());
    run(p.create);
    EXPECT_EQ(p.path, workspace.root + u"/members/Code-Reviewer-2"_s);
    EXPECT_EQ(branchOf(p.path), u"quillmar/crew-3F2A9C1D-Code-Reviewer-2"_s);
    // The shared folder the plan names is the one git uses for the member's tree.
    EXPECT_EQ(QFileInfo(testGit(p.path, {u"rev-parse"_s, u"--path-format=absolute"_s, u"--git-common-dir"_s}))
                  .canonicalFilePath(),
              QFileInfo(*p.gitCommonDir).canonicalFilePath());

    // The member commits; at its end the realization is read back from its metadata and released.
    testGit(p.path, {u"commit"_s, u"--allow-empty"_s, u"-m"_s, u"review notes"_s});
    // Releases from the recorded metadata rather than from the plan, to show that the plan need
    // not be kept until the member ends.
    const std::optional<Realization> recorded = Realization::fromMetadata(p.realization(std::nullopt).metadata());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->gitCommonDir, p.gitCommonDir);
    EXPECT_EQ(recorded->releaseCommands(), p.release);
    run(recorded->releaseCommands());
    EXPECT_FALSE(QFileInfo::exists(p.path));
    // Removing a work tree deletes its folder but not its branch, and reattach depends on that
    // branch.
    EXPECT_TRUE(leadBranches().contains(p.branch));

    run(p.reattach);
    EXPECT_EQ(branchOf(p.path), p.branch);
    // Finding the member's commit shows that the old branch was checked out again and not started
    // afresh from the lead's commit.
    EXPECT_EQ(testGit(p.path, {u"log"_s, u"-1"_s, u"--format=%s"_s}), u"review notes"_s);
}

// A clone has a repository of its own, so the member's work outlives the folder only once it has
// been pushed to the lead.
TEST_F(MemberWorkspaceGit, ClonedTreeTakesItsBranchAndIsClonedAgainForIt)
{
    testGit(workspace.workFolder(), {u"init"_s});
    testGit(workspace.workFolder(), {u"commit"_s, u"--allow-empty"_s, u"-m"_s, u"lead"_s});
    // The lead's repository was set up by hand above, so `true` is passed and no initialize
    // commands are expected. The root's closing "/" also tests the tidying with real folders.
    const Plan p = plan(workspace.root + u"/"_s, u"dev"_s, 1, sessionShortID(kCrewSession), true,
                        WorkspaceRealization::Kind::directory, std::nullopt);
    EXPECT_TRUE(p.initialize.isEmpty());
    EXPECT_TRUE(p.release.isEmpty());
    run(p.create);
    EXPECT_EQ(branchOf(p.path), p.branch);
    // A clone has a ".git" folder, while a linked work tree has a ".git" file that points
    // elsewhere.
    EXPECT_TRUE(QFileInfo(p.path + u"/.git"_s).isDir());
    EXPECT_TRUE(p.realization(std::nullopt).releaseCommands().isEmpty());

    // The member's work reached the lead's repository; its clone is gone and is made again.
    testGit(p.path, {u"commit"_s, u"--allow-empty"_s, u"-m"_s, u"member work"_s});
    // By default git refuses a push to the branch checked out in a non-bare repository; this one
    // is checked out only in the clone.
    testGit(p.path, {u"push"_s, u"origin"_s, p.branch});
    // The folder has to be gone, since git will not clone into a folder that holds files.
    ASSERT_TRUE(QDir(p.path).removeRecursively());
    run(p.reattach);
    EXPECT_EQ(branchOf(p.path), p.branch);
    // The commit can only have come back through the lead's repository, as the first clone was
    // deleted.
    EXPECT_EQ(testGit(p.path, {u"log"_s, u"-1"_s, u"--format=%s"_s}), u"member work"_s);
}

} // namespace
} // namespace quillmar::workspaces::MemberWorkspace::tests
