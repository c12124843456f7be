// Run under Xvfb by the window texts test: the program's window mode over the runtime it
// starts. Six command jobs are attached as workers and one of them asks for a long command;
// the probe opens the Fleet panel and checks that every roster name shows whole, that the
// approval card's command box needs no scroll bar with the inspector open, and that a switch
// to dark and back while the panel shows reaches the roster's names and states and the card
// at once. Then the Terminal panel's empty state and the plan's steps box of the first case in
// Sessions, opened, are shown whole. Each view is also saved as a picture in the folder
// (fleet-small.png, fleet-light.png, fleet-dark.png, terminal-empty.png, sessions-steps.png). Prints one
// "fact: yes|no" line per check, then stops the host; exits 0 when every check held. Each wait
// has its own deadline.
//
//   quillmar_window_texts_probe <folder>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

const QStringList kNames = {QStringLiteral("Zedaz"),  QStringLiteral("Pellam"), QStringLiteral("Orrin"),
                            QStringLiteral("Tamsin"), QStringLiteral("Idris"),  QStringLiteral("Wren")};

const QString kCommand = QStringLiteral(
    "git push origin feature/window-texts --force-with-lease && gh pr create --title \"Show every text whole\" "
    "--body \"The roster, the approval card, the terminal's empty state and the plan's steps\"");

struct Probe {
    QString folder;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void save(QWidget* window, const QString& name) const
    {
        QApplication::processEvents();
        window->grab().save(folder + u'/' + name);
    }

    // Every built row's name as it is drawn now.
    static bool namesWhole(const workerviews::RosterList& roster)
    {
        const QList<workerviews::RosterRow*> rows = roster.builtRows();
        return rows.size() == kNames.size() && std::all_of(rows.begin(), rows.end(), [](workerviews::RosterRow* row) {
                   ui::ElidedLabel* name = row->card()->nameLabel();
                   return name->shownText(name->width()) == name->text();
               });
    }

