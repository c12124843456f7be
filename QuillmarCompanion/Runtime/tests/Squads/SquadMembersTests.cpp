// Crew members in the runtime: their own work trees cut by the real git on temporary
// repositories (through a small wrapper script that records every git run and can fail or
// hang on cue), the crew start with its spawn handshake over the real runtime's session
// manager and launch notes, and the member spawn into a recording sandboxed start.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Hub/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Uuid.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "SessionFixture.h"
#include "TaskWait.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingSquadCards.h"
#include "support/RecordingSkillCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using Assignment = tasks::SquadDelegation::Assignment;
namespace MemberWorkspace = workspaces::MemberWorkspace;

// The crew runner's approvals: answered as set, each title recorded.
struct CrewDispatch final : tasks::SquadDispatch {
    tasks::SquadApproval answer = tasks::SquadApproval::approved;
    // Set: the approval waits until it is cleared.
    bool holding = false;
    QStringList titles;
    QStringList lines;
    QCoro::Task<tasks::SquadApproval> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                           WorkSessionID session) override
    {
        Q_UNUSED(detail);
        Q_UNUSED(risk);
        Q_UNUSED(session);
        // Recorded before the wait, so a test can watch for the title and know that the crew start
        // is now parked at its approval.
        titles.append(title);
        // Polls in 5 ms sleeps instead of blocking, which keeps the event loop running and lets
        // the test drive other work while this approval is pending.
        while (holding)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return answer;
    }
    QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) override
    {
        Q_UNUSED(launch);
        // Refuses without recording anything; the launches these tests look at arrive in
        // RecordingSandboxSpawn.
        co_return false;
    }
    QCoro::Task<void> log(QString message) override
    {
        lines.append(message);
        co_return;
    }
};

Squad::Role memberRole(const QString& id, const QString& name, QStringList skills = {})
{
    return Squad::Role(id, name, u"Does the "_s + id + u" work."_s, std::nullopt, std::move(skills), 4);
}

// Runs a SquadService over the session fixture's runtime, with git replaced by a script. A test
// can therefore check two things: what the real git left on disk, and which commands were run in
// which order. The service is built by hand and its ports are bound here, so a test can also make
// a second one with a different git path over the same stores and fakes.
class SquadMembersTest : public ::testing::Test, protected SessionFixture {
protected:
    SquadMembersTest()
    {
        // Has to come first: the session manager exists only once the stores are open, and
        // newSession and step write to it.
        openStores();
        // An EXPECT, because a fatal assertion returns from its function and cannot be used in a
        // constructor. writeGitWrapper is a separate void function and can use ASSERT.
        EXPECT_TRUE(QDir().mkpath(support));
        writeGitWrapper();
        service = makeService(wrapper);
    }

    // An empty applicationSupport stands for the fixture's own support folder, which workspace()
    // uses too. A service made with another folder would cut its trees where members() does not
    // look.
    std::unique_ptr<SquadService> makeService(const QString& git, QString applicationSupport = {})
    {
        // The sandbox is handed over as a lambda that reads the member at call time, and the host
        // is reported as unmeasured, so results do not vary with the machine that runs the tests.
        SquadService::Deps deps{
            .basics = {clock, *defaults},
            .applicationSupport = applicationSupport.isEmpty() ? support : applicationSupport,
            .measureHost = [] { return tasks::SquadCapacity::HostResources::unmeasured(); },
            .sandbox = [this]() -> std::shared_ptr<ISandboxSpawn> { return sandbox; },
            .gitExecutable = git,
            .gitIdentity = []() -> QCoro::Task<std::optional<GitIdentity>> {
                // The author of commits the service makes. The first test reads this name back
                // from the log of a repository the service created.
                co_return GitIdentity{u"Crew Tester"_s, u"crew@example.invalid"_s};
            },
        };
        auto made = std::make_unique<SquadService>(std::move(deps));
        // The ports are bound after construction, so the service is ready for use only when this
        // function returns it.
        made->ports().fleet.bind(fleet());
        made->ports().stores.bind(stores());
        made->ports().cards.bind(std::make_shared<RecordingSquadCards>());
        made->ports().dispatch.bind(dispatch);
        made->ports().skills.bind(skills);
        // The notes go to the real runtime's launch and messaging services, which is why the tests
        // can read pending sessions and registration notes from `runtime`. A QPointer becomes null
        // when its object is destroyed, so the notes do not keep those services alive.
        made->ports().notes.bind(std::make_shared<SquadLaunchNotes>(QPointer<LaunchService>(&runtime->launch()),
                                                                    QPointer<MessagingService>(&runtime->messaging())));
        return made;
    }

