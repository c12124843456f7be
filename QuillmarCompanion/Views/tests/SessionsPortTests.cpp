// The Sessions panel driven through a recording port in place of the hub: its roster is a model
// whose every change touches only the rows it concerns (the other rows' widgets, the focus and
// the pick stay), what the user does reaches the port, and the plan drawer leaves another case's
// tasks alone.

#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterModel.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace quillmar::sessionviews::tests {
namespace {

using namespace Qt::StringLiterals;

// The streams read no worker here.
class EmptyFleet final : public runtime::FleetSurface {
public:
    const QList<Worker>& workers() const override { return m_workers; }
    const QList<ApprovalRequest>& pendingApprovals() const override { return m_approvals; }
    int connectedDeviceCount() const override { return 0; }
    const ChatByWorker& chatByWorker() const override { return m_chat; }
    const QList<WorkerEvent>& recentEvents() const override { return m_events; }
    const QList<WorkerTask>& activeTasks() const override { return m_tasks; }
    const StatsByWorker& workerStats() const override { return m_stats; }
    void startWorkerInFolder(QString, QString, AgentProvider, QString) override {}
    void removeWorker(WorkerID) override {}
    void renameWorker(WorkerID, QString) override {}
    void decideApproval(QUuid, bool) override {}
    void sendChat(QString, WorkerID) override {}

private:
    QList<Worker> m_workers;
    QList<ApprovalRequest> m_approvals;
    ChatByWorker m_chat;
    QList<WorkerEvent> m_events;
    QList<WorkerTask> m_tasks;
    StatsByWorker m_stats;
};

// Lists what a test puts in, announces what it is told to, and records every action.
class RecordingSessions final : public runtime::SessionsSurface {
public:
    QList<SessionGroup> sessionGroups() const override { return groups; }
    const QList<WorkTask>& workTasks() const override { return taskList; }
    const QList<WorkSession>& workSessions() const override { return sessions; }
    bool isSyncingTracker() const override { return false; }
    QList<runtime::VerifiedRuntimeHost> workerReadyHosts() const override { return {}; }

    QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID) override { co_return {}; }
    bool canRestoreWorkspace(const WorkSessionID&) const override { return false; }
    std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID&) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID, QString) override { co_return std::nullopt; }
    QCoro::Task<void> setMemoryPreference(MemoryPreference, WorkSessionID) override { co_return; }
    QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID) override { co_return std::nullopt; }
    QCoro::Task<QList<NoteSection>> notebookEntries(QList<MemoryScope>) override { co_return {}; }
    QCoro::Task<void> forgetNote(QString, MemoryScope) override { co_return; }

    // The panel's tests here open no move sheet.
    QCoro::Task<runtime::MovePreflight> movePreflight(WorkSessionID, runtime::MoveDestination, QString) override
    {
        co_return runtime::MovePreflight{};
    }
    QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan, runtime::MoveDestination, RemoteImageReadiness,
                                                moves::MoveRunner::Progress) override
    {
        co_return moves::MoveOutcome::moved(QString());
    }

    void performSessionCommand(SessionCommand command) override { commands.append(command); }
    void syncTrackerIfDue(WorkSessionID session, Date) override { quietSyncs.append(session); }

    async::LaunchedTasks& tasks() override { return owner; }
    runtime::FleetSurface& fleet() override { return fleetPort; }

    void announceGroups(QList<SessionGroup> next)
    {
        groups = std::move(next);
        Q_EMIT sessionGroupsChanged();
    }

    QList<SessionGroup> groups;
    QList<WorkTask> taskList;
    QList<WorkSession> sessions;
    QList<SessionCommand> commands;
    QList<WorkSessionID> quietSyncs;
    async::LaunchedTasks owner;
    EmptyFleet fleetPort;
};

WorkSessionID caseID(int seed)
{
    return WorkSessionID(QUuid::fromString(u"00000000-0000-4000-9000-%1"_s.arg(seed, 12, 10, QChar(u'0'))));
}

