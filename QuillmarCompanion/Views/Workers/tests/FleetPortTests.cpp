// The Fleet panel, its conversation and the case activity stream driven through a recording
// port in place of the hub: what they list is the port's, what the user does reaches the port
// as one action each, and a change the port announces touches only the rows it concerns.

#include "QuillmarCompanion/Views/Sessions/SessionActivityPane.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Workers/EventRow.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace quillmar::workerviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// Lists what a test puts in, announces what it is told to, and records every action.
class RecordingSurface final : public runtime::FleetSurface {
public:
    const QList<Worker>& workers() const override { return workerList; }
    const QList<ApprovalRequest>& pendingApprovals() const override { return approvals; }
    int connectedDeviceCount() const override { return devices; }
    const ChatByWorker& chatByWorker() const override { return chat; }
    const QList<WorkerEvent>& recentEvents() const override { return events; }
    const QList<WorkerTask>& activeTasks() const override { return tasks; }
    const StatsByWorker& workerStats() const override { return stats; }

    void startWorkerInFolder(QString name, QString, AgentProvider, QString folder) override
    {
        actions.append(u"start "_s + name + u" in "_s + folder);
    }
    // The ids are written by QUuid::toString(), braces included, so an expectation has to build
    // its string with the same call.
    void removeWorker(WorkerID worker) override { actions.append(u"remove "_s + worker.rawValue().toString()); }
    void renameWorker(WorkerID worker, QString name) override
    {
        actions.append(u"rename "_s + worker.rawValue().toString() + u" "_s + name);
    }
    void decideApproval(QUuid requestID, bool allow) override
    {
        actions.append((allow ? u"allow "_s : u"deny "_s) + requestID.toString());
    }
    void sendChat(QString text, WorkerID worker) override
    {
        actions.append(u"send "_s + text + u" to "_s + worker.rawValue().toString());
    }

    // Writing to these fields announces nothing. A test changes a field first and then emits the
    // matching signal, because the views read the getters again when the signal reaches them.
    QList<Worker> workerList;
    QList<ApprovalRequest> approvals;
    int devices = 0;
    ChatByWorker chat;
    QList<WorkerEvent> events;
    QList<WorkerTask> tasks;
    StatsByWorker stats;
    QStringList actions;
};

// The id is spelled out from seed, padded to twelve decimal digits: seed 2 ends in 000000000002.
// Different seeds from 0 up therefore give different workers, and the same seed gives the same id
// again.
Worker worker(const QString& name, int seed, WorkerStatus status = WorkerStatus::working)
{
    Worker out;
    out.id = WorkerID(QUuid::fromString(u"00000000-0000-4000-8000-%1"_s.arg(seed, 12, 10, QChar(u'0'))));
    out.name = name;
    out.status = status;
    out.runtime = u"local"_s;
    return out;
}

ChatMessage said(const Worker& to, int at)
{
    ChatMessage out;
    out.id = QUuid::createUuid();
    out.conversationID = to.id.rawValue();
    out.author = ChatMessage::Author::worker(to.id);
    out.body = ChatMessage::Body::text(u"line %1"_s.arg(at));
    out.sentAt = Date::fromUnixSeconds(at);
    return out;
}

// The argument at sets ordinal, timestamp and task name alike, so a larger one is a newer event by
// either measure.
WorkerEvent started(const Worker& by, int at)
{
    WorkerEvent out;
    out.id = QUuid::createUuid();
    out.workerID = by.id;
    out.ordinal = at;
    out.timestamp = Date::fromUnixSeconds(at);
    out.kind = WorkerEventKind::startedTask(u"task %1"_s.arg(at));
    return out;
}

// Members are built in the order written: defaults needs the path from folder, and environment
// takes clock, so each has to stand after what it uses. A view belongs in the test body after the
// fixture, which has it destroyed before the port it reads.
struct PortFixture {
    PortFixture() { environment.setAnimationScale(0); }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    // QDBusConnection with a name looks up an existing connection and opens none, so no bus
    // connection is made here.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingSurface port;
};

TEST(FleetPort, ThePanelListsThePortsWorkersAndHandsItEveryAction)
{
    PortFixture f;
    const Worker ada = worker(u"Ada"_s, 1);
    const Worker bo = worker(u"Bo"_s, 2, WorkerStatus::idle);
    const Worker cy = worker(u"Cy"_s, 3, WorkerStatus::idle);
    f.port.workerList = {ada, bo, cy};
    std::optional<WorkerID> picked = ada.id;
    QString draft;
    FleetPanelView panel(FleetPanelView::Setup{
        .runtime = f.port,
        .environment = f.environment,
        .defaults = f.defaults,
        .selection = {[&] { return picked; }, [&](std::optional<WorkerID> id) { picked = id; }},
    });
    panel.resize(1280, 820);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_EQ(panel.shownRoster().size(), 3);
    ASSERT_TRUE(panel.shownWorker() && panel.shownWorker()->id == ada.id);

    // Bo fails: its row alone is changed (and moves up); the other rows and the shown worker's
    // column stay the widgets they were.
    RosterRow* adaRow = panel.rosterList()->rowOf(ada.id);
    RosterRow* cyRow = panel.rosterList()->rowOf(cy.id);
    ConversationPane* conversation = panel.conversation();
    f.port.workerList[1].status = WorkerStatus::error;
    // The checks below follow without returning to the event loop, so the roster has to be up to
    // date by the time the emit returns.
    Q_EMIT f.port.workersChanged();
    EXPECT_EQ(panel.shownRoster().first().id, bo.id);
    EXPECT_EQ(panel.rosterList()->rowOf(ada.id), adaRow);
    EXPECT_EQ(panel.rosterList()->rowOf(cy.id), cyRow);
    EXPECT_EQ(panel.rosterList()->rowOf(bo.id)->entry().worker.status, WorkerStatus::error);
    EXPECT_EQ(panel.conversation(), conversation);

    // What is typed goes to the port, for the shown worker.
    conversation->composer()->setFocus();
    QTest::keyClicks(conversation->composer(), u"ship it"_s);
    QTest::keyClick(conversation->composer(), Qt::Key_Return);
    // Sending may finish after the key press returns, hence the wait. It is an ASSERT because
    // takeFirst() must not be called on an empty list.
    ASSERT_TRUE(waitUntil([&] { return !f.port.actions.isEmpty(); }));
    // Taking the entry out leaves the record empty, so the last check of the test sees the
    // deletion alone.
    EXPECT_EQ(f.port.actions.takeFirst(), u"send ship it to "_s + ada.id.rawValue().toString());

    // A confirmed deletion asks the port once.
    panel.requestDelete(cy);
    ASSERT_NE(panel.deleteDialog(), nullptr);
    panel.confirmDelete();
    EXPECT_EQ(f.port.actions, QStringList{u"remove "_s + cy.id.rawValue().toString()});
}

