// Run under Xvfb by the Runtimes window test: the program's window mode over the runtime it
// starts, driven as a user would. The Runtimes panel is opened; the catalogue lists its nine
// runtimes with Claude Code ready; the container engine the runtime detects is shown running and
// managed externally; the runtime host at 127.0.0.1 is verified from the hosts card with the
// user given, its port in the Port field and the default key, the page staying where it was
// while it runs, and its row turns ready; a second host given as "127.0.0.1:<port>", whose docker
// daemon is down, is registered with that sentence and no "Healthy" (photographed); sandboxed
// runtimes are switched on
// and "Spin up a worker…" becomes available; the window is photographed; Claude Code's
// "Start Worker…" opens the start-a-worker sheet with Claude chosen, the working folder is picked
// in the desktop's folder dialog, the first task typed and Start Worker pressed; the worker is
// listed by the runtime and in the Fleet panel, and its first turn ends well. Prints one
// "fact: yes|no" line per check, then stops the host; exits 0 when every check held. Each wait
// has its own deadline.
//
//   quillmar_runtimes_window_probe <folder> <first task> <host user> <screenshot folder> <host port>
//                                  <port of the host whose engine is down>

#include "QuillmarCompanion/StopSignals.h"

#include "FleetProbe.h"
#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeCatalog.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeHostsCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimesPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "models/Workers/WorkerEvent.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

// The scroll area a widget of a scrolling panel sits in; none for a fixed one.
QScrollArea* scrollerOf(QWidget* widget)
{
    for (QWidget* above = widget ? widget->parentWidget() : nullptr; above; above = above->parentWidget()) {
        if (auto* scroller = qobject_cast<QScrollArea*>(above))
            return scroller;
    }
    return nullptr;
}

struct Probe {
    QString folder;
    QString prompt;
    QString hostUser;
    QString shots;
    QString hostPort;
    QString downPort;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // The window as the display shows it, with `top` scrolled to the top of the panel's view.
    void photograph(shell::MainWindow& window, QWidget* top, const QString& name)
    {
        if (QScrollArea* scroller = scrollerOf(top))
            scroller->verticalScrollBar()->setValue(top->mapTo(scroller->widget(), QPoint(0, 0)).y() - 8);
        QTest::qWait(300);
        QApplication::processEvents();
        const QString file = QDir(shots).filePath(name);
        QScreen* screen = window.screen();
        check(qPrintable(u"screenshot "_s + name + u" saved"_s),
              screen && screen->grabWindow(window.winId()).save(file));
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        const std::shared_ptr<registry::EventBus> bus = hub.stores().bus();
        std::optional<registry::EventSubscription> events;
        if (bus)
            events.emplace(bus->subscribe());

        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        check("window active", QTest::qWaitForWindowActive(window, 60000));

        window->view()->open(shell::CompanionPanel::runtimes, shell::PaneMotion::instant);
        QPointer<runtimeviews::RuntimesPanelView> panel;
        check("runtimes panel shown", waitFor([&] {
                  panel = window->findChild<runtimeviews::RuntimesPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        if (!panel)
            return;
        if (!catalogueAndEngine(*panel) || !verifyHost(*panel))
            return;
        verifyDownHost(*panel);
        photograph(*window, panel->findChild<runtimeviews::RuntimeHostsCard*>(), u"runtimes-hosts.png"_s);
        if (!switchSandboxesOn(*panel))
            return;
        photograph(*window, panel->catalogueHeader(), u"runtimes-catalogue.png"_s);
        photograph(*window, panel->sandboxCard(), u"runtimes-sandbox-and-hosts.png"_s);

        const std::optional<QString> name = startClaude(*panel);
        if (!name)
            return;
        std::optional<WorkerID> worker;
        check("runtime lists the worker", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers()) {
                      if (listed.name == *name && listed.provider == AgentProvider::claudeCode)
                          worker = listed.id;
                  }
                  return worker.has_value();
              }, 60000));
        if (!worker || !showsInFleet(*window, *worker, *name))
            return;
        std::optional<bool> succeeded;
        QList<WorkerEvent> seen;
        check("turn finished", waitFor([&] {
                  if (events)
                      seen += events->takeAll();
                  for (const WorkerEvent& event : seen) {
                      if (event.workerID != *worker)
                          continue;
                      if (const auto* done = event.kind.as<WorkerEventKind::FinishedTask>())
                          succeeded = done->success;
                  }
                  return succeeded.has_value();
              }, 60000));
        check("turn succeeded", succeeded == true);
    }