    // git through a script that records its arguments one run a line, fails a "commit" when
    // `fail-commit` exists, sleeps after a "worktree add" while `slow-add` exists and hangs
    // while `hang` exists.
    void writeGitWrapper()
    {
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The shell's printf repeats its format for each argument, so `rev-parse --git-common-dir`
        // is recorded as `rev-parse|--git-common-dir|`, and echo ends the line. Recording comes
        // before the hang check, so a hanging run is listed too. With exec the sleep or git takes
        // over the script's process, and stopping that process stops the command itself. The slow
        // branch cannot use exec, since it sleeps after git, so it keeps git's exit code in rc.
        script.write(QString(u"#!/bin/sh\n"
                             u"printf '%s|' \"$@\" >> '" + runs + u"'\n"
                             u"echo >> '" + runs + u"'\n"
                             u"[ -e '" + control(u"hang"_s) + u"' ] && exec sleep 600\n"
                             u"[ \"$1\" = commit ] && [ -e '" + control(u"fail-commit"_s) + u"' ] && exit 1\n"
                             u"if [ \"$1 $2\" = 'worktree add' ] && [ -e '" + control(u"slow-add"_s) + u"' ]; then\n"
                             u"  /usr/bin/git \"$@\"; rc=$?; sleep 1; exit $rc\n"
                             u"fi\n"
                             u"exec /usr/bin/git \"$@\"\n")
                         .toUtf8());
        // Closed before the first run, so the whole script has been written out of the buffer.
        script.close();
        // Without the owner's execute bit the service could not start the script as its git.
        ASSERT_TRUE(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // The script tests these same paths for existence. The name `hang` gives the file
    // `control-hang`, and its content does not matter.
    QString control(const QString& name) const { return folder.filePath(u"control-"_s + name); }
    void setControl(const QString& name, bool on)
    {
        if (on) {
            QFile file(control(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else {
            // Removing a file that is not there merely returns false, so a control may be switched
            // off twice.
            QFile::remove(control(name));
        }
    }
    // The git runs so far, each its arguments joined by "|"; emptied.
    QStringList takeRuns()
    {
        QFile file(runs);
        // The script creates the file on its first run, so a missing file means that git has not
        // run since the last call.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Drops the separator that printf leaves after the last argument: `init|` becomes
            // `init`.
            if (!line.isEmpty())
                lines.append(QString::fromUtf8(line.chopped(1)));
        }
        file.close();
        // The next call then reports later runs only; the script's append creates the file again.
        QFile::remove(runs);
        return lines;
    }

    // Lists the workers before making the case, so the ids given to the case belong to workers the
    // registry already holds. Through listWorkers this also clears the call log.
    WorkSessionID newSession(const QList<Worker>& workers = {})
    {
        listWorkers(workers);
        QList<WorkerID> ids;
        for (const Worker& worker : workers)
            ids.append(worker.id);
        const WorkSessionID id = WorkSessionID::random();
        sessions->sessionOrCreate(id, u"Crew case"_s, identity->id, std::nullopt, ids, clock.now());
        return id;
    }
    // Ties the worker to the case through its metadata, which is separate from the id list passed
    // to sessionOrCreate. The seat and membership checks go by this key: a worker that has it
    // matches this case and no random one.
    Worker inSession(Worker worker, const WorkSessionID& session)
    {
        return withMetadata(std::move(worker), u"sessionID"_s, uuidText(session.rawValue()));
    }
    WorkTask step(const WorkSessionID& session, const QString& name, StringMap metadata = {},
                  WorkTaskStatus status = WorkTaskStatus::draft, std::optional<WorkTaskID> parent = std::nullopt)
    {
        // Moves the clock by 10 ms for each step, so steps made in a row have distinct creation
        // times and a definite order.
        clock.advanceSeconds(0.01);
        // Empty metadata is passed as no metadata at all, so a plain step does not carry an empty
        // map.
        const std::optional<WorkTask> made =
            sessions->createTask(WorkTaskID::random(), session, parent, name, std::nullopt, {}, std::nullopt, status,
                                 std::nullopt, std::nullopt, metadata.isEmpty() ? std::nullopt : std::optional(metadata),
                                 clock.now());
        EXPECT_TRUE(made);
        // If creation failed, the expectation above has reported it, and the caller gets a default
        // task instead of dereferencing an empty optional.
        return made.value_or(WorkTask{});
    }
    // Asks the manager again, because a WorkTask held by a test is a copy and does not follow
    // later changes. A task that is gone gives the status of a default one.
    WorkTaskStatus statusOf(const WorkTask& task) const { return sessions->task(task.id).value_or(WorkTask{}).status; }
    workspaces::SessionWorkspace workspace(const WorkSessionID& session) const
    {
        return workspaces::SessionWorkspace::make(session, support);
    }
    QString members(const WorkSessionID& session) const { return workspace(session).root + u"/members"_s; }
    // git itself, in a folder, for the test's own looks.
    QString gitOut(const QString& in, const QStringList& arguments) const
    {
        // Starts the real git directly rather than through the wrapper, so these looks are not
        // recorded and the control files do not affect them. Just the standard output is returned,
        // trimmed.
        QProcess git;
        git.setWorkingDirectory(in);
        git.start(u"/usr/bin/git"_s, arguments);
        EXPECT_TRUE(git.waitForFinished(30000));
        return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
    }
    void makeRepository(const QString& work)
    {
        ASSERT_TRUE(QDir().mkpath(work));
        gitOut(work, {u"init"_s, u"-q"_s});
        // The identity is given on the command line, so the commit does not need a git
        // configuration on the machine. The empty commit gives HEAD something to name; a work tree
        // cannot be cut from a branch with no commit.
        gitOut(work, {u"-c"_s, u"user.name=T"_s, u"-c"_s, u"user.email=t@example.invalid"_s, u"commit"_s, u"-q"_s,
                      u"--allow-empty"_s, u"-m"_s, u"first"_s});
    }
    // Allows 60 seconds because a preparation runs several real git processes. With ordinal 1 the
    // folder is the role's cleaned name alone; a higher ordinal is added to it, as in
    // `Code-Reviewer-2`.
    std::optional<MemberWorkspace::Realization> prepare(const WorkSessionID& session, const QString& role,
                                                        qint64 ordinal = 1)
    {
        return runWithin(service->memberWorkspaces().prepareMemberWorkspace(session, role, ordinal),
                         std::chrono::seconds(60));
    }
    SquadMemberLaunch launchOf(const Squad::Role& role, const QString& name, const WorkSessionID& session,
                               qint64 ordinal = 1)
    {
        return SquadMemberLaunch{role, name, std::nullopt, ordinal, u"Your brief."_s, session};
    }

    // An Application Support folder with a space and letters beyond ASCII in its path.
    QString support = folder.filePath(u"Application Support é ü"_s);
    QString wrapper = folder.filePath(u"git-wrapper"_s);
    QString runs = folder.filePath(u"git-runs"_s);
    // Shared with the service, so a test can read the recorded spawns and change `holding` or
    // `starts` while the service is using it.
    std::shared_ptr<RecordingSandboxSpawn> sandbox = std::make_shared<RecordingSandboxSpawn>();
    std::shared_ptr<RecordingSkillCatalog> skills = std::make_shared<RecordingSkillCatalog>();
    std::shared_ptr<CrewDispatch> dispatch = std::make_shared<CrewDispatch>();
    // Declared last and so destroyed first, while the `sandbox` that its lambda reaches through
    // `this`, and the inherited clock, stores and runtime, still exist.
    std::unique_ptr<SquadService> service;
};

// --- Member work trees.

TEST_F(SquadMembersTest, aLeadTreeThatIsNoRepositoryIsMadeOneAndEachMemberGetsItsOwnBranch)
{
    const WorkSessionID session = newSession();
    RuntimeLogCapture log;
    // A false answer means that git runs here and members may have their own trees, even though
    // the lead's folder is not a repository yet.
    EXPECT_FALSE(runWithin(service->memberWorkspaces().crewMustShareLeadTree(session), std::chrono::seconds(30)));
    // Discards the runs of the question above, so the list checked below begins with the
    // preparation.
    takeRuns();
    // The space in the role and its ordinal both shape the names: `Code Reviewer` with ordinal 2
    // becomes `Code-Reviewer-2` in the folder and at the end of the branch.
    const std::optional<MemberWorkspace::Realization> tree = prepare(session, u"Code Reviewer"_s, 2);
    ASSERT_TRUE(tree);
    const QString work = workspace(session).workFolder();
    const QString path = members(session) + u"/Code-Reviewer-2"_s;
    const QString branch = u"quillmar/crew-"_s + MemberWorkspace::sessionShortID(session) + u"-Code-Reviewer-2"_s;
    // A linked work tree has just a `.git` file pointing to the lead's repository, where objects
    // and branches live. That folder is therefore carried as a fourth value beside the tree's own
    // path.
    EXPECT_EQ(*tree, (MemberWorkspace::Realization{WorkspaceRealization::gitWorktree(), path, branch, work + u"/.git"_s}));
    // Probed, made a repository with its first commit, then the tree cut with "--" before its path.
    EXPECT_EQ(takeRuns(), (QStringList{u"rev-parse|--git-common-dir"_s, u"init"_s,
                                       u"commit|--allow-empty|-m|Quillmar: start this session's workspace"_s,
                                       u"worktree|add|-b|"_s + branch + u"|--|"_s + path + u"|HEAD"_s}));
    // One line means one commit. The recorded commit command has no author arguments, so this is
    // where it shows that the identity from makeService reached git.
    EXPECT_EQ(gitOut(work, {u"log"_s, u"--format=%s|%an"_s}), u"Quillmar: start this session's workspace|Crew Tester"_s);
    EXPECT_EQ(gitOut(path, {u"branch"_s, u"--show-current"_s}), branch);
    // The log line gives the role as it was passed in, while the path and branch carry the cleaned
    // name.
    EXPECT_TRUE(log.lines.contains(u"info member workspace: Code Reviewer has its own tree at "_s + path + u" on "_s + branch));
}

// Takes one member tree through preparation, release and a second preparation. The branch is what
// survives the release, so the member's commits are still there for the leader and for a restart.
// Then release is handed two workers it must not act on, and the empty run list shows that git was
// not even asked.
TEST_F(SquadMembersTest, aRepositoryIsNotInitialisedAgainAndAReleasedBranchIsReattached)
{
    const WorkSessionID session = newSession();
    const QString work = workspace(session).workFolder();
    makeRepository(work);
    takeRuns();
    const std::optional<MemberWorkspace::Realization> first = prepare(session, u"backend"_s);
    ASSERT_TRUE(first);
    QStringList ran = takeRuns();
    EXPECT_FALSE(ran.contains(u"init"_s));
    // Still the single commit from makeRepository. A second start commit would make this 2.
    EXPECT_EQ(gitOut(work, {u"rev-list"_s, u"--count"_s, u"HEAD"_s}), u"1"_s);
    // The probe's relative ".git" is the lead tree's own, made absolute.
    EXPECT_EQ(first->gitCommonDir, work + u"/.git"_s);

    // Released: the tree goes, the branch stays for the leader.
    Worker member = inSession(makeWorker(u"member"_s), session);
    // Merges the tree's keys into the metadata and keeps `sessionID`. Release works from these
    // recorded keys alone, with no other link between the worker and its tree.
    member.metadata->insert(first->metadata());
    RuntimeLogCapture log;
    runWithin(service->memberWorkspaces().releaseMemberWorkspace(member), std::chrono::seconds(30));
    EXPECT_FALSE(QFileInfo::exists(first->path));
    // Git indents listed branches and marks one that is checked out in another tree with a plus
    // sign. Removing the blanks leaves that sign in place, so the comparison also fails if the
    // branch is still held by a tree.
    EXPECT_EQ(gitOut(work, {u"branch"_s, u"--list"_s, first->branch}).remove(u' '), first->branch);
    // Without `--force` git refuses to remove a tree that holds changed or untracked files. The
    // `--` keeps the path from being read as an option, and the prune clears records of trees that
    // are gone.
    EXPECT_EQ(takeRuns(), (QStringList{u"worktree|remove|--force|--|"_s + first->path, u"worktree|prune"_s}));
    EXPECT_TRUE(log.lines.contains(u"info member workspace: released "_s + first->path + u"; "_s + first->branch
                                   + u" stays for the leader to merge"_s));

    // Started again: the branch exists, so it is checked out into a fresh tree.
    const std::optional<MemberWorkspace::Realization> again = prepare(session, u"backend"_s);
    ASSERT_TRUE(again);
    // Path, branch and common directory all come out as before, so a restarted member finds its
    // work under the same names.
    EXPECT_EQ(*again, *first);
    // There is no `-b` here: git refuses to create a branch that already exists, so the existing
    // one is named after the path instead of HEAD.
    EXPECT_TRUE(takeRuns().contains(u"worktree|add|--|"_s + first->path + u"|"_s + first->branch));
    EXPECT_TRUE(log.lines.contains(u"info member workspace: backend re-attached to "_s + first->branch));

    // A recorded path outside the case's "members" folder is left alone, whatever it names.
    const QString foreign = folder.filePath(u"elsewhere/members/backend"_s);
    ASSERT_TRUE(QDir().mkpath(foreign));
    Worker stray = inSession(makeWorker(u"stray"_s), session);
    // The path ends in `members/backend` just like a real one, so a check that looked at the last
    // folder names would accept it. The path has to lie under this case's own folder.
    stray.metadata->insert(MemberWorkspace::Realization{WorkspaceRealization::gitWorktree(), foreign, first->branch,
                                                        std::nullopt}
                               .metadata());
    runWithin(service->memberWorkspaces().releaseMemberWorkspace(stray));
    EXPECT_TRUE(QFileInfo(foreign).isDir());
    EXPECT_TRUE(takeRuns().isEmpty());

    // A worker recording no tree is released silently.
    const qsizetype lines = log.lines.size();
    // This worker belongs to the case but has none of the tree keys, so there is nothing to remove
    // and nothing to report.
    runWithin(service->memberWorkspaces().releaseMemberWorkspace(inSession(makeWorker(u"plain"_s), session)));
    EXPECT_TRUE(takeRuns().isEmpty());
    EXPECT_EQ(log.lines.size(), lines);
}

// Two dangers of building a folder from a role id: what already stands at that path, and what the
// id itself could make of the path or the git command.
TEST_F(SquadMembersTest, aStaleFolderIsRemovedFirstAndRoleIdsNeverLeaveTheMembersFolder)
{
    const WorkSessionID session = newSession();
    makeRepository(workspace(session).workFolder());
    // A folder left by a crashed run, holding a link to a folder outside that must survive.
    const QString outside = folder.filePath(u"outside"_s);
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile keep(outside + u"/keep.txt"_s);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString stale = members(session) + u"/tester"_s;
    ASSERT_TRUE(QDir().mkpath(stale));
    // A removal that followed this link would delete `keep.txt` in the outside folder; one that
    // treats it as an entry removes just the link.
    ASSERT_TRUE(QFile::link(outside, stale + u"/elsewhere"_s));
    // Git will not cut a work tree into an existing folder that is not empty, so the old folder
    // has to go before the add.
    const std::optional<MemberWorkspace::Realization> tree = prepare(session, u"tester"_s);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->path, stale);
    // The `.git` file shows that this is a real work tree now and not the old folder left in
    // place.
    EXPECT_TRUE(QFileInfo::exists(stale + u"/.git"_s));
    EXPECT_FALSE(QFileInfo(stale + u"/elsewhere"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + u"/keep.txt"_s));

    // Git could read `-rf` as an option, `../x` would climb out of the members folder and `a/b`
    // would make a nested one. They end up as `rf`, `x` and `a-b`, each directly under `members`.
    for (const auto& [role, folderName] : QList<std::pair<QString, QString>>{
             {u"-rf"_s, u"rf"_s}, {u"../x"_s, u"x"_s}, {u"a/b"_s, u"a-b"_s}}) {
        SCOPED_TRACE(role.toStdString());
        takeRuns();
        const std::optional<MemberWorkspace::Realization> made = prepare(session, role);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->path, members(session) + u'/' + folderName);
        EXPECT_TRUE(QFileInfo(made->path).isDir());
        const QStringList ran = takeRuns();
        ASSERT_FALSE(ran.isEmpty());
        // The separator after the path makes this match the whole argument and not merely its
        // beginning; the starting point follows it in the add command.
        EXPECT_TRUE(ran.last().contains(u"|--|"_s + made->path + u'|')) << ran.last().toStdString();
    }
    // The names come sorted. Had `../x` kept its dots, an extra folder `x` would stand here beside
    // `members`.
    EXPECT_EQ(QDir(workspace(session).root).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{u"brief"_s, u"inbox"_s, u"members"_s, u"memory"_s, u"outbox"_s, u"work"_s}));
}

// A failure to get a tree is an ordinary outcome and not an exception: the preparation returns an
// empty optional, a stopped git run does the same, and the log carries the reason.
TEST_F(SquadMembersTest, gitRefusalsMissingGitAndAHangingGitEachLeaveTheMemberSharing)
{
    const WorkSessionID session = newSession();
    RuntimeLogCapture log;
    // The first commit fails; the line names the plan's first command all the same.
    setControl(u"fail-commit"_s, true);
    EXPECT_FALSE(prepare(session, u"dev"_s));
    EXPECT_TRUE(log.lines.contains(u"warning member workspace: could not make "_s + workspace(session).workFolder()
                                   + u" a repository (init). This member will share the lead's tree read-only."_s));
    setControl(u"fail-commit"_s, false);
    // The steps stop at the failed commit, before the work tree is added, so no member folder is
    // left for a sweep to find.
    EXPECT_FALSE(QFileInfo::exists(members(session) + u"/dev"_s));

    // No git at all: the crew shares the lead's tree.
    const std::unique_ptr<SquadService> gitless = makeService(folder.filePath(u"no-such-git"_s));
    const WorkSessionID other = newSession();
    // The program does not exist, so the process cannot start at all. The crew is told to share
    // before a tree is attempted.
    EXPECT_TRUE(runWithin(gitless->memberWorkspaces().crewMustShareLeadTree(other)));
    EXPECT_TRUE(log.lines.contains(
        u"info member workspace: git would not run in this session's work tree, so its crew shares the lead's tree "
        u"read-only"_s));
    EXPECT_TRUE(std::any_of(log.lines.cbegin(), log.lines.cend(), [](const QString& line) {
        return line.startsWith(u"warning member workspace: git rev-parse would not run in "_s);
    }));
    // Asking for a tree anyway gives the same empty answer, so a caller that skipped the question
    // above still ends up sharing.
    EXPECT_FALSE(runWithin(gitless->memberWorkspaces().prepareMemberWorkspace(other, u"dev"_s, 1)));

    // A git that hangs is stopped at 120 s on the continuous clock.
    setControl(u"hang"_s, true);
    // A QCoro task runs at once up to its first wait, so git has been started and its 120 seconds
    // are being counted before the clock is moved below.
    QCoro::Task<std::optional<process::CommandResult>> hanging =
        service->memberWorkspaces().memberGit({u"status"_s}, workspace(session).workFolder());
    // One second short of the limit. Running the event loop here lets due timers fire before the
    // last step; 119 + 1 then reaches exactly 120.
    clock.advanceSeconds(119);
    QCoreApplication::processEvents();
    clock.advanceSeconds(1);
    // The fixture's clock has already passed the limit, so the 30 real seconds merely cover
    // stopping the process.
    EXPECT_EQ(runWithin(std::move(hanging), std::chrono::seconds(30)), std::nullopt);
    EXPECT_TRUE(log.lines.contains(u"warning member workspace: git status would not run in "_s
                                   + workspace(session).workFolder()
                                   + u": it did not finish within 120 s and was stopped"_s));
    setControl(u"hang"_s, false);
}

// The sweep decides by seats, not by recorded paths: a folder stays if a worker of the case holds
// the role and ordinal it is named for. Files and links are not trees and stay as well.
TEST_F(SquadMembersTest, theSweepRemovesTreesNoWorkerStandsInAndLeavesFilesLinksAndSeats)
{
    const WorkSessionID session = newSession();
    makeRepository(workspace(session).workFolder());
    RuntimeLogCapture log;
    // Nothing under "members": no git run, no line.
    runWithin(service->sweepMemberWorkspaces(session));
    EXPECT_TRUE(takeRuns().isEmpty());

    ASSERT_TRUE(prepare(session, u"orphan"_s));
    ASSERT_TRUE(prepare(session, u"reviewer"_s, 2));
    const QString root = members(session);
    // A plain folder that git does not know as a work tree. Git's own remove fails on it, so the
    // sweep also has to delete the folder itself.
    ASSERT_TRUE(QDir().mkpath(root + u"/loose"_s));
    QFile plain(root + u"/notes.txt"_s);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString outside = folder.filePath(u"outside-sweep"_s);
    ASSERT_TRUE(QDir().mkpath(outside));
    // Seen through the link this looks like a folder, so the sweep must tell links apart or it
    // would treat the outside folder as a tree.
    ASSERT_TRUE(QFile::link(outside, root + u"/link"_s));
    // A seated worker recorded no tree, yet its seat's folder stands.
    listWorkers({withMetadata(withMetadata(inSession(makeWorker(u"seated"_s), session), Worker::SquadKey::role,
                                           u"reviewer"_s),
                              Worker::SquadKey::ordinal, u"2"_s)});
    // Discards the runs that cut the two trees, leaving the sweep's own.
    takeRuns();
    runWithin(service->sweepMemberWorkspaces(session), std::chrono::seconds(30));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{u"link"_s, u"notes.txt"_s, u"reviewer-2"_s}));
    EXPECT_TRUE(QFileInfo(outside).isDir());
    // The folders are handled in name order, and a single prune follows the last removal rather
    // than one after each.
    EXPECT_EQ(takeRuns(), (QStringList{u"worktree|remove|--force|--|"_s + root + u"/loose"_s,
                                       u"worktree|remove|--force|--|"_s + root + u"/orphan"_s, u"worktree|prune"_s}));
    // Five entries stood here: `loose` and `orphan` make the 2, while the link, the file and the
    // seated folder are not counted.
    EXPECT_TRUE(log.lines.contains(u"info member workspace: swept 2 tree(s) under "_s + root
                                   + u" that no worker was standing in"_s));

    // Nothing more to remove: no prune, no line.
    const qsizetype lines = log.lines.size();
    runWithin(service->sweepMemberWorkspaces(session));
    EXPECT_TRUE(takeRuns().isEmpty());
    EXPECT_EQ(log.lines.size(), lines);
}

