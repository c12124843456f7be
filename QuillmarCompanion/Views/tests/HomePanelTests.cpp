// The home surface: its derived lists and texts, the verbs, the approvals decided from it, the
// start-work prompt and its watch on a manual clock, the lists changed in place, its port over
// the real runtime, and its look.

#include "ShellFixture.h"
#include "StartupFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeHomeSurface.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelModel.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FieldSessionCard.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Panels/VerbCard.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"
#include "QuillmarUI/Platform/QMAppearance.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QEnterEvent>
#include <QTest>

#include <cmath>
#include <limits>

namespace quillmar::shell::tests {
namespace {

using VerbID = HomePanelModel::VerbID;

// The home surface's port as the test sets it, recording what is asked of it.
class RecordingHomeSurface final : public runtime::HomeSurface {
public:
    // Work launched through the port is cancelled before the lists it may still refer to are
    // destroyed.
    ~RecordingHomeSurface() override { launched.cancelAll(); }

    // The getters hand out whatever the fields hold at the moment. A test can thus fill a field
    // silently before the view needs it, or use a setter to announce the change as the runtime
    // would.
    QList<ApprovalRequest> pendingApprovals() const override { return approvals; }
    QList<Worker> workers() const override { return workerList; }
    QList<SessionGroup> sessionGroups() const override { return groups; }
    std::optional<QString> statusMessage() const override { return status; }
    QString nativeWorkspaceBase() const override { return base; }
    QList<runtime::LiveFieldSession> liveFieldSessions() const override { return live; }
    int pairedDeviceCount() const override { return paired; }
    // Records the answer and leaves the approvals list alone. The request stays pending until the
    // test calls setApprovals, which lets tests look at the time between a decision and the
    // runtime taking the request away.
    QCoro::Task<void> decideApproval(QUuid requestID, bool allow) override
    {
        decisions.append({requestID, allow});
        co_return;
    }
    // No worker comes of a start by itself. The test plays the runtime afterwards, with setWorkers
    // for a start that worked or setStatus for one that was refused.
    QCoro::Task<void> launchLocalWorker(runtime::LocalWorkerStart request) override
    {
        starts.append(std::move(request));
        co_return;
    }
    QCoro::Task<void> endFieldSession(QUuid sessionID) override
    {
        ended.append(sessionID);
        co_return;
    }
    // The panel's watch is launched on this list, so its running() count tells the fixture and the
    // tests whether a watch is still alive.
    async::LaunchedTasks& tasks() override { return launched; }

    // The field is set before the signal in each setter, because a listener reads the new value
    // back through the getter while the signal is being delivered.
    void setApprovals(QList<ApprovalRequest> now)
    {
        approvals = std::move(now);
        Q_EMIT pendingApprovalsChanged();
    }
    void setWorkers(QList<Worker> now)
    {
        workerList = std::move(now);
        Q_EMIT workersChanged();
    }
    void setGroups(QList<SessionGroup> now)
    {
        groups = std::move(now);
        Q_EMIT sessionGroupsChanged();
    }
    void setStatus(std::optional<QString> now)
    {
        status = std::move(now);
        Q_EMIT statusMessageChanged();
    }
    void setLive(QList<runtime::LiveFieldSession> now)
    {
        live = std::move(now);
        Q_EMIT liveFieldSessionsChanged();
    }

    QList<ApprovalRequest> approvals;
    QList<Worker> workerList;
    QList<SessionGroup> groups;
    std::optional<QString> status;
    QString base;
    QList<runtime::LiveFieldSession> live;
    // There is no setter for this one: a test changes the number and then emits
    // pairedDeviceCountChanged itself.
    int paired = 0;
    // Decisions in the order they were asked for, with true for approve and false for deny.
    // Comparing the whole list also shows that nothing was sent twice.
    QList<std::pair<QUuid, bool>> decisions;
    QList<runtime::LocalWorkerStart> starts;
    QList<QUuid> ended;
    // Being the last member, it is destroyed first, while the lists above still exist.
    async::LaunchedTasks launched;
};

// The id is new on each call, so two workers with the same name are different workers. The tests
// of the watch depend on that.
Worker worker(const QString& name, WorkerStatus status = WorkerStatus::working)
{
    Worker made;
    made.id = WorkerID(QUuid::createUuid());
    made.name = name;
    made.status = status;
    return made;
}

// The creation time is the fixed morning rather than the real time, so nothing shown from it
// changes between runs. The worker id need not belong to any worker, which is how tests make a
// request whose worker is gone.
ApprovalRequest request(const QString& title, const WorkerID& workerID, const QString& detail = QString())
{
    ApprovalRequest made;
    made.id = QUuid::createUuid();
    made.workerID = workerID;
    made.title = title;
    made.detail = detail;
    made.createdAt = morning();
    return made;
}

// A case in `activity`, last active `minutesAgo` before the morning, with `tasks` tasks and
// `agents` workers.
SessionGroup group(const QString& name, SessionActivity activity, double minutesAgo, qint64 tasks = 0, int agents = 1)
{
    using State = WorkTaskTree::SessionWorkState;
    SessionGroup made;
    made.id = WorkSessionID(QUuid::createUuid());
    made.name = name;
    // Counted back from the fixed morning: 30 minutes ago is 1800 seconds before it. A larger
    // number therefore means an older case.
    made.lastActivityAt = morning().addingSeconds(-60 * minutesAgo);
    made.taskCount = tasks;
    // Stays empty for completed, planning and queued, which are expressed through the work state
    // alone. Those cases get no workers, whatever number of agents is passed.
    std::optional<WorkerStatus> status;
    switch (activity) {
    case SessionActivity::completed:
        made.workState = State::completed;
        break;
    case SessionActivity::planning:
        made.workState = State::planning;
        break;
    case SessionActivity::queued:
        made.workState = State::ready;
        break;
    case SessionActivity::paused:
        status = WorkerStatus::paused;
        break;
    case SessionActivity::running:
        status = WorkerStatus::working;
        break;
    case SessionActivity::error:
        status = WorkerStatus::error;
        break;
    case SessionActivity::needsInput:
        status = WorkerStatus::waitingClarification;
        break;
    case SessionActivity::waitingApproval:
        status = WorkerStatus::waitingApproval;
        break;
    // This one takes three things together: an offline worker, the waiting work state and the flag
    // that the case ended with its workers.
    case SessionActivity::ended:
        status = WorkerStatus::offline;
        made.workState = WorkTaskTree::SessionWorkState::waiting;
        made.endedWithItsWorkers = true;
        break;
    }
    // The lead carries the status that decides the activity, and the helpers are plainly working.
    // With 3 agents the loop adds 2 helpers to the lead.
    if (status) {
        made.workers.append(worker(name + u" lead", *status));
        for (int i = 1; i < agents; ++i)
            made.workers.append(worker(name + u" helper", WorkerStatus::working));
    }
    // The activity is derived by the group itself, so the recipe above is checked here. If the
    // derivation changes, the failure names this helper's case instead of surfacing as a wrong
    // list in some later test.
    EXPECT_EQ(made.activity(), activity) << name.toStdString();
    return made;
}

// One call of the navigate callback. The worker is empty when a panel is opened for its own sake,
// and the defaulted comparison lets whole lists be checked at once.
struct Navigation {
    CompanionPanel panel;
    std::optional<WorkerID> worker;
    friend bool operator==(const Navigation&, const Navigation&) = default;
};

// A home panel over a recording port, on the fixture's manual clock.
struct HomeFixture {
    // The order of the members matters: the environment is given the clock, and the view is given
    // the environment and the surface. Since members are destroyed in reverse, each is gone before
    // what it was built on.
    QTemporaryDir folder;
    ManualClock clock{morning()};
    // Both bus connections carry a name the fixture never connects, so the environment works
    // without the desktop's session or system bus.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    RecordingHomeSurface surface;
    QList<Navigation> navigations;
    QList<WorkSessionID> openedCases;
    int startSheets = 0;
    int recipeSheets = 0;
    std::unique_ptr<HomePanelView> view;