    // The nine runtimes with Claude Code ready, and the engine the runtime detects (Podman, by
    // the docker command) running and managed outside the panel.
    bool catalogueAndEngine(runtimeviews::RuntimesPanelView& panel)
    {
        const QList<runtimeviews::RuntimeCard*> cards = panel.runtimeCards();
        check("catalogue lists nine runtimes", cards.size() == runtimeviews::RuntimesPanelView::kCatalogueSize);
        const runtimeviews::RuntimeCard* claude = cards.isEmpty() ? nullptr : cards.first();
        check("claude code is ready", claude && claude->entry().id == u"claude" && claude->startButton()->isEnabled());
        std::printf("catalogue says: %s\n", qPrintable(panel.catalogueHeader()->subtitle()));
        runtimeviews::SandboxRuntimesCard* card = panel.sandboxCard();
        const bool running = waitFor([&] {
            return card->engineStatus() && card->engineStatus()->text() == u"Engine running";
        }, 60000);
        std::printf("engine says: %s / %s\n", qPrintable(card->headline()->text()),
                    card->engineStatus() ? qPrintable(card->engineStatus()->text()) : "(no engine row)");
        check("engine detected and running", running && card->headline()->text().endsWith(u" detected"));
        check("engine managed externally", card->managedNote() && card->managedNote()->text() == u"managed externally"
                                               && card->engineButton() == nullptr);
        check("spin up off while sandboxes are off", card->spinUpButton() && !card->spinUpButton()->isEnabled());
        return running;
    }

    // The host at 127.0.0.1 verified from the form with the default key: its row turns ready.
    bool verifyHost(runtimeviews::RuntimesPanelView& panel)
    {
        auto* card = panel.findChild<runtimeviews::RuntimeHostsCard*>();
        check("hosts card shown", card && card->isVisible());
        if (!card)
            return false;
        check("no host yet", card->rows().isEmpty());
        QTest::keyClicks(card->addressField(), u"127.0.0.1"_s);
        QTest::keyClicks(card->userField(), hostUser);
        QTest::keyClicks(card->portField(), hostPort);
        check("verify enabled", card->verifyButton()->isEnabled());
        // The page where the user left it: the Verify button in view, not at the page's top.
        QScrollArea* page = scrollerOf(card);
        if (page)
            page->ensureWidgetVisible(card->verifyButton(), 0, 120);
        QApplication::processEvents();
        const int still = page ? page->verticalScrollBar()->value() : 0;
        bool moved = false;
        const QMetaObject::Connection watch =
            page ? QObject::connect(page->verticalScrollBar(), &QScrollBar::valueChanged, page, [&](int) {
                if (card->isBusy())
                    moved = true;
            })
                 : QMetaObject::Connection();
        QTest::mouseClick(card->verifyButton(), Qt::LeftButton);
        check("verify runs once", card->isBusy() && !card->verifyButton()->isEnabled());
        const bool ended = waitFor([&] { return !card->isBusy(); }, 60000);
        QObject::disconnect(watch);
        check("the page stays still while verifying", page && !moved);
        if (page && moved)
            std::printf("the page moved from %d while verifying\n", still);
        if (card->error())
            std::printf("hosts card says: %s\n", qPrintable(*card->error()));
        check("verify ended without error", ended && !card->error());
        const QList<runtimeviews::RuntimeHostRow*> rows = card->rows();
        const bool ready = rows.size() == 1 && runtimeviews::RuntimeHostRow::isReady(rows.first()->host());
        if (rows.size() == 1)
            std::printf("host row says: %s\n", qPrintable(rows.first()->detailLabel()->text()));
        check("host row is ready", ready);
        check("it is on its own port", rows.size() == 1 && QString::number(rows.first()->host().port) == hostPort
                                           && hostPort != u"22");
        check("hosts card counts it", card->header()->subtitle() == u"1 of 1 ready");
        check("form cleared", card->addressField()->text().isEmpty() && card->userField()->text().isEmpty()
                                  && card->portField()->text().isEmpty());
        return ready;
    }

    // The host given as "127.0.0.1:<port>" whose docker client is there and daemon down: it is
    // registered with the engine's own sentence, its dot and status say it is not healthy.
    void verifyDownHost(runtimeviews::RuntimesPanelView& panel)
    {
        auto* card = panel.findChild<runtimeviews::RuntimeHostsCard*>();
        if (!card)
            return;
        QTest::keyClicks(card->addressField(), u"127.0.0.1:"_s + downPort);
        QTest::keyClicks(card->userField(), hostUser);
        QTest::mouseClick(card->verifyButton(), Qt::LeftButton);
        const bool ended = card->isBusy() && waitFor([&] { return !card->isBusy(); }, 60000);
        if (card->error())
            std::printf("hosts card says: %s\n", qPrintable(*card->error()));
        runtimeviews::RuntimeHostRow* down = nullptr;
        for (runtimeviews::RuntimeHostRow* row : card->rows()) {
            if (QString::number(row->host().port) == downPort)
                down = row;
        }
        check("the host:port form verifies", ended && !card->error() && down != nullptr);
        if (!down)
            return;
        const QString detail = down->detailLabel()->text();
        const QString status = down->shownStatusParts().join(u' ');
        std::printf("down host row says: %s / %s\n", qPrintable(detail), qPrintable(status));
        check("a down engine reads why",
              detail.startsWith(u"docker is installed but its engine doesn't answer, so no worker can run there "
                                u"(docker info: Cannot connect to the Docker daemon"));
        check("a down engine is not healthy", !status.contains(u"Healthy") && status.contains(u"container engine"));
        check("hosts card counts one of two", card->header()->subtitle() == u"1 of 2 ready");
    }

