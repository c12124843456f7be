// The phone's session commands on the supervisor over a real session store: the host's
// requirements, the steering of a held worker, and the commands a box declines.

#include "QuillmarSupervisorKit/Runtime/SupervisorSessionCommands.h"

#include "SupervisorCaseFixture.h"

#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "models/Sessions/Commands/SessionCommand.h"

namespace quillmar::tests {
namespace session_commands_tests {

using namespace Qt::StringLiterals;
using supervisor::SupervisorGateway;
using supervisor::SupervisorSessionCommands;
using Action = SessionCommandAction;

// Runs the real commands object on the fixture's session store and replaces its other dependencies
// with recorders. A test fills the held workers, channel mappings and held approvals, issues a
// command, then reads back the frames, pulled items, snapshot count and log lines it caused.
class SupervisorSessionCommandsTest : public SupervisorCaseFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the session store passed to the commands below is set up by the base
        // fixture.
        SupervisorCaseFixture::SetUp();
        // The callbacks capture the fixture and read its members when called, so a test can adopt
        // workers or add approvals after the set-up and still be seen.
        m_commands = SupervisorSessionCommands::make(SupervisorSessionCommands::Deps{
            .sessions = m_sessions,
            .adoptedSessions = [this] { return m_adopted; },
            .sessionByChannel = [this](const QString& channel) -> std::optional<WorkSessionID> {
                const auto found = m_channels.constFind(channel);
                // An unmapped channel answers nullopt rather than a default id; this is what sends
                // the commands to the worker's own id instead.
                return found == m_channels.cend() ? std::nullopt : std::optional<WorkSessionID>(*found);
            },
            .sendFrame = [this](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
                m_frames.append({std::move(channel), std::move(frame)});
                co_return;
            },
            .publishSnapshot = [this]() -> QCoro::Task<void> {
                ++m_snapshots;
                co_return;
            },
            .dropHeldApprovals = [this](WorkSessionID sessionID) -> QCoro::Task<qsizetype> {
                // Taking removes the entry, so a second drop for the same session reports 0, as
                // does a session that never had any.
                co_return m_heldApprovals.take(sessionID);
            },
            .pullPeerFile = [this](QUuid itemID, WorkTaskID, WorkSessionID) -> QCoro::Task<void> {
                m_pulled.append(itemID);
                co_return;
            },
            .log = logger()});
    }

    // Without `mappedTo` the channel gets no entry in the map, and the order of the calls is the
    // order in which the commands see the workers.
    SupervisorGateway::AdoptedSession adopt(const QString& channel, const QString& name,
                                            std::optional<WorkSessionID> mappedTo, WorkerID id = WorkerID::random())
    {
        SupervisorGateway::AdoptedSession adopted{
            .channel = channel, .workerID = id, .sessionToken = u"token"_s, .workerName = name};
        m_adopted.append(adopted);
        if (mappedTo)
            m_channels.insert(channel, *mappedTo);
        return adopted;
    }

    sessioncommands::Outcome apply(Action action, WorkSessionID sessionID)
    {
        // Issued as the owner's device and at the fixture's time, so neither varies between tests.
        return runWithin(m_commands->apply(SessionCommand{.sessionID = sessionID, .action = std::move(action)},
                                           m_owner, m_clock->now()));
    }

    std::shared_ptr<SupervisorSessionCommands> m_commands;
    QList<SupervisorGateway::AdoptedSession> m_adopted;
    // A channel missing here is held but unmapped, which is a case of its own and not an error.
    QHash<QString, WorkSessionID> m_channels;
    QList<std::pair<QString, IngestServerFrame>> m_frames;
    // How many approvals the next drop for a session will report.
    QHash<WorkSessionID, qsizetype> m_heldApprovals;
    QList<QUuid> m_pulled;
    int m_snapshots = 0;
};

TEST_F(SupervisorSessionCommandsTest, RunningATaskSteersTheFirstHeldWorkerOfTheCase)
{
    // Adopted first but for another case, so simply taking the first held worker would steer the
    // wrong one. Of the two that match, c1 wins over c2 by order.
    adopt(u"elsewhere"_s, u"Other"_s, WorkSessionID::random());
    const auto first = adopt(u"c1"_s, u"Probe"_s, m_case.id);
    adopt(u"c2"_s, u"Second"_s, m_case.id);
    const WorkTask task = addTask(u"Fix the build"_s, WorkTaskStatus::draft, JobExecutor::agent());

    EXPECT_TRUE(apply(Action::TaskRun{task.id}, m_case.id).isHandled());
    // Fatal because the lines below read the first frame; the count also shows that the second
    // worker of the case was left alone.
    ASSERT_EQ(m_frames.size(), 1);
    EXPECT_EQ(m_frames.first().first, u"c1"_s);
    const auto* prompt = std::get_if<IngestServerFrame::Prompt>(&m_frames.first().second.value);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->workerID, first.workerID);
    // The expected text is built from the task as the store holds it after the run, not from the
    // copy returned when it was added.
    EXPECT_EQ(std::optional<QString>(prompt->text), tasks::TaskRunPrompt::prompt(*m_sessions->task(task.id)));
    EXPECT_EQ(m_log, QStringList{u"steered Probe: Fix the build"_s});
    EXPECT_EQ(m_snapshots, 1);
}

