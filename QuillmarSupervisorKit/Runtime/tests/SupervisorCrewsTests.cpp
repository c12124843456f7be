// Crews on the supervisor's box: the case's own limit, the member cost, the bound and the
// workspace mode a crew start chooses (real git, a fixture meminfo), the crew's approval in
// the lead's name, and one whole run through the squad runner.

#include "QuillmarSupervisorKit/Runtime/SupervisorCrews.h"

#include "QuillmarSupervisorKit/Runtime/tests/TestGitTool.h"

#include "TaskWait.h"

#include "models/Foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::tests {
namespace crews_tests {

using supervisor::SupervisorCrews;
using supervisor::SupervisorWorkspaces;
namespace probe = supervisor::SupervisorHostProbe;
namespace capacity = tasks::SquadCapacity;

// The id ties the fixtures together: the lead's metadata carries its text form as sessionID, and
// the workspace folder checked below is named after it.
const WorkSessionID kCase(QUuid(QStringLiteral("2B2B2B2B-0000-4000-8000-000000000002")));
const WorkerID kLead(QUuid(QStringLiteral("0D0D0D0D-0000-4000-8000-00000000000D")));
// The 64-bit type matters: 3 * 1024 * kMiB is 3221225472, which does not fit in a 32-bit int.
constexpr qint64 kMiB = 1024 * 1024;

// Metadata is optional so that a row can tell a case with no metadata from one whose metadata is
// empty; the variables are passed apart from it because they are the second place the limit is
// looked up.
WorkSession caseWith(std::optional<StringMap> metadata, StringMap variables = {})
{
    WorkSession session;
    session.id = kCase;
    session.metadata = std::move(metadata);
    session.variables = std::move(variables);
    return session;
}

// Plays the phone and the box's worker list. Tests set the answer, the workers and the session
// before a call and read afterwards what the ports recorded.
struct RecordingPhone {
    QStringList lines;
    QList<ApprovalRequest> asked;
    tasks::SquadApproval answer = tasks::SquadApproval::approved;
    QList<std::pair<tasks::SquadDelegation::Assignment, QString>> started;
    QList<Worker> workers;
    std::optional<WorkSession> session;
};

TEST(SupervisorCrewsRules, TheCasesOwnLimitAndTheMemberCost)
{
    const QString key = QStringLiteral("squadConcurrency");
    struct Case {
        const char* name;
        WorkSession session;
        std::optional<int> limit;
    };
    // A usable limit is a whole number of at least 1, with blanks or a plus sign allowed. The
    // variables count only when the metadata has no such entry: metadata "-1" beside a variable of
    // "3" gives no limit, not 3.
    const QList<Case> cases{
        {"blanks around a digit", caseWith(StringMap{{key, QStringLiteral(" 2 \n")}}), 2},
        {"a sign", caseWith(StringMap{{key, QStringLiteral("+4")}}), 4},
        {"zero", caseWith(StringMap{{key, QStringLiteral("0")}}), std::nullopt},
        {"a word", caseWith(StringMap{{key, QStringLiteral("two")}}), std::nullopt},
        {"the variables without a metadata entry", caseWith(StringMap{}, {{key, QStringLiteral("3")}}), 3},
        {"no metadata at all", caseWith(std::nullopt, {{key, QStringLiteral("5")}}), 5},
        {"the metadata entry wins even when unusable",
         caseWith(StringMap{{key, QStringLiteral("-1")}}, {{key, QStringLiteral("3")}}), std::nullopt},
        {"nothing", caseWith(std::nullopt), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupervisorCrews::caseConcurrency(c.session), c.limit) << c.name;

    // The measured size gets 256 MiB on top: 3072 MiB becomes 3328 MiB.
    EXPECT_EQ(SupervisorCrews::memberCost(3 * 1024 * kMiB).diskBytes, 3 * 1024 * kMiB + 256 * kMiB);
    EXPECT_EQ(SupervisorCrews::memberCost(std::nullopt), capacity::MemberCost(768 * kMiB, 2048 * kMiB, 0.5));
    // A tiny measurement costs the same as an unknown one: 100 bytes plus the extra 256 MiB is
    // still raised to 2048 MiB.
    EXPECT_EQ(SupervisorCrews::memberCost(100), capacity::MemberCost(768 * kMiB, 2048 * kMiB, 0.5));
}

// Each test gets its own temporary folder, git home and recorder. Change m_git or the recorder's
// session before calling size(), because that builds a new SupervisorCrews from the fields as they
// are then.
class SupervisorCrewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a folder
        // that could not be made.
        ASSERT_TRUE(m_folder.isValid());
        // Only a path at this point. The first sizing test expects the work folder below it to
        // exist afterwards, so sizing has to create it.
        m_root = m_folder.filePath(QStringLiteral("workspace"));
        m_git = testGitTool(m_folder.filePath(QStringLiteral("home")));
        m_meminfo = m_folder.filePath(QStringLiteral("meminfo"));
        // The file is a local variable, so it is flushed and closed when SetUp returns, before
        // crews() hands its path on.
        QFile meminfo(m_meminfo);
        ASSERT_TRUE(meminfo.open(QIODevice::WriteOnly));
        // Plenty: memory never holds the crew back here.
        meminfo.write("MemAvailable: 1024 GB\n");
        Worker lead;
        lead.id = kLead;
        // The lead is recognised by carrying the case's id without a squadRole; the approval test
        // adds a role and then has no lead.
        lead.metadata = StringMap{{QStringLiteral("sessionID"), kCase.description()}};
        m_phone->workers = {lead};
    }