// Covers the gap in which a tree is already on disk but no worker has registered for it. By seats
// alone the sweep would take it for an orphan, so the service must also know which trees it is
// still cutting.
TEST_F(SquadMembersTest, aTreeBeingCutSurvivesASweepThatRunsMeanwhile)
{
    const WorkSessionID session = newSession();
    makeRepository(workspace(session).workFolder());
    // The script does the real add first and sleeps a second afterwards, so the tree exists while
    // the preparation is still waiting for git to end.
    setControl(u"slow-add"_s, true);
    QCoro::Task<std::optional<MemberWorkspace::Realization>> cutting =
        service->memberWorkspaces().prepareMemberWorkspace(session, u"dev"_s, 1);
    const QString path = members(session) + u"/dev"_s;
    // The `.git` file is the sign that git has begun to fill the tree. The assertion after the
    // wait stops the test if it never appeared, since the sweep would then prove nothing.
    quillmar::tests::waitUntil([&] { return QFileInfo::exists(path + u"/.git"_s); });
    ASSERT_TRUE(QFileInfo::exists(path + u"/.git"_s));
    runWithin(service->sweepMemberWorkspaces(session), std::chrono::seconds(30));
    EXPECT_TRUE(QFileInfo::exists(path + u"/.git"_s));
    // The preparation must also finish normally: a tree lost in the middle would show as an empty
    // result or a missing `.git` file.
    const std::optional<MemberWorkspace::Realization> tree = runWithin(std::move(cutting), std::chrono::seconds(30));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(QFileInfo::exists(tree->path + u"/.git"_s));
    setControl(u"slow-add"_s, false);
}