SessionGroup aCase(int seed, const QString& name, WorkSessionStatus status = WorkSessionStatus::active)
{
    WorkSession record;
    record.id = caseID(seed);
    record.name = name;
    record.status = status;
    SessionGroup out;
    out.id = record.id;
    out.name = name;
    out.lastActivityAt = Date::fromUnixSeconds(1'773'230'400 - seed);
    out.manifest = record;
    return out;
}

WorkTask taskOf(const WorkSessionID& session, const QString& title)
{
    WorkTask out;
    out.id = WorkTaskID(QUuid::createUuid());
    out.sessionID = session;
    out.name = title;
    return out;
}

struct SessionsPortFixture {
    SessionsPortFixture() { environment.setAnimationScale(0); }

    std::unique_ptr<SessionsPanelView> panel()
    {
        auto made = std::make_unique<SessionsPanelView>(SessionsPanelView::Setup{
            .runtime = port,
            .environment = environment,
            .defaults = defaults,
            .selection = {[this] { return selection; }, [this](std::optional<WorkSessionID> id) { selection = id; }},
        });
        made->resize(1100, 720);
        return made;
    }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingSessions port;
    std::optional<WorkSessionID> selection;
};

QStringList rosterNames(const SessionsPanelView& panel)
{
    QStringList out;
    for (const SessionRosterButton* button : panel.rosterButtons())
        out.append(button->group().name);
    return out;
}

TEST(SessionsPort, EachChangeOfTheCasesTouchesOnlyTheRowsItConcerns)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s), aCase(3, u"Gamma"_s)};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_EQ(rosterNames(*panel), (QStringList{u"Alpha"_s, u"Beta"_s, u"Gamma"_s}));
    panel->rosterButtons()[1]->setFocus();

    SessionRosterButton* beta = panel->rosterButtons()[1];
    beta->setFocus();

    struct Step {
        const char* name;
        std::function<QList<SessionGroup>(QList<SessionGroup>)> change;
        QStringList roster;
        int inserted, removed, changed;
        bool moves;
        int headings;
    };
    const Step steps[] = {
        {"a case more",
         [](QList<SessionGroup> groups) {
             groups.insert(1, aCase(4, u"Delta"_s));
             return groups;
         },
         {u"Alpha"_s, u"Delta"_s, u"Beta"_s, u"Gamma"_s}, 1, 0, 0, false, 1},
        {"a case renamed",
         [](QList<SessionGroup> groups) {
             groups[2].name = u"Beta two"_s;
             return groups;
         },
         {u"Alpha"_s, u"Delta"_s, u"Beta two"_s, u"Gamma"_s}, 0, 0, 1, false, 1},
        {"a case paused moves under its own heading",
         [](QList<SessionGroup> groups) {
             groups[0].manifest->status = WorkSessionStatus::paused;
             return groups;
         },
         {u"Delta"_s, u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 0, 1, true, 2},
        {"a case gone",
         [](QList<SessionGroup> groups) {
             groups.removeAt(1);
             return groups;
         },
         {u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 1, 0, false, 2},
        {"nothing new", [](QList<SessionGroup> groups) { return groups; },
         {u"Beta two"_s, u"Gamma"_s, u"Alpha"_s}, 0, 0, 0, false, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QHash<WorkSessionID, SessionRosterButton*> before;
        for (SessionRosterButton* button : panel->rosterButtons())
            before.insert(button->group().id, button);
        const SessionRosterModel& model = panel->rosterModel();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        f.port.announceGroups(step.change(f.port.groups));

        EXPECT_EQ(rosterNames(*panel), step.roster);
        EXPECT_EQ(inserted.count(), step.inserted);
        EXPECT_EQ(removed.count(), step.removed);
        EXPECT_EQ(changed.count(), step.changed);
        EXPECT_EQ(moved.count() > 0, step.moves);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(panel->sectionCaps().size(), step.headings);
        // Every case listed before keeps its button; the keyboard stays on the case it was on.
        for (SessionRosterButton* button : panel->rosterButtons()) {
            if (before.contains(button->group().id)) {
                EXPECT_EQ(before.value(button->group().id), button) << button->group().name.toStdString();
            }
        }
        EXPECT_EQ(panel->focusWidget(), beta);
    }
    EXPECT_EQ(beta->group().name, u"Beta two"_s);
    EXPECT_EQ(beta->row()->group().name, u"Beta two"_s);
}

TEST(SessionsPort, APickChangesTheTwoRowsItTouchesAndKeepsTheOthers)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s), aCase(3, u"Gamma"_s)};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    const QList<SessionRosterButton*> buttons = panel->rosterButtons();
    ASSERT_TRUE(buttons[0]->row()->isSelected());
    SessionRosterRow* untouched = buttons[1]->row();

    QSignalSpy changed(&panel->rosterModel(), &QAbstractItemModel::dataChanged);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(f.selection, caseID(3));
    EXPECT_EQ(panel->rosterButtons(), buttons);
    EXPECT_FALSE(buttons[0]->row()->isSelected());
    EXPECT_TRUE(buttons[2]->row()->isSelected());
    EXPECT_EQ(buttons[1]->row(), untouched);
    int rows = 0;
    for (const QList<QVariant>& announced : changed)
        rows += announced[1].toModelIndex().row() - announced[0].toModelIndex().row() + 1;
    EXPECT_EQ(rows, 2);
    // A redraw with nothing new keeps the pick and every row.
    f.port.announceGroups(f.port.groups);
    EXPECT_TRUE(panel->rosterButtons()[2]->row()->isSelected());
    EXPECT_EQ(panel->shownGroup()->id, caseID(3));
}

TEST(SessionsPort, TheCasesCommandsGoToThePortAndTheDrawerReadsOnlyItsOwnTasks)
{
    SessionsPortFixture f;
    f.port.groups = {aCase(1, u"Alpha"_s), aCase(2, u"Beta"_s)};
    f.port.taskList = {taskOf(caseID(1), u"Read the brief"_s)};
    auto panel = f.panel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));

    panel->setStatus(f.port.groups[0], WorkSessionStatus::paused);
    ASSERT_EQ(f.port.commands.size(), 1);
    EXPECT_EQ(f.port.commands[0].sessionID, caseID(1));
    // The drawer of the case shown asked for its quiet sync.
    EXPECT_EQ(f.port.quietSyncs, (QList<WorkSessionID>{caseID(1)}));

    SessionPlanDrawer* drawer = panel->planDrawer();
    ASSERT_NE(drawer, nullptr);
    const QString summary = drawer->summary();
    QSignalSpy redrawn(drawer, &SessionPlanDrawer::changed);
    // Another case's tasks: the drawer stays as it is.
    f.port.taskList.append(taskOf(caseID(2), u"Elsewhere"_s));
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(redrawn.count(), 0);
    EXPECT_EQ(drawer->summary(), summary);
    // Its own: it redraws.
    f.port.taskList.append(taskOf(caseID(1), u"Write the reply"_s));
    Q_EMIT f.port.workTasksChanged();
    EXPECT_EQ(redrawn.count(), 1);
    EXPECT_NE(drawer->summary(), summary);
}

} // namespace
} // namespace quillmar::sessionviews::tests