    HomeFixture()
    {
        // The base lies inside the temporary folder and does not exist yet, so a submit has to
        // create it. It is set before the view is built, and tests may point it elsewhere before
        // they submit.
        surface.base = folder.filePath(QStringLiteral("Quillmar"));
        view = std::make_unique<HomePanelView>(HomePanelView::Setup{
            .environment = environment,
            .surface = surface,
            .callbacks = {.navigate = [this](CompanionPanel panel,
                                             std::optional<WorkerID> worker) { navigations.append({panel, worker}); },
                          .openCase = [this](WorkSessionID id) { openedCases.append(id); },
                          .openStartSheet = [this] { ++startSheets; }},
            .makeRecipeSheet = [this](QWidget* parent) -> QDialog* {
                // A plain dialog stands for the real sheet here; counting the calls is enough to
                // show that the verb asked for one. The view's widget owns it as its parent.
                ++recipeSheets;
                return new QDialog(parent);
            },
        });
        // A fixed name keeps the greeting, and with it the stored pictures, independent of who is
        // logged in.
        view->greeting()->setAccountSource([] { return HomeGreeting::Account{QStringLiteral("Ada"), QString()}; });
        view->resize(1000, 900);
    }
    ~HomeFixture()
    {
        // The view goes first, while the surface and the callbacks' targets still exist.
        view.reset();
        // A watch still asleep ends here, before the clock it sleeps on goes.
        surface.launched.cancelAll();
        // Cancelling does not mean the coroutine has already finished, so events are processed
        // until the count is zero. Without the wait, a watch could still be using the clock while
        // the fixture's members are being destroyed.
        EXPECT_TRUE(quillmar::tests::waitUntil([this] { return surface.launched.running() == 0; }, 60000));
    }

