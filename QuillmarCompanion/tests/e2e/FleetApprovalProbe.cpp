// Run under Xvfb by the fleet approval window test: the program's window mode over the runtime
// it starts. A Claude Code worker is started in the folder given with a first task the scripted
// model answers with a shell call the policy asks about; the probe opens the Fleet panel and
// checks the roster lists the worker, the approvals capsule reads "1 needs approval" and the
// worker's header shows the card; pressing the card's Approve (or Reject, with "reject") lets
// the command run (or not, by the end of the turn), the card leaves and the decision is in the
// audit store. Prints one "fact: yes|no" line per check, then stops the host; exits 0 when
// every check held. Each wait has its own deadline. With "keys", the card is decided from the
// keyboard as on a desktop: under the openbox window manager, Tab keys sent through the X
// server (xdotool) move the focus to Reject, then to Approve, each showing it, and Space
// approves.
//
//   quillmar_fleet_approval_probe <folder> <first task> approve|reject|keys <file the command makes>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/CharacterView.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString folder;
    QString prompt;
    bool approve = true;
    QString madeFile;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // One key through the X server, to the window that has the focus.
    static bool sendKey(const QString& key)
    {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0;
    }

    // Under openbox: Tab until Approve has the keyboard, then Space on it.
    void decideByKeys(shell::MainWindow& window, ui::ApprovalCard& card)
    {
        m_windowManager = std::shared_ptr<QProcess>(new QProcess, [](QProcess* manager) {
            manager->terminate();
            if (!manager->waitForFinished(5000))
                manager->kill();
            manager->waitForFinished(5000);
            delete manager;
        });
        m_windowManager->start(QStringLiteral("openbox"), {});
        check("window manager started", m_windowManager->waitForStarted(10000));
        QTest::qWait(500);
        window.activateWindow();
        window.raise();
        check("window active", QTest::qWaitForWindowActive(&window, 60000));
        bool rejectFirst = false;
        bool reached = false;
        for (int press = 0; press < 60 && !reached; ++press) {
            if (!sendKey(QStringLiteral("Tab")))
                break;
            QWidget* focused = nullptr;
            // The key comes back through the server.
            waitFor([&] {
                focused = QApplication::focusWidget();
                return focused == card.rejectButton() || focused == card.approveButton() || focused != nullptr;
            }, 2000);
            QTest::qWait(50);
            focused = QApplication::focusWidget();
            if (focused == card.rejectButton())
                rejectFirst = true;
            reached = focused == card.approveButton();
        }
        check("Tab reaches Reject before Approve", rejectFirst);
        check("Tab reaches Approve", reached);
        check("Approve shows the focus", reached && card.approveButton()->hasFocus());
        if (reached)
            check("Space sent", sendKey(QStringLiteral("space")));
    }

    bool keys = false;
    // Ended with the probe (the deleter waits for it).
    std::shared_ptr<QProcess> m_windowManager;

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->view()->open(shell::CompanionPanel::fleet, shell::PaneMotion::instant);
        QPointer<workerviews::FleetPanelView> panel;
        check("fleet panel shown", waitFor([&] {
                  panel = window->findChild<workerviews::FleetPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        if (!panel)
            return;

        [[maybe_unused]] QCoro::Task<void> starting = hub.nativeStarts().startWorkerInFolder(
            QStringLiteral("Zedaz"), QStringLiteral("Engineer"), AgentProvider::claudeCode, folder, std::nullopt,
            runtime::AgentEnvironment{}, std::nullopt, prompt);

        std::optional<WorkerID> worker;
        check("roster lists the worker", waitFor([&] {
                  for (const Worker& listed : panel->shownRoster())
                      if (listed.name == u"Zedaz")
                          worker = listed.id;
                  return worker.has_value();
              }, 60000));
        if (!worker)
            return;
        check("capsule reads 1 needs approval", waitFor([&] {
                  return panel->approvalsButton()->isVisible() &&
                         panel->approvalsButton()->text() == u"1 needs approval";
              }, 60000));
        QTest::mouseClick(panel->approvalsButton(), Qt::LeftButton);
        check("header shows the card", waitFor([&] {
                  return panel->header() && panel->header()->worker().id == *worker &&
                         panel->header()->approvalCards().size() == 1;
              }, 60000));
        if (!panel->header() || panel->header()->approvalCards().isEmpty())
            return;
        // The program installs the character factory, but under the standard palette every
        // avatar keeps its symbol or initials and no character view (nor its timer) exists.
        const QList<ui::AvatarView*> avatars = window->findChildren<ui::AvatarView*>();
        check("avatars drawn as before",
              !avatars.isEmpty() && window->findChildren<ui::CharacterView*>().isEmpty() &&
                  std::none_of(avatars.cbegin(), avatars.cend(), [](const ui::AvatarView* avatar) {
                      return avatar->currentForm() == ui::AvatarView::Form::character;
                  }));
        // With QUILLMAR_FLEET_APPROVAL_PICTURES set to a folder, the window with its card, to look at.
        if (const char* pictures = std::getenv("QUILLMAR_FLEET_APPROVAL_PICTURES"))
            window->grab().save(QString::fromLocal8Bit(pictures) + u"/fleet-card.png");
        const QList<ApprovalRequest> pending = hub.fleet().pendingApprovals();
        const std::optional<QUuid> requestID =
            pending.isEmpty() ? std::nullopt : std::optional<QUuid>(pending.first().id);
        if (keys)
            decideByKeys(*window, *panel->header()->approvalCards().first());
        else
            panel->header()->approvalCards().first()->decide(approve ? ui::ApprovalCard::Verdict::approve
                                                                     : ui::ApprovalCard::Verdict::reject);
        check("card leaves", waitFor([&] { return panel->header() && panel->header()->approvalCards().isEmpty(); },
                                     60000));
        const QString made = QFileInfo(folder).absoluteFilePath() + u'/' + madeFile;
        if (approve) {
            check("command ran", waitFor([&] { return QFileInfo::exists(made); }, 60000));
        } else {
            // The turn goes on without the tool to its end, by which the command would have run.
            check("turn ended", waitFor([&] {
                      for (const WorkerEvent& event : hub.fleet().eventsOfWorker(*worker))
                          if (event.kind.as<WorkerEventKind::FinishedTask>())
                              return true;
                      return false;
                  }, 60000));
            check("command did not run", !QFileInfo::exists(made));
        }
        check("events listed", waitFor([&] { return !hub.fleet().eventsOfWorker(*worker).isEmpty(); }, 60000));
        std::optional<eventstore::EventStore> store = hub.stores().store();
        bool recorded = false;
        check("decision recorded", store && requestID && waitFor([&] {
                                       QCoro::Task<QList<ApprovalDecisionRecord>> reading = store->approvalDecisions(20);
                                       const QList<ApprovalDecisionRecord> rows = QCoro::waitFor(std::move(reading));
                                       for (const ApprovalDecisionRecord& row : rows)
                                           if (row.requestID == *requestID)
                                               recorded = row.verdict == (approve ? u"approve" : u"reject");
                                       return recorded;
                                   }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::fleetApprovalProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 4,
                                 "usage: quillmar_fleet_approval_probe <folder> <first task> approve|reject|keys <file>\n",
                                 [](const QStringList& given) {
                                     Probe probe;
                                     probe.folder = given[0];
                                     probe.prompt = given[1];
                                     probe.approve = given[2] != u"reject";
                                     probe.keys = given[2] == u"keys";
                                     probe.madeFile = given[3];
                                     return probe;
                                 });
}