// --- The member spawn.

TEST_F(SquadMembersTest, aMemberIsStartedFromTheLeadsRecipeBoundToItsStepAndNamedByJobRoleAndSeat)
{
    // The solution is set on the lead alone, so finding `sol-1` in the spawn below shows that a
    // member takes it from its lead.
    const Worker lead = withMetadata(makeWorker(u"lead"_s), u"solutionID"_s, u"sol-1"_s);
    const WorkSessionID session = newSession({withMetadata(lead, Worker::SquadKey::lead, u"1"_s)});
    // The parent job whose title goes into the members' names; the steps made in the loop are its
    // children.
    const WorkTask job = step(session, u"Build the API gateway for mobile"_s, {}, WorkTaskStatus::planning);
    skills->known = {u"lint"_s};
    // One skill is known and the other is not, and the unknown one is named twice. The member
    // should start with `lint` alone and log one warning, not two.
    const Squad::Role backend = memberRole(u"backend"_s, u"Backend"_s, {u"lint"_s, u"ghost"_s, u"ghost"_s});
    struct Case {
        qint64 ordinal;
        QString name;
        QString displayName;
    };
    RuntimeLogCapture log;
    // The title in lower case with hyphens is cut to 20 characters, giving `build-the-api-gatewa`,
    // and the role follows. The second seat adds `-2` to the name and ` #2` to the display name;
    // the first seat has no number.
    for (const Case& c : QList<Case>{{1, u"build-the-api-gatewa-backend"_s, u"Backend"_s},
                                     {2, u"build-the-api-gatewa-backend-2"_s, u"Backend #2"_s}}) {
        SCOPED_TRACE(c.ordinal);
        StringMap seat{{u"squadRole"_s, u"backend"_s}};
        // Seat 1 is written by leaving the ordinal out, both on the step and in the expected
        // metadata further down.
        if (c.ordinal >= 2)
            seat.insert(u"squadOrdinal"_s, QString::number(c.ordinal));
        const WorkTask member = step(session, u"Routes"_s, seat, WorkTaskStatus::draft, job.id);
        EXPECT_TRUE(runWithin(service->spawnSquadMember(launchOf(backend, u"Routes"_s, session, c.ordinal))));
        ASSERT_FALSE(sandbox->spawns.isEmpty());
        const SandboxedSpawn& spawn = sandbox->spawns.last();
        EXPECT_EQ(spawn.name, c.name);
        EXPECT_EQ(spawn.displayName, c.displayName);
        EXPECT_EQ(spawn.recipeID, u"general"_s);
        EXPECT_EQ(spawn.prompt, u"Your brief."_s);
        EXPECT_EQ(spawn.solutionID, u"sol-1"_s);
        EXPECT_EQ(spawn.engine, sandbox::ContainerEngine::appleContainer);
        EXPECT_EQ(spawn.memberWorkspace, std::nullopt) << "no handshake: no tree";
        ASSERT_EQ(spawn.skills.size(), 1);
        EXPECT_EQ(spawn.skills.first().id, u"lint"_s);
        // Without a handshake the parent is the case's lead and the depth is 2, one level below
        // it.
        StringMap expected{{u"squadRole"_s, u"backend"_s}, {u"squadMember"_s, u"1"_s}, {u"squadDepth"_s, u"2"_s},
                           {u"recipeID"_s, u"general"_s}, {u"squadParent"_s, uuidText(lead.id.rawValue())}};
        if (c.ordinal >= 2)
            expected.insert(u"squadOrdinal"_s, u"2"_s);
        EXPECT_EQ(spawn.metadata, expected);
        // The step is already queued when the spawn returns, although no worker has registered for
        // it yet.
        EXPECT_EQ(statusOf(member), WorkTaskStatus::queued);
        // Until it registers, its case and step wait under its name.
        EXPECT_EQ(runtime->messaging().pendingSessionByName().value(c.name), session);
        EXPECT_TRUE(runtime->launch().registrationNotes().dispatchTask.holdsValue(member.id));
    }
    EXPECT_EQ(log.lines.count(u"warning squad: role backend names skill ghost which does not resolve — dropped, and this "
                              u"member starts without it"_s),
              2)
        << "once for each of the two members";
}