    // The port lambdas hold the recorder by shared pointer, so it lives as long as the ports do,
    // and they read it when called. A change made after construction is therefore seen by the next
    // call.
    std::unique_ptr<SupervisorCrews> crews()
    {
        auto phone = m_phone;
        const SupervisorWorkspaces workspaces(m_root, {}, {}, m_git);
        SupervisorCrews::Ports ports;
        ports.log = [phone](const QString& line) { phone->lines.append(line); };
        ports.workers = [phone] { return phone->workers; };
        // There is no co_await before the end, so the request is recorded and answered within the
        // call itself.
        ports.askPhone = [phone](ApprovalRequest request, WorkSessionID) -> QCoro::Task<tasks::SquadApproval> {
            phone->asked.append(request);
            co_return phone->answer;
        };
        ports.startMember = [phone](tasks::SquadDelegation::Assignment assignment, QString prompt,
                                    WorkSessionID) -> QCoro::Task<bool> {
            phone->started.append({assignment, prompt});
            co_return true;
        };
        ports.session = [phone](const WorkSessionID&) { return phone->session; };
        return std::make_unique<SupervisorCrews>(workspaces, m_clock, ports, m_meminfo);
    }

    SupervisorCrews::Sizing size(int demand, std::optional<int> squadLimit = std::nullopt)
    {
        // The owner is kept in a local variable because the task runs on it until runWithin
        // returns. The generous time limit leaves room for the real git work.
        const auto owner = crews();
        return runWithin(owner->size(demand, squadLimit, kCase), std::chrono::seconds(60));
    }

    QTemporaryDir m_folder;
    QString m_root;
    QString m_meminfo;
    probe::GitTool m_git;
    ManualClock m_clock;
    std::shared_ptr<RecordingPhone> m_phone = std::make_shared<RecordingPhone>();
};