TEST_F(SupervisorSessionCommandsTest, AWorkerWithoutAChannelMappingBelongsToTheCaseOfItsOwnID)
{
    // The channel has no mapping, but the worker's id has the same raw value as the case's id, and
    // that is enough to match them.
    adopt(u"c1"_s, u"Unmapped"_s, std::nullopt, WorkerID(m_case.id.rawValue()));
    const WorkTask task = addTask(u"Look"_s, WorkTaskStatus::draft, JobExecutor::agent());
    // Calls the host method directly, without a session command around it; the steering is the
    // same as through apply().
    runWithin(m_commands->runTask(task.id, m_case.id, m_clock->now()));
    EXPECT_EQ(m_frames.size(), 1);
    EXPECT_EQ(m_log, QStringList{u"steered Unmapped: Look"_s});
}

TEST_F(SupervisorSessionCommandsTest, TasksTheBoxCannotSteerAreRefusedWithTheirLine)
{
    const WorkTask command = addTask(u"Run tests"_s, WorkTaskStatus::draft, JobExecutor::deterministic(u"make"_s, {}));
    const WorkTask none = addTask(u"Plain"_s);
    const WorkTask agent = addTask(u"Think"_s, WorkTaskStatus::draft, JobExecutor::agent());
    const struct {
        WorkTaskID task;
        QString line;
    } cases[] = {
        {command.id, u"not running Run tests \u2014 only an agent leaf can be steered from here"_s},
        {none.id, u"not running Plain \u2014 only an agent leaf can be steered from here"_s},
        {agent.id, u"not running Think \u2014 this supervisor holds no worker for that case, and it may not start one "
                   u"(\u00a76.3.2)"_s},
        {WorkTaskID::random(), QString()},
    };
    // One worker is held, but for another case. The agent task is therefore refused for want of a
    // worker of its own case, not because the box holds none at all.
    adopt(u"c1"_s, u"Elsewhere"_s, WorkSessionID::random());
    for (const auto& row : cases) {
        m_log.clear();
        runWithin(m_commands->runTask(row.task, m_case.id, m_clock->now()));
        // A null line in the table means silence: an unknown task is passed over without a word.
        // The first two rows lack a worker too, yet name the executor, so that check comes before
        // the search for a worker.
        EXPECT_EQ(m_log, row.line.isEmpty() ? QStringList() : QStringList{row.line});
    }
    // Checked once after the loop, and so for all four rows together.
    EXPECT_TRUE(m_frames.isEmpty());
}

TEST_F(SupervisorSessionCommandsTest, HostRequirementsPublishLogAndDropHeldApprovals)
{
    EXPECT_TRUE(apply(Action::Rename{u"Renamed"_s}, m_case.id).isHandled());
    // Read back from the store, so the rename is proven to be saved and not just acknowledged.
    EXPECT_EQ(m_sessions->session(m_case.id)->name, u"Renamed"_s);
    EXPECT_EQ(m_snapshots, 1);

    runWithin(m_commands->showStatus(u"status"_s));
    runWithin(m_commands->log(u"info"_s));
    runWithin(m_commands->logError(u"error"_s));
    // Status, info and error end in the same log, in call order and with no prefix to tell them
    // apart.
    EXPECT_EQ(m_log, (QStringList{u"status"_s, u"info"_s, u"error"_s}));

    m_log.clear();
    // Archiving ends the session's active state, which drops what it held: the 2 put in here is
    // the 2 in the expected line.
    m_heldApprovals.insert(m_case.id, 2);
    EXPECT_TRUE(apply(Action::SetStatus{WorkSessionStatus::archived}, m_case.id).isHandled());
    EXPECT_EQ(m_log, QStringList{u"dropped 2 held approval(s) \u2014 the session they were asked under is no "
                                 u"longer active"_s});
    m_log.clear();
    // A session with nothing held gives a count of 0, and then no line is written.
    runWithin(m_commands->revokeStandingGrants(WorkSessionID::random()));
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(SupervisorSessionCommandsTest, CommandsForProvidersTheBoxLacksAreDeclinedWithOneLine)
{
    const WorkTask task = addTask(u"Plan me"_s, WorkTaskStatus::draft, JobExecutor::agent());
    const sessioncommands::Outcome planned = apply(Action::TaskPlan{task.id}, m_case.id);
    // Fatal, since the reason is read through this result on the next line.
    ASSERT_TRUE(planned.declined());
    EXPECT_EQ(planned.declined()->reason, sessioncommands::DeclineReason::planning);
    EXPECT_EQ(m_log, QStringList{u"declining taskPlan \u2014 a supervisor holds no planning (\u00a76.3)"_s});
    // A declined command changes nothing, so no snapshot is published for it.
    EXPECT_EQ(m_snapshots, 0);

    // Files are the box's own provider: an attach asks the peer for the item.
    const QUuid item = QUuid::createUuid();
    EXPECT_TRUE(apply(Action::TaskAttach{task.id, item}, m_case.id).isHandled());
    EXPECT_EQ(m_pulled, QList<QUuid>{item});
}

} // namespace session_commands_tests
} // namespace quillmar::tests