    HomePanelModel& model() { return view->model(); }
    // The watch's pauses, one after the other.
    void pass(std::chrono::milliseconds time)
    {
        // The clock moves one pause at a time, with events processed in between, because the watch
        // has to wake, look and go back to sleep before the next pause can count. A time that is
        // not a whole number of pauses is rounded up to the next one.
        for (auto left = time; left.count() > 0; left -= HomePanelModel::kWatchPause) {
            clock.advance(HomePanelModel::kWatchPause);
            QCoreApplication::processEvents();
        }
    }
    // Worked out from the base on each call, so it follows a test that changes the base.
    QString zedaz() const { return QDir(surface.base).filePath(QStringLiteral("Zedaz")); }
};

// --- Derived lists and texts

TEST(HomePanel, RunningNowKeepsLiveCasesLatestFirst)
{
    const SessionGroup done = group(QStringLiteral("done"), SessionActivity::completed, 1);
    const SessionGroup paused = group(QStringLiteral("paused"), SessionActivity::paused, 2);
    const SessionGroup planning = group(QStringLiteral("planning"), SessionActivity::planning, 30);
    const SessionGroup queued = group(QStringLiteral("queued"), SessionActivity::queued, 5);
    const SessionGroup tieA = group(QStringLiteral("tie a"), SessionActivity::running, 10);
    const SessionGroup tieB = group(QStringLiteral("tie b"), SessionActivity::error, 10);
    const SessionGroup waiting = group(QStringLiteral("waiting"), SessionActivity::waitingApproval, 0);
    // A case being planned runs before it has a worker; queued work with no worker there, or
    // planned work whose worker ended (a restart, a start that failed), is not running now.
    SessionGroup ended = group(QStringLiteral("ended"), SessionActivity::planning, 3);
    // The offline worker leaves the activity at planning, as the assertion below confirms. The
    // filter must therefore look at the workers too, and not decide by the activity alone.
    ended.workers.append(worker(QStringLiteral("ended lead"), WorkerStatus::offline));
    ASSERT_EQ(ended.activity(), SessionActivity::planning);
    QStringList names;
    // By age the kept cases are waiting at 0 minutes, the two ties at 10 and planning at 30. The
    // ties stay in the order they were passed in, although other cases stand between them in the
    // input.
    for (const SessionGroup& kept :
         HomePanelModel::runningGroups({done, tieA, paused, planning, tieB, queued, waiting, ended}))
        names.append(kept.name);
    EXPECT_EQ(names, (QStringList{u"waiting"_qs, u"tie a"_qs, u"tie b"_qs, u"planning"_qs}));

    // Eight live cases: the cap counts eight, the grid shows the six latest.
    HomeFixture f;
    QList<SessionGroup> eight;
    // Case i was last active 8 - i minutes ago, so case 7 is the latest at 1 minute and case 0 the
    // oldest at 8. The six cards run from case 7 down to case 2, and cases 1 and 0 are left to the
    // count.
    for (int i = 0; i < 8; ++i)
        eight.append(group(u"case "_qs + QString::number(i), SessionActivity::running, 8 - i));
    f.surface.setGroups(eight);
    EXPECT_TRUE(f.view->sectionCaps().contains(u"RUNNING NOW 8"_qs)) << f.view->sectionCaps().join(u'|').toStdString();
    const QList<HomeCaseCard*> cards = f.view->caseCards();
    ASSERT_EQ(cards.size(), 6);
    EXPECT_EQ(cards.first()->caseID(), eight[7].id);
    EXPECT_EQ(cards.last()->caseID(), eight[2].id);
    // The second card belongs to case 6, so a mix-up between the order on screen and the order in
    // the input would open the wrong case.
    cards[1]->click();
    EXPECT_EQ(f.openedCases, QList<WorkSessionID>{eight[6].id});
    EXPECT_EQ(cards[0]->accessibleName(), u"case 7, Running. Opens the case."_qs);
}

TEST(HomePanel, CaseStatusLinesAndPulses)
{
    struct Row {
        SessionActivity activity;
        qint64 tasks;
        int agents;
        const char* line;
        bool pulses;
    };
    // The rows cover the parts of the line that may be missing: no task count at 0, the singular
    // at 1, and the agents named from 2 upwards. The dot pulses for the three activities that wait
    // on the user or went wrong.
    for (const Row& row : {Row{SessionActivity::running, 0, 1, "Running", false},
                           Row{SessionActivity::running, 1, 1, "Running \u00B7 1 task", false},
                           Row{SessionActivity::needsInput, 2, 3, "Needs input \u00B7 2 tasks \u00B7 3 agents", true},
                           Row{SessionActivity::error, 0, 1, "Attention", true},
                           Row{SessionActivity::waitingApproval, 0, 2, "Waiting approval \u00B7 2 agents", true},
                           Row{SessionActivity::queued, 3, 0, "Queued \u00B7 3 tasks", false},
                           Row{SessionActivity::planning, 0, 0, "Planning", false}}) {
        const SessionGroup made = group(QStringLiteral("c"), row.activity, 1, row.tasks, row.agents);
        EXPECT_EQ(HomePanelModel::caseStatusLine(made), QString::fromUtf8(row.line));
        EXPECT_EQ(HomePanelModel::dotPulses(row.activity), row.pulses) << row.line;
    }

    // On the card: the error dot pulses, a time that is not finite reads as nothing.
    HomeFixture f;
    SessionGroup broken = group(QStringLiteral("broken"), SessionActivity::error, 0);
    // A NaN compares false with every number, so an ordinary comparison gives a sort no consistent
    // order. The list has to place such a case on purpose: it comes after the calm case here,
    // although the latter is 3 minutes old.
    broken.lastActivityAt = Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN());
    f.surface.setGroups({broken, group(QStringLiteral("calm"), SessionActivity::running, 3)});
    f.view->show();
    ASSERT_EQ(f.view->caseCards().size(), 2);
    HomeCaseCard* card = f.view->caseCards()[1];
    EXPECT_EQ(card->caseID(), broken.id);
    EXPECT_TRUE(card->dot()->shouldPulse());
    EXPECT_TRUE(card->relativeText().isEmpty());
    EXPECT_FALSE(f.view->caseCards()[0]->dot()->shouldPulse());
    EXPECT_FALSE(f.view->caseCards()[0]->relativeText().isEmpty());
}

TEST(HomePanel, ApprovalSubtitlesAndTheFirstWaitingWorker)
{
    const Worker ada = worker(QStringLiteral("Ada"));
    const Worker bo = worker(QStringLiteral("Bo"));
    const WorkerID gone(QUuid::createUuid());
    struct Row {
        WorkerID worker;
        QString detail;
        QString subtitle;
    };
    const QString crlf = u"git push\r\n  --force\n"_qs;
    // The rows pair a known or a missing worker with a blank or a real detail. Each part is left
    // out when it has nothing to say, and the waiting sentence appears when both are missing. The
    // name is found by id: Ada is second in the list passed.
    for (const Row& row : {Row{gone, u"  \n"_qs, u"Waiting for a decision"_qs}, Row{ada.id, u" \n\t"_qs, u"Ada"_qs},
                           Row{ada.id, u"rm -rf build\nnow"_qs, u"Ada \u00B7 rm -rf build now"_qs},
                           Row{gone, u"ls"_qs, u"ls"_qs}})
        EXPECT_EQ(HomePanelModel::approvalSubtitle(request(u"t"_qs, row.worker, row.detail), {bo, ada}), row.subtitle);
    // CR LF: the line feed goes here, the carriage return where the line is laid out.
    EXPECT_EQ(HomePanelModel::peerLine(HomePanelModel::approvalSubtitle(request(u"t"_qs, gone, crlf), {})),
              u"git push    --force"_qs);

    // The order of the requests decides, not that of the workers. The first request's worker is
    // gone, the second names Bo, and Ada comes too late although she heads the worker list.
    EXPECT_EQ(HomePanelModel::firstWaitingWorker({ada, bo}, {request(u"a"_qs, gone), request(u"b"_qs, bo.id),
                                                             request(u"c"_qs, ada.id)}),
              bo.id);
    EXPECT_EQ(HomePanelModel::firstWaitingWorker({ada}, {request(u"a"_qs, gone)}), std::nullopt);
    EXPECT_EQ(HomePanelModel::firstWaitingWorker({}, {}), std::nullopt);
}

TEST(HomePanel, ThreeApprovalsAreCardsAndFourASummaryThatOpensFleet)
{
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    f.surface.setWorkers({ada});
    // With nothing pending there is no section at all, rather than an empty one with a count of
    // zero.
    EXPECT_EQ(f.view->approvalsSection(), nullptr);
    EXPECT_EQ(f.view->sectionCaps(), QStringList{u"START WORK"_qs});

    // The first request belongs to no listed worker. That makes no difference to the cards, but it
    // decides where the summary leads further down.
    QList<ApprovalRequest> pending{request(u"one"_qs, WorkerID(QUuid::createUuid())), request(u"two"_qs, ada.id),
                                   request(u"three"_qs, ada.id)};
    f.surface.setApprovals(pending);
    EXPECT_EQ(f.view->sectionCaps(), (QStringList{u"WAITING ON YOU 3"_qs, u"START WORK"_qs}));
    ASSERT_EQ(f.view->approvalCards().size(), 3);
    EXPECT_EQ(f.view->summaryCard(), nullptr);
    EXPECT_EQ(f.view->approvalCards()[1]->accessibleName(), u"Approval request: two"_qs);
    // The text of a card is a button of its own, apart from Approve and Deny: it navigates to the
    // request's worker and decides nothing.
    f.view->approvalCards()[1]->textButton()->click();
    EXPECT_EQ(f.navigations, (QList<Navigation>{Navigation{CompanionPanel::fleet, ada.id}}));

    pending.append(request(u"four"_qs, ada.id));
    // The fourth request crosses the limit, and the section swaps its three cards for one summary.
    // The two forms are not shown together, so both are checked on each side of the limit.
    f.surface.setApprovals(pending);
    EXPECT_EQ(f.view->sectionCaps().first(), u"WAITING ON YOU 4"_qs);
    EXPECT_TRUE(f.view->approvalCards().isEmpty());
    ASSERT_NE(f.view->summaryCard(), nullptr);
    EXPECT_EQ(f.view->summaryCard()->accessibleName(), u"4 approvals waiting. Opens Fleet."_qs);
    QStringList lines;
    for (const ui::ElidedLabel* label : f.view->summaryCard()->findChildren<ui::ElidedLabel*>())
        lines.append(label->text());
    EXPECT_TRUE(lines.contains(u"4 agents are waiting on a decision"_qs));
    // The first request's worker is gone: Fleet opens on the next one's.
    f.view->summaryCard()->click();
    EXPECT_EQ(f.navigations.last(), (Navigation{CompanionPanel::fleet, ada.id}));

    // Emptying the list from the summary form must remove the section too, not fall back to an
    // empty row of cards.
    f.surface.setApprovals({});
    EXPECT_EQ(f.view->approvalsSection(), nullptr);
}

TEST(HomePanel, ACardDecidesOnceAndNeverApprovesWhatNeedsThePhone)
{
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    f.surface.setWorkers({ada});
    ApprovalRequest plain = request(u"Run the tests"_qs, ada.id, u"npm test"_qs);
    ApprovalRequest locked = request(u"Push to main"_qs, ada.id, u"git push"_qs);
    locked.requiresBiometrics = true;
    f.surface.setApprovals({plain, locked});
    f.view->show();
    ASSERT_EQ(f.view->approvalCards().size(), 2);
    HomeApprovalCard* first = f.view->approvalCards()[0];
    HomeApprovalCard* second = f.view->approvalCards()[1];

    // The phone's request: the lock, Approve off with the reason, Deny works.
    EXPECT_EQ(second->approveButton()->symbol(), u"lock.fill"_qs);
    EXPECT_FALSE(second->approveButton()->isEnabled());
    EXPECT_EQ(second->approveButton()->toolTip(), HomeApprovalCard::kNoPhoneLine);
    EXPECT_FALSE(second->approveButton()->toolTip().contains(u"Face"_qs));
    // Called on the model directly, past the disabled button, to show that the refusal does not
    // rest on the button alone.
    f.model().decide(locked.id, true);
    EXPECT_TRUE(f.surface.decisions.isEmpty());
    EXPECT_TRUE(second->denyButton()->isEnabled());

    // No default button: Return on the card approves nothing.
    first->approveButton()->setFocus();
    // The key goes to the card itself, not to the focused Approve button, since a default button
    // would react to a Return that reached the card.
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(f.surface.decisions.isEmpty());

    // Three presses and one recorded decision: the first disables both buttons, and a click on a
    // disabled button does nothing. The Deny that follows cannot contradict the approval already
    // sent.
    first->approveButton()->click();
    first->approveButton()->click();
    first->denyButton()->click();
    EXPECT_EQ(f.surface.decisions, (QList<std::pair<QUuid, bool>>{{plain.id, true}}));
    EXPECT_FALSE(first->approveButton()->isEnabled());
    EXPECT_FALSE(first->denyButton()->isEnabled());
    // Requiring the phone blocks approval alone; the same request can be denied from here.
    second->denyButton()->click();
    EXPECT_EQ(f.surface.decisions.last(), (std::pair<QUuid, bool>{locked.id, false}));

    // The runtime took one away: the other card still waits, decided.
    f.surface.setApprovals({locked});
    ASSERT_EQ(f.view->approvalCards().size(), 1);
    EXPECT_FALSE(f.view->approvalCards()[0]->denyButton()->isEnabled());
}

// A locked Approve says why where it is shown: the safety review's concern, and where the
// request can be approved, or that a phone must be paired first.
TEST(HomePanel, ALockedApproveSaysWhy)
{
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    f.surface.setWorkers({ada});
    ApprovalRequest locked = request(u"Push to main"_qs, ada.id, u"git push"_qs);
    locked.requiresBiometrics = true;
    locked.concern = u"Pushes to a branch others pull from"_qs;
    ApprovalRequest plain = request(u"Run the tests"_qs, ada.id, u"npm test"_qs);
    f.surface.setApprovals({locked, plain});
    f.view->show();
    ASSERT_EQ(f.view->approvalCards().size(), 2);
    HomeApprovalCard* card = f.view->approvalCards()[0];
    // The reason has two lines: the concern behind its warning sign, then what the user can do.
    // The tooltip holds the second line alone.
    EXPECT_EQ(card->reasonText(), u"\u26A0 Pushes to a branch others pull from\nPair a phone to approve this, or deny it"_qs);
    EXPECT_EQ(card->approveButton()->toolTip(), u"Pair a phone to approve this, or deny it"_qs);
    // A request that needs no phone and has no concern shows no reason at all.
    EXPECT_TRUE(f.view->approvalCards()[1]->reasonText().isEmpty());
    // Saves a picture for looking at by hand, and does so only when the variable names a folder.
    // An ordinary run writes nothing.
    if (const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS"); !shots.isEmpty())
        f.view->grab().save(shots + u"/home-locked-approve.png");

    // A phone pairs: the card points to it.
    f.surface.paired = 1;
    Q_EMIT f.surface.pairedDeviceCountChanged();
    EXPECT_EQ(card->reasonText(),
              u"\u26A0 Pushes to a branch others pull from\nNeeds your phone's confirmation \u2014 approve it there."_qs);
    EXPECT_EQ(card->approveButton()->toolTip(), HomeApprovalCard::kPhoneOnlyTip);
    EXPECT_FALSE(card->approveButton()->isEnabled());
}

// Deny under the pointer: what lies below the approvals stays where it was until the pointer
// leaves, and the focus goes to the card now in the decided one's place, then to the prompt.
TEST(HomePanel, DenyingKeepsTheLayoutAndTheFocus)
{
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    f.surface.setWorkers({ada});
    const ApprovalRequest first = request(u"Run the tests"_qs, ada.id, u"npm test"_qs);
    const ApprovalRequest second = request(u"Delete the build"_qs, ada.id, u"rm -rf build"_qs);
    f.surface.setApprovals({first, second});
    f.view->show();
    f.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    QCoreApplication::processEvents();
    // The top of the start-work section in the view's coordinates. It is measured again after each
    // step, since any change in the height above it shows up as a different value.
    auto startTop = [&f] { return f.view->startWorkSection()->mapTo(f.view.get(), QPoint(0, 0)).y(); };
    const int before = startTop();
    // The enter event is sent by hand, so the test does not depend on where the real pointer is.
    // From here until the leave event the holder counts as being under the pointer.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(f.view->approvalsHolder(), &enter);

    HomeApprovalCard* card = f.view->approvalCards()[0];
    // click() does not move the focus by itself, so it is placed on the button first, as a real
    // press or the keyboard would have left it.
    card->denyButton()->setFocus();
    card->denyButton()->click();
    EXPECT_EQ(f.surface.decisions, (QList<std::pair<QUuid, bool>>{{first.id, false}}));
    // The runtime's part: the decided request disappears from the list. The card's removal, and
    // with it the move of the focus, follows from this change.
    f.surface.setApprovals({second});
    QCoreApplication::processEvents();
    ASSERT_EQ(f.view->approvalCards().size(), 1);
    // One card is left where there were two, yet the section below has not moved, so a second
    // press at the same spot cannot land on something that slid up under the pointer.
    EXPECT_EQ(startTop(), before);
    // The focus lands on the same kind of button in the next card, so a keyboard user can go on
    // denying without searching for it.
    EXPECT_EQ(QApplication::focusWidget(), f.view->approvalCards()[0]->denyButton());

    f.view->approvalCards()[0]->denyButton()->click();
    f.surface.setApprovals({});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->approvalsSection(), nullptr);
    // The section itself is gone by now, but its holder still takes up the room it had.
    EXPECT_EQ(startTop(), before);
    EXPECT_EQ(QApplication::focusWidget(), f.view->promptField()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : std::string());

    QEvent leave(QEvent::Leave);
    // The pointer leaves, and the room held open is given up: the holder hides and the start
    // section moves up, which makes its y smaller.
    QApplication::sendEvent(f.view->approvalsHolder(), &leave);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.view->approvalsHolder()->isVisible());
    EXPECT_LT(startTop(), before);
}