TEST(FleetPort, AMessageMoreIsOneRowAndTheThreadFollowsItsBottom)
{
    PortFixture f;
    const Worker ada = worker(u"Ada"_s, 1);
    QList<ChatMessage> chat;
    // Times run from 100 to 139, so the message sent at 200 further down sorts after them all and
    // lands in row 40.
    for (int i = 0; i < 40; ++i)
        chat.append(said(ada, 100 + i));
    f.port.workerList = {ada};
    f.port.chat = {{ada.id, chat}};
    QString draft;
    ConversationPane pane(ConversationPane::Setup{
        .runtime = f.port,
        .environment = f.environment,
        .workers = {ada},
        .target = Binding<std::optional<WorkerID>>::constant(ada.id),
        .draft = {[&] { return draft; }, [&](QString text) { draft = std::move(text); }},
        .emptyMessage = ConversationPane::kFleetEmptyMessage,
    });
    pane.resize(560, 420);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Following the bottom presupposes being there, and the first layout may settle only after the
    // window is exposed.
    ASSERT_TRUE(waitUntil([&] { return pane.threadView()->isAtBottom(); }));
    // Read after the first fill, so the later comparison counts only what the appended message
    // causes.
    const int derivations = pane.threadFeed().derivations();
    const QList<ChatBubble*> bubbles = pane.threadView()->builtBubbles();

    int inserted = 0;
    QObject::connect(pane.threadModel(), &QAbstractItemModel::rowsInserted, &pane,
                     [&](const QModelIndex&, int first, int last) {
                         EXPECT_EQ(first, 40);
                         // Both ends of the range are included: 40 to 40 adds 1.
                         inserted += last - first + 1;
                     });
    f.port.chat[ada.id].append(said(ada, 200));
    Q_EMIT f.port.chatChanged();
    // Another announcement with nothing new for this worker changes nothing.
    Q_EMIT f.port.recentEventsChanged();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(pane.thread().size(), 41);
    // An unchanged count means the new message was added to the existing thread and the thread was
    // not derived afresh.
    EXPECT_EQ(pane.threadFeed().derivations(), derivations);
    ASSERT_TRUE(waitUntil([&] { return pane.threadView()->isAtBottom(); }));
    // The bubbles still on screen are the ones built before.
    const QList<ChatBubble*> after = pane.threadView()->builtBubbles();
    ASSERT_FALSE(after.isEmpty());
    // The last bubble is the new message's, so the one before it is the newest that can be an old
    // widget.
    EXPECT_TRUE(bubbles.contains(after.at(after.size() - 2)));
}

TEST(FleetPort, ANewEventInTheActivityStreamIsOneRowAndTheScrollStays)
{
    PortFixture f;
    const Worker ada = worker(u"Ada"_s, 1);
    QList<WorkerEvent> events;
    // The port's list is newest first, from 159 down to 100, while the pane shows the oldest at
    // the top.
    for (int i = 0; i < 60; ++i)
        events.prepend(started(ada, 100 + i));
    f.port.events = events;
    SessionGroup group;
    group.workers = {ada};
    sessionviews::SessionActivityPane pane(f.port, f.environment, group);
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The first fill scrolls once. Waiting for that keeps it from being counted against the change
    // below.
    ASSERT_TRUE(waitUntil([&] { return pane.scrolls() == 1; }));
    ASSERT_EQ(pane.rows().size(), 60);
    const QList<ui::EventRow*> before = pane.rows();
    QScrollBar* bar = pane.scrollArea()->verticalScrollBar();

    // The oldest ages out and a new one comes: the count stays, so nothing scrolls, and the
    // rows between are the same widgets.
    bar->setValue(bar->maximum() / 2);
    // From halfway down, a jump to either end would show. The value is read back since the bar
    // clamps what it is given.
    const int scrolled = bar->value();
    f.port.events.removeLast();
    f.port.events.prepend(started(ada, 500));
    Q_EMIT f.port.recentEventsChanged();
    // There is no condition to wait for when nothing should happen, so the event loop gets 20 ms
    // in which a deferred scroll would show up.
    QTest::qWait(20);
    ASSERT_EQ(pane.rows().size(), 60);
    // Rows 0 to 58 now hold the events of 101 to 159, which stood in rows 1 to 59; only row 59 is
    // new.
    EXPECT_EQ(pane.rows().mid(0, 59), before.mid(1));
    EXPECT_EQ(pane.shownEvents().last().timestamp, Date::fromUnixSeconds(500));
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(pane.scrolls(), 1);
}

} // namespace
} // namespace quillmar::workerviews::tests
