// Run under Xvfb by the home prompt window test: the program's window mode over the runtime it
// starts. The probe types the first task into the home surface's start-work prompt and
// presses Return; the scripted model answers the Claude Code worker "Zedaz" with a shell call
// the policy asks about. It checks the worker is listed, its folder made under the home's
// Quillmar folder and the draft emptied, then that "Waiting on you" shows one card for Zedaz
// and "Running now" lists the case reading "Waiting approval" while the card is up (its status
// line printed), that the first Tab in the window with nothing focused lands on the prompt and
// Tab from the prompt reaches the card before any case of the rail (the path printed; a
// screenshot with Approve focused); pressing the card's Approve (or Deny,
// with "reject") lets the command run (or
// not, by the end of the turn), the card and its section leave and the decision is in the
// audit store. Prints one "fact: yes|no" line per check, then stops the host; exits 0 when
// every check held. Each wait has its own deadline.
//
//   quillmar_home_prompt_probe <first task> approve|reject <file the command makes>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/CaseRailRow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"

#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString prompt;
    bool approve = true;
    QString madeFile;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        shell::HomePanelView* home = window->view()->homeSurface();
        check("home shown", home->isVisible() && !window->view()->pane().has_value());
        shell::PromptField* field = home->promptField();
        field->setFocus();
        QTest::keyClicks(field, prompt);
        QTest::keyClick(field, Qt::Key_Return);

        std::optional<WorkerID> worker;
        check("Zedaz listed", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers())
                      if (listed.name == u"Zedaz")
                          worker = listed.id;
                  return worker.has_value();
              }, 60000));
        const QString folder = QDir::homePath() + u"/Quillmar/Zedaz";
        check("folder made", QFileInfo(folder).isDir());
        check("draft empty", waitFor([&] {
                  return !home->model().spawning() && home->model().draft().isEmpty() && field->toPlainText().isEmpty();
              }, 60000));
        if (!worker)
            return;

        check("one card waits on you", waitFor([&] {
                  const QList<shell::HomeApprovalCard*> cards = home->approvalCards();
                  return home->sectionCaps().contains(u"WAITING ON YOU 1") && cards.size() == 1 &&
                         cards.first()->isVisible() && cards.first()->subtitleText().startsWith(u"Zedaz \u00B7 ");
              }, 60000));
        // The case is listed, and while its hook's request waits on the card it reads so.
        QString status;
        bool listed = false;
        const bool waiting = waitFor([&] {
            for (const shell::HomeCaseCard* card : home->caseCards())
                if (card->accessibleName().startsWith(u"Zedaz")) {
                    listed = true;
                    status = card->statusText();
                    return status.startsWith(u"Waiting approval");
                }
            return false;
        }, 60000);
        check("case under running now", listed);
        std::printf("case status: %s\n", qPrintable(status));
        check("case waits approval", waiting && home->approvalCards().size() == 1);
        const QList<shell::HomeApprovalCard*> cards = home->approvalCards();
        const QList<ApprovalRequest> pending = hub.fleet().pendingApprovals();
        if (cards.size() != 1 || pending.size() != 1)
            return;
        // Tab from where the user typed: the card's buttons come before the rail's cases.
        {
            // A window with nothing focused gives its first Tab to the prompt.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            QTest::keyClick(window, Qt::Key_Tab);
            check("the first Tab with nothing focused lands on the prompt", QApplication::focusWidget() == field);
            field->setFocus(Qt::TabFocusReason);
            shell::SessionRail* rail = window->view()->rail();
            QWidget* reached = nullptr;
            QStringList path;
            for (int press = 0; press < 80 && !reached; ++press) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
                QWidget* now = QApplication::focusWidget();
                path.append(now ? QString::fromLatin1(now->metaObject()->className()) : QStringLiteral("-"));
                if (now && (cards.first()->isAncestorOf(now) || cards.first() == now))
                    reached = now;
                else if (now && rail && rail->isAncestorOf(now) && qobject_cast<shell::CaseRailRow*>(now))
                    reached = now;
            }
            std::printf("tab path: %s\n", qPrintable(path.join(u" ")));
            check("Tab from the prompt reaches the card before the rail's cases",
                  reached && cards.first()->isAncestorOf(reached));
            cards.first()->approveButton()->setFocus(Qt::TabFocusReason);
            e2e::screenshot(window, "home-approve-focused");
        }
        const QUuid requestID = pending.first().id;
        QAbstractButton* press = approve ? static_cast<QAbstractButton*>(cards.first()->approveButton())
                                         : static_cast<QAbstractButton*>(cards.first()->denyButton());
        QTest::mouseClick(press, Qt::LeftButton);
        check("card and section leave", waitFor([&] {
                  return home->approvalCards().isEmpty() && home->approvalsSection() == nullptr;
              }, 60000));
        const QString made = folder + u'/' + madeFile;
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
        std::optional<eventstore::EventStore> store = hub.stores().store();
        bool recorded = false;
        check("decision recorded", store && waitFor([&] {
                                       QCoro::Task<QList<ApprovalDecisionRecord>> reading = store->approvalDecisions(20);
                                       const QList<ApprovalDecisionRecord> rows = QCoro::waitFor(std::move(reading));
                                       for (const ApprovalDecisionRecord& row : rows)
                                           if (row.requestID == requestID)
                                               recorded = row.verdict == (approve ? u"approve" : u"reject");
                                       return recorded;
                                   }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::homePromptProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 3,
                                 "usage: quillmar_home_prompt_probe <first task> approve|reject <file>\n",
                                 [](const QStringList& given) {
                                     return Probe{given[0], given[1] == u"approve", given[2]};
                                 });
}