TEST_F(SupervisorCrewsTest, TheCrewIsBoundByTheCaseAndWorksOnItsOwnTrees)
{
    m_phone->session = caseWith(StringMap{{QStringLiteral("squadConcurrency"), QStringLiteral(" 2 ")}});
    // Five members are wanted, the squad allows 4 and the case allows 2, so 2 is the bound unless
    // the host has less room.
    const SupervisorCrews::Sizing sizing = size(5, 4);
    EXPECT_EQ(sizing.userLimit, 2);
    // The box's disk is shared with everything else here: it holds the crew back only when
    // it is nearly full.
    const std::optional<capacity::HostCapacity> host =
        capacity::hostCapacity(sizing.host, sizing.cost, capacity::Reserve::standard());
    ASSERT_TRUE(host.has_value());
    // The free disk of the machine running the test decides the branch. With room for 2 or more
    // the case's limit holds; with less, the host must be named as the limit, along with the
    // dimension that ran short.
    if (host->count >= 2) {
        EXPECT_EQ(sizing.bound.value, 2);
        EXPECT_EQ(sizing.bound.limitedBy, capacity::Limit::user());
    } else {
        EXPECT_EQ(sizing.bound.limitedBy, capacity::Limit::host(host->dimension));
    }
    EXPECT_EQ(sizing.mode, tasks::MemberWorkspaceMode::isolatedWorktree);
    // The meminfo line's 1024 GB is read in binary units, 1024 to the fourth power bytes. The
    // qint64 comes first so that the whole product is worked out in 64 bits.
    EXPECT_EQ(sizing.host.freeMemoryBytes, qint64(1024) * 1024 * 1024 * 1024);
    EXPECT_EQ(sizing.cost, SupervisorCrews::memberCost(std::nullopt));
    EXPECT_TRUE(m_phone->lines.isEmpty());
    EXPECT_TRUE(QFileInfo(m_root + QStringLiteral("/Quillmar/Workspaces/") + kCase.description() + QStringLiteral("/work")).isDir());

    // Without a limit of the case's the squad's own holds.
    m_phone->session = caseWith(StringMap{{QStringLiteral("squadConcurrency"), QStringLiteral("zero")}});
    // The word "zero" is no number, so the case sets no limit and the squad's 4 cuts the demand of
    // 5, reported as the author's limit.
    const SupervisorCrews::Sizing unlimited = size(5, 4);
    EXPECT_EQ(unlimited.userLimit, std::nullopt);
    // The disk is measured again, and other programs here fill it meanwhile: this sizing is
    // judged by its own measure.
    const std::optional<capacity::HostCapacity> hostNow =
        capacity::hostCapacity(unlimited.host, unlimited.cost, capacity::Reserve::standard());
    ASSERT_TRUE(hostNow.has_value());
    if (hostNow->count >= 4) {
        EXPECT_EQ(unlimited.bound.value, 4);
        EXPECT_EQ(unlimited.bound.limitedBy, capacity::Limit::author());
    } else {
        // A host with no room at all still gets a crew of one: a count of 0 gives 1, and a count
        // of 3 gives 3.
        EXPECT_EQ(unlimited.bound.value, std::max<qint64>(hostNow->count, 1));
        EXPECT_EQ(unlimited.bound.limitedBy, capacity::Limit::host(hostNow->dimension));
    }
}

TEST_F(SupervisorCrewsTest, TheModeFollowsWhatGitCanDoHere)
{
    // An empty identity does not cost the members their own trees; it only adds one log line.
    m_git.identity = QMap<QString, QString>();
    EXPECT_EQ(size(2).mode, tasks::MemberWorkspaceMode::isolatedWorktree);
    EXPECT_EQ(m_phone->lines, QStringList{QStringLiteral(
                                  "this box has no git identity, so members work on their own branches and build without committing")});

    // The recorder keeps lines across calls and the whole list is compared, so it is emptied
    // between the two sizings.
    m_phone->lines.clear();
    // The search path now names a folder without git, so no worktrees can be made and the crew
    // falls back to sharing the session's tree.
    m_git.searchPath = m_git.homeFolder;
    EXPECT_EQ(size(2).mode, tasks::MemberWorkspaceMode::sharedReadOnly);
    EXPECT_EQ(m_phone->lines, QStringList{QStringLiteral("no git on this box, so this crew shares the session tree read-only")});
}