// True does not always mean that a box was started: it also covers a seat already filled and a
// start already under way. False is kept for a launch that failed and for a member without an open
// step.
TEST_F(SquadMembersTest, aFilledSeatAStepAlreadyStartingAndAFailedLaunchEachAnswerAsTheyShould)
{
    const WorkSessionID session = newSession();
    const Squad::Role tester = memberRole(u"tester"_s, u"Tester"_s);
    RuntimeLogCapture log;

    // A worker already holds the seat: true, nothing started, even with the step open.
    const WorkTask seated = step(session, u"Check"_s, {{u"squadRole"_s, u"tester"_s}});
    // The worker has a role but no ordinal, which counts as seat 1, the seat that launchOf asks
    // for by default.
    listWorkers({withMetadata(inSession(makeWorker(u"sitting"_s), session), Worker::SquadKey::role, u"tester"_s)});
    EXPECT_TRUE(runWithin(service->spawnSquadMember(launchOf(tester, u"Check"_s, session))));
    EXPECT_TRUE(sandbox->spawns.isEmpty());
    EXPECT_EQ(statusOf(seated), WorkTaskStatus::draft);

    // Two overlapping starts of one step: the second finds the first and starts nothing.
    const WorkSessionID second = newSession();
    const WorkTask open = step(second, u"Probe"_s, {{u"squadRole"_s, u"tester"_s}});
    // Keeps the first start waiting inside the sandbox, so the second call arrives while that one
    // is still unfinished.
    sandbox->holding = true;
    QCoro::Task<bool> first = service->spawnSquadMember(launchOf(tester, u"Probe"_s, second));
    EXPECT_TRUE(runWithin(service->spawnSquadMember(launchOf(tester, u"Probe"_s, second))));
    EXPECT_TRUE(log.lines.contains(u"info squad: tester is already being started — not starting a second box for it"_s));
    sandbox->holding = false;
    EXPECT_TRUE(runWithin(std::move(first)));
    EXPECT_EQ(sandbox->spawns.size(), 1);

    // A launch that fails: the step failed with its text, no launch notes left, false.
    sandbox->starts = false;
    // Uses seat 2, since seat 1 of this case has been started above and would get in the way of
    // the failure.
    const WorkTask failing = step(second, u"Load"_s, {{u"squadRole"_s, u"tester"_s}, {u"squadOrdinal"_s, u"2"_s}});
    EXPECT_FALSE(runWithin(service->spawnSquadMember(launchOf(tester, u"Load"_s, second, 2))));
    const std::optional<WorkTask> failed = sessions->task(failing.id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, WorkTaskStatus::failed);
    EXPECT_EQ(failed->error, SquadService::kMemberStartFailed.toString());
    // This step has no parent job, so its own title leads the name: `Load` becomes
    // `load-tester-2`. A note left here would tie a later worker of that name to a failed step.
    EXPECT_FALSE(runtime->messaging().pendingSessionByName().contains(u"load-tester-2"_s));
    EXPECT_FALSE(runtime->launch().registrationNotes().dispatchTask.holdsValue(failing.id));
    EXPECT_TRUE(log.lines.contains(u"warning squad: tester#2 could not be started — its step is marked failed so its "
                                   u"planner is not left waiting for it"_s));

    // No open step: false with its line.
    EXPECT_FALSE(runWithin(service->spawnSquadMember(launchOf(tester, u"Nothing"_s, newSession()))));
    EXPECT_TRUE(log.lines.contains(u"warning squad: tester has no step on the tree to run — not starting a box for work "
                                   u"nothing is tracking"_s));
}

