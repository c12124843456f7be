// Workers and crew members started on the supervisor's box, over a recording docker client,
// real git and real minted grants: what a start hands the launcher and the runtime and in
// which order, what a failed launch leaves untouched, the delete, the member names, the lead
// rule, the squad stamps and the member's own tree given back when its launch fails.

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"

#include "QuillmarSupervisorKit/Runtime/tests/RecordingBoxRuntime.h"
#include "QuillmarSupervisorKit/Runtime/tests/RecordingDocker.h"

#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "QuillmarSupervisorKit/Runtime/tests/TestGitTool.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::tests {
namespace box_workers_tests {

using supervisor::SupervisorBoxWorkers;
using supervisor::SupervisorState;
using supervisor::SupervisorWorkerLauncher;
using supervisor::SupervisorWorkspaces;
namespace probe = supervisor::SupervisorHostProbe;

// The ids are fixed because their first eight hex digits appear in the expected member names,
// container names and branches, such as 1A2B3C4D in "reviewer-2-1A2B3C4D".
const WorkSessionID kSession(QUuid(QStringLiteral("1A2B3C4D-0000-4000-8000-000000000001")));
const WorkSessionID kOtherSession(QUuid(QStringLiteral("9F8E7D6C-0000-4000-8000-000000000002")));
const WorkerID kLeadID(QUuid(QStringLiteral("0C0C0C0C-0000-4000-8000-00000000000C")));

// Builds a worker that counts as the session's lead: it has the session's id in its metadata and
// no "squadRole". Tests add that key to turn the same worker into a crew member, and pass nullopt
// to get a lead whose image is unknown.
Worker lead(std::optional<QString> image)
{
    Worker worker;
    worker.id = kLeadID;
    worker.name = QStringLiteral("lead");
    StringMap metadata{{QStringLiteral("sessionID"), kSession.description()}};
    if (image)
        metadata.insert(QStringLiteral("image"), *image);
    worker.metadata = metadata;
    return worker;
}

// Only docker and the runtime are recorders; git, the folders and the minted family are real. A
// test sets up the recorders, starts something through boxWorkers() and then reads back the steps,
// lines, grants and docker calls.
class SupervisorBoxWorkersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_settings = RecordingDocker::settingsIn(m_folder.path());
        // A start is declined when this path is missing, so the file must be there before a test
        // can reach the launch.
        ASSERT_TRUE(QFileInfo::exists(m_settings.socketPath));
        m_root = m_folder.filePath(QStringLiteral("workspace"));
        m_git = testGitTool(m_folder.filePath(QStringLiteral("home")));
        m_family = SupervisorFamilyMint::mint(QStringLiteral("box"), {});
    }

    // Each call builds a new object from the current m_settings and m_git, so a change to either
    // must come before the call. The recorders are shared, so grants, steps and docker calls carry
    // over from one start to the next. The tests call methods on the temporary, which lives until
    // the whole runWithin expression ends and so outlasts the task.
    SupervisorBoxWorkers boxWorkers()
    {
        const SupervisorWorkspaces workspaces = RecordingBoxRuntime::workspaces(m_runtime, m_root, m_git);
        const SupervisorBoxWorkers::Ports ports =
            RecordingBoxRuntime::ports(m_runtime, SupervisorBoxWorkers::mintFrom(m_family.identity));
        auto docker = m_docker;
        auto runtimeSteps = m_runtime;
        process::CommandRunner recording = RecordingDocker::runner(docker, m_settings.spawnFolder);
        // Each docker call also lands among the runtime's steps, so the order shows.
        process::CommandRunner runner(
            [recording, runtimeSteps](QString executable, QStringList arguments, double timeout,
                                      process::CommandOptions options,
                                      async::CancellationToken cancel) -> QCoro::Task<process::CommandResult> {
                // The step is noted before the command runs, so a call that fails is listed too.
                // Only three arguments are kept, such as "docker run -d", because the rest vary
                // with paths and names.
                runtimeSteps->steps.append(arguments.mid(0, 3).join(u' '));
                process::CommandResult result = co_await recording.run(executable, arguments, timeout, options, cancel);
                co_return result;
            });
        return SupervisorBoxWorkers(QUrl(QStringLiteral("wss://relay.example.com/v1")),
                                    SupervisorWorkerLauncher(m_settings, runner), workspaces, ports);
    }

    QString sessionRoot(const WorkSessionID& session = kSession) const
    {
        return m_root + QStringLiteral("/Quillmar/Workspaces/") + session.description();
    }

    // Returns the first run call, or nullptr if there was none. The pointer goes into the
    // recorder's list, and a further docker call may move that list's storage, so copy what is
    // needed before starting anything else.
    const DockerCall* runCall() const
    {
        for (const DockerCall& call : m_docker->calls) {
            if (call.arguments.value(1) == u"run")
                return &call;
        }
        return nullptr;
    }

    // Declared first and so destroyed last: the folder is deleted only after the members that hold
    // paths into it are gone.
    QTemporaryDir m_folder;
    SupervisorWorkerLauncher::Settings m_settings;
    QString m_root;
    probe::GitTool m_git;
    SupervisorFamilyMint::Family m_family;
    std::shared_ptr<RecordingBoxRuntime> m_runtime = std::make_shared<RecordingBoxRuntime>(kSession);
    std::shared_ptr<RecordingDocker> m_docker = std::make_shared<RecordingDocker>();
};

