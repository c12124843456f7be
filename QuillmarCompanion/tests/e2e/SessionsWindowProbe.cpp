// Run under Xvfb by the sessions window test: the program's window mode over the runtime it
// starts. Two cases are made in its session store; a command job is attached through the hub as
// the worker of the first ("Release"), with a queued task it runs. The probe opens Sessions from
// the rail and checks: both cases under Active while the job runs; the job's case picked shows
// its events in Activity; once the job ends the case is under Completed and History lists its
// run; the other case renamed through the alert reads so in the roster and the rail; Pause puts
// it under Paused; Delete, once confirmed, takes the job's case and its worker away. Prints one
// "fact: yes|no" line per check, then stops the host; exits 0 when every check held. Each wait
// has its own deadline.
//
//   quillmar_sessions_window_probe <folder>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Views/Sessions/SessionActivityPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionHistoryPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionStreams.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

// Holds the script and the running verdict. The steps in drive build on one another: the job's
// case must finish before History is read, and the second case must still be the picked one when
// it is paused.
struct Probe {
    QString folder;
    bool all = true;

    // Calls report before reading all, so a fact is still reported after an earlier one failed;
    // with the operands swapped, && would skip report from the first failure on. Once false, all
    // stays false.
    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // Looks in what the panel shows, not in the session store, and returns a copy of the group, or
    // nullopt when the panel has no such case.
    static std::optional<SessionGroup> listed(const sessionviews::SessionsPanelView& panel, const WorkSessionID& id)
    {
        for (const SessionGroup& group : panel.shownGroups())
            if (group.id == id)
                return group;
        return std::nullopt;
    }

    // Splits the shown groups with the panel's own sections function and returns the bucket whose
    // rows hold the case. A case that isn't shown gives nullopt, which equals no bucket, so
    // comparisons in the waits are simply false until it appears.
    static std::optional<SessionBucket> bucketOf(const sessionviews::SessionsPanelView& panel, const WorkSessionID& id)
    {
        for (const sessionviews::SessionsPanelView::Section& section :
             sessionviews::SessionsPanelView::sections(panel.shownGroups()))
            for (const SessionGroup& group : section.rows)
                if (group.id == id)
                    return section.bucket;
        return std::nullopt;
    }

    // Matches by id rather than name, so the row is still found after the case is renamed. Null
    // when the panel has no button for it.
    static sessionviews::SessionRosterButton* rowOf(const sessionviews::SessionsPanelView& panel,
                                                    const WorkSessionID& id)
    {
        for (sessionviews::SessionRosterButton* button : panel.rosterButtons())
            if (button->group().id == id)
                return button;
        return nullptr;
    }

    // Returns early where a later step would have nothing to work on. The check just before has
    // then already turned all false, so the facts that go unreported can't make the run look
    // passed.
    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        const std::shared_ptr<sessions::SessionManager> manager = hub.stores().sessions();
        check("session store open", manager != nullptr);
        if (!window || !manager)
            return;