TEST(HomePanel, PeerTextIsPlainAndOnOneLine)
{
    HomeFixture f;
    // Two characters are replaced by two, so the text stays 100000 long with a line break in its
    // middle. The subtitle must be cut to the laid-out limit exactly.
    const QString detail = QString(100000, u'x').replace(50000, 2, u"\r\n"_qs);
    ApprovalRequest odd = request(u"<b>Bold</b>\u2028next \u202Eevil\r"_qs, WorkerID(QUuid::createUuid()), detail);
    f.surface.setApprovals({odd});
    ASSERT_EQ(f.view->approvalCards().size(), 1);
    const HomeApprovalCard* card = f.view->approvalCards()[0];
    // Each control character becomes one space: the line separator before "next", the direction
    // override before "evil", which follows a typed space, and the carriage return at the end. The
    // tags stay as typed text.
    EXPECT_EQ(card->titleText(), u"<b>Bold</b> next  evil "_qs);
    EXPECT_EQ(card->subtitleText().size(), ui::kLaidOutCharacters);
    EXPECT_FALSE(card->subtitleText().contains(u'\r'));
    // Every label is checked, because QLabel's automatic format would render "<b>" as markup
    // wherever such text ended up.
    for (const QLabel* label : f.view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().left(40).toStdString();

    // The status line shown under the prompt is peer text too.
    f.surface.base = f.folder.filePath(QStringLiteral("base"));
    f.model().setDraft(u"go"_qs);
    f.model().submit();
    // The status changes after the submit, so the watch takes it for the runtime's answer to this
    // start. The line break's two characters become two spaces, and the isolate mark adds one to
    // the space already before it.
    f.surface.setStatus(u"Codex can't\r\nstart \u2066here"_qs);
    // One pause more than the watch lasts, so that its last look has surely taken place and the
    // message is out.
    f.pass(HomePanelModel::kWatchLength + HomePanelModel::kWatchPause);
    EXPECT_EQ(f.view->errorLabel()->text(), u"Codex can't  start  here"_qs);
    EXPECT_EQ(f.view->errorLabel()->textFormat(), Qt::PlainText);
}

// --- The verbs

TEST(HomePanel, VerbsOpenTheirPanelsOrSheets)
{
    QStringList titles;
    for (const HomePanelModel::Verb& verb : HomePanelModel::verbs()) {
        titles.append(verb.title);
        // Takes each verb through its text form and back, so a verb whose raw value cannot be read
        // again fails here.
        EXPECT_EQ(HomePanelModel::verbID(HomePanelModel::rawValue(verb.id)), verb.id);
        EXPECT_FALSE(verb.caption.contains(u"Mac"_qs)) << verb.caption.toStdString();
    }
    EXPECT_EQ(titles, (QStringList{u"New session"_qs, u"Run a Solution job"_qs, u"Spin up a recipe worker"_qs,
                                   u"Browse Solutions"_qs, u"Schedule work"_qs, u"Resume a case"_qs}));
    for (const char* raw : {"NewSession", "newsession", "", "home"})
        EXPECT_EQ(HomePanelModel::verbID(QString::fromLatin1(raw)), std::nullopt) << raw;

    // Every verb has its tile, in order; each opens its panel or its sheet.
    HomeFixture f;
    ASSERT_EQ(f.view->verbCards().size(), 6);
    // Six clicks in the order of the titles above. The first opens the start sheet and the third
    // the recipe sheet, so four navigations remain, two of them to Solutions.
    for (ui::VerbCard* tile : f.view->verbCards())
        tile->click();
    EXPECT_EQ(f.startSheets, 1);
    EXPECT_EQ(f.navigations, (QList<Navigation>{{CompanionPanel::solutions, std::nullopt},
                                                {CompanionPanel::solutions, std::nullopt},
                                                {CompanionPanel::calendar, std::nullopt},
                                                {CompanionPanel::sessions, std::nullopt}}));
    EXPECT_EQ(f.recipeSheets, 1);
    EXPECT_TRUE(f.model().showingRecipes());
    ASSERT_NE(f.view->recipeSheet(), nullptr);
    // Closing the sheet has to clear the model's flag as well; left set, it would claim that a
    // sheet is open when none is.
    f.view->recipeSheet()->reject();
    EXPECT_FALSE(f.model().showingRecipes());
}

TEST(HomePanel, TheRecipeVerbOpensTheWindowsSheetWithTheBoxEngineChosen)
{
    ShellFixture fixture;
    auto window = fixture.window();
    HomePanelView* home = window->view()->homeSurface();
    // The third tile is the recipe verb, by the order checked in VerbsOpenTheirPanelsOrSheets.
    home->verbCards()[2]->click();
    auto* sheet = qobject_cast<workerviews::StartWorkerSheet*>(home->recipeSheet());
    ASSERT_NE(sheet, nullptr);
    // Only the placement is chosen beforehand. The agent stays empty, so the user or a recipe can
    // still settle it.
    EXPECT_EQ(sheet->model().preselection().placement, WorkerPlacement::docker);
    EXPECT_EQ(sheet->model().preselection().agent, std::nullopt);
    EXPECT_EQ(sheet->model().preselection().agentID, std::nullopt);
    // It opens on the recipes; choosing one leads to the form with that recipe.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().isOpened(); }, 60000));
    EXPECT_TRUE(sheet->model().browsingJobs());
    EXPECT_TRUE(sheet->backButton()->isVisibleTo(sheet));
    sheet->model().chooseRecipe(QStringLiteral("nextjs"));
    EXPECT_FALSE(sheet->model().browsingJobs());
    EXPECT_EQ(sheet->model().name(), QStringLiteral("Next.js"));
    // A second sheet of its own: the window's stays closed.
    EXPECT_EQ(window->view()->startSheet(), nullptr);
    sheet->reject();
    EXPECT_FALSE(home->model().showingRecipes());

    // New session opens the window's own sheet, with nothing chosen.
    home->verbCards()[0]->click();
    ASSERT_NE(window->view()->startSheet(), nullptr);
    // Both pointers are compared as QDialog, since the two accessors need not return the same
    // type. They must be two different dialogs, so closing one does not affect the other.
    EXPECT_NE(static_cast<QDialog*>(window->view()->startSheet()), home->recipeSheet());
    EXPECT_EQ(window->view()->startSheet()->model().preselection().placement, std::nullopt);
    window->view()->startSheet()->reject();
}

// --- The prompt

// A switch to dark reaches the text typed in the prompt: its ink follows the application's
// palette, its base stays clear.
TEST(HomePanel, ThePromptsTextFollowsASwitchToDark)
{
    HomeFixture f;
    // The palette belongs to the whole application and would carry over into later tests, so it is
    // kept here and put back at the end.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(ui::QMAppearance::tokenPalette(true));
    QCoreApplication::processEvents();
    const QPalette dark = ui::QMAppearance::tokenPalette(true);
    EXPECT_EQ(f.view->promptField()->palette().color(QPalette::Text), dark.color(QPalette::Text));
    // An alpha of 0 means the field paints no background of its own, so what lies behind it shows
    // through in either appearance.
    EXPECT_EQ(f.view->promptField()->palette().color(QPalette::Base).alpha(), 0);
    QApplication::setPalette(ui::QMAppearance::tokenPalette(false));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->promptField()->palette().color(QPalette::Text),
              ui::QMAppearance::tokenPalette(false).color(QPalette::Text));
    QApplication::setPalette(before);
}