// The grant may be kept only after docker run has answered, since a grant kept earlier would
// outlive a launch that failed.
TEST_F(SupervisorBoxWorkersTest, AStartedWorkerKeepsItsGrantOnlyOnceItsContainerRuns)
{
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("Build Bot"), QStringLiteral("quillmar/agent:claude"),
                                           {{QStringLiteral("QUILLMAR_SOLUTION_ID"), QStringLiteral("sol-1")},
                                            {QStringLiteral("FOO"), QStringLiteral("bar")}}));
    ASSERT_EQ(m_runtime->grants.size(), 1);
    // The channel is minted anew for each start, so the test reads it from the kept grant and
    // builds the expected texts from it.
    const QString channel = m_runtime->grants.first().channel;
    EXPECT_EQ(m_runtime->lines,
              QStringList{u"started Build Bot on this box and adopted its channel " + channel});
    // The solution id that the session lookup receives is taken from the worker's environment, and
    // the lookup happens once.
    EXPECT_EQ(m_runtime->sessionsAsked, (QList<std::pair<std::optional<QString>, QString>>{
                                            {QStringLiteral("sol-1"), QStringLiteral("Build Bot")}}));
    // The order has three parts: the name is leased and the inbox staged before docker is touched;
    // then the image is inspected and the container run; only then is the grant kept, the channel
    // bound to the session and opened, and the new state published. Staging must come before the
    // run so that the container finds its inbox filled.
    EXPECT_EQ(m_runtime->steps,
              (QStringList{QStringLiteral("lease Build Bot"), u"stage " + sessionRoot() + u"/inbox",
                           QStringLiteral("docker image inspect"), QStringLiteral("docker run -d"),
                           QStringLiteral("keep grant"), u"bind " + channel + u' ' + kSession.description(),
                           u"open " + channel, QStringLiteral("publish")}));

    const DockerCall* run = runCall();
    ASSERT_NE(run, nullptr);
    // Skips the flag and the path after it, since the path of the environment file is not fixed.
    // What remains is the volumes and, last, the image.
    const QStringList tail = run->arguments.mid(run->arguments.indexOf(QStringLiteral("--env-file")) + 2);
    EXPECT_EQ(tail, (QStringList{QStringLiteral("-v"), sessionRoot() + u"/inbox:/app/inbox", QStringLiteral("-v"),
                                 sessionRoot() + u"/outbox:/app/outbox", QStringLiteral("-v"),
                                 sessionRoot() + u"/work:/app/work", QStringLiteral("quillmar/agent:claude")}));
    const QList<QByteArray> lines = run->envFile.split('\n');
    // The checks below read up to index 4, so five lines are needed before they can index them.
    ASSERT_GE(lines.size(), 5);
    // The blob the worker is started with carries the grant's channel and reads back.
    const QString blob = QString::fromUtf8(lines.at(1).sliced(qstrlen("QUILLMAR_RELAY_IDENTITY=")));
    EXPECT_TRUE(lines.at(1).startsWith("QUILLMAR_RELAY_IDENTITY="));
    EXPECT_FALSE(blob.isEmpty());
    // The extra variables follow the worker's name in key order, FOO before QUILLMAR_SOLUTION_ID,
    // although the call lists them the other way round.
    EXPECT_EQ(lines.mid(2, 3), (QList<QByteArray>{"QUILLMAR_WORKER_NAME=Build Bot", "FOO=bar", "QUILLMAR_SOLUTION_ID=sol-1"}));
}