// Checks the static helpers on plain values, with no registry and no git involved. The session id
// need not exist in the store.
TEST_F(SquadMembersTest, seatsAndCrewMembershipCompareWholeTextsAndOrdinalsShiftBySeatOffsets)
{
    const WorkSessionID session = WorkSessionID::random();
    const Worker member = withMetadata(withMetadata(inSession(makeWorker(u"m"_s), session), Worker::SquadKey::role,
                                                    u"reviewer"_s),
                                       Worker::SquadKey::member, u"1"_s);
    // The worker has no ordinal and fills seat 1, but not seat 2 below. The role must match in
    // case as well, so `Reviewer` does not fit.
    EXPECT_TRUE(SquadService::workerFillsSquadSeat(member, session, u"reviewer"_s, 1));
    EXPECT_FALSE(SquadService::workerFillsSquadSeat(member, session, u"Reviewer"_s, 1));
    EXPECT_FALSE(SquadService::workerFillsSquadSeat(member, session, u"reviewer"_s, 2));
    EXPECT_FALSE(SquadService::workerFillsSquadSeat(member, WorkSessionID::random(), u"reviewer"_s, 1));
    EXPECT_TRUE(SquadService::isSquadMember(member, session));
    // The mark has to be exactly `1`; another text that reads as yes does not make a crew member.
    EXPECT_FALSE(SquadService::isSquadMember(withMetadata(member, Worker::SquadKey::member, u"true"_s), session));
    EXPECT_FALSE(SquadService::isSquadMember(member, WorkSessionID::random()));

    const Squad::Role reviewer = memberRole(u"reviewer"_s, u"Reviewer"_s);
    const Squad::Role tester = memberRole(u"tester"_s, u"Tester"_s);
    // The two reviewers move from 1 and 2 by 2 to 3 and 4. The tester has no offset and stays at
    // 1, and the entry for `nobody` matches no assignment.
    const QList<Assignment> shifted = SquadService::offsetAssignmentOrdinals(
        {Assignment(reviewer, u"a"_s, std::nullopt, 1), Assignment(reviewer, u"b"_s, std::nullopt, 2),
         Assignment(tester, u"c"_s, std::nullopt, 1)},
        {{u"reviewer"_s, 2}, {u"nobody"_s, 5}});
    QList<qint64> ordinals;
    for (const Assignment& a : shifted)
        ordinals.append(a.ordinal);
    EXPECT_EQ(ordinals, (QList<qint64>{3, 4, 1}));
    EXPECT_EQ(shifted[1].name, u"b"_s);
    // Adding the offset would give 1 - 4 = -3, which is no seat; the ordinal stays at 1.
    EXPECT_EQ(SquadService::offsetAssignmentOrdinals({Assignment(tester, u"c"_s, std::nullopt, 1)}, {{u"tester"_s, -4}})
                  .first()
                  .ordinal,
              1);
}

// --- The crew start.