TEST(HomePanel, BlankDraftsAndARunningStartSubmitNothing)
{
    HomeFixture f;
    for (const QString& blank : {QString(), u"   "_qs, u"\n\n \t\r\n"_qs}) {
        f.model().setDraft(blank);
        EXPECT_FALSE(f.model().canSubmit());
        EXPECT_FALSE(f.view->sendButton()->isEnabled());
        // Submitted through the model, past the disabled button, to show that the model itself
        // turns blank text away.
        f.model().submit();
    }
    EXPECT_TRUE(f.surface.starts.isEmpty());
    // The refusal comes before anything touches the disk: not even the worker's folder was made.
    EXPECT_FALSE(QFileInfo::exists(f.zedaz()));

    f.model().setDraft(u"first"_qs);
    EXPECT_TRUE(f.view->sendButton()->isEnabled());
    QTest::keyClick(f.view->promptField(), Qt::Key_Return);
    // Return in the field submits the draft. No worker joins in this test, so the start stays in
    // progress for all the checks that follow.
    ASSERT_EQ(f.surface.starts.size(), 1);
    EXPECT_TRUE(f.model().spawning());
    EXPECT_FALSE(f.view->promptField()->isEnabled());
    EXPECT_TRUE(f.view->spinner()->isVisibleTo(f.view.get()));
    EXPECT_FALSE(f.view->sendButton()->isVisibleTo(f.view.get()));
    // A new draft may be set while a start is running, but submitting it adds no second start.
    f.model().setDraft(u"second"_qs);
    f.model().submit();
    EXPECT_EQ(f.surface.starts.size(), 1);
}