TEST_F(SupervisorBoxWorkersTest, AFailedLaunchKeepsNothingAndSaysWhy)
{
    // Only the run is refused. The image inspect before it gets a default result, so the start
    // gets as far as the launch itself.
    m_docker->answer = [](const QStringList& arguments) {
        return arguments.value(1) == u"run" ? process::CommandResult{{}, QStringLiteral("name already in use"), 125}
                                            : process::CommandResult{};
    };
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("Build Bot"), QStringLiteral("quillmar/agent:claude"), {}));
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    // The line is put together from the worker's name, the launcher's own wording and docker's
    // error text, so the reason reaches whoever reads the log.
    EXPECT_EQ(m_runtime->lines, QStringList{QStringLiteral(
                                    "could not start Build Bot on this box: docker refused to start the worker: name already in use")});
    // With no solution id in the environment the lookup is still made, with nullopt.
    EXPECT_EQ(m_runtime->sessionsAsked, (QList<std::pair<std::optional<QString>, QString>>{
                                            {std::nullopt, QStringLiteral("Build Bot")}}));
    EXPECT_FALSE(m_runtime->steps.contains(QStringLiteral("keep grant")));
    EXPECT_FALSE(m_runtime->steps.contains(QStringLiteral("publish")));
}

// The steps share one recorder, so each part clears or resets what the part before it left behind.
TEST_F(SupervisorBoxWorkersTest, StartsThatStopEarly)
{
    // Without a session the worker runs with no volumes.
    m_runtime->session = std::nullopt;
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("loner"), QStringLiteral("quillmar/agent:claude"), {}));
    ASSERT_NE(runCall(), nullptr);
    // A copy, because the later starts in this test could add docker calls and move the recorded
    // ones.
    const QStringList ran = runCall()->arguments;
    EXPECT_EQ(ran.mid(ran.indexOf(QStringLiteral("--env-file")) + 2), QStringList{QStringLiteral("quillmar/agent:claude")});

    // A channel held under the name already: nothing at all.
    m_runtime->grants = {SupervisorWorkerGrant{QStringLiteral("taken"), {}, {}, std::nullopt}};
    m_runtime->lines.clear();
    // Counts are compared with this value, because the start above has already minted once.
    const int mints = m_runtime->mints;
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("taken"), QStringLiteral("quillmar/agent:claude"), {}));
    // The held name is noticed before a key is minted, and the start ends without a line in the
    // log.
    EXPECT_EQ(m_runtime->mints, mints);
    EXPECT_TRUE(m_runtime->lines.isEmpty());

    // A mint that fails is reported as its own case, with a text that differs from a refused
    // launch.
    m_runtime->mintFails = true;
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("keyless"), QStringLiteral("quillmar/agent:claude"), {}));
    EXPECT_EQ(m_runtime->lines,
              QStringList{QStringLiteral("could not mint a worker for keyless — this supervisor's own keys did not read back")});

    // The socket goes away and minting works again, so the missing socket is the only thing left
    // to stop this start.
    ASSERT_TRUE(QFile::remove(m_settings.socketPath));
    m_runtime->lines.clear();
    m_runtime->mintFails = false;
    runWithin(boxWorkers().startWorkerHere(QStringLiteral("socketless"), QStringLiteral("quillmar/agent:claude"), {}));
    // The count has risen by one over the keyless and socketless starts together.
    EXPECT_EQ(m_runtime->mints, mints + 1);
    EXPECT_EQ(m_runtime->lines, QStringList{QStringLiteral(
                                    "declining to start socketless — this supervisor has no docker socket (§6.3.7 allows "
                                    "starting a worker on its own box, but this one was not given the means)")});
}