TEST_F(SquadMembersTest, aCrewStartMarksTheLeadCutsTreesStartsAtThePlannersDepthAndQueuesDraftsOnly)
{
    // Has no lead mark yet, unlike the leads in the tests below, so the start has to write one.
    // That write explains one of the two snapshots counted at the end.
    const Worker lead = makeWorker(u"lead"_s);
    // This planner is itself a crew member at depth 3, so the member it starts must be at depth 4
    // and name the planner, not the lead, as its parent.
    const Worker planner = withMetadata(withMetadata(makeWorker(u"planner"_s), Worker::SquadKey::member, u"1"_s),
                                        Worker::SquadKey::depth, u"3"_s);
    const WorkSessionID session = newSession({lead, planner});
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(lead.id, AttachedRuntime{.adapter = std::make_shared<StubAgent>()});
    });
    makeRepository(workspace(session).workFolder());
    WorkTask plan = step(session, u"Ship it"_s, {}, WorkTaskStatus::planning);
    // The plan's worker tells the start who the planner is. The variable is replaced by the
    // updated copy, since startSquadCrew is given the task by value of this variable and not just
    // its id.
    plan = *sessions->updateTask(plan.id, clock.now(), [&](WorkTask& t) { t.workerID = planner.id; });
    const Squad::Role dev = memberRole(u"dev"_s, u"Dev"_s);
    const WorkTask started = step(session, u"Write"_s, {{u"squadRole"_s, u"dev"_s}}, WorkTaskStatus::draft, plan.id);
    const WorkTask waiting = step(session, u"Polish"_s, {{u"squadRole"_s, u"dev"_s}, {u"squadOrdinal"_s, u"2"_s}},
                                  WorkTaskStatus::draft, plan.id);
    // Already running although it is handed over among the members to queue. Queuing must touch
    // drafts alone, or live work would be set back.
    const WorkTask running = step(session, u"Tidy"_s, {{u"squadRole"_s, u"dev"_s}, {u"squadOrdinal"_s, u"3"_s}},
                                  WorkTaskStatus::running, plan.id);
    const Squad squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans."_s), {dev}, 1);
    const qsizetype snapshots = broadcaster->snapshots.size();
    QList<qsizetype> openHandshakes;
    // Notes how many handshakes are open at each change. The final count of zero could not show
    // that one had been opened in between; the sequence 1, 0 does.
    QObject::connect(service.get(), &SquadService::squadSpawnHandshakesChanged, service.get(),
                     [&] { openHandshakes.append(service->squadSpawnHandshakes().size()); });

    // The first list is started now and the second is just queued: Write gets a box, while Polish
    // waits and Tidy goes on running.
    EXPECT_TRUE(runWithin(service->startSquadCrew({Assignment(dev, u"Write"_s, std::nullopt, 1)},
                                                  {Assignment(dev, u"Polish"_s, std::nullopt, 2),
                                                   Assignment(dev, u"Tidy"_s, std::nullopt, 3)},
                                                  {}, squad, session, plan, clock.now()),
                          std::chrono::seconds(60)))
        << "the start was made";
    EXPECT_EQ(dispatch->titles, QStringList{u"Start a team for “Ship it”?"_s});
    // One spawn for three assignments; a second would mean that a member of the queue list had
    // been launched.
    ASSERT_EQ(sandbox->spawns.size(), 1);
    const SandboxedSpawn& spawn = sandbox->spawns.first();
    EXPECT_EQ(spawn.metadata.value(u"squadDepth"_s), u"4"_s);
    EXPECT_EQ(spawn.metadata.value(u"squadParent"_s), uuidText(planner.id.rawValue()));
    ASSERT_TRUE(spawn.memberWorkspace);
    // The tree is passed to the spawn and also written to its metadata. The metadata is what
    // releaseMemberWorkspace goes by once the member has registered.
    EXPECT_EQ(spawn.memberWorkspace->path, members(session) + u"/dev"_s);
    EXPECT_EQ(spawn.metadata.value(u"memberWorkspacePath"_s), members(session) + u"/dev"_s);
    EXPECT_EQ(statusOf(started), WorkTaskStatus::queued);
    EXPECT_EQ(statusOf(waiting), WorkTaskStatus::queued);
    EXPECT_EQ(statusOf(running), WorkTaskStatus::running);
    // The lead is marked once (one write, then the closing sync); the handshake came and went.
    const std::optional<Worker> stored = registry->worker(lead.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->metadata.value_or(StringMap{}).value(u"squadLead"_s), u"1"_s);
    EXPECT_EQ(broadcaster->snapshots.size(), snapshots + 2);
    EXPECT_EQ(openHandshakes, (QList<qsizetype>{1, 0}));

    // The tree stays through the launch: a sweep before the member registers leaves it.
    runWithin(service->sweepMemberWorkspaces(session), std::chrono::seconds(30));
    EXPECT_TRUE(QFileInfo::exists(members(session) + u"/dev/.git"_s));
}

TEST_F(SquadMembersTest, aDeclinedOrSharedCrewStartChangesNoStepAndSaysOnlyWhatApplies)
{
    // Marked as lead from the beginning, so a start has no mark to write and sends one snapshot
    // fewer than in the test above.
    const Worker lead = withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s);
    const Squad::Role dev = memberRole(u"dev"_s, u"Dev"_s);
    const Squad squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans."_s), {dev}, 2);
    const QString sharedLine = u"info squad: no member worktree can be cut for this crew — every member shares the "
                               u"lead's tree read-only, and their briefs say so"_s;
    // Git does not run here, so the crew shares the lead's tree.
    service = makeService(folder.filePath(u"no-such-git"_s));
    RuntimeLogCapture log;

    // Declined: no step changes, no start, no handshake left.
    const WorkSessionID declined = newSession({lead});
    const WorkTask plan = step(declined, u"Audit"_s, {}, WorkTaskStatus::planning);
    const WorkTask member = step(declined, u"Read"_s, {{u"squadRole"_s, u"dev"_s}}, WorkTaskStatus::draft, plan.id);
    dispatch->answer = tasks::SquadApproval::declined;
    const qsizetype snapshots = broadcaster->snapshots.size();
    EXPECT_TRUE(runWithin(service->startSquadCrew({Assignment(dev, u"Read"_s, std::nullopt, 1)}, {}, {}, squad,
                                                  declined, plan, clock.now())))
        << "a declined crew was still a start made";
    EXPECT_EQ(statusOf(member), WorkTaskStatus::draft);
    EXPECT_TRUE(sandbox->spawns.isEmpty());
    EXPECT_TRUE(service->squadSpawnHandshakes().isEmpty());
    // The shared tree is settled before the approval is answered, so the line appears even though
    // the crew is declined.
    EXPECT_EQ(log.lines.count(sharedLine), 1);
    // The lead was marked already: only the closing sync is sent.
    EXPECT_EQ(broadcaster->snapshots.size(), snapshots + 1);

    // Only members to queue in a shared crew: queued, and nothing said about trees.
    dispatch->answer = tasks::SquadApproval::approved;
    // A second case, so that the declined draft, which is still open for the same role, cannot be
    // mistaken for this step.
    const WorkSessionID queuedOnly = newSession({lead});
    const WorkTask later = step(queuedOnly, u"Later"_s, {{u"squadRole"_s, u"dev"_s}}, WorkTaskStatus::draft);
    EXPECT_TRUE(runWithin(service->startSquadCrew({}, {Assignment(dev, u"Later"_s, std::nullopt, 1)}, {}, squad,
                                                  queuedOnly, plan, clock.now())));
    EXPECT_EQ(statusOf(later), WorkTaskStatus::queued);
    // The log capture spans both starts, so a count that is still 1 means the second start did not
    // repeat the line.
    EXPECT_EQ(log.lines.count(sharedLine), 1);
    EXPECT_TRUE(sandbox->spawns.isEmpty());
}