TEST(HomePanel, ASubmitStartsZedazInItsFolderAndTheNewWorkerEndsTheWatch)
{
    HomeFixture f;
    // This worker is listed before the submit. The watch has to tell it apart from the one that
    // joins later.
    const Worker before = worker(QStringLiteral("Old"));
    f.surface.setWorkers({before});
    // The field and the model's draft keep the text exactly as typed. The spaces, the tab and the
    // line feed around it are dropped only for the task that is sent.
    f.view->promptField()->setPlainText(u"  \tMake the file\n"_qs);
    EXPECT_EQ(f.model().draft(), u"  \tMake the file\n"_qs);
    f.model().submit();
    ASSERT_EQ(f.surface.starts.size(), 1);
    runtime::LocalWorkerStart expected;
    expected.name = u"Zedaz"_qs;
    expected.role = u"Engineer"_qs;
    expected.provider = AgentProvider::claudeCode;
    expected.folder = f.zedaz();
    expected.backend = AgentCatalog::option(AgentCatalog::kDefaultID)->backend;
    expected.task = u"Make the file"_qs;
    // The whole start is compared, so a field left at its default in the expected value must be at
    // its default in the real one too.
    EXPECT_EQ(f.surface.starts[0], expected);
    EXPECT_TRUE(QFileInfo(f.zedaz()).isDir());

    // A worker that was there already is not the new one; one that joins is.
    f.pass(std::chrono::milliseconds(1000));
    EXPECT_TRUE(f.model().spawning());
    // The old worker stays in the list beside the new one, and one more pause is enough for the
    // watch to notice. The draft is unchanged since the submit, so it is cleared and the field
    // takes the focus again.
    f.surface.setWorkers({before, worker(QStringLiteral("Zedaz"))});
    f.pass(HomePanelModel::kWatchPause);
    EXPECT_FALSE(f.model().spawning());
    EXPECT_TRUE(f.model().draft().isEmpty());
    EXPECT_TRUE(f.view->promptField()->toPlainText().isEmpty());
    EXPECT_TRUE(f.model().composerFocused());
    EXPECT_EQ(f.model().composerError(), std::nullopt);

    // The folder is there now: the next start goes ahead under a name and in a folder of its
    // own; a draft changed meanwhile stays.
    f.model().setDraft(u"Next"_qs);
    f.model().submit();
    ASSERT_EQ(f.surface.starts.size(), 2);
    // "Zedaz" is taken twice over, by the folder from the first start and by the worker now
    // listed, so the number 2 is added to the name and the folder alike.
    EXPECT_EQ(f.surface.starts[1].name, u"Zedaz 2"_qs);
    EXPECT_EQ(f.surface.starts[1].folder, QDir(f.surface.base).filePath(u"Zedaz 2"_qs));
    EXPECT_TRUE(QFileInfo(f.surface.starts[1].folder).isDir());
    // A listed worker's name is taken too, in any letter case, and so is a file's.
    EXPECT_EQ(HomePanelModel::freshWorkerName(f.surface.base, {worker(u"zedaz 3"_qs)}), u"Zedaz 4"_qs);
    QFile file(QDir(f.surface.base).filePath(u"Zedaz 3"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(HomePanelModel::freshWorkerName(f.surface.base, {}), u"Zedaz 4"_qs);
    f.model().setDraft(u"Typed meanwhile"_qs);
    // A worker under another name ends the watch as well: what counts is that it was not listed at
    // the submit. The text typed in the meantime differs from what was sent, so it is not cleared.
    f.surface.setWorkers({worker(QStringLiteral("From the phone"))});
    f.pass(HomePanelModel::kWatchPause);
    EXPECT_FALSE(f.model().spawning());
    EXPECT_EQ(f.model().draft(), u"Typed meanwhile"_qs);
}

TEST(HomePanel, AWatchWithoutANewWorkerExplainsItself)
{
    HomeFixture f;
    // Set before the submit, so it is the old status to the watch. It must not be shown as the
    // reason, and the general message appears instead.
    f.surface.setStatus(u"Ready"_qs);
    f.model().setDraft(u"one"_qs);
    f.model().submit();
    // One pause short of the full length the watch must still be running. The two pauses after
    // that carry it past its end.
    f.pass(HomePanelModel::kWatchLength - HomePanelModel::kWatchPause);
    EXPECT_TRUE(f.model().spawning());
    f.pass(2 * HomePanelModel::kWatchPause);
    EXPECT_FALSE(f.model().spawning());
    EXPECT_EQ(f.model().composerError(), HomePanelModel::kStillStarting);
    // The draft is kept when no worker was seen, so the same text can be sent again, as the next
    // two submits do.
    EXPECT_EQ(f.model().draft(), u"one"_qs);
    EXPECT_TRUE(f.view->errorLabel()->isVisibleTo(f.view.get()));
    EXPECT_EQ(f.view->errorLabel()->text(), u"Still starting \u2014 watch it in Sessions."_qs);

    // The runtime refused: its new status line is the message.
    f.model().submit();
    // The old message goes as soon as the new start begins, not when that start ends.
    EXPECT_EQ(f.model().composerError(), std::nullopt);
    f.surface.setStatus(u"Codex CLI can't be started from here."_qs);
    f.pass(HomePanelModel::kWatchLength + HomePanelModel::kWatchPause);
    EXPECT_EQ(f.model().composerError(), u"Codex CLI can't be started from here."_qs);

    // A later start that finds its worker clears the message.
    f.model().submit();
    // The worker joins while the refusal from the previous start is still the current status.
    // Finding the worker wins, and that old line is not shown again.
    f.surface.setWorkers({worker(QStringLiteral("Zedaz"))});
    f.pass(HomePanelModel::kWatchPause);
    EXPECT_EQ(f.model().composerError(), std::nullopt);
    EXPECT_FALSE(f.view->errorLabel()->isVisibleTo(f.view.get()));
}

TEST(HomePanel, AFolderThatCannotBeMadeStartsNothing)
{
    // Each case prepares an obstacle under the given root and returns the base to use. The reason
    // is the error the folder creation must then report.
    struct Case {
        const char* name;
        std::function<QString(const QString& root)> base;
        std::errc reason;
    };
    const auto writeFile = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const Case cases[] = {
        {"base is a file",
         [&](const QString& root) -> QString {
             // The worker's folder would have to lie inside this path, which is a file, so
             // creating it fails with "not a directory".
             writeFile(root + u"/base"_qs);
             return root + u"/base"_qs;
         },
         std::errc::not_a_directory},
        {"base not writable",
         [](const QString& root) -> QString {
             QDir(root).mkpath(u"locked"_qs);
             // Reading and entering stay allowed while writing is not, so the path can be looked
             // up but nothing can be created in it.
             QFile::setPermissions(root + u"/locked"_qs, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             return root + u"/locked/base"_qs;
         },
         std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFixture f;
        f.surface.base = c.base(f.folder.path());
        if (c.reason == std::errc::permission_denied && QFileInfo(f.folder.filePath(u"locked"_qs)).isWritable())
            continue; // Run as root: nothing here is unwritable.
        f.model().setDraft(u"Make the file"_qs);
        f.model().submit();
        // No start is recorded, no watch runs and the draft is still there, so the user can
        // correct the folder and try again.
        EXPECT_TRUE(f.surface.starts.isEmpty());
        EXPECT_FALSE(f.model().spawning());
        EXPECT_EQ(f.model().draft(), u"Make the file"_qs);
        // The wording comes from the standard library's own text for the error, so the expectation
        // follows the platform instead of holding a fixed sentence.
        const QString reason = QString::fromStdString(std::make_error_code(c.reason).message());
        EXPECT_EQ(f.model().composerError(), u"Couldn't make "_qs + f.zedaz() + u": "_qs + reason);
        // Write permission is given back before the fixture and its temporary folder go. In the
        // first case no such folder exists and the call changes nothing.
        QFile::setPermissions(f.folder.filePath(u"locked"_qs), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
    }
}

TEST(HomePanel, LargeAndOddDraftsGoOutWhole)
{
    HomeFixture f;
    // 1 << 20 is 1048576 characters, to show that a draft is not cut to the length that labels are
    // laid out with.
    const QString big = QString(1 << 20, u'a');
    const QString withNul = u"make a\0file"_qs;
    f.model().setDraft(big);
    f.model().submit();
    // The joining worker ends the first watch; while it was running the second submit would be
    // refused.
    f.surface.setWorkers({worker(QStringLiteral("Zedaz"))});
    f.pass(HomePanelModel::kWatchPause);
    // The length is given explicitly: 6 characters, the NUL and 4 more make 11. Counting up to the
    // NUL would send "make a" alone, and the check at index 6 makes sure the NUL itself arrives.
    f.model().setDraft(QString(withNul.data(), 11));
    f.model().submit();
    ASSERT_EQ(f.surface.starts.size(), 2);
    EXPECT_EQ(f.surface.starts[0].task.size(), big.size());
    EXPECT_EQ(f.surface.starts[1].task.size(), 11);
    EXPECT_EQ(f.surface.starts[1].task.at(6), QChar(0));
}

TEST(HomePanel, TheWatchEndsWithThePanel)
{
    auto f = std::make_unique<HomeFixture>();
    f->model().setDraft(u"go"_qs);
    f->model().submit();
    EXPECT_EQ(f->surface.launched.running(), 1);
    // The view goes while its watch sleeps, but the port and the clock live on. One pause later no
    // task may be left running on the port.
    f->view.reset();
    f->pass(HomePanelModel::kWatchPause);
    EXPECT_EQ(f->surface.launched.running(), 0);
}

// --- Changed in place

TEST(HomePanel, ListsChangeRowByRow)
{
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    const ApprovalRequest one = request(u"one"_qs, ada.id);
    const ApprovalRequest two = request(u"two"_qs, ada.id);
    f.surface.setApprovals({one});
    HomeApprovalList& approvals = f.model().approvals();
    // The spies are attached after the first request is in, so they count just the changes that
    // follow.
    QSignalSpy inserted(&approvals, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&approvals, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&approvals, &QAbstractItemModel::modelReset);
    f.surface.setApprovals({one, two});
    ASSERT_EQ(inserted.size(), 1);
    // The signal carries the parent, the first row and the last row, so index 1 is the first row:
    // the new request was added behind the existing one.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    f.surface.setApprovals({two});
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    // A reset would make a view throw away all its cards, and with them the focus and the decided
    // state, so both changes have to arrive as single rows.
    EXPECT_EQ(reset.size(), 0);

    SessionGroup a = group(QStringLiteral("a"), SessionActivity::running, 1);
    const SessionGroup b = group(QStringLiteral("b"), SessionActivity::running, 2);
    f.surface.setGroups({a, b});
    HomeCaseList& running = f.model().running();
    QSignalSpy changed(&running, &QAbstractItemModel::dataChanged);
    QSignalSpy caseInserted(&running, &QAbstractItemModel::rowsInserted);
    QSignalSpy caseRemoved(&running, &QAbstractItemModel::rowsRemoved);
    // The id and the time stay the same and only the status differs, so the case keeps its row and
    // is reported as changed, neither removed nor inserted.
    a.workers[0].status = WorkerStatus::waitingApproval;
    f.surface.setGroups({a, b});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(caseInserted.size() + caseRemoved.size(), 0);
    // A case that goes quiet moves under the other: a move, nothing rebuilt.
    QSignalSpy moved(&running, &QAbstractItemModel::rowsMoved);
    // One hour back puts this case behind the other, which was active 2 minutes before the
    // morning.
    a.lastActivityAt = morning().addingSeconds(-3600);
    f.surface.setGroups({a, b});
    EXPECT_EQ(moved.size(), 1);
    ASSERT_EQ(running.rows().size(), 2);
    EXPECT_EQ(running.rows()[0].id, b.id);
    // Compared as a whole: the moved row must hold the new time too, not just sit in the new
    // place.
    EXPECT_EQ(running.rows()[1], a);
    EXPECT_EQ(caseInserted.size() + caseRemoved.size(), 0);
}

TEST(HomePanel, AHalfTypedDraftOutlivesAPanelOpenedOverIt)
{
    ShellFixture fixture;
    auto window = fixture.window();
    HomePanelView* home = window->view()->homeSurface();
    home->promptField()->setFocus();
    QTest::keyClicks(home->promptField(), u"Half a thou"_qs);
    window->view()->open(CompanionPanel::audit, PaneMotion::instant);
    // The transition is run to its end, so the home surface is really covered before the pane
    // closes again.
    finish(window->view()->presenter()->transitionAnimation());
    window->view()->closePane(PaneMotion::instant);
    finish(window->view()->presenter()->transitionAnimation());
    // The same object as before: the draft survives because the home surface is kept under the
    // pane and not built anew.
    EXPECT_EQ(window->view()->homeSurface(), home);
    EXPECT_EQ(home->model().draft(), u"Half a thou"_qs);
    EXPECT_EQ(home->promptField()->toPlainText(), u"Half a thou"_qs);
}

// --- The port over the runtime

TEST(HomePanel, ThePortForwardsTheRuntime)
{
    ShellFixture fixture;
    runtime::RuntimeHomeSurface surface(*fixture.hub);
    // The spies sit on the port, not on the runtime's services, so they show that each change is
    // passed on through the port's own signals.
    QSignalSpy approvalsChanged(&surface, &runtime::HomeSurface::pendingApprovalsChanged);
    QSignalSpy workersChanged(&surface, &runtime::HomeSurface::workersChanged);
    QSignalSpy groupsChanged(&surface, &runtime::HomeSurface::sessionGroupsChanged);
    QSignalSpy statusChanged(&surface, &runtime::HomeSurface::statusMessageChanged);

    const Worker ada = worker(QStringLiteral("Ada"));
    fixture.hub->directory().setWorkers({ada});
    EXPECT_EQ(surface.workers(), QList<Worker>{ada});
    // At least one signal is asked for here, because setting the workers may be announced more
    // than once. For the approvals below, exactly one is expected.
    EXPECT_GE(workersChanged.size(), 1);
    // The groups are announced although only the workers were set, since a group's activity
    // depends on its workers.
    EXPECT_GE(groupsChanged.size(), 1);
    EXPECT_EQ(surface.sessionGroups().size(), fixture.hub->sessionGroups().size());

    const ApprovalRequest asked = request(u"Run it"_qs, ada.id, u"make"_qs);
    fixture.hub->fleet().setPendingApprovals({asked});
    EXPECT_EQ(surface.pendingApprovals(), QList<ApprovalRequest>{asked});
    EXPECT_EQ(approvalsChanged.size(), 1);

    fixture.hub->status().setStatusMessage(u"Hello"_qs);
    EXPECT_EQ(surface.statusMessage(), u"Hello"_qs);
    EXPECT_GE(statusChanged.size(), 1);
    EXPECT_EQ(surface.nativeWorkspaceBase(), QDir::homePath() + u"/Quillmar"_qs);
    // No capture centre with field sessions is bound yet: none live.
    EXPECT_TRUE(surface.liveFieldSessions().isEmpty());
    // The addresses are compared: the port must hand out the runtime's own task list and not one
    // of its own, so that work begun from home is counted with the rest.
    EXPECT_EQ(&surface.tasks(), &fixture.hub->startup().launched());
}

// An automation's gate over the started runtime: a card like any pending request, whose
// approval reaches the waiting run.
TEST(HomePanel, AnAutomationGatesCardDecidesTheGate)
{
    runtime::tests::StartupFixture f;
    // The hook has to be in place before composeStartup, which builds the runtime from the
    // adjusted environment. It clears the automation and approvals owners there.
    f.adjustEnvironment = [](runtime::Environment& environment) {
        environment.startup.owners.automation = nullptr;
        environment.startup.owners.approvals = nullptr;
    };
    std::unique_ptr<runtime::CompanionRuntime> hub = f.composeStartup();
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*hub));
    runtime::AutomationCenter& centre = *hub->automation().center();
    // The engine may appear only after the start has settled, so the test waits for it before
    // asking for an approval.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return centre.engine() != nullptr; }));
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  f.clock};
    runtime::RuntimeHomeSurface surface(*hub);
    // The callbacks are left empty, as nothing in this test navigates or opens a sheet; the card's
    // buttons go through the surface.
    auto view = std::make_unique<HomePanelView>(HomePanelView::Setup{.environment = environment, .surface = surface, .callbacks = {}});
    view->resize(1000, 900);
    view->show();

    Automation automation;
    automation.id = u"nightly"_qs;
    automation.name = u"Nightly report"_qs;
    ExecutionRecord record;
    record.id = u"RUN-1"_qs;
    JobResult result;
    result.summary = u"Three invoices filed."_qs;
    // Three states are needed: empty while the gate is open, then true or false for the answer. A
    // plain bool could not tell a denial from no answer yet.
    std::optional<bool> approved;
    // The coroutine takes its values as parameters, which are kept in its frame. Captures would be
    // gone with the temporary lambda at the end of this statement. The centre and the result are
    // references, so both have to outlive the task.
    QCoro::Task<void> waiting = [](runtime::AutomationCenter& centre, Automation automation, ExecutionRecord record,
                                   JobResult result, std::optional<bool>& approved) -> QCoro::Task<void> {
        approved = co_await centre.requireApproval(std::move(automation), std::move(record), std::move(result));
    }(centre, automation, record, result, approved);

    // The gate shows up as a card although no approval was set by hand: it came through the
    // runtime and the port.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return view->approvalCards().size() == 1; }));
    HomeApprovalCard* card = view->approvalCards().constFirst();
    EXPECT_EQ(card->accessibleName(), u"Approval request: Automation gate: Nightly report"_qs);
    // The presentation has returned once the paired devices were sent the request.
    QTest::qWait(50);
    card->approveButton()->click();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return approved.has_value(); }));
    EXPECT_TRUE(*approved);
    // The answer is set just before the coroutine returns, so the task is still run to its end
    // here, while the references it uses are valid.
    quillmar::tests::runWithin(std::move(waiting));
    // The card and the gate behind it must both be gone after the answer; a gate left pending
    // would still be open in the centre.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return view->approvalCards().isEmpty(); }));
    EXPECT_TRUE(centre.gates().pendingGates().isEmpty());
    // The view is dropped before the shutdown, so no widget reacts to the runtime while its parts
    // are being stopped. The hub itself lives until the shutdown has finished.
    view.reset();
    quillmar::tests::runWithin(hub->startup().shutDown());
}

