// Run under Xvfb by the move window test: the program's window mode over the runtime it
// starts, with a case, its worker and a verified runtime host seeded into its home. The probe
// opens Sessions from the rail, picks the case and chooses the host under "Move to…" in the
// case's actions; the move sheet opens, checks, and shows the plan: a step row for each of the
// plan's steps with its title and mark, "What travels" with the plan's ship count and each
// shipped path, and the case's workspace folder with "Open Folder". Move is pressed: both buttons turn off at once with "Cancel" kept; the progress
// counts up, the sheet drawing each report's "i/n · title"; the sheet ends on "Running on
// <host>." with Done and no Move. The screen is photographed with the sheet over the window,
// at the plan and at the end;
// Done closes the sheet and clears the panel's move; the worker record names the host. The
// case then comes back: once its box on the host has connected, a
// file is written into that tree, "This computer" is chosen under "Move to…", the plan is
// admitted, Move is pressed and the sheet ends on "Running here again." (photographed), and
// the worker record names no host. Prints one "fact: yes|no" line per check, then stops the
// host; exits 0 when every check held. Each wait has its own deadline.
//
//   quillmar_move_window_probe <case id> <worker id> <host name> <screenshot folder> <host work tree>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Views/Sessions/MoveSessionSheet.h"
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCore/Moves/MovePlan.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/TextRuns.h"