// Two starts in one case are open at the same time, and each has its own mode, planner and depth.
// They are told apart by start id and not by case; looked up by case, the queued member could get
// the crew's tree, or the crew's member the wrong parent.
TEST_F(SquadMembersTest, aMemberStartedWhileACrewWaitsForItsApprovalKeepsItsOwnHandshake)
{
    const Worker lead = withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s);
    const Worker other = makeWorker(u"other planner"_s);
    const WorkSessionID session = newSession({lead, other});
    makeRepository(workspace(session).workFolder());
    const Squad::Role dev = memberRole(u"dev"_s, u"Dev"_s);
    const Squad squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans."_s), {dev}, 3);
    const WorkTask plan = step(session, u"Crew job"_s, {}, WorkTaskStatus::planning);
    step(session, u"Crew step"_s, {{u"squadRole"_s, u"dev"_s}}, WorkTaskStatus::draft, plan.id);
    step(session, u"Queued step"_s, {{u"squadRole"_s, u"dev"_s}, {u"squadOrdinal"_s, u"2"_s}}, WorkTaskStatus::queued,
         plan.id);

    // The crew start opens its handshake and then stops at the approval, which leaves it open for
    // the whole of the second start.
    dispatch->holding = true;
    QCoro::Task<bool> crewStart = service->startSquadCrew({Assignment(dev, u"Crew step"_s, std::nullopt, 1)}, {}, {},
                                                          squad, session, plan, clock.now());
    quillmar::tests::waitUntil([&] { return !dispatch->titles.isEmpty(); });
    ASSERT_EQ(service->squadSpawnHandshakes().size(), 1);
    // A queued member's start of the same case meanwhile, sharing the lead's tree at depth 5.
    const SquadService::StartID queuedStart = service->openSquadSpawnHandshake(SquadSpawnHandshake{
        .session = session, .mode = tasks::MemberWorkspaceMode::sharedReadOnly, .plannerID = other.id, .depth = 5});
    // Passing the id ties this spawn to its own handshake. It runs to its end while the crew start
    // is still waiting.
    EXPECT_TRUE(runWithin(service->spawnSquadMember(launchOf(dev, u"Queued step"_s, session, 2), queuedStart)));
    // Whoever opens a handshake by hand also clears it; the crew start clears its own, which is
    // why none is left at the end.
    service->clearSquadSpawnHandshake(queuedStart);
    dispatch->holding = false;
    EXPECT_TRUE(runWithin(std::move(crewStart), std::chrono::seconds(60)));

    // The queued member comes first in the list because the crew was still held when it was
    // spawned.
    ASSERT_EQ(sandbox->spawns.size(), 2);
    const SandboxedSpawn& queued = sandbox->spawns[0];
    // One more than the planner's depth in the handshake: 5 + 1 = 6. The crew's member further
    // down has 2, so the value did not carry over.
    EXPECT_EQ(queued.metadata.value(u"squadDepth"_s), u"6"_s);
    EXPECT_EQ(queued.metadata.value(u"squadParent"_s), uuidText(other.id.rawValue()));
    EXPECT_EQ(queued.memberWorkspace, std::nullopt);
    EXPECT_FALSE(queued.metadata.contains(u"memberWorkspacePath"_s)) << "shared: no tree keys";
    const SandboxedSpawn& crewMember = sandbox->spawns[1];
    EXPECT_EQ(crewMember.metadata.value(u"squadDepth"_s), u"2"_s);
    EXPECT_EQ(crewMember.metadata.value(u"squadParent"_s), uuidText(lead.id.rawValue()));
    ASSERT_TRUE(crewMember.memberWorkspace);
    EXPECT_EQ(crewMember.memberWorkspace->path, members(session) + u"/dev"_s);
    EXPECT_TRUE(service->squadSpawnHandshakes().isEmpty());
}

// --- The composed runtime's crew owner.

class ComposedCrewMembersTest : public ::testing::Test, protected HubFixture {};

// Uses the runtime as HubFixture composes it, with no service bound by hand, to show that the
// capability host and the session service's squads port both lead to the crew service.
TEST_F(ComposedCrewMembersTest, theComposedRuntimeStartsMembersAndSweepsTreesThroughTheCrewService)
{
    openStores();
    const WorkSessionID session = WorkSessionID::random();
    sessions->sessionOrCreate(session, u"Crew case"_s, identity->id, std::nullopt, {}, clock.now());
    RuntimeLogCapture log;
    const SquadMemberLaunch launch{memberRole(u"tester"_s, u"Tester"_s), u"Nothing"_s, std::nullopt, 1, u"brief"_s,
                                   session};
    // The case has no steps, so false is the expected answer. The log line is the real evidence,
    // as it is the sentence the crew service writes in the same situation above.
    EXPECT_FALSE(runWithin(runtime->capabilityHost()->spawnMember(launch)));
    EXPECT_TRUE(log.lines.contains(u"warning squad: tester has no step on the tree to run — not starting a box for "
                                   u"work nothing is tracking"_s));

    // The reclamation's sweep reaches the member trees with the real git.
    const QString stale = workspaces::SessionWorkspace::make(session, folder.filePath(u"support"_s)).root
                          + u"/members/left-over"_s;
    // The folder lies in a case whose work tree was never made a repository here, so it has to go
    // even though git does not know it as a work tree.
    ASSERT_TRUE(QDir().mkpath(stale));
    runWithin(runtime->sessionService().ports().squads->sweepMemberWorkspaces(session), std::chrono::seconds(30));
    EXPECT_FALSE(QFileInfo::exists(stale));
}

} // namespace
} // namespace quillmar::runtime::tests