TEST_F(SupervisorCrewsTest, TheApprovalIsAskedInTheLeadsName)
{
    m_phone->answer = tasks::SquadApproval::declined;
    const auto owner = crews();
    const tasks::SquadApproval answer = runWithin(
        owner->requireSquadApproval(QStringLiteral("Fix the parser"), QStringLiteral("two members"), RiskLevel::caution, kCase));
    EXPECT_EQ(answer, tasks::SquadApproval::declined);
    ASSERT_EQ(m_phone->asked.size(), 1);
    const ApprovalRequest& request = m_phone->asked.first();
    EXPECT_EQ(request.workerID, kLead);
    EXPECT_EQ(request.taskID, std::nullopt);
    EXPECT_EQ(request.title, QStringLiteral("Fix the parser"));
    EXPECT_EQ(request.detail, QStringLiteral("two members"));
    EXPECT_EQ(request.risk, RiskLevel::caution);
    EXPECT_FALSE(request.requiresBiometrics);
    EXPECT_EQ(request.createdAt, m_clock.now());
    // The clock is moved by hand and stands still here, so both times can be compared exactly: the
    // request expires 600 seconds after it is made.
    EXPECT_EQ(request.expiresAt, m_clock.now().addingSeconds(600));
    EXPECT_EQ(m_phone->lines,
              QStringList{QStringLiteral("the plan for Fix the parser was not approved — the steps stay on the case.")});

    // A case whose only worker is a member has no lead: the phone is not asked.
    m_phone->workers.first().metadata->insert(QStringLiteral("squadRole"), QStringLiteral("tester"));
    m_phone->lines.clear();
    const tasks::SquadApproval unled = runWithin(
        owner->requireSquadApproval(QStringLiteral("Fix the parser"), QString(), RiskLevel::safe, kCase));
    EXPECT_EQ(unled, tasks::SquadApproval::declined);
    // The phone's answer is still "declined", so the result above alone would not show that the
    // phone was left out. The unchanged count does.
    EXPECT_EQ(m_phone->asked.size(), 1);
    EXPECT_EQ(m_phone->lines, QStringList{QStringLiteral(
                                  "not starting a team for Fix the parser — this box holds no lead for that session to "
                                  "attribute the plan to. The steps are on the case.")});
}

TEST_F(SupervisorCrewsTest, AnApprovedCrewStartsItsMembersThroughTheBox)
{
    // The verdict is written by hand, so this test covers what follows the plan: the approval and
    // the start. The recorder's default answer is approval.
    const Squad::Role reviewer(QStringLiteral("reviewer"), QStringLiteral("Reviewer"), QStringLiteral("Reviews"), std::nullopt, {}, 2);
    Squad squad;
    squad.leader = Squad::Role(QStringLiteral("lead"), std::nullopt, QStringLiteral("Leads"));
    squad.members = {reviewer};
    tasks::SquadDelegation::Verdict verdict;
    verdict.start = {tasks::SquadDelegation::Assignment(reviewer, QStringLiteral("Review the parser"), std::nullopt, 1)};

    const auto owner = crews();
    const tasks::SquadRunner::Outcome outcome =
        runWithin(owner->startCrew(verdict, squad, QStringLiteral("Fix the parser"), kCase), std::chrono::seconds(60));
    EXPECT_EQ(outcome.started, QStringList{QStringLiteral("reviewer")});
    EXPECT_FALSE(outcome.declined);
    ASSERT_EQ(m_phone->asked.size(), 1);
    EXPECT_EQ(m_phone->asked.first().workerID, kLead);
    ASSERT_EQ(m_phone->started.size(), 1);
    // The assignment must reach the box unchanged. The prompt's wording is not pinned here, only
    // that there is one.
    EXPECT_EQ(m_phone->started.first().first, verdict.start.first());
    EXPECT_FALSE(m_phone->started.first().second.isEmpty());
}

} // namespace crews_tests
} // namespace quillmar::tests
