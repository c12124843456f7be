// Run under Xvfb by the start-sheet window test: the program's window mode (the headless host
// with the window host over the runtime it starts), driven as a user would: Ctrl+N opens the
// start-a-worker sheet, the working folder comes from a chooser the probe answers with the
// folder given, Claude keeps the sheet's default, the first task is typed, Start Worker is
// clicked. Then what the runtime holds: the worker listed, its events on the bus and its turn
// finished with success (what the model was asked, the test reads off its server). Prints one "fact: yes|no" line per
// check (and the host's own lines), then stops the host; exits 0 when every check held. Each
// wait has its own deadline.
//
//   quillmar_start_sheet_probe <folder> <first task>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/WorkerEvent.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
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

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString folder;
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
        window->view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folder); });

        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QPointer<workerviews::StartWorkerSheet> sheet;
        check("sheet opened by Ctrl+N", waitFor([&] {
                  sheet = window->view()->startSheet();
                  return sheet && sheet->isVisible() && sheet->model().isOpened();
              }, 20000));
        if (!sheet)
            return;
        check("agent is Claude", sheet->model().agentID() == u"claude");
        QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
        check("folder chosen", sheet->model().directory() == folder);
        auto* task = sheet->findChild<QPlainTextEdit*>();
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>()) {
            if (editor->accessibleName() == u"First task")
                task = editor;
        }
        QTest::keyClicks(task, prompt);
        check("task typed", sheet->model().prompt() == prompt);
        check("start enabled", sheet->startWorkerButton()->isEnabled());
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        check("sheet closed", waitFor([&] { return !sheet || !sheet->isVisible(); }, 5000));

        std::optional<WorkerID> worker;
        check("runtime lists Zedaz", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers()) {
                      if (listed.name == u"Zedaz" && listed.provider == AgentProvider::claudeCode)
                          worker = listed.id;
                  }
                  return worker.has_value();
              }, 60000));
        if (!worker)
            return;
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
};

} // namespace

int main(int argc, char** argv)
{
    return e2e::probeMain<Probe>(argc, argv, 2, "usage: quillmar_start_sheet_probe <folder> <first task>\n",
                                 [](const QStringList& given) { return Probe{given[0], given[1]}; });
}
