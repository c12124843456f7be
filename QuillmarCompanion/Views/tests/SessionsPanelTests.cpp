// The Sessions panel over a real runtime and session store: its subline, sections, current
// case and widths; its rename, delete and status flows through the real session command
// executor, read back from the store; the case actions menu and the detail header; the detail
// streams and their switch; the activity pane; and the goldens. The move sheet it opens is
// tested with the sheet.

#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionActivityPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/SessionStreams.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Workers/EventRow.h"

#include "models/Sessions/SessionPresentation.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace quillmar::sessionviews::paneltests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;
using Entry = SessionActionsMenu::Entry;

// Pads the number with zeros to twelve decimal digits, so sid(9) ends in 000000000009. Equal
// numbers give equal ids, which lets a test name a case it did not build, such as one that is
// missing from the list.
WorkSessionID sid(int n)
{
    return WorkSessionID(QUuid(u"00000000-0000-4000-9000-%1"_s.arg(n, 12, 10, QChar(u'0'))));
}

// A case as the list builds it: a record of that status, workers as given.
SessionGroup caseOf(int n, WorkSessionStatus status = WorkSessionStatus::active, QList<Worker> workers = {})
{
    // The manifest is filled here, so a test that wants a case without a session record has to
    // reset it.
    SessionGroup group;
    group.id = sid(n);
    group.name = u"Case %1"_s.arg(n);
    // The record repeats the group's id and name, so checks that read either one agree.
    WorkSession record;
    record.id = group.id;
    record.name = group.name;
    record.status = status;
    group.manifest = record;
    group.workers = std::move(workers);
    return group;
}

// The time is in Unix seconds. Without one, lastEventAt stays as makeWorker left it, and the chat
// worker table relies on such a worker counting as one without events.
Worker member(const QString& name, std::optional<double> lastEvent = std::nullopt)
{
    Worker made = runtime::tests::makeWorker(name);
    if (lastEvent)
        made.lastEventAt = Date::fromUnixSeconds(*lastEvent);
    return made;
}

// A run differs from a plain task by runOf alone. It points at a random id that matches no task in
// the list, which is enough for the subline to leave it out.
WorkTask taskOf(const WorkSessionID& session, bool run = false)
{
    WorkTask made;
    made.id = WorkTaskID::random();
    made.sessionID = session;
    made.name = u"Step"_s;
    if (run)
        made.runOf = WorkTaskID::random();
    return made;
}

// The time in Unix seconds also goes into the step's text. The id is random, so a test that
// compares pictures replaces it with a fixed one.
WorkerEvent eventOf(const WorkerID& worker, double at)
{
    WorkerEvent event;
    event.id = QUuid::createUuid();
    event.workerID = worker;
    event.kind = WorkerEventKind::startedTask(u"step %1"_s.arg(at));
    event.timestamp = Date::fromUnixSeconds(at);
    return event;
}

// Each parameter can spoil the host in a way of its own: the ok flag, the list of failures, or the
// capabilities, which stay unset when ready is false. The defaults make a host that the move menu
// offers.
runtime::VerifiedRuntimeHost hostNamed(const QString& name, bool ok = true, QStringList failures = {},
                                       bool ready = true)
{
    runtime::VerifiedRuntimeHost host;
    host.manifest.host = name;
    host.ok = ok;
    host.failures = std::move(failures);
    if (ready)
        host.manifest.capabilities = {u"terminal"_s, u"node"_s};
    return host;
}

// The entries as "title" (disabled "(title)"), a divider as "-".
QStringList titles(const QList<Entry>& entries)
{
    // The brackets put the enabled state into the string, so one list comparison checks order,
    // wording, dividers and what can be chosen.
    QStringList out;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::divider)
            out.append(u"-"_s);
        else
            out.append(entry.enabled ? entry.title : u'(' + entry.title + u')');
    }
    return out;
}

