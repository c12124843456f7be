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
// "box-pack": as "box", for the Software Engineer job, whose pack image is not built: the sheet
// offers "Build image" beside the sentence naming the terminal command; pressed, it builds the
// image (turned off meanwhile, the footer following the status line), then offers it no more,
// and Start Worker starts the box on that image.
//
// "box-live": the box placement is picked, the image given is set for the box, and Live
// Terminal is pressed: the runtime lists a terminal worker of the sandbox backend, and the
// engine runs a box of that image.
//
// "models": pi is picked on the sheet and its OpenRouter model picker waited on until it
// offers the entry given (each entry offered is printed); the sheet is closed and Ctrl+,
// opens Settings, whose Catalog line is waited on until it begins with the text given.
//
//   quillmar_start_sheet_probe here <folder> <first task>
//   quillmar_start_sheet_probe box <worker name> <first task>
//   quillmar_start_sheet_probe box-pack <worker name> <first task>
//   quillmar_start_sheet_probe box-live <worker name> <image>
//   quillmar_start_sheet_probe models <picker entry> <catalog line start>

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
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarUI/Launch/AgentPicker.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Launch/RecipeCard.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/WorkSession.h"
#include "models/Workers/WorkerEvent.h"

#include <QCoroTask>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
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
    // A box whose image cannot be had: its start fails, and its case asks for attention.
    bool unbuilt = false;
    // The model picker and the catalog line, no worker started.
    bool models = false;
    // Live Terminal onto a box of the image given in place of the first task.
    bool live = false;
    // A box whose first task asks leave for a call: the drive ends with the request waiting,
    // held on disk, for the program to be stopped then.
    bool asking = false;
    // The working folder here, the worker's name in a box, the picker's entry for models.
    QString folderOrName;
    // The first task; the catalog line's start for models.
    QString prompt;
    // The box's pack image built from the sheet first.
    bool pack = false;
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
        check("window active", QTest::qWaitForWindowActive(window, 60000));
        if (!box)
            window->view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folderOrName); });

        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QPointer<workerviews::StartWorkerSheet> sheet;
        check("sheet opened by Ctrl+N", waitFor([&] {
                  sheet = window->view()->startSheet();
                  return sheet && sheet->isVisible() && sheet->model().isOpened();
              }, 60000));
        if (!sheet)
            return;
        check("agent is Claude", sheet->model().agentID() == u"claude");
        if (models) {
            modelsAndCatalogLine(windows, *window, *sheet);
            return;
        }
        if (box) {
            if (!pickBox(*sheet))
                return;
            if (live) {
                liveTerminal(hub, *sheet);
                return;
            }
            if (pack && !buildPackImage(*window, *sheet))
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
        if (unbuilt) {
            failedCase(hub, *window, *sheet);
            return;
        }
        // A box start holds the sheet until the box runs: the first one builds the worker image.
        const bool closed = waitFor([&] { return !sheet || !sheet->isVisible(); }, box ? 120000 : 60000);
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
        if (asking) {
            check("the approval waits", waitFor([&] {
                      for (const Worker& listed : hub.directory().workers())
                          if (listed.id == *worker)
                              return listed.status == WorkerStatus::waitingApproval;
                      return false;
                  }, 90000));
            check("the waiting request is on disk", waitFor([&] {
                      const auto store = hub.stores().store();
                      return store && !QCoro::waitFor(store->pendingApprovals()).isEmpty();
                  }, 30000));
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

    // pi picked from its tile, its picker read until it offers the entry; then Settings'
    // catalog line.
    void modelsAndCatalogLine(app::WindowHost& windows, shell::MainWindow& window,
                              workerviews::StartWorkerSheet& sheet)
    {
        QPointer<workerviews::StartWorkerSheet> shown(&sheet);
        ui::AgentTile* pi = sheet.agentPicker()->tile(QStringLiteral("pi"));
        check("pi offered", pi != nullptr);
        if (!pi)
            return;
        QTest::mouseClick(pi, Qt::LeftButton);
        check("agent is pi", sheet.model().agentID() == u"pi");
        QComboBox* picker = sheet.modelPicker();
        check("model picker shown", waitFor([&] { return shown && sheet.modelSection()->isVisible(); }, 60000));
        check("picker offers the catalog's model",
              waitFor([&] { return shown && picker->findText(folderOrName) >= 0; }, 30000));
        if (!shown)
            return;
        for (int i = 0; i < picker->count(); ++i)
            std::printf("model offered: %s\n", qPrintable(picker->itemText(i)));
        check("first entry lets pi choose", picker->count() > 0 && picker->itemText(0) == u"Let pi choose");
        sheet.close();
        check("sheet closed", waitFor([&] { return !shown || !shown->isVisible(); }, 60000));

        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window, 10000);
        QWidget* settings = e2e::settingsByShortcut(window, windows);
        check("settings opened by Ctrl+,", settings != nullptr);
        if (!settings)
            return;
        // The diagnostics card is drawn anew as its lines change: its value is looked up each time.
        QString line;
        const bool read = waitFor([&] {
            auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
            QWidget* row = panel ? panel->findChild<QWidget*>(QStringLiteral("diag.Catalog")) : nullptr;
            auto* value = row ? row->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
            line = value ? value->text() : QString();
            return line.startsWith(prompt);
        }, 60000);
        std::printf("catalog line: %s\n", qPrintable(line));
        check("catalog line reads the catalog's version", read);
    }

    // The box placement picked once the sheet offers it (the opening detects the engines
    // anew), and the worker's name typed over the suggested one.
    // The Software Engineer job in the box: its image built from "Build image".
    bool buildPackImage(shell::MainWindow& window, workerviews::StartWorkerSheet& sheet)
    {
        QPointer<workerviews::StartWorkerSheet> shown(&sheet);
        sheet.model().chooseRecipe(QStringLiteral("software-engineering"));
        const QString image = QStringLiteral("quillmar/agent:gstack");
        check("the sheet offers Build image", waitFor([&] {
                  return shown && shown->buildImageButton()->isVisible() && shown->buildImageButton()->isEnabled();
              }, 60000));
        if (!shown || !shown->buildImageButton()->isVisible())
            return false;
        const QString sentence = shown->footerText()->text();
        std::printf("sheet says: %s\n", qPrintable(sentence));
        check("its footer names the terminal command",
              sentence.contains(u"build -t " + image + u" -f ") && sentence.contains(u"/containers/agent-gstack/Dockerfile "));
        e2e::screenshot(&window, "sheet-image-unbuilt");
        QStringList lines;
        const QMetaObject::Connection following =
            QObject::connect(&shown->model(), &workerviews::StartWorkerSheetModel::changed, shown, [&] {
                if (shown && shown->model().footerLine() && !lines.contains(shown->model().footerLine()->text))
                    lines.append(shown->model().footerLine()->text);
            });
        QTest::mouseClick(shown->buildImageButton(), Qt::LeftButton);
        check("the button is off while the image builds", shown && !shown->buildImageButton()->isEnabled()
                                                               && shown->model().buildingImage());
        QTest::mouseClick(shown->buildImageButton(), Qt::LeftButton);
        e2e::screenshot(&window, "sheet-image-building");
        check("the image is built", waitFor([&] {
                  return shown && !shown->model().buildingImage()
                         && shown->model().packImageState() == runtime::PackImageState::built;
              }, 200000));
        QObject::disconnect(following);
        for (const QString& line : std::as_const(lines))
            std::printf("footer: %s\n", qPrintable(line));
        check("the first-build status line was the footer",
              lines.contains(u"Setting up the " + image + u" runtime image (one-time \u2014 this takes a few minutes)\u2026"));
        check("the footer says the image is ready", shown && shown->footerText()->text() == image + u" runtime ready.");
        check("Build image is offered no more", shown && !shown->buildImageButton()->isVisible());
        e2e::screenshot(&window, "sheet-image-built");
        return shown != nullptr;
    }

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
                            qPrintable(offered->title()),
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

    // Live Terminal on the box placement: the sheet closes, the runtime lists the terminal
    // worker on the sandbox backend, and the engine runs a box of the image.
    void liveTerminal(runtime::CompanionRuntime& hub, workerviews::StartWorkerSheet& sheet)
    {
        QPointer<workerviews::StartWorkerSheet> shown(&sheet);
        // The job catalogue as the box placement shows it (a job whose toolchain no box can
        // install says so on its card), then the box's settings.
        sheet.model().setBrowsingJobs(true);
        QApplication::processEvents();
        for (ui::RecipeCard* card : sheet.findChildren<ui::RecipeCard*>()) {
            QScrollArea* area = nullptr;
            for (QWidget* up = card->parentWidget(); up && !area; up = up->parentWidget())
                area = qobject_cast<QScrollArea*>(up);
            if (card->recipe().id == u"go" && area)
                area->ensureWidgetVisible(card);
        }
        e2e::screenshot(&sheet, "box-jobs");
        sheet.model().setBrowsingJobs(false);
        sheet.model().setImage(prompt);
        e2e::screenshot(&sheet, "box-live-terminal");
        check("live terminal enabled", waitFor([&] { return shown && shown->liveTerminalButton()->isEnabled(); }, 60000));
        if (!shown || !shown->liveTerminalButton()->isEnabled()) {
            std::printf("live terminal says: %s\n", shown ? qPrintable(shown->liveTerminalButton()->toolTip()) : "");
            return;
        }
        QTest::mouseClick(shown->liveTerminalButton(), Qt::LeftButton);
        check("sheet closed", waitFor([&] { return !shown || !shown->isVisible(); }, 60000));
        check("runtime lists the terminal worker", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers()) {
                      if (listed.metadata && listed.metadata->value(QStringLiteral("backend")) == u"sandbox:local")
                          return true;
                  }
                  return false;
              }, 60000));
        QString images;
        check("the engine runs a box of the image", waitFor([&] {
                  QProcess ps;
                  ps.start(QStringLiteral("podman"), {QStringLiteral("ps"), QStringLiteral("--format"),
                                                      QStringLiteral("{{.Image}}")});
                  ps.waitForFinished(20000);
                  images = QString::fromUtf8(ps.readAllStandardOutput());
                  return images.split(u'\n', Qt::SkipEmptyParts).contains(prompt);
              }, 60000));
        std::printf("running boxes: %s\n", qPrintable(images.simplified()));
    }

    // The sheet says why the box did not start and stays; the start leaves no case behind
    // (none in the runtime, none in Sessions once the sheet is closed), so nothing reads as
    // needing attention with nothing in it.
    void failedCase(runtime::CompanionRuntime& hub, shell::MainWindow& window, workerviews::StartWorkerSheet& sheet)
    {
        QPointer<workerviews::StartWorkerSheet> shown(&sheet);
        check("the sheet says the start failed", waitFor([&] {
                  const auto footer = shown ? shown->model().footerLine() : std::nullopt;
                  return footer && footer->isFailure && !shown->model().launching();
              }, 60000));
        if (shown) {
            const auto footer = shown->model().footerLine();
            std::printf("sheet says: %s\n", footer ? qPrintable(footer->text) : "(nothing)");
            e2e::screenshot(shown.data(), "box-failed");
            shown->close();
        }
        // The refusal is over once the sheet says it: what it left is there now.
        const auto caseNamed = [&] {
            QStringList named;
            for (const WorkSession& session : hub.stores().sessions()->allSessions()) {
                if (session.name == folderOrName)
                    named.append(rawValue(session.status));
            }
            return named;
        };
        std::printf("cases named after the box: %s\n", qPrintable(caseNamed().join(u", ")));
        check("the start left no case", caseNamed().isEmpty());
        check("sheet closed", waitFor([&] { return !shown || !shown->isVisible(); }, 60000));
        shell::RailButton* go =
            window.view()->rail() ? window.view()->rail()->goRow(shell::CompanionPanel::sessions) : nullptr;
        check("rail offers Sessions", go != nullptr);
        if (!go)
            return;
        QTest::mouseClick(go, Qt::LeftButton);
        check("Sessions shown", waitFor([&] {
                  auto* panel = window.findChild<sessionviews::SessionsPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        bool listed = false;
        if (auto* panel = window.findChild<sessionviews::SessionsPanelView*>()) {
            for (const SessionGroup& group : panel->shownGroups()) {
                std::printf("listed: %s \u00B7 %s\n", qPrintable(group.name),
                            qPrintable(sessionviews::SessionRosterRow::summary(group)));
                listed = listed || group.name == folderOrName;
            }
        }
        check("Sessions lists no case of the box", !listed);
        e2e::screenshot(&window, "box-failed-sessions");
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
        "       quillmar_start_sheet_probe box|box-unbuilt|box-pack|box-asking <worker name> <first task>\n"
        "       quillmar_start_sheet_probe box-live <worker name> <image>\n"
        "       quillmar_start_sheet_probe models <picker entry> <catalog line start>\n",
        [](const QStringList& given) {
            return Probe{.box = given[0].startsWith(u"box"),
                         .unbuilt = given[0] == u"box-unbuilt",
                         .models = given[0] == u"models",
                         .live = given[0] == u"box-live",
                         .asking = given[0] == u"box-asking",
                         .folderOrName = given[1],
                         .prompt = given[2],
                         .pack = given[0] == u"box-pack"};
        });
}