    // The switch pressed: the runtime stores it, the redrawn card shows it on and offers the
    // sandbox sheet.
    bool switchSandboxesOn(runtimeviews::RuntimesPanelView& panel)
    {
        runtimeviews::SandboxRuntimesCard* card = panel.sandboxCard();
        QAbstractButton* toggle = card->sandboxSwitch();
        check("sandbox switch off", toggle && !toggle->isChecked());
        if (!toggle)
            return false;
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
        const bool on = waitFor([&] {
            return card->sandboxSwitch() && card->sandboxSwitch() != toggle && card->sandboxSwitch()->isChecked()
                   && card->spinUpButton() && card->spinUpButton()->isEnabled();
        }, 60000);
        check("sandboxes switched on, spin up offered", on);
        return on;
    }

    // Claude Code's card opens the sheet with Claude chosen; the folder comes from the desktop's
    // folder dialog, answered once it shows. Answers the worker's name once the sheet closed.
    std::optional<QString> startClaude(runtimeviews::RuntimesPanelView& panel)
    {
        runtimeviews::RuntimeCard* claude = panel.runtimeCards().first();
        if (QScrollArea* scroller = scrollerOf(claude))
            scroller->ensureWidgetVisible(claude);
        QTest::mouseClick(claude->startButton(), Qt::LeftButton);
        QPointer<workerviews::StartWorkerSheet> sheet;
        check("sheet opened from the claude card", waitFor([&] {
                  sheet = qobject_cast<workerviews::StartWorkerSheet*>(panel.sheet());
                  return sheet && sheet->isVisible() && sheet->model().isOpened();
              }, 60000));
        if (!sheet)
            return std::nullopt;
        check("sheet has claude chosen", panel.isShowingNewWorker() && panel.sheetAgent() == AgentProvider::claudeCode
                                             && sheet->model().agentID() == u"claude");

        bool answered = false;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            answer.stop();
            answered = true;
            // Into the folder itself, nothing in it selected and no name typed: Choose takes the
            // folder shown.
            dialog->setDirectory(folder);
            for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
                view->clearSelection();
            if (auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
                name->clear();
            QPushButton* choose = nullptr;
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
                choose = buttons->button(QDialogButtonBox::Open);
            if (choose && choose->isEnabled())
                QTest::mouseClick(choose, Qt::LeftButton);
            else
                static_cast<QDialog*>(dialog)->accept();
        });
        answer.start();
        QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
        answer.stop();
        check("folder dialog answered", answered);
        check("folder chosen", sheet && sheet->model().directory() == folder);
        if (!sheet)
            return std::nullopt;
        if (sheet->model().directory() != folder)
            std::printf("sheet's folder: %s\n", qPrintable(sheet->model().directory().value_or(u"(none)"_s)));

        QPlainTextEdit* task = nullptr;
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>()) {
            if (editor->accessibleName() == u"First task")
                task = editor;
        }
        check("task field found", task != nullptr);
        if (!task)
            return std::nullopt;
        QTest::keyClicks(task, prompt);
        check("task typed", sheet->model().prompt() == prompt);
        const QString name = sheet->model().name();
        check("start enabled", sheet->startWorkerButton()->isEnabled());
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        const bool closed = waitFor([&] { return !sheet || !sheet->isVisible(); }, 60000);
        check("sheet closed", closed);
        if (!closed) {
            const auto footer = sheet->model().footerLine();
            std::printf("sheet says: %s\n", footer ? qPrintable(footer->text) : "(nothing)");
            return std::nullopt;
        }
        check("panel's sheet state cleared", waitFor([&] { return !panel.isShowingNewWorker(); }, 60000));
        return name;
    }

    bool showsInFleet(shell::MainWindow& window, const WorkerID& worker, const QString& name)
    {
        return e2e::fleetListsWorker(window, worker, name, [this](const char* fact, bool holds) { check(fact, holds); },
                                "fleet lists the worker");
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::runtimesWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 6,
        "usage: quillmar_runtimes_window_probe <folder> <first task> <host user> <screenshot folder> <host port> "
        "<down host port>\n",
        [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3], given[4], given[5]}; });
}