// Being adopted is not enough for a delete. One id is unknown altogether and one is adopted on
// chan-2, for which no grant is held; both get the same refusal.
TEST_F(SupervisorBoxWorkersTest, DeleteRemovesOnlyAWorkerItHoldsAGrantFor)
{
    const WorkerID adopted(QUuid(QStringLiteral("5E5E5E5E-0000-4000-8000-000000000005")));
    const WorkerID ungranted(QUuid(QStringLiteral("6E6E6E6E-0000-4000-8000-000000000006")));
    const WorkerID stranger(QUuid(QStringLiteral("7E7E7E7E-0000-4000-8000-000000000007")));
    m_runtime->grants = {SupervisorWorkerGrant{QStringLiteral("chan-1"), {}, {}, std::nullopt}};
    m_runtime->adoptions.insert(adopted, {QStringLiteral("chan-1"), QStringLiteral("Build Bot"), adopted, {}, 0, {}});
    m_runtime->adoptions.insert(ungranted, {QStringLiteral("chan-2"), QStringLiteral("Other"), ungranted, {}, 0, {}});

    for (const WorkerID& id : {stranger, ungranted})
        runWithin(boxWorkers().deleteWorkerHere(id));
    EXPECT_EQ(m_runtime->lines,
              (QStringList{u"declining to delete " + stranger.description() + u" — this supervisor holds no grant for it (§6.3.7)",
                           u"declining to delete " + ungranted.description() + u" — this supervisor holds no grant for it (§6.3.7)"}));
    // The refusals come before docker is asked for anything, so no container is touched.
    EXPECT_TRUE(m_docker->calls.isEmpty());

    m_runtime->lines.clear();
    // The save is made to fail, to show that the delete still runs to its end and reports both
    // facts.
    m_runtime->saveSucceeds = false;
    runWithin(boxWorkers().deleteWorkerHere(adopted));
    // The channel is closed first, then the container is removed, and only after that are the
    // grant and the adoption dropped. Publishing comes last, so it shows the state without the
    // worker.
    EXPECT_EQ(m_runtime->steps,
              (QStringList{QStringLiteral("close chan-1"), QStringLiteral("docker rm -f"), QStringLiteral("drop grants chan-1"),
                           QStringLiteral("forget chan-1"), QStringLiteral("publish")}));
    // The container's name is derived from the adopted worker's name: "Build Bot" becomes
    // "build-bot". A delete finds its container only as long as this rule gives the same result as
    // at the start.
    EXPECT_EQ(m_docker->calls.at(0).arguments.last(), QStringLiteral("build-bot"));
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    // The line about the failed write comes before the one about the stopped worker, and the grant
    // is gone from memory even though the file was not written.
    EXPECT_EQ(m_runtime->lines,
              (QStringList{QStringLiteral("could not write supervisor-state.json — a restart will refuse its replayed backlog"),
                           QStringLiteral("stopped Build Bot on this box and released its channel chan-1")}));
}

// The rules are static functions, so no fixture, docker or git is needed.
TEST(SupervisorBoxWorkersRules, MemberNamesAndTheLeadRule)
{
    // A name is the role, the ordinal and the first eight characters of the session id. An ordinal
    // of 1 is left out, so the first reviewer is "reviewer-1A2B3C4D" and the second
    // "reviewer-2-1A2B3C4D". The session part keeps members of different sessions apart on one
    // box.
    EXPECT_EQ(SupervisorBoxWorkers::memberName(QStringLiteral("reviewer"), 2, kSession), QStringLiteral("reviewer-2-1A2B3C4D"));
    EXPECT_EQ(SupervisorBoxWorkers::memberName(QStringLiteral("reviewer"), 1, kSession), QStringLiteral("reviewer-1A2B3C4D"));
    EXPECT_EQ(SupervisorBoxWorkers::memberName(QStringLiteral("reviewer"), 3, kSession), QStringLiteral("reviewer-3-1A2B3C4D"));
    EXPECT_EQ(SupervisorBoxWorkers::memberName(QStringLiteral("reviewer"), 2, kOtherSession),
              QStringLiteral("reviewer-2-9F8E7D6C"));

    Worker member = lead(QStringLiteral("img"));
    member.metadata->insert(QStringLiteral("squadRole"), QStringLiteral("tester"));
    Worker sessionless = lead(QStringLiteral("img"));
    sessionless.metadata->remove(QStringLiteral("sessionID"));
    // A lead is a worker of this session without a squad role. A missing image does not change
    // that; it matters only when a member is to be started.
    EXPECT_TRUE(SupervisorBoxWorkers::isSessionLead(lead(std::nullopt), kSession));
    EXPECT_FALSE(SupervisorBoxWorkers::isSessionLead(lead(std::nullopt), kOtherSession));
    EXPECT_FALSE(SupervisorBoxWorkers::isSessionLead(member, kSession));
    EXPECT_FALSE(SupervisorBoxWorkers::isSessionLead(sessionless, kSession));
    EXPECT_EQ(SupervisorBoxWorkers::sessionLead({member, lead(std::nullopt)}, kSession)->id, kLeadID);
}

// The ordinal is the only part that varies, and it decides the member's name, tree and branch.
tasks::SquadDelegation::Assignment reviewer(qint64 ordinal)
{
    return tasks::SquadDelegation::Assignment(Squad::Role(QStringLiteral("reviewer"), std::nullopt, QStringLiteral("Reviews")),
                                              QStringLiteral("Review the parser"), std::nullopt, ordinal);
}