#include "adapters/Ingest/ExternalWorkerHandle.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString caseID;
    QString workerID;
    QString hostName;
    QString shots;
    // The case's work tree on the host, changed before the case comes back.
    QString hostWorkTree;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // The sheet over the window, as the display shows it.
    void photograph(shell::MainWindow& window, const QString& name)
    {
        QTest::qWait(300);
        QApplication::processEvents();
        QScreen* screen = window.screen();
        check(qPrintable(u"screenshot "_s + name + u" saved"_s),
              screen && screen->grabWindow(0).save(QDir(shots).filePath(name)));
    }

    sessionviews::SessionRosterButton* rowOf(const sessionviews::SessionsPanelView& panel) const
    {
        for (sessionviews::SessionRosterButton* button : panel.rosterButtons())
            if (button->group().id.description() == caseID)
                return button;
        return nullptr;
    }

    // The progress lines the sheet draws ("2/6 · Freezing the worker and pushing its branch").
    static QStringList progressLines(const sessionviews::MoveSessionSheet& sheet)
    {
        static const QRegularExpression counter(u"^\\d+/\\d+ \u00B7 "_s);
        QStringList out;
        for (const QString& text : sheet.bodyTexts())
            if (counter.match(text).hasMatch())
                out.append(text);
        return out;
    }

    // The plan as the sheet draws it: a step row (mark, then title) per step of the plan, the
    // ship count in "What travels" and a line per shipped path.
    void checkPlan(const sessionviews::MoveSessionSheet& sheet, const moves::MovePlan& plan)
    {
        const QStringList texts = sheet.bodyTexts();
        std::printf("plan: %lld steps, %lld ships\n", static_cast<long long>(plan.steps.size()),
                    static_cast<long long>(plan.materialization.ships.size()));
        bool stepsShown = plan.steps.size() == 6;
        qsizetype from = texts.indexOf(u"STEPS"_s);
        stepsShown = stepsShown && from >= 0;
        for (const moves::MoveStepSpec& spec : plan.steps) {
            const qsizetype at = texts.indexOf(moves::title(spec.step), from + 1);
            stepsShown = stepsShown && at > 0 && texts[at - 1] == sessionviews::MoveSessionSheetModel::stepMark(spec.phase);
            from = at;
        }
        check("the plan lists its six steps in order with their marks", stepsShown);
        const qsizetype ships = plan.materialization.ships.size();
        const QString travels = (u"What travels ("_s + QString::number(ships) + (ships == 1 ? u" file)"_s : u" files)"_s))
                                    .toUpper();
        bool shipsShown = ships >= 2 && texts.contains(travels);
        for (const moves::ShipItem& item : plan.materialization.ships)
            shipsShown = shipsShown && texts.contains(u"\u2022 "_s + item.path);
        check("the plan shows its ship count and each shipped path", shipsShown);
        const auto travelsFile = [&](QStringView name) {
            return std::any_of(plan.materialization.ships.cbegin(), plan.materialization.ships.cend(),
                               [&](const moves::ShipItem& item) { return item.path.endsWith(name); });
        };
        const bool inboxAndMemory = travelsFile(u"brief.md") && travelsFile(u"MEMORY.md");
        check("the inbox file and the memory travel", inboxAndMemory);
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        shell::MainWindowView* view = window->view();
        shell::RailButton* go = view->rail() ? view->rail()->goRow(shell::CompanionPanel::sessions) : nullptr;
        check("rail offers Sessions", go != nullptr);
        if (!go)
            return;
        QTest::mouseClick(go, Qt::LeftButton);
        QPointer<sessionviews::SessionsPanelView> panel;
        check("sessions panel shown", waitFor([&] {
                  panel = window->findChild<sessionviews::SessionsPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        if (!panel)
            return;
        sessionviews::SessionRosterButton* row = nullptr;
        check("the case is listed", waitFor([&] { return (row = rowOf(*panel)) != nullptr; }, 60000));
        if (!row)
            return;
        QTest::mouseClick(row, Qt::LeftButton);
        check("the case is picked", panel->shownGroup() && panel->shownGroup()->id.description() == caseID);

        // "Move to…" offers the host; choosing it opens the sheet for the case and the host.
        sessionviews::SessionActionsMenu* menu = panel->header() ? panel->header()->buildMenu() : nullptr;
        QAction* toHost = menu ? menu->action(hostName) : nullptr;
        check("move to offers the host", toHost && toHost->isEnabled() && menu->moveMenu() &&
                                             menu->moveMenu()->actions().contains(toHost));
        if (!toHost)
            return;
        toHost->trigger();
        QPointer<sessionviews::MoveSessionSheet> sheet;
        check("the move sheet opens", waitFor([&] {
                  sheet = panel->moveSheet();
                  return sheet && sheet->isVisible();
              }, 60000));
        if (!sheet)
            return;
        sessionviews::MoveSessionSheetModel& model = sheet->model();
        check("the panel holds the move", panel->moving() && panel->moving()->id() == sheet->target().id());
        check("the header names the case and the host",
              sheet->titleText()->text().contains(u"Quarterly report") &&
                  sheet->captionText()->text().startsWith(u"to "_s + hostName + u" \u00B7 "_s));
        check("the preflight admits a plan", waitFor([&] { return model.preflight().has_value(); }, 60000) &&
                                                 model.body() == sessionviews::MoveSessionSheetModel::Body::plan);
        const std::optional<moves::MovePlan> plan = model.admittedPlan();
        if (!plan) {
            std::printf("refusal: %s\n", qPrintable(model.refusalLines().join(u" | ")));
            return;
        }
        checkPlan(*sheet, *plan);
        const QStringList planTexts = sheet->bodyTexts();
        check("the plan shows the case's workspace folder with a button to open it",
              sheet->openFolderButton() && sheet->openFolderButton()->isVisible()
                  && std::any_of(planTexts.cbegin(), planTexts.cend(), [&](const QString& line) {
                         return line.startsWith(u"Workspace folder: /"_s) && line.contains(caseID, Qt::CaseInsensitive);
                     }));
        photograph(*window, u"move-window-plan.png"_s);
        QPushButton* close = sheet->closeButton();
        QPushButton* move = sheet->moveButton();
        check("move enabled with its tooltip", move->isEnabled() && move->toolTip() == u"Move this case to "_s + hostName);

        // Every report the model is handed, and every progress line the sheet drew.
        QList<int> reported;
        QStringList drawn;
        struct Disconnect {
            QMetaObject::Connection connection;
            ~Disconnect() { QObject::disconnect(connection); }
        } const following{QObject::connect(&model, &sessionviews::MoveSessionSheetModel::progressChanged, sheet, [&] {
            if (model.progress())
                reported.append(model.progress()->index);
        })};
        QTest::mouseClick(move, Qt::LeftButton);
        check("move turns both buttons off at once, cancel kept",
              model.running() && !close->isEnabled() && !move->isEnabled() && close->text() == u"Cancel");
        check("escape leaves the running sheet open", [&] {
            QTest::keyClick(sheet, Qt::Key_Escape);
            QApplication::processEvents();
            return sheet && sheet->isVisible() && panel->moveSheet() == sheet;
        }());
        const bool ended = waitFor([&] {
            for (const QString& line : progressLines(*sheet))
                if (drawn.isEmpty() || drawn.last() != line)
                    drawn.append(line);
            return model.movedTo() || model.abort();
        }, 170000);
        std::printf("reports: %s\n", qPrintable([&] {
            QStringList indices;
            for (int index : reported)
                indices.append(QString::number(index));
            return indices.join(u' ');
        }()));
        std::printf("drawn: %s\n", qPrintable(drawn.join(u" | ")));
        if (model.abort())
            std::printf("stopped: %s — %s\n", qPrintable(model.abort()->reason), qPrintable(model.abort()->leavesBehind));
        check("the move ended", ended);
        bool countsUp = reported.size() >= 2 && reported.first() == 1 && reported.last() == int(plan->steps.size());
        for (qsizetype i = 1; i < reported.size(); ++i)
            countsUp = countsUp && reported[i] >= reported[i - 1];
        check("the progress counts up to the last step", countsUp);
        check("the sheet drew the progress", drawn.size() >= 2 && drawn.first().startsWith(u"1/6 \u00B7 "_s));
        const QString running = u"Running on "_s + hostName + u'.';
        check("running on the host shows", model.movedTo() == hostName && !model.running() &&
                                              model.body() == sessionviews::MoveSessionSheetModel::Body::outcome &&
                                              sheet->bodyTexts().contains(running));
        check("done and no move afterwards", close->isEnabled() && close->text() == u"Done" && move->isHidden());

        photograph(*window, u"move-window-running-on-host.png"_s);

        QTest::mouseClick(close, Qt::LeftButton);
        check("done closes the sheet and clears the move",
              waitFor([&] { return !panel->moveSheet() && !panel->moving() && !sheet; }, 60000));
        check("the worker record names the host", waitFor([&] {
                  for (const Worker& worker : hub.directory().workers())
                      if (worker.id.description() == workerID)
                          return worker.runtimeHostID() == hostName;
                  return false;
              }, 60000));
        check("the case says where it runs", waitFor([&] {
                  return panel->header()
                         && panel->header()->solutionLabel()->text().contains(u"runs on "_s + hostName);
              }, 60000));
        moveBack(hub, *window, *panel);
    }
    // The case's box on the host connected over its tunnel: the publish is asked of it.
    bool boxConnected(runtime::CompanionRuntime& hub) const
    {
        const auto& adapters = hub.fleet().adapters();
        for (auto at = adapters.cbegin(); at != adapters.cend(); ++at)
            if (at.key().description() == workerID && at->adapter
                && std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(at->adapter->agent()))
                return true;
        return false;
    }

    // The case moved back here from the host, after a change to its work tree there.
    void moveBack(runtime::CompanionRuntime& hub, shell::MainWindow& window, sessionviews::SessionsPanelView& panel)
    {
        check("back: the box on the host connected", waitFor([&] { return boxConnected(hub); }, 60000));
        QFile change(hostWorkTree + u"/totals.md"_s);
        check("back: the host's work tree changed", change.open(QIODevice::WriteOnly | QIODevice::Truncate)
                                                        && change.write("Totals: 42, from the box\n") > 0);
        change.close();
        sessionviews::SessionActionsMenu* menu = panel.header() ? panel.header()->buildMenu() : nullptr;
        QAction* toHere = menu ? menu->action(sessionviews::SessionActionsMenu::kThisComputer) : nullptr;
        check("back: move to offers this computer", toHere && toHere->isEnabled() && menu->moveMenu()
                                                        && menu->moveMenu()->actions().contains(toHere));
        if (!toHere)
            return;
        toHere->trigger();
        QPointer<sessionviews::MoveSessionSheet> sheet;
        check("back: the move sheet opens", waitFor([&] {
                  sheet = panel.moveSheet();
                  return sheet && sheet->isVisible();
              }, 60000));
        if (!sheet)
            return;
        sessionviews::MoveSessionSheetModel& model = sheet->model();
        check("back: the preflight admits a plan", waitFor([&] { return model.preflight().has_value(); }, 60000)
                                                       && model.body() == sessionviews::MoveSessionSheetModel::Body::plan);
        const std::optional<moves::MovePlan> plan = model.admittedPlan();
        if (!plan) {
            std::printf("back refusal: %s\n", qPrintable(model.refusalLines().join(u" | ")));
            return;
        }
        QPushButton* close = sheet->closeButton();
        QPushButton* move = sheet->moveButton();
        check("back: move enabled", move->isEnabled() && move->toolTip() == u"Move this case to This computer"_s);
        QTest::mouseClick(move, Qt::LeftButton);
        const bool ended = waitFor([&] { return model.movedTo() || model.abort(); }, 170000);
        if (model.abort())
            std::printf("back stopped: %s — %s\n", qPrintable(model.abort()->reason),
                        qPrintable(model.abort()->leavesBehind));
        check("back: the move ended", ended);
        check("back: running here again shows", model.movedTo() && !model.abort() && !model.running()
                                                    && sheet->bodyTexts().contains(u"Running here again."_s));
        photograph(window, u"move-window-back-here.png"_s);
        QTest::mouseClick(close, Qt::LeftButton);
        check("back: done closes the sheet", waitFor([&] { return !panel.moveSheet() && !sheet; }, 60000));
        check("back: the worker record names no host", waitFor([&] {
                  for (const Worker& worker : hub.directory().workers())
                      if (worker.id.description() == workerID)
                          return !worker.runtimeHostID().has_value();
                  return false;
              }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::moveWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 5,
        "usage: quillmar_move_window_probe <case id> <worker id> <host name> <screenshot folder> <host work tree>\n",
        [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3], given[4]}; });
}