TEST(SessionsPanelRules, SublineCountsCasesOpenCasesAndTasksThatAreNotRuns)
{
    // The rows cover zero, singular and plural. A failed case still counts as open while paused
    // and archived ones do not, and the second row passes two tasks but expects one, because the
    // other is a run.
    struct Case {
        QList<SessionGroup> groups;
        QList<WorkTask> tasks;
        QString expected;
    };
    const QList<Case> cases = {
        {{}, {}, u"0 cases \u00B7 0 open \u00B7 0 tasks"_s},
        {{caseOf(1)}, {taskOf(sid(1)), taskOf(sid(1), true)}, u"1 case \u00B7 1 open \u00B7 1 task"_s},
        {{caseOf(1, WorkSessionStatus::paused), caseOf(2, WorkSessionStatus::paused),
          caseOf(3, WorkSessionStatus::archived)},
         {},
         u"3 cases \u00B7 0 open \u00B7 0 tasks"_s},
        {{caseOf(1), caseOf(2, WorkSessionStatus::failed)}, {taskOf(sid(1)), taskOf(sid(2))},
         u"2 cases \u00B7 2 open \u00B7 2 tasks"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionsPanelView::subline(c.groups, c.tasks), c.expected);
}

TEST(SessionsPanelRules, SectionsFollowTheBucketsInListOrderAndSkipEmptyOnes)
{
    // The archived case stands before the paused one on purpose: the paused section must still
    // come ahead of the completed one, so the order is that of the buckets and not of first
    // appearance.
    const QList<SessionGroup> list = {caseOf(1), caseOf(2, WorkSessionStatus::archived),
                                      caseOf(3, WorkSessionStatus::failed), caseOf(4, WorkSessionStatus::paused),
                                      caseOf(5)};
    const QList<SessionsPanelView::Section> sections = SessionsPanelView::sections(list);
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(sections.size(), 3);
    const auto names = [](const SessionsPanelView::Section& section) {
        QStringList out;
        for (const SessionGroup& group : section.rows)
            out.append(group.name);
        return out;
    };
    EXPECT_EQ(sections[0].bucket, SessionBucket::active);
    // The failed Case 3 sits between the two active ones, so failed belongs to the active bucket
    // and the list order holds within a section.
    EXPECT_EQ(names(sections[0]), (QStringList{u"Case 1"_s, u"Case 3"_s, u"Case 5"_s}));
    EXPECT_EQ(sections[1].bucket, SessionBucket::paused);
    EXPECT_EQ(sections[2].bucket, SessionBucket::completed);
    EXPECT_EQ(SessionsPanelView::sections({caseOf(1, WorkSessionStatus::paused)}).size(), 1);
    EXPECT_TRUE(SessionsPanelView::sections({}).isEmpty());

    // The current case: the pick when listed, else the first, never none while any is listed.
    EXPECT_EQ(SessionsPanelView::currentGroup(list, sid(4))->id, sid(4));
    // No case in the list has the number 9, so the pick is passed over and the first case is
    // taken.
    EXPECT_EQ(SessionsPanelView::currentGroup(list, sid(9))->id, sid(1));
    EXPECT_EQ(SessionsPanelView::currentGroup(list, std::nullopt)->id, sid(1));
    EXPECT_FALSE(SessionsPanelView::currentGroup({}, sid(1)).has_value());
}

TEST(SessionsPanelRules, WidthsAndTheWideDetailFlagComeFromTheContentWidthAlone)
{
    // The values stand on both sides of each step: 1000 gives 320 and 999 gives 288, 760 still
    // gives 288 and 759 gives 240.
    for (const auto& [width, roster] : QList<std::pair<double, double>>{{1000, 320}, {999, 288}, {760, 288}, {759, 240}})
        EXPECT_EQ(SessionsPanelView::defaultRosterWidth(width), roster) << width;
    // The flag turns between 848 and 849. With the default roster of 288 those widths leave 560
    // and 561 for the rest.
    for (const auto& [width, wide] :
         QList<std::pair<double, bool>>{{1000, true}, {900, true}, {849, true}, {848, false}, {800, false}, {700, false}})
        EXPECT_EQ(SessionsPanelView::wideDetail(width), wide) << width;
}

TEST(SessionsPanelRules, TheDeleteMessageQuotesTheWholeNameAndCountsTheWorkers)
{
    SessionGroup group = caseOf(1);
    // Markup and quotes in a name must come through unchanged, neither escaped nor shortened. With
    // no workers the clause that counts them is left out altogether.
    group.name = u"<b>Docs</b> & \"notes\""_s;
    EXPECT_EQ(SessionsPanelView::deleteMessage(group),
              u"\"<b>Docs</b> & \"notes\"\" will be removed. This can't be undone."_s);
    group.name = u"Docs"_s;
    group.workers = {member(u"Ada"_s)};
    EXPECT_EQ(SessionsPanelView::deleteMessage(group), u"\"Docs\" and its 1 worker will be removed. This can't be undone."_s);
    group.workers = {member(u"Ada"_s), member(u"Bo"_s), member(u"Cy"_s)};
    EXPECT_EQ(SessionsPanelView::deleteMessage(group), u"\"Docs\" and its 3 workers will be removed. This can't be undone."_s);
}

TEST(SessionActionsMenuRules, TheMenuFollowsTheStatusTheWorkspaceHostAndTheHosts)
{
    // Replaces the whole metadata map and dereferences the manifest, so it must be given a case
    // that has a record.
    const auto elsewhere = [](SessionGroup group, const QString& host) {
        group.manifest->metadata = StringMap{{u"workspace.host"_s, host}};
        return group;
    };
    // Stands for a case known from its workers alone. The menu rules must give it the active menu
    // and treat it as held on this computer.
    const SessionGroup workerOnly = [] {
        SessionGroup group = caseOf(7);
        group.manifest.reset();
        return group;
    }();
    // One good host, then three that each fail a different check: not ok, ok but with a failure
    // listed, and ok without the capabilities. Just the first may be enabled in the move list.
    const QList<runtime::VerifiedRuntimeHost> hosts = {
        hostNamed(u"box-a"_s), hostNamed(u"box-b"_s, false), hostNamed(u"box-c"_s, true, {u"no docker"_s}),
        hostNamed(u"box-d"_s, true, {}, false)};
    struct Case {
        const char* what;
        SessionGroup group;
        QList<runtime::VerifiedRuntimeHost> hosts;
        QStringList menu;
        QStringList move;
    };
    const QStringList activeMenu = {u"Rename\u2026"_s, u"Move to\u2026"_s, u"-"_s, u"Pause"_s, u"Archive"_s, u"-"_s,
                                    u"Delete case\u2026"_s};
    // The placeholder is itself a disabled entry, hence the brackets that titles() puts around it.
    const QString none = u"(No Linux runtime hosts yet \u2014 add one in Runtimes)"_s;
    // Being held elsewhere adds "This computer" and a divider in front of the hosts, and the
    // holding host is disabled since the case is already there. An archived case loses Archive but
    // is offered Pause, and a failed one has the same menu as an active one.
    const QList<Case> cases = {
        {"local, no hosts", caseOf(1), {}, activeMenu, {none}},
        {"an empty host value is this computer", elsewhere(caseOf(1), QString()), {}, activeMenu, {none}},
        {"local, hosts by their checks", caseOf(1), hosts, activeMenu,
         {u"box-a"_s, u"(box-b)"_s, u"(box-c)"_s, u"(box-d)"_s}},
        {"held on a host", elsewhere(caseOf(1), u"box-a"_s), hosts, activeMenu,
         {u"This computer"_s, u"-"_s, u"(box-a)"_s, u"(box-b)"_s, u"(box-c)"_s, u"(box-d)"_s}},
        {"held elsewhere, no hosts", elsewhere(caseOf(1), u"box-z"_s), {}, activeMenu,
         {u"This computer"_s, u"-"_s, none}},
        {"paused", caseOf(1, WorkSessionStatus::paused), {}, 
         {u"Rename\u2026"_s, u"Move to\u2026"_s, u"-"_s, u"Resume"_s, u"Archive"_s, u"-"_s, u"Delete case\u2026"_s},
         {none}},
        {"archived", caseOf(1, WorkSessionStatus::archived), {},
         {u"Rename\u2026"_s, u"Move to\u2026"_s, u"-"_s, u"Pause"_s, u"-"_s, u"Delete case\u2026"_s}, {none}},
        {"failed", caseOf(1, WorkSessionStatus::failed), {}, activeMenu, {none}},
        {"no session record", workerOnly, {}, activeMenu, {none}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titles(SessionActionsMenu::entries(c.group)), c.menu) << c.what;
        EXPECT_EQ(titles(SessionActionsMenu::moveEntries(c.group, c.hosts)), c.move) << c.what;
    }
    // A case without a record has no metadata to read a host from, so it falls back to the local
    // name.
    EXPECT_EQ(SessionActionsMenu::currentHost(workerOnly), u"mac-local"_s);
    EXPECT_EQ(SessionActionsMenu::currentHost(elsewhere(caseOf(1), u"box-a"_s)), u"box-a"_s);

    // Each entry calls its handler once, with the status or destination it stands for.
    QStringList called;
    // The handlers write to the list above by reference, so it has to outlive the menu built from
    // them. No startingBox is given, which is why the cancel entry is missing at the end of this
    // test.
    const SessionCaseHandlers handlers{
        .onRename = [&] { called.append(u"rename"_s); },
        .onDelete = [&] { called.append(u"delete"_s); },
        .onStatus = [&](WorkSessionStatus status) { called.append(u"status "_s + rawValue(status)); },
        .onMove = [&](runtime::MoveDestination to) {
            called.append(u"move "_s + (to.isMac() ? u"here"_s : to.targetHost()->name()));
        },
    };
    // The case is held on box-z, which is not among the hosts, so both this computer and box-&a
    // can be chosen as destinations.
    SessionActionsMenu paused(elsewhere(caseOf(1, WorkSessionStatus::paused), u"box-z"_s), {hostNamed(u"box-&a"_s)},
                              handlers);
    // The entries are triggered in this order and the expected calls below are listed in the same
    // one. A handler called twice or with the wrong argument shows up as a difference.
    for (const QString& title : {SessionActionsMenu::kRename, SessionActionsMenu::kResume, SessionActionsMenu::kArchive,
                                 SessionActionsMenu::kThisComputer, u"box-&a"_s, SessionActionsMenu::kDelete}) {
        // Actions are looked up by their plain title, although the text given to Qt has its
        // ampersand doubled.
        QAction* action = paused.action(title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
    }
    EXPECT_EQ(called, (QStringList{u"rename"_s, u"status active"_s, u"status archived"_s, u"move here"_s,
                                   u"move box-&a"_s, u"delete"_s}));
    // A host's ampersand is a character, not a mnemonic.
    EXPECT_EQ(paused.action(u"box-&a"_s)->text(), u"box-&&a"_s);
    EXPECT_TRUE(paused.action(SessionActionsMenu::kDelete)->property("destructive").toBool());
    // A paused case is offered Resume in place of Pause.
    EXPECT_EQ(paused.action(SessionActionsMenu::kPause), nullptr);
    EXPECT_EQ(paused.action(SessionActionsMenu::kCancelLaunch), nullptr);
}

// While the case's box is being started (asked as the menu opens), the menu leads with the
// cancel of that start; once it is not, the cancel is not offered.
TEST(SessionActionsMenuRules, ABoxBeingStartedLeadsTheMenuWithItsCancel)
{
    for (const bool starting : {true, false}) {
        SCOPED_TRACE(starting ? "starting" : "not starting");
        int cancelled = 0;
        SessionCaseHandlers handlers;
        handlers.startingBox = [&] { return starting; };
        handlers.onCancelLaunch = [&] { ++cancelled; };
        // The handlers must be complete before this line, because startingBox is asked while the
        // menu is being built.
        SessionActionsMenu menu(caseOf(1), {}, handlers);
        QAction* cancel = menu.action(SessionActionsMenu::kCancelLaunch);
        // The same check serves both turns: the entry must exist while starting and must not exist
        // otherwise. The second turn has nothing more to look at and moves on.
        ASSERT_EQ(cancel != nullptr, starting);
        if (!cancel)
            continue;
        // The cancel has to come first with a divider after it, so the usual entries follow as a
        // group of their own.
        EXPECT_EQ(menu.actions().value(0), cancel);
        EXPECT_TRUE(menu.actions().value(1)->isSeparator());
        cancel->trigger();
        EXPECT_EQ(cancelled, 1);
    }
}

TEST(SessionStreamRules, TheChatWorkerIsThePickedOneOfTheCaseElseTheLatestActive)
{
    // The workers are made once and copied into the rows, because the expected values are compared
    // by id and a second member() call for the same name could not be relied on to give the same
    // worker.
    const Worker early = member(u"Early"_s, 100);
    const Worker late = member(u"Late"_s, 200);
    const Worker tie = member(u"Tie"_s, 200);
    const Worker silent = member(u"Silent"_s);
    const Worker stranger = member(u"Stranger"_s, 900);
    struct Case {
        const char* what;
        QList<Worker> workers;
        std::optional<WorkerID> target;
        std::optional<WorkerID> expected;
    };
    // With no valid pick, the later time wins: 200 beats 100. Tie and Late both have 200, so the
    // one listed first is taken, and a worker without events loses even to the oldest time.
    const QList<Case> cases = {
        {"picked", {early, late}, early.id, early.id},
        {"latest", {early, late}, std::nullopt, late.id},
        {"a pick of another case is passed over", {early, late}, stranger.id, late.id},
        {"equal times: the earlier listed", {tie, late}, std::nullopt, tie.id},
        {"no events lose to any", {silent, early}, std::nullopt, early.id},
        {"none has events: the first", {silent, member(u"Other"_s)}, std::nullopt, silent.id},
        {"no workers", {}, early.id, std::nullopt},
    };
    for (const Case& c : cases) {
        SessionGroup group = caseOf(1);
        group.workers = c.workers;
        EXPECT_EQ(SessionStreamSection::chatWorker(group, c.target), c.expected) << c.what;
    }
    EXPECT_EQ(SessionStreams::fromRaw(u"activity"), SessionStream::activity);
    // Raw names are matched by exact case, and an unknown or empty one gives no stream rather than
    // a default.
    EXPECT_FALSE(SessionStreams::fromRaw(u"Activity").has_value());
    EXPECT_FALSE(SessionStreams::fromRaw(u"").has_value());
    QStringList labels;
    for (const SessionStream stream : allCases<SessionStream>())
        labels.append(SessionStreams::label(stream));
    // The order matters as well as the words: the stream test below takes the second segment of
    // the switch as Activity.
    EXPECT_EQ(labels, (QStringList{u"Chat"_s, u"Activity"_s, u"History"_s, u"Memory"_s}));
}

// Joins a real runtime and session store with a selection that the tests own. Cases go into the
// store, are published to the runtime, and are then read by a panel that picks through the
// selection functions. Tests built on it check the store for what was done and the panel for what
// is shown.
class SessionsPanelTest : public ::testing::Test, protected runtime::tests::HubFixture {
protected:
    void SetUp() override
    {
        // At scale zero transitions do not run over time, so most tests can look at the result at
        // once. A test about motion sets the scale to 1 itself and puts it back afterwards.
        environment.setAnimationScale(0);
        openStores();
    }

    // A case the manager knows, published to the runtime as a registry sync does.
    WorkSession openCase(const QString& name)
    {
        // The random id means that two cases with the same name would still be separate ones.
        const WorkSession made =
            sessions->sessionOrCreate(WorkSessionID::random(), name, identity->id, std::nullopt, {}, clock.now());
        // Moves the clock on one second, so cases opened one after another do not share a creation
        // time. Publishing comes last, as the new case is in the store by then but not yet synced
        // to the runtime.
        clock.set(clock.now().addingSeconds(1));
        publish();
        return made;
    }

    // Runs the sync to its end before returning, so callers can build or read a panel straight
    // away.
    void publish() { quillmar::tests::runTask(fleet().syncRegistry(false)); }

    // Sends the command by way of the session service and waits for it, unlike a menu action in
    // the panel, after which a test has to wait for the store itself.
    void perform(const WorkSessionID& id, SessionCommand::Action action)
    {
        quillmar::tests::runTask(runtime->sessionService().performSessionCommand(SessionCommand{id, std::move(action)}));
    }

    // The panel gets references to the runtime, environment and defaults, and its selection
    // functions capture the fixture, so it must be gone before the fixture is. The tests hold it
    // in a local variable for that reason.
    std::unique_ptr<SessionsPanelView> makePanel(SessionsPanelView::HostSource hostSource = {},
                                                 std::function<void(const Worker&)> openAgentKeys = {})
    {
        auto panel = std::make_unique<SessionsPanelView>(SessionsPanelView::Setup{
            .runtime = *runtime,
            .environment = environment,
            .defaults = *defaults,
            .selection = {[this] { return selection; },
                          [this](std::optional<WorkSessionID> id) {
                              selection = std::move(id);
                              // Counts writes made by the panel. A test that assigns the selection
                              // directly does not raise it, so the count separates the panel's own
                              // picks from the test's.
                              ++selectionWrites;
                          }},
            .hosts = std::move(hostSource),
            .openAgentKeys = std::move(openAgentKeys),
        });
        // Wide enough for the widest default roster and the wide detail. Tests of narrower layouts
        // resize it afterwards.
        panel->resize(1100, 720);
        return panel;
    }

    // Reads the store and not the panel, so it proves that a command was carried out. A missing
    // case gives an empty name, so a test that waits for any change must then check the exact
    // name.
    QString storedName(const WorkSessionID& id) const
    {
        const std::optional<WorkSession> stored = sessions->session(id);
        return stored ? stored->name : QString();
    }

    // The bus connections carry a name under which none was opened, so the environment gets
    // nothing from the desktop's real settings and the tests decide its state. It is built with
    // the fixture's clock, which the base class has already made.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    std::optional<WorkSessionID> selection;
    int selectionWrites = 0;
};

TEST_F(SessionsPanelTest, WithoutCasesTheEmptyStateFillsTheContentAndTheSublineStays)
{
    auto panel = makePanel();
    panel->show();
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_FALSE(panel->columns()->isVisible());
    EXPECT_EQ(panel->scaffold()->sublineLabel()->text(), u"0 cases \u00B7 0 open \u00B7 0 tasks"_s);
    // Without a case there is nothing for a header to describe, so none is built; code that asks
    // for it has to allow for null.
    EXPECT_EQ(panel->header(), nullptr);
    QStringList texts;
    // The labels are compared as a list, so the title must come before the text and no further
    // label may appear.
    for (const ui::TokenLabel* label : panel->emptyState()->findChildren<ui::TokenLabel*>())
        texts.append(label->text());
    EXPECT_EQ(texts, (QStringList{SessionsPanelView::kEmptyTitle, SessionsPanelView::kEmptyText}));
    EXPECT_EQ(panel->scaffold()->titleLabel()->text(), u"Sessions"_s);
    EXPECT_FALSE(panel->scaffold()->hasInspector());
}

TEST_F(SessionsPanelTest, TheRosterListsSectionsShowsTheFirstCaseAndOnlyAClickWritesThePick)
{
    const WorkSession first = openCase(u"First"_s);
    const WorkSession later = openCase(u"Later"_s);
    const WorkSession resting = openCase(u"Resting"_s);
    perform(resting.id, SessionCommandAction::SetStatus{WorkSessionStatus::paused});
    // A case made only of a worker: no record, so no menu.
    Worker loose = member(u"Loose"_s, 50);
    loose.status = WorkerStatus::working;
    // Loose belongs to no stored session, so it appears as a case of its own without a record.
    // Being at work, it counts as open.
    runtime->directory().setWorkers({loose});

    auto panel = makePanel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QStringList caps;
    for (const ui::PanelSectionCap* cap : panel->sectionCaps())
        caps.append(cap->titleLabel()->text().toLower());
    EXPECT_EQ(caps, (QStringList{u"active"_s, u"paused"_s}));
    QStringList rows;
    for (const SessionRosterButton* button : panel->rosterButtons())
        rows.append(button->group().name);
    // The size is asserted before last() is used. First, Later and Loose are open and Resting is
    // paused, which puts Resting at the end and gives the 4 cases and 3 open in the subline.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.last(), u"Resting"_s);
    EXPECT_EQ(panel->scaffold()->sublineLabel()->text(), u"4 cases \u00B7 3 open \u00B7 0 tasks"_s);

    // Nothing picked: the first case shows and is highlighted; the pick stays empty.
    const WorkSessionID shown = panel->shownGroup()->id;
    // Showing the first case is a fallback of the display alone, and it must not be written back
    // as if the user had picked it.
    EXPECT_EQ(shown, panel->shownGroups().first().id);
    EXPECT_TRUE(panel->rosterButtons().first()->row()->isSelected());
    EXPECT_FALSE(selection.has_value());

    SessionRosterButton* restingRow = panel->rosterButtons().last();
    EXPECT_TRUE(restingRow->offersMenu());
    EXPECT_EQ(restingRow->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(restingRow, Qt::LeftButton);
    EXPECT_EQ(selection, resting.id);
    EXPECT_EQ(selectionWrites, 1);
    // The header and the buttons are asked for again after the click instead of relying on the
    // pointers taken before it.
    EXPECT_EQ(panel->header()->group().id, resting.id);
    EXPECT_TRUE(panel->rosterButtons().last()->row()->isSelected());
    // The menu key opens the row's actions.
    SessionRosterButton* keyed = panel->rosterButtons().last();
    keyed->setFocus();
    // A context menu event with the keyboard reason is what the menu key sends. It carries the
    // position both within the button and on the screen.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), keyed->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(keyed, &menuKey);
    SessionActionsMenu* opened = nullptr;
    // The menu is found by being visible, since the panel may own more than one. The loop keeps
    // looking until it has appeared.
    ASSERT_TRUE(waitUntil([&] {
        for (SessionActionsMenu* menu : panel->findChildren<SessionActionsMenu*>())
            if (menu->isVisible())
                opened = menu;
        return opened != nullptr;
    }, 60000));
    // Resume is offered to a paused case, so this also proves that the menu belongs to Resting.
    EXPECT_NE(opened->action(SessionActionsMenu::kResume), nullptr);
    // A redraw of the roster leaves it open.
    panel->refresh();
    EXPECT_TRUE(opened->isVisible());
    opened->close();
    // The keyboard picks too.
    SessionRosterButton* firstRow = panel->rosterButtons().first();
    firstRow->setFocus();
    // Space activates a focused button just as a click does, and makes the second write.
    QTest::keyClick(firstRow, Qt::Key_Space);
    EXPECT_EQ(selectionWrites, 2);

    for (SessionRosterButton* button : panel->rosterButtons()) {
        if (button->group().name != u"Loose")
            continue;
        EXPECT_FALSE(button->offersMenu());
        EXPECT_EQ(button->buildMenu(), nullptr);
        EXPECT_EQ(button->contextMenuPolicy(), Qt::NoContextMenu);
        // A case without a record can still be picked, which is the third write, but neither its
        // row nor the header offers actions.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(panel->header()->actionsButton()->isEnabled());
    }
    // A pick that left the list: the first case, the pick kept as it was.
    selection = WorkSessionID::random();
    // The unknown pick was assigned by the test, so the panel has to be told to look again. The
    // count stays at 3, which shows that falling back to the first case does not overwrite the
    // pick.
    panel->refresh();
    EXPECT_EQ(panel->shownGroup()->id, panel->shownGroups().first().id);
    EXPECT_EQ(selectionWrites, 3);
    (void)first;
    (void)later;
}

TEST_F(SessionsPanelTest, TheHeadingOfTheSectionScrolledBeneathStaysPinned)
{
    // Twelve open and twelve paused cases make the roster far taller than the low panel below, so
    // both headings can be scrolled past.
    for (int i = 0; i < 12; ++i)
        openCase(u"Open %1"_s.arg(i));
    for (int i = 0; i < 12; ++i) {
        const WorkSession resting = openCase(u"Resting %1"_s.arg(i));
        perform(resting.id, SessionCommandAction::SetStatus{WorkSessionStatus::paused});
    }
    // The last case is paused after openCase has published it, so the registry is synced once more
    // before the panel is built.
    publish();
    auto panel = makePanel();
    panel->resize(1000, 420);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_EQ(panel->sectionCaps().size(), 2);
    QWidget* pinned = panel->pinnedCap()->parentWidget();
    EXPECT_FALSE(pinned->isVisible());
    QScrollBar* bar = panel->roster()->verticalScrollBar();
    // Without anything to scroll, the checks below would say nothing about pinning.
    ASSERT_GT(bar->maximum(), 0);
    // Forty pixels below the top of the first heading: it has started to leave the view while its
    // own rows are still beneath it, so its pinned copy must show.
    bar->setValue(panel->sectionCaps()[0]->parentWidget()->y() + 40);
    EXPECT_TRUE(panel->pinnedCap()->parentWidget()->isVisible());
    EXPECT_EQ(panel->pinnedCap()->titleLabel()->text().toLower(), u"active"_s);
    bar->setValue(bar->maximum());
    EXPECT_EQ(panel->pinnedCap()->titleLabel()->text().toLower(), u"paused"_s);
    // The pinned heading changes its text at the end of the list but keeps its place at the top
    // edge.
    EXPECT_EQ(panel->pinnedCap()->parentWidget()->y(), 0);
    bar->setValue(0);
    // Back at the top the real heading is in view, and a pinned copy would show it twice.
    EXPECT_FALSE(panel->pinnedCap()->parentWidget()->isVisible());
}

TEST_F(SessionsPanelTest, TheWideFlagFollowsTheContentWidthNotADraggedRoster)
{
    openCase(u"Wide"_s);
    auto panel = makePanel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // Goes from wide to narrow and back, so a flag that could turn in one direction alone would be
    // caught.
    for (const int width : {1100, 820, 1100}) {
        panel->resize(width, 700);
        // Lets the event loop deliver the resize and lay out the columns before their width is
        // read.
        QTest::qWait(10);
        // Taken from the columns and not from the panel, because the rule works on the width of
        // the content.
        const double content = panel->columns()->width();
        EXPECT_EQ(panel->isWideDetail(), SessionsPanelView::wideDetail(content)) << width;
        EXPECT_EQ(panel->header()->carriesScreenTitle(), panel->isWideDetail()) << width;
    }
    EXPECT_TRUE(panel->isWideDetail());
    const double roster = panel->columns()->currentListWidth();
    // Stores a roster share such as a drag would leave. The panel then grows by one pixel, since a
    // resize to the same size would cause no new layout.
    defaults->setDouble(u"companion.columns.sessions"_s, 0.6);
    panel->resize(1101, 700);
    QTest::qWait(10);
    // The roster must really have changed, otherwise the check after it would pass without testing
    // that the flag ignores it.
    EXPECT_NE(panel->columns()->currentListWidth(), roster);
    EXPECT_EQ(panel->isWideDetail(), SessionsPanelView::wideDetail(panel->columns()->width()));
}

TEST_F(SessionsPanelTest, RenameIsSentAsTypedAndABlankNameKeepsTheOld)
{
    const WorkSession made = openCase(u"Draft"_s);
    auto panel = makePanel();
    panel->show();
    panel->beginRename(*panel->shownGroup());
    ASSERT_NE(panel->renameDialog(), nullptr);
    EXPECT_EQ(panel->renameDialog()->windowTitle(), u"Rename case"_s);
    EXPECT_EQ(panel->renameField()->text(), u"Draft"_s);
    EXPECT_EQ(panel->renameField()->placeholderText(), u"Name"_s);
    panel->setRenameText(u"   \n"_s);
    // The dialog's buttons are found by object name, so the test does not depend on their wording.
    QTest::mouseClick(panel->renameDialog()->findChild<QPushButton*>(u"rename"_s), Qt::LeftButton);
    // A blank name still closes the dialog and ends the rename; it just sends nothing.
    EXPECT_FALSE(panel->renaming().has_value());
    EXPECT_EQ(panel->renameDialog(), nullptr);
    // That nothing happens cannot be waited for as a condition, so a short pause gives a command
    // sent by mistake time to reach the store.
    QTest::qWait(50);
    EXPECT_EQ(storedName(made.id), u"Draft"_s);

    panel->beginRename(*panel->shownGroup());
    // The field opens with the old name in it, so it is selected first and the typed text replaces
    // it.
    panel->renameField()->selectAll();
    QTest::keyClicks(panel->renameField(), u"  Spring <b>notes</b> "_s);
    QTest::keyClick(panel->renameField(), Qt::Key_Return);
    // Return confirms like the button does. The store is waited for first and the panel after it,
    // because the new name reaches the panel through the runtime.
    ASSERT_TRUE(waitUntil([&] { return storedName(made.id) != u"Draft"; }));
    // The blanks around the name are gone, while the markup inside it stays as typed.
    EXPECT_EQ(storedName(made.id), u"Spring <b>notes</b>"_s);
    ASSERT_TRUE(waitUntil([&] { return panel->shownGroup()->name == u"Spring <b>notes</b>"; }));
    // As plain text the title shows the tags as characters and does not turn the word bold.
    EXPECT_EQ(panel->header()->titleLabel()->textFormat(), Qt::PlainText);

    // Cancel sends nothing.
    panel->beginRename(*panel->shownGroup());
    panel->setRenameText(u"Other"_s);
    QTest::mouseClick(panel->renameDialog()->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(storedName(made.id), u"Spring <b>notes</b>"_s);
}

TEST_F(SessionsPanelTest, StatusActionsActAtOnceAndDeleteAsksFirst)
{
    const WorkSession made = openCase(u"Ops"_s);
    const WorkSession other = openCase(u"Other"_s);
    // Set before the panel is built, so that it opens on this case and not on the first in the
    // list.
    selection = made.id;
    auto panel = makePanel();
    panel->show();
    ASSERT_EQ(panel->header()->group().id, made.id);
    SessionActionsMenu* menu = panel->header()->buildMenu();
    menu->action(SessionActionsMenu::kPause)->trigger();
    // Triggering an action returns before the command is carried out, so the store has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return sessions->session(made.id)->status == WorkSessionStatus::paused; }));
    EXPECT_EQ(panel->deleteDialog(), nullptr);
    // The header has to catch up before its next menu is built: a menu made from the still active
    // case would have no Resume, and action() would give null.
    ASSERT_TRUE(waitUntil([&] { return panel->header()->group().activity() == SessionActivity::paused; }));
    panel->header()->buildMenu()->action(SessionActionsMenu::kResume)->trigger();
    ASSERT_TRUE(waitUntil([&] { return sessions->session(made.id)->status == WorkSessionStatus::active; }));
    // No wait for the header is needed here, since Archive is offered to an active and to a paused
    // case alike.
    panel->header()->buildMenu()->action(SessionActionsMenu::kArchive)->trigger();
    ASSERT_TRUE(waitUntil([&] { return sessions->session(made.id)->status == WorkSessionStatus::archived; }));

    panel->header()->buildMenu()->action(SessionActionsMenu::kDelete)->trigger();
    ASSERT_NE(panel->deleteDialog(), nullptr);
    EXPECT_EQ(panel->deleteDialog()->windowTitle(), u"Delete this case?"_s);
    // The dialog's text comes from the case held in deleting(), which is set as long as the
    // question is open.
    EXPECT_EQ(panel->deleteDialog()->informativeText(), SessionsPanelView::deleteMessage(*panel->deleting()));
    QTest::qWait(50);
    // Asking alone must not remove anything, and neither must cancelling, which is checked in the
    // same way further on.
    EXPECT_TRUE(sessions->session(made.id).has_value());
    QTest::mouseClick(panel->deleteDialog()->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    EXPECT_FALSE(panel->deleting().has_value());
    QTest::qWait(50);
    EXPECT_TRUE(sessions->session(made.id).has_value());

    panel->beginDelete(*panel->shownGroup());
    QTest::mouseClick(panel->deleteDialog()->findChild<QPushButton*>(u"delete"_s), Qt::LeftButton);
    // The dialog closes with the click and does not wait for the deletion, which is then followed
    // through the store and the panel's list.
    EXPECT_EQ(panel->deleteDialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sessions->session(made.id).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return panel->shownGroups().size() == 1; }));
    // The pick keeps the gone case; the detail falls back to the one left.
    EXPECT_EQ(selection, made.id);
    // The missing pick is handled by the same fallback as any pick outside the list.
    EXPECT_EQ(panel->shownGroup()->id, other.id);
    EXPECT_EQ(panel->deleteDialog(), nullptr);
    EXPECT_EQ(panel->renameDialog(), nullptr);
}

// The case's header tells its last activity as its row in the list does, and both move on
// with the clock; an activity stamped ahead of this computer's clock reads "just now", never
// "in 3 seconds".
TEST_F(SessionsPanelTest, TheHeaderAndTheListTellTheLastActivityAlikeAndBothMoveOn)
{
    // A default-constructed QLocale is the current default. It is kept so that it can be put back
    // at the end, as the default holds for the whole process and later tests would otherwise
    // inherit US English.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Offsets are in seconds from now, negative for the past: -300 is five minutes, and 25 hours
    // are told as one day. The offset of 3 lies ahead of the clock.
    const struct {
        double offset;
        QString expected;
    } cases[] = {
        {0, u"just now"_s},
        {3, u"just now"_s},
        {-300, u"5 minutes ago"_s},
        {-25 * 3600.0, u"1 day ago"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expected.toStdString());
        SessionGroup group = caseOf(1);
        // Worked out afresh on each turn, because the loop moves the shared clock on by three days
        // each time.
        group.lastActivityAt = clock.now().addingSeconds(row.offset);
        SessionDetailHeader header(environment, group, true, {}, {});
        SessionRosterRow listed(environment, group, false);
        EXPECT_EQ(header.timeLabel()->text(), row.expected);
        EXPECT_EQ(listed.timeLabel()->text(), row.expected);
        clock.set(clock.now().addingSeconds(3 * 86400.0));
        // The clock's step alone is not relied on to change the labels; both are told to work out
        // their text again.
        header.refreshTime();
        listed.refreshTime();
        EXPECT_EQ(header.timeLabel()->text(), listed.timeLabel()->text());
        // Being alike is not enough, since two labels that both stood still would also agree. The
        // text must have left its first wording.
        EXPECT_NE(header.timeLabel()->text(), row.expected);
    }
    QLocale::setDefault(before);
}

TEST_F(SessionsPanelTest, TheHeaderTitleStyleFollowsTheFlagInTwoLinesAndTheSolutionIsCutInTheMiddle)
{
    SessionGroup group = caseOf(1);
    group.name = u"A rather long case name that goes on and on well past what two lines of a narrow header hold"_s;
    group.solutionID = u"solution-0123456789-abcdefghijklmnopqrstuvwxyz-tail"_s;
    SessionDetailHeader header(environment, group, true, {}, {});
    // Narrow enough that the long name has to wrap and then be cut.
    header.resize(260, 120);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    // Taken while the header carries the screen title, to be compared with the smaller style after
    // the flag is cleared.
    const int large = QFontInfo(header.titleLabel()->font()).pixelSize();
    // The label holds its line breaks as newline characters, so a title of n lines contains n - 1
    // of them.
    EXPECT_LE(header.titleLabel()->text().count(u'\n'), SessionDetailHeader::kTitleLines - 1);
    EXPECT_TRUE(header.titleLabel()->text().endsWith(u'\u2026'));
    header.setCarriesScreenTitle(false);
    EXPECT_LT(QFontInfo(header.titleLabel()->font()).pixelSize(), large);
    EXPECT_LE(header.titleLabel()->text().count(u'\n'), SessionDetailHeader::kTitleLines - 1);
    EXPECT_TRUE(header.actionsButton()->isEnabled());
    EXPECT_EQ(header.actionsButton()->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(header.actionsButton()->accessibleName().isEmpty());

    ASSERT_TRUE(header.solutionLabel()->isVisible());
    // Asks what the label would show at a width of 120. The cut falls in the middle, so both the
    // start of the id and its tail can still be read.
    const QString shown = header.solutionLabel()->shownText(120);
    EXPECT_TRUE(shown.startsWith(u"\u00B7 solution"));
    EXPECT_TRUE(shown.endsWith(u"tail"));
    EXPECT_TRUE(shown.contains(u'\u2026'));

    // A case moved to a runtime host says where it runs now.
    ASSERT_TRUE(group.manifest);
    group.solutionID.reset();
    // Copies the map, or starts an empty one when the record has none, and adds the host so that
    // existing entries are kept.
    StringMap metadata = group.manifest->metadata.value_or(StringMap());
    metadata.insert(u"workspace.host"_s, u"build-box"_s);
    group.manifest->metadata = metadata;
    header.setGroup(group);
    ASSERT_TRUE(header.solutionLabel()->isVisible());
    EXPECT_EQ(header.solutionLabel()->shownText(400), u"\u00B7 runs on build-box"_s);
    // Its worker there running, it runs there; every one of them ended, it is cut off, whatever
    // its steps still say.
    Worker there = member(u"Ada"_s, 100);
    there.status = WorkerStatus::working;
    group.workers = {there};
    header.setGroup(group);
    EXPECT_EQ(header.activityLabel()->text(), SessionPresentation::label(SessionActivity::running));
    EXPECT_EQ(header.solutionLabel()->shownText(400), u"\u00B7 runs on build-box"_s);
    there.status = WorkerStatus::offline;
    group.workers = {there};
    // The steps still say running while the only worker is offline. The worker's state has to win,
    // or a case that was cut off would look alive.
    group.workState = WorkTaskTree::SessionWorkState::running;
    header.setGroup(group);
    EXPECT_EQ(header.activityLabel()->text(), u"Cut off from build-box \u2014 its worker there no longer reaches this computer"_s);
    // The activity text already names the host, so the label beside it is hidden and does not
    // repeat that the case runs there.
    EXPECT_FALSE(header.solutionLabel()->isVisible());
    // Clears what the cut-off case set up, so the last checks are about the missing record alone.
    group.workers.clear();
    group.workState = WorkTaskTree::SessionWorkState::empty;

    group.manifest.reset();
    header.setGroup(group);
    EXPECT_FALSE(header.solutionLabel()->isVisible());
    EXPECT_FALSE(header.actionsButton()->isEnabled());
    // Without a record there is no host to name, so the header falls back to the plain label of
    // the case's activity.
    EXPECT_EQ(header.activityLabel()->text(), SessionPresentation::label(group.activity()));
}

TEST_F(SessionsPanelTest, TheStreamCarriesOverCasesANewPanelStartsOnChatAndTheSwitchBlursUnlessReduced)
{
    const WorkSession first = openCase(u"First"_s);
    const WorkSession second = openCase(u"Second"_s);
    {
        auto panel = makePanel();
        panel->show();
        EXPECT_EQ(panel->streams()->shownStream(), SessionStream::chat);
        ASSERT_NE(qobject_cast<workerviews::ConversationPane*>(panel->streams()->pane()), nullptr);
        // The segments follow the order of the streams, in which Activity is second.
        QAbstractButton* activity = panel->streams()->segments()[1];
        EXPECT_EQ(activity->text(), u"Activity"_s);
        QTest::mouseClick(activity, Qt::LeftButton);
        EXPECT_EQ(panel->stream(), SessionStream::activity);
        auto* pane = qobject_cast<SessionActivityPane*>(panel->streams()->pane());
        ASSERT_NE(pane, nullptr);
        // Which case shows first is left to the list's order, so the test takes whichever of the
        // two is not on show.
        const WorkSessionID other = panel->shownGroup()->id == first.id ? second.id : first.id;
        panel->pick(other);
        EXPECT_EQ(panel->streams()->shownStream(), SessionStream::activity);
        // The pane is kept and given the new case, not built again, so the pointer taken before
        // the pick stays valid.
        EXPECT_EQ(panel->streams()->pane(), pane);
        EXPECT_EQ(pane->group().id, other);

        // With motion: both panes blur at 2 while they fade, and rest sharp.
        environment.setAnimationScale(1);
        panel->streams()->choose(SessionStream::history);
        // The effect sits on the widget around the pane, not on the pane itself, so the parent is
        // what has to be asked.
        QWidget* incoming = panel->streams()->pane()->parentWidget();
        // A leaving pane exists just while the change is under way, so it has to be looked at
        // right after choose().
        ASSERT_NE(panel->streams()->leavingPane(), nullptr);
        QWidget* leaving = panel->streams()->leavingPane()->parentWidget();
        EXPECT_EQ(StreamBlur::radius(incoming), StreamBlur::kTransitionRadius);
        EXPECT_EQ(StreamBlur::radius(leaving), StreamBlur::kTransitionRadius);
        auto* fadeIn = qobject_cast<StreamBlur*>(incoming->graphicsEffect());
        ASSERT_NE(fadeIn, nullptr);
        // Seen at the start of the change, when the new pane cannot be fully opaque yet.
        EXPECT_LT(fadeIn->opacity(), 1);
        ASSERT_TRUE(waitUntil([&] { return panel->streams()->leavingPane() == nullptr; }, 60000));
        EXPECT_EQ(StreamBlur::radius(incoming), 0);
        // The effect is removed at the end and not merely set to zero, so a resting pane is drawn
        // without one.
        EXPECT_EQ(incoming->graphicsEffect(), nullptr);

        // Reduced: a fade only.
        environment.setReduceMotion(true);
        panel->streams()->choose(SessionStream::memory);
        QWidget* faded = panel->streams()->pane()->parentWidget();
        auto* fadeOnly = qobject_cast<StreamBlur*>(faded->graphicsEffect());
        // The effect and the leaving pane may both be absent, so the checks apply where they
        // exist: a fade is allowed but must carry no blur.
        if (fadeOnly) {
            EXPECT_EQ(fadeOnly->blurRadius(), 0);
        }
        if (panel->streams()->leavingPane()) {
            EXPECT_EQ(StreamBlur::radius(panel->streams()->leavingPane()->parentWidget()), 0);
        }
        environment.setReduceMotion(false);
        environment.setAnimationScale(0);
        panel->streams()->choose(SessionStream::chat);
    }
    auto fresh = makePanel();
    EXPECT_EQ(fresh->streams()->shownStream(), SessionStream::chat);
}

TEST_F(SessionsPanelTest, TheChatFollowsTheCaseAndAPickedWorkerReturnsWithItsCase)
{
    Worker ada = member(u"Ada"_s, 100);
    Worker bo = member(u"Bo"_s, 300);
    Worker cy = member(u"Cy"_s, 200);
    const WorkSession a = openCase(u"A"_s);
    const WorkSession b = openCase(u"B"_s);
    // Ada and Bo are tied to case A and Cy to case B before the list goes to the directory. This
    // decides which conversation each may appear in.
    ada.setSessionID(a.id);
    bo.setSessionID(a.id);
    cy.setSessionID(b.id);
    runtime->directory().setWorkers({ada, bo, cy});
    selection = a.id;
    auto panel = makePanel();
    panel->show();
    auto* chat = qobject_cast<workerviews::ConversationPane*>(panel->streams()->pane());
    ASSERT_NE(chat, nullptr);
    // Bo's last event at 300 is later than Ada's at 100, so Bo is chosen without a pick.
    EXPECT_EQ(chat->targetWorker()->id, bo.id);
    EXPECT_EQ(chat->workers().size(), 2);
    // The user picks Ada in the conversation: the panel keeps the pick.
    ASSERT_NE(chat->picker(), nullptr);
    // The entry is searched for by the name within its text, because neither its place nor its
    // full wording is fixed here. The index stays -1 if it is not found.
    int adaIndex = -1;
    for (int i = 0; i < chat->picker()->count(); ++i)
        if (chat->picker()->itemText(i).contains(u"Ada"))
            adaIndex = i;
    ASSERT_GE(adaIndex, 0);
    chat->picker()->setCurrentIndex(adaIndex);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is sent by
    // hand to act as the user.
    Q_EMIT chat->picker()->activated(adaIndex);
    EXPECT_EQ(panel->chatTarget(), ada.id);
    EXPECT_EQ(chat->targetWorker()->id, ada.id);
    // Case B shows its own worker; back on A, the pick again.
    panel->pick(b.id);
    EXPECT_EQ(panel->streams()->pane(), chat);
    EXPECT_EQ(chat->workers().size(), 1);
    // Ada is not a worker of case B, so the pick is passed over there without being dropped, and
    // going back to A finds it again.
    EXPECT_EQ(chat->targetWorker()->id, cy.id);
    panel->pick(a.id);
    EXPECT_EQ(chat->targetWorker()->id, ada.id);
}

// The case's conversation leads to Agent keys as the Workers panel's does, when the window
// gives the way there.
TEST_F(SessionsPanelTest, TheCasesConversationHasTheWayToAgentKeys)
{
    Worker ada = member(u"Ada"_s, 100);
    const WorkSession a = openCase(u"A"_s);
    ada.setSessionID(a.id);
    runtime->directory().setWorkers({ada});
    selection = a.id;
    QList<WorkerID> opened;
    // The list is declared before the panel and captured by reference, so it is still there for as
    // long as the panel can call the function.
    auto panel = makePanel({}, [&opened](const Worker& worker) { opened.append(worker.id); });
    panel->show();
    auto* chat = qobject_cast<workerviews::ConversationPane*>(panel->streams()->pane());
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(chat->agentKeysLink(), nullptr);
    chat->agentKeysLink()->click();
    // The link hands over the worker the conversation is with, which is Ada as the only one in the
    // case.
    EXPECT_EQ(opened, QList<WorkerID>{ada.id});

    auto without = makePanel();
    without->show();
    auto* plain = qobject_cast<workerviews::ConversationPane*>(without->streams()->pane());
    ASSERT_NE(plain, nullptr);
    // Without a function to call, the link is not made at all, so nothing is offered that leads
    // nowhere.
    EXPECT_EQ(plain->agentKeysLink(), nullptr);
}

// Adds a case built by hand to the panel's fixture. The activity pane takes its group directly, so
// these cases never need to be in the store.
class ActivityPaneTest : public SessionsPanelTest {
protected:
    SessionGroup groupOf(QList<Worker> workers)
    {
        SessionGroup group = caseOf(1);
        group.workers = std::move(workers);
        return group;
    }
};

TEST_F(ActivityPaneTest, OnlyTheCasesWorkersTheLatest200EarliestFirstEqualTimesInOrder)
{
    const Worker ada = member(u"Ada"_s);
    const Worker bo = member(u"Bo"_s);
    const Worker stranger = member(u"Stranger"_s);
    QList<WorkerEvent> recent;
    // Newest first, from 1000 down to 751, taking turns between Bo and Ada. The latest 200 of them
    // are therefore 801 to 1000.
    for (int i = 0; i < 250; ++i)
        recent.append(eventOf(i % 2 ? ada.id : bo.id, 1000 - i));
    // The newest event of all belongs to someone outside the case. It must be dropped before the
    // list is cut to 200; cutting first would give it a place and leave 199.
    recent.append(eventOf(stranger.id, 5000));
    const QList<WorkerEvent> shown = SessionActivityPane::events(recent, groupOf({ada, bo}));
    ASSERT_EQ(shown.size(), 200);
    EXPECT_EQ(shown.first().timestamp, Date::fromUnixSeconds(801));
    EXPECT_EQ(shown.last().timestamp, Date::fromUnixSeconds(1000));
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1].timestamp, shown[i].timestamp);

    const WorkerEvent one = eventOf(ada.id, 10);
    const WorkerEvent two = eventOf(bo.id, 10);
    const WorkerEvent before = eventOf(bo.id, 5);
    // One and two share the time 10 and keep the order they were given in, while the event at 5
    // moves to the front although it came last.
    const QList<WorkerEvent> tied = SessionActivityPane::events({one, two, before}, groupOf({ada, bo}));
    ASSERT_EQ(tied.size(), 3);
    EXPECT_EQ(tied[0].id, before.id);
    EXPECT_EQ(tied[1].id, one.id);
    EXPECT_EQ(tied[2].id, two.id);
    EXPECT_TRUE(SessionActivityPane::events(recent, groupOf({stranger})).size() == 1);
    EXPECT_TRUE(SessionActivityPane::events(recent, groupOf({})).isEmpty());
}

TEST_F(ActivityPaneTest, EmptyTextsWorkerNamesAndScrollingToTheNewest)
{
    const Worker ada = member(u"Ada"_s);
    const Worker bo = member(u"Bo"_s);
    fleet().setRecentEvents({eventOf(ada.id, 1)});
    SessionActivityPane pane(*runtime, environment, groupOf({}));
    // The two empty texts differ by cause: a case with no worker at all, and a case whose worker
    // Bo has no event in the list yet.
    EXPECT_EQ(pane.emptyText(), SessionActivityPane::kNoWorker);
    pane.setGroup(groupOf({bo}));
    EXPECT_EQ(pane.emptyText(), SessionActivityPane::kNothingYet);
    pane.setGroup(groupOf({ada}));
    EXPECT_TRUE(pane.emptyText().isEmpty());
    // With a single worker the name would say the same on each row, so it is left out. Names
    // appear below once the case has two.
    EXPECT_FALSE(pane.showsWorker());
    EXPECT_EQ(pane.anchor()->objectName(), u"activity.bottom"_s);

    QList<WorkerEvent> many;
    for (int i = 0; i < 60; ++i)
        many.append(eventOf(i % 2 ? ada.id : bo.id, 100 + i));
    fleet().setRecentEvents(many);
    pane.setGroup(groupOf({ada, bo}));
    EXPECT_TRUE(pane.showsWorker());
    ASSERT_EQ(pane.rows().size(), 60);
    // Each row names its worker.
    for (const ui::EventRow* row : pane.rows())
        EXPECT_TRUE(row->workerText() == u"Ada"_s || row->workerText() == u"Bo"_s) << row->workerText().toStdString();
    // Too low for sixty rows, so there is something to scroll.
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Being shown for the first time counts as one scroll to the newest event, and it is made
    // without animation.
    ASSERT_TRUE(waitUntil([&] { return pane.scrolls() == 1; }, 60000));
    EXPECT_EQ(pane.animatedScrolls(), 0);
    ASSERT_GT(pane.scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(pane.isAtBottom());

    // A new event grows the list: an animated scroll to the bottom.
    environment.setAnimationScale(1);
    // Starts from the top, so that reaching the bottom again is a real movement.
    pane.scrollArea()->verticalScrollBar()->setValue(0);
    many.append(eventOf(ada.id, 500));
    fleet().setRecentEvents(many);
    ASSERT_TRUE(waitUntil([&] { return pane.animatedScrolls() == 1; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return pane.isAtBottom(); }, 60000));
    environment.setAnimationScale(0);

    // At 200 a new event replaces the oldest: the count stays and nothing scrolls.
    QList<WorkerEvent> full;
    // Going from 61 events to 200 changes the count and causes the third scroll, after the first
    // one and the animated one.
    for (int i = 0; i < 200; ++i)
        full.append(eventOf(ada.id, 1000 + i));
    fleet().setRecentEvents(full);
    ASSERT_TRUE(waitUntil([&] { return pane.scrolls() == 3; }, 60000));
    // The 201st event pushes out the one at 1000. The number of rows stays at 200, which is why
    // the scroll count must stay at 3.
    full.append(eventOf(ada.id, 5000));
    fleet().setRecentEvents(full);
    QTest::qWait(50);
    EXPECT_EQ(pane.scrolls(), 3);
    EXPECT_EQ(pane.shownEvents().size(), 200);
    EXPECT_EQ(pane.shownEvents().last().timestamp, Date::fromUnixSeconds(5000));
}

TEST_F(SessionsPanelTest, StreamBlurAtZeroLeavesTheContentAsItIs)
{
    QWidget content;
    StreamBlur::apply(&content, 0);
    EXPECT_EQ(content.graphicsEffect(), nullptr);
    StreamBlur::apply(&content, 2);
    EXPECT_EQ(StreamBlur::radius(&content), 2);
    // Going back to zero takes the effect off again, so the content is left as it was before any
    // blur.
    StreamBlur::apply(&content, 0);
    EXPECT_EQ(content.graphicsEffect(), nullptr);
}

TEST_F(SessionsPanelTest, Goldens)
{
    // Kept to be restored at the end. The pictures contain dates and times in words, which need a
    // fixed language.
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const WorkSession release = openCase(u"Spring release"_s);
    openCase(u"Docs refresh"_s);
    const WorkSession resting = openCase(u"Archive sweep"_s);
    perform(resting.id, SessionCommandAction::SetStatus{WorkSessionStatus::paused});
    // Gives the picked case a step of its own, so that the plan drawer in the picture has
    // something to show.
    sessions->createTask(WorkTaskID::random(), release.id, std::nullopt, u"Write the notes"_s, std::nullopt, {},
                         JobExecutor::agent(), WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt,
                         clock.now());
    publish();
    selection = release.id;
    // Gives the workers fixed ids in place of those from makeWorker, so nothing drawn from an id
    // can differ between runs. Ada's begins with 001a2b3c and Bo's, at twice that value, with
    // 00345678.
    const auto worker = [](int n, const QString& name) {
        Worker made = runtime::tests::makeWorker(name);
        made.id = WorkerID(QUuid(u"%1-0000-4000-a000-000000000000"_s.arg(n * 0x1a2b3c, 8, 16, QChar(u'0'))));
        return made;
    };
    const Worker ada = worker(1, u"Ada"_s);
    const Worker bo = worker(2, u"Bo"_s);
    QList<WorkerEvent> events;
    const QStringList titles = {u"Read the changelog"_s, u"Drafted the release notes"_s, u"Ran the checks"_s,
                                u"Opened the pull request"_s};
    for (int i = 0; i < titles.size(); ++i) {
        // The events lie one minute apart, from ten to seven minutes before the clock's time, and
        // alternate between Ada and Bo.
        WorkerEvent event = eventOf(i % 2 ? bo.id : ada.id, clock.now().unixSeconds() - 600 + 60 * i);
        // Replaces the random id from eventOf for the same reason: a picture must come out alike
        // each time.
        event.id = QUuid(u"00000000-0000-4000-b000-%1"_s.arg(i, 12, 10, QChar(u'0')));
        event.kind = WorkerEventKind::startedTask(titles[i]);
        events.append(event);
    }
    fleet().setRecentEvents(events);
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        // The application's palette is separate from the token palette that the guard switches. It
        // is kept here and put back at the end of each turn.
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        {
            auto panel = makePanel();
            // Paints the palette's background behind the panel, which would otherwise be left to
            // the window it stands in.
            panel->setAutoFillBackground(true);
            panel->resize(1000, 640);
            panel->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
            QTest::qWait(50);
            // The stored picture shows the drawer open, so a closed one is reported here and not
            // as an unexplained difference in the image.
            ASSERT_TRUE(panel->planDrawer()->isOpen());
            // A focus frame or a blinking cursor would make the picture depend on where the focus
            // happened to land.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(panel.get()),
                                                 dark ? u"sessions-panel-dark"_s : u"sessions-panel-light"_s);
        }
        SessionGroup group = caseOf(1);
        // The group is not in the store, but its workers have the ids that the events were given,
        // so the pane finds all four.
        group.workers = {ada, bo};
        SessionActivityPane pane(*runtime, environment, group);
        pane.setAutoFillBackground(true);
        pane.resize(480, 220);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        QTest::qWait(50);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&pane),
                                             dark ? u"session-activity-dark"_s : u"session-activity-light"_s);
        QApplication::setPalette(previous);
    }
    QLocale::setDefault(locale);
}

} // namespace
} // namespace quillmar::sessionviews::paneltests