// --- The look

void expectHomeGolden(bool dark)
{
    // Created before the fixture, so the widgets are built under the chosen palette and are gone
    // before the guard is destroyed.
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    HomeFixture f;
    const Worker ada = worker(QStringLiteral("Ada"));
    const Worker bo = worker(QStringLiteral("Bo"));
    // Put in place before the approvals are announced, because the cards look up the worker's name
    // by its id.
    f.surface.workerList = {ada, bo};
    ApprovalRequest tests = request(u"Run the test suite"_qs, ada.id, u"npm test -- --watch=false"_qs);
    ApprovalRequest push = request(u"Push to main"_qs, bo.id, u"git push origin main"_qs);
    push.requiresBiometrics = true;
    // One ordinary and one phone-bound request, so the picture holds both forms of the Approve
    // button.
    f.surface.setApprovals({tests, push});
    // Three activities with different ages, and task counts of 3, 1 and none, so the status lines
    // in the picture vary. The ages are measured from the fixed morning on the manual clock and
    // read the same on each run.
    f.surface.setGroups({group(u"Checkout redesign"_qs, SessionActivity::waitingApproval, 2, 3, 2),
                         group(u"Flaky test hunt"_qs, SessionActivity::running, 15, 1),
                         group(u"Release notes"_qs, SessionActivity::planning, 90)});
    // The session began 240 seconds, or 4 minutes, before the fixed morning, and its id is
    // constant too, so the card does not change between runs.
    f.surface.setLive({runtime::LiveFieldSession{QUuid(u"{5b0c8f52-0a43-4d4c-9d2e-6f1c2a9e4b3d}"_qs),
                                                 u"roof-survey"_qs, 3, morning().addingSeconds(-240)}});
    // Taller than the fixture's usual 900, and tied to the stored pictures: another size would no
    // longer match them.
    f.view->resize(1000, 1180);
    f.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    settleEntrances(f.view.get());
    // Checked ahead of the comparison, so a missing field session card is reported by name and not
    // just as a picture that differs.
    ASSERT_NE(f.view->fieldSessionCard(), nullptr);
    EXPECT_TRUE(f.view->fieldSessionCard()->isVisible());
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.view.get()),
                                         dark ? u"home-panel-dark"_qs : u"home-panel-light"_qs);
}

TEST(HomePanel, Golden)
{
    // Each call builds its own fixture, so nothing of the light run, neither widgets nor palette,
    // reaches the dark one.
    expectHomeGolden(false);
    expectHomeGolden(true);
}

} // namespace
} // namespace quillmar::shell::tests
