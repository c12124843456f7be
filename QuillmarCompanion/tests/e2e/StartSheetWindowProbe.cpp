// Run under Xvfb by the start-sheet window tests: the program's window mode (the headless host
// with the window host over the runtime it starts), driven as a user would: Ctrl+N opens the
// start-a-worker sheet, Claude keeps the sheet's default, the first task is typed, Start Worker
// is clicked. Prints one "fact: yes|no" line per check (and the host's own lines), then stops
// the host; exits 0 when every check held. Each wait has its own deadline.
//
// "here": the working folder comes from a chooser the probe answers with the folder given;
// then what the runtime holds: the worker listed, its events on the bus and its turn finished
// with success (what the model was asked, the test reads off its server).
//
// "box": the box placement is picked once the sheet offers it, the name given is typed; Start
// Worker runs the box (the sheet stays open until it started, an image build included); then
// the worker is listed by the runtime with the box's backend and in the Fleet panel's roster,
// and its first turn finishes with success (the test reads what the box's agent was given).
//
//   quillmar_start_sheet_probe here <folder> <first task>
//   quillmar_start_sheet_probe box <worker name> <first task>

#include "QuillmarCompanion/StopSignals.h"

#include "FleetProbe.h"
#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/WorkerEvent.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    bool box = false;
    // The working folder here, the worker's name in a box.
    QString folderOrName;
    QString prompt;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // Every step waits at most its own deadline; a failed step ends the drive.
    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        // The bus's events from before the start on.
        const std::shared_ptr<registry::EventBus> bus = hub.stores().bus();
        std::optional<registry::EventSubscription> events;
        if (bus)
            events.emplace(bus->subscribe());
        QList<WorkerEvent> seen;
        const auto collect = [&] {
            if (events)
                seen += events->takeAll();
        };

        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        check("window active", QTest::qWaitForWindowActive(window, 10000));
        if (!box)
            window->view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folderOrName); });

        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QPointer<workerviews::StartWorkerSheet> sheet;
        check("sheet opened by Ctrl+N", waitFor([&] {
                  sheet = window->view()->startSheet();
                  return sheet && sheet->isVisible() && sheet->model().isOpened();
              }, 20000));
        if (!sheet)
            return;
        check("agent is Claude", sheet->model().agentID() == u"claude");
        if (box) {
            if (!pickBox(*sheet))
                return;
        } else {
            QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
            check("folder chosen", sheet->model().directory() == folderOrName);
        }
        auto* task = sheet->findChild<QPlainTextEdit*>();
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>()) {
            if (editor->accessibleName() == u"First task")
                task = editor;
        }
        QTest::keyClicks(task, prompt);
        check("task typed", sheet->model().prompt() == prompt);
        check("start enabled", sheet->startWorkerButton()->isEnabled());
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        // A box start holds the sheet until the box runs: the first one builds the worker image.
        const bool closed = waitFor([&] { return !sheet || !sheet->isVisible(); }, box ? 120000 : 5000);
        check("sheet closed", closed);
        if (!closed) {
            const auto footer = sheet->model().footerLine();
            std::printf("sheet says: %s\n", footer ? qPrintable(footer->text) : "(nothing)");
            return;
        }

        const QString name = box ? folderOrName : QStringLiteral("Zedaz");
        std::optional<WorkerID> worker;
        std::optional<Worker> listedWorker;
        check(box ? "runtime lists the box worker" : "runtime lists Zedaz", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers()) {
                      if (listed.name == name && listed.provider == AgentProvider::claudeCode) {
                          worker = listed.id;
                          listedWorker = listed;
                      }
                  }
                  return worker.has_value();
              }, 60000));
        if (!worker)
            return;
        if (box) {
            check("backend is docker:local", listedWorker->metadata
                                                 && listedWorker->metadata->value(QStringLiteral("backend"))
                                                        == u"docker:local");
            if (!showsInFleet(*window, *worker, name))
                return;
        }
        std::optional<bool> succeeded;
        const auto finished = [&] {
            collect();
            for (const WorkerEvent& event : seen) {
                if (event.workerID != *worker)
                    continue;
                if (const auto* done = event.kind.as<WorkerEventKind::FinishedTask>())
                    succeeded = done->success;
            }
            return succeeded.has_value();
        };
        check("turn finished", waitFor(finished, 60000));
        check("events arrived", std::count_if(seen.cbegin(), seen.cend(), [&](const WorkerEvent& event) {
                                    return event.workerID == *worker;
                                }) >= 2);
        check("turn succeeded", succeeded == true);
    }

    // The box placement picked once the sheet offers it (the opening detects the engines
    // anew), and the worker's name typed over the suggested one.
    bool pickBox(workerviews::StartWorkerSheet& sheet)
    {
        workerviews::PlacementCard* card = nullptr;
        check("box placement offered", waitFor([&] {
                  for (workerviews::PlacementCard* offered : sheet.placementCards()) {
                      if (offered->placement() == WorkerPlacement::docker && offered->isVisible()
                          && offered->isEnabled() && !offered->isBlocked())
                          card = offered;
                  }
                  return card != nullptr;
              }, 30000));
        if (!card) {
            for (workerviews::PlacementCard* offered : sheet.placementCards())
                std::printf("placement %s: %s\n",
                            qPrintable(workerviews::StartWorkerSheetModel::placementTitle(offered->placement())),
                            qPrintable(offered->description()));
            return false;
        }
        QTest::mouseClick(card, Qt::LeftButton);
        check("box placement chosen", sheet.model().placement() == WorkerPlacement::docker);
        QLineEdit* field = sheet.nameField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, folderOrName);
        check("name typed", sheet.model().name() == folderOrName);
        return sheet.model().placement() == WorkerPlacement::docker && sheet.model().name() == folderOrName;
    }

    bool showsInFleet(shell::MainWindow& window, const WorkerID& worker, const QString& name)
    {
        return e2e::fleetListsWorker(window, worker, name, [this](const char* fact, bool holds) { check(fact, holds); },
                                "fleet lists the box worker");
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::startSheetWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 3,
        "usage: quillmar_start_sheet_probe here <folder> <first task>\n"
        "       quillmar_start_sheet_probe box <worker name> <first task>\n",
        [](const QStringList& given) { return Probe{given[0] == u"box", given[1], given[2]}; });
}