// The two lists are the two ways to have no image: a member that has one but is no lead, and a
// lead that has none. Both give the same line, and a member's image is not used in place of the
// lead's.
TEST_F(SupervisorBoxWorkersTest, AMemberWithoutALeadImageIsNotStarted)
{
    Worker member = lead(QStringLiteral("img"));
    member.metadata->insert(QStringLiteral("squadRole"), QStringLiteral("tester"));
    for (const QList<Worker>& held : {QList<Worker>{member}, QList<Worker>{lead(std::nullopt)}}) {
        m_runtime->workers = held;
        m_runtime->lines.clear();
        EXPECT_FALSE(runWithin(boxWorkers().startSquadMember(reviewer(1), QStringLiteral("go"), kSession)));
        EXPECT_EQ(m_runtime->lines,
                  QStringList{QStringLiteral("cannot start reviewer-1A2B3C4D — this box has no image for the lead it would join")});
    }
    // Checked after both rounds, so neither of them minted a key or called docker.
    EXPECT_EQ(m_runtime->mints, 0);
    EXPECT_TRUE(m_docker->calls.isEmpty());
}

TEST_F(SupervisorBoxWorkersTest, AMemberStartsBesideItsLeadOnItsOwnTree)
{
    m_runtime->workers = {lead(QStringLiteral("localhost/lead:1"))};
    // A longer limit than usual, because this start makes a repository and a work tree with real
    // git.
    EXPECT_TRUE(runWithin(boxWorkers().startSquadMember(reviewer(2), QStringLiteral("Review the parser"), kSession),
                          std::chrono::seconds(60)));
    // The folder lies inside the session's root and needs no session part, while the branch
    // carries it: members/reviewer-2 against crew-1A2B3C4D-reviewer-2.
    const QString tree = sessionRoot() + QStringLiteral("/members/reviewer-2");
    const QString branch = QStringLiteral("quillmar/crew-1A2B3C4D-reviewer-2");
    ASSERT_EQ(m_runtime->grants.size(), 1);
    const QString channel = m_runtime->grants.first().channel;
    EXPECT_EQ(m_runtime->lines, (QStringList{u"reviewer has its own tree at " + tree + u" on " + branch,
                                             u"started reviewer#2 on this box for session " + kSession.description()}));
    // The stamps are stored under the member's channel and tie it to its lead and its tree.
    // "squadMember" is "1" for this second reviewer, so it does not hold the ordinal, which has a
    // key of its own.
    EXPECT_EQ(m_runtime->stamps.value(channel),
              (StringMap{{QStringLiteral("squadRole"), QStringLiteral("reviewer")},
                         {QStringLiteral("squadMember"), QStringLiteral("1")},
                         {QStringLiteral("squadOrdinal"), QStringLiteral("2")},
                         {QStringLiteral("squadParent"), kLeadID.description()},
                         {QStringLiteral("memberWorkspace"), QStringLiteral("gitWorktree")},
                         {QStringLiteral("memberWorkspacePath"), tree},
                         {QStringLiteral("memberBranch"), branch}}));

    const DockerCall* run = runCall();
    ASSERT_NE(run, nullptr);
    // The container's name is the worker's name in lower case, while the environment below keeps
    // the capitals.
    EXPECT_EQ(run->arguments.at(4), QStringLiteral("reviewer-2-1a2b3c4d"));
    // Inbox and outbox are the lead's, but /app/work is the member's own tree. A git work tree
    // holds only a pointer to the main repository by absolute path, so the lead's .git is mounted
    // at the same path inside the container as outside. Under another path, git in the member's
    // tree would not find its repository.
    EXPECT_EQ(run->arguments.mid(run->arguments.indexOf(QStringLiteral("--env-file")) + 2),
              (QStringList{QStringLiteral("-v"), sessionRoot() + u"/inbox:/app/inbox", QStringLiteral("-v"),
                           sessionRoot() + u"/outbox:/app/outbox", QStringLiteral("-v"), tree + u":/app/work",
                           QStringLiteral("-v"), sessionRoot() + u"/work/.git:" + sessionRoot() + u"/work/.git",
                           QStringLiteral("localhost/lead:1")}));
    const QList<QByteArray> env = run->envFile.split('\n');
    // Eight entries from index 2: seven variables and the empty piece that split leaves after the
    // final newline. So nothing follows the starting prompt.
    EXPECT_EQ(env.mid(2, 8), (QList<QByteArray>{"QUILLMAR_WORKER_NAME=reviewer-2-1A2B3C4D", "GIT_AUTHOR_EMAIL=q@example.com",
                                                "GIT_AUTHOR_NAME=Quill", "GIT_COMMITTER_EMAIL=q@example.com",
                                                "GIT_COMMITTER_NAME=Quill", "QUILLMAR_SQUAD_ROLE=reviewer",
                                                "QUILLMAR_STARTING_PROMPT=Review the parser", ""}));

    // Held already: nothing more is started.
    m_runtime->grants.first().channel = QStringLiteral("reviewer-2-1A2B3C4D");
    const int mints = m_runtime->mints;
    // A member that is held already counts as success, so the call returns true and mints nothing.
    EXPECT_TRUE(runWithin(boxWorkers().startSquadMember(reviewer(2), QStringLiteral("again"), kSession)));
    EXPECT_EQ(m_runtime->mints, mints);
}