        const DeviceID owner = hub.startup().identity().deviceID;
        const Date now = SystemClock::shared().now();
        const WorkSession release =
            manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Release"), owner, std::nullopt, {}, now);
        const WorkSession docs =
            manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Docs"), owner, std::nullopt, {}, now);
        // The id is chosen here rather than taken from the result, since the expected turn below
        // has to name the same task.
        const WorkTaskID task = WorkTaskID::random();
        const bool made = manager
                              ->createTask(task, release.id, std::nullopt, QStringLiteral("Build"), std::nullopt, {},
                                           std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt,
                                           std::nullopt, now)
                              .has_value();
        check("cases made", made);
        const WorkerID worker = WorkerID::random();
        // Ties the worker id to the queued task before the launch, which passes the same id as
        // reattachID. The launch must come after this, or the job could start its turn with no
        // task expected for it.
        manager->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(task), worker);

        // The job runs a few seconds so the case is seen running, reporting as it goes.
        auto job = deterministic::DeterministicAdapter::create(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("sleep 1; echo '@@STAGE 0.3 fetching' >&2; sleep 1; echo '@@STAGE 0.7 building' >&2; "
                            "sleep 4; echo built")});
        // Not awaited, so drive goes on while the job starts; a failed launch shows as the worker
        // missing from the fleet in the Active check. The sessionID entry names the "Release"
        // case. The script's sleeps add up to 1 + 1 + 4 = 6 seconds, with stage lines after about
        // 1 and 2 seconds, and the Active check has to see the job within that time however long
        // its own deadline is.
        [[maybe_unused]] QCoro::Task<std::optional<WorkerID>> launching = hub.launchAdapter(
            job, runtime::AttachRequest{.name = QStringLiteral("Builder"),
                                        .folder = folder,
                                        .reattachID = worker,
                                        .extraMetadata = StringMap{{QStringLiteral("sessionID"), release.id.description()}}});

        shell::MainWindowView* view = window->view();
        shell::SessionRail* rail = view->rail();
        {
            shell::RailButton* go = rail ? rail->goRow(shell::CompanionPanel::sessions) : nullptr;
            check("rail offers Sessions", go != nullptr);
            if (!go)
                return;
            QTest::mouseClick(go, Qt::LeftButton);
        }
        // A QPointer turns null if the panel is destroyed while events are handled, so the test
        // after the wait doesn't read a dangling pointer.
        QPointer<sessionviews::SessionsPanelView> panel;
        check("sessions panel shown", waitFor([&] {
                  panel = window->findChild<sessionviews::SessionsPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        if (!panel)
            return;
        // All three must hold in the same pass. The adapter test shows the job is really attached;
        // the buckets alone wouldn't. The second case has no worker and is still expected under
        // Active.
        check("both cases under Active while the job runs", waitFor([&] {
                  return hub.fleet().adapters().contains(worker) &&
                         bucketOf(*panel, release.id) == SessionBucket::active &&
                         bucketOf(*panel, docs.id) == SessionBucket::active;
              }, 60000));

        sessionviews::SessionRosterButton* row = rowOf(*panel, release.id);
        check("the job's case is listed", row != nullptr);
        if (!row)
            return;
        QTest::mouseClick(row, Qt::LeftButton);
        // Read straight after the click without a wait, so the pick has to reach both the window's
        // selection and the panel's shown group before mouseClick returns.
        check("the job's case is picked", view->sessionSelection() == std::optional<WorkSessionID>(release.id) &&
                                              panel->shownGroup() && panel->shownGroup()->id == release.id);
        QAbstractButton* activity = panel->streams()->segments().value(1);
        if (activity)
            QTest::mouseClick(activity, Qt::LeftButton);
        // The pane is fetched anew on each pass, and the cast gives null while another kind of
        // pane is up, so rows of a different stream can't satisfy this.
        check("activity rows arrive", waitFor([&] {
                  auto* pane = qobject_cast<sessionviews::SessionActivityPane*>(panel->streams()->pane());
                  return pane && !pane->rows().isEmpty();
              }, 60000));

        // The adapter leaving the fleet and the case changing bucket are separate effects, so both
        // are awaited.
        check("the case moves to Completed when the job ends", waitFor([&] {
                  return !hub.fleet().adapters().contains(worker) &&
                         bucketOf(*panel, release.id) == SessionBucket::completed;
              }, 30000));
        QAbstractButton* history = panel->streams()->segments().value(2);
        if (history)
            QTest::mouseClick(history, Qt::LeftButton);
        check("history shows its run", waitFor([&] {
                  auto* pane = qobject_cast<sessionviews::SessionHistoryPane*>(panel->streams()->pane());
                  if (!pane)
                      return false;
                  // Entries of other kinds are passed over; only one holding a SessionRun counts.
                  for (const sessionstore::SessionHistory::Entry& entry : pane->entries())
                      if (std::holds_alternative<SessionRun>(entry.kind))
                          return true;
                  return false;
              }, 60000));

        // The other case, renamed through the alert.
        if (sessionviews::SessionRosterButton* other = rowOf(*panel, docs.id))
            QTest::mouseClick(other, Qt::LeftButton);
        sessionviews::SessionActionsMenu* menu = panel->header() ? panel->header()->buildMenu() : nullptr;
        if (menu && menu->action(sessionviews::SessionActionsMenu::kRename))
            menu->action(sessionviews::SessionActionsMenu::kRename)->trigger();
        // Reached only because trigger returns while the alert is open. A dialog run with a
        // blocking exec would hold drive here with nobody to answer it.
        check("rename alert open", panel->renameDialog() && panel->renameField());
        if (!panel->renameDialog())
            return;
        // Selects the old name so that typing replaces it; otherwise the new text would be added
        // to "Docs".
        panel->renameField()->selectAll();
        QTest::keyClicks(panel->renameField(), QStringLiteral("Docs for spring"));
        if (auto* rename = panel->renameDialog()->findChild<QPushButton*>(QStringLiteral("rename")))
            QTest::mouseClick(rename, Qt::LeftButton);
        // Compares the panel's group and the button's own group, so a roster row left with the old
        // name fails even when the data behind it is new.
        check("rename shows in the roster", waitFor([&] {
                  const std::optional<SessionGroup> group = listed(*panel, docs.id);
                  sessionviews::SessionRosterButton* renamed = rowOf(*panel, docs.id);
                  return group && group->name == u"Docs for spring" && renamed &&
                         renamed->group().name == u"Docs for spring";
              }, 60000));
        check("rename shows in the rail", waitFor([&] {
                  if (!view->rail())
                      return false;
                  for (const shell::LiveRow& live : view->rail()->liveRows())
                      if (live.name == u"Docs for spring")
                          return true;
                  return false;
              }, 60000));

        // The menu is built again for the current pick, which is still the renamed case.
        menu = panel->header() ? panel->header()->buildMenu() : nullptr;
        if (menu && menu->action(sessionviews::SessionActionsMenu::kPause))
            menu->action(sessionviews::SessionActionsMenu::kPause)->trigger();
        check("pause moves it to Paused",
              waitFor([&] { return bucketOf(*panel, docs.id) == SessionBucket::paused; }, 60000));

        // The job's case deleted, after the confirmation.
        if (sessionviews::SessionRosterButton* done = rowOf(*panel, release.id))
            QTest::mouseClick(done, Qt::LeftButton);
        menu = panel->header() ? panel->header()->buildMenu() : nullptr;
        if (menu && menu->action(sessionviews::SessionActionsMenu::kDelete))
            menu->action(sessionviews::SessionActionsMenu::kDelete)->trigger();
        // The case must still be listed while the dialog is up, which shows that choosing Delete
        // alone removes nothing.
        check("delete asks first", panel->deleteDialog() != nullptr && listed(*panel, release.id).has_value());
        if (!panel->deleteDialog())
            return;
        if (auto* remove = panel->deleteDialog()->findChild<QPushButton*>(QStringLiteral("delete")))
            QTest::mouseClick(remove, Qt::LeftButton);
        // Looks for the worker in the directory, because its adapter had already left the fleet
        // when the job ended and would prove nothing here. The case must be gone from both the
        // panel and the store.
        check("delete removes the case and its worker", waitFor([&] {
                  for (const Worker& listedWorker : hub.directory().workers())
                      if (listedWorker.id == worker)
                          return false;
                  return !listed(*panel, release.id) && !manager->session(release.id).has_value();
              }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::sessionsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    // Takes one argument, which becomes folder; all keeps its default of true, so a run starts as
    // passed until a check fails.
    return e2e::probeMain<Probe>(argc, argv, 1, "usage: quillmar_sessions_window_probe <folder>\n",
                                 [](const QStringList& given) { return Probe{given[0]}; });
}