    // The names and states of the built rows in the inks of the appearance in force.
    static bool rowsInk(const workerviews::RosterList& roster)
    {
        const QColor ink = ui::QMColor::ink.resolve();
        const QColor tertiary = ui::QMColor::inkTertiary().resolve();
        const QList<workerviews::RosterRow*> rows = roster.builtRows();
        return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [&](workerviews::RosterRow* row) {
                   return row->card()->nameLabel()->inkColour() == ink &&
                          row->card()->statusLabel()->inkColour() == tertiary;
               });
    }

    static bool cardInk(const workerviews::FleetPanelView& panel)
    {
        const QList<ui::ApprovalCard*> cards = panel.header() ? panel.header()->approvalCards() : QList<ui::ApprovalCard*>{};
        return cards.size() == 1 &&
               cards.first()->commandView()->palette().color(QPalette::Base) == ui::QMColor::surface.resolve() &&
               cards.first()->commandView()->palette().color(QPalette::Text) == ui::QMColor::ink.resolve();
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->resize(1280, 800);
        windows.appearance().setPreference(ui::QMAppearance::Preference::light);

        QList<WorkerID> workers;
        for (const QString& name : kNames) {
            const WorkerID worker = WorkerID::random();
            workers.append(worker);
            auto job = deterministic::DeterministicAdapter::create(
                QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 90")});
            [[maybe_unused]] QCoro::Task<std::optional<WorkerID>> launching = hub.launchAdapter(
                job, runtime::AttachRequest{.name = name, .folder = folder, .reattachID = worker});
        }
        window->view()->open(shell::CompanionPanel::fleet, shell::PaneMotion::instant);
        QPointer<workerviews::FleetPanelView> panel;
        check("fleet panel shown", waitFor([&] {
                  panel = window->findChild<workerviews::FleetPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        if (!panel)
            return;
        check("roster lists six workers", waitFor([&] {
                  return panel->rosterList()->builtRows().size() == kNames.size() &&
                         std::all_of(workers.begin(), workers.end(),
                                     [&](const WorkerID& worker) { return hub.fleet().adapters().contains(worker); });
              }, 30000));
        check("roster names whole", waitFor([&] { return namesWhole(*panel->rosterList()); }, 60000));
        // The smallest window the program allows.
        window->resize(shell::MainWindow::kMinimumSize);
        // Rows rebuilt meanwhile (a status that changed) settle within the same wait.
        const bool smallSettled = waitFor([&] { return namesWhole(*panel->rosterList()); }, 60000);
        save(window, QStringLiteral("fleet-small.png"));
        check("roster names whole in the smallest window",
              smallSettled && waitFor([&] { return namesWhole(*panel->rosterList()); }, 60000));
        window->resize(1280, 800);

        // The first worker asks for a long command; the card shows in its header.
        ApprovalRequest request;
        request.id = QUuid::createUuid();
        request.workerID = workers.first();
        request.title = QStringLiteral("Run a shell command");
        request.detail = kCommand;
        request.risk = RiskLevel::caution;
        request.createdAt = SystemClock::shared().now();
        const std::shared_ptr<runtime::IAgentAdapter> adapter = hub.fleet().adapters().value(workers.first()).adapter;
        [[maybe_unused]] QCoro::Task<void> asking = hub.approvals().handleAdapterApproval(request, adapter);
        check("the request is pending", waitFor([&] { return !hub.fleet().pendingApprovals().isEmpty(); }, 60000));
        if (panel->approvalsButton()->isVisible())
            QTest::mouseClick(panel->approvalsButton(), Qt::LeftButton);
        check("header shows the card", waitFor([&] {
                  return panel->header() && panel->header()->worker().id == workers.first() &&
                         panel->header()->approvalCards().size() == 1;
              }, 60000));
        panel->scaffold()->setInspectorOpen(true, false);
        const auto commandWhole = [&] {
            const QList<ui::ApprovalCard*> cards =
                panel->header() ? panel->header()->approvalCards() : QList<ui::ApprovalCard*>{};
            if (cards.size() != 1)
                return false;
            QPlainTextEdit* command = cards.first()->commandView();
            return command->isVisible() && !command->verticalScrollBar()->isVisible() &&
                   command->verticalScrollBar()->maximum() == 0;
        };
        check("the command shows whole with the inspector open", waitFor(commandWhole, 60000));
        check("roster names whole with the inspector open", waitFor([&] { return namesWhole(*panel->rosterList()); }, 60000));
        save(window, QStringLiteral("fleet-light.png"));

        // Dark while the panel shows, then light again: at once, without leaving the panel.
        windows.appearance().setPreference(ui::QMAppearance::Preference::dark);
        QApplication::processEvents();
        check("roster follows dark at once", rowsInk(*panel->rosterList()));
        check("card follows dark", waitFor([&] { return cardInk(*panel) && commandWhole(); }, 60000));
        save(window, QStringLiteral("fleet-dark.png"));
        windows.appearance().setPreference(ui::QMAppearance::Preference::light);
        QApplication::processEvents();
        check("roster follows light at once", rowsInk(*panel->rosterList()));
        check("card follows light", waitFor([&] { return cardInk(*panel); }, 60000));

        // The Terminal panel without terminals.
        window->view()->open(shell::CompanionPanel::terminal, shell::PaneMotion::instant);
        QPointer<terminalviews::TerminalPanelView> terminal;
        check("terminal panel shown", waitFor([&] {
                  terminal = window->findChild<terminalviews::TerminalPanelView*>();
                  return terminal && terminal->isVisible() && terminal->emptyState()->isVisible();
              }, 60000));
        if (terminal) {
            QLabel* lede = terminal->emptyState()->findChild<QLabel*>();
            check("terminal empty state whole", waitFor([&] {
                      return lede && lede->text() == terminalviews::TerminalPanelView::emptyText() &&
                             lede->height() >= lede->heightForWidth(lede->width());
                  }, 60000));
            save(window, QStringLiteral("terminal-empty.png"));
        }

        // The first case of Sessions, its plan drawer opened (a running case starts it closed).
        window->view()->open(shell::CompanionPanel::sessions, shell::PaneMotion::instant);
        QPointer<sessionviews::SessionsPanelView> sessionsPanel;
        check("sessions panel shown", waitFor([&] {
                  sessionsPanel = window->findChild<sessionviews::SessionsPanelView*>();
                  return sessionsPanel && sessionsPanel->isVisible() && !sessionsPanel->rosterButtons().isEmpty();
              }, 60000));
        if (!sessionsPanel)
            return;
        QTest::mouseClick(sessionsPanel->rosterButtons().first(), Qt::LeftButton);
        sessionviews::SessionPlanDrawer* drawer = nullptr;
        check("plan drawer shown", waitFor([&] {
                  drawer = sessionsPanel->planDrawer();
                  return drawer && drawer->isVisible();
              }, 60000));
        if (!drawer)
            return;
        if (!drawer->isOpen())
            QTest::mouseClick(drawer->toggleButton(), Qt::LeftButton);
        const auto stepsWhole = [&] {
            drawer = sessionsPanel->planDrawer();
            if (!drawer || !drawer->isOpen() || !drawer->body()->isVisible())
                return false;
            QScrollArea* body = drawer->body();
            QWidget* content = body->widget();
            const int wanted = content->heightForWidth(body->viewport()->width());
            return wanted <= sessionviews::SessionPlanDrawer::kBodyMaximumHeight && body->height() >= wanted &&
                   body->verticalScrollBar()->maximum() == 0 && !body->verticalScrollBar()->isVisible();
        };
        // Whole once the drawer has settled, and still whole a moment later, once every section
        // in it has been laid out.
        const bool settled = waitFor(stepsWhole, 60000);
        QTest::qWait(800);
        check("steps box as tall as its steps", settled && stepsWhole());
        save(window, QStringLiteral("sessions-steps.png"));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::windowTextsProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 1, "usage: quillmar_window_texts_probe <folder>\n",
                                 [](const QStringList& given) { return Probe{given[0]}; });
}