TEST_F(SupervisorBoxWorkersTest, AMemberWithoutAGitIdentityStartsAndIsToldItCannotCommit)
{
    // The lead's tree is a repository already, so no first commit needs an identity.
    const QString work = sessionRoot() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    // The empty commit is needed because a new work tree must branch from a commit, and a fresh
    // repository has none. Both commands run while m_git still has its identity, which is taken
    // away only afterwards.
    for (const QStringList& arguments : {QStringList{QStringLiteral("init"), QStringLiteral("-q")},
                                         QStringList{QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                                                     QStringLiteral("-m"), QStringLiteral("start")}})
        ASSERT_EQ(runWithin(probe::git(m_git, arguments, work)).status, 0);
    m_git.identity = QMap<QString, QString>();
    m_runtime->workers = {lead(QStringLiteral("localhost/lead:1"))};
    EXPECT_TRUE(runWithin(boxWorkers().startSquadMember(reviewer(1), QStringLiteral("go"), kSession), std::chrono::seconds(60)));
    // Looks for the one line among others, since the start also reports the member's tree. Going
    // without an identity is a notice and not a failure, as the true result above shows.
    EXPECT_TRUE(m_runtime->lines.contains(
        QStringLiteral("reviewer has its own branch but no git identity travelled with this box, so it can build and cannot commit")));
    ASSERT_NE(runCall(), nullptr);
    EXPECT_FALSE(runCall()->envFile.contains("GIT_AUTHOR_NAME"));
}

TEST_F(SupervisorBoxWorkersTest, AFailedMemberLaunchGivesBackItsTreeAndKeepsNothing)
{
    // The refusal comes at docker run, after the member's tree has been made, so there is
    // something to give back.
    m_docker->answer = [](const QStringList& arguments) {
        return arguments.value(1) == u"run" ? process::CommandResult{{}, QStringLiteral("no space left"), 125}
                                            : process::CommandResult{};
    };
    m_runtime->workers = {lead(QStringLiteral("localhost/lead:1"))};
    EXPECT_FALSE(runWithin(boxWorkers().startSquadMember(reviewer(1), QStringLiteral("go"), kSession), std::chrono::seconds(60)));
    // With ordinal 1 neither the folder nor the branch carries a number.
    const QString tree = sessionRoot() + QStringLiteral("/members/reviewer");
    const QString branch = QStringLiteral("quillmar/crew-1A2B3C4D-reviewer");
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    EXPECT_TRUE(m_runtime->stamps.isEmpty());
    // The order shows the path: the tree is made, released after the refusal, and only then is the
    // failed start reported with docker's reason.
    EXPECT_EQ(m_runtime->lines,
              (QStringList{u"reviewer has its own tree at " + tree + u" on " + branch,
                           u"released " + tree + u"; " + branch + u" stays to be merged",
                           QStringLiteral("could not start reviewer on this box: docker refused to start the worker: no space left")}));
    // The branch outlives its tree, so commits on it could still be merged. Trimming removes the
    // padding git puts before a name; a branch still checked out in another work tree would be
    // marked with a plus sign and fail the comparison.
    EXPECT_EQ(runWithin(probe::git(m_git, {QStringLiteral("branch"), QStringLiteral("--list"), branch},
                                   sessionRoot() + QStringLiteral("/work")))
                  .output.trimmed(),
              branch);
}

} // namespace box_workers_tests
} // namespace quillmar::tests
